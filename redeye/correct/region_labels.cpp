/*
 * Numbers the connected regions of a mask in place, and measures or renumbers label images.
 * LabelRegions cuts the rows into runs, joins touching runs of neighbouring rows in a union-find
 * forest, ranks the roots and paints each run with its root's rank. This relies on runs being
 * stored in scan order, which makes a region's root its first run. RenumberRegions calls
 * GetRegionStats twice, to find the numbers in use and to measure the final ones.
 */
#include <algorithm>
#include <cstring>

#include "correct/correct_error.h"
#include "correct/eye_memory.h"
#include "correct/mask_toolkit.h"

namespace irisweep {
namespace {

std::int32_t* IntArray(std::int32_t n) {
    return static_cast<std::int32_t*>(EyeAllocZero(static_cast<std::size_t>(n) * 4));
}

// Union-find over the runs: each run's node links to its parent; a root links to itself.
std::int32_t Root(const std::int32_t* parent, std::int32_t i) {
    while (parent[i] != i) i = parent[i];
    return i;
}

// Runs a of one row and b of the next touch when either end of b lies within a widened by one,
// or b spans a so widened.
bool RunsTouch(const RunArrays& r, std::int32_t a, std::int32_t b) {
    // Widening by one makes diagonal contact count: a run 3..5 touches 6..8 in the next row but
    // not 7..9. The last test catches a run such as 1..9, whose ends both lie outside 2..6.
    const std::int32_t lo = r.start[a] - 1, hi = r.end[a] + 1;
    return (r.start[b] >= lo && r.start[b] <= hi) || (r.end[b] >= lo && r.end[b] <= hi) ||
           (r.start[b] - 1 <= r.start[a] && r.end[a] <= r.end[b] + 1);
}

// Clears each row's last pixel, then stores its maximal runs with their provisional numbers.
std::int32_t FindRuns(std::uint8_t* mask, std::int32_t width, std::int32_t height,
                      RunArrays* runs) {
    std::int32_t n = 0;
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = mask + static_cast<std::size_t>(y) * width;
        // This changes the caller's mask: the last column never joins a region, and a mask one
        // pixel wide comes out empty.
        row[width - 1] = 0;
        for (std::int32_t x = 0; x < width; ++x) {
            if (!row[x]) continue;
            runs->start[n] = x;
            while (x + 1 < width && row[x + 1]) ++x;
            runs->end[n] = x;
            runs->row[n] = y;
            runs->number[n] = n + 1;
            ++n;
        }
        // rowStart[0] stays 0 from the zeroed allocation, so row y owns the runs from rowStart[y]
        // up to, but not including, rowStart[y + 1].
        runs->rowStart[y + 1] = n;
    }
    return n;
}

// Unites touching runs of neighbouring rows; the root with the larger number goes under the
// one with the smaller, so every root carries the smallest number of its region.
void UniteRuns(const RunArrays& runs, std::int32_t height, std::int32_t* parent) {
    for (std::int32_t y = 0; y + 1 < height; ++y) {
        for (std::int32_t a = runs.rowStart[y]; a < runs.rowStart[y + 1]; ++a) {
            for (std::int32_t b = runs.rowStart[y + 1]; b < runs.rowStart[y + 2]; ++b) {
                if (!RunsTouch(runs, a, b)) continue;
                // Roots are looked up for each pair because earlier unions move them. With runs 1
                // and 2 both touching run 3 below, 3 first goes under 1; then 2 meets 3's root, 1,
                // and goes under it too.
                const std::int32_t ra = Root(parent, a), rb = Root(parent, b);
                if (ra == rb) continue;
                if (runs.number[ra] < runs.number[rb])
                    parent[rb] = ra;
                else
                    parent[ra] = rb;
            }
        }
    }
}

}  // namespace

// On failure the arrays already obtained stay in runs for FreeRunArrays to release, so the struct
// must start zeroed.
std::int32_t AllocRunArrays(RunArrays* runs, std::int32_t n, std::int32_t rowIndexEntries) {
    for (std::int32_t** array : {&runs->start, &runs->end, &runs->row, &runs->number}) {
        *array = IntArray(n);
        if (!*array) return -1;
    }
    runs->rowStart = IntArray(rowIndexEntries);
    return runs->rowStart ? 0 : -1;
}

void FreeRunArrays(RunArrays* runs) {
    for (std::int32_t** array :
         {&runs->start, &runs->end, &runs->row, &runs->number, &runs->rowStart}) {
        EyeFree(*array);
        *array = nullptr;
    }
}

