/*
 * Turns the camera analysis image into scene statistics: luminance shares and points, colour
 * spread bands, dense colour classes, figures for a 5 x 4 grid of cells, and exposure values from
 * the Exif tags. DscRegionAnalysis drives it: it copies the caller's slots, derives exposure and
 * the gray balance level, lays the pixels out in a landscape work image, runs the statistics over
 * that, and copies the slots back at the end. The slot array is the shared state. Later steps read
 * slots that earlier ones wrote, and the channel means, light points and face figures must already
 * be there on entry, so the order of calls matters.
 */
#include "camera/region_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera/analysis_image.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

using Slots = std::span<std::int32_t, kSceneSlots>;
using LevelHistogram = std::array<std::int64_t, 256>;

constexpr int kWorkSide = kAnalysisSide;
constexpr int kGridColumns = 5;
constexpr int kGridRows = 4;
constexpr int kCells = kGridColumns * kGridRows;

// Work pixel {R, G, B, luminance density}; only short rows of long pixels are used.
struct WorkImage {
    // Rows are always 190 pixels apart, whatever the frame size, so an index must use kWorkSide
    // and not the long side.
    std::uint8_t px[kWorkSide * kWorkSide][4];
    const std::uint8_t* At(int row, int column) const { return px[row * kWorkSide + column]; }
};

// The used part of the work image, with longSide across the columns and shortSide down the rows.
// Count() is the divisor of most shares here, so both sides must be at least 1 before the
// statistics run.
struct Frame {
    const WorkImage& work;
    int longSide;
    int shortSide;
    std::int64_t Count() const { return std::int64_t{longSide} * shortSide; }
};

// Truncates towards zero, and b must not be 0. Callers see to that with a checked frame size, cell
// sides of at least 1, or a test of the count.
std::int32_t Div(std::int64_t a, std::int64_t b) {
    return static_cast<std::int32_t>(a / b);
}

// The largest channel less the smallest (what sorting the three would give as last less first).
int Spread(const std::uint8_t* p) {
    return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
}

// The first bin, upward from 0, where the running count exceeds the threshold (255 at most).
int FirstAbove(const LevelHistogram& h, std::int64_t threshold) {
    std::int64_t running = 0;
    // The test is strictly greater, so a threshold of 0 gives the lowest occupied bin. Bin 255 is
    // never added, as it is the answer once all the others fail.
    for (int b = 0; b < 255; ++b) {
        running += h[b];
        if (running > threshold) return b;
    }
    return 255;
}

// The same walking down from 255 (0 at least).
int LastAbove(const LevelHistogram& h, std::int64_t threshold) {
    std::int64_t running = 0;
    for (int b = 255; b > 0; --b) {
        running += h[b];
        if (running > threshold) return b;
    }
    return 0;
}

std::int64_t Fraction(std::int64_t n, double share) {
    return static_cast<std::int64_t>(static_cast<double>(n) * share);
}

// trunc(n x 0.001 x k), multiplied in that order.
std::int64_t PerMilleShare(std::int64_t n, int k) {
    // Each product is rounded as a double before the truncation, so another grouping of the
    // factors could fall just under a whole number and give a threshold one lower.
    return static_cast<std::int64_t>(static_cast<double>(n) * 0.001 * k);
}

// Copies the image so that its long side runs along the columns. A portrait image is turned a
// quarter counter-clockwise: with width 3 and height 4, the top right pixel (x 2, y 0) goes to row
// 0, column 0. Its former top edge is then the left side and its former right edge the top, which
// is what the left, right, upper and lower statistics refer to.
void FillWorkImage(const CameraAnalysisImage& a, bool portrait, WorkImage* work) {
    std::memset(work, 0, sizeof(WorkImage));
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const int row = portrait ? a.width - 1 - x : y;
            const int column = portrait ? y : x;
            std::uint8_t* w = work->px[row * kWorkSide + column];
            const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
            std::memcpy(w, a.rgb + i * 3, 3);
            w[3] = a.plane[i];
        }
    }
}

