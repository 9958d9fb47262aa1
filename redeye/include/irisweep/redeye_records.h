// Records that the red-eye removal interface and its detection component share with the
// correction core and the detection support services of Irisweep.
//
// Layout: the fields stand in the order the interface and the detection component fill them.
// Records that hold pointers follow the machine's pointer size (they never cross a file or the
// wire); the pointer-free ones keep their 32-bit word layout, checked below.
//
// Ownership: the correction core only reads these records. A mask pointer of a DetectionEye
// belongs to the detection component's eye-mask list and stays valid until the interface
// releases that list after the correction.
#pragma once

#include <cstdint>

namespace irisweep {

// One eye of a detected face.
struct DetectionEye {
    // The eye box: width = right - left + 1 of the eye-mask item's box.
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
    // The eye point.
    std::int32_t pointX;
    std::int32_t pointY;
    // Rounded from the face candidate; the correction only logs them.
    std::int32_t candidateX;
    std::int32_t candidateY;
    float score;
    std::int32_t weak;
    // width x height bytes, owned by the detection component's eye-mask list.
    std::uint8_t* mask;
};

// What a detected face holds.
enum DetectionKind : std::int32_t {
    kDetectionLeftEyeOnly = 1,   // side-face detector only
    kDetectionRightEyeOnly = 2,  // side-face detector only
    kDetectionBothEyes = 3,
};

// One detected face: the left eye, the right eye, then the face's own words.
struct DetectionRecord {
    DetectionEye eye[2];
    std::int32_t kind;  // DetectionKind
    float faceScore;
    float sizeFactor;  // positive
    std::int32_t pairFlag;
    std::int32_t sideFaceFlag;  // the side face's turn (0, 90, -90), or kTouchedEye
    std::int32_t usedFlag;      // set by the interface when it keeps the face for undo
};

// sideFaceFlag of the one eye a touch-point removal found itself inside the touched rectangle:
// the user said it is a red eye, so it is corrected at full strength, not gently as a side
// face's eye.
constexpr std::int32_t kTouchedEye = 1;

// The run's detections, one record per face kept. The correction planning never changes it.
struct DetectionList {
    std::int32_t count;
    DetectionRecord* records;
};

// An image as the correction core sees it.
// data: the pixels (interleaved, three bytes a pixel, rows 3 x width bytes apart), or, when
// planar is 1, a pointer to an array of three plane pointers of width x height bytes each.
// colorOrder 0: red first; 1: blue first. The correction core accepts only the flags 0 and 1.
struct CorrectImageInfo {
    void* data;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowLength;  // in pixels
    std::int32_t planar;
    std::int32_t colorOrder;
};

// The interface's log callback: text is a NUL-terminated line, length only an upper bound of
// its size. A null callback means no logging.
using RedEyeLogCallback = void (*)(const char* text, std::int32_t length, void* logger);

// The detection component's result word: module number in the high 16 bits, error number in
// the low 16 bits; 0 is success.
using FCOMError = std::uint32_t;

enum FCOMModule : std::uint32_t {
    kFcomModuleImageUtilities = 350,
    kFcomModuleInstance = 351,
    kFcomModuleMultiResolution = 352,
    kFcomModuleRedEyeCandidates = 353,
    kFcomModuleFaceDetection = 354,
    kFcomModuleMask = 355,
};

enum FCOMErrorNumber : std::uint32_t {
    kFcomInvalidArgument = 3,  // invalid argument or image
    kFcomOutOfMemory = 10,
    kFcomTooFewLevels = 30,  // multi-resolution image only
};

constexpr FCOMError MakeFCOMError(std::uint32_t module, std::uint32_t error) {
    return (module << 16) | error;
}

constexpr FCOMError kFcomSuccess = 0;
constexpr FCOMError kFcomImageInvalid =
    MakeFCOMError(kFcomModuleImageUtilities, kFcomInvalidArgument);  // 0x15E0003
constexpr FCOMError kFcomImageOutOfMemory =
    MakeFCOMError(kFcomModuleImageUtilities, kFcomOutOfMemory);  // 0x15E000A
constexpr FCOMError kFcomDetectionOutOfMemory =
    MakeFCOMError(kFcomModuleFaceDetection, kFcomOutOfMemory);  // 0x162000A
static_assert(kFcomImageInvalid == 0x15E0003 && kFcomImageOutOfMemory == 0x15E000A &&
              kFcomDetectionOutOfMemory == 0x162000A);

using FCOMTextCallback = void (*)(const char* text, std::int32_t length, void* context);
using FCOMProgressCallback = void (*)(std::int32_t done, std::int32_t total, void* context);

// The detection component's instance. A missing callback is replaced by one that does
// nothing, so both are always callable.
struct FCOMInstance {
    FCOMTextCallback text;
    void* textContext;
    FCOMProgressCallback progress;
    void* progressContext;
};

// The detection component's image record.
// channels 1 to 4; dataType 1 = 8-bit samples, 2 and 3 = 16-bit, 4 to 6 = 32-bit; dataOrder 1
// and 2 interleaved, 3 and 4 planar (2 and 4 blue first); colorCode 1 to 8 (1 = RGB; the
// single-plane 32-bit detector images use 7 or 8).
struct FCOMImage {
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;  // bytes from one line to the next
    std::int32_t channels;
    void* data;
    std::int32_t dataType;
    std::int32_t dataOrder;
    std::int32_t colorCode;
};

// The images as the face detectors receive them.
struct FCOMImageList {
    std::int32_t count;
    std::int32_t reserved;
    FCOMImage* images;
};

}  // namespace irisweep
