#include "qel/com/alloc.h"

#include <cstdlib>

// The task allocator is the C heap: every library of the process shares it, and ASan sees every
// block that is not given back.
LPVOID CoTaskMemAlloc(SIZE_T size) {
    return std::malloc(size == 0 ? 1 : size);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
    if (!block) return CoTaskMemAlloc(size);
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

void CoTaskMemFree(LPVOID block) {
    std::free(block);
}
