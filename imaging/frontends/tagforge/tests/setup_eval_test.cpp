// The evaluation's faults and measures: the casts land on their lamps' whites, half casts make
// the full one twice over, exposure doubles linear light, and the measures read 0 and 1 where
// they must.
#include "setup_eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>

#include "setup_fit.h"
#include "setup_fit_white_balance.h"
#include "setup_kit.h"

namespace tagforge::eval {
namespace {

using Matrix = std::array<double, 9>;

// The chromaticity of linear sRGB white after the matrix.
std::array<double, 2> WhiteXyAfter(const Matrix& m) {
    const double r = m[0] + m[1] + m[2], g = m[3] + m[4] + m[5], b = m[6] + m[7] + m[8];
    const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    return {X / (X + Y + Z), Y / (X + Y + Z)};
}

const Fault& FaultNamed(const std::vector<Fault>& faults, const std::string& name) {
    for (const Fault& f : faults)
        if (f.name == name) return f;
    throw std::out_of_range(name);
}

TEST(SetupEvalFaults, CastsMoveWhiteToTheLampsChromaticity) {
    const struct {
        const char* fault;
        std::array<double, 2> white;
    } cases[] = {{"cast 2856 K full", {0.44757, 0.40745}},
                 {"cast 4000 K full", {0.3805, 0.3768}},  // the Planckian locus at 4,000 K
                 {"cast 7500 K full", {0.2990, 0.3149}},  // CIE D75
                 {"none", {0.3127, 0.3290}}};
    const std::vector<Fault> faults = EvaluationFaults();
    for (const auto& c : cases) {
        const auto xy = WhiteXyAfter(FaultNamed(faults, c.fault).matrix);
        EXPECT_NEAR(xy[0], c.white[0], 1e-3) << c.fault;
        EXPECT_NEAR(xy[1], c.white[1], 1e-3) << c.fault;
    }
}

TEST(SetupEvalFaults, TwoHalfCastsMakeTheFullOne) {
    const std::vector<Fault> faults = EvaluationFaults();
    for (const char* cast : {"cast 2856 K", "cast 4000 K", "cast 7500 K", "green x1.15"}) {
        const Matrix& half = FaultNamed(faults, cast + std::string(" half")).matrix;
        const Matrix& full = FaultNamed(faults, cast + std::string(" full")).matrix;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int k = 0; k < 3; ++k) v += half[3 * r + k] * half[3 * k + c];
                EXPECT_NEAR(v, full[3 * r + c], 1e-9) << cast << " " << r << c;
            }
    }
}

TEST(SetupEvalFaults, ExposureScalesLinearLightAndClips) {
    const std::vector<Fault> faults = EvaluationFaults();
    // 118 is 18 % linear; twice is 36 % (162), half 9 % (85); 255 stays white under +1 EV.
    const Photo grey{"grey", 2, 1, {118, 118, 118, 255, 255, 255}};
    const Photo brighter = ApplyFault(grey, FaultNamed(faults, "exposure +1 EV"));
    const Photo darker = ApplyFault(grey, FaultNamed(faults, "exposure -1 EV"));
    EXPECT_EQ(brighter.rgb, (std::vector<uint8_t>{162, 162, 162, 255, 255, 255}));
    EXPECT_EQ(darker.rgb[0], 85);
    EXPECT_EQ(ApplyFault(grey, FaultNamed(faults, "none")).rgb, grey.rgb);
}

TEST(SetupEvalMeasures, ShareRemovedIsZeroForNothingAndOneForAll) {
    const Photo right{"right", 2, 1, {200, 120, 60, 40, 90, 160}};
    const std::vector<Fault> faults = EvaluationFaults();
    const Fault& cast = FaultNamed(faults, "cast 2856 K full");
    const Photo faulty = ApplyFault(right, cast);
    const Difference before = MeanDifference(faulty, right);
    EXPECT_GT(before.ab, 5.0);
    EXPECT_EQ(MeanDifference(right, right).E, 0.0);
    const Outcome untouched{before, before}, mended{before, MeanDifference(right, right)};
    EXPECT_DOUBLE_EQ(untouched.Removed(FaultKind::kCast), 0.0);
    EXPECT_DOUBLE_EQ(mended.Removed(FaultKind::kCast), 1.0);
    EXPECT_FALSE(untouched.MadeWorse());
    const Outcome doubled{before, MeanDifference(ApplyFault(faulty, cast), right)};
    EXPECT_LT(doubled.Removed(FaultKind::kCast), 0.0);
    EXPECT_TRUE(doubled.MadeWorse());
}

