/*
 * Measures how dense a camera frame and its faces are and stores the figures as scene slots.
 * DscFaceRegionStats drives the work: global statistics come from the full-size pixels, then the
 * image is reduced, the face boxes are moved to the reduced grid, neutral regions are searched,
 * and two face passes run on the small image. The passes share one slot array, and later ones read
 * what earlier ones wrote, so their order matters. The region map links the neutral search to the
 * weighted face pass. Luminance is mixed in a linear scale through tables indexed by density code.
 */
#include "camera/face_region_stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "camera/analysis_image.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

// The bins cover -150 to 600 hundredths of density, so samples lighter than density 0 keep their
// distance from it, which a density byte would lose.
constexpr int kBins = 751;  // bin b stands for density byte b - 150
constexpr int kBinOffset = 150;

using Slots = std::span<std::int32_t, kSceneSlots>;

// The result is cut towards zero, and the whole must not be 0: 7 of 2000 gives 3.
std::int32_t PerMille(std::int64_t part, std::int64_t whole) {
    return static_cast<std::int32_t>(part * 1000 / whole);
}

std::int32_t Quotient(std::int64_t sum, std::int64_t count) {
    return static_cast<std::int32_t>(sum / count);
}

int SampleBin(unsigned v) {
    // Code 768 is density 0 and 512 codes make a density of 1.0, so code 0 falls in bin 0, 768 in
    // bin 150 and 3840 in bin 750. The inner clamp bounds the value before it is cast to int; the
    // outer one sends codes above 3840 to the last bin.
    const double d = (static_cast<double>(v) - 768.0) * 100.0 / 512.0 + kBinOffset;
    return std::clamp(static_cast<int>(std::clamp(d, -1.0, 1000.0)), 0, kBins - 1);
}

using Histogram = std::array<std::int64_t, kBins>;

// The first bin, walking up from 0, whose running count reaches the threshold.
int LowPoint(const Histogram& h, std::int64_t threshold) {
    // Low bins are light, so this finds the light end of a histogram. A threshold of 0 is met at
    // bin 0 at once, whatever the counts are.
    std::int64_t running = 0;
    for (int b = 0; b < kBins; ++b) {
        running += h[b];
        if (running >= threshold) return b;
    }
    return kBins - 1;
}

// The same walking down from 750.
int HighPoint(const Histogram& h, std::int64_t threshold) {
    std::int64_t running = 0;
    for (int b = kBins - 1; b >= 0; --b) {
        running += h[b];
        if (running >= threshold) return b;
    }
    return 0;
}

std::int32_t Saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Clips one axis of a box to 0..size - 1 the way the face list is read: only a box that
// sticks out or is not ordered is touched, and one that lies wholly outside stays empty.
void ClipAxis(std::int32_t* low, std::int32_t* high, std::int32_t size) {
    if (*low < 0 || *high >= size || *low >= *high) {
        *low = std::max(*low, 0);
        // The low side is not pulled back into the image, so a box beyond the right or bottom edge
        // ends with high below low, which the inclusive loops over it treat as empty.
        if (*high >= size) *high = size - 1;
    }
}

FaceBox ToBox(const FaceRect& f, std::int32_t width, std::int32_t height) {
    // 64-bit so that any list value stays defined; ordinary values are unchanged.
    const std::int64_t left = std::int64_t{f.centreX} - (std::int64_t{f.width} + 1) / 2;
    // The half size is rounded up and both ends belong to the box: centre 10 with size 5 gives 7
    // to 12, which is six pixels. The weight is kept at 1 or more.
    const std::int64_t top = std::int64_t{f.centreY} - (std::int64_t{f.height} + 1) / 2;
    FaceBox box{Saturate(left), Saturate(top), Saturate(left + f.width), Saturate(top + f.height),
                std::max(f.score, 1)};
    ClipAxis(&box.top, &box.bottom, height);
    ClipAxis(&box.left, &box.right, width);
    return box;
}

// Converts full-image coordinates to block numbers, so it has to follow BuildImage, which supplies
// the step and offsets. With offset 3 and step 4, column 21 becomes 18 / 4 = 4. Division cuts
// towards zero, so an edge less than one step before the grid lands in block 0.
void MapBoxToGrid(FaceBox* box, const CameraAnalysisImage& a) {
    box->left = (box->left - a.offsetX) / a.step;
    box->right = (box->right - a.offsetX) / a.step;
    box->top = (box->top - a.offsetY) / a.step;
    box->bottom = (box->bottom - a.offsetY) / a.step;
    box->top = std::max(box->top, 0);
    box->left = std::max(box->left, 0);
    box->bottom = std::min(box->bottom, a.height - 1);
    box->right = std::min(box->right, a.width - 1);
}

