// ReadImageEx3 of a 12-megapixel baseline JPEG (4000 x 3000, 4:2:0) into a 24-bit image object,
// against libjpeg-turbo's djpeg writing the same file as a 24-bit BMP, in the same run. The
// target is at most 1.5 times djpeg's time: the component layer adds no more than the DIB
// hand-over to the codec's own cost. djpeg's time includes starting the program (a few ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/register_modules.h"
#include "qel/com/bstr.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPMediaControl.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

struct Setup {
    std::filesystem::path root;
    std::filesystem::path jpeg;
    qel::ComPtr<IZOPMediaControl3> media;

    Setup() {
        char dir[] = "/tmp/qel-cardbay-bench-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        root = dir;
        setenv("QEL_STATION_ROOT", dir, 1);
        cardbay::registerModules(QEL_BENCH_MODULES);
        // A photo-like picture: gradients with texture, as a PPM for cjpeg.
        const auto ppm = root / "in.ppm";
        FILE* f = std::fopen(ppm.c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        std::vector<unsigned char> row(size_t(kWidth) * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const double t = std::sin(x * 0.013) * std::cos(y * 0.011);
                row[3 * x] = (unsigned char)(128 + 100 * t + (x * 7 + y * 3) % 17);
                row[3 * x + 1] = (unsigned char)((x + y) / 28 % 256);
                row[3 * x + 2] = (unsigned char)(255 - (x * y / 5000) % 256);
            }
            std::fwrite(row.data(), 1, row.size(), f);
        }
        std::fclose(f);
        jpeg = root / "photo.jpg";
        const std::string cjpeg =
            "cjpeg -quality 90 -outfile '" + jpeg.string() + "' '" + ppm.string() + "'";
        if (std::system(cjpeg.c_str()) != 0) std::abort();
        if (CoInitialize(nullptr) != S_OK) std::abort();
        qel::ComPtr<IZOPMediaControl> control;
        if (FAILED(CoCreateInstance(CLSID_ZOPMediaControl, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IZOPMediaControl, control.out())))
            std::abort();
        media = control.as<IZOPMediaControl3>();
    }
    ~Setup() {
        media.reset();
        CoUninitialize();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_ReadImageEx3(benchmark::State& state) {
    Setup& s = setup();
    qel::Bstr path(s.jpeg.string());
    for (auto _ : state) {
        qel::ComPtr<IZOPImage> image;
        CoCreateInstance(CLSID_ZOPImage, nullptr, CLSCTX_INPROC_SERVER, IID_IZOPImage, image.out());
        LONG id = 1;
        if (s.media->ReadImageEx3(path.get(), 0, 0, image.get(), &id) != S_OK)
            state.SkipWithError("ReadImageEx3 failed");
        SHORT bits = 0;
        image->get_bitsPerPixel(&bits);
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(BM_ReadImageEx3)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_DjpegBmp(benchmark::State& state) {
    Setup& s = setup();
    const std::string command = "djpeg -bmp -outfile /dev/null '" + s.jpeg.string() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
}
BENCHMARK(BM_DjpegBmp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
