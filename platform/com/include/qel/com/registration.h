// Self-registration: the registry entries that a component library's DllRegisterServer writes
// and its DllUnregisterServer removes (HKEY_CLASSES_ROOT).
//
// For a class:
//   CLSID\{clsid}                         default: description
//     ProgID                              default: the version-dependent ProgID ("X.Y.1")
//     VersionIndependentProgID            default: "X.Y"
//     Programmable                        (empty key)
//     InprocServer32                      default: library path; ThreadingModel
//   or LocalServer32                      default: program path
//     TypeLib                             default: {libid}
//     Implemented Categories\{catid}...   (empty keys)
//     Required Categories\{catid}...
//   <ProgID>                              default: description; CLSID default: {clsid}
//   <VersionIndependentProgID>            default: description; CLSID; CurVer default: <ProgID>
// For a type library:
//   TypeLib\{libid}\<version>             default: description
//     0\linux64                           default: path of the library that holds it
//     FLAGS                               default: "0"
//     HELPDIR                             default: the library's folder
//   Interface\{iid}                       default: interface name
//     TypeLib                             default: {libid}; Version: <version>
//
// unregisterClass removes exactly what registerClass wrote: the class key with everything below
// it, and each ProgID key only while it still names this class. Component categories themselves
// are not touched (qel/com/categories.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qel/com/guid.h"

namespace qel {

struct ClassRegistration {
    CLSID clsid;
    std::string description;                   // e.g. "ZOPImageFormat Class"
    std::string progId;                        // e.g. "Tagleaf.ZOPImageFormat.1" (may be empty)
    std::string versionIndependentProgId;      // e.g. "Tagleaf.ZOPImageFormat" (may be empty)
    std::string threadingModel = "Apartment";  // in-process only; empty writes none
    bool localServer = false;                  // LocalServer32 instead of InprocServer32
    const GUID* typeLib = nullptr;
    std::vector<CATID> implementedCategories;
    std::vector<CATID> requiredCategories;
};

struct TypeLibRegistration {
    GUID libid;
    std::string version = "1.0";
    std::string description;                              // e.g. "Tagleaf 1.0 Type Library"
    std::vector<std::pair<IID, std::string>> interfaces;  // id and name
};

// serverPath: the absolute path of the library (or of the program, for a local server); a library
// finds its own with qel::moduleFileOf(address of one of its functions) (qel/base/module.h).
// SELFREG_E_CLASS / SELFREG_E_TYPELIB when the registry cannot be written.
HRESULT registerClass(const ClassRegistration& reg, const std::string& serverPath);
HRESULT unregisterClass(const ClassRegistration& reg);
HRESULT registerTypeLib(const TypeLibRegistration& reg, const std::string& libraryPath);
HRESULT unregisterTypeLib(const TypeLibRegistration& reg);

}  // namespace qel
