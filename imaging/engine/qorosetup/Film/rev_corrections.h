// The reversal frame's own corrections, computed from its tone sets and the reversal reference
// parameters:
//   CalcRtnUnderOver    per channel the "RTN_UNDER_OVER" table and the "RANGE_ADJ" coefficients:
//                       the frame's DENSITY, BLSL, DCMY, CONTRAST and CONTRAST_KEY curves are
//                       composed into one 12-bit curve (the composition driver of the set-up
//                       driver table), and BuildRtnChannelTable maps every level through the
//                       frame's reference area with a blending weight and a level offset
//   CalcRevLumivex      the two LUMIVEX records: the tone table from the user's two mode extras
//                       and the reference tables P and N, the filter constants and the Lutw
//                       table from the reference parameters
// Every index into the reference tables is clamped, so no table contents can make them read
// outside the area; values said to be rounded go half away from zero through a saturating
// conversion. C-style: results are codes, nothing is raised, nothing is kept.
#pragma once

#include <cstdint>

#include "Controller/setup_lumivex.h"
#include "Film/rev_records.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

inline constexpr int kRtnNullArgument = 33;
inline constexpr int kComposeBits = 12;

// Half away from zero into an int32 (the range's nearer end beyond it, 0 for NaN).
std::int32_t RoundHalfAway(double value);

// 0, or 33 when any pointer is null (nothing written then). The offset shared by the three
// channels starts at 0 and is only written for a composed curve of coefficients.
int CalcRtnUnderOver(const FrameToneBlock* tone, const FilmToneProfile* profile,
                     const ChannelCoefSet* dcmy, const ChannelCoefSet* contrastKey,
                     const RevFeatureBlock* feature, RtnRecord* rtn);

// One channel's table from the composed curve; area is the frame's reference area
// (kRevReferenceAreaBytes). Returns 2.
int BuildRtnChannelTable(std::int16_t table[kDensityCodes], std::int16_t* offset,
                         const ChannelCurve& composed, int channel, int featureValue,
                         const std::uint8_t* area, int selector, int offsetSwitch);

// Reads only modeExtra1 and modeExtra2 of the input; param is the start of the parameter area
// (the reversal reference parameters). Returns 0.
int CalcRevLumivex(const LumivexInput* input, const std::uint8_t* param, LumivexRecordA* a,
                   LumivexRecordB* b);

}  // namespace qoro
