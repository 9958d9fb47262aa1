/*
 * Finds which pixels of an eye window look red. MakeRednessMask smooths the window, has one of two
 * scorers fill the score plane, and derives a 0/1 plane from it. Both scorers look each pixel up
 * through RednessScore and use CutLevel to turn a share of the pixels into a score level; one then
 * makes the scores two-valued, the other keeps graded scores weighted by distance from the centre.
 */
#include <algorithm>
#include <cmath>

#include "correct/correct_error.h"
#include "correct/eye_memory.h"
#include "correct/pupil_mask.h"
#include "correct/redness_table.h"

namespace irisweep {
namespace {

// Walking the levels down from 255: the first level whose running count exceeds limit, or 0.
template <typename Limit>
std::int32_t CutLevel(const std::uint8_t* score, std::size_t n, Limit limit) {
    std::int64_t histogram[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++histogram[score[i]];
    std::int64_t running = 0;
    for (std::int32_t level = 255; level >= 0; --level) {
        // With 100 pixels, 60 at 200, 30 at 100 and 10 at 0, a limit of 78 is passed at level 100.
        // Pixels tied at the cut all count, so a caller may keep more than its share, here 90.
        running += histogram[level];
        if (running > limit) return level;
    }
    // Reached only for an empty plane, since both callers pass a limit below n.
    return 0;
}

// Squared distances of every row and column from a centre, scaled: rowSq[y] = (y - cy)^2 s^2.
void FillDistances(double* rowSq, double* colSq, std::int32_t width, std::int32_t height, double cx,
                   double cy, double scale) {
    for (std::int32_t y = 0; y < height; ++y) rowSq[y] = (y - cy) * (y - cy) * (scale * scale);
    for (std::int32_t x = 0; x < width; ++x) colSq[x] = (x - cx) * (x - cx) * (scale * scale);
}

}  // namespace

std::uint8_t RednessScore(const std::uint8_t* rgb) {
    const int r = EyeToneCurves[kEyeRed][rgb[0]];
    const int g = EyeToneCurves[kEyeGreen][rgb[1]];
    const int b = EyeToneCurves[kEyeBlue][rgb[2]];
    // For curve values within 0..255 each difference plus 256 lies in 1..511, so the shift gives
    // an index of 0..63. Equal channels land on 32; red 200 against blue 100 gives row 44.
    return RednessTable[(r - b + 256) >> 3][(r - g + 256) >> 3];
}

std::int32_t GetThresholdedRedness(std::uint8_t* score, const std::uint8_t* smoothed,
                                   std::int32_t width, std::int32_t height) {
    const std::size_t n = EyePixels(width, height);
    for (std::size_t i = 0; i < n; ++i) score[i] = RednessScore(smoothed + 3 * i);
    // The product is taken in 64 bits because 78 n passes the 32-bit range at about 27.5 million
    // pixels.
    const std::int64_t limit = static_cast<std::int64_t>(78) * static_cast<std::int64_t>(n) / 100;
    const std::int32_t cut = CutLevel(score, n, limit);
    for (std::size_t i = 0; i < n; ++i) score[i] = score[i] >= cut ? 255 : 0;
    return 0;
}

std::int32_t GetWeightedRedness(std::uint8_t* score, const std::uint8_t* smoothed,
                                std::uint8_t* scratch, std::int32_t width, std::int32_t height) {
    const double cx = width / 2.0, cy = height / 2.0;
    const double diagonal = std::sqrt(cx * cx + cy * cy);  // half the window's diagonal
    const double reach = std::min(diagonal / 2, 65535.0);
    // In an 80 x 60 window the half-diagonal is 50, reach is 25 and k is 0.048. Ten pixels from
    // the centre the weight is 1.2 - 0.48 = 0.72, and a score of 205 is truncated to 147.
    const double k = 1.2 / reach;

    const std::size_t tableBytes = 8 * (static_cast<std::size_t>(width) + height);
    // The tables take one double per row and column. An 80 x 60 window needs 1120 bytes and fits
    // them into the 4800 of scratch, which must be aligned for doubles; a 16 x 16 window needs all
    // 256, so it gets its own block.
    const bool own = tableBytes >= EyePixels(width, height);
    auto* rowSq = static_cast<double*>(own ? EyeAlloc(tableBytes) : static_cast<void*>(scratch));
    if (!rowSq) return kPupilNoRegion;
    double* colSq = rowSq + height;

    // Full weight within reach / 6 of the centre, none beyond reach; the centre is whole here.
    FillDistances(rowSq, colSq, width, height, width >> 1, height >> 1, k);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            const double weight = std::clamp(1.2 - std::sqrt(colSq[x] + rowSq[y]), 0.0, 1.0);
            const double value = std::clamp(RednessScore(smoothed + 3 * i) * weight, 0.0, 255.0);
            score[i] = static_cast<std::uint8_t>(value);
        }

    const std::size_t n = EyePixels(width, height);
    // For 80 x 60 the limit is 240, so the cut is the score of the 241st reddest pixel.
    const std::int32_t cut = CutLevel(score, n, 0.05 * width * height);
    for (std::size_t i = 0; i < n; ++i)
        if (score[i] < cut) score[i] = 0;

    // Weak values away from the centre go, measured in half-diagonals from the true centre.
    const double s = diagonal == 0 ? 0 : 1 / diagonal;
    // The same tables are refilled, now in fractions of the half-diagonal: 0.12 is 6 pixels in an
    // 80 x 60 window.
    FillDistances(rowSq, colSq, width, height, cx, cy, s);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            std::uint8_t& v = score[static_cast<std::size_t>(y) * width + x];
            if (v > 0 && v < 120 && s != 0 && std::sqrt(colSq[x] + rowSq[y]) > 0.12) v = 0;
        }
    if (own) EyeFree(rowSq);
    return 0;
}

std::int32_t MakeRednessMask(std::int8_t mode, std::uint8_t* b, std::uint8_t* c, std::uint8_t* a,
                             const std::uint8_t* window, std::int32_t width, std::int32_t height) {
    // Three rows of three channels at four bytes each make 36 bytes per pixel of width, the room
    // BoxFilter3x3 needs.
    auto* rowSums = static_cast<std::int32_t*>(EyeAlloc(36 * static_cast<std::size_t>(width)));
    if (!rowSums) return kPupilNoSmoothingRows;
    BoxFilter3x3(window, width, height, c, 9, rowSums);
    EyeFree(rowSums);

    // Plane b is lent to the weighted scorer as scratch, so the binary marks can be written only
    // after scoring.
    const std::int32_t scored = mode == kPupilThresholded
                                    ? GetThresholdedRedness(a, c, width, height)
                                    : GetWeightedRedness(a, c, b, width, height);
    const std::size_t n = EyePixels(width, height);
    std::size_t count = 0;
    // The scores in a are kept; b receives just their 0/1 form.
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = a[i] != 0 ? 1 : 0;
        count += b[i];
    }
    // A failed weighted scoring (-1) stays -1 with the bit: no region found.
    if (scored != 0) return scored | kMarkScoring;
    return count == 0 ? kPupilNoRegion : 0;
}

}  // namespace irisweep
