// Text helpers: UTF-8 <-> UTF-16 and comparisons without regard to case.
//
// The station's narrow strings are UTF-8 (the "ANSI code page" of this port); its wide strings
// are UTF-16 in std::u16string / WCHAR. Conversions never fail and never throw: an invalid
// sequence (a stray continuation byte, a truncated or overlong sequence, a surrogate encoded in
// UTF-8, a code point above U+10FFFF, an unpaired UTF-16 surrogate) becomes U+FFFD, one
// replacement for each maximal invalid subpart.
//
// Case-insensitive comparison follows the rules the Windows callers rely on for names (file
// names, INI sections and keys, extensions): only ASCII letters fold, A-Z to a-z, before a
// byte-wise comparison; every other byte (including UTF-8 of other scripts) compares as is.
// Folding to lower case matters for ordering: "_" (0x5F) sorts before "a".
#pragma once

#include <string>
#include <string_view>

#include "qel/base/types.h"

namespace qel {

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}
constexpr char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

// <0, 0 or >0 as a sorts before, equal to or after b, ASCII letters folded to lower case.
int compareNoCase(std::string_view a, std::string_view b);
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return compareNoCase(a, b) == 0;
}
bool startsWithNoCase(std::string_view s, std::string_view prefix);
bool endsWithNoCase(std::string_view s, std::string_view suffix);

// A strict weak ordering for std::map / std::set keyed without regard to case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return compareNoCase(a, b) < 0;
    }
};

// Leading and trailing spaces and tabs removed (and CR/LF).
std::string_view trimmed(std::string_view s);

}  // namespace qel

// Windows-named forms. NULL arguments sort before any string (and two NULLs are equal).
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t count);
int lstrcmpiA(LPCSTR a, LPCSTR b);

// Code pages: CP_ACP and CP_UTF8 are both UTF-8 here.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// The conversions with the Windows buffer rules: srcLength -1 means NUL-terminated (the NUL is
// converted and counted too); destination size 0 asks for the length needed. Returns the number of
// units written (or needed), or 0 with ERROR_INSUFFICIENT_BUFFER when the destination is too small,
// ERROR_INVALID_PARAMETER for a NULL source or a NULL destination with a size above 0.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLength, LPWSTR dst,
                        int dstSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLength, LPSTR dst,
                        int dstSize, LPCSTR defaultChar, BOOL* usedDefaultChar);
