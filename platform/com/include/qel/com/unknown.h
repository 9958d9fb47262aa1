// The base interfaces: IUnknown, IClassFactory, IDispatch.
//
// An interface is a struct of pure virtual functions; its slots are the functions in
// declaration order after those of its base. Interfaces have no virtual destructor (it would add
// slots): an object is destroyed by its own Release, never by delete through an interface.
// Each interface names its id as `static constexpr IID iid`; qel::iidOf<I>() reads it.
//
// Reference counting rules, as every object of the station follows them:
// - A function that hands out an interface pointer (QueryInterface, an out parameter, a return
//   value) adds a reference for the receiver, who releases it once.
// - An in parameter is borrowed for the duration of the call; a callee that keeps it AddRefs.
// - AddRef and Release return the new count (for diagnostics only).
// - QueryInterface for IUnknown always gives the same pointer for one object (its identity).
// - QueryInterface with a null out pointer gives E_POINTER; an unknown id gives E_NOINTERFACE and
//   a null *ppv.
#pragma once

#include "qel/base/types.h"
#include "qel/com/guid.h"
#include "qel/com/hresult.h"

struct IUnknown {
    static constexpr IID iid = qel::guid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : IUnknown {
    static constexpr IID iid = qel::guid("{00000001-0000-0000-C000-000000000046}");
    // Creates an object and queries it for riid. outer must be null (no aggregation:
    // CLASS_E_NOAGGREGATION).
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    // Keeps the server (library or program) loaded while locked.
    virtual HRESULT LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};

namespace qel {
template <class I>
constexpr const IID& iidOf() {
    return I::iid;
}
}  // namespace qel

inline constexpr IID IID_IUnknown = IUnknown::iid;
inline constexpr IID IID_IClassFactory = IClassFactory::iid;

// --- Automation (IDispatch) ---

struct VARIANT;
struct ITypeInfo;  // type information objects are not provided: GetTypeInfo answers E_NOTIMPL

using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// The arguments of Invoke: rgvarg holds them in reverse order (the last argument first).
struct DISPPARAMS {
    VARIANT* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    LONG scode;
};

// Late-bound calls by dispatch id. A dual interface derives from IDispatch, so its own methods
// start at slot 7 (after the three of IUnknown and these four).
struct IDispatch : IUnknown {
    static constexpr IID iid = qel::guid("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;

  protected:
    ~IDispatch() = default;
};
using LPDISPATCH = IDispatch*;
inline constexpr IID IID_IDispatch = IDispatch::iid;

// Answers whether an interface reports rich errors; the kit answers it but never sets error
// objects.
struct ISupportErrorInfo : IUnknown {
    static constexpr IID iid = qel::guid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

  protected:
    ~ISupportErrorInfo() = default;
};
inline constexpr IID IID_ISupportErrorInfo = ISupportErrorInfo::iid;
