// The camera set-up drivers on the 206 x 154 analysis image of a 4000 x 3000 photograph, one
// thread: DscAnalyzeScene and DscBuildToneTables in total and stage by stage, with the data
// kit's files and the face models in use (without installed models face finding finds nothing
// and costs its search set-up only; LumaforgeFace_bench measures a full search). With libvips,
// vips_thumbnail of the photograph's JPEG to 206 px wide (concurrency 1) runs in the same
// process as the yardstick; with OpenCV, its LBP frontal-face cascade on the luminance of the
// analysis image at the face search's detection size (556 x 416, scale factor 1.26, minimum 32,
// one thread) is the face stage's. Compare the figures as ratios within one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Dsc/dsc_drivers.h"
#include "camera/contrast_params.h"
#include "camera/density_shift.h"
#include "camera/face_region_stats.h"
#include "camera/light_source_confidence.h"
#include "camera/region_analysis.h"
#include "camera/scene_features.h"
#include "camera/tone_curve.h"
#include "camera/tone_tables.h"
#include "face/face_finding.h"
#include "qorotest/test_jpeg.h"
#include "setup_kit.h"
#include "whitebalance/color_balance.h"

#ifdef QEL_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#endif
#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif

namespace {

using namespace qoro;

// The analysis size keeps the photograph's shape: 206 * 3000 / 4000 = 154.5, cut to 154.
constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;
constexpr int kWidth = 206, kHeight = 154;

// A photograph-like picture: smooth gradients, a checker of objects and fine noise.
std::uint8_t PhotoSample(int x, int y, int c, std::uint32_t noise) {
    // The top four bits of the noise word, 0 to 15, become an offset of -8 to 7.
    const int n = static_cast<int>(noise >> 28) - 8;
    // Channel 0 rises from left to right and channel 1 from top to bottom, each reaching 254 at
    // the last pixel. Channel 2 alternates between 60 and 180 in squares of 40 pixels. With the
    // offset added the sum can leave 0 to 255, hence the clamp.
    const int v = c == 0   ? x * 255 / kPhotoWidth
                  : c == 1 ? y * 255 / kPhotoHeight
                           : ((x / 40 + y / 40) & 1) * 120 + 60;
    return static_cast<std::uint8_t>(std::clamp(v + n, 0, 255));
}

// The analysis image: block means of the picture, as density codes (768 for white, 512 codes a
// density unit).
const std::vector<std::uint16_t>& AnalysisImage() {
    // Built on first use and then kept, so the benchmarks work on identical pixels and none of
    // them times the construction.
    static const std::vector<std::uint16_t> image = [] {
        std::vector<std::uint16_t> out(std::size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Scales the analysis position up to the photograph: x = 205 reads column 205
                    // * 4000 / 206 = 3980, y = 153 reads row 2980.
                    const int px = x * kPhotoWidth / kWidth, py = y * kPhotoHeight / kHeight;
                    // The floor of 1 keeps the logarithm below finite for a black sample.
                    const double v = std::max<double>(
                        PhotoSample(px, py, c, std::uint32_t(px * 7919 + py)), 1.0);
                    // Darker samples get higher codes: 255 would give 768, and the floor value 1
                    // gives 768 + 512 * 2.4065, cut to 2000.
                    out[(std::size_t(y) * kWidth + x) * 3 + c] = static_cast<std::uint16_t>(
                        std::min(4095.0, 768 - 512 * std::log10(v / 255.0)));
                }
        return out;
    }();
    return image;
}

// Finds a kit file by its exact name. An unknown name gives an empty string, which makes the
// copies in Inputs copy nothing.
std::string KitFile(const char* name) {
    for (const SetupKitFile& f : SetupKitFiles())
        if (std::strcmp(f.name, name) == 0) return f.contents();
    return {};
}

// Holds the arguments that the drivers and stages share. The light source models point at the x
// and y arrays inside this object, so it must stay where it was built; a moved object would still
// refer to the arrays of the old one.
struct Inputs {
    std::unique_ptr<DscExposureParams> exposure = std::make_unique<DscExposureParams>();
    std::unique_ptr<DscWhiteBalanceModel> whiteBalance = std::make_unique<DscWhiteBalanceModel>();
    double x[2] = {-10000.0, 10000.0};
    double y[2] = {0.0, 0.0};
    std::array<LightSourceModel, 2> models{};
    DscExifInfo exif{};
    std::vector<std::uint16_t> pixels = AnalysisImage();
    // The view borrows the pixel buffer, so it is valid only while the vector is neither resized
    // nor destroyed.
    DscImageRgb16 View() { return {pixels.data(), kWidth, kHeight}; }
    Inputs() {
        std::memset(exposure.get(), 0, sizeof *exposure);
        const std::string clusters = KitFile("DscAeClst.dat");
        const std::string awb = KitFile("Awb.dat");
        // The length copied is that of the kit file, so the file must fit the destination array;
        // the same holds for the white balance data below.
        std::memcpy(exposure->aeClusters, clusters.data(), clusters.size());
        std::memcpy(whiteBalance->bytes, awb.data(), awb.size());
        // Both models are the same two-point curve with y = 0 at each end.
        const LightSourceModel m{0, 1, nullptr, nullptr, nullptr, x, y, 2};
        models = {m, m};
    }
};

// The benchmarks call this before their timing loop, so loading the kit data is not part of a
// figure.
Inputs& Shared() {
    static Inputs inputs;
    return inputs;
}

// One complete scene analysis, whose scene and curves feed the later stages without being timed
// there.
struct Analysed {
    std::array<CompactCurve, 6> curves{};
    std::unique_ptr<DscSceneResult> scene = std::make_unique<DscSceneResult>();
    // Not passed to DscAnalyzeScene, so this list stays empty, and the colour balance stage that
    // takes it runs without faces.
    FaceRectList faces{};
    Analysed() {
        Inputs& in = Shared();
        DscAnalyzeScene(in.View(), in.exif, *in.exposure, *in.whiteBalance, in.models, curves,
                        scene.get());
    }
};

const Analysed& SharedAnalysis() {
    static Analysed a;
    return a;
}

// Passed both to the full tone table driver and to the stage benchmark, so the two figures rest on
// the same user curves.
constexpr std::array<CompactCurve, 3> kNeutralUser = {CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}},
                                                      CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}},
                                                      CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}}};

