#include "face/hist_cascade.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/loops/cpu_features.h"

namespace qoro {
namespace {

// Every shape, with offsets inside its window.
const HistDescriptor kEveryShape[] = {
    {0, 0, 20, 9}, {0, 1, 3, 25}, {0, 2, 25, 4}, {1, 0, 9, 3}, {1, 1, 4, 9}, {1, 2, 9, 2},
    {2, 0, 4, 1},  {2, 1, 3, 1},  {2, 2, 1, 5},  {3, 1, 7, 2}, {3, 2, 2, 7}, {4, 1, 20, 11},
    {4, 2, 5, 28}, {5, 0, 2, 5},  {5, 1, 6, 3},  {5, 2, 1, 6}, {6, 0, 7, 9}, {6, 3, 11, 4},
};

// The whole 64 x 64 plane seen through an orientation: pixel (x, y) moves where the orientation
// puts model point (x, y) of a 64-pixel window at the origin.
std::vector<std::uint8_t> Oriented(const std::vector<std::uint8_t>& in, HistOrientation o) {
    std::vector<std::uint8_t> out(in.size());
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            int c = x, r = y;
            switch (o) {
                case HistOrientation::O1:
                    c = y, r = 63 - x;
                    break;
                case HistOrientation::O2:
                    c = 63 - x, r = 63 - y;
                    break;
                case HistOrientation::O3:
                    c = 63 - y, r = x;
                    break;
                case HistOrientation::O4:
                    c = 63 - x, r = y;
                    break;
                case HistOrientation::O5:
                    c = 63 - y, r = 63 - x;
                    break;
                case HistOrientation::O6:
                    c = x, r = 63 - y;
                    break;
                case HistOrientation::O7:
                    c = y, r = x;
                    break;
                default:
                    break;
            }
            out[r * 64 + c] = in[y * 64 + x];
        }
    }
    return out;
}

TEST(HistCascade, EachOrientationOnTheTurnedWindowReadsAsO0OnTheOriginal) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> plane(64 * 64);
    for (auto& p : plane) p = static_cast<std::uint8_t>(rng());
    UcharPyramid* original = CreateUcharPyramid(plane.data(), 64, 64, 1, 4);
    for (int o = 0; o < 8; ++o) {
        const auto orientation = static_cast<HistOrientation>(o);
        const std::vector<std::uint8_t> turned = Oriented(plane, orientation);
        UcharPyramid* view = CreateUcharPyramid(turned.data(), 64, 64, 1, 4);
        for (const HistDescriptor& d : kEveryShape) {
            EXPECT_EQ(HistFeatureBin(*view, 0, 16, 16, d, orientation),
                      HistFeatureBin(*original, 0, 16, 16, d, HistOrientation::O0))
                << "O" << o << " shape " << int(d.type) << "," << int(d.variant);
        }
        FreeUcharPyramid(view);
    }
    FreeUcharPyramid(original);
}

TEST(HistCascade, OrientationFollowsQuarterTurnAndTilt) {
    using O = HistOrientation;
    const struct {
        std::int16_t quarterTurn, tilt;
        O expected;
    } cases[] = {{0, 0, O::O0},  {1, 0, O::O3},  {2, -30, O::O2}, {3, 0, O::O1},
                 {0, 30, O::O4}, {1, 30, O::O5}, {2, 30, O::O6},  {3, 30, O::O7}};
    for (const auto& c : cases) EXPECT_EQ(HistOrientationFor(c.quarterTurn, c.tilt), c.expected);
    EXPECT_FALSE(HistOrientationFor(4, 0));
}

TEST(HistCascade, WindowsAtTheBorderReadClampedPixels) {
    std::mt19937 rng(5);
    std::vector<std::uint8_t> plane(60 * 60);
    for (auto& p : plane) p = static_cast<std::uint8_t>(rng());
    UcharPyramid* p = CreateUcharPyramid(plane.data(), 60, 60, 1, 3);
    // At x = 35, column u = 28 would read 35 + 28 + 6 = 69; the point is held at 60 - 7 = 53,
    // where u = 18 reads.
    EXPECT_EQ(HistFeatureBin(*p, 0, 35, 0, {0, 1, 4, 28}, HistOrientation::O0),
              HistFeatureBin(*p, 0, 35, 0, {0, 1, 4, 18}, HistOrientation::O0));
    EXPECT_EQ(HistFeatureBin(*p, 0, 0, 35, {0, 2, 28, 4}, HistOrientation::O0),
              HistFeatureBin(*p, 0, 0, 35, {0, 2, 18, 4}, HistOrientation::O0));
    FreeUcharPyramid(p);
}

