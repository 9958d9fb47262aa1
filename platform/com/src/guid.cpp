/*
 * Converts GUIDs to and from their braced text form, for narrow strings and for the OLECHAR
 * functions of the COM API. Writing goes through guidToString and reading through
 * detail::parseGuidText, so both widths share one format.
 */
#include "qel/com/guid.h"

#include <cstdio>

#include "qel/com/alloc.h"
#include "qel/com/bstr.h"
#include "qel/com/com.h"

namespace qel {

std::string guidToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::optional<GUID> parseGuid(std::string_view text) {
    GUID g{};
    if (!detail::parseGuidText(text.data(), text.size(), g)) return std::nullopt;
    return g;
}

namespace {
size_t olestrLen(LPCOLESTR s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
HRESULT allocGuidString(REFGUID g, LPOLESTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // 38 characters and the terminator. The caller frees the string with CoTaskMemFree.
    auto* s = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!s) return E_OUTOFMEMORY;
    StringFromGUID2(g, s, 39);
    *out = s;
    return S_OK;
}
}  // namespace

}  // namespace qel

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
    // A short buffer is left untouched and gives 0; success gives 39, which counts the terminator.
    if (!buffer || cchMax < 39) return 0;
    std::string s = qel::guidToString(guid);
    for (int i = 0; i < 38; ++i) buffer[i] = static_cast<OLECHAR>(s[i]);
    buffer[38] = 0;
    return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out) {
    return qel::allocGuidString(clsid, out);
}
HRESULT StringFromIID(REFIID iid, LPOLESTR* out) {
    return qel::allocGuidString(iid, out);
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out) {
    if (!text || !out) return E_INVALIDARG;
    GUID g{};
    if (qel::detail::parseGuidText(text, qel::olestrLen(text), g)) {
        *out = g;
        return NOERROR;
    }
    // Text without an opening brace is tried as a ProgID. Malformed GUID text is not looked up,
    // and failure leaves CLSID_NULL in out.
    if (text[0] != '{' && SUCCEEDED(CLSIDFromProgID(text, out))) return NOERROR;
    *out = CLSID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID out) {
    if (!out) return E_INVALIDARG;
    // Unlike CLSIDFromString, null text is accepted and means IID_NULL. Text that fails to parse
    // leaves out unchanged.
    if (!text) {
        *out = IID_NULL;
        return S_OK;
    }
    GUID g{};
    if (!qel::detail::parseGuidText(text, qel::olestrLen(text), g)) return E_INVALIDARG;
    *out = g;
    return S_OK;
}
