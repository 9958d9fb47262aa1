/*
 * Wraps malloc and calloc with counts of live blocks and of requests and a countdown that makes a
 * chosen request fail; blocks must go back through DetectFree for the live count to stay true.
 */
#include "detect/detect_memory.h"

#include <atomic>
#include <cstdlib>

namespace irisweep {
namespace {

std::atomic<int> g_failCountdown{0};
std::atomic<long> g_live{0};
std::atomic<long> g_requests{0};

bool HookFailsThisRequest() {
    g_requests.fetch_add(1, std::memory_order_relaxed);
    int left = g_failCountdown.load(std::memory_order_relaxed);
    // A failed exchange reloads left, so two threads cannot take the same step. Armed with 3, two
    // requests pass and the third fails.
    while (left > 0) {
        if (g_failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return left == 1;
    }
    return false;
}

void* Counted(void* block) {
    if (block) g_live.fetch_add(1, std::memory_order_relaxed);
    return block;
}

}  // namespace

bool DetectMultiply(std::size_t a, std::size_t b, std::size_t* product) {
    return !__builtin_mul_overflow(a, b, product);
}

void* DetectAlloc(std::size_t bytes) {
    if (HookFailsThisRequest()) return nullptr;
    // malloc(0) may return null, which would read as a failure, so one byte is requested instead.
    return Counted(std::malloc(bytes ? bytes : 1));
}

void* DetectAllocZero(std::size_t bytes) {
    if (HookFailsThisRequest()) return nullptr;
    return Counted(std::calloc(bytes ? bytes : 1, 1));
}

void* DetectAllocArray(std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    // An overflowing product returns before the hook, so it is not counted as a request.
    if (!DetectMultiply(count, size, &bytes)) return nullptr;
    return DetectAlloc(bytes);
}

void DetectFree(void* block) {
    if (!block) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void DetectFailAllocationAfter(int n) {
    // Zero or less disarms the hook.
    g_failCountdown.store(n < 0 ? 0 : n);
}

long DetectLiveAllocations() {
    return g_live.load();
}

long DetectAllocationCount() {
    return g_requests.load();
}

}  // namespace irisweep
