/*
 * Exercises the rotation operation and the loops under it for the eight orientation codes 0 to 7.
 * SourceOf states where each destination pixel comes from, and Rotate runs ExecuteRotate into a
 * guarded buffer and returns the result for comparison with that table, with the plain loops or
 * with the source after an inverse turn. Two tests call the loops directly, which lets them use
 * channel counts and alignments of their own choosing. The plain-loops switch outlives a call, so
 * Rotate sets it and clears it again before returning.
 */
#include "kernel/ops/rotate.h"

#include <gtest/gtest.h>

#include <random>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/rotate_loops.h"
#include "kernel/ops/kernel_error.h"
#include "kernel_test_support.h"

namespace {

// Source picture pixel for destination picture pixel (x, y), from the orientation table.
std::pair<int, int> SourceOf(int code, int x, int y, int w, int h) {
    // Codes 1 and 3 are quarter turns, 5 and 7 mirror across a diagonal. With w 5, h 3 and code 1
    // the destination is 3 x 5: its pixel (0, 0) reads source (4, 0), the top right corner, and
    // (2, 4) reads (0, 2), the bottom left, so the picture turns counterclockwise.
    switch (code) {
        case 0:
            return {x, y};
        case 1:
            return {w - 1 - y, x};
        case 2:
            return {w - 1 - x, h - 1 - y};
        case 3:
            return {y, h - 1 - x};
        case 4:
            return {w - 1 - x, y};
        case 5:
            return {w - 1 - y, h - 1 - x};
        case 6:
            return {x, h - 1 - y};
        default:
            return {y, x};
    }
}

// Odd codes swap the sides, so a w x h source gives an h x w destination. Holds for codes 0 to 7
// only.
bool Exchanges(int code) {
    return code % 2 == 1;
}

constexpr std::size_t kGuard = 16;

// Rotates into a buffer with guard bytes after the destination rows.
TestImage Rotate(const TestImage& src, int code, bool fast = true) {
    const int dw = Exchanges(code) ? src.height : src.width;
    const int dh = Exchanges(code) ? src.width : src.height;
    TestImage dst(dw, dh, src.type);
    // The 0xA5 fill makes bytes the operation forgets to write stand out, row padding included,
    // since padding is expected to be 0. The guard uses another value, so the two areas can't be
    // confused.
    std::vector<std::uint8_t> buffer(dst.bytes.size() + kGuard, 0xA5);
    std::fill(buffer.end() - kGuard, buffer.end(), 0x5A);
    SetKernelPlainLoopsOnly(!fast);
    // EXPECT rather than ASSERT: a fatal assertion can't be used in a function that returns a
    // value, and going on lets the next line restore the switch even when the call fails.
    EXPECT_EQ(ExecuteRotate(src.data(), buffer.data(), src.width, src.height, src.type, code), 0);
    SetKernelPlainLoopsOnly(false);
    for (std::size_t i = dst.bytes.size(); i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], 0x5A) << "guard byte " << i;
    std::copy(buffer.begin(), buffer.begin() + dst.bytes.size(), dst.bytes.begin());
    return dst;
}

