// The red-eye object: construction, the automatic removal and its detection, conversion and
// correction steps.
#include "removal/red_eye_removal_imp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "correct/redeye_correct.h"
#include "detection/eye_redetection.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "removal/removal_detection_steps.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// Log prefix that IPRF_IWDetectRedEye passes to Step for its own steps and, through
// DetectEyesInFaces, for the face steps, so that one run reads as one method in the log.
constexpr const char* kAutoDriver = "CRedEyeRemovalImp::IPRF_IWDetectRedEye";

// Borrowed table of detection steps; null selects the defaults. It is written under RedEyeLock,
// and CurrentRemovalDetectionSteps reads it without locking, so its caller must already hold that
// lock, as RemovalRedEye does for its whole run.
const RemovalDetectionSteps* g_steps = nullptr;

// Depth code 0 gives one byte, 9 gives four, and every other code counts as two. PassThrough
// relies on this to size its copies.
std::size_t BytesPerSample(std::int32_t depthCode) {
    if (depthCode == 0) return 1;
    return depthCode == 9 ? 4 : 2;
}

// The point (0,0) stands for "no eye", so an eye really centred on the top left pixel would count
// as missing. One zero coordinate is still a valid point: (0,7) is set.
bool PointSet(const std::int32_t point[2]) {
    return point[0] != 0 || point[1] != 0;
}

// Copies one eye of a mask item into a detection record. The mask pixels are not copied: the
// record points into the item's own mask image, so eyeMaskList_ must stay unreleased until the
// correction has read it.
void FillDetectionEye(const SFCOMEyeMask& item, int e, DetectionEye* eye) {
    // An eye without a mask stays all zero: no point, no box.
    if (!PointSet(item.maskCenter[e])) return;
    // The box holds inclusive corners, hence the +1 for width and height: columns 10 to 19 give 19
    // - 10 + 1 = 10. The int8 cast on patchOnly keeps the sign of a negative byte when it is
    // widened.
    const std::int32_t* box = item.maskBox[e];
    *eye = DetectionEye{box[0],
                        box[1],
                        box[2] - box[0] + 1,
                        box[3] - box[1] + 1,
                        item.maskCenter[e][0],
                        item.maskCenter[e][1],
                        item.expectPos[e][0],
                        item.expectPos[e][1],
                        item.eyeScore[e],
                        std::int32_t(std::int8_t(item.patchOnly[e])),
                        static_cast<std::uint8_t*>(item.maskImage[e].data)};
}

// Slot 0 is the left eye and slot 1 the right. Only the kind decides here; the eye's coordinates
// are not looked at.
bool PlansEye(const DetectionRecord& r, int e) {
    return r.kind == kDetectionBothEyes ||
           r.kind == (e == 0 ? kDetectionLeftEyeOnly : kDetectionRightEyeOnly);
}

// A pupil that two faces of the list carry (the face step finds one face twice with its eyes
// under other scores, or a neighbour's eye in a face's slot) is corrected by the first of them
// alone: a second plan would darken it again and spread over its rim and lids. Eye points
// within 3 px are one pupil. The later face's plan of it is emptied, so that the face is
// reported without that eye.
void LeaveSharedEyesToTheFirstFace(const DetectionList& list, EyeEditRecord* edits) {
    const auto same = [](const DetectionEye& a, const DetectionEye& b) {
        // The tolerance applies to each axis separately, so offsets of 3 in x and 3 in y still
        // match although the points lie more than 4 px apart.
        return std::abs(a.pointX - b.pointX) <= 3 && std::abs(a.pointY - b.pointY) <= 3;
    };
    // Starts at 1 because the first face has no earlier one to yield to. An eye is compared only
    // with earlier faces, so the two eyes of one face never cancel each other.
    for (std::int32_t i = 1; i < list.count; ++i)
        for (int e = 0; e < 2; ++e) {
            const DetectionRecord& r = list.records[i];
            // Each record owns two neighbouring plans, found at 2 * i + e: the right eye of record
            // 3 uses slot 7. Records and plans must therefore keep the same order.
            EyeEditRecord& edit = edits[2 * i + e];
            if (!PlansEye(r, e) || !CorrectsSomething(edit)) continue;
            // An earlier eye counts only while its plan still corrects something. With pupils at x
            // = 100, 103 and 106 in three faces and equal y, the second yields to the first; the
            // third is 6 px from the first, and its match with the emptied second no longer
            // counts, so it keeps its plan.
            bool shared = false;
            for (std::int32_t j = 0; j < i && !shared; ++j)
                for (int k = 0; k < 2 && !shared; ++k)
                    shared = PlansEye(list.records[j], k) && CorrectsSomething(edits[2 * j + k]) &&
                             same(list.records[j].eye[k], r.eye[e]);
            if (!shared) continue;
            FreeEyeEditBuffers(&edit);
            // Clearing the record makes CorrectsSomething false for it, which is how later
            // comparisons here and DropEyesCorrectingNothing see that the eye is gone.
            edit = EyeEditRecord{};
        }
}

}  // namespace

