// RemovalRedEye on a drawn 4000 x 3000 picture (skin with noise, pairs of red pupils in white
// rings) with the tests' small cascade and faces made of pairs of candidates, reported whole and
// split by step: the pyramids, the candidate detection, the faces, the eye masks with the rule
// stage, the eye-corner suppression, and the rest (copy, conversion, correction, records).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "detection/tests/detection_test_support.h"
#include "removal/tests/removal_test_support.h"

namespace {

using namespace irisweep;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kWidth = 4000, kHeight = 3000;

testing::RgbPicture& Photograph() {
    static testing::RgbPicture picture = [] {
        testing::RgbPicture p(kWidth, kHeight);
        std::mt19937 rng(7);
        for (auto& v : p.pixels) v = std::uint8_t(std::min<std::uint32_t>(255u, v + (rng() & 15u)));
        for (std::int32_t y = 300; y < kHeight; y += 600)
            for (std::int32_t x = 300; x < kWidth - 300; x += 700) {
                p.Eye(float(x), float(y), 8);
                p.Eye(float(x + 200), float(y), 8);
            }
        return p;
    }();
    return picture;
}

// Seconds spent in each step of the runs.
enum Step { kPyramids, kCandidates, kFaces, kMasks, kCorners, kSteps };
double g_seconds[kSteps];
RemovalDetectionSteps g_inner;

template <Step S, typename F, typename... A>
auto Timed(F f, A... a) {
    const auto start = Clock::now();
    auto result = f(a...);
    g_seconds[S] += std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

void RemovalRedEye(benchmark::State& state) {
    static testing::TestCascade cascade;
    testing::ScriptedDetection script;
    script.UseCandidatePairs();
    g_inner = CurrentRemovalDetectionSteps();
    RemovalDetectionSteps timed = g_inner;
    timed.createMultiResoImage = [](FcomInstance* i, const FcomImage* s, const FcomResizeInfo* r,
                                    FcomImageSet* a, FcomImageSet* b) {
        return Timed<kPyramids>(g_inner.createMultiResoImage, i, s, r, a, b);
    };
    timed.detectRedEye = [](FcomInstance* i, const FcomImageSet* a, const FcomImageSet* b,
                            SFCOMEyeList* o) {
        return Timed<kCandidates>(g_inner.detectRedEye, i, a, b, o);
    };
    timed.detectFaceEye = [](FcomInstance* i, const FcomImageSet* a, const FcomImageSet* b,
                             const SFCOMEyeList* e, SFCOMFaceEyeList* o) {
        return Timed<kFaces>(g_inner.detectFaceEye, i, a, b, e, o);
    };
    timed.createMaskImage = [](FcomInstance* i, const FcomImage* s, const FcomImageSet* a,
                               const SFCOMFaceEyeList* f, SFCOMEyeMaskList* o) {
        return Timed<kMasks>(g_inner.createMaskImage, i, s, a, f, o);
    };
    timed.suppressCornerOfEye = [](const FcomImage* s, SFCOMEyeMaskList* l) {
        return Timed<kCorners>(g_inner.suppressCornerOfEye, s, l);
    };
    SetRemovalDetectionSteps(&timed);
    std::unique_ptr<CRedEyeRemoval> object(CRedEyeRemoval::CreateInstance(false, nullptr));
    testing::RgbPicture& picture = Photograph();
    std::vector<std::uint8_t> out(picture.pixels.size());
    const RedEyeImageInfo info = picture.Info();
    for (double& s : g_seconds) s = 0;
    double total = 0;
    std::int32_t faces = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (object->RemovalRedEye(&info, out.data()) != 0) {
            state.SkipWithError("RemovalRedEye failed");
            break;
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
        object->GetRedEyeInfoData(&faces);
        object->CancelRedEyeRemoval(&info, faces, out.data());
    }
    const double runs = double(state.iterations());
    const char* names[kSteps] = {"pyramids_ms", "candidates_ms", "faces_ms", "masks_ms",
                                 "corners_ms"};
    double steps = 0;
    for (int s = 0; s < kSteps; ++s) {
        state.counters[names[s]] = 1000 * g_seconds[s] / runs;
        steps += g_seconds[s];
    }
    state.counters["rest_ms"] = 1000 * (total - steps) / runs;
    state.counters["faces"] = faces;
    SetRemovalDetectionSteps(nullptr);
}

}  // namespace

BENCHMARK(RemovalRedEye)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
