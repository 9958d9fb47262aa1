// Evaluations that stop at a cascade's last trained feature against evaluations of every
// feature: the end found in the tables, the score limit the skipped filling still applies, and
// the shipped sets B and C giving the same survivors with the same scores on a table of crops.
// And set B's evaluation from summed planes, a candidate at a time, against one feature at a
// time over the whole set from the samples, on the same crops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "face/face_cascade.h"
#include "face/feature_detector.h"
#include "face/feature_models.h"
#include "face/frontal_scan.h"
#include "face/local_contrast.h"
#include "kernel/loops/cpu_features.h"
#include "render/face_render.h"

namespace irisweep {
namespace {

constexpr std::int32_t kFeatures = 5;

// Five features, all trained (type 0, level 0, a look-up value of 1, threshold -100), until a
// case turns some into filling.
struct Tables {
    std::vector<std::uint8_t> types = std::vector<std::uint8_t>(kFeatures, 0);
    std::vector<std::uint8_t> records = std::vector<std::uint8_t>(kFeatures * 13, 0);
    std::vector<std::int16_t> thresholds = std::vector<std::int16_t>(2 * kFeatures, -100);
    std::vector<std::int8_t> luts = std::vector<std::int8_t>(kFeatures * 128, 1);

    void MakeFilling(int f) {
        thresholds[2 * f] = thresholds[2 * f + 1] = INT16_MIN;
        std::fill_n(luts.begin() + f * 128, 128, 0);
    }
    CascadeData View() { return {types.data(), records.data(), thresholds.data(), luts.data()}; }
};

TEST(TrainedFeatureEnd, OnlyATailOfFillingIsLeftOut) {
    const struct {
        const char* name;
        std::vector<int> filling;
        void (*change)(Tables&);
        std::int32_t end;
    } cases[] = {
        {"every feature trained", {}, nullptr, 5},
        {"the last two filling", {3, 4}, nullptr, 3},
        {"filling between trained features stays", {1, 2}, nullptr, 5},
        {"all filling", {0, 1, 2, 3, 4}, nullptr, 0},
        {"a threshold above the lowest under selector 1",
         {3, 4},
         [](Tables& t) { t.thresholds[2 * 4 + 1] = -32767; },
         5},
        {"one look-up entry not 0", {3, 4}, [](Tables& t) { t.luts[3 * 128 + 77] = -1; }, 4},
        // Such a feature faults the evaluation, which must still reach it.
        {"an unknown type", {2, 3, 4}, [](Tables& t) { t.types[3] = 4; }, 4},
        {"a level beyond 2", {2, 3, 4}, [](Tables& t) { t.records[4 * 13 + 12] = 3; }, 5},
    };
    for (const auto& c : cases) {
        Tables tables;
        for (int f : c.filling) tables.MakeFilling(f);
        if (c.change) c.change(tables);
        EXPECT_EQ(TrainedFeatureEnd(tables.View(), kFeatures), c.end) << c.name;
    }
    EXPECT_EQ(TrainedFeatureEnd(Tables{}.View(), 0), 0);
    EXPECT_EQ(CascadeData{}.trainedEnd, kEveryFeature) << "tables built in memory";
}

FaceCandidate CandidateAt(std::int16_t x, std::int16_t score) {
    return {
        x, 0, score, 0, 0, x, static_cast<std::int16_t>(x / 2), static_cast<std::int16_t>(x / 4)};
}

// A second segment that holds filling only still limits the scores it is handed to the ceiling,
// as every feature of it would; with its trained features it evaluates them first.
TEST(TrainedFeatureEnd, SkippedFillingStillLimitsTheScores) {
    std::vector<std::uint8_t> samples(64 * 64, 90);
    PlaneRecord levels[3];
    for (auto& level : levels) level = {samples.data(), 64, 64, 1024};
    const struct {
        const char* name;
        std::int32_t trainedEnd;  // of the five features, the segment being 2..4
        std::int16_t entering, left;
    } cases[] = {
        {"filling only, above the ceiling", 2, 32700, 32512},
        {"filling only, at the largest score", 2, 32767, 32512},
        {"filling only, below the ceiling", 2, -5, -5},
        {"a trained feature, then filling", 3, 32000, 32001},
        {"a trained feature at the ceiling, then filling", 3, 32600, 32512},
    };
    for (const auto& c : cases) {
        Tables tables;
        for (int f = c.trainedEnd; f < kFeatures; ++f) tables.MakeFilling(f);
        const CascadeData data = tables.View();
        FaceDetectorModel model{};
        model.direction[0] = {data.types,
                              data.records,
                              data.thresholds,
                              data.luts,
                              kFeatures,
                              kFeatures,
                              2,
                              kFeatures,
                              1,
                              kEveryFeature};
        model.directionCount = 1;
        std::vector<FaceCandidate> everyFeature, trained;
        for (std::int32_t end : {kEveryFeature, c.trainedEnd}) {
            model.direction[0].trainedEnd = end;
            std::vector<FaceCandidate> items = {CandidateAt(3, c.entering), CandidateAt(9, 0)};
            std::vector<FaceCandidate> work(items.size());
            CandidateSet set{items.data(), 2, 2}, spare{work.data(), 0, 2};
            ASSERT_EQ(ApplyFaceHistNew2(&model, levels, 0, 0, &set, &spare, kStageSecondSegment),
                      0);
            items.resize(static_cast<std::size_t>(set.count));
            (end == kEveryFeature ? everyFeature : trained) = items;
        }
        ASSERT_EQ(trained.size(), 2u) << c.name;
        EXPECT_EQ(trained[0].score, c.left) << c.name;
        ASSERT_EQ(everyFeature.size(), trained.size()) << c.name;
        for (std::size_t i = 0; i < trained.size(); ++i)
            EXPECT_EQ(std::memcmp(&trained[i], &everyFeature[i], sizeof(FaceCandidate)), 0)
                << c.name << " candidate " << i;
    }
}

// Grey 58 x 58 crops: rendered faces of several sizes and angles, a rendered background, noise,
// flat grey and stripes.
struct Crop {
    std::string name;
    std::vector<std::uint8_t> grey;
};

std::vector<std::uint8_t> Cut(const std::vector<std::uint8_t>& grey, int width, int left, int top,
                              int side) {
    std::vector<std::uint8_t> crop(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y)
        std::copy_n(grey.begin() + (top + y) * width + left, side, crop.begin() + y * side);
    return crop;
}

std::vector<Crop> Crops(int side) {
    std::vector<Crop> crops;
    const struct {
        std::uint64_t seed;
        double eyeDistance, angle;
    } faces[] = {{21, 12, 0}, {22, 16, 0}, {23, 18, 10}, {24, 14, -25}, {25, 20, 90}};
    for (const auto& f : faces) {
        const double centre = side / 2.0;
        const render::FaceSpec spec{centre, centre, f.eyeDistance, f.angle, -1, 0};
        const auto picture = render::RenderPicture(f.seed, side, side, {&spec, 1});
        crops.push_back({"face " + std::to_string(f.seed), render::GreyOf(picture)});
    }
    const auto background = render::RenderPicture(31, 160, 160, {});
    crops.push_back({"background", Cut(render::GreyOf(background), 160, 50, 60, side)});
    std::mt19937 rng(4);
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(side) * side);
    for (auto& v : noise) v = static_cast<std::uint8_t>(rng());
    crops.push_back({"noise", noise});
    crops.push_back({"flat", std::vector<std::uint8_t>(noise.size(), 128)});
    std::vector<std::uint8_t> stripes(noise.size());
    for (std::size_t i = 0; i < stripes.size(); ++i)
        stripes[i] = static_cast<std::uint8_t>((i % side) / 3 % 2 ? 200 : 40);
    crops.push_back({"stripes", stripes});
    return crops;
}

// The frontal scan's normalised pyramid of a crop, as the detector builds it.
struct Pyramid {
    PyramidSets sets{};
    std::vector<std::vector<std::uint8_t>> planes;