// The initialiser is positional, so the order of these functions must follow the order of the
// members of RemovalDetectionSteps.
RemovalDetectionSteps DefaultRemovalDetectionSteps() {
    return RemovalDetectionSteps{iFace_FCOM_CreateMultiResoImage, iFace_FCOM_DetectRedEye,
                                 iFace_FCOM_DetectFaceEye,        iFace_FCOM_ReDetectRedEye,
                                 iFace_FCOM_CreateMaskImage,      SuppressCornerOfEye};
}

const RemovalDetectionSteps& CurrentRemovalDetectionSteps() {
    static const RemovalDetectionSteps defaults = DefaultRemovalDetectionSteps();
    return g_steps ? *g_steps : defaults;
}

// Keeps the pointer and not a copy, so the table must outlive its use; passing null brings the
// defaults back. Taking the lock makes a call from another thread wait until a running removal has
// ended.
void SetRemovalDetectionSteps(const RemovalDetectionSteps* steps) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    g_steps = steps;
}

// Splits the packed type into bit fields. For example 0x10220 gives depth code 0, three channels
// (0x20 takes the default case), layout 0x200 and sequence 0x10000, with alignment and row order
// 0. Apart from the depth code and the channel count, the fields stay in their original bit
// positions, so they are compared with unshifted constants.
void ImageTypeDecoder::Decode(std::uint32_t type) {
    depthCode = std::int32_t(type & 0xF);
    switch (type & 0xF0) {
        case 0x00:
            channels = 1;
            break;
        case 0x10:
            channels = 2;
            break;
        case 0x30:
            channels = 4;
            break;
        default:
            channels = 3;
            break;
    }
    layout = std::int32_t(type & 0xFF00);
    sequence = std::int32_t(type & 0xF0000);
    alignment = std::int32_t(type & 0xF00000);
    rowOrder = std::int32_t(type & 0xF000000);
}

// Both sides must lie within 32 to 10800 and the longer may be at most 5.859375 times the shorter,
// limits included: 3000 x 512 is exactly at the ratio and passes, 3001 x 512 does not. The lower
// bound also keeps the division away from zero.
bool CheckImageSizeAndAspect(const FcomImage& image) {
    const std::int32_t w = image.width, h = image.height;
    if (w < 32 || w > 10800 || h < 32 || h > 10800) return false;
    return double(std::max(w, h)) / double(std::min(w, h)) <= 5.859375;
}

CRedEyeRemoval::CRedEyeRemoval() = default;
CRedEyeRemoval::CRedEyeRemoval(const CRedEyeRemoval&) = default;
CRedEyeRemoval::~CRedEyeRemoval() = default;

// The caller owns the object, and gets null if there is no memory for it.
CRedEyeRemoval* CRedEyeRemoval::CreateInstance(bool logging, const char* logPath) {
    return new (std::nothrow) CRedEyeRemovalImp(logging, logPath);
}

CRedEyeRemovalImp::CRedEyeRemovalImp(bool logging, const char* path) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    // If the log cannot be allocated, log_ stays null and the object works without logging, since
    // Log and Step test the pointer before use.
    if (logging) log_.reset(new (std::nothrow) RedEyeLogFile(path));
    if (log_) log_->CheckSize();
    Log("===================== CRedEyeRemoval_Log_Start =====================\n");
    Log("CRedEyeRemovalImp::CRedEyeRemovalImp() ENTR\n");
}

// The closing lines can still be logged here because log_ is a member and is destroyed only after
// this body has run.
CRedEyeRemovalImp::~CRedEyeRemovalImp() {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    FreeEditRecords();
    while (correctionHead_) DeleteLastCorrections(1);
    correctionCount_ = 0;
    std::free(faces_);
    Log("CRedEyeRemovalImp::~CRedEyeRemovalImp() EXIT\n");
    Log("====================== CRedEyeRemoval_Log_End ======================\n");
}

void CRedEyeRemovalImp::Log(const char* line) const {
    if (log_) log_->WriteText(line);
}

// Writes one line about a step: prefix P, step S and what "START" become "P() EXIT(S() START)".
// The early return avoids building strings when there is no log.
void CRedEyeRemovalImp::Step(const char* prefix, const char* step, const char* what) const {
    if (!log_) return;
    log_->WriteText((std::string(prefix) + "() EXIT(" + step + "() " + what + ")\n").c_str());
}

