/*
 * Checks how sharpening parameters are chosen from profile tags, mode, print size and
 * magnification, and then turned into unsharp-mask data. Most tests put raw bytes into input and
 * output profiles, run the service and look at what it appended to a third profile; others call
 * the table lookup or the data builders directly. The calculator for monitor-ready values is
 * shared state across tests, so the test that installs one puts the built-in back at the end. Bad
 * tables must raise and append nothing.
 */
#include "Controller/setup_sharpness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Controller/tests/setup_test_util.h"
#include "Controller/tests/sharpness_tables.h"
#include "kernel/ops/yusm.h"
#include "qoroprofile/qoro_profile.h"

namespace qoro::test {
namespace {

constexpr uint32_t kShrp = QoroTagId("SHRP");
// The tag has two uses here: in an input profile it holds four 32-bit values, in an output profile
// a sharpness table.
constexpr uint32_t kV2bP = QoroTagId("V2bP");

void SetTagBytes(CQoroProfile* profile, uint32_t id, const std::vector<uint8_t>& bytes) {
    profile->SetTag(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

const std::vector<uint8_t> kQuadValues(16, 0);

// Mode 0 asks for two masks and depends on the print size, mode 1 gives one mask at any size, mode
// 2 gives none. The size limits are 2138 for the longer side and 1536 for the shorter, both
// inclusive and independent of orientation, so 2000 by 1537 fails on its shorter side alone. Four
// monitor-ready values override mode and size.
TEST(SharpnessService, TheInputTagsTheModeAndThePrintSizeChooseTheMask) {
    enum Tags { kNone, kTable, kQuad };
    struct Case {
        const char* name;
        Tags tags;
        int16_t mode;
        int32_t width, height;
        const char* expected;  // null: nothing appended
    } cases[] = {
        {"no tags", kNone, 0, 1000, 1000, nullptr},
        {"two masks at the largest small print", kTable, 0, 2138, 1536, "USM_DOUBLE"},
        {"two masks portrait", kTable, 0, 1536, 2138, "USM_DOUBLE"},
        {"a longer side is too large", kTable, 0, 2139, 1000, nullptr},
        {"a shorter side is too large", kTable, 0, 2000, 1537, nullptr},
        {"one mask at any size", kTable, 1, 9000, 9000, "USM"},
        {"mode 2", kTable, 2, 100, 100, nullptr},
        {"monitor-ready values whatever the mode", kQuad, 2, 9000, 9000, "USM"},
        {"monitor-ready values at a small print", kQuad, 0, 100, 100, "USM"},
    };
    for (const auto& c : cases) {
        CQoroProfile input, output, structure;
        // At most one tag is set per case, and the output profile stays empty, so the input tag
        // alone decides.
        if (c.tags == kTable) SetTagBytes(&input, kShrp, SharpnessTableBytes({EntryOf(4.0)}));
        if (c.tags == kQuad) SetTagBytes(&input, kV2bP, kQuadValues);
        AddSharpnessProfile(10000, 2835, 0, &input, &output, c.mode, 0, c.width, c.height,
                            &structure, 0);
        if (!c.expected) {
            EXPECT_EQ(structure.GetCount(), 0) << c.name;
            continue;
        }
        // Stops the test on a wrong count, since the next lines read the first element.
        ASSERT_EQ(structure.GetCount(), 1) << c.name;
        EXPECT_STREQ(structure.GetAt(0)->GetName(), c.expected) << c.name;
        EXPECT_EQ(structure.GetAt(0)->GetInType(), 0x120u);
    }
}

// Magnifications are in ten-thousandths, bounds are plain factors, and a level is the power times
// 100. For 15000 the factor 1.5 passes the bound 1.0 and stops at 2.0, whose power 0.20 gives
// level 20. Taken unsigned, -1 becomes about 429,496, beyond every bound, so the last entry gives
// 40.
TEST(SharpnessService, TheLookupTakesTheFirstBoundReachedElseTheLast) {
    const auto output =
        SharpnessTableBytes({EntryOf(1.0, 0.10f), EntryOf(2.0, 0.20f), EntryOf(4.0, 0.40f)});
    const auto short2 = SharpnessTableBytes({EntryOf(1.0, 0.10f), EntryOf(1.2, 0.12f)});
    const auto input = SharpnessTableBytes({EntryOf(8.0)});
    struct Case {
        const char* name;
        const std::vector<uint8_t>* table;
        int32_t magnification;
        int16_t level;
    } cases[] = {
        {"1.5 between 1.0 and 2.0", &output, 15000, 20},
        {"exactly at a bound", &output, 10000, 10},
        {"below the first", &output, 5000, 10},
        {"1.5 above both bounds: the last", &short2, 15000, 12},
        {"a negative magnification is taken unsigned", &output, -1, 40},
    };
    for (const auto& c : cases) {
        // The output table comes first and the input table second; the level is looked up in the
        // output table.
        CUsmTableService service(CheckSharpnessTable(c.table->data(), uint32_t(c.table->size())),
                                 CheckSharpnessTable(input.data(), uint32_t(input.size())));
        service.SetScale(c.magnification, 2835, 2835);
        EXPECT_EQ(service.GetLevel(), c.level) << c.name;
    }
    // Without an output table the level is 0, although an input table is present.
    CUsmTableService noOutput({}, CheckSharpnessTable(input.data(), uint32_t(input.size())));
    EXPECT_EQ(noOutput.GetLevel(), 0);
    // As a float, 0.35 lies slightly below its decimal value, so multiplying in double and cutting
    // off the fraction would give 34. The expected level is 35.
    const auto level35 = SharpnessTableBytes({EntryOf(4.0, 0.35f)});
    CUsmTableService thirtyFive(CheckSharpnessTable(level35.data(), uint32_t(level35.size())), {});
    EXPECT_EQ(thirtyFive.GetLevel(), 35);
}

TEST(SharpnessService, TheRatioFlagTakesTheMagnificationFromTheResolutions) {
    for (uint32_t flag : {0u, 1u}) {
        const auto input = SharpnessTableBytes({EntryOf(4.0)}, flag);
        CUsmTableService service({}, CheckSharpnessTable(input.data(), uint32_t(input.size())));
        service.SetScale(15000, 2835, 2835);
        EXPECT_EQ(service.GetMagnification(), flag ? 10000 : 15000);
        // With the flag set, the given 15000 is ignored: 11811 / 2835 x 10000 = 41661.4, kept as
        // 41661.
        service.SetScale(15000, 11811, 2835);
        EXPECT_EQ(service.GetMagnification(), flag ? 41661 : 15000);
        // A zero divisor leaves the given magnification in place, whatever the flag says.
        service.SetScale(15000, 2835, 0);
        EXPECT_EQ(service.GetMagnification(), 15000);
        // The ratio would give 4 x 10^13, far beyond 32 bits, so the result stops at the largest
        // int32_t.
        service.SetScale(15000, 4000000000u, 1);
        EXPECT_EQ(service.GetMagnification(), flag ? std::numeric_limits<int32_t>::max() : 15000);
    }
    // The empty service hands back the magnification as given; the resolutions 1 and 2 do not
    // affect it.
    CNoSharpnessService none;
    none.SetScale(12345, 1, 2);
    EXPECT_EQ(none.GetMagnification(), 12345);
}

// The contrast table of the one-mask default with its curve raised to y.
std::vector<int16_t> ContrastTableAt(double y) {
    // Two points of equal height make a flat curve, so the height y alone decides the contrast
    // table. The density table is needed for the call but not returned.
    const YUsmCurvePoint density[2] = {{0, 1}, {1, 1}};
    const YUsmCurvePoint contrast[2] = {{0, y}, {1, y}};
    std::vector<int16_t> den(1024), con(2048);
    EXPECT_EQ(MakeYUsmTables(0x120, 2, density, 2, contrast, den.data(), con.data()), 0);
    return con;
}

// The curve height is the output level plus the offset, divided by 100: an offset of 5 gives 0.05,
// a level of 10 gives 0.10. When both are zero the parameter is still appended, but marked as a
// NOP.
TEST(SharpnessService, TheLevelOffsetRaisesTheContrastAndZerosMakeANop) {
    struct Case {
        const char* name;
        int16_t offset;
        float outputPower;  // 0: no output table
        bool nop;
        double curve;
    } cases[] = {
        {"all neutral", 0, 0.0f, true, 0.0},
        {"an offset of 5", 5, 0.0f, false, 0.05},
        {"an output level of 10", 0, 0.10f, false, 0.10},
    };
    for (const auto& c : cases) {
        CQoroProfile input, output, structure;
        SetTagBytes(&input, kShrp, SharpnessTableBytes({EntryOf(4.0)}));
        if (c.outputPower > 0)
            SetTagBytes(&output, kV2bP, SharpnessTableBytes({EntryOf(4.0, c.outputPower)}));
        AddSharpnessProfile(10000, 2835, 0, &input, &output, 1, c.offset, 3000, 2000, &structure,
                            0);
        ASSERT_EQ(structure.GetCount(), 1) << c.name;
        CQoroProfileParam* usm = structure.Find("USM");
        EXPECT_EQ(usm->IsNop(), c.nop) << c.name;
        const auto* data = static_cast<const YUsmData*>(usm->GetData());
        EXPECT_EQ(data->hPower, 2.0f);
        EXPECT_EQ(data->maskSize, 3);
        EXPECT_EQ(data->mask[1], 64);
        // The table is rebuilt from the expected height and compared entry by entry, which catches
        // an offset that clears the NOP mark without reaching the data.
        const auto expected = ContrastTableAt(c.curve);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data->con)) << c.name;
    }
    // Two masks: neutral at high power 1.0, active above it.
    for (float high : {1.0f, 1.5f}) {
        // Here the offset is 0 and there is no output table, so the high power alone decides
        // whether the parameter is a NOP.
        CQoroProfile input, output, structure;
        SetTagBytes(&input, kShrp, SharpnessTableBytes({EntryOf(4.0, 1.0f, high)}));
        AddSharpnessProfile(10000, 2835, 0, &input, &output, 0, 0, 1000, 1000, &structure, 0);
        CQoroProfileParam* usm = structure.Find("USM_DOUBLE");
        ASSERT_NE(usm, nullptr);
        EXPECT_EQ(usm->IsNop(), high == 1.0f);
        const auto* data = static_cast<const YUsmDoubleData*>(usm->GetData());
        EXPECT_EQ(data->hPower, high);
        EXPECT_EQ(data->maskSizeL, 11);
        EXPECT_EQ(data->maskL[5], 28);
    }
}

TEST(SharpnessService, MonitorReadyValuesGoThroughTheCalculatorUpTo12000) {
    // Static, so that the lambdas can count without capturing; only a lambda without captures
    // converts to the plain function pointer the setter takes.
    static int calls = 0;
    auto strong = [](int32_t, const int32_t values[4], YUsmCurveParam* out) {
        ++calls;
        *out = DefaultYUsmParam();
        out->power = static_cast<float>(values[0]);
    };
    auto off = [](int32_t, const int32_t[4], YUsmCurveParam* out) {
        ++calls;
        *out = DefaultYUsmParam();
        // The high power would make the result active if it were used. With a contrast count of 0
        // the whole result is dropped for the default, so the parameter is a NOP although the
        // calculator ran once.
        out->power = 9.0f;
        out->curve2.count = 0;
    };
    // The first value becomes the power in the strong calculator, so 3 arriving there shows that
    // the tag bytes were read as four integers.
    const int32_t values[4] = {3, 0, 0, 0};
    std::vector<uint8_t> quad(16);
    std::memcpy(quad.data(), values, 16);
    struct Case {
        const char* name;
        YUsmDoubleParamCalculator calculator;
        int32_t magnification;
        int expectedCalls;
        bool nop;  // the default gives a NOP parameter
    } cases[] = {
        {"computed", strong, 12000, 1, false},
        {"above 12,000: the default", strong, 12001, 0, true},
        {"contrast count 0: the default", off, 10000, 1, true},
        {"the built-in calculator is off", nullptr, 10000, 0, true},
    };
    for (const auto& c : cases) {
        calls = 0;
        // Installed anew for each case. At 12000 the calculator still runs; at 12001 it is not
        // called at all.
        SetYUsmDoubleParamCalculator(c.calculator);
        CQoroProfile input, output, structure;
        SetTagBytes(&input, kV2bP, quad);
        AddSharpnessProfile(c.magnification, 2835, 0, &input, &output, 0, 0, 100, 100, &structure,
                            0);
        EXPECT_EQ(calls, c.expectedCalls) << c.name;
        ASSERT_EQ(structure.GetCount(), 1) << c.name;
        EXPECT_EQ(structure.Find("USM")->IsNop(), c.nop) << c.name;
    }
    // The setting outlasts the test, so the built-in calculator is restored for those that follow.
    SetYUsmDoubleParamCalculator(nullptr);
}

TEST(SharpnessService, BadTablesRaise651WithTheServicesOwnLocation) {
    auto table = SharpnessTableBytes({EntryOf(4.0)});
    // A table with one entry is 13,120 bytes: 8 of header and 13,112 of entry. One byte less no
    // longer holds the count it declares.
    std::vector<uint8_t> oneShort(table.begin(), table.end() - 1);
    // A count whose 32-bit size wraps to 13,120 bytes.
    std::vector<uint8_t> wrapping = table;
    // In 32 bits, 2^29 x 13,112 is a multiple of 2^32 and vanishes, leaving 13,112 for the one
    // extra entry; with the header that is exactly the real size. The size check therefore needs
    // wider arithmetic.
    const uint32_t hugeCount = (1u << 29) + 1;
    std::memcpy(wrapping.data(), &hugeCount, 4);
    wrapping.resize(13120);
    std::vector<uint8_t> badCurve = table;
    const int32_t tooMany = 129;
    // Skips the 8-byte header, then goes to the one-mask part of the first entry and overwrites
    // the point count of its second curve. The case uses mode 1 so that this part is the one in
    // use.
    std::memcpy(badCurve.data() + 8 + kSharpnessEntryOneMask + offsetof(YUsmCurveParam, curve2),
                &tooMany, 4);
    struct Case {
        const char* name;
        uint32_t inputTag;
        std::vector<uint8_t> input;
        std::vector<uint8_t> output;
        int16_t mode;
    } cases[] = {
        {"13,119 bytes with count 1", kShrp, oneShort, {}, 1},
        {"a count that wraps in 32 bits", kShrp, wrapping, {}, 1},
        {"an output table one byte short", kShrp, table, oneShort, 0},
        {"output table under 8 bytes", kShrp, table, {1, 0, 0}, 1},
        {"input values of 15 bytes", kV2bP, std::vector<uint8_t>(15), {}, 0},
        {"a curve of 129 points", kShrp, badCurve, {}, 1},
    };
    for (const auto& c : cases) {
        CQoroProfile input, output, structure;
        SetTagBytes(&input, c.inputTag, c.input);
        // An empty vector means that the output tag is absent, not that it is present with zero
        // bytes.
        if (!c.output.empty()) SetTagBytes(&output, kV2bP, c.output);
        try {
            AddSharpnessProfile(10000, 2835, 0, &input, &output, c.mode, 0, 100, 100, &structure,
                                0);
            ADD_FAILURE() << c.name << ": nothing raised";
        } catch (const CQoroException& e) {
            EXPECT_EQ(e.GetCode(), 651) << c.name;
            EXPECT_EQ(e.GetSubCode(), -1);
            EXPECT_STREQ(e.GetMessage(), "");
            EXPECT_NE(std::strstr(e.GetModule(), "setup_sharpness.cpp"), nullptr);
        }
        // Validation must finish before anything is appended, so a failed call leaves the
        // structure profile as it was.
        EXPECT_EQ(structure.GetCount(), 0) << c.name;
    }
    // Missing input or output profiles raise 605, a different code from the 651 of malformed data.
    CQoroProfile profile;
    EXPECT_EQ(CodeRaisedBy([&] {
                  AddSharpnessProfile(10000, 1, 0, nullptr, &profile, 0, 0, 1, 1, &profile, 0);
              }),
              605);
    EXPECT_EQ(CodeRaisedBy([&] {
                  AddSharpnessProfile(10000, 1, 0, &profile, nullptr, 0, 0, 1, 1, &profile, 0);
              }),
              605);
    // A table of count 0 is no table: the one-mask default.
    CQoroProfile input, output, structure;
    // The tag is present but declares no entries. That is accepted, and mode 1 still appends a
    // parameter, marked as a NOP.
    SetTagBytes(&input, kShrp, SharpnessTableBytes({}));
    AddSharpnessProfile(10000, 2835, 0, &input, &output, 1, 0, 100, 100, &structure, 0);
    EXPECT_TRUE(structure.Find("USM")->IsNop());
}

// The second argument is added to the high power only: 1.5 + 0.25 = 1.75, while the middle power
// 2.0 passes unchanged. Results below zero become 0, as in 1.0 - 1.5 = -0.5.
TEST(SharpnessData, PowersOfTheTwoMaskDataAndTheContrastFloor) {
    YUsmDoubleCurveParam p = DefaultYUsmDoubleParam();
    struct Case {
        const char* name;
        float middle, high;
        double a;
        // NaN compares false with everything, so a clamp must be written so that a failed
        // comparison ends at the floor; NaN is expected to give 0 here.
        float middleOut, highOut;
    } cases[] = {
        {"as given", 2.0f, 1.5f, 0.25, 2.0f, 1.75f},
        {"middle at 0 and high below 0", 0.0f, 1.0f, -1.5, 0.0f, 0.0f},
        {"a negative middle; NaN high", -1.0f, 1.0f, std::nan(""), 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        p.mPower = c.middle;
        p.hPower = c.high;
        auto data = std::make_unique<YUsmDoubleData>();
        MakeYUsmDoubleData(p, c.a, 0.0, data.get());
        EXPECT_EQ(data->mPower, c.middleOut) << c.name;
        EXPECT_EQ(data->hPower, c.highOut) << c.name;
    }
    // One mask: a very low curve stops at -1, and so does NaN.
    const auto floor = ContrastTableAt(-1.0);
    for (double a : {-5.0, std::nan("")}) {
        auto data = std::make_unique<YUsmData>();
        MakeYUsmData(DefaultYUsmParam(), a, 0.0, data.get());
        EXPECT_TRUE(std::equal(floor.begin(), floor.end(), data->con)) << a;
    }
}

}  // namespace
}  // namespace qoro::test