// Builds one histogram of the fourth byte and reads all the figures from it. blackShare is a
// percentage, while the shares above and below a level are per mille.
void RegionLuminanceStats(const Frame& f, Slots slots) {
    LevelHistogram h{};
    std::int64_t sum = 0;
    for (int y = 0; y < f.shortSide; ++y)
        for (int x = 0; x < f.longSide; ++x) {
            const int v = f.work.At(y, x)[3];
            ++h[v];
            sum += v;
        }
    const std::int64_t n = f.Count();
    slots[dsc_slot::blackShare] = h[0] >= 1 ? Div(h[0] * 100, n) : 0;
    auto countWhere = [&](auto test) {
        std::int64_t c = 0;
        for (int b = 0; b < 256; ++b)
            if (test(b)) c += h[b];
        return Div(c * 1000, n);
    };
    slots[dsc_slot::lumaAbove220] = countWhere([](int b) { return b > 220; });
    slots[dsc_slot::lumaAbove190] = countWhere([](int b) { return b > 190; });
    slots[dsc_slot::lumaAbove160] = countWhere([](int b) { return b > 160; });
    slots[dsc_slot::lumaBelow20] = countWhere([](int b) { return b < 20; });
    slots[dsc_slot::lumaBelow50] = countWhere([](int b) { return b < 50; });
    slots[dsc_slot::lumaBelow80] = countWhere([](int b) { return b < 80; });
    // These bytes are densities, so light points are sought upward from 0 and the dark point
    // downward from 255. With 26,980 pixels the 1 % threshold is 269, and lumaLight is the first
    // level with more than 269 pixels at or below it. lumaRange needs both of its slots written
    // first.
    slots[dsc_slot::lumaLight] = FirstAbove(h, n / 100);
    slots[dsc_slot::lumaLight3] = FirstAbove(h, 3 * n / 100);
    slots[dsc_slot::lumaLight5] = FirstAbove(h, n / 20);
    slots[dsc_slot::lumaDark] = LastAbove(h, 3 * n / 100);
    slots[dsc_slot::lumaRange] = slots[dsc_slot::lumaDark] - slots[dsc_slot::lumaLight];
    slots[dsc_slot::meanLuma] = Div(sum, n);
}

// Weights 0..10 over the frame, falling towards its edges, every second row and column from
// a margin of a twentieth; returns their sum.
std::int64_t CentreWeightMap(std::int32_t* weights, int longSide, int shortSide) {
    // The block arrives uninitialised and the loops below touch only every second row and column,
    // so the skipped entries must be cleared here.
    std::fill_n(weights, kWorkSide * kWorkSide, 0);
    const int sh = std::clamp(shortSide / 3, 1, 64);
    const int sl = std::clamp(longSide / 3, 1, 64);
    std::int64_t total = 0;
    for (int y = shortSide / 20; y < shortSide - shortSide / 20; y += 2) {
        // gy and gx run from about 100 at an edge to 0 a third of the way in (at most 64 pixels),
        // then go negative, which lets one axis offset the other. With sides of 180 and 120 the
        // thirds are 60 and 40: at y 20, x 61, gy is 50 and gx -1, so the weight is 10 - 4 = 6.
        const int gy = y < shortSide / 2 ? (sh - y) * 100 / sh : (y + sh - shortSide) * 100 / sh;
        for (int x = longSide / 20; x < longSide - longSide / 20; x += 2) {
            const int gx = x < longSide / 2 ? (sl - x) * 100 / sl : (x + sl - longSide) * 100 / sl;
            const int w = std::clamp(10 - (gy + gx) / 10, 0, 10);
            weights[y * kWorkSide + x] = w;
            total += w;
        }
    }
    return total;
}

