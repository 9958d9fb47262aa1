/*
 * Tests how channel curves become lookup tables, how one curve set is composed onto another, and
 * how planes are smoothed and stored as bytes. A curve is a cubic, a table or, for other types,
 * the identity; expanding it yields 4096 entries limited to 0..4095. Composition is checked
 * against a separate oracle by comparing expanded tables, since the same curve can be held as
 * coefficients or as a table. The plane tests use small inputs whose filtered values can be worked
 * out by hand.
 */
#include "setuprecords/setup_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// p0 to p3 are the factors of 1, x, x^2 and x^3. The table stays zero, so a cubic wrongly read as
// a table would expand to zeros.
ChannelCurve Cubic(double p0, double p1, double p2, double p3) {
    ChannelCurve c{};
    c.type = kCurveCubic;
    c.p[0] = p0;
    c.p[1] = p1;
    c.p[2] = p2;
    c.p[3] = p3;
    return c;
}

// The coefficients already describe y = x, so expanding or composing such a curve can be compared
// with the plain code values.
ChannelCurve Typed(int type) {
    ChannelCurve c = Cubic(0.0, 1.0, 0.0, 0.0);
    c.type = type;
    return c;
}

// A table that wanders outside 0..4095 at both ends.
ChannelCurve WildTable() {
    ChannelCurve c{};
    c.type = kCurveTable;
    // The entries fall with a small ripple: entry 100 is 4095 - 100 + 2 x 3 = 4001, and entry 2 is
    // 4099, already above the limit.
    for (int j = 0; j < kDensityCodes; ++j)
        c.table[j] = static_cast<std::int16_t>(4095 - j + (j % 7) * 3);
    c.table[0] = 5000;
    c.table[1] = -7;
    c.table[4095] = 32767;
    return c;
}

// Puts the same curve into all three channels and returns the table of the first. The tables start
// as -1, a value no limited entry can have, so an unwritten entry stands out.
std::vector<std::int16_t> Lut(const ChannelCurve& c) {
    auto set = std::make_unique<ChannelCurveSet>();
    (*set)[0] = (*set)[1] = (*set)[2] = c;
    std::vector<std::int16_t> tables(kChannelTableEntries, -1);
    BuildCurveLuts(ChannelTables(tables.data(), tables.size()), *set);
    return std::vector<std::int16_t>(tables.begin(), tables.begin() + kDensityCodes);
}

int Limit(double v) {
    // NaN and values outside the range are handled before the cast, because converting them to int
    // would be undefined.
    if (std::isnan(v) || v <= 0.0) return 0;
    return v >= 4095.0 ? 4095 : static_cast<int>(v);
}

// Each case is worked out by hand. Gain 2 gives 4096 at code 2048, limited to 4095; the cubic term
// gives 16^3 / 4096 = 1 at code 16, but 3375 / 4096 truncates to 0 at 15. A value beyond any
// integer takes the nearer limit, and NaN becomes 0.
TEST(BuildCurveLuts, TruncatesThenLimitsEveryEntry) {
    const struct {
        const char* name;
        ChannelCurve curve;
        std::vector<std::pair<int, int>> entries;
    } cases[] = {
        {"offset -100", Cubic(-100.0, 1.0, 0, 0), {{0, 0}, {100, 0}, {101, 1}, {4095, 3995}}},
        {"gain 2", Cubic(0.0, 2.0, 0, 0), {{2047, 4094}, {2048, 4095}, {4095, 4095}}},
        {"gain 10", Cubic(0.0, 10.0, 0, 0), {{409, 4090}, {410, 4095}, {4095, 4095}}},
        {"fraction truncated", Cubic(0.75, 1.0, 0, 0), {{0, 0}, {7, 7}}},
        {"cubic term", Cubic(0.0, 0.0, 0.0, 1.0 / 4096.0), {{16, 1}, {15, 0}, {256, 4095}}},
        {"coefficient far beyond any integer", Cubic(1e300, 0, 0, 0), {{0, 4095}, {4095, 4095}}},
        {"NaN coefficient", Cubic(std::numeric_limits<double>::quiet_NaN(), 1, 0, 0), {{5, 0}}},
        {"table limited", WildTable(), {{0, 4095}, {1, 0}, {2, 4095}, {100, 4001}, {4095, 4095}}},
        {"type 0 identity", Typed(kCurveNone), {{0, 0}, {1234, 1234}, {4095, 4095}}},
        {"other type identity", Typed(7), {{3, 3}, {4095, 4095}}},
    };
    for (const auto& c : cases) {
        const auto lut = Lut(c.curve);
        for (auto [j, v] : c.entries) EXPECT_EQ(lut[j], v) << c.name << " entry " << j;
    }
}

