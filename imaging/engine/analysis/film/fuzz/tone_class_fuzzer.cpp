// Drives the exposure classification over fuzzed models, frames and curves: counts and feature
// indices of any value (a model outside its limits must be refused before anything reads it),
// any samples (also above 12 bits), FilmEnd and gray-balance curves of any kind, any film
// bases, channel means and kind, and a failed allocation anywhere. Nothing may read or write
// outside its buffers or leak, the correction's green stays 0 and its red and blue stay within
// the size limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "film/tone_class.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

// Sizes both the centre rows and the predictions; the class and prediction counts drawn later stop
// at this number, so an accepted count stays inside the arrays.
constexpr int kMaxClasses = 6;

void FuzzCurves(FuzzedDataProvider& in, ChannelCurveSet* set) {
    for (ChannelCurve& c : *set) {
        // Draws the type, the parameters and the table independently, so a curve carries values in
        // the parts its type may not use.
        c.type = in.ConsumeIntegralInRange<std::int32_t>(0, 2);
        for (double& p : c.p) p = in.ConsumeIntegralInRange<int>(-5000, 5000) / 1000.0;
        // The parameters are drawn in steps of 0.001 from -5 to 5; the first is scaled back to
        // about -5000 to 5000.
        c.p[0] *= 1000.0;
        // One value fills 256 neighbouring codes, so a table of 4096 codes costs 16 values, or 32
        // input bytes, instead of 8192. The inner loop stays in bounds because 4096 is a multiple
        // of 256.
        for (int j = 0; j < kDensityCodes; j += 256) {
            const std::int16_t v = in.ConsumeIntegral<std::int16_t>();
            for (int k = 0; k < 256; ++k) c.table[j + k] = v;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // One element more than the limit, here and in the projection, so the count just past the
    // limit is still backed by memory.
    std::vector<ToneFeatureStat> stats(kToneMaxFeatures + 1);
    std::vector<std::array<double, 25>> projection(kToneMaxComponents + 1);
    std::vector<std::array<double, 5>> centres(kMaxClasses);
    std::vector<TonePrediction> predictions(kMaxClasses);
    for (ToneFeatureStat& s : stats) {
        // Runs past both ends of the feature slots, so negative indices and indices above the last
        // slot reach the model check.
        s.index = in.ConsumeIntegralInRange<std::int32_t>(-2, kToneFeatureSlots + 1);
        s.mean = in.ConsumeFloatingPoint<double>();
        s.deviation = in.ConsumeFloatingPoint<double>();
    }
    for (auto& row : projection)
        for (double& v : row) v = in.ConsumeIntegralInRange<int>(-2000, 2000) / 100.0;
    for (auto& row : centres)
        for (double& v : row) v = in.ConsumeIntegralInRange<int>(-2000, 2000) / 100.0;
    for (TonePrediction& p : predictions) {
        for (TonePredictorSet* set : {&p.red, &p.blue}) {
            // The term count may be -1 or one above the limit, while the two arrays are filled to
            // their full length whatever it says.
            set->termCount = in.ConsumeIntegralInRange<std::int32_t>(-1, kToneMaxTerms + 1);
            for (int j = 0; j < kToneMaxTerms; ++j) {
                set->featureIndex[j] = in.ConsumeIntegralInRange<std::int32_t>(-1, 200);
                set->coefficient[j] = in.ConsumeFloatingPoint<double>();
            }
        }
    }
    const std::int32_t classes = in.ConsumeIntegralInRange<std::int32_t>(-1, kMaxClasses);
    const ToneClassModel model{
        in.ConsumeIntegralInRange<std::int32_t>(-1, kToneMaxFeatures + 1),
        stats.data(),
        in.ConsumeIntegralInRange<std::int32_t>(-1, kToneMaxComponents + 1),
        reinterpret_cast<const double(*)[25]>(projection.data()),
        classes,
        reinterpret_cast<const double(*)[5]>(centres.data()),
        in.ConsumeBool() ? classes : in.ConsumeIntegralInRange<std::int32_t>(-1, kMaxClasses),
        predictions.data()};

    const std::int16_t w = in.ConsumeIntegralInRange<std::int16_t>(0, 40);
    const std::int16_t h = in.ConsumeIntegralInRange<std::int16_t>(0, 40);
    // With a width or height of 0 the three extra samples keep the vector from being empty, so the
    // image pointer is not null even for an empty image.
    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(w) * h * 3 + 3);
    for (std::uint16_t& p : pixels) p = in.ConsumeIntegralInRange<std::uint16_t>(0, 4200);
    auto frameEnd = std::make_unique<ChannelCurveSet>();
    auto profile = std::make_unique<FilmToneProfile>();
    FuzzCurves(in, frameEnd.get());
    FuzzCurves(in, &profile->filmEnd);
    auto result = std::make_unique<FilmToneResult>();
    for (int c = 0; c < 3; ++c) {
        result->filmBases[c] = in.ConsumeIntegralInRange<std::int32_t>(0, 4095);
        result->channelMeans[c] = in.ConsumeIntegralInRange<std::int32_t>(0, 4095);
    }
    result->skipClassification = in.ConsumeBool();
    // The length is fuzzed as well as the values, so spans that are empty or too short are passed
    // too.
    std::vector<std::int16_t> words(in.ConsumeIntegralInRange<std::size_t>(0, 40));
    for (std::int16_t& v : words) v = in.ConsumeIntegral<std::int16_t>();
    const std::int32_t kind = in.ConsumeIntegralInRange<std::int32_t>(-1, 4);
    auto out = std::make_unique<ExpCondData>();

    // Taken after the harness has built its own objects and compared while they still exist, so a
    // block the classifier leaves attached to the result counts as a leak.
    const auto live = KernelLiveAllocations();
    KernelFailAllocationAfter(in.ConsumeIntegralInRange<int>(0, 16));
    const SetupCode code =
        ToneClassifyExposure(ImageRgb16{pixels.data(), w, h}, *frameEnd, model, words, kind,
                             profile.get(), result.get(), out.get());
    KernelFailAllocationAfter(0);
    Require(KernelLiveAllocations() == live);
    // The complete set of accepted return codes; a classifier that gains another one needs it
    // added here.
    Require(code == 0 || code == 17 || code == 145 || code == 209);
    if (code == 0) {
        Require(out->grayOffsets[1] == 0 && result->classGain[0] == 1024);
        // The bounds are strict: 199 and -199 pass, 200 and -200 abort. These values are checked
        // on success alone, as a failed call promises nothing about them.
        for (int c : {0, 2}) Require(out->grayOffsets[c] > -200 && out->grayOffsets[c] < 200);
    }
    return 0;
}
