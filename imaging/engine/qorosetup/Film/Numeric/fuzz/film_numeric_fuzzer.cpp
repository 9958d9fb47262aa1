// Drives the film numerics over fuzzed input: the frame analysis over a fuzzed
// "NegaRefParam.dat" (its analysis fields and threshold tables) and small fuzzed frames; the
// exposure-condition profile over fuzzed stored values, conditions, density and lens tables
// (with stand-ins for the controller's rendering and face plane); the three roll averages over
// fuzzed tone results and positions. Every table built must stay within 0..4095, every region
// mark and threshold index within its set, and nothing may read or write outside its buffers or
// hit an undefined operation.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Film/Numeric/film_exp_cond.h"
#include "Film/Numeric/film_frame_analysis.h"
#include "Film/Numeric/film_frame_services.h"
#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_roll_average.h"
#include "film_fuzz_support.h"
#include "kernel/ops/kernel_memory.h"

namespace {

using namespace qoro;

using film_fuzz::Cleared;
using film_fuzz::Put16;
using film_fuzz::Require;

// A parameter block whose analysis words and a few table spans come from the input.
std::vector<std::uint8_t> FuzzedNegaRef(FuzzedDataProvider& in) {
    // Everything not drawn below stays 0, so a run depends on the input alone. The vector has
    // exactly the block's length, so a read past its end leaves the allocation.
    std::vector<std::uint8_t> ref(kNegaRefParamBytes, 0);
    for (std::size_t offset : {kNegaRangeK, kNegaLowPercent, kNegaHighPercent, kNegaAimLevel,
                               kNegaNormDivisor, kNegaStartLevel}) {
        // The full 16-bit range is allowed, so negative words, a zero divisor and a low percentage
        // above the high one can all occur.
        Put16(ref, offset, in.ConsumeIntegral<std::int16_t>());
    }
    // The margins are kept small so that many runs get past them, yet they can be negative or, at
    // 60, wider than the largest frame of 48.
    Put16(ref, kNegaMarginX, in.ConsumeIntegralInRange<std::int16_t>(-10, 60));
    Put16(ref, kNegaMarginY, in.ConsumeIntegralInRange<std::int16_t>(-10, 60));
    for (std::size_t table : {kNegaDefaultFilmEnd, kNegaGrayAxisWeights, kNegaChromaThresholds,
                              kNegaDistanceThresholds, kNegaSeedThresholds}) {
        // One fuzzed span of each table, repeated over the table's first 8 KiB or less.
        const std::vector<std::uint8_t> span = in.ConsumeBytes<std::uint8_t>(64);
        // An exhausted input gives an empty span; the table then stays zero, and the modulo below
        // never divides by 0.
        if (span.empty()) continue;
        // Writes 600 bytes, or 300 16-bit values, from each table's start. With a full 64-byte
        // span, byte 64 takes span[0] again; the size test stops the fill at the end of the block.
        for (std::size_t i = 0; i < 600 && table + i < ref.size(); ++i) {
            ref[table + i] = span[i % span.size()];
        }
    }
    return ref;
}

// The image holds a bare pointer into the pixel vector. Moving a Frame keeps that pointer valid
// because the heap block moves along; a copy would still point into the source's pixels.
struct Frame {
    std::vector<std::uint16_t> pixels;
    FilmFrameImage image{};
};

// The geometry first, then up to 256 fuzzed samples repeated over the frame.
Frame FuzzedFrame(FuzzedDataProvider& in, std::uint16_t maxSample) {
    Frame f;
    const auto w = in.ConsumeIntegralInRange<std::int16_t>(10, 48);
    const auto h = in.ConsumeIntegralInRange<std::int16_t>(10, 48);
    // The window's upper bounds come from the frame size just drawn, so the window is never larger
    // than the frame.
    const auto ww = in.ConsumeIntegralInRange<std::int16_t>(10, w);
    const auto wh = in.ConsumeIntegralInRange<std::int16_t>(10, h);
    // The left edge may be -1, one column outside the frame, so the window check is exercised too.
    // On the right the window always fits: w = 48 and ww = 10 allow wx up to 38, and ww = w leaves
    // only -1 or 0.
    const auto wx = in.ConsumeIntegralInRange<std::int16_t>(-1, static_cast<std::int16_t>(w - ww));
    const auto wy = in.ConsumeIntegralInRange<std::int16_t>(0, static_cast<std::int16_t>(h - wh));
    const auto scale = in.ConsumeIntegralInRange<std::uint32_t>(1, 100000);
    std::vector<std::uint16_t> samples;
    // The test on remaining bytes ends the loop for short inputs; without it the list would be
    // padded with zeros up to 256 samples.
    while (samples.size() < 256 && in.remaining_bytes() > 0) {
        samples.push_back(in.ConsumeIntegralInRange<std::uint16_t>(0, maxSample));
    }
    // Keeps the list non-empty for the modulo below; an exhausted input thus gives a flat frame of
    // 1000.
    if (samples.empty()) samples.push_back(1000);
    f.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    // Three samples make a pixel, and 256 is not a multiple of 3, so a full list shifts channel at
    // each repeat: samples[0] lands on channel 0 at i = 0 and on channel 1 at i = 256.
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = samples[i % samples.size()];
    f.image = FilmFrameImage{f.pixels.data(), w, h, ww, wh, 20, 20, wx, wy, scale};
    return f;
}

void Analysis(FuzzedDataProvider& in) {
    const std::vector<std::uint8_t> ref = FuzzedNegaRef(in);
    std::int32_t given[3];
    // The range takes in 0 and values above the 12-bit limit of 4095.
    for (std::int32_t& g : given) g = in.ConsumeIntegralInRange<std::int32_t>(0, 5000);
    // The limit of 4096 lets a sample be one above the largest 12-bit value, which would index
    // just past a table of 4096 entries.
    Frame frame = FuzzedFrame(in, 4096);
    auto analysis = Cleared<FilmFrameAnalysis>();
    auto record = Cleared<ExpCondData>();
    std::int8_t features[kFrameFeatureBytes] = {};
    // Counted right before the call and compared before the code is looked at, so a failing run
    // must also have given back its kernel memory.
    const long before = KernelLiveAllocations();
    const SetupCode code =
        AnalyzeFilmFrame(&frame.image, given, ref.data(), analysis.get(), record.get(), features);
    Require(KernelLiveAllocations() == before);
    if (code != 0) return;
    // Covers the full arrays, not only the pixels this frame yields. Entries the analysis leaves
    // alone still hold the 0 from Cleared.
    for (int p = 0; p < kMaxSampledPixels; ++p) {
        const std::uint8_t m = analysis->regionMap[p];
        Require(m == kMarkNone || m == kMarkColoured || m == kMarkSeed || m == kMarkGrown);
        Require(analysis->thresholdIndex[p] >= 0 && analysis->thresholdIndex[p] < 300);
    }
    // The features are signed bytes, so a value that grew past 127 would show up as negative: 200
    // stored in one byte reads as -56.
    for (std::int8_t f : features) Require(f >= 0);
}

// Replaces the controller's services with fixed, repeatable behaviour, so that a finding depends
// only on the numerics and the input.
class StandInServices : public CFilmFrameServices {
  public:
    SetupCode ApplyToneToFrame(const FilmFrameImage& frame, const FrameToneTables&,
                               const FilmToneProfile&, const ChannelCoefSet&, const ChannelCoefSet&,
                               ImageRgb16* work) override {
        // The frame passes through unchanged, whatever the tables say. The caller must have given
        // work->pixels room for width x height x 3 samples.
        std::memcpy(
            work->pixels, frame.pixels,
            sizeof(std::uint16_t) * 3 * static_cast<std::size_t>(frame.width) * frame.height);
        return 0;
    }
    SetupCode AllocFacePlane(const ImagePlane8& mask, ImagePlaneF64* plane,
                             std::int16_t filter[3]) override {
        // The plane is 3 larger than the mask each way, so code that takes the mask's size for the
        // plane's goes wrong visibly: a 10 x 10 mask gives 13 x 13 values.
        plane->width = static_cast<std::int16_t>(mask.width + 3);
        plane->height = static_cast<std::int16_t>(mask.height + 3);
        // Comes from the kernel allocator, and ownership passes to the caller, since nothing here
        // frees it. A failed allocation is reported before the filter is set.
        plane->data = static_cast<double*>(KernelAllocArray(
            static_cast<std::size_t>(plane->width) * plane->height, sizeof(double)));
        if (!plane->data) return kSetupNoMemory;
        for (int i = 0; i < plane->width * plane->height; ++i) plane->data[i] = value;
        filter[0] = 4;
        filter[1] = 3;
        filter[2] = 3;
        return 0;
    }
    // Writes nothing, so a plane made by AllocFacePlane keeps its constant value.
    SetupCode BuildFaceLocusPlane(const ImageRgb16&, const std::uint8_t*, ImagePlaneF64*) override {
        return 0;
    }
    // Set from the input before the services are installed; it may be negative or close to the
    // limits of a double.
    double value = 0;
};

void ExposureProfile(FuzzedDataProvider& in) {
    const std::vector<std::uint8_t> ref = FuzzedNegaRef(in);
    // Takes up to the whole table from the input, and the resize pads the rest with zeros. A short
    // input may be used up here; later ranged draws then give their lower bounds, such as selector
    // -1 and a 10 x 10 frame.
    std::vector<std::uint8_t> lens = in.ConsumeBytes<std::uint8_t>(kLensRefParamBytes);
    lens.resize(kLensRefParamBytes, 0);
    auto stored = Cleared<ExpCondData>();
    const std::vector<std::uint8_t> storedBytes =
        in.ConsumeBytes<std::uint8_t>(sizeof(ExpCondData));
    // The data pointer of an empty vector may be null, which memcpy must not be given even for 0
    // bytes. A shorter input leaves the record's tail at zero.
    if (!storedBytes.empty()) {
        std::memcpy(static_cast<void*>(stored.get()), storedBytes.data(), storedBytes.size());
    }
    auto density = Cleared<FilmDensityRecord>();
    density->ownTables = in.ConsumeIntegral<std::int16_t>();
    // Makes one table a straight ramp, the others staying 0. Products beyond 16 bits wrap: a step
    // of 100 gives 32700 at entry 327 and -32736 at entry 328, so the table can jump and turn
    // negative.
    const std::int16_t step = in.ConsumeIntegral<std::int16_t>();
    for (int i = 0; i < kDensityCodes; ++i)
        density->tables[1][i] = static_cast<std::int16_t>(i * step);
    ExpCondition condition{};
    condition.flagA = in.ConsumeIntegralInRange<std::uint8_t>(0, 2);
    condition.flagB = in.ConsumeIntegralInRange<std::uint8_t>(0, 1);
    condition.flagC = in.ConsumeIntegralInRange<std::uint8_t>(0, 1);
    condition.selector = in.ConsumeIntegralInRange<std::int16_t>(-1, 4);
    condition.adjust1 = in.ConsumeIntegral<std::int16_t>();
    condition.adjust2 = in.ConsumeIntegral<std::int16_t>();
    condition.unchecked2 = in.ConsumeIntegral<std::int16_t>();
    StandInServices services;
    services.value = in.ConsumeFloatingPoint<double>();
    Frame frame = FuzzedFrame(in, 4095);
    auto record = Cleared<NegaExpCondParts>();
    // Both planes have exactly one element per frame pixel, so a write one past the end leaves the
    // allocation. The record only borrows them; they must outlive the call.
    std::vector<std::int16_t> plane(frame.pixels.size() / 3);
    std::vector<std::uint8_t> weights(frame.pixels.size() / 3);
    record->frameTables.shading.plane = plane.data();
    record->weightPlane.data = weights.data();
    SetFilmFrameServices(&services);
    const SetupCode code =
        BuildNegaExpCondProfile(&frame.image, &condition, density.get(), ref.data(), lens.data(),
                                stored.get(), record.get());
    // The installed pointer refers to a local object, so it is withdrawn before the early return
    // below can end that object's life.
    SetFilmFrameServices(nullptr);
    if (code != 0) return;
    for (const ChannelCurve& c : record->frameTables.filmEnd) {
        // The table is checked only for curves of table type.
        if (c.type != kCurveTable) continue;
        for (std::int16_t v : c.table) Require(v >= 0 && v <= 4095);
    }
    // The vector starts at 0, so values the profile does not write pass this check.
    for (std::int16_t v : plane) Require(v >= 0 && v <= 4095);
}

void Averaging(FuzzedDataProvider& in) {
    const std::vector<std::uint8_t> ref = FuzzedNegaRef(in);
    std::vector<std::uint8_t> factors = in.ConsumeBytes<std::uint8_t>(128 * 8);
    // The parameter block is const, so the similarity factors are written into a copy. They are
    // raw bytes, with no range imposed on them.
    std::vector<std::uint8_t> refCopy = ref;
    if (!factors.empty()) {
        std::memcpy(&refCopy[kNegaSimilarityFactors], factors.data(), factors.size());
    }
    // A count of 0 is included, so the averagers also meet an empty set with empty pointer lists.
    const int count = in.ConsumeIntegralInRange<int>(0, 4);
    // The first two lists own the records and the next two hold plain pointers in the same order.
    // Each record has its own heap block, so the pointers stay valid while the lists grow.
    std::vector<std::unique_ptr<FilmToneProfile>> profiles;
    std::vector<std::unique_ptr<FilmToneResult>> results;
    std::vector<const FilmToneProfile*> profilePointers;
    std::vector<const FilmToneResult*> resultPointers;
    for (int j = 0; j < count; ++j) {
        profiles.push_back(Cleared<FilmToneProfile>());
        results.push_back(Cleared<FilmToneResult>());
        // The result's leading fields and kernel words, and a few histogram bins.
        const std::vector<std::uint8_t> head =
            in.ConsumeBytes<std::uint8_t>(offsetof(FilmToneResult, lut));
        if (!head.empty()) {
            std::memcpy(static_cast<void*>(results.back().get()), head.data(), head.size());
        }
        // A bin may be drawn twice, in which case the later value stays. Counts can be negative,
        // and the sum of a histogram can exceed 32 bits.
        for (int b = 0; b < 8; ++b) {
            const int c = in.ConsumeIntegralInRange<int>(0, 2);
            results.back()->histogram[c][in.ConsumeIntegralInRange<int>(0, 4095)] =
                in.ConsumeIntegral<std::int32_t>();
        }
        // Only the first coefficient is drawn; the others stay 0 from Cleared.
        for (CompactCurve& g : profiles.back()->grayBalance) {
            g.type = kCurveCubic;
            g.p[0] = in.ConsumeFloatingPoint<double>();
        }
        profilePointers.push_back(profiles.back().get());
        resultPointers.push_back(results.back().get());
    }
    // The position is drawn apart from the count, so it can lie outside the set, such as position
    // 3 with 2 frames, or -1.
    FrameSet set{count, in.ConsumeIntegralInRange<int>(-1, 4), 0};
    auto output = Cleared<FilmToneProfile>();
    auto averaged = Cleared<FilmToneResult>();
    auto out = Cleared<ExpCondData>();
    const ToneAverageArgs args{
        profilePointers.data(), resultPointers.data(), &set,     refCopy.data(),
        output.get(),           averaged.get(),        out.get()};
    // The result is used without a null test, so MakeToneAverager must return an object for each
    // selector from 0 to 3.
    const SetupCode code = MakeToneAverager(in.ConsumeIntegralInRange<int>(0, 3), 0)->Execute(args);
    if (code != 0) return;
    for (const ChannelCurve& c : output->filmEnd) {
        if (c.type != kCurveTable) continue;
        for (std::int16_t v : c.table) Require(v >= 0 && v <= 4095);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // FuzzedDataProvider takes integers from the end of the data, so the last byte picks the
    // target: 7 gives 7 % 3 = 1, the exposure profile. An empty input gives 0, the analysis.
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            Analysis(in);
            break;
        case 1:
            ExposureProfile(in);
            break;
        default:
            Averaging(in);
            break;
    }
    return 0;
}