void AnalyzeScene(benchmark::State& state) {
    Inputs& in = Shared();
    std::array<CompactCurve, 6> curves{};
    // Allocated once outside the loop, so the figure holds the analysis and no heap allocation for
    // its result.
    auto scene = std::make_unique<DscSceneResult>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(DscAnalyzeScene(in.View(), in.exif, *in.exposure, *in.whiteBalance,
                                                 in.models, curves, scene.get()));
    }
}
BENCHMARK(AnalyzeScene)->Unit(benchmark::kMillisecond)->UseRealTime();

void BuildToneTables(benchmark::State& state) {
    // The scene analysis runs here at the latest, ahead of the loop, and its cost stays out of the
    // tone table figure.
    const Analysed& a = SharedAnalysis();
    auto tone = std::make_unique<DscToneArea>();
    DscContrastParams contrast{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(DscBuildToneTables(*a.scene, a.curves, kNeutralUser,
                                                    {1, 0, {0, 0}}, tone.get(), &contrast));
    }
}
BENCHMARK(BuildToneTables)->Unit(benchmark::kMillisecond)->UseRealTime();

// Stage by stage.

void Stage_VideoCopyAndFeatures(benchmark::State& state) {
    Inputs& in = Shared();
    std::vector<std::uint8_t> video(in.pixels.size());
    SceneFeatureVector features;
    for (auto _ : state) {
        // The conversion to 8 bits is timed on purpose, together with the features computed from
        // the converted copy.
        for (std::size_t i = 0; i < video.size(); ++i) video[i] = Density12To8(in.pixels[i]);
        std::int32_t count = 0, status = 0;
        benchmark::DoNotOptimize(
            DscComputeSceneFeatures(video.data(), kWidth, kHeight, &count, features, &status));
    }
}
BENCHMARK(Stage_VideoCopyAndFeatures)->Unit(benchmark::kMillisecond)->UseRealTime();

