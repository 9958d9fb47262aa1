/*
 * Finds near-neutral areas at the bright and dark ends of a small image and marks them in a map.
 * The image is averaged into a centred grid of square cells; cells with extreme level and little
 * colour become seeds, and each seed spreads to neighbours of similar colour. If the labelled
 * share comes out too small or too large, the thresholds are retuned and the search runs once more
 * from scratch. Labels, grades, chroma and the list of labelled cells live in the caller's work
 * structure, so classification must precede growth, and the map is written only after a pass
 * succeeds.
 */
#include "camera/neutral_region_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "camera/analysis_image.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

constexpr int kLevels = 1024;

// The row stride is the full grid side, not cellsAcross, and all per-cell arrays of the work
// structure and the grid share this index.
int Cell(int row, int column) {
    return row * kNeutralGridSide + column;
}

// Averages each cell's pixels after inverting the bytes, so a small byte gives a large cell value,
// towards the bright end. Expects cell size, counts and origin to be set already.
void FillCellGrid(const std::uint8_t* image, int width, const NeutralSearchWork& work,
                  NeutralCellGrid* grid) {
    const int s = work.cellSize;
    for (int row = 0; row < work.cellsDown; ++row) {
        for (int column = 0; column < work.cellsAcross; ++column) {
            std::int32_t sum[3] = {0, 0, 0};
            for (int y = 0; y < s; ++y) {
                const std::uint8_t* p =
                    image + (static_cast<std::size_t>(work.originY + row * s + y) * width +
                             work.originX + column * s) *
                                3;
                for (int x = 0; x < s; ++x, p += 3)
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += 255 - p[ch];
            }
            // Multiplying by 4 before the division keeps two fractional bits: a 2 x 2 cell with
            // sum 45 has mean 11.25 and is stored as 45. The largest value is 1020, which fits the
            // 1024 levels.
            for (int ch = 0; ch < 3; ++ch)
                grid->value[Cell(row, column)][ch] =
                    static_cast<std::int16_t>(4 * sum[ch] / (s * s));
        }
    }
}

// Writes the negated label over the whole pixel area of each labelled cell, replacing what the map
// held there. Map rows are kAnalysisSide apart, so the image may not be wider than that.
void MarkRegions(NeutralSearchWork* work) {
    const int s = work->cellSize;
    for (int row = 0; row < work->cellsDown; ++row) {
        for (int column = 0; column < work->cellsAcross; ++column) {
            const std::uint8_t label = work->label[Cell(row, column)];
            if (label != kNeutralBright && label != kNeutralDark) continue;
            for (int y = 0; y < s; ++y) {
                std::int8_t* m = work->map + (work->originY + row * s + y) * kAnalysisSide +
                                 work->originX + column * s;
                std::fill_n(m, s, static_cast<std::int8_t>(-label));
            }
        }
    }
}

// Per mille of all cells, rounded down: 30 of 2,000 gives 15. The test for no cells guards the
// division.
std::int32_t LabelledShare(const NeutralSearchWork& work) {
    const std::int32_t cells = work.cellsAcross * work.cellsDown;
    if (work.labelledCount == 0 || cells == 0) return 0;
    return work.labelledCount * 1000 / cells;
}

// Does no bounds check; callers compare labelledCount with their limit. Seeds come first in the
// list and grown cells follow.
void Append(NeutralSearchWork* work, int row, int column) {
    work->seedRow[work->labelledCount] = static_cast<std::int16_t>(row);
    work->seedColumn[work->labelledCount] = static_cast<std::int16_t>(column);
    ++work->labelledCount;
}

// One pass: classify with a..d, grow with e, f; the labelled share or a failure code.
std::int32_t SearchPass(const NeutralCellGrid& grid, NeutralSearchWork* work,
                        const NeutralTuning& t, std::int32_t* brightShare,
                        std::int32_t* darkShare) {
    std::int32_t code =
        ClassifyNeutralCells(grid, work, t.a, t.b, t.c, t.d, brightShare, darkShare);
    if (code != 0) return code;
    code = GrowNeutralRegions(work, t.e, t.f);
    if (code != 0) return code;
    return LabelledShare(*work);
}

}  // namespace

