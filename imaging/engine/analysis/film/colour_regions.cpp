/*
 * Searches a frame's window for areas of a reference colour and returns them as rectangles.
 * ToneFindColourRegions drives the work: it derives the window and reduction factor, shrinks the
 * image into three planes, filters each one, and passes them through the mask, labelling,
 * rectangle and refinement stages before ToneStoreRegions fills the caller's table. One mask
 * buffer is handed from stage to stage, so their order is fixed. A non-zero code from a stage ends
 * the search at once, with the region count still 0.
 */
#include "film/colour_regions.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "film/film_buffer.h"
#include "film/region_candidates.h"
#include "film/region_rectangles.h"

namespace qoro {
namespace {

constexpr std::int32_t kMaxStoredRegions = 100;
constexpr std::int16_t kSearchScore = 10;

// The (w c) x (h c) window samples from (x0, y0), compressed and averaged over c x c blocks,
// into the red, green and blue planes of w x h.
// ToneCompressLevels of the 12-bit levels, built once.
const std::array<std::int16_t, kDensityCodes>& CompressedLevels() {
    // A function-local static is initialised on the first call, and the language makes that safe
    // when several threads arrive together; later calls just return the reference.
    static const std::array<std::int16_t, kDensityCodes> table = [] {
        std::array<std::int16_t, kDensityCodes> t{};
        for (int v = 0; v < kDensityCodes; ++v)
            t[v] = static_cast<std::int16_t>(ToneCompressLevels(v));
        return t;
    }();
    return table;
}

void ToneReducePlanes(const ImageRgb16& image, std::int32_t x0, std::int32_t y0, std::int32_t c,
                      std::int32_t w, std::int32_t h, std::int16_t* planes[3]) {
    // Each block sum is divided by this with truncation. Compressed levels lie in 0..1023, so a
    // block's mean does too and fits the 16-bit planes.
    const std::int32_t blockArea = c * c;
    const std::array<std::int16_t, kDensityCodes>& table = CompressedLevels();
    const auto compressed = [&table](std::uint16_t v) -> std::int32_t {
        // A 16-bit sample can exceed the table's range, so such a value is computed directly
        // instead of indexing past the end.
        return v < kDensityCodes ? table[v] : ToneCompressLevels(v);
    };
    // The block sums of one row of blocks, gathered row by row of the image.
    std::vector<std::int32_t> sums(static_cast<std::size_t>(w) * 3);
    for (std::int32_t i = 0; i < h; ++i) {
        // The sums are reused for each row of blocks and must start again from zero, or the
        // previous row would leak into the means.
        std::fill(sums.begin(), sums.end(), 0);
        for (std::int32_t dy = 0; dy < c; ++dy) {
            const std::uint16_t* row =
                image.pixels + (static_cast<std::size_t>(y0 + i * c + dy) * image.width + x0) * 3;
            for (std::int32_t j = 0; j < w; ++j) {
                const std::uint16_t* block = row + static_cast<std::size_t>(j) * c * 3;
                std::int32_t red = 0, green = 0, blue = 0;
                for (std::int32_t dx = 0; dx < c; ++dx) {
                    red += compressed(block[3 * dx]);
                    green += compressed(block[3 * dx + 1]);
                    blue += compressed(block[3 * dx + 2]);
                }
                std::int32_t* sum = &sums[3 * static_cast<std::size_t>(j)];
                sum[0] += red;
                sum[1] += green;
                sum[2] += blue;
            }
        }
        for (std::int32_t j = 0; j < w; ++j) {
            for (int k = 0; k < 3; ++k) {
                planes[k][static_cast<std::size_t>(i) * w + j] = static_cast<std::int16_t>(
                    sums[3 * static_cast<std::size_t>(j) + k] / blockArea);
            }
        }
    }
}

// The median of nine values by a fixed network of 19 compare-exchanges (the values are
// reordered).
std::int16_t MedianOfNine(std::int16_t v[9]) {
    const auto order = [v](int a, int b) {
        if (v[a] > v[b]) std::swap(v[a], v[b]);
    };
    // The first nine exchanges belong to sorting each triple, 0-2, 3-5 and 6-8. The rest bring the
    // largest minimum to v[6], the smallest maximum to v[2] and the median of the middles to v[4];
    // the last three exchanges leave the median of those three in v[4].
    order(1, 2), order(4, 5), order(7, 8), order(0, 1), order(3, 4), order(6, 7);
    order(1, 2), order(4, 5), order(7, 8), order(0, 3), order(5, 8), order(4, 7);
    order(3, 6), order(1, 4), order(2, 5), order(4, 7), order(4, 2), order(6, 4);
    order(4, 2);
    return v[4];
}

}  // namespace

std::uint8_t ToneStoreRegions(const RegionRectList& list, std::int32_t x0, std::int32_t y0,
                              std::int16_t (*regions)[6]) {
    // Entry 0 is no rectangle: its left field holds the count, and the rectangles start at entry
    // 1. A count of 130 stores 100, and a negative one stores nothing and returns 0.
    const std::int32_t n = std::min(list.entries[0].left, kMaxStoredRegions);
    for (std::int32_t i = 0; i < n; ++i) {
        const RegionRect& r = list.entries[i + 1];
        regions[i][0] = static_cast<std::int16_t>(r.left + x0);
        regions[i][1] = static_cast<std::int16_t>(r.top + y0);
        regions[i][2] = static_cast<std::int16_t>(r.right + x0);
        regions[i][3] = static_cast<std::int16_t>(r.bottom + y0);
        regions[i][4] = kSearchScore;
        regions[i][5] = static_cast<std::int16_t>(r.label);
    }
    return static_cast<std::uint8_t>(std::max(n, 0));
}

std::int32_t ToneReductionFactor(std::int32_t shorterSide) {
    if (shorterSide <= 55) return 1;
    // The division truncates, so a side of 111 still gives 2 (111 / 2 = 55), while 200 passes 100
    // and 66 and stops at 4 with 50.
    std::int32_t c = 2;
    while (shorterSide / c > 55) ++c;
    return c;
}

std::int32_t ToneCompressLevels(std::int32_t v) {
    // Inputs up to 133 give 0 and those from 1442 on give 1023; between them, 1000 becomes 781 -
    // 103 = 678.
    return std::clamp(((800 * v) >> 10) - 103, 0, 1023);
}

int ToneMedian3x3(std::int16_t* plane, std::int32_t w, std::int32_t h) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    FilmBuffer<std::int16_t> copy = NewFilmBuffer<std::int16_t>(n);
    if (!copy) return kSetupNoMemory;
    // The medians are read from this copy because the plane is overwritten as the loops go;
    // otherwise filtered neighbours would feed later medians.
    std::memcpy(copy.get(), plane, n * sizeof(std::int16_t));
    // Border samples keep their values, and a plane less than 3 samples wide or high is left
    // unchanged.
    for (std::int32_t y = 1; y < h - 1; ++y) {
        for (std::int32_t x = 1; x < w - 1; ++x) {
            std::int16_t v[9];
            int k = 0;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    v[k++] = copy[static_cast<std::size_t>(y + dy) * w + x + dx];
                }
            }
            plane[static_cast<std::size_t>(y) * w + x] = MedianOfNine(v);
        }
    }
    return 0;
}

