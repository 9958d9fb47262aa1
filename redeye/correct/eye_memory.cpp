/*
 * Wraps malloc, calloc and free around one shared hook, which can refuse a request and counts
 * requests and live blocks.
 */
#include "correct/eye_memory.h"

#include <cstdlib>

#include "qel/base/allocation_hook.h"

namespace irisweep {
namespace {

qel::AllocationHook g_hook;

}  // namespace

void* EyeAlloc(std::size_t bytes) {
    if (g_hook.FailsThisRequest()) return nullptr;
    return g_hook.Counted(std::malloc(bytes ? bytes : 1));
}

void* EyeAllocZero(std::size_t bytes) {
    if (g_hook.FailsThisRequest()) return nullptr;
    return g_hook.Counted(std::calloc(bytes ? bytes : 1, 1));
}

void EyeFree(void* block) {
    // Returning before Released keeps the live count from dropping for a block that never existed.
    if (!block) return;
    g_hook.Released();
    std::free(block);
}

void EyeFailAllocationAfter(int n) {
    g_hook.FailAfter(n);
}

long EyeLiveAllocations() {
    return g_hook.Live();
}

long EyeAllocationCount() {
    return g_hook.Requests();
}

}  // namespace irisweep