// Frees the buffers of each plan before the array that holds them. It walks editCount_ slots, so
// that count must still match the allocation when this runs; ReInitCRedEyeRemovalImp therefore
// resets it only afterwards.
void CRedEyeRemovalImp::FreeEditRecords() {
    for (std::int32_t i = 0; editRecords_ && i < editCount_; ++i)
        FreeEyeEditBuffers(&editRecords_[i]);
    std::free(editRecords_);
    editRecords_ = nullptr;
}

// Puts the per-run state back to empty. The counts must be zero because IPRF_ConvertDetecteData
// adds to them. The detection handles are merely overwritten, not released, so the previous run
// has to have gone through ReleaseDetection. lastRunCount_ keeps its old value, which
// GetRedEyeInfoData hides while faces_ is null.
void CRedEyeRemovalImp::ReInitCRedEyeRemovalImp() {
    FreeEditRecords();
    std::free(faces_);
    faces_ = nullptr;
    detectionCount_ = editCount_ = 0;
    instance_ = nullptr;
    multiReso_ = yImage_ = FcomImageSet{};
    redEyeList_ = SFCOMEyeList{};
    faceEyeList_ = SFCOMFaceEyeList{};
    eyeMaskList_ = SFCOMEyeMaskList{};
}

// Writes to result only on failure. RemovalRedEye calls this before resetting anything, so a call
// with a null argument leaves the faces of the previous run available.
bool CRedEyeRemovalImp::CheckArguments(const RedEyeImageInfo* image, void* output,
                                       std::int32_t* result) const {
    if (!image || !image->pixels) {
        Log("CRedEyeRemovalImp::Input Image Pointer is NULL\n");
        *result = kRedEyeNoImage;
        return false;
    }
    if (!output) {
        Log("CRedEyeRemovalImp::Output Image Pointer is NULL\n");
        *result = kRedEyeNoOutput;
        return false;
    }
    return true;
}

// The whole value is compared, so a type with any alignment, row order or other depth bit set is
// unsupported and goes to PassThrough instead.
bool CRedEyeRemovalImp::SupportedType(std::uint32_t type) const {
    // 8-bit RGB or BGR, interleaved or as plane pointers; BGR is refused later by the detection.
    return type == 0x120 || type == 0x10120 || type == 0x220 || type == 0x10220;
}

// Copies an unsupported picture unchanged, using the channels and depth that decoder_ holds, so
// Decode must have run for this image. A 100 x 50 picture with four channels and depth code 9
// takes 100 * 50 * 4 = 20000 bytes per channel and 80000 in all.
void CRedEyeRemovalImp::PassThrough(const RedEyeImageInfo& image, void* output) const {
    if (image.pixels == output) return;
    const std::size_t plane =
        std::size_t(image.width) * std::size_t(image.height) * BytesPerSample(decoder_.depthCode);
    const std::size_t channels = std::size_t(decoder_.channels);
    if (decoder_.sequence == 0) {
        // memmove, because input and output may be different pointers into overlapping memory.
        std::memmove(output, image.pixels, plane * channels);
    } else if (decoder_.sequence == kSequencePlanes) {
        auto* const* from = static_cast<std::uint8_t* const*>(image.pixels);
        auto* const* to = static_cast<std::uint8_t* const*>(output);
        for (std::size_t c = 0; c < channels; ++c)
            if (from[c] != to[c]) std::memmove(to[c], from[c], plane);
    }
    // Other sequences hold no flat pixels or plane pointers to copy: the output is left.
}

// Puts the unedited picture into the output before any detection, so the caller has a full image
// even when no eye is found. It assumes three channels of one byte, which SupportedType has
// ensured; PassThrough handles the general case.
void CRedEyeRemovalImp::CopyRedEyeImage(const RedEyeImageInfo& image, void* output) const {
    if (image.pixels == output) return;
    const std::size_t plane = std::size_t(image.width) * std::size_t(image.height);
    if ((image.imageType & 0xF0000) == std::uint32_t(kSequencePlanes)) {
        auto* const* from = static_cast<std::uint8_t* const*>(image.pixels);
        auto* const* to = static_cast<std::uint8_t* const*>(output);
        // A caller may share single planes between input and output; those need no copy.
        for (int c = 0; c < 3; ++c)
            if (from[c] != to[c]) std::memmove(to[c], from[c], plane);
    } else {
        std::memmove(output, image.pixels, 3 * plane);
    }
}

