// The region analysis' block image, brightness statistics and balanced image; the neutral seeds
// and their growth; the regions brought onto the block grid.
#include <algorithm>
#include <cstring>
#include <vector>

#include "film/film_buffer.h"
#include "film/region_profile.h"
#include "setuprecords/setup_curves.h"

namespace qoro {
namespace {

int PixelCount(const ImageRgb16& image) {
    return image.width > 0 && image.height > 0 ? image.width * image.height : 0;
}

// Planes indexed this way have the fixed row length kToneRowStride, whatever the block width. The
// brightness, chroma and relativeLevel arrays are packed instead, at y * w + x, so the two index
// forms must not be mixed.
int Plane(int y, int x) {
    return y * kToneRowStride + x;
}

// In seedMap 255 stands for no seed, in regionCode 0 for no code. The seed lists and seedCount
// keep their values.
void DiscardSeeds(int w, int h, ToneRegionWork* work) {
    for (int y = 0; y < h; ++y) {
        std::memset(work->seedMap + Plane(y, 0), 255, w);
        std::memset(work->measures.regionCode + Plane(y, 0), 0, w);
    }
}

}  // namespace

// Derives the block grid from the window's size, not the image's, and centres the window in the
// image. The origin is set only on kSetupOk.
int ToneBlockLayoutOf(const FilmFrameImage& frame, int width, int height,
                      const std::uint8_t* negaRef, ToneBlockLayout* layout) {
    AnalysisBlockGrid& grid = layout->grid;
    if (CalcAnalysisBlockGrid(frame.windowWidth, frame.windowHeight,
                              ToneWord(negaRef, kRegionMarginWord),
                              ToneWord(negaRef, kRegionMarginWord + 1), &grid) != 0) {
        return kSetupBadWindow;
    }
    // The work planes hold at most 200 x 200 samples and 15,000 pixels.
    if (grid.samplesPerRow > kToneRowStride || grid.sampledRows > kToneRowStride ||
        grid.samplesPerRow * grid.sampledRows > kToneMaxBlockPixels || frame.windowWidth > width ||
        frame.windowHeight > height) {
        return kSetupBadWindow;
    }
    // The size check above keeps both origins from going negative. Halving truncates, so width
    // 1000 and window width 901 give originX 49, with the odd pixel left on the right.
    layout->originX = (width - frame.windowWidth) / 2;
    layout->originY = (height - frame.windowHeight) / 2;
    return kSetupOk;
}

int ToneSetupBlocks(const FilmFrameImage& frame, const ImageRgb16& densityImage,
                    const std::uint8_t* negaRef, ToneRegionWork* work, ImageRgb16* block) {
    ToneBlockLayout layout{};
    if (const int code =
            ToneBlockLayoutOf(frame, densityImage.width, densityImage.height, negaRef, &layout);
        code != kSetupOk) {
        return code;
    }
    const AnalysisBlockGrid& grid = layout.grid;
    // ToneExtractRegion reads these four words in this order, margins then steps, to walk the
    // labels over the same blocks, so they have to be set before it runs.
    work->grid[0] = grid.marginX;
    work->grid[1] = grid.marginY;
    work->grid[2] = grid.stepX;
    work->grid[3] = grid.stepY;
    if (AllocImageRgb16(block, static_cast<std::int16_t>(grid.sampledRows),
                        static_cast<std::int16_t>(grid.samplesPerRow)) != kSetupOk) {
        return kSetupNoMemory;
    }
    // The window's rows in place: the density image's row length is the walk's row step.
    const ImageRgb16 window{
        densityImage.pixels +
            (static_cast<std::size_t>(layout.originY) * densityImage.width + layout.originX) * 3,
        densityImage.width, static_cast<std::int16_t>(densityImage.height - layout.originY)};
    // Grid coordinates count from the window's corner, because the view's pixel pointer is already
    // moved by the origin.
    SampleImageBlocks(window, grid.marginX, grid.marginY, grid.stepX, grid.stepY,
                      grid.samplesPerRow, grid.sampledRows, block);
    return kSetupOk;
}

// Works on the truncated mean of the three channels. The first pass stores it per block and counts
// it; the second splits the stored values at the midpoint of the upper and lower means. An image
// without pixels returns before any output is written, which also keeps the divisions by n
// defined.
int ToneDensityHistogram(const ImageRgb16& block, const std::uint8_t* negaRef,
                         FilmToneResult* result, ToneRegionWork* work) {
    const int n = PixelCount(block);
    if (n == 0) return kSetupFlatImage;
    std::vector<std::int32_t> histogram(kDensityCodes, 0);
    std::int64_t sum = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint16_t* p = block.pixels + 3 * i;
        const int b = (p[0] + p[1] + p[2]) / 3;
        work->brightness[i] = static_cast<std::int16_t>(b);
        ++histogram[DensityIndex(static_cast<unsigned>(b))];
        sum += b;
    }
    std::int32_t up, low, upMean, lowMean;
    ToneHistogramPoints(negaRef, histogram.data(), n, 12, 1, &up, &low, &upMean, &lowMean);
    // The two means go into fixed slots of the same array that holds the blocks' brightness.
    work->brightness[kUpperBrightnessMean] = static_cast<std::int16_t>(upMean);
    work->brightness[kLowerBrightnessMean] = static_cast<std::int16_t>(lowMean);
    result->brightnessHigh = static_cast<std::int16_t>(up);
    result->brightnessLow = static_cast<std::int16_t>(low);
    FilmToneFeatures& f = work->measures.features;
    f.Set(172, upMean);
    f.Set(173, lowMean);
    f.Set(174, (upMean + lowMean) / 2);
    f.Set(175, up);
    f.Set(176, low);
    f.Set(177, sum / n);
    // Means of 2400 and 800 put the split at 1600, and a block of exactly 1600 goes to the upper
    // group.
    const int s = (upMean + lowMean) / 2;
    std::int64_t below = 0, belowCount = 0, above = 0, aboveCount = 0;
    for (int i = 0; i < n; ++i) {
        const int b = work->brightness[i];
        if (b < s) {
            below += b;
            ++belowCount;
        } else {
            above += b;
            ++aboveCount;
        }
    }
    // One group is empty when, for example, all blocks have the same brightness; its feature is
    // then 0 instead of a division by zero.
    f.Set(219, belowCount ? below / belowCount : 0);
    f.Set(220, aboveCount ? above / aboveCount : 0);
    std::fill(histogram.begin(), histogram.end(), 0);
    ToneValueStatistics(block, negaRef, &work->measures, histogram.data());
    return kSetupOk;
}

