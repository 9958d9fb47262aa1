/*
 * Turns a face-eye list into a linked list of face candidates and back, and does the work of a
 * second eye search in between. The pixel operations recolour or brighten level 0 inside the
 * windows given by FaceWindowOf; a copy from saveImagePlanes must be taken before them if the
 * pixels are to be put back. The merge functions then weigh the eye candidates found against those
 * a face holds and change the nodes in place, leaving centre and scale alone so that the windows
 * stay the same. The control values in g_fptp are separate from the list and shared by the whole
 * process.
 */
#include "detection/iFcomMaskImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detection/iFcomFaceEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

constexpr const char* kFile = "iFcomMaskImage";

// The fourth value is 1 here but 0 after mode 0 of the switch, so selecting mode 0 does not bring
// back the state at load.
FPTPControl g_fptp{10, 10, 4, 1, 1.0f, 1.0f};

// The comparisons with zero are exact, so a zero-filled item has no eyes, and neither does a slot
// whose eye lies exactly in column 0 or row 0.
bool SlotPresent(const SFCOMFaceEye& item, int slot) {
    return item.eyeScore[slot] != 0 && item.eyeScale[slot] != 0 && item.eyePos[slot].x != 0 &&
           item.eyePos[slot].y != 0;
}

}  // namespace

// The reference is to the live values: a caller that keeps it sees later changes by the two
// setters.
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
    // Zero-filling matters: next stays null, so the new node counts as the closing node until
    // another is linked behind it, and fields not set below, such as eyeChecked, start at 0.
    auto* node = static_cast<mask::FaceCandidate*>(DetectAllocZero(sizeof(mask::FaceCandidate)));
    if (!node) return kFcomMaskOutOfMemory;
    // previous must be the last node of its list, since its next is overwritten and nodes behind
    // it would be lost.
    if (previous) {
        node->prev = previous;
        previous->next = node;
    }
    node->centerX = (item->left + item->right) / 2;
    node->centerY = (item->top + item->bottom) / 2;
    // Both halves come from the width, so the face becomes a square. An item with left 100, right
    // 180, top 50 and bottom 150 gets centre (140, 100) and halves of 40, and is written back with
    // top 60 and bottom 140.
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
    // The distance is stored once, from the expected points of the item; the merges work out their
    // own from the points the node holds at that time.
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
    // The extra pass at i == count appends the closing node from the zeroed item. Two items give
    // three nodes, and an empty list gives the closing node alone.
    for (std::int32_t i = 0; i <= list->count; ++i) {
        const SFCOMFaceEye* item = i < list->count ? &list->items[i] : &closing;
        mask::FaceCandidate* node = nullptr;
        const FCOMError error = makeFaceCandidate(item, last, &node);
        if (error != kFcomSuccess) {
            // A failed makeFaceCandidate has linked nothing, so the nodes made so far form an
            // intact list. When the very first node fails, *first is still null and the call does
            // nothing.
            FreeFaceCandidates(*first);
            *first = nullptr;
            return error;
        }
        if (!*first) *first = node;
        last = node;
    }
    return kFcomSuccess;
}

// To remove the first node, pass the address of the list's head pointer, or the head is left
// pointing at freed memory. Removing the closing node would make the last face the closing node,
// and the walks would then skip it.
void removeFaceCandidate(mask::FaceCandidate** cursor) {
    if (!cursor || !*cursor) return;
    mask::FaceCandidate* node = *cursor;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
    *cursor = node->next;
    DetectFree(node);
}

void FreeFaceCandidates(mask::FaceCandidate* node) {
    if (!node) return;
    while (node->prev) node = node->prev;
    while (node) {
        // The successor must be read before the node is freed.
        mask::FaceCandidate* next = node->next;
        DetectFree(node);
        node = next;
    }
}

