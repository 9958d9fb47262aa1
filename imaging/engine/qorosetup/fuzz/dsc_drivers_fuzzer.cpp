// Drives the camera set-up drivers. DscBuildToneTables over fuzzed scene results (slots
// anywhere in the int32 range or near the usual ones), fuzzed balance and user offsets (NaN and
// infinities included) and tone settings: the tone curve must stay inside the codes, the sets'
// shadow table inside the ramps' reach, the modes among those defined, and a second run must give
// the same bytes. DscAnalyzeScene on fuzzed small images and Exif records with the kit's data and a
// failed allocation anywhere: it must hold nothing afterwards, and leave the scene result as it
// was whenever it reports a failure.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Dsc/dsc_drivers.h"
#include "kernel/ops/kernel_memory.h"
#include "setup_kit.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

double FuzzedOffset(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
            return std::numeric_limits<double>::quiet_NaN();
        case 1:
            return in.ConsumeBool() ? INFINITY : -INFINITY;
        case 2:
            return in.ConsumeFloatingPoint<double>();
        default:
            return in.ConsumeFloatingPointInRange<double>(-1500.0, 1500.0);
    }
}

void ToneTables(FuzzedDataProvider& in) {
    auto scene = std::make_unique<DscSceneResult>();
    const bool wild = in.ConsumeBool();
    for (std::int32_t& s : scene->slot)
        s = wild ? in.ConsumeIntegral<std::int32_t>()
                 : in.ConsumeIntegralInRange<std::int32_t>(-300, 1000);
    scene->slot[dsc_slot::grayBalanceLevel] = in.ConsumeIntegralInRange<std::int32_t>(-2, 3);
    std::array<CompactCurve, 6> balance{};
    std::array<CompactCurve, 3> user{};
    for (CompactCurve& c : balance) c = {1, {}, {FuzzedOffset(in), 1.0, 0.0, 0.0}};
    for (CompactCurve& c : user)
        c = {in.ConsumeIntegralInRange<std::int32_t>(0, 1), {}, {FuzzedOffset(in), 1.0, 0.0, 0.0}};
    const DscToneSettings settings{in.ConsumeIntegralInRange<std::uint8_t>(0, 2),
                                   in.ConsumeIntegralInRange<std::int16_t>(0, 3),
                                   {0, 0}};

    auto tone = std::make_unique<DscToneArea>();
    std::memset(tone.get(), in.ConsumeIntegral<std::uint8_t>(), sizeof(DscToneArea));
    DscContrastParams contrast{};
    Require(DscBuildToneTables(*scene, balance, user, settings, tone.get(), &contrast) == 0);
    for (const ChannelCurve& c : tone->contrast)
        for (std::int16_t v : c.table) Require(v >= 0 && v <= 4095);
    // Set B's shadow table stays within the ramps' reach (entries 0..4,096).
    for (const ChannelCurve& c : tone->lumivex2.curves)
        for (std::int16_t v : c.table) Require(v >= -4095 && v <= 4096);
    if (settings.on == 1) {
        const int modeA = tone->lumivex.mode;
        Require(modeA == 0 || modeA == 4 || modeA == 8 || modeA == 12);
        Require(tone->lumivex2.mode == 4);
    }
    Require(contrast.shapeCode >= 1 && contrast.shapeCode <= 6);
    Require(contrast.colourClass >= 0 && contrast.colourClass <= 4);

    std::vector<std::uint8_t> first(sizeof(DscToneArea));
    std::memcpy(first.data(), tone.get(), first.size());
    Require(DscBuildToneTables(*scene, balance, user, settings, tone.get(), &contrast) == 0);
    Require(std::memcmp(first.data(), tone.get(), first.size()) == 0);
}

std::string KitFile(const char* name) {
    for (const SetupKitFile& f : SetupKitFiles())
        if (std::strcmp(f.name, name) == 0) return f.contents();
    std::abort();
}

struct KitData {
    std::unique_ptr<DscExposureParams> exposure = std::make_unique<DscExposureParams>();
    std::unique_ptr<DscWhiteBalanceModel> whiteBalance = std::make_unique<DscWhiteBalanceModel>();
    double x[2] = {-10000.0, 10000.0};
    double y[2] = {0.25, 0.75};
    KitData() {
        std::memset(exposure.get(), 0, sizeof *exposure);
        const std::string clusters = KitFile("DscAeClst.dat");
        const std::string awb = KitFile("Awb.dat");
        std::memcpy(exposure->aeClusters, clusters.data(), clusters.size());
        std::memcpy(whiteBalance->bytes, awb.data(), awb.size());
    }
};

void Analysis(FuzzedDataProvider& in) {
    static KitData kit;
    const std::int32_t width = in.ConsumeIntegralInRange<std::int32_t>(0, 48);
    const std::int32_t height = in.ConsumeIntegralInRange<std::int32_t>(0, 48);
    const int failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 40) : 0;
    DscExifInfo exif{};
    const std::vector<std::uint8_t> exifBytes = in.ConsumeBytes<std::uint8_t>(sizeof exif);
    if (!exifBytes.empty()) std::memcpy(&exif, exifBytes.data(), exifBytes.size());
    // The controller's texts always end within their fields.
    exif.make[sizeof exif.make - 1] = exif.model[sizeof exif.model - 1] = '\0';
    exif.dateTimeOriginal[sizeof exif.dateTimeOriginal - 1] = '\0';
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) * height * 3);
    const bool wide = in.ConsumeBool();
    for (std::uint16_t& v : pixels)
        v = wide ? in.ConsumeIntegral<std::uint16_t>()
                 : in.ConsumeIntegralInRange<std::uint16_t>(0, 4095);

    const LightSourceModel model{0, 1, nullptr, nullptr, nullptr, kit.x, kit.y, 2};
    const std::array<LightSourceModel, 2> models{model, model};
    std::array<CompactCurve, 6> curves{};
    auto scene = std::make_unique<DscSceneResult>();
    for (std::int32_t& s : scene->slot) s = 12345;
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(failAt);
    const std::int32_t code = DscAnalyzeScene({pixels.data(), width, height}, exif, *kit.exposure,
                                              *kit.whiteBalance, models, curves, scene.get());
    KernelFailAllocationAfter(0);
    Require(KernelLiveAllocations() == live);
    if (code != 0) {
        Require(code == 2 || code == 17 || code == 33);
        for (std::int32_t s : scene->slot) Require(s == 12345);
        for (const CompactCurve& c : curves) Require(c.type == 1 && c.p[0] == 0.0 && c.p[1] == 1.0);
    } else {
        Require(scene->slot[dsc_slot::tungstenConfidence] == 250 ||
                scene->slot[dsc_slot::tungstenConfidence] == 500);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        ToneTables(in);
    else
        Analysis(in);
    return 0;
}
