/*
 * Finds the pixels of a colour region in a frame and splits them into homogeneous labelled
 * regions. RegionCandidateMask picks pixels by a lookup table on their colour differences; if they
 * are numerous, it clusters them in a histogram of red difference against brightness and drops the
 * pixels of rejected clusters. RegionLabelHomogeneous takes such a mask, joins neighbouring pixels
 * of similar red into regions and replaces the mask with region numbers. Both return 0 on success
 * and a nonzero code otherwise.
 */
#include "film/region_candidates.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "film/film_buffer.h"
#include "film/mask_morphology.h"

namespace qoro {
namespace {

// Limits samples to 0..1023, which bounds the histogram's size and its axis values whatever the
// plane holds.
std::int32_t Sample(const std::int16_t* plane, std::size_t i) {
    return std::clamp<std::int32_t>(plane[i], 0, 1023);
}

// The red difference and the brightness of a pixel, the histogram's axes.
std::int32_t RedDifference(std::int32_t r, std::int32_t g, std::int32_t b) {
    // The weights of green and blue add up to that of red, so a gray pixel gives 0. Red 400 with
    // green and blue at 300 gives 6000 / 60 = 100.
    return (60 * r - 28 * g - 32 * b) / 60;
}

// Cells are two units wide on both axes, inside a margin of empty cells. The minima start above
// any possible value so that the first pixel replaces them.
struct Histogram {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t cMin = 1024;
    std::int32_t yMin = 1024;
    FilmBuffer<std::int32_t> counts;
    FilmBuffer<std::int32_t> cellOfPixel;  // -1 for pixels that are no candidate
};

// Needs at least one candidate: without one the red-difference range stays inverted and the width
// comes out negative. RegionCandidateMask returns before that case.
int FillHistogram(const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue,
                  std::size_t n, const std::uint8_t* candidates, Histogram& hist) {
    std::int32_t yMax = -1024;
    std::int32_t cMax = -1024;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t r = Sample(red, i);
        const std::int32_t g = Sample(green, i);
        const std::int32_t b = Sample(blue, i);
        const std::int32_t y = (r + g + b) / 3;
        // The brightness range covers all pixels, not just candidates, so a cluster's row tells
        // how bright it is within the whole frame.
        hist.yMin = std::min(hist.yMin, y);
        yMax = std::max(yMax, y);
        if (candidates[i] != 0) {
            const std::int32_t c = RedDifference(r, g, b);
            hist.cMin = std::min(hist.cMin, c);
            cMax = std::max(cMax, c);
        }
    }
    // Leaves one free cell on each side, because the labelling clears the border. Red differences
    // 10 to 20 give width 11 / 2 + 3 = 8, and the greatest, 20, falls in column 10 / 2 + 1 = 6,
    // the last interior one.
    hist.width = (cMax - hist.cMin + 1) / 2 + 3;
    hist.height = (yMax - hist.yMin + 1) / 2 + 3;
    hist.counts = NewFilmBuffer<std::int32_t>(static_cast<std::size_t>(hist.width) * hist.height);
    hist.cellOfPixel = NewFilmBuffer<std::int32_t>(n);
    if (!hist.counts || !hist.cellOfPixel) return kMaskOutOfMemory;
    for (std::size_t i = 0; i < n; ++i) {
        hist.cellOfPixel[i] = -1;
        if (candidates[i] == 0) continue;
        const std::int32_t r = Sample(red, i);
        const std::int32_t g = Sample(green, i);
        const std::int32_t b = Sample(blue, i);
        const std::int32_t column = (RedDifference(r, g, b) - hist.cMin) / 2 + 1;
        const std::int32_t row = ((r + g + b) / 3 - hist.yMin) / 2 + 1;
        const std::int32_t cell = row * hist.width + column;
        ++hist.counts[cell];
        // Remembered so that a cluster's verdict can later be carried back to its pixels without
        // recomputing the cell.
        hist.cellOfPixel[i] = cell;
    }
    return 0;
}

// Marks the interior cells above the mean count and labels them into clusters; *threshold is
// the significance threshold.
int HistogramClusters(const Histogram& hist, std::int16_t* labels, std::int32_t* clusterCount,
                      std::int64_t* threshold) {
    std::int64_t k = 0;
    std::int64_t sum = 0;
    std::int64_t squares = 0;
    for (std::int32_t row = 1; row < hist.height - 1; ++row) {
        for (std::int32_t column = 1; column < hist.width - 1; ++column) {
            const std::int64_t v = hist.counts[row * hist.width + column];
            // Empty cells stay out of the statistics, otherwise a sparse histogram would pull the
            // mean toward 0.
            if (v == 0) continue;
            ++k;
            sum += v;
            squares += v * v;
        }
    }
    // Avoids dividing by zero when no interior cell is filled.
    if (k == 0) k = 1;
    const std::int64_t mean = sum / k;
    // Counts 1, 1 and 10 give mean 4 and variance (102 - 48) / 3 = 18, so the threshold is 4 + 8 =
    // 12. Only the cell with 10 lies above the mean, and its peak stays below the threshold.
    const std::int64_t variance = (squares - sum * sum / k) / k;
    *threshold = mean + static_cast<std::int64_t>(2.0 * std::sqrt(static_cast<double>(variance)));
    for (std::int32_t row = 1; row < hist.height - 1; ++row) {
        for (std::int32_t column = 1; column < hist.width - 1; ++column) {
            const std::int32_t cell = row * hist.width + column;
            // The comparison is strict, so a histogram whose filled cells are all equal yields no
            // cluster.
            labels[cell] = hist.counts[cell] > mean ? 255 : 0;
        }
    }
    return MaskLabel8(labels, hist.width, hist.height, clusterCount);
}

void ClusterStats(const Histogram& hist, const std::int16_t* labels, std::int32_t count,
                  std::int64_t threshold, ColourClusterStats* clusters) {
    std::int64_t all = 0;
    for (std::int32_t row = 0; row < hist.height; ++row) {
        for (std::int32_t column = 0; column < hist.width; ++column) {
            const std::int32_t cell = row * hist.width + column;
            const std::int32_t label = labels[cell];
            if (label <= 0 || label > count) continue;
            // Label 1 belongs to entry 0. The entries must arrive zeroed, since totals are added
            // up and peaks compared from there.
            ColourClusterStats& c = clusters[label - 1];
            c.total += hist.counts[cell];
            all += hist.counts[cell];
            // On equal counts the first cell met stays the peak, that is the darkest row and then
            // the lowest column.
            if (hist.counts[cell] > c.peakCount) {
                c.peakCount = hist.counts[cell];
                c.peakColumn = column;
                c.peakRow = row;
            }
        }
    }
    for (std::int32_t k = 0; k < count; ++k) {
        ColourClusterStats& c = clusters[k];
        // The share is taken of the labelled pixels only and in whole percent, so it needs at
        // least 7: 50 of 700 passes, 48 of 700 gives 6 and fails.
        const bool share = all > 0 && static_cast<std::int64_t>(c.total) * 100 / all > 6;
        c.significant = (c.peakCount >= threshold && share) ? 255 : 0;
    }
}

}  // namespace

