// The automatic level correction: clip points, the linear table, the whole pass and the engine in
// a chain.
#include "level_correct.h"

#include <numeric>

#include "qoroconv/qoro_converter.h"
#include "qorofile/qoro_file.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_image_type.h"
#include "tagforge_test_support.h"

namespace tagforge::test {
namespace {

// 1000 pixels, the same code in all three channels: 100 at 20, 100 at 220, 800 spread over
// 21..219 with one at 120.
std::vector<uint8_t> TwentyToTwoTwenty() {
    std::vector<uint8_t> codes;
    codes.insert(codes.end(), 100, 20);
    codes.insert(codes.end(), 100, 220);
    // The remainder keeps these codes within 21..219, so only the two blocks above supply 20 and
    // 220. As 800 is 4 x 199 + 4, codes 21 to 24 occur five times and the rest four times.
    for (int i = 0; i < 800; ++i) codes.push_back(uint8_t(21 + i % 199));
    std::vector<uint8_t> pixels;
    // The order of the codes is kept: pixels 0 to 99 hold 20 and pixels 100 to 199 hold 220, so
    // sample 300 is the first of code 220.
    for (uint8_t c : codes) pixels.insert(pixels.end(), 3, c);
    return pixels;
}

TEST(TagforgeLevelCorrect, StretchesTwentyToTwoTwentyOverTheWholeRange) {
    const auto src = TwentyToTwoTwenty();
    // The fill 0xAB (171) equals none of the expected values 0, 127 and 255, so a sample left
    // unwritten fails the check.
    std::vector<uint8_t> dst(src.size(), 0xAB);
    // The counts are 5 and 995 of 1000 pixels. The running sum is already 100 at code 20 and only
    // 900 at code 219, so the clip points are 20 and 220.
    ASSERT_EQ(
        LevelCorrectFromHistogram(0.005, 0.995, 0, 255, 1000, 1, 8, 8, src.data(), dst.data()), 0);
    for (size_t i = 0; i < src.size(); ++i) {
        // Codes other than these three get -1 and are skipped below.
        const int expected = src[i] == 20 ? 0 : src[i] == 220 ? 255 : src[i] == 120 ? 127 : -1;
        // 120 gives 127.5, truncated.
        if (expected >= 0) {
            EXPECT_EQ(dst[i], expected) << i;
        }
    }
    std::vector<uint16_t> table(256);
    MakeLinearLevelTable(20, 220, 0, 255, 256, table);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[19], 0);
    EXPECT_EQ(table[221], 255);
    EXPECT_EQ(table[255], 255);
}

TEST(TagforgeLevelCorrect, ClipPointsFollowTheRunningSum) {
    std::vector<uint32_t> h(256, 0);
    // The running sum is 2 from bin 10, 98 from bin 50 and 100 from bin 200. A clip point is the
    // first bin whose sum reaches the count: 98 stops at bin 50, while 99 goes on to bin 200.
    h[10] = 2, h[50] = 96, h[200] = 2;
    struct Case {
        const char* name;
        uint64_t lowCount, highCount;
        uint32_t low, high;
    } cases[] = {
        {"no bin needed for the low count starts at 0", 0, 99, 0, 200},
        {"low count reached inside the first bin", 1, 99, 10, 200},
        {"both counts reached in one bin", 3, 98, 50, 50},
        {"high count beyond the total walks to the end", 1, 101, 10, 255},
    };
    // Both start at 99, which no case expects, so a clip point that is not written shows up.
    for (const auto& c : cases) {
        uint32_t low = 99, high = 99;
        FindClipPoints(h, c.lowCount, c.highCount, &low, &high);
        EXPECT_EQ(low, c.low) << c.name;
        EXPECT_EQ(high, c.high) << c.name;
    }
}

TEST(TagforgeLevelCorrect, FewerThanTwoHundredPixelsStartAtCodeZero) {
    // 100 pixels: the low count 0.5 is truncated to 0.
    std::vector<uint8_t> src(300);
    // Each code from 100 to 199 occurs once. The high count 99.5 is cut to 99, which the running
    // sum reaches at code 198.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(100 + (i / 3) % 100);
    std::vector<uint8_t> dst(src.size());
    ASSERT_EQ(LevelCorrectFromHistogram(0.005, 0.995, 0, 255, 10, 10, 8, 8, src.data(), dst.data()),
              0);
    // Range 0..198 (the 99th of 100 samples): code 100 maps to 100 x 255 / 198.
    EXPECT_EQ(dst[0], uint8_t(100 * 255 / 198));
}

TEST(TagforgeLevelCorrect, UnsupportedDepthsLeaveTheOutputUntouched) {
    const std::vector<uint16_t> src(48, 5);
    // Each pair has one depth just outside 8..16 and a valid partner, so both limits are tried for
    // input and output alike.
    for (auto [in, out] : {std::pair{7, 8}, {17, 8}, {8, 17}, {8, 7}}) {
        std::vector<uint16_t> dst(48, 0xABCD);
        EXPECT_EQ(
            LevelCorrectFromHistogram(0.005, 0.995, 0, 255, 4, 4, in, out, src.data(), dst.data()),
            404)
            << in << " " << out;
        EXPECT_EQ(dst, std::vector<uint16_t>(48, 0xABCD));
    }
}

TEST(TagforgeLevelCorrect, WordsAboveTheDeclaredDepthCountAsItsTopCode) {
    // 12-bit samples with stray high bits: counted and mapped as 4095.
    std::vector<uint16_t> src(300, 0xFFFF);
    // 150 samples are 50 whole pixels, so half of each channel is 0. The high count 99 lies beyond
    // those 50 and puts the upper clip point at 4095.
    for (size_t i = 0; i < 150; ++i) src[i] = 0;
    std::vector<uint16_t> dst(src.size());
    ASSERT_EQ(
        LevelCorrectFromHistogram(0.005, 0.995, 0, 4095, 100, 1, 12, 12, src.data(), dst.data()),
        0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[299], 4095);
}

// Both counts are reached in bin 77, which leaves a range of width 0 that cannot be stretched. The
// code is scaled by depth instead: 77 x 257 = 19789.
TEST(TagforgeLevelCorrect, OneCodeChannelKeepsItsLevelScaledToTheOutput) {
    std::vector<uint8_t> src(3000, 77);
    std::vector<uint16_t> dst(3000);
    ASSERT_EQ(
        LevelCorrectFromHistogram(0.005, 0.995, 0, 65535, 1000, 1, 8, 16, src.data(), dst.data()),
        0);
    EXPECT_EQ(dst[0], 77 * 65535 / 255);
}

TEST(TagforgeLevelCorrect, EngineRunsInFrameModeIntoANewBuffer) {
    auto engine = CreateLevelCorrectEngine(0.005, 0.995, 8);
    ASSERT_TRUE(engine);
    EXPECT_FALSE(engine->IsBandCapable());
    EXPECT_TRUE(engine->NeedsNewBuffer());
    EXPECT_EQ(engine->GetKind(), 4);
    EXPECT_STREQ(engine->GetName(), "CQoroEngineLevelAutoCorrect");
    // Depth 0 yields no engine at all, whereas depth 17 yields one that raises its error during
    // Convert, as the next test shows.
    EXPECT_EQ(CreateLevelCorrectEngine(0.005, 0.995, 0), nullptr);

    const auto src = TwentyToTwoTwenty();
    std::vector<uint8_t> dst(src.size());
    qoro::CQoroConverter converter;
    converter.AddEngine(qoro::CreateRgbReader(src.data(), uint32_t(src.size()), 100, 10, 8));
    // The move empties the pointer, so the property checks have to come before it.
    converter.AddEngine(std::move(engine));
    converter.AddEngine(qoro::CreateRawWriter(dst.data(), uint32_t(dst.size())));
    converter.Convert();
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[300], 255);
}

TEST(TagforgeLevelCorrect, EngineRaisesTheDepthErrorWithItsSource) {
    const auto src = TwentyToTwoTwenty();
    std::vector<uint8_t> dst(src.size() * 4);
    qoro::CQoroConverter converter;
    converter.AddEngine(qoro::CreateRgbReader(src.data(), uint32_t(src.size()), 100, 10, 8));
    converter.AddEngine(CreateLevelCorrectEngine(0.005, 0.995, 17));
    converter.AddEngine(qoro::CreateRawWriter(dst.data(), uint32_t(dst.size())));
    try {
        converter.Convert();
        FAIL() << "no error";
    } catch (const qoro::CQoroException& e) {
        EXPECT_EQ(e.GetCode(), 404);
        EXPECT_EQ(e.GetSubCode(), -1);
        EXPECT_STREQ(e.GetModule(), "EngineLevelCorrect");
        // The reported line number is compared as well, so an engine change that alters it breaks
        // this test even if code 404 stays.
        EXPECT_EQ(e.GetLine(), 328);
    }
}

}  // namespace
}  // namespace tagforge::test
