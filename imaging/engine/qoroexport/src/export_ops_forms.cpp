// Buffer forms of the image exports.
#include "export_ops_forms.h"

#include <cstring>

#include "qorofile/qoro_attributes.h"

namespace qoro {

// A width of 17 gives 51 + 3 = 54, then 13 x 4 = 52; a width of 16 stays at 48. The width is
// widened before the multiplication so that large values do not wrap.
uint64_t QoroDibStride(uint32_t width) {
    return (uint64_t(width) * 3 + 3) / 4 * 4;
}

void QoroWriteDibHeader(void* header, uint32_t width, uint32_t height) {
    // Starting from zeros gives every field not set below its 0. The copy at the end allows a
    // destination of any alignment.
    QoroBitmapInfoHeader h{};
    h.size = 40;
    h.width = int32_t(width);
    h.height = int32_t(height);
    h.planes = 1;
    h.bitCount = 24;
    h.xPixelsPerMetre = 2835;
    h.yPixelsPerMetre = 2835;
    std::memcpy(header, &h, sizeof h);
}

void QoroDibToRaw(const void* dib, uint32_t width, uint32_t height, void* raw) {
    const uint8_t* rows = static_cast<const uint8_t*>(dib) + sizeof(QoroBitmapInfoHeader);
    const uint64_t stride = QoroDibStride(width);
    uint8_t* out = static_cast<uint8_t*>(raw);
    for (uint32_t y = 0; y < height; ++y) {
        // Each row's start is worked out afresh, which skips the padding and turns the rows over:
        // with a height of 3, output row 0 comes from stored row 2.
        const uint8_t* in = rows + uint64_t(height - 1 - y) * stride;
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
}

void QoroRawToDib(const void* raw, uint32_t width, uint32_t height, void* dib) {
    QoroWriteDibHeader(dib, width, height);
    uint8_t* rows = static_cast<uint8_t*>(dib) + sizeof(QoroBitmapInfoHeader);
    const uint64_t stride = QoroDibStride(width);
    const uint64_t pixels = uint64_t(width) * 3;
    const uint8_t* in = static_cast<const uint8_t*>(raw);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* out = rows + uint64_t(height - 1 - y) * stride;
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
        // Here out stands just behind the last pixel, with 0 to 3 bytes left: one for a width of
        // 17.
        std::memset(out, 0, stride - pixels);
    }
}

int QoroCheckCropPosition(uint32_t imageWidth, uint32_t imageHeight, int32_t centreX,
                          int32_t centreY, uint32_t cropWidth, uint32_t cropHeight) {
    constexpr int kOutsideX = 2014, kOutsideY = 2015;
    // The cast also catches negative centres, since -1 becomes 4294967295.
    if (uint32_t(centreX) > imageWidth) return kOutsideX;
    if (uint32_t(centreY) > imageHeight) return kOutsideY;
    if (cropWidth > imageWidth) return kOutsideX;
    if (cropHeight > imageHeight) return kOutsideY;
    // Signed and wide enough that no sum wraps.
    const int64_t halfWidth = cropWidth / 2, halfHeight = cropHeight / 2;
    // For an image 100 wide and a crop of 40, a centre of 20 passes with its edge at 0, and 19
    // fails with -1.
    if (int64_t(centreX) - halfWidth < 0) return kOutsideX;
    if (int64_t(centreY) - halfHeight < 0) return kOutsideY;
    if (int64_t(centreX) + halfWidth > int64_t(imageWidth)) return kOutsideX;
    if (int64_t(centreY) + halfHeight > int64_t(imageHeight)) return kOutsideY;
    return 0;
}

}  // namespace qoro
