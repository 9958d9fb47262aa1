// The two buffer forms, their conversions and the crop position checks.
#include "export_ops_forms.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qorofile/qoro_attributes.h"

namespace qoro {
namespace {

// The i / 5 term keeps the bytes from repeating every 256 positions, as i * 7 alone would.
// Neighbours differ too, starting 0, 7, 14, so swapped channels or shifted rows show up.
std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = uint8_t(i * 7 + i / 5);
    return v;
}

TEST(ExportForms, RawToDibAndBackIsExactWithZeroPads) {
    // The four widths cover every padding length: rows of 48, 51, 54 and 57 bytes have strides of
    // 48, 52, 56 and 60, which is 0 to 3 bytes of padding.
    for (uint32_t width : {16u, 17u, 18u, 19u}) {
        const uint32_t height = 5;
        const std::vector<uint8_t> raw = Pattern(width * height * 3);
        const uint64_t stride = QoroDibStride(width);
        // The 0xAA fill makes a padding byte that the conversion does not write fail the zero
        // check.
        std::vector<uint8_t> dib(40 + stride * height, 0xAA);
        QoroRawToDib(raw.data(), width, height, dib.data());

        QoroBitmapInfoHeader h;
        std::memcpy(&h, dib.data(), 40);
        EXPECT_EQ(h.size, 40);
        EXPECT_EQ(h.width, int32_t(width));
        EXPECT_EQ(h.height, int32_t(height));
        EXPECT_EQ(h.planes, 1);
        EXPECT_EQ(h.bitCount, 24);
        EXPECT_EQ(h.compression, 0u);
        EXPECT_EQ(h.imageSize, 0u);
        EXPECT_EQ(h.xPixelsPerMetre, 2835);
        EXPECT_EQ(h.yPixelsPerMetre, 2835);
        EXPECT_EQ(h.coloursUsed + h.coloursImportant, 0u);
        // The top row is stored last, B G R, and the padding is zero.
        const uint8_t* last = dib.data() + 40 + stride * (height - 1);
        EXPECT_EQ(last[0], raw[2]);
        EXPECT_EQ(last[1], raw[1]);
        EXPECT_EQ(last[2], raw[0]);
        for (uint32_t y = 0; y < height; ++y)
            for (uint64_t p = width * 3; p < stride; ++p)
                EXPECT_EQ(dib[40 + y * stride + p], 0) << width;

        std::vector<uint8_t> back(raw.size());
        QoroDibToRaw(dib.data(), width, height, back.data());
        EXPECT_EQ(back, raw) << width;
        std::vector<uint8_t> again(dib.size());
        QoroRawToDib(back.data(), width, height, again.data());
        // Comparing whole buffers covers the header, the pixels and the padding at once.
        EXPECT_EQ(again, dib) << width;
    }
}

// The crop is given by its centre, and half its size must fit on either side. In a 200 x 150 image
// a width of 100 centred at 49 would start at -1, and centred at 151 would end at 201. An odd 17
// halves to 8, so a centre of 8 starts at 0, while 193 ends at 201. When both centres are bad, x
// is reported.
TEST(ExportForms, CropPositionChecksInTheirOrder) {
    const struct {
        const char* name;
        int32_t cx, cy;
        uint32_t cw, ch;
        int code;
    } cases[] = {
        {"centred inside", 100, 80, 100, 60, 0},
        {"touching all edges", 100, 75, 200, 150, 0},
        {"100 wide centred at 49", 49, 80, 100, 60, 2014},
        {"100 wide centred at 50", 50, 80, 100, 60, 0},
        {"above at the top", 100, 29, 100, 60, 2015},
        {"past the right", 151, 80, 100, 60, 2014},
        {"past the bottom", 100, 121, 100, 60, 2015},
        {"centre x beyond the width", 201, 80, 16, 16, 2014},
        {"centre y beyond the height, checked before the width", 100, 151, 300, 16, 2015},
        {"crop wider than the image", 100, 80, 201, 16, 2014},
        {"crop higher than the image", 100, 80, 16, 151, 2015},
        // A negative centre is a huge unsigned value: it fails the first comparison.
        {"negative centre x", -1, 80, 16, 16, 2014},
        {"negative centre y", 100, -1, 16, 16, 2015},
        {"most negative centre", INT32_MIN, INT32_MIN, 16, 16, 2014},
        // An odd size: the integer half decides.
        {"odd width at the left edge", 8, 80, 17, 16, 0},
        {"odd width past the right edge", 193, 80, 17, 16, 2014},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QoroCheckCropPosition(200, 150, c.cx, c.cy, c.cw, c.ch), c.code) << c.name;
    // Sizes near the top of the unsigned range do not wrap.
    EXPECT_EQ(QoroCheckCropPosition(UINT32_MAX, UINT32_MAX, INT32_MAX, INT32_MAX, UINT32_MAX, 16),
              0);
    // Half the width is 2147483500, so the right edge falls at 4294967147, which is 147 beyond the
    // image and still below the 32-bit limit.
    EXPECT_EQ(QoroCheckCropPosition(4294967000u, 100, INT32_MAX, 50, 4294967000u, 16), 2014);
}

}  // namespace
}  // namespace qoro
