// Argument checks and clamps of the parameter records that the set-up controllers hand to the
// numeric code. A check returns 0 or 145 (kSetupOutOfRange); a record check runs its steps in
// order and returns at its first failure, and a clamp done before that failure stays done.
// Unsigned 32-bit fields are compared as unsigned values.
#pragma once

#include <cstdint>

#include "setuprecords/setup_error.h"
#include "setuprecords/setup_records.h"

namespace qoro {

// 145 when value > max or value < min (the ends pass), else 0. Note the order: max, then min.
SetupCode CheckRange(double value, double max, double min);
// A field above max becomes max, below min becomes min.
void ClampInt16(std::int16_t* field, std::int16_t max, std::int16_t min);
// 145 unless the byte is 0 or 1.
SetupCode CheckFlag(std::uint8_t flag);

// Sides and window sides 10..1000, extents 5..500, radius scale at least 1 (window x and y are
// not checked).
SetupCode CheckFilmFrameImage(const FilmFrameImage& frame);
// The frame, then each film-base density 0..2147483647.
SetupCode CheckFrameImageAndBase(const FilmFrameImage& frame, const std::int32_t bases[3]);
// The frame; the bases; clamp the twelve slopes and base values to -999..999; kind 0..3; flag
// gain 2, flag gain 1; clamp gain 2 percent, then gain 1 percent, to -100..100; lens key
// 0..61; flag shading; clamp the further percent to -100..100.
SetupCode CheckToneCondition(const FilmFrameImage& frame, ToneCondition* condition);
// Width and height 10..1000.
SetupCode CheckImageSize(const ImageRgb16& image);
// The first six of the nine user adjustment values clamped to -512..512, the last three to
// -999..999. Returns 0.
SetupCode ClampUserAdjustValues(std::int16_t values[9]);
// Clamped to -50..100. Returns 0.
SetupCode ClampAdjustRate(std::int16_t* rate);
SetupCode CheckSelectFlag(const SelectFlag& record);
SetupCode CheckSelectFlagAdjust(SelectFlagAdjust* record);
SetupCode CheckPositiveCount(const PositiveCount& record);
// Mode 0..2; clamp shifts 1, 2, 4 to -50..50 and shift 3 to -50..0; raise the base
// magnification to at least 10000; flag the option.
SetupCode CheckFilmCurveCondition(FilmSharpCondition* condition);
SetupCode CheckFilmCurveImage(const FilmScanInfo& scan);
SetupCode CheckFilmCurveSizes(const FilmPrintInfo& print);
// The three above in turn.
SetupCode CheckFilmCurveInputs(FilmSharpCondition* condition, const FilmScanInfo& scan,
                               const FilmPrintInfo& print);
// Selector 0..3; flag b; flag a; clamp adjust 2, then adjust 1, to -100..100; flag c; clamp
// adjust 3 to -100..100.
SetupCode CheckExposureSelect(ExposureSelect* record);

}  // namespace qoro
