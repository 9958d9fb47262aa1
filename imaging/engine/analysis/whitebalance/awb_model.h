// The white-balance parameter file "Awb.dat" as the estimator reads it, the work record one
// estimation shares between its stages, and the per-sample buffers of the sampling grid.
//
// The file is 117,010 little-endian bytes: spectral sensitivities, the linearisation table,
// the gray and skin loci with their colour-temperature tables, scalar parameters, the skin
// likelihood table and the brightness weights. Every read goes through AwbView, which knows
// the file's size and the length of each table: a lookup whose index data could push past a
// table reads the table's nearest end, so no file content can make a read leave the buffer.
// Scalars used as integers are truncated toward zero (saturating for values beyond int32).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/ops/kernel_memory.h"
#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

// Byte offsets of the scalar parameters (doubles).
namespace awb {
enum : std::size_t {
    // Pre-balance.
    shiftGain = 105336,
    coverageLow = 105344,
    coverageHigh = 105352,
    stretchedChromaLimit = 105360,
    alignmentLow = 105368,
    alignmentHigh = 105376,
    spreadLow = 105384,
    spreadHigh = 105392,
    alignmentCeiling = 105400,
    cutFraction = 105408,
    strongBinFraction = 105416,
    searchLowCode = 105424,
    searchHighCode = 105432,
    brightLimit = 105440,
    rawChromaLimit = 105448,
    brightRangeLimit = 105456,
    brightUpperKnot = 105464,
    brightLowerKnot = 105472,
    shiftUpperLimit = 105480,
    shiftLowerLimit = 105488,
    skinScoreGainHigh = 105496,  // d1
    skinScoreGainLow = 105504,   // d0
    skinAreaLow = 105512,
    skinAreaHigh = 105520,
    skinScoreKnot = 105528,
    bandUpper = 105536,  // u0
    tungstenBandMin = 105544,
    tungstenBandMax = 105552,
    tungstenBandSlope = 105560,
    tungstenBandBase = 105568,
    bandLowerBlue = 105576,  // l0
    tungstenUpperFactor = 105584,
    lowerMarginFactor = 105592,
    nearBandWeight = 105600,
    fadeFactor = 105608,
    tungstenGainSlope = 105624,
    sunlightGainSlope = 105632,
    tungstenRedAbove = 105640,
    tungstenBlueBelow = 105648,
    // Illuminant search.
    rewardScale = 105656,
    rewardExponent = 105664,
    rewardGrowth = 105672,
    grayFlatWidth = 105680,
    graySpread = 105688,
    skinFlatWidth = 105696,
    skinSpread = 105704,
    toleranceC3 = 105712,
    toleranceC2 = 105720,
    toleranceC1 = 105728,
    toleranceC0 = 105736,
    convergenceLimit = 105744,
    startSpread = 105752,
    startJ0 = 105760,  // J0 .. J3, 8 bytes apart
    greenGainMax = 105792,
    greenGainMin = 105800,
    redGainMax = 105808,
    redGainMin = 105816,
    weakSupportOffset = 105824,
    weakGrayCoefficient = 105832,
    weakSkinCoefficient = 105840,
    weakConstant = 105848,
    weakLowerKnee = 105856,
    weakUpperKnee = 105864,
    tungstenTolerance = 105872,
    faceUpperThreshold = 105880,
    faceLowerThreshold = 105888,
    passGrayKnot = 105896,
    passSkinKnot = 105904,
    passCorner = 105912,
    passWarmFactor1 = 105920,
    passWarmFactor2 = 105928,
    passFaceFactor1 = 105936,
    passFaceFactor2 = 105944,
    faceStartGreen1 = 105952,
    faceStartRed1 = 105960,
    faceStartGreen3 = 105968,
    faceStartRed3 = 105976,
    brightnessB1 = 105984,
    brightnessB2 = 105992,
    brightnessB3 = 106000,
    brightnessFloor = 106008,
    temperatureT1 = 106016,
    temperatureT2 = 106024,
    temperatureT3 = 106032,
    temperatureFloor = 106040,
    faceGrayTungstenScale = 106048,
    faceSkinTungstenScale = 106056,
    generalGrayTungstenScale = 106064,
    generalSkinTungstenScale = 106072,
    minDetermination = 106080,
    darkFactor1 = 106088,
    darkFactor2 = 106096,
    darkFactor3 = 106104,
    probeGain = 106112,    // F0 .. F7
    probeShrink = 106176,  // Q0 .. Q11
    // Gray balance.
    grayHighlightWeight = 106280,
    grayMeanWeight = 106288,
    grayGain = 106296,
    grayRedFactor = 106304,  // also the highlight scale of the usable-sample test
    // Final rules.
    fullStrength = 106312,  // S0
    darkKnotUpper = 106320,
    darkKnotLower = 106328,
    brightKnotLower = 106336,
    brightKnotUpper = 106344,
    redStrength = 106352,  // S1
    bandUpperKnot = 106360,
    bandLowerKnot = 106368,
    bandStrength = 106376,  // S2
    brightnessKnotLow = 106384,
    brightnessKnotHigh = 106392,
    limiterRedFactor = 106400,
    dampingScale = 106408,
    dampingCoefX = 106416,
    dampingCoefY = 106424,
    dampingConstant = 106432,
    dampingKnotA = 106440,
    dampingKnotB = 106448,
    tungstenGateV = 106464,
    tungstenGateGreen = 106472,
    tungstenGateBlue = 106480,
    strongBlueGreenStrength = 106488,
    faceSkinStrength = 106496,
    temperatureGap = 106504,
    lowestFactor1 = 106512,
    lowestFactor2 = 106520,
    tungstenStrength = 106528,
    redOffsetMax = 106536,
    redOffsetMin = 106544,
    blueOffsetMax = 106552,
    blueOffsetMin = 106560,
    faceKnotUpper = 106568,
    faceKnotLower = 106576,
    skinBScale = 106584,
    // Face weight.
    fullFaceArea = 106592,
    likelihoodKnot0 = 106600,
    likelihoodKnot1 = 106608,
    brightnessP1 = 106616,
    brightnessP2 = 106624,
    brightnessP3 = 106632,
    brightnessP4 = 106640,
    // Light-source knots.
    tungstenT1 = 106648,
    tungstenT2 = 106656,
    sunlightS1 = 106664,
    sunlightS2 = 106672,
    sunlightS3 = 106680,
    tungstenT0 = 106688,
    scoreCoefficients = 106696,  // 33 int32
};
}  // namespace awb

