#include "Film/Numeric/film_tone_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "Film/Numeric/film_frame_analysis.h"
#include "face/tests/face_test_models.h"
#include "film/film_tables.h"
#include "film/range_regression.h"
#include "film/region_profile.h"
#include "film_test_data.h"
#include "kernel/ops/kernel_memory.h"
#include "setup_kit.h"

namespace qoro {
namespace {

using test::Cleared;
using test::NegaRef;
using test::TestFrame;

// The parameter block of the region analysis on top of the neutral test block: percentages
// 1 / 1 / 99 / 99, seed share 10 %, equal share and position weights, default bases 300, 400,
// 500.
NegaRef RegionRef() {
    NegaRef ref;
    const std::int16_t words[][2] = {{2, 1},    {3, 1},    {4, 99},   {5, 99},  {7, 10},
                                     {8, 60},   {9, 60},   {10, 40},  {11, 40}, {12, 300},
                                     {13, 300}, {28, 300}, {29, 400}, {30, 500}};
    for (const auto& w : words) ref.Set16(2 * static_cast<std::size_t>(w[0]), w[1]);
    for (int i = 0; i < 1024; ++i) ref.Set16(2 * kShareWeightWord, i, 100);
    for (int i = 0; i < 100; ++i) ref.Set16(2 * kPositionWeightWord, i, 100);
    return ref;
}

// One call's records, the roll's analyses made by the frame analysis of the same frames.
struct DriverRun {
    NegaRef ref = RegionRef();
    // When not empty, the parameter block used instead of ref (a kit's file).
    std::vector<std::uint8_t> kitRef;
    std::vector<std::uint8_t> lens = std::vector<std::uint8_t>(kLensRefParamBytes, 0);
    std::vector<std::uint8_t> ae = std::vector<std::uint8_t>(kNegaAeParamFileBytes, 0);
    ToneClassModel model{};
    std::vector<TestFrame> frames;
    std::vector<std::unique_ptr<FilmFrameAnalysis>> analyses;
    std::vector<FilmFrameAnalysis*> list;
    ToneCondition condition{};
    std::unique_ptr<FilmDensityRecord> density = Cleared<FilmDensityRecord>();
    std::unique_ptr<FrameToneTables> tables = Cleared<FrameToneTables>();
    std::unique_ptr<FilmToneProfile> profile = Cleared<FilmToneProfile>();
    std::unique_ptr<FilmToneResult> result = Cleared<FilmToneResult>();
    std::unique_ptr<ExpCondData> output = Cleared<ExpCondData>();
    FrameSet set{1, 0, 0};

    explicit DriverRun(int count = 1, int width = 40, int height = 32) {
        for (int i = 0; i < count; ++i) {
            frames.emplace_back(width, height, 900, 1000, 1100);
            // A bright neutral patch and a darker ramp, so that the frame has a spread.
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const auto v = static_cast<std::uint16_t>(700 + 40 * x + 10 * y + 5 * i);
                    frames.back().Set(x, y, v, static_cast<std::uint16_t>(v + 100),
                                      static_cast<std::uint16_t>(v + 200));
                }
            }
        }
        for (int i = 0; i < count; ++i) {
            analyses.push_back(Cleared<FilmFrameAnalysis>());
            list.push_back(analyses.back().get());
        }
        set = FrameSet{count, 0, 0};
    }
    // The frame analysis of every frame (given bases 300, 400, 500).
    void Analyse() {
        const std::int32_t given[3] = {300, 400, 500};
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto record = Cleared<ExpCondData>();
            std::vector<std::int8_t> features(kFeatureVectorBytesForTests, 0);
            ASSERT_EQ(AnalyzeFilmFrame(&frames[i].image, given, refData(), analyses[i].get(),
                                       record.get(), features.data()),
                      0);
        }
    }
    static constexpr std::size_t kFeatureVectorBytesForTests = 81;
    const std::uint8_t* refData() const { return kitRef.empty() ? ref.data() : kitRef.data(); }
    SetupCode Run(int position = 0) {
        set.position = position;
        set.frame = position;
        return CalcFilmToneProfile(&frames[position].image, &condition, density.get(), list.data(),
                                   &set, refData(), lens.data(), &model, ae.data(), tables.get(),
                                   profile.get(), result.get(), output.get());
    }
};

