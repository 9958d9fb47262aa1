/*
 * Checks how EXIF and TIFF directories are written to a memory block and read back, and how the
 * reader copes with damaged or looping data. Small builders put together TIFF blocks, JPEG
 * segments and whole files byte by byte, and the tests run them through CQoroExifTag, CQoroTiffTag
 * and the free functions ReadEntry, WriteEntry, WriteIfd and ReadTiffStructure. Problems show up
 * in two ways, as a returned number or as a raised failure whose code test::CodeOf picks up, and
 * the mode argument of ReadMemory decides which one applies. The allocation test shares two global
 * atomics with the sanitizer hooks.
 */
#include "qorofile/qoro_tag_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "exif_test_support.h"
#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tag.h"
#include "test_util.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run time's allocation hooks (declared here: the compiler ships no header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace qoro {
namespace {

using test::Bytes;
using test::Le16;
using test::Le32;
namespace zt = zopfmt::test;

// Little-endian byte writer for expected blocks and hand-made fixtures.
struct Out {
    Bytes b;
    // The writers return the object itself so that calls can be chained in file order. Wider
    // values are built from u8 with the low byte first: u16(0x0102) appends 02 01, while
    // be16(0x0102) appends 01 02, the order that JPEG markers and segment lengths need.
    Out& u8(uint8_t v) { return b.push_back(v), *this; }
    Out& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Out& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    Out& be16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Out& text(const std::string& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    Out& bytes(const Bytes& s) { return b.insert(b.end(), s.begin(), s.end()), *this; }
    // One 12-byte directory entry. The last argument is written as it stands, either the value
    // itself or the offset of a value stored elsewhere, and nothing checks it against type and
    // count. The fixtures with impossible offsets and counts depend on that.
    Out& entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        return u16(tag).u16(type).u32(count).u32(field);
    }
};

// Packs four characters into the number whose little-endian bytes spell them in order, for values
// kept inside an entry's field. Chars("0210") is 0x30313230, which Out::u32 writes as 30 32 31 30.
// The casts through uint8_t keep a character above 0x7F from being sign-extended into the higher
// bytes.
uint32_t Chars(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

const char kMake[20] = "Kestovan Camera Co.";

// The attribute of the worked example: IFD0 holding only Make (ASCII, 20).
CQoroExifTag MakeOnly() {
    CQoroExifTag tag;
    // The count of 20 takes in the closing NUL after the 19 characters. At more than four bytes
    // the value cannot sit in the entry's field, so it adds 20 bytes behind the directory.
    tag.Data().m_setA.m_main.SetTag(271, kQoroAscii, 20, kMake);
    return tag;
}

// Asks for the size first and hands over a buffer of exactly that many bytes, so a size reported
// too small makes the export fail. The 0xEE fill makes bytes that the export leaves unwritten
// stand out in a comparison. The export also changes the attribute passed in: a stored 40962 of
// 4000 reads 1600 after Export(tag, 1600, 1200).
Bytes Export(CQoroExifTag& tag, int width, int height) {
    const int size = tag.GetDataSize(0);
    Bytes block(size_t(size), 0xEE);
    EXPECT_EQ(tag.ExportData(block.data(), size, width, height, 0), 0);
    return block;
}

// Gives -1 both for a missing entry and for one that GetLong cannot deliver, since GetLong leaves
// its output alone for a type such as RATIONAL. Callers can therefore pass the result of a Find
// straight in without a null check.
int32_t LongOf(const CQoroTagEntry* e) {
    int32_t v = -1;
    if (e) e->GetLong(&v);
    return v;
}

TEST(QoroExifExport, WorkedExampleByteForByte) {
    CQoroExifTag tag = MakeOnly();
    // 8 header bytes, 78 for IFD0 (2 for the count, 6 entries of 12, 4 for the next offset), 20
    // for Make, 16 for two rationals and 78 for the EXIF directory make 200.
    EXPECT_EQ(tag.GetDataSize(0), 200);
    const Bytes block = Export(tag, 640, 480);

    Out want;
    want.text("II").u16(42).u32(8);
    // Five of these six entries are defaults added by the export. Values longer than four bytes
    // follow the directory in entry order: IFD0 ends at 8 + 78 = 86, Make fills 86 to 105, the two
    // resolutions start at 106 and 114, and the EXIF directory begins at 122, which is the value
    // of entry 34665.
    want.u16(6)
        .entry(271, 2, 20, 86)
        .entry(282, 5, 1, 106)
        .entry(283, 5, 1, 114)
        .entry(296, 3, 1, 2)
        .entry(531, 3, 1, 1)
        .entry(34665, 4, 1, 122)
        .u32(0);
    want.text(std::string(kMake, 19)).u8(0);
    // Both resolutions are 720000/10000, that is 72, with the numerator stored before the
    // denominator.
    want.u32(0xAFC80).u32(0x2710).u32(0xAFC80).u32(0x2710);
    want.u16(6)
        .entry(36864, 7, 4, Chars("0210"))
        .entry(37121, 7, 4, 0x00030201)
        .entry(40960, 7, 4, Chars("0100"))
        .entry(40961, 3, 1, 1)
        .entry(40962, 4, 1, 640)
        .entry(40963, 4, 1, 480)
        .u32(0);
    ASSERT_EQ(want.b.size(), 200u);
    EXPECT_EQ(block, want.b);

    // An attribute that never read anything still exports a block of defaults.
    CQoroExifTag empty;
    // Without Make, IFD0 has five entries: 8 + 82 + 78 = 168 bytes, where the 82 includes 16 for
    // the two rationals.
    EXPECT_EQ(empty.GetDataSize(0), 8 + (5 * 12 + 6 + 16) + 78);
}

TEST(QoroExifExport, ReadBackInBothModes) {
    CQoroExifTag source = MakeOnly();
    const Bytes thumb = {0xFF, 0xD8, 1, 2, 3, 4, 5, 0xFF, 0xD9};
    source.Data().m_thumbnail.Assign(thumb.data(), uint32_t(thumb.size()));
    const Bytes block = Export(source, 64, 48);
    // Set A's main directory takes 114 bytes (78 plus 20 and 16 of values) and its EXIF directory
    // 78. IFD1 takes 94 with six entries and two rationals, and the 9 thumbnail bytes close the
    // block at 303, with no pad byte after the odd length.
    ASSERT_EQ(block.size(), 8u + 114 + 78 + (6 * 12 + 6 + 16) + thumb.size());

    CQoroExifTag mode0;
    // Mode 0 applies the checks for a TIFF image file to a bare block, and these fail because the
    // block describes no image. The directories stay readable after the error code, but the
    // thumbnail bytes are not loaded even though IFD1 holds their offset.
    EXPECT_EQ(mode0.ReadMemory(block.data(), int(block.size()), 0), 322);  // no ImageWidth
    EXPECT_NE(mode0.FindMainTag(271), nullptr);
    EXPECT_EQ(LongOf(mode0.FindExifTag(40962)), 64);
    EXPECT_NE(mode0.Data().m_setB.m_main.Find(513), nullptr);
    EXPECT_FALSE(mode0.Data().HasThumbnail());

    CQoroExifTag mode1;
    // Mode 1 accepts the same block without the image checks and also loads the thumbnail, so this
    // is the mode that reads back what ExportData wrote.
    EXPECT_EQ(mode1.ReadMemory(block.data(), int(block.size()), 1), 0);
    ASSERT_EQ(mode1.Data().m_thumbnail.Size(), thumb.size());
    EXPECT_EQ(
        Bytes(mode1.Data().m_thumbnail.Data(), mode1.Data().m_thumbnail.Data() + thumb.size()),
        thumb);
    EXPECT_EQ(LongOf(mode1.FindExifTag(40963)), 48);
    // Written again, the block is the same.
    EXPECT_EQ(Export(mode1, 64, 48), block);
}

// An EXIF JPEG with a thumbnail, as a camera lays it out.
struct CameraJpeg {
    Bytes file;
    Bytes thumbnail;
};
CameraJpeg MakeCameraJpeg(bool bigEndian) {
    CameraJpeg c;
    c.thumbnail = zt::plainJpeg(zt::photoPicture(16, 8, 3));
    // The items refer to one another by index: 0 is IFD0, 1 the EXIF directory, 2 IFD1, 3 the
    // thumbnail bytes and 4 the GPS directory. Adding or moving an item means changing the
    // pointerValue arguments, the next field and the order list given to buildTiff.
    std::vector<zt::TiffItem> items(5);
    items[0].entries = {zt::asciiValue(271, "Kestovan"), zt::asciiValue(272, "KV-10"),
                        zt::shortValue(274, {1}),        zt::rationalValue(282, 300, 1),
                        zt::pointerValue(34665, 1),      zt::pointerValue(34853, 4)};
    items[0].next = 2;
    items[1].entries = {zt::undefinedValue(36864, {'0', '2', '2', '0'}),
                        zt::rationalValue(33434, 1, 125), zt::shortValue(40962, {4000}),
                        zt::shortValue(40963, {3000})};
    items[2].entries = {zt::shortValue(259, {6}), zt::pointerValue(513, 3),
                        zt::longValue(514, {c.thumbnail.size()})};
    items[3].blob = c.thumbnail;
    zt::TiffValue gpsVersion = zt::undefinedValue(0, {2, 2, 0, 0});
    // The helper makes an UNDEFINED value, so the type is changed by hand while the four bytes
    // stay as they are.
    gpsVersion.type = 1;  // BYTE
    items[4].entries = {gpsVersion};
    const Bytes tiff = zt::buildTiff(items, {0, 1, 2, 4, 3}, 0, bigEndian);
    c.file = zt::exifJpeg(tiff, zt::plainJpeg(zt::photoPicture(32, 16)));
    return c;
}

TEST(QoroExifExport, CameraJpegWithThumbnailWritesSetBAfterSetA) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        const CameraJpeg camera = MakeCameraJpeg(bigEndian);
        CQoroExifTag tag;
        EXPECT_EQ(tag.ReadMemory(camera.file.data(), int(camera.file.size()), 0), 0);
        ASSERT_EQ(tag.Data().m_thumbnail.Size(), camera.thumbnail.size());
        EXPECT_EQ(LongOf(tag.FindExifTag(40962)), 4000);
        EXPECT_NE(tag.Data().m_setA.m_gps.Find(0), nullptr);

        // The export has to come before the sizes and counts below are taken. It writes the new
        // image size and the thumbnail offset into the tag's own entries, and the expected offsets
        // are worked out from the directories in that state.
        const Bytes block = Export(tag, 1600, 1200);
        const uint32_t sizeA = tag.Data().m_setA.GetByteSize();
        const uint32_t sizeB = tag.Data().m_setB.GetByteSize();
        const int n0 = tag.Data().m_setA.m_main.GetCount();
        // IFD0 starts at 8, so its next offset lies behind the 2-byte count and n0 entries of 12
        // bytes.
        EXPECT_EQ(Le32(block, 8 + 2 + 12 * n0), 8 + sizeA);  // IFD1 right after set A
        const uint32_t thumbAt = uint32_t(LongOf(tag.Data().m_setB.m_main.Find(513)));
        EXPECT_EQ(thumbAt, 8 + sizeA + sizeB);  // the first byte after set B
        EXPECT_EQ(block.size(), thumbAt + camera.thumbnail.size());
        EXPECT_EQ(Bytes(block.begin() + thumbAt, block.end()), camera.thumbnail);
        EXPECT_EQ(LongOf(tag.FindExifTag(40962)), 1600);
        EXPECT_EQ(tag.Data().m_setA.m_main.Find(274) != nullptr, true);

        // The layout checks above need no outside program. Only the second opinion from exiftool
        // is left out when it is not installed.
        if (!zt::haveExiftool()) continue;
        zt::ScratchDir dir;
        const Bytes wrapped = zt::exifJpeg(block, zt::plainJpeg(zt::photoPicture(32, 16)));
        auto o =
            zt::exiftool(dir, wrapped,
                         {"IFD0:Make", "IFD0:Model", "IFD0:XResolution", "IFD0:ResolutionUnit",
                          "IFD0:YCbCrPositioning", "ExifIFD:ExifVersion", "ExifIFD:ExifImageWidth",
                          "ExifIFD:ExifImageHeight", "ExifIFD:ExposureTime", "ExifIFD:ColorSpace",
                          "GPS:GPSVersionID", "IFD1:Compression", "IFD1:ThumbnailLength"});
        EXPECT_EQ(o["IFD0:Make"], "Kestovan");
        EXPECT_EQ(o["IFD0:Model"], "KV-10");
        EXPECT_EQ(o["IFD0:XResolution"], "300");
        EXPECT_EQ(o["IFD0:ResolutionUnit"], "2");
        EXPECT_EQ(o["IFD0:YCbCrPositioning"], "1");
        EXPECT_EQ(o["ExifIFD:ExifVersion"], "0220");
        EXPECT_EQ(o["ExifIFD:ExifImageWidth"], "1600");
        EXPECT_EQ(o["ExifIFD:ExifImageHeight"], "1200");
        // The stored 1/125 is shown as a decimal, which proves that the rational kept both its
        // halves and their order in either byte order.
        EXPECT_EQ(o["ExifIFD:ExposureTime"], "0.008");
        EXPECT_EQ(o["ExifIFD:ColorSpace"], "1");
        EXPECT_EQ(o["GPS:GPSVersionID"], "2 2 0 0");
        EXPECT_EQ(o["IFD1:Compression"], "6");
        EXPECT_EQ(o["IFD1:ThumbnailLength"], std::to_string(camera.thumbnail.size()));
    }
}

