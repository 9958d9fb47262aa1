/*
 * Sharpens 10-bit three-channel images in two forms that share their first pass, their detail
 * classification and their border copy. Each entry point checks its arguments, writes a 9 x 9 low
 * band into dst, then runs a second pass that walks down the rows, saves every low-band row it
 * needs in a ring and overwrites dst with sharpened samples a few rows behind. The difference
 * between source and low band yields a class and two structure measures, which the parameter
 * record's thresholds turn into gains. Both passes read the source, so it has to stay intact
 * throughout. The border copy comes last because the earlier passes leave filtered values in the
 * edge columns.
 */
#include "kernel/ops/film_sharpness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

constexpr int kMaxLevel = 54;  // gradient levels 0..54
constexpr int kMaxClass = 7;   // classes 0..7
constexpr int kTaps = 10;      // taps of each pattern
// Applied to the height as well. Three samples a pixel at this width make 201,326,592, so the int
// index x * 3 + ch cannot overflow.
constexpr int kMaxWidth = 1 << 26;

// Little-endian fields of a record, read in place.
struct Record {
    const std::uint8_t* b;
    int u8(int off) const { return b[off]; }
    // Built from single bytes, so neither alignment nor the host's byte order matters. The cast to
    // int16 restores the sign: bytes F0 FF give -16.
    int i16(int off) const {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[off] | b[off + 1] << 8));
    }
    int u16(int off) const { return static_cast<std::uint16_t>(b[off] | b[off + 1] << 8); }
};

// Carves one work block into pieces, each starting on a 16-byte boundary. A first run with a
// null base only adds the sizes up.
struct Carver {
    std::uint8_t* base = nullptr;
    std::size_t used = 0;
    // Sizes round up to a multiple of 16: 100 values of 2 bytes need 200 bytes and advance used by
    // 208. The sizing run and the real run must take the same pieces in the same order, so callers
    // keep the sequence in one lambda and run it twice.
    template <typename T>
    T* take(std::size_t count) {
        T* piece = base ? reinterpret_cast<T*>(base + used) : nullptr;
        used += (count * sizeof(T) + 15) / 16 * 16;
        return piece;
    }
};

// The low 32 bits of a sum, as the 32-bit arithmetic gives it.
inline std::int32_t Wrap32(std::int64_t v) {
    // Callers add up in 64 bits because signed overflow in 32 bits is undefined; narrowing here
    // turns 2^31 into -2^31.
    return static_cast<std::int32_t>(v);
}

struct Tap {
    int dx = 0;  // -4..4
    int dy = 0;  // -2..2, within the five-row detail window
};

// Working copies of the tables read per pixel, with every entry inside the range it indexes.
struct FilmTables {
    std::uint8_t level[2047];
    std::uint8_t cls[55 * 55];
    // a and b hold ten taps for each of eight classes, class c using entries 10c to 10c + 9; act
    // is a single set for all classes.
    Tap a[80], b[80], act[kTaps];
};

// A tap is two bytes 80 apart, column and row, both biased by 4: column 8 with row 2 becomes dx 4,
// dy -2. The clamps keep x + dx inside the row for x in 4..w - 5, and dy + 2 inside the five
// window rows.
Tap ReadTap(const Record& r, int columns, int i) {
    Tap t;
    t.dx = std::clamp(r.u8(columns + i), 0, 8) - 4;
    t.dy = std::clamp(r.u8(columns + 80 + i), 2, 6) - 4;
    return t;
}

