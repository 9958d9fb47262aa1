/*
 * Tells pupils that glow gold from plain red ones and plans their repainting. SeparateGoldeye
 * splits the masked pixels into a red and a bright plane, measures them and sets goldFlag; for a
 * gold eye ChangeGoldeye paints the highlight in a scratch image and gives back a small catch
 * light, and the colour adjustment is then planned from that image. One driver handles a single
 * eye; the other handles a pair, makes their flags agree and weakens low mask weights by a level
 * found along the eye's axis. All steps share the EyeEditRecord, whose sourceMask must be filled
 * beforehand.
 */
#include "correct/gold_eye.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "correct/correct_error.h"
#include "correct/eye_memory.h"
#include "correct/mask_toolkit.h"
#include "correct/pupil_mask.h"
#include "correct/skin_colour.h"
#include "correct/work_image.h"

namespace irisweep {
namespace {

// Null when the allocation fails; the caller checks for that and releases the bytes with EyeFree.
std::uint8_t* ZeroBytes(std::size_t n) {
    return static_cast<std::uint8_t*>(EyeAllocZero(n));
}

// The largest of the red regions as 1, everything else 0; a labelling error as it comes.
std::int32_t KeepLargestRed(EyePlane* red) {
    std::int32_t regions = 0;
    if (const std::int32_t r = LabelRegions(red->data, red->width, red->height, &regions)) return r;
    // With fewer than two regions there is nothing to drop, and the plane stays as LabelRegions
    // left it.
    if (regions >= 2) {
        std::int32_t histogram[kRegionEntries];
        KeepLargestRegion(red->data, red->width, red->height, regions, histogram);
    }
    return 0;
}

// Searches row by row. The fallback index lets callers read a label without testing for an empty
// plane.
std::size_t FirstSet(const std::uint8_t* plane, std::size_t n, std::size_t otherwise) {
    for (std::size_t i = 0; i < n; ++i)
        if (plane[i]) return i;
    return otherwise;
}

// Drops the bright pixels joined to the mask's outline (kept as they were when that would drop
// them all), then those not joined to the main red region. work: 4 n bytes, outline: n bytes.
std::int32_t KeepInnerBright(EyeEditRecord* edit, std::uint8_t* work, std::uint8_t* outline) {
    const std::int32_t w = edit->redPlane.width, h = edit->redPlane.height;
    const std::size_t n = EyePixels(w, h);
    const std::uint8_t* source = edit->sourceMask.data;
    std::uint8_t* red = edit->redPlane.data;
    std::uint8_t* bright = edit->brightPlane.data;

    // The outline is that of every non-zero weight, wider than the red plane, which needs a weight
    // above 127.
    for (std::size_t i = 0; i < n; ++i) work[i] = source[i] != 0;
    TraceOuterContour(work, w, h, outline);

    std::int32_t regions = 0;
    // Labelling outline and bright pixels together gives a bright spot that touches the outline
    // the same label as the outline.
    for (std::size_t i = 0; i < n; ++i) work[i] = outline[i] | bright[i];
    if (const std::int32_t r = LabelRegions(work, w, h, &regions)) return r;
    const std::size_t onOutline = FirstSet(outline, n, 0);
    // Any outline pixel would name the joined region, so the first is enough. Without an outline
    // the label at index 0 is read, and if that is 0 no bright pixel is dropped.
    const std::uint8_t outer = work[onOutline];
    bool remains = false;
    for (std::size_t i = 0; i < n; ++i) {
        work[i] = work[i] == outer ? 0 : work[i] != 0;
        remains = remains || work[i];
    }
    if (remains) std::memcpy(bright, work, n);

    // Red was cut down to its largest region before this, so the label of its first pixel stands
    // for all of it, and bright pixels with another label do not touch it.
    for (std::size_t i = 0; i < n; ++i) work[i] = red[i] | bright[i];
    if (const std::int32_t r = LabelRegions(work, w, h, &regions)) return r;
    const std::uint8_t main = work[FirstSet(red, n, onOutline)];
    for (std::size_t i = 0; i < n; ++i)
        if (work[i] != main) bright[i] = 0;
    return 0;
}

// The spread test of a red pupil: an even red (variance per red-only pixel up to 200) is gold.
// Fewer than two red-only pixels give no spread to judge by: not gold.
bool EvenRed(double spread, std::int64_t redOnly) {
    // The count is tested first, which keeps the divisor above zero. Ten red-only pixels with a
    // squared deviation sum of 1800 give 1800 / 9 = 200 and still pass.
    return redOnly > 1 && spread / static_cast<double>(redOnly - 1) <= 200;
}

// Window bytes at (x, y) of an interleaved window.
const std::uint8_t* Pixel(const EyeImage* window, std::int32_t x, std::int32_t y) {
    return window->data + 3 * (static_cast<std::size_t>(y) * window->width + x);
}

// An axis position as a pixel coordinate; far-off values (and NaN) read as outside.
std::int32_t AxisCoordinate(double v) {
    // Converting a double beyond the integer range is undefined, hence the limits. NaN fails both
    // comparisons and becomes -1, which MaskAt reads as unmasked.
    return v > -1e9 && v < 1e9 ? static_cast<std::int32_t>(v) : -1;
}

// The walk along the eye's axis through the window. Along rows (steep axis) the position is
// the row and the other coordinate the column, along columns the other way round.
struct AxisWalk {
    const EyeImage* window;
    const EyePlane* mask;
    // The axis is the line y = a * x + b in window coordinates.
    double a, b;
    // Set when a is below -1 or above 1, so the division by a in At never meets zero and one step
    // along the walk moves the other coordinate by less than a pixel.
    bool byRows;
    std::uint8_t* profile;
    std::int32_t profileSize;

