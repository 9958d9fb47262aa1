// Proxies and stubs of objects in another process, and both ends of a connection.
//
// Client: a Connection is one socket to a server endpoint, shared by every proxy of objects got
// through it (one call outstanding at a time; releases are one-way and never wait for a call).
// A RemoteObject is the identity of one server object; its interface proxies share its count,
// and its last release tells the server how many references the client got for it.
//
// Server: a ServerConnection has a thread that reads requests and runs each on the apartment
// that registered the class (its thread's message queue), where the table of objects handed to
// that client lives. The connection's end, or the apartment's, releases what the table holds.
#include "qel/com/remote.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "qel/com/ptr.h"
#include "remote_internal.h"
#include "runtime_internal.h"
#include "wire.h"

namespace qel {

namespace detail {

using wire::Kind;
using wire::Reader;
using wire::Tag;
using wire::Writer;

namespace {

// --- Registered proxies and stubs ---

struct ProxyEntry {
    IID iid;
    RemoteProxyFactory factory;
};
struct StubEntry {
    IID iid;
    ULONG firstSlot;
    const StubMethod* methods;
    size_t count;
};
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
// Allocated once and never deleted, so the list is still there when registrations with static
// lifetime remove themselves at exit.
std::vector<ProxyEntry>& proxyList() {
    static auto* list = new std::vector<ProxyEntry>;
    return *list;
}
std::vector<StubEntry>& stubList() {
    static auto* list = new std::vector<StubEntry>;
    return *list;
}

// Searches from the newest entry back, so a later registration of the same interface overrides an
// earlier one until it is removed.
RemoteProxyFactory proxyFactoryFor(REFIID iid) {
    std::lock_guard lock(registryMutex());
    for (auto it = proxyList().rbegin(); it != proxyList().rend(); ++it)
        if (it->iid == iid) return it->factory;
    return nullptr;
}

// The newest registration of the interface decides alone: a slot outside its range gives null,
// even if an older one has it. With firstSlot 3 and count 2, slots 3 and 4 map to methods 0 and 1,
// and 5 is refused. The lower bound is tested first because the subtraction is unsigned and would
// wrap for slot 2.
StubMethod stubFor(REFIID iid, ULONG slot) {
    std::lock_guard lock(registryMutex());
    for (auto it = stubList().rbegin(); it != stubList().rend(); ++it)
        if (it->iid == iid)
            return slot >= it->firstSlot && slot - it->firstSlot < it->count
                       ? it->methods[slot - it->firstSlot]
                       : nullptr;
    return nullptr;
}

}  // namespace

// --- Client ---

// One out argument of a call: where the answer goes.
struct OutBinding {
    Tag tag;
    void* p;
    size_t size = 0;
    bool isSigned = false;
    IID iid{};
};

// Collects a call's arguments before the request is put together. count has to equal the number of
// tagged arguments in args, and outs keeps the order in which the out arguments were added,
// because the answer is matched to it position by position.
struct CallWriter {
    Writer args;
    uint32_t count = 0;
    std::vector<OutBinding> outs;
    HRESULT failure = S_OK;  // an argument that cannot be sent
};

// The answer to a request: its result and a reader of what follows.
struct Answer {
    std::vector<uint8_t> bytes;
    Reader reader{nullptr, 0};
    HRESULT hr = S_OK;
};

class Connection;

class RemoteObject final : public IUnknown {
  public:
    RemoteObject(std::shared_ptr<Connection> connection, uint64_t id)
        : m_connection(std::move(connection)), m_id(id) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
    ULONG Release() override;

    // A reference for an object id that the server handed out again; false when this one is
    // already on its way out.
    bool addRefIfAlive() {
        // The count is raised only from a value above zero. A plain increment could bring back an
        // object whose last Release has already decided to delete it.
        long n = m_refs.load();
        while (n > 0)
            if (m_refs.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }
    void addRemoteReference() { m_remoteRefs.fetch_add(1); }

    // The proxy of riid (made when missing); askServer: query the server first.
    HRESULT proxyFor(REFIID riid, bool askServer, void** ppv);
    HRESULT call(REFIID iid, ULONG slot, RemoteCall& call);
    uint64_t id() const { return m_id; }

  private:
    ~RemoteObject();

    // Keeps the socket open for as long as an object got through it exists.
    std::shared_ptr<Connection> m_connection;
    uint64_t m_id;
    // Starts at zero, so whoever creates the object has to call AddRef before passing it on, as
    // Connection::objectFor does.
    std::atomic<long> m_refs{0};
    // How many times the server has handed out this id to this object. The number goes back in the
    // Release message, and it is independent of how many local references exist.
    std::atomic<uint32_t> m_remoteRefs{0};
    std::mutex m_mutex;
    // Guarded by m_mutex. Entries are added but not removed while the object lives, so an
    // interface pointer stays valid as long as its holder has a reference.
    std::vector<std::pair<IID, std::unique_ptr<RemoteProxyBase>>> m_proxies;
};

// Three locks with separate jobs: m_callMutex is held for a whole request and answer, m_writeMutex
// only while one frame is sent, and m_objectsMutex guards the id map. request() takes the write
// lock inside the call lock; post() takes the write lock alone, which lets a release go out while
// a call waits for its answer.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    explicit Connection(int fd) : m_fd(fd) {}
    // The descriptor is closed only here. A failure just shuts the socket down, so the number
    // cannot be reused for another file while a thread still works with this connection.
    ~Connection() { ::close(m_fd); }