// Clamping once here lets the per-pixel code index without tests: levels up to 54 reach at most 54
// + 55 * 54 = 3024, the last entry of cls, and class 7 ends at tap 79. It has to run before the
// first pixel is classified.
void ReadFilmTables(const Record& r, int levelOff, int classOff, int patA, int patB, int act,
                    FilmTables* t) {
    for (int i = 0; i < 2047; ++i)
        t->level[i] = static_cast<std::uint8_t>(std::min(r.u8(levelOff + i), kMaxLevel));
    for (int i = 0; i < 55 * 55; ++i)
        t->cls[i] = static_cast<std::uint8_t>(std::min(r.u8(classOff + i), kMaxClass));
    for (int i = 0; i < 80; ++i) {
        t->a[i] = ReadTap(r, patA, i);
        t->b[i] = ReadTap(r, patB, i);
    }
    for (int i = 0; i < kTaps; ++i) t->act[i] = ReadTap(r, act, i);
}

// ---- Pass 1: the 9 x 9 low band ------------------------------------------------------------

// One row of the 9-tap horizontal step: pixels 4..w - 5 filtered, the first and last four copied.
void FilmLowPassRowH(const std::uint16_t* t, std::uint16_t* out, int w, const int* wt) {
    // out must not overlap t: a pixel's left neighbours are read from t after their own results
    // have gone to out.
    for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) * 3 + ch;
            if (x < 4 || x > w - 5) {
                out[at] = t[at];
                continue;
            }
            std::int64_t sum = static_cast<std::int64_t>(wt[0]) * t[at];
            for (int k = 1; k <= 4; ++k)
                sum += static_cast<std::int64_t>(wt[k]) * (t[at - 3 * k] + t[at + 3 * k]);
            // The weights count in 1/256, so a set adding up to 256 keeps a flat area: 256 * 500
            // >> 8 = 500. The cast keeps the low 16 bits and does not clamp.
            out[at] = static_cast<std::uint16_t>(Wrap32(sum) >> 8);
        }
}

// wt: the weights centre first. `t` holds one row of 3 x w samples.
void FilmLowPass9(const std::uint16_t* src, std::uint16_t* dst, int h, int w, const int* wt,
                  std::uint16_t* t) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * 3;
    // Rows without four neighbours above and below keep the source values. The entry points admit
    // heights from 13, so the two groups of four never meet.
    for (int r : {0, 1, 2, 3, h - 4, h - 3, h - 2, h - 1})
        std::memcpy(dst + r * row, src + r * row, sizeof(std::uint16_t) * row);
    // The vertical step goes from src to t and the horizontal one from t to dst, so neither reads
    // its own output. Row r still needs source rows r - 4 to r - 1, which would already be
    // overwritten if dst were src.
    for (int r = 4; r <= h - 5; ++r) {
        const std::uint16_t* s = src + r * row;
        for (std::ptrdiff_t i = 0; i < row; ++i) {
            std::int64_t sum = static_cast<std::int64_t>(wt[0]) * s[i];
            for (int k = 1; k <= 4; ++k)
                sum += static_cast<std::int64_t>(wt[k]) * (s[i - k * row] + s[i + k * row]);
            t[i] = static_cast<std::uint16_t>(Wrap32(sum) >> 8);
        }
        FilmLowPassRowH(t, dst + r * row, w, wt);
    }
}

// ---- Shared per-pixel pieces ------------------------------------------------------------------

// Column sums and vertical differences of a five-row detail window, for the classification.
void DetailColumns(const std::int16_t* const* d, int w, std::int32_t* col, std::int32_t* vd) {
    for (int x = 0; x < w; ++x) {
        // Computed once per row so that a pixel's gradients take a few additions instead of a walk
        // over the 5 x 5 window. In vd the top two rows count positive and the bottom two
        // negative; the middle row has no part.
        col[x] = d[0][x] + d[1][x] + d[2][x] + d[3][x] + d[4][x];
        vd[x] = d[0][x] + d[1][x] - d[3][x] - d[4][x];
    }
}

inline int MeanGradient(std::int32_t g) {
    // 13107 / 2^17 is just under 1/10, for the ten samples on each side of a gradient. The shift
    // rounds down, so 100 gives 9 and -100 gives -10. Gradients of int16 details can reach
    // 655,350, whose product exceeds 32 bits. After the clamp, adding 1023 gives a valid index
    // 0..2046.
    const std::int64_t mean = (static_cast<std::int64_t>(g) * 13107) >> 17;
    return static_cast<int>(std::clamp<std::int64_t>(mean, -1023, 1023));
}

