// The cubic and strong-reduction paths, reached through ResizeWindow and ResizeByScale.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "kernel/loops/cpu_features.h"
#include "kernel/resample/resizer.h"
#include "kernel/resample/tests/resample_test_support.h"

namespace irisweep {
namespace {

// Uses the same sharpness, -0.75, that Resized hands to ResizeWindow. Direct KernelResize calls
// with this table can therefore be compared with its results.
std::unique_ptr<CubicKernelTable> Table() {
    auto table = std::make_unique<CubicKernelTable>();
    MakeCubicKernelTable(-0.75f, table.get());
    return table;
}

// Resizes the whole of `src` through ResizeWindow and expects the result code `rc`. The output has
// the type of the source. It starts zeroed, so after an expected refusal the returned picture is
// of no use.
Picture Resized(const Picture& src, std::int32_t kind, std::uint32_t outW, std::uint32_t outH,
                std::uint32_t rc = 0) {
    Picture dst(outW, outH, src.type);
    EXPECT_EQ(ResizeWindow(src.bytes.data(), src.width, src.height, dst.bytes.data(), outW, outH, 0,
                           0, src.width, src.height, -0.75f, src.type, kind, nullptr, nullptr),
              rc)
        << "kind " << kind;
    return dst;
}

TEST(KernelResize, SameSizeCopiesTheSourceOrTheCropUnfiltered) {
    Picture src(100, 100, kResampleBottomUp | 0x120);
    src.fill(
        [](std::uint32_t x, std::uint32_t y, std::uint16_t c) { return Textured(x, y, c, 255); });
    // Whole buffers are compared, so this also shows that a bottom-up picture is not flipped on
    // the way.
    const Picture whole = Resized(src, 1, 100, 100);
    EXPECT_EQ(whole.bytes, src.bytes);
    // The crop (0, 10, 100, 50) counts from the top of the picture: memory rows 40..89.
    Picture crop(100, 50, src.type);
    ASSERT_EQ(ResizeWindow(src.bytes.data(), 100, 100, crop.bytes.data(), 100, 50, 0, 10, 100, 50,
                           -0.75f, src.type, 1, nullptr, nullptr),
              0u);
    for (std::uint32_t r = 0; r < 50; ++r)
        ASSERT_TRUE(std::equal(crop.bytes.begin() + r * crop.line,
                               crop.bytes.begin() + (r + 1) * crop.line,
                               src.bytes.begin() + (40 + r) * src.line))
            << "row " << r;
    // CopyCropWindow itself, with an origin inside the row.
    Picture part(30, 50, src.type);
    // The arguments 3, 8 and 1 are channels, bits and alignment. Starting at column 5 means a byte
    // offset of 15 in each row, and a start counted in samples instead of pixels would show up in
    // the comparison.
    EXPECT_EQ(CopyCropWindow(src.bytes.data(), 100, 100, 5, 10, 30, 50, part.bytes.data(), 3, 8, 1,
                             kResampleBottomUp),
              0u);
    for (std::uint32_t r = 0; r < 50; ++r)
        for (std::uint32_t x = 0; x < 30; ++x)
            ASSERT_EQ(part.at(x, r, 2), src.at(x + 5, 40 + r, 2)) << x << ", " << r;
}

TEST(KernelResize, TheRingHoldsSixteenTimesTheFilteredSample) {
    // Every row is 0, 255, 255, ...; doubled with kind 1, output column 2 (position 0.75) has
    // the horizontal weights -36, 268, 900, -108 over columns -1 (read as 0), 0, 1, 2, that is
    // samples 0, 0, 255, 255: ring value (201,960 + 32) >> 6 = 3,156. The rows are equal, so
    // the vertical step gives (1,024 x 3,156 + 8,192) >> 14 = 197 on every row.
    Picture src(8, 8, 0);
    src.fill([](std::uint32_t x, std::uint32_t, std::uint16_t) { return x == 0 ? 0 : 255; });
    // Each step's weights carry 10 fractional bits. The horizontal step drops 6 of them, which
    // leaves the factor of sixteen, and the vertical step drops the remaining 4 together with its
    // own 10, hence the shift by 14. Changing one shift without the other scales every pixel.
    const Picture out = Resized(src, 1, 16, 16);
    for (std::uint32_t y = 0; y < 16; ++y) EXPECT_EQ(out.at(2, y), 197u) << y;
}

TEST(KernelResize, ConstantPicturesStayConstantAndDeepSamplesAreClamped) {
    for (float scale : {1.0f, 2.0f}) {
        Picture flat(12, 12, 0x0120);
        flat.fill([](std::uint32_t, std::uint32_t, std::uint16_t c) { return 60 + 70 * c; });
        const std::uint32_t side = static_cast<std::uint32_t>(12 * scale);
        Resizer r = MakeResizer(0x0120, 1, side);
        Picture out(side, side, 0x0120);
        std::uint32_t outH = 0;
        ASSERT_EQ(ResizeByScale(flat.bytes.data(), 12, 12, scale, out.bytes.data(), &outH, r.get()),
                  0u);
        // At scale 2 the weights add up to 1,024, so a constant survives both shifts: 130 becomes
        // (130 x 1,024 + 32) >> 6 = 2,080, and (1,024 x 2,080 + 8,192) >> 14 is 130 again.
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x)
                for (std::uint16_t c = 0; c < 3; ++c)
                    ASSERT_EQ(out.at(x, y, c), 60u + 70 * c) << scale << ": " << x << ", " << y;
    }
    // A 12-bit black-to-white edge: the kernel's lobes overshoot, and the output stays within
    // 0..4095.
    Picture edge(16, 16, 0x0004);
    edge.fill([](std::uint32_t x, std::uint32_t, std::uint16_t) { return x < 8 ? 0 : 4095; });
    // Kind 6 has 16 taps, so the 16 x 16 source is the smallest it accepts.
    for (std::int32_t kind : {1, 3, 6}) {
        const Picture out = Resized(edge, kind, 32, 32);
        std::uint32_t top = 0;
        for (std::uint32_t v : out.samples()) top = std::max(top, v);
        // The samples sit in 16-bit words, so the limit has to come from the depth and not from
        // the storage. The maximum must be reached as well as kept. A negative value stored
        // without clamping would wrap to a large word and fail here too.
        EXPECT_EQ(top, 4095u) << kind;
    }
}

TEST(KernelResize, RefusesInTheResamplersOrder) {
    const auto table = Table();
    Picture src(20, 20, 0);
    std::vector<std::uint8_t> dst(400);
    struct Case {
        const char* name;
        bool nullTable;
        float stretch;
        std::uint32_t taps;
        QoroImageType type;
        std::uint32_t outW;
        std::uint32_t rc;
    };
    // Bad arguments (3) come first, then the type, then the sizes. The fourth case has a bad type
    // and an output width of 2, below its four taps, and must answer with the type's 15 and not
    // with 10.
    const Case cases[] = {
        {"null table", true, 1.0f, 4, 0, 10, 3},
        {"stretch 0", false, 0.0f, 4, 0, 10, 3},
        {"three taps", false, 1.0f, 3, 0, 10, 3},
        {"type before size", false, 1.0f, 4, 0x10120, 2, 15},
        {"size", false, 1.0f, 4, 0, 2, 10},
        {"two-channel word", false, 1.0f, 4, 0x0010, 10, 14},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KernelResize(src.bytes.data(), 20, 20, dst.data(), c.outW, 10, c.type, 0, 0, 20,
                               20, c.nullTable ? nullptr : table.get(), c.stretch, c.taps),
                  c.rc)
            << c.name;
    EXPECT_EQ(
        KernelResize(nullptr, 20, 20, dst.data(), 10, 10, 0, 0, 0, 20, 20, table.get(), 1.0f, 4),
        3u);
    // The crop starts at column 15 and is 10 wide, so it ends at 25 in a source of 20 columns.
    EXPECT_EQ(KernelResize(src.bytes.data(), 20, 20, dst.data(), 10, 10, 0, 15, 0, 10, 20,
                           table.get(), 1.0f, 4),
              10u);
}

// The strong reduction's result by its definition: box means down to twice the output size,
// then the 8-tap halving of that picture by the separable cubic path.
Picture ReducedByDefinition(const Picture& src, std::uint32_t outW, std::uint32_t outH) {
    // The larger ratio is taken so that the window fits inside the source. For 90 x 60 to 40 x 20
    // it is 40 / 90, and the window becomes 90 x 45, centred from row 7. Row order is ignored
    // here, so this reference holds for types without the bottom-up flag.
    const double s =
        std::max(static_cast<double>(outW) / src.width, static_cast<double>(outH) / src.height);
    const std::uint32_t fitW = static_cast<std::uint32_t>(outW / s);
    const std::uint32_t fitH = static_cast<std::uint32_t>(outH / s);
    const std::uint32_t x0 = (src.width - fitW) / 2, y0 = (src.height - fitH) / 2;
    // Neighbouring boxes share a bound, which leaves no gap and no overlap. At s = 1/3 the step is
    // 1.5 and the bounds run 0, 1, 3, 4, 6. The scale must not exceed one half: with a step below
    // 1 some boxes would be empty and the mean below would divide by zero.
    auto bound = [&](std::uint32_t i) { return static_cast<std::uint32_t>(i * (1.0 / (2 * s))); };
    Picture mid(2 * outW, 2 * outH, src.type);
    mid.fill([&](std::uint32_t x, std::uint32_t y, std::uint16_t c) {
        std::uint32_t sum = 0, count = 0;
        for (std::uint32_t v = bound(y); v < bound(y + 1); ++v)
            for (std::uint32_t u = bound(x); u < bound(x + 1); ++u, ++count)
                sum += src.at(x0 + u, y0 + v, c);
        // The mean is truncated, not rounded. Rounding here would disagree with the reduction
        // under test by one in many samples.
        return sum / count;
    });
    const auto table = Table();
    Picture out(outW, outH, src.type);
    // Stretch 2 with 8 taps are the values of kind 5, applied to the whole intermediate picture.
    EXPECT_EQ(KernelResize(mid.bytes.data(), mid.width, mid.height, out.bytes.data(), outW, outH,
                           src.type, 0, 0, mid.width, mid.height, table.get(), 2.0f, 8),
              0u);
    return out;
}

TEST(ReduceResize, BoxMeansThenTheHalving) {
    struct Case {
        const char* name;
        std::uint32_t srcW, srcH, outW, outH;
        QoroImageType type;
    };
    const Case cases[] = {
        {"800 x 600 to 100 x 75: 4 x 4 boxes", 800, 600, 100, 75, 0x0120},
        {"300 x 300 to 100 x 100: boxes of 1 and 2 (pair makers)", 300, 300, 100, 100, 0x0000},
        {"16-bit, boxes of 1 and 2", 90, 60, 40, 20, 0x1038},
        {"12-bit plane, large boxes", 200, 150, 20, 15, 0x0004},
    };
    for (const Case& c : cases) {
        Picture src(c.srcW, c.srcH, c.type);
        // The ramp and noise fill the full range of the depth, 4,095 for 12 bits, so sums in the
        // reduction are tried with large samples.
        const std::uint32_t top =
            FieldsOf(c.type).bits > 8 ? (1u << FieldsOf(c.type).bits) - 1 : 255;
        src.fill([&](std::uint32_t x, std::uint32_t y, std::uint16_t ch) {
            return Textured(x, y, ch, top);
        });
        const Picture got = Resized(src, 7, c.outW, c.outH);
        const Picture expected = ReducedByDefinition(src, c.outW, c.outH);
        EXPECT_EQ(got.samples(), expected.samples()) << c.name;
    }
}

TEST(ReduceResize, ConstantStaysConstantAndSmallSidesOrModestScalesAreRefused) {
    Picture flat(120, 90, 0x0120);
    flat.fill([](std::uint32_t, std::uint32_t, std::uint16_t c) { return 200 - 50 * c; });
    // The ratios are 30 / 120 = 0.25 and 20 / 90 = 0.22. The larger one wins, which gives a 120 x
    // 80 window and boxes of 2 x 2.
    const Picture out = Resized(flat, 7, 30, 20);
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 30; ++x)
            for (std::uint16_t c = 0; c < 3; ++c) ASSERT_EQ(out.at(x, y, c), 200u - 50 * c);
    Picture src(400, 400, 0);
    Resized(src, 7, 7, 7, 10);
    // 200 / 400 is exactly one half, which already counts as too modest and answers 31.
    Resized(src, 7, 200, 200, 31);
    Picture narrow(7, 100, 0);
    Resized(narrow, 7, 7, 7, 10);
    // The reduction checks the sizes before the type.
    const auto table = Table();
    std::vector<std::uint8_t> dst(64);
    // The type is bad in this call and the next. With a side of 7, below the 8 taps, the size
    // answer comes first; with 8 the type is reached. KernelResize uses the opposite order.
    EXPECT_EQ(ReduceResize(src.bytes.data(), 400, 400, dst.data(), 7, 7, 0x10120, 0, 0, 400, 400,
                           table.get()),
              10u);
    EXPECT_EQ(ReduceResize(src.bytes.data(), 400, 400, dst.data(), 8, 8, 0x10120, 0, 0, 400, 400,
                           table.get()),
              15u);
    const CubicKernelTable* none = nullptr;
    EXPECT_EQ(ReduceResize(src.bytes.data(), 400, 400, dst.data(), 8, 8, 0, 0, 0, 400, 400, none),
              3u);
}