namespace {

// The three planes of a planar level.
struct Planes {
    std::uint8_t* c[3];
    std::int32_t stride;
};
Planes PlanesOf(const FcomImage& level0) {
    // data is an array of three plane pointers sharing one stride, so the pixels can be written
    // even through a const FcomImage.
    auto** p = static_cast<std::uint8_t**>(level0.data);
    return {{p[0], p[1], p[2]}, level0.stride};
}

// Calls op(r, g, b) on every pixel of every face window, in list order.
template <typename Op>
void ForEachWindowPixel(const mask::FaceCandidate* first, const FcomImage& level0, Op op) {
    const Planes p = PlanesOf(level0);
    // The test on next keeps the closing node out and also covers a null list. Where windows
    // overlap, a pixel is visited once per window, and later visits see what op wrote earlier.
    for (const mask::FaceCandidate* f = first; f && f->next; f = f->next) {
        const FaceWindow w = FaceWindowOf(*f, level0);
        for (std::int32_t y = w.y0; y < w.y1; ++y)
            for (std::int32_t x = w.x0; x < w.x1; ++x) {
                const std::size_t at = std::size_t(y) * std::size_t(p.stride) + std::size_t(x);
                // x and y go along so that op can index buffers without row padding, such as the
                // saved copy and the visited map.
                op(p.c[0][at], p.c[1][at], p.c[2][at], x, y);
            }
    }
}

}  // namespace

std::int32_t checkFacesNeedReDetection(const mask::FaceCandidate* first) {
    for (const mask::FaceCandidate* f = first; f && f->next; f = f->next) {
        if (f->eyeKind != kFaceEyeBoth) return 1;
        if (f->eyeScore[0] <= 1.3f || f->eyeScore[1] <= 1.3f) return 1;
        // Only faces with both eyes get this far. For a face scale above 0.24, an eye scale too
        // close to it means an eye window too large for the face: 0.6 against 0.3 gives 2.0, below
        // 2.05, and asks for another search.
        if (f->scale > 0.24f &&
            (f->eyeScale[0] / f->scale < 2.05f || f->eyeScale[1] / f->scale < 2.05f))
            return 1;
        if (f->scale < 0.11f)
            for (int i = 0; i < 2; ++i)
                if (f->scale / f->eyeScale[i] < 0.083f && f->eyeScore[i] < 2.7f &&
                    f->eyeValueA[i] < -1.9f && f->eyeValueB[i] < 6.1f)
                    return 1;
    }
    return 0;
}

FaceWindow FaceWindowOf(const mask::FaceCandidate& face, const FcomImage& level0) {
    // A scale of zero gives infinity. The negated comparisons below reject that as well as NaN,
    // and the 1e6 bound keeps the integer conversions and the sums cx + h in range.
    const float half = 15 / face.scale;
    // A face of no usable scale has no window.
    if (!(std::fabs(half) < 1e6f) || !(std::fabs(face.centerX) < 1e6f) ||
        !(std::fabs(face.centerY) < 1e6f))
        return {0, 0, 0, 0};
    const std::int32_t h = std::int32_t(half);
    const std::int32_t cx = std::int32_t(face.centerX), cy = std::int32_t(face.centerY);
    // With scale 0.25 and centre (100, 40) in a 640 x 480 image, h is 60 and the window is x 40 to
    // 160, y -20 to 100, with y0 then raised to 0. A window wholly outside ends with its end at or
    // before its start, so loops over it do not run.
    FaceWindow w{cx - h, cy - h, cx + h, cy + h};
    w.x0 = std::max(w.x0, 0);
    w.y0 = std::max(w.y0, 0);
    w.x1 = std::min(w.x1, level0.width - 1);
    w.y1 = std::min(w.y1, level0.height - 1);
    return w;
}

