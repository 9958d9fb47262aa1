/*
 * Allocates and fills the small images that the analysis works on, and supplies the
 * density-to-video table. CalcAnalysisBlockGrid turns a window into steps and counts, and one
 * shared walk then delivers each sample's pixel either to an image or to histograms. The two treat
 * raw values of 32768 and more differently: 40000 is stored as 0 in a sampled image but counted in
 * bin 4095 of a histogram. A window read in place must have passed CheckFrameWindow first.
 */
#include "setuprecords/setup_image.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "kernel/ops/kernel_memory.h"
#include "setuprecords/setup_convert.h"
#include "setuprecords/setup_records.h"

namespace qoro {
namespace {

constexpr std::size_t kPixelBytes = 3 * sizeof(std::uint16_t);

std::array<std::uint8_t, kDensityCodes> MakeDensity12To8Table() {
    std::array<std::uint8_t, kDensityCodes> table{};
    for (int v = 0; v < kDensityCodes; ++v) {
        // Code 768 is density 0, full light, and gives 255; lower codes would exceed full light
        // and are held there. Code 1280 is density 1: light 0.1, video about 0.291, entry 74.
        const double density = (v - 768) / 512.0;
        double light = std::pow(10.0, -density);
        if (light > 1.0) light = 1.0;
        const double video = light < 0.018 ? 4.5 * light : 1.099 * std::pow(light, 0.45) - 0.099;
        table[v] = static_cast<std::uint8_t>(std::floor(255.0 * video + 0.5));
    }
    return table;
}

// width x height x unitBytes zeroed bytes after the sizes are stored; nullptr for a negative
// side or short memory.
template <typename Record, typename Sample>
SetupCode AllocZeroed(Record* record, Sample** buffer, std::int16_t height, std::int16_t width,
                      std::size_t unitBytes) {
    record->width = width;
    record->height = height;
    *buffer = nullptr;
    // Tested before the casts below, where a negative side would wrap to a huge size.
    if (width < 0 || height < 0) return kSetupNoMemory;
    const std::size_t bytes =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * unitBytes;
    void* block = KernelAlloc(bytes);
    if (!block) return kSetupNoMemory;
    std::memset(block, 0, bytes);
    *buffer = static_cast<Sample*>(block);
    return kSetupOk;
}

std::uint16_t LimitSample(std::uint16_t raw) {
    const auto value = static_cast<std::int16_t>(raw);  // raw 32768 and more read as negative
    if (value <= 0) return 0;
    return value >= kLargestDensityCode ? kLargestDensityCode : static_cast<std::uint16_t>(value);
}

// The staggered walk shared by the sampling and the histograms: visit(pixel) for each sample.
template <typename Visit>
void WalkBlocks(const ImageRgb16& source, int x0, int y0, int stepX, int stepY, int samplesPerRow,
                int sampledRows, Visit visit) {
    const std::size_t rowSamples = 3 * static_cast<std::size_t>(source.width);
    WalkBlockGrid(x0, y0, stepX, stepY, samplesPerRow, sampledRows, [&](int x, int y) {
        visit(source.pixels + static_cast<std::size_t>(y) * rowSamples +
              3 * static_cast<std::size_t>(x));
    });
}

// 1, 2, 4, 6, 8, 10 stay; 3, 5, 7, 9 go up to the next even step; 0 above 10.
int AllowedStep(int n) {
    // 0 marks a step that is not allowed, so callers must test for it before dividing. 7 becomes
    // 8, and 11 is refused.
    if (n > 10) return 0;
    if (n <= 2) return n;
    return n % 2 == 0 ? n : n + 1;
}

}  // namespace

std::span<const std::uint8_t, kDensityCodes> Density12To8Table() {
    static const std::array<std::uint8_t, kDensityCodes> table = MakeDensity12To8Table();
    return table;
}

std::uint8_t Density12To8(unsigned sample) {
    return Density12To8Table()[DensityIndex(sample)];
}

bool SamplesWithin12Bits(const std::uint16_t* samples, std::size_t count) {
    // Four words at a time into four ORs, so that they need not wait for one another.
    const auto word = [samples](std::size_t at) {
        std::uint64_t w;
        // memcpy lets the samples start at any 16-bit boundary, where a direct 64-bit read could
        // be misaligned.
        std::memcpy(&w, samples + at, sizeof w);
        return w;
    };
    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        a |= word(i);
        b |= word(i + 4);
        c |= word(i + 8);
        d |= word(i + 12);
    }
    std::uint64_t all = a | b | c | d;
    // The last 0 to 15 samples land in the low 16 bits, which the mask below covers as well.
    for (; i < count; ++i) all |= samples[i];
    // The mask holds the top four bits of each 16-bit sample: 4095 (0x0FFF) passes, 4096 (0x1000)
    // does not. An empty run gives true.
    return (all & 0xF000F000F000F000ULL) == 0;
}

SetupCode AllocImageRgb16(ImageRgb16* image, std::int16_t height, std::int16_t width) {
    return AllocZeroed(image, &image->pixels, height, width, kPixelBytes);
}

SetupCode AllocImagePlane8(ImagePlane8* plane, std::int16_t height, std::int16_t width) {
    return AllocZeroed(plane, &plane->data, height, width, 1);
}

void FreeImageRgb16(ImageRgb16* image) {
    KernelFree(image->pixels);
    // Makes a second call harmless to the old block; width and height keep their values.
    image->pixels = nullptr;
}

void FreeImagePlane8(ImagePlane8* plane) {
    KernelFree(plane->data);
    plane->data = nullptr;
}

