/*
 * Keeps lines of an image in a ring of one-line images, with an index by line number that finds a
 * line's slot without a search. SetCacheMax and then SetImageInfo prepare it: the latter builds
 * the slots, shapes their images and sizes the index. ReserveLine hands out a slot and enters it
 * in the index, and GetLine answers from there. The slots, the index and the lastHit shortcut
 * refer to one another, so code that frees or empties slots has to reset all of them.
 */
#include "iFace_CLineCache.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CLineCache.cpp");
// Cannot be mistaken for a held line, because indexed lines are below the height.
constexpr std::uint32_t kNoLine = UINT32_MAX;

void DestroyLineCache(iFace_IObject* object) {
    delete_iFace_CLineCache(reinterpret_cast<iFace_CLineCache*>(object));
}

// Whether the index has an entry for the line: it may be smaller than the height after a failed
// resize.
bool Indexed(const iFace_CLineCache* cache, std::uint32_t line) {
    return line < cache->info.height && line < cache->lineIndexSize;
}

const ObjectClass kClass{"iFace_CLineCache", 0, DestroyLineCache};

}  // namespace

iFace_CLineCache* new_iFace_CLineCache(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CLineCache", kFile);
    auto* cache = NewEngineObject<iFace_CLineCache>(env, op, kClass, __LINE__);
    // ReserveLine continues at lastReserved + 1, so -1 makes slot 0 the first one used.
    if (cache != nullptr) cache->lastReserved = -1;
    op.finish(__LINE__);
    return cache;
}

void delete_iFace_CLineCache(iFace_CLineCache* cache) {
    if (cache == nullptr) return;
    EngineOp op(cache->object.errManager, "delete_iFace_CLineCache", kFile);
    MemManager* mm = cache->object.memManager;
    // Must run before the index is freed, since it writes null into the index entries.
    iFace_CLineCache_ClearLineArray(cache);
    mm->Free(mm, cache->lineIndex);
    mm->Free(mm, cache);
    op.leave(__LINE__);
}

void iFace_CLineCache_SetCacheMax(iFace_CLineCache* cache, std::uint32_t count) {
    EngineOp op(cache->object.errManager, "iFace_CLineCache_SetCacheMax", kFile);
    cache->cacheMax = count;
    op.finish(__LINE__);
}

EngineResult iFace_CLineCache_CreateLineArray(iFace_CLineCache* cache) {
    EngineOp op(cache->object.errManager, "iFace_CLineCache_CreateLineArray", kFile);
    MemManager* mm = cache->object.memManager;
    const EngineEnv env = EnvOf(cache->object);
    const std::uint32_t count = cache->cacheMax;
    cache->slots = static_cast<LineCacheSlot*>(
        EngineCalloc(mm, std::uint64_t{count} * sizeof(LineCacheSlot), kFile, __LINE__));
    if (cache->slots == nullptr) {
        op.fail(kErrNoMemory, __LINE__);
    } else {
        // Set before the images are made, because ClearLineArray walks slotCount slots when a
        // failure below undoes the array.
        cache->slotCount = count;
        for (std::uint32_t i = 0; i < count && !op.failed(); ++i) {
            LineCacheSlot& slot = cache->slots[i];
            slot.index = i;
            slot.line = kNoLine;
            slot.empty = 1;
            slot.image = new_iFace_CImage(&env);
        }
    }
    op.cleanup();
    // A failure leaves no slots rather than a partly built array. As slotCount is then 0 and
    // differs from a nonzero cacheMax, the next SetImageInfo tries again.
    if (op.failed()) iFace_CLineCache_ClearLineArray(cache);
    return op.leave(__LINE__);
}

void iFace_CLineCache_ClearLineArray(iFace_CLineCache* cache) {
    EngineOp op(cache->object.errManager, "iFace_CLineCache_ClearLineArray", kFile);
    MemManager* mm = cache->object.memManager;
    if (cache->slots != nullptr)
        for (std::uint32_t i = 0; i < cache->slotCount; ++i)
            DeleteObject(reinterpret_cast<iFace_IObject*>(cache->slots[i].image));
    mm->Free(mm, cache->slots);
    cache->slots = nullptr;
    cache->slotCount = 0;
    // No entry may keep naming a slot that is gone.
    cache->lastHit = nullptr;
    cache->lastReserved = -1;
    for (std::uint32_t i = 0; i < cache->lineIndexSize; ++i) cache->lineIndex[i] = nullptr;
    op.finish(__LINE__);
}