int ClassifyFilmDetail(const std::int32_t* col, const std::int32_t* vd, int x,
                       const FilmTables& t) {
    // gx is the two right columns minus the two left over five rows, gy the two top rows minus the
    // two bottom over five columns. Reading x - 2 to x + 2 is within the row because callers keep
    // x in 4..w - 5.
    const std::int32_t gx = col[x + 1] + col[x + 2] - col[x - 1] - col[x - 2];
    const std::int32_t gy = vd[x - 2] + vd[x - 1] + vd[x] + vd[x + 1] + vd[x + 2];
    const int levelX = t.level[MeanGradient(gx) + 1023];
    const int levelY = t.level[MeanGradient(gy) + 1023];
    return t.cls[levelX + 55 * levelY];
}

// |sum over pattern A - sum over pattern B| of the detail window around x, as uint16.
int PatternContrast(const std::int16_t* const* d, int x, int cls, const FilmTables& t) {
    // Both patterns have ten taps, so a constant added to the whole window cancels out and only
    // differences between the two tap groups count.
    std::int32_t sum = 0;
    for (int i = 10 * cls; i < 10 * cls + kTaps; ++i) {
        sum += d[t.a[i].dy + 2][x + t.a[i].dx];
        sum -= d[t.b[i].dy + 2][x + t.b[i].dx];
    }
    return static_cast<std::uint16_t>(std::abs(sum));
}

// Sum of |value| over the activity taps of a five-row window, as uint16.
int Activity(const std::int16_t* const* d, int x, const FilmTables& t) {
    // Magnitudes cannot cancel: taps alternating between +8 and -8 give 80, where a plain sum
    // would give 0. This catches texture that the pattern contrast may miss.
    std::int32_t sum = 0;
    for (const Tap& tap : t.act)
        sum += std::abs(static_cast<std::int32_t>(d[tap.dy + 2][x + tap.dx]));
    return static_cast<std::uint16_t>(sum);
}

struct FilmMeasures {
    int e1;  // pattern contrast
    int e2;  // activity
};

// Both measures on the channel's own detail window.
FilmMeasures MeasureFilmDetail(const std::int16_t* const* d, int x, int cls, const FilmTables& t) {
    return {PatternContrast(d, x, cls, t), Activity(d, x, t)};
}

// The Y-mix form takes its activity from the luminance detail, the same for all channels.
FilmMeasures MeasureFilmYMixDetail(const std::int16_t* const* d, const std::int16_t* const* dy,
                                   int x, int cls, const FilmTables& t) {
    return {PatternContrast(d, x, cls, t), Activity(dy, x, t)};
}

// Twelve samples are four pixels of three channels. This must follow the second pass, which reads
// the edge columns of dst as low band; in the inner rows those columns hold vertically filtered
// values until they are replaced here.
void CopyBorder(const std::uint16_t* src, std::uint16_t* dst, int w, int h) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * 3;
    for (int r = 0; r < h; ++r) {
        const std::uint16_t* s = src + r * row;
        std::uint16_t* d = dst + r * row;
        if (r < 4 || r > h - 5) {
            std::memcpy(d, s, sizeof(std::uint16_t) * row);
        } else {
            std::memcpy(d, s, sizeof(std::uint16_t) * 12);
            std::memcpy(d + row - 12, s + row - 12, sizeof(std::uint16_t) * 12);
        }
    }
}

// The order of the tests decides which code is returned when several arguments are wrong. The
// smallest accepted size, 13, leaves rows and columns 4..8 to sharpen.
int CheckFilmArguments(const void* src, const void* dst, const void* params, std::uint32_t width,
                       std::uint32_t height, QoroImageType type) {
    if (!src) return kFilmNullSource;
    if (!dst) return kFilmNullDestination;
    if (!params) return kFilmNullParam;
    if (width <= 12 || height <= 12) return kFilmSize;
    return CheckFilmType(type);
}

