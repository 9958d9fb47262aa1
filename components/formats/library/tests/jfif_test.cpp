/*
 * Encodes generated pictures as baseline JPEG in memory and checks the result as exact header
 * bytes, as padded component planes, and as pixels decoded again. The helpers carry most of the
 * flow: writeJfif turns a picture into a file by opening the writer, setting parameters, writing
 * the DIB and closing, and readJfif takes the file back to a picture. Pixel comparisons use a
 * minimum PSNR because the coding is lossy. The reader's density tests patch bytes of a written
 * file, so they depend on the header layout that the writer test fixes.
 */
#include "zopfmt/jfif.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "test_support.h"
#include "zopfmt/color_converter.h"
#include "zopfmt/jpeg_tables.h"

namespace zopfmt::test {
namespace {

// The defaults give 4:2:0 with centred chroma and no restart markers. Positioning 1 means centred
// and 2 co-sited; scale is in 1/1024 of the base quantization tables.
struct WriteOptions {
    int16_t h = 2, v = 2, positioning = 1;
    int32_t scale = 108;  // the JFIF component's quality
    uint16_t interval = 0;
};

// Describes a bottom-up DIB; 40 is the size of the header structure, and the remaining fields stay
// zero. A negative height or another depth can be passed to build headers the writer must refuse.
ZopBitmapHeader headerFor(int width, int height, uint16_t bits = 24) {
    ZopBitmapHeader h{};
    h.size = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bitCount = bits;
    return h;
}

Bytes writeJfif(const Picture& picture, const WriteOptions& o = {}) {
    Exif_MakeTable::makeTables();
    const Bytes dib = toDIB(picture);
    MemoStream out;
    // A MemoStream does not grow, so its capacity is set well above the expected output: twice the
    // raw pixels, plus 4096 bytes so that the headers of a tiny picture also fit.
    out.initialize(uint32_t(dib.size() * 2 + 4096));
    JFIFWriter writer(out);
    EXPECT_EQ(writer.Open(), kOk);
    EXPECT_EQ(writer.SetYCCParams(o.h, o.v, o.positioning, nullptr), kOk);
    EXPECT_EQ(writer.SetImageScaleFactor(o.scale), kOk);
    writer.setRestartInterval(o.interval);
    const ZopBitmapHeader header = headerFor(picture.width, picture.height);
    EXPECT_EQ(writer.WriteDIB(&header, dib.data()), kOk);
    EXPECT_EQ(writer.Close(), kOk);
    return contents(out);
}

// Returns an empty Picture when opening or decoding fails. The reader's buffer begins with the
// 40-byte bitmap header, so the pixels are taken from behind it; the writer, by contrast, gets
// header and pixels separately.
Picture readJfif(const Bytes& jpeg) {
    MemoStream in;
    load(in, jpeg);
    JFIFReader reader(in);
    if (reader.Open()) return {};
    Bytes dib(reader.dibSize());
    if (reader.readDIB(dib.data(), uint32_t(dib.size()))) return {};
    return fromDIB(dib.data() + 40, reader.width(), reader.height());
}

TEST(JfifWriterTest, ByteLayout) {
    const Bytes jpeg = writeJfif(photoPicture(33, 17));
    // SOI and the APP0 segment, 20 bytes together. Version is at offset 11, the density unit at
    // 13, and the two densities at 14 and 16, high byte first.
    const Bytes head = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F',
                        0,    1,    2,    1,    0, 72, 0,   72,  0,   0};
    ASSERT_GT(jpeg.size(), head.size());
    EXPECT_EQ(Bytes(jpeg.begin(), jpeg.begin() + long(head.size())), head);
    // DQT: three tables, the standard's scaled by 108/1024 and limited to 1..255, zig-zag order.
    size_t at = head.size();
    ASSERT_EQ(jpeg[at + 1], 0xDB);
    // A segment length counts its own two bytes but not the marker. Each table is an id byte and
    // 64 entries.
    EXPECT_EQ(jpeg[at + 2] << 8 | jpeg[at + 3], 2 + 3 * 65);
    for (int n = 0; n < 3; ++n) {
        const uint8_t* t = jpeg.data() + at + 4 + 65 * n;
        EXPECT_EQ(t[0], n);
        const auto& base = n == 0 ? kLuminanceQuantTable : kChrominanceQuantTable;
        for (int k = 0; k < 64; ++k) {
            // Adding 512 before the shift rounds to nearest: 99 gives 11204 >> 10 = 10. A base of
            // 4 would give 0 and be raised to 1, because a quantizer step of zero is not allowed.
            EXPECT_EQ(t[1 + k], std::clamp((108 * base[k] + 512) >> 10, 1, 255)) << n << "," << k;
        }
    }
    EXPECT_EQ(jpeg[at + 5], 2);  // 16 becomes 2
    at += 2 + 2 + 3 * 65;
    ASSERT_EQ(jpeg[at + 1], 0xC4);
    const int dhtLength = jpeg[at + 2] << 8 | jpeg[at + 3];
    // Four Huffman tables, each with an id byte and 16 code-length counts, followed by 12 DC or
    // 162 AC symbols: 418 bytes in all. The second table therefore starts 17 + 12 = 29 bytes after
    // the first.
    EXPECT_EQ(dhtLength, 2 + 17 + 12 + 17 + 162 + 17 + 12 + 17 + 162);
    EXPECT_EQ(jpeg[at + 4], 0x00);
    EXPECT_EQ(jpeg[at + 4 + 29], 0x10);
    at += 2 + dhtLength;
    // Height comes before width. Luma has 2 x 2 sampling, and the three components use
    // quantization tables 0, 1 and 2, which is why three were written.
    const Bytes sof = {0xFF, 0xC0, 0, 17, 8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 2};
    EXPECT_EQ(Bytes(jpeg.begin() + long(at), jpeg.begin() + long(at + sof.size())), sof);
    at += sof.size();
    // Luma uses Huffman tables 0 and both chroma components tables 1; 0, 63, 0 is the full
    // coefficient range of a baseline scan.
    const Bytes sos = {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    EXPECT_EQ(Bytes(jpeg.begin() + long(at), jpeg.begin() + long(at + sos.size())), sos);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.back(), 0xD9);
    EXPECT_EQ(findMarker(jpeg, 0xDD), std::string::npos);  // no restart interval of its own
}

// The coded area around a 33 x 17 picture at 4:2:0 is 48 x 32; what lies outside the picture
// holds luma 165 and chroma 128.
TEST(JfifWriterTest, PaddingOutsideThePicture) {
    Exif_MakeTable::makeTables();
    const Picture picture = photoPicture(33, 17);
    Bytes dib = toDIB(picture);
    Image_RGB rgb;
    ASSERT_EQ(rgb.attach(dib.data(), 33, 17, Image_RGB::kDIB), kOk);
    std::unique_ptr<Image_ColorConverter> converter(
        Image_ColorConverter::dib2ycc(kDefaultCoefficients));
    ASSERT_EQ(converter->initialize(&rgb, 0, 0, 33, 17), kOk);
    Image_YCC strip(2, 2);
    strip.setPositioning(1);
    // One row of 16 x 16 coding units. The same strip is reused for both passes, so padding must
    // overwrite what the first pass left there.
    ASSERT_EQ(strip.create(48, 16), kOk);
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        // The converter keeps its own place in the picture: the same arguments deliver rows 0 to
        // 15 first and then the last row.
        ASSERT_EQ(converter->copy(&strip, 0, 0), kOk);
        converter->padImage(&strip);
        const int pictureRows = s == 0 ? 16 : 2;  // row 17 completes the last pair
        for (int y = 0; y < 16; ++y) {
            const uint8_t* row = strip.yPlane() + y * 48;
            // Width 33 is completed to 34 so that each chroma sample has a full pair; filler
            // starts after that.
            const int from = y < pictureRows ? 34 : 0;
            for (int x = from; x < 48; ++x) ASSERT_EQ(row[x], 165) << x << "," << y;
            // The pad column repeats the last luma of the pair's upper row.
            if (y < pictureRows) {
                EXPECT_EQ(row[33], strip.yPlane()[(y & ~1) * 48 + 32]);
            }
            if (y % 2) continue;
            // Chroma has half the resolution, so it is checked once per two luma rows, and its
            // filler starts at column 17 of 24.
            for (int x = from / 2; x < 24; ++x) {
                ASSERT_EQ(strip.cbPlane()[y / 2 * 24 + x], 128);
                ASSERT_EQ(strip.crPlane()[y / 2 * 24 + x], 128);
            }
        }
        if (s == 1) {
            // The picture's last row has no partner, so the row beneath it is a copy, pad column
            // included.
            EXPECT_EQ(0, std::memcmp(strip.yPlane() + 48, strip.yPlane(), 34));
        }
    }
    // The pixels belong to dib, so the image lets go of them before both leave scope.
    rgb.detach();
}

