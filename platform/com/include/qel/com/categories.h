// Component categories: named groups of classes that clients look up instead of class ids.
//
// Registry layout (HKEY_CLASSES_ROOT):
//   Component Categories\{catid}            one value per language: name = the locale id in
//                                           hexadecimal ("409"), data = the description
//   CLSID\{clsid}\Implemented Categories\{catid}   (empty keys)
//   CLSID\{clsid}\Required Categories\{catid}
//
// The manager is the built-in class CLSID_StdComponentCategoriesMgr (no registration needed),
// answering ICatRegister and ICatInformation.
//
// EnumClassesOfCategories lists the classes that implement at least one of the given implemented
// categories (count (ULONG)-1: any class) and whose every required category is among the given
// required ones (count (ULONG)-1: requirements are not looked at). The order is stable: the
// order of the class ids' registry keys (their text, without regard to case), whatever the order
// of registration.
#pragma once

#include "qel/com/unknown.h"

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    OLECHAR szDescription[128];
};

struct IEnumGUID : IUnknown {
    static constexpr IID iid = qel::guid("{0002E000-0000-0000-C000-000000000046}");
    // S_FALSE when fewer than count were left.
    virtual HRESULT Next(ULONG count, GUID* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumGUID** out) = 0;

  protected:
    ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;
using IEnumCATID = IEnumGUID;

struct IEnumCATEGORYINFO : IUnknown {
    static constexpr IID iid = qel::guid("{0002E011-0000-0000-C000-000000000046}");
    virtual HRESULT Next(ULONG count, CATEGORYINFO* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumCATEGORYINFO** out) = 0;

  protected:
    ~IEnumCATEGORYINFO() = default;
};

struct ICatRegister : IUnknown {
    static constexpr IID iid = qel::guid("{0002E012-0000-0000-C000-000000000046}");
    // Writes each category's description for its locale (a longer text is cut to 127 characters).
    virtual HRESULT RegisterCategories(ULONG count, CATEGORYINFO* infos) = 0;
    // Removes the categories' keys (classes that name them keep their entries).
    virtual HRESULT UnRegisterCategories(ULONG count, CATID* catids) = 0;
    virtual HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
    virtual HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
    virtual HRESULT RegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;
    virtual HRESULT UnRegisterClassReqCategories(REFCLSID clsid, ULONG count, CATID* catids) = 0;

  protected:
    ~ICatRegister() = default;
};

struct ICatInformation : IUnknown {
    static constexpr IID iid = qel::guid("{0002E013-0000-0000-C000-000000000046}");
    virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** out) = 0;
    // A task-allocator string; CAT_E_CATIDNOEXIST / CAT_E_NODESCRIPTION.
    virtual HRESULT GetCategoryDesc(REFCATID catid, LCID lcid, LPWSTR* description) = 0;
    virtual HRESULT EnumClassesOfCategories(ULONG countImpl, const CATID* impl, ULONG countReq,
                                            const CATID* req, IEnumGUID** out) = 0;
    // S_OK when the class qualifies as above, S_FALSE when not.
    virtual HRESULT IsClassOfCategories(REFCLSID clsid, ULONG countImpl, const CATID* impl,
                                        ULONG countReq, const CATID* req) = 0;
    virtual HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** out) = 0;
    virtual HRESULT EnumReqCategoriesOfClass(REFCLSID clsid, IEnumGUID** out) = 0;

  protected:
    ~ICatInformation() = default;
};

inline constexpr CLSID CLSID_StdComponentCategoriesMgr =
    qel::guid("{0002E005-0000-0000-C000-000000000046}");
inline constexpr IID IID_ICatRegister = ICatRegister::iid;
inline constexpr IID IID_ICatInformation = ICatInformation::iid;
inline constexpr IID IID_IEnumGUID = IEnumGUID::iid;
inline constexpr IID IID_IEnumCLSID = IEnumGUID::iid;
inline constexpr IID IID_IEnumCATEGORYINFO = IEnumCATEGORYINFO::iid;

constexpr HRESULT CAT_E_CATIDNOEXIST = qel::hresult(0x80040160u);
constexpr HRESULT CAT_E_NODESCRIPTION = qel::hresult(0x80040161u);
