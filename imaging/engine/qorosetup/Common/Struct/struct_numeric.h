// Small numeric jobs of the structure builders: the film structure builder's dotage parameters
// and its composed film curve set (with the frame's channel levels moved by the user's "DCMY"
// offsets), and the fixed source parameters of the camera and print-scan builders' unsharp
// masks. Nothing here allocates, keeps state or writes a message.
#pragma once

#include <cstdint>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"

namespace qoro {

// Dotage codes: the step prefix, and its null-pointer code.
inline constexpr SetupCode kDotagePrefix = 0x5300;
inline constexpr SetupCode kDotageMissing = kDotagePrefix | kSetupNoImage;  // 0x5321

// Chooses the level record and the 1,024-entry table by magnification: m = magnification /
// 10000 limited to 0..23, entry m (selector 0) or m + 24; level record {1, level, a / 128,
// d / 128, b / 128, c / 128}; table record {2, -, table m / 6}. An enable flag of 0 clears the
// whole output instead. 0x5321 for a null pointer, 0x5391 for a magnification below 1.
SetupCode BuildDotageParams(const MagnificationRecord* magnification, const DotageTable* table,
                            const DotageLuts* luts, const std::int32_t* enable,
                            DotageParams* output);

// Clears the output set and composes the eleven sets into it in their order (the
// composition's result is not checked). For "Scnrng" and "Scnrbw", when levels is given, each
// channel level c (levels[0..2], R, G, B) becomes trunc(level - DCMY offset c) in double.
// 33 when curves or output is null, else 0.
SetupCode ComposeFilmCurveSet(const char* className, const FilmProfileCurves* curves,
                              ChannelCurveSet* output, std::int32_t* levels);

// Write the masks, powers and curves of the unsharp-mask source record (H power / power 3.25
// above magnification 10000, else 2.275); every other byte keeps the template the caller
// copied in. The five further arguments are not read. Return 0.
SetupCode FillYUsmDoubleDefaults(std::uint32_t magnification, const void*, const void*, const void*,
                                 const void*, const void*, UsmDoubleParams* record);
SetupCode FillYUsmDefaults(std::uint32_t magnification, const void*, const void*, const void*,
                           const void*, const void*, UsmParams* record);

}  // namespace qoro
