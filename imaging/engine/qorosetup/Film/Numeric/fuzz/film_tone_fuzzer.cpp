// Drives the film tone profile over fuzzed input: the target-level class regression over fuzzed
// "NegaAeParam.dat" bytes and feature values; the whole tone-profile driver over small fuzzed
// frames (analysed first), fuzzed words of "NegaRefParam.dat" (the region analysis' words and
// the colour table), a small fuzzed classification model and fuzzed regression models. Nothing
// may read or write outside its buffers, hit an undefined operation or leave memory behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Film/Numeric/film_frame_analysis.h"
#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_tone_driver.h"
#include "film/range_regression.h"
#include "film/region_profile.h"
#include "film_fuzz_support.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using namespace qoro;

using film_fuzz::Cleared;
using film_fuzz::Put16;
using film_fuzz::Require;

// Model counts mostly inside their tables, sometimes outside; the rest of the file fuzzed.
std::vector<std::uint8_t> FuzzedAeParams(FuzzedDataProvider& in) {
    std::vector<std::uint8_t> ae(kNegaAeParamFileBytes, 0);
    const std::vector<std::uint8_t> span = in.ConsumeBytes<std::uint8_t>(256);
    // Repeats the span over the whole file; the emptiness test keeps the modulo from dividing by
    // 0.
    for (std::size_t i = 0; !span.empty() && i < ae.size(); ++i) ae[i] = span[i % span.size()];
    // Written after the fill, since the repeated span would otherwise overwrite these words with
    // mostly huge values. Each model starts with three 32-bit counts, here between -2 and 12, so
    // negative, zero and too large ones all occur.
    for (std::size_t model : kRangeModelOffset) {
        for (int field = 0; field < 3; ++field) {
            const std::int32_t v = in.ConsumeIntegralInRange<std::int32_t>(-2, 12);
            std::memcpy(&ae[model + 4 * field], &v, 4);
        }
    }
    return ae;
}

void FuzzRegression(FuzzedDataProvider& in) {
    const std::vector<std::uint8_t> ae = FuzzedAeParams(in);
    auto measures = Cleared<ToneMeasurements>();
    for (auto& slot : measures->features.slot) slot = in.ConsumeIntegral<std::int32_t>();
    // Set after the loop, which fills every slot with any 32-bit value; the selector would
    // otherwise rarely be one of 0, 1 and 2.
    measures->features.Set(kRangeSelectorFeature, in.ConsumeIntegralInRange<int>(0, 2));
    auto work = Cleared<RangeRegressionWork>();
    ToneRangeRegression(ae.data(), measures.get(), work.get());
    // These limits must hold for any model bytes, including counts outside their tables, since the
    // regression returns no code to test here.
    for (const RangeRegressionHalf& half : work->half)
        Require(half.result >= -100 && half.result <= 100);
    // The offset is taken from the second half's result only.
    const std::int32_t e = ToneRangeExposureOffset(*measures, work->half[1].result);
    Require(e >= -5 && e <= 30);
}

