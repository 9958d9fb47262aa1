/*
 * Turns a plane of region numbers into a list of rectangles, then into a plane and a byte map of
 * rectangle numbers. RegionBuildRectangles copies each region into a crop, lets RegionShapeCheck
 * decide whether one bounding box will do, and otherwise has RegionErosionBoxes split the crop.
 * RegionRefineRectangles comes second, on the same list and label plane: its filters match samples
 * by the region number in an entry and touch only entries from first() on, so whole-region boxes
 * pass through them. RectIndexPlane swaps region numbers for rectangle numbers and therefore has
 * to follow the filters.
 */
#include "film/region_rectangles.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "film/film_buffer.h"
#include "film/mask_morphology.h"

namespace qoro {
namespace {

constexpr int kListFull = 256;

// The cast comes before the product, so the multiplication runs in size_t and not in 32 bits.
// Neither dimension may be negative.
std::size_t Size(std::int32_t w, std::int32_t h) {
    return static_cast<std::size_t>(w) * h;
}

// 255 into mask where labels holds label, 0 elsewhere; those label samples are cleared.
// Returns their number.
std::int32_t MaskTakeLabel(std::int16_t* mask, std::int16_t* labels, std::int32_t w, std::int32_t h,
                           std::int16_t label) {
    std::int32_t n = 0;
    for (std::size_t i = 0; i < Size(w, h); ++i) {
        if (labels[i] == label) {
            mask[i] = 255;
            // Taking the label out of the plane leaves the other labels behind; RegionShapeCheck
            // later searches those for cracks.
            labels[i] = 0;
            ++n;
        } else {
            mask[i] = 0;
        }
    }
    return n;
}

std::int32_t CountSet(const std::int16_t* plane, std::int32_t w, std::int32_t h) {
    std::int32_t n = 0;
    for (std::size_t i = 0; i < Size(w, h); ++i) n += plane[i] != 0 ? 1 : 0;
    return n;
}

// Pixel counts of the labels 1..count over the whole plane (areas[0] unused).
void LabelAreas(const std::int16_t* labels, std::int32_t w, std::int32_t h, std::int32_t count,
                std::int32_t* areas) {
    std::fill(areas, areas + count + 1, 0);
    for (std::size_t i = 0; i < Size(w, h); ++i) {
        // Labels outside 1..count are skipped, as they would index past the count + 1 entries of
        // areas.
        if (labels[i] > 0 && labels[i] <= count) ++areas[labels[i]];
    }
}

// Over rows 1..h-2 and columns 1..w-2: every label's pixel count and boundary (for each pixel
// the number of its four neighbours with another label).
void LabelAreaAndBoundary(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                          std::int32_t count, std::int32_t* areas, std::int32_t* boundaries) {
    std::fill(areas, areas + count + 1, 0);
    std::fill(boundaries, boundaries + count + 1, 0);
    // Leaving out the outermost rows and columns keeps the four neighbour reads inside the plane.
    // A label found only there ends with area 0.
    for (std::int32_t y = 1; y < h - 1; ++y) {
        for (std::int32_t x = 1; x < w - 1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const std::int16_t v = labels[i];
            if (v <= 0 || v > count) continue;
            ++areas[v];
            // Sides are counted, not pixels, so a corner pixel adds 2. A 5 x 5 block gives
            // boundary 20 and area 25, a 10 x 2 strip 24 and 20.
            boundaries[v] += (labels[i - 1] != v) + (labels[i + 1] != v) + (labels[i - w] != v) +
                             (labels[i + w] != v);
        }
    }
}

void LabelBoundingBoxes(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                        std::int32_t count, RegionRect* boxes) {
    // Boxes start inverted, so the first sample of a label sets all four bounds. A label without
    // samples keeps the inverted box.
    for (std::int32_t k = 0; k <= count; ++k) boxes[k] = RegionRect{w, 0, h, 0, k};
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const std::int16_t v = labels[static_cast<std::size_t>(y) * w + x];
            if (v <= 0 || v > count) continue;
            RegionRect& b = boxes[v];
            b.left = std::min(b.left, x);
            b.right = std::max(b.right, x);
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
        }
    }
}

