/*
 * Turns curve records into 12-bit tables, folds one curve set into another, and smooths a plane of
 * doubles before it is stored as bytes. Composition picks a helper by the destination's type, then
 * a path by the source's type. It keeps plain coefficients while the result is still a cubic and
 * otherwise falls back to tables, which come from the same routine that serves BuildCurveLuts. The
 * plane routines do not touch the curves; smoothing overwrites its input.
 */
#include "setuprecords/setup_curves.h"

#include <cstring>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

using ChannelTable = std::span<std::int16_t, kDensityCodes>;

// Compares in 32 bits before narrowing to 16, so 5000 gives 4095 and -3 gives 0.
std::int16_t LimitCode(std::int32_t value) {
    if (value < 0) return 0;
    return static_cast<std::int16_t>(value > kLargestDensityCode ? kLargestDensityCode : value);
}

// A table entry used as an index: limited to 0..4095 first (a loaded table may hold anything).
int TableIndex(std::int16_t entry) {
    return LimitCode(entry);
}

double Cubic(const double p[4], double x) {
    return p[0] + p[1] * x + p[2] * x * x + p[3] * x * x * x;
}

// One loop a curve type: the type is the same for every entry.
void BuildChannelLut(ChannelTable table, const ChannelCurve& curve) {
    if (curve.type == kCurveCubic) {
        // The cubic is truncated first and limited after. With p0 = 10.7 and p1 = 0.5, code 3
        // evaluates to 12.2 and is stored as 12.
        for (int j = 0; j < kDensityCodes; ++j)
            table[j] = LimitCode(SaturatingTrunc<std::int32_t>(Cubic(curve.p, j)));
    } else if (curve.type == kCurveTable) {
        for (int j = 0; j < kDensityCodes; ++j) table[j] = LimitCode(curve.table[j]);
    } else {
        for (int j = 0; j < kDensityCodes; ++j) table[j] = LimitCode(j);
    }
}

bool IsLinear(const double p[4]) {
    return p[2] == 0.0 && p[3] == 0.0;
}

// Leaves d->table as it was; its entries have no effect while the type is cubic.
void TakeCoefficients(ChannelCurve* d, const double s[4]) {
    d->type = kCurveCubic;
    std::memcpy(d->p, s, sizeof d->p);
}

// d.table[j] = map[index(j)] for j = 0..4095; d becomes a table.
template <typename Index>
void ComposeTable(ChannelCurve* d, const std::int16_t* map, Index index) {
    // The result is gathered in a local array because index may read d->table, which must not
    // change while the loop runs. index must return 0..4095.
    std::int16_t composed[kDensityCodes];
    for (int j = 0; j < kDensityCodes; ++j) composed[j] = map[index(j)];
    std::memcpy(d->table, composed, sizeof composed);
    d->type = kCurveTable;
}

// The destination is a cubic: analytic when either side is linear, a table otherwise.
void ComposeIntoCubic(ChannelCurve* d, const ChannelCurve& s) {
    if (s.type == kCurveCubic) {
        const double* dp = d->p;
        const double* sp = s.p;
        // Two curves that both have a square or cube term compose to degree 4 or more, which four
        // coefficients cannot hold. The table path also truncates and limits the intermediate
        // value to a code, which the analytic paths below do not.
        if (!IsLinear(dp) && !IsLinear(sp)) {
            std::int16_t tableD[kDensityCodes];
            std::int16_t tableS[kDensityCodes];
            BuildChannelLut(tableD, *d);
            BuildChannelLut(tableS, s);
            ComposeTable(d, tableS, [&](int j) { return tableD[j]; });
        } else if (!IsLinear(dp)) {
            // S is linear here, so its gain scales every coefficient and its offset joins the
            // constant: S = 5 + 2x after D = 1 + 3x^2 gives 7 + 6x^2.
            const double composed[4] = {sp[0] + sp[1] * dp[0], sp[1] * dp[1], sp[1] * dp[2],
                                        sp[1] * dp[3]};
            TakeCoefficients(d, composed);
        } else {
            // S(d0 + d1 x), exactly.
            const double d0 = dp[0];
            const double d1 = dp[1];
            // Expanded by powers of x: S = x^2 after D = 1 + 2x gives 1 + 4x + 4x^2. All four are
            // computed before d->p is overwritten.
            const double composed[4] = {
                sp[0] + sp[1] * d0 + sp[2] * d0 * d0 + sp[3] * d0 * d0 * d0,
                sp[1] * d1 + 2.0 * sp[2] * d0 * d1 + 3.0 * sp[3] * d0 * d0 * d1,
                sp[2] * d1 * d1 + 3.0 * sp[3] * d0 * d1 * d1,
                sp[3] * d1 * d1 * d1,
            };
            TakeCoefficients(d, composed);
        }
    } else if (s.type == kCurveTable) {
        std::int16_t tableD[kDensityCodes];
        BuildChannelLut(tableD, *d);
        ComposeTable(d, s.table, [&](int j) { return tableD[j]; });
    }
}