// Histograms the channel spread of every pixel and, apart from that, sums the centre weights of
// the pixels with the full spread of 255.
void ColourSpreadStats(const Frame& f, std::int32_t* weights, Slots slots) {
    const std::int64_t totalWeight = CentreWeightMap(weights, f.longSide, f.shortSide);
    LevelHistogram d{};
    std::int64_t fullWeight = 0;
    for (int y = 0; y < f.shortSide; ++y)
        for (int x = 0; x < f.longSide; ++x) {
            const int s = Spread(f.work.At(y, x));
            ++d[s];
            if (s == 255) fullWeight += weights[y * kWorkSide + x];
        }
    const std::int64_t n = f.Count();
    // Both ends are inclusive and the bands together cover 0..250 without a gap. The levels
    // 251..255 then get one slot each.
    constexpr int kBands[][2] = {{0, 5},     {6, 25},    {26, 50},   {51, 75},
                                 {76, 100},  {101, 125}, {126, 150}, {151, 175},
                                 {176, 200}, {201, 225}, {226, 250}};
    for (int i = 0; i < 11; ++i) {
        std::int64_t c = 0;
        for (int b = kBands[i][0]; b <= kBands[i][1]; ++b) c += d[b];
        slots[dsc_slot::spreadPerMille + i] = Div(c * 1000, n);
    }
    for (int i = 0; i < 5; ++i) slots[dsc_slot::spreadTopPerMille + i] = Div(d[251 + i] * 1000, n);
    // A non-zero fullWeight is part of totalWeight, so the divisor cannot be 0 here. Otherwise the
    // slot keeps the value it had on entry.
    if (fullWeight != 0) slots[dsc_slot::centreSpreadTop] = Div(fullWeight * 1000, totalWeight);
}

// The slot of a dense coloured pixel: the first class whose test it passes.
int ColourClassSlot(int r, int g, int b) {
    const int m = (r + g + b) / 3;
    const int hi = std::max({r, g, b});
    const int lo = std::min({r, g, b});
    // The order of the tests decides the class, since later ones are wider. (250, 60, 60) has a
    // mean of 123 and returns 359, yet it would also pass the tests for 353 and 356. The results
    // are absolute slot numbers 350..366, from which the caller subtracts denseColourClasses to
    // index 17 counters, so the numbers and that base must change together.
    if (hi - lo <= 30) return 365;
    if (r >= m && g < 70 && b < 70) return 359;
    if (r >= 190 && g < 150 && b < 150) return 360;
    if (r < 70 && g >= m && b < 70) return 361;
    if (r < 150 && g >= 190 && b < 150) return 362;
    if (r < 70 && g < 70 && b >= m) return 363;
    if (r < 150 && g < 150 && b >= 190) return 364;
    if (r < 150 && g == 255 && b == 255) return 352;
    if (r < 70 && (g >= m || b >= m)) return 350;
    if (r < 150 && (g >= 190 || b >= 190)) return 351;
    if (r == 255 && g < 150 && b == 255) return 355;
    if ((r >= m || b >= m) && g < 70) return 353;
    if ((r >= 190 || b >= 190) && g < 150) return 354;
    if (r == 255 && g == 255 && b < 150) return 358;
    if ((r >= m || g >= m) && b < 70) return 356;
    // What is left is split here: (200, 180, 120) ends as 357, while (200, 180, 160) gives 366
    // because its blue reaches 150.
    if ((r < 190 && g < 190) || b >= 150) return 366;
    return 357;
}

void DenseColourClasses(const Frame& f, Slots slots) {
    std::array<std::uint64_t, 17> count{};  // from dsc_slot::denseColourClasses on
    for (int y = 0; y < f.shortSide; ++y)
        for (int x = 0; x < f.longSide; ++x) {
            const std::uint8_t* p = f.work.At(y, x);
            // A pixel counts only with a largest channel of at least 170 and a mean of at least
            // 110. The shares are still taken of the whole frame, so the 17 slots usually add up
            // to less than 1,000.
            if (std::max({p[0], p[1], p[2]}) < 170 || (p[0] + p[1] + p[2]) / 3 < 110) continue;
            ++count[ColourClassSlot(p[0], p[1], p[2]) - dsc_slot::denseColourClasses];
        }
    const auto n = static_cast<std::uint64_t>(f.Count());
    for (int i = 0; i < 17; ++i)
        slots[dsc_slot::denseColourClasses + i] = static_cast<std::int32_t>(count[i] * 1000 / n);
}

struct CellGrid {
    int cw, ch, ox, oy;
};

// Cells are equal in size and the pixels left over are split between the two margins: 190 x 142
// gives cells of 38 x 35 with ox 0 and oy 1. Sides shorter than the grid still get cells of 1
// pixel, which then reach past the frame.
CellGrid MakeCellGrid(int longSide, int shortSide) {
    CellGrid g;
    g.cw = std::clamp(longSide / 5, 1, 38);
    g.ch = std::clamp(shortSide / 4, 1, 48);
    g.ox = std::max((longSide - 5 * g.cw) / 2, 0);
    g.oy = std::max((shortSide - 4 * g.ch) / 2, 0);
    return g;
}

