/*
 * Sharpens an image through its luminance, with strength set by two curves. BuildYUsmTables
 * samples the curves into 16-bit tables, CreateYUsm joins these with the mask coefficients and a
 * gain factor into a state, and ExecuteYUsm applies that state to an image. The execute works row
 * by row: luminance is extracted, low-passed horizontally and then vertically, and the detail step
 * combines source row, luminance and low-pass into the output row. Only maskSize rows are held at
 * a time, in two ring buffers, so memory grows with the width and not with the height.
 */
#include "kernel/ops/yusm.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kernel/loops/cpu_features.h"
#include "kernel/loops/yusm_rows.h"
#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"
#include "kernel/ops/sharpness_math.h"

namespace {

// The luminance precision of the family.
constexpr int kLumaBits = 10;

bool CurveIsValid(std::int32_t count, const YUsmCurvePoint* curve, double low, double high) {
    // Written so that a NaN fails every test.
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        const double x = curve[i].x;
        if (!(x >= low && x <= high)) return false;
        // Strict ascent keeps x1 - x0 above zero, and FillCurveTable divides by it.
        if (!(x < curve[i + 1].x)) return false;
    }
    return true;
}

// Samples a curve of straight segments: entry j stands for x = (j - offset) / 1024 and holds y *
// 128. For a line from (0, 0) to (1, 1) with offset 0 the slope is 0.125, and entry 512 gets 64.
// The first and last segments are extended to the ends of the table.
void FillCurveTable(std::int32_t count, const YUsmCurvePoint* curve, std::int16_t* table, int n,
                    int offset) {
    for (std::int32_t i = 0; i + 1 < count; ++i) {
        const double x0 = curve[i].x, y0 = curve[i].y;
        const double x1 = curve[i + 1].x, y1 = curve[i + 1].y;
        // The change of the stored value from one entry to the next: y counts in 1/128, x in
        // 1/1024.
        const double slope = (y1 - y0) * 128 / ((x1 - x0) * 1024);
        int s = static_cast<std::int16_t>(TruncToInt32(x0 * 1024 + offset + 0.5));
        int e = static_cast<std::int16_t>(TruncToInt32(x1 * 1024 + offset + 0.5));
        int anchor, base;
        // The line is measured from its lower end, so between the two breakpoints the product
        // below is not negative and adding 0.5 before the cut rounds it to nearest. For a line
        // from (0, 1) to (1, 0) the anchor is 1024 and the base 0; entry 256 gets -768 * -0.125 =
        // 96.
        if (slope >= 0) {
            anchor = s;
            base = TruncToInt32(y0 * 128);
        } else {
            anchor = e;
            base = TruncToInt32(y1 * 128);
        }
        // The clipping follows the choice of the anchor, so a segment that begins or ends outside
        // the table keeps its true line.
        s = std::max(s, 0);
        e = std::min(e, n);
        // The last segment runs on to the table's end, so entries behind the last breakpoint are
        // filled as well.
        if (i == count - 2) e = n;
        // The first segment starts at entry 0 even if its breakpoint lies further right. Later
        // ones write their breakpoint straight from y0 and continue behind it; the segment before
        // stopped just short of that entry.
        int start = 0;
        if (i > 0) {
            // A breakpoint that rounds to the table's end has no entry of its own there.
            if (s < n) table[s] = static_cast<std::int16_t>(TruncToInt32(y0 * 128 + 0.5));
            start = s + 1;
        }
        for (int j = start; j < e; ++j)
            table[j] = static_cast<std::int16_t>(
                TruncToInt32(static_cast<double>(j - anchor) * slope + base + 0.5));
    }
}