    Pyramid(const std::vector<std::uint8_t>& crop, int side) {
        LevelPyramid& pyramid = sets.set[0];
        sets.count = 1;
        pyramid.count = my_log2(static_cast<std::uint32_t>(side)) - 2;
        planes.resize(static_cast<std::size_t>(pyramid.count));
        for (int l = 0; l < pyramid.count; ++l) {
            planes[l].assign(static_cast<std::size_t>(side >> l) * (side >> l), 0);
            pyramid.level[l] = {planes[l].data(), side >> l, side >> l, 1024 >> l};
        }
        std::copy(crop.begin(), crop.end(), planes[0].begin());
        HalveLevelPyramid(&pyramid);
        std::vector<std::int32_t> work(crop.size() * 3);
        for (int l = 0; l < pyramid.count; ++l) {
            PlaneRecord& level = pyramid.level[l];
            NormaliseLocalContrast(level.samples, level.stride, level.rows, level.samples, 9,
                                   work.data(), work.data() + crop.size(),
                                   work.data() + 2 * crop.size());
        }
    }
};

// Each crop of a side with its pyramid and the pyramid's summed planes, for the tests that hold
// the scan's summed evaluation against another on them.
template <typename Body>
void ForEachSummedCrop(int side, Body body) {
    for (const Crop& crop : Crops(side)) {
        SCOPED_TRACE(crop.name);
        const Pyramid pyramid(crop.grey, side);
        FrontalSummedPlanes summed;
        ASSERT_TRUE(summed.Make(pyramid.sets));
        body(pyramid, summed);
    }
}

template <typename Model>
bool CutsFilling(const Model& model) {
    for (std::int32_t d = 0; d < model.directionCount; ++d)
        if (model.direction[d].trainedEnd < model.direction[d].tableSize) return true;
    return false;
}

// The frontal scan's face list before merging: every verified survivor of every base level with
// its scores.
std::vector<FrontFaceListItem> ScanFaceList(FaceDetectorModelFront* model, const PyramidSets& sets,
                                            int side) {
    std::vector<FrontCandidate> seedItems(side * side), workItems(side * side);
    FrontCandidateSet seeds{seedItems.data(), 0, side * side};
    FrontCandidateSet work{workItems.data(), 0, side * side};
    std::vector<FrontFaceListItem> list(kFrontFaceListCapacity);
    CandidateList faceList{list.data(), sizeof(FrontFaceListItem), kFrontFaceListCapacity, 0};
    EXPECT_EQ(ScanFrontalFaces(model, &sets, 64, {}, &seeds, &work, &faceList), 0);
    list.resize(static_cast<std::size_t>(faceList.count));
    return list;
}

void ExpectSameFaces(const std::vector<FrontFaceListItem>& a,
                     const std::vector<FrontFaceListItem>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(FrontFaceListItem)), 0) << "face " << i;
}