// The set-up's own effect measures the road's print against the same road's neutral print, so a
// rendering that the road applies whatever the set-up does is not counted: a set-up doing nothing
// removes nothing and harms nothing there, though against the photo itself its prints differ; a
// set-up that undoes the cast removes all of it.
TEST(SetupEvalMeasures, SetupEffectLeavesOutTheRoadsOwnRendering) {
    const Photo right{"right", 2, 1, {200, 120, 60, 40, 90, 160}};
    const std::vector<Fault> faults = {FaultNamed(EvaluationFaults(), "none"),
                                       FaultNamed(EvaluationFaults(), "cast 2856 K full")};
    const Photo faulty = ApplyFault(right, faults[1]);
    // The road's own rendering: every code 12 lighter.
    auto render = [](Photo p) {
        for (uint8_t& v : p.rgb) v = uint8_t(std::min(255, v + 12));
        return p;
    };
    const Balancer neutral{"neutral", render};
    const struct {
        const char* name;
        std::function<Photo(const Photo&)> setup;
        double ownRemoved;
        bool ownWorse;  // also: the right photo is harmed
    } cases[] = {
        {"doing nothing", [](const Photo& p) { return p; }, 0.0, false},
        {"undoing the cast", [&](const Photo& p) { return p.rgb == faulty.rgb ? right : p; }, 1.0,
         false},
        {"casting again", [&](const Photo& p) { return ApplyFault(p, faults[1]); }, -1.0, true}};
    for (const auto& c : cases) {
        const Balancer road{c.name, [&](const Photo& p) { return render(c.setup(p)); }};
        const Evaluation e = Evaluate(
            {right}, faults, {road}, [](const std::string&) {}, &neutral);
        const Evaluation own = SetupEffectOf(e, "own");
        ASSERT_EQ(own.outcomes.size(), 2u) << c.name;
        EXPECT_GT(e.outcomes[0][0][0].corrected.E, 3.0) << c.name;  // the rendering, measured
        EXPECT_EQ(own.outcomes[0][0][0].corrected.E > 3.0, c.ownWorse) << c.name;
        EXPECT_EQ(own.outcomes[0][0][0].faulty.E, 0.0) << c.name;
        const Outcome& cast = own.outcomes[1][0][0];
        EXPECT_EQ(cast.MadeWorse(), c.ownWorse) << c.name;
        if (c.ownRemoved >= 0)
            EXPECT_NEAR(cast.Removed(FaultKind::kCast), c.ownRemoved, 1e-12) << c.name;
        else
            EXPECT_LT(cast.Removed(FaultKind::kCast), 0.0) << c.name;
    }
    EXPECT_TRUE(
        Evaluate({right}, faults, {neutral}, [](const std::string&) {}).setupEffect.empty());
}

// A package photo is reduced by area: each output pixel the mean of what it covers, a source pixel
// cut by an output edge shared in proportion, the short side in proportion; a photo no larger is
// kept as it is.
TEST(SetupEvalPhotos, ReductionAveragesTheAreaEachPixelCovers) {
    // One row of five: reduced to two, each output covers 2.5 source pixels.
    const Photo row{
        "row", 5, 1, {0, 0, 0, 50, 50, 50, 100, 100, 100, 150, 150, 150, 200, 200, 200}};
    const Photo two = ReducePhoto(row, 2);
    EXPECT_EQ(two.width, 2);
    EXPECT_EQ(two.height, 1);
    // (0 + 50 + 0.5 x 100) / 2.5 = 40, (0.5 x 100 + 150 + 200) / 2.5 = 160.
    EXPECT_EQ(two.rgb, (std::vector<uint8_t>{40, 40, 40, 160, 160, 160}));
    EXPECT_EQ(two.name, "row");

    // 4 x 2 to a long side of 2: 2 x 1, each the mean of a 2 x 2 block, channels apart.
    Photo block{"block", 4, 2, std::vector<uint8_t>(4 * 2 * 3)};
    for (size_t i = 0; i < 8; ++i) {
        const size_t x = i % 4;
        block.rgb[3 * i] = uint8_t(x < 2 ? 10 * (i + 1) : 255);
        block.rgb[3 * i + 1] = 7;
        block.rgb[3 * i + 2] = uint8_t(x < 2 ? 0 : 1);
    }
    const Photo halved = ReducePhoto(block, 2);
    ASSERT_EQ(halved.width, 2);
    ASSERT_EQ(halved.height, 1);
    // Left block red 10, 20, 50, 60: 35; its blue 0; right block red 255, blue 1.
    EXPECT_EQ(halved.rgb, (std::vector<uint8_t>{35, 7, 0, 255, 7, 1}));

    // A portrait photo's long side is its height; the width in proportion, rounded.
    const Photo tall{"tall", 3, 10, std::vector<uint8_t>(3 * 10 * 3, 99)};
    const Photo reduced = ReducePhoto(tall, 4);
    EXPECT_EQ(reduced.width, 1);
    EXPECT_EQ(reduced.height, 4);
    EXPECT_EQ(reduced.rgb, std::vector<uint8_t>(4 * 3, 99));
    EXPECT_EQ(ReducePhoto(tall, 10).rgb, tall.rgb);
    EXPECT_EQ(ReducePhoto(tall, 10).height, 10);
}