// One sharpened sample of film sharpness: t the source, v its 3 x 3 smoothing, l the low band,
// e the measures; the structure level picks the gains, the low band passes the tone table.
int CombineFilmAcutrix(const Record& p, int ch, int t, int v, int l, FilmMeasures e, int lower,
                       int upper) {
    namespace f = film_acutrix;
    // The limited value only indexes the tables; the middle band below is still taken against l
    // itself.
    const int lc = std::min(l, 1023);
    // Four neighbouring low-band values share one threshold: 500..503 all read entry 125.
    const int i = lc >> 2;
    // The measure that exceeds its threshold by more sets the level: e1 = 300 over 100 and e2 =
    // 250 over 120 give max(200, 130) = 200. If neither exceeds it, level 0 still reads the first
    // gain entries, so sharpening is not switched off as such.
    const int level = std::clamp(std::max(e.e1 - p.i16(f::kThreshold1 + 512 * ch + 2 * i),
                                          e.e2 - p.i16(f::kThreshold2 + 512 * ch + 2 * i)),
                                 0, 511);
    // With t = 520, v = 510, l = 500 and gains 64 and 32, mid is 64 * 10 >> 6 = 10 and fine is 32
    // * 10 >> 4 = 20.
    const int mid = (p.u8(f::kMidGain + 512 * ch + level) * static_cast<std::int16_t>(v - l)) >> 6;
    int fine = static_cast<std::int16_t>(
        (p.u8(f::kFineGain + 512 * ch + level) * static_cast<std::int16_t>(t - v)) >> 4);
    // The limits come from the record unchecked. Taking max first and min second is defined even
    // if lower exceeds upper, where upper wins; std::clamp would require them in order.
    fine = std::min(std::max(fine, lower), upper);
    // The tone entry stands in for the low band. If entry 500 is 500, the example above gives 500
    // + 10 + 20 = 530, or 525 when upper is 15.
    const int out = static_cast<std::int16_t>(p.u16(f::kTone + 2048 * ch + 2 * lc) + mid + fine);
    return out <= 0 ? 0 : out >= 1023 ? 1023 : out;
}

// The values of one pixel of one channel that the Y-mix combination reads.
struct YMixPixel {
    int l;   // low band
    int s;   // source
    int f;   // fine band S - V
    int fy;  // luminance fine band
    int dy;  // luminance detail
};

// One sharpened sample of the Y-mix form: level 1 (pattern contrast) picks the mixing weights
// of the own and the luminance bands, level 2 (with the activity) the gains.
int CombineFilmYMix(const Record& p, int ch, const YMixPixel& px, FilmMeasures e, int lower,
                    int upper) {
    namespace f = film_ymix;
    const int i = std::min(px.l, 1023) >> 2;
    const int level1 = std::clamp(e.e1 - p.i16(f::kThreshold1 + 512 * ch + 2 * i), 0, 511);
    // Starting from level1 keeps the result at 0 or more, so only the upper bound is applied.
    // Activity can raise the level but never lower it.
    const int level2 = std::min(std::max(level1, e.e2 - p.i16(f::kThreshold2 + 2 * i)), 511);
    const int a = p.u8(f::kMidMix + level1), b = p.u8(f::kFineMix + level1);
    // s - f gives back the smoothed source, and subtracting l leaves the channel's middle band; dy
    // - fy is the same band of the luminance. With l = 500, s = 520, f = 10, dy = 14, fy = 6 and a
    // = 32, the bands 10 and 8 mix to (320 + 256) >> 6 = 9.
    const int mixedMid =
        (a * (static_cast<std::int16_t>(px.s - px.f) - px.l) + (64 - a) * (px.dy - px.fy)) >> 6;
    const int mixedFine = (b * px.f + (64 - b) * px.fy) >> 6;
    const int mid = (p.u8(f::kMidGain + 512 * ch + level2) * mixedMid) >> 6;
    int fine = (p.u8(f::kFineGain + 512 * ch + level2) * mixedFine) >> 4;
    fine = std::min(std::max(fine, lower), upper);
    // l + f enters at full strength, whatever the gains and limits. Continuing the example, b = 32
    // mixes the fine bands to 8, and gains 64 and 16 give 500 + 10 + 9 + 8 = 527 if the limits
    // allow 8.
    return std::clamp(px.l + px.f + mid + fine, 0, 1023);
}