// The whole frontal scan with the shipped set B, the face list before merging holding every
// verified survivor of every base level with its scores.
TEST(TrainedFeatureEnd, ShippedSetBGivesTheFullEvaluationsSurvivorsAndScores) {
    ASSERT_TRUE(GetIrisweepModels().faceB.present)
        << "no shipped set B in " << IrisweepModelFolder();
    FaceDetectorModelFront trained;
    InitFaceDetectorModel_Front(&trained);
    ASSERT_TRUE(CutsFilling(trained));
    FaceDetectorModelFront every = trained;
    for (std::int32_t d = 0; d < every.directionCount; ++d)
        every.direction[d].trainedEnd = every.verify[d].trainedEnd = kEveryFeature;
    constexpr int kSide = 58;
    std::size_t survivors = 0;
    for (const Crop& crop : Crops(kSide)) {
        SCOPED_TRACE(crop.name);
        const Pyramid pyramid(crop.grey, kSide);
        const auto everyList = ScanFaceList(&every, pyramid.sets, kSide);
        ExpectSameFaces(everyList, ScanFaceList(&trained, pyramid.sets, kSide));
        survivors += everyList.size();
    }
    EXPECT_GT(survivors, 0u) << "the crops must leave faces to compare";
}

// Set B's features 0..end - 1 one at a time over the whole set, from the samples with set B's
// quantisation (selector 1): the evaluation as the scan ran it before it walked each candidate
// through a block of features and read the bars from summed planes.
void EvaluateFeatureByFeature(const PlaneRecord* levels, const CascadeStage& stage,
                              std::int32_t end, FrontCandidateSet* set) {
    for (std::int32_t f = 0; f < end && set->count > 0; ++f) {
        const std::uint8_t* record = stage.records + 13 * f;
        const std::int32_t level = record[12], type = stage.types[f];
        const PlaneRecord& plane = levels[level];
        const std::int32_t step = type == 2 ? 1 : plane.stride;
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < set->count; ++i) {
            FrontCandidate c = set->items[i];
            const std::uint8_t* window =
                plane.samples + (c.y >> level) * plane.stride + (c.x >> level);
            auto at = [&](int k) {
                return window + record[2 * k] + record[2 * k + 1] * plane.stride;
            };
            auto bar = [step](const std::uint8_t* q) { return q[-step] + q[0] + q[step]; };
            auto value = [&](int k) -> std::int32_t {
                if (type == 0) return FaceQuantise((*at(2 * k) - *at(2 * k + 1)) >> 3);
                if (type == 1) {
                    const int centre[3] = {0, 0, 5}, p[3] = {1, 3, 1}, q[3] = {2, 4, 3};
                    return FaceQuantise((*at(p[k]) + *at(q[k]) - 2 * *at(centre[k])) >> 4);
                }
                return FaceQuantise(((bar(at(2 * k)) - bar(at(2 * k + 1))) / 3) >> 3);
            };
            const std::int32_t code = kFaceCodeTable[value(0) * 64 + value(1) * 8 + value(2)];
            const std::int32_t score = c.score + stage.luts[128 * f + code];
            if (score < -32768 || score < stage.thresholds[2 * f + 1]) continue;
            c.score = static_cast<std::int16_t>(std::min(score, 32512));
            set->items[kept++] = c;
        }
        set->count = kept;
    }
}

bool SameCandidates(const std::vector<FrontCandidate>& a, const std::vector<FrontCandidate>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               return std::memcmp(&x, &y, sizeof x) == 0;
           });
}

