/*
 * Builds the registration data of a format library: one apartment-threaded class under the format
 * category, its versioned and unversioned names, and its type library.
 */
#include "zop/ImageFormatModule.h"

#include <string>

ZOPModuleRegistration ZOPImageFormatRegistration(const CLSID& clsid, const char* name,
                                                 const GUID& libid) {
    static GUID typeLib;  // the registration refers to it while it is written
    // One static serves every call, so a registration must be written before the next call with
    // another libid. The name Tagleaf gives the ProgID Tagleaf.ZOPImageFormat.1.
    typeLib = libid;
    qel::ClassRegistration c;
    c.clsid = clsid;
    c.description = "ZOPImageFormat Class";
    c.progId = std::string(name) + ".ZOPImageFormat.1";
    c.versionIndependentProgId = std::string(name) + ".ZOPImageFormat";
    c.threadingModel = "Apartment";
    c.typeLib = &typeLib;
    c.implementedCategories = {CATID_IZOPImageFormatComponent};
    c.requiredCategories = {CATID_IZOPComponentRequired};
    qel::TypeLibRegistration lib;
    lib.libid = libid;
    lib.description = std::string(name) + " 1.0 Type Library";
    lib.interfaces = {{IID_IZOPImageFormat, "IZOPImageFormat"}};
    return {{{CATID_IZOPImageFormatComponent, ZOP_CATEGORY_NAME_FORMAT},
             {CATID_IZOPComponentRequired, ZOP_CATEGORY_NAME_REQUIRED}},
            {c},
            lib};
}