// A photo of a package that is not installed is skipped with a line naming the package and the
// path; the list goes on.
TEST(SetupEvalPhotos, PhotoOfAMissingPackageIsSkippedWithALine) {
    const KitStation folder;
    const std::string missing = (folder.Root() / "gone" / "photo.jpg").string();
    const std::string there =
        (std::filesystem::path(TAGFORGE_TEST_DATA_DIR) / "chelsea_150x100.png").string();
    const PackagePhoto list[] = {{"not-installed-wallpapers", missing.c_str(), "gone"},
                                 {"some-wallpapers", there.c_str(), "there"}};
    std::vector<std::string> lines;
    const std::vector<Photo> photos =
        ReadPackagePhotos(list, [&](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0].name, "there");
    EXPECT_EQ(photos[0].rgb, ReadPhoto(there).rgb);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not-installed-wallpapers"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(missing), std::string::npos) << lines[0];
}

// Two lists' evaluations combine into one over the photos of both, each photo counted once.
TEST(SetupEvalMeasures, CombinedEvaluationHoldsThePhotosOfBoth) {
    const std::vector<Fault> faults = {FaultNamed(EvaluationFaults(), "none"),
                                       FaultNamed(EvaluationFaults(), "cast 7500 K full")};
    const Balancer same{"same", [](const Photo& p) { return p; }};
    const Photo a{"a", 1, 1, {200, 100, 50}}, b{"b", 1, 1, {20, 200, 90}};
    const auto quiet = [](const std::string&) {};
    const Evaluation first = Evaluate({a}, faults, {same}, quiet, &same);
    const Evaluation both = CombineEvaluations(first, Evaluate({b}, faults, {same}, quiet, &same));
    const Evaluation whole = Evaluate({a, b}, faults, {same}, quiet, &same);
    EXPECT_EQ(both.photos, whole.photos);
    for (size_t f = 0; f < faults.size(); ++f) {
        ASSERT_EQ(both.outcomes[f][0].size(), 2u);
        ASSERT_EQ(both.setupEffect[f].size(), 2u);
        for (size_t p = 0; p < 2; ++p) {
            EXPECT_EQ(both.outcomes[f][0][p].corrected.E, whole.outcomes[f][0][p].corrected.E);
            EXPECT_EQ(both.outcomes[f][0][p].faulty.E, whole.outcomes[f][0][p].faulty.E);
            EXPECT_EQ(both.setupEffect[f][p].faulty.ab, whole.setupEffect[f][p].faulty.ab);
        }
    }
    EXPECT_THROW(CombineEvaluations(first, Evaluate({b}, faults, {same}, quiet)),
                 std::invalid_argument);
}