    bool broken() const { return m_broken.load(); }

    // Sends a request and waits for its answer; a failure of the transport is the result,
    // else S_OK with the answer's own result and the rest of it in *answer.
    HRESULT request(const Writer& w, Answer* answer) {
        // Answers carry no call number: the next frame received is taken as the answer to the
        // request just sent. The lock therefore has to cover both the sending and the receiving.
        std::lock_guard call(m_callMutex);
        if (m_broken) return RPC_E_DISCONNECTED;
        {
            std::lock_guard write(m_writeMutex);
            if (!wire::sendFrame(m_fd, w.bytes)) return fail(RPC_E_DISCONNECTED);
        }
        switch (wire::recvFrame(m_fd, &answer->bytes, kRemoteCallTimeoutMs)) {
            case wire::RecvResult::Frame:
                break;
            case wire::RecvResult::Closed:
                return fail(RPC_E_DISCONNECTED);
            case wire::RecvResult::TimedOut:
                return fail(RPC_E_TIMEOUT);
            case wire::RecvResult::Malformed:
                return fail(RPC_E_INVALID_DATA);
        }
        Reader& r = answer->reader;
        r = Reader(answer->bytes);
        if (static_cast<Kind>(r.u8()) != Kind::Answer) return fail(RPC_E_INVALID_DATA);
        answer->hr = r.get<HRESULT>();
        return r.ok ? S_OK : fail(RPC_E_INVALID_DATA);
    }

    // A one-way message (a release); dropped when the connection is gone.
    void post(const Writer& w) {
        std::lock_guard write(m_writeMutex);
        // There is no caller to report to, so a failed send only marks the connection, and the
        // next request returns RPC_E_DISCONNECTED.
        if (!m_broken && !wire::sendFrame(m_fd, w.bytes)) m_broken = true;
    }

    // The client's object for an id the server handed out, with one reference for the caller.
    RemoteObject* objectFor(uint64_t id) {
        std::lock_guard lock(m_objectsMutex);
        auto it = m_objects.find(id);
        RemoteObject* obj = nullptr;
        // The map holds plain pointers without a reference. An object whose count has reached zero
        // can still be found here, but its destructor has to pass through forget(), which needs
        // this lock, so its memory is still there while the count is tested.
        if (it != m_objects.end() && it->second->addRefIfAlive()) {
            obj = it->second;
        } else {
            obj = new (std::nothrow) RemoteObject(shared_from_this(), id);
            if (!obj) return nullptr;
            obj->AddRef();
            // This may replace the entry of an object that is being destroyed. The two then report
            // their references to the server separately, each with its own count.
            m_objects[id] = obj;
        }
        // Counted for a found object as well as for a new one, since the server adds one each time
        // it hands out the id. If an id arrives three times, the final release has to report
        // three.
        obj->addRemoteReference();
        return obj;
    }
    void forget(uint64_t id, RemoteObject* obj) {
        std::lock_guard lock(m_objectsMutex);
        auto it = m_objects.find(id);
        // The pointer is compared too, because objectFor may already have put a new object under
        // the same id; erasing by id alone would lose that one.
        if (it != m_objects.end() && it->second == obj) m_objects.erase(it);
    }

  private:
    HRESULT fail(HRESULT hr) {
        // An answer that did not come (or came wrong) can no longer be matched to its call.
        m_broken = true;
        ::shutdown(m_fd, SHUT_RDWR);
        return hr;
    }

    int m_fd;
    std::atomic<bool> m_broken{false};
    std::mutex m_callMutex;
    std::mutex m_writeMutex;
    std::mutex m_objectsMutex;
    std::map<uint64_t, RemoteObject*> m_objects;
};

namespace {

// The proxy of the class objects.
class CClassFactoryRemote : public RemoteProxy<IClassFactory> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;  // an outer object cannot span processes
        // The wanted interface goes along with the out argument, so the IID is not sent as an
        // argument of its own. The stub for slot 3 reads it from there.
        RemoteCall c;
        c.outInterface(riid, ppv);
        return send(3, c);
    }
    HRESULT LockServer(BOOL lock) override { return call(4, in(lock)); }
};
// Registered like the proxy of any other interface, so proxyFor needs no special case for class
// objects.
RemoteProxyRegistration s_factoryProxy(IID_IClassFactory, &makeRemoteProxy<CClassFactoryRemote>);

// Gives the caller riid of the object id that arrived in an answer (0: a null pointer).
HRESULT unmarshalObject(Connection& connection, uint64_t id, REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (id == 0) return S_OK;
    RemoteObject* obj = connection.objectFor(id);
    if (!obj) return E_OUTOFMEMORY;
    // The server is not asked, because it put this interface in its table when it handed out the
    // id.
    HRESULT hr = obj->proxyFor(riid, false, ppv);
    // Gives back the reference from objectFor. On success proxyFor has taken one for the caller;
    // on failure this may be the last one, and the server is then told to let go of the object.
    obj->Release();
    return hr;
}

}  // namespace

