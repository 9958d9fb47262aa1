/*
 * Turns the first 54 bytes of a BMP file into a checked layout and unpacks RLE8 pixel data into a
 * bottom-up pixel area. The header check runs first, and its result gives the row size and height
 * that bound the decoder. Callers may subtract the data offset from the file size and allocate the
 * block size without further tests, because a layout is filled in only after every check has
 * passed. Neither function does file access or allocation; both work on buffers the caller owns.
 */
#include "BmpFile.h"

#include <cstring>

#include "zop/ImageFormatComponent.h"

namespace bitleaf {

namespace {
uint16_t u16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

// The layout is reset first, so a refusal leaves default values and not those of an earlier file.
BmpFault ParseBmpHeaders(const uint8_t (&h)[kHeadersSize], uint32_t fileSize, BmpLayout& out) {
    out = BmpLayout{};
    if (h[0] != 'B' || h[1] != 'M') return BmpFault::kSignature;
    const uint32_t compression = u32(h + 30);
    if (compression != kBiRgb && compression != kBiRle8) return BmpFault::kCompression;
    const uint32_t offBits = u32(h + 10);
    if (offBits < kHeadersSize || offBits > fileSize) return BmpFault::kOffBits;
    const uint32_t infoSize = u32(h + 14);
    // The sum is made in 64 bits: in 32 bits, an infoSize of 0xFFFFFFFF plus 14 would wrap to 13
    // and pass.
    if (infoSize < kInfoHeaderSize || uint64_t(kFileHeaderSize) + infoSize > offBits)
        return BmpFault::kInfoSize;
    const uint16_t bits = u16(h + 28);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return BmpFault::kBitCount;
    if (compression == kBiRle8 && bits != 8) return BmpFault::kBitCount;
    const uint32_t used = u32(h + 46);
    uint32_t entries = 0;
    if (bits <= 8) {
        // At 4 bits, 17 used colours are refused, 5 are taken as 5, and 0 means all 16.
        if (used > (1u << bits)) return BmpFault::kColours;
        entries = used != 0 ? used : 1u << bits;
    }
    // The colour table lies between the information header and the pixel data.
    if (uint64_t(kFileHeaderSize) + infoSize + 4 * uint64_t(entries) > offBits)
        return BmpFault::kInfoSize;
    const int32_t width = int32_t(u32(h + 18));
    // Held in 64 bits so that the lowest 32-bit integer can be negated; it becomes 2147483648 and
    // fails the size limit.
    const int64_t rawHeight = int32_t(u32(h + 22));
    const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (width <= 0 || height == 0 || width > kZOPMaxImageSide || height > kZOPMaxImageSide)
        return BmpFault::kSize;
    if (compression == kBiRle8 && rawHeight < 0) return BmpFault::kSize;  // RLE is bottom-up
    const uint32_t blockEntries = bits <= 8 ? 1u << bits : 0;
    const uint64_t block = ZOPBlockSize(width, height, bits, blockEntries);
    if (block == 0) return BmpFault::kSize;

    out.fileSize = fileSize;
    out.offBits = offBits;
    out.infoSize = infoSize;
    out.width = width;
    out.height = int32_t(height);
    out.topDown = rawHeight < 0;
    out.bitCount = bits;
    out.compression = compression;
    out.entries = entries;
    out.blockEntries = blockEntries;
    out.xPelsPerMeter = int32_t(u32(h + 38));
    out.yPelsPerMeter = int32_t(u32(h + 42));
    out.rowBytes = uint32_t(ZOPStride(width, bits));
    out.blockSize = block;
    return BmpFault::kOk;
}

void DecodeRle8(const uint8_t* data, size_t size, uint8_t* pixels, uint32_t rowBytes,
                uint32_t height) {
    const uint64_t area = uint64_t(rowBytes) * height;
    uint64_t row = 0, pos = 0;  // pos: offset of the next byte in the pixel area
    // The position advances even when the write is dropped, so it may pass the area but no byte is
    // stored outside it.
    auto put = [&](uint8_t value) {
        if (pos < area) pixels[pos] = value;
        ++pos;
    };
    size_t i = 0;
    // Codes come in pairs; a single byte left at the end is ignored.
    while (i + 1 < size) {
        const uint8_t n = data[i], v = data[i + 1];
        i += 2;
        if (n > 0) {  // a run of n copies of v
            // A run is cut at the end of the area, not of its row, so a long one continues into
            // the next row's bytes.
            for (unsigned k = 0; k < n && pos < area; ++k) put(v);
            continue;
        }
        switch (v) {
            case 0:  // end of line
                ++row;
                // Computed from the row counter, so a line that stopped short or ran over still
                // ends at the next row's start.
                pos = row * rowBytes;
                break;
            case 1:  // end of bitmap
                return;
            case 2: {  // delta: dx bytes right, dy rows up
                if (i + 1 >= size) return;
                const uint8_t dx = data[i], dy = data[i + 1];
                i += 2;
                // With rows of 8 bytes, a delta of (3, 1) from position 1 leads to 1 + 3 + 8 = 12.
                // The row counter moves too, or the next end of line would go back to a lower row.
                pos += dx + uint64_t(dy) * rowBytes;
                row += dy;
                break;
            }
            default: {  // a literal of v bytes, padded to an even count
                const size_t count = v;
                for (size_t k = 0; k < count && i + k < size; ++k) put(data[i + k]);
                // An odd literal has a pad byte: three values advance the input by 4.
                i += count + (count & 1);
                break;
            }
        }
        if (pos >= area) return;  // nothing more can be written
    }
}

}  // namespace bitleaf
