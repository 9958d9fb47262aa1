/*
 * Checks the in-memory side of image attributes: single tag entries with their typed getters,
 * ordered directories of entries, and the attribute classes for EXIF, TIFF, JPEG, BMP and raw
 * images. Entries are set into directories, directories belong to an attribute, and attributes are
 * copied through Clone or assignment, so much of the checking is about what a copy shares with its
 * source and what it keeps once the source has changed or gone. A getter that does not suit the
 * entry's type raises a code, which test::CodeOf picks up. The last test writes entries as text
 * through a file stream.
 */
#include "qorofile/qoro_tag.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstring>
#include <string>

#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tag_io.h"
#include "test_util.h"

namespace qoro {
namespace {

CQoroTagEntry Entry(uint16_t tag, uint16_t type, uint32_t count, const void* value) {
    CQoroTagEntry e;
    e.Set(tag, type, count, value);
    return e;
}

TEST(QoroTagEntry, ValueSizes) {
    EXPECT_EQ(TagValueSize(5, 3), 24u);
    EXPECT_EQ(TagValueSize(13, 3), 0u);
    EXPECT_EQ(TagValueSize(0, 3), 0u);
    // Eight bytes times 0x40000000 is 2^33, which would be 0 in 32 bits, so the size has to be
    // returned in a wider type.
    EXPECT_EQ(TagValueSize(12, 0x40000000), 0x200000000u);  // never wraps
    const char text[] = "abcde";
    // Values of up to four bytes live in the entry and need no extra space. Longer ones follow the
    // directory and are rounded up to an even size, so 5 bytes take 6 and the next value again
    // starts at an even offset.
    struct Case {
        const char* name;
        uint32_t count;
        uint32_t extra;
    } cases[] = {
        {"five letters and the NUL", 6, 6}, {"odd, one pad byte", 5, 6}, {"in the field", 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Entry(271, kQoroAscii, c.count, text).GetExtraSize(), c.extra);
    }
}

TEST(QoroTagEntry, TypedGetters) {
    const uint32_t rational[2] = {72, 1};
    const uint32_t longs[2] = {0x80000001u, 7};
    const uint16_t shorts[2] = {0xFFFF, 2};
    const uint8_t bytes[3] = {0xFE, 'A', 0};
    const float floats[1] = {1.5f};

    CQoroTagEntry r = Entry(282, kQoroRational, 1, rational);
    // 12345 is a marker. For a RATIONAL, GetLong returns 0 without raising anything and must leave
    // the output as it was, so callers have to look at the return value.
    int32_t out = 12345;
    EXPECT_EQ(r.GetLong(&out), 0);
    EXPECT_EQ(out, 12345);
    EXPECT_EQ(test::CodeOf([&] { r.GetShorts(); }), 355);
    EXPECT_EQ(r.GetRationals()[1], 1u);

    CQoroTagEntry l = Entry(1, kQoroLong, 2, longs);
    EXPECT_EQ(test::CodeOf([&] { l.GetShorts(); }), 355);
    EXPECT_EQ(test::CodeOf([&] { l.GetBytes(); }), 355);
    EXPECT_EQ(l.GetLong(&out), 1);
    // GetLong delivers the first value only and keeps its bit pattern, so a LONG above 0x7FFFFFFF
    // comes out negative until it is cast back.
    EXPECT_EQ(uint32_t(out), 0x80000001u);
    EXPECT_EQ(test::CodeOf([&] { l.GetLong(nullptr); }), 390);

    CQoroTagEntry s = Entry(2, kQoroShort, 2, shorts);
    EXPECT_EQ(s.GetLong(&out), 1);
    EXPECT_EQ(out, 0xFFFF);  // zero-extended
    EXPECT_EQ(test::CodeOf([&] { s.GetLongs(); }), 355);

    CQoroTagEntry b = Entry(3, kQoroAscii, 3, bytes);
    EXPECT_EQ(b.GetLong(&out), 1);
    EXPECT_EQ(out, 0xFE);  // unsigned

    uint16_t type = 0;
    int32_t count = 0;
    EXPECT_EQ(b.GetProp(&type, &count), 1);
    EXPECT_EQ(type, kQoroAscii);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(test::CodeOf([&] { b.GetProp(nullptr, &count); }), 390);

    // The same bytes are read under signed and unsigned types: 0xFE is -2 as SBYTE and 254 as
    // BYTE, and 0xFFFF is -1 as SSHORT and 65535 as SHORT.
    struct ValuesCase {
        const char* name;
        CQoroTagEntry entry;
        std::vector<int32_t> want;
    } cases[] = {
        {"SBYTE sign-extended", Entry(4, kQoroSByte, 3, bytes), {-2, 'A', 0}},
        {"BYTE zero-extended", Entry(4, kQoroByte, 3, bytes), {254, 'A', 0}},
        {"SSHORT sign-extended", Entry(4, kQoroSShort, 2, shorts), {-1, 2}},
        {"SHORT zero-extended", Entry(4, kQoroShort, 2, shorts), {65535, 2}},
        {"RATIONAL as pairs", Entry(4, kQoroRational, 1, rational), {72, 1}},
        {"SLONG", Entry(4, kQoroSLong, 2, longs), {int32_t(0x80000001u), 7}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The caller provides the room, two numbers for each RATIONAL, so a count of 1 needs two
        // places here. The 99 shows up in the comparison if GetValues leaves a place unwritten.
        std::vector<int32_t> got(c.want.size(), 99);
        c.entry.GetValues(got.data());
        EXPECT_EQ(got, c.want);
    }
    CQoroTagEntry f = Entry(5, kQoroFloat, 1, floats);
    EXPECT_EQ(f.GetFloats()[0], 1.5f);
    EXPECT_EQ(test::CodeOf([&] { f.GetDoubles(); }), 355);
    EXPECT_EQ(test::CodeOf([&] { f.GetLongs(); }), 355);
    const double third = 1.0 / 3;
    CQoroTagEntry d = Entry(6, kQoroDouble, 1, &third);
    EXPECT_EQ(d.GetDoubles()[0], third);
    EXPECT_EQ(test::CodeOf([&] { d.GetFloats(); }), 355);
    EXPECT_EQ(test::CodeOf([&] { l.GetFloats(); }), 355);
    int32_t values[2] = {};
    // Floating-point entries have no integer form and raise 385. The null check has a code of its
    // own, 390.
    EXPECT_EQ(test::CodeOf([&] { f.GetValues(values); }), 385);
    EXPECT_EQ(test::CodeOf([&] { f.GetValues(nullptr); }), 390);
    CQoroTagEntry unknown;
    unknown.GetValues(values);  // a type outside 1..12 writes nothing

    CQoroTagEntry e;
    // A null value is refused even with a count of 0, and Adopt refuses it as well. Both must
    // check before they change the entry, as the tag that is still 0 shows.
    EXPECT_EQ(test::CodeOf([&] { e.Set(1, kQoroLong, 0, nullptr); }), 307);
    EXPECT_EQ(test::CodeOf([&] { e.Adopt(1, kQoroLong, 1, nullptr); }), 307);
    EXPECT_EQ(e.Tag(), 0);  // unchanged by the failures
}

TEST(QoroTagDirectory, OrderedEntriesSizesAndReplacement) {
    const char make[20] = "Maker";
    const uint16_t unit = 2;
    CQoroTagDirectory d;
    EXPECT_EQ(d.GetByteSize(), 0u);
    d.SetTag(296, kQoroShort, 1, &unit);
    d.SetTag(271, kQoroAscii, 20, make);
    // 2 for the count, two entries of 12, 4 for the next offset and 20 for the string make 50; the
    // SHORT sits in its field. An empty directory counts as 0 bytes, not as 6.
    EXPECT_EQ(d.GetByteSize(), 50u);
    // Entries are kept in ascending tag order whatever the order of the SetTag calls, and an index
    // outside the range gives null at either end.
    EXPECT_EQ(d.EntryAt(0)->Tag(), 271);
    EXPECT_EQ(d.EntryAt(1)->Tag(), 296);
    EXPECT_EQ(d.EntryAt(2), nullptr);
    EXPECT_EQ(d.EntryAt(-1), nullptr);

    const CQoroTagEntry* before = d.Find(296);
    CQoroTagDirectory copy = d;  // shares the entries
    const uint16_t inches = 3;
    // SetTag must put a new entry in place of the old one. Changing the existing entry would alter
    // copy as well, because both directories hold the same object.
    d.SetTag(296, kQoroShort, 1, &inches);
    EXPECT_EQ(d.GetCount(), 2);
    int32_t v = 0;
    d.Find(296)->GetLong(&v);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(copy.Find(296), before);  // the copy keeps the replaced entry
    copy.Find(296)->GetLong(&v);
    EXPECT_EQ(v, 2);
    d.Remove(271);
    // Removing a tag that is not there does nothing.
    d.Remove(9999);
    EXPECT_EQ(d.GetCount(), 1);
    EXPECT_EQ(d.Find(271), nullptr);
    EXPECT_EQ(test::CodeOf([&] { d.SetTag(5, kQoroLong, 1, nullptr); }), 307);
}

TEST(QoroExifTag, CloneSurvivesItsSource) {
    auto* source = new CQoroExifTag;
    const char make[] = "Kestrel";
    source->Data().m_setA.m_main.SetTag(271, kQoroAscii, 8, make);
    source->Data().m_setA.m_exif.SetTag(36864, kQoroUndefined, 4, "0230");
    source->Data().m_thumbnail.Assign("\xFF\xD8\xFF\xD9", 4);
    source->Data().m_warning = 363;
    CQoroImageTag* clone = source->Clone();
    // The source goes first, so anything the clone still borrowed from it would be dangling in the
    // checks below. The caller owns the clone and deletes it through the base class pointer.
    delete source;
    auto* exif = static_cast<CQoroExifTag*>(clone);
    EXPECT_TRUE(QoroTagIsKind(clone, "EXIF"));
    ASSERT_NE(exif->FindMainTag(271), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(exif->FindMainTag(271)->GetBytes()), "Kestrel");
    // The four characters of 36864 are an UNDEFINED value without a closing NUL, so they must not
    // be read as a C string.
    EXPECT_NE(exif->FindExifTag(36864), nullptr);
    EXPECT_EQ(exif->FindInteropTag(1), nullptr);
    EXPECT_EQ(exif->Data().m_thumbnail.Size(), 4u);
    EXPECT_EQ(exif->Data().m_warning, 363);
    delete clone;
}

TEST(QoroExifTag, TypedSetOfMainAndExifEntries) {
    CQoroExifTag tag;
    const char make[] = "Kestovan";
    const uint16_t flash = 16;
    EXPECT_EQ(tag.SetMainTag(271, kQoroAscii, 9, make), 0);
    EXPECT_EQ(tag.SetExifTag(37385, kQoroShort, 1, &flash), 0);
    ASSERT_NE(tag.FindMainTag(271), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(tag.FindMainTag(271)->GetBytes()), "Kestovan");
    // The main and EXIF directories are separate: a tag set in one is not found in the other.
    EXPECT_EQ(tag.FindExifTag(271), nullptr);
    EXPECT_EQ(tag.Data().GetShorts(QoroExifIfd::kExif, 37385)[0], 16);
    // The same tag again replaces the entry; a null value replaces nothing.
    EXPECT_EQ(tag.SetMainTag(271, kQoroAscii, 2, "K"), 0);
    EXPECT_EQ(tag.FindMainTag(271)->Count(), 2u);
    EXPECT_EQ(test::CodeOf([&] { tag.SetExifTag(37385, kQoroShort, 1, nullptr); }), 307);
    // The failed call must leave the earlier 37385 entry in place, so the count stays at 1.
    EXPECT_EQ(tag.Data().m_setA.m_exif.GetCount(), 1);
    EXPECT_EQ(test::CodeOf([&] { tag.Data().GetLongs(QoroExifIfd::kExif, 37385); }), 355);
}

TEST(QoroExifTag, ThumbnailExifDirectoryFitsTheBlockSize) {
    // An EXIF directory given to the thumbnail gets its pointer in IFD1 counted in the size, so
    // the block fits a buffer of GetDataSize bytes.
    CQoroExifTag tag;
    tag.Data().m_thumbnail.Assign("\xFF\xD8\xFF\xD9", 4);
    const uint16_t space = 1;
    tag.Data().SetTag(QoroExifIfd::kThumbnailExif, 40961, kQoroShort, 1, &space);
    const int size = tag.GetDataSize(0);
    std::vector<uint8_t> block(size_t(size), 0);
    ASSERT_EQ(tag.ExportData(block.data(), size, 4, 2, 0), 0);
    CQoroExifTag back;
    // Mode 1 is needed because the block has no image entries such as ImageWidth, which mode 0
    // insists on.
    ASSERT_EQ(back.ReadMemory(block.data(), size, 1), 0);
    EXPECT_EQ(back.Data().GetShorts(QoroExifIfd::kThumbnailExif, 40961)[0], 1);
    EXPECT_EQ(back.Data().Thumbnail().size(), 4u);
}

TEST(QoroExifTag, JpegTablesTravelWithTheAttribute) {
    const int h[3] = {2, 1, 1}, v[3] = {2, 1, 1};
    // Each component takes one byte, with a nibble for each factor and the first component in the
    // highest byte: 2x2, 1x1, 1x1 becomes 0x22, 0x11, 0x11.
    EXPECT_EQ(QoroSamplingWord(3, h, v), 0x221111);
    const int hg[1] = {1}, vg[1] = {1};
    EXPECT_EQ(QoroSamplingWord(1, hg, vg), 0x11);
    uint16_t q0[64], q1[64];
    for (int i = 0; i < 64; ++i) q0[i] = uint16_t(i), q1[i] = uint16_t(100 + i);
    CQoroExifTag with(q0, q1, 0x221111);
    // Without the second quantization table the attribute holds no tables at all, although the
    // first table and the sampling word were given.
    CQoroExifTag without(q0, nullptr, 0x221111);
    EXPECT_EQ(without.Tables(), nullptr);
    CQoroExifTag copy;
    copy = with;
    ASSERT_NE(copy.Tables(), nullptr);
    EXPECT_EQ(copy.Tables()->m_quant1[63], 163);
    EXPECT_EQ(copy.Tables()->m_sampling, 0x221111);
    // Assigning from an attribute without tables must clear those copied before, or the copy would
    // describe the wrong image.
    copy = without;
    EXPECT_EQ(copy.Tables(), nullptr);
}

TEST(QoroTiffTag, FindTagByDirectory) {
    // One directory holding ImageWidth 16.
    const uint8_t tiff[] = {'I', 'I', 42, 0, 8, 0,  0, 0, 1, 0, 0, 1, 3,
                            0,   1,   0,  0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    CQoroTiffTag tag;
    EXPECT_EQ(tag.ReadMemory(tiff, sizeof tiff), 0);
    EXPECT_EQ(tag.GetDirectoryCount(), 1);
    ASSERT_NE(tag.FindTag(0, 256), nullptr);
    EXPECT_EQ(tag.FindTag(1, 256), nullptr);
    EXPECT_EQ(tag.FindTag(0, 257), nullptr);
    CQoroImageTag* clone = tag.Clone();
    // Comparing the pointers shows that the clone shares its entries with the source instead of
    // duplicating them.
    EXPECT_EQ(static_cast<CQoroTiffTag*>(clone)->FindTag(0, 256), tag.FindTag(0, 256));
    delete clone;
    EXPECT_EQ(test::CodeOf([&] { tag.ReadMemory(nullptr, 4); }), 307);
}

TEST(QoroJpegTag, SlotsByMarkerAndCopies) {
    uint8_t app0[] = "JFIF", app1a[] = "Exif-first", app1b[] = "Exif-later", com[] = "note";
    // The list is built from its tail because each node stores the address of the next. Walked
    // from m0, it gives APP0, two APP1 segments and a comment. An APPn segment goes to slot n
    // (0xE1 to slot 1), and a later segment with the same marker replaces the earlier one, so
    // "Exif-later" remains.
    jpeg_marker_struct m3{nullptr, JPEG_COM, 5, 5, com};
    jpeg_marker_struct m2{&m3, 0xE1, 11, 11, app1b};
    jpeg_marker_struct m1{&m2, 0xE1, 11, 11, app1a};
    jpeg_marker_struct m0{&m1, 0xE0, 5, 5, app0};
    CQoroJpegTag tag(&m0);
    EXPECT_EQ(tag.SegmentLength(0), 5);
    EXPECT_STREQ(reinterpret_cast<const char*>(tag.Segment(1)), "Exif-later");
    EXPECT_EQ(tag.SegmentLength(2), 0);
    EXPECT_EQ(tag.Segment(2), nullptr);
    EXPECT_EQ(tag.Tables(), nullptr);

    // Assignment replaces only the slots that the source has.
    jpeg_marker_struct only{nullptr, 0xEF, 5, 5, com};
    CQoroJpegTag other(&only);
    other = tag;
    // 0xEF is slot 15. The source has nothing there, so the old segment stays, while slot 1 is
    // taken over with its 11 bytes.
    EXPECT_EQ(other.SegmentLength(15), 5);
    EXPECT_EQ(other.SegmentLength(1), 11);
    CQoroImageTag* clone = other.Clone();
    EXPECT_TRUE(QoroTagIsKind(clone, "JPEG"));
    delete clone;
}

TEST(QoroBmpTag, HeadersAsPresent) {
    // The negative height marks rows stored from the top down, and its sign must survive the copy.
    // A row of 17 pixels at 3 bytes is 51, padded to 52, so two rows after the 54 header bytes
    // give the file size of 158.
    QoroBitmapInfoHeader info{40, 17, -2, 1, 24, 0, 0, 0, 0, 0, 0};
    QoroBitmapFileHeader file{0x4D42, 158, 0, 0, 54};
    CQoroBmpTag withFile(&file, info);
    CQoroBmpTag infoOnly(info);
    std::unique_ptr<CQoroImageTag> a(withFile.Clone()), b(infoOnly.Clone());
    EXPECT_TRUE(QoroTagIsKind(a.get(), "BMP"));
    EXPECT_EQ(uint32_t(static_cast<CQoroBmpTag*>(a.get())->File()->bitsOffset), 54u);
    // A bitmap built from the info header alone has no file header, and its clone must report null
    // rather than an empty one.
    EXPECT_EQ(static_cast<CQoroBmpTag*>(b.get())->File(), nullptr);
    EXPECT_EQ(int32_t(static_cast<CQoroBmpTag*>(b.get())->Info().height), -2);
    CQoroRawTag raw;
    std::unique_ptr<CQoroImageTag> r(raw.Clone());
    EXPECT_TRUE(QoroTagIsKind(r.get(), "RAW"));
}

TEST(QoroDumpEntry, TextOfEachType) {
    const uint16_t two = 2;
    const int32_t minusFive[2] = {-5, 0x7FFFFFFF};
    const uint32_t big = 0xFFFFFFFFu;
    const uint32_t rational[2] = {0xAFC80, 0x2710};
    const float f = 2.5f;
    const double d = -0.25;
    using namespace std::string_literals;
    // A line holds the tag in decimal and hex, a type name, the count and the values. SLONG is
    // printed under the name LONG and widened to 64 bits, so -5 has sixteen hex digits. ASCII is
    // printed as BYTE with its raw characters, NUL included, which is why that text needs the
    // std::string literal: a plain one would end at the NUL.
    struct Case {
        const char* name;
        CQoroTagEntry entry;
        std::string text;
    } cases[] = {
        {"SHORT", Entry(296, kQoroShort, 1, &two), "296(128):SHORT:1:2(2),\n"},
        {"ASCII as characters", Entry(271, kQoroAscii, 3, "Ab"), "271(10f):BYTE:3:Ab\0\n"s},
        {"LONG above 2^31", Entry(513, kQoroLong, 1, &big),
         "513(201):LONG:1:4294967295(ffffffff),\n"},
        {"SLONG", Entry(1, kQoroSLong, 2, minusFive),
         "1(1):LONG:2:-5(fffffffffffffffb),2147483647(7fffffff),\n"},
        {"RATIONAL", Entry(282, kQoroRational, 1, rational), "282(11a):RATIONAL:1:720000/10000,\n"},
        {"FLOAT", Entry(7, kQoroFloat, 1, &f), "7(7):FLOAT:1:2.500000,\n"},
        {"DOUBLE", Entry(8, kQoroDouble, 1, &d), "8(8):DOUBLE:1:-0.250000,\n"},
        {"unknown type", CQoroTagEntry(), ""},
    };
    test::ScratchFolder dir;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path("dump.txt");
        CQoroFileStream out;
        // The same path serves all cases, as "wb" empties the file each time. It has to be closed
        // before ReadAll so that the bytes have reached the file. An entry of unknown type writes
        // nothing and still returns 0.
        out.Open(path.c_str(), "wb");
        EXPECT_EQ(DumpEntry(out, c.entry), 0);
        out.Close();
        const test::Bytes bytes = test::ReadAll(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.text);
    }
}

}  // namespace
}  // namespace qoro