HRESULT RemoteObject::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered by the object itself without a request, so each query for it yields the
    // same pointer, which COM uses to compare identities.
    if (riid == IID_IUnknown) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    return proxyFor(riid, true, ppv);
}

HRESULT RemoteObject::proxyFor(REFIID riid, bool askServer, void** ppv) {
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        AddRef();
        *ppv = static_cast<IUnknown*>(this);
        return S_OK;
    }
    {
        // The lock is held only for the search. The request below can wait for a long time and
        // must not block other threads that want a proxy which already exists.
        std::lock_guard lock(m_mutex);
        for (auto& [iid, proxy] : m_proxies)
            if (iid == riid) {
                AddRef();
                *ppv = proxy->interfacePointer();
                return S_OK;
            }
    }
    // Without a registered proxy the interface could not be used here even if the server had it,
    // so the round trip is saved.
    RemoteProxyFactory factory = proxyFactoryFor(riid);
    if (!factory) return E_NOINTERFACE;
    // The query does more than ask: on success the server keeps the interface in its table, and a
    // later call finds its target only there.
    if (askServer) {
        Writer w;
        w.put(static_cast<uint8_t>(Kind::Query));
        w.put(m_id);
        w.guid(riid);
        Answer answer;
        HRESULT hr = m_connection->request(w, &answer);
        if (FAILED(hr)) return hr;
        if (!answer.reader.atEnd()) return RPC_E_INVALID_DATA;
        if (FAILED(answer.hr)) return answer.hr;
    }
    std::unique_ptr<RemoteProxyBase> made(factory(this));
    if (!made) return E_OUTOFMEMORY;
    // Searched again because the lock was not held during the request. If another thread was
    // faster, its proxy is used and the one made here is thrown away on return, so there is one
    // proxy per interface.
    std::lock_guard lock(m_mutex);
    for (auto& [iid, proxy] : m_proxies)  // another thread may have made it meanwhile
        if (iid == riid) {
            AddRef();
            *ppv = proxy->interfacePointer();
            return S_OK;
        }
    AddRef();
    *ppv = made->interfacePointer();
    m_proxies.emplace_back(riid, std::move(made));
    return S_OK;
}