// Labels whose boundary² / area is below 19 are cleared; with setOthers the others become 255.
void ClearCompactLabels(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t count,
                        const std::int32_t* areas, const std::int32_t* boundaries, bool setOthers) {
    for (std::size_t i = 0; i < Size(w, h); ++i) {
        const std::int16_t v = plane[i];
        if (v <= 0 || v > count) continue;
        const std::int64_t a = areas[v];
        const std::int64_t b = boundaries[v];
        // A 5 x 5 block gives 20 * 20 / 25 = 16 and is cleared; a 10 x 2 strip gives 24 * 24 / 20
        // = 28 and stays. Area 0 is tested first to avoid the division and counts as compact.
        if (a == 0 || b * b / a < 19) {
            plane[i] = 0;
        } else if (setOthers) {
            // Each sample is read once before it is written, so the value 255 is not mistaken for
            // a label even when count reaches 255.
            plane[i] = 255;
        }
    }
}

// (b - a)² / (n - b) below limit: the ring around the outside against what it encloses. An
// empty enclosure is not compact.
bool RingCompact(std::int64_t a, std::int64_t b, std::int64_t n, std::int64_t limit) {
    const std::int64_t area = n - b;
    // With a = 100, b = 140 and n = 240 the ring is 40 and the enclosed area 100, so 1600 / 100 =
    // 16 passes the limits 17 and 18. A ring of 50 around the same area gives 25 and fails. The
    // division truncates, so 16.9 still counts as 16.
    return area > 0 && (b - a) * (b - a) / area < limit;
}

// next is the first free entry and moves only on success; a full list is left as it was. The
// header's count is not updated here, RegionBuildRectangles sets it at the end.
bool Append(RegionRectList* list, std::int32_t* next, const RegionRect& rect) {
    if (*next >= RegionRectList::kEntries) return false;
    list->entries[(*next)++] = rect;
    return true;
}

