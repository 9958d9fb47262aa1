// Irisweep's red-eye removal object: the library's one exported class.
//
// CRedEyeRemoval::CreateInstance makes an object that finds red eyes in 8-bit RGB images
// (QoroImageType 0x120 interleaved, 0x10120 plane pointers), has them corrected and keeps every
// corrected face in a correction list, the undo history. Every image operation reads the
// caller's image and writes the whole result into the caller's output buffer (same form and
// size as the pixels; it may be the pixels themselves) and returns a RedEyeResult. Other image
// types are copied through unchanged; BGR types (0x220, 0x10220) are refused by the detection.
//
// Threads: every operation of every object takes one lock of the process, so objects may be
// used on several threads, one operation at a time in the whole process.
//
// Logging: with the flag set the object appends a trace of its operations to a text file (the
// given path, or "./IrisweepLog.txt" in the current directory), opening and closing the file
// for every line; a file above 10,240,000 bytes is restarted when an object is created.
#pragma once

#include <cstdint>

namespace irisweep {

// The image of an operation. imageType sequence 0: pixels is width x height pixels of 3 bytes,
// rows 3 x width bytes apart; sequence 0x10000: pixels is an array of three plane pointers of
// width x height bytes.
struct RedEyeImageInfo {
    void* pixels;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t imageType;
};

// Results of the image operations. A failing step's own code comes back with the stage bit of
// the step OR-ed in (a detection failure reads, for example, 0x1600003 | 0x2000).
enum RedEyeResult : std::int32_t {
    kRedEyeSuccess = 0,  // also when nothing was found
    kRedEyeNoImage = 1,
    kRedEyeNoOutput = 2,
    kRedEyeOutOfMemory = 3,
    kRedEyeBadDeletionNumber = 4,
};
constexpr std::int32_t kRedEyeStageImageDescription = 0x1000;
constexpr std::int32_t kRedEyeStageDetection = 0x2000;
constexpr std::int32_t kRedEyeStageConversion = 0x3000;
constexpr std::int32_t kRedEyeStageCorrection = 0x4000;

// One face of the last run, in source pixels; an eye not found has a zero point and box.
struct RedEyeInfoData {
    std::int32_t leftEyeX, leftEyeY;
    std::int32_t rightEyeX, rightEyeY;
    std::int32_t leftBox[4];  // x, y, width, height
    std::int32_t rightBox[4];
};
static_assert(sizeof(RedEyeInfoData) == 48);

// One corrected face of the correction list. The client may read the nodes and change only
// the active byte.
struct RedEyeCorrectInfoData {
    RedEyeCorrectInfoData* next;  // null at the tail
    RedEyeInfoData info;
    std::uint8_t active;  // 1: applied by MakeRemovalImage; any other value: skipped
    std::uint8_t reserved[3];
    std::int32_t editDataSize;  // bytes behind editData: two eye edit records
    void* editData;             // the left eye's edit record, then the right eye's
};

class __attribute__((visibility("default"))) CRedEyeRemoval {
  public:
    CRedEyeRemoval();
    CRedEyeRemoval(const CRedEyeRemoval&);
    CRedEyeRemoval& operator=(const CRedEyeRemoval&) = default;
    virtual ~CRedEyeRemoval();

    // Automatic detection and correction of the whole image.
    virtual std::int32_t RemovalRedEye(const RedEyeImageInfo* image, void* output) = 0;
    // The faces of the last run that found some (null otherwise); *count their number.
    virtual RedEyeInfoData* GetRedEyeInfoData(std::int32_t* count) = 0;
    // Detection around a touched rectangle (image pixels, both sides above 1), tried up to
    // `tries` times (0: 5; else held to 1..10).
    virtual std::int32_t RemovalRedEyeManual(const RedEyeImageInfo* image, std::int32_t x,
                                             std::int32_t y, std::int32_t width,
                                             std::int32_t height, std::int32_t tries,
                                             void* output) = 0;
    // The image rebuilt from its unchanged pixels with the active corrections of the list.
    virtual std::int32_t MakeRemovalImage(const RedEyeImageInfo* image, RedEyeCorrectInfoData* head,
                                          void* output) = 0;
    // Drops the last `count` corrections for good and rebuilds the image from the rest.
    virtual std::int32_t CancelRedEyeRemoval(const RedEyeImageInfo* image, std::int32_t count,
                                             void* output) = 0;
    // The correction list's head; the faces of the last run and the nodes of the list.
    virtual RedEyeCorrectInfoData* GetRedEyeCorrectInfoData(std::int32_t* lastRunCount,
                                                            std::int32_t* nodeCount) = 0;

    // A new object, or null when memory is short. Delete it through the virtual destructor.
    static CRedEyeRemoval* CreateInstance(bool logging, const char* logPath);
};

}  // namespace irisweep
