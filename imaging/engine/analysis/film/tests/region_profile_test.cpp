/*
 * Checks the tone analysis of a film image: level statistics, brightness measures, the range
 * regression, seed selection and growth, region labels, and the weights and final level drawn from
 * them. The steps communicate through one large work structure, so a test either runs the
 * preceding step or writes its results into that structure by hand. Small builders supply a
 * parameter block, a zeroed work structure and images whose pixels the test owns. Results are read
 * back from numbered feature slots, from maps with one entry per pixel, or from return codes,
 * where 0 is success.
 */
#include "film/region_profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "film/range_regression.h"

namespace qoro {
namespace {

// A film parameter block with the percentages 1 / 1 / 99 / 99 and equal share and position
// weights.
std::vector<std::uint8_t> NegaRef() {
    std::vector<std::uint8_t> bytes(58664, 0);
    // Parameters are 16-bit words stored low byte first, addressed by word number and not by byte
    // offset.
    auto word = [&](std::size_t n, std::int16_t v) {
        bytes[2 * n] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[2 * n + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    };
    word(2, 1);
    word(3, 1);
    word(4, 99);
    word(5, 99);
    for (int i = 0; i < 1024; ++i) word(kShareWeightWord + i, 100);
    for (int i = 0; i < 100; ++i) word(kPositionWeightWord + i, 100);
    return bytes;
}

// Same storage as in NegaRef, for tests that change single words after the block has been built.
void SetWord(std::vector<std::uint8_t>& bytes, std::size_t n, std::int16_t v) {
    bytes[2 * n] = static_cast<std::uint8_t>(v & 0xFF);
    bytes[2 * n + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// The structure is cleared bytewise after construction, so tests can rely on zero in fields they
// do not set, whatever the type's own initialisers do. The cast to void* tells the compiler that
// clearing a class object this way is intended.
std::unique_ptr<ToneRegionWork> Work() {
    auto work = std::make_unique<ToneRegionWork>();
    std::memset(static_cast<void*>(work.get()), 0, sizeof *work);
    return work;
}

// Owns interleaved 16-bit RGB samples, three per pixel, and a record that points into them. The
// record is valid only while this vector keeps its buffer: a copied Image would have a record that
// still points at the source's pixels.
struct Image {
    std::vector<std::uint16_t> pixels;
    ImageRgb16 record;
    Image(int w, int h, std::uint16_t r, std::uint16_t g, std::uint16_t b)
        : pixels(static_cast<std::size_t>(w) * h * 3) {
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
        }
        record =
            ImageRgb16{pixels.data(), static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
    }
    // Coordinates are not checked and must lie inside the image.
    void Set(int x, int y, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        std::uint16_t* p = pixels.data() + 3 * (y * record.width + x);
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

// Levels ------------------------------------------------------------------------------------

TEST(ToneHistogramPoints, OnePixelPointsAndMeansAreOneLevelApart) {
    std::vector<std::int32_t> h(4096, 0);
    h[100] = 1;
    const auto ref = NegaRef();
    std::int32_t up, low, upMean, lowMean;
    ToneHistogramPoints(ref.data(), h.data(), 1, 12, 1, &up, &low, &upMean, &lowMean);
    EXPECT_EQ(up, 101);
    EXPECT_EQ(low, 100);
    EXPECT_EQ(upMean, 101);
    EXPECT_EQ(lowMean, 100);
    // At the top level the lower one moves down instead.
    h[100] = 0;
    h[4095] = 1;
    ToneHistogramPoints(ref.data(), h.data(), 1, 12, 1, &up, &low, &upMean, &lowMean);
    EXPECT_EQ(up, 4095);
    EXPECT_EQ(low, 4094);
}

TEST(ToneHistogramPoints, CrossingBinGivesOnlyTheSamplesNeededAndZeroPercentCountsOne) {
    std::vector<std::int32_t> h(4096, 0);
    h[10] = 50;
    h[20] = 30;
    h[30] = 20;  // 100 samples
    std::int32_t up, low, upMean, lowMean;
    // Upper mean of the top 30: 20 at 30 and 10 of the 30 at 20 -> (600 + 200) / 30 = 26.
    const std::int32_t shares[4] = {60, 40, 70, 80};
    ToneHistogramPointsAt(shares, h.data(), 100, 12, 1, &up, &low, &upMean, &lowMean);
    EXPECT_EQ(upMean, 26);
    EXPECT_EQ(up, 20);       // the running count exceeds 20 only at level 20
    EXPECT_EQ(lowMean, 11);  // (50 x 10 + 10 x 20) / 60
    EXPECT_EQ(low, 10);      // exceeds 40 at level 10
    // Points that meet are moved apart: the lower point 20 (count 50 exceeded at 20).
    const std::int32_t meeting[4] = {60, 50, 70, 80};
    ToneHistogramPointsAt(meeting, h.data(), 100, 12, 1, &up, &low, &upMean, &lowMean);
    EXPECT_EQ(low, 20);
    EXPECT_EQ(up, 21);
    // Shares of 0 and 100 leave no samples to average, so one sample is taken from each end: 10 at
    // the bottom and 30 at the top.
    const std::int32_t extremes[4] = {0, 0, 100, 100};
    ToneHistogramPointsAt(extremes, h.data(), 100, 12, 1, &up, &low, &upMean, &lowMean);
    EXPECT_EQ(lowMean, 10);
    EXPECT_EQ(upMean, 30);
    EXPECT_EQ(low, 10);
    EXPECT_EQ(up, 30);
}

// 4096 is the first value past the 12-bit range and 5000 lies well beyond it. The histogram has to
// count both under 4095, as indexing it with the raw sample would run past its last level. Both
// pixels are alike, hence counts of 2.
TEST(ToneLoadChannelLuts, SamplesPast4095ReadAs4095) {
    Image source(2, 1, 4096, 100, 5000);
    Image balanced(2, 1, 0, 0, 0);
    auto profile = std::make_unique<FilmToneProfile>();
    std::memset(static_cast<void*>(profile.get()), 0, sizeof *profile);
    auto result = std::make_unique<FilmToneResult>();
    std::memset(static_cast<void*>(result.get()), 0, sizeof *result);
    const auto ref = NegaRef();
    ASSERT_EQ(ToneLoadChannelLuts(source.record, ref.data(), *profile, result.get(), nullptr,
                                  &balanced.record),
              0);
    EXPECT_EQ(balanced.pixels[0], 4095);
    EXPECT_EQ(balanced.pixels[2], 4095);
    EXPECT_EQ(result->histogram[0][4095], 2);
    EXPECT_EQ(result->histogram[2][4095], 2);
    EXPECT_EQ(result->kernelWords[kChannelMeanWords], 4095);
    EXPECT_EQ(result->kernelWords[kBlockWidthWord], 2);
}

TEST(ToneMeasures, SortedValueAndScaleToAnalysisRange) {
    // Both calls pass the same three values in a different order, so the result must not depend on
    // which channel holds which.
    EXPECT_EQ(SortedChannelValue(100, 300, 500), 400);
    EXPECT_EQ(SortedChannelValue(500, 100, 300), 400);
    // These values sit at the ends of the range: 133 and below give 0, 134 already gives 1, and
    // 1442 and above give 1023. The samples are rewritten in place.
    std::uint16_t s[] = {1442, 1443, 4000, 134, 133, 0};
    ScaleToAnalysisRange({s, 6});
    const std::uint16_t expected[] = {1023, 1023, 1023, 1, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(s[i], expected[i]) << i;
}

// The table of cells matches the division it stands for at every 12-bit level, on rising,
// falling, narrow and negative ranges, and past 12 bits.
TEST(ToneColourCells, TableGivesTheDividedCellAtEveryLevel) {
    const std::int16_t grays[][6] = {{3000, 2500, 2000, 1000, 900, 800},
                                     {1000, 900, 800, 3000, 2500, 2000},
                                     {1001, 4095, 7, 1000, 4090, 0},
                                     {-200, 5000, 100, -900, -100, -3000}};
    for (const auto& gray : grays) {
        // The table is built once per set of grays and then queried for all levels, so it must not
        // depend on the pixel asked for first.
        const auto cells = std::make_unique<ToneColourCells>(gray);
        for (int v = 0; v < 4096; v += 1) {
            // The three channels run through the levels differently, so a mix-up between them
            // would show. Multiplying by 7 modulo 4096 also reaches each level once, because 7 is
            // odd and shares no factor with 4096.
            const std::uint16_t p[3] = {static_cast<std::uint16_t>(v),
                                        static_cast<std::uint16_t>(4095 - v),
                                        static_cast<std::uint16_t>((v * 7) % 4096)};
            ASSERT_EQ(cells->Of(p), ToneColourCell(p, gray)) << v;
        }
        // Samples of 4096 and 65535 have no place in a 12-bit table, yet must give the same cell
        // as the division.
        const std::uint16_t wide[3] = {4096, 100, 65535};
        EXPECT_EQ(cells->Of(wide), ToneColourCell(wide, gray));
    }
}

TEST(ToneMeasures, RegionCodeFlags) {
    // The buffer has the full plane size, although only the first 11 x 1 codes are in use.
    std::vector<std::uint8_t> codes(kTonePlaneBytes, 0);
    const std::uint8_t in[] = {1, 2, 5, 6, 9, 10, 13, 14, 3, 7, 0};
    // The low four bits are kept. Codes ending in binary 01 or 10 get 0x60 added, or 0x20 if the
    // bit worth 8 is set: 5 becomes 0x65 and 13 becomes 0x2D. Codes 0, 3 and 7 stay as they are.
    const std::uint8_t out[] = {0x61, 0x62, 0x65, 0x66, 0x29, 0x2A, 0x2D, 0x2E, 3, 7, 0};
    for (int i = 0; i < 11; ++i) codes[i] = in[i];
    MarkRegionCodeFlags(11, 1, codes.data());
    for (int i = 0; i < 11; ++i) EXPECT_EQ(codes[i], out[i]) << i;
}

// The brightness x + 100 * y makes a cell's mean reveal its position: the hundreds give the mean
// row and the rest the mean column. The spare columns of the 23 are split between both sides, so
// the first cell begins at column 1.
TEST(ToneGridBrightness, OddSizesCentreTheCellsAndRowsOverlap) {
    Image block(23, 13, 0, 0, 0);
    auto work = Work();
    for (int y = 0; y < 13; ++y) {
        for (int x = 0; x < 23; ++x)
            work->brightness[y * 23 + x] = static_cast<std::int16_t>(x + 100 * y);
    }
    ToneGridBrightness(block.record, work.get(), &work->measures);
    const FilmToneFeatures& f = work->measures.features;
    EXPECT_EQ(f.Get(243), 4);
    EXPECT_EQ(f.Get(244), 3);
    // Cell (0, 0): columns 1..4, rows 0..2 -> mean of x 2.5 and y 1 -> 102.
    EXPECT_EQ(f.Get(221), 102);
    // Row 1's first cell replaces row 0's fifth: columns 1..4, rows 3..5.
    EXPECT_EQ(f.Get(225), 402);
    EXPECT_EQ(f.Get(238), 0);
    EXPECT_EQ(f.Get(240), 0);
    // Too small a block: empty cells give 0.
    Image tiny(4, 3, 0, 0, 0);
    ToneGridBrightness(tiny.record, work.get(), &work->measures);
    EXPECT_EQ(f.Get(221), 0);
    EXPECT_EQ(f.Get(218), 0);
}

TEST(ToneBrightnessShares, EmptyGroupsGiveZeroSharesAndNegatedMeans) {
    Image block(2, 2, 0, 0, 0);
    auto work = Work();
    // With these marks no pixel falls into any of the groups measured here. A group mean is then
    // 0, and the stored difference from the image or outer mean becomes -300 or -200.
    std::memset(work->regionMapB, 10, sizeof work->regionMapB);
    std::memset(work->measures.regionCode, 0x20, sizeof work->measures.regionCode);
    work->imageMean = 300;
    work->outerMean = 200;
    ToneBrightnessShares(block.record, work.get(), &work->measures);
    const FilmToneFeatures& f = work->measures.features;
    for (int n = 24; n <= 31; ++n) EXPECT_EQ(f.Get(n), 0) << n;
    EXPECT_EQ(f.Get(32), -300);
    EXPECT_EQ(f.Get(33), -300);
    EXPECT_EQ(f.Get(34), -200);
    EXPECT_EQ(f.Get(35), -200);
}

// Writing outside the slots is ignored and reading there gives 0, so callers may pass a number
// taken from a file. The last one, 2^40, does not fit into 32 bits.
TEST(FilmToneFeatures, NumbersOutsideTheSlotsReadZero) {
    FilmToneFeatures f{};
    f.Set(300, 5);
    f.Set(-1, 5);
    EXPECT_EQ(f.Get(300), 0);
    EXPECT_EQ(f.Get(-1), 0);
    EXPECT_EQ(f.Get(1LL << 40), 0);
}

// Regression --------------------------------------------------------------------------------

struct AeFile {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kNegaAeParamFileBytes, 0);
    void Int(std::size_t at, std::int32_t v) { std::memcpy(&bytes[at], &v, 4); }
    void Double(std::size_t at, double v) { std::memcpy(&bytes[at], &v, 8); }
    // Writes the three counts at the head of a model: features, classes and components, in this
    // order.
    void Counts(int model, int n, int c, int m) {
        Int(kRangeModelOffset[model], n);
        Int(kRangeModelOffset[model] + 4, c);
        Int(kRangeModelOffset[model] + 8, m);
    }
    std::size_t M(int model, std::size_t field) const { return kRangeModelOffset[model] + field; }
};

// Zeroed measurements and work space for one regression. Features must be set before Run, which
// evaluates the file and returns the result for the chosen model.
struct Regression {
    std::unique_ptr<ToneMeasurements> measures = std::make_unique<ToneMeasurements>();
    std::unique_ptr<RangeRegressionWork> work = std::make_unique<RangeRegressionWork>();
    Regression() {
        std::memset(static_cast<void*>(measures.get()), 0, sizeof *measures);
        std::memset(static_cast<void*>(work.get()), 0, sizeof *work);
    }
    std::int32_t Run(const AeFile& ae, int model = 0) {
        ToneRangeRegression(ae.bytes.data(), measures.get(), work.get());
        return work->half[model].result;
    }
};

TEST(ToneRangeRegression, InterceptsAreLimitedAndTruncated) {
    // With no features and one class the prediction is the intercept alone. It is held within -100
    // and 100, and its fraction is cut toward zero, so -0.9 gives 0 and not -1.
    const double values[] = {150.7, -0.9, -100.5, 42.9};
    const std::int32_t expected[] = {100, 0, -100, 42};
    for (int i = 0; i < 4; ++i) {
        AeFile ae;
        ae.Counts(0, 0, 1, 0);
        ae.Double(ae.M(0, kRangeIntercepts), values[i]);
        Regression r;
        EXPECT_EQ(r.Run(ae), expected[i]) << values[i];
    }
}

TEST(ToneRangeRegression, NearestCountsTwiceTheSecond) {
    AeFile ae;
    ae.Counts(0, 1, 3, 1);
    ae.Int(ae.M(0, kRangeFeatureNumbers), 200);  // feature 200
    ae.Double(ae.M(0, kRangeDeviations), 1.0);
    ae.Double(ae.M(0, kRangeComponents), 1.0);
    // Centres 5, 1, 9 on the one component; feature 200 = 2 -> nearest class 1, then 0.
    ae.Double(ae.M(0, kRangeCentres), 5);
    ae.Double(ae.M(0, kRangeCentres) + 8, 1);
    ae.Double(ae.M(0, kRangeCentres) + 16, 9);
    ae.Double(ae.M(0, kRangeIntercepts), 60);
    ae.Double(ae.M(0, kRangeIntercepts) + 8, 30);
    ae.Double(ae.M(0, kRangeIntercepts) + 16, -100);
    Regression r;
    r.measures->features.Set(200, 2);
    EXPECT_EQ(r.Run(ae), 40);
    EXPECT_EQ(r.work->half[0].nearestClass, 1);
    // One class: its prediction alone.
    ae.Int(kRangeModelOffset[0] + 4, 1);
    Regression one;
    one.measures->features.Set(200, 2);
    EXPECT_EQ(one.Run(ae), 60);
}

// The deviation stays 0 from the empty file, so (7 - 3) / 0 has to be avoided and z is set to 0.
// The prediction uses the raw feature and not z: 2.0 x 7 = 14.
TEST(ToneRangeRegression, ZeroDeviationGivesZeroZButTheRawValueStillPredicts) {
    AeFile ae;
    ae.Counts(0, 1, 1, 1);
    ae.Int(ae.M(0, kRangeFeatureNumbers), 10);
    ae.Double(ae.M(0, kRangeMeans), 3);
    ae.Double(ae.M(0, kRangeComponents), 1.0);
    ae.Double(ae.M(0, kRangeCoefficients), 2.0);
    Regression r;
    r.measures->features.Set(10, 7);
    EXPECT_EQ(r.Run(ae), 14);
    EXPECT_EQ(r.work->half[0].z[0], 0.0);
}

TEST(ToneRangeRegression, ClampWidthsLimitThePickedModelsRawValues) {
    struct Case {
        int raw;
        int clampSwitch;
        double expected;
    };
    // The limits are the mean plus and minus width times deviation, 10 - 2 x 3 = 4 and 10 + 2 x 3
    // = 16. With the switch at 0 the raw 20 passes unchanged.
    for (const Case c :
         {Case{20, 1, 16.0}, Case{3, 1, 4.0}, Case{20, 0, 20.0}, Case{12, 1, 12.0}}) {
        AeFile ae;
        ae.Counts(0, 1, 1, 0);
        ae.Int(ae.M(0, kRangeFeatureNumbers), 5);
        ae.Double(ae.M(0, kRangeMeans), 10);
        ae.Double(ae.M(0, kRangeDeviations), 3);
        ae.Double(ae.M(0, kRangeCoefficients), 1.0);
        ae.Int(kRangeClampSwitchOffset[0], c.clampSwitch);
        ae.Double(kRangeClampWidthOffset[0], 2.0);
        Regression r;
        r.measures->features.Set(5, c.raw);
        EXPECT_EQ(r.Run(ae), static_cast<std::int32_t>(c.expected)) << c.raw;
        // With a coefficient of 1 and no intercept, the limited value is also the result; it is
        // stored as a double as well, where this line reads it.
        EXPECT_EQ(r.measures->features.GetDouble(0), c.expected) << c.raw;
    }
}

TEST(ToneRangeRegression, CountsOutsideTheTablesGiveZero) {
    // In turn 8 classes, 101 features, 11 components and -1 features. The intercept of 50 makes
    // the check meaningful, since a model that was evaluated after all would not give 0.
    for (const auto counts : {std::array<int, 3>{1, 8, 1}, std::array<int, 3>{101, 1, 1},
                              std::array<int, 3>{1, 1, 11}, std::array<int, 3>{-1, 1, 1}}) {
        AeFile ae;
        ae.Counts(0, counts[0], counts[1], counts[2]);
        ae.Double(ae.M(0, kRangeIntercepts), 50);
        Regression r;
        EXPECT_EQ(r.Run(ae), 0);
    }
}

// The offset falls as the second argument rises and is held between -5 and 30. Later lines put
// each feature back to 0 before changing the next one, so a result of 0 can be traced to a single
// condition.
TEST(ToneRangeExposureOffset, SelectorAndLimits) {
    ToneMeasurements m{};
    m.features.Set(38, 200);
    m.features.Set(157, 1);
    EXPECT_EQ(ToneRangeExposureOffset(m, 3), 7);
    EXPECT_EQ(ToneRangeExposureOffset(m, -40), 30);
    EXPECT_EQ(ToneRangeExposureOffset(m, 40), -5);
    m.features.Set(44, 257);
    EXPECT_EQ(ToneRangeExposureOffset(m, 3), 0);
    m.features.Set(44, 0);
    m.features.Set(3, 381);
    EXPECT_EQ(ToneRangeExposureOffset(m, 3), 0);
    m.features.Set(3, 0);
    m.features.Set(157, 0);
    EXPECT_EQ(ToneRangeExposureOffset(m, 3), 0);
}

// Seeds and labels --------------------------------------------------------------------------

struct SeedCase {
    std::vector<std::uint8_t> ref = NegaRef();
    std::unique_ptr<ToneRegionWork> work = Work();
    // A neutral row: a dark seed, two bright seeds (relative level above 2,900) and three
    // middle pixels, each one colour step (195 a channel) from its neighbour.
    Image block{8, 1, 0, 0, 0};
    explicit SeedCase(int share) {
        SetWord(ref, kSeedShareWord, static_cast<std::int16_t>(share));
        SetWord(ref, 8, 100);
        SetWord(ref, 9, 100);
        SetWord(ref, 10, 400);
        SetWord(ref, 11, 400);
        SetWord(ref, 12, 100);
        SetWord(ref, 13, 300);
        const std::uint16_t levels[] = {0, 4000, 3900, 3800, 3700, 3600, 2100, 2000};
        for (int x = 0; x < 8; ++x) block.Set(x, 0, levels[x], levels[x], levels[x]);
    }
    // Selection has to come first, because growth starts from the seed map and seed count that it
    // leaves in the work structure. An error there ends the run and is returned.
    int Run() {
        const int r = ToneSelectSeeds(ref.data(), block.record, work.get());
        return r != 0 ? r : ToneGrowRegions(ref.data(), block.record, work.get());
    }
};

TEST(ToneGrowRegions, GrowsFromTheReachedPixelNotTheSeed) {
    SeedCase c(100);
    ASSERT_EQ(ToneSelectSeeds(c.ref.data(), c.block.record, c.work.get()), 0);
    // The map holds 20 for a dark seed, 10 for a bright one and 255 for a pixel that is neither.
    EXPECT_EQ(c.work->seedMap[0], 20);
    EXPECT_EQ(c.work->seedMap[1], 10);
    EXPECT_EQ(c.work->seedMap[2], 10);
    EXPECT_EQ(c.work->seedMap[3], 255);
    EXPECT_EQ(c.work->seedCount, 3);
    ASSERT_EQ(ToneGrowRegions(c.ref.data(), c.block.record, c.work.get()), 0);
    // 3600 is four steps from the seed's colour, but one from the pixel that reached it.
    for (int x = 3; x <= 5; ++x) {
        EXPECT_EQ(c.work->seedMap[x], 10) << x;
        // A grown pixel gets the code of a bright seed, 1, plus 4, which tells it apart from a
        // selected seed.
        EXPECT_EQ(c.work->measures.regionCode[x], 1 + 4) << x;
    }
    // 2100 lies 1500 below its neighbour, so growth stops there. The count is now the 3 seeds plus
    // 3 grown pixels, still under the limit of 8.
    EXPECT_EQ(c.work->seedMap[6], 255);
    EXPECT_EQ(c.work->seedCount, 6);
}

// The sixth pixel reaches the limit, and the whole map and the region codes are cleared. The count
// is not: it stays at 6, so a nonzero seed count does not prove that the map holds seeds.
TEST(ToneGrowRegions, ReachingTheLimitDiscardsEverySeed) {
    SeedCase c(75);  // limit 6 of 8
    ASSERT_EQ(c.Run(), 0);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(c.work->seedMap[x], 255) << x;
        EXPECT_EQ(c.work->measures.regionCode[x], 0) << x;
    }
    EXPECT_EQ(c.work->seedCount, 6);
}

TEST(ToneSelectSeeds, FlatImageKeepsTheMeansOneLevelApart) {
    // The level statistics never return equal means, so a flat image is measured against a
    // spread of one level.
    Image flat(3, 3, 500, 500, 500);
    // Supplies the parameters and work space only; its own row of pixels is not used in this test.
    SeedCase c(10);
    EXPECT_EQ(ToneSelectSeeds(c.ref.data(), flat.record, c.work.get()), 0);
    EXPECT_EQ(c.work->relativeLevel[0], 0);
}

// An entry holds the left, top, right and bottom edge, both ends included, then a score and the
// number to look for in the map. Labels are the entry's position plus one, and the returned table
// carries that label in place of the map number.
TEST(ToneLabelRegions, OverlapsGoByScoreEqualToTheEarlier) {
    std::vector<std::uint8_t> map(4 * 2, 7);
    std::vector<std::uint8_t> labels(map.size(), 0);
    const ImagePlane8 mapPlane{map.data(), 4, 2};
    const ImagePlane8 labelPlane{labels.data(), 4, 2};
    ToneRegionEntry regions[3] = {{0, 0, 2, 1, 30, 7}, {1, 0, 3, 1, 50, 7}, {2, 0, 3, 0, 50, 7}};
    ToneRegionEntry table[100];
    ToneLabelRegions(mapPlane, regions, 3, labelPlane, table);
    EXPECT_EQ(labels[0], 1);
    EXPECT_EQ(labels[1], 2);  // higher score takes the overlap
    EXPECT_EQ(labels[2], 2);  // equal score: the earlier keeps it
    EXPECT_EQ(labels[3], 2);
    EXPECT_EQ(labels[4 + 1], 2);
    EXPECT_EQ(table[2][5], 3);
    // A number absent from the map labels nothing but writes its entry.
    ToneRegionEntry absent[1] = {{0, 0, 3, 1, 90, 8}};
    ToneLabelRegions(mapPlane, absent, 1, labelPlane, table);
    // Labels from the previous call must be gone, so the label plane is cleared at the start of
    // each call.
    for (std::uint8_t l : labels) EXPECT_EQ(l, 0);
    EXPECT_EQ(table[0][4], 90);
    EXPECT_EQ(table[0][5], 1);
}

TEST(ToneBuildRegionMap, SkinColourConditionBounds) {
    // The lower bound of the first value is inclusive, as 150 passes and 149 fails, and so is the
    // 0 of the third value, where -1 fails.
    EXPECT_TRUE(ToneSkinColour(150, 100, 0));
    EXPECT_FALSE(ToneSkinColour(351, 100, 0));
    EXPECT_TRUE(ToneSkinColour(250, 0, 100));
    EXPECT_FALSE(ToneSkinColour(149, 100, 0));
    EXPECT_FALSE(ToneSkinColour(150, 100, -1));
    auto work = Work();
    std::memset(work->seedMap, 255, sizeof work->seedMap);
    // A bright seed of skin colour and one of neutral colour.
    const std::int16_t skin[3] = {300, 250, 150};
    // Sets the colour of pixel 0. Pixel 1 keeps zeros in its three channels and so counts as
    // neutral.
    std::memcpy(work->scaledColour, skin, sizeof skin);
    work->seedMap[0] = work->seedMap[1] = 10;
    work->measures.regionCode[0] = work->measures.regionCode[1] = 1;
    work->seedCount = 2;
    std::vector<std::uint8_t> labels(2, 0);
    ToneBuildRegionMap(ImagePlane8{labels.data(), 2, 1}, work.get());
    // The skin-coloured seed leaves the seed map and moves to the region map, and the seed count
    // drops from 2 to 1. The neutral one stays a seed and makes up 50 percent of the two pixels.
    EXPECT_EQ(work->regionMapB[0], 10);
    EXPECT_EQ(work->regionMapB[1], 255);
    EXPECT_EQ(work->seedMap[0], 255);
    EXPECT_EQ(work->seedCount, 1);
    EXPECT_EQ(work->measures.brightSeedShare, 50);
    EXPECT_EQ(work->measures.regionCode[0], 17);  // + 16, no flag for 17
    EXPECT_EQ(work->measures.regionCode[1], 0x61);
}

// Weights and levels ------------------------------------------------------------------------

TEST(ToneWeightRegions, LowScoresWeighNothingButCountInTheRegionMean) {
    // 10 x 10 block, region 1 (score 19) 10 pixels at 1000, region 2 (score 100) 2 pixels at 2000.
    auto work = Work();
    std::vector<std::uint8_t> labels(100, 0);
    for (int i = 0; i < 10; ++i) {
        labels[i] = 1;
        work->brightness[i] = 1000;
    }
    labels[50] = labels[51] = 2;
    work->brightness[50] = work->brightness[51] = 2000;
    ToneRegionEntry regions[2] = {{0, 0, 0, 0, 19, 1}, {0, 0, 0, 0, 100, 2}};
    // Zeroed because the weights are filled per region; an entry's index is the region's label
    // minus one.
    ToneWeightEntry weights[100] = {};
    ToneWeightRegions(ImagePlane8{labels.data(), 10, 10}, regions, 2, work.get(), weights);
    EXPECT_EQ(weights[0].weight, 0);
    // cap = min(10, 3): region 2 is boosted by 3 / 2 -> 25 x 150 / 100 = 37.
    EXPECT_EQ(weights[1].weight, 37);
    EXPECT_EQ(weights[1].share, 20);
    // Region 1 has weight 0, so these brightness features come from region 2 alone.
    EXPECT_EQ(work->measures.features.Get(213), 2000);
    EXPECT_EQ(work->measures.features.Get(212), 2000);
    // This mean weights each region by pixels times score whatever its final weight: (190,000 +
    // 400,000) / 390 = 1512. The low-scoring region therefore still pulls it down from 2000.
    EXPECT_EQ(work->regionBrightnessMean, (1000 * 10 * 19 + 2000 * 2 * 100) / (10 * 19 + 2 * 100));
    EXPECT_EQ(work->measures.features.Get(158), 1);
    // Everything seeds: shares 0; a region at the cap keeps its base.
    work->seedCount = 100;
    ToneWeightRegions(ImagePlane8{labels.data(), 10, 10}, regions, 2, work.get(), weights);
    EXPECT_EQ(weights[1].share, 0);
    EXPECT_EQ(weights[1].weight, 25);
}

TEST(ToneWeightFaceRegions, LoneSmallFaceWeighsNothing) {
    // 100 x 100 block: 0.05 % is 5 pixels; a face of 4 pixels is too small.
    auto work = Work();
    std::vector<std::uint8_t> labels(10000, 0);
    for (int i = 0; i < 4; ++i) {
        labels[i] = 1;
        work->brightness[i] = 1500;
    }
    ToneRegionEntry faces[1] = {{0, 0, 0, 0, 90, 1}};
    ToneWeightEntry weights[100] = {};
    ImagePlane8 plane{labels.data(), 100, 100};
    ToneWeightFaceRegions(plane, faces, 1, work.get(), weights);
    EXPECT_EQ(weights[0].weight, 0);
    EXPECT_EQ(work->measures.features.Get(213), 0);
    EXPECT_EQ(work->measures.features.Get(215), 0);
    EXPECT_EQ(work->measures.features.Get(157), 0);
    // The fifth pixel brings the face to the threshold, which is inclusive. The same call now
    // gives it a weight, and feature 157 counts it.
    labels[4] = 1;
    work->brightness[4] = 1500;
    ToneWeightFaceRegions(plane, faces, 1, work.get(), weights);
    EXPECT_EQ(weights[0].weight, 30);
    EXPECT_EQ(work->measures.features.Get(213), 1500);
    EXPECT_EQ(work->measures.features.Get(157), 1);
}

// An image whose brightness values are spread over 200 levels from the lower mean upward, with
// both means set directly instead of being measured.
struct Distribution {
    std::unique_ptr<ToneRegionWork> work = Work();
    Image block;
    Distribution(int w, int h, std::int16_t upper, std::int16_t lower) : block(w, h, 0, 0, 0) {
        for (int i = 0; i < w * h; ++i)
            work->brightness[i] = static_cast<std::int16_t>(lower + (i * 37) % 200);
        // The means live in the same array as the pixels, at fixed places, and are written after
        // the loop so that they stand whatever the loop filled in.
        work->brightness[kUpperBrightnessMean] = upper;
        work->brightness[kLowerBrightnessMean] = lower;
    }
    int Run() { return ToneCalcDistribution(0, block.record, work.get()); }
};

TEST(ToneCalcDistribution, SmallSpreadsAndSmallImages) {
    Distribution narrow(5, 5, 1050, 1000);
    ASSERT_EQ(narrow.Run(), 0);
    EXPECT_EQ(narrow.work->featureSource[5], 50);
    EXPECT_EQ(narrow.work->measures.features.Get(41), 50);
    EXPECT_EQ(narrow.work->measures.features.Get(45), 50);
    // Code 177 stands for an image that is too small or has no spread. The 2 x 5 image fails on
    // its width alone, and the 5 x 5 one because its two means are equal.
    EXPECT_EQ(Distribution(1, 1, 2000, 1000).Run(), 177);
    EXPECT_EQ(Distribution(2, 5, 2000, 1000).Run(), 177);
    EXPECT_EQ(Distribution(5, 5, 1000, 1000).Run(), 177);
    Distribution three(3, 3, 2000, 1000);
    ASSERT_EQ(three.Run(), 0);
    // In a 3 x 3 image the centre is the single pixel 4, so the mean must equal it exactly.
    EXPECT_EQ(three.work->centreMean, three.work->brightness[4]);
    // Thresholds: 0.9 D + L and so on, truncated.
    EXPECT_EQ(three.work->thresholds[0], 1900);
    EXPECT_EQ(three.work->thresholds[3], 1100);
}

// An image without labelled or marked pixels, with gray limits from 0 to 4000. The image mean of
// 777 differs from the brightness values the tests use, so a result of 777 shows that the fallback
// was taken.
struct Level {
    std::vector<std::uint8_t> ref = NegaRef();
    std::unique_ptr<ToneRegionWork> work = Work();
    Image block;
    std::vector<std::uint8_t> labels;
    Level(int w, int h) : block(w, h, 0, 0, 0), labels(static_cast<std::size_t>(w) * h, 0) {
        std::memset(work->regionMapB, 255, sizeof work->regionMapB);
        for (int c = 0; c < 3; ++c) {
            work->grayAll[c] = 4000;
            work->grayAll[3 + c] = 0;
        }
        work->imageMean = 777;
    }
    int Run() {
        return ToneWeightedLevel(
            nullptr, ref.data(), block.record, work.get(),
            ImagePlane8{labels.data(), block.record.width, block.record.height}, nullptr, 0);
    }
    std::int32_t F(int n) const { return work->measures.features.Get(n); }
};

TEST(ToneWeightedLevel, MarkedPixelsOnlyGiveTheImageMean) {
    Level l(4, 4);
    // Marked pixels are left out of the weighting. Here that is the whole image, so the sum of
    // weights is zero and the image mean is returned instead.
    std::memset(l.work->regionMapB, 10, sizeof l.work->regionMapB);
    ASSERT_EQ(l.Run(), 0);
    EXPECT_EQ(l.F(209), 777);
    EXPECT_EQ(l.work->weightedLevelOffset, 0);
}

TEST(ToneWeightedLevel, ShareTableByCellShare) {
    // 100 x 101 block: one pixel in its own cell is under 1 / 10,000 of 10,100 pixels.
    Level l(100, 101);
    for (int i = 0; i < 100 * 101; ++i) l.work->brightness[i] = 1000;
    // Puts one pixel into a colour cell of its own; the other 10,099 are black and share another.
    // Its share of 1 / 10,100 rounds down to nothing in steps of 1 / 10,000.
    l.block.Set(0, 0, 3999, 3999, 3999);
    l.work->brightness[0] = 3000;
    SetWord(l.ref, kShareWeightWord + 1023, 300);
    ASSERT_EQ(l.Run(), 0);
    EXPECT_EQ(l.F(209), 1000);
    // A cell of 10.23 % or more reads the last weight: with every other weight 0 the whole
    // image in one cell still weighs.
    Level one(10, 10);
    for (int i = 0; i < 100; ++i) one.work->brightness[i] = 1000;
    // The weight is looked up by share in steps of 1 / 10,000 and limited to entry 1023. Clearing
    // the entries below it proves that a full cell, 10,000 steps, reads the last one.
    for (int i = 0; i < 1023; ++i) SetWord(one.ref, kShareWeightWord + i, 0);
    ASSERT_EQ(one.Run(), 0);
    EXPECT_EQ(one.F(209), 1000);
    // Now the total weight is zero although pixels were counted, which must lead to the image mean
    // as well.
    SetWord(one.ref, kShareWeightWord + 1023, 0);
    ASSERT_EQ(one.Run(), 0);
    EXPECT_EQ(one.F(209), 777);
}

// The correction falls in a straight line from 100 at 256 to 0 at 460. The middle, 358, gives (460
// - 358) / 204 = one half, or 50.
TEST(ToneSpreadCorrection, EndsOfTheRamp) {
    EXPECT_EQ(ToneSpreadCorrection(256), 100);
    EXPECT_EQ(ToneSpreadCorrection(460), 0);
    EXPECT_EQ(ToneSpreadCorrection(358), 50);
    // 256: k = 100, then -10 k / 100 = -10 and half of it -5.
    EXPECT_EQ(static_cast<int>(0.5 * ((-10 * ToneSpreadCorrection(256)) / 100)), -5);
}

}  // namespace
}  // namespace qoro
