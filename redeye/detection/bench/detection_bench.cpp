// The detection's multi-resolution image of a 4000 x 3000 8-bit RGB picture (level 0 of
// 1200 x 900 and nine halvings), with and without its luminance pyramid, against libvips in the
// same run on one thread (vips_resize to 1200 x 900, then nine vips_shrink by 2, each level
// written to memory), when the build found libvips; and the red-eye candidate detection over
// that pyramid with the tests' small cascade, reported.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomMultiReso.h"
#include "detection/tests/detection_test_support.h"

#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif

namespace {

using namespace irisweep;

constexpr std::int32_t kWidth = 4000, kHeight = 3000;

// Skin-toned with noise and a pair of red pupils every few hundred pixels, interleaved.
const std::vector<std::uint8_t>& Photograph() {
    static const std::vector<std::uint8_t> pixels = [] {
        testing::Picture p(kWidth, kHeight, testing::kSkin);
        std::mt19937 rng(7);
        for (auto& plane : p.planes)
            for (auto& v : plane)
                v = static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, v + (rng() & 15u)));
        for (std::int32_t y = 200; y < kHeight; y += 400)
            for (std::int32_t x = 200; x < kWidth; x += 500) {
                p.Disc(float(x), float(y), 10, testing::kPupilRed);
                p.Disc(float(x + 120), float(y), 10, testing::kPupilRed);
            }
        p.Interleaved();
        return p.pixels;
    }();
    return pixels;
}

FcomImage Source() {
    const auto& pixels = Photograph();
    return FcomImage{kWidth, kHeight, 3 * kWidth, 3, const_cast<std::uint8_t*>(pixels.data()),
                     1,      1,       1};
}

void Pyramid(benchmark::State& state, bool withLuminance) {
    const FcomImage source = Source();
    for (auto _ : state) {
        FcomImageSet rgb{}, y{};
        if (iFace_FCOM_CreateMultiResoImage(nullptr, &source, nullptr, &rgb,
                                            withLuminance ? &y : nullptr) != kFcomSuccess) {
            state.SkipWithError("iFace_FCOM_CreateMultiResoImage failed");
            break;
        }
        benchmark::DoNotOptimize(rgb.images);
        iFace_FCOM_ReleaseImageSet(nullptr, &rgb);
        iFace_FCOM_ReleaseImageSet(nullptr, &y);
    }
}

void CandidateDetection(benchmark::State& state) {
    static testing::TestCascade cascade;
    const FcomImage source = Source();
    FcomImageSet rgb{};
    if (iFace_FCOM_CreateMultiResoImage(nullptr, &source, nullptr, &rgb, nullptr) != kFcomSuccess) {
        state.SkipWithError("iFace_FCOM_CreateMultiResoImage failed");
        return;
    }
    std::int32_t found = 0;
    for (auto _ : state) {
        SFCOMEyeList list{};
        if (iFace_FCOM_DetectRedEye(nullptr, &rgb, nullptr, &list) != kFcomSuccess) {
            state.SkipWithError("iFace_FCOM_DetectRedEye failed");
            break;
        }
        found = list.count;
        iFace_FCOM_ReleaseEyeList(nullptr, &list);
    }
    state.counters["candidates"] = found;
    iFace_FCOM_ReleaseImageSet(nullptr, &rgb);
}

#ifdef QEL_HAVE_VIPS
// vips_resize to level 0, then the nine halvings, every level made in memory.
void VipsPyramid(benchmark::State& state) {
    if (!StartVipsPeer()) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const auto& pixels = Photograph();
    for (auto _ : state) {
        VipsImage* in = vips_image_new_from_memory(pixels.data(), pixels.size(), kWidth, kHeight, 3,
                                                   VIPS_FORMAT_UCHAR);
        VipsImage* resized = nullptr;
        bool ok = in && vips_resize(in, &resized, 0.3, nullptr) == 0;
        VipsImage* level = ok ? vips_image_copy_memory(resized) : nullptr;
        ok = level != nullptr;
        for (int i = 0; ok && i < 9; ++i) {
            VipsImage* half = nullptr;
            ok = vips_shrink(level, &half, 2.0, 2.0, nullptr) == 0;
            VipsImage* made = ok ? vips_image_copy_memory(half) : nullptr;
            if (half) g_object_unref(half);
            g_object_unref(level);
            level = made;
            ok = level != nullptr;
        }
        benchmark::DoNotOptimize(level);
        if (level) g_object_unref(level);
        if (resized) g_object_unref(resized);
        if (in) g_object_unref(in);
        if (!ok) {
            state.SkipWithError("libvips pyramid failed");
            break;
        }
    }
}
BENCHMARK(VipsPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_CAPTURE(Pyramid, rgb, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Pyramid, rgb_and_luminance, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CandidateDetection)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
