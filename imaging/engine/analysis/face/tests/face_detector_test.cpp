/*
 * Runs the cascade search with models that answer the same for any pixels, so each score is a sum
 * known in advance. GainModel and ConfirmAll build such models; SmallSearch joins them to flat
 * gray pyramids and a mask, and its Detect runs DetectFaces and copies the nodes out of the linked
 * list before freeing it. A list closes with an end node that holds no hypothesis, so walks stop
 * at the node without a successor. The other tests check level sizes, merging, the cell walk and
 * node coordinates directly.
 */
#include "face/face_detector.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "face/face_nodes.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

TEST(FaceDetectionLevels, SizesAndScalesOfBothTargets) {
    const struct {
        int target;
        std::int16_t size[3], scale[3];
    } cases[] = {{416, {416, 330, 262}, {1024, 812, 644}},
                 {384, {384, 305, 242}, {1024, 813, 645}}};
    for (const auto& c : cases) {
        const FaceDetectionLevels l = MakeFaceDetectionLevels(c.target);
        for (int s = 0; s < 3; ++s) {
            EXPECT_EQ(l.size[s], c.size[s]) << c.target;
            EXPECT_EQ(l.scale[s], c.scale[s]) << c.target;
            EXPECT_EQ(l.depth[s], 4);
        }
    }
}

// A list of nodes {x16, y16, scale, score, state} in order, with its end node.
FaceNode* MakeList(std::initializer_list<std::tuple<int, int, int, int, int>> nodes) {
    FaceNode* end = NewFaceNode();
    for (const auto& [x, y, scale, score, state] : nodes) {
        // The tuple gives x before y but the node's initializer takes y first; both are int, so a
        // swap would compile unnoticed.
        FaceNode* fresh = NewFaceNode();
        *end = {end->prev,
                fresh,
                y,
                x,
                static_cast<std::int16_t>(scale),
                static_cast<std::int16_t>(score),
                0,
                0,
                0,
                0,
                state};
        fresh->prev = end;
        end = fresh;
    }
    return FaceListHead(end);
}

std::vector<int> Scores(FaceNode* first) {
    std::vector<int> out;
    for (FaceNode* n = first; n->next; n = n->next) out.push_back(n->score);
    return out;
}

// State -1 is unverified, 0 confirmed and 1 rejected. Positions are in sixteenths of a pixel: at
// scale 1024 two windows 16 x 16 = 256 apart both stay, while 15 x 16 = 240 is near enough for the
// stronger to remove the other.
TEST(MergeOverlappingFaces, KeepsTheStrongerOrTheConfirmedOfAnOverlappingPair) {
    const struct {
        const char* name;
        std::initializer_list<std::tuple<int, int, int, int, int>> nodes;
        std::vector<int> kept;
    } cases[] = {
        {"equal scores: the first removes the other",
         {{1600, 1600, 1024, 50, -1}, {1650, 1600, 1024, 50, -1}},
         {50}},
        {"the stronger stays", {{1600, 1600, 1024, 40, -1}, {1650, 1600, 1024, 60, -1}}, {60}},
        {"confirmed removes rejected", {{1600, 1600, 1024, 5, 1}, {1650, 1600, 1024, 1, 0}}, {1}},
        {"rejected never removes confirmed",
         {{1600, 1600, 1024, 90, 1}, {1650, 1600, 1024, 1, 0}},
         {1}},
        {"unverified and rejected keep each other",
         {{1600, 1600, 1024, 90, 1}, {1650, 1600, 1024, 1, -1}},
         {90, 1}},
        {"apart: both stay",
         {{1600, 1600, 1024, 50, -1}, {1600 + 16 * 16, 1600, 1024, 50, -1}},
         {50, 50}},
        {"nearer than a quarter of both sizes",
         {{1600, 1600, 1024, 50, -1}, {1600 + 15 * 16, 1600, 1024, 40, -1}},
         {50}},
        // Scale 400 is a window 2.56 times as large: its higher score does not remove the other.
        {"never by one more than twice the size",
         {{1600, 1600, 400, 90, -1}, {1610, 1600, 1024, 10, -1}},
         {90, 10}},
        {"but by one less than twice",
         {{1600, 1600, 600, 90, -1}, {1610, 1600, 1024, 10, -1}},
         {90}},
    };
    for (const auto& c : cases) {
        // Merging can remove the first node, as when the second is stronger, so only the returned
        // head may be read and freed.
        FaceNode* first = MergeOverlappingFaces(MakeList(c.nodes));
        EXPECT_EQ(Scores(first), c.kept) << c.name;
        FreeFaceNodes(first);
    }
}

