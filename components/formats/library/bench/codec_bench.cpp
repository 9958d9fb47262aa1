// Decoding and encoding a 12-megapixel 4:2:0 photo-like picture with the format library and
// with libjpeg on the same file in the same run; prints the time ratios and the library's peak
// heap use against the decoded picture.
#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "zopfmt/color_converter.h"
#include "zopfmt/jfif.h"
#include "zopfmt/jpeg_tables.h"

using namespace zopfmt;

// ---- a counting allocator for the peak heap use ----

namespace {
// Measures the format library against libjpeg in speed and against the picture size in heap use.
// The replaced global new and delete keep a live byte count and its peak. A fixture, built once,
// holds a synthetic picture, its encoded file and the quantisation tables, which four benchmarks
// share so that both codecs do the same work. A reporter collects their times while they run; main
// then prints the ratios and makes one more decode and encode to measure the peaks.
std::atomic<int64_t> g_live{0}, g_peak{0};
// Adds the change to the live count and raises the peak if the new count exceeds it. When another
// thread changes the peak first, the failed exchange reloads it into peak, and the loop ends once
// the stored peak is high enough. With 100 live and a peak of 120, +50 gives a peak of 150, and a
// later -50 leaves it there.
void note(int64_t delta) {
    const int64_t now = g_live += delta;
    int64_t peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}
// Puts the size in a 16-byte prefix and returns the address after it, so that a delete that is
// given no size can still subtract the right amount. A prefix of 16 keeps the 16-byte alignment
// malloc gives on common 64-bit platforms.
void* counted(size_t n) {
    auto* p = static_cast<size_t*>(std::malloc(n + 16));
    if (!p) return nullptr;
    *p = n;
    // Only the requested bytes count, not the prefix. Memory taken straight from malloc, as C
    // libraries do, never enters the count.
    note(int64_t(n));
    return reinterpret_cast<char*>(p) + 16;
}
// Accepts only null or a pointer from counted, since it reads the size 16 bytes before the
// address.
void uncounted(void* p) {
    if (!p) return;
    auto* base = reinterpret_cast<size_t*>(static_cast<char*>(p) - 16);
    note(-int64_t(*base));
    std::free(base);
}
}  // namespace

