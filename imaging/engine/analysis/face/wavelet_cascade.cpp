/*
 * Turns a patch into a pyramid of small wavelet codes, then filters candidate windows by what they
 * read from it. WaveletImage allocates the pyramid and hands the pixels to CodeLevels, which codes
 * one level, halves its low band and repeats. The cascade takes that pyramid, and for every
 * feature it builds two PointReach objects, looks up a table entry by their two classes and drops
 * windows whose running score falls below the feature's threshold. PointClass computes the same
 * classes directly from coordinates for WaveletFeatureClasses.
 */
#include "face/wavelet_cascade.h"

#include <algorithm>
#include <cstdio>

#include "face/wavelet_code_loops.h"
#include "face/wavelet_pair_loops.h"
#include "kernel/loops/cpu_features.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {

namespace {

// The row is the partner's code, the column the point's. A point code of magnitude 3 keeps its
// class (7 or 13) in every row, while a partner of magnitude 0 (rows 0 and 4) leaves the choice to
// the point, which is why a missing partner can be given code 0. For example, partner 3 with point
// 1 reads entry 25, class 0. Classes end at 13, so 16 * a + b is at most 221.
constexpr std::uint8_t kPairMap[64] = {
    10, 9, 8, 7, 10, 11, 12, 13,  //
    2,  9, 8, 7, 2,  11, 12, 13,  //
    1,  1, 8, 7, 1,  1,  12, 13,  //
    0,  0, 0, 7, 0,  0,  0,  13,  //
    10, 9, 8, 7, 10, 11, 12, 13,  //
    4,  9, 8, 7, 4,  11, 12, 13,  //
    5,  5, 8, 7, 5,  5,  12, 13,  //
    6,  6, 6, 7, 6,  6,  6,  13,
};

void Complain() {
    std::fputs("Error in WaveletImage: malloc error.\n", stderr);
}

std::int64_t* AllocValues(std::size_t count) {
    return static_cast<std::int64_t*>(KernelAllocArray(count, sizeof(std::int64_t)));
}

}  // namespace

std::span<const std::uint8_t, 64> WaveletPairMap() {
    return std::span<const std::uint8_t, 64>(kPairMap);
}

// The row pass writes to the work buffer and the column pass writes back, so values can be both
// input and output. Values are untouched if the allocation fails.
bool SumRect(std::int64_t* values, std::int32_t width, std::int32_t height, std::int32_t win) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::int64_t* work = AllocValues(n);
    if (!work) {
        std::fputs("Error in SumRect: malloc error.\n", stderr);
        return false;
    }
    // Halving rounds down, so win 4 and win 5 both give h = 2 and sum five samples each way.
    const int h = win / 2;
    SumRows<false>(values, work, width, height, h);
    SumColumns(work, values, width, height, h);
    KernelFree(work);
    return true;
}

// Squaring belongs to the row pass alone; the column pass adds what are already sums of squares.
// The input stays unchanged because the result goes to sums.
bool SumRectSquares(const std::int64_t* values, std::int64_t* sums, std::int32_t width,
                    std::int32_t height, std::int32_t win) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    std::int64_t* work = AllocValues(n);
    if (!work) {
        std::fputs("Error in SumRect: malloc error.\n", stderr);
        return false;
    }
    SumRows<true>(values, work, width, height, win / 2);
    SumColumns(work, sums, width, height, win / 2);
    KernelFree(work);
    return true;
}

