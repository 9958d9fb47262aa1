/*
 * Converts between UTF-8 and UTF-16, compares text without regard to ASCII case, and builds the
 * Windows string calls on both. Invalid input does not stop a conversion: each bad piece becomes
 * U+FFFD and decoding goes on after it. The Windows calls at the end check their arguments, run
 * the qel functions and share helpers for null pointers and output buffers. Case folding is ASCII
 * only, so other letters compare by their bytes.
 */
#include "qel/base/strings.h"

#include <algorithm>
#include <cstring>

#include "qel/base/handle.h"

namespace qel {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at s[i], advancing i past it, or past the maximal invalid subpart.
char32_t decodeUtf8(std::string_view s, size_t& i) {
    // i must lie inside s, as there is no check before the first read. E2 82 AC decodes as 2, then
    // 0x82, then 0x20AC, with six bits added by each further byte.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length;
    char32_t cp;
    // Only the second byte can reveal an overlong form, a surrogate or a value that is too large,
    // so the range is narrowed for that byte and widened again in the loop.
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence; each counts as
        // one bad byte.
        ++i;
        return kReplacement;
    }
    ++i;
    for (int k = 1; k < length; ++k) {
        if (i >= s.size()) return kReplacement;
        const unsigned char b = byte(i);
        // i is not moved past the offending byte, so E2 41 gives one replacement and then the
        // letter A, not one replacement for both.
        if (b < lo || b > hi) return kReplacement;  // this byte starts the next sequence
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

// Expects a valid code point; both conversions replace bad input before a value gets this far.
// 0x20AC falls in the third range and is written as E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for the whole result: one unit comes from at least one byte, and a surrogate pair
    // from four.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = decodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            // Above U+FFFF a pair is needed. For U+1F600 the offset is 0xF600: its upper bits give
            // D800 + 3D = D83D, its lower ten bits DC00 + 200 = DE00.
            out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A high surrogate counts only together with a low one right after it, and the pair uses
        // up two units. A surrogate alone, also at the end of the text, becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiLower(c);
    return out;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

// Returns -1, 0 or 1. Bytes compare as unsigned, so those from 0x80 up sort after ASCII, and when
// one text is the beginning of the other, the shorter comes first. Folding to lower case places
// "_" (0x5F) before the letters.
int compareNoCase(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(asciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(asciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

// The size test must come first: with a longer suffix the subtraction would wrap around and substr
// would throw.
bool endsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Returns a view into the caller's text, which must stay alive. For " a b " first is 1 and the
// last kept position is 3, so 3 - 1 + 1 = 3 characters remain and the inner space is kept.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n";
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace qel

namespace {

// Two null pointers are equal, and a null sorts before any text. strnlen stops at the limit, so
// with a count the text need not be terminated within it.
int compareNullable(const char* a, const char* b, size_t limit) {
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    const std::string_view sa(a, strnlen(a, limit)), sb(b, strnlen(b, limit));
    return qel::compareNoCase(sa, sb);
}

// Shared buffer rules of the two conversions.
template <class Out>
int deliver(const Out& converted, typename Out::value_type* dst, int dstSize) {
    // A size of 0 asks for the needed length and writes nothing. Otherwise the text is copied
    // whole or not at all, and no terminator is added beyond what the converted text already
    // holds.
    const int needed = static_cast<int>(converted.size());
    if (dstSize == 0) return needed;
    if (needed > dstSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), dst);
    return needed;
}

}  // namespace

int _stricmp(const char* a, const char* b) {
    return compareNullable(a, b, SIZE_MAX);
}
int _strnicmp(const char* a, const char* b, size_t count) {
    return compareNullable(a, b, count);
}
int lstrcmpiA(LPCSTR a, LPCSTR b) {
    return compareNullable(a, b, SIZE_MAX);
}

// The code page and flags are ignored: the source is read as UTF-8.
int MultiByteToWideChar(UINT, DWORD, LPCSTR src, int srcLength, LPWSTR dst, int dstSize) {
    if (!src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (!dst && dstSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator counts as part of the source, so it is converted and included in the
    // result: "abc" gives 4. With an explicit length of 3 the result is 3 and the output is not
    // terminated.
    const size_t length = srcLength == -1 ? std::strlen(src) + 1 : size_t(srcLength);
    return deliver(qel::utf8ToUtf16(std::string_view(src, length)), dst, dstSize);
}

// Writes UTF-8 whatever code page is passed. Sizes are bytes on the output side and UTF-16 units
// on the input side, so one surrogate pair, two units, needs four bytes.
int WideCharToMultiByte(UINT, DWORD, LPCWSTR src, int srcLength, LPSTR dst, int dstSize, LPCSTR,
                        BOOL* usedDefaultChar) {
    if (usedDefaultChar) *usedDefaultChar = FALSE;
    if (!src || srcLength == 0 || srcLength < -1 || dstSize < 0 || (!dst && dstSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = size_t(srcLength);
    if (srcLength == -1) {
        length = 0;
        while (src[length]) ++length;
        // Counts the terminator as well, so that it is converted along with the text.
        ++length;
    }
    return deliver(qel::utf16ToUtf8(std::u16string_view(src, length)), dst, dstSize);
}