NeutralTuning RetuneNeutralSearch(std::int32_t r, std::int32_t sb, std::int32_t sd) {
    NeutralTuning t;
    // A share from 10 to 600 per mille keeps the default tuning.
    if (r >= 10 && r <= 600) return t;
    if (r > 600) {
        if (sb + sd < 10) {
            // Few seeds but a large result means growth did the spreading, so only the growth
            // thresholds drop: sb = 4 and sd = 3 give e = -4 and f = -3.
            t.e = std::clamp(-sb, -40, 0);
            t.f = std::clamp(-sd, -70, 0);
        } else if (sb + sd < 80) {
            // Works as a switch: a seed share of 1 or more lowers that seed threshold by the full
            // 10, a share of 0 leaves it alone.
            t.a = std::clamp(-10 * sb, -10, 0);
            t.b = std::clamp(-10 * sd, -10, 0);
            t.e = std::clamp(-sb, -40, 0);
            t.f = std::clamp(-sd, -70, 0);
        } else {
            // With many seeds everything tightens in proportion: sb = 100 and sd = 60 give d = 2,
            // a = -20, b = 0, e = -80 and f = -60.
            t.c = std::clamp(1 - sb / 10, 1, 10);
            t.d = std::clamp(3 - sd / 10, 2, 20);
            t.a = std::clamp(80 - sb, -40, 0);
            t.b = std::clamp(80 - sd, -80, 0);
            t.e = std::clamp(-sb, -80, 0);
            t.f = std::clamp(-sd, -160, 0);
        }
        return t;
    }
    // Too little was found, so all limits loosen. The order matters, since a and b use the new c
    // and d, and e and f use all of them: sb = sd = 0 gives c = 31, d = 33, a = b = 60, e = 209
    // and f = 207.
    t.c = std::clamp(31 - sb, 1, 50);
    t.d = std::clamp(33 - sd, 3, 60);
    t.a = std::clamp(100 - (t.c / 2 + sb), 0, 60);
    t.b = std::clamp(100 - (t.d / 2 + sd), 0, 60);
    t.e = std::clamp(300 - (sb + t.c + t.a), 0, 300);
    t.f = std::clamp(300 - (sd + t.d + t.b), 0, 300);
    return t;
}

std::int32_t NeutralRegionSearch(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                                 NeutralSearchWork* work) {
    // Narrower images get smaller cells: one exactly half of kAnalysisSide wide gives 5 - 2 = 3.
    // width must not be 0.
    int s = width >= kAnalysisSide ? 4 : std::clamp(5 - kAnalysisSide / width, 1, 4);
    // Each side can enlarge the cell by one step only, so the image must be small enough for the
    // grid to hold it after that.
    if (width / s > kNeutralGridSide) ++s;
    int h = height / s;
    if (h > kNeutralGridSide) {
        ++s;
        h = height / s;
    }
    // Taken last because the height test may have changed s after the width was checked.
    const int w = width / s;
    work->cellSize = s;
    work->cellsDown = h;
    work->cellsAcross = w;
    // Pixels that fill no whole cell are split between both borders: width 103 with 25 cells of 4
    // starts at 1 and leaves 2 on the right.
    work->originX = (width - s * w) / 2;
    work->originY = (height - s * h) / 2;

    auto* grid = static_cast<NeutralCellGrid*>(KernelAlloc(sizeof(NeutralCellGrid)));
    if (!grid) return kNeutralNoMemory;
    FillCellGrid(image, width, *work, grid);

    std::int32_t brightShare = 0;
    std::int32_t darkShare = 0;
    std::int32_t r = SearchPass(*grid, work, NeutralTuning{}, &brightShare, &darkShare);
    // Failure codes are negative and are not retried. The second result stands even if its share
    // is again outside 10..600.
    if (r >= 0 && (r < 10 || r > 600)) {
        const NeutralTuning t = RetuneNeutralSearch(r, brightShare, darkShare);
        r = SearchPass(*grid, work, t, &brightShare, &darkShare);
    }
    KernelFree(grid);
    // Leaving before MarkRegions keeps the map as it was when the search fails.
    if (r < 0) return r;
    MarkRegions(work);
    return r;
}

