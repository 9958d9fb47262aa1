/*
 * Tests per-channel lookup-table colour conversion: sets of three curves are created from caller
 * tables or quadratic coefficients, run over images, and deleted. Expected curves and pixels are
 * computed here independently, by clipping table entries, evaluating the polynomial or running a
 * reference conversion, and then compared exactly. Other tests pin the numeric return codes and
 * the order in which arguments are checked. Allocation failures are injected through a global
 * counter that has to be disarmed again before normal calls can succeed. Creation hands a set to a
 * holder pointer, and deletion takes the holder's address and nulls it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "kernel/ops/conv_color_1d.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel_test_support.h"

namespace {

// The layout constant already sits in bits 8 to 15, so it is ORed in unshifted after those bits
// are cleared; depth, alignment and the remaining bits survive.
QoroImageType WithLayout(QoroImageType type, QoroImageType layout) {
    return (type & ~0xFF00u) | layout;
}

// Three caller tables of 2^bits entries.
struct Tables {
    std::array<std::vector<std::uint16_t>, 3> curve;
    std::array<const std::uint16_t*, 3> ptr{};
    explicit Tables(int bits, std::uint32_t seed = 1) {
        std::mt19937 rng(seed);
        for (int k = 0; k < 3; ++k) {
            curve[k].resize(std::size_t{1} << bits);
            // The cast keeps the low 16 bits of each draw, so entries cover the whole 16-bit range
            // and many exceed a shallower output's maximum, which exercises clipping. One
            // generator runs through all three curves, so they differ from each other while a
            // given seed repeats exactly.
            for (auto& v : curve[k]) v = static_cast<std::uint16_t>(rng());
            ptr[k] = curve[k].data();
        }
    }
    Tables& fill(std::uint16_t v) {
        for (auto& c : curve) std::fill(c.begin(), c.end(), v);
        return *this;
    }
    const std::uint16_t* const* get() const { return ptr.data(); }
};

// Gives all rows the same constant, linear and quadratic terms, so the three resulting curves are
// expected to be equal. The fourth value is large enough to shift the results visibly if it ever
// entered the sum.
ConvColorCoefParam Coefs(double c0, double c1, double c2) {
    ConvColorCoefParam p{};
    for (auto& row : p.coef) {
        row[0] = c0;
        row[1] = c1;
        row[2] = c2;
        row[3] = 99.0;  // never consulted
    }
    p.cols = 3;
    return p;
}

// A table set's curves, red-first order.
std::vector<std::uint16_t> CurveCopy(const ConvColor1DTable* t, int k, int inBits) {
    const std::uint16_t* c = k == 0 ? t->curve1 : k == 1 ? t->curve2 : t->curve3;
    return std::vector<std::uint16_t>(c, c + (std::size_t{1} << inBits));
}

// Reference conversion: each stored sample through its curve, curves 1 and 3 exchanged for
// blue-first input, samples above the depth taken as its largest code.
TestImage Reference(const TestImage& src, QoroImageType outType,
                    const std::array<std::vector<std::uint16_t>, 3>& curves) {
    // Bits 20 to 23, the alignment code, come from the source and the rest from outType. The
    // conversion is thus expected to lay out its output rows with the input's alignment, whatever
    // alignment the output type names.
    TestImage out(src.width, src.height, (outType & ~0xF00000u) | (src.type & 0xF00000u));
    const bool blueFirst = (src.type & 0xFF00) == kLayoutBgr;
    for (int r = 0; r < src.height; ++r)
        for (int x = 0; x < src.width; ++x)
            for (int k = 0; k < 3; ++k) {
                // For blue-first input, samples 0, 1 and 2 use curves 2, 1 and 0, so the middle
                // curve stays where it is.
                const int curve = blueFirst ? 2 - k : k;
                // Capping also keeps the index inside the curve: at 12 bits a stored 5000 becomes
                // 4095, the last of 4096 entries.
                const int code = std::min(src.at(x, r, k), src.maxValue());
                out.set(x, r, k, curves[curve][code]);
            }
    return out;
}

TEST(ConvColor1D, CallerTablesClipAndConvertAtEveryDepthPair) {
    const int pairs[][2] = {{8, 8},  {8, 9},   {8, 12}, {8, 16},  {9, 8},
                            {12, 8}, {12, 12}, {16, 8}, {16, 16}, {10, 14}};
    const QoroImageType layouts[] = {kLayoutRgb, kLayoutBgr, kLayoutYcc};
    int seed = 0;
    for (const auto& pair : pairs)
        for (QoroImageType layout : layouts)
            for (int align : {0, 2}) {
                const int inBits = pair[0], outBits = pair[1];
                SCOPED_TRACE(testing::Message() << inBits << " -> " << outBits << " layout "
                                                << (layout >> 8) << " align " << align);
                const QoroImageType inType = WithLayout(MakeType(inBits, 3, align), layout);
                const QoroImageType outType = WithLayout(MakeType(outBits, 3, 0), layout);
                // The seed advances for each combination, so all 60 get their own tables, and the
                // same seed then drives the source image.
                Tables tables(inBits, ++seed);
                ConvColor1DTable* set = nullptr;
                // Fatal assertions are used here because the following lines dereference the set.
                ASSERT_EQ(CreateConvColor1D(inType, outType, tables.get(), &set), 0);
                ASSERT_NE(set, nullptr);
                EXPECT_EQ(set->inType, inType);
                EXPECT_EQ(set->outType, outType);
                // Clipping compares as unsigned 16-bit values: 0x8000 and above clip too.
                std::array<std::vector<std::uint16_t>, 3> expected;
                // For 8 output bits this is 255. For 16 it is 65535, so the clip leaves each entry
                // unchanged.
                const int outMax = (1 << outBits) - 1;
                for (int k = 0; k < 3; ++k) {
                    expected[k] = tables.curve[k];
                    for (auto& v : expected[k])
                        v = static_cast<std::uint16_t>(std::min<int>(v, outMax));
                    EXPECT_EQ(CurveCopy(set, k, inBits), expected[k]) << "curve " << k;
                }
                TestImage src = RandomImage(37, 5, inType, seed);
                const TestImage want = Reference(src, outType, expected);
                // The destination takes the reference image's type, which carries the source
                // alignment, while the call below still passes outType with alignment 0. The 0xEE
                // fill gives the pixels a known value before the conversion writes them.
                TestImage dst(37, 5, want.type, 0xEE);
                EXPECT_EQ(ExecuteConvColor1D(src.data(), dst.data(), 37, 5, inType, outType, set),
                          0);
                EXPECT_TRUE(SamePixels(dst, want));
                EXPECT_EQ(DeleteConvColor1D(&set), 0);
                EXPECT_EQ(set, nullptr);
            }
}

TEST(ConvColor1D, CaseTable) {
    // Each case builds one set, from coefficients or from constant tables, and spot-checks chosen
    // codes. Expected entries are pairs of input code and curve value.
    struct Case {
        const char* name;
        int inBits, outBits;
        QoroImageType layout;
        bool coefs;
        double c0, c1, c2;                            // coefficient curves
        int tableValue;                               // caller tables, -1: random
        std::vector<std::array<int, 2>> codeToEntry;  // expected curve1 entries
    };
    // Coefficient entries are the polynomial plus 0.5, truncated, then limited to the output
    // range. With slope 0.5, code 1 gives 1.0 and so 1, code 2 gives 1.5 and so 1, and code 3
    // gives 2.0 and so 2. With constant -10, code 9 gives -0.5 and becomes 0, while code 11 gives
    // 1.5 and becomes 1. With slope 100 at 12 bits, code 40 gives 4000 but code 41 reaches 4100
    // and is held at 4095.
    const Case cases[] = {
        {"identity 8",
         8,
         8,
         kLayoutRgb,
         true,
         0,
         1,
         0,
         0,
         {{0, 0}, {1, 1}, {128, 128}, {255, 255}}},
        {"identity 12", 12, 12, kLayoutRgb, true, 0, 1, 0, 0, {{0, 0}, {2049, 2049}, {4095, 4095}}},
        {"identity 16",
         16,
         16,
         kLayoutYcc,
         true,
         0,
         1,
         0,
         0,
         {{0, 0}, {40000, 40000}, {65535, 65535}}},
        {"half rounds up",
         8,
         8,
         kLayoutRgb,
         true,
         0,
         0.5,
         0,
         0,
         {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {255, 128}}},
        {"negative constant",
         8,
         8,
         kLayoutRgb,
         true,
         -10,
         1,
         0,
         0,
         {{0, 0}, {9, 0}, {10, 0}, {11, 1}, {255, 245}}},
        {"clips at 255", 8, 8, kLayoutRgb, true, 0, 2, 0, 0, {{127, 254}, {128, 255}, {255, 255}}},
        {"clips at 4095",
         8,
         12,
         kLayoutRgb,
         true,
         0,
         100,
         0,
         0,
         {{40, 4000}, {41, 4095}, {255, 4095}}},
        // j^2 formed exactly: 46341^2 and 65535^2 do not fit a signed 32-bit integer.
        {"exact square",
         16,
         16,
         kLayoutRgb,
         true,
         0,
         0,
         1.0 / 65536,
         0,
         {{256, 1}, {46341, 32768}, {65535, 65534}}},
        {"table 65535 at 8 bits", 8, 8, kLayoutRgb, false, 0, 0, 0, 65535, {{0, 255}, {255, 255}}},
        {"table 65535 at 12 bits",
         12,
         12,
         kLayoutRgb,
         false,
         0,
         0,
         0,
         65535,
         {{0, 4095}, {4095, 4095}}},
        {"table 40000 as unsigned",
         16,
         8,
         kLayoutRgb,
         false,
         0,
         0,
         0,
         40000,
         {{0, 255}, {65535, 255}}},
        {"table below the maximum kept", 8, 12, kLayoutRgb, false, 0, 0, 0, 4000, {{7, 4000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QoroImageType inType = WithLayout(MakeType(c.inBits, 3), c.layout);
        const QoroImageType outType = WithLayout(MakeType(c.outBits, 3), c.layout);
        ConvColor1DTable* set = nullptr;
        Tables tables(c.inBits);
        // Tables are filled for coefficient cases too, where the creation call does not receive
        // them.
        tables.fill(static_cast<std::uint16_t>(c.tableValue));
        const ConvColorCoefParam coefs = Coefs(c.c0, c.c1, c.c2);
        ASSERT_EQ(c.coefs ? CreateConvColorCoef(inType, outType, &coefs, &set)
                          : CreateConvColor1D(inType, outType, tables.get(), &set),
                  0);
        for (const auto& [code, entry] : c.codeToEntry) {
            // All three rows or tables hold the same values, so one expected list serves both the
            // first and the third curve.
            EXPECT_EQ(set->curve1[code], entry) << "code " << code;
            EXPECT_EQ(set->curve3[code], entry) << "code " << code;
        }
        DeleteConvColor1D(&set);
    }
}

// Every entry against the formula evaluated in long double with the square exact.
TEST(ConvColorCoef, CurvesFollowTheQuadraticRoundedHalfUpAndClipped) {
    // The column count stays zero from the value initialisation, and creation is still expected to
    // succeed.
    ConvColorCoefParam p{};
    const double rows[3][3] = {{-3.25, 0.75, 0.00001}, {7.5, 0.001, -1e-9}, {0.49, 2.0, 0.0}};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) p.coef[k][i] = rows[k][i];
    const QoroImageType inType = MakeType(16, 3), outType = MakeType(12, 3);
    ConvColor1DTable* set = nullptr;
    ASSERT_EQ(CreateConvColorCoef(inType, outType, &p, &set), 0);
    for (int k = 0; k < 3; ++k) {
        const std::vector<std::uint16_t> curve = CurveCopy(set, k, 16);
        for (std::uint32_t j = 0; j < 65536; ++j) {
            // The comparison is exact, so the grouping matters: 0.5 joins the constant first, then
            // the linear term, then the quadratic one. Floating-point addition is not associative,
            // and another order could move a value across an integer boundary. The square is
            // formed in 64 bits, since 65535 squared is 4294836225, and converts to double without
            // loss.
            const double v = ((rows[k][0] + 0.5) + rows[k][1] * j) +
                             rows[k][2] * static_cast<double>(std::uint64_t{j} * j);
            // Limits are applied before the cast, which truncates towards zero. In the third row,
            // code 0 gives 0.99 and so 0, code 2047 gives 4094.99 and so 4094, and code 2048 gives
            // 4096.99, which is held at 4095.
            const int want = v < 0 ? 0 : v > 4095 ? 4095 : static_cast<int>(v);
            if (curve[j] != want) {
                ADD_FAILURE() << "curve " << k << " code " << j << ": " << curve[j] << " not "
                              << want;
                // Stops at the first mismatch of a curve, since a wrong formula could otherwise
                // report up to 65536 failures.
                break;
            }
        }
    }
    DeleteConvColor1D(&set);
}

// Constant curves make the result independent of the random source, so each output sample reveals
// which table was applied to it.
TEST(ConvColor1D, FirstTableActsOnTheThirdSampleOfBlueFirstInput) {
    Tables tables(8);
    for (int j = 0; j < 256; ++j) {
        tables.curve[0][j] = 10;  // red
        tables.curve[1][j] = 20;
        tables.curve[2][j] = 30;  // blue
    }
    for (QoroImageType layout : {kLayoutRgb, kLayoutBgr}) {
        const QoroImageType type = WithLayout(MakeType(8, 3), layout);
        TestImage src = RandomImage(3, 2, type, 5);
        TestImage dst(3, 2, type);
        ASSERT_EQ(ApplyConvColor1D(src.data(), dst.data(), 3, 2, type, type, tables.get()), 0);
        const int first = layout == kLayoutBgr ? 30 : 10;
        EXPECT_EQ(dst.at(2, 1, 0), first);
        EXPECT_EQ(dst.at(2, 1, 1), 20);
        // The outer values are 10 and 30, so 40 minus the first gives the other: 30 for red-first,
        // 10 for blue-first.
        EXPECT_EQ(dst.at(2, 1, 2), 40 - first);
    }
}

// Identity tables expose how the index is formed. Sample 300 has to give 255, the clipped entry
// 300; indexing by its low byte would give 44 and by its high byte 1.
TEST(ConvColor1D, SixteenBitInputLooksUpTheWholeSampleForByteOutput) {
    Tables tables(16);
    for (int k = 0; k < 3; ++k)
        for (std::uint32_t j = 0; j < 65536; ++j)
            tables.curve[k][j] = static_cast<std::uint16_t>(j);
    const QoroImageType inType = MakeType(16, 3), outType = MakeType(8, 3);
    TestImage src(4, 1, inType);
    const int samples[] = {0, 200, 255, 256, 300, 65535, 1, 254, 40000, 7, 8, 9};
    // Twelve values fill four pixels of three channels: index 5 lands in pixel 1, channel 2.
    for (int i = 0; i < 12; ++i) src.set(i / 3, 0, i % 3, samples[i]);
    TestImage dst(4, 1, outType);
    ASSERT_EQ(ApplyConvColor1D(src.data(), dst.data(), 4, 1, inType, outType, tables.get()), 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(dst.at(i / 3, 0, i % 3), std::min(samples[i], 255)) << "sample " << samples[i];
}

// The tables hold 4096 entries, so the stored values 4096, 5000 and 65535 have to be capped before
// the lookup. The expectation has two limits: the inner one caps the index, the outer one clips
// the random 16-bit entry to the 12-bit output.
TEST(ConvColor1D, SamplesAboveTheDeclaredDepthReadTheLastEntry) {
    Tables tables(12, 9);
    const QoroImageType type = MakeType(12, 3);
    TestImage src(2, 1, type);
    const int samples[] = {4095, 4096, 65535, 0, 5000, 4094};
    for (int i = 0; i < 6; ++i) src.set(i / 3, 0, i % 3, samples[i]);
    TestImage dst(2, 1, type);
    ASSERT_EQ(ApplyConvColor1D(src.data(), dst.data(), 2, 1, type, type, tables.get()), 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dst.at(i / 3, 0, i % 3),
                  std::min<int>(tables.curve[i % 3][std::min(samples[i], 4095)], 4095))
            << "sample " << samples[i];
}

TEST(ConvColor1D, ConvertsInPlaceAtEqualSampleWidths) {
    // Input and output samples occupy the same number of bytes in each pair, including 16 to 10
    // bits, so a result can overwrite its source sample without reaching the next one.
    for (auto [inBits, outBits] : {std::pair{8, 8}, std::pair{12, 12}, std::pair{16, 10}}) {
        const QoroImageType inType = MakeType(inBits, 3, 2), outType = MakeType(outBits, 3);
        Tables tables(inBits, inBits);
        const TestImage src = RandomImage(35, 3, inType, 3);
        // The separate destination uses the input type so that it matches the in-place image in
        // type and row layout, which lets the two be compared directly.
        TestImage apart(35, 3, inType);
        ASSERT_EQ(ApplyConvColor1D(src.data(), apart.data(), 35, 3, inType, outType, tables.get()),
                  0);
        TestImage inPlace = src;
        ASSERT_EQ(
            ApplyConvColor1D(inPlace.data(), inPlace.data(), 35, 3, inType, outType, tables.get()),
            0);
        EXPECT_TRUE(SamePixels(inPlace, apart)) << inBits << " -> " << outBits;
    }
}

// Each type checked, the input before the output: the first failing test decides.
TEST(ConvColor1D, TypeChecksInOrder) {
    const QoroImageType ok = MakeType(8, 3);
    // Most rows break one property of one type. The last two break two at once to fix the
    // precedence: a bad input layout wins over a bad output channel count, and a bad channel count
    // wins over the variant bit.
    struct Case {
        QoroImageType in, out;
        int code;
    } cases[] = {
        {ok, ok, 0},
        {MakeType(8, 1), ok, 155},
        {MakeType(8, 4), ok, 155},
        {0x129, ok, 156},                   // 32-bit
        {WithLayout(ok, 0x0000), ok, 157},  // three channels, layout 0
        {WithLayout(ok, 0x0400), ok, 157},
        {ok | 0x10000, ok, 158},
        {ok | 0xA, ok, 129},       // depth code 10
        {ok | 0x300000, ok, 133},  // alignment code 3
        {ok, MakeType(8, 1), 155},
        {ok, ok | 0x20000, 158},
        {WithLayout(ok, 0x0500), MakeType(8, 1), 157},  // the input first
        {MakeType(8, 1) | 0x10000, ok, 155},            // channels before variant
    };
    Tables tables(16);
    const ConvColorCoefParam coefs = Coefs(0, 1, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in << " " << c.out);
        EXPECT_EQ(CheckConvColor1DTypes(c.in, c.out), c.code);
        // The holder starts with a non-null pointer that is not a table set, so finding null after
        // a failure proves that creation cleared it. It must never be dereferenced or freed, and
        // the deletion below relies on creation having replaced it.
        ConvColor1DTable* set = reinterpret_cast<ConvColor1DTable*>(&tables);
        EXPECT_EQ(CreateConvColor1D(c.in, c.out, tables.get(), &set), c.code);
        if (c.code) {
            EXPECT_EQ(set, nullptr);
        }
        // Releases a created set, or accepts the emptied holder after a failure, so the
        // coefficient call starts from null.
        DeleteConvColor1D(&set);
        EXPECT_EQ(CreateConvColorCoef(c.in, c.out, &coefs, &set), c.code);
        DeleteConvColor1D(&set);
    }
}

TEST(ConvColor1D, ArgumentChecksComeInOrderAndWriteNothing) {
    const QoroImageType type = MakeType(8, 3), deep = MakeType(12, 3);
    Tables tables(8);
    const ConvColorCoefParam coefs = Coefs(0, 1, 0);
    ConvColor1DTable* fromTables = nullptr;
    ConvColor1DTable* fromCoefs = nullptr;
    ASSERT_EQ(CreateConvColor1D(type, type, tables.get(), &fromTables), 0);
    ASSERT_EQ(CreateConvColorCoef(type, type, &coefs, &fromCoefs), 0);
    TestImage src = RandomImage(4, 4, type, 1);
    TestImage dst(4, 4, type, 0x5A);
    // Snapshot of the 0x5A-filled destination; the rejected calls below are compared against it
    // byte for byte.
    const TestImage untouched = dst;

    // Creation: nulls, then a missing table before the types are looked at.
    ConvColor1DTable* holder = nullptr;
    EXPECT_EQ(CreateConvColor1D(type, type, nullptr, &holder), 152);
    EXPECT_EQ(CreateConvColor1D(type, type, tables.get(), nullptr), 152);
    EXPECT_EQ(CreateConvColorCoef(type, type, nullptr, &holder), 152);
    EXPECT_EQ(CreateConvColorCoef(type, type, &coefs, nullptr), 152);
    // Only the middle table is missing, and both types passed with it are invalid, so 154 shows
    // that the tables are examined first.
    const std::uint16_t* missing[3] = {tables.ptr[0], nullptr, tables.ptr[2]};
    EXPECT_EQ(CreateConvColor1D(MakeType(8, 1), 0x129, missing, &holder), 154);
    EXPECT_EQ(holder, nullptr);

    // Conversion: 1D codes and coefficient codes.
    struct Case {
        const char* name;
        const void* s;
        void* d;
        std::uint32_t w, h;
        QoroImageType in, out;
        int code1D, codeCoef;
    } cases[] = {
        {"null source", nullptr, dst.data(), 4, 4, type, type, 152, 161},
        {"null destination", src.data(), nullptr, 4, 4, type, type, 152, 161},
        {"null before size", nullptr, dst.data(), 0, 4, type, type, 152, 161},
        {"zero width", src.data(), dst.data(), 0, 4, type, type, 153, 162},
        {"zero height before types", src.data(), dst.data(), 4, 0, MakeType(8, 1), type, 153, 162},
        {"bad type before mismatch", src.data(), dst.data(), 4, 4, type, MakeType(8, 4), 155, 155},
        {"other input type", src.data(), dst.data(), 4, 4, deep, type, 159, 163},
        {"other output type", src.data(), dst.data(), 4, 4, type, type | kRowOrderBottomUp, 159,
         163},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteConvColor1D(c.s, c.d, c.w, c.h, c.in, c.out, fromTables), c.code1D);
        EXPECT_EQ(ExecuteConvColorCoef(c.s, c.d, c.w, c.h, c.in, c.out, fromCoefs), c.codeCoef);
        EXPECT_EQ(dst.bytes, untouched.bytes);
    }
    EXPECT_EQ(ExecuteConvColor1D(src.data(), dst.data(), 4, 4, type, type, nullptr), 152);
    EXPECT_EQ(ExecuteConvColorCoef(src.data(), dst.data(), 4, 4, type, type, nullptr), 161);
    // Either family's table set runs under either execution when the types agree.
    EXPECT_EQ(ExecuteConvColorCoef(src.data(), dst.data(), 4, 4, type, type, fromTables), 0);

    // The curve step's own checks.
    EXPECT_EQ(RunConvColor1DTables(src.data(), dst.data(), 4, 4, type, type, tables.ptr[0], nullptr,
                                   tables.ptr[2]),
              154);
    // Three null curves together with a zero width give 153, so the size is checked before the
    // curves.
    EXPECT_EQ(
        RunConvColor1DTables(src.data(), dst.data(), 0, 4, type, type, nullptr, nullptr, nullptr),
        153);

    // A null holder address is an error, whereas a holder that contains null is accepted, which
    // makes a repeated deletion harmless.
    EXPECT_EQ(DeleteConvColor1D(nullptr), 152);
    EXPECT_EQ(DeleteConvColor1D(&fromTables), 0);
    EXPECT_EQ(fromTables, nullptr);
    EXPECT_EQ(DeleteConvColor1D(&fromTables), 0);  // empty holder
    EXPECT_EQ(DeleteConvColor1D(&fromCoefs), 0);
}

TEST(ConvColor1D, OneShotChecksBeforeAllocatingAndReleasesOnFailure) {
    const QoroImageType type = MakeType(12, 3);
    Tables tables(12);
    TestImage src = RandomImage(3, 3, type, 2);
    TestImage dst(3, 3, type);
    // A baseline is taken instead of expecting zero, so allocations already live do not affect the
    // comparison.
    const long live = KernelLiveAllocations();
    // The first allocation would fail: a zero width or a null argument must stop before it.
    KernelFailAllocationAfter(1);
    EXPECT_EQ(ApplyConvColor1D(src.data(), dst.data(), 0, 3, type, type, tables.get()), 153);
    EXPECT_EQ(ApplyConvColor1D(nullptr, dst.data(), 3, 3, type, type, tables.get()), 152);
    EXPECT_EQ(ApplyConvColor1D(src.data(), dst.data(), 3, 3, type, type, nullptr), 152);
    EXPECT_EQ(ApplyConvColor1D(src.data(), dst.data(), 3, 3, type, type, tables.get()), 40);
    EXPECT_EQ(KernelLiveAllocations(), live);
    // Zero disarms the injection, so the later calls can allocate normally.
    KernelFailAllocationAfter(0);
    EXPECT_EQ(ApplyConvColor1D(src.data(), dst.data(), 3, 3, type, MakeType(12, 1), tables.get()),
              155);
    EXPECT_EQ(ApplyConvColor1D(src.data(), dst.data(), 3, 3, type, type, tables.get()), 0);
    EXPECT_EQ(KernelLiveAllocations(), live);
}

TEST(ConvColor1D, EveryFailedAllocationGives40AndLeavesNothing) {
    const QoroImageType type = MakeType(10, 3);
    Tables tables(10);
    const ConvColorCoefParam coefs = Coefs(0, 1, 0);
    for (bool fromCoefs : {false, true})
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(testing::Message()
                         << (fromCoefs ? "coefficients" : "tables") << ", allocation " << n);
            const long live = KernelLiveAllocations();
            // A non-null start value shows that a failed creation resets the holder and does not
            // merely leave it alone.
            ConvColor1DTable* set = reinterpret_cast<ConvColor1DTable*>(&tables);
            KernelFailAllocationAfter(n);
            const int rc = fromCoefs ? CreateConvColorCoef(type, type, &coefs, &set)
                                     : CreateConvColor1D(type, type, tables.get(), &set);
            // Disarmed before the checks, so an injection that was not reached cannot spill into
            // later allocations.
            KernelFailAllocationAfter(0);
            EXPECT_EQ(rc, 40);
            EXPECT_EQ(set, nullptr);
            EXPECT_EQ(KernelLiveAllocations(), live);
        }
    ConvColor1DTable* set = nullptr;
    EXPECT_EQ(AllocConvColor1DTable(8, nullptr), 152);
    EXPECT_EQ(FreeConvColor1DTable(nullptr), 152);
    EXPECT_EQ(AllocConvColor1DTable(8, &set), 0);
    // A set that has only been allocated carries a zero input type; the creation calls are what
    // record the real types.
    EXPECT_EQ(set->inType, 0u);
    EXPECT_EQ(FreeConvColor1DTable(&set), 0);
}

}  // namespace
