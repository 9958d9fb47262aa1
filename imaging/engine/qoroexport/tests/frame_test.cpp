// The frame every export runs in: the floating-point guard, exceptions turned into result codes,
// the checks before the guard, and the export buffer size rule.
#include <gtest/gtest.h>

#include <new>

#include "fpu_env.h"
#include "qoro_export_frame.h"
#include "qoroexport/lumaforge.h"
#include "qorotool/qoro_exception.h"

namespace {

using qoro::test::CallerEnvironment;
using qoro::test::FpuState;

// Checks the guard that runs export work and the helpers beside it. The guard tests set an odd
// floating-point state with CallerEnvironment, snapshot it, run a lambda through QoroGuarded and
// compare a second snapshot with the first. What the lambda throws must come back as an int result
// code. The other tests call the allocation classifier, the first pointer checks, the buffer size
// rule and the set-up class match directly.
struct Throwing {
    const char* name;
    void (*raise)();
    int expected;
};

TEST(LumaforgeFrame, TheWorkRunsInTheEngineEnvironmentAndEveryExitRestoresTheCallers) {
    const Throwing cases[] = {
        {"success", [] {}, 0},
        {"engine error", [] { qoro::ThrowQoroError(708); }, 708},
        {"engine allocation error", [] { qoro::ThrowQoroError(2001); }, 2001},
        {"std::bad_alloc", [] { throw std::bad_alloc(); }, 2001},
        {"foreign exception", [] { throw 42; }, 9999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case and before the first snapshot; its destructor resets the
        // environment, so no case inherits the state of the one before.
        CallerEnvironment caller;
        const FpuState before = FpuState::Now();
        FpuState inside{};
        const int rc = qoro::QoroGuarded([&] {
            // Recorded before raise(), because in four of the five cases control never comes back
            // from it.
            inside = FpuState::Now();
            c.raise();
            return 0;
        });
        // Taken ahead of the assertions, so only the guarded call lies between the two snapshots.
        const FpuState after = FpuState::Now();
        EXPECT_EQ(rc, c.expected);
        EXPECT_EQ(after, before);
        EXPECT_EQ(inside.rounding, FE_TONEAREST);
        EXPECT_EQ(inside.enabled, 0);
        EXPECT_EQ(inside.raised, 0);
        EXPECT_EQ(inside.mxcsr & 0x8040u, 0u) << "no flush-to-zero, no denormals-are-zero";
    }
}

TEST(LumaforgeFrame, FlagsRaisedInsideDoNotReachTheCaller) {
    CallerEnvironment caller;
    const FpuState before = FpuState::Now();
    // volatile keeps the compiler from folding the division, so it happens at run time inside the
    // guard. The caller has division by zero unmasked, so the same line outside would trap.
    volatile double zero = 0.0;
    volatile double result = 0.0;
    EXPECT_EQ(qoro::QoroGuarded([&] {
                  result = 1.0 / zero;  // masked inside: no trap, only a flag
                  return 0;
              }),
              0);
    EXPECT_EQ(FpuState::Now(), before);
    EXPECT_TRUE(result > 1e308);
}

TEST(LumaforgeFrame, BothFormsOfAnAllocationFailureAreOne) {
    auto classify = [](void (*raise)()) {
        try {
            raise();
        } catch (...) {
            // The classifier takes no argument and judges the exception being handled, so it has
            // to be called from inside a catch block.
            return qoro::QoroIsAllocFailure();
        }
        return false;
    };
    EXPECT_TRUE(classify([] { throw std::bad_alloc(); }));
    EXPECT_TRUE(classify([] { qoro::ThrowQoroError(2001); }));
    EXPECT_FALSE(classify([] { qoro::ThrowQoroError(40); }));
    EXPECT_FALSE(classify([] { throw 1; }));
}

TEST(LumaforgeFrame, FirstChecksNullTheOutPointerBeforeRefusing) {
    // A non-zero start value, so that the 0 below proves a write even though the call is refused.
    int32_t size = 77;
    int dummy = 0;
    EXPECT_EQ(qoro::QoroFirstChecks(nullptr, &size), ZYQORO_E_NULL);
    EXPECT_EQ(size, 0);
    void* pointer = &dummy;
    EXPECT_EQ(qoro::QoroFirstChecks(&dummy, &pointer), 0);
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(qoro::QoroFirstChecks(&dummy, static_cast<int32_t*>(nullptr)), ZYQORO_E_NULL);
}

TEST(LumaforgeFrame, ExportBufferSizes) {
    // Kind 1 is packed: width * height * 3. The others pad each row to a multiple of 4 and add 40
    // bytes: 17 pixels take 51 bytes, padded to 52, and 1 pixel takes 3, padded to 4. In the last
    // case the product exceeds 64 bits, and the expected value wraps modulo 2^64.
    struct Case {
        int kind;
        uint32_t width, height;
        uint64_t bytes;
    } cases[] = {
        {1, 16, 17, 16 * 17 * 3},
        {3, 16, 17, 17 * 48 + 40},
        {3, 17, 16, 16 * 52 + 40},
        {2, 17, 16, 16 * 52 + 40},  // every kind but 1 is a DIB
        {3, 1, 1, 4 + 40},
        {1, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFull * 0xFFFFFFFFull * 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qoro::CalcExportBufferSize(c.kind, c.width, c.height, 8, 3), c.bytes)
            << c.kind << " " << c.width << "x" << c.height;
    // Samples of 12 bits take two whole bytes each: 10 * 1 * 3 * 2 = 60, not the 45 of tight bit
    // packing.
    EXPECT_EQ(qoro::CalcExportBufferSize(1, 10, 1, 12, 3), 60u);
}

TEST(LumaforgeFrame, SetupClassesAreMatchedExactly) {
    for (const char* yes : {"Dsc", "Scnrref"}) EXPECT_TRUE(qoro::QoroIsSetupClass(yes)) << yes;
    for (const char* no : {"Dsc ", "dsc", "DSC", "Scnrref1", "Scnr", "Srgb", ""})
        EXPECT_FALSE(qoro::QoroIsSetupClass(no)) << no;
}

}  // namespace