    // The pixel of the axis at walk position t.
    void At(std::int32_t t, std::int32_t* x, std::int32_t* y) const {
        if (byRows) {
            *y = t;
            *x = AxisCoordinate((t - b) / a + 0.5);
        } else {
            *x = t;
            *y = AxisCoordinate(a * t + b + 0.5);
        }
    }
    std::uint8_t MaskAt(std::int32_t x, std::int32_t y) const {
        if (x < 0 || y < 0 || x >= mask->width || y >= mask->height) return 0;
        return mask->data[static_cast<std::size_t>(y) * mask->width + x];
    }
    // Positions outside the profile read 0. No byte is smaller than 0, so a position next to the
    // end cannot pass as a valley.
    std::uint8_t Profile(std::int32_t t) const {
        return t >= 0 && t < profileSize ? profile[t] : 0;
    }
    // Reads position t into the profile; true when it is masked.
    bool Sample(std::int32_t t, std::uint8_t* r) {
        std::int32_t x, y;
        At(t, &x, &y);
        // The mask and the window are tested separately because the red value is read from the
        // window at a position checked against the mask.
        const bool masked = MaskAt(x, y) != 0 && x < window->width && y < window->height;
        *r = masked ? Pixel(window, x, y)[0] : 0;
        if (t >= 0 && t < profileSize) profile[t] = *r;
        return masked;
    }
    // The level at a valley at position m: rows take the eye column at m, columns the axis.
    std::int32_t Level(std::int32_t m, std::int32_t eyeColumn) const {
        // Averages two mask weights, rounding down: 200 and 101 give 150. A position outside the
        // mask adds 0 and so pulls the level down.
        std::int32_t x, y, xBefore, yBefore;
        At(m, &x, &y);
        At(m - 1, &xBefore, &yBefore);
        if (byRows) return (MaskAt(eyeColumn, m) + MaskAt(xBefore, yBefore)) >> 1;
        return (MaskAt(xBefore, yBefore) + MaskAt(x, y)) >> 1;
    }
    // Walks t = from, from + step, ... up to (not including) to: the first masked position
    // (0 when none) is returned, *m becomes the position of the smallest masked red (strictly
    // smaller replaces, starting above 254) and is left as it was when nothing is masked.
    std::int32_t Darkest(std::int32_t from, std::int32_t to, std::int32_t step, std::int32_t* m) {
        std::int32_t first = 0, smallest = 255;
        bool seen = false;
        for (std::int32_t t = from; step > 0 ? t < to : t > to; t += step) {
            std::uint8_t r;
            if (!Sample(t, &r)) continue;
            if (!seen) first = t;
            seen = true;
            if (r < smallest) {
                smallest = r;
                *m = t;
            }
        }
        return first;
    }
    // Both sides must be strictly brighter: reds 90, 60, 80 form a valley, 90, 60, 60 do not.
    bool Valley(std::int32_t m) const {
        return Profile(m) < Profile(m - 1) && Profile(m + 1) > Profile(m);
    }
};

// What one half of the walk yields: the mask weight at its valley (0 when there is none) and the
// distance from the mask's edge to the valley divided by that from the valley to the eye.
struct HalfResult {
    std::int32_t level;
    double ratio;
};

// Restores the catch light: the pixels of C go back to the window's colours.
void GiveBackCatchLight(const EyeImage* window, EyeImage* out, const std::uint8_t* c,
                        std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (c[i]) std::memcpy(out->data + 3 * i, window->data + 3 * i, 3);
}

// Of the pixels where `from` is set, the `keep` nearest (cx, cy) become the new C (by
// SortDistancePairs' order); room for at least `room` pairs. 0 or 3.
std::int32_t KeepNearest(const std::uint8_t* from, std::uint8_t* c, std::int32_t w, std::int32_t h,
                         std::int32_t cx, std::int32_t cy, std::int64_t room, std::int64_t keep) {
    const std::size_t n = EyePixels(w, h);
    std::int64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += from[i] != 0;
    // Never less than the number of set pixels, so the loop below cannot run past the end, and at
    // least 1 so that the request is not empty.
    const std::int64_t pairsRoom = std::max<std::int64_t>({room, count, 1});
    auto* pairs = static_cast<std::int32_t(*)[2]>(
        EyeAlloc(sizeof(std::int32_t[2]) * static_cast<std::size_t>(pairsRoom)));
    if (!pairs) return kCorrectNoLabelMemory;
    std::int32_t used = 0;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (!from[i]) continue;
            // Squared distances sort in the same order as distances, so no root is needed. The
            // second entry is the pixel index, which finds the pixel again after sorting.
            pairs[used][0] = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            pairs[used][1] = static_cast<std::int32_t>(i);
            ++used;
            // This pixel of from has been read and is not read again, so from and c may be the
            // same plane, as in ChangeGoldeye's shrinking case.
            c[i] = 0;
        }
    SortDistancePairs(pairs, used);
    // There may be fewer candidates than keep asks for.
    for (std::int64_t k = 0; k < std::min<std::int64_t>(keep, used); ++k) c[pairs[k][1]] = 1;
    EyeFree(pairs);
    return 0;
}

// Chooses the catch light among the labelled highlight regions: C = 1 on the chosen region,
// with its pixel count and position sums. 0 or 3 (the region sums), or a labelling error.
std::int32_t ChooseHighlight(std::uint8_t* highlight, const EyeEditRecord* edit, std::uint8_t* c,
                             std::int32_t w, std::int32_t h, std::int64_t* count,
                             std::int64_t* sumX, std::int64_t* sumY) {
    const std::size_t n = EyePixels(w, h);
    std::int32_t regions = 0;
    if (const std::int32_t r = LabelRegions(highlight, w, h, &regions)) return r;
    if (regions > 1) {
        std::int32_t sizes[kRegionEntries] = {};
        for (std::size_t i = 0; i < n; ++i)
            ++sizes[std::min<int>(highlight[i], kRegionEntries - 1)];
        // Single-pixel regions are dropped as specks, unless every region is a single pixel, since
        // then nothing would be left. Regions of 1, 1 and 6 pixels leave only the last.
        bool allSingle = true;
        for (std::int32_t v = 1; v <= regions && v < kRegionEntries; ++v)
            allSingle = allSingle && sizes[v] == 1;
        if (!allSingle)
            for (std::size_t i = 0; i < n; ++i)
                if (highlight[i] && sizes[std::min<int>(highlight[i], kRegionEntries - 1)] == 1)
                    highlight[i] = 0;
    }
    // Labels and their count must be made anew, because dropped specks leave gaps in the numbering
    // and the sums below are indexed by label.
    if (const std::int32_t r = LabelRegions(highlight, w, h, &regions)) return r;

    *count = *sumX = *sumY = 0;
    std::int32_t chosen = 1;
    if (regions >= 2) {
        auto* sums = static_cast<std::int32_t(*)[3]>(
            EyeAllocZero(sizeof(std::int32_t[3]) * static_cast<std::size_t>(regions + 1)));
        if (!sums) return kCorrectNoLabelMemory;
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x) {
                const std::uint8_t v = highlight[static_cast<std::size_t>(y) * w + x];
                if (v > regions) continue;
                sums[v][0] += x;
                sums[v][1] += y;
                sums[v][2] += 1;
            }
        // A region qualifies only when its squared distance from the eye's centre is below the
        // window's area: under 200 in a 20 x 10 window, about 14 pixels. On a tie the lower label
        // stays.
        std::int64_t best = static_cast<std::int64_t>(w) * h;
        chosen = highlight[0];
        for (std::int32_t v = 1; v <= regions; ++v) {
            // An empty label would divide by zero.
            if (!sums[v][2]) continue;
            const std::int64_t dx = sums[v][0] / sums[v][2] - edit->centerX;
            const std::int64_t dy = sums[v][1] / sums[v][2] - edit->centerY;
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                chosen = v;
            }
        }
        EyeFree(sums);
    }
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            c[i] = regions < 2 ? highlight[i] : highlight[i] == chosen;
            if (c[i] != 1) continue;
            ++*count;
            *sumX += x;
            *sumY += y;
        }
    return 0;
}

