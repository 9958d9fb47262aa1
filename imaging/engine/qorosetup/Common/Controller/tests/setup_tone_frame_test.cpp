/*
 * Runs ApplyToneToFrame on a small frame whose tone sets are all empty, then changes one thing at
 * a time: a lens weight, a pair of curves, a pointer, a size, or an allocation that fails.
 * ToneFrame owns the pixels, the lens plane and the work image, and each case builds a fresh one,
 * so no change leaks into the next. Results are read from the work image, which starts as 0xEEEE.
 */
#include "Controller/setup_tone_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/ops/kernel_memory.h"

namespace qoro::test {
namespace {

constexpr int16_t kSide = 10;
constexpr size_t kPixels = size_t(kSide) * kSide;

// A 10 x 10 frame with its own tone sets, all empty, and a lens plane.
struct ToneFrame {
    // The frame, lens and work records below hold pointers into these three vectors, so the
    // vectors must not be resized once the constructor has run.
    std::vector<uint16_t> pixels = std::vector<uint16_t>(3 * kPixels);
    std::vector<int16_t> lens = std::vector<int16_t>(kPixels, 0);
    std::vector<uint16_t> workPixels = std::vector<uint16_t>(3 * kPixels, 0xEEEE);
    FilmFrameImage frame{};
    std::unique_ptr<FrameToneBlock> block = std::make_unique<FrameToneBlock>();
    std::unique_ptr<FilmToneProfile> profile = std::make_unique<FilmToneProfile>();
    ChannelCoefSet dcmy{}, contrastKey{};
    ImageRgb16 work{};

    ToneFrame() {
        // The ramp crosses the ten-bit limit early: sample 19 is 1007, sample 20 is 1060 and is
        // expected as 1023. The last, 299 x 53 = 15847, still fits 16 bits.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(i * 53);
        frame = FilmFrameImage{pixels.data(), kSide, kSide, kSide, kSide, 5, 5, 0, 0, 1};
        // The lens term is enabled but has weight 0.0, so it adds nothing until a case sets a
        // weight.
        block->lens = LensShadingRecord{1, 0.0, lens.data(), kSide, kSide};
        work = ImageRgb16{workPixels.data(), kSide, kSide};
    }
    SetupCode Apply() {
        return ApplyToneToFrame(&frame, block.get(), profile.get(), &dcmy, &contrastKey, &work);
    }
};

TEST(ApplyToneToFrame, EmptySetsGiveTheFrameLimitedToTenBits) {
    ToneFrame t;
    ASSERT_EQ(t.Apply(), 0);
    for (size_t i = 0; i < t.pixels.size(); ++i)
        ASSERT_EQ(t.workPixels[i], std::min<int>(t.pixels[i], 1023)) << i;
}

TEST(ApplyToneToFrame, TheLensOffsetAndTheCurvesInTheirOrder) {
    struct Case {
        const char* name;
        double weight;
        int16_t lens;
        uint16_t sample;
        bool curves;
        uint16_t expected;
    } cases[] = {
        {"lens offset (1.0 x 6144) >> 11 = 3", 1.0, 6144, 100, false, 103},
        {"a negative product, taken unsigned, saturates", -1.0, 1, 100, false, 1023},
        {"lens values are unsigned", 1.0, int16_t(-32768), 100, false, 116},
        {"under-over +10, then a quarter", 0.0, 0, 400, true, 102},
        {"a sample above 4095 is limited first", 0.0, 0, 60000, true, 1023},
    };
    for (const auto& c : cases) {
        ToneFrame t;
        std::fill(t.pixels.begin(), t.pixels.end(), c.sample);
        std::fill(t.lens.begin(), t.lens.end(), c.lens);
        t.block->lens.weight = c.weight;
        if (c.curves) {
            // The coefficients run from the constant term up: 400 becomes 410 here, and a quarter
            // of that, 102.5, is expected as 102. The other order would give 100 + 10 = 110.
            for (auto& ch : t.block->underOver) ch = ChannelCurve{1, {}, {10.0, 1.0, 0, 0}, {}};
            for (auto& ch : t.block->to10Table) ch = ChannelCurve{1, {}, {0.0, 0.25, 0, 0}, {}};
        }
        ASSERT_EQ(t.Apply(), 0) << c.name;
        EXPECT_EQ(t.workPixels[0], c.expected) << c.name;
        // The frame is uniform, so the very last sample must match the first; this shows that the
        // loop reaches the end of the image.
        EXPECT_EQ(t.workPixels[3 * kPixels - 1], c.expected) << c.name;
    }
}

TEST(ApplyToneToFrame, RefusesNullsWrongSizesAndABadFrame) {
    {
        ToneFrame t;
        EXPECT_EQ(ApplyToneToFrame(nullptr, t.block.get(), t.profile.get(), &t.dcmy, &t.contrastKey,
                                   &t.work),
                  0x4021);
        EXPECT_EQ(
            ApplyToneToFrame(&t.frame, t.block.get(), t.profile.get(), &t.dcmy, nullptr, &t.work),
            0x4021);
    }
    struct Case {
        const char* name;
        void (*change)(ToneFrame&);
        SetupCode expected;
    } cases[] = {
        {"a frame narrower than 10", [](ToneFrame& t) { t.frame.width = 9; }, 145 | 0x4000},
        {"no lens plane", [](ToneFrame& t) { t.block->lens.plane = nullptr; }, 0x4021},
        {"a smaller lens plane", [](ToneFrame& t) { t.block->lens.planeHeight = 9; }, 0x4021},
        {"a smaller work image", [](ToneFrame& t) { t.work.width = 9; }, 0x4021},
        {"no frame pixels", [](ToneFrame& t) { t.frame.pixels = nullptr; }, 0x4021},
    };
    // Each change is made to an otherwise valid frame, so the returned code can only come from
    // that change.
    for (const auto& c : cases) {
        ToneFrame t;
        c.change(t);
        EXPECT_EQ(t.Apply(), c.expected) << c.name;
    }
}

TEST(ApplyToneToFrame, AScratchImageThatCannotBeHadFreesTheOther) {
    for (int failing : {1, 2}) {
        ToneFrame t;
        // Counted after the fixture is built, so its own memory does not disturb the comparison.
        const long live = KernelLiveAllocations();
        KernelFailAllocationAfter(failing);
        // These stay EXPECT because an ASSERT would leave the function before the reset below,
        // with the allocation failure still set.
        EXPECT_EQ(t.Apply(), 17 | 0x4000) << failing;
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live) << failing;
        EXPECT_EQ(t.workPixels[0], 0xEEEE) << "the work image untouched";
    }
}

}  // namespace
}  // namespace qoro::test
