// The face feature check per face on rendered 240 x 240 portraits with known eye points, as the
// red-eye rule tree calls it (capacity 40, picks 1, second pass 1), with the shipped model set C
// ("irisweep-features-c.qelm" in the model folder, which the build fills; without it the
// benchmark refuses to time anything) and a nearest-neighbour stand-in for the detection
// component's plane resizer (the patch cut only); the yardstick in the same run is OpenCV's Haar
// eye cascade over the same 200 x 200 patches, when the build found OpenCV.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "face/face_patch.h"
#include "face/feature_check.h"
#include "face/feature_models.h"
#include "face/tests/feature_patch_support.h"
#include "models/irisweep_models.h"

#ifdef QEL_HAVE_OPENCV
#include <opencv2/objdetect.hpp>
#endif

namespace {

using namespace irisweep;

constexpr int kSide = 240, kPortraits = 20;

struct Portrait {
    std::vector<std::uint8_t> image;
    t_FaceInfo face;
};

// A grey face with two dark eyes, a nose shadow and a mouth, its eyes at the face record's
// points, each portrait with its own place, size, lighting and noise.
Portrait RenderPortrait(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    Portrait p{std::vector<std::uint8_t>(kSide * kSide), {}};
    const double eyeDistance = 50 + 20 * u(rng);
    const double ex = 120 - eyeDistance / 2 + 6 * (u(rng) - 0.5), ey = 95 + 6 * (u(rng) - 0.5);
    const double skin = 150 + 50 * u(rng), back = 40 + 100 * u(rng);
    const double cx = ex + eyeDistance / 2, cy = ey + eyeDistance * 0.45;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const double dx = (x - cx) / eyeDistance, dy = (y - cy) / eyeDistance;
            double v = back;
            if (dx * dx / 0.8 + dy * dy < 1.1) {
                v = skin;
                auto blob = [&](double bx, double by, double sx, double sy) {
                    const double a = (x - bx) / sx, b = (y - by) / sy;
                    return a * a + b * b < 1;
                };
                const double s = eyeDistance;
                if (blob(ex, ey, 0.12 * s, 0.06 * s) || blob(ex + s, ey, 0.12 * s, 0.06 * s))
                    v *= 0.3;
                if (blob(cx, ey + 0.45 * s, 0.06 * s, 0.15 * s)) v *= 0.8;
                if (blob(cx, ey + 0.9 * s, 0.25 * s, 0.05 * s)) v *= 0.5;
            }
            v += (u(rng) - 0.5) * 16;
            p.image[y * kSide + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    p.face.point1X = static_cast<std::int32_t>(ex);
    p.face.point1Y = static_cast<std::int32_t>(ey);
    p.face.point2X = static_cast<std::int32_t>(ex + eyeDistance);
    p.face.point2Y = static_cast<std::int32_t>(ey);
    p.face.number = 1;
    return p;
}

const std::vector<Portrait>& Portraits() {
    static const std::vector<Portrait> portraits = [] {
        std::mt19937 rng(7);
        std::vector<Portrait> all;
        for (int i = 0; i < kPortraits; ++i) all.push_back(RenderPortrait(rng));
        return all;
    }();
    return portraits;
}

void CheckFaceFeaturesPerFace(benchmark::State& state) {
    if (!GetFeatureModelSetC().present) {
        const std::string why = std::string("no shipped model set C: ") +
                                (IrisweepModelFolder() / kFeatureModelFileName).string() +
                                " is missing or unusable (build the target IrisweepModelFiles)";
        state.SkipWithError(why.c_str());
        return;
    }
    state.SetLabel("the shipped set C");
    testing_support::InstalledPlaneResizer resizer;
    std::vector<t_FaceInfo> faces(40);
    for (auto _ : state) {
        for (const Portrait& p : Portraits()) {
            faces[0] = p.face;
            std::int32_t count = 1;
            benchmark::DoNotOptimize(
                CheckFaceFeatures(p.image.data(), kSide, kSide, faces.data(), &count, 40, 1, 1));
        }
    }
    state.SetItemsProcessed(state.iterations() * kPortraits);
}
BENCHMARK(CheckFaceFeaturesPerFace)->Unit(benchmark::kMillisecond);

#ifdef QEL_HAVE_OPENCV
void OpenCvHaarEyes(benchmark::State& state) {
    cv::CascadeClassifier cascade;
    if (!cascade.load(QEL_OPENCV_EYE_CASCADE)) {
        state.SkipWithError("no eye cascade");
        return;
    }
    cv::setNumThreads(1);
    testing_support::InstalledPlaneResizer resizer;
    std::vector<std::vector<std::uint8_t>> patches;
    for (const Portrait& p : Portraits()) {
        std::uint8_t* patch = nullptr;
        double scale = 0, angle = 0;
        std::int32_t cx = 0, cy = 0;
        if (CutFacePatch(p.image.data(), kSide, kSide, &patch, 200, 200, p.face.point1X,
                         p.face.point1Y, p.face.point2X, p.face.point2Y, &scale, &angle, &cx, &cy,
                         0) != 0)
            continue;
        patches.emplace_back(patch, patch + 200 * 200);
        std::free(patch);
    }
    for (auto _ : state) {
        for (auto& patch : patches) {
            const cv::Mat image(200, 200, CV_8UC1, patch.data());
            std::vector<cv::Rect> eyes;
            cascade.detectMultiScale(image, eyes);
            benchmark::DoNotOptimize(eyes.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(patches.size()));
}
BENCHMARK(OpenCvHaarEyes)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
