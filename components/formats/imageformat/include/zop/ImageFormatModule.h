// The four exports of a format module: its one class ZOPImageFormat, registered under the format
// component category with "ZOP Component Required" as its required category, and its type
// library.
//
//   ZOP_IMAGE_FORMAT_MODULE(CZOPImageFormat, kDescription, "Tagleaf", LIBID_TAGLEAFLib)
#pragma once

#include "qel/com/object.h"
#include "zop/ImageFormatComponent.h"
#include "zop/ZOPRegister.h"

// What DllRegisterServer writes for a format module named name ("Tagleaf").
ZOPModuleRegistration ZOPImageFormatRegistration(const CLSID& clsid, const char* name,
                                                 const GUID& libid);

#define ZOP_IMAGE_FORMAT_MODULE(Class, clsid, name, libid)                              \
    namespace {                                                                         \
    const qel::ClassEntry kFormatClasses[] = {{&(clsid), &qel::classFactoryOf<Class>}}; \
    }                                                                                   \
    QEL_COM_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID riid, void** ppv) {     \
        return qel::getClassObject(kFormatClasses, c, riid, ppv);                       \
    }                                                                                   \
    QEL_COM_EXPORT HRESULT DllCanUnloadNow() {                                          \
        return qel::moduleCanUnloadNow();                                               \
    }                                                                                   \
    QEL_COM_EXPORT HRESULT DllRegisterServer() {                                        \
        return ZOPRegisterModule(ZOPImageFormatRegistration(clsid, name, libid),        \
                                 reinterpret_cast<const void*>(&DllRegisterServer));    \
    }                                                                                   \
    QEL_COM_EXPORT HRESULT DllUnregisterServer() {                                      \
        return ZOPUnregisterModule(ZOPImageFormatRegistration(clsid, name, libid));     \
    }