// The shipped set B with every direction enabled.
FaceDetectorModelFront EveryDirectionOfSetB() {
    FaceDetectorModelFront model;
    InitFaceDetectorModel_Front(&model);
    EXPECT_EQ(SetDirectionMask_Front(&model, 0, -1, 0), model.directionCount);
    return model;
}

// Every direction's full cascade and verification at every window of the crops' base level
// whose bars stay inside it, through the stage runner with and without summed planes.
TEST(FrontalSummedPlanes, GiveTheFeatureByFeatureSurvivorsAndScores) {
    ASSERT_TRUE(GetIrisweepModels().faceB.present)
        << "no shipped set B in " << IrisweepModelFolder();
    FaceDetectorModelFront model = EveryDirectionOfSetB();
    constexpr int kSide = 58;
    std::size_t survivors = 0;
    ForEachSummedCrop(kSide, [&](const Pyramid& pyramid, const FrontalSummedPlanes& summed) {
        const PlaneRecord* levels = pyramid.sets.set[0].level;
        for (std::int32_t d = 0; d < model.directionCount; ++d) {
            SCOPED_TRACE("direction " + std::to_string(d));
            std::vector<FrontCandidate> all;
            for (int y = 1; y + kFrontWindow < kSide; ++y)
                for (int x = 1; x + kFrontWindow < kSide; ++x)
                    all.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, 0,
                                   static_cast<std::int16_t>(d)});
            // The full cascade: the survivors with their scores.
            std::vector<FrontCandidate> expected = all;
            FrontCandidateSet reference{expected.data(), static_cast<std::int32_t>(all.size()), 0};
            EvaluateFeatureByFeature(
                levels, model.direction[d],
                std::min(model.direction[d].fullEnd, model.direction[d].trainedEnd), &reference);
            expected.resize(static_cast<std::size_t>(reference.count));
            survivors += expected.size();
            for (const cascade::SummedLevel* planes :
                 {summed.Set(0), static_cast<const cascade::SummedLevel*>(nullptr)}) {
                std::vector<FrontCandidate> items = all, work(all.size());
                FrontCandidateSet set{items.data(), static_cast<std::int32_t>(items.size()),
                                      static_cast<std::int32_t>(items.size())};
                FrontCandidateSet other{work.data(), 0, static_cast<std::int32_t>(work.size())};
                ASSERT_EQ(ApplyFaceHistNew2_Front(&model, levels, planes, 0, 1, &set, &other,
                                                  kStageFullRescoring),
                          0);
                items.resize(static_cast<std::size_t>(set.count));
                EXPECT_TRUE(SameCandidates(items, expected)) << (planes ? "summed" : "samples");
                // The verification of the survivors, scored from 0: their verifyScore, -1000 where
                // it rejects.
                std::vector<FrontCandidate> verified = expected;
                for (FrontCandidate& c : verified) c.score = 0;
                FrontCandidateSet kept{verified.data(), static_cast<std::int32_t>(verified.size()),
                                       0};
                EvaluateFeatureByFeature(
                    levels, model.verify[d],
                    std::min(model.verify[d].fullEnd, model.verify[d].trainedEnd), &kept);
                std::vector<FrontCandidate> verifiedExpected = expected;
                for (std::size_t i = 0, j = 0; i < verifiedExpected.size(); ++i) {
                    const bool passed = j < static_cast<std::size_t>(kept.count) &&
                                        verified[j].x == verifiedExpected[i].x &&
                                        verified[j].y == verifiedExpected[i].y;
                    verifiedExpected[i].verifyScore =
                        passed ? verified[j++].score : static_cast<std::int16_t>(-1000);
                }
                set.count = static_cast<std::int32_t>(items.size());
                ASSERT_EQ(ApplyFaceHistNew2_Front(&model, levels, planes, 0, 1, &set, &other,
                                                  kStageVerification),
                          0);
                EXPECT_TRUE(SameCandidates(items, verifiedExpected))
                    << (planes ? "summed" : "samples");
            }
        }
    });
    EXPECT_GT(survivors, 0u) << "the crops must leave candidates to compare";
}