// Centre of a rectangle inside another (bounds inclusive).
bool CentreInside(const RegionRect& c, const RegionRect& box) {
    const std::int32_t x = (c.left + c.right) / 2;
    const std::int32_t y = (c.top + c.bottom) / 2;
    return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

// Without an overlap the result is inverted (left > right or top > bottom). Loops over it then run
// zero times, which the callers rely on.
RegionRect ClipRect(const RegionRect& r, std::int32_t x0, std::int32_t x1, std::int32_t y0,
                    std::int32_t y1) {
    return RegionRect{std::max(r.left, x0), std::min(r.right, x1), std::max(r.top, y0),
                      std::min(r.bottom, y1), r.label};
}

std::int32_t CountLabelIn(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                          const RegionRect& r) {
    const RegionRect c = ClipRect(r, 0, w - 1, 0, h - 1);
    std::int32_t n = 0;
    for (std::int32_t y = c.top; y <= c.bottom; ++y) {
        for (std::int32_t x = c.left; x <= c.right; ++x) {
            n += labels[static_cast<std::size_t>(y) * w + x] == r.label ? 1 : 0;
        }
    }
    return n;
}

// Repeats the ring test of RegionShapeCheck on the samples of one rectangle, with the looser limit
// 18. Passing entries move down over dropped ones; out never overtakes k, so no unread entry is
// overwritten. On an early error return the count keeps its old value.
int RectCompactCheck(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                     RegionRectList* list) {
    std::int32_t out = list->first();
    for (std::int32_t k = list->first(); k <= list->count(); ++k) {
        const RegionRect r = list->entries[k];
        // Samples in the two outermost rows and columns of the plane do not take part in this
        // test, only in the fill count of RectFillFilter.
        const RegionRect c = ClipRect(r, 2, w - 3, 2, h - 3);
        // The 4 adds a margin of two samples on each side, which gives the ring room around the
        // shape. The max keeps the patch at least 4 x 4 when clipping leaves nothing.
        const std::int32_t pw = std::max(c.right - c.left + 1, 0) + 4;
        const std::int32_t ph = std::max(c.bottom - c.top + 1, 0) + 4;
        FilmBuffer<std::int16_t> patch = NewFilmBuffer<std::int16_t>(Size(pw, ph));
        FilmBuffer<std::int16_t> work = NewFilmBuffer<std::int16_t>(Size(pw, ph));
        if (!patch || !work) return kMaskOutOfMemory;
        // The patch is inverted: background 255, the region's samples 0. Eroding it thus eats away
        // the background next to the shape.
        std::fill(patch.get(), patch.get() + Size(pw, ph), static_cast<std::int16_t>(255));
        for (std::int32_t y = c.top; y <= c.bottom; ++y) {
            for (std::int32_t x = c.left; x <= c.right; ++x) {
                if (labels[static_cast<std::size_t>(y) * w + x] == r.label) {
                    patch[static_cast<std::size_t>(y - c.top + 2) * pw + (x - c.left + 2)] = 0;
                }
            }
        }
        MaskErode4Framed(patch.get(), pw, ph, work.get());
        std::int32_t n = 0;
        if (const int rc = MaskLabelFramed(patch.get(), pw, ph, true, &n); rc != 0) return rc;
        std::int32_t a = 0;
        for (std::size_t i = 0; i < Size(pw, ph); ++i) {
            // Only label 1, taken as the background around the shape, is kept. Holes carry other
            // labels, become 0 and so count as enclosed area.
            patch[i] = patch[i] == 1 ? 255 : 0;
            a += patch[i] != 0 ? 1 : 0;
        }
        MaskDilate4(patch.get(), pw, ph, work.get());
        const std::int32_t b = CountSet(patch.get(), pw, ph);
        if (RingCompact(a, b, static_cast<std::int64_t>(pw) * ph, 18)) list->entries[out++] = r;
    }
    list->count() = out - 1;
    return 0;
}

int RectIndexPlane(std::int16_t* labels, std::int32_t w, std::int32_t h, RegionRectList* list) {
    // Samples that no rectangle claims are not written below, so the buffer has to start out
    // cleared for them to end as 0.
    FilmBuffer<std::int16_t> index = NewFilmBuffer<std::int16_t>(Size(w, h));
    if (!index) return kMaskOutOfMemory;
    for (std::int32_t k = 1; k <= list->count(); ++k) {
        RegionRect& r = list->entries[k];
        const RegionRect c = ClipRect(r, 0, w - 1, 0, h - 1);
        for (std::int32_t y = c.top; y <= c.bottom; ++y) {
            for (std::int32_t x = c.left; x <= c.right; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + x;
                // Where two rectangles of one region overlap, the later one gets the sample.
                // Writing to a separate plane keeps the region numbers in labels intact for the
                // rectangles still to come.
                if (labels[i] == r.label) index[i] = static_cast<std::int16_t>(k);
            }
        }
        // The region number is replaced only after the loop above has used it for matching.
        r.label = k;
    }
    std::memcpy(labels, index.get(), Size(w, h) * sizeof(std::int16_t));
    return 0;
}

// Stable reorder: whole-region rectangles (marked 255) first.
void RegionOrderRectangles(RegionRectList* list, const std::int32_t* wholeMarks) {
    RegionRect ordered[RegionRectList::kEntries];
    // Output starts at 1 because entry 0 is the list header. wholeMarks[0] is a counter, not a
    // mark, and is skipped for the same reason.
    std::int32_t n = 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::int32_t k = 1; k <= list->count(); ++k) {
            if ((wholeMarks[k] == 255) == (pass == 0)) ordered[n++] = list->entries[k];
        }
    }
    for (std::int32_t k = 1; k < n; ++k) list->entries[k] = ordered[k];
}

}  // namespace

