// The binary mask toolkit of the correction core: connected regions (labelling, statistics,
// renumbering), region filters by size, position and shape, small morphological steps, crop
// and paste, a 3 x 3 box filter, centroids, a pair sort and outline tracing.
//
// Every function works on a caller-owned buffer of width x height bytes stored row after row,
// with x the column (0 at the left) and y the row (0 at the top), and keeps no state. A binary
// mask holds 0 and 1; a label image 0 (background) and region numbers 1..254: one byte cannot
// tell more regions apart. The interior is columns 1..width-2 and rows 1..height-2; functions
// that write a separate output clear it and compute interior pixels only. Integer divisions
// truncate toward zero; rounded centroids are RoundedInt(sum / count) in doubles.
#pragma once

#include <cstdint>

#include "correct/eye_records.h"

namespace irisweep {

constexpr int kRegionEntries = 255;  // region numbers 0..254; entry 0 is the background

// Per-region statistics of the region filters: seven int32 columns of 255 entries, stored
// column after column. Each filter says which columns it uses.
struct RegionTable {
    std::int32_t column[7][kRegionEntries];
};
static_assert(sizeof(RegionTable) == 7140);

// Bounding boxes: five int16 an entry (minX, maxX, minY, maxY, count), entry after entry.
// Entry 0 holds the smallest and the largest region number found in its first two values.
struct RegionBox {
    std::int16_t minX;
    std::int16_t maxX;
    std::int16_t minY;
    std::int16_t maxY;
    std::int16_t count;
};
struct RegionBoxTable {
    RegionBox entry[kRegionEntries];
};
static_assert(sizeof(RegionBox) == 10 && sizeof(RegionBoxTable) == 2550);

// The work arrays of the run-based labelling: per run its start and end column, its row and its
// provisional number (n entries each), and the row index (rowIndexEntries entries).
struct RunArrays {
    std::int32_t* start;
    std::int32_t* end;
    std::int32_t* row;
    std::int32_t* number;
    std::int32_t* rowStart;
};
// Allocates the five arrays zero-filled; 0, or -1 when one cannot be had (the arrays obtained so
// far stay for FreeRunArrays).
std::int32_t AllocRunArrays(RunArrays* runs, std::int32_t n, std::int32_t rowIndexEntries);
// Frees each array that is not null and sets its pointer to null.
void FreeRunArrays(RunArrays* runs);

// Labels the 8-connected regions of the non-zero pixels in place, numbered 1..*count in the
// order a top-to-bottom, left-to-right scan first meets them. Before a row is scanned its last
// pixel is set to 0, so the right-most column always ends as background. Returns 0; 3 when a
// work array cannot be had (everything released); -1 with *count 255 and no pixel painted when
// there would be 255 or more regions.
std::int32_t LabelRegions(std::uint8_t* mask, std::int32_t width, std::int32_t height,
                          std::int32_t* count);

// window: x0, x1, y0, y1, inclusive. Resets entries 1..254 (boxes to 10,000 / -10,000, counts
// 0), then widens entry v's box by every pixel v != 0 of the window and counts it; entry 0
// becomes (smallest, largest) number seen, or (10,000, 0) when none. Pixels of value 255 have no
// entry and are not counted. Returns 0.
std::int32_t GetRegionStats(const std::uint8_t* labels, std::int32_t stride, std::int32_t height,
                            const std::int32_t window[4], RegionBoxTable* table);
// Turns a cleaner's output (255 background, 0..254 regions) into a compact label image out
// (regions 1..n in order of their old numbers) and its box table, with entry 0 = (n, n).
// Returns 0, or 1 when its work table cannot be had.
std::int32_t RenumberRegions(const std::uint8_t* labels, std::int32_t width, std::int32_t height,
                             RegionBoxTable* tableOut, std::uint8_t* out);

// Region filters, on a label image in place.
// out = 1 where the pixel equals value, else 0.
void SelectLevel(const std::uint8_t* labels, std::int32_t width, std::int32_t height,
                 std::int32_t value, std::uint8_t* out);
// 1 for the pixels of the region 1..n with the most pixels (the first on a tie), 0 elsewhere;
// histogram is the caller's room for 255 counts.
void KeepLargestRegion(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                       std::int32_t n, std::int32_t histogram[kRegionEntries]);
// Keeps the region whose centroid lies nearest the image centre (the lowest number on a tie);
// every other pixel becomes 0. Columns 0..4: chosen flag, centroid x, y, count, distance.
void KeepCentralRegion(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                       std::int32_t* n, RegionTable* table);
// Keeps the regions whose centroid lies at least marginX / marginY inside the image. Columns
// 0..3: keep flag, sums of x and y, count.
void RemoveBorderRegions(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                         std::int32_t marginX, std::int32_t marginY, std::int32_t* n,
                         RegionTable* table);
// Keeps the regions whose interior box is less than limit / 1000 times as long as wide and more
// than 1000 / limit filled (and every region of 5,000 interior pixels or more); sets *found to 1
// when a pixel is kept. Columns 0..6: count, min x, min y, max x, max y, aspect, fill.
void FilterRegionShapes(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                        std::int32_t* n, std::int32_t limit, std::int32_t* found,
                        RegionTable* table);

// Morphology on binary masks (output the same size as the input). Erosions AND the pixel with
// its 4 or 8 neighbours; dilations give 1 where the input is non-zero, else the OR of the
// neighbours, inside the input's active box only.
void Erode4(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out);
void Erode8(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out);
void Dilate4(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out);
void Dilate8(const std::uint8_t* in, std::int32_t width, std::int32_t height, std::uint8_t* out);
// The half-open box [x0, x1) x [y0, y1) around the mask's 1s, widened by 2 and kept inside the
// interior. Called with x0 = 1, x1 = width-1, y0 = 1, y1 = height-1.
void GetActiveBox(const std::uint8_t* mask, std::int32_t width, std::int32_t height,
                  std::int32_t* x0, std::int32_t* x1, std::int32_t* y0, std::int32_t* y1);
// n times Dilate4 then Dilate8, then n times Erode4 then Erode8; the result is in a.
void CloseMask(std::uint8_t* a, std::int32_t width, std::int32_t height, std::uint8_t* scratch,
               std::int32_t n);
// dst = src without interior 1s whose four 4-neighbours are all 0.
void RemoveIsolatedPixels(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                          std::uint8_t* dst);
// dst = src with the 0s of the active box whose four 4-neighbours are all 1 filled.
void FillIsolatedHoles(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                       std::uint8_t* dst);

// Rewrites the buffer from its start as the (x1 - x0 + 1) x (y1 - y0 + 1) box of its 1s (1
// where the pixel was 1, else 0); left as it was when no pixel is 1.
void CropToBox(std::uint8_t* mask, std::int32_t width, std::int32_t height, std::int32_t* x0,
               std::int32_t* y0, std::int32_t* x1, std::int32_t* y1);
// The reverse: the cropped box goes back to (x0, y0) of a cleared width x height buffer
// (through scratch, pixels outside the buffer skipped).
void PasteFromBox(std::uint8_t* mask, std::int32_t width, std::int32_t height,
                  std::uint8_t* scratch, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                  std::int32_t y1);

// 3 x 3 mean of an interleaved three-channel image: border rows and columns copied, interior
// channel values the neighbourhood sum / divisor. rowSums: room for 3 x 3 x width int32.
void BoxFilter3x3(const std::uint8_t* src, std::int32_t width, std::int32_t height,
                  std::uint8_t* dst, std::int32_t divisor, std::int32_t* rowSums);
// Adds the sums of x and y and the count of the pixels equal to 1 to acc, then replaces acc[0]
// and acc[1] by the rounded means (left as they are when acc[2] stays 0).
void GetPlaneCentroid(const EyePlane* plane, std::int32_t acc[3]);
// Sorts (key, value) pairs by ascending key by selection; of equal keys the last is taken first.
void SortDistancePairs(std::int32_t pairs[][2], std::int32_t n);
// Traces the outline of the first region (column by column) into outline (1s) and marks the
// traced pixels of mask 255.
void TraceOuterContour(std::uint8_t* mask, std::int32_t width, std::int32_t height,
                       std::uint8_t* outline);

}  // namespace irisweep
