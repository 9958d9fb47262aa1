// Cardbay: the media control module.
#include "MediaControl.h"
#include "qel/com/object.h"
#include "zop/ZOPRegister.h"

namespace {

// The one class this module can create, tied to the factory that makes it.
const qel::ClassEntry kClasses[] = {
    {&CLSID_ZOPMediaControl, &qel::classFactoryOf<cardbay::CZOPMediaControl>},
};

ZOPModuleRegistration registration() {
    // The class entry keeps only the address, which must stay valid after this function returns;
    // hence static.
    static const GUID typeLib = LIBID_CARDBAYLib;
    qel::ClassRegistration c;
    c.clsid = CLSID_ZOPMediaControl;
    c.description = "ZOPMediaControl Class";
    c.progId = "Cardbay.ZOPMediaControl.1";
    c.versionIndependentProgId = "Cardbay.ZOPMediaControl";
    // COM keeps each object on the single-threaded apartment that suits it, and calls from other
    // apartments are marshalled there.
    c.threadingModel = "Apartment";
    c.typeLib = &typeLib;
    // Implemented categories let a client find the class by what it offers; the required one below
    // states what the class expects of its client.
    c.implementedCategories = {CATID_IZOPMediaComponent, CATID_IZOPInputComponent};
    c.requiredCategories = {CATID_IZOPComponentRequired};
    qel::TypeLibRegistration lib;
    lib.libid = LIBID_CARDBAYLib;
    lib.description = "Cardbay 1.0 Type Library";
    lib.interfaces = {
        {IID_IZOPMediaControl, "IZOPMediaControl"},
        {IID_IZOPMediaControl2, "IZOPMediaControl2"},
        {IID_IZOPMediaControl3, "IZOPMediaControl3"},
        {IID_IZOPMediaControl4, "IZOPMediaControl4"},
        {IID_IZOPMediaControlEx, "IZOPMediaControlEx"},
        {IID_IZOPMediaControlEx2, "IZOPMediaControlEx2"},
        {IID_IFileOperation, "IFileOperation"},
        {IID_IFileOperation2, "IFileOperation2"},
        {IID_IFileInformation, "IFileInformation"},
        {IID_ICuOperation, "ICuOperation"},
        {IID_IDriverInfo, "IDriverInfo"},
    };
    // All three categories used above are named here, so that a category added to the class needs
    // its entry in this list too.
    return {{{CATID_IZOPMediaComponent, "ZOP Media Component"},
             {CATID_IZOPInputComponent, "ZOP Input Component"},
             {CATID_IZOPComponentRequired, ZOP_CATEGORY_NAME_REQUIRED}},
            {c},
            lib};
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