// ---- Pass 2 of film sharpness -------------------------------------------------------------------

struct AcutrixWork {
    std::uint16_t* t;     // pass 1 row
    std::int16_t* d[5];   // detail ring
    std::uint16_t* l[5];  // low-band ring
    std::int32_t* col;
    std::int32_t* vd;
    FilmTables* tables;
};

void FilmAcutrixSharpen(const std::uint16_t* src, std::uint16_t* dst, int h, int w, const Record& p,
                        const AcutrixWork& work) {
    namespace f = film_acutrix;
    const FilmTables& tables = *work.tables;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * 3;
    const int wd = p.i16(f::kSmoothDiagonal), ws = p.i16(f::kSmoothSide),
              wc = p.i16(f::kSmoothCentre);
    // Each channel runs over the whole image in turn. Its writes touch only its own samples of
    // dst, so later channels still find their low band there.
    for (int ch = 0; ch < 3; ++ch) {
        const int lower = p.i16(f::kFineLimits + 2048 * ch),
                  upper = p.i16(f::kFineLimits + 2048 * ch + 2);
        auto S = [&](int r, int x) { return static_cast<int>(src[r * row + x * 3 + ch]); };
        for (int r = 0; r < h; ++r) {
            const int slot = r % 5;
            for (int x = 0; x < w; ++x) {
                // The low band must be saved now, because row r of dst is overwritten two
                // iterations later.
                const std::uint16_t l = dst[r * row + x * 3 + ch];
                work.l[slot][x] = l;
                work.d[slot][x] = static_cast<std::int16_t>(S(r, x) - l);
            }
            // Row k can be finished once rows k - 2 to k + 2 are in the ring: at r = 6 the window
            // is rows 2..6 and row 4 is written.
            const int k = r - 2;
            if (k < 4 || k > h - 5) continue;
            const std::int16_t* d[5];
            // Puts the slots in image order, top row first: k = 4 uses slots 2, 3, 4, 0, 1. The
            // vertical differences and the tap rows depend on this order.
            for (int j = 0; j < 5; ++j) d[j] = work.d[(k - 2 + j) % 5];
            const std::uint16_t* lRow = work.l[k % 5];
            DetailColumns(d, w, work.col, work.vd);
            for (int x = 4; x <= w - 5; ++x) {
                const int cls = ClassifyFilmDetail(work.col, work.vd, x, tables);
                const FilmMeasures e = MeasureFilmDetail(d, x, cls, tables);
                // Neighbours come from src, since row k - 1 of dst may already be sharpened. The
                // weights count in 1/16: centre 4, sides 2 and diagonals 1 turn a flat 500 into
                // 8000 >> 4 = 500.
                const std::int64_t smooth =
                    static_cast<std::int64_t>(wc) * S(k, x) +
                    static_cast<std::int64_t>(ws) *
                        (S(k - 1, x) + S(k + 1, x) + S(k, x - 1) + S(k, x + 1)) +
                    static_cast<std::int64_t>(wd) *
                        (S(k - 1, x - 1) + S(k - 1, x + 1) + S(k + 1, x - 1) + S(k + 1, x + 1));
                const int v = static_cast<std::int16_t>(Wrap32(smooth) >> 4);
                dst[k * row + x * 3 + ch] = static_cast<std::uint16_t>(
                    CombineFilmAcutrix(p, ch, S(k, x), v, lRow[x], e, lower, upper));
            }
        }
    }
}