ToneSearchArea ToneColourSearchArea(const FilmFrameImage& frame) {
    const std::int32_t f = frame.windowWidth;
    const std::int32_t g = frame.windowHeight;
    // Example: a 202 x 152 window has a shorter side of 150, so c is 3. The origin lies 99 left of
    // and 74 above the extent point, and the planes are 66 x 50; the 2 columns that do not fill a
    // block are dropped.
    const std::int32_t c = ToneReductionFactor(std::min(f - 2, g - 2));
    return {frame.extentX - (f - 3) / 2, frame.extentY - (g - 3) / 2, c, (f - 2) / c, (g - 2) / c};
}

int ToneFindColourRegions(const FilmFrameImage& frame, const std::int16_t* colourTable,
                          const ImageRgb16& filmEnd, const ImagePlane8& regionMap,
                          std::int16_t (*regions)[6], std::uint8_t* regionCount) {
    if (!filmEnd.pixels || filmEnd.width <= 0 || filmEnd.height <= 0 || !regionMap.data ||
        regionMap.width <= 0 || regionMap.height <= 0) {
        return kSetupNoImage;
    }
    *regionCount = 0;
    std::memset(regionMap.data, 0, static_cast<std::size_t>(regionMap.width) * regionMap.height);
    const ToneSearchArea area = ToneColourSearchArea(frame);
    const std::int32_t x0 = area.x0, y0 = area.y0, c = area.c, w = area.w, h = area.h;
    // The window the planes and the map's rectangle numbers cover, inside both images.
    const auto fits = [&](std::int32_t width, std::int32_t height) {
        // The far edge is exclusive, so a window ending exactly at the image's width or height
        // still fits.
        return x0 >= 0 && y0 >= 0 && x0 + w * c <= width && y0 + h * c <= height;
    };
    // Both images are tested because the same coordinates index the film pixels and the map; the
    // planes are allocated only after this check.
    if (w <= 0 || h <= 0 || !fits(filmEnd.width, filmEnd.height) ||
        !fits(regionMap.width, regionMap.height)) {
        return kSetupBadWindow;
    }
    const std::size_t n = static_cast<std::size_t>(w) * h;
    FilmBuffer<std::int16_t> red = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> green = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> blue = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> mask = NewFilmBuffer<std::int16_t>(n);
    if (!red || !green || !blue || !mask) return kSetupNoMemory;
    std::int16_t* planes[3] = {red.get(), green.get(), blue.get()};
    ToneReducePlanes(filmEnd, x0, y0, c, w, h, planes);
    for (std::int16_t* plane : planes) {
        if (const int rc = ToneMedian3x3(plane, w, h); rc != 0) return rc;
    }
    if (const int rc = RegionCandidateMask(colourTable, 64, 64, red.get(), green.get(), blue.get(),
                                           w, h, mask.get());
        rc != 0) {
        return rc;
    }
    std::int32_t count = 0;
    if (const int rc = RegionLabelHomogeneous(red.get(), mask.get(), w, h, &count); rc != 0) {
        return rc;
    }
    RegionRectList list{};
    if (const int rc = RegionBuildRectangles(mask.get(), w, h, count, &list); rc != 0) return rc;
    // The map is addressed from the window's corner but keeps its full width as the row stride, so
    // the refinement gets both the pointer and regionMap.width.
    std::uint8_t* origin = regionMap.data + static_cast<std::size_t>(y0) * regionMap.width + x0;
    if (const int rc = RegionRefineRectangles(mask.get(), w, h, &list, origin, regionMap.width, c);
        rc != 0) {
        return rc;
    }
    *regionCount = ToneStoreRegions(list, x0, y0, regions);
    return 0;
}

}  // namespace qoro
