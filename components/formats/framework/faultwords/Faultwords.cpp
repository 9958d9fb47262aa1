// Faultwords: the error-string module's object. Nothing in the station asks it for more than
// its existence (the print manager creates one at start to see that the module is registered).
#include "qel/com/object.h"
#include "zop/ZOPInterfaces.h"
#include "zop/ZOPRegister.h"

namespace {

class CZOPFaultwords : public qel::ComObject<IZOPFaultwords> {};

const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPFaultwords, &qel::classFactoryOf<CZOPFaultwords>},
};

ZOPModuleRegistration registration() {
    qel::ClassRegistration c;
    c.clsid = CLSID_ZOPFaultwords;
    c.description = "ZOPFaultwords Class";
    c.progId = "Faultwords.ZOPFaultwords.1";
    c.versionIndependentProgId = "Faultwords.ZOPFaultwords";
    return {{}, {c}, {}};
}

}  // namespace

QEL_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    return qel::getClassObject(kClasses, clsid, riid, ppv);
}
QEL_COM_EXPORT HRESULT DllCanUnloadNow() {
    return qel::moduleCanUnloadNow();
}
QEL_COM_EXPORT HRESULT DllRegisterServer() {
    return ZOPRegisterModule(registration(), reinterpret_cast<const void*>(&DllRegisterServer));
}
QEL_COM_EXPORT HRESULT DllUnregisterServer() {
    return ZOPUnregisterModule(registration());
}