// ---- Pass 2 of the Y-mix form
// ---------------------------------------------------------------------

constexpr int kRing = 6;

// All three channels advance together here, unlike in the other form, because each luminance row
// needs the three channels of the same row.
struct YMixWork {
    std::uint16_t* l[3][kRing];
    std::int16_t* d[3][kRing];
    std::int16_t* hs[3][kRing];  // horizontally smoothed source
    std::int16_t* v[3][kRing];   // 3 x 3 smoothed source
    std::int16_t* dy[kRing];     // luminance detail
    std::int16_t* x[3];          // fine band of row k
    std::int16_t* xy;            // luminance fine band of row k
    std::int32_t* col;
    std::int32_t* vd;
    FilmTables* tables;
};

int FilmYMixSharpen(const std::uint16_t* src, std::uint16_t* dst, int w, int h, const Record& p) {
    namespace f = film_ymix;
    const std::size_t n = static_cast<std::size_t>(w);
    YMixWork work;
    auto carve = [&](Carver& c) {
        work.tables = c.take<FilmTables>(1);
        work.col = c.take<std::int32_t>(n);
        work.vd = c.take<std::int32_t>(n);
        for (int ch = 0; ch < 3; ++ch)
            for (int s = 0; s < kRing; ++s) {
                work.l[ch][s] = c.take<std::uint16_t>(n);
                work.d[ch][s] = c.take<std::int16_t>(n);
                work.hs[ch][s] = c.take<std::int16_t>(n);
                work.v[ch][s] = c.take<std::int16_t>(n);
            }
        for (auto& r : work.dy) r = c.take<std::int16_t>(n);
        for (auto& r : work.x) r = c.take<std::int16_t>(n);
        work.xy = c.take<std::int16_t>(n);
    };
    // The sizing run leaves null pointers in work; the second run replaces every one of them with
    // a place in the block.
    Carver sizing;
    carve(sizing);
    Carver pieces{static_cast<std::uint8_t*>(KernelAlloc(sizing.used))};
    if (!pieces.base) return kKernelOutOfMemory;
    carve(pieces);
    std::uint8_t* block = pieces.base;
    ReadFilmTables(p, f::kLevelTable, f::kClassTable, f::kPatternA, f::kPatternB, f::kActivity,
                   work.tables);
    const FilmTables& tables = *work.tables;

    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * 3;
    const int c0 = p.i16(f::kSmoothCentre), c1 = p.i16(f::kSmoothSide);
    const int lower = p.i16(f::kFineLower), upper = p.i16(f::kFineUpper);
    auto S = [&](int r, int x, int ch) { return static_cast<int>(src[r * row + x * 3 + ch]); };
    auto inner = [&](int x) { return x >= 4 && x <= w - 5; };

    // Row 1 is the first one the vertical smoothing reads, and r = h - 2 finishes row h - 5, the
    // last to be sharpened.
    for (int r = 1; r <= h - 2; ++r) {
        // Finishing row r - 3 needs detail rows r - 5 to r - 1 while row r is being stored, six
        // rows in all. With five slots, row r would replace row r - 5 too early.
        const int s = r % kRing;
        for (int ch = 0; ch < 3; ++ch)
            for (int x = 0; x < w; ++x) {
                const std::uint16_t l = dst[r * row + x * 3 + ch];
                work.l[ch][s][x] = l;
                work.d[ch][s][x] = static_cast<std::int16_t>(S(r, x, ch) - l);
                // The sum stays unscaled; one shift by 4 after the vertical step covers both
                // directions. With c1 = 1 and c0 = 2 a flat 500 becomes 2000 here and (4000 +
                // 4000) >> 4 = 500 there. Edge columns carry the plain source through both steps.
                work.hs[ch][s][x] = static_cast<std::int16_t>(
                    inner(x) ? Wrap32(static_cast<std::int64_t>(c1) *
                                          (S(r, x - 1, ch) + S(r, x + 1, ch)) +
                                      static_cast<std::int64_t>(c0) * S(r, x, ch))
                             : S(r, x, ch));
            }
        // Weights a quarter, a half and a quarter: details 8, 12 and 4 give 36 >> 2 = 9. The three
        // channels of this slot have to be filled first.
        for (int x = 0; x < w; ++x)
            work.dy[s][x] = static_cast<std::int16_t>(
                (work.d[0][s][x] + 2 * work.d[1][s][x] + work.d[2][s][x]) >> 2);
        // Row r supplies the lower neighbour, so row r - 1 can now be smoothed vertically; from r
        // = 3 on, the three rows needed are in the ring.
        if (r >= 3) {
            const int q = (r - 1) % kRing, above = (r - 2) % kRing;
            for (int ch = 0; ch < 3; ++ch)
                for (int x = 0; x < w; ++x) {
                    const std::int16_t* hs[3] = {work.hs[ch][above], work.hs[ch][q],
                                                 work.hs[ch][s]};
                    work.v[ch][q][x] =
                        inner(x)
                            ? static_cast<std::int16_t>(
                                  Wrap32(static_cast<std::int64_t>(c1) * (hs[0][x] + hs[2][x]) +
                                         static_cast<std::int64_t>(c0) * hs[1][x]) >>
                                  4)
                            : hs[1][x];
                }
        }
        // r = 7 finishes row 4, the first sharpened one; earlier iterations only fill the rings.
        if (r < 7) continue;
        const int k = r - 3, ks = k % kRing;
        // The fine bands of all three channels must be complete before xy is formed, and xy before
        // any channel is combined, hence separate loops.
        for (int ch = 0; ch < 3; ++ch)
            for (int x = 4; x <= w - 5; ++x)
                work.x[ch][x] = static_cast<std::int16_t>(S(k, x, ch) - work.v[ch][ks][x]);
        for (int x = 4; x <= w - 5; ++x)
            work.xy[x] =
                static_cast<std::int16_t>((work.x[0][x] + 2 * work.x[1][x] + work.x[2][x]) >> 2);
        const std::int16_t* dyWin[5];
        for (int j = 0; j < 5; ++j) dyWin[j] = work.dy[(k - 2 + j) % kRing];
        for (int ch = 0; ch < 3; ++ch) {
            const std::int16_t* d[5];
            for (int j = 0; j < 5; ++j) d[j] = work.d[ch][(k - 2 + j) % kRing];
            DetailColumns(d, w, work.col, work.vd);
            for (int x = 4; x <= w - 5; ++x) {
                const int cls = ClassifyFilmDetail(work.col, work.vd, x, tables);
                const FilmMeasures e = MeasureFilmYMixDetail(d, dyWin, x, cls, tables);
                const YMixPixel px{work.l[ch][ks][x], S(k, x, ch), work.x[ch][x], work.xy[x],
                                   work.dy[ks][x]};
                dst[k * row + x * 3 + ch] =
                    static_cast<std::uint16_t>(CombineFilmYMix(p, ch, px, e, lower, upper));
            }
        }
    }
    KernelFree(block);
    return 0;
}