// ---- the parse ----

Bytes Segment(uint16_t marker, const Bytes& payload, int length = -1) {
    Out o;
    o.be16(marker).be16(uint16_t(length >= 0 ? length : int(payload.size()) + 2)).bytes(payload);
    return o.b;
}

Bytes MinimalExifTiff() {
    std::vector<zt::TiffItem> items(2);
    items[0].entries = {zt::asciiValue(271, "K"), zt::pointerValue(34665, 1)};
    items[1].entries = {zt::shortValue(40961, {1})};
    return zt::buildTiff(items, {0, 1}, 0, false);
}

// The identifier is followed by two zero bytes before the TIFF data starts, and offsets inside the
// TIFF data count from that start rather than from the JPEG's.
Bytes App1(const std::string& id, const Bytes& tiff) {
    Out o;
    o.text(id).u8(0).u8(0).bytes(tiff);
    return Segment(0xFFE1, o.b);
}

Bytes Jpeg(std::initializer_list<Bytes> segments, bool eoi = true) {
    Out o;
    o.be16(0xFFD8);
    for (const Bytes& s : segments) o.bytes(s);
    if (eoi) o.be16(0xFFD9);
    return o.b;
}

// An uncompressed EXIF TIFF file's IFD0, one tag changed or removed.
Bytes ExifTiffFile(uint16_t tag, std::vector<uint64_t> value) {
    std::vector<zt::TiffItem> items(2);
    std::vector<zt::TiffValue> ifd0 = {zt::shortValue(256, {4}),       zt::shortValue(257, {2}),
                                       zt::shortValue(258, {8, 8, 8}), zt::shortValue(259, {1}),
                                       zt::shortValue(262, {2}),       zt::longValue(273, {200}),
                                       zt::shortValue(277, {3}),       zt::shortValue(278, {2}),
                                       zt::longValue(279, {24}),       zt::pointerValue(34665, 1)};
    // An empty value removes the entry and any other value replaces its numbers. A tag that is not
    // in the list, such as 0, leaves the directory complete, which gives the table its valid file.
    // The loop has to stop after erase because the iterator is no longer valid.
    for (auto it = ifd0.begin(); it != ifd0.end(); ++it)
        if (it->tag == tag) {
            if (value.empty())
                ifd0.erase(it);
            else
                it->numbers = value;
            break;
        }
    items[0].entries = ifd0;
    items[1].entries = {zt::shortValue(40961, {1})};
    Bytes tiff = zt::buildTiff(items, {0, 1}, 0, false);
    // StripOffsets is 200 and StripByteCounts 24 (4 x 2 pixels of 3 bytes), so the strip covers
    // bytes 200 to 223 and the padding to 256 keeps it inside the file.
    tiff.resize(256, 0);
    return tiff;
}

