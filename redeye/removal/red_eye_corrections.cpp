// The correction list: every corrected face with a private copy of its eye edit records, the
// rebuild of an image from the active ones, and the undo of the last corrections.
#include <cstdlib>
#include <cstring>

#include "correct/eye_memory.h"
#include "correct/redeye_correct.h"
#include "removal/red_eye_removal_imp.h"

namespace irisweep {
namespace {

// Gives the k-th of a record's four planes, k from 0 to 3 without a check. Freeing and copying
// both go through it, so a new plane has to be added here and to the bounds of their loops.
EyePlane* Planes(EyeEditRecord* r, int k) {
    EyePlane* planes[4] = {&r->mask, &r->sourceMask, &r->brightPlane, &r->redPlane};
    return planes[k];
}

// Frees the plane buffers of both eyes first, since the record array holds only pointers to them.
// The node is not unlinked: the caller repairs the list. The edit data is null where its
// allocation failed after the node was appended.
void FreeNode(RedEyeCorrectInfoData* node) {
    auto* edits = static_cast<EyeEditRecord*>(node->editData);
    if (edits) {
        FreeEyeEditBuffers(&edits[0]);
        FreeEyeEditBuffers(&edits[1]);
    }
    std::free(edits);
    std::free(node);
}

}  // namespace

// Clears each pointer after freeing it, so a second call on the same record does not free a buffer
// twice. Planes without data are passed on too. The record itself and its other fields stay.
void FreeEyeEditBuffers(EyeEditRecord* record) {
    for (int k = 0; k < 4; ++k) {
        EyePlane* plane = Planes(record, k);
        FreeEditBuffer(plane->data);
        plane->data = nullptr;
    }
}

// Makes a deep copy: the plain fields by assignment, each plane that has data into a buffer of its
// own. The target's earlier buffers are overwritten, not freed, so the caller frees them first. On
// failure the target is left zeroed.
bool CopyEyeEditRecord(const EyeEditRecord& from, EyeEditRecord* to) {
    *to = from;
    // After the assignment the target points at the source's planes. All four are cleared before
    // the first allocation, so that a failure halfway frees only the copies made so far and not
    // the source's buffers.
    for (int k = 0; k < 4; ++k) Planes(to, k)->data = nullptr;
    // Needed only because Planes takes a non-const record; the source is not written.
    EyeEditRecord& source = const_cast<EyeEditRecord&>(from);
    for (int k = 0; k < 4; ++k) {
        const EyePlane* plane = Planes(&source, k);
        if (!plane->data) continue;
        const std::size_t bytes = EyePixels(plane->width, plane->height);
        auto* copy = static_cast<std::uint8_t*>(EyeAlloc(bytes));
        if (!copy) {
            FreeEyeEditBuffers(to);
            *to = EyeEditRecord{};
            return false;
        }
        std::memcpy(copy, plane->data, bytes);
        Planes(to, k)->data = copy;
    }
    return true;
}

// Links a zeroed node at the tail. Zeroed means that it ends the list, is not active and has no
// edit data, so a rebuild skips it until it is filled. Head and tail are either both null or both
// set.
std::int32_t CRedEyeRemovalImp::AppendCorrectionNode(RedEyeCorrectInfoData** out) {
    auto* node = static_cast<RedEyeCorrectInfoData*>(std::calloc(1, sizeof(RedEyeCorrectInfoData)));
    if (!node) return kRedEyeOutOfMemory;
    if (correctionTail_)
        correctionTail_->next = node;
    else
        correctionHead_ = node;
    correctionTail_ = node;
    ++correctionCount_;
    *out = node;
    return 0;
}

// Appends one node per record of the run, in the list's order. ReplanFaceEye relies on this to
// find a face's node: with 5 nodes in all and 2 from the last run, face 1 is at index 5 - 2 + 1 =
// 4.
std::int32_t CRedEyeRemovalImp::IPRF_SetRemovalInfo(DetectionList* list) {
    Log("CRedEyeRemovalImp::IPRF_SetRemovalInfo() ENTR\n");
    for (std::int32_t i = 0; i < list->count; ++i) list->records[i].usedFlag = 1;
    lastRunCount_ = list->count;
    for (std::int32_t i = 0; i < list->count; ++i) {
        const DetectionRecord& r = list->records[i];
        if (r.usedFlag != 1) continue;
        RedEyeCorrectInfoData* node = nullptr;
        if (AppendCorrectionNode(&node) != 0) return kRedEyeOutOfMemory;
        node->info = RedEyeInfoData{r.eye[0].pointX,
                                    r.eye[0].pointY,
                                    r.eye[1].pointX,
                                    r.eye[1].pointY,
                                    {r.eye[0].x, r.eye[0].y, r.eye[0].width, r.eye[0].height},
                                    {r.eye[1].x, r.eye[1].y, r.eye[1].width, r.eye[1].height}};
        node->active = 1;
        node->editDataSize = std::int32_t(2 * sizeof(EyeEditRecord));
        auto* edits = static_cast<EyeEditRecord*>(std::calloc(2, sizeof(EyeEditRecord)));
        if (!edits) return kRedEyeOutOfMemory;
        // Attached before the planes are copied, so that if a copy fails the node already owns
        // what was allocated and frees it later.
        node->editData = edits;
        // The correction planning keeps a pair of records per face (left eye, right eye); a
        // one-eyed face has only the record of its eye filled.
        const EyeEditRecord* pair = editRecords_ ? &editRecords_[2 * i] : nullptr;
        // Without planned edits the node keeps two zeroed records.
        if (!pair) continue;
        const bool left = r.kind == kDetectionLeftEyeOnly || r.kind == kDetectionBothEyes;
        const bool right = r.kind == kDetectionRightEyeOnly || r.kind == kDetectionBothEyes;
        if ((left && !CopyEyeEditRecord(pair[0], &edits[0])) ||
            (right && !CopyEyeEditRecord(pair[1], &edits[1])))
            return kRedEyeOutOfMemory;
    }
    Log("CRedEyeRemovalImp::IPRF_SetRemovalInfo() EXIT\n");
    return 0;
}

// Copies the picture to the output and applies the active nodes in list order, each edit reading
// and writing the output, so that later ones build on earlier ones. A null head therefore yields
// the unchanged picture.
std::int32_t CRedEyeRemovalImp::MakeRemovalImage(const RedEyeImageInfo* image,
                                                 RedEyeCorrectInfoData* head, void* output) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    Log("CRedEyeRemovalImp::MakeRemovalImage() ENTR\n");
    std::int32_t result = 0;
    if (!CheckArguments(image, output, &result)) return result;
    ReInitCRedEyeRemovalImp();
    CorrectImageInfo out{};
    IPRF_SetCorrectImageInfo(*image, &out);
    CopyRedEyeImage(*image, output);
    out.data = output;
    if (!head) Log("CRedEyeRemovalImp::Corretion Info Pointer is NULL(All deleted)\n");
    RedEyeLogCallback logFunction = log_ ? LogTextCallback : nullptr;
    for (RedEyeCorrectInfoData* node = head; node; node = node->next) {
        if (node->active != 1 || !node->editData) continue;
        const auto* edits = static_cast<const EyeEditRecord*>(node->editData);
        // An error does not stop the loop: the remaining eyes are still edited, and the last error
        // code is the one returned.
        for (int e = 0; e < 2; ++e)
            if (const std::int32_t code =
                    EditRedEyeImage(&out, &edits[e], 1, &out, logFunction, log_.get()))
                result = code;
    }
    if (result != 0) {
        Log("CRedEyeRemovalImp::MakeRemovalImage() EXIT(IWEditRedEyeImage() Error)\n");
        return result;
    }
    Log("CRedEyeRemovalImp::MakeRemovalImage() EXIT\n");
    return 0;
}

