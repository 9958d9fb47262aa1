// Calls to objects of another process: proxies in the client, stubs in the server program.
//
// A server program offers a class with CoRegisterClassObject(..., CLSCTX_LOCAL_SERVER, ...)
// (qel/com/com.h). A client's CoCreateInstance / CoGetClassObject with CLSCTX_LOCAL_SERVER
// connects to the class's endpoint (starting the registered program first when nobody serves it)
// and gets a proxy. Every call of a proxy is one request on the connection: the object, the
// interface, the slot and the marshalled arguments go to the server, which runs the method on the
// thread that registered the class object (through that thread's message queue, while it
// dispatches messages, for an apartment-threaded thread) and sends back the HRESULT and the out
// arguments. The calling thread waits for the answer (without dispatching its own messages).
//
// An interface that crosses processes needs both halves, written once beside its declaration
// and linked into client and server:
//
//   class CFooRemote : public qel::RemoteProxy<IFoo> {      // client half
//     public:
//       using RemoteProxy::RemoteProxy;
//       HRESULT Open(BSTR name) override { return call(7, qel::in(name)); }
//       HRESULT Count(LONG* n) override { return call(8, qel::out(n)); }
//       HRESULT Swap(VARIANT* a, VARIANT* b) override { return call(9, qel::in(a), qel::out(b)); }
//   };
//   static qel::RemoteProxyRegistration s_fooProxy(IFoo::iid, &qel::makeRemoteProxy<CFooRemote>);
//
//   const qel::StubMethod kFooStub[] = {                     // server half, slots 7, 8, 9
//       &qel::stubMethod<&IFoo::Open>, &qel::stubMethod<&IFoo::Count>,
//       &qel::stubMethod<&IFoo::Swap>};
//   static qel::StubRegistration s_fooStub(IFoo::iid, 7, kFooStub);
//
// Slots count as in the interface's declaration (0..2 IUnknown, 3..6 IDispatch, then the
// interface's own methods). The proxy names each argument's direction; the stub takes the
// argument types from the method and checks them against what arrived (a mismatch fails the
// call with RPC_E_INVALID_DATA and the method is not run).
//
// Argument kinds:
//   in(x)   x an integer type (SHORT, LONG, ULONG, BOOL, ...), float or double (DATE), a BSTR, or
//           a VARIANT* (its value is sent; the callee gets its own copy for the call).
//   out(p)  p a pointer to one of those integer or floating types, a BSTR* (the caller gets a new
//           BSTR to free), a VARIANT* (the caller's VARIANT is overwritten, not cleared first, as
//           with any [out] VARIANT), or an I** for an interface I (the caller gets a proxy).
// A null pointer passes through: the callee sees a null [in] VARIANT* or [out] pointer and
// answers it as it would in-process; nothing is written back to a null out pointer.
// VARIANTs carry VT_EMPTY, VT_NULL, the integer kinds, VT_R4, VT_R8, VT_DATE, VT_CY, VT_BOOL,
// VT_ERROR, VT_BSTR and byte arrays (VT_ARRAY | VT_UI1, one dimension, bounds kept) (VT_BYREF of
// these is sent as the value it points at); other kinds fail the call with DISP_E_BADVARTYPE
// before anything is sent.
//
// Object identity and references. QueryInterface on a proxy answers IUnknown locally (all
// interfaces of one remote object share one identity) and asks the server for other interfaces
// that have a registered proxy (E_NOINTERFACE for the others, without asking). The server holds
// one reference per object handed to a client; it is released when the client's last reference
// to the object goes. A client process keeps one connection per server endpoint; it closes when
// the last proxy on it is released, and the server then releases every reference the connection
// still held (so also when the client process ends or crashes).
//
// Failures of the transport: RPC_E_DISCONNECTED when the connection is lost (the server ended
// or crashed, before or during the call; every later call on its proxies fails the same way),
// RPC_E_TIMEOUT when no answer came within kRemoteCallTimeoutMs of station time (the connection
// is then closed, as the answer can no longer be matched), RPC_E_INVALID_DATA for a malformed
// request or answer, E_OUTOFMEMORY. IDispatch members of a proxy answer E_NOTIMPL unless the
// proxy class overrides them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel/com/dispatch.h"
#include "qel/com/unknown.h"
#include "qel/com/variant.h"

namespace qel {

// How long a client waits for the answer of one call, in station ms.
constexpr DWORD kRemoteCallTimeoutMs = 300000;
// How long activation waits for a started server program to offer its class, in station ms.
constexpr DWORD kServerStartTimeoutMs = 30000;

namespace detail {
class RemoteObject;  // a client's view of one object of the server
class ServerConnection;
struct CallWriter;
struct StubFrameData;
}  // namespace detail

// --- Client half ---

// The arguments of one call as the proxy gives them.
class RemoteCall {
  public:
    RemoteCall();
    ~RemoteCall();
    RemoteCall(const RemoteCall&) = delete;
    RemoteCall& operator=(const RemoteCall&) = delete;