// Takes the bright and dark reference levels from the histogram, then grades every cell between
// them and picks the seeds. Old labels and the list are cleared first, which lets a second pass
// start afresh. The shares are per mille, at least 1 once a seed exists and at most 990.
std::int32_t ClassifyNeutralCells(const NeutralCellGrid& grid, NeutralSearchWork* work,
                                  std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                                  std::int32_t* brightShare, std::int32_t* darkShare) {
    std::memset(work->label, kNeutralNone, sizeof work->label);
    work->labelledCount = 0;
    const int w = work->cellsAcross;
    const int h = work->cellsDown;
    const int cells = w * h;
    std::int32_t histogram[kLevels] = {};
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const std::int16_t* v = grid.value[Cell(row, column)];
            const int y = (std::clamp<int>(v[0], 0, 1023) + std::clamp<int>(v[1], 0, 1023) +
                           std::clamp<int>(v[2], 0, 1023)) /
                          3;
            ++histogram[y];
        }
    }
    HistogramTailMeans(histogram, cells, &work->topLevel, &work->bottomLevel, c, d);
    const int top = work->topLevel;
    const int bottom = work->bottomLevel;
    // Also keeps the divisor of the grade below from being 0. The caller's shares are left as they
    // were.
    if (top == bottom) return kNeutralFlatGrid;

    const int hh = h / 2;
    const int hw = w / 2;
    // A threshold of 0 rules out bright seeds altogether, because spread is not negative.
    const int t1 = work->brightImage == 1 ? 0 : a + 100;
    const int t2 = b + 200;
    const int limit = cells * 97 / 100;
    int bright = 0;
    int dark = 0;
    for (int row = 0; row < h; ++row) {
        for (int column = 0; column < w; ++column) {
            const int i = Cell(row, column);
            int value[3];
            for (int ch = 0; ch < 3; ++ch) value[ch] = std::clamp<int>(grid.value[i][ch], 0, 1023);
            const int y = (value[0] + value[1] + value[2]) / 3;
            // Position between the reference levels: with bottom 100 and top 900, y = 500 gives
            // 400 x 3000 / 800 = 1500.
            const int grade = std::clamp((y - bottom) * 3000 / (top - bottom), 0, 2999);
            work->grade[i] = static_cast<std::int16_t>(grade);
            int chroma[3];
            for (int ch = 0; ch < 3; ++ch) {
                chroma[ch] = (value[ch] - bottom) * 1000 / 512;
                work->chroma[i][ch] = static_cast<std::int16_t>(chroma[ch]);
            }
            const int m = (chroma[0] + chroma[1] + chroma[2]) / 3;
            int spread = 0;
            // Squared distance of the channels from their mean: chroma 300, 310, 320 gives 100 + 0
            // + 100 = 200, and equal channels give 0.
            for (int ch = 0; ch < 3; ++ch) spread += (chroma[ch] - m) * (chroma[ch] - m);
            spread = std::clamp(spread, 0, 9999);

            int weight = 30;
            // The weight falls from the centre outwards, so central cells must be more neutral to
            // pass. On a 24 x 24 grid a spread of 80 becomes 192 at the centre (weight 120) but 92
            // in the first corner (weight 58). The size test keeps the divisor above 0.
            if (hh + hw >= 7)
                weight = std::clamp(
                    130 - (std::abs(column - hw) * hh + std::abs(row - hh) * hw) / ((hh + hw) / 6),
                    30, 120);
            spread = spread * weight / 50;
            work->spread[i] = spread;
            // Only the outer ends of the 0..2999 grade range can seed. The count test stops
            // labelling at 97 % of the cells, which GrowNeutralRegions then reports as a failure.
            if (spread < t1 && grade > 2900 && work->labelledCount < limit) {
                work->label[i] = kNeutralBright;
                Append(work, row, column);
                ++bright;
            } else if (spread < t2 && grade < 200 && work->labelledCount < limit) {
                work->label[i] = kNeutralDark;
                Append(work, row, column);
                ++dark;
            }
        }
    }
    *brightShare = bright > 0 ? std::clamp(bright * 1000 / cells, 1, 990) : 0;
    *darkShare = dark > 0 ? std::clamp(dark * 1000 / cells, 1, 990) : 0;
    return 0;
}

