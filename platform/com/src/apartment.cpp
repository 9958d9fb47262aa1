// The calling thread's initialisation, apartments and marshalled references.
//
// CoInitialize records the thread's model and count; its last CoUninitialize ends the apartment.
// An apartment-threaded thread that marshals a reference gets a hidden message-only window. A
// marshalled reference is a stub: an entry in the apartment's table that holds the object's
// interface pointer. A proxy on another thread posts each call (a record on the caller's stack)
// to that window and waits; the owner runs it inside DispatchMessage. The proxy's release is
// posted the same way, without waiting. The apartment's end (last CoUninitialize) fails pending
// calls, releases every stub on the owner thread and destroys the window.
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "qel/base/handle.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/marshal.h"
#include "qel/messages/messages.h"
#include "runtime_internal.h"

namespace qel {

namespace detail {

struct Apartment;

// One marshalled reference.
struct StubLink {
    std::weak_ptr<Apartment> apartment;
    uint64_t id = 0;
    ~StubLink();
};

namespace {

constexpr UINT kCallMessage = WM_USER + 0x51;
constexpr UINT kReleaseMessage = WM_USER + 0x52;
constexpr const char* kWindowClass = "QelComApartment";

struct PendingCall {
    const std::function<HRESULT(IUnknown*)>* call = nullptr;
    uint64_t stub = 0;
    HRESULT result = RPC_E_DISCONNECTED;
    bool done = false;
};

}  // namespace

struct Apartment : std::enable_shared_from_this<Apartment> {
    DWORD threadId = 0;
    HWND window = nullptr;
    std::mutex mutex;
    std::condition_variable doneCv;
    bool alive = true;
    uint64_t nextStub = 1;
    std::map<uint64_t, IUnknown*> stubs;  // owned references
    std::set<PendingCall*> pending;
    std::vector<std::function<void()>> endHooks;  // run on the owner thread at the end

    // Owner thread: runs one posted call.
    void runCall(PendingCall* call) {
        IUnknown* target = nullptr;
        {
            std::lock_guard lock(mutex);
            if (!pending.count(call)) return;  // already failed by the apartment's end
            auto it = stubs.find(call->stub);
            if (it != stubs.end()) target = it->second;
        }
        // Stub 0 is work for the apartment's thread that needs no marshalled reference.
        HRESULT hr = call->stub == 0 ? (*call->call)(nullptr)
                     : target        ? (*call->call)(target)
                                     : RPC_E_DISCONNECTED;
        std::lock_guard lock(mutex);
        if (pending.erase(call)) {
            call->result = hr;
            call->done = true;
            doneCv.notify_all();
        }
    }

    void releaseStub(uint64_t id) {
        IUnknown* target = nullptr;
        {
            std::lock_guard lock(mutex);
            auto it = stubs.find(id);
            if (it == stubs.end()) return;
            target = it->second;
            stubs.erase(it);
        }
        target->Release();
    }