// Describes the caller's picture to the detection without copying it: data is the caller's own
// pointer, which for planes is the array of plane pointers. It always returns 0.
std::int32_t CRedEyeRemovalImp::IPRF_SetDetectImageInfo(const RedEyeImageInfo& image,
                                                        FcomImage* out) {
    decoder_.Decode(image.imageType);
    *out = FcomImage{};
    out->width = image.width;
    out->height = image.height;
    out->channels = decoder_.channels;
    out->data = image.pixels;
    out->dataType = kFCOMDataTypeByte;
    const bool bgr = decoder_.layout == kLayoutBgr;
    if (decoder_.sequence == 0) {
        // An interleaved row holds all channels, so 640 pixels of three bytes give a stride of
        // 1920; in planes each row holds one channel and the stride is the width. Any other
        // sequence leaves stride and order at zero.
        out->stride = decoder_.channels * image.width;
        out->dataOrder = bgr ? kFcomOrderBgr : kFcomOrderRgb;
    } else if (decoder_.sequence == kSequencePlanes) {
        out->stride = image.width;
        out->dataOrder = bgr ? kFcomOrderBgrPlanes : kFcomOrderRgbPlanes;
    }
    switch (decoder_.layout) {
        // These two layouts share one colour code; the difference between RGB and BGR travels in
        // dataOrder instead.
        case 0x100:
        case 0x200:
            out->colorCode = 1;
            break;
        case 0x1200:
            out->colorCode = 2;
            break;
        case 0x400:
            out->colorCode = 3;
            break;
        case 0x300:
            out->colorCode = 6;
            break;
        case 0x000:
            out->colorCode = 7;
            break;
        default:
            out->colorCode = 0;
            break;
    }
    return 0;
}

// The callbacks carry the raw log pointer as their context, so the log must live as long as the
// instance. Without a log they stay null.
FCOMError CRedEyeRemovalImp::CreateInstance() {
    FcomInstance callbacks{};
    if (log_)
        callbacks = FcomInstance{LogTextCallback, log_.get(), LogProgressCallback, log_.get()};
    return iFace_FCOM_CreateInstance(&callbacks, &instance_);
}

// Ends a detection run, successful or not. The lists and image sets are released first because
// those calls take the instance, which is deleted last; if none was created, an empty local one
// stands in. Afterwards the mask pointers held in detection records and the pyramid read by
// SceneOf must no longer be used.
void CRedEyeRemovalImp::ReleaseDetection(bool cutSets) {
    FcomInstance none{};
    FcomInstance* instance = instance_ ? instance_ : &none;
    iFace_FCOM_ReleaseEyeMaskList(instance, &eyeMaskList_);
    iFace_FCOM_ReleaseFaceEyeList(instance, &faceEyeList_);
    iFace_FCOM_ReleaseEyeList(instance, &redEyeList_);
    redEyeList_.count = 0;
    iFace_FCOM_ReleaseImageSet(instance, &yImage_);
    iFace_FCOM_ReleaseImageSet(instance, &multiReso_);
    multiReso_.count = yImage_.count = 0;
    if (cutSets) {
        iFace_FCOM_ReleaseImageSet(instance, &cutYImage_);
        iFace_FCOM_ReleaseImageSet(instance, &cutMultiReso_);
        cutMultiReso_.count = cutYImage_.count = 0;
    }
    iFace_FCOM_DeleteInstance(&instance_);
}

// Second half of the detection: searches the eyes again inside the faces found, builds their masks
// in eyeMaskList_ and then runs the corner check on them. On an error it returns without releasing
// anything; that is left to the caller.
FCOMError CRedEyeRemovalImp::DetectEyesInFaces(const char* prefix, const FcomImage& source,
                                               FcomImageSet* set) {
    const RemovalDetectionSteps& steps = CurrentRemovalDetectionSteps();
    iFace_FCOM_FPTPControlSwitch(instance_, 0);
    Step(prefix, "iFace_FCOM_FPTPControlSetData", "START");
    iFace_FCOM_FPTPControlSetData(instance_, 10, 10, 4, 1, 1.0f, 1.0f);
    Step(prefix, "iFace_FCOM_FPTPControlSetData", "END");
    Step(prefix, "Face_FCOM_ReDetectRedEye", "START");
    FCOMError error = steps.reDetectRedEye(instance_, &source, set, &faceEyeList_);
    if (error != kFcomSuccess) {
        Step(prefix, "Face_FCOM_ReDetectRedEye", "Error");
        return error;
    }
    Step(prefix, "iFace_FCOM_ReDetectRedEye", "END");
    Step(prefix, "iFace_FCOM_CreateMaskImage", "START");
    error = steps.createMaskImage(instance_, &source, set, &faceEyeList_, &eyeMaskList_);
    if (error != kFcomSuccess) {
        Step(prefix, "iFace_FCOM_CreateMaskImage", "Error");
        return error;
    }
    Step(prefix, "iFace_FCOM_CreateMaskImage", "END");
    // Keeps the scores as the mask step left them, item after item, because the corner check gets
    // the list in modifiable form. This must stay ahead of that call.
    scoresBeforeCornerCheck_.clear();
    for (std::int32_t i = 0; i < eyeMaskList_.count; ++i)
        scoresBeforeCornerCheck_.insert(scoresBeforeCornerCheck_.end(),
                                        std::begin(eyeMaskList_.items[i].eyeScore),
                                        std::end(eyeMaskList_.items[i].eyeScore));
    Step(prefix, "SuppressCornerOfEye", "START");
    // The check is the left operand of && so that it runs even without a log; swapping the two
    // would skip it whenever logging is off.
    if (steps.suppressCornerOfEye(&source, &eyeMaskList_) && log_)
        log_->WriteText(
            (std::string(prefix) + "() EXIT(SuppressCornerOfEye() Detected CornerOfEye\n").c_str());
    Step(prefix, "SuppressCornerOfEye", "END");
    return kFcomSuccess;
}