TEST(JfifWriterTest, FilesDecodeWithTheOracleAndOurselves) {
    ScratchDir dir;
    // Odd sizes force partial coding units. With restart_3 the 15 units of an 80 x 48 picture are
    // split into groups of three that cross the ends of rows, which hold five. A scale of 1024
    // uses the base tables unchanged, hence its coarser bound.
    const struct {
        const char* name;
        int width, height;
        WriteOptions options;
        double bound;  // PSNR against the source; the picture's hard colour edges cost chroma
    } cases[] = {
        {"420_centred", 97, 61, {}, 29},
        {"422_cosited", 64, 40, {2, 1, 2, 108, 0}, 30},
        {"444", 40, 33, {1, 1, 2, 108, 0}, 38},
        {"420_centred_odd", 35, 23, {2, 2, 1, 108, 0}, 28},
        // Both decoders take the chroma as centred, so co-sited chroma loses a little more.
        {"420_cosited_odd", 35, 23, {2, 2, 2, 108, 0}, 26},
        {"restart_3", 80, 48, {2, 2, 1, 108, 3}, 29},
        {"one_pixel", 1, 1, {}, 29},
        {"base_tables", 64, 64, {2, 2, 1, 1024, 0}, 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = photoPicture(c.width, c.height, 3);
        const Bytes jpeg = writeJfif(picture, c.options);
        // An independent decoder is measured against the source as well, so that matching errors
        // in our writer and reader cannot cancel out.
        const Picture theirs = djpeg(dir, jpeg);
        ASSERT_EQ(theirs.width, c.width);
        ASSERT_EQ(theirs.height, c.height);
        EXPECT_GE(psnr(theirs, picture), c.bound);
        EXPECT_GE(psnr(readJfif(jpeg), picture), c.bound);
    }
}

TEST(JfifWriterTest, RefusesBadParameters) {
    MemoStream out;
    out.initialize(4096);
    JFIFWriter writer(out);
    ASSERT_EQ(writer.Open(), kOk);
    EXPECT_EQ(writer.SetYCCParams(1, 2, 1, nullptr), kBadArgument);
    EXPECT_EQ(writer.SetYCCParams(2, 2, 3, nullptr), kBadArgument);
    // One zero denominator among the three coefficients is enough for refusal.
    const Image_Rational zero[3] = {{299, 1000}, {587, 0}, {114, 1000}};
    EXPECT_EQ(writer.SetYCCParams(2, 2, 1, zero), kBadArgument);
    EXPECT_EQ(writer.SetImageScaleFactor(0), kBadArgument);
    Bytes pixels(64 * 4);
    const ZopBitmapHeader deep = headerFor(8, 8, 32);
    EXPECT_EQ(writer.WriteDIB(&deep, pixels.data()), kBadArgument);
    const ZopBitmapHeader topDown = headerFor(8, -8);
    EXPECT_EQ(writer.WriteDIB(&topDown, pixels.data()), kBadArgument);
    // Open has already put out the two SOI bytes; the refused calls must add nothing, so
    // parameters are checked before any segment is written.
    EXPECT_EQ(out.size(), 2u);  // nothing but SOI
}

TEST(JfifReaderTest, DensityFromTheHeader) {
    const Bytes plain = writeJfif(photoPicture(16, 16));
    const auto patched = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        Bytes b = plain;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(offset));
        return b;
    };
    Bytes noApp0 = plain;
    // Bytes 2 to 19 are the whole APP0 segment, which leaves SOI directly followed by the tables.
    noApp0.erase(noApp0.begin() + 2, noApp0.begin() + 20);
    // Density counts only with a unit and a version above 1.0. The version_1_0 case sets 100 dots
    // per centimetre and still reports 72 per inch, as does unit 0, where 3 : 2 is merely a pixel
    // aspect ratio.
    const struct {
        const char* name;
        Bytes file;
        int unit, x, y;
    } cases[] = {
        {"as_written", plain, 1, 72, 72},
        {"dots_per_cm", patched(13, {2, 0, 100, 0, 100}), 2, 100, 100},
        {"version_1_0", patched(11, {1, 0, 2, 0, 100, 0, 100}), 1, 72, 72},
        {"aspect_only", patched(13, {0, 0, 3, 0, 2}), 1, 72, 72},
        {"no_app0", noApp0, 1, 72, 72},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoStream in;
        load(in, c.file);
        JFIFReader reader(in);
        ASSERT_EQ(reader.Open(), kOk);
        EXPECT_EQ(reader.densityUnit(), c.unit);
        EXPECT_EQ(reader.horizontalDensity(), c.x);
        EXPECT_EQ(reader.verticalDensity(), c.y);
        // Whatever the header says about density, the frame must still be found and its size read.
        EXPECT_EQ(reader.width(), 16);
    }
}

}  // namespace
}  // namespace zopfmt::test
