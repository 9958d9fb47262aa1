// GUID text forms, BSTR and VARIANT conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "qel/com/bstr.h"
#include "qel/com/com.h"
#include "qel/com/safearray.h"
#include "qel/com/variant.h"

namespace {

// Being constexpr, the text is parsed at compile time, while parseGuid below takes the run-time
// path.
constexpr GUID kSample = qel::guid("{CDF9BE92-9E27-11D2-BC17-0004AC441EC1}");

TEST(GuidTest, ParsesAndPrintsTheBracedForm) {
    EXPECT_EQ(kSample.Data1, 0xCDF9BE92u);
    EXPECT_EQ(kSample.Data2, 0x9E27);
    EXPECT_EQ(kSample.Data3, 0x11D2);
    // Data4 holds the last two groups as bytes in written order, BC 17 00 04 AC 44 1E C1, so index
    // 0 is BC and index 7 is C1.
    EXPECT_EQ(kSample.Data4[0], 0xBC);
    EXPECT_EQ(kSample.Data4[7], 0xC1);
    EXPECT_EQ(qel::guidToString(kSample), "{CDF9BE92-9E27-11D2-BC17-0004AC441EC1}");
    auto lower = qel::parseGuid("{cdf9be92-9e27-11d2-bc17-0004ac441ec1}");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, kSample);

    // The braced form has 38 characters and the terminator makes 39. The returned count includes
    // the terminator, and a buffer one unit shorter gives 0 instead of a cut text.
    OLECHAR buf[39];
    EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(qel::utf16ToUtf8(buf), "{CDF9BE92-9E27-11D2-BC17-0004AC441EC1}");
    EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 39), 0);

    LPOLESTR text = nullptr;
    // The text comes from the COM task allocator and belongs to the caller, hence CoTaskMemFree
    // below.
    ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
    IID back{};
    EXPECT_EQ(IIDFromString(text, &back), S_OK);
    EXPECT_EQ(back, kSample);
    CoTaskMemFree(text);
    EXPECT_EQ(StringFromCLSID(kSample, nullptr), E_POINTER);
}

TEST(GuidTest, MalformedTextsAreRefused) {
    // Several cases keep the right length so that a length check alone cannot refuse them. "dash
    // moved" still has 38 characters, and "non-ascii" has 38 bytes in UTF-8 but 37 units in
    // UTF-16.
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {
        {"empty", ""},
        {"no braces", "CDF9BE92-9E27-11D2-BC17-0004AC441EC1"},
        {"missing close", "{CDF9BE92-9E27-11D2-BC17-0004AC441EC1"},
        {"short group", "{CDF9BE9-9E27-11D2-BC17-0004AC441EC1}"},
        {"bad digit", "{CDF9BE92-9E27-11D2-BC17-0004AC441EG1}"},
        {"dash moved", "{CDF9BE92-9E2711D2--BC17-0004AC441EC1}"},
        {"trailing", "{CDF9BE92-9E27-11D2-BC17-0004AC441EC1}x"},
        {"non-ascii", "{CDF9BE92-9E27-11D2-BC17-0004AC441E\xC3\xA9}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every text goes through both parsers, the UTF-8 one and, after conversion, the UTF-16
        // one, so the two must refuse the same inputs.
        EXPECT_FALSE(qel::parseGuid(c.text));
        std::u16string w = qel::utf8ToUtf16(c.text);
        IID iid = kSample;
        EXPECT_EQ(IIDFromString(w.c_str(), &iid), E_INVALIDARG);
    }
    EXPECT_EQ(IIDFromString(u"{CDF9BE92-9E27-11D2-BC17-0004AC441EC1}", nullptr), E_INVALIDARG);
    CLSID clsid;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_INVALIDARG);
}

TEST(BstrTest, KeepsLengthPrefixEmbeddedZerosAndNull) {
    const char16_t text[] = {u'a', 0, u'b'};
    // The length is given explicitly because a search for the terminator would stop at the
    // embedded zero and find 1 unit instead of 3.
    BSTR s = SysAllocStringLen(text, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 3u);
    EXPECT_EQ(SysStringByteLen(s), 6u);
    uint32_t prefix;
    // A BSTR points at its first character, and the four bytes before it hold the length in bytes
    // without the terminator: 3 units of 2 bytes give 6.
    std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(s[3], 0);  // terminated
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], u'b');
    // Replaces the string through the pointer, so s may hold a new address afterwards and the old
    // one must not be used.
    EXPECT_TRUE(SysReAllocString(&s, u"longer text"));
    EXPECT_EQ(SysStringLen(s), 11u);
    SysFreeString(s);

    // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    // The byte length may be odd. The length in characters rounds down, so 3 bytes count as 1
    // unit.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    SysFreeString(odd);
}