// Runs the steps in order, each feeding the next: pyramid, red-eye candidates, faces, then eyes
// and masks. On an error everything is released before returning. On success the instance and
// lists stay open, since conversion and correction still read the masks and the pyramid, and
// RemovalRedEye releases them.
FCOMError CRedEyeRemovalImp::IPRF_IWDetectRedEye(const FcomImage& source) {
    const char* p = kAutoDriver;
    const RemovalDetectionSteps& steps = CurrentRemovalDetectionSteps();
    Step(p, "iFace_FCOM_CreateInstance", "START");
    FCOMError error = CreateInstance();
    // Captures error by reference, so it returns the code of whichever step has just failed.
    const auto fail = [&](const char* step) {
        Step(p, step, "Error");
        ReleaseDetection(false);
        return error;
    };
    if (error != kFcomSuccess) return fail("iFace_FCOM_CreateInstance");
    Step(p, "iFace_FCOM_CreateInstance", "END");
    Step(p, "iFace_FCOM_CreateMultiResoImage", "START");
    error = steps.createMultiResoImage(instance_, &source, nullptr, &multiReso_, &yImage_);
    if (error != kFcomSuccess) return fail("iFace_FCOM_CreateMultiResoImage");
    Step(p, "iFace_FCOM_CreateMultiResoImage", "END");
    Step(p, "iFace_FCOM_DetectRedEye", "START");
    error = steps.detectRedEye(instance_, &multiReso_, &yImage_, &redEyeList_);
    if (error != kFcomSuccess) return fail("iFace_FCOM_DetectRedEye");
    Step(p, "iFace_FCOM_DetectRedEye", "END");
    // Finding nothing is a success. eyeMaskList_ is still empty from the reset at the start of the
    // run, and that is how RemovalRedEye recognises it.
    if (redEyeList_.count == 0) {
        Log("CRedEyeRemovalImp::IPRF_IWDetectRedEye() EXIT(Not Found RedEye List)\n");
        return kFcomSuccess;
    }
    Step(p, "iFace_FCOM_DetectFaceEye", "START");
    error = steps.detectFaceEye(instance_, &multiReso_, &yImage_, &redEyeList_, &faceEyeList_);
    if (error != kFcomSuccess) return fail("iFace_FCOM_DetectFaceEye");
    Step(p, "iFace_FCOM_DetectFaceEye", "END");
    if (faceEyeList_.count == 0) {
        Log("CRedEyeRemovalImp::IPRF_IWDetectRedEye() EXIT(Not Found FaceEye List)\n");
        return kFcomSuccess;
    }
    error = DetectEyesInFaces(p, source, &multiReso_);
    if (error != kFcomSuccess) ReleaseDetection(false);
    return error;
}

