// Drives the scene features over fuzzed small images (any pixels, any size from 1 x 1, a failed
// work allocation anywhere) and the confidences over fuzzed models that the loader's check
// accepts: features must come out finite and within 0..1 apart from the offsets' range, a
// failure must write nothing and hold nothing, and a confidence must lie between the curve's
// smallest and largest ordinate.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "camera/light_source_confidence.h"
#include "camera/scene_features.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using namespace qoro;

// Calls abort, not assert, so a broken condition also ends the run when NDEBUG is defined.
void Require(bool condition) {
    if (!condition) std::abort();
}

// Runs one feature extraction with an optional allocation failure and leaves features and status
// in a defined state for Confidence, whichever way the call ends.
void Features(FuzzedDataProvider& in, SceneFeatureVector& features, std::int32_t& status) {
    const int width = in.ConsumeIntegralInRange<int>(1, 40);
    const int height = in.ConsumeIntegralInRange<int>(1, 40);
    const int failAt = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 5) : 0;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (auto& v : rgb) v = in.ConsumeIntegral<std::uint8_t>();
    // -5 lies outside everything the success checks accept (count kSceneFeatureCount, status 0 or
    // -1, features -1..1), so an output left unwritten is caught on success and a stray write is
    // caught on failure.
    std::int32_t count = -5;
    status = -5;
    features.fill(-5.0);
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(failAt);
    const std::int32_t result =
        DscComputeSceneFeatures(rgb.data(), width, height, &count, features, &status);
    // Setting the hook back to 0 keeps a pending failure from hitting a later allocation, in this
    // input or the next.
    KernelFailAllocationAfter(0);
    Require(KernelLiveAllocations() == live);
    if (result != 0) {
        Require(result == 2 && count == -5 && status == -5);
        Require(std::all_of(features.begin(), features.end(), [](double v) { return v == -5.0; }));
        // The sentinels have done their work here; zeros let Confidence go on with ordinary
        // features after a failed extraction.
        features.fill(0.0);
        status = 0;
        return;
    }
    Require(count == kSceneFeatureCount && (status == 0 || status == -1));
    for (double v : features) Require(std::isfinite(v) && v >= -1.0 && v <= 1.0);
}

void Confidence(FuzzedDataProvider& in, const SceneFeatureVector& features, std::int32_t status) {
    const std::int32_t terms = in.ConsumeIntegralInRange<std::int32_t>(0, 40);
    const std::int32_t length = in.ConsumeIntegralInRange<std::int32_t>(1, 64);
    std::vector<std::int32_t> indices(terms);
    // The range overshoots 1..kSceneFeatureCount on both sides, so models with refused indices
    // turn up too.
    for (auto& i : indices) i = in.ConsumeIntegralInRange<std::int32_t>(-2, kSceneFeatureCount + 2);
    std::vector<double> tables(static_cast<std::size_t>(terms) * length);
    for (auto& v : tables) v = in.ConsumeFloatingPointInRange<double>(-100.0, 100.0);
    const std::int32_t points = in.ConsumeIntegralInRange<std::int32_t>(2, 12);
    std::vector<double> x(points), y(points);
    double at = in.ConsumeFloatingPointInRange<double>(-20000.0, 0.0);
    for (int j = 0; j < points; ++j) {
        x[j] = at;
        // At -5000.0 a step of 1e-300 is lost to rounding and two abscissae come out equal, which
        // the check must refuse; at 0.0 it survives and gives a segment shorter than
        // kCurveSegmentEpsilon.
        at += in.ConsumeBool() ? 1e-300 : in.ConsumeFloatingPointInRange<double>(1e-9, 5000.0);
        y[j] = in.ConsumeFloatingPointInRange<double>(-1.0, 2.0);
    }
    LightSourceModel model{terms,         length,   nullptr,  indices.data(),
                           tables.data(), x.data(), y.data(), points};
    const bool accepted = CheckLightSourceModel(model) == 0;
    const bool indicesValid = std::all_of(indices.begin(), indices.end(), [](std::int32_t i) {
        return i >= 1 && i <= kSceneFeatureCount;
    });
    const bool rising = std::adjacent_find(x.begin(), x.end(),
                                           [](double a, double b) { return !(b > a); }) == x.end();
    // Holds in both directions: term count, table length and point count are drawn within their
    // limits, so only the indices and the order of the abscissae can decide the check.
    Require(accepted == (indicesValid && rising));
    double confidence = NAN;
    // Refused models are evaluated as well: a bad index is skipped and a curve that does not rise
    // still yields one of its ordinates or a value between two, so the bounds below apply to them
    // too.
    Require(DscSunlightConfidence(features, status, model, x.data(), y.data(), points,
                                  &confidence) == 0);
    const auto [low, high] = std::minmax_element(y.begin(), y.end());
    const double slack =
        1e-9 * (1.0 + std::fabs(*low) + std::fabs(*high));  // rounding of the division
    Require(confidence >= *low - slack && confidence <= *high + slack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    SceneFeatureVector features;
    std::int32_t status = 0;
    Features(in, features, status);
    Confidence(in, features, status);
    return 0;
}