// Works on the inverted crop, so background and holes are the labelled objects. The crop ends up
// as the region with its holes filled, and the cracks are cut out only if the region is not
// compact. The caller passes this changed crop on to RegionErosionBoxes.
int RegionShapeCheck(std::int16_t* crop, std::int32_t cw, std::int32_t ch, bool* compact) {
    *compact = false;
    const std::size_t n = Size(cw, ch);
    FilmBuffer<std::int16_t> k = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> k0 = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> work = NewFilmBuffer<std::int16_t>(n);
    if (!k || !k0 || !work) return kMaskOutOfMemory;
    // k is eroded and labelled; k0 keeps the untouched background, since crop itself is
    // overwritten below.
    for (std::size_t i = 0; i < n; ++i) k[i] = k0[i] = crop[i] == 0 ? 255 : 0;
    MaskErode4Framed(k.get(), cw, ch, work.get());
    std::int32_t holes = 0;
    if (const int rc = MaskLabelFramed(k.get(), cw, ch, true, &holes); rc != 0) return rc;
    // Label 1 is taken as the background around the region. It moves into crop and leaves k, where
    // only the enclosed pieces remain.
    const std::int32_t a = MaskTakeLabel(crop, k.get(), cw, ch, 1);
    MaskDilate4(crop, cw, ch, work.get());
    const std::int32_t b = CountSet(crop, cw, ch);
    // Inverting the outside gives the region with everything it encloses. Inlets too narrow to
    // survive the erosion are filled as well.
    for (std::size_t i = 0; i < n; ++i) crop[i] = crop[i] == 0 ? 255 : 0;
    *compact = RingCompact(a, b, static_cast<std::int64_t>(n), 17);
    // holes also counts the outside label, so 1 means that nothing is enclosed. A compact region
    // returns with even its elongated holes filled.
    if (*compact || holes <= 1) return 0;

    FilmBuffer<std::int32_t> areas =
        NewFilmBuffer<std::int32_t>(static_cast<std::size_t>(holes) + 1);
    FilmBuffer<std::int32_t> boundaries =
        NewFilmBuffer<std::int32_t>(static_cast<std::size_t>(holes) + 1);
    if (!areas || !boundaries) return kMaskOutOfMemory;
    LabelAreaAndBoundary(k.get(), cw, ch, holes, areas.get(), boundaries.get());
    // Compact holes disappear from k and so stay filled in crop. The elongated ones get the common
    // value 255, so that pieces joined by the dilation are labelled as one crack.
    ClearCompactLabels(k.get(), cw, ch, holes, areas.get(), boundaries.get(), true);
    MaskDilate8(k.get(), cw, ch, work.get());
    std::int32_t cracks = 0;
    if (const int rc = MaskLabel4(k.get(), cw, ch, &cracks); rc != 0) return rc;
    FilmBuffer<std::int32_t> crackAreas =
        NewFilmBuffer<std::int32_t>(static_cast<std::size_t>(cracks) + 1);
    FilmBuffer<std::int32_t> crackBoundaries =
        NewFilmBuffer<std::int32_t>(static_cast<std::size_t>(cracks) + 1);
    if (!crackAreas || !crackBoundaries) return kMaskOutOfMemory;
    LabelAreaAndBoundary(k.get(), cw, ch, cracks, crackAreas.get(), crackBoundaries.get());
    // The shape is tested again after growing and joining, as pieces that were elongated alone may
    // form a compact one together.
    ClearCompactLabels(k.get(), cw, ch, cracks, crackAreas.get(), crackBoundaries.get(), false);
    for (std::size_t i = 0; i < n; ++i) {
        // The dilation also spreads into the region itself; the test on k0 limits the cut to
        // samples that were background at the start.
        if (k[i] != 0 && k0[i] != 0) crop[i] = 0;
    }
    return 0;
}

