// The eye patches of the verification over a small fuzzed picture (1 to 40 pixels a side) at
// fuzzed angles, zooms and centres (anywhere, huge, NaN, zero and negative zooms) and sizes,
// then the keep-better rules and the face selections of the re-detection passes on two fuzzed
// faces. Every call must end, leave nothing allocated and never read or write outside its
// buffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "detection/eye_redetection.h"
#include "fuzzed_value.h"
#include "support/detect_memory.h"

namespace {

using namespace irisweep;

// Also a value too large for any position.
float FuzzedValue(FuzzedDataProvider& in, float low, float high) {
    if (in.ConsumeIntegralInRange(0, 9) == 0) return in.ConsumeBool() ? 1e30f : -1e30f;
    return fuzzing::FuzzedValue(in, low, high);
}

mask::FaceCandidate FuzzedFace(FuzzedDataProvider& in) {
    mask::FaceCandidate f{};
    f.centerX = FuzzedValue(in, -50, 150);
    f.centerY = FuzzedValue(in, -50, 150);
    f.scale = FuzzedValue(in, -1, 2);
    f.faceScore = FuzzedValue(in, -10, 1000);
    f.eyeKind = in.ConsumeIntegralInRange(-1, 2);
    f.profile = in.PickValueInArray({0, 90, -90});
    for (int i = 0; i < 2; ++i) {
        f.eyeX[i] = FuzzedValue(in, -50, 150);
        f.eyeY[i] = FuzzedValue(in, -50, 150);
        f.eyeScale[i] = FuzzedValue(in, -1, 4);
        f.eyeScore[i] = FuzzedValue(in, -1, 5);
        f.expectX[i] = FuzzedValue(in, -50, 150);
        f.expectY[i] = FuzzedValue(in, -50, 150);
        f.patchOnly[i] = in.ConsumeBool();
        f.eyeChecked[i] = in.ConsumeBool();
    }
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::int32_t width = in.ConsumeIntegralInRange(1, 40);
    const std::int32_t height = in.ConsumeIntegralInRange(1, 40);
    std::vector<std::uint8_t> planes(std::size_t(width) * std::size_t(height) * 3);
    for (std::uint8_t& v : planes) v = in.ConsumeIntegral<std::uint8_t>();
    std::uint8_t* pointers[3];
    for (int c = 0; c < 3; ++c) pointers[c] = planes.data() + std::size_t(c) * planes.size() / 3;
    const FcomImage level0{width, height, width, 3, pointers, 1, 3, 1};
    const long live = DetectLiveAllocations();
    for (int k = in.ConsumeIntegralInRange(1, 4); k > 0; --k) {
        const float angle = in.ConsumeBool() ? 0.0f : FuzzedValue(in, -360, 360);
        const float zoom = FuzzedValue(in, -4, 8);
        const float cy = FuzzedValue(in, -60, 100), cx = FuzzedValue(in, -60, 100);
        const std::int32_t side = in.ConsumeIntegralInRange(-1, 40);
        FcomImage* patch = nullptr;
        if (extractEyePatch(&level0, angle, zoom, cy, cx, side, 31, &patch) == kFcomSuccess)
            ReleaseEyePatch(patch);
    }
    mask::FaceCandidate before = FuzzedFace(in);
    const mask::FaceCandidate after = FuzzedFace(in);
    SelectedForDarkPupils(before);
    SelectedForTint(after);
    KeepBetterEyes(&before, after, in.ConsumeBool());
    if (before.eyeKind < -1 || before.eyeKind > 2) std::abort();
    if (DetectLiveAllocations() != live) std::abort();
    return 0;
}
