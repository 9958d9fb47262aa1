// Drives the reversal film numerics over fuzzed input: the tone curve on small frames with
// fuzzed model bytes (the version mostly kept at 4 so the stages run); the tone profile and the
// exposure-condition profile over a fuzzed "ReversalRefParam.dat" (its scalar fields and spans
// of its tables and tone model) and fuzzed frames, windows and conditions; the curve
// composition with fuzzed types, coefficients, tables and bit counts, every table exactly as
// long as its bit count allows. Nothing may read or write outside its buffers or hit an
// undefined operation; the curve driver's sets 1 and 2 are always the identity.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Film/Numeric/rev_tone_driver.h"
#include "film/rev_tone_curve.h"

namespace {

using namespace qoro;

void Require(bool condition) {
    if (!condition) std::abort();
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int32_t v) {
    std::memcpy(&bytes[offset], &v, 4);
}

// Fills the span with the input's next bytes, repeated.
void FuzzSpan(FuzzedDataProvider& in, std::vector<std::uint8_t>& bytes, std::size_t offset,
              std::size_t length, std::size_t take) {
    const std::vector<std::uint8_t> span = in.ConsumeBytes<std::uint8_t>(take);
    if (span.empty()) return;
    for (std::size_t i = 0; i < length && offset + i < bytes.size(); ++i)
        bytes[offset + i] = span[i % span.size()];
}

std::vector<std::uint8_t> FuzzedModel(FuzzedDataProvider& in) {
    // The deciding words first (an exhausted input gives 0: version 4, every stage on), then
    // the blocks from the rest of the input.
    const std::int32_t version = in.ConsumeIntegralInRange<int>(0, 7) == 7 ? 3 : 4;
    std::int32_t switches[6];
    for (std::int32_t& v : switches) v = in.ConsumeIntegralInRange(0, 3) == 3 ? 0 : 1;
    // Small shifts in the places that decide whether a stage runs to its end.
    const std::size_t shiftAt[] = {100, 100 + 4 * 38, 100 + 4 * 281, 2812 + 4616, 12532 + 4 * 7};
    std::int32_t shifts[5];
    for (std::int32_t& v : shifts) v = in.ConsumeIntegralInRange(-1, 32);
    std::vector<std::uint8_t> model(kRevModelBytes, 0);
    FuzzSpan(in, model, 0, model.size(), 512);
    Put32(model, 0, version);
    const int switchWords[] = {3, 4, 5, 8, 9, 10};
    for (int i = 0; i < 6; ++i) Put32(model, 4 * switchWords[i], switches[i]);
    for (int i = 0; i < 5; ++i) Put32(model, shiftAt[i], shifts[i]);
    return model;
}

std::vector<std::uint8_t> FuzzedRef(FuzzedDataProvider& in) {
    std::vector<std::uint8_t> ref(kRevRefParamBytes, 0);
    for (std::size_t at :
         {rev_ref::kGamma, rev_ref::kGamma + 4, rev_ref::kScale, rev_ref::kScale + 4,
          rev_ref::kOffset, rev_ref::kOffset + 4, rev_ref::kLimitBlock})
        Put32(ref, at, in.ConsumeIntegral<std::int32_t>());
    FuzzSpan(in, ref, rev_ref::kReferenceFilmEnd, 3 * 8192, 64);
    FuzzSpan(in, ref, rev_ref::kMeasurementTables, 3 * 8192, 64);
    FuzzSpan(in, ref, rev_ref::kCharacteristic, 2 * 16384, 64);
    FuzzSpan(in, ref, rev_ref::kModelBlock, 64, 64);
    const std::vector<std::uint8_t> model = FuzzedModel(in);
    std::memcpy(ref.data() + rev_ref::kToneModel, model.data(), model.size());
    return ref;
}

void FuzzCurve(FuzzedDataProvider& in) {
    const int w = in.ConsumeIntegralInRange(0, 40), h = in.ConsumeIntegralInRange(0, 40);
    std::vector<std::uint16_t> pixels(3 * static_cast<std::size_t>(w) * h + 3);
    for (std::uint16_t& v : pixels) v = in.ConsumeIntegralInRange<std::uint16_t>(0, 4200);
    const std::vector<std::uint8_t> model = FuzzedModel(in);
    RevCurveSet sets[3];
    std::uint8_t flag = 1;
    const int mode = in.ConsumeIntegralInRange(0, 2);
    const int code = RevToneCalcCurve(mode, pixels.data(), w, h, model.data(), &sets[0], &sets[1],
                                      &sets[2], &flag);
    if (code != 0) return;
    for (int set = 0; set < 2; ++set)
        for (const RevCurve& c : sets[set]) Require(c.c[0] == 0 && c.c[1] == 1 && c.c[2] == 0);
}

void FuzzProfile(FuzzedDataProvider& in) {
    std::vector<std::uint8_t> ref = FuzzedRef(in);
    const int w = in.ConsumeIntegralInRange(1, 240), h = in.ConsumeIntegralInRange(1, 240);
    std::vector<std::uint16_t> pixels(3 * static_cast<std::size_t>(w) * h);
    const std::vector<std::uint8_t> span = in.ConsumeBytes<std::uint8_t>(96);
    for (std::size_t i = 0; i < pixels.size() && !span.empty(); ++i)
        pixels[i] = static_cast<std::uint16_t>(span[i % span.size()] * 17);
    FilmFrameImage frame{};
    frame.pixels = pixels.data();
    frame.width = static_cast<std::int16_t>(w);
    frame.height = static_cast<std::int16_t>(h);
    frame.windowWidth = in.ConsumeIntegralInRange<std::int16_t>(-20, 300);
    frame.windowHeight = in.ConsumeIntegralInRange<std::int16_t>(-20, 300);
    ToneCondition condition{};
    condition.kind = in.ConsumeIntegralInRange<std::int16_t>(-1, 3);
    for (std::int16_t& v : condition.grayBase) v = in.ConsumeIntegral<std::int16_t>();
    FrameSet set{1, in.ConsumeIntegralInRange(-1, 1), 0};
    auto tables = std::make_unique<FrameToneTables>();
    auto profile = std::make_unique<FilmToneProfile>();
    auto result = std::make_unique<RevToneResult>();
    RevExpCondData output{};
    CalcRevToneProfile(&frame, &condition, &set, ref.data(), tables.get(), profile.get(),
                       result.get(), &output);

    RevExpCondition exp{};
    exp.select.selector = in.ConsumeIntegralInRange<std::int16_t>(-1, 4);
    exp.select.adjust1 = in.ConsumeIntegral<std::int16_t>();
    for (std::int16_t& v : exp.grayBase) v = in.ConsumeIntegral<std::int16_t>();
    auto parts = std::make_unique<RevExpCondParts>();
    BuildRevExpCondProfile(&output, &exp, ref.data(), result.get(), parts.get());
}

void FuzzCompose(FuzzedDataProvider& in) {
    const int typeA = in.ConsumeIntegralInRange(-1, 3), typeB = in.ConsumeIntegralInRange(-1, 3);
    const int bitsA = in.ConsumeIntegralInRange(-1, 17), bitsB = in.ConsumeIntegralInRange(-1, 17);
    double pa[4], pb[4];
    for (double& v : pa) v = in.ConsumeFloatingPoint<double>();
    for (double& v : pb) v = in.ConsumeFloatingPoint<double>();
    if (in.ConsumeBool()) pa[2] = pa[3] = 0;
    if (in.ConsumeBool()) pb[2] = pb[3] = 0;
    auto entries = [](int bits) { return std::size_t{1} << std::clamp(bits, 0, 16); };
    std::vector<std::int16_t> tableA(entries(bitsA)), tableB(entries(bitsB)), out(entries(bitsA));
    const std::vector<std::uint8_t> span = in.ConsumeBytes<std::uint8_t>(64);
    for (std::size_t i = 0; !span.empty() && i < tableA.size(); ++i)
        tableA[i] =
            static_cast<std::int16_t>(span[i % span.size()] * 257 - 30000 + static_cast<int>(i));
    for (std::size_t i = 0; i < tableB.size(); ++i) tableB[i] = static_cast<std::int16_t>(i);
    double params[4];
    ComposeCurves(params, out.data(), typeA, pa, tableA.data(), bitsA, typeB, pb, tableB.data(),
                  bitsB);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0:
            FuzzCurve(in);
            break;
        case 1:
            FuzzProfile(in);
            break;
        default:
            FuzzCompose(in);
            break;
    }
    return 0;
}