// Widens the level table and multiplies the gain curve out, so that the row loop needs one lookup
// for a gain and no floating point arithmetic for it here.
int FillYUsmStateTables(const std::int16_t* levelTable, const std::int16_t* gainCurveTable,
                        int depth, float gainFactor, std::int32_t* level, std::int32_t* gain) {
    if (!levelTable || !gainCurveTable) return kYUsmNullTable;
    for (int i = 0; i < kYUsmLevelEntries; ++i) level[i] = levelTable[i];
    // The gain grows with the depth beyond the 10-bit luminance: 12-bit images get a scale of 4,
    // those of 10 bits or fewer get 1.
    const double scale = depth > kLumaBits ? static_cast<double>(1 << (depth - kLumaBits)) : 1.0;
    // A gain factor of 1 gives strength 0, and with it a gain table of zeros.
    const double strength = static_cast<double>(gainFactor) - 1.0;
    // i is a signed value stored at i + 1024. With i = 100, a curve entry of 128 and a gain factor
    // of 1.5, the product is 12800 and the gain 6400 at 10 bits or 25600 at 12 bits. The integer
    // product stays within 2^25 in size, so it cannot overflow.
    for (int i = -1024; i < 1024; ++i) {
        const std::int32_t product = i * gainCurveTable[i + 1024];
        gain[i + 1024] = TruncToInt32(static_cast<double>(product) * strength * scale + 0.5);
    }
    return 0;
}

// Working memory of one execute: coef has maskSize entries, luma and filtered are rings of
// maskSize rows of width samples, low is the finished low-pass of one row, and acc is one row of
// 32-bit values. The struct has no destructor, so its owner has to call Free.
struct YUsmBuffers {
    std::int16_t* coef = nullptr;
    std::int16_t* luma = nullptr;
    std::int16_t* filtered = nullptr;
    std::int16_t* low = nullptr;
    std::int32_t* acc = nullptr;

    void Free() {
        KernelFree(coef);
        KernelFree(luma);
        KernelFree(filtered);
        KernelFree(low);
        KernelFree(acc);
        *this = {};
    }
};

int AllocYUsmBuffers(int width, int maskSize, YUsmBuffers* out) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t m = static_cast<std::size_t>(maskSize);
    YUsmBuffers b;
    // Each allocation is tried only if the one before succeeded, so a null acc at the end stands
    // for a failure anywhere in the chain.
    b.coef = static_cast<std::int16_t*>(KernelAllocArray(m, 2));
    b.luma = b.coef ? static_cast<std::int16_t*>(KernelAllocArray(w * m, 2)) : nullptr;
    b.filtered = b.luma ? static_cast<std::int16_t*>(KernelAllocArray(w * m, 2)) : nullptr;
    b.low = b.filtered ? static_cast<std::int16_t*>(KernelAllocArray(w, 2)) : nullptr;
    b.acc = b.low ? static_cast<std::int32_t*>(KernelAllocArray(w, 4)) : nullptr;
    if (!b.acc) {
        b.Free();
        return kKernelOutOfMemory;
    }
    *out = b;
    return 0;
}