// The share of the red plane's width that a catch light may take.
double CatchShare(std::int32_t w, std::int32_t h) {
    // The first matching test wins, so the order matters: a 120 x 50 plane gets 0.2 because of its
    // height before its width is looked at, and a 40 x 80 plane falls through to 0.4.
    if (w < 30) return 0.1;
    if (h < 60) return 0.2;
    if (w >= 60 && h < 100) return 0.25;
    if (w >= 100 && w < 130) return 0.3;
    return 0.4;
}

}  // namespace

// Expects the gold measurements in the record to be zero, because maxima and goldCount build on
// the values found there. The two planes stay in the record for ChangeGoldeye, also after an
// error, and the record's owner frees them.
std::int32_t SeparateGoldeye(const EyeImage* window, EyeEditRecord* edit) {
    const std::int32_t w = window->width, h = window->height;
    const std::size_t n = EyePixels(w, h);
    std::uint8_t* work = ZeroBytes(4 * n);
    EyePlane outline{};
    std::int32_t result = 0;
    if (!work || AllocEyePlane(&edit->redPlane, h, w) || AllocEyePlane(&edit->brightPlane, h, w) ||
        AllocEyePlane(&outline, h, w))
        result = kCorrectNoLabelMemory;

    const std::uint8_t* source = edit->sourceMask.data;
    std::int64_t redCount = 0;
    if (result == 0) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = window->data + 3 * i;
            // Red takes the strong part of the mask by weight alone, bright takes any masked pixel
            // by colour. At (230, 190, 60) a pixel is bright; at (230, 120, 60) its green is too
            // low.
            edit->redPlane.data[i] = source[i] > 127;
            redCount += source[i] > 127;
            edit->brightPlane.data[i] = source[i] != 0 && p[0] >= 201 && p[1] >= 181;
        }
        // With fewer than two red pixels both clean-up steps are skipped, and the planes stay as
        // the thresholds made them.
        if (redCount > 1 && !(result = KeepLargestRed(&edit->redPlane)))
            result = KeepInnerBright(edit, work, outline.data);
    }
    if (result == 0) {
        std::int64_t count = 0, redOnly = 0, sum[4] = {}, redOnlySum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!edit->redPlane.data[i] && !edit->brightPlane.data[i]) continue;
            const std::uint8_t* p = window->data + 3 * i;
            // Rec. 601 luma, cut to a whole number: (200, 100, 50) gives 124.2 and so 124.
            const auto y = static_cast<std::uint8_t>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
            const std::uint8_t values[4] = {p[0], p[1], p[2], y};
            std::uint8_t* maxima[4] = {&edit->maxR, &edit->maxG, &edit->maxB, &edit->maxY};
            for (int c = 0; c < 4; ++c) {
                sum[c] += values[c];
                *maxima[c] = std::max(*maxima[c], values[c]);
            }
            ++count;
            // A pixel set in both planes counts as bright, so highlights do not enter the spread
            // of the red.
            if (!edit->brightPlane.data[i]) {
                ++redOnly;
                redOnlySum += p[0];
            }
        }
        edit->goldCount += static_cast<std::int32_t>(count);
        // Means are scaled to 0..1: a sum of 10200 over 50 pixels gives 10200 / 12750 = 0.8.
        double* means[4] = {&edit->meanR, &edit->meanG, &edit->meanB, &edit->meanY};
        for (int c = 0; c < 4; ++c)
            *means[c] = edit->goldCount ? sum[c] / (edit->goldCount * 255.0) : 0.0;

        double spread = 0;
        if (redOnly > 0) {
            const double meanR2 = static_cast<double>(redOnlySum) / static_cast<double>(redOnly);
            // Needs a second pass, as the deviations can be summed only once the mean is known.
            for (std::size_t i = 0; i < n; ++i)
                if (edit->redPlane.data[i] && !edit->brightPlane.data[i]) {
                    const double d = window->data[3 * i] - meanR2;
                    spread += d * d;
                }
        }
        // A strong red with enough green is gold at once: means 0.8, 0.4, 0.2 have a green share
        // of 0.29. A dim or purely red pupil, such as 0.8, 0.2, 0.1 with 0.18, must also be even.
        // A mean red of 0 ends the test before the division by the sum.
        if (edit->goldCount == 0)
            edit->goldFlag = 0;
        else if (edit->meanR < 0.6 ||
                 edit->meanG / (edit->meanR + edit->meanG + edit->meanB) < 0.24)
            edit->goldFlag = EvenRed(spread, redOnly) ? 1 : 0;
        else
            edit->goldFlag = 1;
    }
    FreeEyePlane(&outline);
    EyeFree(work);
    return result;
}