// Brings both storage orders to centre first, as the filters expect. With centreFirst false, wt[0]
// comes from the fifth entry, 8 bytes after off.
void ReadLowPassWeights(const Record& p, int off, bool centreFirst, int* wt) {
    for (int k = 0; k < 5; ++k) wt[k] = p.i16(off + 2 * (centreFirst ? k : 4 - k));
}

}  // namespace

// The first field that differs decides the code. In 0x122 the lowest hex digit is the depth, the
// next the channels and the third the layout.
int CheckFilmType(QoroImageType type) {
    if (((type >> 4) & 0xF) != 2) return kFilmBadChannels;
    if ((type & 0xF) != 2) return kFilmBadDepth;
    if (((type >> 8) & 0xFF) != 1) return kFilmBadLayout;
    if ((type & 0xF0000) != 0) return kFilmBadVariant;
    if ((type & 0xF00000) != 0) return kFilmBadAlign;
    if (type & (1u << 29)) return kFilmBadFlag;
    if ((type & 0xF000000) != 0) return kFilmBadRowOrder;
    return 0;
}

int ExecuteFilmAcutrix(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                       std::uint32_t height, QoroImageType type, const FilmAcutrixParam* params) {
    if (int rc = CheckFilmArguments(src, dst, params, width, height, type)) return rc;
    // Tested before the conversion to int; larger sizes are answered as out of memory without an
    // attempt to allocate.
    if (width > kMaxWidth || height > kMaxWidth) return kKernelOutOfMemory;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const std::size_t n = static_cast<std::size_t>(w);
    // One block: the tables, two sums rows, the pass-1 row, the detail and low-band rings.
    AcutrixWork work;
    auto carve = [&](Carver& c) {
        work.tables = c.take<FilmTables>(1);
        work.col = c.take<std::int32_t>(n);
        work.vd = c.take<std::int32_t>(n);
        work.t = c.take<std::uint16_t>(3 * n);
        for (auto& d : work.d) d = c.take<std::int16_t>(n);
        for (auto& l : work.l) l = c.take<std::uint16_t>(n);
    };
    Carver sizing;
    carve(sizing);
    Carver pieces{static_cast<std::uint8_t*>(KernelAlloc(sizing.used))};
    // The only allocation precedes the first write to dst, so a failure here leaves dst as it was.
    if (!pieces.base) return kKernelOutOfMemory;
    carve(pieces);
    std::uint8_t* block = pieces.base;

    namespace f = film_acutrix;
    const Record p{params->bytes};
    int wt[5];
    ReadLowPassWeights(p, f::kLowPass, false, wt);
    FilmLowPass9(src, dst, h, w, wt, work.t);
    ReadFilmTables(p, f::kLevelTable, f::kClassTable, f::kPatternA, f::kPatternB, f::kActivity,
                   work.tables);
    FilmAcutrixSharpen(src, dst, h, w, p, work);
    CopyBorder(src, dst, w, h);
    KernelFree(block);
    return 0;
}