// A source that is neither cubic nor table acts as the identity, so the destination stays as it
// is.
void ComposeIntoTable(ChannelCurve* d, const ChannelCurve& s) {
    if (s.type == kCurveCubic) {
        std::int16_t tableS[kDensityCodes];
        BuildChannelLut(tableS, s);
        ComposeTable(d, tableS, [&](int j) { return TableIndex(d->table[j]); });
    } else if (s.type == kCurveTable) {
        ComposeTable(d, s.table, [&](int j) { return TableIndex(d->table[j]); });
    }
}

void TakeSource(ChannelCurve* d, const ChannelCurve& s) {
    if (s.type == kCurveCubic) {
        TakeCoefficients(d, s.p);
    } else if (s.type == kCurveTable) {
        d->type = kCurveTable;
        std::memcpy(d->table, s.table, sizeof d->table);
    }
}

// One filter pass over n values at stride: forward y(i) = (A y(i-1) + x(i)) / F, then
// backward z(i) = (A z(i+1) + y(i)) / F.
void FilterSequence(double* x, int n, std::ptrdiff_t stride, double feedback, double divisor) {
    if (n < 2) return;
    // Works in place: the previous element already holds its filtered value, and the first one
    // stays as it is. With A = 1 and F = 2, the values 0, 4, 4 become 0, 2, 3 going forward and
    // 1.25, 2.5, 3 going back.
    for (int i = 1; i < n; ++i)
        x[i * stride] = (feedback * x[(i - 1) * stride] + x[i * stride]) / divisor;
    for (int i = n - 2; i >= 0; --i)
        x[i * stride] = (feedback * x[(i + 1) * stride] + x[i * stride]) / divisor;
}

void FillBorder(ImagePlaneF64* plane, int pad) {
    const int width = plane->width;
    const int height = plane->height;
    const int validW = width - pad;
    const int validH = height - pad;
    if (pad <= 0 || validW <= 0 || validH <= 0) return;
    for (int y = 0; y < validH; ++y) {
        double* row = plane->data + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = validW; x < width; ++x) row[x] = row[validW - 1];
    }
    const double* last = plane->data + static_cast<std::ptrdiff_t>(validH - 1) * width;
    // Must follow the column fill above: the copied row then brings its own filled right end,
    // which also sets the corner.
    for (int y = validH; y < height; ++y) {
        std::memcpy(plane->data + static_cast<std::ptrdiff_t>(y) * width, last,
                    sizeof(double) * width);
    }
}

}  // namespace

void BuildCurveLuts(ChannelTables tables, const ChannelCurveSet& curves) {
    for (int c = 0; c < 3; ++c) {
        BuildChannelLut(ChannelTable(tables.data() + c * kDensityCodes, kDensityCodes), curves[c]);
    }
}

SetupCode ComposeCurveSets(ChannelCurveSet* destination, const void* source, int layout) {
    if (layout != kCompactSource && layout != kChannelSource) return kSetupBadCurve;
    for (int c = 0; c < 3; ++c) {
        // Both layouts are copied into one local record, so the helpers see a single form and a
        // set composed with itself still reads unchanged values.
        ChannelCurve s;
        if (layout == kCompactSource) {
            // A compact record has no table (it is never type 2): only its type and coefficients.
            const CompactCurve& compact = static_cast<const CompactCurve*>(source)[c];
            s.type = compact.type;
            std::memcpy(s.p, compact.p, sizeof s.p);
            std::memset(s.table, 0, sizeof s.table);
        } else {
            s = (*static_cast<const ChannelCurveSet*>(source))[c];
        }
        ChannelCurve* d = &(*destination)[c];
        switch (d->type) {
            case kCurveNone:
                TakeSource(d, s);
                break;
            case kCurveCubic:
                ComposeIntoCubic(d, s);
                break;
            case kCurveTable:
                ComposeIntoTable(d, s);
                break;
            default:
                return kSetupBadCurve;
        }
    }
    return kSetupOk;
}

SetupCode SmoothPlaneRecursive(std::uint32_t parameter, std::int16_t pad, ImagePlaneF64* plane) {
    const double divisor = static_cast<std::int16_t>(parameter & 0xFFFF);
    const double feedback = static_cast<std::int16_t>(parameter >> 16);
    // The border goes first because the backward passes start at the last column and row and carry
    // those values into the valid area.
    FillBorder(plane, pad);
    const int width = plane->width;
    const int height = plane->height;
    if (width <= 0 || height <= 0) return kSetupOk;
    for (int y = 0; y < height; ++y) {
        FilterSequence(plane->data + static_cast<std::ptrdiff_t>(y) * width, width, 1, feedback,
                       divisor);
    }
    for (int x = 0; x < width; ++x)
        FilterSequence(plane->data + x, height, width, feedback, divisor);
    return kSetupOk;
}

// Each side steps by its own width, so an output smaller than the plane drops the extra right
// columns and bottom rows. The plane must be at least as large as the output.
void StorePlaneBytes(const ImagePlaneF64& plane, ImagePlane8* out) {
    for (int y = 0; y < out->height; ++y) {
        for (int x = 0; x < out->width; ++x) {
            out->data[static_cast<std::ptrdiff_t>(y) * out->width + x] =
                SaturatingTrunc<std::uint8_t>(
                    plane.data[static_cast<std::ptrdiff_t>(y) * plane.width + x]);
        }
    }
}

}  // namespace qoro