void FuzzDriver(FuzzedDataProvider& in) {
    std::vector<std::uint8_t> ref(kNegaRefParamBytes, 0);
    // These words are fixed at plausible non-zero values so that the frame analysis, which has to
    // succeed before the driver runs, does not fail on them.
    Put16(ref, kNegaRangeK, 1000);
    Put16(ref, kNegaAimLevel, 1066);
    Put16(ref, kNegaNormDivisor, 1000);
    Put16(ref, kNegaStartLevel, 1066);
    // An identity ramp: the 16-bit entry i at byte 2 * i holds i, so entry 1000 reads 1000.
    for (int i = 0; i < 4096; ++i)
        Put16(ref, kNegaDefaultFilmEnd + 2 * i, static_cast<std::int16_t>(i));
    // The list holds indices of 16-bit words, so word 13 is written at byte 26. The range includes
    // negative values.
    for (std::size_t word : {2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 26, 27, 28, 29, 30}) {
        Put16(ref, 2 * word, in.ConsumeIntegralInRange<std::int16_t>(-200, 3200));
    }
    // The first two entries are word indices doubled into byte offsets; the last two are byte
    // offsets already. A full 32-byte span is repeated 64 times to fill 2,048 bytes.
    for (std::size_t table :
         {2 * kShareWeightWord, 2 * kPositionWeightWord, std::size_t{46466}, std::size_t{38274}}) {
        const std::vector<std::uint8_t> span = in.ConsumeBytes<std::uint8_t>(32);
        for (std::size_t i = 0; !span.empty() && i < 2048; ++i)
            ref[table + i] = span[i % span.size()];
    }
    const std::vector<std::uint8_t> ae = FuzzedAeParams(in);

    // A classification model of at most two features, components and classes.
    std::vector<ToneFeatureStat> stats(2);
    std::vector<std::array<double, 25>> projection(2);
    std::vector<std::array<double, 5>> centres(2);
    std::vector<TonePrediction> predictions(2);
    for (ToneFeatureStat& s : stats)
        s = {in.ConsumeIntegralInRange<std::int32_t>(0, 199), 0.0, 1.0};
    // One draw fills a whole row, which keeps the model cheap in input bytes.
    for (auto& row : projection) row.fill(in.ConsumeFloatingPointInRange<double>(-2, 2));
    for (auto& row : centres) row.fill(in.ConsumeFloatingPointInRange<double>(-2, 2));
    for (TonePrediction& p : predictions) p = TonePrediction{};
    // Drawn once and passed twice, so the centres and the predictions always agree in number; 0
    // classes is possible.
    const std::int32_t classes = in.ConsumeIntegralInRange<std::int32_t>(0, 2);
    // The model only points into the vectors above, which must stay alive and unresized until the
    // driver returns. The casts rely on a std::array of doubles being laid out like a plain array.
    const ToneClassModel model{in.ConsumeIntegralInRange<std::int32_t>(0, 2),
                               stats.data(),
                               in.ConsumeIntegralInRange<std::int32_t>(0, 2),
                               reinterpret_cast<const double(*)[25]>(projection.data()),
                               classes,
                               reinterpret_cast<const double(*)[5]>(centres.data()),
                               classes,
                               predictions.data()};

    const int count = in.ConsumeIntegralInRange<int>(1, 3);
    const int w = in.ConsumeIntegralInRange<int>(10, 24),
              h = in.ConsumeIntegralInRange<int>(10, 20);
    // Sized up front, because each frame image keeps a pointer into its pixel vector. All frames
    // of the set share one size.
    std::vector<std::vector<std::uint16_t>> pixels(count);
    std::vector<FilmFrameImage> frames(count);
    std::vector<std::unique_ptr<FilmFrameAnalysis>> analyses;
    std::vector<FilmFrameAnalysis*> list;
    for (int f = 0; f < count; ++f) {
        pixels[f].resize(static_cast<std::size_t>(w) * h * 3);
        // Each sample is drawn by itself; once the input runs out, the remaining samples are 0. A
        // 24 x 20 frame takes 1,440 draws.
        for (std::uint16_t& v : pixels[f]) v = in.ConsumeIntegralInRange<std::uint16_t>(0, 4095);
        frames[f] = FilmFrameImage{pixels[f].data(),
                                   static_cast<std::int16_t>(w),
                                   static_cast<std::int16_t>(h),
                                   static_cast<std::int16_t>(w),
                                   static_cast<std::int16_t>(h),
                                   static_cast<std::int16_t>(w / 2),
                                   static_cast<std::int16_t>(h / 2),
                                   0,
                                   0,
                                   100};
        analyses.push_back(Cleared<FilmFrameAnalysis>());
        // The list the driver gets holds plain pointers, while the analyses vector keeps
        // ownership.
        list.push_back(analyses.back().get());
        auto record = Cleared<ExpCondData>();
        std::vector<std::int8_t> features(81, 0);
        const std::int32_t given[3] = {300, 400, 500};
        // The driver reads the analyses of the whole set, so one failed frame ends the run before
        // the driver is reached.
        if (AnalyzeFilmFrame(&frames[f], given, ref.data(), list[f], record.get(),
                             features.data()) != 0) {
            return;
        }
    }
    ToneCondition condition{};
    condition.kind = in.ConsumeIntegralInRange<std::int16_t>(0, 3);
    const std::vector<std::uint8_t> lens(kLensRefParamBytes, 0);
    auto density = Cleared<FilmDensityRecord>();
    auto tables = Cleared<FrameToneTables>();
    auto profile = Cleared<FilmToneProfile>();
    auto result = Cleared<FilmToneResult>();
    auto output = Cleared<ExpCondData>();
    // The position always lies inside the set here, so runs are not spent on the driver's argument
    // check.
    const int position = in.ConsumeIntegralInRange<int>(0, count - 1);
    const FrameSet set{count, position, position};
    // Counted after all the set-up, so only what the driver itself allocates can change the
    // number.
    const long before = KernelLiveAllocations();
    // The code is ignored on purpose: the run may succeed or fail at any step, and the memory
    // check below has to hold either way.
    CalcFilmToneProfile(&frames[position], &condition, density.get(), list.data(), &set, ref.data(),
                        lens.data(), &model, ae.data(), tables.get(), profile.get(), result.get(),
                        output.get());
    Require(KernelLiveAllocations() == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // Decided by the low bit of the input's last byte: an odd byte runs the regression, an even
    // one or an empty input the driver.
    if (in.ConsumeBool()) {
        FuzzRegression(in);
    } else {
        FuzzDriver(in);
    }
    return 0;
}
