// The film tone ("LUMIVEX") records of a negative frame: record A carries the luminance
// weights and a 1,024-entry correction table from the brightness histogram of the frame's
// 10-bit work image, the DCMY correction and the user's mode values; record B the filter
// constants and the Lutw table of the reference parameters. CalcLumivexRecords runs the whole
// computation and keeps the histogram statistics in the frame's exposure-condition block;
// RefreshLumivexRecords recomputes the records from those statistics. C-style: both return 0
// or a code and raise nothing; they keep no state.
#pragma once

#include <cstdint>

#include "setuprecords/film_records.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_error.h"
#include "setuprecords/setup_image.h"
#include "setuprecords/setup_records.h"

namespace qoro {

// {filmKey 0..3 (0: histogram correction); modeSwitch 0/1; mode1 0 target form, 1 share form;
// mode2, mode3, modeExtra1, modeExtra2 clamped to -100..100 by the check}.
using LumivexInput = SelectFlagAdjust;
// The 10-bit work image of a frame (three samples a pixel).
using NegaWorkImage = ImageRgb16;
// The per-frame feature block: the first 99,680 bytes of the negative set-up structure.
using FrameFeatureBlock = FilmToneResult;

enum : SetupCode {
    kLumivexNullArgument = 0x5121,
    kLumivexStep = 0x5100,
};

inline constexpr int kLumivexEntries = 1024;

// A tone curve over the 10-bit levels: level i maps to i + table[i] / 4.
struct LumivexCurve {
    std::int32_t kind;  // 0 no curve, 2 table
    double coef[4];
    std::int16_t table[kLumivexEntries];
};

struct LumivexRecordA {
    std::uint8_t enabled;
    double weights[3];
    LumivexCurve curve;
};

struct LumivexRecordB {
    std::int16_t enabled;
    std::int32_t groupDelay;
    double smallAlpha;
    double smallHinit;
    double bigAlpha;
    double bigHinit;
    std::int32_t kind;
    double coef[4];
    std::int16_t table[kLumivexEntries];
};

// The histogram statistics kept at byte 2,024 of ExpCondData (lumivexStats).
struct LumivexStats {
    std::int16_t upperPoint;  // 4 x level
    std::int16_t lowerPoint;
    double highShare;     // percent at levels 152..255
    double lowShare;      // 0..98
    double midHighShare;  // 103..255
    double midLowShare;   // 100 - midHighShare
};
template <typename IO, RecordOf<LumivexStats> R>
void VisitFields(IO& io, R& s) {
    io.Field(s.upperPoint);
    io.Field(s.lowerPoint);
    io.Pad(4);
    io.Field(s.highShare);
    io.Field(s.lowShare);
    io.Field(s.midHighShare);
    io.Field(s.midLowShare);
}
LumivexStats LoadLumivexStats(const ExpCondData& data);
void StoreLumivexStats(const LumivexStats& stats, ExpCondData* data);

// Results: 0; 0x5121 a null argument; 0x5191 a failed input check (or, in CalcLumivexRecords, a
// work image outside 10..1,000 a side), nothing written but the clamped mode values. param is
// the bytes of "NegaRefParam.dat".
SetupCode CalcLumivexRecords(const NegaWorkImage* work, LumivexInput* input,
                             const std::uint8_t* param, const ChannelCoefSet* dcmy,
                             LumivexRecordA* recordA, LumivexRecordB* recordB,
                             const FrameFeatureBlock* features, ExpCondData* expCond);
SetupCode RefreshLumivexRecords(LumivexInput* input, const std::uint8_t* param,
                                const ChannelCoefSet* dcmy, const ExpCondData* expCond,
                                LumivexRecordA* recordA, LumivexRecordB* recordB);

// The steps, exposed for the controller's tests.
struct LumivexRegion {
    int left, top, right, bottom;  // right and bottom exclusive
};
// 32-bit counts of (R + G + B) / 12 over the region, clipped to the work image.
void CountLumivexLevels(const NegaWorkImage& work, LumivexRegion region,
                        std::uint32_t histogram[256]);
void CalcLumivexStats(const std::uint32_t histogram[256], LumivexStats* stats);
void BuildLumivexToneCurve(const LumivexInput& input, const LumivexStats& stats,
                           const std::uint8_t* param, const ChannelCoefSet& dcmy,
                           LumivexCurve* curve);
void BuildLumivexModeCurve(const LumivexInput& input, const std::uint8_t* param,
                           LumivexCurve* curve);
void MergeLumivexCurves(LumivexCurve* curve, const LumivexCurve& mode);
void FillLumivexRecordB(const std::uint8_t* param, LumivexRecordB* record);

}  // namespace qoro
