// DscFindFaces on the 206 x 154 analysis image of a 12 MP photo (detection image 556 x 416):
// the worst case (every mask cell skin, no face, all nine configurations) and a planted pattern,
// with the installed test models (the shipped models are not part of the tree). With OpenCV,
// its LBP frontal-face cascade on the same luminance (scale factor 1.26, minimum 32, one thread)
// runs in the same process as the yardstick.
#include <benchmark/benchmark.h>

#include <vector>

#include "face/face_finding.h"
#include "face/face_models.h"
#include "setuprecords/setup_image.h"

#if LUMAFORGE_FACE_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif

namespace {

constexpr int kWidth = 206, kHeight = 154;

// A skin-coloured analysis image: 12-bit codes whose 8-bit values pass the camera skin test.
std::vector<std::uint16_t> SkinImage() {
    std::vector<std::uint16_t> rgb(kWidth * kHeight * 3);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        const int shade = (i * 7919) % 97;
        rgb[3 * i] = static_cast<std::uint16_t>(900 + shade);
        rgb[3 * i + 1] = static_cast<std::uint16_t>(1000 + shade);
        rgb[3 * i + 2] = static_cast<std::uint16_t>(1080 + shade);
    }
    return rgb;
}

// A model that keeps every window to its end and a verifier that confirms none: the whole search
// of every configuration runs.
std::shared_ptr<qoro::FaceModels> BusyModels() {
    auto m = std::make_shared<qoro::FaceModels>();
    for (qoro::FaceHistModel* h : {&m->frontal, &m->tilted}) {
        for (int i = 0; i < 200; ++i) {
            h->descriptors.push_back({static_cast<std::uint8_t>(i % 3), 0, 4, 4});
            std::array<std::int8_t, 10> t{};
            t.fill(-128);
            h->thresholds.push_back(t);
            h->tables.push_back({});
        }
    }
    return m;
}

void BM_DscFindFacesWorstCase(benchmark::State& state) {
    const std::vector<std::uint16_t> rgb = SkinImage();
    qoro::SetFaceModels(BusyModels());
    qoro::FaceRectList faces{};
    for (auto _ : state) {
        qoro::DscFindFaces(rgb.data(), kWidth, kHeight, &faces);
        benchmark::DoNotOptimize(faces.count);
    }
    qoro::SetFaceModels(nullptr);
}
BENCHMARK(BM_DscFindFacesWorstCase)->Unit(benchmark::kMillisecond);

#if LUMAFORGE_FACE_BENCH_OPENCV
void BM_OpenCvLbpCascade(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::CascadeClassifier cascade(LUMAFORGE_FACE_BENCH_CASCADE);
    const std::vector<std::uint16_t> rgb = SkinImage();
    cv::Mat luma(416, 556, CV_8UC1);
    for (int y = 0; y < 416; ++y)
        for (int x = 0; x < 556; ++x)
            luma.at<std::uint8_t>(y, x) =
                qoro::Density12To8(rgb[3 * ((y * kHeight / 416) * kWidth + x * kWidth / 556) + 1]);
    std::vector<cv::Rect> found;
    for (auto _ : state) {
        cascade.detectMultiScale(luma, found, 1.26, 3, 0, cv::Size(32, 32));
        benchmark::DoNotOptimize(found.size());
    }
}
BENCHMARK(BM_OpenCvLbpCascade)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
