/*
 * Picks regions out of a label image, where a byte is a region number and 0 is background, by
 * size, nearness to the centre, mean position or shape. The filters measure first, in the caller's
 * histogram or table, and clear or rewrite pixels in a second pass. KeepCentralRegion and
 * RemoveBorderRegions use column 0 as a keep flag, while FilterRegionShapes gives the columns
 * other meanings, so no results carry over between calls. The table filters leave surviving
 * numbers and *n as they were, so later passes can meet numbers without pixels.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "correct/mask_toolkit.h"
#include "correct/rounding.h"

namespace irisweep {
namespace {

void ClearColumns(RegionTable* table, int columns) {
    for (int c = 0; c < columns; ++c)
        std::fill(table->column[c], table->column[c] + kRegionEntries, 0);
}

// The region numbers a filter walks: 1..n, never past the last one a byte can hold.
std::int32_t LastRegion(std::int32_t n) {
    return std::clamp<std::int32_t>(n, 0, kRegionEntries - 1);
}

// Sums of x and y into columns 1 and 2 and the pixel count into column 3, over the whole image.
void SumPositions(const std::uint8_t* labels, std::int32_t width, std::int32_t height,
                  RegionTable* table) {
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t v = labels[static_cast<std::size_t>(y) * width + x];
            if (v == 0 || v >= kRegionEntries) continue;
            table->column[1][v] += x;
            table->column[2][v] += y;
            table->column[3][v] += 1;
        }
}

// Keeps the pixels of the regions whose column 0 is set, clears the rest.
void KeepFlagged(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                 const RegionTable& table) {
    const std::size_t pixels = EyePixels(width, height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t v = labels[i];
        if (v != 0 && (v >= kRegionEntries || table.column[0][v] == 0)) labels[i] = 0;
    }
}

}  // namespace

void SelectLevel(const std::uint8_t* labels, std::int32_t width, std::int32_t height,
                 std::int32_t value, std::uint8_t* out) {
    const std::size_t pixels = EyePixels(width, height);
    for (std::size_t i = 0; i < pixels; ++i) out[i] = labels[i] == value ? 1 : 0;
}

void KeepLargestRegion(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                       std::int32_t n, std::int32_t histogram[kRegionEntries]) {
    std::fill(histogram, histogram + kRegionEntries, 0);
    const std::size_t pixels = EyePixels(width, height);
    for (std::size_t i = 0; i < pixels; ++i)
        if (labels[i] < kRegionEntries) ++histogram[labels[i]];
    std::int32_t largest = 0, largestCount = 0;  // strictly more replaces: the first wins a tie
    for (std::int32_t v = 1; v <= LastRegion(n); ++v) {
        if (histogram[v] > largestCount) {
            largest = v;
            largestCount = histogram[v];
        }
    }
    for (std::size_t i = 0; i < pixels; ++i)
        labels[i] = largest != 0 && labels[i] == largest ? 1 : 0;
}

// Nearness is the rounded distance from the region's integer mean position to the halved width and
// height. In a 40 x 30 image, 10 pixels with x sum 205 and y sum 187 have the mean (20, 18),
// offsets 0 and 3, and distance 3. On equal distances the lowest number wins.
void KeepCentralRegion(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                       std::int32_t* n, RegionTable* table) {
    ClearColumns(table, 5);
    SumPositions(labels, width, height, table);
    std::int32_t best = 0, bestDistance = 65535;
    for (std::int32_t v = 1; v <= LastRegion(*n); ++v) {
        const std::int32_t count = table->column[3][v];
        // A number emptied by an earlier filter would divide by zero below.
        if (count == 0) continue;
        const std::int32_t dx = table->column[1][v] / count - (width >> 1);
        const std::int32_t dy = table->column[2][v] / count - (height >> 1);
        const std::int32_t distance = RoundedInt(std::sqrt(double(dx) * dx + double(dy) * dy));
        table->column[4][v] = distance;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = v;
        }
    }
    // With no region found no flag is set, and KeepFlagged clears the whole image.
    if (best != 0) table->column[0][best] = 1;
    KeepFlagged(labels, width, height, *table);
}

// Judges a region by its mean position, not by contact with the border: with width 40 and marginX
// 1, a mean x of 1 to 38 passes even if some pixels lie in column 0.
void RemoveBorderRegions(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                         std::int32_t marginX, std::int32_t marginY, std::int32_t* n,
                         RegionTable* table) {
    ClearColumns(table, 4);
    SumPositions(labels, width, height, table);
    for (std::int32_t v = 1; v <= LastRegion(*n); ++v) {
        const std::int32_t count = table->column[3][v];
        if (count == 0) continue;
        const std::int32_t cx = table->column[1][v] / count, cy = table->column[2][v] / count;
        table->column[0][v] = marginY <= cy && cy <= height - marginY - 1 && marginX <= cx &&
                              cx <= width - marginX - 1;
    }
    KeepFlagged(labels, width, height, *table);
}

// The limit is the longer box side over the shorter in thousandths and must not be 0. At 2000, a
// 10 x 15 box with 90 pixels has aspect 1500 and fill 600 against a fillLimit of 500 and stays; a
// 10 x 20 box has aspect 2000 and goes. *found is only ever set to 1, so the caller clears it
// first.
void FilterRegionShapes(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                        std::int32_t* n, std::int32_t limit, std::int32_t* found,
                        RegionTable* table) {
    auto& count = table->column[0];
    auto& minX = table->column[1];
    auto& minY = table->column[2];
    auto& maxX = table->column[3];
    auto& maxY = table->column[4];
    auto& aspect = table->column[5];
    auto& fill = table->column[6];
    for (int v = 0; v < kRegionEntries; ++v) {
        count[v] = maxX[v] = maxY[v] = aspect[v] = fill[v] = 0;
        // The minima start at the last interior column and row, because the outermost pixels are
        // not measured.
        minX[v] = width - 2;
        minY[v] = height - 2;
    }
    for (std::int32_t y = 1; y + 1 < height; ++y)
        for (std::int32_t x = 1; x + 1 < width; ++x) {
            const std::uint8_t v = labels[static_cast<std::size_t>(y) * width + x];
            if (v == 0 || v >= kRegionEntries) continue;
            ++count[v];
            minX[v] = std::min(minX[v], x);
            minY[v] = std::min(minY[v], y);
            maxX[v] = std::max(maxX[v], x);
            maxY[v] = std::max(maxY[v], y);
        }
    const std::int32_t fillLimit = 1000000 / limit;
    for (std::int32_t v = 1; v <= LastRegion(*n); ++v) {
        const std::int32_t w = count[v] ? maxX[v] - minX[v] + 1 : 0;
        const std::int32_t h = count[v] ? maxY[v] - minY[v] + 1 : 0;
        if (w * h == 0) continue;  // aspect and fill stay 0
        if (count[v] >= 5000) {
            // Large regions are kept whatever their shape.
            aspect[v] = limit - 1;
            fill[v] = fillLimit + 1;
            continue;
        }
        aspect[v] = 1000 * h / w;
        if (aspect[v] < 1000) aspect[v] = 1000 * w / h;
        fill[v] = 1000 * count[v] / (w * h);
    }
    const std::size_t pixels = EyePixels(width, height);
    // The outermost pixels follow their region's verdict; a region lying only there has fill 0 and
    // is cleared.
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::uint8_t v = labels[i];
        if (v == 0) continue;
        if (v < kRegionEntries && aspect[v] < limit && fill[v] > fillLimit)
            *found = 1;
        else
            labels[i] = 0;
    }
}

}  // namespace irisweep