// Turns the mask list into a compact array of detection records in two passes: the first picks a
// kind for each item and counts those to keep, the second allocates nothing and fills the records.
// The array goes to the caller through list, and RemovalRedEye frees it.
std::int32_t CRedEyeRemovalImp::IPRF_ConvertDetecteData(DetectionList* list) {
    std::vector<std::int32_t> kinds;
    // A failed allocation becomes an error code here, so that it reaches the caller like the other
    // failures instead of as an exception.
    try {
        kinds.assign(std::size_t(std::max(eyeMaskList_.count, 0)), 0);
    } catch (const std::bad_alloc&) {
        return kRedEyeOutOfMemory;
    }
    for (std::int32_t i = 0; i < eyeMaskList_.count; ++i) {
        const SFCOMEyeMask& item = eyeMaskList_.items[i];
        const bool left = PointSet(item.maskCenter[0]), right = PointSet(item.maskCenter[1]);
        std::int32_t kind = 0;
        // With profile 0 an item needs both eyes; one eye alone leaves kind at 0 and the item is
        // skipped. With any other profile value a single eye is accepted.
        if (item.profile == 0) {
            if (!left)
                Log("CRedEyeRemovalImp::Only Left Eye Detection -> Besides [ for Red-Eye "
                    "Correction ] \n");
            else if (!right)
                Log("CRedEyeRemovalImp::Only Right Eye Detection -> Besides [ for Red-Eye "
                    "Correction ] \n");
            else
                kind = kDetectionBothEyes;
        } else if (!left) {
            Log("CRedEyeRemovalImp::Only Left Eye Detection & Side Face Engine Detection \n");
            kind = kDetectionRightEyeOnly;
        } else if (!right) {
            Log("CRedEyeRemovalImp::Only Right Eye Detection & Side Face Engine Detection \n");
            kind = kDetectionLeftEyeOnly;
        } else {
            kind = kDetectionBothEyes;
        }
        kinds[std::size_t(i)] = kind;
        if (kind) ++detectionCount_;
    }
    // No kept item is not an error: list stays empty and editCount_ stays 0, so the correction
    // returns without touching the output.
    if (detectionCount_ == 0) return 0;
    auto* records = static_cast<DetectionRecord*>(
        std::calloc(std::size_t(detectionCount_), sizeof(DetectionRecord)));
    if (!records) return kRedEyeOutOfMemory;
    list->count = detectionCount_;
    list->records = records;
    DetectionRecord* r = records;
    for (std::int32_t i = 0; i < eyeMaskList_.count; ++i) {
        // r advances only for kept items, so records are numbered without gaps while kinds is
        // indexed by mask item. If items 0 and 2 of three are kept, item 2 becomes record 1.
        if (!kinds[std::size_t(i)]) continue;
        const SFCOMEyeMask& item = eyeMaskList_.items[i];
        FillDetectionEye(item, 0, &r->eye[0]);
        FillDetectionEye(item, 1, &r->eye[1]);
        r->kind = kinds[std::size_t(i)];
        r->faceScore = item.faceScore;
        r->sizeFactor = item.scale;
        r->pairFlag = std::int8_t(item.detected);
        r->sideFaceFlag = item.profile;
        ++r;
        // Two plans are counted even for a record with one eye, which keeps the 2 * i + e indexing
        // valid. Two kept records give four plans.
        editCount_ += 2;
    }
    return 0;
}

// Translates the packed type into the codes of the correction. Of the types SupportedType lets
// through, layout 0x200 gives colour order 1 and layout 0x100 falls to the default 0.
void CRedEyeRemovalImp::IPRF_SetCorrectImageInfo(const RedEyeImageInfo& image,
                                                 CorrectImageInfo* out) const {
    const std::uint32_t sequence = image.imageType & 0xF0000, layout = image.imageType & 0xFF00;
    *out = CorrectImageInfo{image.pixels, image.width, image.height, image.width, 0, 0};
    out->planar = sequence == 0x10000 ? 1 : (sequence == 0x20000 ? 2 : 0);
    switch (layout) {
        case 0x200:
            out->colorOrder = 1;
            break;
        case 0x000:
            out->colorOrder = 2;
            break;
        case 0x300:
            out->colorOrder = 3;
            break;
        case 0x400:
            out->colorOrder = 4;
            break;
        case 0x500:
            out->colorOrder = 5;
            break;
        case 0x600:
            out->colorOrder = 6;
            break;
        case 0x700:
            out->colorOrder = 7;
            break;
        case 0x1000:
            out->colorOrder = 8;
            break;
        case 0x1100:
            out->colorOrder = 9;
            break;
        case 0x1200:
            out->colorOrder = 10;
            break;
        default:
            out->colorOrder = 0;
            break;
    }
}

// The result borrows the pixels of the pyramid level, so it is valid only until ReleaseDetection.
CorrectImageInfo CRedEyeRemovalImp::SceneOf(const CorrectImageInfo& target) const {
    // The scene statistics come from the pyramid's first level, or from the picture itself when
    // no pyramid was made (a touched eye in a picture the detection refused).
    if (!(multiReso_.count > 0 && multiReso_.images)) return target;
    const FcomImage& level = multiReso_.images[0];
    // Splits the data order into two separate flags: 1 gives 0 and 0, 2 gives 0 and 1, 3 gives 1
    // and 0, and 4 gives 1 and 1.
    const std::int32_t order = level.dataOrder;
    return CorrectImageInfo{level.data,
                            level.width,
                            level.height,
                            level.stride,
                            order == 1 || order == 2 ? 0 : 1,
                            order == 1 || order == 3 ? 0 : 1};
}

