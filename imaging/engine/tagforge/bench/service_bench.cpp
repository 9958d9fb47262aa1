// The Tagforge build's service rendering a 12 MP camera picture to 1800 x 1200 on the data kit's
// parameter folder, on the grid road (the colour stage as one 33 x 33 x 33 table) and on the
// chain road (every engine on the picture), against libvips' vips_resize to the same size
// followed by vips_sharpen on one thread, in the same run. The profiles are those of one set-up
// run of the build's own objects: the database's input profile, the camera controller's set-up
// profile of the analysis image, the Scnrref hub's preference, the camera builder's tone
// parameters and one-mask unsharp mask, "Profiles/Output/sRGB10_8.prf".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "qoroconv/qoro_converter.h"
#include "qoroconv/qoro_engines.h"
#include "qorofile/qoro_file.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_profile_services.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotools/qoro_datakit.h"

#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif

namespace {

using namespace qoro;
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 4000, kHeight = 3000, kOutWidth = 1800, kOutHeight = 1200;
constexpr uint32_t kAnalysisWidth = 190, kAnalysisHeight = 142;
constexpr int32_t kMagnification = 4500;

struct Rendering {
    // The process id keeps benchmark processes running at the same time from writing to, or
    // deleting, each other's parameter folder.
    fs::path folder =
        fs::temp_directory_path() / ("qoro-tagforge-bench-" + std::to_string(::getpid()));
    CQoroProfile input, setup, preference, structure, output;
    // Copies for the grid road only. They are kept apart so that switching off the tone there
    // leaves the chain road's profiles unchanged.
    CQoroProfile gridSetup, gridStructure;
    std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3);

    // The order matters: the kit's files must exist before the factory reads them, and both the
    // picture and the input profile must be ready before the analysis image is made from them. The
    // set-up profile and the feature block then feed the structure profile, which is why the
    // builder comes last.
    Rendering() {
        datakit::WriteKit(folder.string(), datakit::TagforgeParamFiles(), true);
        MakePicture();
        const char* data = folder.c_str();
        auto factory = QoroSetupServices().NewSetupFactory("Dsc");
        auto controller = factory->CreateSetup(data, 0, 0, 0);
        auto builder = factory->CreateStruct(data);
        auto hub = factory->CreateDeviceHub(data);
        auto condition = factory->CreateCondition();
        auto image = factory->CreateImagePrm();
        auto user = factory->CreateUserPrm();
        CQoroExifTag exif;
        // The controller's 12-bit hub class is passed in here, so the input profile is requested
        // for the same hub that the set-up stage works in.
        QoroProfileServices().NewProfileDb(data)->GetInputProfile(
            &exif, "Dsc", 0x120, controller->GetHubClass12(), &input);
        output.LoadFile((folder / "Profiles/Output/sRGB10_8.prf").c_str());
        condition->SetOutputParam(1, 0, 0, 0, 0, 0, 1);
        condition->SetModeValues(1, 0, 0, 0);
        const std::vector<uint16_t> work = AnalysisImage();
        image->SetExifInfo(&exif);
        image->SetImageSize(kAnalysisWidth, kAnalysisHeight);
        controller->SetImage(0, work.data(), condition.get(), image.get());
        controller->GetProfile(0, &setup);
        controller->ChangeImage(0, condition.get(), &setup);
        hub->ApplyUserPrm(user.get(), &preference);
        CSetupStruct block;
        controller->GetFeatureData(0, &block);
        builder->GetProfile(kMagnification, 2835, 11811, &block, condition.get(), image.get(),
                            kWidth, kHeight, 0, 0, &input, &output, &setup, &structure);
        // The grid road: the same profiles with the tone of "LUMIVEX" off.
        gridSetup.ImportData(datakit::StoredForm(setup).data(),
                             uint32_t(datakit::StoredForm(setup).size()));
        // The pointer and the size come from two separate StoredForm calls, so both must yield the
        // same bytes. A temporary result lives until the whole call expression ends, which keeps
        // the pointer valid while ImportData runs.
        gridStructure.ImportData(datakit::StoredForm(structure).data(),
                                 uint32_t(datakit::StoredForm(structure).size()));
        gridSetup.SetNop("LUMIVEX", true);
        gridStructure.SetNop("LUMIVEX", true);
    }
    ~Rendering() { fs::remove_all(folder); }