    // Owner thread: the last CoUninitialize, or the thread's exit (when its window is already
    // gone with the thread).
    void end(bool destroyWindow = true) {
        std::map<uint64_t, IUnknown*> gone;
        {
            std::lock_guard lock(mutex);
            alive = false;
            for (PendingCall* c : pending) {
                c->result = RPC_E_DISCONNECTED;
                c->done = true;
            }
            pending.clear();
            gone.swap(stubs);
            doneCv.notify_all();
        }
        for (auto& [id, p] : gone) p->Release();
        std::vector<std::function<void()>> hooks;
        {
            std::lock_guard lock(mutex);
            hooks.swap(endHooks);
        }
        for (auto& hook : hooks) hook();
        if (window && destroyWindow) DestroyWindow(window);
        window = nullptr;
    }
};

namespace {

// The calling thread's initialisation.
struct ThreadState {
    int initCount = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadState t_state;

// The calling thread's apartment; a thread that ends without its last CoUninitialize still
// fails the calls waiting for it and gives back the references it held.
struct ApartmentHolder {
    std::shared_ptr<Apartment> apt;
    ~ApartmentHolder() {
        if (apt) apt->end(false);
    }
};
thread_local ApartmentHolder t_holder;

LRESULT apartmentWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* apt = reinterpret_cast<Apartment*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (apt && message == kCallMessage) {
        apt->runCall(reinterpret_cast<PendingCall*>(lParam));
        return 0;
    }
    if (apt && message == kReleaseMessage) {
        apt->releaseStub(static_cast<uint64_t>(wParam));
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

bool registerWindowClass() {
    static bool ok = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = apartmentWindowProc;
        wc.lpszClassName = kWindowClass;
        return RegisterClass(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return ok;
}

// The calling thread's apartment, made with its window on first use.
std::shared_ptr<Apartment> currentApartment() {
    if (t_holder.apt) return t_holder.apt;
    if (!registerWindowClass()) return nullptr;
    auto apt = std::make_shared<Apartment>();
    apt->threadId = qel::currentThreadId();
    apt->window =
        CreateWindowEx(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!apt->window) return nullptr;
    SetWindowLongPtr(apt->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(apt.get()));
    t_holder.apt = apt;
    return apt;
}

// Process-wide proxy registrations (several libraries may register one interface).
struct ProxyEntry {
    IID iid;
    ProxyFactory factory;
};
std::mutex& proxyMutex() {
    static std::mutex m;
    return m;
}
std::vector<ProxyEntry>& proxies() {
    static auto* list = new std::vector<ProxyEntry>;
    return *list;
}
ProxyFactory proxyFor(REFIID iid) {
    std::lock_guard lock(proxyMutex());
    for (auto it = proxies().rbegin(); it != proxies().rend(); ++it)
        if (it->iid == iid) return it->factory;
    return nullptr;
}

// What a marshal stream carries: one stub claim, given to the proxy on unmarshal.
constexpr IID kMarshalStreamIid = qel::guid("{3C7E1B52-94D0-4F6A-8E21-5A0B7C9D3E14}");

class MarshalStream final : public ComObject<IStream> {
  public:
    std::shared_ptr<StubLink> link;
    IID iid{};
    bool sameApartmentOnly = false;  // the owner has no queue (multithreaded)
    IUnknown* direct = nullptr;      // for multithreaded owners: the object itself (owned)

    ~MarshalStream() override {
        if (direct) direct->Release();
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        ULONG n = std::min<ULONG>(
            size, static_cast<ULONG>(m_data.size() - std::min(m_pos, m_data.size())));
        if (n) std::memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
        if (read) *read = n;
        return n < size ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
        if (!buffer && size) return E_POINTER;
        if (m_pos + size > m_data.size()) m_data.resize(m_pos + size);
        if (size) std::memcpy(m_data.data() + m_pos, buffer, size);
        m_pos += size;
        if (written) *written = size;
        return S_OK;
    }
    HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) override {
        LONGLONG base = origin == 0   ? 0
                        : origin == 1 ? static_cast<LONGLONG>(m_pos)
                                      : static_cast<LONGLONG>(m_data.size());
        if (origin > 2 || base + move < 0) return E_INVALIDARG;
        m_pos = static_cast<size_t>(base + move);
        if (newPosition) *newPosition = m_pos;
        return S_OK;
    }

  protected:
    void* queryExtra(REFIID riid) override { return riid == kMarshalStreamIid ? this : nullptr; }

  private:
    std::vector<char> m_data;
    size_t m_pos = 0;
};

}  // namespace

StubLink::~StubLink() {
    auto apt = apartment.lock();
    if (!apt) return;
    if (t_holder.apt == apt) {
        apt->releaseStub(id);
        return;
    }
    std::lock_guard lock(apt->mutex);
    if (apt->alive) PostMessage(apt->window, kReleaseMessage, static_cast<WPARAM>(id), 0);
}

namespace {
// Posts a call to the owner thread and waits until it has run or the apartment has ended.
HRESULT postAndWait(Apartment& apt, PendingCall& record) {
    std::unique_lock lock(apt.mutex);
    if (!apt.alive) return RPC_E_DISCONNECTED;
    apt.pending.insert(&record);
    if (!PostMessage(apt.window, kCallMessage, 0, reinterpret_cast<LPARAM>(&record))) {
        apt.pending.erase(&record);
        return RPC_E_DISCONNECTED;
    }
    Clock::waitFor(lock, apt.doneCv, INFINITE, [&] { return record.done; });
    return record.result;
}
}  // namespace

std::shared_ptr<Apartment> callingApartment() {
    return threadIsApartment() ? currentApartment() : nullptr;
}

HRESULT runInApartment(const std::shared_ptr<Apartment>& apt,
                       const std::function<HRESULT()>& work) {
    if (!apt || t_holder.apt == apt) return work();
    std::function<HRESULT(IUnknown*)> call = [&](IUnknown*) { return work(); };
    PendingCall record;
    record.call = &call;
    record.stub = 0;
    return postAndWait(*apt, record);
}

bool addApartmentEndHook(const std::shared_ptr<Apartment>& apt, std::function<void()> hook) {
    std::lock_guard lock(apt->mutex);
    if (!apt->alive) return false;
    apt->endHooks.push_back(std::move(hook));
    return true;
}

bool threadInitialized() {
    return t_state.initCount > 0;
}

bool threadIsApartment() {
    return t_state.initCount > 0 && t_state.model != COINIT_MULTITHREADED;
}

}  // namespace detail

bool comInitialized() {
    return detail::threadInitialized();
}

using namespace detail;

HRESULT ApartmentChannel::invoke(const std::function<HRESULT(IUnknown*)>& call) const {
    if (!m_link) return CO_E_OBJNOTCONNECTED;
    auto apt = m_link->apartment.lock();
    if (!apt) return RPC_E_DISCONNECTED;
    PendingCall record;
    record.call = &call;
    record.stub = m_link->id;
    if (t_holder.apt == apt) {  // on the owner thread itself: a direct call
        IUnknown* target = nullptr;
        {
            std::lock_guard lock(apt->mutex);
            auto it = apt->stubs.find(record.stub);
            if (it != apt->stubs.end()) target = it->second;
        }
        return target ? call(target) : RPC_E_DISCONNECTED;
    }
    return postAndWait(*apt, record);
}

ProxyRegistration::ProxyRegistration(const IID& iid, ProxyFactory factory)
    : m_iid(iid), m_factory(factory) {
    std::lock_guard lock(proxyMutex());
    proxies().push_back({iid, factory});
}

ProxyRegistration::~ProxyRegistration() {
    std::lock_guard lock(proxyMutex());
    auto& list = proxies();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->iid == m_iid && it->factory == m_factory) {
            list.erase(it);
            break;
        }
}

HRESULT createMemoryStream(IStream** stream) {
    return createInstance<MarshalStream>(IID_IStream, reinterpret_cast<void**>(stream));
}

}  // namespace qel

using namespace qel;
using namespace qel::detail;

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit) {
    if (reserved) return E_INVALIDARG;
    DWORD model =
        (coInit & COINIT_APARTMENTTHREADED) ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED;
    if (t_state.initCount > 0) {
        if (t_state.model != model) return RPC_E_CHANGED_MODE;
        ++t_state.initCount;
        return S_FALSE;
    }
    t_state.model = model;
    t_state.initCount = 1;
    return S_OK;
}

