/*
 * Turns a film frame's pixels into the caller's 10-bit work image in two table passes.
 * ApplyToneToFrame checks its arguments, copies the frame into the first scratch image and has
 * BuildTables fill t1 and t2. MapPixels then goes from the first scratch image through t1 and the
 * lens offset into the second, and from there through t2 into the work image. The work image is
 * written only in that last step, so an error return leaves it as it was.
 */
#include "Controller/setup_tone_frame.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

constexpr int kMaxSample = 4095;
constexpr int kMaxWorkSample = 1023;
constexpr int kLensShift = 11;

// Both scratch images, freed with the object.
struct ScratchImages {
    ImageRgb16 first{};
    ImageRgb16 second{};
    ~ScratchImages() {
        FreeImageRgb16(&first);
        FreeImageRgb16(&second);
    }
};

// Each vector holds the three channels' tables end to end, so code v of channel c is at c *
// kDensityCodes + v. Entries are signed and may leave the code range until MapPixels clamps them.
struct ToneTables {
    std::vector<int16_t> t1 = std::vector<int16_t>(kChannelTableEntries);
    std::vector<int16_t> t2 = std::vector<int16_t>(kChannelTableEntries);
};

struct CurveStep {
    const void* set;
    int layout;
};

// The steps composed after each other into one set and expanded into three tables.
SetupCode BuildTables(std::initializer_list<CurveStep> steps, std::vector<int16_t>* tables) {
    auto composed = std::make_unique<ChannelCurveSet>();
    for (auto& channel : *composed) channel.type = kCurveNone;
    for (const CurveStep& step : steps)
        if (SetupCode rc = ComposeCurveSets(composed.get(), step.set, step.layout)) return rc;
    // Expanded once, after the last step: a failed composition returns before the tables are
    // touched.
    BuildCurveLuts(ChannelTables(tables->data(), kChannelTableEntries), *composed);
    return kSetupOk;
}

// (factor x L) truncated, as an unsigned 32-bit value, >> 11.
uint32_t LensOffset(double factor, uint16_t lens) {
    // Weight 0.5 and L 8192 give 4096 >> 11 = 2. A negative product wraps in 32 bits: -2048
    // becomes 4294965248 and shifts to 2097151, which the caller's clamp turns into 4095.
    const int64_t product = SaturatingTrunc<int64_t>(factor * lens);
    return static_cast<uint32_t>(static_cast<uint64_t>(product)) >> kLensShift;
}

bool SameSize(int16_t width, int16_t height, const FilmFrameImage& frame) {
    return width == frame.width && height == frame.height;
}

void MapPixels(const FilmFrameImage& frame, const FrameToneBlock& block, const ToneTables& tables,
               ScratchImages* scratch, ImageRgb16* work) {
    const size_t pixels = size_t(frame.width) * size_t(frame.height);
    const auto* lens = reinterpret_cast<const uint16_t*>(block.lens.plane);
    for (size_t i = 0; i < pixels; ++i) {
        const int64_t offset = LensOffset(block.lens.weight, lens[i]);
        for (int c = 0; c < 3; ++c) {
            // Keeps the index inside this channel's table: a sample of 5000 reads entry 4095.
            const int v = std::min<int>(scratch->first.pixels[3 * i + c], kMaxSample);
            const int64_t toned = tables.t1[size_t(c) * kDensityCodes + size_t(v)] + offset;
            // This clamp also makes the second image a valid index into t2, so the pass below
            // looks samples up without a limit of its own.
            scratch->second.pixels[3 * i + c] =
                static_cast<uint16_t>(std::clamp<int64_t>(toned, 0, kMaxSample));
        }
    }
    for (size_t i = 0; i < 3 * pixels; ++i) {
        const size_t c = i % 3;
        const int value = tables.t2[c * kDensityCodes + scratch->second.pixels[i]];
        work->pixels[i] = static_cast<uint16_t>(std::clamp(value, 0, kMaxWorkSample));
    }
}

}  // namespace

SetupCode ApplyToneToFrame(const FilmFrameImage* frame, const FrameToneBlock* block,
                           const FilmToneProfile* profile, const ChannelCoefSet* dcmy,
                           const ChannelCoefSet* contrastKey, ImageRgb16* work) {
    if (!frame || !block || !profile || !dcmy || !contrastKey || !work)
        return kToneFrameNullArgument;
    if (SetupCode rc = CheckFilmFrameImage(*frame)) return rc | kToneFrameStep;
    // The pixels are read over the frame's size: every buffer must hold it.
    if (!frame->pixels || !work->pixels || !block->lens.plane ||
        !SameSize(work->width, work->height, *frame) ||
        !SameSize(block->lens.planeWidth, block->lens.planeHeight, *frame))
        return kToneFrameNullArgument;

    ScratchImages scratch;
    // The allocator takes height before width, the reverse of ImageRgb16's fields. If the second
    // call fails, the destructor of scratch still frees the first image.
    if (AllocImageRgb16(&scratch.first, frame->height, frame->width) != kSetupOk ||
        AllocImageRgb16(&scratch.second, frame->height, frame->width) != kSetupOk)
        return SetupCode{kSetupNoMemory} | kToneFrameStep;
    CopyImageRgb16(ImageRgb16{frame->pixels, frame->width, frame->height}, &scratch.first);

    ToneTables tables;
    // Composition codes go back without kToneFrameStep, unlike those of the frame check and the
    // allocation.
    if (SetupCode rc = BuildTables({{&profile->filmEnd, kChannelSource},
                                    {&profile->grayBalance, kCompactSource},
                                    {&block->underOver, kChannelSource}},
                                   &tables.t1))
        return rc;
    // The input here is the 12-bit result of t1 plus the lens offset; to10Table comes last because
    // the steps before it work on the wider codes.
    if (SetupCode rc = BuildTables({{&profile->density, kCompactSource},
                                    {&block->blsl, kCompactSource},
                                    {&profile->contrast, kChannelSource},
                                    {&block->rangeAdj, kCompactSource},
                                    {&block->to10Table, kChannelSource}},
                                   &tables.t2))
        return rc;
    MapPixels(*frame, *block, tables, &scratch, work);
    return kSetupOk;
}

}  // namespace qoro
