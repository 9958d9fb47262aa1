// Convenience readers and writers over the registry calls.
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal.h"
#include "qel/registry/registry.h"

namespace qel {
namespace {

// A value's type and data; false when the key or value cannot be read.
bool readValue(HKEY root, const std::string& subKey, const std::string& valueName, DWORD* type,
               std::vector<BYTE>* data) {
    return reg::readValueAt(root, subKey.c_str(), valueName.c_str(), type, data) == ERROR_SUCCESS;
}

// Copies at most four bytes over a zeroed DWORD, so shorter data leaves the remaining bytes zero:
// 05 01 reads as 261 on a little-endian machine. Bytes past the fourth are ignored.
DWORD dwordOf(const std::vector<BYTE>& data) {
    DWORD v = 0;
    std::memcpy(&v, data.data(), std::min<size_t>(data.size(), sizeof v));
    return v;
}

// Ends at the first NUL or at the end of the data, whichever comes first, so a value stored
// without a terminator is not read past its end.
std::string textOf(const std::vector<BYTE>& data) {
    const char* p = reinterpret_cast<const char*>(data.data());
    return std::string(p, strnlen(p, data.size()));
}

// Parsing stops at the first non-digit: "12abc" gives 12, and text without leading digits gives 0.
// Large numbers wrap modulo 2^32, so "4294967297" gives 1.
DWORD parseDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    DWORD v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + static_cast<DWORD>(text[i] - '0');
    return negative ? static_cast<DWORD>(0u - v) : v;
}

LONG writeValue(HKEY root, const std::string& subKey, const std::string& valueName, DWORD type,
                const void* data, DWORD size) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                             nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) return r;
    r = RegSetValueExA(key, valueName.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    // The key is closed whether or not the value was set; the caller gets the result of the set.
    RegCloseKey(key);
    return r;
}

}  // namespace

std::optional<std::string> regReadString(HKEY root, const std::string& subKey,
                                         const std::string& valueName) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!readValue(root, subKey, valueName, &type, &data)) return std::nullopt;
    // Formatted as signed: 0xFFFFFFFF becomes "-1", which parseDecimal turns back into the same
    // DWORD.
    if (type == REG_DWORD) return std::to_string(static_cast<int32_t>(dwordOf(data)));
    return textOf(data);
}

std::optional<DWORD> regReadDword(HKEY root, const std::string& subKey,
                                  const std::string& valueName) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!readValue(root, subKey, valueName, &type, &data)) return std::nullopt;
    if (type == REG_DWORD) return dwordOf(data);
    // Every other type is parsed as text, so nullopt means a failed read, while a non-numeric
    // value yields 0.
    return parseDecimal(textOf(data));
}

LONG regWriteString(HKEY root, const std::string& subKey, const std::string& valueName,
                    const std::string& value) {
    // The size includes the terminating NUL, which textOf drops again on reading.
    return writeValue(root, subKey, valueName, REG_SZ, value.c_str(),
                      static_cast<DWORD>(value.size() + 1));
}

LONG regWriteDword(HKEY root, const std::string& subKey, const std::string& valueName,
                   DWORD value) {
    return writeValue(root, subKey, valueName, REG_DWORD, &value, sizeof value);
}

}  // namespace qel
