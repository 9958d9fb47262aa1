// The Tagforge build's Scnrref tone flow: 10-bit curves, fixed thresholds and factors.
#include <algorithm>
#include <cstring>

#include "devicedb/qoro_hub_tone.h"
#include "devicedb/qoro_tone_numerics.h"

namespace qoro {

namespace {

constexpr int32_t kThreshold0 = 726;
constexpr int32_t kThreshold2 = 459;
constexpr double kFactor = 0.01;
// A colorBlend of 10 gives weight 1, which lands on the blend table's value before the clamp
// around the mean.
constexpr double kBlendFactor = 0.1;
constexpr double kToningOffsetFactor = 4.53;
constexpr int kCurveEntries = 1024;

struct Anchors {
    int32_t s0, s1, s2;
};

struct Gains {
    double low[3], middle[3], high[3];
};

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return std::min(std::max(value, low), high);
}

// curveKind is the index itself for 0 to 3, and anything else takes entry 4. Unlike the shared
// flow, tableSet has no say here.
const ToneCurves1024& SelectCurves(const UserPrmBlock& u, const TagforgeScnrrefColorData& d) {
    return d.curves[u.curveKind >= 0 && u.curveKind <= 3 ? u.curveKind : 4];
}

// a0 the first index at most 726, a2 the first from a0 on at most 459 (1,024 when none).
Anchors FindAnchors(const ToneCurves1024& curves) {
    int32_t sum0 = 0, sum2 = 0;
    for (const auto& channel : curves) {
        // The second scan goes on from where the first stopped, so a2 can't come before a0.
        int a = 0;
        while (a < kCurveEntries && channel[a] > kThreshold0) ++a;
        sum0 += a;
        while (a < kCurveEntries && channel[a] > kThreshold2) ++a;
        sum2 += a;
    }
    // Averages the three channels with integer division and puts the middle anchor halfway: sums
    // of 600 and 1200 give 200, 300 and 400.
    const int32_t s0 = sum0 / 3, s2 = sum2 / 3;
    return {s0, (s0 + s2) / 2, s2};
}

// Low segment C, middle B, high A; the full gains carry the balance.
Gains MakeGains(const UserPrmBlock& u, bool withBalance) {
    Gains g;
    for (int c = 0; c < 3; ++c) {
        // Balance raises the high gain and lowers the low one. Gains of 5 with balances of 2 give
        // 1.07 for high and 1.03 for low.
        g.high[c] = 1.0 + kFactor * (u.curveGainA + (withBalance ? u.balanceA[c] : 0));
        g.middle[c] = 1.0 + kFactor * u.curveGainB;
        g.low[c] = 1.0 + kFactor * u.curveGainC - (withBalance ? kFactor * u.balanceC[c] : 0.0);
    }
    return g;
}

void Remap(ToneCurves1024& curves, Anchors s, const Gains& g) {
    RemapToneCurvesUncapped(curves, s.s0, s.s1, s.s2, g.low, g.middle, g.high);
}

void ApplyToning(ToneCurves1024& curves, const ToneCurves1024 tables[3], int16_t toningKind,
                 const int16_t offsets[3]) {
    if (toningKind < 1 || toningKind > 3) return;
    const ToneCurves1024& table = tables[toningKind - 1];
    int32_t o[3];
    // Worked out once, with 0.5 added to round: an offset of 3 is 13.59 and becomes 14.
    for (int c = 0; c < 3; ++c) o[c] = TruncToInt(kToningOffsetFactor * offsets[c] + 0.5);
    for (int n = 0; n < kCurveEntries; ++n) {
        // All three channels must be read before the inner loop replaces them with toned values.
        const double luminance =
            0.3 * curves[0][n] + 0.59 * curves[1][n] + 0.11 * curves[2][n] + 0.5;
        const int32_t y = Clamp(TruncToInt(luminance), 0, 1023);
        for (int c = 0; c < 3; ++c) curves[c][n] = uint16_t(Clamp(table[c][y] - o[c], 0, 1023));
    }
}

bool ReshapesGrid(const UserPrmBlock& u) {
    return u.curveGainA != 0 || u.curveGainB != 0 || u.curveGainC != 0 || u.colorBlend != 0;
}

int32_t Mean3(const int32_t v[3]) {
    return (v[0] + v[1] + v[2]) / 3;
}

int32_t Mean3(const uint16_t v[3]) {
    return (int32_t(v[0]) + v[1] + v[2]) / 3;
}

// Rebuilds the points of `target` from look-ups in `source`. The two must be separate blocks,
// because a look-up would otherwise meet points already rewritten. The target's axes are not
// touched, so it has to start as a copy of the source.
void AdjustGrid(const UserPrmBlock& u, const TagforgeScnrrefColorData& d,
                const ToneCurves1024& curves, Anchors s, const ColorGridBlock& source,
                ColorGridBlock& target) {
    ToneCurves1024 inverse;
    std::memcpy(inverse, curves, sizeof inverse);
    // Gains without balance keep the per-channel correction out of the grid; it reaches the output
    // through the standard curves.
    Remap(inverse, s, MakeGains(u, false));
    InvertToneCurves(inverse);
    // The weight keeps its sign: a negative colorBlend pushes away from the blend table.
    const double h = kBlendFactor * u.colorBlend;
    auto input = [&](int axis, int n) {
        if (n == 0) return int32_t(0);
        // Finds the index where the remapped curve reaches the node's level and reads the original
        // curve there, giving the old grid's input for that node.
        return int32_t(curves[axis][inverse[axis][Clamp(source.axis[axis].position[n], 0, 1023)]]);
    };
    for (int i = 0; i < kGridPoints; ++i)
        for (int j = 0; j < kGridPoints; ++j)
            for (int k = 0; k < kGridPoints; ++k) {
                int32_t o[3], q[3], J[3];
                LookupGridAxes(source, input(0, i), input(1, j), input(2, k), o);
                // Subtracting the difference of means keeps the point's own lightness: a looked-up
                // mean of 520 at a point of mean 410 lowers every channel by 110.
                const int32_t shift = Mean3(o) - Mean3(source.point[i][j][k]);
                for (int ch = 0; ch < 3; ++ch) J[ch] = Clamp(o[ch] - shift, 0, 1023);
                uint16_t* point = target.point[i][j][k];
                if (u.colorBlend == 0) {
                    for (int ch = 0; ch < 3; ++ch) point[ch] = uint16_t(J[ch]);
                    continue;
                }
                LookupBlendTableAxes(d.blend, J[0], J[1], J[2], q);
                const int32_t m = Mean3(J);
                for (int ch = 0; ch < 3; ++ch) {
                    const int32_t r = TruncToInt(J[ch] + h * (q[ch] - J[ch]));
                    // Holds each channel on its side of the mean, so even a large weight can't
                    // swap a channel from below the mean to above it.
                    point[ch] = uint16_t(J[ch] < m ? Clamp(r, 0, m) : Clamp(r, m, 1023));
                }
            }
}

void MakeStdTone(const UserPrmBlock& u, const TagforgeScnrrefColorData& d, TagforgeHubTone& out) {
    const ToneCurves1024& selected = SelectCurves(u, d);
    std::memcpy(out.stdTone, selected, sizeof out.stdTone);
    // The anchors come from the selected curves, not the copy being bent, and the colour data
    // stays unchanged for the next call.
    Remap(out.stdTone, FindAnchors(selected), MakeGains(u, true));
    if (u.monotone == 1) ApplyToning(out.stdTone, d.toning, u.toningKind, u.toningOffset);
    out.stdToneOn = 1;
}

void MakeColor3D(const UserPrmBlock& u, const TagforgeScnrrefColorData& d, HubToneParams& out) {
    // Monotone output carries grid 1 with the flag off, and the gain and blend settings are
    // ignored for it.
    if (u.monotone != 0) {
        std::memcpy(&out.color3d, &d.grid[1], sizeof out.color3d);
        out.color3dOn = 0;
        return;
    }
    const ColorGridBlock& grid = u.gridSwitch == 1 ? d.grid[0] : d.grid[1];
    std::memcpy(&out.color3d, &grid, sizeof out.color3d);
    out.color3dOn = u.gridSwitch == 1 ? 1 : 0;
    // From here the grid counts as on even when gridSwitch is off, since its points now differ
    // from the stored ones.
    if (!ReshapesGrid(u)) return;
    const ToneCurves1024& curves = SelectCurves(u, d);
    AdjustGrid(u, d, curves, FindAnchors(curves), grid, out.color3d);
    out.color3dOn = 1;
}

}  // namespace

// The shared flow runs first because it checks the settings; a refusal returns before any curve or
// grid is written. The 10-bit curves and their flag go to `out` itself, while the grid and
// matrices go to out.base.
int32_t ComputeTagforgeScnrrefTone(const UserPrmBlock& user, const TagforgeScnrrefColorData& data,
                                   TagforgeHubTone& out) {
    // Without colour data the shared flow computes only MONOTONE and CHROMA.
    if (int32_t result = ComputeHubTone(user, {nullptr, nullptr}, out.base)) return result;
    MakeStdTone(user, data, out);
    MakeColor3D(user, data, out.base);
    return 0;
}

}  // namespace qoro
