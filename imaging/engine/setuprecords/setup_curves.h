// The set-up's per-channel curve records, stored byte for byte (padding included) in the
// set-up structure that the engine exports and imports, and the routines over them: expansion
// of a curve set into three 12-bit tables, composition of two curve sets, and the separable
// recursive smoothing of a plane of doubles with its conversion to bytes.
//
// Curve types: 0 none, 1 the cubic y = p0 + p1 x + p2 x^2 + p3 x^3 on 12-bit codes (p0 the
// offset, p1 the gain), 2 an explicit 4,096-entry table (ChannelCurve only). A set is three
// records, R, G, B. Nothing here allocates, keeps state or writes a message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "setuprecords/setup_bytes.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"

namespace qoro {

enum CurveType : std::int32_t {
    kCurveNone = 0,
    kCurveCubic = 1,
    kCurveTable = 2,
};

struct CompactCurve {
    std::int32_t type;
    std::uint8_t pad[4];
    double p[4];
};
static_assert(sizeof(CompactCurve) == 40);
static_assert(offsetof(CompactCurve, p) == 8);

struct ChannelCurve {
    std::int32_t type;
    std::uint8_t pad[4];
    double p[4];
    std::int16_t table[kDensityCodes];
};
static_assert(sizeof(ChannelCurve) == 8232);
static_assert(offsetof(ChannelCurve, p) == 8 && offsetof(ChannelCurve, table) == 40);

using ChannelCoefSet = std::array<CompactCurve, 3>;
using ChannelCurveSet = std::array<ChannelCurve, 3>;
static_assert(sizeof(ChannelCoefSet) == 120 && sizeof(ChannelCurveSet) == 24696);

template <typename IO, RecordOf<CompactCurve> R>
void VisitFields(IO& io, R& c) {
    io.Field(c.type);
    io.Pad(sizeof c.pad);
    io.Field(c.p);
}

template <typename IO, RecordOf<ChannelCurve> R>
void VisitFields(IO& io, R& c) {
    io.Field(c.type);
    io.Pad(sizeof c.pad);
    io.Field(c.p);
    io.Field(c.table);
}

template <typename IO, typename R, std::size_t N>
requires(RecordOf<R, CompactCurve> ||
         RecordOf<R, ChannelCurve>) void VisitFields(IO& io, std::array<R, N>& set) {
    for (auto& c : set) VisitFields(io, c);
}
template <typename IO, typename R, std::size_t N>
requires(RecordOf<R, CompactCurve> ||
         RecordOf<R, ChannelCurve>) void VisitFields(IO& io, const std::array<R, N>& set) {
    for (const auto& c : set) VisitFields(io, c);
}

// Three int16 tables of 4,096 entries, R, G, B.
inline constexpr int kChannelTableEntries = 3 * kDensityCodes;
using ChannelTables = std::span<std::int16_t, kChannelTableEntries>;

// Table c (entries 4096 c ..) of each channel: type 1 trunc(p0 + p1 j + p2 j^2 + p3 j^3) in
// double, type 2 the record's table, any other type the identity; every entry then limited to
// 0..4095.
void BuildCurveLuts(ChannelTables tables, const ChannelCurveSet& curves);

enum CurveSourceLayout : int {
    kCompactSource = 0,  // source: three CompactCurve records
    kChannelSource = 1,  // source: a ChannelCurveSet
};

// Composes the source set into the destination in place, the destination applied first:
// analytic when either side is linear, tables otherwise (a table entry used as an index is
// first limited to 0..4095). source points at three CompactCurve records (layout 0) or a
// ChannelCurveSet (layout 1). 209 for another layout (nothing done) or a destination type
// other than 0, 1 or 2 (the channels before it stay composed); else 0.
SetupCode ComposeCurveSets(ChannelCurveSet* destination, const void* source, int layout);

// A plane of width x height doubles, rows back to back.
struct ImagePlaneF64 {
    double* data;
    std::int16_t width;
    std::int16_t height;
};

// The divisor F (low half) and the feedback A (high half) of SmoothPlaneRecursive's parameter.
constexpr std::uint32_t SmoothingParameter(std::int16_t divisor, std::int16_t feedback) {
    return static_cast<std::uint16_t>(divisor) |
           (static_cast<std::uint32_t>(static_cast<std::uint16_t>(feedback)) << 16);
}

// Fills the border (the last pad columns of each valid row from its last valid entry, the last
// pad rows as copies of the last valid row), then filters every row and every column forward,
// y(i) = (A y(i-1) + x(i)) / F, and backward, z(i) = (A z(i+1) + y(i)) / F, in doubles. With
// F = A + 1 a constant plane stays constant. A border that leaves no valid area is not filled.
// Returns 0.
SetupCode SmoothPlaneRecursive(std::uint32_t parameter, std::int16_t pad, ImagePlaneF64* plane);

// Writes the top-left out->width x out->height values of the plane into the byte plane, each
// truncated toward zero (values outside 0..255 give the nearer end, NaN 0).
void StorePlaneBytes(const ImagePlaneF64& plane, ImagePlane8* out);

}  // namespace qoro