TEST(Rotate, EveryCodeFollowsTheOrientationTable) {
    // Heights of 63, 64, 65 and 128 sit around multiples of 64, and {65, 3} puts the long side
    // across, so the codes that swap sides meet such lengths in both directions.
    const int sizes[][2] = {{1, 1}, {9, 1}, {5, 63}, {7, 64}, {3, 65}, {13, 128}, {65, 3}};
    for (int bits : {8, 12, 16}) {
        for (int channels : {1, 3, 4}) {
            for (bool bottomUp : {false, true}) {
                for (const auto& size : sizes) {
                    QoroImageType type = MakeType(bits, channels, 2, bottomUp);
                    TestImage src = RandomImage(size[0], size[1], type, size[0] * 31 + size[1]);
                    for (int code = 0; code < 8; ++code) {
                        SCOPED_TRACE(testing::Message()
                                     << "code " << code << " bits " << bits << " ch "
                                     << src.info.channels << " " << size[0] << " x " << size[1]
                                     << (bottomUp ? " bottom-up" : ""));
                        TestImage dst = Rotate(src, code);
                        // One flag for the whole picture gives a single failure for a wrong code
                        // instead of one per sample. Once false it stays false and ends both outer
                        // loops.
                        bool same = true;
                        for (int y = 0; y < dst.height && same; ++y)
                            for (int x = 0; x < dst.width && same; ++x) {
                                auto [sx, sy] = SourceOf(code, x, y, src.width, src.height);
                                for (int k = 0; k < src.info.channels; ++k)
                                    same = same && dst.pic(x, y, k) == src.pic(sx, sy, k);
                            }
                        EXPECT_TRUE(same);
                        // Padding after the used bytes of a row must be zero. Rotate filled its
                        // buffer with 0xA5, so a zero here was written by the operation and isn't
                        // left over.
                        for (int r = 0; r < dst.height; ++r)
                            for (int b = dst.usedRowBytes(); b < dst.stride; ++b)
                                ASSERT_EQ(dst.bytes[static_cast<std::size_t>(r) * dst.stride + b],
                                          0);
                    }
                }
            }
        }
    }
}

TEST(Rotate, TwoChannelLoopsAndTheBlockedHalfTurn) {
    // The loops take two channels even though the operation refuses them; the blocked half turn
    // gives the plain bytes for widths around its block sizes.
    for (int channels = 1; channels <= 4; ++channels) {
        for (int w : {1, 31, 32, 33, 40, 64, 65, 97}) {
            for (bool deep : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << channels << " ch, width " << w << (deep ? " 16-bit" : ""));
                const int h = 5;
                const int stride = CalcRowBytes(w, channels, deep ? 16 : 8, 4);
                std::vector<std::uint8_t> src(static_cast<std::size_t>(stride) * h);
                // The step 7 shares no factor with 256, so values repeat only after 256 bytes, and
                // a byte fetched from a nearby wrong place shows up.
                for (std::size_t i = 0; i < src.size(); ++i)
                    src[i] = static_cast<std::uint8_t>(i * 7 + 3);
                // Different fills make a byte that neither loop writes count as a mismatch, so
                // both loops have to write the row padding too.
                std::vector<std::uint8_t> plain(src.size(), 1), blocked(src.size(), 2);
                if (deep) {
                    Rotate16_Code2(src.data(), plain.data(), w, h, channels, 4);
                    Rotate16_Code2_SSE(src.data(), blocked.data(), w, h, channels, 4);
                } else {
                    Rotate8_Code2(src.data(), plain.data(), w, h, channels, 4);
                    Rotate8_Code2_SSE(src.data(), blocked.data(), w, h, channels, 4);
                }
                EXPECT_EQ(plain, blocked);
                // Equality alone would pass if both loops were wrong in the same way, so the first
                // pixel is checked against the source. With 3 channels, 8 bits and width 31 the
                // stride is 96 and the pixel starts at 4 * 96 + 30 * 3 = 474. Its bytes keep their
                // order; only pixels are reversed.
                const int ps = channels * (deep ? 2 : 1);
                for (int b = 0; b < ps; ++b)  // first destination pixel: last pixel of the last row
                    EXPECT_EQ(plain[b],
                              src[static_cast<std::size_t>(h - 1) * stride + (w - 1) * ps + b]);
            }
        }
    }
    // Repeats the comparison through ExecuteRotate, with the switch choosing the loops.
    TestImage src = RandomImage(70, 9, 0x1200220, 4);
    EXPECT_EQ(Rotate(src, 2, true).bytes, Rotate(src, 2, false).bytes);
}

