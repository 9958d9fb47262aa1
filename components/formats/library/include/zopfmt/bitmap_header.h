// The 40-byte bitmap header that starts every packed DIB the format library reads and writes:
// the header, then at byte 40 the rows bottom row first, each pixel B, G, R, each row padded to a
// multiple of 4 bytes.
#pragma once

#include <cstdint>

namespace zopfmt {

struct Exif_BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(Exif_BITMAPINFOHEADER) == 40, "the bitmap header is 40 bytes");

// Bytes of a packed 24-bit DIB of this size: the header and the padded rows.
inline constexpr uint64_t packedDIBSize(uint32_t width, uint32_t height) {
    return ((3 * uint64_t(width) + 3) & ~uint64_t{3}) * height + 40;
}

}  // namespace zopfmt
