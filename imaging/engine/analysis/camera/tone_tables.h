// The two tone table sets of a camera frame, built from its tone curve: set A holds per-channel
// highlight corrections (a stretch or compression of the light end around an anchor density),
// set B a shadow correction of the red table. Both hold differences to the identity (v(x) - x),
// so an all-zero table leaves the codes unchanged. The last step of the tone-table driver.
//
// Working tables run over the 4,096 codes; the ramps and slope fits may reach the value 4,096
// (their limit is the table length). Every code taken from a scene slot or an offset is limited
// to 0..4095 before it indexes a table, so a scene record imported from outside bytes cannot
// read outside them; codes in range are unchanged. Pure computation on the caller's records and
// a few local tables; calls may run at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

using ToneTable = std::array<std::int16_t, kDensityCodes>;

// The slope limits of a colour class (0..4): upper {1.0, 1.1, 1.15, 1.2, 1.5}, lower
// {1.0, 0.95, 0.9, 0.8, 0.6}.
struct SlopeLimits {
    double lower, upper;
};
SlopeLimits ToneSlopeLimits(std::int32_t colourClass);

// Clears the six tables; when the settings' on byte is 1 fills both sets (enabled flags,
// weights, set A's shift, the tables and the modes). Otherwise only the enabled flags drop to
// 0: modes, weights and shift stay as they were. balance: the six scaled balance curves; user:
// the user's three curves; toneCurve: the frame's first curve set.
void DscApplyToneTables(const DscSceneResult& scene, const DscContrastParams& params,
                        std::span<const CompactCurve, 6> balance,
                        std::span<const CompactCurve, 3> user, const DscToneSettings& settings,
                        ToneTableSet* setB, ToneTableSet* setA, const ChannelCurveSet& toneCurve);

// The pieces, for the tests.

// Gain k of the light end; when k is not 1, every entry j from code(a) down to 0 becomes
// trunc(v_p + k (T(j) - v_p)) limited to 0..4095, v_p = T(code(a)). shifted: the tone curve at
// the shifted codes. Returns k; *changed tells whether the table changed.
double HighlightStretch(const ToneTable& shifted, double x, ToneTable& table, double anchor,
                        std::int32_t faceClass, std::int32_t colourClass, bool* changed);

struct GreenBlueGains {
    double green, blue;
    bool changed;
};
GreenBlueGains StretchGreenBlue(ToneTable& green, ToneTable& blue, double anchor, double k,
                                std::int32_t faceClass);

// The limit rule: entry v at code x becomes x - b when v < x - b, stays when v < x + b, else
// becomes x + b; for the codes below end.
void LimitToBand(ToneTable& table, std::int64_t bound, std::int32_t end);

double FitMidSlope(ToneTable& table, std::int32_t start, std::int32_t targetX, std::int32_t targetY,
                   std::int32_t limit, double k, std::int32_t colourClass);

enum class ShadowFit { kSlopeOnly = 0, kBlended = 1, kBounded = 2 };
double FitShadowSlope(ToneTable& table, std::int32_t start, std::int32_t end, std::int32_t target,
                      std::int32_t limit, double previous, std::int32_t colourClass,
                      ShadowFit kind);

// Every entry j from start to limit - 1 becomes trunc(T(start) + slope (j - start)) limited to
// 0..limit.
void LinearRamp(ToneTable& table, std::int32_t start, double slope, std::int32_t limit);

// The first index at or below v whose entry is <= v when v < T(v) (-1 if none), else the first
// at or above v whose entry is >= v (at most 4,095); a negative v is returned as it is.
std::int32_t FindTableCrossing(std::int32_t v, const ToneTable& table);

// Entries 0..end - 1 become the rounded mean (trunc(sum / 11 + 0.5)) of the 11 entries centred
// on them, edges repeated, over the entries before smoothing.
void SmoothTable11(std::span<std::int16_t, kDensityCodes> table, std::int32_t end);

}  // namespace qoro