// A white-balance scalar of a kit station is rewritten in place, the other bytes kept; an offset
// that is no scalar's is refused before anything is written.
TEST(SetupEvalKits, WhiteBalanceScalarIsRewrittenInPlace) {
    const KitStation kit;
    const std::filesystem::path file = kit.Root() / "Lumaforge/Data/Setup/Dsc/Awb.dat";
    auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    const WhiteBalanceScalar spread[] = {{105688, 0.005}, {kLastWhiteBalanceScalar, -2.5}};
    SetWhiteBalanceScalars(kit.Root(), spread);
    const std::string after = bytes();
    ASSERT_EQ(after.size(), before.size());
    for (const WhiteBalanceScalar& s : spread) {
        double v;
        std::memcpy(&v, after.data() + s.offset, sizeof v);
        EXPECT_EQ(v, s.value) << s.offset;
    }
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
    EXPECT_LE(changed, 16u);
    EXPECT_EQ(after.substr(0, 105688), before.substr(0, 105688));

    for (const size_t offset : {size_t{105335}, size_t{105340}, size_t{106696}, size_t{0}}) {
        const WhiteBalanceScalar bad[] = {{105696, 1.0}, {offset, 1.0}};
        EXPECT_THROW(SetWhiteBalanceScalars(kit.Root(), bad), std::invalid_argument) << offset;
        EXPECT_EQ(bytes(), after) << offset;
    }
}