// A feature of an unknown type among 70 (two blocks of features), a candidate set of three
// chunks, through the stage runner with and without summed planes: the evaluation meets the
// feature exactly when a candidate reaches it, and then leaves nothing with one line.
TEST(FrontalSummedPlanes, AFeatureTheModelCannotEvaluateIsMetWhenACandidateReachesIt) {
    constexpr int kSide = 64, kCount = 70, kFiltering = 5;
    // Rows from 16 on are bright: feature 5's first value, sample (0, 0) less sample (0, 1) of
    // the window, is -200 only for windows on row 15, whose code 106 is the one that passes.
    std::vector<std::uint8_t> planes[3];
    PyramidSets pyramids{};
    pyramids.count = 1;
    pyramids.set[0].count = 3;
    for (int l = 0; l < 3; ++l) {
        const int side = kSide >> l;
        planes[l].resize(static_cast<std::size_t>(side) * side);
        for (int y = 0; y < side; ++y)
            std::fill_n(planes[l].begin() + y * side, side, y << l >= 16 ? 200 : 0);
        pyramids.set[0].level[l] = {planes[l].data(), side, side, 1024 >> l};
    }
    FrontalSummedPlanes summed;
    ASSERT_TRUE(summed.Make(pyramids));
    std::vector<FrontCandidate> all;
    for (int y = 0; y <= 20; ++y)
        for (int x = 0; x < 30; ++x)
            all.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0, 0, 0});
    ASSERT_GT(all.size(), 512u);
    const struct {
        const char* name;
        int fault;       // the feature of type 7, -1: none
        bool filtering;  // feature 5 lets only row 15 pass
        bool passNone;   // feature 5 lets no candidate pass
        std::int32_t result;
        std::size_t left;
    } cases[] = {
        {"no fault: every candidate passes", -1, false, false, 0, all.size()},
        {"no fault: row 15 passes", -1, true, false, 0, 30},
        {"reached in the first block", 10, false, false, 1, 0},
        {"reached in the second block", 66, false, false, 1, 0},
        {"reached only by candidates of the second chunk", 10, true, false, 1, 0},
        {"behind a feature no candidate passes", 10, false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> types(kCount), records(kCount * 13, 0);
        std::vector<std::int16_t> thresholds(2 * kCount, -1000);
        std::vector<std::int8_t> luts(kCount * 128, 1);
        for (int f = 0; f < kCount; ++f) {
            types[f] = static_cast<std::uint8_t>(f % 4);
            for (int i = 0; i < 12; ++i) records[f * 13 + i] = static_cast<std::uint8_t>(2 + f % 3);
            records[f * 13 + 12] = static_cast<std::uint8_t>(f % 3);
        }
        types[kFiltering] = 0;
        std::fill_n(records.begin() + kFiltering * 13, 13, 0);
        records[kFiltering * 13 + 3] = 1;
        if (c.filtering || c.passNone) {
            std::fill_n(luts.begin() + kFiltering * 128, 128, -100);
            if (c.filtering) luts[kFiltering * 128 + 106] = 100;
            thresholds[2 * kFiltering + 1] = 0;
        }
        if (c.fault >= 0) types[c.fault] = 7;
        FaceDetectorModelFront model{};
        model.directionCount = 1;
        model.direction[0] = {types.data(),
                              records.data(),
                              thresholds.data(),
                              luts.data(),
                              kCount,
                              kCount,
                              50,
                              200,
                              1};
        std::string lines[2];
        std::vector<FrontCandidate> left[2];
        for (int run = 0; run < 2; ++run) {
            std::vector<FrontCandidate> items = all, work(all.size());
            FrontCandidateSet set{items.data(), static_cast<std::int32_t>(items.size()),
                                  static_cast<std::int32_t>(items.size())};
            FrontCandidateSet other{work.data(), 0, static_cast<std::int32_t>(work.size())};
            testing::internal::CaptureStderr();
            EXPECT_EQ(ApplyFaceHistNew2_Front(&model, pyramids.set[0].level,
                                              run == 0 ? summed.Set(0) : nullptr, 0, 1, &set,
                                              &other, kStageFullRescoring),
                      c.result);
            lines[run] = testing::internal::GetCapturedStderr();
            items.resize(static_cast<std::size_t>(set.count));
            left[run] = items;
        }
        EXPECT_EQ(lines[0], c.result ? "Error: Invalid feature type (7). "
                                       "[ApplyFaceHistNewMain2_Front()]\n"
                                     : "");
        EXPECT_EQ(lines[1], lines[0]);
        EXPECT_EQ(left[0].size(), c.left);
        EXPECT_TRUE(SameCandidates(left[0], left[1]));
    }
}

// The summed planes made sixteen values at a time where the processor has AVX2 hold the plain
// loops' values, on pyramids whose levels end in part of sixteen.
TEST(FrontalSummedPlanes, TheFastLoopsMakeThePlainLoopsPlanes) {
    if (!HasKernelAVX2()) GTEST_SKIP() << "the processor has no AVX2: only the plain loops run";
    for (int side : {58, 37, 64}) {
        SCOPED_TRACE("side " + std::to_string(side));
        const Pyramid pyramid(Crops(side).front().grey, side);
        FrontalSummedPlanes made[2];
        for (int run = 0; run < 2; ++run) {
            SetKernelPlainLoopsOnly(run == 0);
            ASSERT_TRUE(made[run].Make(pyramid.sets));
        }
        SetKernelPlainLoopsOnly(false);
        for (int l = 0; l < pyramid.sets.set[0].count; ++l) {
            const PlaneRecord& level = pyramid.sets.set[0].level[l];
            const std::size_t n = static_cast<std::size_t>(level.rows) * level.stride;
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(std::equal(made[0].Set(0)[l].plane[k], made[0].Set(0)[l].plane[k] + n,
                                       made[1].Set(0)[l].plane[k]))
                    << "level " << l << " plane " << k;
        }
    }
}

