// Rendering over the neutral data kit against libvips on one thread, in the same run:
// ZyQORO_R_Rendering of a 4000 x 3000 picture to 1800 x 1200 (the database's input profile, the
// Scnrref hub's preference, an empty set-up profile, no structure parameter,
// "Output/Neutral10To8.prf"; 2,160,000 pixels at the colour stage, so the grid's lookup table)
// against vips_resize to the same size followed by a three-band vips_maplut; and the same chain
// built by the service on the cascaded road (one engine a run of merged parameters). The set-up's
// structure builder is the one stand-in: it writes nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "../tests/zero_struct_services.h"
#include "devicedb/qoro_device_hub.h"
#include "devicedb/qoro_profile_db.h"
#include "qoroconv/qoro_converter.h"
#include "qoroexport/lumaforge.h"
#include "qorofile/qoro_file.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_profile.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qoroservice/qoro_service.h"
#include "qorosetup/qoro_setup_services.h"
#include "qorosetup/qoro_setup_struct.h"
#include "qorotools/qoro_datakit.h"

#ifdef QEL_HAVE_VIPS
#include "kernel/bench/vips_peer.h"
#endif

namespace {

using namespace qoro;
using qoro::test::ZeroStructServices;
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 4000, kHeight = 3000, kOutWidth = 1800, kOutHeight = 1200;

// The kit, the profiles of one rendering and their blocks, made once for the run.
struct Rendering {
    // The process id keeps two runs at once out of each other's kit. This member stands first
    // because outputProfile is initialised from it, and members are initialised in declaration
    // order.
    fs::path folder =
        fs::temp_directory_path() / ("qoro-render-bench-" + std::to_string(::getpid()));
    ZeroStructServices services;
    CQoroProfile input, setup, preference, output;
    // These vectors own the memory that blocks points into, so neither they nor the struct may be
    // resized, copied or moved once the constructor is done.
    std::vector<uint8_t> bytes[4];
    ZyQORO_PrfBlock blocks[4];
    std::string outputProfile = (folder / "Output/Neutral10To8.prf").string();
    std::vector<uint8_t> picture = std::vector<uint8_t>(size_t(kWidth) * kHeight * 3);

    Rendering() {
        // The kit goes to disk first, because the input profile, the preference and the output
        // profile below are all taken from this folder.
        datakit::WriteKit(folder.string(), datakit::StationFiles(), true);
        SetQoroSetupServices(&services);
        CQoroExifTag exif;
        CQoroProfileDbImpl(folder.c_str())
            .GetInputProfile(&exif, "Dsc", 0x120, "HubClass,7,ExSrgbD,HubImageDepth,2,12", &input);
        CQoroUserPrm user;
        CQoroDeviceHubScnrref("Dsc", (folder / "Preference/Common").c_str())
            .ApplyUserPrm(&user, &preference);
        output.LoadFile(outputProfile.c_str());
        bytes[0] = datakit::StoredForm(input);
        // Nothing fills setup, so this block is the stored form of an empty profile.
        bytes[1] = datakit::StoredForm(setup);
        bytes[2] = datakit::StoredForm(preference);
        CSetupStruct structure;
        bytes[3].resize(structure.GetDataSize());
        uint32_t written = 0;
        structure.Export(bytes[3].data(), uint32_t(bytes[3].size()), &written);
        // Array index plus one is the block's kind (1 input, 2 set-up, 3 preference, 4 structure).
        // Each node links to the next and the fourth ends the list with null, so passing blocks
        // hands over all four.
        for (int kind = 0; kind < 4; ++kind)
            blocks[kind] = {kind + 1, bytes[kind].data(), int32_t(bytes[kind].size()),
                            kind < 3 ? &blocks[kind + 1] : nullptr};
        uint32_t noise = 12345;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // Unsigned arithmetic wraps, so the fixed seed gives the same picture in each run.
                // The top four bits, 0 to 15, become an offset of -8 to 7.
                noise = noise * 1103515245u + 12345u;
                const int n = int(noise >> 28) - 8;
                uint8_t* px = &picture[(size_t(y) * kWidth + x) * 3];
                // The ramp runs from 0 to 254 (3999 * 255 / 4000 = 254). The clamp is needed
                // because the offset can leave the byte range: at x = 0 an offset of -8 would
                // otherwise wrap to 248.
                px[0] = uint8_t(std::clamp(int(x * 255 / kWidth) + n, 0, 255));
                px[1] = uint8_t(std::clamp(int(y * 255 / kHeight) + n, 0, 255));
                // A checkerboard of 40-pixel squares, 60 and 180 before the offset.
                px[2] = uint8_t(std::clamp(int(((x / 40 + y / 40) & 1) * 120 + 60) + n, 0, 255));
            }
    }
    ~Rendering() {
        // The services are registered by address, so they are withdrawn before the member itself
        // is destroyed.
        SetQoroSetupServices(nullptr);
        fs::remove_all(folder);
    }
};