std::int32_t RegionClassifyByTable(const std::int16_t* table, std::int32_t tableColumns,
                                   std::int32_t tableRows, const std::int16_t* red,
                                   const std::int16_t* green, const std::int16_t* blue,
                                   std::int32_t w, std::int32_t h, std::uint8_t* candidates) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::int32_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t g = Sample(green, i);
        // Both axes are differences to green in steps of 4. Red 500, green 440 and blue 420 give
        // column 60 / 4 + 25 = 40 and row -20 / 4 + 31 = 26. Division cuts toward zero, so
        // differences from -3 to 3 share the centre cell.
        const std::int32_t column = (Sample(red, i) - g) / 4 + 25;
        const std::int32_t row = (Sample(blue, i) - g) / 4 + 31;
        // The range tests come first because the table is read only when they hold; a colour
        // outside the table is simply no candidate.
        const bool in = column >= 0 && column < tableColumns && column < 64 && row >= 0 &&
                        row < tableRows && row < 64 && table[row * tableColumns + column] >= 2;
        candidates[i] = in ? 255 : 0;
        count += in ? 1 : 0;
    }
    return count;
}

// Judges the clusters in three passes: significant bright ones, significant darker ones, then the
// insignificant rest. Expects the statistics from ClusterStats and the same label plane and cMin
// the histogram was built with.
void RegionRejectClusters(ColourClusterStats* clusters, std::int32_t count,
                          const std::int16_t* labels, std::int32_t histogramWidth,
                          std::int32_t histogramHeight, std::int32_t cMin) {
    const std::int32_t shift = -cMin;
    // Must match the column formula in FillHistogram. With cMin -10 the red differences 16, 40 and
    // 92 fall in columns 14, 26 and 52.
    const auto columnOf = [shift](std::int32_t v) { return (v + shift) / 2 + 1; };
    const std::int32_t c16 = columnOf(16);
    const std::int32_t c40 = columnOf(40);
    const std::int32_t c92 = columnOf(92);
    // Limits at three quarters, half and a quarter of the interior rows, higher rows being
    // brighter. A height of 42 gives rows 31, 21 and 11.
    const std::int32_t rHigh = (3 * histogramHeight - 6) / 4 + 1;
    const std::int32_t rMid = (histogramHeight - 2) / 2 + 1;
    const std::int32_t rLow = (histogramHeight - 2) / 4 + 1;
    // From here total no longer holds a pixel count but the verdict: 255 means rejected, 0 kept.
    for (std::int32_t k = 0; k < count; ++k) clusters[k].total = 0;
    bool brightAccepted = false;
    for (std::int32_t k = 0; k < count; ++k) {
        ColourClusterStats& c = clusters[k];
        if (c.significant == 0 || c.peakRow < rHigh) continue;
        // The statistics hold only the peak, so the cluster's reach toward red is found by
        // scanning its cells.
        std::int32_t greatestColumn = 0;
        for (std::int32_t row = 0; row < histogramHeight; ++row) {
            for (std::int32_t column = 0; column < histogramWidth; ++column) {
                if (labels[row * histogramWidth + column] == k + 1) {
                    greatestColumn = std::max(greatestColumn, column);
                }
            }
        }
        // A bright cluster is kept if its peak lies in columns c16 to c92 and at least one of its
        // cells reaches c40.
        if (c.peakColumn < c16 || c.peakColumn > c92 || greatestColumn < c40) {
            c.total = 255;
        } else {
            brightAccepted = true;
        }
    }
    // Needs the finished first pass: a single accepted bright cluster rejects all darker
    // significant ones. Without one, a darker cluster must peak in the upper half and between c40
    // and c92.
    for (std::int32_t k = 0; k < count; ++k) {
        ColourClusterStats& c = clusters[k];
        if (c.significant == 0 || c.peakRow >= rHigh) continue;
        if (brightAccepted || c.peakColumn > c92 || c.peakColumn < c40 || c.peakRow < rMid) {
            c.total = 255;
        }
    }
    for (std::int32_t k = 0; k < count; ++k) {
        ColourClusterStats& c = clusters[k];
        if (c.significant != 0) continue;
        // Insignificant clusters in the upper half are kept. Below it they need a peak at row rLow
        // or above and at column c40 or beyond.
        if (c.peakRow < rMid && (c.peakRow < rLow || c.peakColumn < c40)) c.total = 255;
    }
}

