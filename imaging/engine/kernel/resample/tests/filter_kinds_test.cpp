/*
 * Checks the path from a filter kind to integer resampling weights. A kind gives a tap count and a
 * kernel stretch, a sharpness value gives a sampled cubic kernel table, and MakeResampleWeights
 * combines both with the scale into one row of weights and one source index per output coordinate.
 * Expected numbers are compared exactly almost throughout, because a change in rounding order
 * already changes output pixels. The single and double precision forms run on the same cases.
 */
#include "kernel/resample/filter_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <type_traits>
#include <vector>

namespace irisweep {
namespace {

// Indexing the array member yields a reference type, so the reference has to be stripped before it
// can serve as a parameter type: float for one table, double for the other. The table goes on the
// heap because it has at least 16,384 entries.
template <typename Table>
std::unique_ptr<Table> Cubic(std::remove_cvref_t<decltype(Table{}.value[0])> a) {
    auto table = std::make_unique<Table>();
    // EXPECT is needed here, since the ASSERT macros return without a value and do not compile in
    // a function that returns one.
    EXPECT_EQ(MakeCubicKernelTable(a, table.get()), 0u);
    return table;
}

TEST(FilterKinds, TapsAndStretchOfEveryKind) {
    struct Case {
        std::int32_t kind;
        std::uint16_t taps;
        float stretch;
        double stretchDouble;
    };
    // For kinds 1 to 6 the taps are four times the stretch, rounded up: 4 x 1.1848 = 4.74 gives 5.
    // Kinds outside 1 to 15 have no taps.
    const Case cases[] = {
        {1, 4, 1.0f, 1.0},
        {2, 5, 1.1848341f, 1 / 0.844},
        {3, 6, 1.4094433f, 1 / 0.7095},
        {4, 7, 1.676446f, 1 / 0.5965},
        {5, 8, 2.0f, 2.0},
        {6, 16, 4.0f, 4.0},
        {7, 8, 0.0f, 0.0},  // the strong reduction sets its own
        {8, 1, 0.0f, 0.0},
        {11, 4, 0.0f, 0.0},
        {15, 8, 0.0f, 0.0},
        {0, 0, 0.0f, 0.0},
        {16, 0, 0.0f, 0.0},
        {-1, 0, 0.0f, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetFilterTaps(c.kind), c.taps) << "kind " << c.kind;
        EXPECT_EQ(GetFilterKernelScale(c.kind), c.stretch) << "kind " << c.kind;
        EXPECT_EQ(GetFilterKernelScaleDouble(c.kind), c.stretchDouble) << "kind " << c.kind;
    }
}

TEST(MakeCubicKernelTable, SamplesTheKernelAtAQuarterOfMinusThreeQuarters) {
    const auto single = Cubic<CubicKernelTable>(-0.75f);
    const auto twice = Cubic<CubicKernelTableDouble>(-0.75);
    struct Case {
        int entry;
        double value;
    };
    // One unit of distance is 4,096 entries, so entry 2,048 is x = 0.5: 1.25 x 0.125 - 2.25 x 0.25
    // + 1 = 0.59375. Entry 6,144 is x = 1.5, in the negative lobe.
    const Case cases[] = {{0, 1.0}, {2048, 0.59375}, {4096, 0.0}, {6144, -0.09375}, {8192, 0.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(single->value[c.entry], static_cast<float>(c.value)) << c.entry;
        EXPECT_EQ(twice->value[c.entry], c.value) << c.entry;
    }
    // From distance 2 on the kernel is zero, so a lookup there adds nothing to a weight.
    for (int i = 8192; i < 16384; ++i) ASSERT_EQ(single->value[i], 0.0f) << i;
}

TEST(MakeCubicKernelTable, SinglePrecisionRoundsTheCoefficientsToFloatFirst) {
    // With a = -0.7f the sums a + 2 and a + 3 need one bit more than a float holds; the
    // single-precision table is made from the rounded sums, the engine's own table (which keeps
    // them in double) is not, and some entries come out different.
    const float a = -0.7f;
    ASSERT_NE(static_cast<double>(static_cast<float>(a + 2.0f)), static_cast<double>(a) + 2);
    const auto table = Cubic<CubicKernelTable>(a);
    auto unrounded = std::make_unique<CubicKernelTable>();
    CreateCubicTable(a, unrounded.get());
    int differing = 0;
    // The sums a + 2 and a + 3 belong to the piece for distances 0 to 1, which is entries 0 to
    // 4,095.
    for (int i = 0; i < 4096; ++i) {
        const double x = i / 4096.0;
        const double c2 = static_cast<float>(a + 2.0f), c3 = static_cast<float>(a + 3.0f);
        ASSERT_EQ(table->value[i], static_cast<float>(c2 * x * x * x - c3 * x * x + 1)) << i;
        differing += table->value[i] != unrounded->value[i];
    }
    EXPECT_GT(differing, 0);
    // The double form keeps a in double.
    const auto twice = Cubic<CubicKernelTableDouble>(-0.7);
    EXPECT_DOUBLE_EQ(twice->value[2048], 1.3 * 0.125 - 2.3 * 0.25 + 1);
}

// One expected row of weights, in units of 1/1,024. The index is the source position rounded down,
// and may be negative.
struct WeightCase {
    const char* name;
    double scale;
    std::uint16_t taps;
    std::int32_t kind;  // for the stretch
    int coordinate;
    std::int16_t index;
    std::vector<std::int16_t> weights;
};

template <typename Table, typename Stretch>
void ExpectWeights(const Table& table, Stretch stretch, const WeightCase& c) {
    // Weights lie in rows of `taps` values, so the coordinate under test is the last row of the
    // shortest run that contains it.
    const int n = c.coordinate + 1;
    std::vector<std::int16_t> weights(static_cast<std::size_t>(n) * c.taps), index(n);
    MakeResampleWeights(n, c.taps, c.scale, &table, stretch, weights.data(), index.data());
    EXPECT_EQ(index[c.coordinate], c.index) << c.name;
    const std::vector<std::int16_t> got(weights.begin() + c.coordinate * c.taps,
                                        weights.begin() + (c.coordinate + 1) * c.taps);
    EXPECT_EQ(got, c.weights) << c.name;
}

TEST(MakeResampleWeights, KnownCoordinatesInBothForms) {
    // Doubling, coordinate 0: the position is 0.5 / 2 - 0.5 = -0.25, which rounds down to index
    // -1. The weights cover columns -2 to 1, and column 0, at distance 0.25, gets 900.
    const WeightCase cases[] = {
        {"copy, coordinate 0", 1.0, 4, 1, 0, 0, {0, 1024, 0, 0}},
        {"copy, coordinate 5", 1.0, 4, 1, 5, 5, {0, 1024, 0, 0}},
        {"halving, coordinate 1", 0.5, 8, 5, 1, 2, {-18, -54, 134, 450, 450, 134, -54, -18}},
        {"doubling, coordinate 0", 2.0, 4, 1, 0, -1, {-36, 268, 900, -108}},
        {"doubling, coordinate 1", 2.0, 4, 1, 1, 0, {-108, 900, 268, -36}},
    };
    const auto single = Cubic<CubicKernelTable>(-0.75f);
    const auto twice = Cubic<CubicKernelTableDouble>(-0.75);
    for (const WeightCase& c : cases) {
        ExpectWeights(*single, GetFilterKernelScale(c.kind), c);
        ExpectWeights(*twice, GetFilterKernelScaleDouble(c.kind), c);
    }
}

TEST(MakeResampleWeights, TruncatedWeightsAreNotCompensated) {
    const auto single = Cubic<CubicKernelTable>(-0.75f);
    std::vector<std::int16_t> weights(4 * 5), index(4);
    MakeResampleWeights(4, 5, 0.8, single.get(), GetFilterKernelScale(2), weights.data(),
                        index.data());
    EXPECT_EQ(index[3], 3);
    // Coordinate 3 starts at 3 x 5 = 15. Its five integer weights total 1,022, and the missing 2
    // are not handed to another tap.
    EXPECT_EQ(std::accumulate(weights.begin() + 15, weights.end(), 0), 1022);
}

TEST(MakeResampleWeights, WritesNothingForNoCoordinates) {
    const auto single = Cubic<CubicKernelTable>(-0.75f);
    std::int16_t weights[4] = {7, 7, 7, 7}, index[1] = {7};
    MakeResampleWeights(0, 4, 1.0, single.get(), 1.0f, weights, index);
    MakeResampleWeights(-3, 4, 1.0, single.get(), 1.0f, weights, index);
    EXPECT_EQ(index[0], 7);
    for (std::int16_t w : weights) EXPECT_EQ(w, 7);
}

}  // namespace
}  // namespace irisweep
