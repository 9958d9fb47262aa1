// Drives the camera statistics over fuzzed inputs: the face region statistics with face lists
// whose boxes lie anywhere, the region analysis with any 908-byte Exif record, both on small
// images with any samples (and a failed work allocation anywhere), and the density shift over
// any cluster data and bounded slots. Nothing may read outside its buffers, leak, or leave a
// value outside its documented range.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/density_shift.h"
#include "camera/exposure_cluster.h"
#include "camera/face_region_stats.h"
#include "camera/region_analysis.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

// view points into the heap buffer of pixels. Moving the struct keeps that pointer valid, but a
// copy's view would still refer to the source, and resizing pixels can leave it dangling.
struct FuzzImage {
    std::vector<std::uint16_t> pixels;
    DscImageRgb16 view{};
};

FuzzImage Image(FuzzedDataProvider& in) {
    FuzzImage f;
    // Mostly small; now and then past 190 on one side to take the reduction.
    const bool wide = in.ConsumeBool();
    // Either side may come out as 0, which gives an image without pixels.
    const int width = in.ConsumeIntegralInRange<int>(0, wide ? 400 : 40);
    const int height = in.ConsumeIntegralInRange<int>(0, wide ? 6 : 40);
    f.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    // About half the samples take any 16-bit value; the rest stay near the working range, where
    // 700 is just below density 0 and 2400 is (2400 - 768) / 512 = 3.19.
    for (auto& v : f.pixels)
        v = in.ConsumeBool() ? in.ConsumeIntegral<std::uint16_t>()
                             : in.ConsumeIntegralInRange<std::uint16_t>(700, 2400);
    f.view = {f.pixels.data(), width, height};
    return f;
}

// Checks that a failed run changes no byte of the result and that a successful one keeps slot 400
// and the tested slot ranges.
void FaceStats(FuzzedDataProvider& in) {
    FuzzImage image = Image(in);
    FaceRectList faces{};
    // The count is drawn apart from the entries and may be negative; every entry is filled
    // whatever the count says.
    faces.count = in.ConsumeIntegralInRange<std::int32_t>(-2, 22);
    for (auto& f : faces.entry) {
        f.centreX = in.ConsumeIntegral<std::int32_t>();
        f.centreY = in.ConsumeIntegral<std::int32_t>();
        f.width = in.ConsumeIntegral<std::int32_t>();
        f.height = in.ConsumeIntegral<std::int32_t>();
        f.score = in.ConsumeIntegral<std::int32_t>();
    }
    const int failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 8) : 0;
    DscSceneResult result;
    // A known byte pattern makes the later memcmp meaningful and gives slot 400 a value that must
    // survive the call.
    std::memset(&result, 0x5A, sizeof result);
    const DscSceneResult before = result;
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(failAt);
    const std::int32_t code = DscFaceRegionStats(image.view, DscExifInfo{}, faces, &result);
    KernelFailAllocationAfter(0);
    Require(KernelLiveAllocations() == live);
    Require(code == 0 || code == 1);
    if (code == 1) {
        Require(std::memcmp(&result, &before, sizeof result) == 0);
        return;
    }
    Require(result.slot[400] == before.slot[400]);
    Require(result.slot[234] >= 0 && result.slot[234] <= 10);
    for (int s : {39, 40, 41, 206, 222, 223, 224, 225, 226, 227, 228})
        Require(result.slot[s] >= 0 && result.slot[s] <= 255);
}

