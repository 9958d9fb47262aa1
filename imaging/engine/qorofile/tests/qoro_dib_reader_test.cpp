/*
 * Builds small bitmaps byte by byte in memory and checks the rows, header facts and error codes
 * that the DIB and BMP readers give for them. A BitmapLayout describes an image, Bitmap turns it
 * into a file, and ReadAllRows takes a reader through open, header and frame in that order. Mode 0
 * delivers unpadded RGB rows from the top, while mode 1 delivers bitmap layout: bottom row first,
 * blue byte first, rows padded to 4 bytes. The last test runs a reader and a DIB writer as a band
 * chain instead.
 */
#include "qorofile/qoro_dib_reader.h"

#include <gtest/gtest.h>

#include <climits>

#include "fake_formats.h"
#include "qorofile/qoro_dib_writer.h"
#include "qorofile/qoro_file.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"
#include "test_util.h"

namespace qoro::test {
namespace {

// Bitmap fields are stored low byte first. Shifting the value out gives that order on any machine.
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The defaults describe an uncompressed 24-bit image of 2 x 2 without pixels. Nothing keeps the
// fields consistent with the palette and pixel bytes, which lets the refusal test build
// contradictory files.
struct BitmapLayout {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    // 0 stands for the full palette of the bit depth, so the 4-bit layout below leaves it at 0 and
    // supplies 16 entries.
    uint32_t coloursUsed = 0;
    Bytes palette;  // 4 bytes an entry
    Bytes pixels;
};

// The info header, palette and pixels; with a file header in front for a BMP.
Bytes Bitmap(const BitmapLayout& s, bool bmp) {
    Bytes b;
    if (bmp) {
        b.push_back('B');
        b.push_back('M');
        Put32(b, 0);
        Put32(b, 0);
        Put32(b, 0);  // pixel offset 0: after the header and palette
    }
    Put32(b, 40);
    // A negative height marks a top-down bitmap and is stored in two's complement: -2 becomes FE
    // FF FF FF.
    Put32(b, uint32_t(s.width));
    Put32(b, uint32_t(s.height));
    Put16(b, 1);
    Put16(b, s.bits);
    Put32(b, s.compression);
    Put32(b, s.imageSize);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, s.coloursUsed);
    Put32(b, 0);
    b.insert(b.end(), s.palette.begin(), s.palette.end());
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

// Grey levels: entry i is (i, i, i) in B G R order, with the blue byte raised by 1 so that the
// channel order shows.
Bytes GreyPalette(int entries) {
    Bytes p;
    for (int i = 0; i < entries; ++i) {
        // The blue byte wraps at the end of a full palette: entry 255 has red and green 255 but
        // blue 0.
        p.push_back(uint8_t(i + 1));
        p.push_back(uint8_t(i));
        p.push_back(uint8_t(i));
        p.push_back(0);
    }
    return p;
}

Bytes ReadAllRows(CQoroDibReader& reader, const Bytes& file, CQoroImageInfo* info = nullptr) {
    reader.OpenMemory(file.data(), uint32_t(file.size()));
    CQoroImageInfo own;
    CQoroImageInfo& d = info ? *info : own;
    reader.ReadHeader(d);
    // The buffer can be sized only after ReadHeader, since the frame size depends on the
    // dimensions and bit depth found there.
    Bytes out(reader.GetFrameBytes());
    reader.ReadFrame(out.data());
    return out;
}

TEST(QoroDibReader, DeliversRowsInEitherLayout) {
    // 24-bit, 2 x 2, bottom-up: stored row 0 is the bottom row; pad bytes 0xEE.
    BitmapLayout rgb;
    // Two pixels take 6 bytes and are padded to 8. The non-zero pads prove that mode 1 clears them
    // rather than copying them.
    rgb.pixels = {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE};
    BitmapLayout topDown = rgb;
    topDown.height = -2;
    BitmapLayout grey;
    grey.width = 3;
    grey.bits = 8;
    grey.coloursUsed = 4;
    grey.palette = GreyPalette(4);
    // Three one-byte indices and a pad per row. In mode 1 they expand to 9 bytes, padded to 12,
    // and index 2 becomes 3, 2, 2 with blue first.
    grey.pixels = {0, 1, 2, 0, 3, 3, 3, 0};
    BitmapLayout nibbles;
    nibbles.width = 3;
    nibbles.height = 1;
    nibbles.bits = 4;
    nibbles.palette = GreyPalette(16);
    // The nibbles give indices 1, 2, 3, and the low half of 0x30 lies beyond the width of 3. Index
    // 1 appears as 1, 1, 2 in RGB order.
    nibbles.pixels = {0x12, 0x30, 0, 0};
    BitmapLayout mono;
    mono.width = 3;
    mono.height = 1;
    mono.bits = 1;
    mono.palette = GreyPalette(2);
    // 0xA0 is 1010 0000 in binary, so the three pixels use entries 1, 0 and 1.
    mono.pixels = {0xA0, 0, 0, 0};

    struct Case {
        const char* name;
        BitmapLayout layout;
        int mode;
        Bytes rows;
    } cases[] = {
        {"24-bit bottom-up as RGB, top row first",
         rgb,
         0,
         {13, 12, 11, 16, 15, 14, 3, 2, 1, 6, 5, 4}},
        {"24-bit bottom-up in bitmap layout, pads cleared",
         rgb,
         1,
         {1, 2, 3, 4, 5, 6, 0, 0, 11, 12, 13, 14, 15, 16, 0, 0}},
        {"top-down in bitmap layout starts with its last stored row",
         topDown,
         1,
         {11, 12, 13, 14, 15, 16, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
        {"8-bit palette in bitmap layout: rows of 12", grey, 1, {1, 0, 0, 2, 1, 1, 3, 2,
                                                                 2, 0, 0, 0, 4, 3, 3, 4,
                                                                 3, 3, 4, 3, 3, 0, 0, 0}},
        {"4-bit, high nibble first", nibbles, 0, {1, 1, 2, 2, 2, 3, 3, 3, 4}},
        {"1-bit, top bit first", mono, 0, {1, 1, 2, 0, 0, 1, 1, 1, 2}},
    };
    for (const Case& c : cases) {
        // The same rows are expected with and without the file header, so the header must not
        // affect the result beyond being skipped.
        for (bool bmp : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (bmp ? " (BMP)" : " (DIB)"));
            std::unique_ptr<CQoroDibReader> reader = bmp ? std::make_unique<CQoroBmpReader>(c.mode)
                                                         : std::make_unique<CQoroDibReader>(c.mode);
            CQoroImageInfo info;
            EXPECT_EQ(ReadAllRows(*reader, Bitmap(c.layout, bmp), &info), c.rows);
            EXPECT_EQ(info.m_type, c.mode == 1 ? kQoroTypeDibRows : kQoroTypeRgb8);
            EXPECT_EQ(info.m_height, std::abs(c.layout.height));
            EXPECT_TRUE(QoroTagIsKind(info.m_attribute, "BMP"));
        }
    }
}

TEST(QoroDibReader, DecodesRunLengthDataInsideTheImageOnly) {
    BitmapLayout rle8;
    rle8.width = 4;
    rle8.height = 2;
    rle8.bits = 8;
    rle8.compression = 1;
    rle8.palette = GreyPalette(256);
    // Row 0: a run of 3 x 5, end of line; row 1: an absolute run 7 8 9 (padded), end of bitmap.
    rle8.pixels = {3, 5, 0, 0, 0, 3, 7, 8, 9, 0, 0, 1};
    BitmapLayout rle4 = rle8;
    rle4.bits = 4;
    rle4.compression = 2;
    rle4.palette = GreyPalette(16);
    // Row 0: 4 pixels alternating 1 and 2; row 1: absolute 3 4 5; end of bitmap.
    rle4.pixels = {4, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1};
    BitmapLayout hostile = rle8;
    // Runs past the row end, a move far out, an absolute run past the data: nothing outside.
    hostile.pixels = {255, 9, 0, 2, 200, 200, 0, 250, 1, 2};

    struct Case {
        const char* name;
        BitmapLayout layout;
        Bytes rows;  // mode 0, top row first: stored row 1 first
    } cases[] = {
        {"RLE8 with image size 0 decodes to the end of the file",
         rle8,
         {7, 7, 7, 8, 8, 8, 9, 9, 9, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 0, 0, 0}},
        {"RLE4", rle4, {3, 3, 3, 4, 4, 4, 5, 5, 5, 0, 0, 0, 1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2}},
        {"hostile runs and moves", hostile, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                             9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQoroDibReader reader(0);
        Bytes rows = ReadAllRows(reader, Bitmap(c.layout, false));
        // Palette entries put blue one above red and green; compare the red byte of each pixel.
        Bytes reds;
        for (size_t i = 0; i < rows.size(); i += 3) {
            // Takes red once and green twice and leaves out blue: index 5 is delivered as 5, 5, 6
            // and becomes 5, 5, 5 as in the expected rows.
            reds.push_back(rows[i]);
            reds.push_back(rows[i + 1]);
            reds.push_back(rows[i + 1]);
        }
        EXPECT_EQ(reds, c.rows);
    }
}

TEST(QoroDibReader, RefusesWhatItCannotRead) {
    BitmapLayout base;
    // Exactly the 16 bytes a 2 x 2 image of 24 bits needs, so the base itself is readable and each
    // case fails only through its own change.
    base.pixels = Bytes(16, 0);
    auto with = [&](auto change) {
        BitmapLayout s = base;
        change(s);
        return Bitmap(s, true);
    };
    Bytes notBm = Bitmap(base, true);
    notBm[0] = 'X';
    BitmapLayout manyColours;
    manyColours.width = 1;
    manyColours.height = 1;
    manyColours.bits = 8;
    manyColours.coloursUsed = 300;
    manyColours.palette = GreyPalette(300);
    // One pixel with index 255 and three pads. The pixels follow all 300 palette entries: a reader
    // that skipped only 256 would take the first byte of entry 256 as the index, which is 1, and
    // deliver 1, 1, 2.
    manyColours.pixels = {255, 0, 0, 0};

    struct Case {
        const char* name;
        Bytes file;
        int code;
    } cases[] = {
        {"compression 3", with([](BitmapLayout& s) { s.compression = 3; }), kQoroErrDibCompression},
        {"16 bits", with([](BitmapLayout& s) { s.bits = 16; }), kQoroErrDibBitCount},
        {"32 bits", with([](BitmapLayout& s) { s.bits = 32; }), kQoroErrDibBitCount},
        {"width 0", with([](BitmapLayout& s) { s.width = 0; }), kQoroErrDibSize},
        {"height 0", with([](BitmapLayout& s) { s.height = 0; }), kQoroErrDibSize},
        {"height INT_MIN", with([](BitmapLayout& s) { s.height = INT32_MIN; }), kQoroErrDibSize},
        {"above 2^31 bytes", with([](BitmapLayout& s) { s.width = 40000, s.height = 40000; }),
         kQoroErrDibSize},
        {"no RLE data", with([](BitmapLayout& s) {
             // The palette is complete and only the run-length data is absent, so the refusal
             // comes from the empty data and not from a short palette.
             s.bits = 8, s.compression = 1, s.palette = GreyPalette(256), s.pixels.clear();
         }),
         kQoroErrDibCompression},
        {"not BM", notBm, kQoroErrNoBmMark},
        {"pixels missing", with([](BitmapLayout& s) { s.pixels.resize(10); }), kQoroErrReadPastEnd},
        {"more than 256 colours: the first 256 kept", Bitmap(manyColours, true), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQoroBmpReader reader(0);
        Bytes rows;
        // An error leaves rows empty because the assignment never happens, so the rows are
        // compared only in the case that expects 0.
        EXPECT_EQ(CodeOf([&] { rows = ReadAllRows(reader, c.file); }), c.code);
        if (c.code == 0) {
            EXPECT_EQ(rows, (Bytes{255, 255, 0}));
        }
    }
    CQoroDibReader reader(1);
    EXPECT_EQ(CodeOf([&] { reader.OpenMemory(nullptr, 4); }), kQoroErrNullPointer);
    // The factory opens the file at once, so a bad path fails here and not at the first read.
    EXPECT_EQ(CodeOf([] { CreateBmpFileReader("/nonexistent/in.bmp", kQoroTypeRgb8); }),
              kQoroErrFileOpen);
}

TEST(QoroDibReader, BandRunThroughADibWriterGivesTheBitmapBack) {
    BitmapLayout layout;
    layout.width = 3;
    layout.height = 3;
    // A row is 9 pixel bytes and 3 zero pads. The pixel bytes rise from 1 to 33 without repeating,
    // so swapped rows or channels would show, and the zero pads match what the reader delivers.
    for (int i = 0; i < 36; ++i) layout.pixels.push_back(uint8_t(i % 12 < 9 ? i + 1 : 0));
    const Bytes dib = Bitmap(layout, false);
    auto reader = CreateDibReader(dib.data(), uint32_t(dib.size()), kQoroTypeDibRows);
    EXPECT_TRUE(reader->IsBandCapable());
    Bytes out(dib.size() + 8, 0xEE);
    auto writer = CreateDibWriter(out.data(), uint32_t(out.size()));
    // The link is made before the chain starts. The test keeps ownership of the writer through its
    // own pointer, so the writer has to outlive the chain.
    reader->SetNext(writer.get());
    CQoroLog log;
    CQoroImageInfo info;
    reader->StartBandChain(info, &log);
    reader->ExecuteBandChain(&log);
    reader->EndBandChain(&log);
    // Compares from byte 40 on, the pixels after the info header. The header fields and the 8
    // spare bytes at the end of the buffer are not compared.
    EXPECT_EQ(Bytes(out.begin() + 40, out.begin() + long(dib.size())),
              Bytes(dib.begin() + 40, dib.end()));
}

}  // namespace
}  // namespace qoro::test
