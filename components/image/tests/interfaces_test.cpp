// The records that cross module boundaries, and the row rule every caller shares.
#include <gtest/gtest.h>

#include <cstring>

#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPImage.h"
#include "zop/ZOPWarpgrid.h"

namespace {

// Pins two layout rules: image rows padded to four-byte words, and the byte at which a field sits
// in the auto set-up record.
TEST(ZOPStride, RowsTakeWholeWords) {
    // 33 one-bit pixels need 5 bytes, so the row takes 8; a width of 0 takes none.
    struct Case {
        LONG width, bits, stride;
    } cases[] = {
        {1, 24, 4}, {3, 24, 12}, {10, 1, 4}, {33, 1, 8},  {7, 4, 4},  {9, 4, 8},
        {5, 8, 8},  {4, 8, 4},   {1, 32, 4}, {3, 32, 12}, {0, 24, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZOPStride(c.width, c.bits), c.stride) << c.width << " x " << c.bits;
}

TEST(ZOPAutoSetupParam, FlashIsRecordByte486) {
    tagZOP_AUTOSETUPPARAM record{};
    const uint16_t flash = 0x1234;
    std::memcpy(record.ExifParam + ZOP_EXIFPARAM_FLASH, &flash, 2);
    // The low byte comes first.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&record)[486], 0x34);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&record)[487], 0x12);
}

}  // namespace
