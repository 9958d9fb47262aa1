// Writing component objects: reference counting, QueryInterface, class factories and the module
// count that DllCanUnloadNow reports.
//
//   class CFoo : public qel::ComObject<IFoo, IBar> {
//   public:
//       HRESULT FinalConstruct() override;   // optional: runs after construction, may fail
//       void FinalRelease() override;        // optional: runs before destruction
//       ... IFoo and IBar methods ...
//   };
//   ComPtr<IFoo> foo;  hr = qel::createInstance<CFoo>(IID_IFoo, foo.out());
//
// QueryInterface answers IUnknown (the first interface is the identity), each listed interface,
// IDispatch when a listed interface derives from it (resolving to the first such one), and what
// queryExtra() adds. The count is atomic, so objects may be released from any thread; the
// objects themselves decide which threads may call their methods.
//
// The module count (objects alive plus server locks) is per shared library: every library that
// includes this header has its own, because the helpers are hidden symbols of that library.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "qel/com/dispatch.h"
#include "qel/com/ptr.h"
#include "qel/com/unknown.h"

#define QEL_COM_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace qel {

// The module count of the calling library.
QEL_COM_MODULE_LOCAL inline std::atomic<long>& moduleCount() {
    static std::atomic<long> count{0};
    return count;
}
QEL_COM_MODULE_LOCAL inline void moduleLock() {
    moduleCount().fetch_add(1);
}
QEL_COM_MODULE_LOCAL inline void moduleUnlock() {
    moduleCount().fetch_sub(1);
}
// S_OK when no object and no lock of this library is alive, else S_FALSE.
QEL_COM_MODULE_LOCAL inline HRESULT moduleCanUnloadNow() {
    return moduleCount().load() == 0 ? S_OK : S_FALSE;
}

namespace detail {
template <class First, class... Rest>
struct FirstOf {
    using type = First;
};
}  // namespace detail

template <class... Interfaces>
class ComObject : public Interfaces... {
  public:
    using Primary = typename detail::FirstOf<Interfaces...>::type;

    ComObject() { moduleLock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        void* p = nullptr;
        if (riid == IUnknown::iid) {
            p = static_cast<IUnknown*>(static_cast<Primary*>(this));
        } else {
            ((p == nullptr && riid == Interfaces::iid ? (p = static_cast<Interfaces*>(this)) : p),
             ...);
            if (!p && riid == IDispatch::iid) p = dispatchIdentity();
            if (!p) p = queryExtra(riid);
        }
        if (!p) return E_NOINTERFACE;
        *ppv = p;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
    ULONG Release() override {
        long left = m_refs.fetch_sub(1) - 1;
        if (left == 0) {
            m_refs.store(1);  // guards against re-entrant destruction during FinalRelease
            FinalRelease();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IDispatch, for objects with a dual or dispatch interface (these override its slots in
    // every listed interface; elsewhere they are unused). Names and calls come from
    // dispatchMembers() and invokeMember() of the object; type information is not provided.
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) { return noTypeInfoCount(pctinfo); }
    virtual HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) { return noTypeInfo(ppTInfo); }
    virtual HRESULT GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                  DISPID* rgDispId) {
        return dispatchIdsOfNames(dispatchMembers(), rgszNames, cNames, rgDispId);
    }
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO*, UINT* puArgErr) {
        static DISPPARAMS none{};
        if (puArgErr) *puArgErr = 0;
        return invokeMember(dispIdMember, wFlags, pDispParams ? pDispParams : &none, pVarResult);
    }

    // The IUnknown identity.
    IUnknown* identity() { return static_cast<IUnknown*>(static_cast<Primary*>(this)); }

    // Runs after construction (with one reference held by the creator); a failure destroys the
    // object and is the creation's result.
    virtual HRESULT FinalConstruct() { return S_OK; }
    // Runs once before destruction.
    virtual void FinalRelease() {}

  protected:
    virtual ~ComObject() { moduleUnlock(); }
    // Further interfaces (tear-offs, aggregates): a pointer to hand out (AddRef is done by the
    // caller of queryExtra), or null.
    virtual void* queryExtra(REFIID) { return nullptr; }
    // The members that IDispatch reaches by name and id.
    virtual DispatchMembers dispatchMembers() const { return {}; }
    // Runs one member by dispatch id (arguments in reverse order, see qel/com/dispatch.h).
    virtual HRESULT invokeMember(DISPID, WORD, DISPPARAMS*, VARIANT*) {
        return DISP_E_MEMBERNOTFOUND;
    }

  private:
    void* dispatchIdentity() {
        void* p = nullptr;
        ((p == nullptr && std::is_base_of_v<IDispatch, Interfaces>
              ? (p = static_cast<void*>(dispatchOf<Interfaces>()))
              : p),
         ...);
        return p;
    }
    template <class I>
    IDispatch* dispatchOf() {
        if constexpr (std::is_base_of_v<IDispatch, I>)
            return static_cast<IDispatch*>(static_cast<I*>(this));
        else
            return nullptr;
    }

    std::atomic<long> m_refs{0};
};

// Makes an object of class T, runs FinalConstruct and queries it for riid. E_POINTER for a null
// out pointer, E_OUTOFMEMORY, the FinalConstruct failure, or E_NOINTERFACE.
template <class T, class... Args>
HRESULT createInstance(REFIID riid, void** ppv, Args&&... args) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T* obj = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!obj) return E_OUTOFMEMORY;
    obj->AddRef();
    HRESULT hr = obj->FinalConstruct();
    if (SUCCEEDED(hr)) hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
}

// A class factory for T (T default-constructible).
template <class T>
class ClassFactory : public ComObject<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return createInstance<T>(riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            moduleLock();
        else
            moduleUnlock();
        return S_OK;
    }
};

// One class that a library serves: its id and how to make its factory.
struct ClassEntry {
    const CLSID* clsid;
    HRESULT (*getFactory)(REFIID riid, void** ppv);
};
template <class T>
HRESULT classFactoryOf(REFIID riid, void** ppv) {
    return createInstance<ClassFactory<T>>(riid, ppv);
}

// The body of a library's DllGetClassObject: E_POINTER for a null out pointer,
// CLASS_E_CLASSNOTAVAILABLE when the library does not serve the class.
template <size_t N>
HRESULT getClassObject(const ClassEntry (&classes)[N], REFCLSID clsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassEntry& c : classes)
        if (*c.clsid == clsid) return c.getFactory(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace qel

// The four entry points of a component library, exported by name.
#define QEL_COM_EXPORT extern "C" __attribute__((visibility("default")))
