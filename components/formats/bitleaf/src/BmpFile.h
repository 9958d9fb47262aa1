// Windows BMP files as Bitleaf reads and writes them: the 14-byte file header and the information
// header, checked before anything of the file is trusted, and the RLE8 decoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bitleaf {

inline constexpr uint32_t kFileHeaderSize = 14;
inline constexpr uint32_t kInfoHeaderSize = 40;
inline constexpr uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;  // 54
inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiRle8 = 1;

// What a file's headers say, once they have been found sound.
struct BmpLayout {
    uint32_t fileSize = 0;
    uint32_t offBits = 0;      // start of the pixel data
    uint32_t infoSize = 0;     // biSize: the colour table starts at 14 + infoSize
    int32_t width = 0;         // > 0
    int32_t height = 0;        // > 0 (the rows' count)
    bool topDown = false;      // biHeight was negative: the first row in the file is the top one
    uint16_t bitCount = 0;     // 1, 4, 8, 16, 24 or 32
    uint32_t compression = 0;  // kBiRgb or kBiRle8
    uint32_t entries = 0;      // colour-table entries the file carries
    // Entries of the image block: the whole table of the depth (2^bits, those past the file's
    // black), so that no pixel index of the file points outside the block.
    uint32_t blockEntries = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t rowBytes = 0;   // one row, padded to 4 bytes
    uint64_t blockSize = 0;  // the image block: 40-byte header, colour table, rows
    uint32_t headerPart() const { return kInfoHeaderSize + 4 * blockEntries; }
};

// Why the headers are refused (kOk when they are sound).
enum class BmpFault {
    kOk,
    kSignature,    // not "BM"
    kCompression,  // neither BI_RGB nor BI_RLE8 (RLE4 and bit fields are not read)
    kOffBits,      // bfOffBits below 54 or beyond the file
    kInfoSize,     // biSize below 40, or the header and colour table do not end before the data
    kBitCount,     // not 1, 4, 8, 16, 24 or 32; RLE8 with another depth than 8
    kColours,      // biClrUsed above 2^biBitCount
    kSize,         // width or height 0, or a side above 30000 pixels; RLE8 stored top-down
};

// Checks the first 54 bytes of a file of fileSize bytes.
BmpFault ParseBmpHeaders(const uint8_t (&headers)[kHeadersSize], uint32_t fileSize,
                         BmpLayout& layout);

// Decodes RLE8 pairs from data (size bytes, starting at the pixel data) into pixels, height rows
// of rowBytes each, bottom row first. Runs, literals and deltas that would leave the pixel area
// are cut at its end; the decoder stops at the end-of-bitmap code or at the end of the data and
// never reads past it.
void DecodeRle8(const uint8_t* data, size_t size, uint8_t* pixels, uint32_t rowBytes,
                uint32_t height);

}  // namespace bitleaf