// The rows and columns of a box inside a width x height image (none when it covers none).
struct BoxSpan {
    int x0, x1, y0, y1;
};
// Both ends are inclusive, unlike the half-open BlockSpan used for the reduction. An empty box
// yields an end below its start, and the loops then do not run.
BoxSpan Inside(const FaceBox& b, int width, int height) {
    return {std::max(b.left, 0), std::min(b.right, width - 1), std::max(b.top, 0),
            std::min(b.bottom, height - 1)};
}

// The totals are 64-bit because they hold sums over whole images, which may exceed an int32.
struct Sums {
    std::int64_t r = 0, g = 0, b = 0, y = 0, n = 0;
    void Add(const std::uint8_t* p, int luminance) {
        r += p[0];
        g += p[1];
        b += p[2];
        y += luminance;
        ++n;
    }
};

}  // namespace

// Rounds the weight to the nearest hundred and keeps it in 1 to 12, so 449 gives level 4 and 450
// gives level 5. Adding 50 in 64 bits cannot overflow, even for the largest weight.
std::int32_t FaceLevel(std::int32_t weight) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>((std::int64_t{weight} + 50) / 100, 1, 12));
}

// Hundredths of density above code 768, cut to a byte: 1280 gives 100, codes up to 773 give 0, and
// 2074 is the first to give 255.
std::uint8_t DensityByte(unsigned sample) {
    const double d = (static_cast<double>(sample) - 768.0) * 100.0 / 512.0;
    if (d >= 255.0) return 255;
    if (d <= 0.0) return 0;
    return static_cast<std::uint8_t>(d);
}

std::int32_t DscFaceRegionStats(const DscImageRgb16& image, const DscExifInfo& /*exif*/,
                                const FaceRectList& faces, DscSceneResult* result) {
    if (image.width <= 0 || image.height <= 0) return 1;
    // The count is limited before it is used, so the loops over the boxes stay inside the fixed
    // arrays.
    const int faceCount = std::clamp(faces.count, 0, kMaxFaces);
    std::array<FaceBox, kMaxFaces> boxes{};
    for (int i = 0; i < faceCount; ++i) boxes[i] = ToBox(faces.entry[i], image.width, image.height);

    CameraAnalysisImage a;
    auto* work = static_cast<NeutralSearchWork*>(KernelAlloc(sizeof(NeutralSearchWork)));
    const KernelBlocksOnExit<1> release{{work}};
    // The returns of 1 leave the caller's result untouched, because the slots are gathered in a
    // local array and copied out at the end.
    if (!work || !a.BuildPlane(image)) return 1;

    // Starting from zero matters: the face passes leave some slots unwritten when they find no
    // pixels, and BlendFaceMeans reads a face class of 0 as no faces.
    std::array<std::int32_t, kSceneSlots> slots{};
    GlobalDensityStats(image.pixels, a.fullPlane, std::int64_t{image.width} * image.height, slots);
    if (!a.BuildImage(image)) return 1;
    // The boxes were built in full-image coordinates, but the face passes index the reduced image.
    // Without a reduction the two grids agree.
    if (a.reduced)
        for (int i = 0; i < faceCount; ++i) MapBoxToGrid(&boxes[i], a);

    slots[dsc_slot::faceCount] = faceCount;
    std::memset(work, 0, sizeof(NeutralSearchWork));
    // The flag needs the global statistics, so it is set after them, and after the memset that
    // would erase it. It asks for a mean luminance below 34 together with light values that add up
    // to 0 or less.
    work->brightImage = slots[dsc_slot::meanLuma] < 34 && slots[dsc_slot::lightRed] +
                                                                  slots[dsc_slot::lightGreen] +
                                                                  slots[dsc_slot::lightBlue] <=
                                                              0
                            ? 1
                            : 0;
    // The search has to come before FaceWeightedStats, which reads work->map and writes face
    // levels over its marks.
    NeutralRegionSearch(a.rgb, a.width, a.height, work);

    FaceWeightedStats(a.rgb, a.plane, a.width, a.height, boxes, slots, work->map);
    FaceDensityStats(a.rgb, a.plane, a.width, a.height, boxes, slots);
    std::copy(slots.begin(), slots.end(), result->slot);
    return 0;
}

