// The parameter kinds of the Tagforge build's profiles.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "qoroprofile/qoro_profile_param.h"
#include "qorotool/qoro_exception.h"

namespace qoro {
namespace {

// Reduces creation to a number the table below can compare: 0 when a parameter is made, which the
// unique_ptr then frees, or the exception's code.
int CreateEmptyCode(uint32_t type) {
    try {
        std::unique_ptr<CQoroProfileParam> param(CreateEmptyParam(type));
        return 0;
    } catch (const CQoroException& e) {
        return e.GetCode();
    }
}

TEST(TagforgeProfileKinds, LaterKindsAreRefusedAndTheEarlierOnesMade) {
    // Close pairs such as 0x700 and 0x701, or 0xA00 and 0xA01, have opposite outcomes, so a check
    // on the type's high digits alone would fail here.
    struct Case {
        const char* name;
        uint32_t type;
        int code;
    } const cases[] = {
        {"hybrid tone", 0x701, 717},
        {"film sharpness with mix", 0xA01, 717},
        {"noise reduction", 0xF00, 717},
        {"skin smoothing", 0x1000, 717},
        {"1D table", 1, 0},
        {"tone", 0x700, 0},
        {"film sharpness", 0xA00, 0},
        {"light tone", 0xE00, 0},
        {"opaque", 0x10000007, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CreateEmptyCode(c.type), c.code) << c.name;
}

}  // namespace
}  // namespace qoro