TEST(CalcFilmToneProfile, ArgumentAndConditionCodes) {
    DriverRun run;
    EXPECT_EQ(CalcFilmToneProfile(nullptr, &run.condition, run.density.get(), run.list.data(),
                                  &run.set, run.ref.data(), run.lens.data(), &run.model,
                                  run.ae.data(), run.tables.get(), run.profile.get(),
                                  run.result.get(), run.output.get()),
              0x2021);
    EXPECT_EQ(CalcFilmToneProfile(&run.frames[0].image, &run.condition, run.density.get(),
                                  run.list.data(), &run.set, run.ref.data(), run.lens.data(),
                                  &run.model, run.ae.data(), run.tables.get(), run.profile.get(),
                                  run.result.get(), nullptr),
              0x2021);
    run.condition.kind = 4;
    EXPECT_EQ(run.Run(), 0x2091);
    run.condition.kind = 0;
    run.frames[0].image.windowX = -1;
    run.frames[0].image.windowWidth = 20;
    EXPECT_EQ(run.Run(), 0x2061);
    EXPECT_EQ(KernelLiveAllocations(), 0);
}

// Fails the n-th allocation of one call; the call's code and the blocks it left behind.
std::pair<SetupCode, long> FailAllocation(DriverRun& run, int n) {
    const long before = KernelLiveAllocations();
    KernelFailAllocationAfter(n);
    const SetupCode code = run.Run();
    KernelFailAllocationAfter(0);
    return {code, KernelLiveAllocations() - before};
}

TEST(CalcFilmToneProfile, EachAllocationFailureHasItsStepCodeAndLeavesNothing) {
    const std::set<SetupCode> allowed = {0x2011, 17,     0x2711, 0x2111,
                                         0x2411, 0x2211, 0x2811, 0x2911};
    std::set<SetupCode> seen;
    DriverRun run;
    run.Analyse();
    // Kind 3 (no face search) through every allocation of the call.
    run.condition.kind = 3;
    for (int n = 1; n < 400; ++n) {
        const auto [code, left] = FailAllocation(run, n);
        EXPECT_EQ(left, 0) << n;
        if (code == 0) break;
        EXPECT_TRUE(allowed.count(code)) << n << ": " << std::hex << code;
        seen.insert(code);
    }
    // Kind 0: the face search's buffers, then (by bisection, since the face finder's own
    // allocations are many and each run searches) the first allocation past the
    // classification, which is the FilmEnd tables'.
    run.condition.kind = 0;
    for (int n = 1; n < 20 && !seen.count(0x2711); ++n) {
        const auto [code, left] = FailAllocation(run, n);
        EXPECT_EQ(left, 0) << n;
        seen.insert(code);
    }
    const auto pastClassification = [&](int n) {
        run.profile = Cleared<FilmToneProfile>();
        const auto [code, left] = FailAllocation(run, n);
        EXPECT_EQ(left, 0) << n;
        const bool early = code == 0x2011 || code == 17 || code == 0x2111 || code == 0x2411 ||
                           (code == 0x2711 && run.profile->grayBalance[0].type == 0);
        return std::pair{!early, code};
    };
    int low = 1, high = 64;
    while (!pastClassification(high).first) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        (pastClassification(mid).first ? high : low) = mid;
    }
    seen.insert(pastClassification(high).second);
    for (SetupCode code : {0x2011, 17, 0x2711, 0x2111, 0x2411, 0x2211, 0x2911}) {
        EXPECT_TRUE(seen.count(code)) << std::hex << code;
    }
}

TEST(CalcFilmToneProfile, KindThreeSkipsFacesColoursAndGrowth) {
    DriverRun run;
    run.Analyse();
    run.condition.kind = 3;
    ASSERT_EQ(run.Run(), 0);
    EXPECT_EQ(run.result->weightingMode, 0);
    EXPECT_EQ(run.result->regionCount, 0);
}

// Growth turns grown pixels into seeds, which moves the gray points of the non-seeds; a
// target-level model that reads one of them (feature 191, the non-seeds' lower green point)
// carries that into the target offset. Kind 3 skips the growth: there the growth distances
// change nothing, while for kind 1 growing everything reachable (up to the seed share, which
// then discards every seed) moves the target.
TEST(CalcFilmToneProfile, KindThreeNeverGrowsTheSeeds) {
    const auto targetOffset = [](std::int16_t kind, std::int16_t distance) {
        DriverRun run;
        for (const std::size_t word : {8, 9}) run.ref.Set16(2 * word, 2000);  // any chroma
        for (const std::size_t word : {10, 11}) run.ref.Set16(2 * word, distance);
        const auto put = [&](std::size_t at, const auto& v) {
            std::memcpy(&run.ae[at], &v, sizeof v);
        };
        const std::size_t model = kRangeModelOffset[0];  // one feature, one class, no component
        put(model, std::int32_t{1});
        put(model + 4, std::int32_t{1});
        put(model + kRangeFeatureNumbers, std::int32_t{191});
        put(model + kRangeDeviations, 1.0);
        put(model + kRangeCoefficients, 0.02);
        run.Analyse();
        run.condition.kind = kind;
        EXPECT_EQ(run.Run(), 0);
        return run.result->targetOffset;
    };
    EXPECT_NE(targetOffset(1, 0), targetOffset(1, 32000));
    EXPECT_EQ(targetOffset(3, 0), targetOffset(3, 32000));
}

