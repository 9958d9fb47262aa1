// Tag handles: the EXIF block in and out, and the queries of the readable tags.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "export_test_util.h"
#include "qoro_handles.h"
#include "qorofile/qoro_tag.h"

namespace {

using namespace qoro::test;
using TagHandle = std::unique_ptr<ZyQORO_H_TAG, HandleDeleter<ZyQORO_H_TAG, ZyQORO_H_TAG_DeleteHandle>>;

// A failed creation is recorded without ending the test, and the returned owner deletes the handle
// when the test's scope closes.
TagHandle NewTags() {
    ZyQORO_H_TAG* h = nullptr;
    EXPECT_EQ(ZyQORO_H_TAG_CreateHandle(&h), 0);
    return TagHandle(h);
}

// The EXIF block of an attribute with Make in IFD0 and a few EXIF tags (pixel dimensions
// optional), as the export writes it.
std::vector<uint8_t> ExifBlock(bool pixelDimensions, bool makeInExifToo = false) {
    qoro::CQoroExifTag exif;
    auto& set = exif.Data().m_setA;
    // The count of an ASCII tag includes the terminating zero: "Maker" is 5 letters and 1 zero, so
    // 6.
    set.m_main.SetTag(271, qoro::kQoroAscii, 6, "Maker");
    set.m_main.SetTag(272, qoro::kQoroAscii, 4, "Cam");
    const uint32_t exposure[2] = {1, 250};
    set.m_exif.SetTag(33434, qoro::kQoroRational, 1, exposure);
    const uint16_t flash = 16;
    set.m_exif.SetTag(37385, qoro::kQoroShort, 1, &flash);
    const int32_t brightness[2] = {-3, 2};
    set.m_exif.SetTag(37379, qoro::kQoroSRational, 1, brightness);
    // This puts Make where it does not normally belong, so that a test can tell a block with it
    // from one without.
    if (makeInExifToo) set.m_exif.SetTag(271, qoro::kQoroAscii, 6, "Maker");
    if (pixelDimensions) {
        // The width goes in as a SHORT and the height as a LONG, so both integer types pass
        // through the export.
        const uint16_t w = 640;
        const uint32_t h = 480;
        set.m_exif.SetTag(40962, qoro::kQoroShort, 1, &w);
        set.m_exif.SetTag(40963, qoro::kQoroLong, 1, &h);
    }
    // The size must be asked after the last SetTag, because it sets both the buffer's length and
    // the limit given to ExportData.
    const int size = exif.GetDataSize(0);
    std::vector<uint8_t> block(static_cast<size_t>(size));
    EXPECT_EQ(exif.ExportData(block.data(), size, 640, 480, 0), 0);
    return block;
}

// Callers often pass a temporary block that is gone after the call, so their later queries rely on
// the attribute not pointing into it.
TagHandle TagsFrom(const std::vector<uint8_t>& block) {
    auto tags = NewTags();
    EXPECT_EQ(ZyQORO_H_TAG_ImportData(tags.get(), block.data(), int32_t(block.size())), 0);
    return tags;
}

TEST(LumaforgeTagHandle, AFreshHandleHasNoBlockAndNoTags) {
    auto tags = NewTags();
    // The start value 5 shows that the call really writes the 0.
    int32_t size = 5;
    EXPECT_EQ(ZyQORO_H_TAG_GetDataSize(tags.get(), &size), 0);
    EXPECT_EQ(size, 0);
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Export without an attribute succeeds and writes nothing, so the first byte keeps its 1.
    EXPECT_EQ(ZyQORO_H_TAG_ExportData(tags.get(), buffer), 0);
    EXPECT_EQ(buffer[0], 1);
    int32_t type = 0, count = 3;
    // A failed query still clears its outputs: count goes from 3 to 0.
    EXPECT_EQ(ZyQORO_H_TAG_GetTagProp(tags.get(), 1, 271, &type, &count), ZYQORO_E_NO_EXIF);
    EXPECT_EQ(count, 0);
}

// Import followed by export must give the same bytes, so neither the size nor the order or type of
// an entry may change on the way.
TEST(LumaforgeTagHandle, ABareBlockIsTakenOverAndWrittenBackAlike) {
    const auto block = ExifBlock(true);
    auto tags = TagsFrom(block);
    int32_t size = 0;
    ASSERT_EQ(ZyQORO_H_TAG_GetDataSize(tags.get(), &size), 0);
    ASSERT_EQ(size, int32_t(block.size()));
    std::vector<uint8_t> again(static_cast<size_t>(size));
    ASSERT_EQ(ZyQORO_H_TAG_ExportData(tags.get(), again.data()), 0);
    EXPECT_EQ(again, block);
}

TEST(LumaforgeTagHandle, ExportNeedsBothPixelDimensions) {
    auto tags = TagsFrom(ExifBlock(false));
    int32_t size = 0;
    ASSERT_EQ(ZyQORO_H_TAG_GetDataSize(tags.get(), &size), 0);
    // The extra byte keeps the buffer non-empty, and its pointer usable, whatever size is
    // reported.
    std::vector<uint8_t> buffer(static_cast<size_t>(size) + 1);
    // The written block carries its own dimensions; drop them from the attribute to see 2018.
    auto* exif = static_cast<qoro::CQoroExifTag*>(tags->info->m_attribute);
    const uint16_t shortWidth = 320;
    // A SHORT takes no more room than the four-byte value field of an entry, so the buffer
    // measured earlier still suffices.
    exif->Data().m_setA.m_exif.SetTag(40962, qoro::kQoroShort, 1, &shortWidth);
    EXPECT_EQ(ZyQORO_H_TAG_ExportData(tags.get(), buffer.data()), 0) << "SHORT dimensions pass";
    // With the height gone and the width still there, the error shows that one dimension alone is
    // not enough.
    exif->Data().m_setA.m_exif.Remove(40963);
    EXPECT_EQ(ZyQORO_H_TAG_ExportData(tags.get(), buffer.data()), ZYQORO_E_NO_TAG);
}

// The checks run in the order magic, directory, tag id, attribute, entry. Several rows break two
// of them at once and expect the code of the earlier one: directory -1 with tag 306 gives the
// directory error, not the tag error. A new check must keep this order or callers see other codes.
TEST(LumaforgeTagHandle, TagQueriesAnswerInTheirCheckOrder) {
    auto tags = TagsFrom(ExifBlock(true));
    auto empty = NewTags();
    ForeignHandle image(qoro::kZyQoroMagicImg);
    // The expected types are the interface's own numbers, not TIFF's: ASCII is 1 here and 2 in
    // TIFF, SRATIONAL 7 and 10. PixelXDimension was set as a SHORT but answers 3 where Flash
    // answers 2, so the export stores it in another type. In the row with high bits, 0x70000 |
    // 37385 is 496137, whose low 16 bits are 37385 again.
    struct Case {
        const char* name;
        ZyQORO_H_TAG* handle;
        int32_t directory, tag;
        int expected, type, count;
    } cases[] = {
        {"Make in IFD0", tags.get(), 1, 271, 0, 1, 6},
        {"Model in IFD0", tags.get(), 1, 272, 0, 1, 4},
        {"Make asked in the EXIF directory", tags.get(), 0, 271, ZYQORO_E_NO_TAG, 0, 0},
        {"ExposureTime", tags.get(), 0, 33434, 0, 4, 1},
        {"Flash", tags.get(), 0, 37385, 0, 2, 1},
        {"BrightnessValue", tags.get(), 0, 37379, 0, 7, 1},
        {"PixelXDimension as the block stores it", tags.get(), 0, 40962, 0, 3, 1},
        {"high bits of the id ignored", tags.get(), 0, 0x70000 | 37385, 0, 2, 1},
        {"DateTime is not readable", tags.get(), 1, 306, ZYQORO_E_TAG_ID, 0, 0},
        {"directory 2", tags.get(), 2, 271, ZYQORO_E_DIRECTORY, 0, 0},
        {"directory before tag id", tags.get(), -1, 306, ZYQORO_E_DIRECTORY, 0, 0},
        {"tag id before the attribute", empty.get(), 1, 306, ZYQORO_E_TAG_ID, 0, 0},
        {"no attribute", empty.get(), 1, 271, ZYQORO_E_NO_EXIF, 0, 0},
        {"magic before directory", image.As<ZyQORO_H_TAG>(), 2, 306, ZYQORO_E_MAGIC, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from -1 proves that the zeros expected in the failing rows are written by the
        // call.
        int32_t type = -1, count = -1;
        EXPECT_EQ(ZyQORO_H_TAG_GetTagProp(c.handle, c.directory, c.tag, &type, &count), c.expected);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(count, c.count);
        // The largest value read here is a rational of 8 bytes, so 16 are enough for each row.
        uint8_t value[16] = {};
        EXPECT_EQ(ZyQORO_H_TAG_GetTagValue(c.handle, c.directory, c.tag, value), c.expected);
    }
}

// Values arrive as raw bytes without conversion: Make brings its own terminator, which lets the
// array be compared as a string, and a rational is numerator then denominator, 1/250 or the signed
// -3/2.
TEST(LumaforgeTagHandle, ValuesAreTheEntrysBytes) {
    auto tags = TagsFrom(ExifBlock(true));
    char make[6] = {};
    ASSERT_EQ(ZyQORO_H_TAG_GetTagValue(tags.get(), 1, 271, make), 0);
    EXPECT_STREQ(make, "Maker");
    uint32_t exposure[2] = {};
    ASSERT_EQ(ZyQORO_H_TAG_GetTagValue(tags.get(), 0, 33434, exposure), 0);
    EXPECT_EQ(exposure[0], 1u);
    EXPECT_EQ(exposure[1], 250u);
    int32_t brightness[2] = {};
    ASSERT_EQ(ZyQORO_H_TAG_GetTagValue(tags.get(), 0, 37379, brightness), 0);
    EXPECT_EQ(brightness[0], -3);
    EXPECT_EQ(brightness[1], 2);
}

// Only the first block has Make in the EXIF directory. An import that merged into the old tags
// would still find it afterwards; the expected code is a missing tag, not a missing attribute.
TEST(LumaforgeTagHandle, ANewBlockReplacesTheOldTags) {
    auto tags = TagsFrom(ExifBlock(true, true));
    int32_t type = 0, count = 0;
    EXPECT_EQ(ZyQORO_H_TAG_GetTagProp(tags.get(), 0, 271, &type, &count), 0);
    const auto second = ExifBlock(true);
    ASSERT_EQ(ZyQORO_H_TAG_ImportData(tags.get(), second.data(), int32_t(second.size())), 0);
    EXPECT_EQ(ZyQORO_H_TAG_GetTagProp(tags.get(), 0, 271, &type, &count), ZYQORO_E_NO_TAG);
}

// The handle has no attribute, so these calls also show that null arguments are checked before the
// state: export to a real buffer would return 0 here, and a tag query would report the missing
// attribute.
TEST(LumaforgeTagHandle, NullsAndWrongKindsAreRefusedFirst) {
    auto tags = NewTags();
    ForeignHandle image(qoro::kZyQoroMagicImg);
    uint8_t byte = 0;
    int32_t value = 0;
    EXPECT_EQ(ZyQORO_H_TAG_CreateHandle(nullptr), ZYQORO_E_NULL);
    EXPECT_EQ(ZyQORO_H_TAG_GetDataSize(nullptr, &value), ZYQORO_E_NULL);
    EXPECT_EQ(ZyQORO_H_TAG_GetDataSize(tags.get(), nullptr), ZYQORO_E_NULL);
    EXPECT_EQ(ZyQORO_H_TAG_ExportData(tags.get(), nullptr), ZYQORO_E_NULL);
    EXPECT_EQ(ZyQORO_H_TAG_ImportData(tags.get(), nullptr, 4), ZYQORO_E_NULL);
    // The data pointer and size are usable, which leaves the wrong magic as the only reason to
    // refuse.
    EXPECT_EQ(ZyQORO_H_TAG_ImportData(image.As<ZyQORO_H_TAG>(), &byte, 1), ZYQORO_E_MAGIC);
    EXPECT_EQ(ZyQORO_H_TAG_GetTagProp(tags.get(), 1, 271, nullptr, &value), ZYQORO_E_NULL);
    EXPECT_EQ(ZyQORO_H_TAG_GetTagValue(tags.get(), 1, 271, nullptr), ZYQORO_E_NULL);
    EXPECT_EQ(ZyQORO_H_TAG_DeleteHandle(nullptr), ZYQORO_E_NULL);
    // A null handle inside a valid pointer is accepted as nothing to delete, unlike the null
    // pointer above.
    ZyQORO_H_TAG* none = nullptr;
    EXPECT_EQ(ZyQORO_H_TAG_DeleteHandle(&none), 0);
}

}  // namespace
