// Records of the film set-up: the frame set and tone profiles that the film controllers and
// kernels share, and the records of the film structure builder (sharpness blocks, dotage
// parameters, the unsharp-mask source records). The stored ones keep their exact layout,
// pinned below; those with a VisitFields overload have a little-endian byte form
// (StoreRecord / LoadRecord of Numeric/setup_bytes.h). All belong to the calling controller or
// structure builder. The records the set-up checks read stay in Numeric/setup_records.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "setuprecords/setup_bytes.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_records.h"

namespace qoro {

// The frames a profile is computed over: one-frame profiles {1, 0, 0}, whole-roll profiles
// {roll size, n, n}, window profiles {window size, n - first frame of the window, n}.
struct FrameSet {
    std::int32_t count;     // frames in the comparison set
    std::int32_t position;  // the current frame's index in the array passed with the set
    std::int32_t frame;     // absolute frame number
};

// The per-frame tone result of a negative frame (the first 99,680 bytes of the negative set-up
// structure; the film tone-profile driver and the film tone kernels fill it). The stored bytes
// end at faceMap: the face map's 4-byte slot at 98,452 is written 0 and the live pointer to
// its bytes (the controller's) follows the stored part.
struct FilmToneResult {
    std::int32_t channelMeans[3];  // the frame analysis' channel means
    std::int32_t meanOffsets[3];   // channel mean minus film base
    std::int32_t sums[3];          // colour sums of the gray-balance collection, then means
    std::int32_t pixelCount;
    std::int32_t gains[3];  // gray-balance fit, 1024 = 1.0
    std::int32_t offsets[3];
    std::int16_t grayBalanceGain[3];  // the FilmEnd slopes of the roll averaging
    std::int16_t grayBalanceOffset[3];
    std::int16_t classGain[3];  // the classification's gains and gray offsets
    std::int16_t classOffset[3];
    std::int16_t targetOffset;  // of the region profile
    std::int16_t brightnessHigh;
    std::int16_t brightnessLow;
    std::int16_t contrastLevel;
    std::uint8_t skipClassification;
    std::uint8_t rangeClass;
    std::uint8_t pad0[2];
    std::int32_t filmBases[3];     // film-base densities; at the end target level minus base
    std::int16_t kernelWords[18];  // further words of the tone kernels
    std::int32_t lut[3][kDensityCodes];
    std::int32_t histogram[3][kDensityCodes];
    std::uint32_t faceMapSlot;  // stored as 0
    std::int16_t faceMapWidth;
    std::int16_t faceMapHeight;
    std::int16_t regions[100][6];  // {left, top, right, bottom, score, number}
    std::uint8_t regionCount;
    std::uint8_t pad1[3];
    std::int16_t windowX;
    std::int16_t windowY;
    std::int16_t extentX;
    std::int16_t extentY;
    std::int16_t windowWidth;
    std::int16_t windowHeight;
    std::int32_t weightingMode;  // 2 faces found, 1 colour regions found, 0 neither
    std::uint8_t* faceMap;       // not stored
};
inline constexpr std::size_t kFilmToneResultStoredBytes = 99680;
static_assert(offsetof(FilmToneResult, faceMap) == kFilmToneResultStoredBytes);
static_assert(offsetof(FilmToneResult, filmBases) == 100 && offsetof(FilmToneResult, lut) == 148 &&
              offsetof(FilmToneResult, histogram) == 49300 &&
              offsetof(FilmToneResult, faceMapSlot) == 98452 &&
              offsetof(FilmToneResult, regions) == 98460 &&
              offsetof(FilmToneResult, regionCount) == 99660 &&
              offsetof(FilmToneResult, windowX) == 99664 &&
              offsetof(FilmToneResult, windowHeight) == 99674 &&
              offsetof(FilmToneResult, weightingMode) == 99676);

template <typename IO, RecordOf<FilmToneResult> R>
void VisitStoredFields(IO& io, R& r) {
    io.Field(r.channelMeans);
    io.Field(r.meanOffsets);
    io.Field(r.sums);
    io.Field(r.pixelCount);
    io.Field(r.gains);
    io.Field(r.offsets);
    io.Field(r.grayBalanceGain);
    io.Field(r.grayBalanceOffset);
    io.Field(r.classGain);
    io.Field(r.classOffset);
    io.Field(r.targetOffset);
    io.Field(r.brightnessHigh);
    io.Field(r.brightnessLow);
    io.Field(r.contrastLevel);
    io.Field(r.skipClassification);
    io.Field(r.rangeClass);
    io.Pad(sizeof r.pad0);
    io.Field(r.filmBases);
    io.Field(r.kernelWords);
    for (auto& t : r.lut) io.Field(t);
    for (auto& h : r.histogram) io.Field(h);
    io.Pad(sizeof r.faceMapSlot);  // the pointer's slot: 0 in the stored bytes
    io.Field(r.faceMapWidth);
    io.Field(r.faceMapHeight);
    for (auto& region : r.regions) io.Field(region);
    io.Field(r.regionCount);
    io.Pad(sizeof r.pad1);
    io.Field(r.windowX);
    io.Field(r.windowY);
    io.Field(r.extentX);
    io.Field(r.extentY);
    io.Field(r.windowWidth);
    io.Field(r.windowHeight);
    io.Field(r.weightingMode);
}

// The stored bytes of a tone result; a loaded result has no face map (null pointer).
inline void StoreFilmToneResult(const FilmToneResult& result,
                                std::span<std::uint8_t, kFilmToneResultStoredBytes> out) {
    ByteStore io(out.data());
    VisitStoredFields(io, result);
}
inline void LoadFilmToneResult(std::span<const std::uint8_t, kFilmToneResultStoredBytes> in,
                               FilmToneResult* result) {
    *result = FilmToneResult{};
    ByteLoad io(in.data());
    VisitStoredFields(io, *result);
}

// The frame analysis of a negative frame (one per frame, cleared by the caller). Per-pixel
// arrays are bounded by the sampled image's largest size.
inline constexpr int kMaxSampledPixels = 15000;

struct FilmDensityStats {
    std::int32_t stage0High[3];
    std::int32_t stage0Low[3];
    std::int32_t stage1High[3];
    std::int32_t stage1Low[3];
    std::int32_t stage2High[3];
    std::int32_t stage2Low[3];
    std::int32_t finalSeedCount;
    std::int32_t chromaticCount;
    std::int32_t seedCount;
    std::int32_t stage3High[3];
    std::int32_t stage3Low[3];
    std::int32_t ranges[4][3];  // high minus low of stages 0..3
    std::int32_t channelMeans[3];
    std::int32_t unwritten[4];
};
static_assert(sizeof(FilmDensityStats) == 184);

struct FilmFrameAnalysis {
    double graySums[3][kDensityCodes];  // G by R level, B by G level, R by B level
    std::int32_t grayCounts[3][kDensityCodes];
    std::int32_t grayWeights[3][kDensityCodes];
    FilmDensityStats stats;
    std::int32_t chroma[kMaxSampledPixels];
    std::int16_t filmBases[3];  // 0 when not determined
    std::int16_t densitySums[kMaxSampledPixels];
    std::int16_t thresholdIndex[kMaxSampledPixels];
    std::uint16_t sampled[kMaxSampledPixels * 3];  // 16-bit RGB
    std::int16_t wideRange;
    std::uint8_t regionMap[kMaxSampledPixels];  // 0, 10 coloured, 20 seed, 30 grown
    std::uint8_t skipClassification;
    std::uint8_t rangeClass;
};
static_assert(sizeof(FilmFrameAnalysis) == 421808);
static_assert(offsetof(FilmFrameAnalysis, grayCounts) == 98304 &&
              offsetof(FilmFrameAnalysis, stats) == 196608 &&
              offsetof(FilmFrameAnalysis, chroma) == 196792 &&
              offsetof(FilmFrameAnalysis, filmBases) == 256792 &&
              offsetof(FilmFrameAnalysis, sampled) == 316798 &&
              offsetof(FilmFrameAnalysis, regionMap) == 406800 &&
              offsetof(FilmFrameAnalysis, rangeClass) == 421801);

// The exposure-condition block of a negative frame: the block-transform feature record and the
// tone profile's parameter output record in one stored block.
struct ExpCondData {
    std::uint8_t dctFeatures[1782];
    std::int16_t width;
    std::int16_t height;
    std::int16_t innerMeans[3];
    std::int16_t filmEndSlopes[3];  // 1024 = 1.0
    std::int16_t filmEndOffsets[3];
    std::int16_t filmEndShifts[3];  // 4095: no FilmEnd table
    std::int16_t gains[3];          // 1024 = 1.0
    std::int16_t grayOffsets[3];
    std::int16_t densityOffset;
    std::int16_t grayBalanceLevels[3];
    std::int16_t contrastLevel;
    std::int16_t meanOffsets[3];
    std::uint8_t pad0[10];
    std::uint8_t faceStats[176];  // the weight-plane parameters
    std::uint8_t lumivexStats[40];
    double shading[3];  // {0.5, 1.0, shading factor w}
    std::uint8_t reserved[88];
};
static_assert(sizeof(ExpCondData) == 2176);
static_assert(
    offsetof(ExpCondData, width) == 1782 && offsetof(ExpCondData, innerMeans) == 1786 &&
    offsetof(ExpCondData, filmEndSlopes) == 1792 && offsetof(ExpCondData, filmEndOffsets) == 1798 &&
    offsetof(ExpCondData, filmEndShifts) == 1804 && offsetof(ExpCondData, gains) == 1810 &&
    offsetof(ExpCondData, grayOffsets) == 1816 && offsetof(ExpCondData, densityOffset) == 1822 &&
    offsetof(ExpCondData, grayBalanceLevels) == 1824 &&
    offsetof(ExpCondData, contrastLevel) == 1830 && offsetof(ExpCondData, meanOffsets) == 1832 &&
    offsetof(ExpCondData, faceStats) == 1848 && offsetof(ExpCondData, lumivexStats) == 2024 &&
    offsetof(ExpCondData, shading) == 2064);

template <typename IO, RecordOf<ExpCondData> R>
void VisitFields(IO& io, R& r) {
    io.Field(r.dctFeatures);
    io.Field(r.width);
    io.Field(r.height);
    io.Field(r.innerMeans);
    io.Field(r.filmEndSlopes);
    io.Field(r.filmEndOffsets);
    io.Field(r.filmEndShifts);
    io.Field(r.gains);
    io.Field(r.grayOffsets);
    io.Field(r.densityOffset);
    io.Field(r.grayBalanceLevels);
    io.Field(r.contrastLevel);
    io.Field(r.meanOffsets);
    io.Pad(sizeof r.pad0);
    io.Field(r.faceStats);
    io.Field(r.lumivexStats);
    io.Field(r.shading);
    io.Field(r.reserved);
}

// The operator's changed exposure condition of a frame: the record of CheckExposureSelect
// (flags gain 1, gain 2, shading; -; kind; gain 1 and gain 2 percent; lens key; further percent).
using ExpCondition = ExposureSelect;
static_assert(sizeof(ExpCondition) == 16 && offsetof(ExpCondition, selector) == 6 &&
              offsetof(ExpCondition, adjust3) == 14);

// The frame density record: the frame's own density tables.
struct FilmDensityRecord {
    std::int16_t unused;
    std::int16_t ownTables;  // non-zero: the tables below are the frame's
    std::int16_t tables[3][kDensityCodes];
    std::uint8_t reserved[164];
};
static_assert(sizeof(FilmDensityRecord) == 24744 && offsetof(FilmDensityRecord, tables) == 4);

// The tone result of a reversal frame: three feature values (int16 R, G, B, then a word not
// read), the selector word (1 for film kind 0, else 0), the offset switch (0 disables the
// corrections' level offset; 1 once the frame's tone curve was measured) and the two blocks
// copied from "ReversalRefParam.dat".
struct RevToneResult {
    std::uint8_t head[8];
    std::int16_t selector;
    std::int16_t offsetSwitch;
    std::uint8_t work[49676 - 12];
    std::uint8_t modelBlock[176180];
    std::uint8_t limitBlock[4120];  // its first int32 is the contrast limit
};
static_assert(sizeof(RevToneResult) == 229976 && offsetof(RevToneResult, selector) == 8 &&
              offsetof(RevToneResult, offsetSwitch) == 10 &&
              offsetof(RevToneResult, modelBlock) == 49676 &&
              offsetof(RevToneResult, limitBlock) == 225856);

// The exposure-condition block of a reversal frame: the four DENSITY coefficients of each of
// the R, G and B channels of the frame's tone profile. Callers read it, may change it and hand
// it back through the exposure-condition slots.
struct RevExpCondData {
    double density[3][4];
};
static_assert(sizeof(RevExpCondData) == 96);

// The gray-balance classification model of negative film, as the controller builds it from
// "NegaAwbParam.dat" (its four tables in this order); read only. The counts come from the file,
// so a reader checks them against its limits (25 features, 5 components, 35 terms a
// predictor).
struct ToneFeatureStat {
    std::int32_t index;  // feature picked from the feature vector
    double mean;
    double deviation;
};
static_assert(sizeof(ToneFeatureStat) == 24 && offsetof(ToneFeatureStat, mean) == 8);

struct TonePredictorSet {
    std::int32_t termCount;
    std::int32_t featureIndex[35];
    double coefficient[35];
};
static_assert(sizeof(TonePredictorSet) == 424 && offsetof(TonePredictorSet, coefficient) == 144);

// A class's two linear predictions: the red correction, then the blue one.
struct TonePrediction {
    TonePredictorSet red;
    TonePredictorSet blue;
};
static_assert(sizeof(TonePrediction) == 848);

struct ToneClassModel {
    std::int32_t featureCount;
    const ToneFeatureStat* features;
    std::int32_t componentCount;
    const double (*projection)[25];  // componentCount rows, the first featureCount weights used
    std::int32_t classCount;
    const double (*centres)[5];    // classCount rows, the first componentCount used
    std::int32_t predictionCount;  // equals classCount in a sound model
    const TonePrediction* predictions;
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

// A frame's own tone sets beside the roll's FilmToneProfile (not stored: it holds the lens
// plane's pointer).
struct FrameToneBlock {
    ChannelCurveSet underOver;  // "UNDER_OVER"
    LensShadingRecord lens;     // weight: the lens factor; plane: one value a frame pixel
    ChannelCoefSet blsl;        // "BLSL"
    ChannelCoefSet rangeAdj;    // "RANGE_ADJ"
    ChannelCurveSet to10Table;  // "12TO10_1DTBL"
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