// Removes up to count nodes from the tail and returns how many went: with 3 nodes and a count of 5
// it returns 3. It leaves correctionCount_ alone, so callers subtract the result.
std::int32_t CRedEyeRemovalImp::DeleteLastCorrections(std::int32_t count) {
    std::int32_t removed = 0;
    // An empty list has nothing more to remove.
    for (; removed < count && correctionHead_; ++removed) {
        // The only node has no predecessor to become the tail, so both ends are cleared. The
        // continue still counts it as removed.
        if (correctionHead_ == correctionTail_) {
            FreeNode(correctionHead_);
            correctionHead_ = correctionTail_ = nullptr;
            continue;
        }
        // The list is linked forwards only, so each removal walks from the head to find the node
        // before the tail.
        RedEyeCorrectInfoData* before = correctionHead_;
        while (before->next != correctionTail_) before = before->next;
        before->next = nullptr;
        FreeNode(correctionTail_);
        correctionTail_ = before;
    }
    return removed;
}

// Drops the last count corrections and rebuilds the output from those left. A count of zero
// deletes nothing but still rebuilds; a negative one returns before the list is touched.
std::int32_t CRedEyeRemovalImp::CancelRedEyeRemoval(const RedEyeImageInfo* image,
                                                    std::int32_t count, void* output) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    Log("CRedEyeRemovalImp::CancelRedEyeRemoval() ENTR\n");
    std::int32_t result = 0;
    if (!CheckArguments(image, output, &result)) return result;
    if (count < 0) {
        Log("CRedEyeRemovalImp::Deletion Number is Illegal\n");
        return kRedEyeBadDeletionNumber;
    }
    ReInitCRedEyeRemovalImp();
    if (count == 0) {
        Log("CRedEyeRemovalImp::Deletion Number is Zero\n");
    } else {
        correctionCount_ -= DeleteLastCorrections(count);
        lastRunCount_ -= count;
    }
    CRedEyeRemoval* self = this;
    // The called function takes the red-eye lock again while it is held here, which works only
    // because the mutex is recursive.
    result = self->MakeRemovalImage(image, correctionHead_, output);
    Log("CRedEyeRemovalImp::CancelRedEyeRemoval() EXIT\n");
    return result;
}

// Returns the head of the object's own list, not a copy, so the nodes last only until a later call
// deletes them. If either count pointer is null neither count is written, but the head is still
// returned.
RedEyeCorrectInfoData* CRedEyeRemovalImp::GetRedEyeCorrectInfoData(std::int32_t* lastRunCount,
                                                                   std::int32_t* nodeCount) {
    std::lock_guard<std::recursive_mutex> guard(RedEyeLock());
    Log("CRedEyeRemovalImp::GetRedEyeCorrectInfoData() ENTR\n");
    if (lastRunCount && nodeCount) {
        *lastRunCount = lastRunCount_;
        *nodeCount = correctionCount_;
    } else {
        Log("CRedEyeRemovalImp::Numer of Correction Pointer is NULL\n");
    }
    if (!correctionHead_) Log("CRedEyeRemovalImp::Corretion Info Pointer is NULL\n");
    Log("CRedEyeRemovalImp::GetRedEyeCorrectInfoData() EXIT\n");
    return correctionHead_;
}

}  // namespace irisweep
