/*
 * Checks in-place labelling, label resolution, erosion and dilation of 16-bit masks against small
 * drawn planes. A plane is drawn with Plane or filled by hand, one operation runs on the vector's
 * own storage, and the result is compared with the expected samples; input and output share a
 * buffer, so a test that needs its input twice works on copies. Labelling returns 0 on success, 17
 * after a failed allocation and 256 when its table is exhausted, and reports the number of
 * components through a pointer. Erosion and dilation also take a work plane of the same size.
 */
#include "film/mask_morphology.h"

#include <gtest/gtest.h>

#include <vector>

#include "film/tests/film_planes.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using film_test::Plane;

// The arms are apart in rows 1 and 2 and meet in row 3, so a scan from the top cannot know that
// they belong together until it reaches the bottom bar. The right arm must still end up with 1,
// not with a number of its own.
TEST(MaskLabel, UShapeJoinsItsArmsAtTheBottom) {
    std::vector<std::int16_t> p = Plane({"......", ".#..#.", ".#..#.", ".####.", "......"});
    std::int32_t count = -1;
    ASSERT_EQ(MaskLabel4(p.data(), 6, 5, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(p, Plane({"......", ".1..1.", ".1..1.", ".1111.", "......"}));
}

TEST(MaskLabel, DiagonalPairIsOneComponentWithEightAndTwoWithFour) {
    const std::vector<std::int16_t> in = Plane({".....", ".#...", "..#..", ".....", "....."});
    std::vector<std::int16_t> p8 = in;
    std::vector<std::int16_t> p4 = in;
    std::int32_t c8 = 0;
    std::int32_t c4 = 0;
    ASSERT_EQ(MaskLabel8(p8.data(), 5, 5, &c8), 0);
    ASSERT_EQ(MaskLabel4(p4.data(), 5, 5, &c4), 0);
    EXPECT_EQ(c8, 1);
    EXPECT_EQ(c4, 2);
    // The sample at (2, 2) comes second in row order, so with 4-connectivity it carries the second
    // number.
    EXPECT_EQ(p4[2 * 5 + 2], 2);
}

TEST(MaskLabel, EightConnectivityJoinsThroughUpRightAndUpLeft) {
    // A "V" and an "A": the up-right join and the up-left join of the scan.
    std::vector<std::int16_t> p =
        Plane({"........", ".#...#..", "..#.#...", "...#....", ".....#..", "....#.#.", "........"});
    std::int32_t count = 0;
    ASSERT_EQ(MaskLabel8(p.data(), 8, 7, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(p, Plane({"........", ".1...1..", "..1.1...", "...1....", ".....2..", "....2.2.",
                        "........"}));
}

// The interior of a 4 x 3 plane is two samples, both zero here. The set samples all lie on the
// border, so a correct run leaves twelve zeros and a count of 0.
TEST(MaskLabel, OutermostRowAndColumnAreClearedAndNeverLabelled) {
    std::vector<std::int16_t> p = Plane({"####", "#..#", "####"});
    std::int32_t count = 0;
    ASSERT_EQ(MaskLabel8(p.data(), 4, 3, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(p, std::vector<std::int16_t>(12, 0));
}

TEST(MaskLabel, ExhaustedTableStopsWith256) {
    // A checkerboard needs one 4-connected label for every other interior sample; on a plane
    // of more than 65,534 samples the 16-bit table holds 32,767 entries, fewer than needed.
    const std::int32_t n = 363;
    // 363 x 363 is 131,769 samples. The 361 x 361 interior holds 2 x 181 x 180 = 65,160 set ones,
    // no two of them sharing an edge, which is nearly twice what the table can number.
    std::vector<std::int16_t> p(static_cast<std::size_t>(n) * n, 0);
    for (std::int32_t y = 1; y < n - 1; ++y) {
        for (std::int32_t x = 1; x < n - 1; ++x) p[y * n + x] = ((x + y) % 2) ? 255 : 0;
    }
    // The copy is taken before the first call because labelling writes into its plane. With
    // 8-connectivity the same samples touch at their corners and form one component, so that run
    // succeeds.
    std::vector<std::int16_t> q = p;
    std::int32_t count = 0;
    EXPECT_EQ(MaskLabel4(p.data(), n, n, &count), 256);
    EXPECT_EQ(MaskLabel8(q.data(), n, n, &count), 0);
    EXPECT_EQ(count, 1);
}

// The live count is read before the plane is created and compared while the plane still exists, so
// it must cover kernel allocations and not those of std::vector.
TEST(MaskLabel, AllocationFailureGives17AndLeavesNothing) {
    const long live = KernelLiveAllocations();
    for (int n = 1; n <= 2; ++n) {
        std::vector<std::int16_t> p = Plane({"....", ".##.", "...."});
        std::int32_t count = 0;
        KernelFailAllocationAfter(n);
        EXPECT_EQ(MaskLabel4(p.data(), 4, 3, &count), 17) << n;
        // The failure is armed again for the second function, so that both calls meet it under the
        // same setting; passing 0 afterwards disarms it.
        KernelFailAllocationAfter(n);
        EXPECT_EQ(MaskLabelFramed(p.data(), 4, 3, true, &count), 17) << n;
        KernelFailAllocationAfter(0);
        EXPECT_EQ(KernelLiveAllocations(), live);
    }
}

// With the flag set the border itself becomes component 1 even though no sample was set, and the
// interior stays 0.
TEST(MaskLabelFramed, AllZeroPlaneWithFlagIsTheFrame) {
    std::vector<std::int16_t> p(5 * 4, 0);
    std::int32_t count = 0;
    ASSERT_EQ(MaskLabelFramed(p.data(), 5, 4, true, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(p, Plane({"11111", "1...1", "1...1", "11111"}));
}

// Each set sample lies directly beside the border. With the flag it takes the border's label 1;
// without the flag it is erased, so the count is 0 and no label remains.
TEST(MaskLabelFramed, FrameTouchingSamplesJoinTheFrameOrVanish) {
    const std::vector<std::int16_t> in = Plane({"......", ".#..#.", ".#....", "....#.", "......"});
    std::vector<std::int16_t> on = in;
    std::int32_t count = 0;
    ASSERT_EQ(MaskLabelFramed(on.data(), 6, 5, true, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(on, Plane({"111111", "11..11", "11...1", "1...11", "111111"}));
    std::vector<std::int16_t> off = in;
    ASSERT_EQ(MaskLabelFramed(off.data(), 6, 5, false, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(off, std::vector<std::int16_t>(30, 0));
}

// The two samples are one step clear of the border and of each other. The border takes number 1
// when the flag is set, which moves them to 2 and 3; without it they are 1 and 2 and the border
// stays 0.
TEST(MaskLabelFramed, EnclosedComponentsAreNumberedAfterTheFrame) {
    const std::vector<std::int16_t> in =
        Plane({".......", ".......", "..#.#..", ".......", "......."});
    std::vector<std::int16_t> on = in;
    std::int32_t count = 0;
    ASSERT_EQ(MaskLabelFramed(on.data(), 7, 5, true, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(on[2 * 7 + 2], 2);
    EXPECT_EQ(on[2 * 7 + 4], 3);
    EXPECT_EQ(on[0], 1);
    EXPECT_EQ(on[4 * 7 + 6], 1);
    std::vector<std::int16_t> off = in;
    ASSERT_EQ(MaskLabelFramed(off.data(), 7, 5, false, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(off[2 * 7 + 2], 1);
    EXPECT_EQ(off[2 * 7 + 4], 2);
    EXPECT_EQ(off[0], 0);
}

// An entry that names itself is a root, and entry 0 is the background. Label 4 needs two steps, 4
// -> 2 -> 1. The count goes in as the 5 provisional labels and comes back as the 2 roots.
TEST(MaskResolveLabels, ChainsResolveToRootsNumberedInOrder) {
    // Labels 1..5 with 2 -> 1, 4 -> 2, 5 -> 3: roots 1 and 3 become 1 and 2.
    std::vector<std::int16_t> table = {0, 1, 1, 3, 2, 3};
    std::vector<std::int16_t> p = {1, 2, 3, 4, 5, 0};
    std::int32_t count = 5;
    MaskResolveLabels(p.data(), 6, 1, table.data(), &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(p, (std::vector<std::int16_t>{1, 1, 2, 1, 2, 0}));
}

struct MorphCase {
    const char* name;
    // The arguments are the plane, its width, its height and the work plane.
    void (*op)(std::int16_t*, std::int32_t, std::int32_t, std::int16_t*);
    std::vector<std::string> in;
    std::vector<std::string> out;
};

TEST(MaskMorphology, ErosionsAndDilations) {
    // The framed erosion treats border samples as set: the 2 x 2 block in a 4 x 4 plane survives
    // it but not the plain one. A dilation fills zero samples only, so in ".12.." the 1 stays
    // beside the 2 and the sample to the right becomes 2.
    const std::vector<MorphCase> cases = {
        {"line erodes away (4)",
         MaskErode4,
         {".....", ".###.", "....."},
         {".....", ".....", "....."}},
        {"line erodes away (8)",
         MaskErode8,
         {"......", ".####.", ".####.", "......"},
         {"......", "......", "......", "......"}},
        {"line erodes away (framed)",
         MaskErode4Framed,
         {"......", "......", ".####.", "......", "......"},
         {"......", "......", "......", "......", "......"}},
        {"framed erosion keeps the second row",
         MaskErode4Framed,
         {"....", ".##.", ".##.", "...."},
         {"....", ".##.", ".##.", "...."}},
        {"unframed erosion takes it",
         MaskErode4,
         {"....", ".##.", ".##.", "...."},
         {"....", "....", "....", "...."}},
        {"4-erosion keeps the centre of a plus",
         MaskErode4,
         {".....", "..#..", ".###.", "..#..", "....."},
         {".....", ".....", "..#..", ".....", "....."}},
        {"8-erosion does not",
         MaskErode8,
         {".....", "..#..", ".###.", "..#..", "....."},
         {".....", ".....", ".....", ".....", "....."}},
        {"4-dilation",
         MaskDilate4,
         {".....", ".....", "..#..", ".....", "....."},
         {".....", "..#..", ".###.", "..#..", "....."}},
        {"8-dilation",
         MaskDilate8,
         {".....", ".....", "..#..", ".....", "....."},
         {".....", ".###.", ".###.", ".###.", "....."}},
        {"dilation leaves the frame",
         MaskDilate8,
         {"#...", "....", "...."},
         {"#...", ".#..", "...."}},
        {"set samples are not changed by a dilation",
         MaskDilate4,
         {".....", ".12..", "....."},
         {".....", ".122.", "....."}},
    };
    for (const MorphCase& c : cases) {
        std::vector<std::int16_t> p = Plane(c.in);
        // The work plane starts with 7s so that an operation that relied on zeroed work space
        // would show up in the result.
        std::vector<std::int16_t> work(p.size(), 7);
        const std::int32_t w = static_cast<std::int32_t>(c.in[0].size());
        c.op(p.data(), w, static_cast<std::int32_t>(c.in.size()), work.data());
        EXPECT_EQ(p, Plane(c.out)) << c.name;
    }
}

// Surviving samples keep the value 3 and are not turned into a general "set" value, so an eroded
// label plane can still be read as labels. The 5 x 3 block shrinks to the three samples of its
// middle row.
TEST(MaskMorphology, LabelsSurviveErosionOnlyWhereAllNeighboursCarryThem) {
    std::vector<std::int16_t> p = Plane({".......", ".33333.", ".33333.", ".33333.", "......."});
    std::vector<std::int16_t> work(p.size());
    MaskErode4(p.data(), 7, 5, work.data());
    EXPECT_EQ(p, Plane({".......", ".......", "..333..", ".......", "......."}));
}

}  // namespace
}  // namespace qoro
