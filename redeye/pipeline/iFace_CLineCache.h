// A ring of one-line images holding source lines that an engine asked for, so that a line
// fetched once is not fetched again while it is held. The cache fetches nothing itself: for
// source line r an engine calls GetLine(r) and, when that gives null, ReserveLine(r) and fills
// the returned image with line r. Replacement is strictly round robin in order of reservation;
// reserving a line that is held keeps its slot and moves the ring position there.
#pragma once

#include <cstdint>

#include "iFace_CImage.h"

namespace irisweep {

struct LineCacheSlot {
    std::uint32_t index;
    std::uint32_t line;   // all ones for none
    iFace_CImage* image;  // one line, owned by the cache
    std::uint32_t empty;  // 1 empty, 0 holding a line
};

struct iFace_CLineCache {
    iFace_IObject object;
    ImageInfo info;  // the whole image whose lines are cached
    LineCacheSlot* lastHit;
    LineCacheSlot* slots;
    std::uint32_t slotCount;
    std::uint32_t cacheMax;     // slots wanted from the next SetImageInfo on
    std::int32_t lastReserved;  // -1 after a clear
    LineCacheSlot** lineIndex;  // per image line: the slot holding it, or null
    std::uint32_t lineIndexSize;
};

iFace_CLineCache* new_iFace_CLineCache(const EngineEnv* env);
void delete_iFace_CLineCache(iFace_CLineCache* cache);
void iFace_CLineCache_SetCacheMax(iFace_CLineCache* cache, std::uint32_t count);
// Sizes the slots (to the maximum) and the index (to the height) and empties the cache; 7 when
// memory runs out.
EngineResult iFace_CLineCache_SetImageInfo(iFace_CLineCache* cache, const ImageInfo* info);
// The image holding the line, or null.
iFace_CImage* iFace_CLineCache_GetLine(iFace_CLineCache* cache, std::uint32_t line);
// The image of the slot that now stands for the line, for the caller to fill; null for a line
// not below the height or a cache without slots.
iFace_CImage* iFace_CLineCache_ReserveLine(iFace_CLineCache* cache, std::uint32_t line);
EngineResult iFace_CLineCache_CreateLineArray(iFace_CLineCache* cache);
void iFace_CLineCache_ClearLineArray(iFace_CLineCache* cache);
void iFace_CLineCache_ClearCache(iFace_CLineCache* cache);

}  // namespace irisweep