std::uint8_t* saveImagePlanes(const mask::FaceCandidate* /*first*/, const FcomImage* level0) {
    // The caller owns the copy. Rows are packed without the stride's padding, so pixel (x, y)
    // starts at (y * width + x) * 3; at width 100, pixel (5, 2) starts at byte 615. Both restore
    // functions rely on this layout.
    auto* copy = static_cast<std::uint8_t*>(
        DetectAllocArray(std::size_t(level0->width) * std::size_t(level0->height), 3));
    if (!copy) return nullptr;
    const Planes p = PlanesOf(*level0);
    std::uint8_t* out = copy;
    for (std::int32_t y = 0; y < level0->height; ++y)
        for (std::int32_t x = 0; x < level0->width; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(p.stride) + std::size_t(x);
            for (int c = 0; c < 3; ++c) *out++ = p.c[c][at];
        }
    return copy;
}

// copy must be non-null and come from an image of the same width and height, as the bytes are read
// back strictly in the order they were saved.
void restoreImagePlanes(const std::uint8_t* copy, FcomImage* level0) {
    const Planes p = PlanesOf(*level0);
    const std::uint8_t* in = copy;
    for (std::int32_t y = 0; y < level0->height; ++y)
        for (std::int32_t x = 0; x < level0->width; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(p.stride) + std::size_t(x);
            for (int c = 0; c < 3; ++c) p.c[c][at] = *in++;
        }
}

// Undoes edits only where the windows lie now, so centres and scales must be the same as when the
// pixels were changed, and no face may have been removed since.
void restoreFaceWindows(const mask::FaceCandidate* first, const std::uint8_t* copy,
                        FcomImage* level0) {
    const std::size_t width = std::size_t(level0->width);
    ForEachWindowPixel(
        first, *level0,
        [&](std::uint8_t& r, std::uint8_t& g, std::uint8_t& b, std::int32_t x, std::int32_t y) {
            const std::uint8_t* saved = copy + (std::size_t(y) * width + std::size_t(x)) * 3;
            r = saved[0];
            g = saved[1];
            b = saved[2];
        });
}

void brightenFaceWindows(const mask::FaceCandidate* first, FcomImage* level0) {
    const Planes p = PlanesOf(*level0);
    for (const mask::FaceCandidate* f = first; f && f->next; f = f->next) {
        const FaceWindow w = FaceWindowOf(*f, *level0);
        // An empty window would make count zero and the division below fail.
        if (w.x1 <= w.x0 || w.y1 <= w.y0) continue;
        std::int64_t sum = 0;
        const std::int64_t count = std::int64_t(w.x1 - w.x0) * (w.y1 - w.y0);
        for (std::int32_t y = w.y0; y < w.y1; ++y)
            for (std::int32_t x = w.x0; x < w.x1; ++x) {
                const std::size_t at = std::size_t(y) * std::size_t(p.stride) + std::size_t(x);
                sum += std::max({p.c[0][at], p.c[1][at], p.c[2][at]});
            }
        const std::int32_t m = std::int32_t(sum / count);
        // An all-black window cannot be scaled and would divide by zero; one that already averages
        // 150 or more is left alone.
        if (m <= 0 || m >= 150) continue;
        for (std::int32_t y = w.y0; y < w.y1; ++y)
            for (std::int32_t x = w.x0; x < w.x1; ++x) {
                const std::size_t at = std::size_t(y) * std::size_t(p.stride) + std::size_t(x);
                std::int32_t v[3];
                // With m = 75, pixel (100, 50, 20) becomes (200, 100, 40). Pixel (180, 90, 60)
                // would reach (360, 180, 120), so all three channels are scaled by 255 / 360 to
                // (255, 127, 85); clamping each channel alone would shift the hue.
                for (int c = 0; c < 3; ++c) v[c] = p.c[c][at] * 150 / m;
                const std::int32_t top = std::max({v[0], v[1], v[2]});
                for (int c = 0; c < 3; ++c)
                    p.c[c][at] = std::uint8_t(top > 255 ? v[c] * 255 / top : v[c]);
            }
    }
}

