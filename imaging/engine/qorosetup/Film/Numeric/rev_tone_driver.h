// The reversal (slide) film share of the film set-up: the one-frame tone profile, which takes a
// fixed reference characteristic from "ReversalRefParam.dat" and measures the tone curve of the
// frame's centre; the exposure-condition profile, which rebuilds the frame's record for a
// changed condition from the stored density coefficients without measuring again; and the
// composition of two curves of (possibly) different bit depths.
//
// Every record belongs to the caller. revRef is the whole content of "ReversalRefParam.dat"
// (kRevRefParamBytes bytes, little-endian fields read by offset). Work buffers are freed on
// every path; nothing is kept between calls, so frames may be profiled on different threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_records.h"

namespace qoro {

inline constexpr std::size_t kRevRefParamBytes = 246548;

// Byte offsets of the fields of "ReversalRefParam.dat".
namespace rev_ref {
inline constexpr std::size_t kReferenceFilmEnd = 4100;    // 3 x 4096 int16, R, G, B
inline constexpr std::size_t kMeasurementTables = 28676;  // 3 x 4096 int16
inline constexpr std::size_t kModelBlock = 53252;         // copied whole into the tone result
inline constexpr std::size_t kModelBlockBytes = 176180;
inline constexpr std::size_t kGamma = 65568;           // 2 int32 (selector 0, 1): gamma x 10000
inline constexpr std::size_t kScale = 65576;           // 2 int32: scale x 10000 (256 = unit)
inline constexpr std::size_t kOffset = 65584;          // 2 int32: level offset
inline constexpr std::size_t kCharacteristic = 65592;  // 2 x 4096 int32, low 16 bits signed
inline constexpr std::size_t kToneModel = 229432;      // the tone-curve measurement's model
inline constexpr std::size_t kToneModelBytes = 12996;
inline constexpr std::size_t kLimitBlock = 242428;  // copied whole; first int32: contrast limit
inline constexpr std::size_t kLimitBlockBytes = 4120;
}  // namespace rev_ref

enum : SetupCode {
    kRevToneNullArgument = 0x2021,
    kRevToneBadKind = 1,
    kRevToneStep = 0x2000,       // preparation or measurement failed
    kRevMeasureFailed = 0x2900,  // inside the measurement (reported as 0x2000)
    kRevExpCondNullArgument = 0x7021,
    kRevExpCondStep = 0x7000,  // ORed with the condition check's code
};

// The one-frame tone profile of a reversal frame (condition kind 0..2; the set is {1, 0, 0} for
// the one-frame profile). Fills the frame tables, the reference profile, the tone result (its
// two copied blocks and selector word) and the density coefficients in paramOutput. 0;
// 0x2021 for a null argument; 1 for a kind outside 0..2; 0x2000 when the preparation (a
// negative position in the set) or the centre measurement fails, the records then partly
// written.
SetupCode CalcRevToneProfile(const FilmFrameImage* frameImage, const ToneCondition* condition,
                             const FrameSet* set, const std::uint8_t* revRef,
                             FrameToneTables* frameTables, FilmToneProfile* refProfile,
                             RevToneResult* result, RevExpCondData* paramOutput);

// The centre measurement's sampling of an analysis window: V x X = 0.9 of the window, rounded
// half away from zero and made even toward zero; up to 200 x 200 the window is copied as it is
// (factor 1), else sampled down by f = sqrt(40000 / (V X)) to trunc(V f) x trunc(X f) pixels
// from a frame window of round(V' / f) x round(X' / f). false when V, X, V' or X' is below 10
// or f is not above 0.000001.
struct RevCentreSampling {
    std::int32_t windowWidth, windowHeight;  // V, X
    std::int64_t outWidth, outHeight;        // V', X'
    std::int64_t sourceWidth, sourceHeight;  // the frame window sampled
    double factor;
};
bool PlanRevCentreSampling(int windowWidth, int windowHeight, RevCentreSampling* plan);

// The measured density curve P conjugated by the measurement's affine map (gamma g, scale c,
// offset o): Q(y) = h + c P((y - h) / c) with h = o / g; the identity when g or c is 0.
void ConjugateRevDensityCurve(const double p[4], double g, double c, double o, double out[4]);

// The reversal controller's exposure condition: the checked selection record, three words not
// read here and the frame's gray base values.
struct RevExpCondition {
    ExpCondition select;  // select.selector is the film kind 0..3
    std::int16_t unread[3];
    std::int16_t grayBase[3];  // R, G, B
};
static_assert(sizeof(RevExpCondition) == 28 && offsetof(RevExpCondition, grayBase) == 22);

// The parts of a reversal frame's exposure-condition record that the profile writes.
struct RevExpCondParts {
    FrameToneTables frameTables;
    FilmToneProfile conditionProfile;
    ChannelCoefSet dcmy;  // the two compact groups: types set to 0
    ChannelCoefSet contrastKey;
    std::uint8_t weightPlaneFlag;  // set to 0: reversal frames get no weight plane
};

// Rebuilds the frame's exposure-condition record from the reference parameters, the stored
// density coefficients and the changed condition. 0; 0x7021 for a null argument; 0x7000 | the
// check's code (145) when the condition is rejected (its clamped fields clamped in place);
// nothing is written on failure.
SetupCode BuildRevExpCondProfile(const RevExpCondData* densityCoefficients,
                                 RevExpCondition* condition, const std::uint8_t* revRef,
                                 RevToneResult* result, RevExpCondParts* record);

// Composes curve A (applied first) with curve B. A curve is of type 0 (none), 1 (cubic
// p0 + p1 x + p2 x^2 + p3 x^3) or 2 (a table of 2^bits int16 entries). The result is written to
// outParams (four doubles, type 1) or outTable (2^bitsA int16 entries, type 2); a value used
// as an index into B's table is limited to 0..2^bitsB - 1 and table values are rounded half
// away from zero and limited to the int16 range. Returns the result's type; 0, with nothing
// written, for a type outside 0..2 or a bit count outside 1..16. Parameters or tables of a
// type that is not used may be null.
int ComposeCurves(double outParams[4], std::int16_t* outTable, int typeA, const double* paramsA,
                  const std::int16_t* tableA, int bitsA, int typeB, const double* paramsB,
                  const std::int16_t* tableB, int bitsB);

}  // namespace qoro