// A feature's points placed many at a time where the processor has AVX2 lie where the plain
// loop puts them (plane + x + y stride), for the largest coordinates and strides, from records
// of thirteen bytes each alone in their buffer (the twelve point bytes read, nothing beyond).
TEST(PlacePoints, TheFastPlacesAreThePlainOnes) {
    if (!HasKernelAVX2()) GTEST_SKIP() << "the processor has no AVX2: only the plain loop runs";
    const std::vector<std::uint8_t> records[] = {
        {0, 0, 1, 0, 0, 1, 31, 31, 2, 30, 17, 5, 2},
        {255, 255, 128, 127, 0, 255, 255, 0, 200, 100, 7, 9, 0}};
    const std::vector<std::int16_t> plane(4);
    const auto origin = reinterpret_cast<std::intptr_t>(plane.data());
    for (const auto& record : records)
        for (const std::int32_t stride : {1, 58, 4097, INT16_MAX}) {
            const std::int16_t* at[6];
            cascade::PlacePoints_AVX2(record.data(), stride, plane.data(), at);
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(reinterpret_cast<std::intptr_t>(at[k]) - origin,
                          2 * (record[2 * k] + std::intptr_t{record[2 * k + 1]} * stride))
                    << "stride " << stride << ", point " << k;
        }
}

// Seeds on rows of a grid of step 2 have their code indices and scores made many windows at a
// time where the processor has AVX2: on the crops, the stages on grids of every phase (the
// scan's own, starting at x = 2, y = 14) and the whole scan give the plain loops' survivors,
// scores and faces.
TEST(FrontalSummedPlanes, GridSeedsGiveThePlainLoopsSurvivorsScoresAndFaces) {
    if (!HasKernelAVX2()) GTEST_SKIP() << "the processor has no AVX2: only the plain loops run";
    ASSERT_TRUE(GetIrisweepModels().faceB.present)
        << "no shipped set B in " << IrisweepModelFolder();
    FaceDetectorModelFront model = EveryDirectionOfSetB();
    constexpr int kSide = 58;
    const struct {
        int x, y, columns, rows;
    } grids[] = {{2, 14, 13, 7}, {4, 14, 12, 7}, {3, 15, 12, 6}, {0, 0, 14, 13}, {5, 2, 4, 1}};
    std::size_t survivors = 0, faces = 0;
    ForEachSummedCrop(kSide, [&](const Pyramid& pyramid, const FrontalSummedPlanes& summed) {
        const PlaneRecord* levels = pyramid.sets.set[0].level;
        for (const auto& g : grids) {
            SCOPED_TRACE("grid from " + std::to_string(g.x) + ", " + std::to_string(g.y));
            std::vector<FrontCandidate> seeds;
            for (int r = 0; r < g.rows; ++r)
                for (int i = 0; i < g.columns; ++i)
                    seeds.push_back({static_cast<std::int16_t>(g.x + 2 * i),
                                     static_cast<std::int16_t>(g.y + 2 * r), 0, 0, 0});
            for (std::int32_t stage : {kStageDirectionChoice, kStageFullRescoring}) {
                std::vector<FrontCandidate> left[2];
                for (int run = 0; run < 2; ++run) {
                    SetKernelPlainLoopsOnly(run == 0);
                    std::vector<FrontCandidate> items = seeds, work(seeds.size());
                    FrontCandidateSet set{items.data(), static_cast<std::int32_t>(items.size()),
                                          static_cast<std::int32_t>(items.size())};
                    FrontCandidateSet other{work.data(), 0, static_cast<std::int32_t>(work.size())};
                    EXPECT_EQ(ApplyFaceHistNew2_Front(&model, levels, summed.Set(0), 0, 1, &set,
                                                      &other, stage),
                              0);
                    items.resize(static_cast<std::size_t>(set.count));
                    left[run] = items;
                }
                SetKernelPlainLoopsOnly(false);
                EXPECT_TRUE(SameCandidates(left[0], left[1])) << "stage " << stage;
                survivors += left[0].size();
            }
        }
        SetKernelPlainLoopsOnly(true);
        const auto plain = ScanFaceList(&model, pyramid.sets, kSide);
        SetKernelPlainLoopsOnly(false);
        ExpectSameFaces(plain, ScanFaceList(&model, pyramid.sets, kSide));
        faces += plain.size();
    });
    EXPECT_GT(survivors, 0u) << "the grids must leave candidates to compare";
    EXPECT_GT(faces, 0u) << "the scans must leave faces to compare";
}

