/*
 * Finds red-eye candidates in a pyramid of RGB images with a three-stage classifier cascade and
 * hands them out as one sorted list. The entry point loads the classifiers, scans pyramid levels 0
 * to 2 into a linked list, scans rescaled crops around the candidates found, and copies the merged
 * result into an array for sorting. The scans share one helper holding a feature image and a
 * visited map: the first stage picks centres, and the later two run on the 3 x 3 neighbourhood of
 * an accepted centre. Hits are appended through a moving end pointer, which must stay on the
 * list's empty end node.
 */
#include "detection/iFcomDetectRedEye.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "detection/iFcomMultiReso.h"
#include "detection/rgb_access.h"
#include "support/detect_memory.h"
#include "support/detect_support.h"

namespace irisweep {
namespace {

constexpr const char* kFile = "iFcomDetectRedEye";
constexpr float kPyramidMergeFactor = 13.0f;
constexpr float kCropMergeFactor = 6.0f;
// Multiplied by the candidate's own scale. As the crop side is 25 / scale, the rescaled crops come
// out about 31, 28, 20 and 22 pixels wide, whichever level the candidate came from.
constexpr float kRefineFactors[4] = {1.25f, 1.1123470f, 0.8f, 0.899f};
constexpr std::int32_t kScanLevels = 3;

// The end node is the one node without a successor, so loops test this before using a node's
// values. The node must not be null.
bool IsEnd(const SFCOMCandidateNode* node) {
    return node->next == nullptr;
}

// One missing stage counts like missing classifiers, so the scans can use all three without
// further checks.
bool HasStages(const RedEyeClassifiers* classifiers) {
    return classifiers && classifiers->stage[0] && classifiers->stage[1] && classifiers->stage[2];
}

// One scan's feature image, classifiers and visited map (mapWidth positions a row).
struct WindowScan {
    // Borrowed from the caller, while the feature image and the map belong to the scan and go with
    // its destructor. The struct must therefore not be copied, or both would be freed twice.
    const RedEyeClassifiers* classifiers;
    FcomImage features{};
    std::uint8_t* visited = nullptr;
    std::int32_t mapWidth = 0;

    ~WindowScan() {
        DetectFree(visited);
        releaseFcomImage(&features);
    }

    // Neither reads nor marks the visited map, so a position already tried as somebody's neighbour
    // can still serve as a centre.
    FCOMError Stage1(std::int32_t x, std::int32_t y, bool* accepted, float* score) const {
        std::int32_t result = kClassifierRejected;
        const FCOMError error =
            evalPixelClassifier(classifiers->stage[0], &features, x, y, &result, score);
        *accepted = result == kClassifierAccepted;
        return error;
    }