TEST(BuildCurveLuts, ReachesTheTopFromCode410AtGainTen) {
    const auto lut = Lut(Cubic(0.0, 10.0, 0, 0));
    // Looks at the whole upper part, because a wrapped 16-bit value could turn up at codes the few
    // listed entries miss: 10 x 4095 = 40950 does not fit.
    for (int j = 410; j < kDensityCodes; ++j) ASSERT_EQ(lut[j], 4095) << j;
    EXPECT_EQ(lut[409], 4090);
}

TEST(SaturatingTrunc, TruncatesInRangeAndSaturatesBeyond) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(SaturatingTrunc<std::int32_t>(-2.7), -2);
    EXPECT_EQ(SaturatingTrunc<std::int32_t>(2.7), 2);
    // The fraction is cut before the range matters: 2147483647.9 truncates to a valid value, while
    // 2147483648.0 saturates. The same holds at the lower end for -2147483648.9.
    EXPECT_EQ(SaturatingTrunc<std::int32_t>(2147483647.9), 2147483647);
    EXPECT_EQ(SaturatingTrunc<std::int32_t>(2147483648.0), 2147483647);
    EXPECT_EQ(SaturatingTrunc<std::int32_t>(-2147483648.9), -2147483647 - 1);
    EXPECT_EQ(SaturatingTrunc<std::int32_t>(-inf), -2147483647 - 1);
    EXPECT_EQ(SaturatingTrunc<std::int32_t>(nan), 0);
    EXPECT_EQ(SaturatingTrunc<std::int16_t>(40000.0), 32767);
    EXPECT_EQ(SaturatingTrunc<std::uint8_t>(255.99), 255);
    EXPECT_EQ(SaturatingTrunc<std::uint8_t>(256.0), 255);
    EXPECT_EQ(SaturatingTrunc<std::uint8_t>(-0.5), 0);
    EXPECT_EQ(SaturatingTrunc<std::uint8_t>(inf), 255);
}

TEST(BuildCurveLuts, ExpandsEachChannelFromItsOwnRecord) {
    auto set = std::make_unique<ChannelCurveSet>();
    (*set)[0] = Cubic(1, 1, 0, 0);
    (*set)[1] = Typed(kCurveNone);
    (*set)[2] = Cubic(-1, 1, 0, 0);
    std::vector<std::int16_t> tables(kChannelTableEntries);
    BuildCurveLuts(ChannelTables(tables.data(), tables.size()), *set);
    // The tables lie one after the other, 4096 entries apart. Code 10 gives 11, 10 and 9, so
    // swapped channels or a shared record would show.
    EXPECT_EQ(tables[10], 11);
    EXPECT_EQ(tables[4096 + 10], 10);
    EXPECT_EQ(tables[8192 + 10], 9);
}

// The composed curve as the rules define it: analytic (the real composition S(D(x))) when both
// are cubics and one is linear, the tables of both otherwise, a table entry used as an index
// limited to 0..4095.
std::vector<std::int16_t> Oracle(const ChannelCurve& d, const ChannelCurve& s) {
    // Any source type but cubic and table leaves the destination as it is, so this test comes
    // first and also covers two curves without effect.
    const bool sActs = s.type == kCurveCubic || s.type == kCurveTable;
    if (!sActs) return Lut(d);
    if (d.type == kCurveNone) return Lut(s);
    auto poly = [](const double* p, double x) {
        return p[0] + p[1] * x + p[2] * x * x + p[3] * x * x * x;
    };
    // A table's coefficients are zero here and would look linear too, which is why the types are
    // tested again before the analytic branch.
    const bool dLinear = d.p[2] == 0.0 && d.p[3] == 0.0;
    const bool sLinear = s.p[2] == 0.0 && s.p[3] == 0.0;
    std::vector<std::int16_t> out(kDensityCodes);
    // The inner value is neither truncated nor limited. With D = 100 + 0.5x and S = 3 + 2x, code 1
    // gives S(100.5) = 204; going through the tables would give S(100) = 203.
    if (d.type == kCurveCubic && s.type == kCurveCubic && (dLinear || sLinear)) {
        for (int j = 0; j < kDensityCodes; ++j)
            out[j] = static_cast<std::int16_t>(Limit(poly(s.p, poly(d.p, j))));
        return out;
    }
    const auto lutD = Lut(d);
    const auto lutS = Lut(s);
    // Entries of the first table are already within 0..4095, so they can index the second
    // directly.
    for (int j = 0; j < kDensityCodes; ++j) out[j] = lutS[lutD[j]];
    return out;
}

