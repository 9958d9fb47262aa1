/*
 * Reads and writes single registry values as text or numbers. Both reads go through queryValue,
 * which opens the key, fetches into the caller's fixed buffer and closes the key, and they convert
 * by the stored type. Failures end as empty text or 0, so callers cannot tell a missing value from
 * an empty one.
 */
#include "qelsettings/registry_values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelsettings {

namespace {

// The value's type and bytes in a buffer of the given size; false when unreadable.
bool queryValue(HKEY root, const std::string& key, const std::string& name, char* buffer,
                DWORD size, DWORD* type) {
    HKEY h = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    // One byte less than the buffer is offered, so after the memset a zero always ends the text,
    // even if the value was stored without one.
    DWORD length = size - 1;
    std::memset(buffer, 0, size);
    const LONG rc =
        RegQueryValueEx(h, name.c_str(), nullptr, type, reinterpret_cast<LPBYTE>(buffer), &length);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

}  // namespace

std::string ReadRegistryText(HKEY root, const std::string& key, const std::string& name) {
    char buffer[261];
    DWORD type = 0;
    if (!queryValue(root, key, name, buffer, sizeof buffer, &type)) return "";
    if (type == REG_DWORD) {
        // Read as signed: a stored 0xFFFFFFFF gives the text "-1", whereas ReadRegistryNumber
        // returns 4294967295 for it.
        int32_t v = 0;
        std::memcpy(&v, buffer, 4);
        char text[16];
        std::snprintf(text, sizeof text, "%d", v);
        return text;
    }
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

unsigned ReadRegistryNumber(HKEY root, const std::string& key, const std::string& name) {
    char buffer[260];
    DWORD type = 0;
    if (!queryValue(root, key, name, buffer, sizeof buffer, &type)) return 0;
    if (type == REG_DWORD) {
        uint32_t v = 0;
        std::memcpy(&v, buffer, 4);
        return v;
    }
    // Conversion stops at the first character that is no digit, so "12ab" gives 12.
    return static_cast<unsigned>(std::strtoul(buffer, nullptr, 10));
}

BOOL WriteRegistryText(HKEY root, const std::string& key, const std::string& name,
                       const std::string& text) {
    return qel::regWriteString(root, key, name, text) == ERROR_SUCCESS;
}

BOOL WriteRegistryNumber(HKEY root, const std::string& key, const std::string& name, int value) {
    return qel::regWriteDword(root, key, name, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

void WriteInstallPrinterErr(int value) {
    WriteRegistryNumber(HKEY_LOCAL_MACHINE, kPrinterKey, "InstallPrinterErr", value);
}

}  // namespace qelsettings