std::int32_t paintDarkPixelsRed(const mask::FaceCandidate* first, FcomImage* level0) {
    std::int32_t changed = 0;
    ForEachWindowPixel(
        first, *level0,
        [&](std::uint8_t& r, std::uint8_t& g, std::uint8_t& b, std::int32_t, std::int32_t) {
            const std::int32_t sum = r + g + b;
            // The limit on r leaves pixels that already have some red. Black becomes red 180,
            // while (40, 50, 30) with sum 120 becomes 180 - 108 = 72.
            if (r < 69 && sum < 200) {
                r = std::uint8_t(180 - sum * 180 / 200);
                g = 0;
                b = 0;
                changed = 1;
            }
        });
    return changed;
}

std::int32_t tintFaceWindowsRed(const mask::FaceCandidate* first, FcomImage* level0) {
    if (!first || !first->next) return 0;
    const std::size_t width = std::size_t(level0->width);
    // The extra byte keeps the request above zero for an image without pixels.
    auto* visited =
        static_cast<std::uint8_t*>(DetectAllocZero(width * std::size_t(level0->height) + 1));
    if (!visited) return -1;
    ForEachWindowPixel(
        first, *level0,
        [&](std::uint8_t& r, std::uint8_t& g, std::uint8_t& b, std::int32_t x, std::int32_t y) {
            std::uint8_t& seen = visited[std::size_t(y) * width + std::size_t(x)];
            // Tinting twice would give another result: a dark pixel painted (200, 0, 0) would
            // become (200, 100, 100) in a second, overlapping window.
            if (seen) return;
            seen = 1;
            if (r + g + b <= 160) {
                r = 200;
                g = 0;
                b = 0;
            } else {
                // Green and blue each go half-way to r, which stays: (200, 100, 60) becomes (200,
                // 150, 130).
                g = std::uint8_t(r + (g - r) / 2);
                b = std::uint8_t(r + (b - r) / 2);
            }
        });
    DetectFree(visited);
    return 1;
}

FCOMError convertFaceCandidatesToFaceEyeList(FcomInstance* /*instance*/,
                                             const mask::FaceCandidate* first,
                                             SFCOMFaceEyeList* list) {
    const FCOMError init = iFace_FCOM_InitFaceEyeList(list);
    if (init != kFcomSuccess) return init;
    // Faces beyond the capacity of the item area are dropped.
    for (const mask::FaceCandidate* f = first; f && f->next && list->count < kFaceEyeCapacity;
         f = f->next) {
        SFCOMFaceEye& item = list->items[list->count++];
        item = {};
        item.left = f->centerX - f->halfWidth;
        item.right = f->centerX + f->halfWidth;
        item.top = f->centerY - f->halfHeight;
        item.bottom = f->centerY + f->halfHeight;
        item.scale = f->scale;
        item.score = f->faceScore;
        item.angle = f->roll;
        for (int i = 0; i < 2; ++i) {
            item.expectedEyePos[i] = {f->expectX[i], f->expectY[i]};
            // For a face with one eye, the kind is that eye's slot index. The values of a missing
            // slot stay zero in the item, so getEyeKind reports it as absent even if the node
            // still holds old numbers there.
            const bool present = f->eyeKind == kFaceEyeBoth || f->eyeKind == i;
            if (present) {
                item.eyePos[i] = {f->eyeX[i], f->eyeY[i]};
                item.eyeScale[i] = f->eyeScale[i];
                item.eyeScore[i] = f->eyeScore[i];
                item.eyeStage1Score[i] = f->eyeValueA[i];
                item.eyeStage2Score[i] = f->eyeValueB[i];
            }
            item.patchFlag[i] = f->patchOnly[i];
        }
        item.detected = f->detected;
        item.profile = f->profile;
        item.reserved = 0;
    }
    return kFcomSuccess;
}