// Without memory the mask is untouched and *count is 0. With kRegionEntries regions or more, the
// mask is not numbered, though its last column is already cleared, and *count is kRegionEntries.
std::int32_t LabelRegions(std::uint8_t* mask, std::int32_t width, std::int32_t height,
                          std::int32_t* count) {
    *count = 0;
    if (width <= 0 || height <= 0) return 0;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // A run holds at least one set pixel, so the pixel count is room enough for the runs.
    const auto n = static_cast<std::int32_t>(
        std::count_if(mask, mask + pixels, [](std::uint8_t v) { return v != 0; }));
    RunArrays runs{};
    std::int32_t* parent = nullptr;
    std::int32_t* rank = nullptr;
    std::int32_t result = kCorrectNoLabelMemory;
    if (AllocRunArrays(&runs, n, height + 1) == 0 && (parent = IntArray(n)) &&
        (rank = IntArray(n))) {
        const std::int32_t runCount = FindRuns(mask, width, height, &runs);
        for (std::int32_t i = 0; i < runCount; ++i) parent[i] = i;
        UniteRuns(runs, height, parent);
        // Roots carry their region's smallest provisional number, met in scan order: ranking
        // them in increasing order numbers the regions in first-met order.
        std::int32_t regions = 0;
        for (std::int32_t i = 0; i < runCount; ++i)
            if (parent[i] == i) rank[i] = ++regions;
        if (regions >= kRegionEntries) {
            *count = kRegionEntries;
            result = kLabelTooManyRegions;
        } else {
            for (std::int32_t i = 0; i < runCount; ++i) {
                std::uint8_t* row = mask + static_cast<std::size_t>(runs.row[i]) * width;
                std::fill(row + runs.start[i], row + runs.end[i] + 1,
                          static_cast<std::uint8_t>(rank[Root(parent, i)]));
            }
            *count = regions;
            result = 0;
        }
    }
    FreeRunArrays(&runs);
    EyeFree(parent);
    EyeFree(rank);
    return result;
}

// The window holds first and last column, then first and last row, all inclusive. Only rows past
// height are cut off; the caller must keep the other bounds inside the image.
std::int32_t GetRegionStats(const std::uint8_t* labels, std::int32_t stride, std::int32_t height,
                            const std::int32_t window[4], RegionBoxTable* table) {
    // Reversed bounds let a region's first pixel set all four sides.
    for (int v = 1; v < kRegionEntries; ++v) table->entry[v] = {10000, -10000, 10000, -10000, 0};
    table->entry[0].minX = table->entry[0].maxX = 0;
    std::int32_t smallest = 10000, largest = 0;
    for (std::int32_t y = window[2]; y <= window[3] && y < height; ++y) {
        const std::uint8_t* row = labels + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = window[0]; x <= window[1]; ++x) {
            const std::int32_t v = row[x];
            if (v == 0 || v >= kRegionEntries) continue;
            RegionBox& box = table->entry[v];
            box.minX = static_cast<std::int16_t>(std::min<std::int32_t>(box.minX, x));
            box.maxX = static_cast<std::int16_t>(std::max<std::int32_t>(box.maxX, x));
            box.minY = static_cast<std::int16_t>(std::min<std::int32_t>(box.minY, y));
            box.maxY = static_cast<std::int16_t>(std::max<std::int32_t>(box.maxY, y));
            box.count = static_cast<std::int16_t>(box.count + 1);
            smallest = std::min(smallest, v);
            largest = std::max(largest, v);
        }
    }
    // Entry 0 carries the smallest and largest number met, or 10000 and 0 when there is none, so
    // that a loop from one to the other does not run.
    table->entry[0].minX = static_cast<std::int16_t>(smallest);
    table->entry[0].maxX = static_cast<std::int16_t>(largest);
    return 0;
}

// Reads labels in the form CleanRedRegions writes, number minus one and 255 for none: adding 1
// wraps 255 to 0. Pixels 255, 0 and 4 become 0, 1 and 5, then 0, 1 and 2. If the work table cannot
// be allocated, out and tableOut are left alone.
std::int32_t RenumberRegions(const std::uint8_t* labels, std::int32_t width, std::int32_t height,
                             RegionBoxTable* tableOut, std::uint8_t* out) {
    auto* table = static_cast<RegionBoxTable*>(EyeAlloc(sizeof(RegionBoxTable)));
    if (!table) return kPupilNoMemory;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < pixels; ++i) out[i] = static_cast<std::uint8_t>(labels[i] + 1);
    const std::int32_t whole[4] = {0, width - 1, 0, height - 1};
    GetRegionStats(out, width, height, whole, table);
    const std::int32_t smallest = table->entry[0].minX, largest = table->entry[0].maxX;
    std::int16_t next = 0;
    // From here until the table is measured again, count holds a region's new number, not its
    // pixels.
    for (std::int32_t v = smallest; v <= largest; ++v)
        if (table->entry[v].count != 0) table->entry[v].count = ++next;
    // New numbers never exceed old ones, so walking upwards never meets a pixel rewritten.
    for (std::int32_t v = smallest; v <= largest; ++v) {
        const RegionBox& box = table->entry[v];
        if (box.count == 0) continue;
        for (std::int32_t y = box.minY; y <= box.maxY; ++y) {
            std::uint8_t* row = out + static_cast<std::size_t>(y) * width;
            for (std::int32_t x = box.minX; x <= box.maxX; ++x)
                if (row[x] == v) row[x] = static_cast<std::uint8_t>(box.count);
        }
    }
    GetRegionStats(out, width, height, whole, table);
    // The numbers now run from 1 without gaps, so the largest is also the number of regions.
    table->entry[0].minX = table->entry[0].maxX;
    std::memcpy(tableOut, table, sizeof(RegionBoxTable));
    EyeFree(table);
    return 0;
}

}  // namespace irisweep
