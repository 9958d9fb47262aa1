/*
 * Turns user settings and colour data into tone curves, a 3D colour grid and the monotone and
 * chroma matrices. ComputeHubTone checks the settings and writes the matrices first, then hands
 * over to the film, black-and-white film or Scnrref flow. Those flows bend the curves around three
 * anchors with per-segment gains, and the colour ones can also rebuild the grid to follow the bent
 * curves. The film flows change the curves, and at times the grid, inside the caller's data, so
 * each computation needs freshly loaded film data; the Scnrref flow works on copies.
 */
#include "devicedb/qoro_hub_tone.h"

#include <algorithm>
#include <cstring>

#include "devicedb/qoro_tone_numerics.h"

namespace qoro {

namespace {

constexpr int32_t kComputeRefused = -1;

// Remap gains of the three segments, one per channel.
struct SegmentGains {
    double low[3];
    double middle[3];
    double high[3];
};

// Which way a data kind's curves fall: the negative orientation reads the anchors from the
// third to the first and puts gain A on the low segment; the reversal one (also Scnrref's)
// reads them in order and puts gain C there.
enum class Orientation { kNegative, kReversal };

int32_t Clamp(int32_t value, int32_t low, int32_t high) {
    return std::min(std::max(value, low), high);
}

// Full gains carry the per-channel balance; plain gains only the common gain.
SegmentGains MakeGains(const UserPrmBlock& u, const HubFactors& f, bool withBalance,
                       Orientation orientation) {
    SegmentGains gains;
    for (int c = 0; c < 3; ++c) {
        // A setting of 0 gives a gain of 1.0. With k1 = 0.01, a curveGainA of 5 gives 1.05; with
        // k2 = 0.01, a balance of 2 then makes it 1.07. Balance C is subtracted instead.
        double a = 1.0 + f.k1 * u.curveGainA;
        double gc = 1.0 + f.k1 * u.curveGainC;
        if (withBalance) {
            a = a + f.k2 * u.balanceA[c];
            gc = gc - f.k2 * u.balanceC[c];
        }
        gains.middle[c] = 1.0 + f.k1 * u.curveGainB;
        gains.low[c] = orientation == Orientation::kNegative ? a : gc;
        gains.high[c] = orientation == Orientation::kNegative ? gc : a;
    }
    return gains;
}

struct Anchors {
    int32_t s0, s1, s2;
};

Anchors Orient(const int32_t anchors[3], Orientation orientation) {
    if (orientation == Orientation::kNegative) return {anchors[2], anchors[1], anchors[0]};
    return {anchors[0], anchors[1], anchors[2]};
}

// The sign of the first product chooses the factor. With blendPlus 0.1 and blendMinus 0.05, a
// colorBlend of 2 gives 0.2 and one of -2 gives -0.1. Weight 0 keeps the grid colour, weight 1
// takes the blend table's.
double BlendWeight(const UserPrmBlock& u, const HubFactors& f) {
    const double h = f.blendPlus * u.colorBlend;
    return h < 0 ? u.colorBlend * f.blendMinus : h;
}

// Balance and toning settings are not tested because they act on the curves alone; the grid is
// rebuilt with the plain gains.
bool ReshapesGrid(const UserPrmBlock& u) {
    return u.curveGainA != 0 || u.curveGainB != 0 || u.curveGainC != 0 || u.colorBlend != 0;
}

template <class Curves>
void Remap(Curves& curves, Anchors s, const SegmentGains& g) {
    RemapToneCurves(curves, s.s0, s.s1, s.s2, g.low, g.middle, g.high);
}

// Keeps a grid position inside the 1,024-entry inverse curves.
int32_t Index10(int32_t value) {
    return Clamp(value, 0, 1023);
}

int32_t Mean3(const int32_t v[3]) {
    return (v[0] + v[1] + v[2]) / 3;
}

int32_t Mean3(const uint16_t v[3]) {
    return (int32_t(v[0]) + v[1] + v[2]) / 3;
}

// Calls f(i, j, k) for every grid point, the first axis slowest.
template <class F>
void ForEachGridPoint(F f) {
    for (int i = 0; i < kGridPoints; ++i)
        for (int j = 0; j < kGridPoints; ++j)
            for (int k = 0; k < kGridPoints; ++k) f(i, j, k);
}

// A looked-up triple moved so that its mean level is the grid point's own, clamped to 0..top.
void KeepMean(const int32_t looked[3], const uint16_t point[3], int32_t top, int32_t out[3]) {
    // Looked-up 500, 520, 540 at a point with mean 410 has a shift of 110 and gives 390, 410, 430.
    // Clamping can still move the mean a little.
    const int32_t shift = Mean3(looked) - Mean3(point);
    for (int ch = 0; ch < 3; ++ch) out[ch] = Clamp(looked[ch] - shift, 0, top);
}

void MakeMonotoneMatrix(bool monotone, HubToneParams& out) {
    out.monotoneOn = monotone ? 1 : 0;
    if (!monotone) return;
    // Equal rows give all three outputs the same luminance. When monotone is off the terms are
    // left as they were, so readers must check monotoneOn.
    for (auto& row : out.monotone.term) {
        row[0] = 0.3;
        row[1] = 0.59;
        row[2] = 0.11;
    }
    out.monotone.cols = 3;
}

// Copied channel by channel because the target rows hold 4,096 entries; film fills the first 1,024
// of each and leaves the rest alone.
void PutStdTone(const ToneCurves1024& curves, HubToneParams& out) {
    for (int c = 0; c < 3; ++c) std::memcpy(out.stdTone[c], curves[c], sizeof curves[c]);
    out.stdToneOn = 1;
}

// The luminance of each index looked up in a toning table, less the channel's offset.
void ApplyFilmToning(ToneCurves1024& curves, const ToneCurves1024 tables[3], int16_t toningKind,
                     const int16_t offsets[3]) {
    // The kind counts from 1, and a value outside 1..3 leaves the curves untoned.
    if (toningKind < 1 || toningKind > 3) return;
    const ToneCurves1024& table = tables[toningKind - 1];
    for (int n = 0; n < 1024; ++n) {
        // Taken from all three channels before the loop below overwrites them at this index.
        const double luminance = 0.3 * curves[0][n] + 0.59 * curves[1][n] + 0.11 * curves[2][n];
        const int32_t y = Clamp(TruncToInt(luminance), 32, 960);
        for (int c = 0; c < 3; ++c)
            curves[c][n] = uint16_t(Clamp(table[c][y] - offsets[c] * 453 / 100, 0, 1020));
    }
}

void ApplyScnrrefToning(ToneCurves4096& curves, const ToneCurves1024 tables[3], int16_t toningKind,
                        const int16_t offsets[3]) {
    if (toningKind < 1 || toningKind > 3) return;
    const ToneCurves1024& table = tables[toningKind - 1];
    int16_t o[3];
    // Rounded here, unlike the integer division for film: an offset of 1 takes off 5, where film
    // takes off 4.
    for (int c = 0; c < 3; ++c) o[c] = int16_t(TruncToInt(offsets[c] * 453.0 / 100.0 + 0.5));
    for (int n = 0; n < 4096; ++n) {
        const double luminance =
            0.3 * curves[0][n] + 0.59 * curves[1][n] + 0.11 * curves[2][n] + 0.5;
        const int32_t y = Clamp(TruncToInt(luminance), 0, 1023);
        for (int c = 0; c < 3; ++c) curves[c][n] = uint16_t(Clamp(table[c][y] - o[c], 0, 1023));
    }
}

// Moves every grid point to where the remapped curves send its axis values, keeping its own
// mean level, and blends it toward the film colour-blend table. The new triples go through
// `scratch` so that every look-up reads the grid as it was.
void ReshapeFilmGrid(const ToneCurves1024& curves, Anchors s, const SegmentGains& plain, double h,
                     const ColorBlendTable& blend, ColorGridBlock& grid, ColorGridBlock& scratch) {
    // Inverting the remapped curves tells at which index they reach a given level. Reading the
    // untouched curve at that index then gives the level at which the old grid must be sampled.
    ToneCurves1024 inverse;
    std::memcpy(inverse, curves, sizeof inverse);
    Remap(inverse, s, plain);
    InvertToneCurves(inverse);
    auto input = [&](int axis, int n) {
        return int32_t(curves[axis][inverse[axis][Index10(grid.axis[axis].position[n])]]);
    };
    ForEachGridPoint([&](int i, int j, int k) {
        int32_t o[3], q[3], c[3];
        LookupGrid32(grid, input(0, i), input(1, j), input(2, k), o);
        KeepMean(o, grid.point[i][j][k], 1020, c);
        // The blend moves each channel by the weight: 400 with a table value of 500 and h = 0.2
        // becomes 420.
        LookupBlendTable64(blend, c[0], c[1], c[2], q);
        for (int ch = 0; ch < 3; ++ch)
            scratch.point[i][j][k][ch] =
                uint16_t(Clamp(TruncToInt(c[ch] + h * (q[ch] - c[ch])), 0, 1020));
    });
    // Only the points go back; the axes in `scratch` were not filled, and PutColor3D later copies
    // the whole grid over them.
    std::memcpy(grid.point, scratch.point, sizeof grid.point);
}

void PutColor3D(const ColorGridBlock& grid, HubToneParams& out) {
    // Copying a block onto itself with memcpy is undefined, hence the test.
    if (&grid != &out.color3d) std::memcpy(&out.color3d, &grid, sizeof grid);
    out.color3dOn = 1;
}

void ComputeFilmTone(const UserPrmBlock& u, FilmColorData& d, HubToneParams& out) {
    // Any tableSet other than 1 means set 0.
    const int set = u.tableSet == 1 ? 1 : 0;
    const bool negative = u.dataKind == kHubNegativeFilm;
    const Orientation orientation = negative ? Orientation::kNegative : Orientation::kReversal;
    ToneCurves1024& curves = negative ? d.negativeCurves[set] : d.reversalCurves[set];
    const Anchors s =
        Orient(negative ? d.negativeAnchors[set] : d.reversalAnchors[set], orientation);
    ColorGridBlock* grid = negative ? &d.negativeGrid[set] : &d.reversalGrid[set];
    const HubFactors& f = negative ? d.negativeFactors : d.reversalFactors;
    // Has to run before the Remap below, since it needs the curves as loaded. out.color3d serves
    // as scratch space until PutColor3D fills it.
    if (u.monotone == 0 && ReshapesGrid(u))
        ReshapeFilmGrid(curves, s, MakeGains(u, f, false, orientation), BlendWeight(u, f), d.blend,
                        *grid, out.color3d);
    Remap(curves, s, MakeGains(u, f, true, orientation));
    if (u.monotone == 1) {
        ApplyFilmToning(curves, d.toning, u.toningKind, u.toningOffset);
        grid = &d.monotoneGrid;
    }
    PutStdTone(curves, out);
    PutColor3D(*grid, out);
}

// Takes set 0 and the first toning table whatever tableSet and toningKind say, and turns the
// monotone matrix on even when user.monotone is 0.
void ComputeBwFilmTone(const UserPrmBlock& u, FilmColorData& d, HubToneParams& out) {
    ToneCurves1024& curves = d.negativeCurves[0];
    const Orientation orientation = Orientation::kNegative;
    Remap(curves, Orient(d.negativeAnchors[0], orientation),
          MakeGains(u, d.negativeFactors, true, orientation));
    ApplyFilmToning(curves, d.toning, 1, u.bwToningOffset);
    PutStdTone(curves, out);
    PutColor3D(d.monotoneGrid, out);
    MakeMonotoneMatrix(true, out);
}

// Kind 0 follows tableSet to entry 0 or 1, kinds 1 to 3 use entries 2 to 4, and anything else uses
// entry 5.
const ToneCurves4096& SelectScnrrefCurves(const UserPrmBlock& u, const ScnrrefColorData& d) {
    if (u.curveKind == 0) return d.curves[u.tableSet == 1 ? 1 : 0];
    if (u.curveKind >= 1 && u.curveKind <= 3) return d.curves[u.curveKind + 1];
    return d.curves[5];
}

// Anchors are searched for in the curves themselves, so pass curves that have not been remapped
// yet.
Anchors ScnrrefAnchors(const ToneCurves4096& curves, const int32_t thresholds[3]) {
    int32_t a[3];
    FindToneAnchors(curves, thresholds[0], thresholds[1], thresholds[2], a);
    return Orient(a, Orientation::kReversal);
}

void MakeScnrrefStdTone(const UserPrmBlock& u, const ScnrrefColorData& d, HubToneParams& out) {
    const ToneCurves4096& selected = SelectScnrrefCurves(u, d);
    std::memcpy(out.stdTone, selected, sizeof out.stdTone);
    const Anchors s = ScnrrefAnchors(selected, d.thresholds[u.tableSet == 1 ? 1 : 0]);
    Remap(out.stdTone, s, MakeGains(u, d.factors, true, Orientation::kReversal));
    if (u.monotone == 1) ApplyScnrrefToning(out.stdTone, d.toning, u.toningKind, u.toningOffset);
    out.stdToneOn = 1;
}

// As the film reshaping, along the grid's own axes, with the blend held on the side of the
// mean it starts from. Reads `source`, writes `target` (a copy of it).
void AdjustScnrrefGrid(const UserPrmBlock& u, const ScnrrefColorData& d,
                       const ToneCurves4096& curves, Anchors s, const ColorGridBlock& source,
                       ColorGridBlock& target) {
    struct {
        ToneCurves4096 curves;
    } remapped;
    std::memcpy(remapped.curves, curves, sizeof remapped.curves);
    Remap(remapped.curves, s, MakeGains(u, d.factors, false, Orientation::kReversal));
    // Indexed by a 10-bit level but holding positions in the 4,096-entry curves, so it needs an
    // array of its own shape.
    ToneCurves1024 inverse;
    InvertToneCurves(remapped.curves, inverse);
    const double h = BlendWeight(u, d.factors);
    auto input = [&](int axis, int n) {
        // The first node is pinned to 0, whatever the curves hold there.
        if (n == 0) return int32_t(0);
        return int32_t(curves[axis][inverse[axis][Index10(source.axis[axis].position[n])]]);
    };
    ForEachGridPoint([&](int i, int j, int k) {
        int32_t o[3], q[3], J[3];
        LookupGridAxes(source, input(0, i), input(1, j), input(2, k), o);
        KeepMean(o, source.point[i][j][k], 1023, J);
        uint16_t* point = target.point[i][j][k];
        // A zero weight would leave J as it is, so the table look-up is skipped.
        if (u.colorBlend == 0) {
            for (int ch = 0; ch < 3; ++ch) point[ch] = uint16_t(J[ch]);
            return;
        }
        LookupBlendTableAxes(d.blend, J[0], J[1], J[2], q);
        const int32_t m = Mean3(J);
        for (int ch = 0; ch < 3; ++ch) {
            const int32_t r = TruncToInt(J[ch] + h * (q[ch] - J[ch]));
            // A channel below the mean can't rise past it, nor one above fall below. With J = 300,
            // m = 400, q = 700 and h = 0.5 the blend gives 500 and is held at 400.
            point[ch] = uint16_t(J[ch] < m ? Clamp(r, 0, m) : Clamp(r, m, 1023));
        }
    });
}

// Starts from grid 2 with the flag off. gridSwitch picks the grid of the table set, and a
// reshaping setting turns the flag on even without the switch; monotone blocks both.
void MakeScnrrefColor3D(const UserPrmBlock& u, const ScnrrefColorData& d, HubToneParams& out) {
    const int set = u.tableSet == 1 ? 1 : 0;
    const ColorGridBlock* grid = &d.grid[2];
    const int32_t* thresholds = d.thresholds[0];
    int16_t on = 0;
    if (u.monotone == 0 && u.gridSwitch == 1) {
        grid = &d.grid[set];
        thresholds = d.thresholds[set];
        on = 1;
    }
    // Copies the axes as well, which AdjustScnrrefGrid does not write.
    std::memcpy(&out.color3d, grid, sizeof out.color3d);
    if (u.monotone == 0 && ReshapesGrid(u)) {
        const ToneCurves4096& curves = SelectScnrrefCurves(u, d);
        AdjustScnrrefGrid(u, d, curves, ScnrrefAnchors(curves, thresholds), *grid, out.color3d);
        on = 1;
    }
    out.color3dOn = on;
}

void ComputeScnrrefTone(const UserPrmBlock& u, const ScnrrefColorData& d, HubToneParams& out) {
    MakeScnrrefStdTone(u, d, out);
    MakeScnrrefColor3D(u, d, out);
    // Relies on MakeMonotoneMatrix having set the flag earlier in ComputeHubTone.
    if (out.monotoneOn) {
        std::memcpy(out.den2srgb, d.den2srgb, sizeof out.den2srgb);
        std::memcpy(out.srgb2den, d.srgb2den, sizeof out.srgb2den);
    }
}

}  // namespace

int32_t MakeChromaMatrix(int16_t level, HubToneParams& out) {
    if (level < -9 || level > 9) return kComputeRefused;
    out.chromaOn = level != 0 ? 1 : 0;
    if (level == 0) return 0;
    // Rows sum to 1, so equal channels stay equal: level 5 gives 1.2 beside two terms of -0.1.
    // Level -9 leaves the formula and averages the three channels.
    const double diagonal = level == -9 ? 1.0 / 3.0 : 1.0 + 0.04 * level;
    const double beside = level == -9 ? 1.0 / 3.0 : -0.02 * level;
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) out.chroma.term[r][col] = col == r ? diagonal : beside;
    out.chroma.cols = 3;
    return 0;
}

// Returns 0 even when the colour data for the kind is null or the kind is unknown; then just the
// matrix part is written, and the curve and grid flags keep their old values.
int32_t ComputeHubTone(const UserPrmBlock& user, const HubColorData& data, HubToneParams& out) {
    if (user.monotone != 0 && user.monotone != 1) return kComputeRefused;
    MakeMonotoneMatrix(user.monotone == 1, out);
    if (user.monotone == 0) {
        const int32_t result = MakeChromaMatrix(user.chromaLevel, out);
        if (result != 0) return result;
    } else {
        // The chroma level is not range-checked in monotone mode, since it is not used.
        out.chromaOn = 0;
    }
    switch (user.dataKind) {
        case kHubNegativeFilm:
        case kHubReversalFilm:
            if (data.film) ComputeFilmTone(user, *data.film, out);
            break;
        case kHubBwNegativeFilm:
            if (data.film) ComputeBwFilmTone(user, *data.film, out);
            break;
        case kHubScnrref:
            if (data.scnrref) ComputeScnrrefTone(user, *data.scnrref, out);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace qoro