// Spreads each seed's label breadth-first over the eight neighbours of every queued cell, using
// the grades and chroma left by ClassifyNeutralCells.
std::int32_t GrowNeutralRegions(NeutralSearchWork* work, std::int32_t e, std::int32_t f) {
    const int w = work->cellsAcross;
    const int h = work->cellsDown;
    const int limit = h * 97 * w / 100;
    // A zero-entry queue is still a block of its own: a limit of 0 ends at the seed check.
    auto* queueRow = static_cast<std::int16_t*>(KernelAllocArray(limit, sizeof(std::int16_t)));
    auto* queueColumn = static_cast<std::int16_t*>(KernelAllocArray(limit, sizeof(std::int16_t)));
    // Frees both queues on every return below, including the one where only a single allocation
    // succeeded.
    const KernelBlocksOnExit<2> release{{queueRow, queueColumn}};
    if (!queueRow || !queueColumn) return kNeutralNoMemory;
    // Past this test limit is at least 1, so the first queue entry has room.
    if (work->labelledCount >= limit) return kNeutralSeedsAtLimit;

    auto growthWeight = [&](int row, int column) {
        return std::clamp(
            (h / 2) / 2 + 100 - 2 * (std::abs(column - w / 2) + std::abs(row - h / 2)), 30, 80);
    };
    // Fixed before the loop because Append extends the same list; grown cells are expanded through
    // the queue and need no turn as seeds.
    const int seeds = work->labelledCount;
    for (int seed = 0; seed < seeds; ++seed) {
        const int seedRow = work->seedRow[seed];
        const int seedColumn = work->seedColumn[seed];
        if (seedRow < 0 || seedRow >= h || seedColumn < 0 || seedColumn >= w) continue;
        const std::uint8_t label = work->label[Cell(seedRow, seedColumn)];
        // Squared distances: with e = f = 0 and weight 50, a bright step may differ by 60 in
        // chroma and a dark one by 120.
        const int threshold = label == kNeutralBright ? 3600 + e : 14400 + f;
        int head = 0;
        int tail = 0;
        queueRow[tail] = static_cast<std::int16_t>(seedRow);
        queueColumn[tail++] = static_cast<std::int16_t>(seedColumn);
        while (head < tail) {
            const int row = queueRow[head];
            const int column = queueColumn[head++];
            const int c = Cell(row, column);
            const int weight = growthWeight(row, column);
            for (int nr = row - 1; nr <= row + 1; ++nr) {
                for (int nc = column - 1; nc <= column + 1; ++nc) {
                    if (nr < 0 || nr >= h || nc < 0 || nc >= w) continue;
                    const int n = Cell(nr, nc);
                    if (work->label[n] != kNeutralNone) continue;
                    // Keeps each region in its own half of the grade range; a cell at exactly 1500
                    // joins neither.
                    const bool qualifies =
                        label == kNeutralBright ? work->grade[n] > 1500 : work->grade[n] < 1500;
                    if (!qualifies) continue;
                    int distance = 0;
                    for (int ch = 0; ch < 3; ++ch) {
                        // Compared with the neighbouring cell that was reached, not with the seed,
                        // so a region can follow a gradual colour change.
                        const int delta = work->chroma[n][ch] - work->chroma[c][ch];
                        distance += delta * delta;
                    }
                    distance = distance * weight / 50;
                    if (distance > threshold) continue;
                    // Labelling on entry keeps a cell from being queued twice, so a queue holds no
                    // more entries than there are labelled cells and fits its limit.
                    work->label[n] = label;
                    queueRow[tail] = static_cast<std::int16_t>(nr);
                    queueColumn[tail++] = static_cast<std::int16_t>(nc);
                    Append(work, nr, nc);
                    // Growth over nearly the whole grid counts as a failure, not a region, and the
                    // labels are wiped. The list and labelledCount keep their contents until the
                    // next classification.
                    if (work->labelledCount >= limit - 1) {
                        std::memset(work->label, kNeutralNone, sizeof work->label);
                        return kNeutralGrowthFull;
                    }
                }
            }
        }
    }
    return 0;
}

// Averages the levels of the topShare and bottomShare per mille of cells at each end of the
// histogram; the bin that reaches the target counts in full.
void HistogramTailMeans(const std::int32_t* histogram, std::int32_t count, std::int32_t* top,
                        std::int32_t* bottom, std::int32_t topShare, std::int32_t bottomShare) {
    const std::int64_t topTarget = static_cast<std::int64_t>(count) * topShare / 1000;
    std::int64_t running = 0;
    std::int64_t weighted = 0;
    int bin = kLevels - 1;
    // With a target of 0 the walk stops at the first bin; if that is empty, running stays 0 and
    // the bin number itself becomes the level.
    for (; bin >= 1; --bin) {
        running += histogram[bin];
        weighted += static_cast<std::int64_t>(histogram[bin]) * bin;
        if (running >= topTarget) break;
    }
    // The mean is rounded down and raised by 1: for 2,000 cells and share 5 the target is 10, and
    // 6 cells at 1000 with 8 at 990 give 13920 / 14 = 994, so 995.
    if (bin < 1) bin = 1;
    *top = running == 0 ? bin : static_cast<std::int32_t>(weighted / running + 1);

    // The same walk from the dark end, but it includes bin 0 and adds no 1 to the mean.
    const std::int64_t bottomTarget = static_cast<std::int64_t>(count) * bottomShare / 1000;
    running = 0;
    weighted = 0;
    bin = 0;
    for (; bin < kLevels; ++bin) {
        running += histogram[bin];
        weighted += static_cast<std::int64_t>(histogram[bin]) * bin;
        if (running >= bottomTarget) break;
    }
    if (bin >= kLevels) bin = kLevels - 1;
    *bottom = running == 0 ? bin : static_cast<std::int32_t>(weighted / running);
}

}  // namespace qoro
