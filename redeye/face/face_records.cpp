/*
 * Stores face candidates in caller-owned lists of fixed capacity and thins out those that describe
 * the same face. Deleting takes two stages: a pass clears the live flag, the first word of an
 * item, and candidates_pack later closes the gaps. candidates_merge_overlaps runs three such
 * passes, over items of the same direction, of the same tilt class and of different classes, using
 * the rules in face_overlap. Slots are stepped by itemSize, so longer items that begin with a
 * FaceListItem work as well.
 */
#include "face/face_records.h"

#include <cstdio>
#include <cstring>

#include "support/detect_memory.h"

namespace irisweep {
namespace {

std::uint8_t* Slot(const CandidateList* list, std::int32_t index) {
    return static_cast<std::uint8_t*>(list->items) +
           static_cast<std::size_t>(index) * static_cast<std::size_t>(list->itemSize);
}

// Not the number of live items: this is the count, deleted items included, with a negative one
// read as 0.
std::int32_t LiveCount(const CandidateList* list) {
    return list->count > 0 ? list->count : 0;
}

FaceListItem* Face(const CandidateList* list, std::int32_t index) {
    return reinterpret_cast<FaceListItem*>(Slot(list, index));
}

// Of two items the one with the lower value loses its live flag; equal values: the later.
void LowerLoses(FaceListItem* earlier, FaceListItem* later, std::int64_t earlierValue,
                std::int64_t laterValue) {
    if (earlierValue > laterValue || earlierValue == laterValue)
        later->live = 0;
    else
        earlier->live = 0;
}

// The limit is a fifth of the summed box sides. Two faces at scale 512 have sides of 64, so it is
// 128 * 128 / 25 = 655: centres 25 pixels apart (625) are near, 26 (676) are not.
bool Near(const FaceListItem& a, const FaceListItem& b) {
    return face_overlap::SquaredCentreDistance(a, b) < face_overlap::SizeLimit(a, b, 25);
}

// The live flag is not looked at here: an item already beaten in this pass still knocks out weaker
// neighbours. Packing waits until after the loops so that the indices stay fixed.
void MergeSameDirection(CandidateList* list) {
    const std::int32_t n = LiveCount(list);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            FaceListItem* a = Face(list, i);
            FaceListItem* b = Face(list, j);
            if (a->direction != b->direction) continue;
            // Scales must differ by less than a factor of 2: 512 and 1024 are not compared.
            if (!(a->scale < 2 * b->scale && b->scale < 2 * a->scale) || !Near(*a, *b)) continue;
            LowerLoses(a, b, a->score, b->score);
        }
    candidates_pack(list);
}

// Direction and scale ratio no longer matter here, and 45 competes with -45, as 90 does with -90.
void MergeSameTiltClass(CandidateList* list) {
    const std::int32_t n = LiveCount(list);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            FaceListItem* a = Face(list, i);
            FaceListItem* b = Face(list, j);
            if (face_overlap::TiltClass(a->tilt) != face_overlap::TiltClass(b->tilt) ||
                !Near(*a, *b))
                continue;
            LowerLoses(a, b, a->score, b->score);
        }
    candidates_pack(list);
}

std::int64_t Combined(const FaceListItem& item) {
    return 5 * std::int64_t{item.score} + 2 * std::int64_t{item.verifyScore};
}

bool IsProfile(const FaceListItem& item) {
    return item.tilt == 90 || item.tilt == -90;
}

// A profile face that agrees with another face gives way to it, handing over its scores when
// they are the stronger.
void ProfileGivesWay(FaceListItem* profile, FaceListItem* other) {
    profile->live = 0;
    if (Combined(*profile) > Combined(*other)) {
        other->score = profile->score;
        other->verifyScore = profile->verifyScore;
    }
}

// Deleted items are skipped on each pair, unlike in the two passes before, and a survivor may
// carry scores inherited from a profile, so the order of pairs affects the outcome.
void MergeAcrossTiltClasses(CandidateList* list) {
    const std::int32_t n = LiveCount(list);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            FaceListItem* a = Face(list, i);
            FaceListItem* b = Face(list, j);
            if (!a->live || !b->live) continue;
            if (face_overlap::TiltClass(a->tilt) == face_overlap::TiltClass(b->tilt) ||
                !Near(*a, *b))
                continue;
            const bool useB = a->tilt == 90 || b->tilt == 90 || a->tilt == 45 || b->tilt == 45;
            // Landmarks must be closer than a tenth of the summed sides: the limit is 163 for two
            // 64-pixel faces, so 12 pixels (144) pass and 13 (169) do not.
            const bool agree = face_overlap::SquaredLandmarkDistance(*a, *b, useB) <
                                   face_overlap::SizeLimit(*a, *b, 100) &&
                               face_overlap::AnglesAgree(a->angle, b->angle);
            // Two profiles share a tilt class and were skipped above, so at most one of the pair
            // is a profile.
            if (agree && IsProfile(*a))
                ProfileGivesWay(a, b);
            else if (agree && IsProfile(*b))
                ProfileGivesWay(b, a);
            else
                LowerLoses(a, b, Combined(*a), Combined(*b));
        }
    candidates_pack(list);
}

}  // namespace