TEST(CalcFilmToneProfile, EdgeFramesWithWideRangeSkipTheClassification) {
    for (int position : {0, 2}) {
        DriverRun run(3);
        run.Analyse();
        run.analyses[position]->wideRange = 1;
        ASSERT_EQ(run.Run(position), 0);
        EXPECT_EQ(run.result->skipClassification, 1);
        EXPECT_EQ(run.result->rangeClass, 1);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(run.profile->grayBalance[c].p[0], -512.0) << c;
            EXPECT_EQ(run.result->classOffset[c], 0) << c;
        }
    }
    // The middle frame keeps its own bytes.
    DriverRun run(3);
    run.Analyse();
    run.analyses[1]->wideRange = 1;
    ASSERT_EQ(run.Run(1), 0);
    EXPECT_EQ(run.result->skipClassification, run.analyses[1]->skipClassification);
}

// A gray patch on a blue-shifted frame; only the table for sets under 13 frames holds the gray
// cell.
std::unique_ptr<DriverRun> PatchRoll(int count) {
    auto run = std::make_unique<DriverRun>(count, 30, 24);
    for (TestFrame& frame : run->frames) {
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 30; ++x) {
                const bool patch = x >= 10 && x < 20 && y >= 8 && y < 18;
                frame.Set(x, y, 1600, 1600, patch ? 1600 : 2600);
            }
        }
    }
    run->ref.Set16(46466, 31 * 64 + 25, 2);
    run->Analyse();
    return run;
}

TEST(CalcFilmToneProfile, ColourTableBySetSize) {
    for (int count : {12, 13}) {
        auto owned = PatchRoll(count);
        DriverRun& run = *owned;
        ASSERT_EQ(run.Run(), 0) << count;
        EXPECT_EQ(run.result->weightingMode, count < 13 ? 1 : 0) << count;
        EXPECT_EQ(run.result->regionCount, count < 13 ? 1 : 0) << count;
    }
}

TEST(CalcFilmToneProfile, VerificationMemoryFailureIs0x2811) {
    // The first allocation past the colour search (found by bisection) is the verification's.
    auto run = PatchRoll(2);
    const auto pastSearch = [&](int n) {
        const auto [code, left] = FailAllocation(*run, n);
        EXPECT_EQ(left, 0) << n;
        const bool early = code == 0x2011 || code == 17 || code == 0x2711 || code == 0x2111 ||
                           code == 0x2411 || code == 0x2211;
        return std::pair{!early, code};
    };
    int low = 1, high = 64;
    while (!pastSearch(high).first) {
        low = high;
        high *= 2;
    }
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        (pastSearch(mid).first ? high : low) = mid;
    }
    EXPECT_EQ(pastSearch(high).second, 0x2811);
}

TEST(CalcFilmToneProfile, RollOnTheNeutralKitProfilesEveryFrame) {
    DriverRun run(24, 24, 20);
    run.Analyse();
    for (int n = 0; n < 24; ++n) {
        run.set = FrameSet{24, n, n};
        // The face search of every frame would make the test slow: three frames have it.
        run.condition.kind = (n == 0 || n == 12 || n == 23) ? 0 : 3;
        ASSERT_EQ(run.Run(n), 0) << n;
        // Neutral models: the target level is the image mean + 38 and the spread correction.
        const int target = run.result->kernelWords[kTargetLevelWord];
        const int aim = 1066;
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(run.profile->density[c].type, 1);
            EXPECT_EQ(run.profile->density[c].p[0], aim - target) << n;
        }
        EXPECT_EQ(run.output->densityOffset, aim - target);
        EXPECT_EQ(run.result->targetOffset, target - run.result->kernelWords[kImageMeanWord]);
    }
}

// The kit's file of that name.
std::vector<std::uint8_t> KitFile(const char* name) {
    for (const SetupKitFile& file : SetupKitFiles()) {
        if (std::string(file.name) == name) {
            const std::string bytes = file.contents();
            return {bytes.begin(), bytes.end()};
        }
    }
    return {};
}