// The full rescoring of the windows widened from the survivors of the second segment, where the
// survivors' own windows go on from their scores, gives the rescoring from feature 0: on the
// crops with the scan's seeds, plain and fast, and with a survivor whose score is not the one its
// window reaches (it goes on from the score it is given, so the rescoring did not start over).
TEST(FrontalSummedPlanes, WidenedSurvivorsGoOnWithTheRescoringsScoresAndSurvivors) {
    ASSERT_TRUE(GetIrisweepModels().faceB.present)
        << "no shipped set B in " << IrisweepModelFolder();
    FaceDetectorModelFront model = EveryDirectionOfSetB();
    constexpr int kSide = 58;
    const FrontScanGrid grid = FrontScanGridOf(1);
    std::size_t resumed = 0;
    ForEachSummedCrop(kSide, [&](const Pyramid& pyramid, const FrontalSummedPlanes& summed) {
        const PlaneRecord* levels = pyramid.sets.set[0].level;
        for (const bool plain : {true, false}) {
            SetKernelPlainLoopsOnly(plain);
            std::vector<FrontCandidate> seedItems(kSide * kSide), workItems(kSide * kSide),
                spare(kSide * kSide);
            FrontCandidateSet seeds{seedItems.data(), 0, kSide * kSide};
            FrontCandidateSet work{workItems.data(), 0, kSide * kSide};
            FrontCandidateSet other{spare.data(), 0, kSide * kSide};
            ASSERT_EQ(SeedFrontalGrid(&seeds, grid), 0);
            for (std::int32_t stage : {kStageDirectionChoice, kStageSecondSegment})
                ASSERT_EQ(ApplyFaceHistNew2_Front(&model, levels, summed.Set(0), 0, 1, &seeds,
                                                  &other, stage),
                          0);
            ASSERT_EQ(WidenFrontalSurvivors(seeds, levels[0], grid, &work), 0);
            const std::vector<FrontCandidate> widened(workItems.begin(),
                                                      workItems.begin() + work.count);
            std::vector<FrontCandidate> expected = widened;
            FrontCandidateSet full{expected.data(), work.count, work.count};
            ASSERT_EQ(ApplyFaceHistNew2_Front(&model, levels, summed.Set(0), 0, 1, &full, &other,
                                              kStageFullRescoring),
                      0);
            expected.resize(static_cast<std::size_t>(full.count));
            std::vector<FrontCandidate> items = widened;
            FrontCandidateSet set{items.data(), work.count, work.count};
            ASSERT_EQ(
                RescoreWidened_Front(&model, levels, summed.Set(0), 0, 1, &set, seeds, &other), 0);
            items.resize(static_cast<std::size_t>(set.count));
            EXPECT_TRUE(SameCandidates(items, expected)) << (plain ? "plain" : "fast");
            resumed += static_cast<std::size_t>(seeds.count);
            if (seeds.count == 0) continue;
            // A survivor given 1,000 less: its window goes on from there.
            std::vector<FrontCandidate> lowered(seedItems.begin(), seedItems.begin() + seeds.count);
            lowered[0].score = static_cast<std::int16_t>(lowered[0].score - 1000);
            const FrontCandidateSet passed{lowered.data(), seeds.count, seeds.count};
            items = widened;
            set = {items.data(), work.count, work.count};
            ASSERT_EQ(
                RescoreWidened_Front(&model, levels, summed.Set(0), 0, 1, &set, passed, &other), 0);
            items.resize(static_cast<std::size_t>(set.count));
            const auto at = [&](const std::vector<FrontCandidate>& list) {
                return std::find_if(list.begin(), list.end(), [&](const FrontCandidate& c) {
                    return c.x == lowered[0].x && c.y == lowered[0].y;
                });
            };
            const auto mine = at(items), before = at(expected);
            ASSERT_NE(before, expected.end());
            EXPECT_TRUE(mine == items.end() || mine->score < before->score);
        }
        SetKernelPlainLoopsOnly(false);
    });
    EXPECT_GT(resumed, 0u) << "the crops must leave survivors to go on from";
}