// The count is taken from the result of the atomic subtraction, so just one thread sees zero and
// deletes the object.
ULONG RemoteObject::Release() {
    long left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

RemoteObject::~RemoteObject() {
    // The entry is removed before the message is sent, so that from here on objectFor cannot find
    // this object any more.
    m_connection->forget(m_id, this);
    Writer w;
    w.put(static_cast<uint8_t>(Kind::Release));
    w.put(m_id);
    // Reports the references this object received, not simply "released". If the server has handed
    // out the id four times and this object saw three, one remains for the answer still on its
    // way.
    w.put(m_remoteRefs.load());
    m_connection->post(w);
}

// Sends the arguments collected in c and puts the answer's out values where the caller's pointers
// say. A transport failure is returned at once; otherwise the result is the server's own, unless
// something in the answer does not fit the request.
HRESULT RemoteObject::call(REFIID iid, ULONG slot, RemoteCall& c) {
    CallWriter& cw = c.writer();
    // Out arguments start empty, so that a failed call leaves nothing to free.
    for (OutBinding& o : cw.outs) {
        if (!o.p) continue;
        switch (o.tag) {
            case Tag::OutBstr:
                *static_cast<BSTR*>(o.p) = nullptr;
                break;
            case Tag::OutVariant:
                VariantInit(static_cast<VARIANT*>(o.p));
                break;
            case Tag::OutInterface:
                *static_cast<void**>(o.p) = nullptr;
                break;
            default:
                std::memset(o.p, 0, o.size);
                break;
        }
    }
    // Tested only after the out arguments have been cleared, so that a call which is never sent
    // leaves them empty as well.
    if (FAILED(cw.failure)) return cw.failure;

    Writer w;
    w.put(static_cast<uint8_t>(Kind::Call));
    w.put(m_id);
    w.guid(iid);
    w.put(static_cast<uint32_t>(slot));
    w.put(cw.count);
    w.raw(cw.args.bytes.data(), cw.args.bytes.size());
    Answer answer;
    HRESULT hr = m_connection->request(w, &answer);
    if (FAILED(hr)) return hr;

    Reader& r = answer.reader;
    hr = answer.hr;
    // The server answers with each out argument even when the method failed, so the number has to
    // match in that case too.
    if (r.get<uint32_t>() != cw.outs.size()) return RPC_E_INVALID_DATA;
    HRESULT unmarshal = S_OK;
    for (OutBinding& o : cw.outs) {
        if (static_cast<Tag>(r.u8()) != o.tag || !r.ok) return RPC_E_INVALID_DATA;
        bool present = r.u8() != 0;
        if (!present || !o.p) {
            // A null pointer was announced as absent in the request, so the answer must say absent
            // for it and present for the others.
            if (present != (o.p != nullptr)) return RPC_E_INVALID_DATA;
            continue;
        }
        switch (o.tag) {
            case Tag::OutInt: {
                int64_t n = r.get<int64_t>();
                // For a 2-byte target holding -2, the 64-bit value starts with the bytes FE FF,
                // and just those two are copied.
                std::memcpy(o.p, &n, o.size);  // little-endian: the low bytes
                break;
            }
            case Tag::OutReal: {
                double d = r.get<double>();
                // The wire carries reals as double; a float target gets the value narrowed back,
                // which restores exactly the float that the server widened.
                if (o.size == sizeof(float)) {
                    auto f = static_cast<float>(d);
                    std::memcpy(o.p, &f, sizeof f);
                } else {
                    std::memcpy(o.p, &d, sizeof d);
                }
                break;
            }
            case Tag::OutBstr:
                *static_cast<BSTR*>(o.p) = r.bstr();
                break;
            case Tag::OutVariant:
                r.variant(static_cast<VARIANT*>(o.p));
                break;
            case Tag::OutInterface: {
                auto id = r.get<uint64_t>();
                if (!r.ok) break;
                HRESULT u = unmarshalObject(*m_connection, id, o.iid, static_cast<void**>(o.p));
                // Remembers the first failure and goes on, since the ids that follow are
                // references handed to this client and have to be taken over to be released later.
                if (FAILED(u) && SUCCEEDED(unmarshal)) unmarshal = u;
                break;
            }
            default:
                return RPC_E_INVALID_DATA;
        }
    }
    if (!r.atEnd()) return RPC_E_INVALID_DATA;
    // The method's own failure takes precedence; a failed unmarshalling shows only where the call
    // would otherwise have succeeded.
    return SUCCEEDED(hr) && FAILED(unmarshal) ? unmarshal : hr;
}

HRESULT remoteClassObject(const std::shared_ptr<Connection>& connection, REFCLSID clsid,
                          REFIID riid, void** ppv) {
    Writer w;
    w.put(static_cast<uint8_t>(Kind::ClassObject));
    w.guid(clsid);
    w.guid(riid);
    Answer answer;
    HRESULT hr = connection->request(w, &answer);
    if (FAILED(hr)) return hr;
    // The id is read before the result is looked at, because the server writes it in both cases,
    // as 0 on failure.
    auto id = answer.reader.get<uint64_t>();
    if (!answer.reader.atEnd()) return RPC_E_INVALID_DATA;
    if (FAILED(answer.hr)) return answer.hr;
    if (id == 0) return E_NOINTERFACE;
    return unmarshalObject(*connection, id, riid, ppv);
}

std::shared_ptr<Connection> makeConnection(int fd) {
    return std::make_shared<Connection>(fd);
}
bool connectionBroken(const Connection& connection) {
    return connection.broken();
}

// --- Server ---

struct ArgSlot {
    Tag tag{};
    bool present = true;
    int64_t i = 0;
    double d = 0;
    BSTR b = nullptr;
    VARIANT v{};
    void* itf = nullptr;
    IID iid{};
    size_t size = 0;
    bool isSigned = false;
    // The target of out integers and reals: zeroed, aligned for an 8-byte type and as large as the
    // biggest size that readArgs accepts.
    alignas(8) unsigned char room[8] = {};

    ArgSlot() { VariantInit(&v); }
    ~ArgSlot() {
        SysFreeString(b);
        VariantClear(&v);
        if (itf) static_cast<IUnknown*>(itf)->Release();
    }
    ArgSlot(const ArgSlot&) = delete;
    ArgSlot& operator=(const ArgSlot&) = delete;
};

struct StubFrameData {
    std::vector<std::unique_ptr<ArgSlot>> args;
    // A stub reaches an argument by position and expected kind; a missing position or another kind
    // gives null, so a proxy and stub that disagree do not misread each other's values.
    ArgSlot* at(size_t i, Tag tag) {
        return i < args.size() && args[i]->tag == tag ? args[i].get() : nullptr;
    }
};

namespace {

// Rebuilds the arguments in the order in which RemoteCall wrote them. False means the bytes do not
// form exactly count arguments, and the connection is then ended.
bool readArgs(Reader& r, uint32_t count, StubFrameData& frame) {
    if (count > r.left) return false;  // every argument takes at least a byte
    for (uint32_t k = 0; k < count && r.ok; ++k) {
        auto slot = std::make_unique<ArgSlot>();
        slot->tag = static_cast<Tag>(r.u8());
        switch (slot->tag) {
            case Tag::InInt:
                slot->i = r.get<int64_t>();
                break;
            case Tag::InReal:
                slot->d = r.get<double>();
                break;
            case Tag::InBstr:
                slot->b = r.bstr();
                break;
            case Tag::InVariant:
                slot->present = r.u8() != 0;
                if (slot->present && !r.variant(&slot->v)) return false;
                break;
            case Tag::OutInt:
                slot->present = r.u8() != 0;
                slot->size = r.u8();
                slot->isSigned = r.u8() != 0;
                // The size comes from the client and later decides how many bytes of the 8-byte
                // room are used, so other values are refused here.
                if (slot->size != 1 && slot->size != 2 && slot->size != 4 && slot->size != 8)
                    return false;
                break;
            case Tag::OutReal:
                slot->present = r.u8() != 0;
                slot->size = r.u8();
                if (slot->size != 4 && slot->size != 8) return false;
                break;
            case Tag::OutBstr:
            case Tag::OutVariant:
                slot->present = r.u8() != 0;
                break;
            case Tag::OutInterface:
                slot->present = r.u8() != 0;
                slot->iid = r.guid();
                break;
            default:
                return false;
        }
        frame.args.push_back(std::move(slot));
    }
    return r.atEnd();
}

}  // namespace

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
  public:
    ServerConnection(int fd, REFCLSID clsid, std::shared_ptr<Apartment> apt)
        : m_fd(fd), m_clsid(clsid), m_apt(std::move(apt)) {}
    ~ServerConnection() { ::close(m_fd); }

    const std::shared_ptr<Apartment>& apartment() const { return m_apt; }

    // The connection's thread.
    void serve() {
        std::vector<uint8_t> body;
        while (wire::recvFrame(m_fd, &body, INFINITE) == wire::RecvResult::Frame) {
            Writer answer;
            bool reply = false, valid = true;
            // The request runs on the apartment's thread, which is the one that uses m_served; the
            // table has no lock for that reason. The lambda itself returns S_OK, so any other
            // result comes from runInApartment.
            HRESULT ran = runInApartment(m_apt, [&] {
                valid = handle(body, &answer, &reply);
                return S_OK;
            });
            if (ran != S_OK || !valid) break;
            if (reply && !wire::sendFrame(m_fd, answer.bytes)) break;
        }
        ::shutdown(m_fd, SHUT_RDWR);
        // Releases what the client still held when it went away without releasing it. If
        // endOfApartment has already emptied the table, there is nothing left to do.
        runInApartment(m_apt, [&] {
            releaseAll();
            return S_OK;
        });
    }

    // Owner thread: the apartment ends; the client is cut off.
    void endOfApartment() {
        releaseAll();
        ::shutdown(m_fd, SHUT_RDWR);
    }

  private:
    // One object known to the client. identity and each entry of interfaces hold one real
    // reference apiece; refs is only a count of how often the id was sent and is not mirrored in
    // the object's own count.
    struct Served {
        IUnknown* identity = nullptr;
        std::vector<std::pair<IID, void*>> interfaces;  // owned references
        uint64_t refs = 0;                              // handed to the client
    };

    // Owner thread. False for a request that makes no sense (the connection is then closed).
    bool handle(const std::vector<uint8_t>& body, Writer* answer, bool* reply) {
        Reader r(body);
        auto kind = static_cast<Kind>(r.u8());
        // Written for each kind, but serve() sends it only when *reply is set. A Release leaves it
        // unset, since the client does not wait for one.
        answer->put(static_cast<uint8_t>(Kind::Answer));
        switch (kind) {
            case Kind::ClassObject: {
                CLSID clsid = r.guid();
                IID iid = r.guid();
                if (!r.atEnd()) return false;
                void* p = nullptr;
                // Only the class of the endpoint: another may belong to another apartment.
                HRESULT hr = clsid == m_clsid ? offeredLocalClassObject(clsid, iid, &p)
                                              : REGDB_E_CLASSNOTREG;
                // marshal takes over the reference in p. Id 0 tells the client that there is no
                // object.
                uint64_t id = SUCCEEDED(hr) && p ? marshal(p, iid) : 0;
                answer->put(hr);
                answer->put(id);
                *reply = true;
                return true;
            }
            case Kind::Query: {
                auto id = r.get<uint64_t>();
                IID iid = r.guid();
                if (!r.atEnd()) return false;
                answer->put(query(id, iid));
                *reply = true;
                return true;
            }
            case Kind::Release: {
                auto id = r.get<uint64_t>();
                auto refs = r.get<uint32_t>();
                if (!r.atEnd()) return false;
                release(id, refs);
                return true;
            }
            case Kind::Call:
                *reply = true;
                return call(r, answer);
            default:
                return false;
        }
    }

    // Turns an interface pointer into an id and takes over its reference. Objects are recognised
    // by their IUnknown pointer, so an object returned twice keeps its id. If the same interface
    // is returned twice, the table keeps one pointer, the second is released at once, and refs is
    // 2.
    uint64_t marshal(void* itf, REFIID iid) {
        auto* unk = static_cast<IUnknown*>(itf);
        IUnknown* identity = nullptr;
        if (FAILED(unk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))) ||
            !identity) {
            unk->Release();
            return 0;
        }
        for (auto& [id, s] : m_served)
            if (s.identity == identity) {
                // The table entry already holds a reference to the identity, so the one just
                // queried is surplus.
                identity->Release();
                ++s.refs;
                for (auto& [known, p] : s.interfaces)
                    if (known == iid) {
                        unk->Release();
                        return id;
                    }
                s.interfaces.emplace_back(iid, itf);
                return id;
            }
        // Ids start at 1, because 0 means a null pointer, and are not used again after a release;
        // a late message for an old id therefore cannot reach a newer object.
        uint64_t id = m_nextId++;
        Served& s = m_served[id];
        s.identity = identity;
        s.interfaces.emplace_back(iid, itf);
        s.refs = 1;
        return id;
    }

    // Adds an interface to an object the client already has. refs stays as it is, because no id is
    // handed out.
    HRESULT query(uint64_t id, REFIID iid) {
        auto it = m_served.find(id);
        if (it == m_served.end()) return RPC_E_DISCONNECTED;
        for (auto& [known, p] : it->second.interfaces)
            if (known == iid) return S_OK;
        void* p = nullptr;
        HRESULT hr = it->second.identity->QueryInterface(iid, &p);
        if (FAILED(hr)) return hr;
        if (!p) return E_NOINTERFACE;
        it->second.interfaces.emplace_back(iid, p);
        return S_OK;
    }

    void release(uint64_t id, uint32_t refs) {
        auto it = m_served.find(id);
        if (it == m_served.end()) return;
        // With three references handed out, a release of two leaves one and the object stays; a
        // further release of one makes the numbers equal and drops it.
        if (it->second.refs > refs) {
            it->second.refs -= refs;
            return;
        }
        Served gone = std::move(it->second);
        // The entry leaves the table before the object's own Release code runs, so no iterator
        // into m_served is in use at that time.
        m_served.erase(it);
        drop(gone);
    }

    static void drop(Served& s) {
        // The interface pointers go before the identity, so the object is kept alive by the
        // identity until the last of them has been released.
        for (auto& [iid, p] : s.interfaces) static_cast<IUnknown*>(p)->Release();
        s.interfaces.clear();
        if (s.identity) s.identity->Release();
        s.identity = nullptr;
    }

    void releaseAll() {
        // Releasing may release further objects of this table (a child's last reference).
        while (!m_served.empty()) {
            Served gone = std::move(m_served.begin()->second);
            m_served.erase(m_served.begin());
            drop(gone);
        }
    }

    // Returns false only for a malformed request. An unknown object, interface or slot is an
    // ordinary answer with a failure code, and the connection goes on.
    bool call(Reader& r, Writer* answer) {
        auto id = r.get<uint64_t>();
        IID iid = r.guid();
        auto slot = r.get<uint32_t>();
        auto count = r.get<uint32_t>();
        StubFrameData frame;
        if (!r.ok || !readArgs(r, count, frame)) return false;

        HRESULT hr = S_OK;
        void* target = nullptr;
        auto it = m_served.find(id);
        if (it == m_served.end()) {
            hr = RPC_E_DISCONNECTED;
        } else {
            // Only interfaces already handed out or queried are in the table; a call does not
            // query for a missing one.
            for (auto& [known, p] : it->second.interfaces)
                if (known == iid) target = p;
            if (!target) hr = E_NOINTERFACE;
        }
        StubMethod method = nullptr;
        if (target) {
            method = iid == IID_IClassFactory ? classFactoryStub(slot) : stubFor(iid, slot);
            if (!method) hr = RPC_E_INVALID_DATA;
        }
        if (method) {
            StubFrame f(frame);
            hr = method(target, f);
        }

        // The out values are gathered apart, because the result goes before them in the answer and
        // can still change in the loop.
        Writer outs;
        uint32_t outCount = 0;
        // Runs even when no method was called. The slots then still hold their initial zeros and
        // nulls, which gives the client the number of out values it checks for.
        for (auto& a : frame.args) {
            // Relies on the in tags coming before OutInt in the Tag enumeration and the out tags
            // from it onwards.
            if (a->tag < Tag::OutInt) continue;
            ++outCount;
            outs.tag(a->tag);
            outs.u8(a->present ? 1 : 0);
            if (!a->present) continue;
            switch (a->tag) {
                case Tag::OutInt: {
                    int64_t n = 0;
                    // Widens to 64 bits by the declared size and sign: a byte of 0xFF becomes -1
                    // when signed and 255 when unsigned.
                    switch (a->size) {
                        case 1:
                            n = a->isSigned ? int64_t(int8_t(a->room[0])) : a->room[0];
                            break;
                        case 2: {
                            uint16_t u;
                            std::memcpy(&u, a->room, 2);
                            n = a->isSigned ? int64_t(int16_t(u)) : u;
                            break;
                        }
                        case 4: {
                            uint32_t u;
                            std::memcpy(&u, a->room, 4);
                            n = a->isSigned ? int64_t(int32_t(u)) : u;
                            break;
                        }
                        default:
                            std::memcpy(&n, a->room, 8);
                    }
                    outs.put(n);
                    break;
                }
                case Tag::OutReal: {
                    double d = 0;
                    if (a->size == 4) {
                        float f;
                        std::memcpy(&f, a->room, 4);
                        d = f;
                    } else {
                        std::memcpy(&d, a->room, 8);
                    }
                    outs.put(d);
                    break;
                }
                case Tag::OutBstr:
                    outs.bstr(a->b);
                    break;
                case Tag::OutVariant:
                    if (FAILED(outs.variant(a->v))) {
                        VARIANT empty;
                        VariantInit(&empty);
                        outs.variant(empty);
                        if (SUCCEEDED(hr)) hr = DISP_E_BADVARTYPE;
                    }
                    break;
                case Tag::OutInterface: {
                    // The slot is emptied because marshal takes over the reference; otherwise the
                    // slot's destructor would release it a second time.
                    void* p = std::exchange(a->itf, nullptr);
                    outs.put<uint64_t>(p ? marshal(p, a->iid) : 0);
                    break;
                }
                default:
                    break;
            }
        }
        answer->put(hr);
        answer->put(outCount);
        answer->raw(outs.bytes.data(), outs.bytes.size());
        return true;
    }

    // Slots 0 to 2 belong to IUnknown and are not called through here, so the class factory's own
    // methods start at 3. The numbers have to match those used in CClassFactoryRemote.
    static StubMethod classFactoryStub(ULONG slot) {
        if (slot == 3)
            return [](void* itf, StubFrame& f) -> HRESULT {
                // The interface asked for travels with the out argument.
                StubFrameData& d = frameData(f);
                ArgSlot* a = d.args.size() == 1 ? d.at(0, Tag::OutInterface) : nullptr;
                if (!a) return RPC_E_INVALID_DATA;
                return static_cast<IClassFactory*>(itf)->CreateInstance(
                    nullptr, a->iid, a->present ? &a->itf : nullptr);
            };
        if (slot == 4) return &stubMethod<&IClassFactory::LockServer>;
        return nullptr;
    }
    static StubFrameData& frameData(StubFrame& f);

    int m_fd;
    CLSID m_clsid;
    std::shared_ptr<Apartment> m_apt;
    std::map<uint64_t, Served> m_served;
    uint64_t m_nextId = 1;
};

