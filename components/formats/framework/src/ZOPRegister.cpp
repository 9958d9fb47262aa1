/*
 * Writes and removes the registry entries of a component module: its categories, classes and type
 * library. ZOPRegisterModule and ZOPUnregisterModule walk a ZOPModuleRegistration, which
 * ZOPOtherComponentRegistration can build for a module with a single class. Category work goes
 * through the standard component categories manager, created anew for each call. Categories are
 * written on registration but left in place on removal, since other modules may use them too.
 */
#include "zop/ZOPRegister.h"

#include <algorithm>
#include <string>

#include "qel/base/module.h"
#include "qel/com/categories.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"

HRESULT RegisterComponentCategory(REFCATID catid, const char* description, BOOL reg) {
    qel::ComPtr<ICatRegister> manager;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatRegister, manager.out());
    if (FAILED(hr)) return hr;
    if (reg) {
        CATEGORYINFO info{};
        info.catid = catid;
        // 1033 is 0x409, US English; the description is stored under that locale.
        info.lcid = 1033;
        std::u16string text = qel::utf8ToUtf16(description ? description : "");
        // szDescription has room for 128 characters, so the text is cut at 127 to leave space for
        // the terminator.
        size_t n = std::min<size_t>(text.size(), 127);
        std::copy_n(text.begin(), n, info.szDescription);
        info.szDescription[n] = 0;
        hr = manager->RegisterCategories(1, &info);
    } else {
        CATID id = catid;
        hr = manager->UnRegisterCategories(1, &id);
    }
    return hr;
}

namespace {
// Common path for both public helpers: required selects between the categories a class needs from
// its host and those it implements.
HRESULT classCategory(REFCLSID clsid, REFCATID catid, BOOL reg, bool required) {
    qel::ComPtr<ICatRegister> manager;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICatRegister, manager.out());
    if (FAILED(hr)) return hr;
    CATID id = catid;
    if (required)
        return reg ? manager->RegisterClassReqCategories(clsid, 1, &id)
                   : manager->UnRegisterClassReqCategories(clsid, 1, &id);
    return reg ? manager->RegisterClassImplCategories(clsid, 1, &id)
               : manager->UnRegisterClassImplCategories(clsid, 1, &id);
}
}  // namespace

HRESULT RegisterClassReqCategory(REFCLSID clsid, REFCATID catid, BOOL reg) {
    return classCategory(clsid, catid, reg, true);
}

HRESULT RegisterClassImplCategory(REFCLSID clsid, REFCATID catid, BOOL reg) {
    return classCategory(clsid, catid, reg, false);
}

HRESULT ZOPRegisterModule(const ZOPModuleRegistration& reg, const void* moduleAddress) {
    // The results are not checked, so a category that can't be written does not stop the classes
    // from being registered.
    for (const ZOPCategory& c : reg.categories)
        RegisterComponentCategory(c.catid, c.description, TRUE);
    std::string path = qel::moduleFileOf(moduleAddress).string();
    // Without a file path there is nothing to register the classes under. The categories above
    // have been written by then.
    if (path.empty()) return SELFREG_E_CLASS;
    HRESULT hr = S_OK;
    // After the first failure the remaining classes and the type library are skipped, and that
    // error is returned. Classes already registered are not rolled back.
    for (const qel::ClassRegistration& c : reg.classes)
        if (SUCCEEDED(hr)) hr = qel::registerClass(c, path);
    // A null library id means the module has no type library, as with the component list module.
    if (SUCCEEDED(hr) && !(reg.typeLib.libid == GUID_NULL))
        hr = qel::registerTypeLib(reg.typeLib, path);
    return hr;
}

HRESULT ZOPUnregisterModule(const ZOPModuleRegistration& reg) {
    // Removal carries on past failures, so that as much as possible is cleaned up. A class error
    // takes precedence over one from the type library.
    HRESULT hr = S_OK;
    for (const qel::ClassRegistration& c : reg.classes) {
        HRESULT one = qel::unregisterClass(c);
        if (FAILED(one)) hr = one;
    }
    HRESULT lib = reg.typeLib.libid == GUID_NULL ? S_OK : qel::unregisterTypeLib(reg.typeLib);
    return FAILED(hr) ? hr : lib;
}

ZOPModuleRegistration ZOPOtherComponentRegistration(
    REFCLSID clsid, const char* module, const char* className, const GUID& libid,
    std::vector<std::pair<IID, std::string>> interfaces) {
    ZOPModuleRegistration reg;
    reg.categories = {{CATID_IZOPOtherComponent, ZOP_CATEGORY_NAME_OTHER},
                      {CATID_IZOPComponentRequired, ZOP_CATEGORY_NAME_REQUIRED}};
    qel::ClassRegistration c;
    c.clsid = clsid;
    c.description = std::string(className) + " Class";
    // Module "Testleaf" with class "ZOPImageFormat" gives "Testleaf.ZOPImageFormat", and the
    // versioned id below adds ".1".
    c.versionIndependentProgId = std::string(module) + "." + className;
    c.progId = c.versionIndependentProgId + ".1";
    // Keeps the address of the caller's GUID, so libid must outlive the returned registration; a
    // temporary would leave it dangling.
    c.typeLib = &libid;
    c.implementedCategories = {CATID_IZOPOtherComponent};
    c.requiredCategories = {CATID_IZOPComponentRequired};
    reg.classes = {c};
    reg.typeLib.libid = libid;
    reg.typeLib.description = std::string(module) + " 1.0 Type Library";
    reg.typeLib.interfaces = std::move(interfaces);
    return reg;
}
