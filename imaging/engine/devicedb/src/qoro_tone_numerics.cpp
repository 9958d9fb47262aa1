/*
 * Does the arithmetic for tone curves and colour grids. Curves of 4096 or 1024 entries can be
 * measured at thresholds, stretched in three segments around a middle index, and inverted into
 * tables indexed by 10-bit value. Grids of colour points are interpolated in three dimensions,
 * either with equal spacing, where shifts replace division, or with listed axis positions, where
 * distances serve as weights. The public functions are thin wrappers that fix the sizes and
 * options of the templates above them. Calls share no state.
 */
#include "devicedb/qoro_tone_numerics.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qoro {

namespace {

// Inverse tables have one entry per 10-bit value.
constexpr int kInverseEntries = 1024;

// Takes 64-bit input, so that sums of two 32-bit numbers reach the clamp without overflow.
int32_t ClampInt(int64_t value, int64_t low, int64_t high) {
    return int32_t(std::min(std::max(value, low), high));
}

template <int N>
void FindAnchorsOf(const uint16_t (&curves)[3][N], const int32_t thresholds[3],
                   int32_t anchors[3]) {
    // For each threshold, finds the first index where a falling curve is no longer above it and
    // averages that over the channels. Indexes 100, 101 and 103 give 304 / 3 = 101. A threshold
    // that is not reached counts as N.
    int64_t sums[3] = {};
    for (int c = 0; c < 3; ++c) {
        // The index is not reset between thresholds, so they must come in falling order for each
        // to find its own first index.
        int j = 0;
        for (int t = 0; t < 3; ++t) {
            while (j < N && curves[c][j] > thresholds[t]) ++j;
            sums[t] += j;
        }
    }
    for (int t = 0; t < 3; ++t) anchors[t] = int32_t(sums[t] / 3);
}

template <int N>
void RemapOf(uint16_t (&curves)[3][N], int32_t s0, int32_t s1, int32_t s2, const double low[3],
             const double middle[3], const double high[3], bool keepUnitChannels) {
    // Entry n receives the old value at a source index, found by a line with its own slope in each
    // segment. Index s1 stays in place. With s0, s1, s2 = 100, 200, 300 and middle slope 1.5,
    // entry 150 reads 200 - 75 = 125.
    s0 = ClampInt(s0, 0, N);
    s1 = ClampInt(s1, 0, N);
    s2 = ClampInt(s2, 0, N);
    for (int c = 0; c < 3; ++c) {
        // With three slopes of 1 each source index is n itself, so skipping the channel saves work
        // and changes nothing.
        if (keepUnitChannels && low[c] == 1.0 && middle[c] == 1.0 && high[c] == 1.0) continue;
        const uint16_t* old = curves[c];
        // Built apart from the curve, because later entries still read old values.
        uint16_t result[N];
        std::memcpy(result, old, sizeof result);
        // m0 and m2 are where the middle line reaches s0 and s2. Starting the outer segments from
        // them keeps the mapping continuous; in the example above they are 50 and 350.
        const int64_t m0 = s1 + int64_t(TruncToInt(double(s0 - s1) * middle[c]));
        const int64_t m2 = s1 + int64_t(TruncToInt(double(s2 - s1) * middle[c]));
        auto put = [&](int n, int64_t source) { result[n] = old[ClampInt(source, 0, N - 1)]; };
        for (int n = 0; n < s0; ++n) put(n, TruncToInt(double(n - s0) * low[c]) + m0);
        for (int n = s0; n < s2; ++n) put(n, TruncToInt(double(n - s1) * middle[c]) + int64_t(s1));
        for (int n = s2; n < N; ++n) put(n, TruncToInt(double(n - s2) * high[c]) + m2);
        std::memcpy(curves[c], result, sizeof result);
    }
}

// Writes the inverse entries between the previous sample value and v: rising formula for the
// pass that walks up from the middle, falling for the one that walks down.
void FillBetween(uint16_t* inv, int prev, int v, int k, bool upward) {
    auto at = [&](int x) {
        // t runs from 1 at prev to 0 at v. Truncation then gives entries strictly inside the gap
        // the lower of the two sample indexes, whichever way the pass walks.
        const double t = double(x - v) / double(prev - v);
        inv[x] = uint16_t(upward ? TruncToInt(double(k) - t) : TruncToInt(t + double(k)));
    };
    // Neighbouring or equal values leave no gap, so nothing is written for them.
    if (v >= prev + 2)
        for (int x = prev; x <= v - 1; ++x) at(x);
    else if (v <= prev - 2)
        for (int x = prev; x >= v + 1; --x) at(x);
}

void FillRun(uint16_t* inv, int from, bool up, int value) {
    if (up)
        for (int x = from; x < kInverseEntries; ++x) inv[x] = uint16_t(value);
    else
        for (int x = from; x >= 0; --x) inv[x] = uint16_t(value);
}

template <int N>
void InvertOf(const uint16_t (&curves)[3][N], uint16_t (&inverse)[3][kInverseEntries]) {
    // The second channel's end points decide the direction for the three channels; equal ends
    // count as falling.
    const bool rising = curves[1][0] < curves[1][N - 1];
    // The result is copied out at the end, which lets the 1024-entry overload pass the same array
    // as input and output.
    uint16_t result[3][kInverseEntries] = {};
    for (int c = 0; c < 3; ++c) {
        uint16_t* inv = result[c];
        // Values above 1023 are capped, as the inverse has no entry for them.
        auto value = [&](int k) { return std::min<int>(curves[c][k], kInverseEntries - 1); };
        constexpr int h = N / 2;
        // Starts one sample below the middle, so that the gap between the two halves is filled as
        // well.
        int prev = value(h - 1);
        for (int k = h; k < N; ++k) {
            const int v = value(k);
            FillBetween(inv, prev, v, k, true);
            // On a flat stretch this pass keeps the last index that has the value, while the
            // downward pass keeps the first.
            inv[v] = uint16_t(k);
            prev = v;
        }
        // Values beyond the curve's last sample get its index: those above it when the curve
        // rises, those below it when it falls. The run after the second pass does the same at the
        // other end.
        FillRun(inv, value(N - 1), rising, N - 1);
        prev = value(h);
        for (int k = h - 1; k >= 0; --k) {
            const int v = value(k);
            FillBetween(inv, prev, v, k, false);
            inv[v] = uint16_t(k);
            prev = v;
        }
        FillRun(inv, value(0), !rising, 0);
    }
    std::memcpy(inverse, result, sizeof result);
}

// Uniform trilinear interpolation over points of spacing 2^bits, rounded half up.
template <int Points, int Bits, class Table>
void LookupUniform(const Table& table, int32_t r, int32_t g, int32_t b, int32_t out[3]) {
    constexpr int32_t kStep = 1 << Bits;
    // Keeps the cell at most Points - 2, so that the upper corner, one further on, stays inside
    // the table.
    constexpr int32_t kTop = (Points - 1) * kStep - 1;
    const int32_t in[3] = {ClampInt(r, 0, kTop), ClampInt(g, 0, kTop), ClampInt(b, 0, kTop)};
    int cell[3];
    int32_t frac[3];
    for (int a = 0; a < 3; ++a) {
        // The high bits pick the cell and the low bits the place in it. With spacing 32, input 70
        // is cell 2 with fraction 6, so the lower point weighs 26 and the upper 6.
        cell[a] = in[a] >> Bits;
        frac[a] = in[a] & (kStep - 1);
    }
    uint64_t sums[3] = {};
    for (int corner = 0; corner < 8; ++corner) {
        int idx[3];
        uint64_t weight = 1;
        for (int a = 0; a < 3; ++a) {
            // Bit 2 of the corner number selects the upper point on the first axis, bit 0 on the
            // last.
            const int up = (corner >> (2 - a)) & 1;
            idx[a] = cell[a] + up;
            weight *= uint64_t(up ? frac[a] : kStep - frac[a]);
        }
        const uint16_t* point = table.point[idx[0]][idx[1]][idx[2]];
        for (int ch = 0; ch < 3; ++ch) sums[ch] += uint64_t(point[ch]) * weight;
    }
    // The weights add up to 2^(3 * Bits). Shifting by one bit less keeps a half bit for rounding:
    // 2.5 becomes 5, then 6 >> 1 = 3.
    constexpr int kShift = 3 * Bits - 1;
    for (int ch = 0; ch < 3; ++ch) out[ch] = int32_t(((sums[ch] >> kShift) + 1) >> 1);
}

// The cell of v on an axis and the distances to its two ends (negative ones as 0).
void AxisCell(const uint16_t* position, int points, int32_t v, int* cell, uint64_t* d,
              uint64_t* e) {
    // Positions must rise along the axis. Input outside them is moved to the nearest end.
    v = std::min<int32_t>(v, position[points - 1]);
    v = std::max<int32_t>(v, position[0]);
    int i = 0;
    while (i < points - 2 && position[i + 1] < v) ++i;
    *cell = i;
    *d = uint64_t(std::max<int32_t>(0, v - position[i]));
    *e = uint64_t(std::max<int32_t>(0, position[i + 1] - v));
}

template <int Points, class Table>
void LookupAxes(const Table& table, int32_t r, int32_t g, int32_t b, int32_t out[3]) {
    const int32_t in[3] = {r, g, b};
    int cell[3];
    uint64_t d[3], e[3];
    for (int a = 0; a < 3; ++a)
        AxisCell(table.axis[a].position, Points, in[a], &cell[a], &d[a], &e[a]);
    uint64_t weight[8];
    uint64_t total = 0;
    for (int corner = 0; corner < 8; ++corner) {
        weight[corner] = 1;
        // The upper point is weighted by the distance from the lower one and the reverse. In a
        // cell from 100 to 140, input 110 weighs the lower point 30 and the upper 10.
        for (int a = 0; a < 3; ++a) weight[corner] *= ((corner >> (2 - a)) & 1) ? d[a] : e[a];
        total += weight[corner];
    }
    while (total > 131072) {
        total = 0;
        // Halving drops low bits, so the total is summed again from the shifted weights to remain
        // the right divisor.
        for (uint64_t& w : weight) total += (w >>= 1);
    }
    // Happens when a cell has zero width on some axis; the lower corner is used instead of
    // dividing by zero.
    if (total == 0) {
        const uint16_t* lower = table.point[cell[0]][cell[1]][cell[2]];
        for (int ch = 0; ch < 3; ++ch) out[ch] = lower[ch];
        return;
    }
    uint64_t sums[3] = {};
    for (int corner = 0; corner < 8; ++corner) {
        const uint16_t* point = table.point[cell[0] + ((corner >> 2) & 1)]
                                           [cell[1] + ((corner >> 1) & 1)][cell[2] + (corner & 1)];
        for (int ch = 0; ch < 3; ++ch) sums[ch] += uint64_t(point[ch]) * weight[corner];
    }
    // This division drops the fraction, whereas LookupUniform rounds.
    for (int ch = 0; ch < 3; ++ch) out[ch] = int32_t(sums[ch] / total);
}

}  // namespace