TEST(QoroExifParse, ResultTable) {
    const Bytes tiff = MinimalExifTiff();
    const Bytes noPointer = [] {
        std::vector<zt::TiffItem> items(1);
        items[0].entries = {zt::asciiValue(271, "K")};
        return zt::buildTiff(items, {0}, 0, false);
    }();
    // A JPEG case has two outcomes. ReadMemory folds a failed walk into 330, while ReadJpeg alone
    // tells the causes apart, for instance 337 without the SOI marker and 343 without an APP1
    // segment. A walk that succeeds can still end in 321, because the EXIF pointer is looked for
    // afterwards.
    struct Case {
        const char* name;
        Bytes data;
        int result;   // of ReadMemory mode 0
        int walk;     // of the JPEG walk alone (-1: not looked at)
        int warning;  // kept in the directory data
    } cases[] = {
        {"EXIF JPEG", Jpeg({Segment(0xFFE0, {'J', 'F', 'I', 'F', 0}), App1("Exif", tiff)}), 0, 0,
         0},
        {"two APP1 segments: the first is kept",
         Jpeg({App1("Exif", tiff), App1("Exif", noPointer)}), 0, 0, 363},
        {"lower-case exif", Jpeg({App1("exif", tiff)}), 0, 0, 0},
        {"mixed-case eXiF", Jpeg({App1("eXiF", tiff)}), 0, 0, 0},
        {"walk stops after SOS",
         Jpeg({App1("Exif", tiff), Segment(0xFFDA, {1, 2, 3}), {1, 2, 3}}, false), 0, 0, 0},
        {"no EXIF IFD pointer in the APP1 data", Jpeg({App1("Exif", noPointer)}), 321, 0, 0},
        {"no SOI", Bytes{0xFF, 0xD9, 0xFF, 0xE1, 0, 2}, 330, 337, 0},
        {"first marker below 0xFF00", Bytes{0xFF, 0xD8, 0x12, 0x34, 0, 2}, 330, 338, 0},
        {"no APP1", Jpeg({Segment(0xFFE0, {'J', 'F', 'I', 'F', 0})}), 330, 343, 0},
        {"APP1 not EXIF", Jpeg({App1("XMP ", tiff)}), 330, 339, 0},
        {"APP1 shorter than the identifier", Jpeg({Segment(0xFFE1, {'E', 'x'})}), 330, 339, 0},
        {"segment length 0", Jpeg({Segment(0xFFE1, {}, 0)}), 330, 340, 0},
        {"segment length 1", Jpeg({Segment(0xFFE1, {}, 1)}), 330, 340, 0},
        {"APP1 TIFF without byte-order mark",
         Jpeg({App1("Exif", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0})}), 330, 332, 0},
        {"APP1 TIFF magic not 42", Jpeg({App1("Exif", Bytes{'I', 'I', 43, 0, 8, 0, 0, 0})}), 330,
         333, 0},
        {"EXIF TIFF file", ExifTiffFile(0, {}), 0, -1, 0},
        {"TIFF without EXIF IFD pointer", ExifTiffFile(34665, {}), 320, -1, 0},
        {"no ImageWidth", ExifTiffFile(256, {}), 322, -1, 0},
        {"no ImageLength", ExifTiffFile(257, {}), 323, -1, 0},
        {"no BitsPerSample", ExifTiffFile(258, {}), 324, -1, 0},
        {"Compression 5", ExifTiffFile(259, {5}), 325, -1, 0},
        {"Compression 6", ExifTiffFile(259, {6}), 0, -1, 0},
        {"PhotometricInterpretation 1", ExifTiffFile(262, {1}), 326, -1, 0},
        {"no StripOffsets", ExifTiffFile(273, {}), 326, -1, 0},
        {"SamplesPerPixel 1", ExifTiffFile(277, {1}), 329, -1, 0},
        {"RowsPerStrip 0", ExifTiffFile(278, {0}), 328, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQoroExifTag tag;
        EXPECT_EQ(tag.ReadMemory(c.data.data(), int(c.data.size()), 0), c.result);
        // The warning is separate from the result: a second EXIF segment leaves the result at 0
        // and only records 363.
        EXPECT_EQ(tag.Data().m_warning, c.warning);
        if (c.walk >= 0) {
            CQoroExifData data;
            CQoroMemoryStream s(c.data.data(), int(c.data.size()), "rb");
            EXPECT_EQ(data.ReadJpeg(s), c.walk);
        }
    }
    // The first APP1 segment's data is the one read.
    CQoroExifTag two;
    // Only the first segment's IFD0 has entry 34665, so finding it shows which of the two was
    // kept.
    const Bytes twoApp1 = Jpeg({App1("Exif", tiff), App1("Exif", noPointer)});
    two.ReadMemory(twoApp1.data(), int(twoApp1.size()), 0);
    EXPECT_NE(two.FindMainTag(34665), nullptr);
}