    void MakePicture() {
        // The fixed seed and the wrapping 32-bit arithmetic give the same picture on each run, so
        // timings from different runs compare like with like.
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                noise = noise * 1103515245u + 12345u;
                // The top four bits give 0..15, so the noise runs from -8 to 7.
                const int n = int(noise >> 28) - 8;
                uint8_t* px = &picture[(size_t(y) * kWidth + x) * 3];
                // A left-to-right ramp in the first channel, a top-to-bottom ramp in the second
                // and a board of 40-pixel squares at 60 or 180 in the third. The clamp comes
                // before the narrowing cast, since 0 - 8 would otherwise wrap to 248.
                px[0] = uint8_t(std::clamp(int(x * 255 / kWidth) + n, 0, 255));
                px[1] = uint8_t(std::clamp(int(y * 255 / kHeight) + n, 0, 255));
                px[2] = uint8_t(std::clamp(int(((x / 40 + y / 40) & 1) * 120 + 60) + n, 0, 255));
            }
    }

    // The analysis image: the picture at 190 on its long side through the input profile.
    std::vector<uint16_t> AnalysisImage() {
        // The engines are added in the order the pixels pass through them. Resizing before the
        // profile means that the colour work runs on 190 x 142 pixels rather than on twelve
        // million.
        std::vector<uint16_t> work(size_t(kAnalysisWidth) * kAnalysisHeight * 3);
        CQoroConverter converter;
        converter.AddEngine(CreateRgbReader(picture.data(), uint32_t(picture.size()),
                                            int32_t(kWidth), int32_t(kHeight), 8));
        converter.AddEngine(CreateResizeEngine(kAnalysisWidth, kAnalysisHeight, 0));
        converter.AddProfile(&input);
        // The writer takes its size in bytes, so the 80,940 sixteen-bit values are passed as
        // 161,880.
        converter.AddEngine(CreateRawWriter(work.data(), uint32_t(work.size() * 2)));
        converter.Convert();
        return work;
    }
};

// Built on the first call and shared by all the benchmarks. Each of them calls this before its
// timed loop, so the set-up run stays out of the measurements.
Rendering& TheRendering() {
    static Rendering rendering;
    return rendering;
}

// Each iteration makes a new service, so the time covers handing over the profiles and assembling
// the engines as well as the pixel work. The reader goes in before Assemble and the writer after
// it, which puts the assembled stages between them.
void Render(benchmark::State& state, CQoroProfile& setup, CQoroProfile& structure,
            int32_t allowGrid) {
    Rendering& r = TheRendering();
    // Allocated once outside the loop, so neither the allocation nor the clearing is timed.
    std::vector<uint8_t> out(size_t(kOutWidth) * kOutHeight * 3);
    for (auto _ : state) {
        auto service = QoroProfileServices().NewService("Dsc", r.folder.c_str());
        service->SetProfile("INPUT_PROFILE", &r.input);
        service->SetProfile("SETUP_PROFILE", &setup);
        service->SetProfile("PRERFERENCE_PROFILE", &r.preference);
        service->SetProfile("STRUCT_PROFILE", &structure);
        service->SetProfile("OUTPUT_PROFILE", &r.output);
        service->SetMode(1, 100);
        service->AddEngine(CreateRgbReader(r.picture.data(), uint32_t(r.picture.size()),
                                           int32_t(kWidth), int32_t(kHeight), 8));
        service->SetOutputSize(int32_t(kOutWidth), int32_t(kOutHeight), kMagnification);
        service->Assemble(nullptr, allowGrid);
        service->AddEngine(CreateRawWriter(out.data(), uint32_t(out.size())));
        CQoroImageInfo info;
        service->Run(info);
        // Makes the output count as used, so the compiler cannot drop the work that fills it.
        benchmark::DoNotOptimize(out.data());
    }
}

void ServiceGrid(benchmark::State& state) {
    Render(state, TheRendering().gridSetup, TheRendering().gridStructure, 1);
}
// Wall-clock time is what gets reported, so work done on other threads counts through the time it
// takes and is not missed.
BENCHMARK(ServiceGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void ServiceChain(benchmark::State& state) {
    Render(state, TheRendering().setup, TheRendering().structure, 0);
}
BENCHMARK(ServiceChain)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QEL_HAVE_VIPS
void VipsResizeSharpen(benchmark::State& state) {
    Rendering& r = TheRendering();
    RunVipsPeer(state, r.picture.data(), r.picture.size(), int(kWidth), int(kHeight), 3,
                VIPS_FORMAT_UCHAR, "vips_resize or vips_sharpen failed",
                [](VipsImage* in, VipsImage** out) {
                    VipsImage* resized = nullptr;
                    // The first factor alone would scale both sides by 0.45 and give 1350 rows;
                    // the vertical factor of 0.4 brings them to 1200.
                    int rc = vips_resize(in, &resized, double(kOutWidth) / kWidth, "vscale",
                                         double(kOutHeight) / kHeight, nullptr);
                    if (rc == 0) rc = vips_sharpen(resized, out, nullptr);
                    // The sharpened image holds its own reference to its input, so this one can be
                    // dropped at once. The pointer is still null if the resize failed before
                    // making an image.
                    if (resized) g_object_unref(resized);
                    return rc;
                });
}
BENCHMARK(VipsResizeSharpen)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