void iFace_CLineCache_ClearCache(iFace_CLineCache* cache) {
    EngineOp op(cache->object.errManager, "iFace_CLineCache_ClearCache", kFile);
    for (std::uint32_t i = 0; i < cache->slotCount; ++i) {
        cache->slots[i].empty = 1;
        cache->slots[i].line = kNoLine;
    }
    cache->lastReserved = -1;
    cache->lastHit = nullptr;
    for (std::uint32_t i = 0; i < cache->lineIndexSize; ++i) cache->lineIndex[i] = nullptr;
    op.finish(__LINE__);
}

EngineResult iFace_CLineCache_SetImageInfo(iFace_CLineCache* cache, const ImageInfo* info) {
    EngineOp op(cache->object.errManager, "iFace_CLineCache_SetImageInfo", kFile);
    MemManager* mm = cache->object.memManager;
    // The slots are rebuilt only when their wanted number has changed; otherwise the existing
    // images are kept and merely reshaped.
    if (cache->slotCount != cache->cacheMax) {
        iFace_CLineCache_ClearLineArray(cache);
        if (cache->cacheMax != 0) iFace_CLineCache_CreateLineArray(cache);
    }
    ImageInfo lineInfo = *info;
    // For an image 4000 wide and 3000 high, each slot image is 4000 by 1.
    lineInfo.height = 1;
    for (std::uint32_t i = 0; i < cache->slotCount && !op.failed(); ++i)
        iFace_CImage_SetImageInfo(cache->slots[i].image, &lineInfo);
    // The index only grows: after a height of 3000, an image of 2000 lines reuses the same 3000
    // entries.
    if (!op.failed() && info->height > cache->lineIndexSize) {
        mm->Free(mm, cache->lineIndex);
        // Zeroed before the allocation, so that if it fails Indexed() rejects every line and the
        // null index is not read.
        cache->lineIndexSize = 0;
        cache->lineIndex = static_cast<LineCacheSlot**>(EngineCalloc(
            mm, std::uint64_t{info->height} * sizeof(LineCacheSlot*), kFile, __LINE__));
        if (cache->lineIndex == nullptr)
            op.fail(kErrNoMemory, __LINE__);
        else
            cache->lineIndexSize = info->height;
    }
    if (!op.failed()) {
        // Taken over only once slots and index fit it. The clear then drops lines of the previous
        // image, which would otherwise be returned under the same line numbers.
        cache->info = *info;
        iFace_CLineCache_ClearCache(cache);
    }
    return op.finish(__LINE__);
}

iFace_CImage* iFace_CLineCache_GetLine(iFace_CLineCache* cache, std::uint32_t line) {
    EngineOp op(cache->object.errManager, "iFace_CLineCache_GetLine", kFile);
    iFace_CImage* image = nullptr;
    if (Indexed(cache, line)) {
        // Repeated requests for one line skip the index. The slot's current line is compared
        // because ReserveLine may have given that slot to another line since the last hit.
        if (cache->lastHit == nullptr || cache->lastHit->line != line)
            cache->lastHit = cache->lineIndex[line];
        if (cache->lastHit != nullptr) image = cache->lastHit->image;
    }
    op.finish(__LINE__);
    return image;
}

iFace_CImage* iFace_CLineCache_ReserveLine(iFace_CLineCache* cache, std::uint32_t line) {
    EngineOp op(cache->object.errManager, "iFace_CLineCache_ReserveLine", kFile);
    iFace_CImage* image = nullptr;
    if (Indexed(cache, line) && cache->slotCount != 0) {
        LineCacheSlot* slot = cache->lineIndex[line];
        if (slot == nullptr) {
            slot = &cache->slots[static_cast<std::uint32_t>(cache->lastReserved + 1) %
                                 cache->slotCount];
            // Without this, GetLine would go on returning the image for a line it no longer holds.
            if (slot->empty == 0 && slot->line < cache->lineIndexSize)
                cache->lineIndex[slot->line] = nullptr;
            cache->lineIndex[line] = slot;
        }
        // The slot counts as holding the line from here on, before the caller has filled it, so
        // the caller must write the pixels before anyone relies on GetLine.
        slot->empty = 0;
        slot->line = line;
        cache->lastReserved = static_cast<std::int32_t>(slot->index);
        image = slot->image;
    }
    op.finish(__LINE__);
    return image;
}

}  // namespace irisweep
