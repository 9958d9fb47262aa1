// BSTR: the component layer's string. A BSTR points at UTF-16 text that is preceded by its length
// in bytes (a 32-bit value right before the first character) and followed by a 16-bit zero; the
// text may itself contain zeros. A null BSTR is a valid empty string for every reader here.
//
// Ownership: a BSTR is freed once, with SysFreeString, by its owner. An [in] BSTR is borrowed for
// the call; an [out] BSTR belongs to the caller, who frees it.
//
// Text conversions: the station's "ANSI" code page is UTF-8, so the ANSI forms of the design
// (A2BSTR, conversions with CP_ACP) are the UTF-8 conversions below (qel/base/strings.h rules:
// malformed UTF-8 input and unpaired surrogates become U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include "qel/base/strings.h"
#include "qel/base/types.h"
#include "qel/com/guid.h"

// A new BSTR copying text up to its terminator; null text gives null.
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of length characters copied from text (null text: the characters are zero).
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// A new BSTR of length bytes copied from bytes (null: zero bytes); the byte form keeps any odd
// byte.
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
// Replaces *target with a new copy of text; FALSE (and *target unchanged) when out of memory.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
// Frees a BSTR; null is accepted.
void SysFreeString(BSTR text);
// Length in characters / in bytes; 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);

namespace qel {

// A new BSTR of UTF-8 text (never null unless out of memory: "" gives an empty BSTR).
BSTR bstrFromUtf8(std::string_view utf8);
// The UTF-8 text of a BSTR (null gives "").
std::string utf8FromBstr(BSTR text);
// The characters of a BSTR (null gives an empty view).
std::u16string_view bstrView(BSTR text);

// An owning BSTR (freed on destruction).
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8) : m_s(bstrFromUtf8(utf8)) {}
    explicit Bstr(const OLECHAR* text) : m_s(SysAllocString(text)) {}
    Bstr(const Bstr& o) : m_s(o.copy()) {}
    Bstr(Bstr&& o) noexcept : m_s(o.detach()) {}
    ~Bstr() { SysFreeString(m_s); }
    Bstr& operator=(Bstr o) {
        std::swap(m_s, o.m_s);
        return *this;
    }

    // Adopts a BSTR the caller owns.
    static Bstr attach(BSTR s) {
        Bstr b;
        b.m_s = s;
        return b;
    }
    BSTR detach() {
        BSTR s = m_s;
        m_s = nullptr;
        return s;
    }
    // A new copy for an out parameter (null stays null).
    BSTR copy() const { return m_s ? SysAllocStringLen(m_s, SysStringLen(m_s)) : nullptr; }
    // Frees the held string and gives the address for an out parameter.
    BSTR* out() {
        SysFreeString(m_s);
        m_s = nullptr;
        return &m_s;
    }

    BSTR get() const { return m_s; }
    UINT length() const { return SysStringLen(m_s); }
    bool isNull() const { return m_s == nullptr; }
    std::string utf8() const { return utf8FromBstr(m_s); }
    std::u16string_view view() const { return bstrView(m_s); }

  private:
    BSTR m_s = nullptr;
};

}  // namespace qel