// The row loop of both depths: luminance rows and their horizontal low-passes enter two rings
// of M rows n = M / 2 rows ahead of the output row, which is written only after every source row
// it needs has been read, so src may be dst.
template <typename Sample, typename Extract, typename Detail>
int RunYUsmRows(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                int maskSize, const YUsmBuffers& b, bool fast, Extract extract, Detail detail) {
    // With maskSize 5, n is 2: output row k uses rows k - 2 to k + 2, exactly the five the ring
    // holds. Row 5 is read for output row 3 and replaces row 0, which is no longer needed.
    const int n = maskSize / 2;
    // Luminance and filtered row r sit at the same position in their rings, which lets writeRow
    // find the luminance of row k by the same rule.
    auto slot = [&](std::int16_t* ring, int r) {
        return ring + static_cast<std::ptrdiff_t>(r % maskSize) * width;
    };
    auto srcRow = [&](int r) {
        return reinterpret_cast<const Sample*>(src + static_cast<std::ptrdiff_t>(r) * stride);
    };
    // acc serves as 16-bit scratch here, so nothing the vertical filter leaves in it lasts from
    // one output row to the next.
    auto readRow = [&](int r) {
        if (int rc = extract(srcRow(r), slot(b.luma, r))) return rc;
        return FilterYRowH(slot(b.luma, r), slot(b.filtered, r), width, kLumaBits, maskSize, b.coef,
                           fast, reinterpret_cast<std::int16_t*>(b.acc));
    };
    // Row k of the source is read again for the detail step. In place it is still intact, as only
    // rows before k have been written.
    auto writeRow = [&](int k) {
        if (int rc = FilterYRowsV(b.filtered, b.low, width, height, kLumaBits, maskSize, b.coef, k,
                                  fast, b.acc))
            return rc;
        return detail(srcRow(k),
                      reinterpret_cast<Sample*>(dst + static_cast<std::ptrdiff_t>(k) * stride),
                      slot(b.luma, k), b.low);
    };
    // Fills the rings with the first n rows, so that the next loop reads one row for each row it
    // writes.
    for (int r = 0; r < n; ++r)
        if (int rc = readRow(r)) return rc;
    for (int k = 0; k < height - n; ++k) {
        if (int rc = readRow(k + n)) return rc;
        if (int rc = writeRow(k)) return rc;
    }
    // The last n rows have no new row to read and work from what the rings hold. With height 10
    // and maskSize 5, the loop above writes rows 0 to 7 and reads up to row 9; rows 8 and 9 are
    // written here.
    for (int k = std::max(height - n, 0); k < height; ++k)
        if (int rc = writeRow(k)) return rc;
    return 0;
}

// What both row drivers share: decode the type, allocate the buffers, copy the coefficients,
// run the row loop that `run` starts, free everything.
template <typename Run>
int DriveYUsmRows(int width, QoroImageType type, int maskSize, const std::int32_t* coefficients,
                  Run run) {
    ImageTypeInfo info;
    if (int rc = DecodeImageType(type, &info)) return rc;
    // Sizes the row arithmetic cannot hold cannot be allocated either.
    const long long rowBytes =
        static_cast<long long>(width) * info.channels * BytesPerSample(info.bits);
    // The product is formed in 64 bits, and half the int range leaves room for the alignment that
    // the stride adds.
    if (rowBytes > std::numeric_limits<int>::max() / 2) return kKernelOutOfMemory;
    YUsmBuffers b;
    if (AllocYUsmBuffers(width, maskSize, &b)) return kKernelOutOfMemory;
    // The row filters take 16-bit coefficients, while the state stores them in 32 bits.
    for (int j = 0; j < maskSize; ++j) b.coef[j] = static_cast<std::int16_t>(coefficients[j]);
    const int stride = CalcRowBytes(width, info.channels, info.bits, info.alignBytes);
    // The code is kept and not returned at once, so the buffers are freed after a failed row too.
    const int rc = run(b, stride, info);
    b.Free();
    return rc;
}

// Binds the 8-bit extract and detail steps to the shared row loop. The lambdas capture by
// reference, which is enough because RunYUsmRows calls them only before it returns.
int RunYUsmRows8(const void* src, void* dst, int width, int height, int stride, int maskSize,
                 const YUsmBuffers& b, int layout, const std::int32_t* level,
                 const std::int32_t* gain, bool mmxAllowed) {
    return RunYUsmRows<std::uint8_t>(
        static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst), width, height,
        stride, maskSize, b, mmxAllowed,
        [&](const std::uint8_t* row, std::int16_t* y) {
            return ExtractYRow(row, y, width, layout, kLumaBits);
        },
        [&](const std::uint8_t* in, std::uint8_t* out, const std::int16_t* y,
            const std::int16_t* low) {
            return AddYUsmDetail(in, out, y, low, width, kLumaBits, layout, level, gain);
        });
}