namespace face_overlap {

std::int64_t SquaredCentreDistance(const FaceListItem& a, const FaceListItem& b) {
    // Each position is cut to whole pixels before subtracting, so 31 and 32 count as one pixel
    // apart.
    const std::int64_t dx = a.centreX / 16 - b.centreX / 16;
    const std::int64_t dy = a.centreY / 16 - b.centreY / 16;
    return dx * dx + dy * dy;
}

std::int64_t SizeLimit(const FaceListItem& a, const FaceListItem& b, std::int64_t divisor) {
    // A scale of 0 never comes from the conversion; it is taken as the smallest face.
    const std::int64_t sa = a.scale ? 32768 / a.scale : 0;
    const std::int64_t sb = b.scale ? 32768 / b.scale : 0;
    return (sa + sb) * (sa + sb) / divisor;
}

std::int64_t SquaredLandmarkDistance(const FaceListItem& a, const FaceListItem& b, bool useB) {
    const std::int64_t dx =
        useB ? a.landmarkBX / 16 - b.landmarkBX / 16 : a.landmarkAX / 16 - b.landmarkAX / 16;
    const std::int64_t dy =
        useB ? a.landmarkBY / 16 - b.landmarkBY / 16 : a.landmarkAY / 16 - b.landmarkAY / 16;
    return dx * dx + dy * dy;
}

// For angles in steps of 30 from 0 to 330, only 0 and 330 have a neighbour across the wrap; the
// rest compare by plain difference.
bool AnglesAgree(std::int32_t first, std::int32_t second) {
    if (first == 0) return second == 330 || second <= 30;
    if (first == 330) return second >= 300 || second == 0;
    const std::int32_t d = second - first;
    return d <= 30 && d >= -30;
}

int TiltClass(std::int32_t tilt) {
    if (tilt == 0) return 0;
    return tilt == 45 || tilt == -45 ? 1 : 2;
}

}  // namespace face_overlap

void candidates_clear(CandidateList* list) {
    list->count = 0;
}

void* candidates_get(const CandidateList* list, std::int32_t index) {
    if (index < 0 || index >= list->capacity) return nullptr;
    return Slot(list, index);
}

std::int32_t candidates_append(CandidateList* list, const void* item) {
    const std::int32_t count = LiveCount(list);
    if (count >= list->capacity) {
        std::fputs("Warning in candidates_append: cannot append any more.\n", stdout);
        return -1;
    }
    std::uint8_t* slot = Slot(list, count);
    // memmove allows item to lie in the list itself. The slot's first word is then overwritten, so
    // a deleted item becomes live again.
    std::memmove(slot, item, static_cast<std::size_t>(list->itemSize));
    const std::uint32_t live = 1;
    std::memcpy(slot, &live, sizeof live);
    list->count = count + 1;
    return 0;
}

// Items are read at the source's itemSize and written at the destination's, so both lists need the
// same size. Pack the source first, or its deleted items come back.
std::int32_t candidates_copy(const CandidateList* source, CandidateList* destination) {
    const std::int32_t count = LiveCount(source);
    candidates_clear(destination);
    const bool fits = count <= destination->capacity;
    if (!fits) std::fputs("Warning in candidates_copy: not enough max_number.\n", stdout);
    const std::int32_t take = fits ? count : destination->capacity;
    for (std::int32_t i = 0; i < take; ++i) {
        // The source's live flag is not copied: append marks every copy live.
        candidates_append(destination, Slot(source, i));
    }
    return fits ? 0 : -1;
}

void candidates_pack(CandidateList* list) {
    const std::int32_t count = LiveCount(list);
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t live = 0;
        std::memcpy(&live, Slot(list, i), sizeof live);
        if (!live) continue;
        // kept never passes i, so a move only overwrites slots that were already read.
        if (kept != i)
            std::memmove(Slot(list, kept), Slot(list, i), static_cast<std::size_t>(list->itemSize));
        ++kept;
    }
    list->count = kept;
}

void candidates_remove_duplicates(CandidateList* list) {
    const std::int32_t n = LiveCount(list);
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t j = i + 1; j < n; ++j) {
            // An earlier item that is itself deleted still counts, so a run of equal items keeps
            // just its first.
            const FaceListItem* a = Face(list, i);
            FaceListItem* b = Face(list, j);
            if (a->centreX == b->centreX && a->centreY == b->centreY &&
                a->landmarkAX == b->landmarkAX && a->landmarkAY == b->landmarkAY &&
                a->landmarkBX == b->landmarkBX && a->landmarkBY == b->landmarkBY)
                b->live = 0;
        }
}

// Each pass packs, so the next starts with survivors only. The first pass also compares items
// deleted before this call, so pack beforehand if they should have no say.
void candidates_merge_overlaps(CandidateList* list, std::int32_t /*mode*/) {
    MergeSameDirection(list);
    MergeSameTiltClass(list);
    MergeAcrossTiltClasses(list);
}

void detector_free(void* block) {
    DetectFree(block);
}

}  // namespace irisweep
