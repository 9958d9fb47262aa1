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

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