// Three channel histograms and their pixel count.
struct ChannelHistograms {
    LevelHistogram h[3] = {};
    std::int64_t count = 0;
    void Add(const std::uint8_t* p) {
        for (int c = 0; c < 3; ++c) ++h[c][p[c]];
        ++count;
    }
};

// For R, G, B in turn the points of the 0.3 %, 1 % and 3 % shares, into nine slots.
void ChannelPoints(const ChannelHistograms& c, Slots slots, int first) {
    const std::int64_t t[3] = {Fraction(c.count, 0.003), Fraction(c.count, 0.01),
                               Fraction(c.count, 0.03)};
    for (int ch = 0; ch < 3; ++ch)
        for (int k = 0; k < 3; ++k) slots[first + 3 * ch + k] = FirstAbove(c.h[ch], t[k]);
}

// Sorts the pixels into three classes by spread (below 5, below 25, the rest), then takes points
// from the third class, over the whole frame and inside a margin of a tenth. A second walk fills
// the histogram and means of each cell, which RegionGridStats goes on to combine.
void SpreadClassAndCellStats(const Frame& f, const CellGrid& g,
                             std::array<LevelHistogram, kCells>& cellHistograms, Slots slots) {
    const int mx = f.longSide / 10;
    const int my = f.shortSide / 10;
    std::int64_t count[3] = {0, 0, 0};
    std::int64_t sum[3][3] = {};
    ChannelHistograms colourful, central;
    for (int y = 0; y < f.shortSide; ++y)
        for (int x = 0; x < f.longSide; ++x) {
            const std::uint8_t* p = f.work.At(y, x);
            const int s = Spread(p);
            const int cls = s < 5 ? 0 : (s < 25 ? 1 : 2);
            ++count[cls];
            for (int c = 0; c < 3; ++c) sum[cls][c] += p[c];
            if (cls != 2) continue;
            colourful.Add(p);
            if (x >= mx && x < f.longSide - mx && y >= my && y < f.shortSide - my) central.Add(p);
        }
    const std::int64_t n = f.Count();
    for (int cls = 0; cls < 3; ++cls) {
        if (count[cls] > 0) {
            slots[dsc_slot::spreadClassShare + cls] = Div(count[cls] * 100, n);
            for (int c = 0; c < 3; ++c)
                slots[dsc_slot::spreadClassMeans + 3 * cls + c] = Div(sum[cls][c], count[cls]);
        } else {
            // An empty class has no mean to divide out, so it takes the frame's channel means,
            // which must be in the slots on entry. Its share slot is not written.
            for (int c = 0; c < 3; ++c)
                slots[dsc_slot::spreadClassMeans + 3 * cls + c] = slots[dsc_slot::meanRed + c];
        }
    }

    // -1 marks points that were not measured, as a real point lies in 0..255.
    for (int s = dsc_slot::vividPoints; s <= dsc_slot::vividDarkest3; ++s) slots[s] = -1;
    // Needs a share of at least 30 % and enough pixels for the 0.3 % threshold to reach 1: 333
    // pixels truncate to 0, 334 give 1.
    if (slots[dsc_slot::spreadClassShare + 2] > 29 && Fraction(colourful.count, 0.003) > 0) {
        ChannelPoints(colourful, slots, dsc_slot::vividPoints);
        slots[dsc_slot::vividDarkest3] =
            std::min({slots[dsc_slot::vividPoints + 2], slots[dsc_slot::vividPoints + 5],
                      slots[dsc_slot::vividPoints + 8]});
    }
    for (int s = 0; s < 9; ++s) slots[dsc_slot::centreVividPoints + s] = -1;
    const std::int64_t centralPixels = std::int64_t{f.longSide - 2 * mx} * (f.shortSide - 2 * my);
    slots[dsc_slot::centreVividPerMille] =
        central.count == 0 || centralPixels == 0 ? 0 : Div(central.count * 1000, centralPixels);
    if (slots[dsc_slot::centreVividPerMille] > 50 && Fraction(central.count, 0.003) > 0)
        ChannelPoints(central, slots, dsc_slot::centreVividPoints);

    // Every cell makes exactly this many reads, since a position outside the frame is clamped and
    // read again rather than skipped. The divisor therefore holds for tiny frames as well.
    const std::int64_t cellPixels = std::int64_t{g.cw} * g.ch;
    for (int r = 0; r < kGridRows; ++r)
        for (int c = 0; c < kGridColumns; ++c) {
            const int i = r * kGridColumns + c;
            LevelHistogram& h = cellHistograms[i];
            // The caller passes the array uninitialised, so each histogram must be cleared before
            // counting.
            h.fill(0);
            std::int64_t red = 0, green = 0, luminance = 0;
            for (int dy = 0; dy < g.ch; ++dy) {
                // A row or column past the frame reads the nearest one inside it.
                const int y = std::clamp(g.oy + r * g.ch + dy, 0, f.shortSide - 1);
                for (int dx = 0; dx < g.cw; ++dx) {
                    const int x = std::clamp(g.ox + c * g.cw + dx, 0, f.longSide - 1);
                    const std::uint8_t* p = f.work.At(y, x);
                    red += p[0];
                    green += p[1];
                    luminance += p[3];
                    ++h[p[3]];
                }
            }
            slots[dsc_slot::cellRed + i] = Div(red, cellPixels);
            slots[dsc_slot::cellGreen + i] = Div(green, cellPixels);
            slots[dsc_slot::cellLuma + i] = Div(luminance, cellPixels);
        }
}

