// Globally unique identifiers: class ids, interface ids, category ids, type library ids.
//
// The text form is the 38-character "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal
// digits; parsing accepts either letter case, printing writes upper case. Constants are written
// from the text at compile time: `constexpr IID IID_IFoo = qel::guid("{...}");` (a malformed
// literal does not compile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qel/base/types.h"
#include "qel/com/hresult.h"

// GUID, IID and CLSID come from qel/base/types.h.

// Orders by the text form (the order in which the registry lists class keys).
inline bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
}

using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// A length-prefixed UTF-16 string (qel/com/bstr.h); null means the empty string.
using BSTR = OLECHAR*;

namespace qel {

namespace detail {
constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// Parses the 38-character braced form; false for anything else.
template <class Char>
constexpr bool parseGuidText(const Char* s, size_t n, GUID& out) {
    if (n != 38 || s[0] != '{' || s[37] != '}') return false;
    if (s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-') return false;
    uint8_t bytes[16] = {};
    int b = 0;
    for (size_t i = 1; i < 37;) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            ++i;
            continue;
        }
        if (s[i] > 0x7F || s[i + 1] > 0x7F) return false;
        int hi = hexDigit(static_cast<char>(s[i])), lo = hexDigit(static_cast<char>(s[i + 1]));
        if (hi < 0 || lo < 0) return false;
        bytes[b++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    out.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                (uint32_t(bytes[2]) << 8) | bytes[3];
    out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
    return true;
}
}  // namespace detail

// A GUID constant from its braced text form, at compile time.
consteval GUID guid(const char (&text)[39]) {
    GUID g{};
    if (!detail::parseGuidText(text, 38, g)) throw "malformed GUID literal";
    return g;
}

// The braced upper-case text form.
std::string guidToString(const GUID& g);
// Parses the braced form (either case); nullopt for anything else.
std::optional<GUID> parseGuid(std::string_view text);

}  // namespace qel

template <>
struct std::hash<GUID> {
    size_t operator()(const GUID& g) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
        return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
    }
};

// Writes the braced form with its terminator into buffer (cchMax characters); returns the
// characters written including the terminator, or 0 when the buffer is too small or null.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
// A new task-allocator string of the braced form (free with CoTaskMemFree). E_POINTER for a null
// out pointer, E_OUTOFMEMORY.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out);
HRESULT StringFromIID(REFIID iid, LPOLESTR* out);
// Parses the braced form. CLSIDFromString: CO_E_CLASSSTRING for a malformed string (a text that
// is no GUID is also tried as a ProgID, as callers expect), E_INVALIDARG for null pointers.
// IIDFromString: E_INVALIDARG for a malformed string or a null out pointer; a null string gives
// IID_NULL.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out);
HRESULT IIDFromString(LPCOLESTR text, LPIID out);
