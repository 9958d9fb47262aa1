/*
 * Builds and reads length-prefixed UTF-16 strings on the C heap. Every allocation goes through
 * allocBytes, which stores the byte count in front of the text, and blockOf steps back to that
 * count for measuring and freeing. Lengths therefore come from the prefix and not from a
 * terminator, so a string may contain zeros. The UTF-8 helpers convert on top of these calls.
 */
#include "qel/com/bstr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Block layout: [uint32 byte length][text bytes][two zero bytes]; the BSTR points at the text.
BSTR allocBytes(const void* bytes, size_t length) {
    // The margin of 8 covers the 4-byte prefix and the 2-byte terminator, so the size passed to
    // malloc cannot wrap and the length fits the prefix.
    if (length > std::numeric_limits<uint32_t>::max() - 8) return nullptr;
    auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + length + 2));
    if (!block) return nullptr;
    uint32_t n = static_cast<uint32_t>(length);
    std::memcpy(block, &n, sizeof n);
    char* text = block + sizeof n;
    if (bytes)
        std::memcpy(text, bytes, length);
    else
        std::memset(text, 0, length);
    text[length] = 0;
    text[length + 1] = 0;
    return reinterpret_cast<BSTR>(text);
}

char* blockOf(BSTR s) {
    return reinterpret_cast<char*>(s) - sizeof(uint32_t);
}

size_t textLen(const OLECHAR* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    return SysAllocStringLen(text, static_cast<UINT>(textLen(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    return allocBytes(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length) {
    return allocBytes(bytes, length);
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
    if (!target) return FALSE;
    return SysReAllocStringLen(target, text, text ? static_cast<UINT>(textLen(text)) : 0);
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
    if (!target) return FALSE;
    // The new string is made before the old one is freed, so text may point into *target, and a
    // failed allocation leaves *target as it was.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) return FALSE;
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

void SysFreeString(BSTR text) {
    if (text) std::free(blockOf(text));
}

UINT SysStringByteLen(BSTR text) {
    if (!text) return 0;
    uint32_t n;
    std::memcpy(&n, blockOf(text), sizeof n);
    return n;
}

UINT SysStringLen(BSTR text) {
    // An odd byte length rounds down: 5 bytes count as 2 characters.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

namespace qel {

BSTR bstrFromUtf8(std::string_view utf8) {
    std::u16string w = utf8ToUtf16(utf8);
    return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::u16string_view bstrView(BSTR text) {
    if (!text) return {};
    return std::u16string_view(text, SysStringLen(text));
}

std::string utf8FromBstr(BSTR text) {
    return utf16ToUtf8(bstrView(text));
}

}  // namespace qel
