// Drives the pupil extraction and the mask steps after it with fuzzed eye windows (sizes from
// 1 x 1 up, any pixels), both modes, any margin and a failed allocation anywhere, and the
// labelling and the outline trace on fuzzed masks: every call must end in a result code, never
// in a read or write outside its buffers, an undefined operation, a hang or a leak.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "correct/eye_memory.h"
#include "correct/mask_toolkit.h"
#include "correct/pupil_mask.h"

namespace {

using namespace irisweep;

void Extract(FuzzedDataProvider& in, std::int32_t width, std::int32_t height,
             std::vector<std::uint8_t>& rgb) {
    const auto mode = static_cast<std::int8_t>(in.ConsumeIntegralInRange<int>(0, 3));
    const std::int32_t margin = in.ConsumeIntegralInRange<std::int32_t>(0, 3);
    const int failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 40) : 0;
    std::vector<std::uint8_t> maskBytes(static_cast<std::size_t>(width) * height, 7);
    EyePlane mask{maskBytes.data(), 0, 0};
    EyeImage window{rgb.data(), width, height, 3 * width, 0, 0};
    std::int32_t boxes[100][4];
    std::int32_t boxCount = -1;
    EyeFailAllocationAfter(failAt);
    const std::int32_t result = ExtractPupilMask(mode, window, &mask, boxes, &boxCount);
    EyeFailAllocationAfter(0);
    if (result != 0 || boxCount <= 0) return;
    if (boxCount > kMaxPupilBoxes) std::abort();
    EyeEditRecord edit{};
    for (auto& v : maskBytes)
        if (v) {
            v = 255;
            ++edit.maskCount;
        }
    GetMaskColorMean(&window, &mask, &edit);
    ExpandMaskByRedness(&window, &mask, &edit, margin);
}

void LabelAndTrace(std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& rgb) {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = rgb[3 * i] & 1;
    std::vector<std::uint8_t> outline(mask.size());
    TraceOuterContour(mask.data(), width, height, outline.data());
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = rgb[3 * i + 1] & 1;
    std::int32_t count = 0;
    if (LabelRegions(mask.data(), width, height, &count) == 0 && count > 254) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::int32_t width = in.ConsumeIntegralInRange<std::int32_t>(1, 96);
    const std::int32_t height = in.ConsumeIntegralInRange<std::int32_t>(1, 96);
    std::vector<std::uint8_t> rgb = in.ConsumeBytes<std::uint8_t>(3 * width * height);
    rgb.resize(3 * static_cast<std::size_t>(width) * height, 0);
    const long live = EyeLiveAllocations();
    Extract(in, width, height, rgb);
    LabelAndTrace(width, height, rgb);
    if (EyeLiveAllocations() != live) std::abort();
    return 0;
}