// Erodes a copy of the crop until its parts vanish, and rebuilds each part's box from its last
// extent before that. Boxes found are cleared in m but not in the copy, so the second pass sees
// only what the first left uncovered.
int RegionErosionBoxes(std::int16_t* m, std::int32_t cw, std::int32_t ch, RegionRectList* list,
                       std::int32_t* next) {
    const std::size_t n = Size(cw, ch);
    FilmBuffer<std::int16_t> p = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> work = NewFilmBuffer<std::int16_t>(n);
    // Labels of an 8-connected labelling fit the table of w x h / 2 entries.
    const std::size_t maxLabels = static_cast<std::size_t>(MaskLabelTableSize(cw, ch)) + 1;
    FilmBuffer<RegionRect> boxes = NewFilmBuffer<RegionRect>(maxLabels);
    FilmBuffer<std::int32_t> areas = NewFilmBuffer<std::int32_t>(maxLabels);
    if (!p || !work || !boxes || !areas) return kMaskOutOfMemory;
    for (int pass = 0; pass < 2; ++pass) {
        std::memcpy(p.get(), m, n * sizeof(std::int16_t));
        // Each round erodes twice, one sample per side each time, so d is the number of samples
        // already lost on every side when the boxes are taken.
        for (std::int32_t d = 0;; d += 2) {
            std::int32_t count = 0;
            if (const int rc = MaskLabel8(p.get(), cw, ch, &count); rc != 0) return rc;
            if (count == 0) break;
            // Boxes have to be taken before the erosion, because a part that vanishes in this
            // round has no extent afterwards.
            LabelBoundingBoxes(p.get(), cw, ch, count, boxes.get());
            MaskErode8(p.get(), cw, ch, work.get());
            MaskErode4(p.get(), cw, ch, work.get());
            // Counts the survivors by the labels given before the erosion, so areas[k] and
            // boxes[k] describe the same part.
            LabelAreas(p.get(), cw, ch, count, areas.get());
            for (std::int32_t k = 1; k <= count; ++k) {
                if (areas[k] > 3) continue;
                const RegionRect b = boxes[k];
                // Growing by d undoes the earlier rounds: a 2 x 2 box at d = 4 becomes 10 x 10.
                const RegionRect g{b.left - d, b.right + d, b.top - d, b.bottom + d, 0};
                const std::int64_t width = g.right - g.left + 1;
                const std::int64_t height = g.bottom - g.top + 1;
                const std::int64_t perimeter = 2 * (width + height);
                // For 10 x 10 the value is 40 * 40 / 100 = 16, for 10 x 20 it is 60 * 60 / 200 =
                // 18, and both are listed; 10 x 30 gives 21 and is not. An unlisted box is still
                // cleared from m below.
                if (perimeter * perimeter / (width * height) < 19 && !Append(list, next, g)) {
                    return kListFull;
                }
                const RegionRect c = ClipRect(g, 0, cw - 1, 0, ch - 1);
                for (std::int32_t y = c.top; y <= c.bottom; ++y) {
                    for (std::int32_t x = c.left; x <= c.right; ++x) {
                        m[static_cast<std::size_t>(y) * cw + x] = 0;
                    }
                }
            }
        }
    }
    return 0;
}

int RegionBuildRectangles(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                          std::int32_t regionCount, RegionRectList* list) {
    std::int32_t wholeMarks[RegionRectList::kEntries] = {};
    std::int32_t next = 1;
    // One buffer of the full plane size serves every region, as no crop can be larger than the
    // plane.
    FilmBuffer<std::int16_t> crop = NewFilmBuffer<std::int16_t>(Size(w, h));
    if (!crop) return kMaskOutOfMemory;
    for (std::int32_t r = 1; r <= regionCount; ++r) {
        RegionRect box{w, 0, h, 0, r};
        bool any = false;
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x) {
                if (labels[static_cast<std::size_t>(y) * w + x] != r) continue;
                any = true;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
        }
        // A number without samples is skipped; its box is still inverted and would give a
        // meaningless crop.
        if (!any) continue;
        // Two samples of margin leave room for the background ring of the shape check. They are
        // cut short at the plane's edges.
        const std::int32_t ox = std::max(box.left - 2, 0);
        const std::int32_t oy = std::max(box.top - 2, 0);
        const std::int32_t cw = std::min(box.right + 2, w - 1) - ox + 1;
        const std::int32_t ch = std::min(box.bottom + 2, h - 1) - oy + 1;
        for (std::int32_t y = 0; y < ch; ++y) {
            for (std::int32_t x = 0; x < cw; ++x) {
                const std::int16_t v = labels[static_cast<std::size_t>(y + oy) * w + x + ox];
                // Samples of other regions become background, so each region is judged alone.
                crop[static_cast<std::size_t>(y) * cw + x] = v == r ? 255 : 0;
            }
        }
        bool compact = false;
        if (const int rc = RegionShapeCheck(crop.get(), cw, ch, &compact); rc != 0) return rc;
        const std::int32_t start = next;
        if (compact) {
            if (next >= RegionRectList::kEntries) return kListFull;
            ++wholeMarks[0];
            wholeMarks[next] = 255;
            // Takes the margin off again: a region 10 wide with its full margin has cw = 14 and
            // gets columns 2..11.
            Append(list, &next, RegionRect{2, cw - 3, 2, ch - 3, 0});
        } else if (const int rc = RegionErosionBoxes(crop.get(), cw, ch, list, &next); rc != 0) {
            return rc;
        }
        // Using the last entry, 127, already counts as full, so a successful build returns at most
        // 126 rectangles.
        if (next >= RegionRectList::kEntries) return kListFull;
        for (std::int32_t k = start; k < next; ++k) {
            RegionRect& e = list->entries[k];
            // Moves the new entries from crop to plane coordinates and gives them their region
            // number, which both sources leave at 0.
            e.left += ox;
            e.right += ox;
            e.top += oy;
            e.bottom += oy;
            e.label = r;
        }
    }
    list->count() = next - 1;
    // Valid only together with the reordering below, which moves the whole-region rectangles to
    // entries 1..first - 1. The count must be set before, as the reordering loops over it.
    list->first() = wholeMarks[0] + 1;
    RegionOrderRectangles(list, wholeMarks);
    return 0;
}

