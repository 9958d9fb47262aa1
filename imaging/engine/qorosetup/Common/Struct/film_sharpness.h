// The film sharpness parameters of the film structure builder: two FilmSharpnessBlocks (the
// film rendering's and the sRGB path's), the ratio of their luminance strengths and the sRGB
// path's four values, made from the user's input and output sharpness tables (device-profile
// data, read by byte offset, little-endian) by row, magnification and exposure-step
// selections and a two-pass pipeline over a FilmSharpWork record.
//
// Class names: "Scnrng" (negative), "Scnrbw" (black-and-white negative), "Scnrrv" (reversal);
// any other name gets the neutral selections. Nothing here allocates, keeps state or writes a
// message; every step below returns 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_error.h"

namespace qoro {

inline constexpr SetupCode kFilmSharpPrefix = 0x5400;
inline constexpr SetupCode kFilmSharpMissing = kFilmSharpPrefix | kSetupNoImage;  // 0x5421

// The bytes of the user's tables that the builder reads.
inline constexpr std::size_t kFilmSharpInputBytes = 14706;
inline constexpr std::size_t kFilmSharpOutputBytes = 332;
// The work-record source table inside the input table.
inline constexpr std::size_t kSharpSourceOffset = 8200;

using SharpTable = std::span<const std::uint8_t>;

// 0x5421 when the class name, condition, scan or print information, curve set, a table, the
// set-up structure data (its int32 green channel level at byte 104 is read), a block, the
// ratio or the sRGB values is null, or a table is shorter than the bytes read; the argument
// checks' code | 0x5400 (their clamps stay applied); else 0. extra is passed on, never read.
SetupCode BuildFilmSharpnessParams(const char* className, FilmSharpCondition* condition,
                                   FilmScanInfo* scan, FilmPrintInfo* print, const void* extra,
                                   const ChannelCurveSet* filmCurves, const std::uint8_t* input,
                                   std::size_t inputBytes, const std::uint8_t* output,
                                   std::size_t outputBytes, const std::uint8_t* setupData,
                                   FilmSharpnessBlock* filmBlock, FilmSharpnessBlock* srgbBlock,
                                   float* ratio, std::int32_t srgbValues[4]);

// The selections (the builder's steps 3 to 9). Tables are the full input (at least
// kFilmSharpInputBytes) or output (at least kFilmSharpOutputBytes) table.
SetupCode SelectFilmFormatIndex(const char* className, const FilmScanInfo& scan,
                                std::int32_t* index);
SetupCode SelectSharpnessRow(const char* className, const FilmScanInfo& scan,
                             const FilmPrintInfo& print, std::int32_t* row);
SetupCode SelectMagnificationClass(std::int32_t formatIndex, std::int32_t magnification,
                                   SharpTable input, std::int32_t* magnificationClass);
SetupCode CalcExposureStep(const char* className, SharpTable input,
                           const ChannelCurveSet& filmCurves, std::int32_t greenLevel,
                           FilmSharpWork* work);
SetupCode SelectMagnificationParams(std::int32_t magnification, SharpTable input,
                                    FilmSharpnessBlock* block);
SetupCode SelectOutputFactor(SharpTable output, std::uint32_t printPixelsPerMetre,
                             double* outputFactor);

// The pipeline of one pass (0 the film block, 1 the sRGB block), in its order. source is the
// input table from byte kSharpSourceOffset on.
SetupCode LoadSharpnessWork(std::int32_t row, std::int32_t magnificationClass,
                            const FilmSharpCondition& condition, SharpTable source,
                            FilmSharpWork* work);
SetupCode ApplyUserSharpness(const ChannelCurveSet& filmCurves, SharpTable source,
                             const FilmSharpCondition& condition, int pass, FilmSharpWork* work);
SetupCode AdaptLevelPoints(const ChannelCurveSet& filmCurves, FilmSharpWork* work);
SetupCode BuildGainTables(const FilmSharpCondition& condition, const FilmSharpWork& work, int pass,
                          FilmSharpnessBlock* block);
SetupCode AdjustMaskParams(std::int32_t magnification, const FilmSharpCondition& condition,
                           SharpTable source, int pass, std::int32_t outputs[4],
                           FilmSharpWork* work);
SetupCode BuildStrengthTables(const FilmSharpCondition& condition, FilmSharpWork* work, int pass,
                              FilmSharpnessBlock* block);
SetupCode BuildRampTables(const FilmSharpCondition& condition, const FilmSharpWork& work, int pass,
                          FilmSharpnessBlock* block);

}  // namespace qoro