// The counterpart for samples stored in 16 bits. Depth goes only to the extract and detail steps;
// the filters between them work at kLumaBits for every image.
int RunYUsmRows16(const void* src, void* dst, int width, int height, int stride, int maskSize,
                  const YUsmBuffers& b, int layout, int depth, const std::int32_t* level,
                  const std::int32_t* gain, bool mmxAllowed) {
    return RunYUsmRows<std::uint16_t>(
        static_cast<const std::uint8_t*>(src), static_cast<std::uint8_t*>(dst), width, height,
        stride, maskSize, b, mmxAllowed,
        [&](const std::uint16_t* row, std::int16_t* y) {
            return ExtractYRow16(row, y, width, depth, kLumaBits, layout);
        },
        [&](const std::uint16_t* in, std::uint16_t* out, const std::int16_t* y,
            const std::int16_t* low) {
            return AddYUsmDetail16(in, out, y, low, width, depth, layout, level, gain);
        });
}

int ExecuteYUsm8(const void* src, void* dst, int width, int height, QoroImageType type,
                 int maskSize, const std::int32_t* coefficients, const std::int32_t* level,
                 const std::int32_t* gain, bool mmxAllowed) {
    return DriveYUsmRows(width, type, maskSize, coefficients,
                         [&](const YUsmBuffers& b, int stride, const ImageTypeInfo& info) {
                             return RunYUsmRows8(src, dst, width, height, stride, maskSize, b,
                                                 info.layout, level, gain, mmxAllowed);
                         });
}

int ExecuteYUsm16(const void* src, void* dst, int width, int height, QoroImageType type,
                  int maskSize, const std::int32_t* coefficients, const std::int32_t* level,
                  const std::int32_t* gain, bool mmxAllowed) {
    return DriveYUsmRows(width, type, maskSize, coefficients,
                         [&](const YUsmBuffers& b, int stride, const ImageTypeInfo& info) {
                             return RunYUsmRows16(src, dst, width, height, stride, maskSize, b,
                                                  info.layout, info.bits, level, gain, mmxAllowed);
                         });
}

}  // namespace

// The order of the tests fixes the code: a type with two channels reports kYUsmBadChannels,
// whatever its depth or layout.
int CheckYUsmType(QoroImageType type) {
    ImageTypeInfo info;
    if (int rc = DecodeImageType(type, &info)) return rc;
    if (info.channels != 1 && info.channels != 3 && info.channels != 4) return kYUsmBadChannels;
    if (info.bits > 14) return kYUsmBadDepth;
    const int layout = info.layout;
    const bool fits =
        (info.channels == 1 && layout == kYUsmLayoutMono) ||
        (info.channels == 3 &&
         (layout == kYUsmLayoutRgb || layout == kYUsmLayoutBgr || layout == kYUsmLayoutYcc)) ||
        (info.channels == 4 && (layout == kYUsmLayoutRgbx || layout == kYUsmLayoutBgrx));
    if (!fits) return kYUsmBadLayout;
    if (info.variant != 0) return kYUsmBadVariant;
    return 0;
}

int BuildYUsmTables(std::int32_t levelCount, const YUsmCurvePoint* levelCurve,
                    std::int32_t gainCount, const YUsmCurvePoint* gainCurve,
                    std::int16_t* levelTable, std::int16_t* gainCurveTable) {
    if (!levelTable || !gainCurveTable) return kYUsmNullPointer;
    // Comes before the test of the curve pointers, so a count of 0 with a null curve reports
    // kYUsmNoPoints.
    if (levelCount == 0 || gainCount == 0) return kYUsmNoPoints;
    if (!levelCurve || !gainCurve) return kYUsmNullPointer;
    // Both curves are checked before either table is written, so a refused call leaves both tables
    // as they were.
    if (!CurveIsValid(levelCount, levelCurve, 0.0, 1.0)) return kYUsmBadLevelCurve;
    if (!CurveIsValid(gainCount, gainCurve, -1.0, 1.0)) return kYUsmBadGainCurve;
    FillCurveTable(levelCount, levelCurve, levelTable, kYUsmLevelEntries, 0);
    // The offset moves x = -1 to entry 0 and x = 0 to entry 1024, the indexing that
    // FillYUsmStateTables expects.
    FillCurveTable(gainCount, gainCurve, gainCurveTable, kYUsmGainEntries, 1024);
    return 0;
}