// The kits' temporary folders are made afresh for each object, never a folder another process or
// object named alike holds, and a parameter folder the neutral kit refuses leaves nothing behind.
TEST(SetupEvalKits, EachKitTakesAFolderOfItsOwnAndARefusedOneLeavesNothing) {
    const KitStation first, second;
    EXPECT_NE(first.Root(), second.Root());
    EXPECT_TRUE(std::filesystem::is_directory(first.Root()));
    EXPECT_TRUE(std::filesystem::is_directory(second.Root()));

    // The refused kit is made in a temporary folder of the test's own, so that kits other tests
    // make at the same time do not count.
    const std::filesystem::path empty = first.Root() / "empty-param", tmp = first.Root() / "tmp";
    std::filesystem::create_directories(empty);
    std::filesystem::create_directories(tmp);
    const char* old = std::getenv("TMPDIR");
    const std::string previous = old ? old : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_THROW(NeutralKit{empty}, std::runtime_error);
    if (old)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// The white balance's measure against a known cast: the offsets that take a tungsten cast off add
// density to red and take it from blue, and the share taken off reads 1 for those offsets, 0 for
// none and below 0 the wrong way.
TEST(SetupFitWhiteBalance, ShareOfTheCastTakenOffIsTheProjectionOnTheCastsOffsets) {
    const std::vector<Fault> faults = EvaluationFaults();
    ExposureSample s;
    s.castOffsets = CastOffsets(FaultNamed(faults, "cast 2856 K full"));
    EXPECT_GT(s.castOffsets[0], 150.0);
    EXPECT_LT(s.castOffsets[2], -150.0);
    EXPECT_NEAR(s.castOffsets[0] + s.castOffsets[1] + s.castOffsets[2], 0.0, 1e-9);
    const struct { double scale, share; } cases[] = {{1, 1}, {0, 0}, {0.5, 0.5}, {-1, -1}};
    for (const auto& c : cases) {
        for (size_t k = 0; k < 3; ++k) s.grayBalance[k] = c.scale * s.castOffsets[k];
        EXPECT_NEAR(s.ShareOfCastTakenOff(), c.share, 1e-12) << c.scale;
    }
    s.castOffsets = CastOffsets(FaultNamed(faults, "exposure +1 EV"));
    EXPECT_EQ(s.castOffsets, (std::array<double, 3>{}));
    EXPECT_EQ(s.ShareOfCastTakenOff(), 0.0);
}

// The print target's search over the final shift: the nearest shift of a print error that falls
// and rises once, wherever its least lies (between the coarse steps, at either end, on a flat
// bottom the first tried), with the least error reported.
TEST(SetupFitPrintTarget, SearchFindsTheShiftOfTheNearestPrint) {
    const struct {
        const char* name;
        std::function<double(int)> error;
        int shift;
        double least;
    } cases[] = {
        {"between coarse steps", [](int c) { return std::abs(c + 37) * 0.1 + 1; }, -37, 1},
        {"uneven sides", [](int c) { return c < 13 ? (13 - c) * 2.0 : (c - 13) * 0.05; }, 13, 0},
        {"the dark end", [](int c) { return 60.0 - c; }, kPrintTargetHigh, 0},
        {"the light end", [](int c) { return c + 100.0; }, kPrintTargetLow, 0},
        {"flat bottom", [](int c) { return std::max(0, std::abs(c - 10) - 3) * 1.0; }, 10, 0},
    };
    for (const auto& c : cases) {
        double least = -1;
        int calls = 0;
        const int shift = FindPrintTarget(
            [&](int v) {
                ++calls;
                EXPECT_GE(v, kPrintTargetLow) << c.name;
                EXPECT_LE(v, kPrintTargetHigh) << c.name;
                return c.error(v);
            },
            least);
        EXPECT_EQ(shift, c.shift) << c.name;
        EXPECT_DOUBLE_EQ(least, c.least) << c.name;
        EXPECT_LE(calls, 40) << c.name;
    }
}

// The slots that part the frames needing a lighter print than the fixed rules give from those
// needing a darker one: a slot whose values keep the two apart has a gap above 0 and comes first,
// one whose values mix them overlaps (gap below 0), frames within kFeaturePartShift of the rules'
// shift take no side, and the correlation reads the side.
TEST(SetupFitPrintTarget, FeaturePartsTellTheSlotThatPartsLighterFromDarker) {
    const struct {
        double needed;
        int parting, mixing;
    } frames[] = {{-20, 10, 5}, {-10, 20, 50}, {0, 60, 90}, {4, 95, 0}, {10, 70, 40}, {25, 90, 10}};
    std::vector<ExposureSample> samples;
    for (const auto& f : frames) {
        ExposureSample s;
        s.needed = f.needed;
        s.finalShift[100] = 0;
        s.scene.slot[50] = f.parting;
        s.scene.slot[60] = f.mixing;
        samples.push_back(s);
    }
    const std::vector<ExposureFeaturePart> parts = PartExposureFeatures(samples);
    ASSERT_EQ(parts.size(), 2u);  // no other slot varies
    EXPECT_EQ(parts[0].slot, 50);
    EXPECT_EQ(parts[0].lighter, 2);
    EXPECT_EQ(parts[0].darker, 2);
    EXPECT_NEAR(parts[0].gap, (70.0 - 20) / (95 - 10), 1e-12);
    EXPECT_GT(parts[0].correlation, 0.5);
    EXPECT_EQ(parts[1].slot, 60);
    EXPECT_NEAR(parts[1].gap, (5.0 - 40) / 90, 1e-12);
}

// The search's targets: a channel's gain g is 0.84 x 512 log10 g codes, a warm lamp wants density
// added to red against green and taken from blue, the green cast both less than green by the
// same, and a fault that is no cast nothing.
TEST(SetupFitWhiteBalanceSearch, TargetIsTheVonKriesInverseInTheRoadsCodes) {
    const std::vector<Fault> faults = EvaluationFaults();
    const double green = kCodesPerLog10Gain * std::log10(1.15);
    const auto g = NeededWhiteBalance(FaultNamed(faults, "green x1.15 full"));
    EXPECT_NEAR(g[0], -green, 1e-9);
    EXPECT_NEAR(g[1], -green, 1e-9);
    const auto half = NeededWhiteBalance(FaultNamed(faults, "green x1.15 half"));
    EXPECT_NEAR(half[0], -green / 2, 1e-9);
    const auto lamp = NeededWhiteBalance(FaultNamed(faults, "cast 2856 K full"));
    EXPECT_GT(lamp[0], 100.0);
    EXPECT_LT(lamp[1], -150.0);
    for (const char* none : {"none", "exposure -1 EV", "exposure +1 EV"})
        EXPECT_EQ(NeededWhiteBalance(FaultNamed(faults, none)), (std::array<double, 2>{})) << none;
}

// A small frame of near-gray surfaces under a 2,856 K lamp, as the analysis would receive it
// (12-bit density codes), with the target of the full 2,856 K cast, and the same surfaces
// without it as an unfaulted frame.
std::vector<WhiteBalanceFrame> LampFrames() {
    const std::vector<Fault> faults = EvaluationFaults();
    std::vector<WhiteBalanceFrame> frames;
    for (const bool lit : {true, false}) {
        const Fault& fault = FaultNamed(faults, lit ? "cast 2856 K full" : "none");
        WhiteBalanceFrame f;
        f.photo = "surfaces";
        f.fault = fault.name;
        f.width = 32;
        f.height = 24;
        f.pixels.resize(3 * 32 * 24);
        const auto& m = fault.matrix;
        for (size_t i = 0; i < f.pixels.size() / 3; ++i) {
            const double level = 0.05 + 0.6 * double((i * 37) % 101) / 100;
            for (size_t c = 0; c < 3; ++c) {
                const double tint = 1 + 0.2 * (double((i * (5 + 2 * c)) % 13) / 12 - 0.5);
                const double v = level * tint * (m[3 * c] + m[3 * c + 1] + m[3 * c + 2]);
                f.pixels[3 * i + c] = uint16_t(std::clamp(768 - 512 * std::log10(v), 0.0, 4095.0));
            }
        }
        f.scene.slot[206] = 100;  // mean lightness
        f.target = NeededWhiteBalance(fault);
        f.scale = lit ? std::hypot(f.target[0], f.target[1]) : 15;
        f.weight = lit ? 1 : kUnfaultedGapWeight;
        frames.push_back(std::move(f));
    }
    return frames;
}

// The score reads the colour balance's offsets against each frame's target, on any number of
// threads alike: the lit frame's gap is the share of its cast left, an unfaulted frame's counts
// by its weight in parts of its scale, and a model that balances nothing leaves the whole cast.
TEST(SetupFitWhiteBalanceSearch, ScoreIsTheWeightedGapToEachTarget) {
    const std::vector<WhiteBalanceFrame> frames = LampFrames();
    const auto model = KitWhiteBalanceModel();
    const auto lit = WhiteBalanceOffsets(frames[0], *model);
    EXPECT_NEAR(lit[0] + lit[1] + lit[2], 0.0, 1e-9);
    const auto plain = WhiteBalanceOffsets(frames[1], *model);
    const double castLeft =
        std::hypot(lit[0] - lit[1] - frames[0].target[0], lit[2] - lit[1] - frames[0].target[1]) /
        frames[0].scale;
    const double unfaulted = std::hypot(plain[0] - plain[1], plain[2] - plain[1]);
    for (const int threads : {1, 3}) {
        const WhiteBalanceScore s = ScoreWhiteBalance(frames, *model, threads);
        EXPECT_NEAR(s.castLeft, castLeft, 1e-12) << threads;
        EXPECT_NEAR(s.unfaultedGap, unfaulted, 1e-12) << threads;
        EXPECT_NEAR(s.objective,
                    (castLeft + kUnfaultedGapWeight * unfaulted / 15) / (1 + kUnfaultedGapWeight),
                    1e-12);
    }
    // Zero strengths are refused by the estimator's check: nothing is balanced at all.
    auto none = std::make_unique<qoro::DscWhiteBalanceModel>();
    EXPECT_NEAR(ScoreWhiteBalance(frames, *none, 2).castLeft, 1.0, 1e-12);
}

// The search starts from the model's values, keeps every scalar in its box and the model inside
// the estimator's check, never ends worse than it started, and gives the same set for the same
// seed.
TEST(SetupFitWhiteBalanceSearch, SearchKeepsItsBoxesAndIsReproducible) {
    const std::vector<WhiteBalanceFrame> frames = LampFrames();
    const auto model = KitWhiteBalanceModel();
    int lines = 0;
    const auto count = [&](const std::string&) { ++lines; };
    const WhiteBalanceSearch a = SearchWhiteBalanceScalars(frames, *model, 7, 1, 1, 2, count);
    EXPECT_LE(a.score.objective, a.start.objective);
    EXPECT_GT(a.evaluations, 1);
    EXPECT_GE(lines, 3);
    const auto scalars = SearchedWhiteBalanceScalars();
    ASSERT_EQ(a.values.size(), scalars.size());
    auto best = std::make_unique<qoro::DscWhiteBalanceModel>(*model);
    for (size_t j = 0; j < scalars.size(); ++j) {
        const double was = WhiteBalanceValue(*model, scalars[j].offset);
        // A shipped value outside its box may stay where it was.
        if (a.values[j] != was) {
            EXPECT_GE(a.values[j], scalars[j].low) << scalars[j].name;
            EXPECT_LE(a.values[j], scalars[j].high) << scalars[j].name;
        }
        SetWhiteBalanceValue(*best, scalars[j].offset, a.values[j]);
    }
    EXPECT_TRUE(qoro::CheckWhiteBalanceParameters(qoro::AwbView(*best)));
    EXPECT_NEAR(ScoreWhiteBalance(frames, *best, 1).objective, a.score.objective, 1e-12);
    const WhiteBalanceSearch b = SearchWhiteBalanceScalars(frames, *model, 7, 1, 1, 2, nullptr);
    EXPECT_EQ(b.values, a.values);
    EXPECT_EQ(b.evaluations, a.evaluations);
}

}  // namespace
}  // namespace tagforge::eval
