// The automatic set-up export on the print road, on the neutral parameter kit, one thread:
// ZyLUDR_B_AutoSetupWithExifTag of a 4000 x 3000 DIB, output kind 3, output size = input size,
// split into the analysis pass (the 190-pixel copy through the input profile), the chain
// service's assembly (the camera chain's 33 x 33 x 33 grid), the chain's run over the whole
// picture and the set-up between (set-up objects, profiles, analysis of the copy, structure
// profile). Against libvips in the same run with concurrency 1: vips_thumbnail_image to 190 and
// vips_icc_transform of the whole picture sRGB to sRGB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "exif_auto_setup.h"
#include "qorofile/qoro_image.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "run_services.h"
#include "tagforge/tagforge.h"
#include "tagforge_frame.h"

#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 4000, kHeight = 3000;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The built-in service with its assembly and run timed.
struct Phases {
    double assemble = 0, run = 0;
};

class TimedService : public qoro::CQoroService {
  public:
    TimedService(std::unique_ptr<qoro::CQoroService> inner, Phases* phases)
        : m_inner(std::move(inner)), m_phases(phases) {}
    void SetProfile(const char* name, qoro::CQoroProfile* profile) override {
        m_inner->SetProfile(name, profile);
    }
    void SetMode(int32_t a, int16_t b) override { m_inner->SetMode(a, b); }
    void AddEngine(std::unique_ptr<qoro::CQoroEngine> engine) override {
        m_inner->AddEngine(std::move(engine));
    }
    void AddProfile(const qoro::CQoroProfile* profile) override { m_inner->AddProfile(profile); }
    void SetOutputSize(int32_t w, int32_t h, int32_t s) override {
        m_inner->SetOutputSize(w, h, s);
    }
    void Assemble(const qoro::CQoroImageTag* tag, int32_t allowGrid) override {
        const auto start = Clock::now();
        m_inner->Assemble(tag, allowGrid);
        m_phases->assemble += Seconds(start);
    }
    void Run(qoro::CQoroImageInfo& info) override {
        const auto start = Clock::now();
        m_inner->Run(info);
        m_phases->run += Seconds(start);
    }

  private:
    std::unique_ptr<qoro::CQoroService> m_inner;
    Phases* m_phases;
};

class TimedServices : public tagforge::CRunServices {
  public:
    std::unique_ptr<qoro::CQoroService> NewService(const char* cls, const char* folder) override {
        return std::make_unique<TimedService>(CRunServices::NewService(cls, folder), &phases);
    }
    Phases phases;
};

// The kit and the picture, made once for the run.
struct Road {
    fs::path folder = fs::temp_directory_path() / ("tagforge-bench-" + std::to_string(::getpid()));
    std::string param = (folder / "Param").string();
    std::vector<uint8_t> dib;
    std::vector<uint8_t> rgb;

    Road() {
        fs::create_directories(param);
        fs::copy(TAGFORGE_PARAM_KIT_DIR, param,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const uint32_t row = (kWidth * 3 + 3) / 4 * 4;
        dib.assign(40 + size_t(row) * kHeight, 0);
        const int32_t header[3] = {40, kWidth, kHeight};
        std::memcpy(dib.data(), header, sizeof header);
        const uint16_t planes = 1, bits = 24;
        std::memcpy(&dib[12], &planes, 2);
        std::memcpy(&dib[14], &bits, 2);
        rgb.resize(size_t(kWidth) * kHeight * 3);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                uint8_t* p = &dib[40 + size_t(y) * row + size_t(x) * 3];
                p[0] = uint8_t(x * 255 / kWidth);
                p[1] = uint8_t(y * 255 / kHeight);
                p[2] = uint8_t((x + y) / 32);
                uint8_t* q = &rgb[(size_t(y) * kWidth + x) * 3];
                q[0] = p[2], q[1] = p[1], q[2] = p[0];
            }
    }
    ~Road() { fs::remove_all(folder); }
};

Road& TheRoad() {
    static Road road;
    return road;
}

void BM_TagforgeAutoSetupExport(benchmark::State& state) {
    Road& road = TheRoad();
    TimedServices services;
    tagforge::CRunServices* previous = tagforge::SetRunServices(&services);
    ExifTagHandle* tag = nullptr;
    ZyLUDR_T_CreateExifTag(&tag);
    ZyLUDR_T_SetTiffifdTag(tag, 271, 2, 4, "ABC");
    AutoSetupFlags flags;
    ZyLUDR_ST_InitFlags(&flags);
    const OutputSize size{uint32_t(kWidth), uint32_t(kHeight)};
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ZyQORO_H_IMG* out = nullptr;
        const int rc =
            ZyLUDR_B_AutoSetupWithExifTag(road.dib.data(), road.param.c_str(), 0, nullptr, &size, 3,
                                          "sRGB10_8.prf", &flags, tag, &out);
        total += Seconds(start);
        if (rc != 0) {
            state.SkipWithError("the set-up export failed");
            break;
        }
        ZyLUDR_H_DeleteHandle(&out);
    }
    const double n = double(state.iterations());
    state.counters["grid_ms"] = 1000 * services.phases.assemble / n;
    state.counters["chain_ms"] = 1000 * services.phases.run / n;
    state.counters["setup_and_analysis_ms"] =
        1000 * (total - services.phases.assemble - services.phases.run) / n;
    ZyLUDR_T_DeleteExifTag(&tag);
    tagforge::SetRunServices(previous);
}
BENCHMARK(BM_TagforgeAutoSetupExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// The analysis pass alone, as the export runs it (DIB reader, exact resize to 190, landscape
// turn, the kit's camera input profile, into the work image).
void BM_TagforgeAnalysisPass(benchmark::State& state) {
    Road& road = TheRoad();
    qoro::CQoroExifTag exif;
    auto factory = tagforge::RunServices().NewSetupFactory("Dsc");
    auto setup = factory->CreateSetup(road.param.c_str(), 0, 0, 0);
    qoro::CQoroProfile input;
    tagforge::RunServices()
        .NewProfileDb(road.param.c_str())
        ->GetInputProfile(&exif, "Dsc", 0x120, setup->GetHubClass12(), &input);
    qoro::CQoroImageInfo info;
    info.m_width = kWidth;
    info.m_height = kHeight;
    info.SetType(0x120);
    const ZyQORO_H_IMG handle{tagforge::kImageHandleMagic, &info, road.dib.data(),
                              uint32_t(road.dib.size()),   1,     0};
    for (auto _ : state) {
        qoro::CQoroImage work;
        tagforge::RunAnalysisPass(tagforge::kInputDib, handle, input, false, work);
        benchmark::DoNotOptimize(work.GetPixels());
    }
}
BENCHMARK(BM_TagforgeAnalysisPass)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QEL_HAVE_VIPS
// libvips: the 190-pixel thumbnail and the sRGB to sRGB transform of the whole picture.
void BM_VipsThumbnailAndIccTransform(benchmark::State& state) {
    Road& road = TheRoad();
    RunVipsPeer(state, road.rgb.data(), road.rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR,
                "libvips failed", [](VipsImage* in, VipsImage** out) {
                    VipsImage* thumb = nullptr;
                    if (vips_thumbnail_image(in, &thumb, 190, nullptr)) return -1;
                    size_t bytes = 0;
                    void* small = vips_image_write_to_memory(thumb, &bytes);
                    benchmark::DoNotOptimize(small);
                    g_free(small);
                    g_object_unref(thumb);
                    return vips_icc_transform(in, out, "srgb", "input_profile", "srgb", nullptr);
                });
}
BENCHMARK(BM_VipsThumbnailAndIccTransform)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
