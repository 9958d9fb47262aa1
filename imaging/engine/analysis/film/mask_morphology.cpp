/*
 * Finds connected components in small 16-bit planes and erodes or dilates them in place. A
 * labelling keeps a copy of the plane as its mask, because labels overwrite the samples, then
 * hands out provisional labels row by row and records in a table which of them meet.
 * MaskResolveLabels turns that table into final numbers and rewrites the plane with them. The
 * erosions and dilations share one routine that reads the caller's work plane and writes the other
 * one, so the two must not overlap.
 */
#include "film/mask_morphology.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "film/film_buffer.h"

namespace qoro {
namespace {

// Widens both sides before multiplying, so a large plane does not overflow 32 bits. A zero or
// negative side gives 0, which ends up as nothing to do.
std::size_t PlaneSize(std::int32_t w, std::int32_t h) {
    return (w > 0 && h > 0) ? static_cast<std::size_t>(w) * static_cast<std::size_t>(h) : 0;
}

// The value need not be 0: framed erosion and framed labelling pass 255 to make the border count
// as set.
void ClearFrame(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t value) {
    if (w <= 0 || h <= 0) return;
    for (std::int32_t x = 0; x < w; ++x) {
        plane[x] = value;
        plane[static_cast<std::size_t>(h - 1) * w + x] = value;
    }
    for (std::int32_t y = 0; y < h; ++y) {
        plane[static_cast<std::size_t>(y) * w] = value;
        plane[static_cast<std::size_t>(y) * w + w - 1] = value;
    }
}

// The labelling state: the equivalence table and the next label to hand out.
struct LabelScan {
    // Owned by the labelling function, which must keep the buffer alive through the scan and the
    // resolving.
    std::int16_t* table = nullptr;
    std::int32_t size = 0;
    std::int32_t next = 1;
    bool equalWritesNothing = false;