void CoUninitialize() {
    if (t_state.initCount == 0) return;
    // The last one ends the thread's apartment.
    if (--t_state.initCount == 0)
        if (auto apt = std::exchange(t_holder.apt, nullptr)) apt->end();
}

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, IUnknown* object, LPSTREAM* stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    if (!object) return E_INVALIDARG;
    if (!threadInitialized()) return CO_E_NOTINITIALIZED;
    IUnknown* itf = nullptr;
    HRESULT hr = object->QueryInterface(riid, reinterpret_cast<void**>(&itf));
    if (FAILED(hr) || !itf) return E_NOINTERFACE;

    ComPtr<MarshalStream> s;
    hr = createInstance<MarshalStream>(kMarshalStreamIid, reinterpret_cast<void**>(s.put()));
    if (FAILED(hr)) {
        itf->Release();
        return hr;
    }
    s->iid = riid;
    if (!threadIsApartment()) {  // multithreaded owner: the reference is used directly
        s->direct = itf;
        *stream = s.detach();
        return S_OK;
    }
    if (!proxyFor(riid)) {
        itf->Release();
        return E_NOINTERFACE;
    }
    auto apt = currentApartment();
    if (!apt) {
        itf->Release();
        return E_OUTOFMEMORY;
    }
    auto link = std::make_shared<StubLink>();
    {
        std::lock_guard lock(apt->mutex);
        link->id = apt->nextStub++;
        apt->stubs[link->id] = itf;
    }
    link->apartment = apt;
    s->link = std::move(link);
    *stream = s.detach();
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID riid, LPVOID* ppv) {
    if (!ppv) {
        if (stream) stream->Release();
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!stream) return E_INVALIDARG;
    ComPtr<IStream> owned = ComPtr<IStream>::attach(stream);
    if (!threadInitialized()) return CO_E_NOTINITIALIZED;
    ComPtr<MarshalStream> s;
    if (FAILED(stream->QueryInterface(kMarshalStreamIid, reinterpret_cast<void**>(s.put()))))
        return E_INVALIDARG;
    if (s->direct) {
        IUnknown* direct = std::exchange(s->direct, nullptr);
        HRESULT hr = direct->QueryInterface(riid, ppv);
        direct->Release();
        return hr;
    }
    std::shared_ptr<StubLink> link = std::move(s->link);
    if (!link) return E_INVALIDARG;  // already used
    auto apt = link->apartment.lock();
    if (!apt) return RPC_E_DISCONNECTED;
    if (t_holder.apt == apt) {  // back on the owner's thread: the object itself
        IUnknown* target = nullptr;
        {
            std::lock_guard lock(apt->mutex);
            auto it = apt->stubs.find(link->id);
            if (it != apt->stubs.end()) target = it->second;
        }
        return target ? target->QueryInterface(riid, ppv) : RPC_E_DISCONNECTED;
        // the link's destruction releases the stub
    }
    if (!(riid == s->iid)) return E_NOINTERFACE;
    ProxyFactory factory = proxyFor(riid);
    if (!factory) return E_NOINTERFACE;
    return factory(ApartmentChannel(std::move(link)), ppv);
}