struct Level {
    int pyramid, level;
    bool operator==(const Level&) const = default;
};

// Three gray pyramids of the 64-pixel target, a mask of 64 x 64 cells with only cell 0 set (so
// each level image offers its window (0, 0) alone) and models given by the test.
struct SmallSearch {
    UcharPyramid* p[3];
    std::vector<std::uint8_t> mask = std::vector<std::uint8_t>(64 * 64, 0);
    FaceModels models;
    // The search points at this object's models and its callback captures this, so a SmallSearch
    // must not be copied; the copy would also free the same pyramids again. Tests change models in
    // place and the search sees it.
    FaceSearch search{MakeFaceDetectionLevels(64), &models, {}};
    std::vector<Level> visited;
    SmallSearch() {
        for (int s = 0; s < 3; ++s) {
            const int side = search.levels.size[s];
            const std::vector<std::uint8_t> gray(side * side, 100);
            p[s] = CreateUcharPyramid(gray.data(), side, side, 1, 6);
        }
        mask[0] = 1;
        search.levelVisited = [this](int s, int level) { visited.push_back({s, level}); };
    }
    ~SmallSearch() {
        for (auto* q : p) FreeUcharPyramid(q);
    }
    // The hypotheses one configuration leaves.
    std::vector<FaceNode> Detect(std::int32_t cols = 64, std::int16_t quarterTurn = 0,
                                 FaceGrids* grids = nullptr, FaceSearchLists* lists = nullptr) {
        // DetectFaces gets the address of end because appending moves it; the head is then found
        // by walking back. The copies keep their prev and next values, which dangle once the list
        // is freed, so callers read only the plain fields.
        FaceNode* end = NewFaceNode();
        EXPECT_TRUE(
            DetectFaces(search, p, &end, 0, quarterTurn, mask.data(), cols, 64, grids, lists));
        std::vector<FaceNode> out;
        for (FaceNode* n = FaceListHead(end); n->next; n = n->next) out.push_back(*n);
        FreeFaceNodes(FaceListHead(end));
        return out;
    }
};

// Feature 0 adds `first` on every bin; a model of `features` features whose last adds `last`.
FaceHistModel GainModel(int features, std::int8_t first, std::int8_t last) {
    // Every bin of a table holds one value, so the pixels do not matter: the sum is first, then
    // first + last after the final feature. Thresholds of -128, the lowest 8-bit value, let the
    // sums used here through.
    FaceHistModel m;
    for (int i = 0; i < features; ++i) {
        m.descriptors.push_back({0, 0, 0, 0});
        std::array<std::int8_t, 10> t{};
        t.fill(-128);
        m.thresholds.push_back(t);
        std::array<std::int8_t, 100> table{};
        // With a single feature both conditions hold and first wins, so last has no effect.
        table.fill(i == 0 ? first : i == features - 1 ? last : 0);
        m.tables.push_back(table);
    }
    return m;
}

TEST(DetectFaces, GridAndNeighbourThresholds) {
    // The last of 201 features is outside the grid pass: otherwise 10 + 80 = 90 would exceed the
    // grid limit of 80 and make a node. The neighbours do reach it, and 10 + 81 = 91 passes where
    // 90 does not. With 9 on the grid no neighbour is tried, although 9 + 82 is also 91.
    const struct {
        const char* name;
        int features;
        std::int8_t first, last;
        bool nodes;
    } cases[] = {
        {"grid 80 makes no node", 1, 80, 80, false},
        {"grid 81 makes one", 1, 81, 81, true},
        {"grid 10 spawns neighbours, 91 after all features", 201, 10, 81, true},
        {"grid 9 spawns none", 201, 9, 82, false},
        {"neighbours at 90 make no node", 201, 10, 80, false},
    };
    for (const auto& c : cases) {
        SmallSearch t;
        t.models.frontal = GainModel(c.features, c.first, c.last);
        const std::vector<FaceNode> nodes = t.Detect();
        EXPECT_EQ(!nodes.empty(), c.nodes) << c.name;
        // The wavelet model is empty here, so no node can be confirmed.
        for (const FaceNode& n : nodes) EXPECT_EQ(n.state, kFaceRejected) << c.name;
    }
}