namespace {
std::mutex& connectionsMutex() {
    static std::mutex m;
    return m;
}
// Weak references, so the list does not keep a finished connection and its socket alive; the
// serving thread holds the strong one.
std::vector<std::weak_ptr<ServerConnection>>& connections() {
    static auto* list = new std::vector<std::weak_ptr<ServerConnection>>;
    return *list;
}
}  // namespace

void serveConnection(int fd, REFCLSID clsid, std::shared_ptr<Apartment> apt) {
    auto c = std::make_shared<ServerConnection>(fd, clsid, std::move(apt));
    {
        std::lock_guard lock(connectionsMutex());
        auto& list = connections();
        // Entries of ended connections are removed here, each time a new connection arrives.
        std::erase_if(list, [](const auto& w) { return w.expired(); });
        list.push_back(c);
    }
    // The lambda's copy of c keeps the connection alive until serve() returns, since nobody joins
    // the thread.
    std::thread([c] { c->serve(); }).detach();
}

// Takes strong references under the lock and ends the connections after letting it go, because
// releasing their objects runs component code that should not hold up new connections.
void endServerConnectionsOf(const Apartment* apt) {
    std::vector<std::shared_ptr<ServerConnection>> mine;
    {
        std::lock_guard lock(connectionsMutex());
        for (auto& w : connections())
            if (auto c = w.lock(); c && c->apartment().get() == apt) mine.push_back(c);
    }
    for (auto& c : mine) c->endOfApartment();
}

}  // namespace detail

