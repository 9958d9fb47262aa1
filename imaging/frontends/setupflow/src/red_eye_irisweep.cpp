// The red-eye provider of the shipped library: the table forwards to the red-eye library's
// object (Irisweep's CRedEyeRemoval). It is installed when the library loads, so that the
// library's own tests, which link the objects without it, keep installing their fakes.
#include <cstddef>

#include "irisweep/red_eye_removal.h"
#include "red_eye_provider.h"

namespace setupflow {
namespace {

using irisweep::CRedEyeRemoval;
using irisweep::RedEyeCorrectInfoData;
using irisweep::RedEyeImageInfo;
using irisweep::RedEyeInfoData;

// The two records are one layout under two names; the face pointer is handed on as it is.
static_assert(sizeof(RedEyeFace) == sizeof(RedEyeInfoData));
static_assert(offsetof(RedEyeFace, rightX) == offsetof(RedEyeInfoData, rightEyeX));
static_assert(offsetof(RedEyeFace, leftBox) == offsetof(RedEyeInfoData, leftBox));
static_assert(offsetof(RedEyeFace, rightBox) == offsetof(RedEyeInfoData, rightBox));

CRedEyeRemoval* Object(void* object) {
    return static_cast<CRedEyeRemoval*>(object);
}

// The object's image record for the front end's image; an image the caller did not give stays
// absent, so that the object reports it as it does.
const RedEyeImageInfo* Info(const RedEyeImage* image, RedEyeImageInfo* info) {
    if (!image) return nullptr;
    *info = RedEyeImageInfo{image->pixels, image->width, image->height, image->imageType};
    return info;
}

const RedEyeFace* Face(const RedEyeInfoData* face) {
    return reinterpret_cast<const RedEyeFace*>(face);
}

const RedEyeProvider kIrisweepProvider{
    [](bool logging, const char* logPath) -> void* {
        return CRedEyeRemoval::CreateInstance(logging, logPath);
    },
    [](void* object) { delete Object(object); },
    [](void* object, const RedEyeImage* image, uint8_t* out) -> int {
        RedEyeImageInfo info;
        return Object(object)->RemovalRedEye(Info(image, &info), out);
    },
    [](void* object, int32_t* count) { return Face(Object(object)->GetRedEyeInfoData(count)); },
    [](void* object, const RedEyeImage* image, int32_t x, int32_t y, int32_t width, int32_t height,
       int32_t tries, uint8_t* out) -> int {
        RedEyeImageInfo info;
        return Object(object)->RemovalRedEyeManual(Info(image, &info), x, y, width, height, tries,
                                                   out);
    },
    [](void* object, const RedEyeImage* image, void* head, uint8_t* out) -> int {
        RedEyeImageInfo info;
        return Object(object)->MakeRemovalImage(Info(image, &info),
                                                static_cast<RedEyeCorrectInfoData*>(head), out);
    },
    [](void* object, const RedEyeImage* image, int32_t count, uint8_t* out) -> int {
        RedEyeImageInfo info;
        return Object(object)->CancelRedEyeRemoval(Info(image, &info), count, out);
    },
    [](void* object, int32_t* lastRunCount, int32_t* nodeCount) -> void* {
        return Object(object)->GetRedEyeCorrectInfoData(lastRunCount, nodeCount);
    },
    [](void* node) -> void* { return static_cast<RedEyeCorrectInfoData*>(node)->next; },
    [](void* node) { return Face(&static_cast<RedEyeCorrectInfoData*>(node)->info); },
    [](void* node) { return &static_cast<RedEyeCorrectInfoData*>(node)->active; },
};

struct InstallIrisweepProvider {
    InstallIrisweepProvider() { InstallRedEyeProvider(&kIrisweepProvider); }
} g_installIrisweepProvider;

}  // namespace
}  // namespace setupflow
