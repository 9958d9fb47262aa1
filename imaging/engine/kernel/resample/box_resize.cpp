/*
 * Shrinks an interleaved image by averaging, for each output sample, a box of source samples of
 * the same channel. BoxResize checks its arguments, works out line lengths and walks the output;
 * SideOf turns neighbouring table entries into a box clipped to the source, and AverageBoxSample
 * averages it. Two table entries bound one box, so the column table needs outW + 1 entries and the
 * row table outH + 1.
 */
#include <algorithm>
#include <cstring>

#include "kernel/resample/resizer.h"

namespace irisweep {

namespace {

// Copying through memcpy allows an odd address for a two-byte sample; the word is read in the
// machine's byte order.
std::uint32_t LoadSample(const std::uint8_t* at, std::uint16_t bytesPerSample) {
    if (bytesPerSample == 1) return *at;
    std::uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The span of the box from `first` to `next` - 1 that lies inside 0..limit - 1, and its
// origin limited to the last column or row (so an empty box still names a sample).
struct BoxSide {
    std::uint32_t origin;
    std::uint32_t span;
};

// `limit` must be at least 1, or limit - 1 wraps. With limit 5, the entries 3 and 7 give origin 3,
// span 2, while 6 and 8 give origin 4, span 0.
BoxSide SideOf(std::uint32_t first, std::uint32_t next, std::uint32_t limit) {
    if (first >= limit) return {limit - 1, 0};
    return {first, next > first ? std::min(next, limit) - first : 0};
}

}  // namespace

std::uint32_t AverageBoxSample(const std::uint8_t* sample, std::uint16_t bytesPerSample,
                               std::uint16_t channels, std::uint32_t lineBytes, std::uint16_t taps,
                               std::uint32_t columnSpan, std::uint32_t rowSpan,
                               const std::uint8_t* end) {
    // An empty box takes the nearest sample as it is, which also keeps the division below away
    // from zero.
    if (columnSpan == 0 || rowSpan == 0)
        return sample + bytesPerSample <= end ? LoadSample(sample, bytesPerSample) : 0;
    // A box wider or higher than `taps` is averaged over its first `taps` columns or rows only. At
    // 8 taps the sum is at most 64 x 65535, well within 32 bits.
    const std::uint32_t columns = std::min<std::uint32_t>(columnSpan, taps);
    const std::uint32_t rows = std::min<std::uint32_t>(rowSpan, taps);
    const std::size_t pixelBytes = std::size_t{bytesPerSample} * channels;
    std::uint32_t sum = 0;
    std::uint32_t count = 0;
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* line = sample + std::size_t{r} * lineBytes;
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint8_t* at = line + c * pixelBytes;
            // Later columns lie further on, so the row can stop here; `count` holds only samples
            // really read.
            if (end - at < bytesPerSample) break;
            sum += LoadSample(at, bytesPerSample);
            ++count;
        }
    }
    return count ? sum / count : 0;
}

std::uint32_t BoxResize(const void* src, std::uint32_t srcW, std::uint32_t srcH, void* dst,
                        std::uint32_t outW, std::uint32_t outH, QoroImageType type,
                        std::uint16_t taps, const std::uint32_t* columnTable,
                        const std::uint32_t* rowTable) {
    if (!src || !dst) return kResampleNullPointer;
    if (std::uint32_t rc = CheckResamplerType(type)) return rc;
    if (std::uint32_t rc = CheckResamplerSizes(srcW, srcH, outW, outH, 0, 0, srcW, srcH, taps))
        return rc;
    // Not reachable through ResizeByScale, which makes both tables first.
    if (!columnTable || !rowTable) return kResampleNullPointer;
    std::uint16_t channels, bits, alignment;
    std::uint32_t layout, sequence, rowOrder;
    SplitImageType(type, &channels, &bits, &layout, &sequence, &alignment, &rowOrder);
    const std::uint16_t sampleBytes = BitsToBytes(bits);
    // Line lengths are 32-bit; a side whose line would wrap cannot be addressed by them.
    const std::uint64_t pixel = std::uint64_t{channels} * sampleBytes;
    // CalcLineBytes would wrap: 2^30 pixels of four one-byte channels come to 2^32 bytes, or 0.
    // Adding the alignment leaves room for the rounding up.
    if (std::uint64_t{srcW} * pixel + alignment > UINT32_MAX ||
        std::uint64_t{outW} * pixel + alignment > UINT32_MAX)
        return kResampleSizeOrFit;
    const std::size_t srcLine = CalcLineBytes(srcW, channels, bits, alignment);
    const std::size_t dstLine = CalcLineBytes(outW, channels, bits, alignment);
    const std::size_t pixelBytes = std::size_t{channels} * sampleBytes;
    const auto* from = static_cast<const std::uint8_t*>(src);
    const std::uint8_t* end = from + srcLine * srcH;
    auto* to = static_cast<std::uint8_t*>(dst);
    for (std::uint32_t j = 0; j < outH; ++j) {
        const BoxSide rows = SideOf(rowTable[j], rowTable[j + 1], srcH);
        std::uint8_t* out = to + j * dstLine;
        for (std::uint32_t i = 0; i < outW; ++i) {
            const BoxSide columns = SideOf(columnTable[i], columnTable[i + 1], srcW);
            const std::uint8_t* origin = from + rows.origin * srcLine + columns.origin * pixelBytes;
            for (std::uint16_t c = 0; c < channels; ++c) {
                // The start is moved to channel c and steps are whole pixels, so channels never
                // mix: with three 8-bit channels, c = 1 reads bytes 1, 4, 7.
                const std::uint32_t value = AverageBoxSample(
                    origin + std::size_t{c} * sampleBytes, sampleBytes, channels,
                    static_cast<std::uint32_t>(srcLine), taps, columns.span, rows.span, end);
                std::uint8_t* at = out + (std::size_t{i} * channels + c) * sampleBytes;
                if (sampleBytes == 1) {
                    *at = static_cast<std::uint8_t>(value);
                } else {
                    const auto word = static_cast<std::uint16_t>(value);
                    std::memcpy(at, &word, sizeof word);
                }
            }
        }
    }
    return 0;
}

}  // namespace irisweep