namespace {

// A sample code's term of a block's sum, and the byte of a block's mean from its sum.
double BlockTerm(unsigned code) {
    // Terms are not clipped before averaging, so light samples offset dark ones: codes 256 and
    // 1280 give -1 and 1, a mean of 0, although their separate bytes 0 and 100 would average 50.
    return (code - 768.0) / 512.0;
}
std::uint8_t BlockMeanByte(double sum, double count) {
    return static_cast<std::uint8_t>(std::clamp(sum / count * 100.0, 0.0, 255.0));
}

// The byte of a block of one pixel from its code, as the block mean makes it.
std::uint8_t OnePixelBlockByte(unsigned code) {
    return BlockMeanByte(BlockTerm(code), 1.0);
}

// By density code: the luminance's linear code and density byte, and what the statistics take
// of a sample code (its density byte and wide bin, and its byte as a block of one pixel).
struct CodeTables {
    std::array<std::uint16_t, kDensityCodes> linear;
    std::array<std::uint8_t, kDensityCodes> density;
    std::array<std::uint8_t, kDensityCodes> sampleByte;
    std::array<std::int16_t, kDensityCodes> sampleBin;
    std::array<std::uint8_t, kDensityCodes> blockByte;
};

// Built once, on first use.
const CodeTables& CodeTablesOnce() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the tables are read-only afterwards.
    static const CodeTables tables = [] {
        CodeTables t;
        for (int i = 0; i < kDensityCodes; ++i) {
            t.sampleByte[i] = DensityByte(i);
            t.sampleBin[i] = static_cast<std::int16_t>(SampleBin(i));
            t.blockByte[i] = OnePixelBlockByte(i);
            // Below density 3 the transmittance; above it a straight line that meets it there.
            const double d = (i - 768) / 512.0;
            // The line meets the power at density 3, where both give 0.001, and keeps falling
            // below zero beyond 3.5, so very dense codes remain distinct for longer than a
            // transmittance would allow.
            const double transmittance = d < 3.0 ? std::pow(10.0, -d) : 0.002 * (4.0 - d) - 0.001;
            // The extra 0.5 rounds the code to nearest. Density 0 becomes 1792 and density 1.0
            // becomes 870.
            t.linear[i] =
                static_cast<std::uint16_t>(std::clamp(1024.0 * transmittance + 768.5, 0.0, 4095.0));
            // Its inverse: the density of a linear code, the straight line below 0.001.
            const double u = (i - 768) / 1024.0;
            // Code 870 gives u = 102 / 1024, a density just above 1.0, and so byte 100. The switch
            // at 0.001 matches the one at density 3 and keeps log10 away from zero and negative
            // values.
            const double density = u > 0.001 ? -std::log10(u) : 4.0 - (u + 0.001) / 0.002;
            t.density[i] =
                static_cast<std::uint8_t>(std::clamp(std::trunc(100.0 * density), 0.0, 255.0));
        }
        return t;
    }();
    return tables;
}

}  // namespace

std::uint16_t LuminanceLinearCode(unsigned code) {
    return CodeTablesOnce().linear[DensityIndex(code)];
}

std::uint8_t LuminanceDensityByte(unsigned linearCode) {
    return CodeTablesOnce().density[DensityIndex(linearCode)];
}

void DensityToLuminancePlane(const DscImageRgb16& image, std::uint8_t* plane) {
    const CodeTables& tables = CodeTablesOnce();
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    const std::uint16_t* p = image.pixels;
    for (std::size_t i = 0; i < count; ++i, p += 3) {
        // Red, green and blue weigh 3, 6 and 1 in the linear scale. Codes 768, 1280 and 768 become
        // 1792, 870 and 1792, mix to 1238 and give byte 33, where weighting the densities
        // themselves would give 60. The weights add up to 10, so the mix cannot exceed the largest
        // table entry and needs no index check.
        const unsigned mixed =
            (3u * tables.linear[DensityIndex(p[0])] + 6u * tables.linear[DensityIndex(p[1])] +
             tables.linear[DensityIndex(p[2])]) /
            10u;
        plane[i] = tables.density[mixed];
    }
}