// One feature whose table gives 5 for every bin stays above both thresholds of -100, whatever
// coefficients its two points read.
WaveletPairModel ConfirmAll() {
    WaveletPairModel m;
    m.records = {{{3, 0, 0, 0}, {3, 0, 0, 0}}};
    m.thresholds = {{-100, -100}};
    m.tables.resize(1);
    m.tables[0].fill(5);
    return m;
}

TEST(DetectFaces, EndsTwoLevelImagesAfterTheFirstConfirmation) {
    const std::vector<Level> all = {{2, 3}, {1, 3}, {0, 3}, {2, 2}, {1, 2}, {0, 2},
                                    {2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}};
    SmallSearch none;
    none.models.frontal = GainModel(1, 100, 100);
    none.Detect();
    EXPECT_EQ(none.visited, all);
    // The first searchable level image (pyramid 0 at level 1) confirms: two more follow.
    SmallSearch confirmed;
    confirmed.models.frontal = GainModel(1, 100, 100);
    confirmed.models.wavelet = ConfirmAll();
    const std::vector<FaceNode> nodes = confirmed.Detect();
    // Images run from the coarsest level to the finest, pyramid 2 first. Pyramid 0 at level 1 is
    // 32 pixels wide, just one window, and is the ninth entry; two more make eleven, so only {0,
    // 0} is left out. Smaller images are still reported as visited.
    EXPECT_EQ(confirmed.visited, std::vector<Level>(all.begin(), all.begin() + 11));
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes[0].state, kFaceConfirmed);
}

TEST(DetectFaces, AMaskWithoutSkinGivesNothingAndNoColumnsSearchesEverything) {
    SmallSearch t;
    t.models.frontal = GainModel(1, 100, 100);
    t.mask[0] = 0;
    EXPECT_TRUE(t.Detect().empty());
    // Zero columns mean no mask, even though the pointer to the all-zero mask is still passed.
    EXPECT_GT(t.Detect(0).size(), 1u);
}

TEST(RunFaceDetectors, LaterCodesAreNotRunOnceOneConfirms) {
    SmallSearch t;
    t.models.frontal = GainModel(1, 100, 100);
    UcharImage* luma = CreateUcharImage(64, 64, 1);
    std::fill(luma->pixels, luma->pixels + 64 * 64, 100);
    const std::uint8_t order[12] = {6, 0, 3, 255};
    auto configurations = [&] {
        t.visited.clear();
        FaceNode* first = RunFaceDetectors(t.search, *luma, 1024, order, t.mask.data(), 64, 64);
        EXPECT_NE(first, nullptr);
        FreeFaceNodes(first);
        // Each configuration visits {2, 3} once, so its count is the number of configurations run.
        // The entries after 255 are zero, a valid code, so a count of 3 also shows that 255 ends
        // the order.
        return std::count(t.visited.begin(), t.visited.end(), Level{2, 3});
    };
    EXPECT_EQ(configurations(), 3);
    t.models.wavelet = ConfirmAll();
    EXPECT_EQ(configurations(), 1);
    const std::uint8_t bad[12] = {0, 12};
    testing::internal::CaptureStderr();
    const long live = KernelLiveAllocations();
    // The confirming model has to go first: with it, code 0 would confirm and end the run before
    // the unknown code 12 was reached.
    t.models.wavelet = {};
    EXPECT_EQ(RunFaceDetectors(t.search, *luma, 1024, bad, t.mask.data(), 64, 64), nullptr);
    EXPECT_EQ(KernelLiveAllocations(), live);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in RunFaceDetectors: unknown detector code.\n");
    FreeUcharImage(luma);
}