int ExecuteFilmYMixAcutrix(const std::uint16_t* src, std::uint16_t* dst, std::uint32_t width,
                           std::uint32_t height, QoroImageType type,
                           const FilmYMixAcutrixParam* params) {
    if (int rc = CheckFilmArguments(src, dst, params, width, height, type)) return rc;
    const Record p{params->bytes};
    // The record is read only after the argument checks have ruled out a null params, and a
    // refusal returns before dst is written.
    if (p.i16(film_ymix::kRefusal) != 0) return kFilmRefused;
    if (width > kMaxWidth || height > kMaxWidth) return kKernelOutOfMemory;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    auto* t = static_cast<std::uint16_t*>(KernelAllocArray(3 * static_cast<std::size_t>(w), 2));
    if (!t) return kKernelOutOfMemory;
    int wt[5];
    ReadLowPassWeights(p, film_ymix::kLowPass, true, wt);
    FilmLowPass9(src, dst, h, w, wt, t);
    // The rows next to the fully filtered ones are low-passed along the row only.
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(w) * 3;
    // For h = 13 these are rows 2, 3, 9 and 10, beside the filtered rows 4..8, whose detail
    // windows reach into them. Each is copied to t first because the filter cannot work in place;
    // the final border copy puts the source back.
    for (int r : {2, 3, h - 4, h - 3}) {
        std::memcpy(t, dst + r * row, sizeof(std::uint16_t) * row);
        FilmLowPassRowH(t, dst + r * row, w, wt);
    }
    // Released before the second pass takes its own block, so the two are not held together.
    KernelFree(t);
    if (int rc = FilmYMixSharpen(src, dst, w, h, p)) return rc;
    CopyBorder(src, dst, w, h);
    return 0;
}