// Composes the film-end and gray-balance curves into one table per channel and maps the source
// through them. The histograms, means, spreads and mid levels in result describe the source codes,
// before balancing. The balanced buffer is not allocated here and must hold at least as many
// pixels as the source.
int ToneLoadChannelLuts(const ImageRgb16& source, const std::uint8_t* negaRef,
                        const FilmToneProfile& profile, FilmToneResult* result, const void*,
                        ImageRgb16* balanced) {
    FilmBuffer<ChannelCurveSet> set = NewFilmBuffer<ChannelCurveSet>(1);
    FilmBuffer<std::int16_t> tables = NewFilmBuffer<std::int16_t>(kChannelTableEntries);
    if (!set || !tables) return kSetupNoMemory;
    // Both calls write into the same set, and the second runs only if the first succeeded. On
    // failure neither the result nor the balanced image has been touched.
    SetupCode code = ComposeCurveSets(set.get(), &profile.filmEnd, kChannelSource);
    if (code == kSetupOk)
        code = ComposeCurveSets(set.get(), profile.grayBalance.data(), kCompactSource);
    if (code != kSetupOk) return code;
    BuildCurveLuts(ChannelTables(tables.get(), kChannelTableEntries), set[0]);
    const int n = PixelCount(source);
    for (auto& h : result->histogram) std::fill(std::begin(h), std::end(h), 0);
    std::int64_t sums[3] = {};
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            const unsigned v = DensityIndex(source.pixels[3 * i + c]);
            // The tables lie one after another: code 100 of channel 2 is read at 2 * kDensityCodes
            // + 100. Entries are signed, so the clamp has to precede the cast, or a negative entry
            // would turn into a large unsigned value.
            balanced->pixels[3 * i + c] =
                static_cast<std::uint16_t>(std::clamp<int>(tables[c * kDensityCodes + v], 0, 4095));
            ++result->histogram[c][v];
            sums[c] += v;
        }
    }
    result->kernelWords[kBlockWidthWord] = source.width;
    result->kernelWords[kBlockHeightWord] = source.height;
    for (int c = 0; c < 3; ++c) {
        result->kernelWords[kChannelMeanWords + c] = static_cast<std::int16_t>(n ? sums[c] / n : 0);
    }
    std::int32_t up[3], low[3], upMean[3], lowMean[3];
    ToneHistogramPoints(negaRef, &result->histogram[0][0], n, 12, 3, up, low, upMean, lowMean);
    for (int c = 0; c < 3; ++c) {
        // An upper mean of 2400 and a lower mean of 801 give a spread of 1599 and a mid level of
        // 799 + 801 = 1600.
        const std::int32_t spread = upMean[c] - lowMean[c];
        result->kernelWords[kSpreadWords + c] = static_cast<std::int16_t>(spread);
        result->kernelWords[kMidLevelWords + c] =
            static_cast<std::int16_t>(spread / 2 + lowMean[c]);
    }
    return kSetupOk;
}

