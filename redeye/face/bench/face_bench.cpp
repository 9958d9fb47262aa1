// The frontal-face scan on 1,000 rendered 58 x 58 face crops, as the red-eye detection calls it
// (sizes 2 and 2, any rotation, grid mode 1), with the shipped face set B
// ("irisweep-faces-b.qelm" in the model folder, which the build fills; without it the scan
// refuses to time anything); the yardstick in the same run is
// OpenCV's LBP frontal-face cascade over the same crops (minimum size 24), when the build found
// OpenCV. And the 9 x 9 local-contrast normalisation of a 640 x 480 plane, plain and AVX2,
// against libvips' stdif (9 x 9, one thread), when the build found libvips.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "face/frontal_scan.h"
#include "face/local_contrast.h"
#include "kernel/loops/cpu_features.h"
#include "models/irisweep_models.h"

#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif
#ifdef QEL_HAVE_OPENCV
#include <opencv2/objdetect.hpp>
#endif

namespace {

using namespace irisweep;

constexpr int kCrop = 58, kCrops = 1000;

// A face drawn in grey: skin disc on a background, two dark eyes, brows, a nose shadow and a
// mouth, each crop with its own size, place, tilt, lighting and noise.
std::vector<std::uint8_t> RenderFace(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::uint8_t> crop(kCrop * kCrop);
    const double r = 16 + 6 * u(rng), cx = 29 + 3 * (u(rng) - 0.5), cy = 29 + 3 * (u(rng) - 0.5);
    const double turn = (u(rng) - 0.5) * 0.5, cs = std::cos(turn), sn = std::sin(turn);
    const double skin = 140 + 60 * u(rng), back = 40 + 120 * u(rng), light = (u(rng) - 0.5) * 1.2;
    for (int y = 0; y < kCrop; ++y)
        for (int x = 0; x < kCrop; ++x) {
            const double dx = ((x - cx) * cs + (y - cy) * sn) / r;
            const double dy = (-(x - cx) * sn + (y - cy) * cs) / r;
            double v = back;
            if (dx * dx / 0.72 + dy * dy < 1) {
                v = skin * (1 + light * dx * 0.3);
                auto blob = [&](double ex, double ey, double sx, double sy) {
                    const double a = (dx - ex) / sx, b = (dy - ey) / sy;
                    return a * a + b * b < 1;
                };
                if (blob(-0.35, -0.25, 0.14, 0.08) || blob(0.35, -0.25, 0.14, 0.08)) v *= 0.3;
                if (blob(-0.35, -0.45, 0.2, 0.04) || blob(0.35, -0.45, 0.2, 0.04)) v *= 0.55;
                if (blob(0, 0.1, 0.06, 0.15)) v *= 0.8;
                if (blob(0, 0.45, 0.25, 0.06)) v *= 0.5;
            }
            v += (u(rng) - 0.5) * 16;
            crop[y * kCrop + x] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
        }
    return crop;
}

const std::vector<std::vector<std::uint8_t>>& Crops() {
    static const auto crops = [] {
        std::mt19937 rng(11);
        std::vector<std::vector<std::uint8_t>> c;
        for (int i = 0; i < kCrops; ++i) c.push_back(RenderFace(rng));
        return c;
    }();
    return crops;
}

void FrontalScan(benchmark::State& state) {
    const auto& crops = Crops();
    if (!GetIrisweepModels().faceB.present) {
        const std::string why =
            "no shipped face set B: " + (IrisweepModelFolder() / "irisweep-faces-b.qelm").string() +
            " is missing or unusable (build the target IrisweepModelFiles)";
        state.SkipWithError(why.c_str());
        return;
    }
    state.SetLabel("the shipped set B");
    for (auto _ : state) {
        std::int32_t found = 0;
        for (const auto& crop : crops) {
            t_FaceInfo faces[10];
            std::int32_t count = 10;
            DetectFrontalFaces(crop.data(), kCrop, kCrop, 2, 2, -1, 0, 1, 1, 1, 0, faces, &count);
            found += count;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["crops"] = kCrops;
}
BENCHMARK(FrontalScan)->Unit(benchmark::kMillisecond);

#ifdef QEL_HAVE_OPENCV
void OpenCvLbpCascade(benchmark::State& state) {
    cv::CascadeClassifier cascade;
    if (!cascade.load(QEL_OPENCV_LBP_CASCADE)) {
        state.SkipWithError("the LBP frontal-face cascade did not load");
        return;
    }
    cv::setNumThreads(1);
    const auto& crops = Crops();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const auto& crop : crops) {
            const cv::Mat image(kCrop, kCrop, CV_8UC1, const_cast<std::uint8_t*>(crop.data()));
            std::vector<cv::Rect> faces;
            cascade.detectMultiScale(image, faces, 1.1, 3, 0, cv::Size(24, 24));
            found += faces.size();
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["crops"] = kCrops;
}
BENCHMARK(OpenCvLbpCascade)->Unit(benchmark::kMillisecond);
#endif

constexpr int kWidth = 640, kHeight = 480;

const std::vector<std::uint8_t>& Plane() {
    static const auto plane = [] {
        std::mt19937 rng(5);
        std::vector<std::uint8_t> p(kWidth * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                p[y * kWidth + x] = static_cast<std::uint8_t>((x / 5 + y / 3 + (rng() & 31)) & 255);
        return p;
    }();
    return plane;
}

void LocalContrast(benchmark::State& state, bool plain) {
    const auto& source = Plane();
    std::vector<std::uint8_t> out(source.size());
    std::vector<std::int32_t> s(source.size()), q(source.size()), t(source.size());
    SetKernelPlainLoopsOnly(plain);
    for (auto _ : state) {
        NormaliseLocalContrast(source.data(), kWidth, kHeight, out.data(), 9, s.data(), q.data(),
                               t.data());
        benchmark::DoNotOptimize(out.data());
    }
    SetKernelPlainLoopsOnly(false);
}
BENCHMARK_CAPTURE(LocalContrast, plain, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(LocalContrast, fast, false)->Unit(benchmark::kMicrosecond)->UseRealTime();

#ifdef QEL_HAVE_VIPS
void VipsStdif(benchmark::State& state) {
    const auto& source = Plane();
    RunVipsPeer(state, source.data(), source.size(), kWidth, kHeight, 1, VIPS_FORMAT_UCHAR,
                "vips_stdif failed",
                [](VipsImage* in, VipsImage** out) { return vips_stdif(in, out, 9, 9, nullptr); });
}
BENCHMARK(VipsStdif)->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