TEST(ComposeCurveSets, MatchesTheOracleForEveryTypePairAndLayout) {
    // Coefficients of powers of two keep every value exact, so the analytic results do not
    // depend on rounding.
    const struct {
        const char* name;
        ChannelCurve curve;
    } dests[] = {{"none", Typed(kCurveNone)},
                 {"linear", Cubic(100.0, 0.5, 0, 0)},
                 {"quadratic", Cubic(10.0, 0.5, 1.0 / 8192, 0)},
                 {"table", WildTable()}},
      sources[] = {{"none", Typed(kCurveNone)},
                   {"linear", Cubic(3.0, 2.0, 0, 0)},
                   {"cubic", Cubic(-50.0, 0.5, 1.0 / 4096, 1.0 / 67108864)},
                   {"table", WildTable()}};
    for (const auto& d : dests) {
        for (const auto& s : sources) {
            // Layout 0 passes the compact records, layout 1 the full channel records with their
            // tables.
            for (int layout : {0, 1}) {
                if (layout == 0 && s.curve.type == kCurveTable) continue;  // compact: no table
                const std::string name =
                    std::string(d.name) + " then " + s.name + " layout " + std::to_string(layout);
                auto dest = std::make_unique<ChannelCurveSet>();
                (*dest)[0] = (*dest)[1] = (*dest)[2] = d.curve;
                auto source = std::make_unique<ChannelCurveSet>();
                (*source)[0] = (*source)[1] = (*source)[2] = s.curve;
                ChannelCoefSet compact{};
                for (auto& c : compact) {
                    c.type = s.curve.type;
                    std::memcpy(c.p, s.curve.p, sizeof c.p);
                }
                // The source goes in as an untyped pointer, so only the layout number tells the
                // composition how to step through it; the two must agree.
                const void* src =
                    layout == 0 ? static_cast<const void*>(compact.data()) : source.get();
                ASSERT_EQ(ComposeCurveSets(dest.get(), src, layout), 0) << name;
                // Taken from the original curves, since the destination set has been overwritten
                // by now.
                const auto expected = Oracle(d.curve, s.curve);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(Lut((*dest)[c]), expected) << name << " channel " << c;
                // A table is needed when either curve is one, or when neither cubic is linear: a
                // quadratic under a cubic has degree 6, which four coefficients cannot hold.
                const bool table =
                    d.curve.type == kCurveTable || s.curve.type == kCurveTable ||
                    (d.curve.type == kCurveCubic && std::string(d.name) == "quadratic" &&
                     std::string(s.name) == "cubic");
                // A source without effect must leave the destination's type alone, so that case is
                // decided before the table rule.
                const int type = s.curve.type == kCurveNone ? d.curve.type
                                 : table                    ? kCurveTable
                                                            : kCurveCubic;
                EXPECT_EQ((*dest)[0].type, type) << name;
            }
        }
    }
}

TEST(ComposeCurveSets, KeepsOffsetAndGainCurvesAnalytic) {
    auto dest = std::make_unique<ChannelCurveSet>();
    (*dest)[0] = (*dest)[1] = (*dest)[2] = Cubic(100, 1.0, 0, 0);
    ChannelCoefSet source{};
    for (auto& c : source) {
        c.type = kCurveCubic;
        c.p[1] = 2.0;
    }
    // 2 x (100 + x) = 200 + 2x, held as coefficients with no table and no rounding.
    ASSERT_EQ(ComposeCurveSets(dest.get(), source.data(), kCompactSource), 0);
    for (const auto& c : *dest) {
        EXPECT_EQ(c.type, kCurveCubic);
        EXPECT_EQ(c.p[0], 200.0);
        EXPECT_EQ(c.p[1], 2.0);
        EXPECT_EQ(c.p[2], 0.0);
        EXPECT_EQ(c.p[3], 0.0);
    }
    // D linear under a cubic S: the exact cubic S(d0 + d1 x).
    (*dest)[0] = Cubic(2.0, 3.0, 0, 0);
    auto cubic = std::make_unique<ChannelCurveSet>();
    (*cubic)[0] = Cubic(1.0, 1.0, 1.0, 1.0);
    (*cubic)[1] = (*cubic)[2] = Typed(kCurveNone);
    // Channels 1 and 2 have a source of type none; only channel 0 changes.
    ASSERT_EQ(ComposeCurveSets(dest.get(), cubic.get(), kChannelSource), 0);
    // 1 + (2 + 3x) + (2 + 3x)^2 + (2 + 3x)^3 = 15 + 51x + 63x^2 + 27x^3
    EXPECT_EQ((*dest)[0].p[0], 15.0);
    EXPECT_EQ((*dest)[0].p[1], 51.0);
    EXPECT_EQ((*dest)[0].p[2], 63.0);
    EXPECT_EQ((*dest)[0].p[3], 27.0);
}