inline constexpr std::size_t kWhiteBalanceModelBytes = 117010;

// The controller's copy of "Awb.dat", read whole; only read by the balance.
struct DscWhiteBalanceModel {
    std::uint8_t bytes[kWhiteBalanceModelBytes];
};

// Chromaticity limits of the loci and their tables.
inline constexpr double kGrayLocusLowB = 0.008309;
inline constexpr double kGrayLocusHighB = 0.480816;
inline constexpr double kSkinLocusLowB = 0.001;
inline constexpr double kSkinLocusHighB = 0.336642;

class AwbView {
  public:
    explicit AwbView(const DscWhiteBalanceModel& model) : m_bytes(model.bytes) {}
    explicit AwbView(const std::uint8_t* bytes) : m_bytes(bytes) {}

    double Double(std::size_t offset) const;
    std::int32_t Int32(std::size_t offset) const;
    std::int16_t Int16(std::size_t offset) const;
    // A double parameter used as an integer.
    std::int32_t Trunc(std::size_t offset) const;

    // Channel 0 blue, 1 green, 2 red; k = 0..30 for 400..700 nm.
    double Sensitivity(int channel, int k) const;
    // Linear value of a density code (codes past 4095 read the last entry).
    double Linear(unsigned code) const;
    // Gray locus r for b index k = 8..480, skin locus r for k = 1..336.
    double GrayLocus(int k) const;
    double SkinLocus(int k) const;
    // The gray locus value that feeds the tolerance polynomial: index 8 below b = 0.008309,
    // 336 above b = 0.336642, else trunc(1,000 b).
    double GrayLocusForTolerance(double b) const;
    double Tolerance(double locus) const;
    double GrayTemperature(double b) const;
    double SkinTemperature(double b) const;
    // The entry of the gray (skin) colour-temperature table that GrayTemperature
    // (SkinTemperature) reads for b, and the table's value at an entry (limited to the table):
    // a caller that looks up many b can keep the tables by entry.
    static constexpr int kGrayTemperatureEntries = 4724;
    static constexpr int kSkinTemperatureEntries = 3443;
    static int GrayTemperatureEntry(double b);
    static int SkinTemperatureEntry(double b);
    double GrayTemperatureAt(int entry) const;
    double SkinTemperatureAt(int entry) const;
    // Skin likelihood of a linear colour with positive sum.
    std::int32_t SkinLikelihood(double red, double green, double blue) const;
    // The brightness weight of a linear value.
    std::int32_t BrightnessWeight(double value) const;