// On entry width and height are the full image's sides; on return they are the grid's. The step
// and offsets handed back let ReducePlane and MapBoxToGrid address the same blocks.
std::int32_t ReduceToAnalysisImage(const DscImageRgb16& image, std::uint8_t* rgb,
                                   std::int32_t* width, std::int32_t* height, std::int32_t* step,
                                   std::int32_t* offsetX, std::int32_t* offsetY) {
    const ReductionGrid g = MakeReductionGrid(*width, *height);
    // The sides are read once: a byte stored through rgb could be one of theirs.
    const std::int32_t imageWidth = *width, imageHeight = *height;
    const std::uint8_t* const oneByte = CodeTablesOnce().blockByte.data();
    for (int y = 0; y < g.height; ++y) {
        for (int x = 0; x < g.width; ++x) {
            const BlockSpan s = g.Block(x, y, imageWidth, imageHeight);
            // A block of one pixel (every block at step 1) takes its bytes from the table.
            if (s.x1 - s.x0 == 1 && s.y1 - s.y0 == 1) {
                const std::uint16_t* p =
                    image.pixels + (static_cast<std::size_t>(s.y0) * imageWidth + s.x0) * 3;
                for (int c = 0; c < 3; ++c)
                    rgb[(y * g.width + x) * 3 + c] =
                        p[c] < kDensityCodes ? oneByte[p[c]] : OnePixelBlockByte(p[c]);
                continue;
            }
            // The mean is taken over unrounded densities and cut to a byte once at the end, so the
            // rounding loss does not build up per pixel.
            double sum[3] = {0.0, 0.0, 0.0};
            for (int by = s.y0; by < s.y1; ++by) {
                const std::uint16_t* p =
                    image.pixels + (static_cast<std::size_t>(by) * imageWidth + s.x0) * 3;
                for (int bx = s.x0; bx < s.x1; ++bx, p += 3)
                    for (int c = 0; c < 3; ++c) sum[c] += BlockTerm(p[c]);
            }
            const double n = static_cast<double>(s.Count());
            for (int c = 0; c < 3; ++c) rgb[(y * g.width + x) * 3 + c] = BlockMeanByte(sum[c], n);
        }
    }
    *width = g.width;
    *height = g.height;
    *step = g.step;
    *offsetX = g.offsetX;
    *offsetY = g.offsetY;
    return 0;
}

std::int32_t ReducePlane(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                         std::int32_t step, std::int32_t offsetX, std::int32_t offsetY,
                         std::uint8_t* output, std::int32_t outputWidth,
                         std::int32_t outputHeight) {
    // Rebuilds the grid from values passed in rather than choosing one, so the luminance blocks
    // line up with the colour blocks when the caller passes the step, sides and offsets of that
    // reduction.
    const ReductionGrid g{step, outputWidth, outputHeight, offsetX, offsetY};
    for (int y = 0; y < outputHeight; ++y) {
        for (int x = 0; x < outputWidth; ++x) {
            const BlockSpan s = g.Block(x, y, width, height);
            std::int64_t sum = 0;
            for (int by = s.y0; by < s.y1; ++by)
                for (int bx = s.x0; bx < s.x1; ++bx)
                    sum += plane[static_cast<std::size_t>(by) * width + bx];
            // Here the bytes themselves are averaged and the fraction dropped: 10, 11, 11 and 11
            // give 10. A block must hold at least one pixel, as its count is the divisor.
            output[y * outputWidth + x] =
                static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum / s.Count(), 0, 255));
        }
    }
    return 0;
}

