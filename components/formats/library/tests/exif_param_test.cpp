/*
 * Checks how a tagZOP_EXIFPARAM record is cleared and then filled from an Exif directory.
 * recordFrom writes the given fields into a TIFF directory in memory and reads them back with
 * GetExif22TagData, so a test names just tags, types and values. A field that is absent or has
 * another type keeps its cleared default, which is 255 for Flash and 0 for the others checked
 * here.
 */
#include "zopfmt/exif_param.h"

#include <gtest/gtest.h>

#include <cstring>

#include "zopfmt/tiff_container.h"

namespace zopfmt::test {
namespace {

TEST(ExifParamTest, ClearSetsTheDefaultsAndLeavesThePadding) {
    tagZOP_EXIFPARAM record;
    EXPECT_EQ(record.Flash, 255);
    EXPECT_EQ(record.BrightnessValueDenominator, 0);
    // A pattern that is neither 0 nor 255 shows exactly which bytes the clearing writes.
    std::memset(static_cast<void*>(&record), 0xAB, sizeof record);
    Clear_ExifParam(&record);
    const auto* b = reinterpret_cast<const uint8_t*>(&record);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[2], 0xAB);  // padding untouched
    EXPECT_EQ(b[3], 0xAB);
    for (int i = 4; i < 14; ++i) EXPECT_EQ(b[i], 0) << i;
    // Bytes 14 and 15 are Flash: 255 in 16 bits, low byte first.
    EXPECT_EQ(b[14], 255);
    EXPECT_EQ(b[15], 0);
    for (int i = 16; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
    Clear_ExifParam(nullptr);
}

struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t values[4];
};

// Builds an Exif directory with the fields in a fresh storage and fills a record from it.
tagZOP_EXIFPARAM recordFrom(std::initializer_list<Field> fields) {
    MemoStream stream;
    stream.initialize(4096);
    TIFF_Storage storage(stream);
    storage.createAs(kTiffMM);
    TIFF_Subfile ifd(storage);
    // The order is add, write, atPut, write: the entries stand in a written directory before
    // values are put into them, and the second write follows the last value.
    for (const auto& f : fields) ifd.add(f.tag, f.type, f.count);
    ifd.write();
    for (const auto& f : fields) {
        uint8_t bytes[16];
        // SHORT values are narrowed to packed 16-bit numbers. The other types take the 32-bit
        // words as they are, so a rational uses two of them, numerator first: uint32_t(-150), 100
        // is read back as -150/100.
        if (f.type == kTiffShort) {
            uint16_t s[4];
            for (int i = 0; i < 4; ++i) s[i] = uint16_t(f.values[i]);
            std::memcpy(bytes, s, sizeof s);
        } else {
            std::memcpy(bytes, f.values, sizeof bytes);
        }
        ifd.atPut(f.tag, bytes);
    }
    ifd.write();
    tagZOP_EXIFPARAM record;
    record.Saturation = 77;  // stale data must not survive
    GetExif22TagData(&ifd, &record);
    return record;
}

TEST(ExifParamTest, FieldsAreTakenOnlyWithTheirTypes) {
    const auto full = recordFrom({{0x9203, kTiffSRational, 1, {uint32_t(-150), 100}},
                                  {0xA404, kTiffRational, 1, {0, 0}},
                                  {0x9209, kTiffShort, 1, {0x19}},
                                  {0x9208, kTiffShort, 1, {3}},
                                  {0xA401, kTiffShort, 1, {1}},
                                  {0xA402, kTiffShort, 1, {2}},
                                  {0xA403, kTiffShort, 1, {1}},
                                  {0xA405, kTiffShort, 1, {35}},
                                  {0xA406, kTiffShort, 1, {3}},
                                  {0xA408, kTiffShort, 1, {2}},
                                  {0xA409, kTiffShort, 1, {1}},
                                  {0xA40A, kTiffShort, 1, {2}},
                                  {0xA40C, kTiffShort, 1, {3}}});
    EXPECT_EQ(full.BrightnessValueNumerator, -150);
    EXPECT_EQ(full.BrightnessValueDenominator, 100);
    EXPECT_EQ(full.DigitalZoomRatioNumerator, 0u);
    EXPECT_EQ(full.DigitalZoomRatioDenominator, 0u);
    EXPECT_EQ(full.Flash, 0x19);
    EXPECT_EQ(full.LightSource, 3);
    EXPECT_EQ(full.CustomRendered, 1);
    EXPECT_EQ(full.ExposureMode, 2);
    EXPECT_EQ(full.WhiteBalance, 1);
    EXPECT_EQ(full.FocalLengthIn35mmFilm, 35);
    EXPECT_EQ(full.SceneCaptureType, 3);
    EXPECT_EQ(full.Contrast, 2);
    EXPECT_EQ(full.Saturation, 1);
    EXPECT_EQ(full.Sharpness, 2);
    EXPECT_EQ(full.SubjectDistanceRange, 3);

    // Types must match exactly: an unsigned rational for the signed brightness, a LONG for Flash
    // and a signed rational for the zoom ratio are passed over, although each value would fit.
    const auto wrongTypes = recordFrom({{0x9203, kTiffRational, 1, {5, 1}},
                                        {0x9209, kTiffLong, 1, {1}},
                                        {0xA404, kTiffSRational, 1, {2, 1}}});
    EXPECT_EQ(wrongTypes.BrightnessValueNumerator, 0);
    EXPECT_EQ(wrongTypes.BrightnessValueDenominator, 0);
    EXPECT_EQ(wrongTypes.Flash, 255);
    EXPECT_EQ(wrongTypes.DigitalZoomRatioNumerator, 0u);

    const auto empty = recordFrom({});
    EXPECT_EQ(empty.Flash, 255);
    EXPECT_EQ(empty.Saturation, 0);

    // A count above one is accepted, and the first value is taken.
    const auto twoValues = recordFrom({{0xA409, kTiffShort, 2, {2, 9}}});
    EXPECT_EQ(twoValues.Saturation, 2);
}

}  // namespace
}  // namespace zopfmt::test