// Makes a block a seed when its colour is nearly neutral and its level lies near one end of the
// scale. Levels and scaled colours are stored for other blocks too, because ToneGrowRegions
// compares them when it extends the seeds.
int ToneSelectSeeds(const std::uint8_t* negaRef, const ImageRgb16& balanced, ToneRegionWork* work) {
    const int w = std::max<int>(balanced.width, 0), h = std::max<int>(balanced.height, 0);
    const int n = w * h;
    // A share word of 30 with 15,000 blocks allows 4500 seeds.
    const std::int64_t limit =
        static_cast<std::int64_t>(n) * ToneWord(negaRef, kSeedShareWord) / 100;
    std::memset(work->seedMap, 255, sizeof work->seedMap);
    std::memset(work->measures.regionCode, 0, sizeof work->measures.regionCode);
    std::vector<std::int32_t> histogram(kDensityCodes, 0);
    for (int i = 0; i < n; ++i) {
        const std::uint16_t* p = balanced.pixels + 3 * i;
        ++histogram[DensityIndex(static_cast<unsigned>((p[0] + p[1] + p[2]) / 3))];
    }
    std::int32_t up, low, upperMean, lowerMean;
    ToneHistogramPoints(negaRef, histogram.data(), n, 12, 1, &up, &low, &upperMean, &lowerMean);
    // Equal means would make the spread 0, and relative divides by it.
    if (upperMean == lowerMean) return kSetupFlatImage;
    // The words are squared because the chroma they are compared with is a squared quantity.
    const std::int64_t darkChroma =
        static_cast<std::int64_t>(ToneWord(negaRef, 9)) * ToneWord(negaRef, 9);
    const std::int64_t brightChroma =
        static_cast<std::int64_t>(ToneWord(negaRef, 8)) * ToneWord(negaRef, 8);
    const int brightLevel = 3000 - ToneWord(negaRef, 12);
    const int darkLevel = ToneWord(negaRef, 13);
    const std::int64_t L = lowerMean;
    // The means are levels of the 12-bit histogram, so every term of the relative level fits
    // 32 bits, whose division gives the 64-bit quotient at a fraction of its cost.
    const std::int32_t spread = upperMean - lowerMean;
    // Puts the lower mean at 0 and the upper mean at 3000. With means of 1000 and 2000, a
    // brightness of 1500 gives (4,500,000 - 3,000,000) / 1000 = 1500. Brightness outside the means
    // leaves this range, hence the clamp at the call.
    const auto relative = [&](std::int32_t b) {
        return (b * 3000 - lowerMean * 3000) / spread;
    };
    int seeds = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            const std::uint16_t* p = balanced.pixels + 3 * i;
            const std::int64_t b = (p[0] + p[1] + p[2]) / 3;
            const int level = std::clamp(relative(static_cast<std::int32_t>(b)), 0, 2999);
            work->relativeLevel[i] = static_cast<std::int16_t>(level);
            // A channel value of 1512 over a lower mean of 1000 becomes 512 * 1000 / 512 = 1000.
            // Values within 0..4095 stay within about 8000 either way, which fits the 16-bit
            // plane.
            const std::int64_t t = (p[0] * 1000 - L * 1000) / 512;
            const std::int64_t u = (p[1] * 1000 - L * 1000) / 512;
            const std::int64_t o = (p[2] * 1000 - L * 1000) / 512;
            std::int16_t* scaled = work->scaledColour + 3 * Plane(y, x);
            scaled[0] = static_cast<std::int16_t>(t);
            scaled[1] = static_cast<std::int16_t>(u);
            scaled[2] = static_cast<std::int16_t>(o);
            // This equals half the sum of the squared differences between the three channels, so
            // it is 0 for a neutral colour at any brightness. The colour 100, 0, 0 gives 10,000,
            // which is a threshold word of 100 squared.
            const std::int64_t c =
                std::max<std::int64_t>((t + u + o) * (t + u + o) - 3 * (u * (t + o) + t * o), 0);
            work->chroma[i] = static_cast<std::int32_t>(std::min<std::int64_t>(c, INT32_MAX));
            std::uint8_t kind = 0, code = 0;
            // The dark test comes first, so a block meeting both conditions becomes dark. Seeds
            // are taken in row order; once the limit is reached the remaining blocks get none,
            // though their levels and colours are still stored.
            if (c < darkChroma && level < darkLevel && seeds < limit) {
                kind = 20;
                code = 2;
            } else if (c < brightChroma && level > brightLevel && seeds < limit) {
                kind = 10;
                code = 1;
            }
            if (kind == 0) continue;
            work->seedMap[Plane(y, x)] = kind;
            work->measures.regionCode[Plane(y, x)] += code;
            work->seedRows[seeds] = static_cast<std::int16_t>(y);
            work->seedColumns[seeds] = static_cast<std::int16_t>(x);
            ++seeds;
        }
    }
    work->seedCount = seeds;
    return kSetupOk;
}

