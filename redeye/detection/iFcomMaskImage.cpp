#include "detection/iFcomMaskImage.h"

#include <cmath>

#include "detect/detect_memory.h"
#include "detect/detect_support.h"

namespace irisweep {
namespace {

constexpr const char* kFile = "iFcomMaskImage";

FPTPControl g_fptp{10, 10, 4, 1, 1.0f, 1.0f};

bool SlotPresent(const SFCOMFaceEye& item, int slot) {
    return item.eyeScore[slot] != 0 && item.eyeScale[slot] != 0 && item.eyePos[slot].x != 0 &&
           item.eyePos[slot].y != 0;
}

}  // namespace

const FPTPControl& GetFPTPControl() {
    return g_fptp;
}

FCOMError iFace_FCOM_FPTPControlSwitch(FcomInstance* instance, std::int32_t mode) {
    switch (mode) {
        case 0:
            g_fptp = FPTPControl{10, 10, 4, 0, 1.0f, 1.0f};
            return kFcomSuccess;
        case 1:
            g_fptp = FPTPControl{0, 0, 0, 0, 1.0f, 1.0f};
            return kFcomSuccess;
        default:
            ReportFCOMError(instance, kFcomMaskInvalid, kFile, "iFace_FCOM_FPTPControlSwitch");
            return kFcomMaskInvalid;
    }
}

FCOMError iFace_FCOM_FPTPControlSetData(FcomInstance*, std::int32_t v1, std::int32_t v2,
                                        std::int32_t v3, std::int32_t v4, float v5, float v6) {
    g_fptp = FPTPControl{v1, v2, v3, v4, v5, v6};
    return kFcomSuccess;
}

std::int32_t getEyeKind(const SFCOMFaceEye* item) {
    if (!item) return kFaceEyeNone;
    const bool first = SlotPresent(*item, 0), second = SlotPresent(*item, 1);
    if (first && second) return kFaceEyeBoth;
    if (first) return kFaceEyeSlot0;
    return second ? kFaceEyeSlot1 : kFaceEyeNone;
}

FCOMError makeFaceCandidate(const SFCOMFaceEye* item, mask::FaceCandidate* previous,
                            mask::FaceCandidate** out) {
    if (!out) return kFcomMaskInvalid;
    *out = nullptr;
    if (!item) return kFcomMaskInvalid;
    auto* node = static_cast<mask::FaceCandidate*>(DetectAllocZero(sizeof(mask::FaceCandidate)));
    if (!node) return kFcomMaskOutOfMemory;
    if (previous) {
        node->prev = previous;
        previous->next = node;
    }
    node->centerX = (item->left + item->right) / 2;
    node->centerY = (item->top + item->bottom) / 2;
    node->halfWidth = node->halfHeight = std::fabs(item->right - item->left) / 2;
    node->scale = item->scale;
    node->faceScore = item->score;
    node->roll = item->angle;
    for (int s = 0; s < 2; ++s) {
        node->eyeScore[s] = item->eyeScore[s];
        node->eyeScale[s] = item->eyeScale[s];
        node->eyeX[s] = item->eyePos[s].x;
        node->eyeY[s] = item->eyePos[s].y;
        node->expectX[s] = item->expectedEyePos[s].x;
        node->expectY[s] = item->expectedEyePos[s].y;
        node->eyeValueA[s] = item->eyeStage1Score[s];
        node->eyeValueB[s] = item->eyeStage2Score[s];
        node->patchOnly[s] = item->patchFlag[s];
    }
    node->detected = item->detected;
    node->profile = item->profile;
    const float dy = node->expectY[0] - node->expectY[1];
    const float dx = node->expectX[0] - node->expectX[1];
    node->expectDistance = std::sqrt(dy * dy + dx * dx);
    node->eyeKind = getEyeKind(item);
    *out = node;
    return kFcomSuccess;
}

FCOMError convertFaceEyeListToFaceCandidates(const SFCOMFaceEyeList* list,
                                             mask::FaceCandidate** first) {
    if (!list || !first) return kFcomMaskInvalid;
    // The items live in the fixed area: a count beyond it would be read past the area.
    if (list->count < 0 || list->count > kFaceEyeCapacity || (list->count > 0 && !list->items))
        return kFcomMaskInvalid;
    *first = nullptr;
    mask::FaceCandidate* last = nullptr;
    const SFCOMFaceEye closing{};
    for (std::int32_t i = 0; i <= list->count; ++i) {
        const SFCOMFaceEye* item = i < list->count ? &list->items[i] : &closing;
        mask::FaceCandidate* node = nullptr;
        const FCOMError error = makeFaceCandidate(item, last, &node);
        if (error != kFcomSuccess) {
            freeFaceCandidates(*first);
            *first = nullptr;
            return error;
        }
        if (!*first) *first = node;
        last = node;
    }
    return kFcomSuccess;
}

void removeFaceCandidate(mask::FaceCandidate** cursor) {
    if (!cursor || !*cursor) return;
    mask::FaceCandidate* node = *cursor;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    *cursor = node->next;
    DetectFree(node);
}

void freeFaceCandidates(mask::FaceCandidate* node) {
    if (!node) return;
    while (node->prev) node = node->prev;
    while (node) {
        mask::FaceCandidate* next = node->next;
        DetectFree(node);
        node = next;
    }
}

}  // namespace irisweep
