// The reversal-film controller's own records: the correction record of a frame (RTN_UNDER_OVER
// curves and RANGE_ADJ coefficients), the condition values handed to the exposure driver, the
// exposure-condition work area, and the byte positions of the reversal reference parameters and
// of the feature block that the corrections read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Controller/setup_lumivex.h"
#include "Film/nega_records.h"
#include "setuprecords/film_records.h"

namespace qoro {

// "ReversalRefParam.dat": the first part of the reversal parameter area.
inline constexpr std::size_t kReversalRefParamBytes = 246548;
inline constexpr std::size_t kRevLumivexTableP = 4;     // int16 x 1,024
inline constexpr std::size_t kRevLumivexTableN = 2052;  // int16 x 1,024
inline constexpr std::size_t kRevReferenceArea = 53252;
inline constexpr std::size_t kRevReferenceAreaBytes = 176180;
inline constexpr std::size_t kRevTailRegion = 242428;
inline constexpr std::size_t kRevTailRegionBytes = 4120;
inline constexpr std::size_t kRevContrastKeyPivot = 242432;  // int16
inline constexpr std::size_t kRevGroupDelay = 242436;        // int32
inline constexpr std::size_t kRevBigAlpha = 242440;          // int32, x 128
inline constexpr std::size_t kRevSmallAlpha = 242444;        // int32
inline constexpr std::size_t kRevSmallHinit = 242448;        // int32
inline constexpr std::size_t kRevLutw = 242452;              // int32 x 1,024

// The feature block of a reversal frame (RevToneResult) by byte offset.
using RevFeatureBlock = RevToneResult;
inline constexpr std::size_t kRevFeatureBlockBytes = sizeof(RevFeatureBlock);
inline constexpr std::size_t kRevFeatureValues = 0;    // int16 x 3, R, G, B
inline constexpr std::size_t kRevSelector = 8;         // int16: 1 when the film key is 0
inline constexpr std::size_t kRevOffsetSwitch = 10;    // int16: 0 disables the level offset
inline constexpr std::size_t kRevFeatureArea = 49676;  // the frame's reference area
inline constexpr std::size_t kRevFeatureTail = 225856;

// The reference area (two sets s = 0, 1) by byte offset within the area.
inline constexpr std::size_t kRtnEnabled = 0;          // int16 x 2
inline constexpr std::size_t kRtnLimits = 12;          // {int32 a, int32 b} x 2, x 10,000
inline constexpr std::size_t kRtnOffsets = 28;         // int16 [2][3][1024]
inline constexpr std::size_t kRtnScale = 12316;        // int32 x 2, x 10,000
inline constexpr std::size_t kRtnLevelTable = 12340;   // {int16, int16} [2][4096]
inline constexpr std::size_t kRtnOutputTable = 45108;  // {int16, int16} [2][16384]
inline constexpr int kRtnLevels = 4096;
inline constexpr int kRtnOutputs = 16384;
inline constexpr int kRtnOffsetLevels = 1024;
static_assert(kRtnOutputTable + 2 * kRtnOutputs * 4 == kRevReferenceAreaBytes);

// A frame's RTN_UNDER_OVER curves and RANGE_ADJ coefficients.
struct RtnRecord {
    ChannelCurveSet underOver;
    ChannelCoefSet rangeAdj;
};
static_assert(sizeof(RtnRecord) == 24816);

// The condition values the reversal exposure driver reads (all bytes cleared first; the
// switches copied as the getters return them).
struct RevExpCondSnapshot {
    std::uint8_t option1On;
    std::uint8_t option2On;
    std::uint8_t gradeOn;
    std::uint8_t faceSwitch;
    std::uint8_t modeSwitch;
    std::int16_t filmKey;
    std::int16_t option1Value;
    std::int16_t option2Value;
    std::int16_t reserved;
    std::int16_t gradeValue1;
    std::int16_t filmAdjust[3];
    std::int16_t adjust[3];
    std::int16_t filmAdjustRest[6];
    std::int16_t mode1;
    std::int16_t mode2;
    std::int16_t mode3;
    std::int16_t modeExtra1;
    std::int16_t modeExtra2;
};
static_assert(offsetof(RevExpCondSnapshot, filmKey) == 6 && sizeof(RevExpCondSnapshot) == 50);

// A reversal frame's exposure-condition work area: the negative work area's layout with the
// correction record in the place of the driver work space and zero bytes in the place of the
// face record. The lens plane of the tone copy belongs to the controller.
struct RevExpCondWork {
    FrameToneBlock tone;
    FilmToneProfile profile;
    RtnRecord rtn;
    ChannelCoefSet dcmy;
    ChannelCoefSet contrastKey;
    std::uint8_t zero[2128];
    LumivexRecordA lumivexA;
    LumivexRecordB lumivexB;
};
static_assert(offsetof(RevExpCondWork, rtn) == offsetof(ExpCondWork, driverWork));

}  // namespace qoro
