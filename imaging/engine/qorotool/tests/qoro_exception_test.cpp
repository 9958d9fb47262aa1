/*
 * Checks what the throwing functions of qoro_exception.h store in a CQoroException, and that it
 * survives long formatted text, copying, assignment and rethrowing. Most tests pass a callable to
 * Caught, which runs it, catches by const reference and lets FieldsOf copy the values out, so the
 * comparisons run after the exception object is gone.
 */
#include "qorotool/qoro_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace qoro {
namespace {

// The strings own their text, because the pointers from GetMessage and GetModule need not outlive
// the exception. Brace initialisers in FieldsOf and in the case table depend on this member order.
struct Fields {
    int code, subCode;
    std::string message, module;
    int line;
};

Fields FieldsOf(const CQoroException& e) {
    return {e.GetCode(), e.GetSubCode(), e.GetMessage(), e.GetModule(), e.GetLine()};
}

template <typename F>
Fields Caught(F raise) {
    try {
        raise();
    } catch (const CQoroException& e) {
        return FieldsOf(e);
    }
    // ADD_FAILURE records the failure without returning, so it can be used in a function that
    // returns a value; the caller then goes on with zeros and empty strings.
    ADD_FAILURE() << "nothing thrown";
    return {};
}

TEST(QoroException, EachThrowFunctionFillsItsFields) {
    const std::string unknownMessage = "Unknown diagnostic message.";
    const std::string unknownModule = "Unknown module name.";
    struct Case {
        const char* name;
        // Filled while the array is initialised, so every throw has already happened before the
        // loop sets its first trace.
        Fields got;
        Fields want;
    } cases[] = {
        {"ThrowQoroError",
         Caught([] { ThrowQoroError(2001); }),
         {2001, 0, unknownMessage, unknownModule, -1}},
        {"ThrowQoroErrorF",
         Caught([] { ThrowQoroErrorF(423, "In:0x%x(d=%d)", 0x120, 8); }),
         {423, 0, "In:0x120(d=8)", unknownModule, -1}},
        {"ThrowQoroErrorSub",
         Caught([] { ThrowQoroErrorSub(354, 17); }),
         {354, 17, unknownMessage, unknownModule, -1}},
        {"ThrowQoroErrorAt",
         Caught([] { ThrowQoroErrorAt(708, -1, "", "prf/file.cpp", 99); }),
         {708, -1, "", "prf/file.cpp", 99}},
        {"QORO_THROW", Caught([] { QORO_THROW(16); }), {16, -1, "", __FILE__, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.code, c.want.code);
        EXPECT_EQ(c.got.subCode, c.want.subCode);
        EXPECT_EQ(c.got.message, c.want.message);
        EXPECT_EQ(c.got.module, c.want.module);
        // A wanted line of 0 is a marker for the macro row, whose line moves with edits to this
        // source; the other rows need an exact match, -1 included.
        if (c.want.line != 0)
            EXPECT_EQ(c.got.line, c.want.line);
        else
            EXPECT_GT(c.got.line, 0);
    }
}

TEST(QoroException, FormattedMessageIsNeverCut) {
    // 1 + 600 + 10 = 611 characters, so a formatter limited to a 512-byte buffer would fail here.
    const std::string path = "/" + std::string(600, 'p') + "/image.jpg";
    const Fields f = Caught([&] { ThrowQoroErrorF(1, "%s", path.c_str()); });
    EXPECT_EQ(f.message, path);
    // A text that looks like a format is only ever an argument.
    EXPECT_EQ(Caught([] { ThrowQoroErrorF(1, "%s", "100%s%n"); }).message, "100%s%n");
}

TEST(QoroException, CopiesAndRethrowsKeepAllFieldsAndOwnTheirRecords) {
    Fields rethrown;
    try {
        try {
            ThrowQoroErrorAt(321, 5, "inner", "engine/src.cpp", 42);
        } catch (CQoroException&) {
            throw;
        }
    } catch (const CQoroException& e) {
        rethrown = FieldsOf(e);
        CQoroException* copy = new CQoroException(e);
        // Differs from the source in all five fields, so a value that assignment missed would
        // show.
        CQoroException assigned(1, 2, "x", "y", 3);
        assigned = *copy;
        const char* copyMessage = copy->GetMessage();
        // Both sides are const char*, so this compares addresses, not text.
        EXPECT_NE(copyMessage, e.GetMessage());  // a record of its own
        delete copy;                             // the others' records stay readable
        EXPECT_EQ(std::string(assigned.GetModule()), "engine/src.cpp");
        EXPECT_EQ(assigned.GetLine(), 42);
        EXPECT_EQ(std::string(e.GetMessage()), "inner");
        try {
            throw assigned;  // a copy thrown by value
        } catch (const CQoroException& again) {
            EXPECT_EQ(FieldsOf(again).subCode, 5);
            EXPECT_EQ(FieldsOf(again).message, "inner");
        }
    }
    EXPECT_EQ(rethrown.code, 321);
    EXPECT_EQ(rethrown.subCode, 5);
    EXPECT_EQ(rethrown.line, 42);
}

}  // namespace
}  // namespace qoro
