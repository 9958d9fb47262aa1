/*
 * Implements the Win32 global memory calls over malloc and free. The address of a block serves as
 * its handle and as the key of a process-wide map, and each call looks the handle up under the
 * map's mutex, so an unknown handle yields an error and is not dereferenced. Blocks do not move;
 * locking only counts.
 */
#include "qel/base/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "qel/base/handle.h"

namespace {

struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    unsigned locks = 0;
};

struct Blocks {
    std::mutex mutex;
    std::unordered_map<HGLOBAL, Block> map;
};

Blocks& blocks() {
    static Blocks* b = new Blocks;  // lives past every static destructor of the process
    return *b;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    // One byte at least, so that every handle is a distinct address.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                         : std::malloc(bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto& b = blocks();
    std::lock_guard lock(b.mutex);
    // Records the requested size, so GlobalSize returns 0 for a zero-byte request.
    b.map[data] = Block{data, bytes, 0};
    return data;
}

LPVOID GlobalLock(HGLOBAL mem) {
    auto& b = blocks();
    std::lock_guard lock(b.mutex);
    auto it = b.map.find(mem);
    if (it == b.map.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ++it->second.locks;
    return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL mem) {
    auto& b = blocks();
    std::lock_guard lock(b.mutex);
    auto it = b.map.find(mem);
    if (it == b.map.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second.locks > 0) --it->second.locks;
    // TRUE means still locked: after two GlobalLock calls the first unlock returns TRUE and the
    // second FALSE.
    return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    auto& b = blocks();
    std::lock_guard lock(b.mutex);
    auto it = b.map.find(mem);
    if (it == b.map.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    auto& b = blocks();
    std::lock_guard lock(b.mutex);
    auto it = b.map.find(mem);
    if (it == b.map.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return mem;
    }
    // The mutex stays held until the erase, because another thread's malloc may return this
    // address at once and must not register it before the old entry is gone.
    std::free(it->second.data);
    b.map.erase(it);
    return nullptr;
}
