#include "train/peak_rules_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "detection/iFcomMaskImage.h"
#include "detection/iFcomMultiReso.h"
#include "face/face_patch.h"
#include "render/face_render.h"

namespace irisweep::train {
namespace {

struct Eyes {
    float x[2], y[2];
};

// The rendered picture's true face (the list's first node) before the rules, and whether a face
// with those eyes is still on the list after them.
// *others counts the list's other faces (made of candidates off the eyes) before and after.
bool TrueFaceStays(const PeakRuleTable& table, std::uint64_t seed, std::int32_t pupil,
                   bool* hadTrueFace, std::pair<int, int>* others) {
    FcomImageSet set{};
    mask::FaceCandidate* first = RenderedFaceCandidates(seed, pupil, &set);
    EXPECT_NE(first, nullptr);
    if (!first) return false;
    *hadTrueFace = pupil >= 0 && first->next && first->eyeKind == kFaceEyeBoth;
    const Eyes truth{{first->eyeX[0], first->eyeX[1]}, {first->eyeY[0], first->eyeY[1]}};
    const auto count = [](const mask::FaceCandidate* f) {
        int n = 0;
        for (; f->next; f = f->next) ++n;
        return n;
    };
    others->first = count(first) - (pupil >= 0 && first->next ? 1 : 0);
    SetPeakRuleTable(&table);
    EXPECT_EQ(ClassifyRedEyePeak(&first, &set.images[0]), kFcomSuccess);
    SetPeakRuleTable(nullptr);
    bool stays = false;
    for (const mask::FaceCandidate* f = first; f->next; f = f->next)
        stays = stays ||
                (f->eyeKind == kFaceEyeBoth && f->eyeX[0] == truth.x[0] &&
                 f->eyeX[1] == truth.x[1] && f->eyeY[0] == truth.y[0] && f->eyeY[1] == truth.y[1]);
    others->second = count(first) - (*hadTrueFace && stays ? 1 : 0);
    FreeFaceCandidates(first);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
    return stays;
}

// The eye-corner search cuts its patches through the detection's resizer, as in the library.
struct PatchResizer {
    PatchResizer() { SetFacePatchResizer(&DetectionPlaneResizer()); }
    ~PatchResizer() { SetFacePatchResizer(nullptr); }
};

TEST(PeakRulesModel, DefaultLearntTableKeepsRedPairsAndDropsFacesOffTheEyes) {
    PatchResizer resizer;
    const PeakRuleTable& learned = DefaultPeakRuleTable();
    ASSERT_FALSE(learned.twoEye.empty());
    ASSERT_FALSE(learned.oneEye.empty());
    // Red pupils: the candidates on both eyes make the true face, and it stays; of the faces
    // made of other candidates (red blotches, lips, background; in pictures without a face
    // too) most leave.
    int redFaces = 0, before = 0, after = 0;
    render::RenderRandom seeds(7);
    for (int picture = 0; picture < 12; ++picture)
        for (const std::int32_t pupil : {1, -1}) {
            const std::uint64_t seed = seeds.Next();
            bool had = false;
            std::pair<int, int> others;
            const bool stays = TrueFaceStays(learned, seed, pupil, &had, &others);
            before += others.first;
            after += others.second;
            if (pupil != 1 || !had) continue;
            ++redFaces;
            EXPECT_TRUE(stays) << "seed " << seed;
        }
    EXPECT_GE(redFaces, 3);
    EXPECT_GE(before, 4) << after;
    EXPECT_LE(2 * after, before) << after << " of " << before << " false faces stayed";
}

// Two-eye faces as measures: true faces of ordinary eye scale, true faces whose eyes look too
// large for the face but whose corners are found, false faces like the latter without corners,
// and false faces with corners but a weak stage value on eye 0.
std::vector<PeakSample> SecondChanceFaces(std::uint64_t seed) {
    using K = PeakMeasure;
    render::RenderRandom rng(seed);
    std::vector<PeakSample> out;
    const auto face = [&](bool red, bool corners, double scaleRatio, double valueA) {
        PeakSample s{};
        s.twoEyes = true, s.redEye = red, s.corners = corners;
        const auto set = [&s](K k, double v) { s.measures[std::size_t(k)] = v; };
        for (K k : {K::kEyeScore0, K::kEyeScore1, K::kEyeScoreMax, K::kEyeScoreMin}) set(k, 2);
        set(K::kEyeScoreSum, 4);
        set(K::kCosPair, 1);
        set(K::kScale0OverFace, scaleRatio);
        set(K::kScale1OverFace, 4);
        set(K::kValueA0, valueA);
        set(K::kValueA1, 5);
        set(K::kValueASum, valueA + 5);
        set(K::kValueB0, 5);
        set(K::kValueB1, 5);
        for (K k : {K::kEyeDistance, K::kExpectDistance, K::kStoredExpectDistance}) set(k, 50);
        set(K::kFace15, 60);
        out.push_back(s);
    };
    for (int i = 0; i < 160; ++i) face(true, false, rng.Uniform(3, 5), rng.Uniform(4, 6));
    for (int i = 0; i < 40; ++i) face(true, true, rng.Uniform(8, 10), rng.Uniform(4, 6));
    for (int i = 0; i < 60; ++i) face(false, false, rng.Uniform(8, 10), rng.Uniform(4, 6));
    for (int i = 0; i < 30; ++i) face(false, true, rng.Uniform(8, 10), rng.Uniform(0, 0.5));
    return out;
}

TEST(PeakRulesModel, RulesThatWouldRemoveTrueFacesGoToTheCornerCheckAndItsVetoIsLearnt) {
    const std::vector<PeakSample> train = SecondChanceFaces(1), held = SecondChanceFaces(2);
    const LearnedPeakRules rules = FitPeakRules(train, held, 6, 3);
    bool corner = false;
    for (const PeakRuleRow& r : rules.twoEye)
        corner = corner || (r.outcome == PeakOutcome::kCornerCheck &&
                            r.measure == PeakMeasure::kScale0OverFace);
    EXPECT_TRUE(corner) << PeakRulesSource(rules);
    ASSERT_FALSE(rules.veto.empty()) << PeakRulesSource(rules);
    for (const PeakRuleRow& r : rules.veto) EXPECT_EQ(r.outcome, PeakOutcome::kVeto);
    const PeakRuleTable& handSet = HandSetPeakRuleTable();
    const auto twoEye = JoinPeakRules(handSet.twoEye, rules.twoEye);
    const auto oneEye = JoinPeakRules(handSet.oneEye, rules.oneEye);
    const auto veto = JoinPeakRules(handSet.veto, rules.veto);
    const PeakRuleTable table{twoEye, oneEye, veto};
    int trueKept = 0, falseKept = 0;
    for (const PeakSample& s : held) (s.redEye ? trueKept : falseKept) += PeakRulesKeep(table, s);
    EXPECT_GE(trueKept, 199);
    EXPECT_EQ(falseKept, 0);
}

TEST(PeakRulesModel, QuickRunWritesTheRowsAndItsRates) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "peak-rules-quick";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    TrainOptions options;
    options.model = kPeakRulesModelName;
    options.out = folder;
    options.quick = true;
    std::ostringstream out, err;
    ASSERT_EQ(TrainPeakRules(options, out, err), 0) << err.str();
    std::ifstream in(folder / "peak-rules-table.inc");
    std::stringstream rows;
    rows << in.rdbuf();
    for (const char* part : {"> kLearnedTwoEye{{", "> kLearnedOneEye{{", "> kLearnedVeto{{"})
        EXPECT_NE(rows.str().find(part), std::string::npos) << part << "\n" << rows.str();
    EXPECT_NE(rows.str().find("O::kRemove}"), std::string::npos) << rows.str();
    EXPECT_NE(out.str().find("two-eye held out, learnt table: red eyes kept "), std::string::npos);
    EXPECT_NE(out.str().find("one-eye held out, hand-set table: red eyes kept "),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "REPORT.md"));
    // The same seed gives the same rows.
    std::ostringstream again, ignored;
    TrainPeakRules(options, again, ignored);
    std::ifstream second(folder / "peak-rules-table.inc");
    std::stringstream rows2;
    rows2 << second.rdbuf();
    EXPECT_EQ(rows.str(), rows2.str());
}

}  // namespace
}  // namespace irisweep::train