// Fast and plain loops on one picture of every kind in the form of `Scale`.
template <typename Scale>
void ExpectFastAndPlainAlike(QoroImageType type) {
    Picture src(53, 41, type);
    const std::uint32_t top = FieldsOf(type).bits > 8 ? (1u << FieldsOf(type).bits) - 1 : 255;
    src.fill(
        [&](std::uint32_t x, std::uint32_t y, std::uint16_t c) { return Textured(x, y, c, top); });
    for (std::int32_t kind = 1; kind <= 15; ++kind) {
        // Kind 7 refuses a scale of one half or more, hence 0.4. Kind 6 is the enlarging case, and
        // the others reduce to 0.7.
        const Scale scale = kind == 7 ? Scale(0.4) : kind == 6 ? Scale(1.6) : Scale(0.7);
        const auto outW = static_cast<std::uint32_t>(53 * scale);
        Resizer r = MakeResizer(type, kind, outW);
        std::uint32_t w = 0, line = 0, outH = 0;
        // The height must be asked for, because the two forms differ: 41 x 0.7 = 28.7 gives 28
        // rows in float and 29 in double.
        ASSERT_EQ(CalcResizeOutput(53, 41, scale, &w, &line, &outH, r.get()), 0u);
        Picture fast(outW, outH, type), plain(outW, outH, type);
        ASSERT_EQ(ResizeByScale(src.bytes.data(), 53, 41, scale, fast.bytes.data(), &outH, r.get()),
                  0u)
            << std::hex << type << std::dec << " kind " << kind;
        // The switch stays on until it is turned off. The result is kept in `rc` and asserted
        // after the reset, because a failing ASSERT returns at once and would leave later tests on
        // the plain loops.
        SetKernelPlainLoopsOnly(true);
        const std::uint32_t rc =
            ResizeByScale(src.bytes.data(), 53, 41, scale, plain.bytes.data(), &outH, r.get());
        SetKernelPlainLoopsOnly(false);
        ASSERT_EQ(rc, 0u);
        EXPECT_EQ(fast.bytes, plain.bytes) << std::hex << type << std::dec << " kind " << kind;
    }
}

TEST(ResizePaths, FastAndPlainLoopsGiveTheSameBytes) {
    // One, three and four channels at 8, 9, 12 and 16 bits, both forms.
    const QoroImageType types[] = {0x0000, 0x0120, 0x1030, 0x0001, 0x0004, 0x0128, 0x1038};
    for (QoroImageType type : types) {
        ExpectFastAndPlainAlike<float>(type);
        ExpectFastAndPlainAlike<double>(type);
    }
}

}  // namespace
}  // namespace irisweep
