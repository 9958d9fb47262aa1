/*
 * Wraps the kernel allocator and counts successful allocations; the count never falls, so it is
 * not a number of live blocks.
 */
#include "kernel/resample/resample_memory.h"

#include <atomic>

#include "kernel/ops/kernel_memory.h"
#include "kernel/resample/resizer.h"

namespace irisweep {

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

void* ResampleAlloc(std::size_t count, std::size_t size) {
    // A failed request returns nullptr and is not counted.
    void* block = KernelAllocArray(count, size);
    if (block) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void ResampleFree(void* block) {
    KernelFree(block);
}

long ResamplerAllocationCount() {
    return g_allocations.load(std::memory_order_relaxed);
}

}  // namespace irisweep
