// The image set-up library's build of the tag classes, linked beside the engine's build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exif_test_support.h"
#include "qorofile/setup_build.h"
#include "test_util.h"

namespace presetta::qoro {
namespace {

using test::Bytes;
namespace zt = zopfmt::test;

// JPEG segment lengths are big-endian and count their own two bytes: five payload bytes give 7. A
// length of 0 or more replaces the computed one, so a test can forge a wrong value.
Bytes Segment(uint16_t marker, const Bytes& payload, int length = -1) {
    const int l = length >= 0 ? length : int(payload.size()) + 2;
    Bytes out = {uint8_t(marker >> 8), uint8_t(marker), uint8_t(l >> 8), uint8_t(l)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The identifier is followed by two zero bytes and then the TIFF structure, as in an EXIF APP1
// segment. Another id makes an APP1 that is not EXIF.
Bytes App1(const std::string& id, const Bytes& tiff) {
    Bytes payload(id.begin(), id.end());
    payload.push_back(0);
    payload.push_back(0);
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    return Segment(0xFFE1, payload);
}

Bytes Jpeg(std::initializer_list<Bytes> segments) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// A camera-like EXIF TIFF structure: PixelX/YDimension as SHORT, a thumbnail in IFD1.
Bytes CameraTiff(bool withDimensions = true, bool withThumbnail = true) {
    // Item 0 is the main directory, 1 the EXIF directory, 2 the thumbnail directory and 3 the
    // thumbnail's bytes; pointer values name their target by this index.
    std::vector<zt::TiffItem> items(4);
    items[0].entries = {zt::asciiValue(271, "Kestovan"), zt::asciiValue(272, "KV-10"),
                        zt::pointerValue(34665, 1)};
    items[1].entries = {zt::undefinedValue(36864, {'0', '2', '2', '0'}),
                        zt::rationalValue(33434, 1, 60)};
    if (withDimensions) {
        items[1].entries.push_back(zt::shortValue(40962, {640}));
        items[1].entries.push_back(zt::shortValue(40963, {480}));
    }
    // Seven bytes from the JPEG start marker to the end marker; SizeAndExport looks for this size
    // again after the export.
    items[3].blob = {0xFF, 0xD8, 9, 8, 7, 0xFF, 0xD9};
    if (withThumbnail) {
        items[0].next = 2;
        items[2].entries = {zt::shortValue(259, {6}), zt::pointerValue(513, 3),
                            zt::longValue(514, {items[3].blob.size()})};
    }
    // Without a thumbnail, items 2 and 3 stay out of the list, and item 0 has no next directory.
    if (!withThumbnail) return zt::buildTiff(items, {0, 1}, 0, true);
    return zt::buildTiff(items, {0, 1, 2, 3}, 0, true);
}

// Describes an uncompressed picture of 4 by 2 pixels with 8-bit samples. Only the sample count
// varies: 3 gives a file that reads, 1 a file whose read must fail with 0x7000006.
Bytes ExifTiffFile(uint16_t samplesPerPixel) {
    std::vector<zt::TiffItem> items(2);
    items[0].entries = {zt::shortValue(256, {4}),
                        zt::shortValue(257, {2}),
                        zt::shortValue(258, {8, 8, 8}),
                        zt::shortValue(259, {1}),
                        zt::shortValue(262, {2}),
                        zt::longValue(273, {200}),
                        zt::shortValue(277, {samplesPerPixel}),
                        zt::shortValue(278, {2}),
                        zt::pointerValue(34665, 1)};
    items[1].entries = {zt::shortValue(40962, {4}), zt::shortValue(40963, {2})};
    Bytes tiff = zt::buildTiff(items, {0, 1}, 0, false);
    // Three samples need 4 * 2 * 3 = 24 bytes from offset 200, so the strip ends at 224, inside
    // the 256 bytes.
    tiff.resize(256, 0);
    return tiff;
}

class PresettaExifTags : public ::testing::Test {
  protected:
    std::string File(const std::string& name, const Bytes& bytes) {
        const std::string path = m_dir.Path(name);
        test::WriteAll(path, bytes);
        return path;
    }
    test::ScratchFolder m_dir;
};

// The steps share one tag object, so their order matters. Result 0x2000002 sets the flag, the
// other failures in the table clear it, and success leaves it as it was: the first EXIF JPEG ends
// with 1 because the step before set it, the lower-case one with 0 because the step before cleared
// it.
TEST_F(PresettaExifTags, ReadFileResultsAndTheNotExifFlag) {
    const Bytes tiff = CameraTiff();
    struct Step {
        const char* name;
        Bytes file;
        int result;
        uint32_t notExif;
    } steps[] = {
        {"JPEG without APP1", Jpeg({Segment(0xFFE0, {'J', 'F', 'I', 'F', 0})}), 0x2000002, 1},
        {"success leaves the flag", Jpeg({App1("Exif", tiff)}), 0, 1},
        {"SamplesPerPixel 1", ExifTiffFile(1), 0x7000006, 0},
        {"lower-case exif accepted", Jpeg({App1("exif", tiff)}), 0, 0},
        {"bitmap file", Bytes{'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0}, 0x2000002,
         1},
        {"uncompressed EXIF TIFF", ExifTiffFile(3), 0, 1},
        {"segment length 0", Jpeg({Segment(0xFFE1, {}, 0)}), 0x2000002, 1},
        {"APP1 not Exif", Jpeg({App1("XMP ", tiff)}), 0x2000002, 1},
        {"JPEG cut inside its APP1 segment", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x10, 0, 'E', 'x'},
         0x1000004, 0},
        {"one byte", Bytes{'I'}, 0x1000004, 0},
    };
    CQoroExifTag tag;
    EXPECT_EQ(tag.NotExif(), 0u);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(tag.ReadFile(File("f.bin", s.file).c_str()), s.result);
        EXPECT_EQ(tag.NotExif(), s.notExif);
    }
    // A fresh object: a read adds to what the directories already hold.
    std::vector<zt::TiffItem> makeOnly(1);
    // A directory with a maker but no EXIF pointer, which fails with a code of its own.
    makeOnly[0].entries = {zt::asciiValue(271, "K")};
    CQoroExifTag noPointer;
    EXPECT_EQ(
        noPointer.ReadFile(
            File("np.jpg", Jpeg({App1("Exif", zt::buildTiff(makeOnly, {0}, 0, false))})).c_str()),
        0x5000001);
    CQoroExifTag other;
    // The cast picks the narrow overload; a bare nullptr would fit the wide one equally well.
    EXPECT_EQ(other.ReadFile(static_cast<const char*>(nullptr)), 0x2000000);
    EXPECT_EQ(other.ReadFile(m_dir.Path("missing.jpg").c_str()), 0x1000002);
    EXPECT_EQ(other.ReadFile(std::wstring(L"/nonexistent/\u00e9.jpg").c_str()), 0x1000002);
}

TEST_F(PresettaExifTags, SizeAndExport) {
    CQoroExifTag none;
    EXPECT_EQ(none.ReadFile(File("plain.jpg", Jpeg({Segment(0xFFE0, {'J'})})).c_str()), 0x2000002);
    // Starts at 99, so the check shows that a size of 0 was really written.
    uint32_t size = 99;
    EXPECT_EQ(none.GetDataSize(&size), 0);
    EXPECT_EQ(size, 0u);

    const std::wstring wide = [&] {
        const std::string narrow = File("camera.jpg", Jpeg({App1("Exif", CameraTiff())}));
        // Widens char by char, which gives the right path only for ASCII names.
        return std::wstring(narrow.begin(), narrow.end());
    }();
    CQoroExifTag tag;
    ASSERT_EQ(tag.ReadFile(wide.c_str()), 0);
    ASSERT_EQ(tag.GetDataSize(&size), 0);
    ASSERT_GT(size, 8u);

    // The filler 0xEE would reveal a write by the export of size 0.
    Bytes exact(size, 0xEE);
    EXPECT_EQ(tag.ExportData(exact.data(), 0), 0);  // size 0 writes nothing
    EXPECT_EQ(exact[0], 0xEE);
    EXPECT_EQ(tag.ExportData(nullptr, size), 0x2000000);
    Bytes shorter(size - 1, 0xEE);
    // One byte too few ends in the memory stream's code for a write past the end.
    EXPECT_EQ(tag.ExportData(shorter.data(), size - 1), 0x300000b);
    EXPECT_EQ(tag.ExportData(exact.data(), size), 0);
    // Little-endian mark, 42, and the first directory at offset 8, right behind the header.
    EXPECT_EQ(std::memcmp(exact.data(), "II\x2A\0\x08\0\0\0", 8), 0);

    // The stored dimensions come back as LONG with their values, the thumbnail after set B.
    CQoroExifData back;
    ASSERT_EQ(back.ReadTiffBlock(exact.data(), int(exact.size())), 0);
    const CQoroTagEntry* x = back.m_setA.m_exif.Find(40962);
    ASSERT_NE(x, nullptr);
    // CameraTiff stores 640 as a SHORT, so the type has changed on the way out while the value has
    // not.
    EXPECT_EQ(x->Type(), kQoroLong);
    int32_t v = 0;
    x->GetLong(&v);
    EXPECT_EQ(v, 640);
    back.m_setA.m_exif.Find(40963)->GetLong(&v);
    EXPECT_EQ(v, 480);
    EXPECT_EQ(back.m_thumbnail.Size(), 7u);
    EXPECT_NE(back.m_setA.m_main.Find(272), nullptr);

    CQoroExifTag noDimensions;
    ASSERT_EQ(noDimensions.ReadFile(
                  File("nodim.jpg", Jpeg({App1("Exif", CameraTiff(false, false))})).c_str()),
              0);
    Bytes buffer(4096);
    // The export alone does not supply the missing dimensions, even with ample room.
    EXPECT_EQ(noDimensions.ExportData(buffer.data(), 4096), 0x2000004);
    // Completing the directories adds the two dimensions (placeholders), so after GetDataSize
    // the export goes through.
    ASSERT_EQ(noDimensions.GetDataSize(&size), 0);
    EXPECT_EQ(noDimensions.ExportData(buffer.data(), size), 0);
    EXPECT_EQ(noDimensions.GetDataSize(nullptr), 0x2000000);
}

TEST_F(PresettaExifTags, TolerantDirectoryReadKeepsWhatItRead) {
    // IFD0 declares four entries; the data ends after two.
    const Bytes cut = {'I', 'I', 42, 0, 8,    0,    0, 0, 4, 0, 0x0F, 0x01, 2, 0, 2, 0, 0,    0,
                       'K', 0,   0,  0, 0x69, 0x87, 4, 0, 1, 0, 0,    0,    8, 0, 0, 0, 0x10, 0x01};
    // The 36 bytes hold the header, the entry count, two 12-byte entries and only the tag number
    // of a third: 8 + 2 + 24 + 2.
    CQoroMemoryStream s;
    s.Open(const_cast<uint8_t*>(cut.data()), int(cut.size()), "rb");
    CQoroTagDirectory d;
    uint32_t next = 77;
    // The code is the stream's read past the end; the entries read before it stay in the
    // directory, and next changes from 77 to 0.
    EXPECT_EQ(ReadIfd(s, d, false, 8, &next), 0x3000006);
    EXPECT_EQ(d.GetCount(), 2);
    EXPECT_EQ(next, 0u);
    // The parse goes on with what was read: IFD0 has its EXIF pointer but no baseline tags.
    CQoroExifTag tag;
    EXPECT_EQ(tag.ReadFile(File("cut.tif", cut).c_str()), 0x7000000);
}

TEST_F(PresettaExifTags, StreamCodesOfThisBuild) {
    unsigned char block[10] = {};
    // On an unopened stream Printf fails with the code of Write, just as it does below when the
    // block is too small.
    CQoroMemoryStream unopened;
    EXPECT_EQ(test::CodeOf([&] { unopened.Read(block, 1, 1); }), 0x3000002);
    EXPECT_EQ(test::CodeOf([&] { unopened.Write(block, 1, 1); }), 0x3000007);
    EXPECT_EQ(test::CodeOf([&] { unopened.Seek(0, 0); }), 0x300000c);
    EXPECT_EQ(test::CodeOf([&] { unopened.Printf("x"); }), 0x3000007);
    CQoroMemoryStream s;
    EXPECT_EQ(test::CodeOf([&] { s.Open(nullptr, 10, "rb"); }), 0x3000000);
    EXPECT_EQ(test::CodeOf([&] { s.Open(block, 0, "rb"); }), 0x3000001);
    // The cases run on these ten bytes from position 0, so 11 is the first size or offset that
    // goes too far.
    s.Open(block, 10, "rb");
    // In the Printf case ten characters do not fit ten bytes, because the closing zero needs room
    // too.
    struct Case {
        const char* name;
        std::function<void()> op;
        int code;
    } cases[] = {
        {"item size 0", [&] { s.Read(block, 0, 1); }, 0x3000003},
        {"null buffer", [&] { s.Read(nullptr, 1, 1); }, 0x3000004},
        {"count 0", [&] { s.Read(block, 1, 0); }, 0x3000005},
        {"read past the end", [&] { s.Read(block, 11, 1); }, 0x3000006},
        {"write size 0", [&] { s.Write(block, 0, 1); }, 0x3000008},
        {"write null", [&] { s.Write(nullptr, 1, 1); }, 0x3000009},
        {"write count 0", [&] { s.Write(block, 1, 0); }, 0x300000a},
        {"write past the end", [&] { s.Write(block, 11, 1); }, 0x300000b},
        {"seek from the start", [&] { s.Seek(11, 0); }, 0x300000c},
        {"seek from the end", [&] { s.Seek(1, 2); }, 0x300000d},
        {"seek from here", [&] { s.Seek(-1, 1); }, 0x300000e},
        {"seek origin", [&] { s.Seek(0, 5); }, 0x300000f},
        {"printf that does not fit", [&] { s.Printf("%s", "0123456789"); }, 0x300000b},
        {"printf null", [&] { s.Printf(nullptr); }, 0x2000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(test::CodeOf(c.op), c.code);
        // A failed call must not move the position, which also gives the next case the same start.
        EXPECT_EQ(s.Tell(), 0);
    }
    CQoroFileStream file;
    EXPECT_EQ(test::CodeOf([&] { file.Open(m_dir.Path("x").c_str(), nullptr); }), 0x2000000);
    EXPECT_EQ(test::CodeOf([&] { file.Read(block, 1, 1); }), 0x1000004);
    // The null buffer is found before the missing file, hence the different code.
    EXPECT_EQ(test::CodeOf([&] { file.Read(nullptr, 1, 1); }), 0x2000001);
    EXPECT_EQ(test::CodeOf([&] { file.Write(block, 1, 1); }), 0x1000005);
    EXPECT_EQ(test::CodeOf([&] { file.Seek(0, 0); }), 0x1000006);
    file.Open(File("ten.bin", Bytes(10, 1)).c_str(), "rb");
    EXPECT_EQ(file.Size(), 0);  // this build's file stream keeps no name to ask
}

TEST_F(PresettaExifTags, DirectorySetDump) {
    CQoroExifData data;
    const uint16_t two = 2;
    data.m_setA.m_main.SetTag(296, kQoroShort, 1, &two);
    data.m_setA.m_gps.SetTag(0, kQoroByte, 4, "\x02\x02\x00\x00");
    char text[400] = {};
    CQoroMemoryStream out;
    out.Open(text, sizeof text, "wb");
    EXPECT_EQ(data.DumpSet(out, data.m_setA), 0);
    std::string joined;
    // Drops the zero bytes that would break up the text, but writes '0' for a zero right after a
    // byte of value 2: the bytes 2, 0, 0 become 2 and '0'.
    for (long i = 0; i < out.Tell(); ++i)
        if (text[i] != 0 || (i > 0 && text[i - 1] == 2)) joined += text[i] ? text[i] : '0';
    // The tag appears in decimal and in hex, 296 being 0x128, then the type, the count and the
    // value.
    EXPECT_NE(joined.find("TIFF IFD ***********************\n296(128):SHORT:1:2(2),\n"),
              std::string::npos);
    // An empty directory prints only its heading, so the next row of asterisks follows at once.
    EXPECT_NE(joined.find("EXIF IFD ***********************\n****"), std::string::npos);
    EXPECT_NE(joined.find("DCF IFD"), std::string::npos);
    // Too small for the dump; DumpSet returns the stream's code instead of letting an exception
    // out.
    char small[70];
    CQoroMemoryStream tight;
    tight.Open(small, sizeof small, "wb");
    EXPECT_EQ(data.DumpSet(tight, data.m_setA), 0x300000b);
}

}  // namespace
}  // namespace presetta::qoro