// Floods outward from each selected seed over its eight neighbours and adds blocks of similar
// colour on the same side of the level scale. ToneSelectSeeds must have filled seedMap, the levels
// and the colours for the same block size.
int ToneGrowRegions(const std::uint8_t* negaRef, const ImageRgb16& block, ToneRegionWork* work) {
    const int w = std::max<int>(block.width, 0), h = std::max<int>(block.height, 0);
    const std::int64_t limit =
        static_cast<std::int64_t>(ToneWord(negaRef, kSeedShareWord)) * w * h / 100;
    // A block is marked in seedMap before it is queued and so enters a flood's queue at most once;
    // w * h entries are enough.
    FilmBuffer<std::int16_t> queueRows = NewFilmBuffer<std::int16_t>(w * h);
    FilmBuffer<std::int16_t> queueColumns = NewFilmBuffer<std::int16_t>(w * h);
    if (!queueRows || !queueColumns) return kSetupNoMemory;
    const std::int64_t bright =
        static_cast<std::int64_t>(ToneWord(negaRef, 10)) * ToneWord(negaRef, 10);
    const std::int64_t dark =
        static_cast<std::int64_t>(ToneWord(negaRef, 11)) * ToneWord(negaRef, 11);
    // The count is fixed before growth. Grown blocks join the same lists but need no flood of
    // their own, since the queue that reached them also expands them.
    const int initial = work->seedCount;
    for (int s = 0; s < initial; ++s) {
        const int sy = work->seedRows[s], sx = work->seedColumns[s];
        const std::uint8_t kind = work->seedMap[Plane(sy, sx)];
        // Adding 4 keeps the seed's own bit and marks the block as grown: 1 becomes 5 and 2
        // becomes 6.
        const std::uint8_t grownCode =
            static_cast<std::uint8_t>(work->measures.regionCode[Plane(sy, sx)] + 4);
        int head = 0, tail = 0;
        queueRows[tail] = static_cast<std::int16_t>(sy);
        queueColumns[tail++] = static_cast<std::int16_t>(sx);
        while (head < tail) {
            const int qy = queueRows[head], qx = queueColumns[head++];
            const std::int16_t* from = work->scaledColour + 3 * Plane(qy, qx);
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int y = qy + dy, x = qx + dx;
                    if (y < 0 || y >= h || x < 0 || x >= w || work->seedMap[Plane(y, x)] != 255)
                        continue;
                    const std::int16_t* to = work->scaledColour + 3 * Plane(y, x);
                    // The distance is taken to the block just dequeued, not to the original seed.
                    // A region can follow a gradual colour change well past the threshold, as long
                    // as each single step stays within it.
                    std::int64_t d = 0;
                    for (int c = 0; c < 3; ++c)
                        d += static_cast<std::int64_t>(to[c] - from[c]) * (to[c] - from[c]);
                    const int level = work->relativeLevel[y * w + x];
                    // 1500 is the middle of the level scale; a block at exactly 1500 joins neither
                    // kind.
                    const bool taken =
                        kind == 10 ? level > 1500 && d <= bright : level < 1500 && d <= dark;
                    if (!taken) continue;
                    work->seedMap[Plane(y, x)] = kind;
                    queueRows[tail] = static_cast<std::int16_t>(y);
                    queueColumns[tail++] = static_cast<std::int16_t>(x);
                    if (work->seedCount < kToneMaxBlockPixels) {
                        work->seedRows[work->seedCount] = static_cast<std::int16_t>(y);
                        work->seedColumns[work->seedCount] = static_cast<std::int16_t>(x);
                    }
                    ++work->seedCount;
                    work->measures.regionCode[Plane(y, x)] = grownCode;
                    // Reaching the limit drops the whole result, selected seeds included, and
                    // still returns kSetupOk. If selection already used up the limit, the first
                    // block added here triggers this.
                    if (work->seedCount >= limit) {
                        DiscardSeeds(w, h, work);
                        return kSetupOk;
                    }
                }
            }
        }
    }
    return kSetupOk;
}

