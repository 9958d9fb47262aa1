// The engine library's two resizing roads against libvips on one thread, in the same run:
// ZyQORO_F_ResizeImageFast of a 12 MP camera JPEG to 1800 x 1200 against vips_thumbnail of the
// same file to the same box (both may decode the JPEG reduced), and ZyQORO_B_ResizeImage of a
// 4000 x 3000 DIB to exactly 1800 x 1200 against vips_resize of the same pixels by the same two
// scales. Compare the figures as ratios within one run.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qoroexport/lumaforge.h"
#include "qorotest/test_jpeg.h"

#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000, kOutWidth = 1800, kOutHeight = 1200;

// A camera-like picture: smooth gradients with fine texture, so that the JPEG is of a usual size.
const std::vector<uint8_t>& Picture() {
    static const std::vector<uint8_t> picture = [] {
        std::vector<uint8_t> p(size_t(kWidth) * kHeight * 3);
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                noise = noise * 1103515245u + 12345u;
                const int n = int(noise >> 28) - 8;
                uint8_t* px = &p[(size_t(y) * kWidth + x) * 3];
                px[0] = uint8_t(std::clamp(int(x * 255 / kWidth) + n, 0, 255));
                px[1] = uint8_t(std::clamp(int(y * 255 / kHeight) + n, 0, 255));
                px[2] = uint8_t(std::clamp(int(((x / 40 + y / 40) & 1) * 120 + 60) + n, 0, 255));
            }
        return p;
    }();
    return picture;
}

// The picture as a baseline 4:2:0 JPEG file of quality 92.
const std::string& JpegFile() {
    static const std::string path = [] {
        const std::string file =
            (std::filesystem::temp_directory_path() / "lumaforge_export_bench.jpg").string();
        const auto jpeg =
            qoro::test::EncodeTestJpegRgb(Picture().data(), int(kWidth), int(kHeight), 3, 92);
        FILE* out = std::fopen(file.c_str(), "wb");
        std::fwrite(jpeg.data(), 1, jpeg.size(), out);
        std::fclose(out);
        return file;
    }();
    return path;
}

// The picture as a packed DIB (the library's own conversion).
const std::vector<uint8_t>& Dib() {
    static const std::vector<uint8_t> dib = [] {
        ZyQORO_Size size{kWidth, kHeight};
        ZyQORO_H_IMG* image = nullptr;
        std::vector<uint8_t> bytes;
        if (ZyQORO_R_FormatConversion(Picture().data(), &size, &image) == 0) {
            int32_t n = 0;
            ZyQORO_H_IMG_GetDataSize(image, &n);
            bytes.resize(size_t(n));
            ZyQORO_H_IMG_ExportData(image, bytes.data());
        }
        ZyQORO_H_IMG_DeleteHandle(&image);
        return bytes;
    }();
    return dib;
}

void ResizeImageFast(benchmark::State& state) {
    const std::string& path = JpegFile();
    for (auto _ : state) {
        ZyQORO_Size size{kOutWidth, kOutHeight};
        ZyQORO_H_IMG* image = nullptr;
        if (ZyQORO_F_ResizeImageFast(path.c_str(), &size, 0, 1, &image) != 0)
            state.SkipWithError("ZyQORO_F_ResizeImageFast failed");
        benchmark::DoNotOptimize(image);
        ZyQORO_H_IMG_DeleteHandle(&image);
    }
}
BENCHMARK(ResizeImageFast)->Unit(benchmark::kMillisecond)->UseRealTime();

void ResizeImageDib(benchmark::State& state) {
    const auto& dib = Dib();
    for (auto _ : state) {
        ZyQORO_Size size{kWidth, kHeight}, out{kOutWidth, kOutHeight};
        ZyQORO_H_IMG* image = nullptr;
        if (ZyQORO_B_ResizeImage(dib.data(), &size, &out, 1, &image) != 0)
            state.SkipWithError("ZyQORO_B_ResizeImage failed");
        benchmark::DoNotOptimize(image);
        ZyQORO_H_IMG_DeleteHandle(&image);
    }
}
BENCHMARK(ResizeImageDib)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QEL_HAVE_VIPS
void VipsThumbnail(benchmark::State& state) {
    if (!StartVipsPeer()) return state.SkipWithError("libvips did not start");
    const std::string& path = JpegFile();
    for (auto _ : state) {
        VipsImage* out = nullptr;
        size_t bytes = 0;
        void* result = nullptr;
        if (vips_thumbnail(path.c_str(), &out, int(kOutWidth), "height", int(kOutHeight),
                           nullptr) == 0)
            result = vips_image_write_to_memory(out, &bytes);
        if (!result) state.SkipWithError("vips_thumbnail failed");
        benchmark::DoNotOptimize(result);
        g_free(result);
        if (out) g_object_unref(out);
    }
}
BENCHMARK(VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void VipsResize(benchmark::State& state) {
    const auto& dib = Dib();
    // The DIB's rows as they lie in memory (after the header): the same bytes, the same work.
    RunVipsPeer(state, dib.data() + 40, dib.size() - 40, int(kWidth), int(kHeight), 3,
                VIPS_FORMAT_UCHAR, "vips_resize failed", [](VipsImage* in, VipsImage** out) {
                    return vips_resize(in, out, double(kOutWidth) / kWidth, "vscale",
                                       double(kOutHeight) / kHeight, nullptr);
                });
}
BENCHMARK(VipsResize)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