// eyePoints holds x and y of the first eye, then of the second, in image pixels; subtracting the
// window's origin turns them into window coordinates.
void SetEyeAxis(EyeEditRecord edits[2], const std::int32_t eyePoints[4]) {
    for (int i = 0; i < 2; ++i) {
        edits[i].axisX = eyePoints[2 * i] - edits[i].rect[0];
        edits[i].axisY = eyePoints[2 * i + 1] - edits[i].rect[1];
    }
    // The slope is that of the line at right angles to the one joining the eyes. Points (100, 50)
    // and (200, 60) give 100 / -10 = -10, a steep axis. For level eyes the tiny divisor replaces
    // zero and makes the axis practically vertical.
    const double dy =
        eyePoints[1] == eyePoints[3] ? 0.0000001 : double(eyePoints[1] - eyePoints[3]);
    const double slope = double(eyePoints[2] - eyePoints[0]) / dy;
    edits[0].axisSlope = edits[1].axisSlope = slope;
}

// Looks for a dark dip in the red on either side of the eye and takes the mask weight there as
// goldLevel. Needs axisX, axisY, axisSlope and redCount set beforehand, and a zero-filled profile
// of at least max(w, h) bytes, since positions not yet walked must read 0.
void GetGoldThreshold(const EyeImage* window, EyeEditRecord* edit, std::uint8_t* profile,
                      std::uint32_t* thresholdFlags) {
    const EyePlane* mask = &edit->sourceMask;
    const std::int32_t w = mask->width, h = mask->height;
    const double a = edit->axisSlope;
    const std::int32_t px = edit->axisX, py = edit->axisY;
    edit->goldLevel = 0;
    edit->weakenShift = 0;

    // At a slope of exactly 1 or -1 there is no walk, and goldLevel stays 0.
    if (a != -1.0 && a != 1.0) {
        // This b makes the axis pass through the eye point.
        AxisWalk walk{window, mask, a, py - a * px, a < -1 || a > 1, profile, std::max(w, h)};
        const std::int32_t eye = walk.byRows ? py : px;  // the eye's position along the walk
        const std::int32_t end = walk.byRows ? h : w;

        // First half: from the start towards the eye.
        std::int32_t m = 0;
        // The end is exclusive, so eye + 1 includes the eye itself; the second half stops just
        // before it.
        const std::int32_t first1 = walk.Darkest(0, eye + 1, 1, &m);
        HalfResult first{0, 0};
        // The positions past the eye are still 0 in the profile, so a minimum at the eye could
        // never pass the valley test and is accepted without it.
        if (m >= 2 && (m == eye || walk.Valley(m))) first.level = walk.Level(m, px);
        const std::int32_t d1 = first.level ? m - first1 : 0;
        // With the mask starting at 10, the valley at 30 and the eye at 40 the ratio is 20 / 10 =
        // 2, which is just enough for a shift of 1. A valley at the eye takes 1000 instead of
        // dividing by zero.
        first.ratio = m == eye ? 1000 : double(d1) / (eye - m);

        // Second half: from the far end back towards the eye, m carried over when none is darker.
        const std::int32_t first2 = walk.Darkest(end - 1, eye, -1, &m);
        HalfResult second{0, 0};
        if (1 < m && m < end - 1 && walk.Valley(m)) second.level = walk.Level(m, px);
        const std::int32_t d2 = second.level ? first2 - m : 0;
        second.ratio = m == eye ? 1000 : double(d2) / (m - eye);

        // The higher level wins, and the second half wins a tie.
        const HalfResult chosen = second.level < first.level ? first : second;
        edit->goldLevel = chosen.level;
        edit->weakenShift = chosen.ratio >= 2.0 ? 1 : 0;
    }

    // From 121 columns up the level is kept without the coverage test below.
    if (w >= 121) {
        *thresholdFlags = 0;
        return;
    }
    std::int64_t count = edit->redCount;
    if (edit->goldLevel != 0) {
        count = 0;
        for (std::size_t i = 0; i < EyePixels(w, h); ++i) count += mask->data[i] >= edit->goldLevel;
    }
    // A level must leave at least 60 percent as many mask pixels as the red region has: 110
    // against 200 is 0.55, so it is discarded and bit 0 reports that. Without a level the count is
    // redCount itself and passes, unless it is 0.
    if (edit->redCount == 0 || double(count) / edit->redCount < 0.6) {
        edit->weakenShift = 0;
        edit->goldLevel = 0;
        *thresholdFlags |= 1u;
    }
}