// Works in two phases: RedeyeAutoCorrect fills one plan per eye, then EditRedEyeImage applies the
// plans to the output. Both the plans and their buffers stay in editRecords_ after the call, on
// errors too, until the next run or the destructor frees them.
std::int32_t CRedEyeRemovalImp::IPRF_IWCorrectRedEye(const CorrectImageInfo& target,
                                                     const DetectionList& list, void* output) {
    RedEyeLogCallback logFunction = log_ ? LogTextCallback : nullptr;
    void* context = log_.get();
    const CorrectImageInfo scene = SceneOf(target);
    CorrectImageInfo out = target;
    out.data = output;
    if (editCount_ == 0) return 0;
    // Zeroed memory matters: a slot that receives no plan has size 0 and so counts as correcting
    // nothing.
    editRecords_ =
        static_cast<EyeEditRecord*>(std::calloc(std::size_t(editCount_), sizeof(EyeEditRecord)));
    if (!editRecords_) return kRedEyeOutOfMemory;
    std::int32_t code =
        RedeyeAutoCorrect(&target, &scene, editRecords_, &list, logFunction, context);
    if (code != 0) {
        Log("CRedEyeRemovalImp::IPRF_IWCorrectRedEye() EXIT(IWRedeyeCorrect() Error)\n");
        return code;
    }
    // Has to come between planning and editing: before it there are no plans to compare, and after
    // the edit a shared pupil would already have been corrected twice.
    LeaveSharedEyesToTheFirstFace(list, editRecords_);
    code = EditRedEyeImage(&target, editRecords_, editCount_, &out, logFunction, context);
    if (code != 0) {
        Log("CRedEyeRemovalImp::IPRF_IWCorrectRedEye() EXIT(IWEditRedEyeImage() Error)\n");
        return code;
    }
    return 0;
}

// Copies the points and boxes of the remaining records into faces_, which outlives the run, while
// the records themselves are freed at its end. It must follow DropEyesCorrectingNothing, which
// makes detectionCount_ equal list->count and zeroes dropped eyes, so a missing eye is reported as
// all zeros.
std::int32_t CRedEyeRemovalImp::IPRF_SetDetectInfo(DetectionList* list) {
    Log("CRedEyeRemovalImp::IPRF_SetDetectInfo() ENTR\n");
    for (std::int32_t i = 0; i < list->count; ++i) list->records[i].usedFlag = 1;
    lastRunCount_ = detectionCount_;
    if (detectionCount_ != 0) {
        faces_ = static_cast<RedEyeInfoData*>(
            std::calloc(std::size_t(detectionCount_), sizeof(RedEyeInfoData)));
        if (!faces_) return kRedEyeOutOfMemory;
        for (std::int32_t i = 0; i < list->count; ++i) {
            const DetectionRecord& r = list->records[i];
            faces_[i] = RedEyeInfoData{r.eye[0].pointX,
                                       r.eye[0].pointY,
                                       r.eye[1].pointX,
                                       r.eye[1].pointY,
                                       {r.eye[0].x, r.eye[0].y, r.eye[0].width, r.eye[0].height},
                                       {r.eye[1].x, r.eye[1].y, r.eye[1].width, r.eye[1].height}};
        }
    }
    Log("CRedEyeRemovalImp::IPRF_SetDetectInfo() EXIT\n");
    return 0;
}

// Combines the error code with a stage bit pattern by OR, so that the returned value also tells
// which stage failed. The cleanup is left to RemovalRedEye.
std::int32_t CRedEyeRemovalImp::FinishRun(const RedEyeImageInfo& image, void* output,
                                          DetectionList* list) {
    const std::int32_t code = IPRF_ConvertDetecteData(list);
    if (code != 0) {
        Log("CRedEyeRemovalImp::RemovalRedEyeManual() ERROR\n");
        return code | kRedEyeStageConversion;
    }
    return CorrectAndRecord(image, output, list);
}

std::int32_t CRedEyeRemovalImp::CorrectAndRecord(const RedEyeImageInfo& image, void* output,
                                                 DetectionList* list) {
    CorrectImageInfo target{};
    IPRF_SetCorrectImageInfo(image, &target);
    const std::int32_t code = IPRF_IWCorrectRedEye(target, *list, output);
    if (code != 0) {
        Log("CRedEyeRemovalImp::RemovalRedEyeManual() ERROR\n");
        return code | kRedEyeStageCorrection;
    }
    // The order is fixed: the plans exist only after the correction, and the eyes that change
    // nothing must be dropped before the results are recorded, or they would be reported as
    // corrected.
    DropEyesCorrectingNothing(list);
    IPRF_SetDetectInfo(list);
    return IPRF_SetRemovalInfo(list);
}

// A plan counts only if it has a positive size, a mask and at least one nonzero weight; a mask
// full of zeros would change no pixel. The size and pointer are tested first so that the scan
// never reads a missing mask.
bool CorrectsSomething(const EyeEditRecord& record) {
    if (record.size <= 0 || !record.mask.data) return false;
    const std::size_t n = EyePixels(record.mask.width, record.mask.height);
    return std::any_of(record.mask.data, record.mask.data + n,
                       [](std::uint8_t weight) { return weight != 0; });
}