// Writes one group of slots from s on for a merged histogram whose bins must add up to n. Its mean
// splits the levels in two, and each part gets its own mean.
void CellGroupStats(const LevelHistogram& h, std::int64_t n, int s, Slots slots) {
    std::int64_t weighted = 0;
    for (int i = 0; i < 256; ++i) weighted += i * h[i];
    const int m = Div(weighted, n);
    slots[s + dsc_group::mean] = m;
    std::int64_t below = 0, belowSum = 0, above = 0, aboveSum = 0;
    for (int i = 0; i < 256; ++i) {
        if (i < m) {
            below += h[i];
            belowSum += i * h[i];
        } else {
            above += h[i];
            aboveSum += i * h[i];
        }
    }
    // The mean is truncated and its own level belongs to the upper part, so the lower part can be
    // empty: equal numbers at levels 10 and 11 give a mean of 10 with nothing below. The two lower
    // slots then keep their values.
    if (below > 0) {
        slots[s + dsc_group::lowerMean] = Div(belowSum, below);
        slots[s + dsc_group::lowerShare] = Div(below * 100, n);
    }
    if (above > 0) slots[s + dsc_group::upperMean] = Div(aboveSum, above);
    // darkPoints are found upward from level 0, as lumaLight is, and lightPoints downward from
    // 255, as lumaDark is.
    slots[s + dsc_group::darkPoints] = FirstAbove(h, PerMilleShare(n, 1));
    slots[s + dsc_group::darkPoints + 1] = FirstAbove(h, PerMilleShare(n, 3));
    slots[s + dsc_group::darkPoints + 2] = FirstAbove(h, PerMilleShare(n, 10));
    slots[s + dsc_group::lightPoints] = LastAbove(h, PerMilleShare(n, 10));
    slots[s + dsc_group::lightPoints + 1] = LastAbove(h, PerMilleShare(n, 30));
    slots[s + dsc_group::lightPoints + 2] = LastAbove(h, PerMilleShare(n, 100));
    // The ranges are nested, not separate: the low ones grow from 0..19 to 0..99 and the high ones
    // from 236..255 to 156..255.
    for (int k = 0; k < 5; ++k) {
        std::int64_t low = 0, high = 0;
        for (int i = 0; i < 20 * (k + 1); ++i) low += h[i];
        for (int i = 236 - 20 * k; i < 256; ++i) high += h[i];
        slots[s + dsc_group::lowShares + k] = Div(low * 100, n);
        slots[s + dsc_group::highShares + k] = Div(high * 100, n);
    }
}