SetupCode CheckFrameWindow(const FilmFrameImage& frame, int width, int height) {
    const int x = frame.windowX;
    const int y = frame.windowY;
    // A window may touch the frame's edge: at x = 10 in a frame 100 wide, a width of 90 passes and
    // 91 does not.
    if (x < 0 || y < 0) return kSetupBadWindow;
    // The window must lie inside the frame: a copy past it would read outside the frame's buffer.
    if (width < 0 || height < 0 || x + width > frame.width || y + height > frame.height) {
        return kSetupBadWindow;
    }
    return kSetupOk;
}

ImageRgb16 FrameWindowRows(const FilmFrameImage& frame) {
    // The start is shifted by windowX but the row length stays the frame's, so a column past
    // frame.width - windowX falls into the next row, or beyond the buffer on the last one.
    return ImageRgb16{
        frame.pixels + (static_cast<std::size_t>(frame.windowY) * frame.width + frame.windowX) * 3,
        frame.width, static_cast<std::int16_t>(frame.height - frame.windowY)};
}

SetupCode CopyFrameWindow(const FilmFrameImage& frame, ImageRgb16* window) {
    if (const SetupCode code = CheckFrameWindow(frame, window->width, window->height);
        code != kSetupOk) {
        return code;
    }
    const int x = frame.windowX;
    const int y = frame.windowY;
    const std::size_t rowBytes = static_cast<std::size_t>(window->width) * kPixelBytes;
    // Source rows lie frame.width apart and window rows window->width apart, so each row is copied
    // on its own.
    for (int r = 0; r < window->height; ++r) {
        const std::uint16_t* from =
            frame.pixels + (static_cast<std::size_t>(y + r) * frame.width + x) * 3;
        std::memcpy(window->pixels + static_cast<std::size_t>(r) * window->width * 3, from,
                    rowBytes);
    }
    return kSetupOk;
}

SetupCode CopyImageRgb16(const ImageRgb16& source, ImageRgb16* destination) {
    if (source.width > 0 && source.height > 0) {
        // One block is enough because rows have no padding. The destination's own sizes are
        // neither read nor set, so its rows take the source's width.
        std::memcpy(destination->pixels, source.pixels,
                    static_cast<std::size_t>(source.width) * source.height * kPixelBytes);
    }
    return kSetupOk;
}

SetupCode CalcAnalysisBlockGrid(int width, int height, int marginXPercent, int marginYPercent,
                                AnalysisBlockGrid* grid) {
    grid->marginX = static_cast<std::int32_t>(static_cast<long long>(width) * marginXPercent / 100);
    grid->marginY =
        static_cast<std::int32_t>(static_cast<long long>(height) * marginYPercent / 100);
    // For 1000 x 700 with 5 percent margins the inner window is 900 x 630. The root of 567000 /
    // 15000 is 6.1, which gives 7 and then the allowed step 8. The added 1 puts the step above the
    // root, so this step alone yields fewer than 15,000 samples.
    const long long innerW = width - 2LL * grid->marginX;
    const long long innerH = height - 2LL * grid->marginY;
    // The product in 64 bits: the same value wherever the 32-bit one would not overflow.
    const int n = AllowedStep(
        SaturatingTrunc<std::int32_t>(std::sqrt(static_cast<double>(innerW * innerH) / 15000.0)) +
        1);
    // Reached from 1,500,000 inner pixels up, where the root is 10 or more. IsSetupError counts 1
    // as an error.
    if (n == 0) return 1;
    grid->stepX = grid->stepY = n;
    // Dividing and multiplying by 2 drops an odd last sample, so 125 becomes 124. Whole blocks
    // also leave room for the half-step shift of the odd rows.
    grid->samplesPerRow = static_cast<std::int32_t>((innerW / n) / 2 * 2);
    grid->sampledRows = static_cast<std::int32_t>((innerH / n) / 2 * 2);
    if (grid->samplesPerRow > 200) {
        const int m = AllowedStep(grid->samplesPerRow / 200 + 1);
        if (m == 0) return 1;
        grid->stepX = m;
        grid->samplesPerRow = static_cast<std::int32_t>((innerW / m) / 2 * 2);
    } else if (grid->sampledRows > 200) {
        const int m = AllowedStep(grid->sampledRows / 200 + 1);
        if (m == 0) return 1;
        grid->stepY = m;
        grid->sampledRows = static_cast<std::int32_t>((innerH / m) / 2 * 2);
    }
    return kSetupOk;
}

void SampleImageBlocks(const ImageRgb16& source, int x0, int y0, int stepX, int stepY,
                       int samplesPerRow, int sampledRows, ImageRgb16* destination) {
    // One running pointer packs the samples back to back, so the rows line up only if the
    // destination's width equals samplesPerRow.
    std::uint16_t* out = destination->pixels;
    WalkBlocks(source, x0, y0, stepX, stepY, samplesPerRow, sampledRows,
               [&](const std::uint16_t* px) {
                   for (int c = 0; c < 3; ++c) *out++ = LimitSample(px[c]);
               });
}

void HistogramImageBlocks(const ImageRgb16& source, int x0, int y0, int stepX, int stepY,
                          int samplesPerRow, int sampledRows,
                          std::span<std::int32_t, kChannelHistogramBins> histograms) {
    WalkBlocks(source, x0, y0, stepX, stepY, samplesPerRow, sampledRows,
               [&](const std::uint16_t* px) {
                   // Green with raw value 300 counts in bin 4096 + 300 = 4396; blue above 4095
                   // lands in the last bin, 12287.
                   for (int c = 0; c < 3; ++c)
                       ++histograms[c * kDensityCodes + DensityIndex(px[c])];
               });
}

}  // namespace qoro