TEST(CalcFilmToneProfile, RollAnalysedAndProfiledOnTheSetupKit) {
    DriverRun run(24, 24, 20);
    run.kitRef = KitFile("NegaRefParam.dat");
    run.lens = KitFile("LensRefParam.dat");
    run.ae = KitFile("NegaAeParam.dat");
    ASSERT_EQ(run.kitRef.size(), kNegaRefParamBytes);
    ASSERT_EQ(run.lens.size(), kLensRefParamBytes);
    ASSERT_EQ(run.ae.size(), kNegaAeParamFileBytes);
    run.Analyse();
    const int aim = RefInt16(run.kitRef.data(), kNegaAimLevel);
    for (int n = 0; n < 24; ++n) {
        run.set = FrameSet{24, n, n};
        // The face search on the first, a middle and the last frame only, to stay fast.
        run.condition.kind = (n == 0 || n == 12 || n == 23) ? 0 : 3;
        ASSERT_EQ(run.Run(n), 0) << n;
        const int target = run.result->kernelWords[kTargetLevelWord];
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(run.profile->density[c].type, 1) << n;
            EXPECT_EQ(run.profile->density[c].p[0], aim - target) << n << " " << c;
        }
        EXPECT_EQ(run.result->targetOffset, target - run.result->kernelWords[kImageMeanWord]);
    }
}

// A model of one feature, one component and one class whose red and blue predictions are
// their coefficients (the first term reads feature 0).
struct OneClassModel {
    ToneFeatureStat stat{0, 0.0, 1.0};
    double projection[1][25] = {{1.0}};
    double centre[1][5] = {{0.0}};
    TonePrediction prediction{};
    ToneClassModel model{};
    OneClassModel(double red, double blue) {
        prediction.red.termCount = prediction.blue.termCount = 1;
        prediction.red.coefficient[0] = red;
        prediction.blue.coefficient[0] = blue;
        model = {1, &stat, 1, projection, 1, centre, 1, &prediction};
    }
};

TEST(CalcFilmToneProfile, ClassificationOnlyWithThreeNonZeroBases) {
    const OneClassModel m(60.0, -60.0);
    const struct {
        std::int32_t bases[3];
        bool classified;
        // The frame's channel means are 1635, 1735, 1835: bases 400 below them leave the
        // prediction (60, -60) undamped.
    } cases[] = {{{1235, 1335, 1435}, true},
                 {{0, 0, 0}, false},
                 {{300, 0, 500}, false},
                 {{0, 400, 500}, false}};
    for (const auto& c : cases) {
        DriverRun run;
        run.model = m.model;
        run.Analyse();
        std::copy_n(c.bases, 3, run.analyses[0]->filmBases);
        run.analyses[0]->skipClassification = 0;
        run.condition.kind = 0;  // kind 3 applies a zero correction
        ASSERT_EQ(run.Run(), 0) << c.bases[0] << "," << c.bases[1];
        const std::int16_t* k = run.result->classOffset;
        EXPECT_EQ(k[0], c.classified ? 60 : 0);
        EXPECT_EQ(k[2], c.classified ? -60 : 0);
        EXPECT_EQ(k[1], 0);
        // The correction is applied either way: curve c is {1, k - 512, 1}.
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(run.profile->grayBalance[ch].type, 1);
            EXPECT_EQ(run.profile->grayBalance[ch].p[0], k[ch] - 512.0) << ch;
        }
    }
}