std::int32_t RegionGridStats(const Frame& f, Slots slots) {
    const CellGrid g = MakeCellGrid(f.longSide, f.shortSide);
    if (g.cw * g.ch < 1) return -1;
    std::array<LevelHistogram, kCells> cells;
    SpreadClassAndCellStats(f, g, cells, slots);

    // Merges the cells that member accepts. cellCount must equal their number (6 in the centre, 14
    // on the border, 10 in each half), because n is worked out from it and not from the histogram.
    // The black share is returned for the caller to store or drop.
    auto group = [&](auto member, int cellCount, int first) {
        LevelHistogram h{};
        for (int r = 0; r < kGridRows; ++r)
            for (int c = 0; c < kGridColumns; ++c)
                if (member(r, c))
                    for (int i = 0; i < 256; ++i) h[i] += cells[r * kGridColumns + c][i];
        const std::int64_t n = std::int64_t{cellCount} * g.cw * g.ch;
        CellGroupStats(h, n, first, slots);
        return h[0] >= 1 ? Div(h[0] * 100, n) : 0;
    };
    slots[dsc_slot::centreBlackShare] =
        group([](int r, int c) { return r >= 1 && r <= 2 && c >= 1 && c <= 3; }, 6,
              dsc_slot::centreGroup);
    slots[dsc_slot::borderBlackShare] =
        group([](int r, int c) { return r == 0 || r == 3 || c == 0 || c == 4; }, 14,
              dsc_slot::borderGroup);
    group([](int r, int) { return r <= 1; }, 10, dsc_slot::upperGroup);
    group([](int r, int) { return r >= 2; }, 10, dsc_slot::lowerGroup);

    // The differences from here on read slots that the four group calls have just filled.
    // highShares + 3 is the percentage of border pixels at levels 176..255, added to the
    // difference of the means as a plain number.
    slots[dsc_slot::borderCentreContrast] =
        slots[dsc_slot::borderGroup + dsc_group::mean] -
        slots[dsc_slot::centreGroup + dsc_group::mean] +
        slots[dsc_slot::borderGroup + dsc_group::highShares + 3];
    slots[dsc_slot::borderUpperCentreLower] = slots[dsc_slot::borderGroup + dsc_group::upperMean] -
                                              slots[dsc_slot::centreGroup + dsc_group::lowerMean];
    slots[dsc_slot::lowerUpperDelta] = slots[dsc_slot::lowerGroup + dsc_group::upperMean] -
                                       slots[dsc_slot::upperGroup + dsc_group::lowerMean];
    slots[dsc_slot::centreBorderDelta] = slots[dsc_slot::centreGroup + dsc_group::mean] -
                                         slots[dsc_slot::borderGroup + dsc_group::mean];
    // Two columns of four rows make the 8 cells of each side; the middle column is left out. Each
    // side is truncated before the subtraction.
    int left = 0, right = 0;
    for (int r = 0; r < kGridRows; ++r) {
        left += slots[dsc_slot::cellGreen + r * 5] + slots[dsc_slot::cellGreen + r * 5 + 1];
        right += slots[dsc_slot::cellGreen + r * 5 + 3] + slots[dsc_slot::cellGreen + r * 5 + 4];
    }
    slots[dsc_slot::leftRightGreen] = left / 8 - right / 8;
    return 0;
}

// 64-bit hundredths of a rational; unknown past a magnitude of 1,000,000.
constexpr std::int64_t kLargestExposure = 1000000;
std::int32_t Bounded(std::int64_t hundredths) {
    return std::llabs(hundredths) > kLargestExposure ? kUnknownExposure
                                                     : static_cast<std::int32_t>(hundredths);
}
// The range is tested before the cast because converting a double that does not fit the integer is
// undefined.
std::int32_t Bounded(double hundredths) {
    return std::isfinite(hundredths) && std::fabs(hundredths) <= kLargestExposure
               ? static_cast<std::int32_t>(hundredths)
               : kUnknownExposure;
}

double Log2(double x) {
    return std::log(x) / std::log(2.0);
}

}  // namespace

// Ascending bubble sort in place. Each pass moves the largest remaining value to end, and a pass
// without a swap ends the work early. A count of 0 or 1 changes nothing.
std::int32_t SortInts(std::int32_t* values, std::int32_t count) {
    for (std::int32_t end = count - 1; end > 0; --end) {
        bool swapped = false;
        for (std::int32_t i = 0; i < end; ++i)
            if (values[i] > values[i + 1]) {
                std::swap(values[i], values[i + 1]);
                swapped = true;
            }
        if (!swapped) break;
    }
    return count;
}

