// The red-eye removal object as the library reaches it: the few operations of the red-eye
// library's object that the red-eye front end calls, behind one installable table.
//
// The table forwards to one object made by createInstance: the object's automatic and manual
// removals, its rebuild from the correction list, its undo and its two readers, and three accessors
// of a correction-list node (next node, the face it records, its active byte). The shipped library
// installs the red-eye library's object when it loads (red_eye_irisweep.cpp); the library's objects
// alone install nothing, so that ISPL_Init then finds no red-eye object (1101) and the red-eye
// exports return 1101. Tests install a fake.
#pragma once

#include <cstdint>

namespace setupflow {

// The image handed to every operation: top row first, 3 bytes a pixel, no row padding.
struct RedEyeImage {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    uint32_t imageType;  // 0x120: 8-bit RGB, pixel-interleaved
};
constexpr uint32_t kRedEyeRgb = 0x120;

// One face as the red-eye object records it: left-eye point, right-eye point, left-eye box,
// right-eye box (x, y, width, height); an eye whose point is (0, 0) is absent.
struct RedEyeFace {
    int32_t leftX, leftY, rightX, rightY;
    int32_t leftBox[4];
    int32_t rightBox[4];
};
static_assert(sizeof(RedEyeFace) == 48);

struct RedEyeProvider {
    // A new object without a log file (false, null); null when it cannot be made.
    void* (*createInstance)(bool logging, const char* logPath);
    void (*destroy)(void* object);
    int (*removalRedEye)(void* object, const RedEyeImage* image, uint8_t* out);
    // The faces of the last run and their number.
    const RedEyeFace* (*getRedEyeInfoData)(void* object, int32_t* count);
    int (*removalRedEyeManual)(void* object, const RedEyeImage* image, int32_t x, int32_t y,
                               int32_t width, int32_t height, int32_t tries, uint8_t* out);
    // Rebuilds out from the image with every active node from head on.
    int (*makeRemovalImage)(void* object, const RedEyeImage* image, void* head, uint8_t* out);
    // Removes the last count nodes and rebuilds out from the image.
    int (*cancelRedEyeRemoval)(void* object, const RedEyeImage* image, int32_t count, uint8_t* out);
    // The list head (null when empty), the last run's node count and the list's node count.
    void* (*getRedEyeCorrectInfoData)(void* object, int32_t* lastRunCount, int32_t* nodeCount);
    void* (*nodeNext)(void* node);
    const RedEyeFace* (*nodeFace)(void* node);
    uint8_t* (*nodeActive)(void* node);  // 1: the correction is applied
};

// The table in use, or null; the installed table must outlive its use.
const RedEyeProvider* InstalledRedEyeProvider();
void InstallRedEyeProvider(const RedEyeProvider* provider);

}  // namespace setupflow