namespace {

// The code image's levels from the pixels, in samples of type T, each level coded by code.
template <typename T, typename Coder>
bool CodeLevels(const std::uint8_t* pixels, int width, int height, int levels, UcharImage** images,
                Coder code) {
    // Sized for level 0. Later levels are never larger, so the same eight buffers serve them all.
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // b0, b1, the low band, the two local sums, the level image and the two row sums.
    T* buffers[8] = {};
    bool ok = true;
    // The && stops allocating after the first failure. Buffers not reached keep the null of the
    // initialiser, so the cleanup loop passes no indeterminate pointer.
    for (auto& b : buffers) ok = ok && (b = static_cast<T*>(KernelAllocArray(n, sizeof(T))));
    if (!ok) {
        Complain();
        for (T* b : buffers) KernelFree(b);
        return false;
    }
    T* g = buffers[5];
    for (std::size_t i = 0; i < n; ++i) g[i] = pixels[i];
    int W = width, H = height;
    for (int k = 0; k < levels && ok; ++k) {
        // Stored before it is tested, and not released here on failure: the images belong to the
        // caller's pyramid, which frees the levels made so far.
        images[k] = CreateUcharImage(W, H, 2);
        ok = images[k] != nullptr;
        if (ok) code(g, W, H, buffers, images[k]);
        if (!ok || k + 1 == levels) break;
        // The next level image: the low band at every second row and column.
        const T* ll = buffers[2];
        // Rounds up, so 5 gives 3, 4 gives 2 and 1 stays 1. A size therefore never reaches 0, and
        // 2 * j stays at most W - 1.
        const int nextW = (W - 1) / 2 + 1, nextH = (H - 1) / 2 + 1;
        // The level image can be overwritten now because its codes are already made and the source
        // is the separate low band. Rows are packed at the new width, which the next round uses as
        // W.
        for (int r = 0; r < nextH; ++r)
            for (int j = 0; j < nextW; ++j)
                g[static_cast<std::ptrdiff_t>(r) * nextW + j] =
                    ll[static_cast<std::ptrdiff_t>(2 * r) * W + 2 * j];
        W = nextW;
        H = nextH;
    }
    for (T* b : buffers) KernelFree(b);
    return ok;
}

}  // namespace

UcharPyramid* WaveletImage(const std::uint8_t* pixels, std::int32_t width, std::int32_t height,
                           std::int32_t levels) {
    // An unusable size returns null without a message, unlike a shortage of memory.
    if (width <= 0 || height <= 0 || levels <= 0) return nullptr;
    UcharPyramid* codes = KernelNewBlock<UcharPyramid>();
    UcharImage** images =
        codes ? static_cast<UcharImage**>(KernelAllocArray(levels, sizeof(UcharImage*))) : nullptr;
    if (!images) {
        Complain();
        KernelFree(codes);
        return nullptr;
    }
    // Must come before any level is made, so that a failure part way leaves null, not garbage, in
    // the slots FreeUcharPyramid is given.
    std::fill(images, images + levels, nullptr);
    *codes = {images, levels};
    // Where the AVX2 loops run and every level's samples fit 32 bits, the AVX2 copy codes them.
    const bool ok =
        HasKernelAVX2() != 0 && levels <= kShortSampleLevels
            ? CodeLevels<std::int32_t>(pixels, width, height, levels, images, CodeWaveletLevel_AVX2)
            : CodeLevels<std::int64_t>(
                  pixels, width, height, levels, images,
                  [](const std::int64_t* g, int W, int H, std::int64_t* const* buffers,
                     UcharImage* out) { CodeLevel(g, W, H, buffers, out); });
    if (!ok) {
        FreeUcharPyramid(codes);
        return nullptr;
    }
    return codes;
}