// Removes eyes without effect and closes the gaps in place, moving the plans together with their
// records. If record 1 of three is dropped, record 2 becomes record 1 and its plans move from
// slots 4 and 5 to 2 and 3. editCount_ keeps the allocated size, so FreeEditRecords still visits
// every slot.
void CRedEyeRemovalImp::DropEyesCorrectingNothing(DetectionList* list) {
    if (!editRecords_) return;
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < list->count; ++i) {
        // A copy, so the eyes and kind can be changed before the record is stored at its new,
        // possibly earlier, position.
        DetectionRecord r = list->records[i];
        EyeEditRecord* pair = &editRecords_[2 * i];
        const bool left = (r.kind == kDetectionLeftEyeOnly || r.kind == kDetectionBothEyes) &&
                          CorrectsSomething(pair[0]);
        const bool right = (r.kind == kDetectionRightEyeOnly || r.kind == kDetectionBothEyes) &&
                           CorrectsSomething(pair[1]);
        if (!left) r.eye[0] = DetectionEye{};
        if (!right) r.eye[1] = DetectionEye{};
        if (!left && !right) {
            Log("CRedEyeRemovalImp::Detection corrects no pixel -> not recorded\n");
            FreeEyeEditBuffers(&pair[0]);
            FreeEyeEditBuffers(&pair[1]);
            continue;
        }
        // The kind is narrowed to what is left: a record with both eyes whose right plan is empty
        // becomes a left-eye record.
        r.kind = left && right ? kDetectionBothEyes
                               : (left ? kDetectionLeftEyeOnly : kDetectionRightEyeOnly);
        if (kept != i) {
            editRecords_[2 * kept] = pair[0];
            editRecords_[2 * kept + 1] = pair[1];
            // The buffers now belong to the earlier slots. Clearing the old ones prevents two
            // plans from owning, and later freeing, the same memory.
            pair[0] = pair[1] = EyeEditRecord{};
        }
        list->records[kept++] = r;
    }
    list->count = detectionCount_ = kept;
}

// Runs one complete removal under the lock. Unsupported types and pictures outside the size limits
// are not errors: the output receives the unchanged picture and the result is 0. Failures in
// detection, conversion or correction return a code with the bits of their stage.
std::int32_t CRedEyeRemovalImp::RemovalRedEye(const RedEyeImageInfo* image, void* output) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    Log("CRedEyeRemovalImp::RemovalRedEye() ENTR\n");
    std::int32_t result = 0;
    if (!CheckArguments(image, output, &result)) return result;
    ReInitCRedEyeRemovalImp();
    DetectionList list{};
    FcomImage source{};
    decoder_.Decode(image->imageType);
    if (!SupportedType(image->imageType)) {
        PassThrough(*image, output);
        Log("CRedEyeRemovalImp::RemovalRedEye() EXIT\n");
    } else {
        CopyRedEyeImage(*image, output);
        IPRF_SetDetectImageInfo(*image, &source);
        bool detected = false;
        if (!CheckImageSizeAndAspect(source)) {
            Log("Warning::Image size or Aspect ratio is outside the range\n");
        } else {
            const FCOMError error = IPRF_IWDetectRedEye(source);
            // Nothing needs freeing on this path: IPRF_IWDetectRedEye has released the detection
            // itself and list has no records yet. The output already holds the unedited copy.
            if (error != kFcomSuccess) return std::int32_t(error | kRedEyeStageDetection);
            detected = true;
        }
        if (!detected || eyeMaskList_.count == 0) {
            Log("CRedEyeRemovalImp::RemovalRedEye() EXIT(Not Found RedEye)\n");
            lastRunCount_ = 0;
        } else {
            result = FinishRun(*image, output, &list);
            if (result == 0) Log("CRedEyeRemovalImp::RemovalRedEye() EXIT\n");
        }
    }
    // Must wait until FinishRun is done, because the records point into the eye masks and the
    // correction reads the pyramid.
    ReleaseDetection(false);
    std::free(list.records);
    return result;
}

// Returns the object's own array, not a copy. It stays valid until the next RemovalRedEye that
// passes the argument check, or until the object is destroyed, and the caller must not free it.
RedEyeInfoData* CRedEyeRemovalImp::GetRedEyeInfoData(std::int32_t* count) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    Log("CRedEyeRemovalImp::GetRedEyeInfoData() ENTR\n");
    if (!count)
        Log("CRedEyeRemovalImp::Numer of Detection Pointer is NULL\n");
    else
        *count = faces_ ? lastRunCount_ : 0;
    Log("CRedEyeRemovalImp::GetRedEyeInfoData() EXIT\n");
    return faces_;
}

}  // namespace irisweep
