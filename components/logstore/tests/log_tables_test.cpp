// The table layer's texts: splitting entries, column values, VariantToText, dates.
#include <gtest/gtest.h>

#include "ledgerhouse/LogTables.h"
#include "qel/com/safearray.h"

namespace {

using namespace ledgerhouse;

// Each row goes through both steps, since columnKindOf turns the declared type into the kind that
// fieldValue then converts by.
TEST(FieldTextTest, PartsAreCutAtEveryTabAndTakeTheirColumnsKind) {
    // Three tabs give four parts: the part between adjacent tabs is kept as empty, so later parts
    // stay in line with their columns.
    EXPECT_EQ(splitFields("a\tb\t\tc"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(splitFields(""), (std::vector<std::string>{""}));
    EXPECT_EQ(splitFields("x\t"), (std::vector<std::string>{"x", ""}));

    struct Case {
        const char* name;
        const char* declared;
        const char* part;
        // nullopt stands for Null, which is distinct from an empty string.
        std::optional<std::string> value;
    };
    // For YESNO, an unknown word such as "x" gives False rather than Null or an error. TEXT(10)
    // keeps the first 10 of 13 characters.
    const Case cases[] = {
        {"empty part is Null", "TEXT(10)", "", std::nullopt},
        {"yes", "YESNO", "yes", "True"},
        {"TRUE", "YESNO", "TRUE", "True"},
        {"one", "YESNO", "1", "True"},
        {"no", "YESNO", "no", "False"},
        {"zero", "YESNO", "0", "False"},
        {"other word", "YESNO", "x", "False"},
        {"text cut to the declared size", "TEXT(10)", "0123456789abc", "0123456789"},
        {"text within its size", "TEXT(10)", "short", "short"},
        {"text without a size", "TEXT", "0123456789abc", "0123456789abc"},
        {"number as text", "INTEGER", "7", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fieldValue(columnKindOf(c.declared), c.part), c.value);
    }
}

TEST(VariantTextTest, EachKindHasItsText) {
    // The setter runs after vt is set and fills the matching union member; an empty setter suits
    // kinds whose text doesn't depend on the value.
    auto make = [](VARTYPE vt, auto set) {
        qel::Variant v;
        v.vt = vt;
        set(v);
        return v;
    };
    struct Case {
        const char* name;
        qel::Variant value;
        std::string text;
    };
    // The elements are left unset because the expected text names only their type.
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 2);
    // Currency is stored in ten-thousandths, so 125000 reads 12.5; the date's .5 is noon.
    const Case cases[] = {
        {"empty", qel::Variant(), "NULL"},
        {"null", make(VT_NULL, [](VARIANT&) {}), "NULL"},
        {"short", qel::Variant::fromI2(-3), "-3"},
        {"long", qel::Variant::fromI4(7), "7"},
        {"double", make(VT_R8, [](VARIANT& v) { v.dblVal = 1.5; }), "1.500000e+00"},
        {"single", make(VT_R4, [](VARIANT& v) { v.fltVal = 2.0f; }), "2.000000e+00"},
        {"currency", make(VT_CY, [](VARIANT& v) { v.cyVal.int64 = 125000; }), "12.5"},
        {"date", make(VT_DATE, [](VARIANT& v) { v.date = 36965.5; }), "Thu Mar 15 12:00:00 2001"},
        {"string", qel::Variant::fromUtf8("abc"), "abc"},
        {"true", qel::Variant::fromBool(true), "1"},
        {"false", qel::Variant::fromBool(false), "0"},
        {"byte", make(VT_UI1, [](VARIANT& v) { v.bVal = 0xA; }), "0x0A"},
        {"byte array", make(VT_ARRAY | VT_UI1, [&](VARIANT& v) { v.parray = bytes; }),
         "Array of VT_UI1"},
        {"named kind", make(VT_I8, [](VARIANT&) {}), "VT_I8"},
        {"unsigned", make(VT_UI4, [](VARIANT&) {}), "VT_UI4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VariantToText(c.value), c.text);
    }
    VARIANT odd;
    VariantInit(&odd);
    // An unknown kind must still give a text, here the fallback.
    odd.vt = 100;  // a kind without a name
    EXPECT_EQ(VariantToText(odd), "Fish");
    odd.vt = 72;
    EXPECT_EQ(VariantToText(odd), "VT_CLSID");
}

TEST(OleDateTest, DatesCountDaysFromTheEpoch) {
    EXPECT_EQ(oleDateFromParts(1899, 12, 30, 0, 0, 0), 0.0);
    EXPECT_EQ(oleDateFromParts(2001, 3, 15, 12, 0, 0), 36965.5);
    EXPECT_EQ(oleDateFromParts(2000, 4, 1, 0, 0, 0), 36617.0);
    EXPECT_EQ(formatDateC(36617.0), "Sat Apr  1 00:00:00 2000");
    // In a negative date only the whole part counts backwards: -1 is 29 December, and .25 still
    // runs forward from midnight to 06:00.
    EXPECT_EQ(formatDateC(-1.25), "Fri Dec 29 06:00:00 1899");
}

}  // namespace