void Stage_FindFaces(benchmark::State& state) {
    Inputs& in = Shared();
    FaceRectList faces{};
    for (auto _ : state)
        benchmark::DoNotOptimize(DscFindFaces(in.pixels.data(), kWidth, kHeight, &faces));
}
BENCHMARK(Stage_FindFaces)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QEL_HAVE_OPENCV
// The comparison for the face search. Cascade loading and enlargement of the image happen before
// the loop, so detection alone is timed.
void OpenCvLbpCascade(benchmark::State& state) {
    cv::CascadeClassifier cascade;
    if (!cascade.load(QEL_OPENCV_LBP_CASCADE))
        return state.SkipWithError("the LBP frontal-face cascade did not load");
    // Keeps OpenCV to one thread, like the stage it is compared with. The setting applies to the
    // whole process.
    cv::setNumThreads(1);
    const std::vector<std::uint16_t>& rgb = Shared().pixels;
    constexpr int kDetectWidth = 556, kDetectHeight = 416;
    cv::Mat luma(kDetectHeight, kDetectWidth, CV_8UC1);
    // Enlarges by repeating the nearest earlier pixel and takes the middle one of the three
    // samples as luminance. The indices stay inside the image: row 415 reads 415 * 154 / 416 =
    // 153, column 555 reads 205.
    for (int y = 0; y < kDetectHeight; ++y)
        for (int x = 0; x < kDetectWidth; ++x)
            luma.at<std::uint8_t>(y, x) = Density12To8(
                rgb[3 * ((y * kHeight / kDetectHeight) * kWidth + x * kWidth / kDetectWidth) + 1]);
    std::vector<cv::Rect> found;
    for (auto _ : state) {
        // The 3 is the number of neighbouring hits a detection needs, and the 0 sets no flags.
        cascade.detectMultiScale(luma, found, 1.26, 3, 0, cv::Size(32, 32));
        benchmark::DoNotOptimize(found.size());
    }
}
BENCHMARK(OpenCvLbpCascade)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void Stage_FaceRegionStats(benchmark::State& state) {
    Inputs& in = Shared();
    // An empty list, so the figure covers the work done for a picture without faces.
    const FaceRectList faces{};
    auto scene = std::make_unique<DscSceneResult>();
    for (auto _ : state)
        benchmark::DoNotOptimize(DscFaceRegionStats(in.View(), in.exif, faces, scene.get()));
}
BENCHMARK(Stage_FaceRegionStats)->Unit(benchmark::kMillisecond)->UseRealTime();

void Stage_RegionAnalysis(benchmark::State& state) {
    Inputs& in = Shared();
    const FaceRectList faces{};
    auto scene = std::make_unique<DscSceneResult>();
    // Run once, untimed, because the region analysis takes the scene that the face statistics have
    // been written to.
    DscFaceRegionStats(in.View(), in.exif, faces, scene.get());
    auto work = std::make_unique<DscSceneResult>();
    // Each round starts from a fresh copy, because the stage can write to the scene it is given
    // and would otherwise start from its own result. The copy is part of the time measured.
    for (auto _ : state) {
        *work = *scene;
        benchmark::DoNotOptimize(DscRegionAnalysis(in.View(), in.exif, work.get()));
    }
}
BENCHMARK(Stage_RegionAnalysis)->Unit(benchmark::kMillisecond)->UseRealTime();

