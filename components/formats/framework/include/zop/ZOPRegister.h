// Self-registration of kit modules: component categories and the registry script of a class.
#pragma once

#include <vector>

#include "qel/com/registration.h"
#include "zop/ZOPInterfaces.h"

// Registers (register not 0) or unregisters a category through the component categories
// manager: locale 1033, the description cut to 127 characters. The manager's failure, or its
// result.
HRESULT RegisterComponentCategory(REFCATID catid, const char* description, BOOL reg);
// Adds (or removes) one required / implemented category of a class.
HRESULT RegisterClassReqCategory(REFCLSID clsid, REFCATID catid, BOOL reg);
HRESULT RegisterClassImplCategory(REFCLSID clsid, REFCATID catid, BOOL reg);

// What a module registers: its categories (registered first, their results not looked at), its
// classes and its type library.
struct ZOPCategory {
    CATID catid;
    const char* description;
};
struct ZOPModuleRegistration {
    std::vector<ZOPCategory> categories;
    std::vector<qel::ClassRegistration> classes;
    qel::TypeLibRegistration typeLib{};  // none when its libid is GUID_NULL
};

// DllRegisterServer and DllUnregisterServer of a module whose code contains moduleAddress: the
// result is that of the classes and the type library. Unregistering leaves the categories
// registered.
HRESULT ZOPRegisterModule(const ZOPModuleRegistration& reg, const void* moduleAddress);
HRESULT ZOPUnregisterModule(const ZOPModuleRegistration& reg);

// The category descriptions of the kit.
inline constexpr const char* ZOP_CATEGORY_NAME_FORMAT = "ZOP Image Format Component";
inline constexpr const char* ZOP_CATEGORY_NAME_REQUIRED = "ZOP Component Required";
inline constexpr const char* ZOP_CATEGORY_NAME_OTHER = "ZOP Other Component";