// Nothing the scan makes ready for one base level (the seeds' grid, the features placed on its
// planes) carries over to the next, whose planes differ: on crops of two base levels, the scan of
// both lists the faces of each level scanned alone (no roll hint, so nothing else carries over),
// plain and fast.
TEST(FrontalSummedPlanes, EachBaseLevelFindsTheFacesItFindsAlone) {
    ASSERT_TRUE(GetIrisweepModels().faceB.present)
        << "no shipped set B in " << IrisweepModelFolder();
    FaceDetectorModelFront model = EveryDirectionOfSetB();
    constexpr int kSide = 2 * kMinScanSide;
    const FrontalScanMode noHint{-1, 0, 0, 0, 1};
    auto scan = [&](const PyramidSets& sets) {
        std::vector<FrontCandidate> seedItems(kSide * kSide), workItems(kSide * kSide);
        FrontCandidateSet seeds{seedItems.data(), 0, kSide * kSide};
        FrontCandidateSet work{workItems.data(), 0, kSide * kSide};
        std::vector<FrontFaceListItem> list(kFrontFaceListCapacity);
        CandidateList faceList{list.data(), sizeof(FrontFaceListItem), kFrontFaceListCapacity, 0};
        EXPECT_EQ(ScanFrontalFaces(&model, &sets, 64, noHint, &seeds, &work, &faceList), 0);
        list.resize(static_cast<std::size_t>(faceList.count));
        return list;
    };
    std::size_t faces[2] = {};
    // Faces of the size base level 0 finds and of the size base level 1 finds.
    const struct {
        std::uint64_t seed;
        double eyeDistance, angle;
    } drawn[] = {{45, 20, 0}, {48, 22, 10}, {47, 36, 0}, {49, 40, -10}};
    for (const auto& d : drawn) {
        SCOPED_TRACE("face " + std::to_string(d.seed));
        const render::FaceSpec spec{kSide / 2.0, kSide / 2.0, d.eyeDistance, d.angle, -1, 0};
        const Pyramid pyramid(
            render::GreyOf(render::RenderPicture(d.seed, kSide, kSide, {&spec, 1})), kSide);
        ASSERT_EQ(pyramid.sets.set[0].count, 4) << "base levels 1 and 0";
        // Base level 1 alone (levels 1..3 as a pyramid of their own), then base level 0 alone.
        PyramidSets upper = pyramid.sets, lower = pyramid.sets;
        std::copy_n(pyramid.sets.set[0].level + 1, 3, upper.set[0].level);
        upper.set[0].count = lower.set[0].count = 3;
        for (const bool plain : {true, false}) {
            SetKernelPlainLoopsOnly(plain);
            auto expected = scan(upper);
            faces[0] += expected.size();
            const auto below = scan(lower);
            faces[1] += below.size();
            expected.insert(expected.end(), below.begin(), below.end());
            ExpectSameFaces(scan(pyramid.sets), expected);
        }
        SetKernelPlainLoopsOnly(false);
    }
    EXPECT_GT(faces[0], 0u) << "base level 1 must find faces to compare";
    EXPECT_GT(faces[1], 0u) << "base level 0 must find faces to compare";
}

// The facial-feature search with the shipped set C on rendered face patches of both tilt kinds:
// the same points with the same scores when every feature is evaluated.
TEST(TrainedFeatureEnd, ShippedSetCGivesTheFullEvaluationsPointsAndScores) {
    const FeatureModelSetC& shipped = FeatureModelsFromFiles().set;
    ASSERT_TRUE(shipped.present) << "no usable " << kFeatureModelFileName;
    FeatureModelSetC every = shipped;
    bool cut = false;
    for (auto* classes : {&every.frontal}) {
        for (CascadeData& c : *classes) {
            cut = cut || c.trainedEnd < kFeatureCountsFrontal[&c - classes->data()];
            c.trainedEnd = kEveryFeature;
        }
    }
    for (auto* classes : {&every.minus45, &every.plus45})
        for (CascadeData& c : *classes) c.trainedEnd = kEveryFeature;
    std::size_t points = 0;
    const struct {
        std::uint64_t seed;
        double angle;
        std::int16_t tilt;
    } faces[] = {{41, 0, 0}, {42, 6, 0}, {43, -4, 45}, {44, 0, -45}};
    for (const auto& f : faces) {
        SCOPED_TRACE(f.seed);
        const render::FaceSpec spec{60, 60, 45, f.angle, -1, 0};
        const auto grey = render::GreyOf(render::RenderPicture(f.seed, 120, 120, {&spec, 1}));
        std::vector<t_FaceInfo> found[2];
        std::int32_t results[2];
        for (int run = 0; run < 2; ++run) {
            SetFeatureModelSetC(run == 0 ? &every : nullptr);
            found[run].assign(2000, t_FaceInfo{});
            std::int32_t count = 2000;
            results[run] =
                DetectFacialFeatures(grey.data(), 120, 120, found[run].data(), &count, 1, f.tilt);
            found[run].resize(static_cast<std::size_t>(count));
        }
        SetFeatureModelSetC(nullptr);
        EXPECT_EQ(results[0], results[1]);
        ASSERT_EQ(found[0].size(), found[1].size());
        for (std::size_t i = 0; i < found[0].size(); ++i)
            EXPECT_EQ(std::memcmp(&found[0][i], &found[1][i], sizeof(t_FaceInfo)), 0)
                << "point " << i;
        points += found[0].size();
    }
    EXPECT_TRUE(cut) << "the shipped set C has no filling to leave out";
    EXPECT_GT(points, 0u);
}

}  // namespace
}  // namespace irisweep
