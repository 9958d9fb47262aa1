/*
 * Checks the square dilate and erode filters against a slow reference that visits the whole window
 * at each pixel, with one buffer serving as source and destination. A second test covers the
 * one-dimensional running maximum, and what a failed allocation leaves behind.
 */
#include "face/mask_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

std::vector<std::uint8_t> BruteSquare(const std::vector<std::uint8_t>& in, int w, int h, int r,
                                      bool maximum) {
    std::vector<std::uint8_t> out(in.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Starts from the neutral value of the chosen extreme, so the first sample visited
            // decides.
            std::uint8_t e = maximum ? 0 : 255;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    const std::uint8_t v =
                        in[std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)];
                    e = maximum ? std::max(e, v) : std::min(e, v);
                }
            }
            out[y * w + x] = e;
        }
    }
    return out;
}

TEST(SquareFilters, MatchBruteForceInPlaceDownToSidesOfTheRadius) {
    std::mt19937 rng(7);
    for (int r = 0; r <= 9; ++r) {
        // Sides go down to r, shorter than the window's 2r + 1, and max(r, 1) keeps a side from
        // being 0 when r is 0.
        for (const auto& [w, h] : {std::pair{r + 1, r + 1}, std::pair{std::max(r, 1), 23},
                                   std::pair{31, std::max(r, 1)}, std::pair{40, 17}}) {
            // Few levels, so that the running extreme often leaves the window.
            std::vector<std::uint8_t> plane(w * h);
            for (auto& p : plane) p = static_cast<std::uint8_t>(rng() % 4 * 60);
            for (const bool maximum : {true, false}) {
                std::vector<std::uint8_t> got = plane;
                ASSERT_TRUE(maximum ? MaskDilateSquare(got.data(), got.data(), w, h, r)
                                    : MaskErodeSquare(got.data(), got.data(), w, h, r));
                EXPECT_EQ(got, BruteSquare(plane, w, h, r, maximum))
                    << "r " << r << ", " << w << " x " << h << (maximum ? " max" : " min");
            }
        }
    }
}

TEST(SquareFilters, RunPassWritesTransposedAndAMissingWorkPlaneLeavesTheDestination) {
    const std::uint8_t rows[2 * 4] = {1, 9, 2, 3, 5, 4, 0, 7};
    std::uint8_t out[8] = {};
    // Row 1, 9, 2, 3 has the maxima 9, 9, 9, 3, which land at out[0], out[2], out[4] and out[6],
    // interleaved with those of the second row.
    MaskRunMax1D(rows, out, 4, 2, 1);
    const std::uint8_t expected[8] = {9, 5, 9, 5, 9, 7, 3, 7};
    EXPECT_TRUE(std::equal(out, out + 8, expected));

    std::vector<std::uint8_t> plane(16, 3);
    // Taken before the failing call and compared after it, so a work plane still held on the
    // failure path would show.
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(1);
    EXPECT_FALSE(MaskErodeSquare(plane.data(), plane.data(), 4, 4, 1));
    KernelFailAllocationAfter(0);
    EXPECT_EQ(KernelLiveAllocations(), live);
    EXPECT_EQ(plane, std::vector<std::uint8_t>(16, 3));
}

}  // namespace
}  // namespace qoro
