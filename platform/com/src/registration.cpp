// Writing and removing the registry entries of classes and type libraries.
#include "qel/com/registration.h"

#include <filesystem>

#include "qel/registry/registry.h"
#include "runtime_internal.h"

namespace qel {

namespace {

bool write(const std::string& key, const std::string& value, const std::string& data) {
    return regWriteString(HKEY_CLASSES_ROOT, key, value, data) == ERROR_SUCCESS;
}

// For keys whose presence alone carries the meaning, such as Programmable and the categories. A
// key that already exists counts as success.
bool createKey(const std::string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A missing key counts as removed, so unregistering twice succeeds. The second call deletes the
// key itself in case it outlived the removal of its contents, and accepts that it is already gone.
bool removeTree(const std::string& path) {
    LONG r = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
    if (r == ERROR_FILE_NOT_FOUND) return true;
    if (r != ERROR_SUCCESS) return false;
    r = RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

// A key that cannot be opened or queried is reported as not empty, so a caller that deletes empty
// keys leaves it alone.
bool keyIsEmpty(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD subkeys = 0, values = 0;
    LONG r = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return r == ERROR_SUCCESS && subkeys == 0 && values == 0;
}

// A ProgID key is removed only while it still names the class (another class may have taken it).
bool removeProgId(const std::string& progId, const CLSID& clsid) {
    // A backslash would make the name a path into some other key's subtree, and an empty name
    // would address the root. Neither is deleted, and neither counts as an error.
    if (progId.empty() || progId.find('\\') != std::string::npos) return true;
    auto named = regReadString(HKEY_CLASSES_ROOT, progId + "\\CLSID", "");
    if (!named) return true;
    auto g = parseGuid(*named);
    // An unreadable class id is treated like that of another class: the key stays and the call
    // succeeds.
    if (!g || !(*g == clsid)) return true;
    return removeTree(progId);
}

}  // namespace

HRESULT registerClass(const ClassRegistration& reg, const std::string& serverPath) {
    const std::string key = detail::classKeyOf(reg.clsid);
    const std::string id = guidToString(reg.clsid);
    // Each later step is guarded by ok, so the first failure stops all further writing. Entries
    // written before it stay in place.
    bool ok = write(key, "", reg.description);
    if (!reg.progId.empty()) {
        // The link is written in both directions: the class names its ProgID and the ProgID names
        // the class. removeProgId relies on the second one to tell whose key it is.
        ok = ok && write(key + "\\ProgID", "", reg.progId);
        ok = ok && write(reg.progId, "", reg.description);
        ok = ok && write(reg.progId + "\\CLSID", "", id);
    }
    if (!reg.versionIndependentProgId.empty()) {
        const std::string& vi = reg.versionIndependentProgId;
        ok = ok && write(key + "\\VersionIndependentProgID", "", vi);
        ok = ok && write(vi, "", reg.description);
        ok = ok && write(vi + "\\CLSID", "", id);
        // CurVer leads from the version-independent name to the current ProgID, so it is written
        // only when there is one.
        if (!reg.progId.empty()) ok = ok && write(vi + "\\CurVer", "", reg.progId);
    }
    ok = ok && createKey(key + "\\Programmable");
    if (reg.localServer) {
        // localServerClassObject reads this value back as a command line. A path with spaces must
        // therefore be quoted or name an existing file as a whole.
        ok = ok && write(key + "\\LocalServer32", "", serverPath);
    } else {
        ok = ok && write(key + "\\InprocServer32", "", serverPath);
        // The threading model applies to in-process servers only, so a local server's setting is
        // ignored.
        if (!reg.threadingModel.empty())
            ok = ok && write(key + "\\InprocServer32", "ThreadingModel", reg.threadingModel);
    }
    if (reg.typeLib) ok = ok && write(key + "\\TypeLib", "", guidToString(*reg.typeLib));
    for (const CATID& c : reg.implementedCategories)
        ok = ok && createKey(key + "\\Implemented Categories\\" + guidToString(c));
    for (const CATID& c : reg.requiredCategories)
        ok = ok && createKey(key + "\\Required Categories\\" + guidToString(c));
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT unregisterClass(const ClassRegistration& reg) {
    // Here the call stands before ok, the reverse of registerClass, so a failed removal does not
    // keep the later ones from running. One failure still makes the result SELFREG_E_CLASS.
    bool ok = removeProgId(reg.progId, reg.clsid);
    ok = removeProgId(reg.versionIndependentProgId, reg.clsid) && ok;
    ok = removeTree(detail::classKeyOf(reg.clsid)) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT registerTypeLib(const TypeLibRegistration& reg, const std::string& libraryPath) {
    const std::string lib = guidToString(reg.libid);
    // Each version has its own key below the library id, so several versions can be registered
    // side by side.
    const std::string key = "TypeLib\\" + lib + "\\" + reg.version;
    bool ok = write(key, "", reg.description);
    ok = ok && write(key + "\\0\\linux64", "", libraryPath);
    ok = ok && write(key + "\\FLAGS", "", "0");
    // The help folder is the one that holds the library: /opt/app/a.tlb gives /opt/app.
    ok = ok &&
         write(key + "\\HELPDIR", "", std::filesystem::path(libraryPath).parent_path().string());
    for (const auto& [iid, name] : reg.interfaces) {
        const std::string ikey = "Interface\\" + guidToString(iid);
        ok = ok && write(ikey, "", name);
        // This back link is what unregisterTypeLib checks before it removes an interface key.
        ok = ok && write(ikey + "\\TypeLib", "", lib);
        ok = ok && write(ikey + "\\TypeLib", "Version", reg.version);
    }
    return ok ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT unregisterTypeLib(const TypeLibRegistration& reg) {
    const std::string lib = guidToString(reg.libid);
    bool ok = removeTree("TypeLib\\" + lib + "\\" + reg.version);
    // The library's own key goes only when no other version or value is left below it. If it is
    // already gone, keyIsEmpty returns false and nothing is attempted.
    if (keyIsEmpty("TypeLib\\" + lib)) ok = removeTree("TypeLib\\" + lib) && ok;
    for (const auto& iid : reg.interfaces) {
        const std::string ikey = "Interface\\" + guidToString(iid.first);
        auto named = regReadString(HKEY_CLASSES_ROOT, ikey + "\\TypeLib", "");
        // An interface that now names another library, or whose entry is missing or unreadable, is
        // left as it is.
        if (named && parseGuid(*named) && *parseGuid(*named) == reg.libid)
            ok = removeTree(ikey) && ok;
    }
    return ok ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace qel
