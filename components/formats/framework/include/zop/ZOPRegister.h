// Self-registration of kit modules: component categories and the registry script of a class.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qel/com/object.h"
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

// The registration of one apartment-threaded class "<module>.<className>" (ProgID with ".1" and
// without) in the category "ZOP Other Component", requiring "ZOP Component Required", with its
// type library "<module> 1.0 Type Library" of the given interfaces.
ZOPModuleRegistration ZOPOtherComponentRegistration(
    REFCLSID clsid, const char* module, const char* className, const GUID& libid,
    std::vector<std::pair<IID, std::string>> interfaces);

// The four entry points of a kit module: its class table (qel::ClassEntry[]) and a function
// that returns its ZOPModuleRegistration.
#define ZOP_MODULE_ENTRY_POINTS(classes, registration)                                  \
    QEL_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) { \
        return qel::getClassObject(classes, clsid, riid, ppv);                          \
    }                                                                                   \
    QEL_COM_EXPORT HRESULT DllCanUnloadNow() {                                          \
        return qel::moduleCanUnloadNow();                                               \
    }                                                                                   \
    QEL_COM_EXPORT HRESULT DllRegisterServer() {                                        \
        return ZOPRegisterModule(registration(),                                        \
                                 reinterpret_cast<const void*>(&DllRegisterServer));    \
    }                                                                                   \
    QEL_COM_EXPORT HRESULT DllUnregisterServer() {                                      \
        return ZOPUnregisterModule(registration());                                     \
    }