namespace {

// Works in model coordinates (mc, mr) first and only then turns them into image coordinates, so
// the partner is one model row below whatever the turn.
int PointClass(const UcharPyramid& codes, std::int32_t levelOffset, const WaveletPoint& p,
               std::int32_t x, std::int32_t y, std::int16_t quarterTurn) {
    // One number picks the level and scales the window position. With p.level 1 the shift is 2, so
    // a window at x = 13 starts at column 3 of level 2 + levelOffset.
    const int shift = 3 - p.level;
    const UcharImage& im = *codes.levels[shift + levelOffset];
    const int W = im.width, H = im.height;
    const int mc = p.column + (x >> shift), mr = p.row + (y >> shift);
    int channel = p.channel, col = 0, row = 0, pc = 0, pr = 0, lastRow = 0;
    // Odd turns swap the two detail channels and make model rows run along image columns, so the
    // last row becomes W - 1. With W = 10, turn 1, mc = 2 and mr = 3, the point is at column 6,
    // row 2 and its partner at column 5, row 2.
    switch (quarterTurn) {
        case 0:
            col = mc, row = mr, pc = mc, pr = mr + 1, lastRow = H - 1;
            break;
        case 1:
            channel = 1 - channel, col = W - 1 - mr, row = mc, pc = W - 2 - mr, pr = mc;
            lastRow = W - 1;
            break;
        case 2:
            col = W - 1 - mc, row = H - 1 - mr, pc = col, pr = H - 2 - mr, lastRow = H - 1;
            break;
        default:
            channel = 1 - channel, col = mr, row = H - 1 - mc, pc = mr + 1, pr = row;
            lastRow = W - 1;
            break;
    }
    auto code = [&](int c, int r) {
        return im.pixels[(static_cast<std::ptrdiff_t>(r) * W + c) * 2 + channel];
    };
    const int point = code(col, row);
    // On the last model row the partner would lie outside the image, so it is not read.
    const int partner = mr == lastRow ? 0 : code(pc, pr);
    return kPairMap[partner * 8 + point];
}

// What PointClass reads, as constants of the code image and quarter turn: the point's code lies
// at step (x >> shift) x acrossX + (y >> shift) x acrossY from the window (0, 0)'s, its partner
// a fixed step from it, and the partner is missing (code 0) on the window rows where the model
// row reaches the last row. The windows lie inside the image, as for PointClass.
class PointReach {
  public:
    // Resolves the level and the turn once per feature, leaving only shifts, multiplications and
    // two reads per window.
    PointReach(const UcharPyramid& codes, std::int32_t levelOffset, const WaveletPoint& p,
               std::int16_t quarterTurn)
        : m_shift(3 - p.level) {
        const UcharImage& im = *codes.levels[m_shift + levelOffset];
        const std::ptrdiff_t W = im.width, H = im.height;
        int channel = p.channel, col = 0, row = 0;
        std::ptrdiff_t lastRow = 0;
        // The steps are in bytes, two per pixel. The partner step equals m_acrossY in each case,
        // since both move down one model row.
        switch (quarterTurn) {
            case 0:
                col = p.column, row = p.row, m_acrossX = 2, m_acrossY = 2 * W;
                m_partner = 2 * W, lastRow = H - 1;
                break;
            case 1:
                channel = 1 - channel, col = static_cast<int>(W - 1 - p.row), row = p.column;
                m_acrossX = 2 * W, m_acrossY = -2, m_partner = -2, lastRow = W - 1;
                break;
            case 2:
                col = static_cast<int>(W - 1 - p.column), row = static_cast<int>(H - 1 - p.row);
                m_acrossX = -2, m_acrossY = -2 * W, m_partner = -2 * W, lastRow = H - 1;
                break;
            default:
                channel = 1 - channel, col = p.row, row = static_cast<int>(H - 1 - p.column);
                m_acrossX = -2 * W, m_acrossY = 2, m_partner = 2, lastRow = W - 1;
                break;
        }
        // Points into the code image without owning it, so the pyramid must outlive this object.
        m_origin = im.pixels + (row * W + col) * 2 + channel;
        // Moves p.row to the other side of PointClass's test mr == lastRow. With lastRow 39 and
        // p.row 10, the partner is missing when y >> m_shift is 29.
        m_lastWindowRow = lastRow - p.row;
    }

    // The same as the AVX2 run reads it (every step within 32 bits: two bytes a code).
    WaveletPointReach Reach() const {
        return {m_shift,
                m_origin,
                static_cast<int>(m_acrossX),
                static_cast<int>(m_acrossY),
                static_cast<int>(m_partner),
                static_cast<int>(m_lastWindowRow)};
    }

    int Class(int x, int y) const {
        const std::ptrdiff_t sx = x >> m_shift, sy = y >> m_shift;
        const std::uint8_t* at = m_origin + sx * m_acrossX + sy * m_acrossY;
        const int partner = sy == m_lastWindowRow ? 0 : at[m_partner];
        return kPairMap[partner * 8 + *at];
    }

  private:
    int m_shift;
    const std::uint8_t* m_origin = nullptr;
    std::ptrdiff_t m_acrossX = 0, m_acrossY = 0, m_partner = 0, m_lastWindowRow = 0;
};

}  // namespace