// The type only decides whether the call is accepted. The tables come out the same for each
// accepted type, since depth enters when CreateYUsm scales the gain.
int MakeYUsmTables(QoroImageType type, std::int32_t levelCount, const YUsmCurvePoint* levelCurve,
                   std::int32_t gainCount, const YUsmCurvePoint* gainCurve,
                   std::int16_t* levelTable, std::int16_t* gainCurveTable) {
    if (int rc = CheckYUsmType(type)) return rc;
    int depth = 0;
    if (int rc = GetTypeDepth(type, &depth)) return rc;
    return BuildYUsmTables(levelCount, levelCurve, gainCount, gainCurve, levelTable,
                           gainCurveTable);
}

// Builds the state in one block and hands it out only when complete. Each step runs only while rc
// is 0, so the first failure decides the code; the allocation comes before the checks, so running
// out of memory is reported ahead of a bad type.
int CreateYUsm(QoroImageType type, std::int32_t maskSize, const std::int32_t* coefficients,
               float gainFactor, const std::int16_t* levelTable, const std::int16_t* gainCurveTable,
               YUsmState** holder) {
    if (!holder) return kYUsmNullPointer;
    *holder = nullptr;
    auto* state = static_cast<YUsmState*>(KernelAlloc(sizeof(YUsmState)));
    if (!state) return kKernelOutOfMemory;
    // Coefficients beyond maskSize stay 0.
    std::memset(state, 0, sizeof(YUsmState));
    int depth = 0;
    int rc = CheckYUsmType(type);
    if (rc == 0) rc = GetTypeDepth(type, &depth);
    // The state holds at most 64 coefficients.
    if (rc == 0 && (maskSize < 1 || maskSize > kYUsmMaxMask)) rc = kYUsmBadMaskSize;
    if (rc == 0 && !coefficients) rc = kYUsmNullPointer;
    if (rc == 0) {
        state->maskSize = maskSize;
        std::memcpy(state->coef, coefficients, sizeof(std::int32_t) * maskSize);
        rc = FillYUsmStateTables(levelTable, gainCurveTable, depth, gainFactor, state->level,
                                 state->gain);
    }
    // The single exit for failures behind the allocation; *holder is still null here.
    if (rc != 0) {
        KernelFree(state);
        return rc;
    }
    *holder = state;
    return 0;
}

int ExecuteYUsm(const void* src, void* dst, std::uint32_t width, std::uint32_t height,
                QoroImageType type, const YUsmState* state) {
    if (!src || !dst || !state) return kYUsmNullPointer;
    const std::int32_t maskSize = state->maskSize;
    // The mask must fit the image in both directions; the row loop depends on this when it reads
    // its first rows. A maskSize of 0 passes this test and is caught by the next one.
    if (width < static_cast<std::uint32_t>(maskSize) ||
        height < static_cast<std::uint32_t>(maskSize))
        return kYUsmSize;
    if (maskSize <= 0 || maskSize > kYUsmMaxMask) return kYUsmBadMaskSize;
    if (int rc = CheckYUsmType(type)) return rc;
    int depth = 0;
    if (int rc = GetTypeDepth(type, &depth)) return rc;
    // The drivers count in int, so larger sizes are refused before the casts below.
    if (width > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return kKernelOutOfMemory;
    bool mmxAllowed = HasMMX() != 0;
    // One negative coefficient is enough to rule out the MMX path for the whole image.
    for (int j = 0; j < maskSize; ++j)
        if (state->coef[j] < 0) mmxAllowed = false;
    auto* driver = depth == 8 ? ExecuteYUsm8 : ExecuteYUsm16;
    return driver(src, dst, static_cast<int>(width), static_cast<int>(height), type, maskSize,
                  state->coef, state->level, state->gain, mmxAllowed);
}

// Takes the holder and not the state, so that the caller's pointer can be cleared along with the
// memory.
int DeleteYUsm(YUsmState** holder) {
    if (!holder) return kYUsmNullPointer;
    KernelFree(*holder);
    *holder = nullptr;
    return 0;
}