// Puts brightness, speed, shutter and aperture on the logarithmic APEX scale in hundredths,
// preferring the APEX tags and working from exposure time or f-number when those are absent or
// have a zero denominator.
void DscExifExposure(const DscExifInfo& exif, Slots slots) {
    const bool fired = exif.hasFlash && (exif.flash & 1) != 0;
    // 0 means no flash tag, 1 fired and -1 a tag that says it did not fire; bit 0 of the Exif
    // value holds that.
    const std::int32_t flashState = !exif.hasFlash ? 0 : (fired ? 1 : -1);
    slots[dsc_slot::flashState] = flashState;
    slots[dsc_slot::flashFired] = fired ? 1 : 0;

    std::int32_t b = kUnknownExposure;
    if (exif.hasBrightnessValue && exif.brightnessValue.denominator != 0)
        b = Bounded(std::int64_t{exif.brightnessValue.numerator} * 100 /
                    exif.brightnessValue.denominator);
    // The speed always has a value: without a usable rating it is 500, which is what ISO 100 works
    // out to, as log2(100 / 3.125) = 5.
    std::int32_t s = 500;
    if (exif.hasIsoSpeedRatings && exif.isoSpeedRatings >= 2)
        s = static_cast<std::int32_t>(Log2(exif.isoSpeedRatings / 3.125) * 100.0);
    std::int32_t t = kUnknownExposure;
    if (exif.hasShutterSpeedValue && exif.shutterSpeedValue.denominator != 0)
        t = Bounded(std::int64_t{exif.shutterSpeedValue.numerator} * 100 /
                    exif.shutterSpeedValue.denominator);
    else if (exif.hasExposureTime && exif.exposureTime.numerator != 0 &&
             exif.exposureTime.denominator != 0)
        t = Bounded(-Log2(static_cast<double>(exif.exposureTime.numerator) /
                          exif.exposureTime.denominator) *
                    100.0);
    std::int32_t a = kUnknownExposure;
    if (exif.hasApertureValue && exif.apertureValue.denominator != 0)
        a = Bounded(static_cast<std::int64_t>(std::uint64_t{exif.apertureValue.numerator} * 100 /
                                              exif.apertureValue.denominator));
    else if (exif.hasFNumber && exif.fNumber.numerator != 0 && exif.fNumber.denominator != 0)
        a = Bounded(2.0 *
                    Log2(static_cast<double>(exif.fNumber.numerator) / exif.fNumber.denominator) *
                    100.0);
    // The APEX relation, brightness = shutter + aperture - speed, used only when no brightness was
    // read. A shutter value of 7 and an aperture value of 6 at the default speed give 700 + 600 -
    // 500 = 800.
    if (b == kUnknownExposure && a != kUnknownExposure && t != kUnknownExposure) b = t + a - s;

    slots[dsc_slot::brightnessValue] = b;
    // A brightness of 800 becomes 160. The lower bound of 1 keeps the result apart from the 0 put
    // in the slot of the other flash state, so just one of the two slots is non-zero. A missing
    // flash tag counts as no flash.
    const std::int32_t b5 = std::clamp(b / 5, 1, 255);
    slots[dsc_slot::brightnessNoFlash] = flashState == 1 ? 0 : b5;
    slots[dsc_slot::brightnessFlash] = flashState == 1 ? b5 : 0;
    slots[dsc_slot::makerFlag] = exif.hasMake && std::strncmp(exif.make, "KEST", 4) == 0 ? 1 : 0;
}