WaveletClasses WaveletFeatureClasses(const UcharPyramid& codes, std::int32_t levelOffset,
                                     const WaveletPairFeature& feature, std::int32_t x,
                                     std::int32_t y, std::int16_t quarterTurn) {
    return {PointClass(codes, levelOffset, feature.a, x, y, quarterTurn),
            PointClass(codes, levelOffset, feature.b, x, y, quarterTurn)};
}

// Compacts the list in place and keeps the survivors' order. Scores are added to those the
// candidates arrive with, not reset. Both argument errors return before the list is touched.
bool ApplyFaceHistogram_WithRot90(FaceCandidateList* candidates, std::int32_t thresholdType,
                                  const UcharPyramid& codes, std::int32_t levelOffset,
                                  std::int16_t quarterTurn, const WaveletPairModel& model) {
    if (quarterTurn < 0 || quarterTurn > 3) {
        std::fputs("Error in ApplyFaceHistogram_WithRot90: invalid rotation.\n", stderr);
        return false;
    }
    std::size_t features = 0;
    int finalThreshold = 0;
    if (thresholdType == 0) {
        features = 800, finalThreshold = -14;
    } else if (thresholdType == 1) {
        features = 150, finalThreshold = -426;
    } else {
        std::fputs("Error in ApplyFaceHistogram_WithRot90: invalid threshold type.\n", stderr);
        return false;
    }
    // A model shorter than the preset count runs all its features, which also keeps the record,
    // table and threshold indices in range.
    features = std::min(features, model.size());
    const bool fast = HasKernelAVX2() != 0;
    // Every window from from.done on is written at the next kept place and counted only when it
    // stays, so that no branch waits on the score; the place is never past the window read
    // (kept <= w).
    auto keepIf = [candidates](CandidateRun from, auto stays) {
        std::int16_t* const xs = candidates->x;
        std::int16_t* const ys = candidates->y;
        std::int16_t* const scores = candidates->score;
        const std::int32_t count = candidates->count;
        std::int32_t kept = from.kept;
        for (std::int32_t w = from.done; w < count; ++w) {
            const std::int16_t x = xs[w], y = ys[w];
            // Has to run before the writes below: the feature test updates scores[w], which is
            // then copied to the kept place. If windows 0, 2 and 3 of four stay, window 2 moves to
            // place 1, window 3 to place 2, and kept ends at 3.
            const bool keep = stays(w);
            xs[kept] = x;
            ys[kept] = y;
            scores[kept] = scores[w];
            kept += keep;
        }
        // Set only after the loop, so the next feature sees just the survivors.
        candidates->count = kept;
    };
    for (std::size_t i = 0; i < features && candidates->count > 0; ++i) {
        const PointReach a(codes, levelOffset, model.records[i].a, quarterTurn);
        const PointReach b(codes, levelOffset, model.records[i].b, quarterTurn);
        const std::int16_t* table = model.tables[i].data();
        const int threshold = model.thresholds[i][thresholdType];
        // Where the AVX2 loops run, they take the windows eight at a time and leave the rest.
        const CandidateRun from = fast ? ApplyWaveletFeature_AVX2(a.Reach(), b.Reach(), kPairMap,
                                                                  table, threshold, candidates)
                                       : CandidateRun{0, 0};
        // Continues from where the AVX2 run stopped, or from window 0 without it, appending after
        // the windows that run kept.
        keepIf(from, [&](std::int32_t w) {
            const int x = candidates->x[w], y = candidates->y[w];
            // The sum is narrowed to 16 bits before the comparison, so the threshold tests exactly
            // the value that is stored. Classes 7 and 13 read entry 125.
            const auto score = static_cast<std::int16_t>(candidates->score[w] +
                                                         table[16 * a.Class(x, y) + b.Class(x, y)]);
            candidates->score[w] = score;
            return score >= threshold;
        });
    }
    // Starts again at window 0, since every survivor must meet the final threshold whichever loop
    // scored it. This pass changes no score.
    keepIf({0, 0}, [&](std::int32_t w) { return candidates->score[w] >= finalThreshold; });
    return true;
}

}  // namespace qoro