// Here the slots start from bounded random values instead of a fill pattern, since the analysis
// receives a result that already holds numbers.
void RegionAnalysis(FuzzedDataProvider& in) {
    FuzzImage image = Image(in);
    DscExifInfo exif;
    const std::vector<std::uint8_t> raw = in.ConsumeBytes<std::uint8_t>(sizeof exif);
    // ConsumeBytes returns fewer bytes than asked for once the input runs out, so the record is
    // zeroed first and its tail stays defined.
    std::memset(&exif, 0, sizeof exif);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (!raw.empty()) std::memcpy(&exif, raw.data(), raw.size());
    const int failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 6) : 0;
    DscSceneResult result;
    for (auto& v : result.slot) v = in.ConsumeIntegralInRange<std::int32_t>(-1000, 1000);
    const DscSceneResult before = result;
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(failAt);
    const std::int32_t code = DscRegionAnalysis(image.view, exif, &result);
    KernelFailAllocationAfter(0);
    Require(KernelLiveAllocations() == live);
    Require(code == 0 || code == 1);
    if (code == 1) {
        Require(std::memcmp(&result, &before, sizeof result) == 0);
        return;
    }
    const std::int32_t b = result.slot[5];
    // kUnknownExposure stands in slot 5 in place of a number, so it is accepted next to the
    // numeric range.
    Require(b == kUnknownExposure || (b >= -3000000 && b <= 3000000));
    Require(result.slot[400] >= -1 && result.slot[400] <= 2);
    Require(result.slot[208] >= -100 && result.slot[208] <= 200);
    for (int s = 350; s <= 366; ++s) Require(result.slot[s] >= 0 && result.slot[s] <= 1000);
}

// Lays raw bytes over the cluster data, then patches up to two blocks with plausible counts and
// slot numbers before evaluating the shift.
void DensityShift(FuzzedDataProvider& in) {
    auto params = std::make_unique<DscExposureParams>();
    std::memset(params.get(), 0, sizeof(DscExposureParams));
    for (auto& k : params->keyShift) k = in.ConsumeIntegral<std::int16_t>();
    const std::vector<std::uint8_t> raw = in.ConsumeBytes<std::uint8_t>(kExposureClusterBytes);
    if (!raw.empty()) std::memcpy(params->aeClusters, raw.data(), raw.size());
    // Counts mostly in range, so that the model is evaluated and not only refused.
    for (int s = 0; s < 2 && in.ConsumeBool(); ++s) {
        // A braced list is evaluated left to right, so the three draws have a fixed order and an
        // input replays identically.
        const std::int32_t counts[3] = {in.ConsumeIntegralInRange<std::int32_t>(0, 100),
                                        in.ConsumeIntegralInRange<std::int32_t>(1, 8),
                                        in.ConsumeIntegralInRange<std::int32_t>(0, 10)};
        std::memcpy(params->aeClusters + 8 + 17184 * s, counts, sizeof counts);
        for (int j = 0; j < counts[0]; ++j) {
            // The list holds counts[0] slot numbers, each a valid index into result.slot. It
            // starts 12 bytes into the block, behind the three counts: block 1, entry 2 lies at 8
            // + 17184 + 12 + 8 = 17212.
            const std::int32_t slot = in.ConsumeIntegralInRange<std::int32_t>(0, 400);
            std::memcpy(params->aeClusters + 8 + 17184 * s + 12 + 4 * j, &slot, sizeof slot);
        }
    }
    DscSceneResult result;
    for (auto& v : result.slot) v = in.ConsumeIntegralInRange<std::int32_t>(-100000, 100000);
    std::array<CompactCurve, 3> density{};
    // -1 is outside the accepted class codes, so a code left unwritten fails the check.
    std::int32_t classCode = -1;
    std::int32_t shift = -1;
    DscCalcDensityShift(result, *params, density, &classCode, &shift);
    Require(classCode >= 0 && classCode <= 177);
    // Leaves room for three 16-bit key shifts at their extremes on top of -150..60, that is
    // -98454..98361.
    Require(shift >= -150 - 3 * 32768 && shift <= 60 + 3 * 32767);
    // Converts hundredths of density to sample codes at 512 codes per unit of density: a shift of
    // 25 gives 128. The comparison is exact, so the routine has to form the same product without
    // intermediate rounding.
    for (const auto& c : density) Require(c.p[0] == shift * 5.12);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // One draw selects a single driver, which then has the rest of the input to itself.
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            FaceStats(in);
            break;
        case 1:
            RegionAnalysis(in);
            break;
        default:
            DensityShift(in);
            break;
    }
    return 0;
}
