// Drives the colour balance over fuzzed inputs: a 117,010-byte "Awb.dat" (a valid file with
// fuzzed fields, or fuzzed bytes throughout), fuzzed scene slots and faces, a small image with
// any samples, and a failed allocation anywhere. Nothing may read outside its buffers, leak,
// or leave offsets that are set without summing to zero.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/awb_builder.h"
#include "kernel/ops/kernel_memory.h"
#include "whitebalance/color_balance.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

void FuzzModel(FuzzedDataProvider& in, wbtest::AwbBuilder& awb) {
    if (in.ConsumeBool()) {
        const std::vector<std::uint8_t> raw =
            in.ConsumeBytes<std::uint8_t>(kWhiteBalanceModelBytes);
        DscWhiteBalanceModel& model = awb.MutableModel();
        // An exhausted input gives no bytes, and memcpy from a null pointer is undefined even
        // for no bytes.
        if (!raw.empty()) std::memcpy(model.bytes, raw.data(), raw.size());
        return;
    }
    // Scalars mostly, now and then a table entry anywhere.
    const int fields = in.ConsumeIntegralInRange<int>(0, 24);
    for (int i = 0; i < fields; ++i) {
        const bool scalar = in.ConsumeBool();
        const std::size_t at =
            scalar ? in.ConsumeIntegralInRange<std::size_t>(105336 / 8, 106688 / 8) * 8
                   : in.ConsumeIntegralInRange<std::size_t>(0, kWhiteBalanceModelBytes - 8);
        awb.Set(at, in.ConsumeBool() ? in.ConsumeFloatingPoint<double>()
                                     : in.ConsumeFloatingPointInRange<double>(-2, 2));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    wbtest::AwbBuilder awb;
    DscSceneResult scene{};
    for (int s : {5, 6, 39, 40, 41, 190, 191, 192, 193, 194, 195, 203, 204, 205, 206, 289, 290})
        scene.slot[s] = in.ConsumeBool() ? in.ConsumeIntegral<std::int32_t>()
                                         : in.ConsumeIntegralInRange<std::int32_t>(-100, 1000);
    scene.slot[dsc_slot::grayBalanceLevel] = in.ConsumeIntegralInRange<std::int32_t>(-1, 2);
    FaceRectList faces{};
    faces.count = in.ConsumeIntegralInRange<std::int32_t>(-1, 25);
    for (auto& f : faces.entry) {
        const bool wild = in.ConsumeBool();
        f.centreX = wild ? in.ConsumeIntegral<std::int32_t>()
                         : in.ConsumeIntegralInRange<std::int32_t>(0, 60);
        f.centreY = wild ? in.ConsumeIntegral<std::int32_t>()
                         : in.ConsumeIntegralInRange<std::int32_t>(0, 60);
        f.width = f.height = wild ? in.ConsumeIntegral<std::int32_t>()
                                  : in.ConsumeIntegralInRange<std::int32_t>(1, 40);
    }
    const int width = in.ConsumeIntegralInRange<int>(0, 60);
    const int height = in.ConsumeIntegralInRange<int>(0, 60);
    std::vector<std::uint16_t> pixels(3 * static_cast<std::size_t>(width) * height);
    for (auto& v : pixels)
        v = in.ConsumeBool() ? in.ConsumeIntegral<std::uint16_t>()
                             : in.ConsumeIntegralInRange<std::uint16_t>(600, 2400);
    const int failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 10) : 0;
    FuzzModel(in, awb);

    std::array<CompactCurve, 3> curves{};
    for (auto& c : curves) c.p[0] = 9;
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(failAt);
    DscColorBalance({pixels.data(), width, height}, scene, awb.Model(), curves, faces);
    KernelFailAllocationAfter(0);
    Require(KernelLiveAllocations() == live);
    const double sum = curves[0].p[0] + curves[1].p[0] + curves[2].p[0];
    if (scene.slot[dsc_slot::grayBalanceLevel] == 0 && std::isfinite(sum))
        Require(std::fabs(sum) <=
                1e-6 * (1 + std::fabs(curves[0].p[0]) + std::fabs(curves[2].p[0])));
    return 0;
}