void RectFillFilter(const std::int16_t* labels, std::int32_t w, std::int32_t h,
                    RegionRectList* list) {
    std::int32_t out = list->first();
    for (std::int32_t k = list->first(); k <= list->count(); ++k) {
        const RegionRect r = list->entries[k];
        const std::int64_t n = CountLabelIn(labels, w, h, r);
        const std::int64_t width = r.right - r.left + 1;
        const std::int64_t height = r.bottom - r.top + 1;
        // The truncating division makes 45 % the real minimum: in a 10 x 10 box 44 samples fail
        // and 45 pass.
        if (n > 20 && width > 0 && height > 0 && n * 100 / width / height > 44) {
            list->entries[out++] = r;
        }
    }
    list->count() = out - 1;
}

int RectMergeSameRegion(RegionRectList* list) {
    for (;;) {
        const std::int32_t before = list->count();
        // The pass reads from the copy while merged boxes are written to the list. In the copy,
        // label 0 marks an entry as absorbed; region numbers start at 1, so 0 is free.
        RegionRectList copy = *list;
        std::int32_t out = list->first();
        for (std::int32_t i = list->first(); i <= before; ++i) {
            if (copy.entries[i].label == 0) continue;
            RegionRect box = copy.entries[i];
            for (std::int32_t j = i + 1; j <= before; ++j) {
                RegionRect& other = copy.entries[j];
                if (other.label != box.label) continue;
                if (!CentreInside(other, box) && !CentreInside(box, other)) continue;
                // The box grows while j advances, so later entries are compared with the merged
                // box. Earlier ones are not looked at again, which is why passes repeat until the
                // count stays the same.
                box.left = std::min(box.left, other.left);
                box.right = std::max(box.right, other.right);
                box.top = std::min(box.top, other.top);
                box.bottom = std::max(box.bottom, other.bottom);
                other.label = 0;
            }
            list->entries[out++] = box;
        }
        list->count() = out - 1;
        if (list->count() == before) return 0;
    }
}

int RegionRefineRectangles(std::int16_t* labels, std::int32_t w, std::int32_t h,
                           RegionRectList* list, std::uint8_t* map, std::int32_t stride,
                           std::int32_t factor) {
    // Merging after the fill filter keeps nearly empty boxes from enlarging good ones. The
    // compactness test then judges the merged boxes.
    RectFillFilter(labels, w, h, list);
    RectMergeSameRegion(list);
    if (const int rc = RectCompactCheck(labels, w, h, list); rc != 0) return rc;
    if (const int rc = RectIndexPlane(labels, w, h, list); rc != 0) return rc;
    // Scaling has to wait until the index plane is built, as that needs coordinates of the reduced
    // plane. Since bounds are inclusive, the far edge covers its whole last block: with factor 4,
    // columns 3..5 become 12..23.
    if (factor != 1) {
        for (std::int32_t k = 1; k <= list->count(); ++k) {
            RegionRect& r = list->entries[k];
            r = RegionRect{r.left * factor, r.right * factor + factor - 1, r.top * factor,
                           r.bottom * factor + factor - 1, r.label};
        }
    }
    for (std::int32_t i = 0; i < h; ++i) {
        for (std::int32_t j = 0; j < w; ++j) {
            // The plane now holds rectangle numbers, which stay below kEntries = 128, so the byte
            // loses nothing.
            const auto v = static_cast<std::uint8_t>(labels[static_cast<std::size_t>(i) * w + j]);
            for (std::int32_t dy = 0; dy < factor; ++dy) {
                std::uint8_t* row =
                    map + static_cast<std::size_t>(i * factor + dy) * stride + j * factor;
                // Each sample fills a block of factor x factor bytes. Bytes between the written
                // width and the stride are left alone.
                std::memset(row, v, static_cast<std::size_t>(factor));
            }
        }
    }
    return 0;
}

}  // namespace qoro
