/*
 * Scores candidate face windows with a chain of table look-ups and drops a window once its running
 * score falls below a feature's threshold. ApplyFaceHist checks the arguments, picks model and
 * orientation and hands over to ApplyFaceHistOriented, which takes the features in order. For each
 * it builds an OrientedFeature, reduces it to constants and passes the shared candidate list to
 * the AVX2 loop, where the processor has one, then to ApplyOrientedFeature for the windows left.
 * The list is compacted in place, so the next feature sees only survivors. HistFeatureBin computes
 * the bin of a single window from the same descriptor.
 */
#include "face/hist_cascade.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "face/hist_cascade_loops.h"
#include "kernel/loops/cpu_features.h"

namespace qoro {

namespace {

// Indexed by pixel value. The tones do not rise throughout (a 211 is followed by 210), so a
// monotonic formula cannot replace the table. The largest entry, 367, fixes kToneReach, which has
// to change with it.
constexpr std::int16_t kHistTone[256] = {
    0,   127, 138, 145, 151, 155, 159, 162, 164, 167, 168, 170, 172, 174, 175, 177, 178, 180, 181,
    182, 184, 185, 186, 186, 187, 188, 189, 190, 190, 191, 192, 193, 194, 194, 195, 196, 197, 197,
    198, 198, 199, 199, 200, 200, 201, 201, 202, 202, 203, 203, 204, 205, 205, 206, 206, 207, 207,
    208, 208, 209, 209, 210, 210, 211, 210, 211, 211, 212, 212, 213, 213, 214, 214, 215, 215, 216,
    216, 217, 217, 218, 217, 218, 218, 219, 219, 220, 220, 221, 221, 222, 222, 223, 223, 224, 224,
    225, 224, 225, 225, 226, 226, 227, 227, 228, 228, 229, 229, 230, 230, 231, 231, 232, 231, 232,
    232, 233, 233, 234, 234, 235, 235, 236, 236, 237, 237, 238, 238, 239, 238, 239, 239, 240, 240,
    241, 241, 242, 242, 242, 243, 243, 244, 244, 245, 245, 245, 246, 246, 247, 247, 248, 248, 248,
    249, 249, 250, 250, 251, 251, 252, 252, 252, 253, 253, 254, 254, 255, 255, 255, 256, 256, 257,
    257, 258, 258, 259, 259, 259, 260, 260, 261, 261, 261, 262, 262, 263, 263, 264, 264, 265, 265,
    266, 266, 266, 267, 267, 268, 268, 269, 269, 270, 270, 271, 272, 272, 273, 273, 273, 274, 275,
    275, 276, 277, 278, 278, 279, 280, 280, 281, 281, 282, 283, 284, 285, 286, 287, 288, 288, 289,
    290, 291, 292, 294, 295, 296, 297, 299, 300, 302, 302, 304, 305, 307, 309, 311, 313, 316, 318,
    321, 324, 327, 330, 335, 340, 346, 354, 367,
};

// The model-to-image map of an orientation: image step (du, dv) -> (m00 du + m01 dv,
// m10 du + m11 dv); the window's last column (row) is the origin of the column (row) when flip.
struct OrientationMap {
    // Each matrix row holds one 0 and one entry of 1 or -1, so a step is only swapped or negated
    // and stays a whole number.
    int m00, m01, m10, m11;
    bool flipColumn, flipRow;
};
// Indexed by the numeric value of HistOrientation, so the rows must keep the order O0 to O7. For
// example, O1 sends the model position (u, v) of a window of side 32 to column v and row 31 - u.
constexpr OrientationMap kOrientations[8] = {
    {1, 0, 0, 1, false, false},  // O0
    {0, 1, -1, 0, false, true},  // O1
    {-1, 0, 0, -1, true, true},  // O2
    {0, -1, 1, 0, true, false},  // O3
    {-1, 0, 0, 1, true, false},  // O4
    {0, -1, -1, 0, true, true},  // O5
    {1, 0, 0, -1, false, true},  // O6
    {0, 1, 1, 0, false, false},  // O7
};

using Combine = HistCombine;

// A shape in model steps from its reference point (u, v).
struct Shape {
    int k;  // level offset of the (fine) level read
    Combine combine;
    int points;
    int du[5], dv[5];
};

// Types 0 to 2 read at the level offset equal to the type, type 5 at offset 2 with shorter steps,
// and types 3 and 4 pair offsets 1 and 0 with the next coarser level. The coarsest level reached
// is thus offset 2, which HistLevelsReadable counts on.
Shape ShapeOf(const HistDescriptor& f) {
    const int t = f.type, var = f.variant;
    if (t <= 2 || t == 5) {
        const int d = t == 5 ? 2 : 3;
        const int k = t == 5 ? 2 : t;
        // The first point is shared by both differences: a compares it with the point d steps
        // along v, b with the point d steps along u.
        if (var == 0) return {k, Combine::Corner, 3, {0, 0, d}, {0, d, 0}};
        // A chain with d = 3 spans 6 steps and so needs 7 pixels in its direction. This is the
        // widest shape and the source of the 7 in HistLevelsReadable.
        if (var == 1) return {k, Combine::Chain, 3, {0, d, 2 * d}, {0, 0, 0}};
        return {k, Combine::Chain, 3, {0, 0, 0}, {0, d, 2 * d}};
    }
    if (t == 3 || t == 4) {
        const int k = t == 3 ? 1 : 0;
        if (var == 1) return {k, Combine::TwoLevel, 2, {0, 3}, {0, 0}};
        return {k, Combine::TwoLevel, 2, {0, 0}, {0, 3}};
    }
    // Type 6: c, then the two points of a, then the two of b.
    if (var == 0) return {1, Combine::Second, 5, {0, 0, 0, -2, 2}, {0, -2, 2, 0, 0}};
    // Here the two pairs lie on the two diagonals instead of the two axes, again with the centre
    // first.
    return {1, Combine::Second, 5, {0, 2, -2, -2, 2}, {0, -2, 2, -2, 2}};
}

// The shape in image steps, with the range its reference point is limited to.
struct PlacedShape {
    int dx[5], dy[5];
    int minDx, maxDx, minDy, maxDy;
};

// Under O1 the corner points (0, 0), (0, 3), (3, 0) become the image steps (0, 0), (3, 0), (0,
// -3), which gives maxDx = 3 and minDy = -3.
PlacedShape Place(const Shape& s, const OrientationMap& m) {
    // The ranges start at zero, so the reference point itself is counted and minDx <= 0 <= maxDx
    // holds even if the other points all lie on one side.
    PlacedShape p{};
    for (int i = 0; i < s.points; ++i) {
        p.dx[i] = m.m00 * s.du[i] + m.m01 * s.dv[i];
        p.dy[i] = m.m10 * s.du[i] + m.m11 * s.dv[i];
        p.minDx = std::min(p.minDx, p.dx[i]);
        p.maxDx = std::max(p.maxDx, p.dx[i]);
        p.minDy = std::min(p.minDy, p.dy[i]);
        p.maxDy = std::max(p.maxDy, p.dy[i]);
    }
    return p;
}

struct Point {
    int column, row;
};

// std::clamp needs a lower bound no greater than the upper one, so the image must be at least
// maxDx - minDx + 1 wide, and likewise high. With minDy = -3, maxDy = 0 and a height of 40, the
// row is kept in 3..39.
Point Limit(Point at, const PlacedShape& p, const UcharImage& image) {
    return {std::clamp(at.column, -p.minDx, image.width - 1 - p.maxDx),
            std::clamp(at.row, -p.minDy, image.height - 1 - p.maxDy)};
}

// The tones of the shape's points at `at` (already limited), each point read at its offset
// from the reference point in the image's memory.
void ReadTones(const UcharImage& image, Point at, const int* offsets, int points, int* tones) {
    // Rows lie back to back, width bytes apart. The offsets must have been built with this same
    // image's width, or they would land in other rows.
    const std::uint8_t* origin =
        image.pixels + static_cast<std::ptrdiff_t>(at.row) * image.width + at.column;
    for (int i = 0; i < points; ++i) tones[i] = kHistTone[origin[offsets[i]]];
}

// kHistTone as 32-bit entries, for the AVX2 run.
const std::int32_t* WideTones() {
    // Built on the first call; the language makes concurrent first calls wait until it is
    // complete, and afterwards it is only read.
    static const auto table = [] {
        std::array<std::int32_t, 256> t{};
        std::copy(std::begin(kHistTone), std::end(kHistTone), t.begin());
        return t;
    }();
    return table.data();
}

// The differences of two tones, and half the second differences, lie within +-kToneReach.
constexpr int kToneReach = 367;

// HistDiffQuantizer over -kToneReach .. kToneReach.
const std::uint8_t* QuantizedDifferences() {
    static const auto table = [] {
        std::array<std::uint8_t, 2 * kToneReach + 1> t{};
        for (int d = -kToneReach; d <= kToneReach; ++d)
            t[static_cast<std::size_t>(d + kToneReach)] =
                static_cast<std::uint8_t>(HistDiffQuantizer(d));
        return t;
    }();
    // Points at the entry for 0, the middle of the 735, so callers index with the signed
    // difference itself. An index outside -367..367 would leave the table.
    return table.data() + kToneReach;
}

// The two differences a shape of one level quantises, from the tones of its points; a
// two-level shape's first difference is that of its two fine points (the caller's a).
template <Combine kCombine>
void FineDifferences(const int* f, int* a, int* b) {
    // The shift rounds towards minus infinity, as the AVX2 loop does. Division would not: -9 >> 1
    // is -5, class 1, but -9 / 2 is -4, class 0.
    if constexpr (kCombine == Combine::Corner) {
        *a = f[0] - f[1];
        *b = f[0] - f[2];
    } else if constexpr (kCombine == Combine::Chain) {
        *a = f[0] - f[1];
        *b = f[1] - f[2];
    } else {
        *a = (f[1] - 2 * f[0] + f[2]) >> 1;
        *b = (f[3] - 2 * f[0] + f[4]) >> 1;
    }
}

// One feature, compiled for an orientation, evaluated window by window.
class OrientedFeature {
  public:
    // Members are initialised in the order they are declared, and later ones use earlier ones:
    // m_placed needs m_shape and m_map, and both images need m_shape. Keep that order in the
    // private section. The images are referenced, not copied, so the pyramid must outlive the
    // object, and the levels the shape reads must exist.
    OrientedFeature(const UcharPyramid& pyramid, int level, const HistDescriptor& f,
                    HistOrientation orientation)
        : m_shape(ShapeOf(f)),
          m_map(kOrientations[static_cast<int>(orientation)]),
          m_placed(Place(m_shape, m_map)),
          m_fine(*pyramid.levels[level + m_shape.k]),
          m_coarse(m_shape.combine == Combine::TwoLevel ? pyramid.levels[level + m_shape.k + 1]
                                                        : nullptr),
          m_u(f.u),
          m_v(f.v),
          m_quantized(QuantizedDifferences()) {
        for (int i = 0; i < m_shape.points; ++i) {
            // Each point becomes one signed distance in memory: in an image 100 wide, the step (0,
            // -3) is -300. The coarse level has its own width and therefore needs its own offsets.
            m_fineOffsets[i] = m_placed.dy[i] * m_fine.width + m_placed.dx[i];
            if (m_coarse && i < 2)
                m_coarseOffsets[i] = m_placed.dy[i] * m_coarse->width + m_placed.dx[i];
        }
    }

