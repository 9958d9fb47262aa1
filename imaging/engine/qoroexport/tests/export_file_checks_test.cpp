// The file exports' format table and header checks, on files built byte by byte.
#include "export_file_checks.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "export_test_files.h"
#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"

namespace qoro {
namespace {

using test::Bytes;
using test::CodeOf;
using test::JpegBytes;

// Runs the header check on a buffer instead of a file: the path is null, and the data pointer and
// length take its place. CodeOf turns the outcome into a number, with 0 for a header that is
// accepted.
int CheckMemory(QoroFileFormat format, const Bytes& bytes, CQoroImageInfo& info) {
    return CodeOf([&] {
        QoroCheckImageHeader(format, {nullptr, bytes.data(), int(bytes.size())}, info);
    });
}

// A missing attribute gives the text "none", so a string comparison reports a plain mismatch
// instead of going through a null pointer.
const char* KindOf(const CQoroImageInfo& info) {
    return info.m_attribute ? info.m_attribute->GetKind() : "none";
}

// Start of scan and end of image after the headers, so that the EXIF walk finds its end.
Bytes Finish(JpegBytes j) {
    // The scan header names one component and the full coefficient range 0 to 0x3F. No coded data
    // follows, since the header checks do not decode a picture.
    return j.Segment(0xFFDA, {1, 1, 0, 0, 0x3F, 0}).Marker(0xFFD9).bytes;
}

// The whole text after the last dot has to match, so "x.jpgx" is unknown, and a dot in a folder
// name, as in "dir.jpg/file", does not count.
TEST(ExportFileFormat, ExtensionsAreMatchedWithoutRegardToCase) {
    const struct {
        const char* path;
        QoroFileFormat format;
    } cases[] = {
        {"X.JPG", QoroFileFormat::kJpeg},           {"a/b.c/photo.Jpeg", QoroFileFormat::kJpeg},
        {"p.jpe", QoroFileFormat::kJpeg},           {"scan.TIF", QoroFileFormat::kTiff},
        {"scan.tiff", QoroFileFormat::kTiff},       {"pic.BMP", QoroFileFormat::kBmp},
        {"pic.dib", QoroFileFormat::kBmp},          {"pic.Rle", QoroFileFormat::kBmp},
        {"a.", QoroFileFormat::kUnknown},           {"nodot", QoroFileFormat::kUnknown},
        {"x.jpgx", QoroFileFormat::kUnknown},       {"x.png", QoroFileFormat::kUnknown},
        {"dir.jpg/file", QoroFileFormat::kUnknown}, {"", QoroFileFormat::kUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(QoroFileFormatOfPath(c.path), c.format) << c.path;
    EXPECT_EQ(QoroFileFormatOfPath(nullptr), QoroFileFormat::kUnknown);
    CQoroImageInfo info;
    // The result is 2008 and not 1, the code for a file that cannot be opened, so the format is
    // refused before the path matters.
    EXPECT_EQ(CodeOf([&] { QoroCheckImageHeader(QoroFileFormat::kUnknown, {"a."}, info); }), 2008);
}

// The codes separate the ways a walk can fail: 2005 for bytes that do not form a marker, 2009 for
// a missing frame or one of an unsupported kind, 2011 for a side below 16 pixels and 16 for a
// buffer that runs out. The 16 x 16 row is the smallest size accepted.
TEST(ExportJpegCheck, MarkerWalkAndFrameFields) {
    // A plain JFIF header: the name with its zero, version 1.1, no density unit, density 1 x 1 and
    // no thumbnail.
    const Bytes app0{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    const struct {
        const char* name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"rgb frame", Finish(JpegBytes().Segment(0xFFE0, app0).Frame(0xFFC0, 8, 64, 48, 3)), 0},
        {"grey progressive frame", Finish(JpegBytes().Frame(0xFFC2, 8, 16, 16, 1)), 0},
        {"tables and restart markers skipped",
         Finish(JpegBytes()
                    .Segment(0xFFC4, {0})
                    .Segment(0xFFDD, {0, 4})
                    .Segment(0xFFDB, {0})
                    .Frame(0xFFCF, 8, 20, 20, 3)),
         0},
        {"no start of image", Bytes{0xFF, 0xD9, 0xFF, 0xC0}, 2005},
        {"value below a marker", JpegBytes().Segment(0xFFE0, app0).Marker(0xFFBF).bytes, 2005},
        {"scan before a frame header", Finish(JpegBytes().Segment(0xFFE0, app0)), 2009},
        {"end of image before a frame header", JpegBytes().Marker(0xFFD9).bytes, 2009},
        {"12-bit frame", Finish(JpegBytes().Frame(0xFFC1, 12, 64, 64, 3)), 2009},
        {"two components", Finish(JpegBytes().Frame(0xFFC0, 8, 64, 64, 2)), 2009},
        {"four components", Finish(JpegBytes().Frame(0xFFC0, 8, 64, 64, 4)), 2009},
        // Far more component specifications than any image has: read past, then refused.
        {"255 components", Finish(JpegBytes().Frame(0xFFC0, 8, 64, 64, 255)), 2009},
        {"15 pixels wide", Finish(JpegBytes().Frame(0xFFC0, 8, 15, 64, 3)), 2011},
        {"15 pixels high", Finish(JpegBytes().Frame(0xFFC0, 8, 64, 15, 3)), 2011},
        // 0xFFC8 is not a frame: skipped by its length, then the real frame is found.
        {"JPG extension marker skipped",
         Finish(JpegBytes().Segment(0xFFC8, {8, 0, 1, 0, 1, 3}).Frame(0xFFC0, 8, 32, 32, 3)), 0},
        // A length of 0 steps back onto the length bytes, which do not make a marker.
        {"segment length 0", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, 2005},
        {"ends inside the frame header", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0}, 16},
        {"ends inside the component list",
         [] {
             Bytes b = JpegBytes().Frame(0xFFC0, 8, 64, 64, 3).bytes;
             // Each component takes 3 bytes at the end of the frame segment, so dropping 2 leaves
             // the third component with its first byte alone. The declared length stays as it was,
             // and the reader must notice the missing data itself.
             b.resize(b.size() - 2);
             return b;
         }(),
         16},
    };
    for (const auto& c : cases) {
        // A fresh info for each row keeps the type and attribute of an earlier row from making a
        // later one pass.
        CQoroImageInfo info;
        EXPECT_EQ(CheckMemory(QoroFileFormat::kJpeg, c.bytes, info), c.code) << c.name;
        // Type and attribute are checked for accepted headers; rows that fail promise nothing
        // about info.
        if (c.code == 0) {
            EXPECT_EQ(info.m_type, kQoroTypeRgb8) << c.name;
            EXPECT_STREQ(KindOf(info), "JPEG") << c.name;
        }
    }
}

TEST(ExportJpegCheck, AParsedExifSegmentGivesTheExifAttribute) {
    CQoroImageInfo info;
    // The EXIF segment stands before the frame, so the walk has to keep what it parsed there until
    // the frame header supplies the size.
    const Bytes exif =
        Finish(JpegBytes().Segment(0xFFE1, test::ExifApp1Payload()).Frame(0xFFC0, 8, 640, 480, 3));
    ASSERT_EQ(CheckMemory(QoroFileFormat::kJpeg, exif, info), 0);
    EXPECT_EQ(info.m_width, 640);
    EXPECT_EQ(info.m_height, 480);
    // Fatal, because the cast below is valid only for an attribute of the EXIF kind.
    ASSERT_STREQ(KindOf(info), "EXIF");
    EXPECT_NE(static_cast<CQoroExifTag*>(info.m_attribute)->FindMainTag(0x010F), nullptr);

    // An APP1 segment that is not EXIF leaves the JPEG attribute.
    const Bytes xmp =
        Finish(JpegBytes().Segment(0xFFE1, {'h', 't', 't', 'p', 0}).Frame(0xFFC0, 8, 640, 480, 3));
    // The info from the EXIF case is reused on purpose: its old attribute must be replaced, not
    // left standing, when the new file has none.
    ASSERT_EQ(CheckMemory(QoroFileFormat::kJpeg, xmp, info), 0);
    EXPECT_STREQ(KindOf(info), "JPEG");
}

TEST(ExportJpegCheck, FilesThatCannotBeOpenedOrEndEarly) {
    test::ScratchFolder dir;
    CQoroImageInfo info;
    const std::string missing = dir.Path("missing.jpg"), shortFile = dir.Path("short.jpg");
    // Only the path is given here; the other members of the source become null and zero, which
    // selects reading from a file.
    EXPECT_EQ(CodeOf([&] { QoroCheckJpegHeader({missing.c_str()}, info); }), 1);
    // The file stops right after the frame's length of 17, which is 8 bytes plus 3 for each of
    // three components, so the first read inside the frame fails.
    test::WriteAll(shortFile, {0xFF, 0xD8, 0xFF, 0xC0, 0, 17});
    // A file that ends early gives 11, while a memory buffer that ends early gives 16.
    EXPECT_EQ(CodeOf([&] { QoroCheckJpegHeader({shortFile.c_str()}, info); }), 11);
}

// Rows change one field of a good RGB file at a time, apart from the LZW row, which changes four.
// A required field that is missing, or has a wrong type or count, gives 2007, and a readable but
// unsupported value gives 2009. PlanarConfiguration differs: as a RATIONAL it gives 2009.
TEST(ExportTiffCheck, FieldsTypesAndValues) {
    using test::RgbTiff;
    // A field is removed before it is added with another value, so that the directory does not
    // hold the same tag twice. The two large rows test limits: 0x80000000 is one more than an
    // int32 can hold, and 70000 x 70000 x 3 is 14,700,000,000 bytes, far above the 4,294,967,295
    // that 32 bits can count.
    const struct {
        const char* name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"rgb strips", RgbTiff(64, 48).Build(), 0},
        {"no optional fields", RgbTiff(64, 48).Remove(259).Remove(262).Remove(284).Build(), 0},
        {"LZW YCbCr planar",
         RgbTiff(64, 48)
             .Remove(259)
             .Remove(262)
             .Remove(277)
             .Remove(284)
             .Short(259, {5})
             .Short(262, {6})
             .Short(277, {3})
             .Short(284, {2})
             .Build(),
         0},
        {"not a TIFF", Bytes{'X', 'X', 42, 0, 8, 0, 0, 0}, 2007},
        {"no width", RgbTiff(64, 48).Remove(256).Build(), 2007},
        {"no length", RgbTiff(64, 48).Remove(257).Build(), 2007},
        {"no samples", RgbTiff(64, 48).Remove(277).Build(), 2007},
        {"no bits", RgbTiff(64, 48).Remove(258).Build(), 2007},
        {"two sample counts", RgbTiff(64, 48).Remove(277).Short(277, {3, 3}).Build(), 2007},
        {"width as RATIONAL", RgbTiff(64, 48).Remove(256).Rational(256, 64, 1).Build(), 2007},
        {"Compression as RATIONAL", RgbTiff(64, 48).Remove(259).Rational(259, 1, 1).Build(), 2007},
        {"Photometric as RATIONAL", RgbTiff(64, 48).Remove(262).Rational(262, 2, 1).Build(), 2007},
        {"PlanarConfiguration as RATIONAL", RgbTiff(64, 48).Remove(284).Rational(284, 1, 1).Build(),
         2009},
        {"16 bits", RgbTiff(64, 48).Remove(258).Short(258, {16, 16, 16}).Build(), 2009},
        {"four samples", RgbTiff(64, 48).Remove(277).Short(277, {4}).Build(), 2009},
        {"JPEG compression", RgbTiff(64, 48).Remove(259).Short(259, {7}).Build(), 2009},
        {"palette", RgbTiff(64, 48).Remove(262).Short(262, {3}).Build(), 2009},
        {"planar 3", RgbTiff(64, 48).Remove(284).Short(284, {3}).Build(), 2009},
        {"15 wide", RgbTiff(15, 48).Build(), 2011},
        {"width beyond int32", RgbTiff(0x80000000u, 48).Build(), 2009},
        {"buffers beyond 32 bits", RgbTiff(70000, 70000).Build(), 2009},
    };
    for (const auto& c : cases) {
        // As in the JPEG table, every row starts from an empty info.
        CQoroImageInfo info;
        EXPECT_EQ(CheckMemory(QoroFileFormat::kTiff, c.bytes, info), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_STREQ(KindOf(info), "TIFF") << c.name;
        }
    }
}

// A negative height marks rows stored from the top down, and the check reports its absolute value:
// -20 becomes 20, and -15 is refused as 15. INT32_MIN has no positive counterpart in 32 bits, so
// it must be caught before the sign is turned. A negative width has no such meaning and counts as
// too small.
TEST(ExportBmpCheck, HeadersAndSizes) {
    using test::BmpHeaders;
    const struct {
        const char* name;
        Bytes bytes;
        int code;
        // The expected m_height, compared for accepted rows alone; the 0 in the other rows is a
        // filler.
        int32_t height;
    } cases[] = {
        {"bottom-up", BmpHeaders(32, 20), 0, 20},
        {"top-down", BmpHeaders(32, -20), 0, 20},
        {"RLE8 compression value", BmpHeaders(32, 20, 24, 1), 0, 20},
        {"no BM",
         [] {
             Bytes b = BmpHeaders(32, 20);
             // Changing the first byte breaks the BM signature while every size and field after it
             // stays valid.
             b[0] = 'M';
             return b;
         }(),
         2006, 0},
        {"32 bits", BmpHeaders(32, 20, 32), 2009, 0},
        {"8 bits", BmpHeaders(32, 20, 8), 2009, 0},
        {"bit fields", BmpHeaders(32, 20, 24, 3), 2009, 0},
        {"two planes", BmpHeaders(32, 20, 24, 0, 2), 2009, 0},
        {"height INT_MIN", BmpHeaders(32, INT32_MIN), 2009, 0},
        {"15 wide", BmpHeaders(15, 20), 2011, 0},
        {"negative width", BmpHeaders(-32, 20), 2011, 0},
        {"15 high top-down", BmpHeaders(32, -15), 2011, 0},
        {"buffers beyond 32 bits", BmpHeaders(70000, 70000), 2009, 0},
        {"ends in the info header",
         [] {
             Bytes b = BmpHeaders(32, 20);
             // The file header takes 14 bytes and the info header 40, so 30 bytes leave the info
             // header with 16 of its 40.
             b.resize(30);
             return b;
         }(),
         16, 0},
    };
    for (const auto& c : cases) {
        CQoroImageInfo info;
        EXPECT_EQ(CheckMemory(QoroFileFormat::kBmp, c.bytes, info), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(info.m_height, c.height) << c.name;
            // Fatal, since the cast on the next line relies on the attribute being of the BMP
            // kind.
            ASSERT_STREQ(KindOf(info), "BMP") << c.name;
            EXPECT_NE(static_cast<CQoroBmpTag*>(info.m_attribute)->File(), nullptr);
        }
    }
}

}  // namespace
}  // namespace qoro
