/*
 * Exercises the three-sample colour matrix conversion, from its type checks and matrix preparation
 * to the pixel loops and the release of its state. Expected samples come either from worked
 * constants or from two formula functions written independently of the kernel: one for the
 * fixed-point linear path, one for the double polynomial path. Most pixel tests build a matrix,
 * run create, execute and delete through one helper, and read the result back sample by sample.
 * That helper also flips a kernel-wide switch that forces the plain loops, so it has to switch it
 * back before returning. The remaining tests pin error codes, their precedence, and what is left
 * behind after a failure.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/loops/conv_color_mtx_loops.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/ops/conv_color_mtx.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel_test_support.h"

namespace {

// Replaces only bits 8 to 15, so depth, sample count and row alignment carry over from the given
// type. The layout must already be in place in those bits, as 0x700 is.
QoroImageType WithLayout(QoroImageType type, QoroImageType layout) {
    return (type & ~0xFF00u) | layout;
}

// Only the three diagonal terms are 1; offsets and second-order terms stay 0 from the value
// initialisation, which keeps the matrix on the linear path.
ConvColorMtxParam Identity() {
    ConvColorMtxParam m{};
    for (int r = 0; r < 3; ++r) m.term[r][r] = 1.0;
    m.cols = 10;
    return m;
}

// Converts through a fresh state; the destination uses the input's row alignment.
TestImage Convert(const TestImage& src, QoroImageType outType, const ConvColorMtxParam& m,
                  bool fast = true) {
    // Bits 20 to 23 are taken from the source type. The execute call below still gets outType as
    // passed in, so the kernel has to space the destination rows by the input's alignment.
    TestImage dst(src.width, src.height, (outType & ~0xF00000u) | (src.type & 0xF00000u), 0xCC);
    ConvColorMtxState* state = nullptr;
    EXPECT_EQ(CreateConvColorMtx(src.type, outType, &m, &state), 0);
    // The switch outlives this call. The checks here are EXPECT, not ASSERT, so a failed
    // conversion still reaches the reset and cannot leave later conversions on the plain loops.
    SetKernelPlainLoopsOnly(!fast);
    EXPECT_EQ(ExecuteConvColorMtx(src.data(), dst.data(), src.width, src.height, src.type, outType,
                                  state),
              0);
    SetKernelPlainLoopsOnly(false);
    DeleteConvColorMtx(&state);
    return dst;
}

// Fraction bits of the quantised terms: 8 gives 9, 12 gives 13, then the count falls, 13 giving 12
// and 16 giving 9. Wider samples leave less room for the terms in a 32-bit sum.
int Shift(int inBits) {
    return inBits <= 12 ? inBits + 1 : 25 - inBits;
}

// The fixed-point formula with exact integers (no 32-bit limit), written from the formula alone.
int LinearOracle(const double* t, int x1, int x2, int x3, int inBits, int outBits) {
    const int s = Shift(inBits);
    const long double scale = std::ldexp(1.0L, s);
    // Terms lose their fraction toward zero, not to nearest: 0.299 at shift 9 is 153.088 and
    // becomes 153, and -0.299 becomes -153.
    const long long k0 = static_cast<long long>(std::trunc(t[0] * scale));
    const long long k1 = static_cast<long long>(std::trunc(t[1] * scale));
    const long long k2 = static_cast<long long>(std::trunc(t[2] * scale));
    // The offset is cut to a whole output step without scaling, which is why it is added only
    // after the shift.
    const long long o = static_cast<long long>(std::trunc(t[3]));
    // Half of 1 << s is added before dividing, so exact halves go up: 0.5 x 3 at shift 9 is (768 +
    // 256) / 512 = 2.
    long long v = k0 * x1 + k1 * x2 + k2 * x3 + (1LL << (s - 1));
    // Plain integer division would cut negatives toward zero, while an arithmetic shift goes down.
    // With s = 9, v = -1 gives -((1 + 511) / 512) = -1, not 0, and a positive offset makes that
    // difference visible.
    v = (v >= 0 ? v / (1LL << s) : -((-v + (1LL << s) - 1) / (1LL << s))) + o;  // floor division
    const long long top = (1LL << outBits) - 1;
    return static_cast<int>(v < 0 ? 0 : v > top ? top : v);
}

// The samples are 64-bit so that their products are exact: 65535 x 65535 = 4294836225 does not fit
// a signed 32-bit integer.
int PolyOracle(const double* t, long long x1, long long x2, long long x3, int outBits) {
    // The order of the additions is part of the expected result, since double sums depend on it.
    // The offset and the rounding half come first, then the terms by index.
    double v = (t[3] + 0.5) + t[0] * x1 + t[1] * x2 + t[2] * x3 + t[4] * (x1 * x1) +
               t[5] * (x2 * x2) + t[6] * (x3 * x3) + t[7] * (x1 * x2) + t[8] * (x2 * x3) +
               t[9] * (x1 * x3);
    const double top = (1 << outBits) - 1;
    // Clamping precedes the cast, so the value converted is within the output range and dropping
    // its fraction equals rounding down.
    return static_cast<int>(v < 0 ? 0 : v > top ? top : v);
}

bool MatchesOracle(const TestImage& src, const TestImage& dst, const ConvColorMtxParam& m,
                   bool linear) {
    for (int r = 0; r < src.height; ++r)
        for (int x = 0; x < src.width; ++x)
            for (int k = 0; k < 3; ++k) {
                // Samples are read by stored position, so the layout plays no part in the expected
                // value. The source must still hold its original samples, which rules out an image
                // converted in place.
                const int x1 = src.at(x, r, 0), x2 = src.at(x, r, 1), x3 = src.at(x, r, 2);
                const int want =
                    linear ? LinearOracle(m.term[k], x1, x2, x3, src.info.bits, dst.info.bits)
                           : PolyOracle(m.term[k], x1, x2, x3, dst.info.bits);
                if (dst.at(x, r, k) != want) {
                    ADD_FAILURE() << "pixel " << x << " row " << r << " sample " << k << ": "
                                  << dst.at(x, r, k) << " not " << want << " from " << x1 << ","
                                  << x2 << "," << x3;
                    // Stops at the first wrong sample, so a broken loop yields one message per
                    // image instead of thousands.
                    return false;
                }
            }
    return true;
}

TEST(ConvColorMtx, IdentityKeepsEverySampleAtEveryDepth) {
    // 12 and 13 sit on either side of the point where the shift stops growing. At each depth a
    // term of 1 becomes exactly 1 << s, and (x << s) plus the half, shifted back by s, is x again.
    for (int bits : {8, 9, 12, 13, 16}) {
        const QoroImageType type = MakeType(bits, 3, 1);
        const TestImage src = RandomImage(37, 3, type, bits);
        LinearMtx linear;
        const ConvColorMtxParam m = Identity();
        PrepareLinearMtx(&m, bits, &linear);
        EXPECT_EQ(linear.shift, Shift(bits));
        EXPECT_EQ(linear.k[1][1], 1 << Shift(bits));
        EXPECT_EQ(linear.k[0][1], 0);
        for (bool fast : {false, true})
            EXPECT_TRUE(SamePixels(Convert(src, type, m, fast), src)) << bits;
    }
}

TEST(ConvColorMtx, CaseTable) {
    struct Case {
        const char* name;
        int inBits, outBits;
        std::vector<std::pair<int, double>> terms;  // row 0, term index -> value
        std::array<int, 3> in;
        int out0;
    };
    // Expected values follow from the quantised terms. For the negative term, (512 x 200 - 153 x
    // 92 + 256) >> 9 = 173, whereas rounding -0.299 away from zero to -154 would give 172. For 12
    // to 8 bits, 4095 / 16 rounds to 256 and is then clamped to 255. A non-zero term at index 4 or
    // above moves a case to the polynomial path; the NaN at index 8 does not.
    const Case cases[] = {
        // 0.299 x 92 = 27.508 would round to 28; (153 x 92 + 256) >> 9 = 27.
        {"0.299 quantised to 153/512", 8, 8, {{0, 0.299}}, {92, 0, 0}, 27},
        {"negative term truncated toward zero", 8, 8, {{0, 1}, {1, -0.299}}, {200, 92, 0}, 173},
        {"offset 10.9 adds 10", 8, 8, {{0, 1}, {3, 10.9}}, {100, 0, 0}, 110},
        {"offset -0.7 adds 0", 8, 8, {{0, 1}, {3, -0.7}}, {0, 0, 0}, 0},
        {"half-way rounds up", 8, 8, {{0, 0.5}}, {3, 0, 0}, 2},
        {"negative clamps at 0", 8, 8, {{1, -1}}, {0, 200, 0}, 0},
        {"above the maximum clamps", 8, 12, {{0, 20}}, {255, 0, 0}, 4095},
        // 0.3 quantised with shift 9 (16-bit) and 12 (13-bit) lands below the rounded product.
        {"16-bit input shift 9", 16, 16, {{0, 0.3}}, {65535, 0, 0}, 19584},
        {"13-bit input shift 12", 13, 13, {{0, 0.3}}, {8191, 0, 0}, 2456},
        {"12 to 8 scale", 12, 8, {{0, 1.0 / 16}}, {4095, 0, 0}, 255},
        {"12 to 8 scale below", 12, 8, {{0, 1.0 / 16}}, {4000, 0, 0}, 250},
        // 32-bit sums would wrap negative and give 0; the exact sum clamps at the top.
        {"terms of 40 summed exactly", 16, 16, {{0, 40}, {1, 40}}, {65535, 65535, 0}, 65535},
        {"term of 40 at 12 bits", 12, 12, {{0, 40}, {1, -40}, {2, 0.5}}, {4095, 4095, 100}, 50},
        {"polynomial sum of 1.5 rounds up", 8, 8, {{4, 0.375}}, {2, 0, 0}, 2},
        // (2^53 + 0.5) + 1 stays 2^53 in double, so t4 cancels it to 0; summing the sample
        // terms first would give 1.
        {"polynomial sum in the stated order",
         8,
         8,
         {{3, 0x1p53}, {0, 1}, {4, -0x1p53}},
         {1, 0, 0},
         0},
        {"polynomial products exact", 16, 16, {{7, 1.0 / 65536}}, {65535, 65535, 0}, 65534},
        {"polynomial clamps at 0", 8, 8, {{9, -1}}, {3, 0, 3}, 0},
        {"NaN term counts as 0",
         8,
         8,
         {{0, 1}, {8, std::numeric_limits<double>::quiet_NaN()}},
         {77, 1, 1},
         77},
        {"huge linear term saturates", 8, 8, {{0, 1e300}}, {1, 0, 0}, 255},
        {"huge term times 0", 8, 8, {{0, 1e300}, {1, 1}}, {0, 9, 0}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The column count stays 0 here, yet the cases with terms at index 4 and above still
        // expect them to count, so the result must depend on the term values alone.
        ConvColorMtxParam m{};
        for (auto [i, v] : c.terms) m.term[0][i] = v;
        const QoroImageType inType = MakeType(c.inBits, 3), outType = MakeType(c.outBits, 3);
        TestImage src(10, 1, inType);
        // All ten pixels are equal, so the expected value must come out whether a position is
        // handled by a vector step or by the scalar remainder.
        for (int x = 0; x < 10; ++x)
            for (int k = 0; k < 3; ++k) src.set(x, 0, k, c.in[k]);
        for (bool fast : {false, true}) {
            const TestImage dst = Convert(src, outType, m, fast);
            for (int x = 0; x < 10; ++x) EXPECT_EQ(dst.at(x, 0, 0), c.out0) << "pixel " << x;
        }
    }
}

TEST(ConvColorMtx, DegreeCountsTheHighestNonZeroTermOfAnyRow) {
    // There is no threshold: 1e-12 in any second-order slot already makes the degree 2, and so
    // does infinity. Negative zero and NaN count as absent, and an offset alone stays at degree 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int row, term;
        double value;
        int degree;
    } cases[] = {{0, 0, 0.0, 1},
                 {2, 3, 5.0, 1},
                 {1, 4, 1e-12, 2},
                 {2, 9, -1.0, 2},
                 {0, 9, nan, 1},
                 {1, 5, -0.0, 1},
                 {0, 6, std::numeric_limits<double>::infinity(), 2}};
    for (const Case& c : cases) {
        ConvColorMtxParam m = Identity();
        m.term[c.row][c.term] = c.value;
        EXPECT_EQ(GetMtxDegree(&m), c.degree) << "row " << c.row << " term " << c.term;
    }
}

// One row's t4 sends all three down the polynomial path: there t3 = 0.7 is added with the
// rounding half instead of being truncated away.
TEST(ConvColorMtx, OneSecondOrderTermSwitchesEveryRow) {
    ConvColorMtxParam m = Identity();
    m.term[1][3] = 0.7;
    const QoroImageType type = MakeType(8, 3);
    TestImage src(1, 1, type);
    src.set(0, 0, 0, 10);
    src.set(0, 0, 1, 20);
    src.set(0, 0, 2, 30);
    // On the linear path the offset 0.7 is cut to 0, so 20 stays 20.
    EXPECT_EQ(Convert(src, type, m).at(0, 0, 1), 20);
    // The term adds only 1e-9 x 10 x 10 to the third row, too little to change it. The second row
    // still changes, to 20 + 0.7 + 0.5 = 21.2, stored as 21.
    m.term[2][4] = 1e-9;
    const TestImage poly = Convert(src, type, m);
    EXPECT_EQ(poly.at(0, 0, 0), 10);
    EXPECT_EQ(poly.at(0, 0, 1), 21);
    EXPECT_EQ(poly.at(0, 0, 2), 30);
}

// Random matrices against the oracles, fast and plain loops byte for byte, at the widths that
// straddle the vector steps, every layout, padded rows, clamps at both ends, and in place.
TEST(ConvColorMtx, FastAndPlainLoopsAgreeWithTheFormula) {
    const int widths[] = {1, 2, 3, 7, 8, 9, 17, 35, 36, 37, 1000};
    const int pairs[][2] = {{8, 8}, {8, 9}, {8, 12}, {16, 8}, {12, 12}, {16, 16}, {13, 9}, {10, 8}};
    const QoroImageType layouts[] = {kLayoutRgb, kLayoutBgr, kLayoutYcc};
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> term(-1.5, 2.5), offset(-60, 60);
    int n = 0;
    for (bool linear : {true, false})
        for (const auto& pair : pairs)
            for (int width : widths) {
                const int inBits = pair[0], outBits = pair[1];
                // Layout and alignment move together with n. Because there are 11 widths, the
                // starting point shifts from one depth pair to the next, and every width meets all
                // three layouts.
                const QoroImageType layout = layouts[n % 3];
                const int align = n % 3;
                ++n;
                SCOPED_TRACE(testing::Message() << (linear ? "linear " : "polynomial ") << inBits
                                                << " -> " << outBits << " width " << width);
                ConvColorMtxParam m{};
                for (int r = 0; r < 3; ++r) {
                    // Scaling by the ratio of the two ranges makes a full-scale input reach
                    // between -1.5 and 2.5 times the output range per term, so both clamps are hit
                    // at any depth pair.
                    for (int i = 0; i < 3; ++i)
                        m.term[r][i] = term(rng) * std::ldexp(1.0, outBits - inBits);
                    m.term[r][3] = offset(rng);
                    // Leaving terms 4 to 9 at 0 is what keeps the linear runs on the linear path;
                    // the same flag later selects the matching formula. The factor makes x * x
                    // count as about a quarter of x at full scale.
                    if (!linear)
                        for (int i = 4; i < 10; ++i)
                            m.term[r][i] = term(rng) * std::ldexp(1.0, -inBits - 2);
                }
                const QoroImageType inType = WithLayout(MakeType(inBits, 3, align), layout);
                const QoroImageType outType = WithLayout(MakeType(outBits, 3), layout);
                const TestImage src = RandomImage(width, 3, inType, static_cast<std::uint32_t>(n));
                const TestImage fast = Convert(src, outType, m, true);
                const TestImage plain = Convert(src, outType, m, false);
                // Only the plain result is compared with the formula; equality with the fast
                // result extends that check to both loops.
                EXPECT_TRUE(SamePixels(fast, plain));
                EXPECT_TRUE(MatchesOracle(src, plain, m, linear));
                // With equal sample sizes each output pixel covers exactly the bytes of its own
                // input pixel, so source and destination may be one buffer. This run uses the
                // default loops, since the helper has reset the switch.
                if (BytesPerSample(inBits) == BytesPerSample(outBits)) {
                    TestImage inPlace = src;
                    ConvColorMtxState* state = nullptr;
                    ASSERT_EQ(CreateConvColorMtx(inType, outType, &m, &state), 0);
                    ASSERT_EQ(ExecuteConvColorMtx(inPlace.data(), inPlace.data(), width, 3, inType,
                                                  outType, state),
                              0);
                    DeleteConvColorMtx(&state);
                    EXPECT_TRUE(SamePixels(inPlace, plain)) << "in place";
                }
            }
}

TEST(ConvColorMtx, SampleOrderIsTheStoredOrderForEveryLayout) {
    // The matrix reverses the three samples. If the kernel reordered samples by layout, at least
    // one of the layouts would no longer give a plain swap of first and third.
    ConvColorMtxParam m{};
    m.term[0][2] = 1.0;  // first output takes the third stored sample
    m.term[1][1] = 1.0;
    m.term[2][0] = 1.0;
    for (QoroImageType layout : {kLayoutRgb, kLayoutBgr, kLayoutYcc}) {
        const QoroImageType type = WithLayout(MakeType(8, 3), layout);
        const TestImage src = RandomImage(9, 2, type, 4);
        const TestImage dst = Convert(src, type, m);
        for (int x = 0; x < 9; ++x) {
            EXPECT_EQ(dst.at(x, 1, 0), src.at(x, 1, 2));
            EXPECT_EQ(dst.at(x, 1, 2), src.at(x, 1, 0));
        }
    }
}

TEST(ConvColorMtx, ChecksComeInOrderAndWriteNothing) {
    const QoroImageType ok = MakeType(8, 3), deep = MakeType(16, 3);
    const ConvColorMtxParam m = Identity();
    struct TypeCase {
        QoroImageType in, out;
        int code;
    } types[] = {
        {ok, ok, 0},
        {MakeType(8, 1), ok, 166},
        {0x129, ok, 167},
        {WithLayout(ok, 0), ok, 168},
        {WithLayout(ok, 0x700), ok, 168},
        {ok | 0x20000, ok, 169},
        {ok | 0xC, ok, 129},
        {ok | 0x3000000, ok, 134},
        {ok, MakeType(8, 4), 166},
        {WithLayout(ok, 0x400), MakeType(8, 1), 168},  // the input first
    };
    for (const TypeCase& c : types) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in << " " << c.out);
        EXPECT_EQ(CheckConvColorMtxTypes(c.in, c.out), c.code);
        // Starts from a non-null dummy pointer, so finding null after a failed create proves that
        // the kernel cleared it. The delete below then receives either a real state or null.
        ConvColorMtxState* state = reinterpret_cast<ConvColorMtxState*>(&types);
        EXPECT_EQ(CreateConvColorMtx(c.in, c.out, &m, &state), c.code);
        if (c.code) {
            EXPECT_EQ(state, nullptr);
        }
        DeleteConvColorMtx(&state);
    }

    ConvColorMtxState* state = nullptr;
    EXPECT_EQ(CreateConvColorMtx(ok, ok, nullptr, &state), 164);
    EXPECT_EQ(CreateConvColorMtx(ok, ok, &m, nullptr), 164);
    // A column count of 4 must arrive in the state unchanged. The state also keeps both types,
    // which execute compares with its own arguments to report 163.
    ConvColorMtxParam withCols = m;
    withCols.cols = 4;
    ASSERT_EQ(CreateConvColorMtx(ok, deep, &withCols, &state), 0);
    EXPECT_EQ(state->inType, ok);
    EXPECT_EQ(state->outType, deep);
    EXPECT_EQ(state->matrix.cols, 4);
    EXPECT_EQ(state->matrix.term[2][2], 1.0);

    const TestImage src = RandomImage(4, 4, ok, 3);
    TestImage dst(4, 4, deep, 0x77);
    const TestImage untouched = dst;
    // The rows fix the precedence: null pointers, then zero size, then invalid types, and last a
    // valid type that differs from the state's. A row with two faults must report the earlier one,
    // such as 165 for zero width with a bad input type.
    struct Case {
        const char* name;
        const void* s;
        void* d;
        std::uint32_t w, h;
        QoroImageType in, out;
        int code;
    } cases[] = {
        {"null source", nullptr, dst.data(), 4, 4, ok, deep, 164},
        {"null destination", src.data(), nullptr, 4, 4, ok, deep, 164},
        {"null before size", src.data(), nullptr, 0, 0, ok, deep, 164},
        {"zero height", src.data(), dst.data(), 4, 0, ok, deep, 165},
        {"zero width before types", src.data(), dst.data(), 0, 4, 0x129, deep, 165},
        {"bad type before mismatch", src.data(), dst.data(), 4, 4, ok, 0x12A, 129},
        {"other output type", src.data(), dst.data(), 4, 4, ok, ok, 163},
        {"other input type", src.data(), dst.data(), 4, 4, deep, deep, 163},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExecuteConvColorMtx(c.s, c.d, c.w, c.h, c.in, c.out, state), c.code);
        // Compared after each call, so even a rejected call that wrote a single byte before
        // returning is caught.
        EXPECT_EQ(dst.bytes, untouched.bytes);
    }
    EXPECT_EQ(ExecuteConvColorMtx(src.data(), dst.data(), 4, 4, ok, deep, nullptr), 164);
    EXPECT_EQ(RunConvColorMtx(src.data(), dst.data(), 4, 4, ok, deep, nullptr), 164);
    EXPECT_EQ(RunConvColorMtx(src.data(), dst.data(), 4, 0, ok, deep, &m), 165);

    // A null address is an error, but an address holding null is not. Delete clears the caller's
    // pointer, so calling it twice is harmless.
    EXPECT_EQ(DeleteConvColorMtx(nullptr), 164);
    EXPECT_EQ(DeleteConvColorMtx(&state), 0);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(DeleteConvColorMtx(&state), 0);
}

TEST(ConvColorMtx, FailedAllocationGives40AndLeavesNothing) {
    const QoroImageType type = MakeType(8, 3);
    const ConvColorMtxParam m = Identity();
    // The baseline is taken before the failure is armed, so anything create allocated and did not
    // release shows up as a higher count.
    long live = KernelLiveAllocations();
    ConvColorMtxState* state = reinterpret_cast<ConvColorMtxState*>(&live);
    KernelFailAllocationAfter(1);
    EXPECT_EQ(CreateConvColorMtx(type, type, &m, &state), 40);
    // Disarms the forced failure, which would otherwise reach allocations made later.
    KernelFailAllocationAfter(0);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(KernelLiveAllocations(), live);
    EXPECT_EQ(AllocConvColorMtxState(nullptr), 164);
}

TEST(ConvColorMtx, Fits32OnlyWhereEveryStoredSampleStaysInside) {
    // At 16 bits three terms of 21 keep the sum inside 32 bits, three of 22 do not.
    ConvColorMtxParam m{};
    // At shift 9, 21 becomes 10752, and 3 x 10752 x 65535 = 2113896960 stays below the limit of
    // 2147483647.
    for (int i = 0; i < 3; ++i) m.term[0][i] = 21;
    LinearMtx linear;
    PrepareLinearMtx(&m, 16, &linear);
    EXPECT_TRUE(LinearMtxFits32(linear, 65535));
    m.term[0][1] = 22;
    m.term[0][2] = 22;
    // Magnitudes count here, not signed sums: 3 x 11264 x 65535 = 2214558720 is refused although
    // the -22 would pull the real sum down. With samples up to 255 the same terms fit easily.
    m.term[0][0] = -22;
    PrepareLinearMtx(&m, 16, &linear);
    EXPECT_FALSE(LinearMtxFits32(linear, 65535));
    EXPECT_TRUE(LinearMtxFits32(linear, 255));
    // The offset alone is past the 32-bit range, so the row is refused even for small samples. It
    // must be kept as a 64-bit value, not clipped.
    m.term[1][3] = 3e9;
    PrepareLinearMtx(&m, 16, &linear);
    EXPECT_EQ(linear.offset[1], 3000000000LL);
    EXPECT_FALSE(LinearMtxFits32(linear, 255));
    // Infinite terms saturate at 2^44 in magnitude and NaN becomes 0. At that bound three products
    // with 16-bit samples still total less than 2^62, inside a 64-bit sum.
    m.term[2][2] = -std::numeric_limits<double>::infinity();
    m.term[2][1] = std::numeric_limits<double>::quiet_NaN();
    PrepareLinearMtx(&m, 8, &linear);
    EXPECT_EQ(linear.k[2][2], -(std::int64_t{1} << 44));
    EXPECT_EQ(linear.k[2][1], 0);
}

}  // namespace