  private:
    const std::uint8_t* m_bytes;
};

// True when every condition the estimator asks of the scalar parameters holds.
bool CheckWhiteBalanceParameters(const AwbView& params);

// The b index of a chromaticity: trunc(1,000 b).
inline std::int32_t BIndex(double b) {
    return SaturatingTrunc<std::int32_t>(b * 1000.0);
}

// The gray table holds 4,724 entries; b at the top of the locus would index one past them.
inline int AwbView::GrayTemperatureEntry(double b) {
    return std::clamp(SaturatingTrunc<std::int32_t>((b - kGrayLocusLowB) * 10000.0), 0,
                      kGrayTemperatureEntries - 1);
}

inline int AwbView::SkinTemperatureEntry(double b) {
    return std::clamp(SaturatingTrunc<std::int32_t>((b + 0.007655) * 10000.0), 0,
                      kSkinTemperatureEntries - 1);
}

// A value limited to lo .. hi (lo first, so that lo > hi gives hi and NaN passes through).
inline double LimitTo(double v, double lo, double hi) {
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

struct FaceCellBox {
    std::int32_t left, top, right, bottom;
};

// One vertex of the illuminant search: gains and what evaluating them found.
struct SimplexVertex {
    double gainGreen;
    double gainRed;
    double value;
    std::int16_t grayTemperature;
    std::int16_t skinTemperature;
    double graySupport;
    double skinSupport;
};

inline constexpr int kWbMaxFaces = 5;

// Shared by the stages of one estimation.
struct WbWorkRecord {
    std::int16_t grayTemperature[2];
    std::int16_t skinTemperature[2];
    double gainGreen[2], gainRed[2];
    double graySupport[2], skinSupport[2];
    double darkLimit, highLimitRed, highLimitGreen, highLimitBlue;
    std::int32_t hueCutBin, hueSpread;
    std::int32_t faceCount;
    std::int32_t skinSampleCount, faceAreaSamples, skinScore, skinWeightSum, skinLikelihood;
    FaceCellBox faceBox[kWbMaxFaces];
    std::int32_t faceSkinCount[kWbMaxFaces], faceSkinScore[kWbMaxFaces],
        faceSkinWeight[kWbMaxFaces];
    double faceWeight;
    double faceLikelihoodTerm, faceAreaTerm, skinBrightness;
    double faceGainGreen, faceGainRed;
    double rawFaceGainGreen, rawFaceGainRed;
    double skinR, referenceR, meanR, skinB, referenceB, meanB;
    double skinRed, skinGreen, skinBlue;
    double lightSourceWeight;
    double tungstenWeight, sunlightWeight;
    double limitFactor, skinFactor;
    // Search scratch.
    SimplexVertex vertex[3];
    double bestValue;
    std::int32_t simplexIterations;
};

// The record as an estimation starts it: face gains 1.0, skin chromaticities at the default
// skin colour, everything else 0.
WbWorkRecord StartWorkRecord();

inline constexpr double kDefaultSkinR = 0.50921;
inline constexpr double kDefaultSkinB = 0.209;

// Gray and skin map marks.
enum WbMark : std::uint8_t {
    kMarkNone = 0,
    kMarkUsable = 1,
    kMarkFaceSkin = 2,
    kMarkTungsten = 3,
    kMarkTungstenFace = 4,
};
// A face-map value above this marks a chosen skin sample (face index + this).
inline constexpr int kFaceSkinMark = 50;

// The samples of one estimation on a grid of rows x columns: codes (R, G, B), linear values
// (R, G, B), luma and the four byte maps.
struct WbSamples {
    std::uint16_t* codes = nullptr;
    double* linear = nullptr;
    std::uint16_t* luma = nullptr;
    std::uint8_t* grayMap = nullptr;
    std::uint8_t* skinMap = nullptr;
    std::uint8_t* classMap = nullptr;
    std::uint8_t* faceMap = nullptr;
    std::int32_t n = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    std::int32_t step = 1;
};

// A KernelAlloc block released on scope exit.
struct KernelBlockFree {
    void operator()(void* block) const { KernelFree(block); }
};
template <typename T>
using KernelBuffer = std::unique_ptr<T[], KernelBlockFree>;

// count zero-filled elements, or a null buffer when memory is short.
template <typename T>
KernelBuffer<T> ZeroedKernelBuffer(std::size_t count) {
    void* block = KernelAllocArray(count, sizeof(T));
    if (block) std::memset(block, 0, count * sizeof(T));
    return KernelBuffer<T>(static_cast<T*>(block));
}

}  // namespace qoro