using namespace detail;

// --- Public pieces ---

RemoteCall::RemoteCall() : m_writer(std::make_unique<CallWriter>()) {}
RemoteCall::~RemoteCall() = default;

// An argument is written as its tag and then its value, in the layout readArgs expects. The order
// of these calls sets the index by which the stub finds each argument.
void RemoteCall::inInt(int64_t value) {
    m_writer->args.tag(Tag::InInt);
    m_writer->args.put(value);
    ++m_writer->count;
}
void RemoteCall::inReal(double value) {
    m_writer->args.tag(Tag::InReal);
    m_writer->args.put(value);
    ++m_writer->count;
}
void RemoteCall::inBstr(BSTR value) {
    m_writer->args.tag(Tag::InBstr);
    m_writer->args.bstr(value);
    ++m_writer->count;
}
// A null pointer is sent as "absent" and reaches the stub as null. A variant that cannot be sent
// is not reported here: its error is kept in failure, and RemoteObject::call returns it without
// sending anything.
void RemoteCall::inVariant(const VARIANT* value) {
    Writer w;
    w.tag(Tag::InVariant);
    w.u8(value ? 1 : 0);
    if (value) {
        HRESULT hr = w.variant(*value);
        if (FAILED(hr)) m_writer->failure = hr;
    }
    m_writer->args.raw(w.bytes.data(), w.bytes.size());
    ++m_writer->count;
}
// Sends no value, only a description of the target: the server needs the size to check it against
// the stub's and the sign to widen the result correctly.
void RemoteCall::outInt(void* p, size_t size, bool isSigned) {
    m_writer->args.tag(Tag::OutInt);
    m_writer->args.u8(p ? 1 : 0);
    m_writer->args.u8(static_cast<uint8_t>(size));
    m_writer->args.u8(isSigned ? 1 : 0);
    m_writer->outs.push_back({Tag::OutInt, p, size, isSigned, {}});
    ++m_writer->count;
}
void RemoteCall::outReal(void* p, size_t size) {
    m_writer->args.tag(Tag::OutReal);
    m_writer->args.u8(p ? 1 : 0);
    m_writer->args.u8(static_cast<uint8_t>(size));
    m_writer->outs.push_back({Tag::OutReal, p, size, true, {}});
    ++m_writer->count;
}
void RemoteCall::outBstr(BSTR* p) {
    m_writer->args.tag(Tag::OutBstr);
    m_writer->args.u8(p ? 1 : 0);
    m_writer->outs.push_back({Tag::OutBstr, p, sizeof(BSTR), false, {}});
    ++m_writer->count;
}
void RemoteCall::outVariant(VARIANT* p) {
    m_writer->args.tag(Tag::OutVariant);
    m_writer->args.u8(p ? 1 : 0);
    m_writer->outs.push_back({Tag::OutVariant, p, sizeof(VARIANT), false, {}});
    ++m_writer->count;
}
// The IID is needed at both ends: the server marshals the returned pointer as this interface, and
// the client picks the proxy by it when the answer arrives.
void RemoteCall::outInterface(const IID& iid, void** p) {
    m_writer->args.tag(Tag::OutInterface);
    m_writer->args.u8(p ? 1 : 0);
    m_writer->args.guid(iid);
    m_writer->outs.push_back({Tag::OutInterface, p, sizeof(void*), false, iid});
    ++m_writer->count;
}

