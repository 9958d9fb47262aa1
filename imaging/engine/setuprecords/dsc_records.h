// Records of the camera set-up that the scene analysis, balance, density and tone kernels
// fill or read. The stored ones (scene result, Exif information, exposure parameters, tone
// table sets and tone area, contrast parameters) keep their exact layout, pinned below, and
// have a little-endian byte form (StoreRecord / LoadRecord of Numeric/setup_bytes.h) with pad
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

// The slots that other kernels name: result.slot[dsc_slot::densityShift].
namespace dsc_slot {
enum : int {
    densityShift = 14,         // final density shift, hundredths of density
    exposureClassCode = 15,    // 100 x set + 10 x nearest cluster + second cluster
    tungstenConfidence = 289,  // confidence x 1,000, truncated
    sunlightConfidence = 290,
    grayBalanceLevel = 400,  // -1, 0, 1 or 2
};
}  // namespace dsc_slot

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