    // A new label into *label; false when the table is exhausted.
    bool NewLabel(std::int16_t* label) {
        // The label that brings next up to size is still stored, but the call already fails. With
        // a 4 x 3 plane the table has 6 entries, so labels 1 to 4 succeed and the fifth ends the
        // scan.
        if (next >= size) return false;
        table[next] = static_cast<std::int16_t>(next);
        *label = static_cast<std::int16_t>(next);
        ++next;
        return next < size;
    }
    // One step only: the entry may itself point further down, which is left to MaskResolveLabels.
    std::int16_t Look(std::int16_t label) const { return table[label]; }
    void Join(std::int16_t a, std::int16_t b) {
        // In the framed labelling a pair that already agrees leaves the table alone.
        if (equalWritesNothing && a == b) return;
        if (b < a) {
            // The greater label points at the smaller one, which keeps entry[i] <= i, the order
            // the resolver depends on.
            table[a] = b;
        } else {
            table[b] = a;
        }
    }
};

enum class Connect { Four, Eight };

// Scans rows y0..y1 and columns x0..x1 of plane, reading set/unset from mask.
bool Scan(std::int16_t* plane, const std::int16_t* mask, std::int32_t w, std::int32_t y0,
          std::int32_t y1, std::int32_t x0, std::int32_t x1, Connect connect, LabelScan& scan) {
    for (std::int32_t y = y0; y <= y1; ++y) {
        for (std::int32_t x = x0; x <= x1; ++x) {
            // The neighbours above and to the left are read without a bounds check, so y0 and x0
            // must be at least 1; Eight also reads up + 1, so there x1 must stay below w - 1.
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (mask[i] == 0) {
                plane[i] = 0;
                continue;
            }
            const std::size_t up = i - w;
            const bool l = mask[i - 1] != 0;
            const bool u = mask[up] != 0;
            std::int16_t label = 0;
            if (connect == Connect::Four) {
                if (l) {
                    // The sample keeps the left entry even when the one above is smaller. With
                    // left 3 and up 1 it gets 3 and table[3] becomes 1, so the plane is only right
                    // after resolving.
                    label = scan.Look(plane[i - 1]);
                    if (u) scan.Join(label, scan.Look(plane[up]));
                } else if (u) {
                    label = scan.Look(plane[up]);
                } else if (!scan.NewLabel(&label)) {
                    plane[i] = label;
                    return false;
                }
            } else {
                const bool ul = mask[up - 1] != 0;
                const bool ur = mask[up + 1] != 0;
                if (l) {
                    label = scan.Look(plane[i - 1]);
                    // The up-left sample touches the left one and was joined to it earlier, so
                    // with left set only the samples above and up-right are looked at.
                    if (ur) {
                        scan.Join(label, scan.Look(plane[up + 1]));
                    } else if (u) {
                        scan.Join(label, scan.Look(plane[up]));
                    }
                } else if (ur) {
                    label = scan.Look(plane[up + 1]);
                    // Up-left and up-right do not touch each other, so this sample may be the
                    // first link between their components.
                    if (ul) scan.Join(label, scan.Look(plane[up - 1]));
                } else if (u) {
                    label = scan.Look(plane[up]);
                } else if (ul) {
                    label = scan.Look(plane[up - 1]);
                } else if (!scan.NewLabel(&label)) {
                    plane[i] = label;
                    return false;
                }
            }
            plane[i] = label;
        }
    }
    return true;
}

int LabelUnframed(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t* count,
                  Connect connect) {
    *count = 0;
    const std::size_t n = PlaneSize(w, h);
    if (n == 0) return 0;
    // Must precede the mask copy: with the border cleared there too, the scan sees unset
    // neighbours at the edge.
    ClearFrame(plane, w, h, 0);
    FilmBuffer<std::int16_t> mask = NewFilmBuffer<std::int16_t>(n);
    if (!mask) return kMaskOutOfMemory;
    LabelScan scan;
    scan.size = MaskLabelTableSize(w, h);
    FilmBuffer<std::int16_t> table = NewFilmBuffer<std::int16_t>(scan.size);
    if (!table) return kMaskOutOfMemory;
    std::memcpy(mask.get(), plane, n * sizeof(std::int16_t));
    scan.table = table.get();
    // When the labels run out the plane is left half done, labels above and mask samples below,
    // and *count is still 0.
    if (!Scan(plane, mask.get(), w, 1, h - 2, 1, w - 2, connect, scan)) {
        return kMaskLabelsExhausted;
    }
    *count = scan.next - 1;
    MaskResolveLabels(plane, w, h, scan.table, count);
    return 0;
}

std::int16_t And(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(a & b);
}
std::int16_t Or(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(a | b);
}

enum class Morph { Erode, ErodeFramed, Dilate };

// Erosions change the set interior samples to the AND of their neighbours, dilations the zero
// ones to the OR; the neighbours come from an unchanged copy, whose frame an erosion first sets
// to 0 (255 when framed).
void Apply(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work, Morph morph,
           bool eight) {
    const std::size_t n = PlaneSize(w, h);
    if (n == 0) return;
    std::memcpy(work, plane, n * sizeof(std::int16_t));
    const bool dilate = morph == Morph::Dilate;
    // With 0 in the border, each set sample next to it erodes away; with 255 only its other
    // neighbours decide. Only the copy changes, so the plane's own border survives.
    if (!dilate) ClearFrame(work, w, h, morph == Morph::ErodeFramed ? 255 : 0);
    const auto combine = dilate ? Or : And;
    for (std::int32_t y = 1; y < h - 1; ++y) {
        for (std::int32_t x = 1; x < w - 1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            // Skips zero samples when eroding and set samples when dilating. Testing the copy
            // keeps a sample changed earlier in this pass from spreading.
            if ((work[i] == 0) != dilate) continue;
            std::int16_t v =
                combine(combine(work[i - 1], work[i + 1]), combine(work[i - w], work[i + w]));
            if (eight) {
                v = combine(v, combine(combine(work[i - w - 1], work[i - w + 1]),
                                       combine(work[i + w - 1], work[i + w + 1])));
            }
            plane[i] = v;
        }
    }
}

}  // namespace

std::int32_t MaskLabelTableSize(std::int32_t w, std::int32_t h) {
    // A new label needs unset samples to the left and above, so two adjacent samples cannot both
    // start one. 300 x 200 gives 30,000 entries; 400 x 300 would give 60,000 and is cut to 32,767.
    const std::size_t half = PlaneSize(w, h) / 2;
    return static_cast<std::int32_t>(std::min<std::size_t>(half, 32767));
}

int MaskLabel4(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t* count) {
    return LabelUnframed(plane, w, h, count, Connect::Four);
}

int MaskLabel8(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t* count) {
    return LabelUnframed(plane, w, h, count, Connect::Eight);
}

int MaskLabelFramed(std::int16_t* plane, std::int32_t w, std::int32_t h, bool frameLabel,
                    std::int32_t* count) {
    *count = 0;
    const std::size_t n = PlaneSize(w, h);
    if (n == 0) return 0;
    LabelScan scan;
    // At least two entries, because entry 1 is written below for the frame label, even on a tiny
    // plane.
    scan.size = std::max<std::int32_t>(MaskLabelTableSize(w, h), 2);
    FilmBuffer<std::int16_t> table = NewFilmBuffer<std::int16_t>(scan.size);
    if (!table) return kMaskOutOfMemory;
    table[1] = 1;
    const std::int16_t b = frameLabel ? 1 : 0;
    // Only the top row and left column get their label here. The bottom row and right column are
    // scanned like the interior and take theirs from the neighbours.
    for (std::int32_t x = 0; x < w; ++x) plane[x] = b;
    for (std::int32_t y = 0; y < h; ++y) plane[static_cast<std::size_t>(y) * w] = b;
    FilmBuffer<std::int16_t> mask = NewFilmBuffer<std::int16_t>(n);
    if (!mask) return kMaskOutOfMemory;
    std::memcpy(mask.get(), plane, n * sizeof(std::int16_t));
    ClearFrame(mask.get(), w, h, 255);
    scan.table = table.get();
    // With frameLabel set, 1 is taken and new labels start at 2. Otherwise the frame is 0, and
    // components meeting it are joined to entry 0 and vanish when resolved; that needs table[0] to
    // be 0.
    scan.next = b + 1;
    scan.equalWritesNothing = true;
    if (!Scan(plane, mask.get(), w, 1, h - 1, 1, w - 1, Connect::Four, scan)) {
        return kMaskLabelsExhausted;
    }
    *count = scan.next - 1;
    MaskResolveLabels(plane, w, h, scan.table, count);
    return 0;
}

void MaskResolveLabels(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* table,
                       std::int32_t* count) {
    for (std::int32_t i = 1; i <= *count; ++i) {
        // Going upward, the smaller entry is already resolved, so one extra step reaches the root.
        // With entries 1, 1, 2 the third becomes table[2] = 1.
        if (table[i] != i) table[i] = table[table[i]];
    }
    std::int32_t greatestRoot = 0;
    std::int32_t n = 0;
    for (std::int32_t i = 1; i <= *count; ++i) {
        // A root is greater than all roots before it, so a new maximum marks one. Entries 1, 1, 3,
        // 3 become 1, 1, 2, 2: the last looks up entry 3, already renumbered to 2.
        if (table[i] > greatestRoot) {
            greatestRoot = table[i];
            table[i] = static_cast<std::int16_t>(++n);
        } else {
            table[i] = table[table[i]];
        }
    }
    *count = n;
    const std::size_t size = PlaneSize(w, h);
    for (std::size_t i = 0; i < size; ++i) {
        // Samples index the table directly, so each must lie in 0..the incoming *count.
        if (plane[i] != 0) plane[i] = table[plane[i]];
    }
}

void MaskErode4(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work) {
    Apply(plane, w, h, work, Morph::Erode, false);
}

void MaskErode4Framed(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work) {
    Apply(plane, w, h, work, Morph::ErodeFramed, false);
}

void MaskErode8(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work) {
    Apply(plane, w, h, work, Morph::Erode, true);
}

// The border is copied as it stands, so set samples on it spread inward.
void MaskDilate4(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work) {
    Apply(plane, w, h, work, Morph::Dilate, false);
}

void MaskDilate8(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int16_t* work) {
    Apply(plane, w, h, work, Morph::Dilate, true);
}

}  // namespace qoro