// The proxies pass their IUnknown methods to the owning object, so whichever proxy is asked for
// IUnknown gives the same identity, and a reference taken through one may be released through
// another.
HRESULT RemoteProxyBase::ownerQueryInterface(REFIID riid, void** ppv) {
    return m_owner->QueryInterface(riid, ppv);
}
ULONG RemoteProxyBase::ownerAddRef() {
    return m_owner->AddRef();
}
ULONG RemoteProxyBase::ownerRelease() {
    return m_owner->Release();
}
// Adds the proxy's own interface to the slot number, since the same slot means a different method
// in another interface.
HRESULT RemoteProxyBase::send(ULONG slot, RemoteCall& call) {
    return m_owner->call(m_iid, slot, call);
}

RemoteProxyRegistration::RemoteProxyRegistration(const IID& iid, RemoteProxyFactory factory)
    : m_iid(iid), m_factory(factory) {
    std::lock_guard lock(registryMutex());
    proxyList().push_back({iid, factory});
}
RemoteProxyRegistration::~RemoteProxyRegistration() {
    std::lock_guard lock(registryMutex());
    auto& list = proxyList();
    // Removes a single matching entry, so an equal registration made elsewhere stays in force.
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->iid == m_iid && it->factory == m_factory) {
            list.erase(it);
            break;
        }
}

