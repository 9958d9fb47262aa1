// The chain runner's own cost and memory, on camera-sized pictures:
//   - the band chain DIB reader -> cubic resize -> DIB writer of a 4000 x 3000 bitmap to
//     1800 x 1200, against the kernel's ExecuteResize on the same bitmap rows in the same run;
//   - the band chain scaled JPEG reader -> resize -> raw writer of a 12 MP JPEG file, with the
//     run's peak heap (counter "peak_heap_ratio") against the 36 MB decoded picture;
//   - the TIFF reader's strip fast path against its RGBA path (the same picture written tiled).
// The heap is counted by this program's own malloc family over the C library's.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <malloc.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kernel/ops/resize.h"
#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qorotest/test_jpeg.h"

// ---- Heap counting ----

extern "C" {
// These are glibc's own entry points to its allocator. The replacements below forward to them,
// since calling malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Both counters are constant-initialized, so they are valid even for allocations made before main.
// They are atomic because any thread may allocate.
std::atomic<long> g_heapNow{0};
std::atomic<long> g_heapPeak{0};

// Counts the block's usable size, not the requested one, because free is given only the pointer
// and must subtract the same figure. A failed exchange reloads peak: with now 120 and peak 100,
// another thread storing 130 makes the exchange fail, peak becomes 130 and the loop ends without
// lowering it.
void Counted(void* p) {
    if (!p) return;
    const long now = g_heapNow += long(malloc_usable_size(p));
    long peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void Uncounted(void* p) {
    if (p) g_heapNow -= long(malloc_usable_size(p));
}

}  // namespace

extern "C" {
// Defining malloc in the program replaces the library's for the whole process, so operator new,
// and with it the vectors, is counted as well as the C libraries' allocations.
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Counted(p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    Counted(p);
    return p;
}
void* realloc(void* old, size_t n) {
    // The old size has to be read first, because after a successful call the old block may no
    // longer exist.
    const long oldBytes = old ? long(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    // With n zero glibc frees the old block and returns null, so its bytes still have to come off
    // the count; Counted then ignores the null.
    if (p || n == 0) {  // else the old block stays
        g_heapNow -= oldBytes;
        Counted(p);
    }
    return p;
}
void free(void* p) {
    // The size must be read while the block is still allocated.
    Uncounted(p);
    __libc_free(p);
}
void* memalign(size_t align, size_t n) {
    void* p = __libc_memalign(align, n);
    Counted(p);
    return p;
}
// Goes through memalign above, which already counts the block; counting here too would add it
// twice.
void* aligned_alloc(size_t align, size_t n) {
    return memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    void* p = memalign(align, n);
    // This function reports failure by its return value, and leaves *out untouched then.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

using Bytes = std::vector<uint8_t>;
using namespace qoro;

constexpr int kWidth = 4000, kHeight = 3000;
constexpr int kOutWidth = 1800, kOutHeight = 1200;

// Smooth content with some noise, as photographs are: R, G, B rows, top row first.
const Bytes& Rgb() {
    static const Bytes picture = [] {
        Bytes p(size_t(kWidth) * kHeight * 3);
        // The fixed seed gives the same picture in every run, so timings and file sizes can be
        // compared between runs.
        std::mt19937 rng(1);
        // Each channel has its own horizontal slope. For x = 160, y = 120, k = 1 the value is 20 +
        // 10 plus noise of 0..7, so 30..37; larger sums wrap at 256.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int k = 0; k < 3; ++k)
                    p[(size_t(y) * kWidth + x) * 3 + size_t(k)] =
                        uint8_t((x * (k + 1) / 16 + y / 12 + (rng() & 7)) & 255);
        return p;
    }();
    return picture;
}

// The picture as a 24-bit bitmap in memory: info header, bottom-up B, G, R rows.
const Bytes& Dib() {
    static const Bytes dib = [] {
        const size_t stride = size_t(kWidth) * 3;  // 12,000: already a multiple of 4
        // Zero filling also sets the header fields not written below, among them compression,
        // where 0 means plain rows.
        Bytes b(40 + stride * kHeight, 0);
        const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
        put32(0, 40);
        put32(4, kWidth);
        put32(8, kHeight);
        b[12] = 1;
        b[14] = 24;
        const Bytes& rgb = Rgb();
        // The positive height in the header means bottom-up, so picture row 0 goes to stored row
        // 2999, at byte 40 + 2999 * 12,000 = 35,988,040. The 2 - k turns R, G, B into B, G, R.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int k = 0; k < 3; ++k)
                    b[40 + size_t(kHeight - 1 - y) * stride + size_t(x) * 3 + size_t(2 - k)] =
                        rgb[(size_t(y) * kWidth + x) * 3 + size_t(k)];
        return b;
    }();
    return dib;
}

std::string ScratchPath(const char* name) {
    // The process id in the name keeps simultaneous runs apart. The directory is made on the first
    // call and removed at the end of main.
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() /
                 ("qoroconv-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return (dir / name).string();
}

const std::string& JpegFile() {
    static const std::string path = [] {
        const std::string p = ScratchPath("camera.jpg");
        const Bytes jpeg = qoro::test::EncodeTestJpegRgb(Rgb().data(), kWidth, kHeight, 3, 90);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
        return p;
    }();
    return path;
}

// The picture as a TIFF file in strips (the reader's fast path) or in tiles (its RGBA path).
std::string TiffFile(bool tiled) {
    const std::string p = ScratchPath(tiled ? "tiled.tif" : "strips.tif");
    // The library may call a benchmark function several times while it settles the iteration
    // count, so a file already written is reused.
    if (std::filesystem::exists(p)) return p;
    TIFF* t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    const Bytes& rgb = Rgb();
    if (!tiled) {
        // 3000 rows make 188 strips, the last one holding only 8 rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        for (uint32_t y = 0; y < kHeight; ++y)
            TIFFWriteScanline(t, const_cast<uint8_t*>(&rgb[size_t(y) * kWidth * 3]), y, 0);
    } else {
        constexpr uint32_t kTile = 256;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
        Bytes tile(kTile * kTile * 3);
        // 16 by 12 tiles cover the picture. The last column has 160 picture pixels (4000 - 3840)
        // and the last tile row 184 rows (3000 - 2816).
        for (uint32_t ty = 0; ty < kHeight; ty += kTile)
            for (uint32_t tx = 0; tx < kWidth; tx += kTile) {
                // Edge tiles are written at full size, so without clearing, their padding would
                // carry pixels of the previous tile.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < kTile && ty + y < kHeight; ++y) {
                    const uint32_t n = std::min(kTile, kWidth - tx);
                    std::memcpy(&tile[size_t(y) * kTile * 3],
                                &rgb[(size_t(ty + y) * kWidth + tx) * 3], size_t(n) * 3);
                }
                TIFFWriteTile(t, tile.data(), tx, ty, 0, 0);
            }
    }
    TIFFClose(t);
    return p;
}

void KernelResize(benchmark::State& state) {
    const Bytes& dib = Dib();
    Bytes out(size_t(kOutWidth) * kOutHeight * 3);
    for (auto _ : state) {
        // The kernel takes bare rows, so the 40-byte header is skipped.
        if (ExecuteResize(&dib[40], kWidth, kHeight, out.data(), kOutWidth, kOutHeight,
                          kQoroTypeDibRows, 0, 0, kWidth, kHeight) != 0)
            state.SkipWithError("resize failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// The kernel's row-streaming resize of the same rows: what the chain runs underneath.
void KernelBandResize(benchmark::State& state) {
    const Bytes& dib = Dib();
    const size_t stride = size_t(kWidth) * 3;
    for (auto _ : state) {
        ResizeBandState* band = nullptr;
        int maxRows = 0;
        CreateResizeBand(kWidth, kHeight, kOutWidth, kOutHeight, kQoroTypeDibRows, 0, 0, kWidth,
                         kHeight, &band, &maxRows);
        // The buffer size depends on maxRows, so the band must be created first. Every call writes
        // to the start of this buffer, so the full output is never held; setup and deletion are
        // part of the measured time.
        Bytes rows(size_t(kOutWidth) * 3 * size_t(maxRows));
        for (int r = 0; r < kHeight; ++r) {
            int n = 0;
            ExecuteResizeBand(&dib[40 + size_t(r) * stride], rows.data(), &n, band);
        }
        DeleteResizeBand(&band);
        benchmark::DoNotOptimize(rows.data());
    }
}

void BandChainDibResizeDib(benchmark::State& state) {
    const Bytes& dib = Dib();
    Bytes out(40 + size_t(kOutWidth) * kOutHeight * 3);
    for (auto _ : state) {
        // A converter runs only once (a second Convert raises 421), so each iteration builds a new
        // chain. The engines are added in running order, reader first, and the converter takes
        // ownership of them.
        CQoroConverter converter;
        converter.AddEngine(CreateDibReader(dib.data(), uint32_t(dib.size()), kQoroTypeDibRows));
        converter.AddEngine(CreateResizeEngine(kOutWidth, kOutHeight, 0));
        converter.AddEngine(CreateDibWriter(out.data(), uint32_t(out.size())));
        converter.Convert();
        benchmark::DoNotOptimize(out.data());
    }
}

void BandChainScaledJpegResizeRaw(benchmark::State& state) {
    // Fetched before the loop, so that making the picture and encoding it count neither in the
    // time nor in the peak.
    const std::string& path = JpegFile();
    Bytes out(size_t(kOutWidth) * kOutHeight * 3);
    long peak = 0;
    for (auto _ : state) {
        const long base = g_heapNow.load();
        // Restarting the peak from the current level leaves out what is already held, such as the
        // source picture and the output buffer. With a base of 80 MB and a peak of 92 MB the chain
        // is charged 12 MB, a ratio of 0.33.
        g_heapPeak = base;
        CQoroConverter converter;
        converter.AddEngine(CreateScaledJpegReader(path.c_str(), kOutWidth, kOutHeight, 0));
        converter.AddEngine(CreateResizeEngine(kOutWidth, kOutHeight, 0));
        converter.AddEngine(CreateRawWriter(out.data(), uint32_t(out.size())));
        converter.Convert();
        benchmark::DoNotOptimize(out.data());
        peak = std::max(peak, g_heapPeak.load() - base);
    }
    const double decoded = double(kWidth) * kHeight * 3;
    state.counters["peak_heap_MB"] = double(peak) / 1e6;
    state.counters["peak_heap_ratio"] = double(peak) / decoded;
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
}

void TiffRead(benchmark::State& state) {
    // Argument 0 selects the strip file and 1 the tiled one. The file is written before timing
    // starts, while opening the reader is timed in each iteration.
    const std::string path = TiffFile(state.range(0) != 0);
    Bytes out(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        auto reader = CreateTiffFileReader(path.c_str(), false);
        reader->ReadImage(out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

// Wall time decides the iteration count, and the CPU figure covers all threads of the process, not
// just the main one. All benchmarks use the same settings so that their figures compare directly.
BENCHMARK(KernelResize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(KernelBandResize)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BandChainDibResizeDib)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BandChainScaledJpegResizeRaw)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(TiffRead)
    ->ArgName("tiled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // No file "x" is made; the name only serves to get the scratch directory back through its
    // parent path. With the error code overload a failed removal does not throw, and the run still
    // returns 0.
    std::filesystem::remove_all(std::filesystem::path(ScratchPath("x")).parent_path(), ec);
    return 0;
}
