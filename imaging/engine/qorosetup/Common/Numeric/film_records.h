// Records of the film set-up: the frame set and tone profiles that the film controllers and
// kernels share, and the records of the film structure builder (sharpness blocks, dotage
// parameters, the unsharp-mask source records). The stored ones keep their exact layout,
// pinned below; those with a VisitFields overload have a little-endian byte form
// (StoreRecord / LoadRecord of Numeric/setup_bytes.h). All belong to the calling controller or
// structure builder. The records the set-up checks read stay in Numeric/setup_records.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Numeric/setup_bytes.h"
#include "Numeric/setup_curves.h"
#include "Numeric/setup_records.h"

namespace qoro {

// The frames a profile is computed over: one-frame profiles {1, 0, 0}, whole-roll profiles
// {roll size, n, n}, window profiles {window size, n - first frame of the window, n}.
struct FrameSet {
    std::int32_t count;     // frames in the comparison set
    std::int32_t position;  // the current frame's index in the array passed with the set
    std::int32_t frame;     // absolute frame number
};

// The roll's reference profile; the film dumps print it under the labels FilmEnd, GrayBlance,
// Dens and Contrast.
struct FilmToneProfile {
    ChannelCurveSet filmEnd;
    ChannelCoefSet grayBalance;
    ChannelCoefSet density;
    ChannelCurveSet contrast;
};
static_assert(sizeof(FilmToneProfile) == 49632);
static_assert(offsetof(FilmToneProfile, grayBalance) == 24696 &&
              offsetof(FilmToneProfile, density) == 24816 &&
              offsetof(FilmToneProfile, contrast) == 24936);

// The lens shading term of a frame: the plane belongs to the controller.
struct LensShadingRecord {
    std::uint8_t enabled;
    double weight;
    std::int16_t* plane;
    std::int16_t planeWidth;
    std::int16_t planeHeight;
};

// The frame's own profile being built (not stored: it holds the shading plane's pointer).
struct FrameToneTables {
    ChannelCurveSet filmEnd;
    LensShadingRecord shading;
    ChannelCoefSet grayBalance;
    ChannelCoefSet density;
    ChannelCurveSet contrast;
};

// The film sharpness filter's parameter block (the data of a film sharpness profile
// parameter). Fixed-point strengths: S x 64, T x 16, ramps x 64.
struct FilmSharpnessBlock {
    std::uint8_t enable;  // 1 sharpen, 0 off
    std::uint8_t mask1[2047];
    std::uint8_t mask2[55 * 55];  // rows of 55
    std::uint8_t bands[6][80];    // B0..B5, each 8 rows of 10
    std::uint8_t strengthS[3][512];
    std::uint8_t strengthT[3][512];
    std::uint8_t ramp1[512];
    std::uint8_t ramp2[512];
    std::uint8_t unused[257];  // not written
    std::int16_t counter;
    std::int16_t bandCount;
    std::int16_t magnificationParams[18];
    std::int16_t lowerLimit;
    std::int16_t upperLimit;
    std::int16_t gains[3][256];  // R, G, B
    std::int16_t fourthGain[256];
};
static_assert(sizeof(FilmSharpnessBlock) == 11998);
static_assert(offsetof(FilmSharpnessBlock, mask2) == 2048 &&
              offsetof(FilmSharpnessBlock, bands) == 5073 &&
              offsetof(FilmSharpnessBlock, strengthS) == 5553 &&
              offsetof(FilmSharpnessBlock, strengthT) == 7089 &&
              offsetof(FilmSharpnessBlock, ramp1) == 8625 &&
              offsetof(FilmSharpnessBlock, ramp2) == 9137 &&
              offsetof(FilmSharpnessBlock, unused) == 9649 &&
              offsetof(FilmSharpnessBlock, counter) == 9906 &&
              offsetof(FilmSharpnessBlock, bandCount) == 9908 &&
              offsetof(FilmSharpnessBlock, magnificationParams) == 9910 &&
              offsetof(FilmSharpnessBlock, lowerLimit) == 9946 &&
              offsetof(FilmSharpnessBlock, upperLimit) == 9948 &&
              offsetof(FilmSharpnessBlock, gains) == 9950 &&
              offsetof(FilmSharpnessBlock, fourthGain) == 11486);

template <typename IO, RecordOf<FilmSharpnessBlock> R>
void VisitFields(IO& io, R& b) {
    io.Field(b.enable);
    io.Field(b.mask1);
    io.Field(b.mask2);
    for (auto& band : b.bands) io.Field(band);
    for (auto& s : b.strengthS) io.Field(s);
    for (auto& t : b.strengthT) io.Field(t);
    io.Field(b.ramp1);
    io.Field(b.ramp2);
    io.Field(b.unused);
    io.Field(b.counter);
    io.Field(b.bandCount);
    io.Field(b.magnificationParams);
    io.Field(b.lowerLimit);
    io.Field(b.upperLimit);
    for (auto& g : b.gains) io.Field(g);
    io.Field(b.fourthGain);
}

// The work record of the film sharpness builder: one per build, the selections kept across
// both passes, the rest reloaded from the input table by each pass.
struct FilmSharpWork {
    std::int16_t counter;
    std::int32_t formatIndex;
    std::int32_t rowIndex;
    std::int32_t magnificationClass;
    double exposureStep;
    std::int16_t levelPoints[17][3];  // point k, channel R, G, B
    double gains[17][3];
    double luminanceGains[17];
    double emphasis[3];
    double luminanceEmphasis;
    std::int16_t cosineWidths[3];
    std::int16_t rampWidth1;
    std::int16_t rampWidth2;
    double strengthLow[3];
    double strengthHigh[3];
    double luminanceLow;   // SL
    double luminanceHigh;  // SH
    double channelWeights[3];
    double secondLow[3];   // tl
    double secondHigh[3];  // th
    std::int16_t rampCount;
    std::int16_t lowerLimit;
    std::int16_t upperLimit;
    double srgbFactorLow;
    double srgbFactorHigh;
    std::int16_t srgbValues[4];
    double userGainFactor1;
    double userGainFactor2;
    double widthFactor;
    double strengthFactor;
    std::int16_t referenceLevel;
    std::int16_t levelThresholds[4];
    double outputFactor;
};

// {magnification x 10000 (at least 1); selector: 0 the first half of the dotage table}.
struct MagnificationRecord {
    std::int32_t magnification;
    std::int16_t selector;
};

// "DotageRefParam.dat": 48 entries {level, a, b, c, d}.
struct DotageTable {
    std::int8_t entries[48][5];
};
static_assert(sizeof(DotageTable) == 240);

// "LutwRefParam.dat": four tables of 1,024 entries.
struct DotageLuts {
    std::int16_t tables[4][1024];
};
static_assert(sizeof(DotageLuts) == 8192);

struct DotageParams {
    struct Level {
        std::int16_t kind;
        std::int32_t level;
        double r[4];
    } level;
    struct Table {
        std::int32_t type;
        double p[4];  // not written
        std::int16_t table[1024];
    } table;
};
static_assert(sizeof(DotageParams) == 2128);
static_assert(offsetof(DotageParams, table) == 40 && offsetof(DotageParams::Level, r) == 8 &&
              offsetof(DotageParams::Table, table) == 40);

// The unsharp-mask source records (the data of the "USM_DOUBLE" and "USM" profile
// parameters): fields back to back, so the curves' doubles are not 8-byte aligned. Fields are
// written by assignment only (no reference to a packed member is taken).
struct __attribute__((packed)) UsmMask {
    std::int32_t size;
    std::int32_t coefficients[64];
};
struct __attribute__((packed)) UsmPoint {
    double x;
    double y;
};
struct __attribute__((packed)) UsmCurve {
    std::int32_t count;
    UsmPoint points[128];
};
static_assert(sizeof(UsmMask) == 260 && sizeof(UsmCurve) == 2052);

struct __attribute__((packed)) UsmDoubleParams {
    UsmMask maskL;
    UsmMask maskML;
    float mPower;
    UsmCurve mCurve1;
    UsmCurve mCurve2;
    float hPower;
    UsmCurve hCurve1;
    UsmCurve hCurve2;
};
static_assert(sizeof(UsmDoubleParams) == 8736);
static_assert(offsetof(UsmDoubleParams, mPower) == 520 &&
              offsetof(UsmDoubleParams, hPower) == 4628 &&
              offsetof(UsmDoubleParams, hCurve2) == 6684);

struct __attribute__((packed)) UsmParams {
    UsmMask mask;
    float power;
    UsmCurve curve1;
    UsmCurve curve2;
};
static_assert(sizeof(UsmParams) == 4368);
static_assert(offsetof(UsmParams, curve1) == 264 && offsetof(UsmParams, curve2) == 2316);

// The frame's set-up curve sets, in the order they are composed.
struct FilmProfileCurves {
    ChannelCurveSet filmEnd;       // "FILM_END"
    ChannelCoefSet grayBalance;    // "GRAY_BALANCE"
    ChannelCurveSet underOver;     // "UNDER_OVER"
    ChannelCoefSet density;        // "DENSITY"
    ChannelCoefSet blsl;           // "BLSL"
    ChannelCoefSet dcmy;           // "DCMY"
    ChannelCoefSet contrast;       // "CONTRAST"
    ChannelCoefSet contrastKey;    // "CONTRAST_KEY"
    ChannelCurveSet rtnUnderOver;  // "RTN_UNDER_OVER"
    ChannelCoefSet rangeAdj;       // "RANGE_ADJ"
    ChannelCurveSet to10Table;     // "12TO10_1DTBL"
};

}  // namespace qoro