void RemoveEyelessFaces(SFCOMFaceEyeList* list) {
    std::int32_t i = 0;
    while (i < list->count) {
        if (getEyeKind(&list->items[i]) != kFaceEyeNone) {
            ++i;
            continue;
        }
        // The next item slides into index i, so i must not advance. The ranges overlap, hence
        // memmove; for the last item the length is zero.
        std::memmove(list->items + i, list->items + i + 1,
                     std::size_t(list->count - i - 1) * sizeof(SFCOMFaceEye));
        --list->count;
    }
}

namespace {

// For positive scales this holds when the candidate's scale is about 1.74 to 12.1 times the face's
// (54 / 31 to 375 / 31). At face scale 0.2 the side is 155: a candidate of scale 0.5 needs 108 and
// fits, one of 0.3 needs 180 and does not.
bool EyeScaleFits(float candidateScale, float faceScale) {
    const float side = 31 / faceScale;
    return 54 / candidateScale <= side && side <= 375 / candidateScale;
}

void TakeEye(mask::FaceCandidate* f, int i, const SFCOMCandidateNode& d, std::int32_t patchOnly) {
    f->eyeX[i] = d.x;
    f->eyeY[i] = d.y;
    f->eyeScale[i] = d.scale;
    f->eyeScore[i] = d.score;
    f->eyeValueA[i] = d.stage1Score;
    f->eyeValueB[i] = d.stage2Score;
    // The kind changes only if the face held just the other eye; kFaceEyeNone and kFaceEyeBoth
    // stay as they are.
    if (f->eyeKind == 1 - i) f->eyeKind = kFaceEyeBoth;
    f->eyeChecked[i] = 0;
    f->patchOnly[i] = patchOnly;
}

}  // namespace

void mergeRecolouredEyeCandidates(mask::FaceCandidate* first,
                                  const SFCOMCandidateNode* candidates) {
    for (mask::FaceCandidate* f = first; f && f->next; f = f->next) {
        // Gains are measured from these starting scores, while a candidate must also beat the
        // current score. From a start of 0.4 in a face with both eyes, 1.5 can be taken and then
        // 1.6, although the second step is only 0.1.
        const float start[2] = {f->eyeScore[0], f->eyeScore[1]};
        const float r = 15 / f->scale, t = f->faceScore;
        const float dE = std::hypot(f->expectX[1] - f->expectX[0], f->expectY[1] - f->expectY[0]);
        for (const SFCOMCandidateNode* d = candidates; d && d->next; d = d->next) {
            const float sc = d->score;
            if (!(std::fabs(d->x - f->centerX) <= r && std::fabs(d->y - f->centerY) <= r &&
                  sc >= 0.5f))
                continue;
            float dist2[2];
            for (int i = 0; i < 2; ++i) {
                const float dx = d->x - f->expectX[i], dy = d->y - f->expectY[i];
                dist2[i] = dx * dx + dy * dy;
            }
            // The allowed distance from the expected point, in percent of the expected eye
            // distance, mostly grows with the score. With 80 pixels between the eyes, a score of
            // 1.2 may lie up to 20 pixels off; a score of 1.6 gets 32 pixels, or 22.4 if the face
            // score is above 380.
            const float p = sc < 1.0f                  ? 22.0f
                            : sc < 1.5f                ? 25.0f
                            : (t <= 380 || sc >= 2.0f) ? 40.0f
                                                       : 28.0f;
            if (!(std::sqrt(std::min(dist2[0], dist2[1])) < p * dE / 100)) continue;
            // Equal distances, or NaN, name no nearer eye.
            if (!(dist2[0] < dist2[1]) && !(dist2[1] < dist2[0])) continue;
            const int i = dist2[0] < dist2[1] ? 0 : 1;
            const std::int32_t onlyOther = 1 - i;  // the kind of a face holding just the other eye
            // Read afresh for each candidate: once an earlier one has filled the missing slot,
            // later ones must meet the stricter rules for replacing an eye.
            const std::int32_t k = f->eyeKind;
            const float own = f->eyeScore[i], other = f->eyeScore[1 - i], own0 = start[i];
            const bool ready =
                sc > 0.2f &&
                ((k == onlyOther && sc > 0.1f && other >= 0.8f) ||
                 (k != onlyOther && own < 1.9f && sc - own0 > 0.3f && sc - own > 0)) &&
                EyeScaleFits(d->scale, f->scale);
            if (!ready) continue;
            // A missing eye is simply filled. To replace one, the score needed depends on the
            // start: from 0.5 a score of 1.3 is enough, from 0.7 it must exceed 1.7, and from 1.0
            // it must reach 3.5.
            if (k == onlyOther || (sc - own0 > 1.0f && sc - own > 0 && own0 < 0.75f && sc > 1.5f) ||
                (k != onlyOther && sc - own0 > 0.65f && sc - own > 0 && own0 < 0.65f &&
                 sc >= 1.3f) ||
                (k != onlyOther && sc - own0 > 1.9f && sc - own > 0 && sc >= 3.5f)) {
                TakeEye(f, i, *d, 1);
            } else if (std::fabs(f->eyeX[i] - d->x) <= 2.5f &&
                       std::fabs(f->eyeY[i] - d->y) <= 2.5f && sc - own > 0.5f) {
                // The candidate sits within 2.5 pixels of the held eye, so it counts as the same
                // eye: only the scores rise, while position, scale and patchOnly stay.
                f->eyeScore[i] = sc;
                f->eyeValueA[i] = d->stage1Score;
                f->eyeValueB[i] = d->stage2Score;
            }
        }
    }
}