// Words 0 to 3 of an entry are the box's left, top, right and bottom, corners included; word 4
// ranks it. Within its box a region claims the map pixels carrying its number. Label i + 1 leaves
// 0 free for no region. labelTable must have room for 100 entries, and further regions are
// ignored.
void ToneLabelRegions(const ImagePlane8& regionMap, const ToneRegionEntry* regions, int count,
                      const ImagePlane8& labels, ToneRegionEntry* labelTable) {
    const int w = std::max<int>(regionMap.width, 0), h = std::max<int>(regionMap.height, 0);
    std::memset(labels.data, 0, static_cast<std::size_t>(w) * h);
    std::memset(labelTable, 0, sizeof(ToneRegionEntry) * 100);
    for (int i = 0; i < std::min(count, 100); ++i) {
        const std::int16_t* r = regions[i];
        // The map holds 8 bits, so the low byte is compared: number 257 matches map value 1.
        const std::uint8_t number = static_cast<std::uint8_t>(r[5] & 0xFF);
        const std::uint8_t label = static_cast<std::uint8_t>(i + 1);
        for (int y = std::max<int>(r[1], 0); y <= std::min<int>(r[3], h - 1); ++y) {
            for (int x = std::max<int>(r[0], 0); x <= std::min<int>(r[2], w - 1); ++x) {
                const std::size_t at = static_cast<std::size_t>(y) * w + x;
                if (regionMap.data[at] != number) continue;
                const std::uint8_t current = labels.data[at];
                // Where two regions claim a pixel the larger word 4 wins, and a tie keeps the
                // earlier one. A label found here belongs to an earlier entry, whose table row is
                // already filled.
                if (current == 0 || labelTable[current - 1][4] < r[4]) labels.data[at] = label;
            }
        }
        for (int k = 0; k < 5; ++k) labelTable[i][k] = r[k];
        labelTable[i][5] = label;
    }
}

// A filter failure is not passed on: the labels are cleared and kSetupOk is returned, so the later
// steps carry on as if there were no region.
int ToneApplyRegionFilter(const FilmFrameImage&, const std::uint8_t* negaRef, FrameSet set,
                          const ImageRgb16& filmEnd, const ImageRgb16& densityImage,
                          const ImagePlane8& regionMap, const ToneRegionEntry*, int,
                          ToneRegionWork* work, const ImagePlane8& labels) {
    const std::size_t word = set.count < 13 ? kFewFramesColourWord : kManyFramesColourWord;
    std::vector<std::int16_t> table(64 * 64);
    for (int i = 0; i < 64 * 64; ++i) table[i] = ToneWord(negaRef, word + i);
    const std::size_t bytes =
        static_cast<std::size_t>(std::max<int>(labels.width, 0)) * std::max<int>(labels.height, 0);
    if (ToneColourTableFilter(filmEnd, densityImage, regionMap, table.data(), &work->measures,
                              labels) != kSetupOk) {
        std::memset(labels.data, 0, bytes);
    }
    return kSetupOk;
}