// Halves the weights below goldLevel when weakenShift is 1: at level 150 a weight of 101 becomes
// 50, and 150 stays. A weight of 1 drops to 0, which takes the pixel out of the correction. Level
// 0 or shift 0 changes nothing.
void WeakenGoldMask(EyePlane* mask, const EyeEditRecord* edit) {
    if (edit->goldFlag != 1) return;
    const std::size_t n = EyePixels(mask->width, mask->height);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = mask->data[i];
        if (v > 0 && v < edit->goldLevel)
            mask->data[i] = static_cast<std::uint8_t>(v >> edit->weakenShift);
    }
}

std::int32_t ChangeGoldeye(const EyeImage* window, const EyeEditRecord* edit, EyeImage* out,
                           std::uint8_t* highlight) {
    if (edit->goldFlag != 1) return 0;
    const std::int32_t w = window->width, h = window->height;
    const std::size_t n = EyePixels(w, h);
    // Turns the mean luma into a table row: 0.5 gives 38.69, rounded to 39, less 1 is 38. A mean
    // near 0 would give -1, so the clamp keeps the index within the table.
    const int index = std::clamp<int>(
        static_cast<std::int8_t>(static_cast<std::int32_t>(edit->meanY / 1.2923 * 100 + 0.5) - 1),
        0, kGoldTargets - 1);
    const double* target = GoldTargetTable[index];
    const std::uint8_t paint[3] = {static_cast<std::uint8_t>(255 * target[0]),
                                   static_cast<std::uint8_t>(255 * target[1]),
                                   static_cast<std::uint8_t>(255 * target[2])};
    // Copied first, so that pixels which are not painted keep the window's colours.
    std::memcpy(out->data, window->data, 3 * n);

    const std::uint8_t* source = edit->sourceMask.data;
    const std::uint8_t* red = edit->redPlane.data;
    const std::uint8_t* bright = edit->brightPlane.data;
    std::int64_t masked = 0;
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        // The buffer may hold old values: CorrectGoldEyeBoth uses it as the axis profile just
        // before. It has to be cleared for unmasked pixels too, hence ahead of the test.
        highlight[i] = 0;
        if (!source[i]) continue;
        ++masked;
        const std::uint8_t* p = window->data + 3 * i;
        if ((bright[i] == 1 || red[i] == 1) && p[0] > 239 && p[1] > 239 && p[2] > 239) {
            highlight[i] = 1;
            any = true;
            // Pixels with a weight of 7 or less are still marked as highlight but keep their
            // colour.
            if (source[i] > 7) std::memcpy(out->data + 3 * i, paint, 3);
        }
    }
    // Without a near-white pixel the brightest red ones serve as the highlight: with maxR 220, red
    // must exceed 210, and green is judged likewise. They are marked, not painted.
    if (!any)
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t* p = window->data + 3 * i;
            if (red[i] && p[0] > edit->maxR - 10 && p[1] > edit->maxG - 10) {
                highlight[i] = 1;
                any = true;
            }
        }

    EyePlane c{};
    if (AllocEyePlane(&c, edit->brightPlane.height, edit->brightPlane.width))
        return kCorrectNoPlaneMemory;
    std::int64_t count = 0, sumX = 0, sumY = 0;
    std::int32_t result =
        any ? ChooseHighlight(highlight, edit, c.data, w, h, &count, &sumX, &sumY) : 0;
    // A highlight that the labelling cleared away entirely (it lay in the right-most column)
    // leaves no catch light to give back.
    if (result == 0 && any && count > 0) {
        const std::int32_t rw = edit->redPlane.width, rh = edit->redPlane.height;
        const double f = CatchShare(rw, rh);
        std::int64_t limit = static_cast<std::int32_t>(0.3 * rw + 0.5);
        const auto cx = static_cast<std::int32_t>(static_cast<float>(sumX) / count + 0.5f);
        const auto cy = static_cast<std::int32_t>(static_cast<float>(sumY) / count + 0.5f);
        std::int64_t keep = count;
        // A small highlight is grown from the red plane, to 8 pixels at most. In a 40 x 40 plane f
        // is 0.2, so 3 pixels become max(3, 8) = 8; a highlight of 9 keeps its count.
        if (double(count) / edit->goldCount <= f && count < 10) {
            if (keep < 9)
                keep = std::min<std::int64_t>(
                    std::max<std::int64_t>(keep, static_cast<std::int32_t>(f * rw)), 8);
            result = KeepNearest(red, c.data, w, h, cx, cy, std::max(masked, keep), keep);
        } else {
            // A larger highlight is cut to its innermost pixels. A 40 x 40 plane allows 8 of 30.
            // In an 80 x 120 plane the share allows 32, but the limit of 0.3 times the width holds
            // it to 24.
            const std::int64_t most = std::max<std::int64_t>(static_cast<std::int32_t>(f * rw), 2);
            keep = std::min(keep, most);
            limit = std::min(limit, keep);
            result = KeepNearest(c.data, c.data, w, h, cx, cy, std::max(masked, limit), limit);
        }
        // Undoes the paint on the chosen pixels only, so the eye keeps a small natural reflection.
        if (result == 0) GiveBackCatchLight(window, out, c.data, n);
    }
    FreeEyePlane(&c);
    return result;
}