namespace {

// The nearness ladder of one eye of a frontal face in the brightened merge. false when the
// ladder ends in the branch of a face that lacks this eye (the caller goes on to the other eye).
struct EyeLadder {
    // d is the candidate's distance from this eye's expected point and q that of the eye the face
    // holds; dE is the distance between the two expected points. lacking is the kind of a face
    // without this eye, r half the window side and t the face score.
    float d, q, dE, sc, t, r;
    std::int32_t k, lacking;
    float scoreLimit;
};
// The first matching branch decides, so their order matters. *near is only ever set, never
// cleared, so a yes from an earlier test stands.
bool NearByLadder(const EyeLadder& e, bool* near, float* margin) {
    if (e.t > 255 && e.sc < e.scoreLimit) {
        if (e.d < 0.11f * e.dE) *near = true;
    } else if (e.t > 335) {
        if (e.d < 0.33f * e.dE) *near = true;
    } else if (e.t > 325) {
        if (e.d < 0.29f * e.dE) *near = true;
    } else if (e.k == e.lacking) {
        if (e.d < (e.t <= 170 ? 0.31f : 0.30f) * e.dE) *near = true;
        return false;
    } else if ((e.r <= 65 && e.t > 100) || (e.r > 65 && e.t > 170)) {
        if (e.d < 1.01f * e.q) {
            *near = true;
            // A candidate clearly nearer than the held eye needs a smaller gain in score: with d =
            // 6 and q = 10 the ratio is 0.6, and the margin drops to 0.2.
            if (e.d / e.q < 0.75f) *margin = 0.2f;
        }
    } else if (e.d < 2.4f * e.q) {
        if (e.d < (e.t <= 170 ? 0.35f : 0.30f) * e.dE) *near = true;
    }
    return true;
}

float Hypot(float x, float y) {
    return std::sqrt(x * x + y * y);
}

}  // namespace

