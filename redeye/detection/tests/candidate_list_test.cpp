/*
 * Exercises the linked list of red-eye candidates, the sorted result list and the skin share.
 * ListOf builds a list and numbers its spots through the stage-2 score; Tags reads the numbers
 * back, which shows the nodes that survived and their order. A list closes with an empty end node
 * that takes the next append, so that node counts in the removal test but not in the sizes from
 * NodesOf.
 */
#include <gtest/gtest.h>

#include "detection/iFcomDetectRedEye.h"
#include "detection_test_support.h"

namespace irisweep {
namespace {

using testing::NodesOf;
using testing::Picture;

struct Spot {
    float x, y, scale, score, stage1;
    float tag;  // kept in the stage-2 score, which no rule reads
};

// A list of the spots in order; *end is its end node.
SFCOMCandidateNode* ListOf(const std::vector<Spot>& spots, SFCOMCandidateNode** end = nullptr) {
    SFCOMCandidateNode* first = nullptr;
    EXPECT_EQ(newCandidateNode(&first), kFcomSuccess);
    // The append fills the node that last points at and moves last to a new end node, so first
    // stays the head. The call takes y before x.
    SFCOMCandidateNode* last = first;
    for (const Spot& s : spots)
        EXPECT_EQ(AppendCandidate(&last, s.y, s.x, s.scale, s.score, s.stage1, s.tag),
                  kFcomSuccess);
    if (end) *end = last;
    return first;
}

std::vector<float> Tags(const SFCOMCandidateNode* first) {
    std::vector<float> tags;
    for (const SFCOMCandidateNode& n : NodesOf(first)) tags.push_back(n.stage2Score);
    return tags;
}

TEST(CandidateList, AppendsIntoTheEndNodeAndRenumbersFromTheBack) {
    SFCOMCandidateNode* end = nullptr;
    SFCOMCandidateNode* first =
        ListOf({{1, 1, 1, 1, 0, 0}, {2, 2, 1, 1, 0, 1}, {3, 3, 1, 1, 0, 2}}, &end);
    EXPECT_EQ(end->next, nullptr);
    EXPECT_EQ(end->keep, 1);
    EXPECT_EQ(end->score, 0.0f);
    RenumberCandidates(first);
    const auto nodes = NodesOf(first);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[0].index, 2);  // first index + 1 = the number of candidates
    EXPECT_EQ(nodes[2].index, 0);
    freeCandidateNodes(end);  // from any node
}

TEST(CandidateList, MergeKeepsTheBestOfCloseNeighbours) {
    struct Case {
        const char* name;
        float factor;
        std::vector<Spot> spots;
        std::vector<float> kept;  // tags, in list order
    };
    // The limits fit a reach of factor / scale per spot, added up: 13 + 13 = 26 px at level 0, so
    // 25 merges and 27 does not; 13 / 0.5 + 13 = 39 px with one spot on level 1, so 38 merges; 6 +
    // 6 = 12 px for factor 6, so 11 merges. In the last case spot 2 is 40 px from spot 0, out of
    // its reach, and falls to spot 1, which is itself dropped.
    const Case cases[] = {
        {"level 0, 25 px apart", 13, {{100, 100, 1, 2, 0, 0}, {125, 100, 1, 3, 0, 1}}, {1}},
        {"level 0, 27 px apart", 13, {{100, 100, 1, 2, 0, 0}, {127, 100, 1, 3, 0, 1}}, {0, 1}},
        {"level 1 reaches 39 px", 13, {{100, 100, 0.5f, 2, 0, 0}, {100, 138, 1, 3, 0, 1}}, {1}},
        {"factor 6 at level 0", 6, {{100, 100, 1, 2, 0, 0}, {111, 100, 1, 3, 0, 1}}, {1}},
        {"equal scores: higher stage-1 wins",
         13,
         {{100, 100, 1, 2, 5, 0}, {110, 100, 1, 2, 4, 1}},
         {0}},
        {"equal scores and stage-1 both stay",
         13,
         {{100, 100, 1, 2, 5, 0}, {110, 100, 1, 2, 5, 1}},
         {0, 1}},
        {"duplicates keep the last",
         13,
         {{50, 50, 1, 2, 5, 0}, {50, 50, 1, 2, 5, 1}, {50, 50, 1, 2, 5, 2}},
         {2}},
        {"dropped nodes still beat",
         13,
         {{0, 0, 1, 3, 0, 0}, {20, 0, 1, 2, 0, 1}, {40, 0, 1, 1, 0, 2}},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SFCOMCandidateNode* first = ListOf(c.spots);
        // The head goes in by address because the merge may drop it: in the first case tag 1
        // survives and becomes the head, with a null prev.
        ASSERT_EQ(mergeCandidates(c.factor, &first), kFcomSuccess);
        EXPECT_EQ(Tags(first), c.kept);
        EXPECT_EQ(first->prev, nullptr);
        if (!c.kept.empty()) {
            EXPECT_EQ(first->index + 1, std::int32_t(c.kept.size()));
        }
        freeCandidateNodes(first);
    }
}

TEST(CandidateList, RemovalMovesTheEndsAndTheCursor) {
    SFCOMCandidateNode* end = nullptr;
    // Two spots give three nodes, because removal treats the end node like the others. They leave
    // in the order 0, end, 1: the head, the tail, then the single node left.
    SFCOMCandidateNode* first = ListOf({{0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 1}}, &end);
    SFCOMCandidateNode* last = end;
    // The first node: its successor becomes first and current.
    SFCOMCandidateNode* current = first;
    ASSERT_EQ(removeCandidateNode(&current, &first, &last), kFcomSuccess);
    EXPECT_EQ(current, first);
    EXPECT_EQ(first->stage2Score, 1.0f);
    EXPECT_EQ(first->prev, nullptr);
    // The last node: its predecessor becomes last and current.
    current = last;
    ASSERT_EQ(removeCandidateNode(&current, &first, &last), kFcomSuccess);
    EXPECT_EQ(current, first);
    EXPECT_EQ(last, first);
    EXPECT_EQ(first->next, nullptr);
    // The only node empties all three.
    ASSERT_EQ(removeCandidateNode(&current, &first, &last), kFcomSuccess);
    EXPECT_EQ(current, nullptr);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(last, nullptr);
    EXPECT_EQ(removeCandidateNode(&current, &first, &last), kFcomRedEyeInvalid);
    EXPECT_EQ(removeCandidateNode(nullptr, &first, &last), kFcomRedEyeInvalid);
    // A middle node: its neighbours are joined and the successor is current.
    first = ListOf({{0, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 0, 1}}, &end);
    last = end;
    current = first->next;
    ASSERT_EQ(removeCandidateNode(&current, &first, &last), kFcomSuccess);
    EXPECT_EQ(current, end);
    EXPECT_EQ(first->next, end);
    EXPECT_EQ(end->prev, first);
    freeCandidateNodes(first);
}

TEST(MakeRedEyeList, SortsByScoreAndKeepsTheOrderOfEqualScores) {
    // The first field is x, the fourth the score. For x = 0 to 5 the scores are 2, 5, 2, 7, 2, 5,
    // so x 3 leads, then 1 and 5, then 0, 2 and 4 in input order.
    const SFCOMRedEyeCandidate in[] = {{0, 0, 1, 2, 0, 0, 0}, {1, 0, 1, 5, 0, 0, 0},
                                       {2, 0, 1, 2, 0, 0, 0}, {3, 0, 1, 7, 0, 0, 0},
                                       {4, 0, 1, 2, 0, 0, 0}, {5, 0, 1, 5, 0, 0, 0}};
    SFCOMEyeList list{};
    ASSERT_EQ(makeRedEyeList(in, 6, &list), kFcomSuccess);
    ASSERT_EQ(list.count, 6);
    const float order[] = {3, 1, 5, 0, 2, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list.items[i].x, order[i]) << i;
    EXPECT_EQ(iFace_FCOM_ReleaseEyeList(nullptr, &list), kFcomSuccess);
    EXPECT_EQ(list.items, nullptr);
    // The release clears the pointer but not the count, so only items tells whether the list still
    // holds memory.
    EXPECT_EQ(list.count, 6);
    ASSERT_EQ(makeRedEyeList(nullptr, 0, &list), kFcomSuccess);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.items, nullptr);
    DetectFailAllocationAfter(1);
    EXPECT_EQ(makeRedEyeList(in, 6, &list), 10u);
    DetectFailAllocationAfter(0);
}

TEST(SkinShare, CountsTheRingWithoutItsCentreSquare) {
    // Skin everywhere but the 27 x 27 square centred on (5, 5), which lies over the corner.
    Picture edge(120, 100, testing::kSkin);
    // The square spans 5 - 13 = -8 to 5 + 13 = 18; inside the picture that is 0 to 18, and the end
    // 19 is exclusive.
    edge.Fill(0, 0, 19, 19, testing::kGrey);
    Picture grey(120, 100, testing::kGrey);
    Picture tiny(10, 10, testing::kSkin);
    Picture half(120, 100, testing::kGrey);  // left half skin
    // Column 60, the centre of the ring, is already grey, so slightly less than half of the ring
    // is skin: 49, not 50.
    half.Fill(0, 0, 60, 100, testing::kSkin);
    struct Case {
        const char* name;
        Picture* picture;
        float x, y, scale;
        std::uint8_t share;
    };
    const Case cases[] = {
        {"centre square over the corner is left out", &edge, 5, 5, 1, 100},
        {"grey", &grey, 60, 50, 1, 0},
        {"no pixel in the ring", &tiny, 5, 5, 1, 0},
        {"left half skin", &half, 60, 50, 1, 49},
        // Level 1: (120, 100) is (60, 50) there, the same split.
        {"level 1", &half, 120, 100, 0.5f, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FcomImage level = c.picture->Planar();
        const FcomImage levels[2] = {level, level};
        SFCOMCandidateNode* first = ListOf({{c.x, c.y, c.scale, 1, 0, 0}});
        ASSERT_EQ(calcSkinShare(levels, 2, 13.0f, &first), kFcomSuccess);
        EXPECT_EQ(first->skinShare, c.share);
        freeCandidateNodes(first);
    }
}

}  // namespace
}  // namespace irisweep