TEST(HistCascade, QuantizerClassesAndTheToneTable) {
    const int d[] = {-367, -161, -160, -53, -52, -17, -16, -5,  -4,  -1,
                     0,    3,    4,    15,  16,  51,  52,  159, 160, 367};
    const int q[] = {4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(HistDiffQuantizer(d[i]), q[i]) << d[i];
    EXPECT_EQ(HistToneTable()[0], 0);
    EXPECT_EQ(HistToneTable()[40], 199);
    EXPECT_EQ(HistToneTable()[255], 367);
}

struct Candidates {
    std::vector<std::int16_t> x, y, score;
    FaceCandidateList list;
    explicit Candidates(int n) : x(n), y(n), score(n) {
        for (int i = 0; i < n; ++i) x[i] = static_cast<std::int16_t>(i), y[i] = 0;
        list = {x.data(), y.data(), score.data(), n};
    }
};

FaceHistModel ConstantModel(int features, std::int8_t gain, std::int8_t threshold) {
    FaceHistModel m;
    for (int i = 0; i < features; ++i) {
        m.descriptors.push_back({0, 0, 1, 1});
        std::array<std::int8_t, 10> t{};
        t.fill(threshold);
        m.thresholds.push_back(t);
        std::array<std::int8_t, 100> table{};
        table.fill(gain);
        m.tables.push_back(table);
    }
    return m;
}

TEST(HistCascade, ScoresWrapInSixteenBits) {
    std::vector<std::uint8_t> plane(40 * 40, 90);
    UcharPyramid* p = CreateUcharPyramid(plane.data(), 40, 40, 1, 3);
    const FaceHistModel model = ConstantModel(259, 127, -128);
    Candidates c(3);
    ApplyFaceHistOriented(*p, 0, &c.list, 258, 1, model, HistOrientation::O0);
    ASSERT_EQ(c.list.count, 3);
    EXPECT_EQ(c.score[0], 258 * 127);
    // One more feature wraps the score to -32643, below every threshold byte.
    c.list.count = 3;
    c.score.assign(3, 0);
    ApplyFaceHistOriented(*p, 0, &c.list, 259, 1, model, HistOrientation::O0);
    EXPECT_EQ(c.list.count, 0);
    FreeUcharPyramid(p);
}

// The check below with the windows' scores drawn from firstScore .. firstScore + 79.
void ExpectRunAgreesWithFeatureBins(int firstScore, const std::string& loops) {
    std::mt19937 rng(11);
    for (const int side : {64, 31}) {
        std::vector<std::uint8_t> plane(side * side);
        for (auto& p : plane) p = static_cast<std::uint8_t>(rng());
        UcharPyramid* pyramid = CreateUcharPyramid(plane.data(), side, side, 1, 4);
        // Every shape, and two-level shapes whose coarse point the limits move when the window
        // is turned (offsets near the far side of the window).
        std::vector<HistDescriptor> shapes(std::begin(kEveryShape), std::end(kEveryShape));
        shapes.push_back({4, 1, 2, 28});
        shapes.push_back({4, 2, 28, 2});
        FaceHistModel model;
        for (const HistDescriptor& d : shapes) {
            model.descriptors.push_back(d);
            std::array<std::int8_t, 10> thresholds{};
            thresholds.fill(static_cast<std::int8_t>(-60 + static_cast<int>(rng() % 40)));
            model.thresholds.push_back(thresholds);
            std::array<std::int8_t, 100> table{};
            for (auto& t : table) t = static_cast<std::int8_t>(static_cast<int>(rng() % 61) - 30);
            model.tables.push_back(table);
        }
        for (int level = 0; level < 2 && HistLevelsReadable(*pyramid, level); ++level) {
            const UcharImage& image = *pyramid->levels[level];
            for (int o = 0; o < 8; ++o) {
                const auto orientation = static_cast<HistOrientation>(o);
                Candidates c(image.width * image.height);
                std::vector<std::int16_t> x, y, score;
                for (int i = 0; i < c.list.count; ++i) {
                    c.x[i] = static_cast<std::int16_t>(i % image.width);
                    c.y[i] = static_cast<std::int16_t>(i / image.width);
                    c.score[i] =
                        static_cast<std::int16_t>(firstScore + static_cast<int>(rng() % 80));
                }
                x = c.x, y = c.y, score = c.score;
                // The plain run: each window's bin through HistFeatureBin.
                for (std::size_t f = 0; f < model.size() && !x.empty(); ++f) {
                    std::size_t kept = 0;
                    for (std::size_t w = 0; w < x.size(); ++w) {
                        const int bin = HistFeatureBin(*pyramid, level, x[w], y[w],
                                                       model.descriptors[f], orientation);
                        const auto s = static_cast<std::int16_t>(score[w] + model.tables[f][bin]);
                        if (s < model.thresholds[f][1]) continue;
                        x[kept] = x[w], y[kept] = y[w], score[kept] = s;
                        ++kept;
                    }
                    x.resize(kept), y.resize(kept), score.resize(kept);
                }
                ApplyFaceHistOriented(*pyramid, level, &c.list, model.size(), 1, model,
                                      orientation);
                const std::string where = loops + "side " + std::to_string(side) + " level " +
                                          std::to_string(level) + " O" + std::to_string(o);
                ASSERT_EQ(c.list.count, static_cast<std::int32_t>(x.size())) << where;
                for (std::size_t w = 0; w < x.size(); ++w) {
                    EXPECT_EQ(c.x[w], x[w]) << where;
                    EXPECT_EQ(c.y[w], y[w]) << where;
                    EXPECT_EQ(c.score[w], score[w]) << where;
                }
            }
        }
        FreeUcharPyramid(pyramid);
    }
}

// The cascade's run over a candidate list agrees with HistFeatureBin window by window: every
// shape in every orientation, at levels 0 and 1 of a noise plane whose coarsest level is near
// the smallest readable (so that the limits hold many windows), over every window of the level
// (the last ones reading the level's last pixels), with scores and thresholds that drop some
// windows at each feature, and with scores near the top of 16 bits that wrap. Both the plain
// run and, where the processor has them, the AVX2 loops, which take eight windows at a time.
TEST(HistCascade, TheRunOverAListScoresAsTheFeatureBinOfEachWindow) {
    for (const bool plain : {true, false}) {
        if (!plain && !HasKernelAVX2()) continue;
        SetKernelPlainLoopsOnly(plain);
        for (const int firstScore : {-20, 32700})
            ExpectRunAgreesWithFeatureBins(firstScore, plain ? "plain " : "AVX2 ");
        SetKernelPlainLoopsOnly(false);
    }
}

TEST(HistCascade, BadArgumentsAreReported) {
    std::vector<std::uint8_t> plane(40 * 40, 90);
    UcharPyramid* p = CreateUcharPyramid(plane.data(), 40, 40, 1, 3);
    FaceModels models;
    models.frontal = ConstantModel(3, -100, 0);
    Candidates c(2);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ApplyFaceHist(*p, 0, &c.list, 4, 0, 0, models));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in ApplyFaceHistNew: in_rot90 must be 0, 1, 2 or 3!\n");
    EXPECT_EQ(c.list.count, 2);  // unchanged
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ApplyFaceHist(*p, 0, &c.list, 0, 45, 0, models));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in ApplyFaceHist: angle must be 0, 30 or -30!\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "45\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ApplyFaceHist(*p, 0, &c.list, 0, 0, 2, models));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in ApplyFaceHist: kind must be 0 or 1!\n");
    // A good call drops both windows at the first feature.
    EXPECT_TRUE(ApplyFaceHist(*p, 0, &c.list, 0, 0, 0, models));
    EXPECT_EQ(c.list.count, 0);
    FreeUcharPyramid(p);
}

}  // namespace
}  // namespace qoro