void GlobalDensityStats(const std::uint16_t* pixels, const std::uint8_t* plane, std::int64_t count,
                        Slots slots) {
    // Index 3 holds the luminance plane, the others red, green and blue. The count must be above
    // 0, since the means and shares divide by it.
    Histogram h[4] = {};
    std::int64_t byteSum[4] = {0, 0, 0, 0};
    std::int64_t binSum[4] = {0, 0, 0, 0};
    // A sample's byte and bin depend on its code alone: below 4,096 they are looked up.
    const CodeTables& tables = CodeTablesOnce();
    for (std::int64_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            const unsigned v = pixels[i * 3 + c];
            const bool tabled = v < static_cast<unsigned>(kDensityCodes);
            byteSum[c] += tabled ? tables.sampleByte[v] : DensityByte(v);
            const int bin = tabled ? tables.sampleBin[v] : SampleBin(v);
            ++h[c][bin];
            binSum[c] += bin;
        }
        byteSum[3] += plane[i];
        // The plane already holds density bytes, so its values fill bins 150 to 405 and never show
        // a negative density.
        ++h[3][plane[i] + kBinOffset];
        binSum[3] += plane[i] + kBinOffset;
    }
    for (int c = 0; c < 3; ++c) slots[dsc_slot::meanRed + c] = Quotient(byteSum[c], count);
    slots[dsc_slot::meanLuma] = Quotient(byteSum[3], count);
    for (int c = 0; c < 3; ++c) {
        std::int64_t clipped = 0;
        // Bins 0 to 150 hold the samples whose density byte is 0, including those lighter than
        // density 0, so this is the share that the byte scale cannot tell apart.
        for (int b = 0; b <= kBinOffset; ++b) clipped += h[c][b];
        slots[dsc_slot::clippedRed + c] = PerMille(clipped, count);
    }
    for (int c = 0; c < 4; ++c)
        slots[dsc_slot::wideMeans + c] = Quotient(binSum[c], count) - kBinOffset;

    // Shares of 0.3 and 3 percent of the pixels skip stray extremes: in a million pixels the light
    // and dark points lie where 3,000 have been passed, and the second dark point where 30,000
    // have.
    const std::int64_t t1 = 3 * count / 1000;
    const std::int64_t t2 = 3 * count / 100;
    slots[dsc_slot::wideSmallestLight] = 750;
    slots[dsc_slot::wideLargestDark] = 0;
    for (int c = 0; c < 3; ++c) {
        slots[dsc_slot::wideLight + c] = LowPoint(h[c], t1) - kBinOffset;
        slots[dsc_slot::wideSmallestLight] =
            std::min(slots[dsc_slot::wideSmallestLight], slots[dsc_slot::wideLight + c]);
        slots[dsc_slot::wideDark + c] = HighPoint(h[c], t1) - kBinOffset;
        slots[dsc_slot::wideLargestDark] =
            std::max(slots[dsc_slot::wideLargestDark], slots[dsc_slot::wideDark + c]);
        slots[dsc_slot::wideDark3 + c] = HighPoint(h[c], t2) - kBinOffset;
    }
    slots[dsc_slot::wideLumaLight] = LowPoint(h[3], count / 100) - kBinOffset;
    slots[dsc_slot::wideLumaDark3] = HighPoint(h[3], t2) - kBinOffset;

    constexpr int kCopies[][2] = {{304, 190}, {305, 191}, {306, 192}, {307, 202}, {308, 203},
                                  {309, 240}, {310, 241}, {311, 242}, {312, 243}, {313, 193},
                                  {314, 194}, {315, 195}, {316, 204}};
    // The pairs are plain slot numbers, source then destination. The copies are limited to the
    // byte range, so -20 becomes 0 and 310 becomes 255, and the sources keep their full value.
    for (const auto& [source, copy] : kCopies) slots[copy] = std::clamp(slots[source], 0, 255);
}