// Handles a face with one usable eye. An eye that is not gold leaves after the separation with its
// colour plan untouched. No axis level is sought here, and the mask is not weakened.
std::int32_t CorrectGoldEyeOne(const CorrectImageInfo* src, const SceneCharInfo* scene,
                               const SkinInfo* skin, double eyeYcc[3], std::int32_t margin,
                               const EyeImage* window, const EyePlane* mask, EyeEditRecord* edit,
                               const EyeLog& log) {
    std::int32_t result =
        LogStep(log, "SeparateGoldeye", [&] { return SeparateGoldeye(window, edit); });
    if (result) return result;

    std::uint8_t* highlight = ZeroBytes(EyePixels(window->width, window->height));
    if (!highlight) return kGoldNoHighlightBuffer;
    EyeImage work{};
    // The height comes before the width. The image is scratch: only the measurements taken from it
    // stay in the record.
    result = AllocEyeImage(&work, edit->rect[3], edit->rect[2], src->planar);
    if (result == 0 && edit->goldFlag) {
        result = LogStep(log, "ChangeGoldeye",
                         [&] { return ChangeGoldeye(window, edit, &work, highlight); });
        // The mean is measured on the repainted pixels, because the applier runs the gold change
        // before the colour matrix of this record.
        if (result == 0) result = GetMaskColorMean(&work, mask, edit);
        if (result == 0) {
            result = LogStep(log, "ColorAdjust",
                             [&] { return ColorAdjust(scene, skin, eyeYcc, edit, margin); });
        }
    }
    EyeFree(highlight);
    FreeEyeImage(&work);
    return result;
}