    void inInt(int64_t value);
    void inReal(double value);
    void inBstr(BSTR value);
    void inVariant(const VARIANT* value);
    // size: sizeof the pointed-at integer (1, 2, 4, 8).
    void outInt(void* p, size_t size, bool isSigned);
    void outReal(void* p, size_t size);
    void outBstr(BSTR* p);
    void outVariant(VARIANT* p);
    void outInterface(const IID& iid, void** p);

    detail::CallWriter& writer() { return *m_writer; }

  private:
    std::unique_ptr<detail::CallWriter> m_writer;
};

template <class T>
struct InArg {
    T value;
};
template <class T>
struct OutArg {
    T* p;
};
template <class T>
InArg<T> in(T value) {
    return {value};
}
template <class T>
OutArg<T> out(T* p) {
    return {p};
}

namespace detail {
template <class T>
constexpr bool isBstr = std::is_same_v<T, BSTR> || std::is_same_v<T, const OLECHAR*>;

template <class T>
void addArg(RemoteCall& c, InArg<T> a) {
    if constexpr (isBstr<T>)
        c.inBstr(const_cast<BSTR>(a.value));
    else if constexpr (std::is_same_v<T, VARIANT*> || std::is_same_v<T, const VARIANT*>)
        c.inVariant(a.value);
    else if constexpr (std::is_floating_point_v<T>)
        c.inReal(static_cast<double>(a.value));
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        c.inInt(static_cast<int64_t>(a.value));
    else
        static_assert(sizeof(T) == 0, "this kind of [in] argument does not cross processes");
}
template <class T>
void addArg(RemoteCall& c, OutArg<T> a) {
    if constexpr (std::is_same_v<T, BSTR>)
        c.outBstr(a.p);
    else if constexpr (std::is_same_v<T, VARIANT>)
        c.outVariant(a.p);
    else if constexpr (std::is_floating_point_v<T>)
        c.outReal(a.p, sizeof(T));
    else if constexpr (std::is_integral_v<T>)
        c.outInt(a.p, sizeof(T), std::is_signed_v<T>);
    else if constexpr (std::is_pointer_v<T> &&
                       std::is_base_of_v<IUnknown, std::remove_pointer_t<T>>)
        c.outInterface(std::remove_pointer_t<T>::iid, reinterpret_cast<void**>(a.p));
    else
        static_assert(sizeof(T) == 0, "this kind of [out] argument does not cross processes");
}
}  // namespace detail

// The base of the proxy classes (not an interface: it has a virtual destructor).
class RemoteProxyBase {
  public:
    RemoteProxyBase(detail::RemoteObject* owner, const IID& iid) : m_owner(owner), m_iid(iid) {}
    virtual ~RemoteProxyBase() = default;
    RemoteProxyBase(const RemoteProxyBase&) = delete;
    RemoteProxyBase& operator=(const RemoteProxyBase&) = delete;

    // The interface pointer that this proxy hands out.
    virtual void* interfacePointer() = 0;

  protected:
    HRESULT ownerQueryInterface(REFIID riid, void** ppv);
    ULONG ownerAddRef();
    ULONG ownerRelease();
    // Sends the call and waits for its answer; the out arguments are filled on return.
    HRESULT send(ULONG slot, RemoteCall& call);

  private:
    detail::RemoteObject* m_owner;
    IID m_iid;
};

template <class I>
class RemoteProxy : public I, public RemoteProxyBase {
  public:
    using Interface = I;
    explicit RemoteProxy(detail::RemoteObject* owner) : RemoteProxyBase(owner, I::iid) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return ownerQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ownerAddRef(); }
    ULONG Release() override { return ownerRelease(); }
    void* interfacePointer() override { return static_cast<I*>(this); }

    // The IDispatch members of dual interfaces (unused for others).
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) { return noTypeInfoCount(pctinfo); }
    virtual HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) { return noTypeInfo(ppTInfo); }
    virtual HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
    virtual HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
        return E_NOTIMPL;
    }

  protected:
    template <class... A>
    HRESULT call(ULONG slot, A... args) {
        RemoteCall c;
        (detail::addArg(c, args), ...);
        return send(slot, c);
    }
};

// Makes the proxy of one interface of a remote object.
using RemoteProxyFactory = RemoteProxyBase* (*)(detail::RemoteObject* owner);
template <class P>
RemoteProxyBase* makeRemoteProxy(detail::RemoteObject* owner) {
    return new P(owner);
}

// Registers a proxy class while the registration object lives (a static object).
class RemoteProxyRegistration {
  public:
    RemoteProxyRegistration(const IID& iid, RemoteProxyFactory factory);
    ~RemoteProxyRegistration();
    RemoteProxyRegistration(const RemoteProxyRegistration&) = delete;
    RemoteProxyRegistration& operator=(const RemoteProxyRegistration&) = delete;