    Combine Kind() const { return m_shape.combine; }

    // What Bin reads, as constants of the level.
    HistFeatureReach Constants() const {
        // The window's side shrinks with the level: 32, 16 or 8 pixels for k = 0, 1 or 2.
        const int k = m_shape.k, side = 32 >> k;
        HistFeatureReach r{};
        r.combine = m_shape.combine;
        r.k = k;
        // Folds everything that does not depend on the window into one number. For O2 with k = 1
        // the side is 16, so u = 5 gives 15 - 5 = 10, and the loops only add x >> 1.
        r.column = (m_map.flipColumn ? side - 1 : 0) + m_map.m00 * m_u + m_map.m01 * m_v;
        r.row = (m_map.flipRow ? side - 1 : 0) + m_map.m10 * m_u + m_map.m11 * m_v;
        r.minColumn = -m_placed.minDx;
        r.maxColumn = m_fine.width - 1 - m_placed.maxDx;
        r.minRow = -m_placed.minDy;
        r.maxRow = m_fine.height - 1 - m_placed.maxDy;
        r.fine = m_fine.pixels;
        r.fineWidth = m_fine.width;
        std::copy_n(m_fineOffsets, 5, r.fineOffsets);
        // For a one-level shape the coarse fields keep the null and zeros of r{}; no pixel is read
        // through them.
        if (m_coarse) {
            r.coarse = m_coarse->pixels;
            r.coarseWidth = m_coarse->width;
            r.minCoarseColumn = -m_placed.minDx;
            r.maxCoarseColumn = m_coarse->width - 1 - m_placed.maxDx;
            r.minCoarseRow = -m_placed.minDy;
            r.maxCoarseRow = m_coarse->height - 1 - m_placed.maxDy;
            std::copy_n(m_coarseOffsets, 2, r.coarseOffsets);
        }
        r.tones = WideTones();
        return r;
    }