TEST(QoroExifParse, ArgumentsAndFormats) {
    CQoroExifTag tag;
    const uint8_t byte = 0;
    EXPECT_EQ(test::CodeOf([&] { tag.ReadMemory(&byte, 1, 2); }), 398);
    EXPECT_EQ(test::CodeOf([&] { tag.ReadMemory(nullptr, 1, 0); }), 307);
    EXPECT_EQ(test::CodeOf([&] { tag.ReadMemory(&byte, 0, 0); }), 3);
    EXPECT_EQ(tag.ReadMemory(&byte, 0, 1), 3);  // mode 1 returns what it meets
    EXPECT_EQ(test::CodeOf([&] { tag.GetDataSize(1); }), 399);
    uint8_t out[300];
    EXPECT_EQ(test::CodeOf([&] { tag.ExportData(out, 300, 1, 1, 1); }), 399);
    EXPECT_EQ(test::CodeOf([&] { tag.ExportData(nullptr, 300, 1, 1, 0); }), 307);
    // The tag has read nothing, so its default block needs 168 bytes and 150 fall short.
    EXPECT_EQ(test::CodeOf([&] { tag.ExportData(out, 150, 1, 1, 0); }), 26);  // too small
    EXPECT_EQ(test::CodeOf([&] { tag.ReadFile(nullptr); }), 307);
    const test::Failure missing = test::FailureOf([&] { tag.ReadFile("/nonexistent/x.jpg"); });
    EXPECT_EQ(missing.code, 1);
    // A failure to open a file carries the path as its message.
    EXPECT_EQ(missing.message, "/nonexistent/x.jpg");
}