Rendering& TheRendering() {
    // Built on the first call and shared from then on. The benchmarks call this ahead of their
    // timing loops, so writing the kit and making the picture are not measured.
    static Rendering rendering;
    return rendering;
}

void RenderingGrid(benchmark::State& state) {
    Rendering& r = TheRendering();
    ZyQORO_ImagePrm image{};
    ZyQORO_UserPrm user{};
    ZyQORO_OutputPrm output{};
    // The call fills all three records, but the rendering takes only image and output.
    ZyQORO_ST_DefaultParameter("Dsc", &image, &user, &output);
    const ZyQORO_Size size{kWidth, kHeight}, outSize{kOutWidth, kOutHeight};
    for (auto _ : state) {
        ZyQORO_H_IMG* result = nullptr;
        if (ZyQORO_R_Rendering("Dsc", r.folder.c_str(), r.picture.data(), &size, &outSize, r.blocks,
                               r.outputProfile.c_str(), &image, &output, &result) != 0)
            state.SkipWithError("ZyQORO_R_Rendering failed");
        benchmark::DoNotOptimize(result);
        // Released within the timed pass; otherwise each pass would keep another result of 1800 x
        // 1200 x 3 = 6,480,000 bytes.
        ZyQORO_H_IMG_DeleteHandle(&result);
    }
}
BENCHMARK(RenderingGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void ServiceCascaded(benchmark::State& state) {
    Rendering& r = TheRendering();
    CQoroProfile structure;
    std::vector<uint8_t> out(size_t(kOutWidth) * kOutHeight * 3);
    for (auto _ : state) {
        // A new service for each pass, so the time covers handing over the profiles and assembling
        // the chain as well as running it.
        CQoroServiceImpl service("Dsc", r.folder.c_str());
        service.SetProfile("INPUT_PROFILE", &r.input);
        service.SetProfile("SETUP_PROFILE", &r.setup);
        service.SetProfile("PRERFERENCE_PROFILE", &r.preference);
        service.SetProfile("STRUCT_PROFILE", &structure);
        service.SetProfile("OUTPUT_PROFILE", &r.output);
        service.SetMode(1, 100);
        // The reader is added before Assemble and the writer after it, which puts the assembled
        // engines between the two.
        service.AddEngine(CreateRgbReader(r.picture.data(), uint32_t(r.picture.size()),
                                          int32_t(kWidth), int32_t(kHeight), 8));
        service.SetOutputSize(int32_t(kOutWidth), int32_t(kOutHeight), 4500);
        service.Assemble(int32_t(kWidth), int32_t(kHeight), 0x120, 0);
        service.AddEngine(CreateRawWriter(out.data(), uint32_t(out.size())));
        service.Run();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(ServiceCascaded)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef QEL_HAVE_VIPS
void VipsResizeMaplut(benchmark::State& state) {
    Rendering& r = TheRendering();
    if (!StartVipsPeer()) return state.SkipWithError("libvips did not start");
    std::vector<uint8_t> table(256 * 3);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) table[size_t(i) * 3 + size_t(c)] = uint8_t(255 - i);
    // libvips does not copy this memory, so table must outlive lut. It is one row of 256 pixels
    // with three interleaved bands, each mapping i to 255 - i.
    VipsImage* lut =
        vips_image_new_from_memory(table.data(), table.size(), 256, 1, 3, VIPS_FORMAT_UCHAR);
    RunVipsPeer(state, r.picture.data(), r.picture.size(), int(kWidth), int(kHeight), 3,
                VIPS_FORMAT_UCHAR, "vips_resize or vips_maplut failed",
                [lut](VipsImage* in, VipsImage** out) {
                    VipsImage* resized = nullptr;
                    // The two scales differ: 1800 / 4000 = 0.45 across and 1200 / 3000 = 0.4 down.
                    int rc = vips_resize(in, &resized, double(kOutWidth) / kWidth, "vscale",
                                         double(kOutHeight) / kHeight, nullptr);
                    if (rc == 0) rc = vips_maplut(resized, out, lut, nullptr);
                    // The maplut result holds its own reference to its input, so the local one can
                    // be dropped here, also when maplut fails.
                    if (resized) g_object_unref(resized);
                    return rc;
                });
    g_object_unref(lut);
}
BENCHMARK(VipsResizeMaplut)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