int RegionCandidateMask(const std::int16_t* table, std::int32_t tableColumns,
                        std::int32_t tableRows, const std::int16_t* red, const std::int16_t* green,
                        const std::int16_t* blue, std::int32_t w, std::int32_t h,
                        std::int16_t* mask) {
    if (w <= 0 || h <= 0) return kRegionNoCandidate;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    FilmBuffer<std::uint8_t> candidates = NewFilmBuffer<std::uint8_t>(n);
    if (!candidates) return kMaskOutOfMemory;
    std::int32_t count = RegionClassifyByTable(table, tableColumns, tableRows, red, green, blue, w,
                                               h, candidates.get());
    if (count == 0) return kRegionNoCandidate;
    // Whole percent again, so clustering starts at 6 percent of the frame. Smaller sets go into
    // the mask as the table chose them.
    if (static_cast<std::int64_t>(count) * 100 / static_cast<std::int64_t>(n) > 5) {
        Histogram hist;
        if (const int rc = FillHistogram(red, green, blue, n, candidates.get(), hist); rc != 0) {
            return rc;
        }
        const std::size_t cells = static_cast<std::size_t>(hist.width) * hist.height;
        FilmBuffer<std::int16_t> labels = NewFilmBuffer<std::int16_t>(cells);
        if (!labels) return kMaskOutOfMemory;
        std::int32_t clusterCount = 0;
        std::int64_t threshold = 0;
        if (const int rc = HistogramClusters(hist, labels.get(), &clusterCount, &threshold);
            rc != 0) {
            return rc;
        }
        FilmBuffer<ColourClusterStats> clusters = NewFilmBuffer<ColourClusterStats>(clusterCount);
        if (!clusters) return kMaskOutOfMemory;
        ClusterStats(hist, labels.get(), clusterCount, threshold, clusters.get());
        RegionRejectClusters(clusters.get(), clusterCount, labels.get(), hist.width, hist.height,
                             hist.cMin);
        // Counted afresh, since dropping clusters may leave no candidate at all.
        count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (candidates[i] == 0) continue;
            const std::int32_t label = labels[hist.cellOfPixel[i]];
            // Pixels in cells at or below the mean have label 0 and stay candidates; only
            // membership in a rejected cluster removes a pixel.
            if (label > 0 && clusters[label - 1].total == 255) {
                candidates[i] = 0;
            } else {
                ++count;
            }
        }
        if (count == 0) return kRegionNoCandidate;
    }
    // The only place the mask is written, so on a nonzero return the caller's mask is unchanged.
    for (std::size_t i = 0; i < n; ++i) mask[i] = candidates[i] != 0 ? 255 : 0;
    return 0;
}