  private:
    IID m_iid;
    RemoteProxyFactory m_factory;
};

// --- Server half ---

// The arguments of one call as they arrived, with room for the out arguments. Each accessor
// answers false when argument i is not of that kind.
class StubFrame {
  public:
    explicit StubFrame(detail::StubFrameData& data) : m_data(data) {}
    size_t count() const;
    bool inInt(size_t i, int64_t* value);
    bool inReal(size_t i, double* value);
    bool inBstr(size_t i, BSTR* value);                           // borrowed for the call
    bool inVariant(size_t i, VARIANT** value);                    // the callee's copy, or null
    bool outVariant(size_t i, VARIANT** value);                   // VT_EMPTY to fill, or null
    bool outInt(size_t i, size_t size, bool isSigned, void** p);  // zeroed room, or null
    bool outReal(size_t i, size_t size, void** p);
    bool outBstr(size_t i, BSTR** p);  // a null BSTR to fill, or null
    bool outInterface(size_t i, const IID& iid, void*** p);

  private:
    friend class detail::ServerConnection;
    detail::StubFrameData& m_data;
};

// Runs one method on the object's interface pointer with the frame's arguments.
using StubMethod = HRESULT (*)(void* itf, StubFrame& frame);

namespace detail {
template <class M>
struct MethodOf;
template <class C, class... P>
struct MethodOf<HRESULT (C::*)(P...)> {
    using Class = C;
    using Args = std::tuple<P...>;
};

template <class T>
bool stubArg(StubFrame& f, size_t i, T& v) {
    if constexpr (isBstr<T>) {
        BSTR b = nullptr;
        bool ok = f.inBstr(i, &b);
        v = b;
        return ok;
    } else if constexpr (std::is_same_v<T, VARIANT*>) {
        return f.inVariant(i, &v) || f.outVariant(i, &v);
    } else if constexpr (std::is_same_v<T, const VARIANT*>) {
        VARIANT* p = nullptr;
        bool ok = f.inVariant(i, &p);
        v = p;
        return ok;
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        bool ok = f.inReal(i, &d);
        v = static_cast<T>(d);
        return ok;
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        int64_t n = 0;
        bool ok = f.inInt(i, &n);
        v = static_cast<T>(n);
        return ok;
    } else if constexpr (std::is_same_v<T, BSTR*>) {
        return f.outBstr(i, &v);
    } else if constexpr (std::is_pointer_v<T> &&
                         std::is_floating_point_v<std::remove_pointer_t<T>>) {
        void* p = nullptr;
        bool ok = f.outReal(i, sizeof(*v), &p);
        v = static_cast<T>(p);
        return ok;
    } else if constexpr (std::is_pointer_v<T> && std::is_integral_v<std::remove_pointer_t<T>>) {
        void* p = nullptr;
        bool ok = f.outInt(i, sizeof(*v), std::is_signed_v<std::remove_pointer_t<T>>, &p);
        v = static_cast<T>(p);
        return ok;
    } else if constexpr (std::is_pointer_v<T> && std::is_pointer_v<std::remove_pointer_t<T>> &&
                         std::is_base_of_v<IUnknown,
                                           std::remove_pointer_t<std::remove_pointer_t<T>>>) {
        void** p = nullptr;
        bool ok = f.outInterface(i, std::remove_pointer_t<std::remove_pointer_t<T>>::iid, &p);
        v = reinterpret_cast<T>(p);
        return ok;
    } else {
        static_assert(sizeof(T) == 0, "this kind of argument does not cross processes");
        return false;
    }
}

template <auto M, class Args, size_t... N>
HRESULT runStub(void* itf, StubFrame& f, std::index_sequence<N...>) {
    using C = typename MethodOf<decltype(M)>::Class;
    Args args{};
    if (f.count() != sizeof...(N)) return RPC_E_INVALID_DATA;
    if (!(stubArg(f, N, std::get<N>(args)) && ...)) return RPC_E_INVALID_DATA;
    return (static_cast<C*>(itf)->*M)(std::get<N>(args)...);
}
}  // namespace detail

template <auto M>
HRESULT stubMethod(void* itf, StubFrame& frame) {
    using Args = typename detail::MethodOf<decltype(M)>::Args;
    return detail::runStub<M, Args>(itf, frame,
                                    std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Registers the stub of an interface: methods[k] serves slot firstSlot + k.
class StubRegistration {
  public:
    template <size_t N>
    StubRegistration(const IID& iid, ULONG firstSlot, const StubMethod (&methods)[N])
        : StubRegistration(iid, firstSlot, methods, N) {}
    StubRegistration(const IID& iid, ULONG firstSlot, const StubMethod* methods, size_t count);
    ~StubRegistration();
    StubRegistration(const StubRegistration&) = delete;
    StubRegistration& operator=(const StubRegistration&) = delete;

  private:
    IID m_iid;
    const StubMethod* m_methods;
};

}  // namespace qel
