// RemovalRedEye on 4000 x 3000 pictures, reported whole and split by step: the pyramids, the
// candidate detection, the faces, the eye masks with the rule stage, the eye-corner suppression,
// and the rest (copy, conversion, correction, records). RemovalRedEye runs a drawn picture (skin
// with noise, pairs of red pupils in white rings) with the tests' small cascade and faces made of
// pairs of candidates; RemovalRedEyeShippedModels a rendered 12 MP photograph (three faces with
// red pupils, 60 to 160 px between the eyes, over a rendered background) with the shipped models
// (the model folder the build fills; without the classifiers or face set A it refuses to time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "detection/iFcomMultiReso.h"
#include "detection/tests/detection_test_support.h"
#include "face/face_patch.h"
#include "models/irisweep_models.h"
#include "removal/tests/removal_test_support.h"
#include "render/face_render.h"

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

// The runs of one picture through the steps in use, timed step by step.
void TimeRemoval(benchmark::State& state, const RedEyeImageInfo& info) {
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
    std::vector<std::uint8_t> out(std::size_t(info.width) * std::size_t(info.height) * 3);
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

void RemovalRedEye(benchmark::State& state) {
    static testing::TestCascade cascade;
    testing::ScriptedDetection script;
    script.UseCandidatePairs();
    TimeRemoval(state, Photograph().Info());
}

const render::RenderedPicture& RenderedPhotograph() {
    static const render::RenderedPicture picture = [] {
        const std::int32_t red = std::int32_t(render::PupilKind::kRed);
        const render::FaceSpec faces[3] = {{900, 1200, 160, 0, red, 0},
                                           {2300, 1500, 100, 10, red, 0},
                                           {3300, 900, 60, -8, red, 0}};
        return render::RenderPicture(2026, kWidth, kHeight, faces);
    }();
    return picture;
}

void RemovalRedEyeShippedModels(benchmark::State& state) {
    SetIrisweepModels(nullptr);
    const IrisweepModels& models = GetIrisweepModels();
    if (!models.classifier[0].features || !models.faceA.present) {
        state.SkipWithError(
            ("no shipped classifiers or face set A in " + IrisweepModelFolder().string()).c_str());
        return;
    }
    // The library installs the detection's resizer for the feature check; this program is made
    // of the objects.
    SetFacePatchResizer(&DetectionPlaneResizer());
    render::RenderedPicture picture = RenderedPhotograph();
    TimeRemoval(state, RedEyeImageInfo{picture.rgb.data(), picture.width, picture.height, 0x120});
    SetFacePatchResizer(nullptr);
}

}  // namespace

BENCHMARK(RemovalRedEye)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RemovalRedEyeShippedModels)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