// Takes the standard deviation of the local red contrast over the masked pixels as the tolerance.
// Contrasts 4 and 10 have mean 7 and variance 58 - 49 = 9, which gives 3.
std::int32_t RegionContrastTolerance(const std::int16_t* red, const std::int16_t* mask,
                                     std::int32_t w, std::int32_t h) {
    double sum = 0.0;
    double squares = 0.0;
    std::int64_t n = 0;
    for (std::int32_t y = 1; y < h - 1; ++y) {
        for (std::int32_t x = 1; x < w - 1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (mask[i] == 0) continue;
            const std::int32_t v = red[i];
            const std::int32_t g =
                std::max({std::abs(v - red[i - w - 1]), std::abs(v - red[i - w + 1]),
                          std::abs(v - red[i + w - 1]), std::abs(v - red[i + w + 1])});
            // Flat pixels are left out so that large even areas do not dominate the statistics.
            if (g == 0) continue;
            sum += g;
            squares += static_cast<double>(g) * g;
            ++n;
        }
    }
    const double count = n > 0 ? static_cast<double>(n) : 1.0;
    const double mean = sum / count;
    // Rounding can push the difference slightly below 0, where the square root would not give a
    // number.
    const double variance = std::max(0.0, squares / count - mean * mean);
    // At least 1, so that neighbours differing by a single step can still join.
    return std::max<std::int32_t>(1, static_cast<std::int32_t>(std::sqrt(variance)));
}

int RegionDropSmall(std::int16_t* labels, std::int32_t w, std::int32_t h, std::int32_t count,
                    std::int32_t limit, std::int32_t* kept) {
    *kept = 0;
    // The border is cleared so that a region at the edge has no interior samples there; this
    // happens even if the allocation below fails. Both sides must be positive.
    for (std::int32_t x = 0; x < w; ++x) {
        labels[x] = 0;
        labels[static_cast<std::size_t>(h - 1) * w + x] = 0;
    }
    for (std::int32_t y = 0; y < h; ++y) {
        labels[static_cast<std::size_t>(y) * w] = 0;
        labels[static_cast<std::size_t>(y) * w + w - 1] = 0;
    }
    // Indexed by label, so it has one entry more than there are labels; the counts must start at
    // 0.
    FilmBuffer<std::int32_t> interior = NewFilmBuffer<std::int32_t>(count + 1);
    if (!interior) return kMaskOutOfMemory;
    for (std::int32_t y = 1; y < h - 1; ++y) {
        for (std::int32_t x = 1; x < w - 1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const std::int16_t v = labels[i];
            if (v <= 0 || v > count) continue;
            // Holds when all four neighbours carry the same label, so thin lines score nothing
            // however long they are.
            if (v == (labels[i - 1] & labels[i + 1] & labels[i - w] & labels[i + w])) {
                ++interior[v];
            }
        }
    }
    std::int32_t n = 0;
    // Turns the counts into new numbers in place. With limit 3, interior counts 10, 2 and 5 become
    // 1, 0 and 2, so the second region is erased and the third moves up.
    for (std::int32_t k = 1; k <= count; ++k) interior[k] = interior[k] > limit ? ++n : 0;
    const std::size_t size = static_cast<std::size_t>(w) * h;
    for (std::size_t i = 0; i < size; ++i) {
        if (labels[i] > 0 && labels[i] <= count)
            labels[i] = static_cast<std::int16_t>(interior[labels[i]]);
    }
    *kept = n;
    return 0;
}

