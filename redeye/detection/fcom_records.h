// Records and result words of the red-eye detection component (functions iFace_FCOM_*).
//
// The image and instance records are the ones the detection support services and the face
// detectors already take (irisweep/redeye_records.h); here they carry the component's own
// names. Records with pointers follow the machine's pointer size and never cross a file; the
// pointer-free ones keep their 32-bit word layout, checked below.
//
// Result words: module number in the high 16 bits, error id in the low 16 bits, 0 success.
// Two results carry no module number: 30 (a pyramid with too few usable levels) and the plain
// 10 of some out-of-memory paths of the candidate detection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "irisweep/redeye_records.h"

namespace irisweep {

using FcomImage = FCOMImage;
using FcomInstance = FCOMInstance;
using FcomTextCallback = FCOMTextCallback;
using FcomProgressCallback = FCOMProgressCallback;

// Samples of an FcomImage.
enum FcomDataType : std::int32_t {
    kFCOMDataTypeByte = 1,
    kFCOMDataTypeUint = 4,  // the unsigned 32-bit luminance
};

// Layout of an FcomImage's samples.
enum FcomDataOrder : std::int32_t {
    kFcomOrderRgb = 1,        // interleaved (one channel: a single plane in data)
    kFcomOrderBgr = 2,        // interleaved, blue first
    kFcomOrderRgbPlanes = 3,  // data is an array of plane pointers
    kFcomOrderBgrPlanes = 4,
};

// The colour codes the component stores.
enum FcomColorSpace : std::int32_t {
    kFcomColorRgb = 1,
    kFcomColorFeatures = 6,
    kFcomColorMask = 7,
    kFcomColorLuminance = 8,
};

// A pyramid. scales owns one block: count floats, then (aligned) the count level records that
// images points at. Level 0 is the largest.
struct FcomImageSet {
    std::int32_t count;
    float* scales;
    FcomImage* images;
};

// The request of a multi-resolution image. Only {3000, 900, 2, levels >= 1} is accepted.
struct FcomResizeInfo {
    std::int32_t longSide;
    std::int32_t shortSide;
    std::int32_t step;
    std::int32_t levels;
};
static_assert(sizeof(FcomResizeInfo) == 16);

constexpr std::int32_t kFcomLongSideLimit = 3000;
constexpr std::int32_t kFcomShortSideLimit = 900;
constexpr std::int32_t kFcomPyramidStep = 2;

// The component's result words by module.
constexpr FCOMError kFcomInstanceInvalid = MakeFCOMError(kFcomModuleInstance, kFcomInvalidArgument);
constexpr FCOMError kFcomInstanceOutOfMemory = MakeFCOMError(kFcomModuleInstance, kFcomOutOfMemory);
constexpr FCOMError kFcomResizeInvalid =
    MakeFCOMError(kFcomModuleMultiResolution, kFcomInvalidArgument);
constexpr FCOMError kFcomResizeOutOfMemory =
    MakeFCOMError(kFcomModuleMultiResolution, kFcomOutOfMemory);
constexpr FCOMError kFcomRedEyeInvalid =
    MakeFCOMError(kFcomModuleRedEyeCandidates, kFcomInvalidArgument);
constexpr FCOMError kFcomRedEyeUnknownFeature = MakeFCOMError(kFcomModuleRedEyeCandidates, 5);
constexpr FCOMError kFcomRedEyeBadColour = MakeFCOMError(kFcomModuleRedEyeCandidates, 6);
constexpr FCOMError kFcomRedEyeOutOfMemory =
    MakeFCOMError(kFcomModuleRedEyeCandidates, kFcomOutOfMemory);
constexpr FCOMError kFcomFaceEyeInvalid =
    MakeFCOMError(kFcomModuleFaceDetection, kFcomInvalidArgument);
constexpr FCOMError kFcomFaceEyeOutOfMemory = kFcomDetectionOutOfMemory;
constexpr FCOMError kFcomMaskInvalid = MakeFCOMError(kFcomModuleMask, kFcomInvalidArgument);
constexpr FCOMError kFcomMaskOutOfMemory = MakeFCOMError(kFcomModuleMask, kFcomOutOfMemory);
// Not module-coded.
constexpr FCOMError kFcomTooFewUsableLevels = kFcomTooFewLevels;
constexpr FCOMError kFcomPlainOutOfMemory = kFcomOutOfMemory;
static_assert(kFcomInstanceInvalid == 0x15F0003 && kFcomResizeInvalid == 0x1600003 &&
              kFcomResizeOutOfMemory == 0x160000A && kFcomRedEyeInvalid == 0x1610003 &&
              kFcomFaceEyeInvalid == 0x1620003 && kFcomMaskInvalid == 0x1630003 &&
              kFcomMaskOutOfMemory == 0x163000A);

// One red-eye candidate of the detection's output list.
struct SFCOMRedEyeCandidate {
    float x;
    float y;
    float scale;
    float score;             // the sort key
    std::uint8_t skinShare;  // percent of skin-toned pixels in the ring around the candidate
    float stage1Score;
    float stage2Score;
};
static_assert(sizeof(SFCOMRedEyeCandidate) == 28);

// The detection's output: count items, highest score first; freed by iFace_FCOM_ReleaseEyeList.
struct SFCOMEyeList {
    std::int32_t count;
    SFCOMRedEyeCandidate* items;
};

// One face of the face-eye list; positions are level-0 pixels of the detection image set.
struct SFCOMFacePoint {
    float x;
    float y;
};

struct SFCOMFaceEye {
    float left;
    float top;
    float right;
    float bottom;
    float scale;  // the box is a square of side 32 / scale
    float score;
    std::int32_t angle;  // whole degrees
    float eyeScore[2];   // 0: no candidate in the slot
    float eyeScale[2];
    SFCOMFacePoint eyePos[2];
    SFCOMFacePoint expectedEyePos[2];
    std::int32_t patchFlag[2];
    std::int32_t detected;
    std::int32_t profile;  // 0 frontal; -90 or 90 side face
    float reserved;
    float eyeStage1Score[2];
    float eyeStage2Score[2];
};
static_assert(sizeof(SFCOMFaceEye) == 112);

// The face-eye list's fixed item area.
constexpr std::size_t kFaceEyeAreaBytes = 0x70000;
constexpr std::int32_t kFaceEyeCapacity = 4096;
static_assert(kFaceEyeAreaBytes == kFaceEyeCapacity * sizeof(SFCOMFaceEye));

struct SFCOMFaceEyeList {
    std::int32_t count;
    SFCOMFaceEye* items;  // kFaceEyeAreaBytes, or null when released
};

}  // namespace irisweep