std::int32_t FaceWeightedStats(const std::uint8_t* rgb, const std::uint8_t* plane,
                               std::int32_t width, std::int32_t height, FaceBoxes boxes,
                               Slots slots, RegionMap& map) {
    const int faces = std::clamp(slots[dsc_slot::faceCount], 0, kMaxFaces);
    // Levels overwrite what the map held, so a face wins over a neutral mark, and where boxes
    // overlap the later one in the list wins. The map's rows are kAnalysisSide apart, whatever the
    // image width.
    for (int i = 0; i < faces; ++i) {
        const BoxSpan s = Inside(boxes[i], width, height);
        const auto level = static_cast<std::int8_t>(FaceLevel(boxes[i].weight));
        for (int y = s.y0; y <= s.y1; ++y)
            for (int x = s.x0; x <= s.x1; ++x) map[y * kAnalysisSide + x] = level;
    }
    Sums dark, bright, level[13];
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            // The map value sorts each pixel into one group: -2 dark neutral, -1 bright neutral, 0
            // plain, 1 to 12 a face level. The clamp keeps the index inside level.
            const int v = std::clamp<int>(map[y * kAnalysisSide + x], -2, 12);
            Sums& into = v == -2 ? dark : (v == -1 ? bright : level[v]);
            into.Add(rgb + i * 3, plane[i]);
        }
    }
    std::int64_t faceCount = 0, weightedCount = 0, faceY = 0, strongCount = 0, strongY = 0;
    std::int64_t weighted[4] = {0, 0, 0, 0};
    for (int k = 1; k <= 12; ++k) {
        const Sums& s = level[k];
        if (s.n == 0) continue;
        faceCount += s.n;
        // A pixel of level k counts k times, so strong faces pull the weighted means harder.
        weightedCount += k * s.n;
        faceY += s.y;
        weighted[0] += k * s.r;
        weighted[1] += k * s.g;
        weighted[2] += k * s.b;
        weighted[3] += k * s.y;
        if (k >= 4) {
            strongCount += s.n;
            strongY += s.y;
        }
    }
    const std::int64_t n = std::int64_t{width} * height;
    // An empty group yields the given fallback instead of a division by zero.
    auto mean = [](std::int64_t sum, std::int64_t count, std::int32_t none) {
        return count < 1 ? none : Quotient(sum, count);
    };
    // An empty group gives -1, which stays distinct from a group that exists but is below one per
    // mille and gives 0.
    auto perMille = [n](std::int64_t count) { return count < 1 ? -1 : PerMille(count, n); };

    // A missing dark group reads 256, just above the largest byte, and a missing bright group
    // reads -1, just below the smallest.
    slots[dsc_slot::darkNeutralLuma] = mean(dark.y, dark.n, 256);
    slots[dsc_slot::darkNeutralRed] = mean(dark.r, dark.n, 256);
    slots[dsc_slot::darkNeutralGreen] = mean(dark.g, dark.n, 256);
    slots[dsc_slot::darkNeutralBlue] = mean(dark.b, dark.n, 256);
    slots[dsc_slot::darkNeutralPerMille] = perMille(dark.n);
    slots[dsc_slot::brightNeutralLuma] = mean(bright.y, bright.n, -1);
    slots[dsc_slot::brightNeutralRed] = mean(bright.r, bright.n, -1);
    slots[dsc_slot::brightNeutralGreen] = mean(bright.g, bright.n, -1);
    slots[dsc_slot::brightNeutralBlue] = mean(bright.b, bright.n, -1);
    slots[dsc_slot::brightNeutralPerMille] = perMille(bright.n);

    const Sums& plain = level[0];
    // With 900 plain pixels of luminance 60 and 100 face pixels of level 5 and luminance 110, the
    // divisor is 900 + 500 = 1400 and the mean 77. The share taken from this count can therefore
    // pass 1000 per mille.
    const std::int64_t all = plain.n + weightedCount;
    slots[dsc_slot::faceWeightedRed] = mean(plain.r + weighted[0], all, slots[dsc_slot::meanRed]);
    slots[dsc_slot::faceWeightedGreen] =
        mean(plain.g + weighted[1], all, slots[dsc_slot::meanGreen]);
    slots[dsc_slot::faceWeightedBlue] = mean(plain.b + weighted[2], all, slots[dsc_slot::meanBlue]);
    slots[dsc_slot::faceWeightedLuma] = mean(plain.y + weighted[3], all, slots[dsc_slot::meanLuma]);
    slots[dsc_slot::faceWeightedPerMille] = perMille(all);
    // The luminance slots from here on fall back on slots set just before, so these assignments
    // cannot be reordered freely.
    slots[dsc_slot::nonNeutralLuma] =
        mean(faceY + plain.y, plain.n + faceCount, slots[dsc_slot::faceWeightedLuma]);
    slots[dsc_slot::plainLuma] = mean(plain.y, plain.n, slots[dsc_slot::nonNeutralLuma]);
    slots[dsc_slot::faceLevelWeightedLuma] =
        mean(weighted[3], weightedCount, slots[dsc_slot::faceWeightedLuma]);
    slots[dsc_slot::faceLuma] = mean(faceY, faceCount, slots[dsc_slot::nonNeutralLuma]);
    slots[dsc_slot::strongFaceLuma] =
        mean(strongY, strongCount, slots[dsc_slot::faceLevelWeightedLuma]);
    slots[dsc_slot::strongFacePerMille] = perMille(strongCount);
    slots[dsc_slot::facePerMille] = perMille(faceCount);
    return 0;
}