int32_t TruncToInt(double value) {
    // NaN is the one value unequal to itself. It and out-of-range values are handled first, since
    // casting them to int32_t is undefined.
    if (value != value) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

void FindToneAnchors(const ToneCurves4096& curves, int32_t t0, int32_t t1, int32_t t2,
                     int32_t anchors[3]) {
    const int32_t thresholds[3] = {t0, t1, t2};
    FindAnchorsOf(curves, thresholds, anchors);
}

void RemapToneCurves(ToneCurves4096& curves, int32_t s0, int32_t s1, int32_t s2,
                     const double low[3], const double middle[3], const double high[3]) {
    RemapOf(curves, s0, s1, s2, low, middle, high, true);
}

void RemapToneCurves(ToneCurves1024& curves, int32_t s0, int32_t s1, int32_t s2,
                     const double low[3], const double middle[3], const double high[3]) {
    RemapOf(curves, s0, s1, s2, low, middle, high, false);
    // The top of a 10-bit film curve stays below the grids' last cell.
    for (auto& channel : curves)
        for (uint16_t& entry : channel)
            if (entry > 990) entry = 991;
}

void RemapToneCurvesUncapped(ToneCurves1024& curves, int32_t s0, int32_t s1, int32_t s2,
                             const double low[3], const double middle[3], const double high[3]) {
    // Same mapping as the 1024-entry overload above, but values over 991 are left as they are.
    RemapOf(curves, s0, s1, s2, low, middle, high, true);
}

void InvertToneCurves(const ToneCurves4096& curves, ToneCurves1024& inverse) {
    InvertOf(curves, inverse);
}

void InvertToneCurves(ToneCurves1024& curves) {
    InvertOf(curves, curves);
}

void LookupGrid32(const ColorGridBlock& grid, int32_t r, int32_t g, int32_t b, int32_t out[3]) {
    LookupUniform<kGridPoints, 5>(grid, r, g, b, out);
}

void LookupBlendTable64(const ColorBlendTable& table, int32_t r, int32_t g, int32_t b,
                        int32_t out[3]) {
    LookupUniform<kBlendPoints, 6>(table, r, g, b, out);
}

void LookupGridAxes(const ColorGridBlock& grid, int32_t r, int32_t g, int32_t b, int32_t out[3]) {
    LookupAxes<kGridPoints>(grid, r, g, b, out);
}

void LookupBlendTableAxes(const ColorBlendTable& table, int32_t r, int32_t g, int32_t b,
                          int32_t out[3]) {
    LookupAxes<kBlendPoints>(table, r, g, b, out);
}

}  // namespace qoro