TEST(Rotate, AVX2LoopsGiveThePlainBytes) {
    // The table's fast loops are called directly, past any choice of loop by processor, so without
    // AVX2 they would stop the program with an illegal instruction.
    if (!HasKernelAVX2()) GTEST_SKIP() << "no AVX2 on this processor";
    struct Pair {
        const char* name;
        RotateLoop plain, fast;
        // exchanges must agree with the code in the name, because it sets the size of the
        // destination buffers below.
        bool deep, exchanges;
    } pairs[] = {
        {"8-bit code 1", Rotate8_Code1, Rotate8_Code1_AVX2, false, true},
        {"8-bit code 2", Rotate8_Code2, Rotate8_Code2_AVX2, false, false},
        {"8-bit code 3", Rotate8_Code3, Rotate8_Code3_AVX2, false, true},
        {"8-bit code 5", Rotate8_Code5, Rotate8_Code5_AVX2, false, true},
        {"8-bit code 7", Rotate8_Code7, Rotate8_Code7_AVX2, false, true},
        {"16-bit code 1", Rotate16_Code1, Rotate16_Code1_AVX2, true, true},
        {"16-bit code 2", Rotate16_Code2, Rotate16_Code2_AVX2, true, false},
        {"16-bit code 3", Rotate16_Code3, Rotate16_Code3_AVX2, true, true},
        {"16-bit code 5", Rotate16_Code5, Rotate16_Code5_AVX2, true, true},
        {"16-bit code 7", Rotate16_Code7, Rotate16_Code7_AVX2, true, true},
    };
    // Blocks are 8 x 8 or 4 x 4 pixels and half-turn blocks 16 pixels: sizes below, at and past
    // them leave every edge length, and 130 rows cross the 64-row bands of the column loops.
    const int sizes[][2] = {{1, 1},   {3, 2},   {7, 9},   {8, 8},   {9, 4},    {15, 17},
                            {16, 16}, {17, 31}, {33, 70}, {70, 33}, {64, 130}, {131, 67}};
    for (const auto& pair : pairs) {
        for (int channels = 1; channels <= 4; ++channels) {
            for (int align : {1, 4}) {
                for (const auto& size : sizes) {
                    const int w = size[0], h = size[1], bits = pair.deep ? 16 : 8;
                    SCOPED_TRACE(testing::Message() << pair.name << ", " << channels << " ch, " << w
                                                    << " x " << h << ", align " << align);
                    const std::size_t srcBytes =
                        static_cast<std::size_t>(CalcRowBytes(w, channels, bits, align)) * h;
                    // Swapped sides change the row padding and so the total. For 9 x 4 pixels of
                    // one 8-bit channel at align 4, the source takes 12 * 4 = 48 bytes and the
                    // destination 4 * 9 = 36.
                    const std::size_t dstBytes =
                        pair.exchanges
                            ? static_cast<std::size_t>(CalcRowBytes(h, channels, bits, align)) * w
                            : srcBytes;
                    std::vector<std::uint8_t> src(srcBytes);
                    std::mt19937 rng(w * 131 + h);
                    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
                    // Rows start with different fills and guards with the same one, so one
                    // comparison of the whole vectors finds bytes left unwritten as well as a
                    // write past the end by one loop alone.
                    std::vector<std::uint8_t> plain(dstBytes + kGuard, 0xA5),
                        fast(dstBytes + kGuard, 0x5A);
                    std::fill(plain.end() - kGuard, plain.end(), 0x77);
                    std::fill(fast.end() - kGuard, fast.end(), 0x77);
                    pair.plain(src.data(), plain.data(), w, h, channels, align);
                    pair.fast(src.data(), fast.data(), w, h, channels, align);
                    EXPECT_EQ(plain, fast);
                }
            }
        }
    }
}