StubRegistration::StubRegistration(const IID& iid, ULONG firstSlot, const StubMethod* methods,
                                   size_t count)
    : m_iid(iid), m_methods(methods) {
    std::lock_guard lock(registryMutex());
    // Only the pointer to the method table is stored, so the array has to exist for as long as the
    // registration does.
    stubList().push_back({iid, firstSlot, methods, count});
}
StubRegistration::~StubRegistration() {
    std::lock_guard lock(registryMutex());
    auto& list = stubList();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->iid == m_iid && it->methods == m_methods) {
            list.erase(it);
            break;
        }
}

size_t StubFrame::count() const {
    return m_data.args.size();
}
// False means the argument is missing or of another kind, and *value is then left untouched. The
// other accessors follow the same rule.
bool StubFrame::inInt(size_t i, int64_t* value) {
    ArgSlot* a = m_data.at(i, Tag::InInt);
    if (a) *value = a->i;
    return a != nullptr;
}
bool StubFrame::inReal(size_t i, double* value) {
    ArgSlot* a = m_data.at(i, Tag::InReal);
    if (a) *value = a->d;
    return a != nullptr;
}
// The string is lent: the frame frees it after the call, so a method that wants to keep it has to
// copy it.
bool StubFrame::inBstr(size_t i, BSTR* value) {
    ArgSlot* a = m_data.at(i, Tag::InBstr);
    if (a) *value = a->b;
    return a != nullptr;
}
// A true result with a null *value means that the client really passed a null pointer, which
// differs from a missing argument.
bool StubFrame::inVariant(size_t i, VARIANT** value) {
    ArgSlot* a = m_data.at(i, Tag::InVariant);
    if (a) *value = a->present ? &a->v : nullptr;
    return a != nullptr;
}
bool StubFrame::outVariant(size_t i, VARIANT** value) {
    ArgSlot* a = m_data.at(i, Tag::OutVariant);
    if (a) *value = a->present ? &a->v : nullptr;
    return a != nullptr;
}
bool StubFrame::outInt(size_t i, size_t size, bool isSigned, void** p) {
    ArgSlot* a = m_data.at(i, Tag::OutInt);
    // Size and sign have to be those the client announced. If a stub wrote 2 bytes where the
    // client announced 4, the answer would be built from bytes the method never set.
    if (!a || a->size != size || a->isSigned != isSigned) return false;
    *p = a->present ? a->room : nullptr;
    return true;
}
bool StubFrame::outReal(size_t i, size_t size, void** p) {
    ArgSlot* a = m_data.at(i, Tag::OutReal);
    if (!a || a->size != size) return false;
    *p = a->present ? a->room : nullptr;
    return true;
}
// The method stores its new string straight into the slot; it is copied into the answer and then
// freed with the frame.
bool StubFrame::outBstr(size_t i, BSTR** p) {
    ArgSlot* a = m_data.at(i, Tag::OutBstr);
    if (a) *p = a->present ? &a->b : nullptr;
    return a != nullptr;
}
// The interface has to be the one the client named, because the returned pointer is marshalled
// under that IID. The slot owns the reference until call() passes it to marshal.
bool StubFrame::outInterface(size_t i, const IID& iid, void*** p) {
    ArgSlot* a = m_data.at(i, Tag::OutInterface);
    if (!a || !(a->iid == iid)) return false;
    *p = a->present ? &a->itf : nullptr;
    return true;
}

// Gives the CreateInstance stub the raw frame. It has to read whichever IID the client sent, while
// outInterface can only compare with one known beforehand.
StubFrameData& detail::ServerConnection::frameData(StubFrame& f) {
    return f.m_data;
}

}  // namespace qel