void Stage_ColorBalanceAndDensityShift(benchmark::State& state) {
    Inputs& in = Shared();
    const Analysed& a = SharedAnalysis();
    // A private copy, because the shared analysis is const and other benchmarks read it. It is
    // made once, so later rounds start from the curves the round before left.
    std::array<CompactCurve, 6> curves = a.curves;
    for (auto _ : state) {
        // Of the six curves, the colour balance gets the last three and the density shift below
        // the first three.
        DscColorBalance(in.View(), *a.scene, *in.whiteBalance, std::span(curves).subspan<3, 3>(),
                        a.faces);
        std::int32_t classCode = 0, shift = 0;
        DscCalcDensityShift(*a.scene, *in.exposure, std::span(curves).first<3>(), &classCode,
                            &shift);
        benchmark::DoNotOptimize(shift);
    }
}
BENCHMARK(Stage_ColorBalanceAndDensityShift)->Unit(benchmark::kMillisecond)->UseRealTime();

void Stage_ToneTables(benchmark::State& state) {
    const Analysed& a = SharedAnalysis();
    auto tone = std::make_unique<DscToneArea>();
    DscContrastParams contrast{};
    // Contrast parameters and tone curve are prepared once, in this order since the curve needs
    // the parameters. The loop times the application of the tables alone.
    DscCalcContrastParams(*a.scene, a.curves, kNeutralUser, &contrast);
    DscBuildToneCurve(*a.scene, contrast, &tone->contrast);
    for (auto _ : state)
        DscApplyToneTables(*a.scene, contrast, a.curves, kNeutralUser, {1, 0, {0, 0}},
                           &tone->lumivex2, &tone->lumivex, tone->contrast);
    benchmark::DoNotOptimize(tone->lumivex.mode);
}
BENCHMARK(Stage_ToneTables)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QEL_HAVE_VIPS
// The photograph as a baseline 4:2:0 JPEG file of quality 92.
const std::string& JpegFile() {
    static const std::string path = [] {
        std::vector<std::uint8_t> p(std::size_t(kPhotoWidth) * kPhotoHeight * 3);
        // A fixed seed gives the same picture, and so the same JPEG data, in every run.
        std::uint32_t noise = 12345;
        for (int y = 0; y < kPhotoHeight; ++y)
            for (int x = 0; x < kPhotoWidth; ++x) {
                // A linear congruential step that relies on unsigned wrap-around at 32 bits. It is
                // taken once a pixel, so the three channels share one noise offset.
                noise = noise * 1103515245u + 12345u;
                for (int c = 0; c < 3; ++c)
                    p[(std::size_t(y) * kPhotoWidth + x) * 3 + c] = PhotoSample(x, y, c, noise);
            }
        // Written once a process and reused by path; the file stays in the temporary directory
        // afterwards.
        const std::string file =
            (std::filesystem::temp_directory_path() / "lumaforge_dsc_drivers_bench.jpg").string();
        const auto jpeg = qoro::test::EncodeTestJpegRgb(p.data(), kPhotoWidth, kPhotoHeight, 3, 92);
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(jpeg.data(), 1, jpeg.size(), out);
        std::fclose(out);
        return file;
    }();
    return path;
}

void VipsThumbnail206(benchmark::State& state) {
    if (!StartVipsPeer()) return state.SkipWithError("libvips did not start");
    // Fetched before the loop, so that drawing, encoding and writing the photograph are not timed.
    const std::string& path = JpegFile();
    for (auto _ : state) {
        VipsImage* out = nullptr;
        std::size_t bytes = 0;
        void* result = nullptr;
        // libvips evaluates lazily, so the thumbnail call alone would leave most of the work
        // undone. Writing the image to memory forces the pixels to be computed.
        if (vips_thumbnail(path.c_str(), &out, kWidth, nullptr) == 0)
            result = vips_image_write_to_memory(out, &bytes);
        if (!result) state.SkipWithError("vips_thumbnail failed");
        benchmark::DoNotOptimize(result);
        // The buffer belongs to the caller and comes from GLib's allocator, hence g_free, which
        // accepts null after a failure. The image holds a separate reference that is dropped next.
        g_free(result);
        if (out) g_object_unref(out);
    }
}
// Wall-clock time is used because libvips can work on threads of its own, which the main thread's
// CPU time would miss.
BENCHMARK(VipsThumbnail206)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