// The face test pattern (drawn at 96, 96) as a 384 x 384 negative whose face-search positive
// shows it: reference bases 1, a border of 4095 along the top so that the highlight level is
// known before the pattern is drawn, then every positive value v (red v + 2, the film skin test)
// taken to the frame value whose positive is nearest to it.
std::unique_ptr<DriverRun> PlantedFaceRun() {
    constexpr int kSize = 384, kBorderRows = 4;
    auto run = std::make_unique<DriverRun>(1, kSize, kSize);
    TestFrame& frame = run->frames[0];
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const std::uint16_t v = y < kBorderRows ? 4095 : 1;
            frame.Set(x, y, v, v, v);
        }
    // The highlight of the sampled window: only the border's bin counts.
    AnalysisBlockGrid grid{};
    EXPECT_EQ(CalcAnalysisBlockGrid(kSize, kSize, RefInt16(run->refData(), kNegaMarginX),
                                    RefInt16(run->refData(), kNegaMarginY), &grid),
              0);
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(grid.samplesPerRow) *
                                       grid.sampledRows * 3);
    ImageRgb16 sampled{samples.data(), static_cast<std::int16_t>(grid.samplesPerRow),
                       static_cast<std::int16_t>(grid.sampledRows)};
    const ImageRgb16 whole{frame.pixels.data(), kSize, kSize};
    SampleImageBlocks(whole, grid.marginX, grid.marginY, grid.stepX, grid.stepY, grid.samplesPerRow,
                      grid.sampledRows, &sampled);
    std::vector<std::int32_t> h(3 * 4096, 0);
    const double highlight = FilmHighlightLevel(sampled, h.data());
    std::array<std::uint16_t, 258> valueOf{};
    std::array<int, 258> miss;
    miss.fill(1 << 30);
    for (int p = 1; p < 4095; ++p) {
        const double level = std::clamp(highlight - (p - 1) * 10.0 / 6.0, 0.0, 4095.0);
        const int out = kFilmPositiveTable[static_cast<int>(level)];
        for (int v = 0; v < 258; ++v) {
            if (std::abs(out - v) < miss[v]) {
                miss[v] = std::abs(out - v);
                valueOf[v] = static_cast<std::uint16_t>(p);
            }
        }
    }
    face_test::Plane plane(kSize, kSize);
    face_test::DrawPattern(plane, 96, 96, 0);
    for (int y = kBorderRows; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const int v = plane.at(x, y);
            frame.Set(x, y, valueOf[v + 2], valueOf[v], valueOf[v]);
        }
    run->Analyse();
    for (int c = 0; c < 3; ++c) run->analyses[0]->filmBases[c] = 1;
    return run;
}

TEST(CalcFilmToneProfile, AFaceGivesModeTwoAndTheFaceFilter) {
    auto run = PlantedFaceRun();
    {
        const face_test::PatternModels models;
        ASSERT_EQ(run->Run(), 0);
        EXPECT_EQ(run->result->weightingMode, 2);
        ASSERT_EQ(run->result->regionCount, 1);
        // The face's box (left, top, right, bottom) is centred in the pattern's window.
        const std::int16_t* box = run->result->regions[0];
        EXPECT_GE(box[0] + box[2], 2 * 96);
        EXPECT_LE(box[0] + box[2], 2 * 128);
        EXPECT_GE(box[1] + box[3], 2 * 96);
        EXPECT_LE(box[1] + box[3], 2 * 128);
        EXPECT_EQ(KernelLiveAllocations(), 0);
    }
    // The shipped models find no face in the pattern and the colour thresholds colour nothing:
    // mode 0.
    run->result = Cleared<FilmToneResult>();
    ASSERT_EQ(run->Run(), 0);
    EXPECT_EQ(run->result->weightingMode, 0);
    EXPECT_EQ(run->result->regionCount, 0);
}

TEST(FilmHighlightLevel, FewerSamplesThanTheShareDivideByTheShare) {
    // 40 x 25 pixels: 3,000 values, T = 30. The walk passes T in the bin of 3000, which adds
    // all its 25 values, and the sum is divided by T: (10 x 4000 + 25 x 3000) / 30.
    std::vector<std::uint16_t> pixels(40 * 25 * 3, 1000);
    for (int i = 0; i < 10; ++i) pixels[3 * i] = 4000;
    for (int i = 10; i < 35; ++i) pixels[3 * i] = 3000;
    std::vector<std::int32_t> h(3 * 4096, 0);
    EXPECT_EQ(FilmHighlightLevel(ImageRgb16{pixels.data(), 40, 25}, h.data()), 3833.0);
    // 2 x 9 pixels: 54 values, T = 1 (0.54 + 0.5): the brightest value alone.
    std::vector<std::uint16_t> small(2 * 9 * 3, 100);
    small[4] = 900;
    std::fill(h.begin(), h.end(), 0);
    EXPECT_EQ(FilmHighlightLevel(ImageRgb16{small.data(), 2, 9}, h.data()), 900.0);
    // 3 x 2 pixels: T = int(0.18 + 0.5) = 0, raised to 1 so that nothing divides by 0.
    std::vector<std::uint16_t> tiny(3 * 2 * 3, 0);
    std::fill(h.begin(), h.end(), 0);
    EXPECT_EQ(FilmHighlightLevel(ImageRgb16{tiny.data(), 3, 2}, h.data()), 0.0);
}

TEST(CalcFilmToneProfile, KindTwoEndsAt532) {
    DriverRun run;
    run.Analyse();
    run.condition.kind = 2;
    ASSERT_EQ(run.Run(), 0);
    EXPECT_EQ(run.result->kernelWords[kTargetLevelWord], 532);
}

}  // namespace
}  // namespace qoro