// Channels are composed in order, and the type is checked as each is reached. A failure in channel
// 1 therefore leaves channel 0 changed, and a caller must not take 209 to mean that the set is
// untouched.
TEST(ComposeCurveSets, Reports209ForABadLayoutOrDestinationType) {
    auto dest = std::make_unique<ChannelCurveSet>();
    (*dest)[0] = Cubic(0, 1, 0, 0);
    (*dest)[1] = Typed(5);
    (*dest)[2] = Cubic(0, 1, 0, 0);
    ChannelCoefSet source{};
    for (auto& c : source) {
        c.type = kCurveCubic;
        c.p[0] = 10.0;
        c.p[1] = 1.0;
    }
    EXPECT_EQ(ComposeCurveSets(dest.get(), source.data(), 2), kSetupBadCurve);
    EXPECT_EQ((*dest)[0].p[0], 0.0) << "nothing done for a bad layout";
    EXPECT_EQ(ComposeCurveSets(dest.get(), source.data(), kCompactSource), kSetupBadCurve);
    // S(D(0)) = 10 + 0, so channel 0 had been composed before the error.
    EXPECT_EQ((*dest)[0].p[0], 10.0) << "the channel before stays composed";
    EXPECT_EQ((*dest)[1].type, 5);
    EXPECT_EQ((*dest)[2].p[0], 0.0) << "the channel after is not reached";
}

// Owns the samples and a plane record that points into them. Copying it copies the pointer as
// well, so a copy still refers to the first object's samples until its data pointer is set again.
struct Plane {
    std::vector<double> values;
    ImagePlaneF64 plane;
    Plane(int width, int height, double fill)
        : values(static_cast<std::size_t>(width) * height, fill) {
        plane = {values.data(), static_cast<std::int16_t>(width),
                 static_cast<std::int16_t>(height)};
    }
};

// With divisor 4 and feedback 3 a step gives (7 + 3 x 7) / 4 = 7, so a constant plane stays put.
// The -1 lies in the two border rows and columns; if it entered the recursion, values near it
// would leave 7.
TEST(SmoothPlaneRecursive, KeepsAConstantPlaneWhenTheDivisorIsTheFeedbackPlusOne) {
    Plane p(9, 6, 7.0);
    p.values[9 * 6 - 1] = -1.0;  // inside the border: overwritten by the fill
    EXPECT_EQ(SmoothPlaneRecursive(SmoothingParameter(4, 3), 2, &p.plane), 0);
    for (double v : p.values) ASSERT_DOUBLE_EQ(v, 7.0);
}

TEST(SmoothPlaneRecursive, FillsTheBorderFromTheLastValidRowAndColumn) {
    // Feedback 0 and divisor 1 leave values as they are, which shows the border fill alone.
    Plane p(4, 3, 0.0);
    for (int i = 0; i < 12; ++i) p.values[i] = i;
    Plane unfilled = p;
    // Without this the call below would work on p and spoil the input of the second half.
    unfilled.plane.data = unfilled.values.data();
    SmoothPlaneRecursive(SmoothingParameter(1, 0), 0, &unfilled.plane);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(unfilled.values[i], i) << "pad 0 fills nothing";
    SmoothPlaneRecursive(SmoothingParameter(1, 0), 1, &p.plane);
    // With a border of 1 the valid part is 3 x 2. The last column repeats column 2, and the last
    // row repeats row 1 with its filled end, so the corner is 6.
    const std::vector<double> expected = {0, 1, 2, 2, 4, 5, 6, 6, 4, 5, 6, 6};
    EXPECT_EQ(p.values, expected);
}

TEST(SmoothPlaneRecursive, FiltersForwardThenBackward) {
    Plane p(3, 1, 0.0);
    p.values[1] = 4.0;
    // A step is (value + feedback x neighbour) / divisor, and the end value of each pass is kept:
    // forward (4 + 0) / 2 = 2 and (0 + 2) / 2 = 1, then backward (2 + 1) / 2 = 1.5 and (0 + 1.5) /
    // 2 = 0.75.
    SmoothPlaneRecursive(SmoothingParameter(2, 1), 0, &p.plane);
    // Forward 0, 2, 1; backward 0.75, 1.5, 1. One row: the columns are too short to filter.
    EXPECT_EQ(p.values, (std::vector<double>{0.75, 1.5, 1.0}));
}

TEST(StorePlaneBytes, TruncatesEachValueIntoAByte) {
    Plane p(3, 2, 0.0);
    p.values = {-3.0, 0.9, 255.7, 300.0, std::numeric_limits<double>::quiet_NaN(), 17.99};
    // Assigning the list may give the vector a new buffer, so the pointer is taken again.
    p.plane.data = p.values.data();
    std::uint8_t bytes[4] = {9, 9, 9, 9};
    // The output is one column narrower than the plane. Its second row must start at plane value
    // 3, the 300, and the third column, 255.7 and 17.99, is left out.
    ImagePlane8 out{bytes, 2, 2};
    StorePlaneBytes(p.plane, &out);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 255) << "second row, first value: 300";
    EXPECT_EQ(bytes[3], 0) << "NaN";
}

}  // namespace
}  // namespace qoro