TEST(QoroExifParse, FromAFile) {
    test::ScratchFolder dir;
    const CameraJpeg camera = MakeCameraJpeg(false);
    const std::string path = dir.Path("camera.jpg");
    test::WriteAll(path, camera.file);
    CQoroExifTag tag;
    EXPECT_EQ(tag.ReadFile(path.c_str()), 0);
    EXPECT_EQ(tag.Data().m_thumbnail.Size(), camera.thumbnail.size());
    const std::string tiffPath = dir.Path("exif.tif");
    test::WriteAll(tiffPath, ExifTiffFile(277, {1}));
    CQoroExifTag tiff;
    // The same image checks apply to a file as to memory, so a returned code here is not a stream
    // failure.
    EXPECT_EQ(tiff.ReadFile(tiffPath.c_str()), 329);
}

TEST(QoroTagIo, ByteOrderAndAsciiOnWrite) {
    // A big-endian SHORT 1 reads as 1 and is written 01 00 00 00 in its field.
    std::vector<zt::TiffItem> items(1);
    items[0].entries = {zt::shortValue(296, {1}), zt::rawValue(7, 4, 1, 0x01020304)};
    Bytes mm = zt::buildTiff(items, {0}, 0, true);
    CQoroTiffTag tiff;
    ASSERT_EQ(tiff.ReadMemory(mm.data(), int(mm.size())), 0);
    EXPECT_EQ(LongOf(tiff.FindTag(0, 296)), 1);
    EXPECT_EQ(LongOf(tiff.FindTag(0, 7)), 0x01020304);
    uint8_t out[12] = {};
    CQoroMemoryStream s(out, 12, "wb");
    uint32_t position = 100;
    // The value fits the entry's four bytes, so nothing goes behind the directory and position,
    // the place for the next longer value, stays at 100. In want, 28 01 is tag 296 (0x0128).
    EXPECT_EQ(WriteEntry(s, *tiff.FindTag(0, 296), false, 0, &position), 0);
    const uint8_t want[12] = {0x28, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(out, want, 12), 0);
    EXPECT_EQ(position, 100u);

    // Written big-endian, each value's bytes are reversed by its unit; the entry is unchanged.
    CQoroTagDirectory mmd;
    const uint16_t shorts[2] = {0x0102, 0x0304};
    const uint32_t ratio[2] = {0x01020304, 0x05060708};
    mmd.SetTag(258, kQoroShort, 2, shorts);
    mmd.SetTag(282, kQoroRational, 1, ratio);
    uint8_t mmOut[64] = {};
    CQoroMemoryStream mmStream(mmOut, sizeof mmOut, "wb");
    uint32_t mmEnd = 0;
    // Two entries make a directory of 2 + 24 + 4 = 30 bytes. The two shorts sit in the first
    // entry's field at 2 + 8 = 10, and the rational goes to offset 30. Swapping works per unit, 2
    // bytes for a SHORT and 4 for each half of a RATIONAL. Turning a whole field around instead
    // would also exchange the two shorts.
    EXPECT_EQ(WriteIfd(mmStream, mmd, true, 0, &mmEnd, 0), 0);
    const uint8_t wantShorts[4] = {1, 2, 3, 4};
    const uint8_t wantRatio[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(std::memcmp(mmOut + 2 + 8, wantShorts, 4), 0);
    EXPECT_EQ(std::memcmp(mmOut + 30, wantRatio, 8), 0);
    EXPECT_EQ(mmd.Find(258)->GetShorts()[0], 0x0102);

    // An ASCII value without its NUL is written with the last byte zero, in the field or not.
    CQoroTagDirectory d;
    d.SetTag(305, kQoroAscii, 4, "ABCD");
    d.SetTag(306, kQoroAscii, 6, "ABCDEF");
    uint8_t ifd[64];
    // With 0xEE in the buffer beforehand, a zero found at the end of a string must have been put
    // there by the writer.
    std::memset(ifd, 0xEE, sizeof ifd);
    CQoroMemoryStream w(ifd, sizeof ifd, "wb");
    uint32_t end = 0;
    EXPECT_EQ(WriteIfd(w, d, false, 0, &end, 0), 0);
    EXPECT_EQ(end, d.GetByteSize());
    EXPECT_EQ(std::memcmp(ifd + 2 + 8, "ABC\0", 4), 0);
    EXPECT_EQ(std::memcmp(ifd + 30, "ABCDE\0", 6), 0);

    // Multi-value round trip in both byte orders through the typed readers.
    for (bool be : {false, true}) {
        std::vector<zt::TiffItem> many(1);
        many[0].entries = {zt::shortValue(258, {8, 16, 0xFFFF}), zt::srationalValue(37380, -3, 10),
                           zt::longValue(273, {1, 0xFFFFFFFF})};
        const Bytes data = zt::buildTiff(many, {0}, 0, be);
        CQoroTiffTag t;
        ASSERT_EQ(t.ReadMemory(data.data(), int(data.size())), 0);
        int32_t v[4] = {};
        // 0xFFFF must come back as 65535, so SHORT is not sign-extended, whereas the -3 of the
        // SRATIONAL must keep its sign. A rational gives two numbers for a count of 1.
        t.FindTag(0, 258)->GetValues(v);
        EXPECT_EQ(v[2], 0xFFFF);
        t.FindTag(0, 37380)->GetValues(v);
        EXPECT_EQ(v[0], -3);
        EXPECT_EQ(v[1], 10);
        EXPECT_EQ(t.FindTag(0, 273)->GetLongs()[1], 0xFFFFFFFFu);
    }
    // An entry that cannot be written.
    CQoroTagDirectory bad;
    auto entry = std::make_unique<CQoroTagEntry>();
    // Set accepts a type it has no size for, and the fault surfaces only on writing: 377 for the
    // single entry, 378 for the directory that holds it.
    entry->Set(1, 13, 1, "x");
    bad.Insert(std::move(entry));
    CQoroMemoryStream b(ifd, sizeof ifd, "wb");
    EXPECT_EQ(WriteEntry(b, *bad.Find(1), false, 0, &position), 377);
    EXPECT_EQ(WriteIfd(b, bad, false, 0, &end, 0), 378);
}

// ---- hostile input ----

std::atomic<size_t> g_largest{0};
std::atomic<bool> g_tracking{false};
#if defined(__SANITIZE_ADDRESS__)
// Keeps the maximum without a lock. When another thread changes g_largest first,
// compare_exchange_weak loads the new value into seen, and the loop ends as soon as that value is
// at least size.
void OnMalloc(const volatile void*, size_t size) {
    if (!g_tracking) return;
    size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}
void OnFree(const volatile void*) {}
#endif

// The largest allocation the call makes (0 when this build cannot watch allocations).
size_t LargestAllocation(const std::function<void()>& call) {
#if defined(__SANITIZE_ADDRESS__)
    // The static local installs the hooks on the first call only. After that, g_tracking decides
    // whether an allocation counts.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    (void)installed;
#endif
    // The maximum is cleared before tracking starts, so allocations made earlier cannot leak into
    // the result. Whatever the callable allocates counts, including work done by the test macros
    // inside it.
    g_largest = 0;
    g_tracking = true;
    call();
    g_tracking = false;
    return g_largest;
}

TEST(QoroTagIoHostile, DirectoryChainsEnd) {
    // IFD0 whose next offset is itself, and IFD0 -> IFD1 -> IFD0.
    Out self;
    // A directory with one entry takes 2 + 12 + 4 = 18 bytes, so the one at 8 ends at 26. Here its
    // next offset leads back to 8; in pair it leads on to 26, and the second directory returns to
    // 8. The reader has to remember the offsets it has visited, or neither chain would end.
    self.text("II").u16(42).u32(8).u16(1).entry(256, 3, 1, 16).u32(8);
    Out pair;
    pair.text("II").u16(42).u32(8).u16(1).entry(256, 3, 1, 16).u32(26);
    pair.u16(1).entry(257, 3, 1, 9).u32(8);
    CQoroTiffTag a, b;
    EXPECT_EQ(a.ReadMemory(self.b.data(), int(self.b.size())), 0);
    EXPECT_EQ(a.GetDirectoryCount(), 1);
    EXPECT_EQ(b.ReadMemory(pair.b.data(), int(pair.b.size())), 0);
    EXPECT_EQ(b.GetDirectoryCount(), 2);
    EXPECT_NE(b.FindTag(1, 257), nullptr);

    CQoroExifTag exif;
    EXPECT_EQ(exif.ReadMemory(self.b.data(), int(self.b.size()), 1), 0);
    // IFD0 reached again through its own next offset must not be taken for IFD1, or its entries
    // would appear in both sets.
    EXPECT_TRUE(exif.Data().m_setB.m_main.Empty());
    // An EXIF pointer back to IFD0 is not read as the EXIF directory.
    Out back;
    back.text("II").u16(42).u32(8).u16(1).entry(34665, 4, 1, 8).u32(0);
    CQoroExifTag loop;
    EXPECT_EQ(loop.ReadMemory(back.b.data(), int(back.b.size()), 1), 0);
    EXPECT_TRUE(loop.Data().m_setA.m_exif.Empty());
}

TEST(QoroTagIoHostile, OversizedEntriesAreSkippedBeforeAllocation) {
    Out o;
    o.text("II").u16(42).u32(8).u16(4);
    o.entry(256, 3, 1, 16);
    // 0x40000000 values of 4 bytes are 0x100000000 bytes, which is 0 in 32-bit arithmetic and
    // would pass for a tiny value. The size has to be computed in 64 bits before it is compared.
    o.entry(271, 4, 0x40000000, 8);  // 4 GiB of LONG: beyond 31 bits
    o.entry(272, 4, 0x01000000, 8);  // 64 MiB of LONG: beyond the data
    o.entry(273, 99, 1, 0);          // unknown type
    o.u32(0);
    CQoroTiffTag tag;
    const size_t largest =
        LargestAllocation([&] { EXPECT_EQ(tag.ReadMemory(o.b.data(), int(o.b.size())), 0); });
    // The limit of 1 MiB lies far below the 64 MiB that entry 272 asks for, yet leaves room for
    // ordinary small allocations. In a build without the hooks the result is 0 and this check
    // passes by itself.
    EXPECT_LT(largest, size_t(1) << 20);
    EXPECT_NE(tag.FindTag(0, 256), nullptr);
    EXPECT_EQ(tag.FindTag(0, 271), nullptr);
    EXPECT_EQ(tag.FindTag(0, 272), nullptr);
    EXPECT_EQ(tag.FindTag(0, 273), nullptr);
    CQoroMemoryStream s(o.b.data(), int(o.b.size()), "rb");
    CQoroTagEntry e;
    // Entries start at 10, after the 8-byte header and the 2-byte count, so 10 + 12 is entry 271
    // and 10 + 36 is entry 273. ReadEntry reports the bad entry with 376, whereas the directory
    // reader drops it and carries on.
    EXPECT_EQ(ReadEntry(s, e, false, 10 + 12), 376);
    EXPECT_EQ(ReadEntry(s, e, false, 10 + 36), 376);
}

TEST(QoroTagIoHostile, ThumbnailRangesOutsideTheBlock) {
    // The block is only 66 bytes long. In the first case offset plus length is 0x10 when cut to 32
    // bits, which looks like an end inside the block, so the sum needs more than 32 bits. A range
    // that does not fit costs only the thumbnail, and the read still returns 0.
    struct Case {
        const char* name;
        uint32_t offset, length;
    } cases[] = {{"wraps in 32 bits", 0xFFFFFFF0u, 0x20},
                 {"past the end", 40, 1000},
                 {"offset past the end", 5000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Out o;
        o.text("II").u16(42).u32(8).u16(1).entry(34665, 4, 1, 26).u32(26);
        o.u16(2).entry(513, 4, 1, c.offset).entry(514, 4, 1, c.length).u32(0);
        o.text("0123456789");
        CQoroExifTag tag;
        EXPECT_EQ(tag.ReadMemory(o.b.data(), int(o.b.size()), 1), 0);
        EXPECT_FALSE(tag.Data().HasThumbnail());
    }
}

TEST(QoroTagIoHostile, TruncatedDirectoriesStopWithTheStreamCode) {
    Out o;
    // The count promises five entries but the data ends after two, at byte 34. Running out of data
    // gives 16 from a memory stream and 11 from a file, and the file's failure also names the
    // path.
    o.text("II").u16(42).u32(8).u16(5).entry(256, 3, 1, 16).entry(257, 3, 1, 8);  // 3 missing
    CQoroExifTag memory;
    EXPECT_EQ(test::CodeOf([&] { memory.ReadMemory(o.b.data(), int(o.b.size()), 0); }), 16);
    CQoroExifTag mode1;
    EXPECT_EQ(mode1.ReadMemory(o.b.data(), int(o.b.size()), 1), 16);
    test::ScratchFolder dir;
    const std::string path = dir.Path("short.tif");
    test::WriteAll(path, o.b);
    CQoroExifTag file;
    const test::Failure f = test::FailureOf([&] { file.ReadFile(path.c_str()); });
    EXPECT_EQ(f.code, 11);
    EXPECT_EQ(f.message, path);
    // A failed parse keeps what it read.
    EXPECT_NE(file.FindMainTag(257), nullptr);
    CQoroTiffTag tiff;
    EXPECT_EQ(test::CodeOf([&] { tiff.ReadMemory(o.b.data(), int(o.b.size())); }), 16);
    // A JPEG cut inside a segment.
    Bytes cut = Jpeg({App1("Exif", MinimalExifTiff())});
    // Twelve bytes are the two of the EOI marker and the last ten of the segment, so the APP1
    // length now reaches beyond the data.
    cut.resize(cut.size() - 12);
    CQoroExifTag jpeg;
    EXPECT_EQ(test::CodeOf([&] { jpeg.ReadMemory(cut.data(), int(cut.size()), 0); }), 16);
}

TEST(QoroTagIo, TiffHeaderCodes) {
    const Bytes notTiff = {'B', 'M', 0, 0, 0, 0, 0, 0};
    const Bytes magic = {'M', 'M', 0, 43, 0, 0, 0, 8};
    CQoroTiffTag tag;
    // The same header faults have two sets of codes: 372 and 373 from CQoroTiffTag, 332 and 333
    // from ReadTiffStructure, which fills the EXIF sets. The second header is big-endian, so its
    // 0, 43 reads as 43 and fails on the magic number, not on the byte-order mark.
    EXPECT_EQ(tag.ReadMemory(notTiff.data(), int(notTiff.size())), 372);
    EXPECT_EQ(tag.ReadMemory(magic.data(), int(magic.size())), 373);
    CQoroExifData data;
    CQoroMemoryStream a(notTiff.data(), int(notTiff.size()), "rb");
    EXPECT_EQ(ReadTiffStructure(a, data.m_setA, data.m_setB), 332);
    CQoroMemoryStream b(magic.data(), int(magic.size()), "rb");
    EXPECT_EQ(ReadTiffStructure(b, data.m_setA, data.m_setB), 333);
}

}  // namespace
}  // namespace qoro
