/*
 * Wraps registry access and a few path and file questions for the rest of the manager. Reads go
 * through queryValue, which opens the key, copies the raw bytes and closes the key again, so no
 * handle outlives a call; GetRegString and GetRegDword then convert numbers and texts into each
 * other. The free functions forward to a temporary CRegistryAccess. A failed read looks like an
 * empty text or 0, so callers that must tell "missing" from "zero" ask for presence first.
 */
#include "pressdeck/utilities.h"

#include <cstring>

#include "qel/base/module.h"
#include "qel/base/strings.h"
#include "qel/notify/file_ready.h"

namespace pressdeck {

namespace {

// Reads a value of at most 260 bytes; false when the key or value is missing or longer.
bool queryValue(HKEY root, const std::string& subKey, const std::string& name, DWORD* type,
                std::string* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE buffer[MAX_PATH] = {};
    // On entry the capacity of the buffer, on return the number of bytes stored. A value that does
    // not fit makes the call fail with ERROR_MORE_DATA.
    DWORD size = sizeof(buffer);
    const LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, type, buffer, &size);
    // Closed before the result is tested, so the failure path releases the key as well.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    data->assign(reinterpret_cast<const char*>(buffer), size);
    return true;
}

// Reads leading digits and stops at the first other character: " 42abc" gives 42, while "abc" and
// "-5" give 0. Values past 4294967295 wrap around, as DWORD is unsigned.
DWORD parseUnsigned(std::string_view text) {
    text = qel::trimmed(text);
    DWORD value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + DWORD(c - '0');
    }
    return value;
}

}  // namespace

std::string CRegistryAccess::GetRegString(HKEY root, const std::string& subKey,
                                          const std::string& name) const {
    DWORD type = 0;
    std::string data;
    if (!queryValue(root, subKey, name, &type, &data)) return {};
    // A number is returned as signed decimal text, so a stored 0xFFFFFFFF reads as "-1".
    if (type == REG_DWORD && data.size() == 4) {
        int32_t v;
        std::memcpy(&v, data.data(), 4);
        return std::to_string(v);
    }
    // The stored size of a string normally includes its terminator. Cutting at the first zero byte
    // keeps it out of the result, where it would upset comparisons with ordinary strings.
    const size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    if (data.size() > kRegTextMax) data.resize(kRegTextMax);
    return data;
}

// Accepts a number stored as text too: the string "3000" gives 3000. A missing value gives 0.
DWORD CRegistryAccess::GetRegDword(HKEY root, const std::string& subKey,
                                   const std::string& name) const {
    DWORD type = 0;
    std::string data;
    if (!queryValue(root, subKey, name, &type, &data)) return 0;
    if (type == REG_DWORD && data.size() == 4) {
        DWORD v;
        std::memcpy(&v, data.data(), 4);
        return v;
    }
    const size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    return parseUnsigned(data);
}

bool CRegistryAccess::SetRegString(HKEY root, const std::string& subKey, const std::string& name,
                                   const std::string& value) const {
    return qel::regWriteString(root, subKey, name, value) == ERROR_SUCCESS;
}

bool CRegistryAccess::SetRegDword(HKEY root, const std::string& subKey, const std::string& name,
                                  DWORD value) const {
    return qel::regWriteDword(root, subKey, name, value) == ERROR_SUCCESS;
}

bool CRegistryAccess::IsRegKeyPresent(HKEY root, const std::string& subKey) const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Uses the same query as the readers, so a value too long for them also counts as absent here.
bool CRegistryAccess::IsRegValuePresent(HKEY root, const std::string& subKey,
                                        const std::string& name) const {
    DWORD type = 0;
    std::string data;
    return queryValue(root, subKey, name, &type, &data);
}

// Splits a full path into root handle and sub key. "hkey_local_machine\Software\X" gives
// HKEY_LOCAL_MACHINE and "Software\X". Without a separator the whole path is the root name and the
// sub key is empty. An unknown root returns null, with subKey already filled in.
HKEY CRegistryAccess::ParseRootKey(const std::string& path, std::string* subKey) {
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::string rootName = sep == std::string::npos ? path : path.substr(0, sep);
    std::string rest = sep == std::string::npos ? std::string() : path.substr(sep + 1);
    rootName = qel::asciiUpper(qel::trimmed(rootName));
    // Callers that want only the root may pass null.
    if (subKey) *subKey = std::string(qel::trimmed(rest));
    static const struct {
        const char* name;
        HKEY key;
    } roots[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                 {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {"HKEY_USERS", HKEY_USERS},
                 {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};
    for (const auto& r : roots)
        if (rootName == r.name) return r.key;
    return nullptr;
}

bool RegKeyExists(HKEY root, const std::string& subKey) {
    return CRegistryAccess().IsRegKeyPresent(root, subKey);
}
bool RegValueExistsAt(HKEY root, const std::string& subKey, const std::string& name) {
    return CRegistryAccess().IsRegValuePresent(root, subKey, name);
}
std::string ReadRegTextAt(HKEY root, const std::string& subKey, const std::string& name) {
    return CRegistryAccess().GetRegString(root, subKey, name);
}
DWORD ReadRegNumberAt(HKEY root, const std::string& subKey, const std::string& name) {
    return CRegistryAccess().GetRegDword(root, subKey, name);
}
bool WriteRegText(HKEY root, const std::string& subKey, const std::string& name,
                  const std::string& value) {
    return CRegistryAccess().SetRegString(root, subKey, name, value);
}
bool WriteRegNumber(HKEY root, const std::string& subKey, const std::string& name, DWORD value) {
    return CRegistryAccess().SetRegDword(root, subKey, name, value);
}

std::string PmKey(const std::string& subKey) {
    // An empty sub key means the root itself, without a trailing backslash.
    return subKey.empty() ? std::string(kRegRoot) : std::string(kRegRoot) + "\\" + subKey;
}

bool IsFileReady(const std::string& path) {
    // No settle time: one look, for callers that ask again later.
    return !qel::isFileBeingWritten(path, 0);
}

std::string GetModuleFolder() {
    std::string folder = qel::programFolder().string();
    // The result ends in a slash, so callers can append a file name directly. The test for empty
    // comes first because back() needs at least one character.
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace pressdeck
