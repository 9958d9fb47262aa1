#include "kernel/ops/kernel_memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

constexpr std::size_t kAlign = 32;

// Work planes of whole pictures are tens of megabytes of fresh pages at every call, and a first
// touch of each 4 KiB page is dear (several hundred milliseconds for 50 MB on a virtual
// machine). Blocks from this size up ask for huge pages over the 2 MiB-aligned part they span;
// the request only changes speed, so its answer is ignored.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeFrom = 2 * kHugePage;

void AdviseHugePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t to = (start + bytes) & ~(kHugePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

std::atomic<int> g_failCountdown{0};
std::atomic<long> g_live{0};

bool HookFailsThisRequest() {
    int left = g_failCountdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

}  // namespace

void* KernelAlloc(std::size_t bytes) {
    if (HookFailsThisRequest()) return nullptr;
    if (bytes > std::numeric_limits<std::size_t>::max() - kAlign) return nullptr;
    std::size_t rounded = (bytes + kAlign - 1) / kAlign * kAlign;
    if (rounded == 0) rounded = kAlign;
    void* block = std::aligned_alloc(kAlign, rounded);
    if (!block) return nullptr;
    g_live.fetch_add(1, std::memory_order_relaxed);
    if (rounded >= kHugeFrom) AdviseHugePages(block, rounded);
    return block;
}

void* KernelAllocArray(std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) {
        // Still counts as a request, so the test hook sees every allocation the caller makes.
        HookFailsThisRequest();
        return nullptr;
    }
    return KernelAlloc(count * size);
}

void KernelFree(void* block) {
    if (!block) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

int DeleteKernelParam(void** handle) {
    if (handle && *handle) {
        KernelFree(*handle);
        *handle = nullptr;
    }
    return 0;
}

void KernelFailAllocationAfter(int n) {
    g_failCountdown.store(n < 0 ? 0 : n);
}

long KernelLiveAllocations() {
    return g_live.load();
}