// The walk gives each grid position the cell that position x (cells - 1) / (side - 1) names,
// with fewer cells than positions, more, one cell, and sides just longer than a window.
// The grids kept by the first configuration serve the next ones: each configuration leaves the
// hypotheses it leaves with grids filled afresh, with a mask whose skin cells are scattered and
// without a mask. Levels beyond the searched ones are not kept.
// The configurations of a run share its kept grids and its work lists, which the one before left
// full of its own candidates.
TEST(DetectFaces, KeptGridsAndSharedListsGiveTheHypothesesOfFreshOnes) {
    for (const std::int32_t cols : {64, 0}) {
        SmallSearch t;
        t.models.frontal = GainModel(201, 10, 81);
        for (std::size_t i = 0; i < t.mask.size(); i += 7) t.mask[i] = 1;
        FaceGrids grids;
        FaceSearchLists lists;
        for (std::int16_t quarterTurn = 0; quarterTurn < 4; ++quarterTurn) {
            const std::vector<FaceNode> fresh = t.Detect(cols, quarterTurn);
            // The grids and lists outlive the loop over turns, so from the second turn on this
            // call starts with what the earlier turns left in them.
            const std::vector<FaceNode> kept = t.Detect(cols, quarterTurn, &grids, &lists);
            ASSERT_EQ(kept.size(), fresh.size()) << cols << " " << quarterTurn;
            ASSERT_FALSE(fresh.empty());
            for (std::size_t n = 0; n < fresh.size(); ++n) {
                EXPECT_EQ(kept[n].x16, fresh[n].x16);
                EXPECT_EQ(kept[n].y16, fresh[n].y16);
                EXPECT_EQ(kept[n].scale, fresh[n].scale);
                EXPECT_EQ(kept[n].score, fresh[n].score);
                EXPECT_EQ(kept[n].angle, fresh[n].angle);
                EXPECT_EQ(kept[n].level, fresh[n].level);
            }
        }
        EXPECT_NE(grids.Find(0, 1), nullptr);
    }
    FaceGrids grids;
    FaceCandidateList* list = CreateFaceCandidateList(1);
    list->count = 1;
    // Each of these two calls has one index just past its range: the level here, the pyramid in
    // the next.
    grids.Keep(0, kPyramidDepth, *list);
    grids.Keep(3, 0, *list);
    EXPECT_EQ(grids.Find(0, kPyramidDepth), nullptr);
    EXPECT_EQ(grids.Find(3, 0), nullptr);
    FreeFaceCandidateList(list);
}

// The walk advances step by step and is held against a 64-bit division at every position. With 300
// cells over a side of 33 one position spans 299 / 32 = 9.3 cells, so a step must be able to skip
// cells; with one cell the result stays 0.
TEST(GridCellWalk, GivesTheCellThatTheDivisionGives) {
    const struct {
        std::int32_t cells, side;
    } cases[] = {{102, 556}, {102, 70}, {1, 100}, {2, 26}, {300, 33}, {76, 441}, {599, 600}};
    for (const auto& c : cases) {
        GridCellWalk walk(c.cells, c.side);
        for (std::int64_t x = 0; x < c.side; x += kGridStep, walk.Next()) {
            const auto want = static_cast<std::uint64_t>(x) *
                              static_cast<std::uint32_t>(c.cells - 1) /
                              static_cast<std::uint32_t>(c.side - 1);
            ASSERT_EQ(walk.Cell(), want) << c.cells << " cells, side " << c.side << ", x " << x;
        }
    }
}

TEST(AppendFaceCandidates, CentresTheWindowInDetectionImageSixteenths) {
    std::int16_t x[2] = {3, 6}, y[2] = {9, 0}, score[2] = {81, 80};
    const FaceCandidateList list{x, y, score, 2};
    FaceNode* end = NewFaceNode();
    FaceNode* last = AppendFaceCandidates(list, end, 512, 30, 1, 80, 2, 1);
    ASSERT_NE(last, end);
    // Half a 32-pixel window is 256 sixteenths. For x = 3: (48 + 256) x 1024 + 8192 = 319488,
    // divided by 512 is 624, less 8 is 616, or 38.5 pixels. The 8192 and the 8 keep the half-pixel
    // centres aligned at scale 512. The score of 80 does not exceed the limit, so one node is
    // made.
    EXPECT_EQ(end->x16, ((16 * 3 + 256) * 1024 + 8192) / 512 - 8);
    EXPECT_EQ(end->y16, ((16 * 9 + 256) * 1024 + 8192) / 512 - 8);
    EXPECT_EQ(end->angle, 120);
    EXPECT_EQ(end->next, last);
    EXPECT_EQ(last->next, nullptr);
    FreeFaceNodes(end);
}

}  // namespace
}  // namespace qoro
