#include "train/peak_rules_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "detection/iFcomMaskImage.h"
#include "detection/iFcomMultiReso.h"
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
    freeFaceCandidates(first);
    iFace_FCOM_ReleaseImageSet(nullptr, &set);
    return stays;
}

TEST(PeakRulesModel, LearnedTableKeepsRedPairsAndDropsFacesOffTheEyes) {
    const PeakRuleTable& learned = LearnedPeakRuleTable();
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
    EXPECT_NE(rows.str().find("constexpr PeakRuleRow kLearnedTwoEye[] = {"), std::string::npos);
    EXPECT_NE(rows.str().find("O::kRemove}"), std::string::npos) << rows.str();
    EXPECT_NE(out.str().find("two-eye held out: red eyes kept "), std::string::npos);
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
