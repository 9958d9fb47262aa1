// Records of the camera set-up that the scene analysis, balance, density and tone kernels
// fill or read. The stored ones (scene result, Exif information, exposure parameters, tone
// table sets and tone area, contrast parameters) keep their exact layout, pinned below, and
// have a little-endian byte form (StoreRecord / LoadRecord of setuprecords/setup_bytes.h) with pad
// bytes written as zero. All belong to the camera set-up controller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "setuprecords/setup_bytes.h"
#include "setuprecords/setup_curves.h"

namespace qoro {

// The frame-level result of the camera scene analysis: 401 numbered int32 slots, slot n at
// bytes 4n, slot 400 (the gray-balance level) last. Slots no writer sets stay 0.
struct DscSceneResult {
    std::int32_t slot[401];
};
static_assert(sizeof(DscSceneResult) == 1604);

// The slots by name: result.slot[dsc_slot::densityShift]. Densities are hundredths of density
// on the 0..255 byte scale (0 the brightest); shares are count x 100 / N (percent) or
// count x 1,000 / N (per mille) of the N pixels concerned; a colour's spread is its largest
// minus its smallest channel density byte. A value in brackets is the slot's value when
// nothing is found. A name that stands for a run of slots is its first slot; the comment says
// how the run is laid out.
namespace dsc_slot {
enum : int {
    brightnessValue = 5,         // Exif brightness value x 100 (-9999 unknown)
    flashFired = 6,              // 1 fired, 0 not
    densityShift = 14,           // final density shift, hundredths of density
    exposureClassCode = 15,      // 100 x set + 10 x nearest cluster + second cluster
    darkNeutralLuma = 16,        // mean luminance density of the dark near-neutral regions (256)
    brightNeutralLuma = 17,      // the same of the bright near-neutral regions (-1)
    plainLuma = 18,              // mean luminance density of the plain pixels
    faceWeightedLuma = 19,       // face-weighted mean luminance density of the non-neutral pixels
    nonNeutralLuma = 20,         // mean luminance density of the non-neutral pixels
    faceLevelWeightedLuma = 21,  // face-level-weighted mean luminance density of face pixels
    faceLuma = 22,               // mean luminance density of the face pixels
    strongFaceLuma = 23,         // the same of the faces of level 4 and above
    strongFacePerMille = 24,     // per mille of the pixels of faces of level 4 and above (-1)
    facePerMille = 25,           // per mille of face pixels (-1)
    faceCount = 26,              // faces in the face list
    spreadClassShare = 27,       // 27..29: % of pixels of spread below 5, 5..24, 25 and above
    spreadClassMeans = 30,       // 30..38: mean R, G, B density of each spread class (3 x class)
    meanRed = 39,                // mean R, G, B density of the whole image
    meanGreen = 40,
    meanBlue = 41,
    cellRed = 42,       // 42..61: mean R density of the 20 cells of the 5 x 4 grid
    cellGreen = 62,     // 62..81: mean G density of the cells, five per grid row
    cellLuma = 82,      // 82..101: mean luminance density of the cells
    centreGroup = 102,  // 102..121: statistics of the centre cell group (dsc_group)
    borderGroup = 122,  // 122..141: the same of the border group
    upperGroup = 142,   // 142..161: the same of the upper half
    lowerGroup = 162,   // 162..181: the same of the lower half
    clippedRed = 182,   // per mille of R, G, B samples below density 0.01
    clippedGreen = 183,
    clippedBlue = 184,
    borderCentreContrast = 185,    // border mean - centre mean + border's share of 176..255
    borderUpperCentreLower = 186,  // border upper mean - centre lower mean
    lowerUpperDelta = 187,         // lower half's upper mean - upper half's lower mean
    centreBorderDelta = 188,       // centre mean - border mean
    leftRightGreen = 189,          // mean G of grid columns 0, 1 minus that of columns 3, 4
    lightRed = 190,                // lightest 0.3 % point of R, G, B (0..80 once limited)
    lightGreen = 191,
    lightBlue = 192,
    darkRed = 193,  // darkest 3 % point of R, G, B
    darkGreen = 194,
    darkBlue = 195,
    lumaAbove220 = 196,  // per mille of luminance density above 220, 190, 160
    lumaAbove190 = 197,
    lumaAbove160 = 198,
    lumaBelow20 = 199,  // per mille of luminance density below 20, 50, 80
    lumaBelow50 = 200,
    lumaBelow80 = 201,
    smallestLight = 202,        // smallest of the three light points before their limit
    lumaLight = 203,            // lightest 1 % point of the luminance density
    lumaDark = 204,             // darkest 3 % point of the luminance density
    lumaRange = 205,            // lumaDark - lumaLight
    meanLuma = 206,             // mean luminance density
    channelSpread = 207,        // largest minus smallest of the three channel means
    brightnessRemainder = 208,  // 900 - brightness value, limited to -100..200
    redBlueDelta = 209,         // meanRed - meanBlue
    faceWeightedRed = 210,      // face-weighted mean R, G, B density
    faceWeightedGreen = 211,
    faceWeightedBlue = 212,
    darkNeutralRed = 213,  // mean R, G, B density of the dark near-neutral regions (256)
    darkNeutralGreen = 214,
    darkNeutralBlue = 215,
    brightNeutralRed = 216,  // the same of the bright near-neutral regions (-1)
    brightNeutralGreen = 217,
    brightNeutralBlue = 218,
    faceWeightedPerMille = 219,  // per mille of the face-weighted pixel count (-1)
    darkNeutralPerMille = 220,   // per mille of dark and of bright near-neutral pixels (-1)
    brightNeutralPerMille = 221,
    faceBoxRed = 222,  // mean R, G, B density over the face boxes (0)
    faceBoxGreen = 223,
    faceBoxBlue = 224,
    faceBoxWeighted = 225,         // 225..228: face-level-weighted R, G, B, luminance of the boxes
    meanFaceLevel = 229,           // mean face level of the face pixels (0)
    faceClassMeans = 230,          // 230..233: the image means pulled towards the face means
    faceClass = 234,               // 0..10 (0 without faces)
    grayBalanceLevelCopy = 238,    // copy of grayBalanceLevel
    rangeContrastFaceScore = 239,  // luminance-range, centre-contrast and face-share score
    lumaLight3 = 245,              // lightest 3 % and 5 % points of the luminance density
    lumaLight5 = 246,
    centreBlackShare = 247,  // % of luminance density 0 in the centre, the border group
    borderBlackShare = 248,
    blackShare = 249,           // % of luminance density 0 in the whole image
    vividPoints = 250,          // 250..258: 0.3, 1, 3 % points of R, G, B over spread 25 and
                                // above, three per channel (-1)
    vividDarkest3 = 259,        // smallest of the three 3 % points (-1)
    spreadPerMille = 260,       // 260..270: per mille of spread 0..5, 6..25, 26..50, ... 226..250
    spreadTopPerMille = 271,    // 271..275: per mille of spread 251, 252, 253, 254, 255
    centreSpreadTop = 276,      // centre-weighted per mille of spread 255
    centreVividPerMille = 279,  // per mille of spread-25 pixels inside the central region
    centreVividPoints = 280,    // 280..288: the points of vividPoints over the central region
    tungstenConfidence = 289,   // confidence x 1,000, truncated
    sunlightConfidence = 290,
    faceLumaNoDarkest = 291,    // face luminance without the darkest fifth of each face's range
    faceLumaLightest = 292,     // the same of the lightest tenth of each face's range
    faceLumaLighter = 293,      // the same of the lighter half of each face's range
    faceDensity = 294,          // the chosen face density (of 291, 293 or their mean)
    faceLighterPerMille = 295,  // per mille of the lighter-half face pixels
    makerFlag = 296,            // camera make flag
    brightnessNoFlash = 297,    // brightness value / 5 in 1..255 without and with flash
    brightnessFlash = 298,
    flashState = 299,          // 0 no flash tag, 1 fired, -1 not fired
    wideMeans = 300,           // 300..303: mean R, G, B, luminance without the 0..255 limit
    wideLight = 304,           // 304..306: lightest 0.3 % point of R, G, B without limit
    wideSmallestLight = 307,   // smallest of wideLight
    wideLumaLight = 308,       // lightest 1 % point of the luminance density without limit
    wideDark = 309,            // 309..311: darkest 0.3 % point of R, G, B without limit
    wideLargestDark = 312,     // largest of wideDark
    wideDark3 = 313,           // 313..315: darkest 3 % point of R, G, B without limit
    wideLumaDark3 = 316,       // darkest 3 % point of the luminance density without limit
    denseColourClasses = 350,  // 350..366: per mille of the dense colour classes
    grayBalanceLevel = 400,    // -1, 0, 1 or 2
};
}  // namespace dsc_slot

// The layout of the 20 slots of a cell group's statistics (dsc_slot::centreGroup and the three
// after it): offsets from the group's first slot. Bins count luminance density bytes.
namespace dsc_group {
inline constexpr int mean = 0;         // mean luminance density
inline constexpr int lowerMean = 1;    // mean of the samples below the mean
inline constexpr int upperMean = 2;    // mean of the samples at and above the mean
inline constexpr int lowerShare = 3;   // % of the samples below the mean
inline constexpr int darkPoints = 4;   // 4..6: the 0.1, 0.3, 1 % points from density 0 up
inline constexpr int lightPoints = 7;  // 7..9: the 1, 3, 10 % points from 255 down
inline constexpr int lowShares = 10;   // 10..14: % of bins 0..19, 0..39, 0..59, 0..79, 0..99
// 15..19: % of bins 236..255, 216..255, 196..255, 176..255, 156..255
inline constexpr int highShares = 15;
}  // namespace dsc_group

template <typename IO, RecordOf<DscSceneResult> R>
void VisitFields(IO& io, R& r) {
    io.Field(r.slot);
}

struct ExifRational {
    std::uint32_t numerator;
    std::uint32_t denominator;
};
struct ExifSRational {
    std::int32_t numerator;
    std::int32_t denominator;
};

// The frame's Exif shooting information: each value with an int32 present flag (1 present,
// 0 absent) in front of it; texts NUL-terminated.
struct DscExifInfo {
    std::int32_t hasMake;
    char make[256];
    std::int32_t hasModel;
    char model[256];
    std::int32_t hasIsoSpeedRatings;
    std::uint16_t isoSpeedRatings;  // the first value
    std::uint8_t pad0[2];
    std::int32_t hasExposureTime;
    ExifRational exposureTime;
    std::int32_t hasFNumber;
    ExifRational fNumber;
    std::int32_t hasDateTimeOriginal;
    char dateTimeOriginal[256];
    std::int32_t hasShutterSpeedValue;
    ExifSRational shutterSpeedValue;
    std::int32_t hasApertureValue;
    ExifRational apertureValue;
    std::int32_t hasBrightnessValue;
    ExifSRational brightnessValue;
    std::int32_t hasSubjectDistance;
    ExifRational subjectDistance;
    std::int32_t hasFlash;
    std::uint16_t flash;
    std::uint8_t pad1[2];
    std::int32_t hasPixelXDimension;
    std::uint32_t pixelXDimension;  // a SHORT value widened
    std::int32_t hasPixelYDimension;
    std::uint32_t pixelYDimension;
    std::int32_t hasExposureMode;
    std::uint16_t exposureMode;
    std::uint8_t pad2[2];
    std::int32_t hasWhiteBalance;
    std::uint16_t whiteBalance;
    std::uint8_t pad3[2];
    std::int32_t hasSceneCaptureType;
    std::uint16_t sceneCaptureType;
    std::uint8_t pad4[2];
};
static_assert(sizeof(DscExifInfo) == 908);
static_assert(
    offsetof(DscExifInfo, make) == 4 && offsetof(DscExifInfo, hasModel) == 260 &&
    offsetof(DscExifInfo, model) == 264 && offsetof(DscExifInfo, isoSpeedRatings) == 524 &&
    offsetof(DscExifInfo, exposureTime) == 532 && offsetof(DscExifInfo, fNumber) == 544 &&
    offsetof(DscExifInfo, dateTimeOriginal) == 556 &&
    offsetof(DscExifInfo, shutterSpeedValue) == 816 &&
    offsetof(DscExifInfo, apertureValue) == 828 && offsetof(DscExifInfo, brightnessValue) == 840 &&
    offsetof(DscExifInfo, subjectDistance) == 852 && offsetof(DscExifInfo, flash) == 864 &&
    offsetof(DscExifInfo, pixelXDimension) == 872 &&
    offsetof(DscExifInfo, pixelYDimension) == 880 && offsetof(DscExifInfo, exposureMode) == 888 &&
    offsetof(DscExifInfo, whiteBalance) == 896 && offsetof(DscExifInfo, sceneCaptureType) == 904);

template <typename IO, typename R>
requires(RecordOf<R, ExifRational> || RecordOf<R, ExifSRational>) void VisitFields(IO& io, R& r) {
    io.Field(r.numerator);
    io.Field(r.denominator);
}

template <typename IO, RecordOf<DscExifInfo> R>
void VisitFields(IO& io, R& e) {
    io.Field(e.hasMake);
    io.Field(e.make);
    io.Field(e.hasModel);
    io.Field(e.model);
    io.Field(e.hasIsoSpeedRatings);
    io.Field(e.isoSpeedRatings);
    io.Pad(2);
    io.Field(e.hasExposureTime);
    VisitFields(io, e.exposureTime);
    io.Field(e.hasFNumber);
    VisitFields(io, e.fNumber);
    io.Field(e.hasDateTimeOriginal);
    io.Field(e.dateTimeOriginal);
    io.Field(e.hasShutterSpeedValue);
    VisitFields(io, e.shutterSpeedValue);
    io.Field(e.hasApertureValue);
    VisitFields(io, e.apertureValue);
    io.Field(e.hasBrightnessValue);
    VisitFields(io, e.brightnessValue);
    io.Field(e.hasSubjectDistance);
    VisitFields(io, e.subjectDistance);
    io.Field(e.hasFlash);
    io.Field(e.flash);
    io.Pad(2);
    io.Field(e.hasPixelXDimension);
    io.Field(e.pixelXDimension);
    io.Field(e.hasPixelYDimension);
    io.Field(e.pixelYDimension);
    io.Field(e.hasExposureMode);
    io.Field(e.exposureMode);
    io.Pad(2);
    io.Field(e.hasWhiteBalance);
    io.Field(e.whiteBalance);
    io.Pad(2);
    io.Field(e.hasSceneCaptureType);
    io.Field(e.sceneCaptureType);
    io.Pad(2);
}

// The bytes of "DscAeClst.dat", the exposure cluster data.
inline constexpr std::size_t kExposureClusterBytes = 36776;

// The controller's exposure parameters: the three key shifts of "Dkeyshift.dat" (hundredths
// of density), then the exposure cluster data at byte 8.
struct DscExposureParams {
    std::int16_t keyShift[3];
    std::uint8_t pad[2];
    std::uint8_t aeClusters[kExposureClusterBytes];
};
static_assert(sizeof(DscExposureParams) == 8 + kExposureClusterBytes);
static_assert(offsetof(DscExposureParams, aeClusters) == 8);

template <typename IO, RecordOf<DscExposureParams> R>
void VisitFields(IO& io, R& e) {
    io.Field(e.keyShift);
    io.Pad(sizeof e.pad);
    io.Field(e.aeClusters);
}

// One learned light-source model (tungsten or sunlight) in memory; never stored. The loader
// allocates the arrays; the controller keeps two models, tungsten first, and frees them.
struct LightSourceModel {
    std::int32_t termCount;      // T
    std::int32_t tableLength;    // L: values in every term table
    double* termValue;           // T values as read; not used by the confidence
    std::int32_t* featureIndex;  // T 1-based indices into the scene feature vector
    double* tables;              // T x L: term t at t x L .. t x L + L - 1
    double* curveX;              // confidence curve: n strictly increasing scores
    double* curveY;              // confidences at those scores
    std::int32_t curvePoints;    // n, at least 2
};

// One tone table set: per-channel tables of differences to the identity (v(x) - x), so an
// all-zero table leaves the codes unchanged. Set A holds highlight corrections, set B a
// shadow correction.
struct ToneTableSet {
    std::uint8_t enabled;  // 1 when the set applies
    std::uint8_t mode;     // 0, 4, 8 or 12 (set A), 4 (set B)
    std::uint8_t pad0[6];
    double weight[3];
    ChannelCurveSet curves;  // only the tables are written
    std::int32_t shift;      // set A: density offset + user mean offset (code units)
    std::uint8_t pad1[4];
};
static_assert(sizeof(ToneTableSet) == 24736);
static_assert(offsetof(ToneTableSet, weight) == 8 && offsetof(ToneTableSet, curves) == 32 &&
              offsetof(ToneTableSet, shift) == 24728);

template <typename IO, RecordOf<ToneTableSet> R>
void VisitFields(IO& io, R& t) {
    io.Field(t.enabled);
    io.Field(t.mode);
    io.Pad(sizeof t.pad0);
    io.Field(t.weight);
    VisitFields(io, t.curves);
    io.Field(t.shift);
    io.Pad(sizeof t.pad1);
}

// The frame's tone block: the contrast curve set, then set B and set A right after it.
struct DscToneArea {
    ChannelCurveSet contrast;
    ToneTableSet lumivex2;  // set B
    ToneTableSet lumivex;   // set A
};
static_assert(sizeof(DscToneArea) == 74168);
static_assert(offsetof(DscToneArea, lumivex2) == 24696 && offsetof(DscToneArea, lumivex) == 49432);

template <typename IO, RecordOf<DscToneArea> R>
void VisitFields(IO& io, R& t) {
    VisitFields(io, t.contrast);
    VisitFields(io, t.lumivex2);
    VisitFields(io, t.lumivex);
}

// The contrast parameters of the frame's tone curve.
struct DscContrastParams {
    double contrast;           // slope around the pivot (0.70..1.50)
    double blackLevel;         // always -2.55
    double pivotLevel;         // pivot density, density units
    std::int32_t shapeCode;    // 1..6
    std::int32_t colourClass;  // 0..4
};
static_assert(sizeof(DscContrastParams) == 32);
static_assert(offsetof(DscContrastParams, shapeCode) == 24);

template <typename IO, RecordOf<DscContrastParams> R>
void VisitFields(IO& io, R& c) {
    io.Field(c.contrast);
    io.Field(c.blackLevel);
    io.Field(c.pivotLevel);
    io.Field(c.shapeCode);
    io.Field(c.colourClass);
}

// The user's tone settings as the controller reads them from the set-up condition.
struct DscToneSettings {
    std::uint8_t on;          // 1: tone tables wanted
    std::int16_t mode;        // 1, 2 or other values
    std::int16_t further[2];  // not read by the tone tables
};

// Faces found in an image, in the order of detection; only the first count entries are valid.
struct FaceRect {
    std::int32_t centreX;
    std::int32_t centreY;
    std::int32_t width;
    std::int32_t height;  // always equal to width
    std::int32_t score;
};
inline constexpr int kMaxFaces = 20;
struct FaceRectList {
    FaceRect entry[kMaxFaces];
    std::int32_t count;  // 0..20
};
static_assert(sizeof(FaceRectList) == 404);

}  // namespace qoro