    int Bin(int x, int y) const {
        switch (m_shape.combine) {
            case Combine::Corner:
                return BinOf<Combine::Corner>(x, y);
            case Combine::Chain:
                return BinOf<Combine::Chain>(x, y);
            case Combine::Second:
                return BinOf<Combine::Second>(x, y);
            default:
                return BinOf<Combine::TwoLevel>(x, y);
        }
    }

    template <Combine kCombine>
    int BinOf(int x, int y) const {
        const int k = m_shape.k, side = 32 >> k;
        // The window's corner is brought down to the coarser level before the position inside the
        // window is added: x = 13 with k = 2 starts at column 3.
        const int originX = (x >> k) + (m_map.flipColumn ? side - 1 : 0);
        const int originY = (y >> k) + (m_map.flipRow ? side - 1 : 0);
        const Point at = Limit({originX + m_map.m00 * m_u + m_map.m01 * m_v,
                                originY + m_map.m10 * m_u + m_map.m11 * m_v},
                               m_placed, m_fine);
        int f[5];
        ReadTones(m_fine, at, m_fineOffsets,
                  kCombine == Combine::Second     ? 5
                  : kCombine == Combine::TwoLevel ? 2
                                                  : 3,
                  f);
        // Has to be taken before the two-level branch, whose coarse read overwrites f[0] and f[1].
        int a = f[0] - f[1], b = 0;
        if constexpr (kCombine != Combine::TwoLevel) {
            FineDifferences<kCombine>(f, &a, &b);
        } else {
            // Halves the fine point after its limiting, then limits again, because the same steps
            // cover twice the distance on the coarse level. With widths 100 and 50 and maxDx = 3,
            // a fine column held at 96 halves to 48 and is then held at 46.
            const Point coarse = Limit({at.column >> 1, at.row >> 1}, m_placed, *m_coarse);
            ReadTones(*m_coarse, coarse, m_coarseOffsets, 2, f);
            b = f[0] - f[1];
        }
        // Two classes 0..9 give a bin 0..99. A chain over pixels 0, 1 and 2 has tones 0, 127 and
        // 138, so a = -127 and b = -11, classes 3 and 1, bin 31.
        return 10 * m_quantized[a] + m_quantized[b];
    }

