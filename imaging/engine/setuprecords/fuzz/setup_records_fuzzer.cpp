// Drives the sampling grid and the block sampling over fuzzed window sizes and margins, and the
// curve-set composition over fuzzed records (any type, coefficients and table entries, both
// layouts and bad ones): every grid that succeeds must be allowed, even and inside the window,
// every sample within 0..4095, every composed table within 0..4095 once expanded, and nothing
// may read or write outside its buffers or hit an undefined operation.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kernel/ops/kernel_memory.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_image.h"

namespace {

using namespace qoro;

// Aborts rather than asserts, so the checks also hold in builds with NDEBUG, and libFuzzer reports
// the abort as a crash.
void Require(bool condition) {
    if (!condition) std::abort();
}

void GridAndSampling(FuzzedDataProvider& in) {
    const int width = in.ConsumeIntegralInRange<int>(1, 700);
    const int height = in.ConsumeIntegralInRange<int>(1, 700);
    const int marginX = in.ConsumeIntegralInRange<int>(0, 49);
    const int marginY = in.ConsumeIntegralInRange<int>(0, 49);
    AnalysisBlockGrid grid{};
    // A refused window ends the run quietly; only grids reported as successful are held to the
    // rules below.
    if (CalcAnalysisBlockGrid(width, height, marginX, marginY, &grid) != 0) return;
    for (int step : {grid.stepX, grid.stepY}) Require(step == 1 || (step % 2 == 0 && step <= 10));
    Require(grid.samplesPerRow % 2 == 0 && grid.sampledRows % 2 == 0);
    Require(grid.samplesPerRow >= 0 && grid.sampledRows >= 0);
    // An empty grid has no last sample, and the formulas below would use an index of -1.
    if (grid.samplesPerRow == 0 || grid.sampledRows == 0) return;
    // The last column, taken half a step into its block, must stay left of the right margin. With
    // margin 10, step 4 and 20 samples it sits at 10 + 2 + 19 * 4 = 88, so the width must be at
    // least 99. The row check below adds no half step.
    Require(grid.marginX + grid.stepX / 2 + (grid.samplesPerRow - 1) * grid.stepX <
            width - grid.marginX);
    Require(grid.marginY + (grid.sampledRows - 1) * grid.stepY < height - grid.marginY);

    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) * height * 3);
    // Once the input is used up the remaining values are 5000, above the 12-bit limit, so the
    // bound check on the samples still has something to catch.
    for (auto& v : pixels) v = in.remaining_bytes() ? in.ConsumeIntegral<std::uint16_t>() : 5000;
    const ImageRgb16 source{pixels.data(), static_cast<std::int16_t>(width),
                            static_cast<std::int16_t>(height)};
    ImageRgb16 samples{};
    if (AllocImageRgb16(&samples, static_cast<std::int16_t>(grid.sampledRows),
                        static_cast<std::int16_t>(grid.samplesPerRow)) != 0)
        return;
    SampleImageBlocks(source, grid.marginX, grid.marginY, grid.stepX, grid.stepY,
                      grid.samplesPerRow, grid.sampledRows, &samples);
    for (int i = 0; i < grid.samplesPerRow * grid.sampledRows * 3; ++i)
        Require(samples.pixels[i] <= 4095);
    FreeImageRgb16(&samples);
    // The histogram reads the source and not the samples, which is why these could be freed first.
    // Its counts are not checked; the call is made for its memory accesses and arithmetic.
    std::vector<std::int32_t> bins(kChannelHistogramBins, 0);
    HistogramImageBlocks(source, grid.marginX, grid.marginY, grid.stepX, grid.stepY,
                         grid.samplesPerRow, grid.sampledRows,
                         std::span<std::int32_t, kChannelHistogramBins>(bins.data(), bins.size()));
}

// Mixes exact zeros, small values, large values and arbitrary doubles, since purely random bit
// patterns would seldom give moderate coefficients.
double Coefficient(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return 0.0;
        case 1:
            return in.ConsumeFloatingPointInRange<double>(-8.0, 8.0);
        case 2:
            return in.ConsumeFloatingPointInRange<double>(-5000.0, 5000.0);
        default:
            return in.ConsumeFloatingPoint<double>();  // NaN and infinities included
    }
}

void FillCurve(FuzzedDataProvider& in, ChannelCurve& c) {
    c.type = in.ConsumeIntegralInRange<std::int32_t>(-1, 3);
    for (double& p : c.p) p = Coefficient(in);
    const bool wild = in.ConsumeBool();
    for (int j = 0; j < kDensityCodes; ++j) {
        // Without the wild flag, or after the input ends, entry j holds j, which gives an identity
        // table.
        c.table[j] = wild && in.remaining_bytes() ? in.ConsumeIntegral<std::int16_t>()
                                                  : static_cast<std::int16_t>(j);
    }
}

void Compose(FuzzedDataProvider& in) {
    auto dest = std::make_unique<ChannelCurveSet>();
    auto source = std::make_unique<ChannelCurveSet>();
    for (auto& c : *dest) FillCurve(in, c);
    for (auto& c : *source) FillCurve(in, c);
    // The compact form carries the same types and coefficients as the full source, but no tables.
    ChannelCoefSet compact{};
    for (int i = 0; i < 3; ++i) {
        compact[i].type = (*source)[i].type;
        for (int k = 0; k < 4; ++k) compact[i].p[k] = (*source)[i].p[k];
    }
    const int layout = in.ConsumeIntegralInRange<int>(-1, 2);
    // The callee gets an untyped pointer, so it must match the layout: compact records for 0, the
    // full set for every other value, including the bad ones -1 and 2.
    const void* src = layout == 0 ? static_cast<const void*>(compact.data()) : source.get();
    const int result = ComposeCurveSets(dest.get(), src, layout);
    Require(result == 0 || result == kSetupBadCurve);
    std::vector<std::int16_t> tables(kChannelTableEntries);
    // Runs even after kSetupBadCurve, so a refused composition must still leave a destination that
    // expands to values within 0..4095.
    BuildCurveLuts(ChannelTables(tables.data(), tables.size()), *dest);
    for (std::int16_t v : tables) Require(v >= 0 && v <= 4095);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // An empty input reads as false here and as the lowest value of each range later, so it
    // composes curves of type -1 with layout -1.
    if (in.ConsumeBool()) {
        GridAndSampling(in);
    } else {
        Compose(in);
    }
    return 0;
}