TEST(Rotate, InversesGiveThePictureBack) {
    for (QoroImageType type : {0x120u, 0x1200228u, 0x00u}) {
        TestImage src = RandomImage(11, 6, type, 8);
        // Codes 2, 4, 5, 6 and 7 undo themselves, while 1 and 3 undo each other. For 11 x 6, code
        // 3 after code 1 reads (y, 10 - x) of the turned picture, which came from source (10 - (10
        // - x), y) = (x, y).
        for (auto [a, b] : {std::pair{5, 5}, std::pair{7, 7}, std::pair{1, 3}, std::pair{3, 1},
                            std::pair{2, 2}, std::pair{4, 4}, std::pair{6, 6}}) {
            TestImage back = Rotate(Rotate(src, a), b);
            EXPECT_TRUE(SamePixels(back, src))
                << a << " then " << b << " type " << std::hex << type;
        }
    }
}

TEST(Rotate, CopyInPlaceWritesNothingAndCopiesZeroThePadding) {
    TestImage img = RandomImage(5, 4, 0x200120, 2);  // 3 channels, rows padded to 4 bytes
    const auto before = img.bytes;
    EXPECT_EQ(ExecuteRotate(img.data(), img.data(), 5, 4, img.type, 0), 0);
    EXPECT_EQ(img.bytes, before);  // padding bytes included
    // Unlike the in-place call, a copy to another buffer has to write the padding: a row uses 15
    // of its 16 bytes, and the last one must change from the 0xA5 fill to 0.
    TestImage copy = Rotate(img, 0);
    EXPECT_TRUE(SamePixels(copy, img));
    EXPECT_EQ(copy.bytes[copy.stride - 1], 0);
}

TEST(Rotate, ChecksInTheirOrder) {
    std::vector<std::uint8_t> buf(256);
    void* p = buf.data();
    // Rows with two faults fix the order of the checks: a null source wins over a zero width, and
    // a bad code wins over a bad type word. rc is the result expected.
    struct {
        const char* name;
        const void* src;
        void* dst;
        int w, h;
        QoroImageType type;
        int code;
        int rc;
    } cases[] = {
        {"zero width with null source", nullptr, p, 0, 4, 0x120, 0, kRotateNullPointer},
        {"null destination", p, nullptr, 4, 4, 0x120, 0, kRotateNullPointer},
        {"zero height", p, p, 4, 0, 0x120, 0, kRotateSize},
        {"negative width", p, p, -4, 4, 0x120, 0, kRotateSize},
        {"code 8 with a bad word", p, p, 4, 4, 0xFFFFFFFF, 8, kRotateBadCode},
        {"code -1", p, p, 4, 4, 0x120, -1, kRotateBadCode},
        {"bad depth code", p, p, 4, 4, 0x12A, 1, kTypeBadDepth},
        {"row order 2", p, p, 4, 4, 0x2000120, 1, kTypeBadRowOrder},
        {"32-bit", p, p, 4, 4, 0x129, 1, kGeomBadDepth},
        {"two channels, layout 0", p, p, 4, 4, 0x010, 1, kGeomBadLayout},
        {"two channels, layout 1", p, p, 4, 4, 0x110, 1, kGeomBadLayout},
        {"one channel, layout 1", p, p, 4, 4, 0x100, 1, kGeomBadLayout},
        {"four channels, layout 3", p, p, 4, 4, 0x330, 1, kGeomBadLayout},
        {"variant 1", p, p, 4, 4, 0x10120, 1, kGeomBadVariant},
        {"variant 2", p, p, 4, 4, 0x20120, 1, kGeomBadVariant},
    };
    for (const auto& c : cases) {
        // Refilled for each case, so a write made by one call can't be blamed on the next.
        std::fill(buf.begin(), buf.end(), 0x33);
        EXPECT_EQ(ExecuteRotate(c.src, c.dst, c.w, c.h, c.type, c.code), c.rc) << c.name;
        EXPECT_EQ(buf[0], 0x33) << c.name;  // nothing written
    }
}

}  // namespace