    // Stages 2 and 3 on the positions of the 3 x 3 neighbourhood of (x, y) not yet visited;
    // onHit(xx, yy, s1, s2) for each position both accept.
    template <typename OnHit>
    FCOMError Neighbourhood(std::int32_t x, std::int32_t y, OnHit onHit) const {
        for (std::int32_t yy = y - 1; yy <= y + 1; ++yy)
            for (std::int32_t xx = x - 1; xx <= x + 1; ++xx) {
                // There is no bounds check here: the caller must keep x and y at least 1 and x + 1
                // and y + 1 inside the map.
                std::uint8_t& seen = visited[std::size_t(yy) * std::size_t(mapWidth) + xx];
                if (seen) continue;
                // Marked before the stages run, so a rejected position is not tried again either,
                // and overlapping neighbourhoods cannot report the same hit twice.
                seen = 1;
                std::int32_t result = kClassifierRejected;
                float s1 = 0, s2 = 0;
                FCOMError error =
                    evalBlockClassifier(classifiers->stage[1], &features, xx, yy, &result, &s1);
                if (error != kFcomSuccess) return error;
                if (result != kClassifierAccepted) continue;
                error =
                    evalRadialClassifier(classifiers->stage[2], &features, xx, yy, &result, &s2);
                if (error != kFcomSuccess) return error;
                if (result != kClassifierAccepted) continue;
                // The caller's first-stage score belongs to the centre that opened this
                // neighbourhood, which need not be the position of the hit.
                error = onHit(xx, yy, s1, s2);
                if (error != kFcomSuccess) return error;
            }
        return kFcomSuccess;
    }
};

// The feature image of image and a cleared map of mapWidth x mapHeight; mapFailure is the
// answer when the map cannot be had.
FCOMError StartScan(const FcomImage* image, std::int32_t mapWidth, std::int32_t mapHeight,
                    FCOMError mapFailure, WindowScan* scan) {
    FCOMError error = makeFeaturePlanes(image, 0, &scan->features);
    if (error != kFcomSuccess) return error;
    scan->mapWidth = mapWidth;
    // The map must start at zero, since zero means not yet visited. If this fails, the feature
    // image made above is released by the scan's destructor.
    scan->visited =
        static_cast<std::uint8_t*>(DetectAllocZero(std::size_t(mapWidth) * std::size_t(mapHeight)));
    return scan->visited ? kFcomSuccess : mapFailure;
}

// The checkerboard scan of pyramid level L.
FCOMError ScanLevel(const FcomImage& level, std::int32_t L, std::int32_t w0, std::int32_t h0,
                    const RedEyeClassifiers* classifiers, SFCOMCandidateNode** end) {
    if (ValidateFCOMImage(&level) != kFcomSuccess) return kFcomRedEyeInvalid;
    // A 13-pixel window has width - 12 positions in a row, and the first term also limits the map
    // to whole 16-pixel blocks of level 0. With w0 = 1000, L = 2 and a level 250 wide, that is
    // min(62 << 2, 238) = 238.
    const std::int32_t mapW = std::min((w0 >> 4) << (4 - L), level.width - 12);
    const std::int32_t mapH = std::min((h0 >> 4) << (4 - L), level.height - 12);
    // Too small for a single 3 x 3 neighbourhood; such a level adds no candidates but is not an
    // error.
    if (mapW < 3 || mapH < 3) return kFcomSuccess;
    WindowScan scan{classifiers};
    FCOMError error = StartScan(&level, mapW, mapH, kFcomPlainOutOfMemory, &scan);
    if (error != kFcomSuccess) return error;
    // Level-0 pixels per pixel of this level: 1, 2 or 4.
    const float factor = float(1 << L);
    for (std::int32_t y = 1; y <= mapH - 2; ++y) {
        // Odd rows start at 2 and even rows at 1, so centres alternate like a checkerboard. The
        // neighbourhoods cover the skipped positions, and stopping at mapW - 2 keeps x + 1 on the
        // map.
        for (std::int32_t x = (y - 1) % 2 == 0 ? 2 : 1; x <= mapW - 2; x += 2) {
            bool accepted = false;
            float s0 = 0;
            error = scan.Stage1(x, y, &accepted, &s0);
            if (error == kFcomSuccess && accepted)
                error = scan.Neighbourhood(
                    x, y, [&](std::int32_t xx, std::int32_t yy, float s1, float s2) {
                        // The window's middle lies 6.5 pixels from its corner; the 0.5 is taken
                        // off after scaling to get back to pixel-centre coordinates. For xx = 10
                        // on level 2 this gives 16.5 * 4 - 0.5 = 65.5. The third stage's score
                        // becomes the candidate's score, the first two are kept beside it, and y
                        // goes before x.
                        return AppendCandidate(end, (float(yy) + 6.5f) * factor - 0.5f,
                                               (float(xx) + 6.5f) * factor - 0.5f, 1.0f / factor,
                                               s2, s0, s1);
                    });
            if (error != kFcomSuccess) return error;
        }
    }
    return kFcomSuccess;
}

// Rescales the crop by factor x the candidate's scale, scans it and appends the hits to the
// main list in level-0 pixels.
FCOMError redetectAtScale(float factor, const SFCOMCandidateNode& candidate,
                          const RedEyeClassifiers* classifiers, const FcomImage& crop,
                          std::int32_t x0, std::int32_t y0, std::int32_t* index,
                          SFCOMCandidateNode** end) {
    // Scale from level 0 straight to the resized crop, so one division takes a hit back to level-0
    // pixels.
    const float scale = factor * candidate.scale;
    FcomImage resized{};
    if (ResizeQOROUcharImage(&crop, scale, &resized) != kFcomSuccess) return kFcomPlainOutOfMemory;
    SFCOMCandidateNode* hits = nullptr;
    FCOMError error = detectCandidatesInCrop(&resized, classifiers, &hits);
    // Every failure of the crop scan is reported as the plain out-of-memory code, whatever its
    // cause.
    if (error != kFcomSuccess) error = kFcomPlainOutOfMemory;
    for (SFCOMCandidateNode* hit = hits; error == kFcomSuccess && !IsEnd(hit); hit = hit->next) {
        // Appending moves *end to a fresh node, so the node about to be filled is remembered first
        // in order to number it afterwards.
        SFCOMCandidateNode* filled = *end;
        // Undoes the resize, then adds the crop's corner: at scale 0.5 a hit at y = 16.5 in a crop
        // starting at row 200 lands on row 233.
        error = AppendCandidate(end, hit->y / scale + float(y0), hit->x / scale + float(x0), scale,
                                hit->score, hit->stage1Score, hit->stage2Score);
        if (error == kFcomSuccess) filled->index = (*index)++;
    }
    freeCandidateNodes(hits);
    FreeFcomImageData(&resized);
    return error;
}

}  // namespace

void CopyCrop(const RgbAccess& rgb, std::int32_t w0, std::int32_t h0, std::int32_t x0,
              std::int32_t y0, std::int32_t n, std::uint8_t* crop) {
    // The crop may hang over any side of the image. Only the overlap is copied, to its proper
    // place: with x0 = -5, image column 0 goes to crop column 5.
    const std::int32_t xEnd = std::min(x0 + n, w0 - 1), yEnd = std::min(y0 + n, h0 - 1);
    for (std::int32_t y = std::max(y0, 0); y < yEnd; ++y)
        for (std::int32_t x = std::max(x0, 0); x < xEnd; ++x) {
            const std::size_t at = rgb.At(x, y);
            std::uint8_t* out =
                crop + (std::size_t(y - y0) * std::size_t(n) + std::size_t(x - x0)) * 3;
            out[0] = rgb.r[at];
            out[1] = rgb.g[at];
            out[2] = rgb.b[at];
        }
}

namespace {

FCOMError RefineOne(const FcomImage& level0, const RgbAccess& rgb,
                    const SFCOMCandidateNode& candidate, const RedEyeClassifiers* classifiers,
                    std::int32_t* index, SFCOMCandidateNode** end) {
    // The crop spans 25 pixels at the candidate's own level: 25, 50 or 100 level-0 pixels for
    // scales 1, 0.5 and 0.25.
    const double side = 25.0 / double(candidate.scale);
    // Written as a negated range so that a NaN fails too; a zero scale gives infinity and is
    // refused. The upper limit also bounds the n * n * 3 allocation.
    if (!(side >= 1.0 && side <= 4096.0)) return kFcomRedEyeInvalid;
    const auto n = static_cast<std::int32_t>(side);
    const auto cx = static_cast<std::int32_t>(candidate.x + 0.5f);
    const auto cy = static_cast<std::int32_t>(candidate.y + 0.5f);
    // Centres the crop on the rounded position: n = 25 and cx = 100 give x0 = 88, so columns 88 to
    // 112.
    const std::int32_t x0 = cx - n / 2, y0 = cy - n / 2;
    // Zeroed because the copy leaves the parts outside the image untouched; they stay black.
    auto* pixels = static_cast<std::uint8_t*>(DetectAllocZero(std::size_t(n) * std::size_t(n) * 3));
    if (!pixels) return kFcomPlainOutOfMemory;
    CopyCrop(rgb, level0.width, level0.height, x0, y0, n, pixels);
    // Only a view of pixels, which is freed once below after all four factors have used it.
    const FcomImage crop{n, n, 3 * n, 3, pixels, kFCOMDataTypeByte, kFcomOrderRgb, kFcomColorRgb};
    FCOMError error = kFcomSuccess;
    for (float factor : kRefineFactors) {
        error = redetectAtScale(factor, candidate, classifiers, crop, x0, y0, index, end);
        if (error != kFcomSuccess) break;
    }
    DetectFree(pixels);
    return error;
}

std::int32_t CountCandidates(const SFCOMCandidateNode* first) {
    std::int32_t count = 0;
    // A null list counts as empty, and the end node is not counted.
    for (; first && first->next; first = first->next) ++count;
    return count;
}

// Loads the three stages; false (nothing left loaded) when one cannot be had.
bool LoadStages(RedEyeClassifiers* classifiers) {
    for (std::int32_t k = 0; k < 3; ++k) {
        classifiers->stage[k] = LoadBoostedClassifier(k);
        if (!classifiers->stage[k]) {
            // Frees just the stages loaded before the failing one. Their pointers stay in the
            // struct, so after false the caller must neither use nor free them.
            for (std::int32_t i = 0; i < k; ++i) FreeBoostedClassifier(classifiers->stage[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

FCOMError detectRedeyeCandidates(const FcomImageSet* set, const RedEyeClassifiers* classifiers,
                                 SFCOMCandidateNode** first, std::int32_t, float factor) {
    if (!first) return kFcomRedEyeInvalid;
    *first = nullptr;
    RgbAccess rgb{};
    if (!set || !HasStages(classifiers) || !set->images || set->count < 5 ||
        !GetRgbAccess(set->images[0], &rgb) || ValidateFCOMImage(&set->images[4]) != kFcomSuccess)
        return kFcomRedEyeInvalid;
    SFCOMCandidateNode* list = nullptr;
    FCOMError error = newCandidateNode(&list);
    if (error != kFcomSuccess) return error;
    // All levels append through this one pointer, so their hits form a single list in level-0
    // coordinates before the merge.
    SFCOMCandidateNode* end = list;
    const FcomImage& level0 = set->images[0];
    for (std::int32_t L = 0; error == kFcomSuccess && L < kScanLevels; ++L)
        error = ScanLevel(set->images[L], L, level0.width, level0.height, classifiers, &end);
    if (error == kFcomSuccess) error = finishCandidates(set->images, kScanLevels, factor, &list);
    if (error != kFcomSuccess) {
        // The list is still local here, so on failure the caller's pointer stays null.
        freeCandidateNodes(list);
        return error;
    }
    *first = list;
    return kFcomSuccess;
}

FCOMError refineCandidates(const FcomImage* levels, const RedEyeClassifiers* classifiers,
                           SFCOMCandidateNode** first) {
    RgbAccess rgb{};
    if (!levels || !HasStages(classifiers) || !first || !*first || !GetRgbAccess(levels[0], &rgb))
        return kFcomRedEyeInvalid;
    // The candidates there are now; those appended on the way are not visited.
    const std::int32_t walk = std::min((*first)->index + 1, CountCandidates(*first));
    // The old end node becomes the first appended hit. Nodes already in the list do not move, so
    // walking it while appending is sound.
    SFCOMCandidateNode* end = LastCandidateNode(*first);
    // New hits are numbered upwards from the count of the old ones.
    std::int32_t index = walk;
    SFCOMCandidateNode* node = *first;
    for (std::int32_t k = 0; k < walk; ++k, node = node->next) {
        const FCOMError error = RefineOne(levels[0], rgb, *node, classifiers, &index, &end);
        // The list, with whatever was appended so far, stays with the caller, who has to free it.
        if (error != kFcomSuccess) return error;
    }
    // The appended hits carry rising numbers while the list's order counts down to 0 at the back,
    // so the whole list is renumbered before merging.
    RenumberCandidates(*first);
    return finishCandidates(levels, kScanLevels, kCropMergeFactor, first);
}

FCOMError detectCandidatesInCrop(const FcomImage* image, const RedEyeClassifiers* classifiers,
                                 SFCOMCandidateNode** first) {
    if (!first) return kFcomRedEyeInvalid;
    *first = nullptr;
    if (!image || !HasStages(classifiers)) return kFcomRedEyeInvalid;
    WindowScan scan{classifiers};
    FCOMError error = StartScan(image, image->width, image->height, kFcomRedEyeOutOfMemory, &scan);
    SFCOMCandidateNode* list = nullptr;
    if (error == kFcomSuccess) error = newCandidateNode(&list);
    SFCOMCandidateNode* end = list;
    // Every position is a centre here, with no checkerboard. Neighbours reach height - 9, inside
    // the map of full image size, though the windows there run over the edge. An image under 11
    // pixels either way gives an empty list.
    for (std::int32_t y = 1; error == kFcomSuccess && y <= image->height - 10; ++y)
        for (std::int32_t x = 1; error == kFcomSuccess && x <= image->width - 10; ++x) {
            bool accepted = false;
            float s0 = 0;
            error = scan.Stage1(x, y, &accepted, &s0);
            if (error == kFcomSuccess && accepted)
                error = scan.Neighbourhood(
                    x, y, [&](std::int32_t xx, std::int32_t yy, float s1, float s2) {
                        return AppendCandidate(&end, float(yy) + 6.5f, float(xx) + 6.5f, 1.0f, s2,
                                               s0, s1);
                    });
        }
    if (error != kFcomSuccess) {
        freeCandidateNodes(list);
        return error;
    }
    *first = list;
    return kFcomSuccess;
}

FCOMError detectCandidatesNearPoints(const FcomImage* image, const RedEyeClassifiers* classifiers,
                                     SFCOMCandidateNode** first, float x1, float y1, float x2,
                                     float y2, float margin) {
    if (!first) return kFcomRedEyeInvalid;
    *first = nullptr;
    if (!image || !HasStages(classifiers)) return kFcomRedEyeInvalid;
    FcomImage mask{};
    FCOMError error = createSkinRegionMask(image, &mask);
    if (error != kFcomSuccess) return error;
    SFCOMCandidateNode* list = nullptr;
    // From here on errors fall through to the common exit instead of returning, because the mask
    // has to be released first.
    error = newCandidateNode(&list);
    WindowScan scan{classifiers};
    if (error == kFcomSuccess)
        error = StartScan(image, image->width, image->height, kFcomRedEyeOutOfMemory, &scan);
    SFCOMCandidateNode* end = list;
    const auto* skin = static_cast<const std::uint8_t*>(mask.data);
    const auto near = [&](std::int32_t x, std::int32_t y) {
        const float fx = float(x), fy = float(y);
        return (std::fabs(fx - x1) <= margin && std::fabs(fy - y1) <= margin) ||
               (std::fabs(fx - x2) <= margin && std::fabs(fy - y2) <= margin);
    };
    for (std::int32_t y = 1; error == kFcomSuccess && y <= image->height - 8; ++y)
        for (std::int32_t x = (y - 1) % 2 == 0 ? 1 : 2;
             error == kFcomSuccess && x <= image->width - 8; x += 2) {
            // Both tests look at the centre only; its neighbours may lie off the skin mask or one
            // pixel beyond the margin. The mask holds one byte per pixel with no row padding.
            if (!skin[std::size_t(y) * std::size_t(image->width) + std::size_t(x)] || !near(x, y))
                continue;
            bool accepted = false;
            float s0 = 0;
            error = scan.Stage1(x, y, &accepted, &s0);
            if (error == kFcomSuccess && accepted)
                error = scan.Neighbourhood(
                    x, y, [&](std::int32_t xx, std::int32_t yy, float s1, float s2) {
                        // Lifts a weaker third-stage score by the other two, but not past 1.3, so
                        // it cannot overtake one already above that. With s0 = s1 = 1.5, s2 = 1.0
                        // becomes 1.2, and s2 = 1.25 would be 1.45 and is cut to 1.3.
                        const float score = s2 > 1.3f ? s2 : std::min(s2 + (s0 + s1) / 15.0f, 1.3f);
                        return AppendCandidate(&end, float(yy) + 6.5f, float(xx) + 6.5f, 1.0f,
                                               score, s0, s1);
                    });
        }
    releaseFcomImage(&mask);
    // Hits have scale 1, so the image itself serves as the only level.
    if (error == kFcomSuccess) error = finishCandidates(image, 1, kCropMergeFactor, &list);
    if (error != kFcomSuccess) {
        freeCandidateNodes(list);
        return error;
    }
    *first = list;
    return kFcomSuccess;
}

FCOMError iFace_FCOM_DetectRedEye(FcomInstance* instance, const FcomImageSet* rgbSet,
                                  const FcomImageSet*, SFCOMEyeList* out) {
    NotifyFCOMProgress(instance, 0, 100);
    if (!out) {
        ReportFCOMError(instance, kFcomRedEyeInvalid, kFile, "[out_EyeList] is NULL.");
        return kFcomRedEyeInvalid;
    }
    // Cleared before the remaining checks, so every later failure leaves an empty list that can be
    // released.
    out->count = 0;
    out->items = nullptr;
    if (!rgbSet) {
        ReportFCOMError(instance, kFcomRedEyeInvalid, kFile,
                        "[in_RGBImage] or [in_YImage] is NULL.");
        return kFcomRedEyeInvalid;
    }
    if (!rgbSet->scales || !rgbSet->images || rgbSet->count < 5) {
        ReportFCOMError(instance, kFcomRedEyeInvalid, kFile, "[in_RGBImage] is invalid.");
        return kFcomRedEyeInvalid;
    }
    RedEyeClassifiers classifiers{};
    if (!LoadStages(&classifiers)) return kFcomRedEyeOutOfMemory;
    SFCOMCandidateNode* list = nullptr;
    FCOMError error = detectRedeyeCandidates(rgbSet, &classifiers, &list, 1, kPyramidMergeFactor);
    if (error == kFcomSuccess) error = refineCandidates(rgbSet->images, &classifiers, &list);
    // Freed before the error is looked at, so success and failure share this one release.
    for (BoostedClassifier* stage : classifiers.stage) FreeBoostedClassifier(stage);
    if (error != kFcomSuccess) {
        // The list is null if the pyramid scan failed, but still holds candidates if the
        // refinement did.
        freeCandidateNodes(list);
        ReportFCOMError(instance, error, kFile, "detectRedeyeCandidates");
        return error;
    }
    const std::int32_t count = CountCandidates(list);
    SFCOMRedEyeCandidate* array = nullptr;
    // With no candidates nothing is allocated, and the sorter is called with a null array and a
    // count of 0.
    if (count > 0) {
        array = static_cast<SFCOMRedEyeCandidate*>(
            DetectAllocArray(std::size_t(count), sizeof(SFCOMRedEyeCandidate)));
        if (!array) {
            freeCandidateNodes(list);
            ReportFCOMError(instance, kFcomRedEyeOutOfMemory, kFile, "malloc failure");
            return kFcomRedEyeOutOfMemory;
        }
    }
    std::int32_t i = 0;
    // Walks the same nodes that were counted, so i stays below count. The array record takes x
    // before y, the reverse of the list node.
    for (const SFCOMCandidateNode* node = list; !IsEnd(node); node = node->next, ++i)
        array[i] =
            SFCOMRedEyeCandidate{node->x,         node->y,           node->scale,      node->score,
                                 node->skinShare, node->stage1Score, node->stage2Score};
    error = makeRedEyeList(array, count, out);
    DetectFree(array);
    freeCandidateNodes(list);
    if (error != kFcomSuccess) {
        out->count = 0;
        out->items = nullptr;
        return error;
    }
    // The closing progress call is made on success only.
    NotifyFCOMProgress(instance, 100, 100);
    return kFcomSuccess;
}

FCOMError iFace_FCOM_ReleaseEyeList(FcomInstance*, SFCOMEyeList* list) {
    if (!list) return kFcomSuccess;
    DetectFree(list->items);
    // The count is left as it was, so after a release it must not be used to index items.
    list->items = nullptr;
    return kFcomSuccess;
}

}  // namespace irisweep