TEST(BstrTest, Utf8RoundTripsNonAsciiText) {
    // Some literals are split because a hex escape takes in every hex digit that follows it:
    // "\x9Fe" would be read as one escape, not as a byte and the letter e.
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "Faultdesk", u"Faultdesk"},
        {"latin",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Gr\u00FC\u00DFe"},
        {"japanese", "\xE5\xBC\x95\xE6\x95\xB0", u"\u5F15\u6570"},
        {"half-width katakana", "\xEF\xBD\xBB\xEF\xBE\x8E", u"\uFF7B\uFF8E"},
        {"astral", "\xF0\x9F\x93\xB7", u"\U0001F4F7"},
        {"empty", "", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qel::utf8ToUtf16(c.utf8), c.utf16);
        qel::Bstr b(c.utf8);
        EXPECT_EQ(b.view(), c.utf16);
        // The length counts UTF-16 units, not characters. The "astral" text is one character of
        // four UTF-8 bytes and becomes a surrogate pair, length 2.
        EXPECT_EQ(b.length(), c.utf16.size());
        EXPECT_EQ(b.utf8(), c.utf8);
    }
    EXPECT_EQ(qel::utf8FromBstr(nullptr), "");
}

TEST(BstrTest, MalformedUtf8BecomesReplacementCharacters) {
    // A cut sequence gives one replacement character for all its bytes, and the byte that breaks
    // it is kept: E5 BC followed by A becomes U+FFFD and A.
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"lone continuation",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"cut sequence then ascii",
         "\xE5\xBC"
         "A",
         u"\uFFFDA"},
        {"cut at end", "x\xF0\x9F", u"x\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qel::Bstr(c.utf8).view(), c.utf16);
    }
    // A high surrogate without its partner has no UTF-8 form, so it comes out as EF BF BD, the
    // encoding of U+FFFD.
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    // attach takes over the allocated string, which is why nothing here frees it.
    qel::Bstr b = qel::Bstr::attach(SysAllocStringLen(lone, 3));
    EXPECT_EQ(b.utf8(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(VariantTest, ChangeTypeConvertsBetweenNumbersTextAndBooleans) {
    struct Case {
        const char* name;
        qel::Variant src;
        VARTYPE to;
        HRESULT hr;
        std::string text;  // expected value as text (for successes)
    };
    // Overflow cases lie outside the target's range: 40000 is above 32767 for VT_I2, 256 above 255
    // for VT_UI1. 2.5 becomes 2 because a half goes to the even neighbour, where rounding up would
    // give 3. True is -1 since VARIANT_TRUE has all 16 bits set, and any non-zero number, such as
    // 7, converts to it.
    Case cases[] = {
        {"i4 to text", qel::Variant::fromI4(-42), VT_BSTR, S_OK, "-42"},
        {"text to i4", qel::Variant::fromUtf8(" 123 "), VT_I4, S_OK, "123"},
        {"text to i2 overflow", qel::Variant::fromUtf8("40000"), VT_I2, DISP_E_OVERFLOW, ""},
        {"text not a number", qel::Variant::fromUtf8("12a"), VT_I4, DISP_E_TYPEMISMATCH, ""},
        {"real text to i4 rounds half even", qel::Variant::fromUtf8("2.5"), VT_I4, S_OK, "2"},
        {"i4 to ui1 overflow", qel::Variant::fromI4(256), VT_UI1, DISP_E_OVERFLOW, ""},
        {"negative to ui4", qel::Variant::fromI4(-1), VT_UI4, DISP_E_OVERFLOW, ""},
        {"bool to text", qel::Variant::fromBool(true), VT_BSTR, S_OK, "-1"},
        {"text True to bool", qel::Variant::fromUtf8("True"), VT_BOOL, S_OK, "-1"},
        {"i4 to bool", qel::Variant::fromI4(7), VT_BOOL, S_OK, "-1"},
        {"empty to i4", qel::Variant(), VT_I4, S_OK, "0"},
        {"empty to text", qel::Variant(), VT_BSTR, S_OK, ""},
        {"text to unknown", qel::Variant::fromUtf8("x"), VT_UNKNOWN, DISP_E_TYPEMISMATCH, ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::Variant out;
        EXPECT_EQ(VariantChangeType(&out, &c.src, 0, c.to), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(out.vt, c.to);
            std::string text;
            // Comparing the result as text lets one table cover all target types without picking a
            // union member for each.
            EXPECT_TRUE(qel::variantToUtf8(out, &text));
            EXPECT_EQ(text, c.text);
        } else {
            // out starts empty in each round, so this checks that a failed conversion leaves no
            // half-made value behind.
            EXPECT_EQ(out.vt, VT_EMPTY);
        }
    }
}

TEST(VariantTest, CopiesOwnTheirTextAndByRefReadsTheCallersValue) {
    const std::string japanese = "\xE7\x94\xBB\xE5\x83\x8F";  // two kanji
    qel::Variant a = qel::Variant::fromUtf8(japanese);
    qel::Variant b;
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // The pointers must differ: each variant frees its own string, and a shared one would be freed
    // twice.
    EXPECT_NE(b.bstrVal, a.bstrVal);
    EXPECT_EQ(qel::utf8FromBstr(b.bstrVal), japanese);

    BSTR callers = qel::bstrFromUtf8("caf\xC3\xA9");
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &callers;
    qel::Variant deref;
    // VariantCopyInd follows the reference, so the copy loses the VT_BYREF flag and owns a text of
    // its own that outlives the caller's string.
    ASSERT_EQ(VariantCopyInd(&deref, &ref), S_OK);
    EXPECT_EQ(deref.vt, VT_BSTR);
    EXPECT_EQ(qel::utf8FromBstr(deref.bstrVal), "caf\xC3\xA9");
    EXPECT_EQ(VariantClear(&ref), S_OK);  // a by-reference variant frees nothing
    SysFreeString(callers);

    VARIANT bad;
    // Only vt is set; the rest of the variant is uninitialised. VariantClear therefore has to
    // refuse the type before it reads the value.
    bad.vt = 0x0FFF;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace

namespace {

TEST(SafeArrayTest, ByteVectorKeepsBoundsKindAndBytes) {
    // The arguments are the lower bound and the element count, so the valid indices are 1 to 4.
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 1, 4);
    ASSERT_NE(a, nullptr);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
    EXPECT_EQ(vt, VT_UI1);
    EXPECT_EQ(SafeArrayGetDim(a), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(a), 1u);
    LONG lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 4);
    // Dimensions are numbered from 1, so 2 is already past the end of a vector.
    EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), DISP_E_BADINDEX);
    BYTE b = 9;
    LONG i = 4;
    EXPECT_EQ(SafeArrayPutElement(a, &i, &b), S_OK);
    // 5 is one above the upper bound and 0, tried next, one below the lower. A zero-based check
    // would wrongly accept 0.
    i = 5;
    EXPECT_EQ(SafeArrayPutElement(a, &i, &b), DISP_E_BADINDEX);
    i = 0;
    EXPECT_EQ(SafeArrayGetElement(a, &i, &b), DISP_E_BADINDEX);

    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
    // Raw data ignores the lower bound: index 4 lies at offset 4 - 1 = 3.
    EXPECT_EQ(static_cast<BYTE*>(data)[3], 9);
    // Accessing the data locks the array, and a locked array cannot be destroyed. Each access
    // needs one matching unaccess, so the second unaccess below fails.
    EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
    EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);

    // A VARIANT owns its array: a copy is a new array, clearing frees it (ASan sees a leak).
    qel::Variant v, copy;
    v.vt = VT_ARRAY | VT_UI1;
    // From here v owns the array, so the test must not call SafeArrayDestroy on it again.
    v.parray = a;
    ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
    EXPECT_NE(copy.parray, a);
    EXPECT_EQ(static_cast<BYTE*>(copy.parray->pvData)[3], 9);
    qel::Variant ref;
    ref.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    // The reference points at v's own field. Copying through it must again produce a separate
    // array, without the VT_BYREF flag.
    ref.pparray = &v.parray;
    qel::Variant ind;
    ASSERT_EQ(VariantCopyInd(&ind, &ref), S_OK);
    EXPECT_EQ(ind.vt, VT_ARRAY | VT_UI1);
    EXPECT_NE(ind.parray, a);

    // Vectors of strings and of variants are refused with null, so callers have to check the
    // result.
    EXPECT_EQ(SafeArrayCreateVector(VT_BSTR, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 1), nullptr);
}

TEST(VariantTest, DatesAndCurrencyConvertAsNumbers) {
    qel::Variant d, out;
    d.vt = VT_DATE;
    // A date is a count of days whose fraction is the time of day: .75 is 18:00. The conversion to
    // a real keeps the number unchanged.
    d.date = 36965.75;
    ASSERT_EQ(VariantChangeType(&out, &d, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 36965.75);
    qel::Variant cy;
    cy.vt = VT_CY;
    // Currency is an integer scaled by 10000: 125000 / 10000 = 12.5, and in the other direction 3
    // becomes 30000.
    cy.cyVal.int64 = 125000;  // 12.5
    ASSERT_EQ(VariantChangeType(&out, &cy, 0, VT_R8), S_OK);
    EXPECT_EQ(out.dblVal, 12.5);
    qel::Variant n = qel::Variant::fromI4(3);
    ASSERT_EQ(VariantChangeType(&out, &n, 0, VT_CY), S_OK);
    EXPECT_EQ(out.cyVal.int64, 30000);
    ASSERT_EQ(VariantChangeType(&out, &n, 0, VT_DATE), S_OK);
    EXPECT_EQ(out.vt, VT_DATE);
    EXPECT_EQ(out.date, 3.0);
}

}  // namespace