// Reads one label per block at the grid positions of the window. The grid in work must come from
// ToneSetupBlocks for the same window, or labels and blocks no longer correspond.
int ToneExtractRegion(const ImagePlane8& labels, int windowWidth, int windowHeight,
                      ToneRegionWork* work, const ImagePlane8& blockLabels) {
    const int w = std::max(windowWidth, 0), h = std::max(windowHeight, 0);
    // The window lies in the middle of the label plane; its pixels outside the plane read 0,
    // like the samples outside the window.
    const int x0 = (labels.width - w) / 2, y0 = (labels.height - h) / 2;
    const auto label = [&](int x, int y) -> std::uint8_t {
        if (x < 0 || x >= w || y < 0 || y >= h) return 0;
        const int sx = x0 + x, sy = y0 + y;
        if (sx < 0 || sx >= labels.width || sy < 0 || sy >= labels.height) return 0;
        return labels.data[static_cast<std::size_t>(sy) * labels.width + sx];
    };
    const int marginX = work->grid[0], marginY = work->grid[1];
    const int stepX = work->grid[2], stepY = work->grid[3];
    std::uint8_t* out = blockLabels.data;
    // The output is filled in visiting order without an index, so it relies on the walk going
    // through the blocks row by row.
    WalkBlockGrid(marginX, marginY, stepX, stepY, blockLabels.width, blockLabels.height,
                  [&](int x, int y) { *out++ = label(x, y); });
    return kSetupOk;
}

// Takes seeds inside labelled regions out of seedMap and records this by adding 8 to their code.
// The seed lists are not rewritten, so afterwards seedMap decides whether a listed block is still
// a seed.
void ToneMarkRegionMask(const ImagePlane8& blockLabels, int count, ToneRegionWork* work) {
    if (count == 0) return;
    for (int y = 0; y < blockLabels.height; ++y) {
        for (int x = 0; x < blockLabels.width; ++x) {
            if (blockLabels.data[y * blockLabels.width + x] == 0) continue;
            std::uint8_t& seed = work->seedMap[Plane(y, x)];
            if (seed == 255) continue;
            seed = 255;
            --work->seedCount;
            work->measures.regionCode[Plane(y, x)] += 8;
        }
    }
}

// Expects the scaled units of ToneSelectSeeds, where the lower mean cancels out of the
// differences. The range 50..250 is about 26..128 code values. The colour 300, 150, 100 passes
// with differences of 150 and 50.
bool ToneSkinColour(int t, int u, int o) {
    return t - u >= 50 && t - u <= 250 && u - o >= -100 && u - o <= 100;
}

// Moves bright seeds of matching colour from seedMap to regionMapB: the first pass marks and
// counts them, the second removes them.
void ToneBuildRegionMap(const ImagePlane8& blockLabels, ToneRegionWork* work) {
    std::memset(work->regionMapB, 255, sizeof work->regionMapB);
    std::int64_t counted = 0, matching = 0;
    const int w = std::max<int>(blockLabels.width, 0), h = std::max<int>(blockLabels.height, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::int16_t* s = work->scaledColour + 3 * Plane(y, x);
            const bool skin = ToneSkinColour(s[0], s[1], s[2]);
            if (work->seedMap[Plane(y, x)] == 10 && skin) work->regionMapB[Plane(y, x)] = 10;
            std::uint8_t& code = work->measures.regionCode[Plane(y, x)];
            // Bit 0 marks a bright seed, selected or grown, and survives the 8 added by
            // ToneMarkRegionMask. Blocks removed there still count towards the share but no longer
            // enter regionMapB.
            if (code & 0x01) {
                ++counted;
                if (skin) {
                    code += 16;
                    ++matching;
                }
            }
        }
    }
    // 30 matching blocks out of 120 give 25; without bright seeds the share is 0.
    work->measures.brightSeedShare =
        static_cast<std::int32_t>(counted ? matching * 100 / counted : 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (work->regionMapB[Plane(y, x)] != 10) continue;
            work->seedMap[Plane(y, x)] = 255;
            --work->seedCount;
        }
    }
    MarkRegionCodeFlags(w, h, work->measures.regionCode);
}

}  // namespace qoro