// Returns -1..2 from how far red stands above green in the means, together with the red light
// point. The early returns rank above the later tests, so a frame with high green and blue means
// gives 0 whatever its light points or face class.
std::int32_t DscGrayBalanceLevel(std::span<const std::int32_t, kSceneSlots> slots) {
    const int a = slots[dsc_slot::meanRed], g = slots[dsc_slot::meanGreen],
              e = slots[dsc_slot::meanBlue];
    const int pr = slots[dsc_slot::lightRed], pg = slots[dsc_slot::lightGreen],
              pb = slots[dsc_slot::lightBlue];
    // With a red light point of 80 and means of 150 red and 100 green, s is 80 + 50 - 150 = -20.
    // The second test adds the red excess again, 30 is above 0, and the level is 1.
    const int s = pr < 10 && pg < 10 && pb < 10 ? -50 : pr + a - g - 150;
    if (g > 130 && e > 130) return 0;
    int level = 2;
    if (s <= 0) {
        if (s + a - g - 100 <= -100) return 0;
        level = 1;
    }
    if ((pg > 100 || pb > 100) && pb > 10 * pg) return -1;
    const int f = slots[dsc_slot::faceClass];
    if (f >= 7) return 0;
    // The level is 1 or 2 by now, so face classes 4..6 lower it to 0 or 1 and never to -1.
    if (f >= 4) return level - 1;
    return level;
}

// Returns 0 on success and 1 on failure. The statistics collect in a local copy and reach the
// result only at the end, so a failed run hands back none of them.
std::int32_t DscRegionAnalysis(const DscImageRgb16& image, const DscExifInfo& exif,
                               DscSceneResult* result) {
    std::array<std::int32_t, kSceneSlots> copy;
    std::copy_n(result->slot, kSceneSlots, copy.begin());
    CameraAnalysisImage a;
    if (!a.BuildPlane(image)) return 1;
    if (image.width < 1 || image.height < 1) return 1;
    // Each block takes 144,400 bytes. Both start with undefined contents, and FillWorkImage and
    // CentreWeightMap clear them before use.
    auto* work = static_cast<WorkImage*>(KernelAlloc(sizeof(WorkImage)));
    auto* weights =
        static_cast<std::int32_t*>(KernelAllocArray(kWorkSide * kWorkSide, sizeof(std::int32_t)));
    const KernelBlocksOnExit<2> release{{work, weights}};
    if (!work || !weights || !a.BuildImage(image)) return 1;

    // A square image counts as landscape and is copied without a turn.
    const bool portrait = a.width < a.height;
    const Frame f{*work, std::max(a.width, a.height), std::min(a.width, a.height)};
    Slots slots(copy);
    DscExifExposure(exif, slots);
    if (f.longSide < 1 || f.shortSide < 1) return 1;
    const std::int32_t level = DscGrayBalanceLevel(slots);
    result->slot[dsc_slot::grayBalanceLevel] = level;
    slots[dsc_slot::grayBalanceLevelCopy] = level;

    FillWorkImage(a, portrait, work);
    RegionLuminanceStats(f, slots);
    ColourSpreadStats(f, weights, slots);
    DenseColourClasses(f, slots);
    if (RegionGridStats(f, slots) < 0) return 1;

    for (int s = 190; s <= 192; ++s) slots[s] = std::clamp(slots[s], 0, 80);
    // Uses the brightness from DscExifExposure: 800 gives 100, anything up to 700 gives 200, and
    // 1,000 or more gives -100.
    slots[dsc_slot::brightnessRemainder] =
        std::clamp(900 - slots[dsc_slot::brightnessValue], -100, 200);
    slots[dsc_slot::channelSpread] =
        std::max(
            {slots[dsc_slot::meanRed], slots[dsc_slot::meanGreen], slots[dsc_slot::meanBlue]}) -
        std::min({slots[dsc_slot::meanRed], slots[dsc_slot::meanGreen], slots[dsc_slot::meanBlue]});
    slots[dsc_slot::redBlueDelta] = slots[dsc_slot::meanRed] - slots[dsc_slot::meanBlue];
    // Three limited terms add up to -12..30. A range of 205, a centre to border difference of 9
    // and a face share of 40 per mille give 10 + 3 + 3 = 16. The range and the difference come
    // from the luminance and grid steps, which must have run.
    slots[dsc_slot::rangeContrastFaceScore] =
        std::clamp((slots[dsc_slot::lumaRange] - 155) / 5, -5, 20) +
        std::clamp(slots[dsc_slot::centreBorderDelta] / 3, -2, 5) +
        std::clamp((100 - slots[dsc_slot::facePerMille]) / 20, -5, 5);
    std::copy(copy.begin(), copy.end(), result->slot);
    return 0;
}

}  // namespace qoro