int RegionLabelHomogeneous(const std::int16_t* red, std::int16_t* mask, std::int32_t w,
                           std::int32_t h, std::int32_t* regionCount) {
    *regionCount = 0;
    if (w <= 0 || h <= 0) return kRegionNoCandidate;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    // Measured before the margin is cleared, so masked pixels in the second row or column from the
    // edge still count.
    const std::int32_t tolerance = RegionContrastTolerance(red, mask, w, h);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // A margin two samples wide drops out, so the scan below can read left and up without
            // bounds checks and finds 0 there.
            if (y < 2 || y >= h - 2 || x < 2 || x >= w - 2) {
                mask[static_cast<std::size_t>(y) * w + x] = 0;
            }
        }
    }
    FilmBuffer<std::int16_t> candidates = NewFilmBuffer<std::int16_t>(n);
    const std::int32_t tableSize = MaskLabelTableSize(w, h);
    FilmBuffer<std::int16_t> table = NewFilmBuffer<std::int16_t>(tableSize);
    if (!candidates || !table) return kMaskOutOfMemory;
    std::memcpy(candidates.get(), mask, n * sizeof(std::int16_t));
    std::int32_t next = 1;
    for (std::int32_t y = 2; y < h - 2; ++y) {
        for (std::int32_t x = 2; x < w - 2; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (candidates[i] == 0) {
                mask[i] = 0;
                continue;
            }
            const auto joins = [&](std::size_t j) {
                // Compares direct neighbours only, so a slow ramp stays one region: with tolerance
                // 3 the reds 100, 103 and 106 join although the ends differ by 6.
                return candidates[j] != 0 && std::abs(red[j] - red[i]) <= tolerance;
            };
            const bool left = joins(i - 1);
            const bool up = joins(i - w);
            // Read for unset neighbours too, whose label 0 indexes entry 0; the values are used
            // only where the neighbour joins.
            const std::int16_t eL = table[mask[i - 1]];
            const std::int16_t eU = table[mask[i - w]];
            if (left) {
                mask[i] = eL;
                if (up) {
                    // The greater entry points at the smaller one, as the resolver requires, while
                    // the pixel itself keeps the left entry.
                    if (eU < eL) {
                        table[eL] = eU;
                    } else {
                        table[eU] = eL;
                    }
                }
            } else if (up) {
                mask[i] = eU;
            } else {
                // Running out of labels is reported as no candidate, not as the labelling error of
                // the mask functions. The mask is then partly overwritten with labels.
                if (next >= tableSize) return kRegionNoCandidate;
                table[next] = static_cast<std::int16_t>(next);
                mask[i] = static_cast<std::int16_t>(next);
                if (++next >= tableSize) return kRegionNoCandidate;
            }
        }
    }
    std::int32_t count = next - 1;
    MaskResolveLabels(mask, w, h, table.get(), &count);
    if (count == 0) return kRegionNoCandidate;
    std::int32_t kept = 0;
    // A region needs at least 4 interior samples to survive, and the survivors are renumbered
    // without gaps.
    if (const int rc = RegionDropSmall(mask, w, h, count, 3, &kept); rc != 0) return rc;
    // More than 128 regions count as no result. *regionCount is still 0 then, but the mask already
    // holds the labels.
    if (kept > 128) return kRegionNoCandidate;
    *regionCount = kept;
    return 0;
}

}  // namespace qoro
