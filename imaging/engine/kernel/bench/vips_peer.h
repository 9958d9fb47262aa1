// libvips as the yardstick of the kernel's benchmarks: started once per process on one thread
// with its operation cache off, and one operation per iteration on a picture already in memory,
// its result written to memory as the kernel writes into a caller's buffer. libvips works on its
// own worker thread even then, so its benchmarks are timed in real time. Built only when the
// build found the benchmark-only libvips development package (QEL_HAVE_VIPS).
#pragma once

#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstddef>

inline bool StartVipsPeer() {
    static const bool started = [] {
        if (VIPS_INIT("lumaforge_kernel_bench")) return false;
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        return true;
    }();
    return started;
}

// Runs op(in, &out) on the picture once per iteration; a failure skips the benchmark with
// `failure` as its message.
template <typename Operation>
void RunVipsPeer(benchmark::State& state, const void* data, std::size_t bytes, int width,
                 int height, int bands, VipsBandFormat format, const char* failure, Operation op) {
    if (!StartVipsPeer()) {
        state.SkipWithError("libvips did not start");
        return;
    }
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_memory(data, bytes, width, height, bands, format);
        VipsImage* out = nullptr;
        std::size_t outBytes = 0;
        void* result = nullptr;
        if (in && op(in, &out) == 0) result = vips_image_write_to_memory(out, &outBytes);
        benchmark::DoNotOptimize(result);
        g_free(result);
        if (out) g_object_unref(out);
        if (in) g_object_unref(in);
        if (!result) {
            state.SkipWithError(failure);
            break;
        }
    }
}