  private:
    Shape m_shape;
    OrientationMap m_map;
    PlacedShape m_placed;
    const UcharImage& m_fine;
    const UcharImage* m_coarse;
    int m_u, m_v;
    const std::uint8_t* m_quantized;
    int m_fineOffsets[5] = {};
    int m_coarseOffsets[2] = {};
};

// One feature's look-up value added to every candidate from window `from.done` on (the first
// `from.kept` of those before it stayed), those below the threshold dropped. This is Bin window
// by window with the feature's constants held in registers: the same points read, the same
// limits, the same bins.
template <Combine kCombine>
void ApplyOrientedFeature(const HistFeatureReach& c, const std::array<std::int8_t, 100>& table,
                          int threshold, FaceCandidateList* candidates, CandidateRun from) {
    // Must match the point count ShapeOf gives this kind, as only that many offsets are copied and
    // read.
    constexpr int kPoints = kCombine == Combine::Second ? 5 : kCombine == Combine::TwoLevel ? 2 : 3;
    const std::uint8_t* const quantized = QuantizedDifferences();
    const std::int8_t* const entries = table.data();
    const int k = c.k, column = c.column, row = c.row;
    const int minColumn = c.minColumn, maxColumn = c.maxColumn;
    const int minRow = c.minRow, maxRow = c.maxRow;
    const std::uint8_t* const fine = c.fine;
    const std::ptrdiff_t fineWidth = c.fineWidth;
    int offsets[kPoints];
    std::copy_n(c.fineOffsets, kPoints, offsets);
    std::int16_t* const xs = candidates->x;
    std::int16_t* const ys = candidates->y;
    std::int16_t* const scores = candidates->score;
    const std::int32_t count = candidates->count;
    std::int32_t kept = from.kept;
    for (std::int32_t w = from.done; w < count; ++w) {
        const std::int16_t x = xs[w], y = ys[w];
        // `column` already contains the flip and the descriptor's position, so this is the same
        // reference point that BinOf limits.
        const int atColumn = std::clamp((x >> k) + column, minColumn, maxColumn);
        const int atRow = std::clamp((y >> k) + row, minRow, maxRow);
        const std::uint8_t* origin = fine + atRow * fineWidth + atColumn;
        int f[kPoints];
#pragma GCC unroll 5
        for (int i = 0; i < kPoints; ++i) f[i] = kHistTone[origin[offsets[i]]];
        int a = f[0] - f[1], b = 0;
        if constexpr (kCombine != Combine::TwoLevel) {
            FineDifferences<kCombine>(f, &a, &b);
        } else {
            const int coarseColumn =
                std::clamp(atColumn >> 1, c.minCoarseColumn, c.maxCoarseColumn);
            const int coarseRow = std::clamp(atRow >> 1, c.minCoarseRow, c.maxCoarseRow);
            const std::uint8_t* coarse =
                c.coarse + static_cast<std::ptrdiff_t>(coarseRow) * c.coarseWidth + coarseColumn;
            b = kHistTone[coarse[c.coarseOffsets[0]]] - kHistTone[coarse[c.coarseOffsets[1]]];
        }
        // The sum is cut to 16 bits before it is compared, so it wraps past the range: 32760 + 10
        // is judged as -32766.
        const auto score =
            static_cast<std::int16_t>(scores[w] + entries[10 * quantized[a] + quantized[b]]);
        // Every window is written at the next kept place and counted only when it stays: no
        // branch on the score, whose outcome a cascade's early features make unpredictable.
        // The place is never past the window read (kept <= w).
        xs[kept] = x;
        // A dropped window's values stay at place `kept` until the next window overwrites them.
        ys[kept] = y;
        scores[kept] = score;
        kept += score >= threshold;
    }
    // Stored even when no window was left to take here, so that the survivors of the AVX2 run are
    // counted.
    candidates->count = kept;
}

}  // namespace

std::optional<HistOrientation> HistOrientationFor(std::int16_t quarterTurn, std::int16_t tilt) {
    static constexpr HistOrientation kUpright[4] = {HistOrientation::O0, HistOrientation::O3,
                                                    HistOrientation::O2, HistOrientation::O1};
    static constexpr HistOrientation kMirrored[4] = {HistOrientation::O4, HistOrientation::O5,
                                                     HistOrientation::O6, HistOrientation::O7};
    if (quarterTurn < 0 || quarterTurn > 3) return std::nullopt;
    // Only +30 takes the mirrored set. -30 shares the upright one with 0, which lets a single
    // tilted model cover both tilts. Other tilts would land there too; ApplyFaceHist turns them
    // down first.
    return tilt == 30 ? kMirrored[quarterTurn] : kUpright[quarterTurn];
}

std::span<const std::int16_t, 256> HistToneTable() {
    return std::span<const std::int16_t, 256>(kHistTone);
}

// Classes count outwards from zero on both sides: -4..-1 is 0 and below -160 is 4, while 0..3 is 5
// and 160 upwards is 9. A bound belongs to the outer class when positive (4 gives 6) and to the
// inner one when negative (-4 gives 0). The feature tables are indexed by these classes, and
// Quantize in the AVX2 loop must agree.
int HistDiffQuantizer(int d) {
    static constexpr int kBounds[4] = {4, 16, 52, 160};
    int q = 0;
    if (d >= 0) {
        for (int b : kBounds) q += d >= b;
        return 5 + q;
    }
    for (int b : kBounds) q += -d > b;
    return q;
}

int HistFeatureBin(const UcharPyramid& pyramid, std::int32_t level, std::int32_t x, std::int32_t y,
                   const HistDescriptor& feature, HistOrientation orientation) {
    // Sets the feature up anew for each call; the list runs do this once for all their windows.
    return OrientedFeature(pyramid, level, feature, orientation).Bin(x, y);
}

bool HistLevelsReadable(const UcharPyramid& pyramid, std::int32_t level) {
    // Offset 2 is reached either by k = 2 or by the coarse partner of k = 1. Only the coarsest
    // level is measured, so the finer ones are taken to be no smaller.
    if (level < 0 || level + 2 >= pyramid.count) return false;
    const UcharImage& coarsest = *pyramid.levels[level + 2];
    return coarsest.width >= 7 && coarsest.height >= 7;
}

// Does not check the levels itself, so HistLevelsReadable must hold beforehand. Entry i of
// descriptors, tables and thresholds belongs to one feature. The features cannot be reordered,
// since each threshold is compared with the sum of all entries added so far.
void ApplyFaceHistOriented(const UcharPyramid& pyramid, std::int32_t level,
                           FaceCandidateList* candidates, std::size_t featureCount,
                           int thresholdColumn, const FaceHistModel& model,
                           HistOrientation orientation) {
    featureCount = std::min(featureCount, model.size());
    // Where the AVX2 loops run, they take the windows eight at a time and leave the rest here.
    const bool fast = HasKernelAVX2() != 0;
    for (std::size_t i = 0; i < featureCount && candidates->count > 0; ++i) {
        const OrientedFeature feature(pyramid, level, model.descriptors[i], orientation);
        const HistFeatureReach reach = feature.Constants();
        const std::array<std::int8_t, 100>& table = model.tables[i];
        const int threshold = model.thresholds[i][thresholdColumn];
        // With 21 windows the AVX2 loop takes 16, and the switch below takes the last 5,
        // continuing at the kept place it was given. {0, 0} makes the plain loop take the whole
        // list.
        const CandidateRun from =
            fast ? ApplyHistFeature_AVX2(reach, table.data(), threshold, candidates)
                 : CandidateRun{0, 0};
        switch (feature.Kind()) {
            case Combine::Corner:
                ApplyOrientedFeature<Combine::Corner>(reach, table, threshold, candidates, from);
                break;
            case Combine::Chain:
                ApplyOrientedFeature<Combine::Chain>(reach, table, threshold, candidates, from);
                break;
            case Combine::Second:
                ApplyOrientedFeature<Combine::Second>(reach, table, threshold, candidates, from);
                break;
            default:
                ApplyOrientedFeature<Combine::TwoLevel>(reach, table, threshold, candidates, from);
                break;
        }
    }
}

bool ApplyFaceHist(const UcharPyramid& pyramid, std::int32_t level, FaceCandidateList* candidates,
                   std::int16_t quarterTurn, std::int16_t tilt, std::int32_t kind,
                   const FaceModels& models) {
    if (tilt != 0 && tilt != 30 && tilt != -30) {
        std::printf("%d\n", tilt);
        std::fputs("Error in ApplyFaceHist: angle must be 0, 30 or -30!\n", stderr);
        return false;
    }
    const FaceHistModel& model = tilt == 0 ? models.frontal : models.tilted;
    if (kind != 0 && kind != 1) {
        std::fputs("Error in ApplyFaceHist: kind must be 0 or 1!\n", stderr);
        return false;
    }
    const std::size_t count = kind == 0 ? std::min<std::size_t>(200, model.size()) : model.size();
    const std::optional<HistOrientation> orientation = HistOrientationFor(quarterTurn, tilt);
    // Tested before the pyramid, so a bad quarter turn answers true even when the levels are too
    // small.
    if (!orientation) {
        std::fputs("Error in ApplyFaceHistNew: in_rot90 must be 0, 1, 2 or 3!\n", stderr);
        return true;
    }
    if (!HistLevelsReadable(pyramid, level)) {
        std::fputs("Error in ApplyFaceHist: the pyramid is too small for the level.\n", stderr);
        return false;
    }
    ApplyFaceHistOriented(pyramid, level, candidates, count, 1, model, *orientation);
    return true;
}

}  // namespace qoro