// These forms must be replaced together: a block from another allocator has no size prefix, and
// uncounted would read and free the wrong address.
void* operator new(size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
// The size passed in is ignored; the stored one is subtracted, so each release cancels exactly
// what its allocation added.
void operator delete(void* p, size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
    uncounted(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    uncounted(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    uncounted(p);
}

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Rounds a row up to a multiple of 4 bytes. A width of 4000 gives 12000, which needs no padding;
// 4001 would give 12003 and round up to 12004. The whole picture is 36,000,000 bytes.
size_t dibRowBytes() {
    return (3 * size_t(kWidth) + 3) & ~size_t{3};
}

// Smooth colour fields, soft blobs, edges and fine grain, as bottom-up B, G, R rows.
std::vector<uint8_t> photoDIB() {
    std::vector<uint8_t> dib(dibRowBytes() * kHeight);
    // A fixed seed makes every run encode the same pixels, so file sizes and times can be compared
    // between runs.
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        // y counts from the top of the picture while the rows are stored bottom first, so y = 0
        // lands in the last row.
        uint8_t* row = dib.data() + size_t(kHeight - 1 - y) * dibRowBytes();
        const double v = double(y) / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            const double u = double(x) / kWidth;
            seed = seed * 1664525u + 1013904223u;
            // The top four bits of the generator give 0 to 15, so the grain runs from -8 to 7.
            const int grain = int(seed >> 28) - 8;
            const double blob = std::exp(-((u - 0.4) * (u - 0.4) + (v - 0.6) * (v - 0.6)) * 12);
            int r = int(50 + 140 * u + 60 * blob + 20 * std::sin(40 * u * v)) + grain;
            int g = int(70 + 110 * v + 40 * std::sin(9 * u + 3 * v)) + grain;
            int b = int(170 - 110 * u * v + 25 * std::cos(17 * v)) + grain;
            // Tiles of 96 by 64 pixels whose column and row numbers add up to a multiple of 7 get
            // a flat colour with hard edges. Column 1, row 6 is one: 1 + 6 = 7.
            if (((x / 96) + (y / 64)) % 7 == 0) r = 220 + grain, g = 200, b = 50;
            row[3 * x] = uint8_t(std::clamp(b, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(g, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(r, 0, 255));
        }
    }
    return dib;
}

// Fields not named here stay zero. The positive height goes with the bottom-up rows photoDIB
// writes.
ZopBitmapHeader header() {
    ZopBitmapHeader h{};
    h.size = 40, h.width = kWidth, h.height = kHeight, h.planes = 1, h.bitCount = 24;
    return h;
}

struct Fixture {
    std::vector<uint8_t> dib = photoDIB();
    std::vector<uint8_t> jpeg;  // written by our encoder: JFIF, 4:2:0 centred, scale 108
    std::string path = (std::filesystem::temp_directory_path() / "zopfmt-bench.jpg").string();
    int16_t quant[2][64];

    Fixture() {
        // The converter factories pick the table variant only once the tables exist, so they are
        // made before the first writer or reader.
        Exif_MakeTable::makeTables();
        MemoStream out;
        out.initialize(uint32_t(dib.size()));
        JFIFWriter writer(out);
        writer.Open();
        writer.SetYCCParams(2, 2, 1, nullptr);
        // The sampling and scale factor must stay the same as in encodeOurs, because libjpeg's
        // encoder is given the tables of this file.
        writer.SetImageScaleFactor(108);
        const ZopBitmapHeader h = header();
        if (writer.WriteDIB(&h, dib.data()) || writer.Close()) std::abort();
        // The writer ends with this constructor, so its tables are copied out. They are in zigzag
        // order, which BM_EncodeLibjpeg undoes.
        std::memcpy(quant[0], writer.scaledTable(0), sizeof quant[0]);
        std::memcpy(quant[1], writer.scaledTable(1), sizeof quant[1]);
        jpeg.assign(out.data(), out.data() + out.size());
        // The copy on disk serves the peak measurement; the timed decoders read the bytes from
        // memory.
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
    }
    ~Fixture() { std::remove(path.c_str()); }
};

// Built on the first call and destroyed at exit, which removes the temporary file. main calls it
// before the benchmarks so that the costly setup falls outside their times.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// ---- ours ----

ZopResult decodeOurs(IO_Stream& stream, std::vector<uint8_t>& out) {
    JFIFReader reader(stream);
    if (ZopResult r = reader.Open()) return r;
    return reader.readDIB(out.data(), uint32_t(out.size()));
}

ZopResult encodeOurs(IO_Stream& stream, const std::vector<uint8_t>& dib) {
    JFIFWriter writer(stream);
    writer.Open();
    writer.SetYCCParams(2, 2, 1, nullptr);
    writer.SetImageScaleFactor(108);
    const ZopBitmapHeader h = header();
    if (ZopResult r = writer.WriteDIB(&h, dib.data())) return r;
    return writer.Close();
}

void BM_DecodeOurs(benchmark::State& state) {
    Fixture& f = fixture();
    // The library writes a packed DIB, so the buffer needs 40 bytes for the header before the
    // rows.
    std::vector<uint8_t> out(40 + f.dib.size());
    MemoStream in;
    in.initialize(uint32_t(f.jpeg.size()));
    in.from(uint32_t(f.jpeg.size()), f.jpeg.data());
    for (auto _ : state) {
        // The previous iteration has read through the stream, so each one starts again at byte 0.
        in.movePosition(0);
        if (decodeOurs(in, out)) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_EncodeOurs(benchmark::State& state) {
    Fixture& f = fixture();
    MemoStream out;
    out.initialize(uint32_t(f.dib.size()));
    for (auto _ : state) {
        out.empty();
        if (encodeOurs(out, f.dib)) state.SkipWithError("encode failed");
    }
    state.counters["bytes"] = double(out.size());
}

// ---- libjpeg on the same file and pixels ----

void BM_DecodeLibjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> out(f.dib.size());
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        // The standard error manager ends the process on a fatal error, so the calls below have no
        // result to check.
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, f.jpeg.data(), f.jpeg.size());
        jpeg_read_header(&cinfo, TRUE);
        // Gives B, G, R bytes as in the DIB, with no swap afterwards. It has to be set after the
        // header is read, which resets it, and before decompression starts.
        cinfo.out_color_space = JCS_EXT_BGR;
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&cinfo);
        while (cinfo.output_scanline < cinfo.output_height) {
            // libjpeg delivers the top row first, so scanline 0 goes to stored row 2999. The
            // address is computed anew each time because the read advances output_scanline.
            JSAMPROW row = out.data() + size_t(kHeight - 1 - cinfo.output_scanline) * dibRowBytes();
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_EncodeLibjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<unsigned char> buffer(f.dib.size());
    unsigned long size = 0;
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        // libjpeg writes to both variables, so they are set again in each iteration. It uses this
        // buffer while the data fits, and finishing leaves the compressed length in size.
        unsigned char* dest = buffer.data();
        size = buffer.size();
        jpeg_mem_dest(&cinfo, &dest, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        // The defaults depend on the input colour space and overwrite other settings, so the
        // colour space comes before this call and the changes after it.
        jpeg_set_defaults(&cinfo);
        cinfo.dct_method = JDCT_ISLOW;
        // The same quantisation tables as our file (given in natural order), 4:2:0.
        unsigned int natural[2][64];
        for (int t = 0; t < 2; ++t) {
            // Moves each zigzag entry to its natural place; entry 2, for example, goes to index 8,
            // the start of the second row.
            for (int k = 0; k < 64; ++k) natural[t][kZigzagToNatural[k]] = unsigned(f.quant[t][k]);
        }
        // A scale of 100 percent keeps the values as they are, and TRUE limits them to the
        // baseline maximum of 255.
        jpeg_add_quant_table(&cinfo, 0, natural[0], 100, TRUE);
        jpeg_add_quant_table(&cinfo, 1, natural[1], 100, TRUE);
        cinfo.comp_info[0].h_samp_factor = 2, cinfo.comp_info[0].v_samp_factor = 2;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = const_cast<uint8_t*>(f.dib.data()) +
                           size_t(kHeight - 1 - cinfo.next_scanline) * dibRowBytes();
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
    }
    state.counters["bytes"] = double(size);
}

BENCHMARK(BM_DecodeOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeLibjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Collects the CPU time per iteration of every benchmark for the ratios (CPU time, as the
// machine may be shared while the benchmarks run). With repetitions the ratios take the medians,
// the same aggregate the JSON output reports, and never a repetition, mean or spread.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // The median of a repeated benchmark, else its one run; absent when it did not run.
    std::optional<double> Seconds(const std::string& name) const {
        if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
        if (const auto s = single_.find(name); s != single_.end()) return s->second;
        return std::nullopt;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Skipping failed runs leaves their name absent, so no ratio is formed from them, and
            // the test for iterations prevents a division by zero.
            if (r.error_occurred || r.iterations <= 0) continue;
            // MinTime adds a suffix after a slash to the reported name; cutting there leaves the
            // plain function name that main looks up.
            const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
            const double perIteration = r.cpu_accumulated_time / double(r.iterations);
            if (r.run_type != Run::RT_Aggregate)
                single_[name] = perIteration;
            else if (r.aggregate_name == "median")
                medians_[name] = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    std::map<std::string, double> medians_, single_;
};

// Peak heap while one operation runs from and to a file, against the decoded picture's bytes.
double peakRatio(bool decode) {
    Fixture& f = fixture();
    const double picture = double(f.dib.size());
    if (decode) {
        const int64_t before = g_live.load();
        // Lowers the peak to the present count; otherwise a higher peak from the benchmarks would
        // hide this run's.
        g_peak = before;
        {
            // Allocated after the baseline, so the output picture counts and the decode ratio is
            // at least 1.
            std::vector<uint8_t> out(40 + f.dib.size());
            FileStream in;
            in.open(f.path.c_str(), "rb");
            if (decodeOurs(in, out)) std::abort();
        }
        return double(g_peak.load() - before) / picture;
    }
    const std::string path = f.path + ".out";
    // The input picture is already live, so its size is taken off the baseline. If encoding adds
    // 9,000,000 bytes at its peak, the ratio is (36,000,000 + 9,000,000) / 36,000,000 = 1.25.
    const int64_t before = g_live.load() - int64_t(f.dib.size());  // the input picture counts
    g_peak = g_live.load();
    {
        FileStream out;
        out.open(path.c_str(), "w+b");
        if (encodeOurs(out, f.dib)) std::abort();
    }
    std::remove(path.c_str());
    return double(g_peak.load() - before) / picture;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* a, const char* b) {
        const std::optional<double> x = reporter.Seconds(a), y = reporter.Seconds(b);
        // A ratio of 0.00 means that one of the two gave no time, for instance because a filter
        // left it out.
        return x && y ? *x / *y : 0.0;
    };
    std::printf("\n12-megapixel 4:2:0 picture, %d x %d, file of %zu bytes\n", kWidth, kHeight,
                fixture().jpeg.size());
    std::printf("decode CPU time ratio (ours / libjpeg): %.2f  (target <= 2.0)\n",
                ratio("BM_DecodeOurs", "BM_DecodeLibjpeg"));
    std::printf("encode CPU time ratio (ours / libjpeg): %.2f  (target <= 2.0)\n",
                ratio("BM_EncodeOurs", "BM_EncodeLibjpeg"));
    // The counters are global, so this runs after the benchmarks, with no other work adding to the
    // peak.
    std::printf("decode peak heap / decoded picture: %.3f  (target <= 1.5)\n", peakRatio(true));
    std::printf("encode peak heap / decoded picture: %.3f  (target <= 1.5)\n", peakRatio(false));
    benchmark::Shutdown();
    return 0;
}