std::int32_t CorrectGoldEyeBoth(const CorrectImageInfo* src, const std::int32_t eyePoints[4],
                                const SceneCharInfo* scene, const SkinInfo* skin,
                                double eyeYcc[2][3], std::int32_t margin, const EyeImage windows[2],
                                const EyePlane masks[2], EyeEditRecord edits[2],
                                std::uint32_t* thresholdFlags, const EyeLog& log) {
    // Both eyes are separated before either goes on, since the flags have to be compared first.
    for (int i = 0; i < 2; ++i) {
        const std::int32_t r = LogStep(log, "SeparateGoldeye",
                                       [&] { return SeparateGoldeye(&windows[i], &edits[i]); });
        if (r) return r | kMarkGoldBoth;
    }
    // One gold eye makes both gold: the two pupils of a face are treated alike.
    if (edits[0].goldFlag != edits[1].goldFlag) edits[0].goldFlag = edits[1].goldFlag = 1;
    SetEyeAxis(edits, eyePoints);

    EyeImage work[2] = {};
    std::int32_t result = 0;
    for (int i = 0; i < 2 && result == 0; ++i) {
        EyeEditRecord* edit = &edits[i];
        if (!edit->goldFlag) continue;
        const EyeImage* window = &windows[i];
        std::uint8_t* highlight = ZeroBytes(EyePixels(window->width, window->height));
        if (!highlight) {
            result = kGoldNoHighlightBuffer;
            break;
        }
        // The centre and red count must be in the record before the next steps: GetGoldThreshold
        // divides by redCount, and ChangeGoldeye picks the highlight nearest the centre.
        std::int32_t centroid[3] = {edit->centerX, edit->centerY, edit->redCount};
        GetPlaneCentroid(&edit->redPlane, centroid);
        edit->centerX = centroid[0];
        edit->centerY = centroid[1];
        edit->redCount = centroid[2];
        // The highlight buffer serves as the axis profile here, while it is still zero-filled.
        GetGoldThreshold(window, edit, highlight, thresholdFlags);
        // Changes only the correction mask. sourceMask keeps its weights, which ChangeGoldeye
        // reads next.
        WeakenGoldMask(&edit->mask, edit);
        result = AllocEyeImage(&work[i], window->height, window->width, src->planar);
        if (result == 0) {
            result = LogStep(log, "ChangeGoldeye",
                             [&] { return ChangeGoldeye(window, edit, &work[i], highlight); });
            if (result == 0) result = GetMaskColorMean(&work[i], &masks[i], edit);
            if (result == 0) {
                result = LogStep(log, "ColorAdjust",
                                 [&] { return ColorAdjust(scene, skin, eyeYcc[i], edit, margin); });
            }
            // A small gold pupil is darkened less.
            if (edit->size < 5001) edit->offset = edit->offset * 0.75;
        }
        EyeFree(highlight);
    }
    // Balancing needs the finished plans of both eyes, so it waits for the loop to end; it also
    // runs when neither eye is gold.
    if (result == 0) {
        result =
            LogStep(log, "GetBothDensBalance", [&] { return GetBothDensBalance(edits, eyeYcc); });
    }
    FreeEyeImage(&work[0]);
    FreeEyeImage(&work[1]);
    // The mark is added only to errors, so success stays 0.
    return result ? result | kMarkGoldBoth : 0;
}

}  // namespace irisweep