void mergeEyeCandidates(mask::FaceCandidate* first, const SFCOMCandidateNode* candidates) {
    for (mask::FaceCandidate* f = first; f && f->next; f = f->next) {
        // Unlike in mergeRecolouredEyeCandidates, the kind is fixed for all candidates of the
        // face. A slot that was missing at the start keeps its easier rules even after a candidate
        // has filled it.
        const std::int32_t k = f->eyeKind;
        for (int i = 0; i < 2; ++i) {
            if (k != 1 - i) continue;  // the eye this face lacks
            // Old scores of the missing eye must not compete with the candidates, so its start is
            // zero.
            f->eyeScore[i] = f->eyeValueA[i] = f->eyeValueB[i] = 0;
        }
        const float start[2] = {f->eyeScore[0], f->eyeScore[1]};
        const float s = f->scale, t = f->faceScore, r = 15 / s;
        const float cx = f->centerX, cy = f->centerY;
        const float dE = Hypot(f->expectX[1] - f->expectX[0], f->expectY[1] - f->expectY[0]);
        for (const SFCOMCandidateNode* d = candidates; d && d->next; d = d->next) {
            const float sc = d->score, u1 = d->stage1Score, u2 = d->stage2Score;
            if (!(sc >= 0.5f || u1 >= -1.7f)) continue;
            // Rejects NaN and keeps the conversion to int32 on the next line in range.
            if (!(std::fabs(d->x) < 1e9f) || !(std::fabs(d->y) < 1e9f)) continue;
            // The distance and angle tests use whole pixels; the 19 / s limit and the stored eye
            // use the exact position.
            const float ix = float(std::int32_t(d->x)), iy = float(std::int32_t(d->y));
            if (!(std::fabs(ix - cx) <= r && std::fabs(iy - cy) <= r)) continue;
            const float d0 = Hypot(ix - f->expectX[0], iy - f->expectY[0]);
            const float d1 = Hypot(ix - f->expectX[1], iy - f->expectY[1]);
            const float q0 = Hypot(f->eyeX[0] - f->expectX[0], f->eyeY[0] - f->expectY[0]);
            const float q1 = Hypot(f->eyeX[1] - f->expectX[1], f->eyeY[1] - f->expectY[1]);
            float margin = 0.45f;
            bool near = false;
            // The slot a side face is expected to show: 0 for profile 90, otherwise 1. A frontal
            // face does not use it.
            const int known = f->profile == 90 ? 0 : 1;
            float sin1 = 0, sinD = 0;
            if (f->profile != 0) {
                const float ux = f->expectX[known] - cx, uy = f->expectY[known] - cy;
                const float wx = f->eyeX[known] - cx, wy = f->eyeY[known] - cy;
                sin1 = SignedSine(ux, uy, wx, wy);
                sinD = SignedSine(ux, uy, ix - cx, iy - cy);
                // Near when the candidate's direction from the face centre is within about 74
                // degrees of the expected eye's; the cosine test rules out the opposite side,
                // where the sine is small too.
                if (-0.96f < sinD && sinD < 0.96f && Cosine(ux, uy, ix - cx, iy - cy) > 0)
                    near = true;
            }
            if (t > 30 || sc > 0.5f) {
                bool secondTest = true;
                // In a face scoring below 90, a fixed test replaces the ladder for the missing
                // eye. With dE = 60 the candidate must lie within 24 pixels, or 31.2 if it scores
                // above 2.5.
                if (t < 90 && k == 1) {
                    if (d0 < 0.40f * dE || (d0 < 0.52f * dE && sc > 2.5f)) near = true;
                } else if (NearByLadder({d0, q0, dE, sc, t, r, k, 1, 0.5f}, &near, &margin)) {
                    if (t < 90 && k == 0) {
                        if (d1 < 0.40f * dE || (d1 < 0.52f * dE && sc > 2.5f)) near = true;
                        secondTest = false;
                    }
                }
                if (secondTest) NearByLadder({d1, q1, dE, sc, t, r, k, 0, 0.4f}, &near, &margin);
            }
            // The square window reaches about 21.2 / s from the centre at its corners; this circle
            // cuts them off whatever the tests above said.
            if (near && Hypot(d->x - cx, d->y - cy) > 19 / s) near = false;
            if (!near) continue;
            if (f->profile == 0) {
                if (!(d0 < d1) && !(d1 < d0)) continue;
                const int i = d0 < d1 ? 0 : 1;
                const float di = i == 0 ? d0 : d1;
                const std::int32_t lacking = i == 0 ? 1 : 0;
                // A large scale means a small eye window: at 1.95 it is under 8 pixels wide.
                const bool large = d->scale > 1.95f && sc < 1.8f && d->scale / s >= 7.9f;
                // Each further line is an exemption, and those after the first apply only to a
                // missing eye. With dE = 60 and a score of 1.7, a missing eye is accepted below 15
                // pixels, a held one is challenged only below 12.
                const bool weak =
                    sc <= 1.8f && di >= dE / 5 && (sc <= 1.6f || di >= dE / 4 || k != lacking) &&
                    (t >= 560 || sc < 1.3f || di >= 0.27f * dE || k != lacking) &&
                    (u1 + u2 < 11.8f || sc < 1.3f || di >= 0.33f * dE || k != lacking);
                if (weak || large || sc <= 0.3f) continue;
                const float own = f->eyeScore[i], own0 = start[i], other = f->eyeScore[1 - i];
                bool replace = false;
                if (k == lacking && sc > 0.1f && other >= 0.6f && sc > own) {
                    replace = true;
                } else {
                    // A slot that is still empty has no eye to compare with, so the replacement
                    // rules below do not apply.
                    if (f->eyeKind == lacking) continue;
                    // The limits on the held eye match the last test of checkFacesNeedReDetection;
                    // for such an eye a gain above 0.189 is enough.
                    const bool faint = sc - own0 > 0.189f && s / f->eyeScale[i] < 0.083f &&
                                       0.15f <= s / d->scale && s / d->scale <= 0.2f &&
                                       own < 2.7f && f->eyeValueA[i] < -1.9f &&
                                       f->eyeValueB[i] < 6.1f && s < 0.11f && u1 > 0.98f &&
                                       u2 > 10.0f;
                    if (sc > own && (sc - own0 > margin || faint))
                        replace = true;
                    else if (1.2f * sc > own0 && 1.2f * sc > own && f->eyeScale[i] / s < 2.5f &&
                             d->scale / s > 3.0f)
                        replace = true;
                }
                if (replace && EyeScaleFits(d->scale, s)) TakeEye(f, i, *d, 0);
                continue;
            }
            // A side face: the known eye again, or the missing one on the other side.
            const float sign = f->profile == 90 ? -1.0f : 1.0f;
            // A zero sinD satisfies the first comparison, so the division after it is never
            // reached with a zero divisor.
            if (std::fabs(sinD) <= std::fabs(sin1) || std::fabs(sin1 / sinD) >= 0.98f) {
                const float ratio = std::fabs(sinD / sin1);
                if (0.85f < ratio && ratio < 1.1764706f && f->eyeScore[known] < sc) {
                    // The known eye is only refreshed, so the kind TakeEye may have changed is put
                    // back.
                    const std::int32_t kind = f->eyeKind;
                    TakeEye(f, known, *d, 0);
                    f->eyeKind = kind;
                }
            } else if (0.35f < sign * sinD && sign * sinD < 0.96f) {
                const int missing = 1 - known;
                const std::int32_t kind = f->eyeKind;
                TakeEye(f, missing, *d, 0);
                f->eyeKind = kind == 0 || kind == 1 ? kFaceEyeBoth : kind;
                // From here on the face's remaining candidates take the frontal branch, with this
                // eye's position as the expected point; k, start and dE keep their earlier values.
                f->profile = 0;
                f->expectX[missing] = d->x;
                f->expectY[missing] = d->y;
            }
        }
    }
}

}  // namespace irisweep
