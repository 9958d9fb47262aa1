/*
 * Wraps malloc, calloc and free so that one file-wide hook can count blocks and fail a chosen
 * request before it reaches the C library.
 */
#include "support/detect_memory.h"

#include <cstdlib>

#include "qel/base/allocation_hook.h"

namespace irisweep {
namespace {

qel::AllocationHook g_hook;

}  // namespace

bool DetectMultiply(std::size_t a, std::size_t b, std::size_t* product) {
    return !__builtin_mul_overflow(a, b, product);
}

void* DetectAlloc(std::size_t bytes) {
    if (g_hook.FailsThisRequest()) return nullptr;
    // malloc(0) may answer nullptr, which callers would take for exhausted memory.
    return g_hook.Counted(std::malloc(bytes ? bytes : 1));
}

void* DetectAllocZero(std::size_t bytes) {
    if (g_hook.FailsThisRequest()) return nullptr;
    return g_hook.Counted(std::calloc(bytes ? bytes : 1, 1));
}

void* DetectAllocArray(std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    // An overflowing product returns before the hook is asked, so it does not count as a request.
    if (!DetectMultiply(count, size, &bytes)) return nullptr;
    return DetectAlloc(bytes);
}

void DetectFree(void* block) {
    // Leaving early keeps nullptr from being counted as a release.
    if (!block) return;
    g_hook.Released();
    std::free(block);
}

void DetectFailAllocationAfter(int n) {
    g_hook.FailAfter(n);
}

long DetectLiveAllocations() {
    return g_hook.Live();
}

long DetectAllocationCount() {
    return g_hook.Requests();
}

}  // namespace irisweep
