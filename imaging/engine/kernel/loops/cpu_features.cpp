/*
 * Answers the feature queries from one cached detection, after consulting an atomic flag that can
 * force every answer to 0.
 */
#include "kernel/loops/cpu_features.h"

#include <atomic>

namespace {

// Relaxed loads suffice because the flag guards no other data.
std::atomic<bool> g_plainOnly{false};

struct Features {
    int mmx = 0;
    int sse = 0;
    int avx2 = 0;
};

const Features& Detected() {
    // The static is initialised once, even if several threads arrive together; on other processors
    // the zeros remain.
    static const Features features = [] {
        Features f;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        f.mmx = __builtin_cpu_supports("mmx") ? 1 : 0;
        f.sse = __builtin_cpu_supports("sse") ? 1 : 0;
        f.avx2 = __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
        return f;
    }();
    return features;
}

}  // namespace

int HasMMX() {
    return g_plainOnly.load(std::memory_order_relaxed) ? 0 : Detected().mmx;
}
int HasSSE() {
    return g_plainOnly.load(std::memory_order_relaxed) ? 0 : Detected().sse;
}
int HasKernelAVX2() {
    return g_plainOnly.load(std::memory_order_relaxed) ? 0 : Detected().avx2;
}

void SetKernelPlainLoopsOnly(bool plainOnly) {
    g_plainOnly.store(plainOnly);
}