namespace {

// The luminance range of one face box.
struct FaceRange {
    int maxY = 0, minY = 255;
};

// The face boxes' mean R, G, B, their level-weighted means (into weighted, the values before
// the blend with the image means), the mean face level and the face class; the luminance range
// of each box into ranges.
void FaceBoxStats(const std::uint8_t* rgb, const std::uint8_t* plane, std::int32_t width,
                  std::int32_t height, FaceBoxes boxes, int faces, Slots slots, FaceRange* ranges,
                  std::int32_t weighted[4]) {
    // This share comes from the map, where overlapping boxes count once. The sums below visit each
    // box separately, so a pixel in two boxes counts twice.
    const int p = slots[dsc_slot::facePerMille];
    Sums total;
    std::int64_t kn = 0, kr = 0, kg = 0, kb = 0, ky = 0;
    int largest = 0;
    for (int i = 0; i < faces; ++i) {
        const int k = FaceLevel(boxes[i].weight);
        largest = std::max(largest, k);
        const BoxSpan s = Inside(boxes[i], width, height);
        Sums face;
        FaceRange& range = ranges[i];
        for (int y = s.y0; y <= s.y1; ++y) {
            for (int x = s.x0; x <= s.x1; ++x) {
                const int j = y * width + x;
                face.Add(rgb + j * 3, plane[j]);
                range.maxY = std::max<int>(range.maxY, plane[j]);
                range.minY = std::min<int>(range.minY, plane[j]);
            }
        }
        total.r += face.r;
        total.g += face.g;
        total.b += face.b;
        total.n += face.n;
        kn += k * face.n;
        kr += k * face.r;
        kg += k * face.g;
        kb += k * face.b;
        ky += k * face.y;
    }
    if (total.n > 0) {
        slots[dsc_slot::faceBoxRed] = Quotient(total.r, total.n);
        slots[dsc_slot::faceBoxGreen] = Quotient(total.g, total.n);
        slots[dsc_slot::faceBoxBlue] = Quotient(total.b, total.n);
        slots[dsc_slot::meanFaceLevel] = Quotient(kn, total.n);
    }
    // The weighted means are stored twice because BlendFaceMeans changes the slots but still needs
    // the unblended values for the class means.
    if (kn > 0) {
        slots[dsc_slot::faceBoxWeighted] = weighted[0] = Quotient(kr, kn);
        slots[dsc_slot::faceBoxWeighted + 1] = weighted[1] = Quotient(kg, kn);
        slots[dsc_slot::faceBoxWeighted + 2] = weighted[2] = Quotient(kb, kn);
        slots[dsc_slot::faceBoxWeighted + 3] = weighted[3] = Quotient(ky, kn);
    }
    // The class follows the strongest level and whether the faces cover at least 5 per mille:
    // level 3 gives 5 for a small share and 7 otherwise, while level 7 and up gives 10 either way.
    const bool few = p < 5;
    if (largest >= 7)
        slots[dsc_slot::faceClass] = 10;
    else if (largest >= 4)
        slots[dsc_slot::faceClass] = few ? 8 : (largest == 4 ? 9 : 10);
    else if (largest >= 2)
        slots[dsc_slot::faceClass] = few ? 5 : (largest == 2 ? 6 : 7);
    else
        slots[dsc_slot::faceClass] = few ? 2 : 4;
}

// The weighted face means blended towards the image means for small face shares, and the image
// means pulled towards the face means by the face class.
void BlendFaceMeans(const std::int32_t w[4], Slots slots) {
    const int p = slots[dsc_slot::facePerMille];
    constexpr int kGlobal[4] = {dsc_slot::meanRed, dsc_slot::meanGreen, dsc_slot::meanBlue,
                                dsc_slot::meanLuma};
    // The face share fades in from 1 to 5 per mille. At 2, a face mean of 100 and an image mean of
    // 50 give (200 + 150) / 5 = 70; from 5 on the face mean stands as it is.
    for (int c = 0; c < 4; ++c) {
        if (p < 1)
            slots[dsc_slot::faceBoxWeighted + c] = slots[kGlobal[c]];
        else if (p < 5)
            slots[dsc_slot::faceBoxWeighted + c] =
                (slots[dsc_slot::faceBoxWeighted + c] * p + slots[kGlobal[c]] * (5 - p)) / 5;
    }
    const int cls = slots[dsc_slot::faceClass];
    for (int c = 0; c < 4; ++c) {
        if (cls >= 10) {
            slots[dsc_slot::faceClassMeans + c] = w[c];
        } else if (cls < 1) {
            slots[dsc_slot::faceClassMeans + c] = slots[kGlobal[c]];
        } else {
            // The face mean weighs class times mean level against 1 for the image mean. Class 6
            // and level 2 make 12, so 50 for the image and 100 for the face give 1250 / 13 = 96.
            const std::int64_t m = std::int64_t{cls} * slots[dsc_slot::meanFaceLevel];
            slots[dsc_slot::faceClassMeans + c] = Quotient(slots[kGlobal[c]] + w[c] * m, m + 1);
        }
    }
}

// The face luminance over the lighter parts of each box's range, and the face density chosen
// from them.
void FaceDensityChoice(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                       FaceBoxes boxes, int faces, const FaceRange* ranges, Slots slots) {
    const std::int64_t n = std::int64_t{width} * height;
    Sums set[3];
    for (int i = 0; i < faces; ++i) {
        const BoxSpan s = Inside(boxes[i], width, height);
        // The bounds follow each box's own range. For luminances 50 to 150 they are 130, 100 and
        // 60, which drops the darkest fifth, the darker half, and all but the lightest tenth.
        const int r = ranges[i].maxY - ranges[i].minY;
        const int a = ranges[i].maxY - r / 5;
        const int mid = ranges[i].maxY - r / 2;
        const int b = ranges[i].minY + r / 10;
        for (int y = s.y0; y <= s.y1; ++y) {
            for (int x = s.x0; x <= s.x1; ++x) {
                const int v = plane[y * width + x];
                // The bounds never rise from a to mid to b, so the sets are nested and a pixel
                // that fails one test can skip the rest. In a box of uniform luminance no pixel
                // passes the first.
                if (v >= a) continue;
                set[0].y += v;
                ++set[0].n;
                if (v >= mid) continue;
                set[1].y += v;
                ++set[1].n;
                if (v >= b) continue;
                set[2].y += v;
                ++set[2].n;
            }
        }
    }
    if (set[0].n > 0) slots[dsc_slot::faceLumaNoDarkest] = Quotient(set[0].y, set[0].n);
    if (set[1].n > 0) slots[dsc_slot::faceLumaLighter] = Quotient(set[1].y, set[1].n);
    if (set[2].n > 0) slots[dsc_slot::faceLumaLightest] = Quotient(set[2].y, set[2].n);
    // Both shares are measured against the whole image, not the face area.
    const std::int32_t r1 = PerMille(set[0].n, n);
    const std::int32_t r2 = PerMille(set[1].n, n);
    slots[dsc_slot::faceLighterPerMille] = r2;
    if (r2 >= 10) {
        slots[dsc_slot::faceDensity] = slots[dsc_slot::faceLumaLighter];
    } else if (r2 < 3) {
        slots[dsc_slot::faceDensity] = slots[dsc_slot::faceLumaNoDarkest];
    } else {
        // Reached with r2 from 3 to 9, so the divisor is not 0. Shares of 12 and 7 give 1.71, and
        // the two means are averaged: 90 and 80 become 85. A ratio of 2 or more takes the broader
        // set, one up to 1.5 the lighter set.
        const double q = static_cast<double>(r1) / r2;
        slots[dsc_slot::faceDensity] =
            q >= 2.0
                ? slots[dsc_slot::faceLumaNoDarkest]
                : (q > 1.5
                       ? (slots[dsc_slot::faceLumaNoDarkest] + slots[dsc_slot::faceLumaLighter]) / 2
                       : slots[dsc_slot::faceLumaLighter]);
    }
}

}  // namespace

std::int32_t FaceDensityStats(const std::uint8_t* rgb, const std::uint8_t* plane,
                              std::int32_t width, std::int32_t height, FaceBoxes boxes,
                              Slots slots) {
    // Needs the image means from GlobalDensityStats and the face share from FaceWeightedStats
    // already in the slots.
    const int faces = std::clamp(slots[dsc_slot::faceCount], 0, kMaxFaces);
    FaceRange ranges[kMaxFaces];
    std::int32_t weighted[4] = {0, 0, 0, 0};
    if (faces > 0) FaceBoxStats(rgb, plane, width, height, boxes, faces, slots, ranges, weighted);
    // Runs without faces too, so that the blended slots then take the image means.
    BlendFaceMeans(weighted, slots);
    FaceDensityChoice(plane, width, height, boxes, faces, ranges, slots);
    return 0;
}

}  // namespace qoro
