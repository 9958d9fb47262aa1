/*
 * Writes small TIFF pictures whose samples follow a formula, reads them back and compares them
 * with that same formula. WriteTiff turns a TiffLayout into a file, and Sample supplies both the
 * stored values and the expected ones, so no reference images are needed. The layouts go through
 * CQoroTiffReader from a file and from memory, where the header is read before the frame size is
 * asked for and the frame is decoded. Further tests use CreateTiffFileReader for whole images and
 * check the error codes of refused input.
 */
#include "qorofile/qoro_tiff_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "qorofile/qoro_file.h"
#include "qorotool/qoro_exception.h"
#include "test_util.h"

namespace qoro::test {
namespace {

// Five RGB pixels make 15 bytes a row, so a reader that padded 8-bit rows to 4 bytes would fail
// from row 1 on.
constexpr uint32_t kW = 5, kH = 3;

// Sample s of pixel (x, y) at the given depth.
uint32_t Sample(uint32_t x, uint32_t y, uint32_t s, int bits) {
    // Values wrap at 256: pixel (4, 2), sample 2 gives 160 + 140 + 40 + 3 = 343, stored as 87. At
    // 16 bits the byte is repeated in both halves (3 becomes 771, 0x0303), so keeping the high
    // byte gives the 8-bit sample back.
    const uint32_t v = x * 40 + y * 70 + s * 20 + 3;
    return bits == 16 ? (v & 0xFF) * 257 : v & 0xFF;
}

// The defaults describe an 8-bit contiguous uncompressed RGB strip file, so a case spells out
// members, in order, only as far as the last one that differs.
struct TiffLayout {
    const char* name;
    uint16_t bits = 8;
    uint16_t samples = 3;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    bool tiled = false;
};

// Writes the test picture with the samples, planes, compression and tiling that the layout names.
void WriteTiff(const std::string& path, const TiffLayout& s) {
    TIFF* out = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(out, TIFFTAG_PLANARCONFIG, s.planar);
    TIFFSetField(out, TIFFTAG_COMPRESSION, s.compression);
    // RGB accounts for three samples, so the fourth has to be declared; as unassociated alpha it
    // leaves the colours unmultiplied.
    if (s.samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(out, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff assumes 2 x 2 chroma subsampling for YCbCr unless told; 1, 1 keeps a full set of
    // samples for each pixel, as fill lays them out.
    if (s.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(out, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
    std::vector<uint16_t> map(256 * 3);
    if (s.photometric == PHOTOMETRIC_PALETTE) {
        // The map holds 256 reds, then 256 greens, then 256 blues, 16 bits each. Index 43 maps to
        // 43, 93 and 143 once narrowed, the values that the palette case expects.
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                map[size_t(c * 256 + i)] = uint16_t(((i + c * 50) & 0xFF) * 257);
        TIFFSetField(out, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    const uint32_t bytes = s.bits / 8;
    // Builds one row: plane -1 interleaves all samples of each pixel, while a plane number gives
    // that sample alone. For 16-bit RGB the row is 5 * 3 * 2 = 30 bytes, against 10 for one plane.
    auto fill = [&](std::vector<uint8_t>& row, uint32_t y, int plane) {
        const uint32_t perPixel = plane < 0 ? s.samples : 1;
        row.assign(kW * perPixel * bytes, 0);
        for (uint32_t x = 0; x < kW; ++x)
            for (uint32_t k = 0; k < perPixel; ++k) {
                const uint32_t v = Sample(x, y, plane < 0 ? k : uint32_t(plane), s.bits);
                if (bytes == 2) {
                    const uint16_t w = uint16_t(v);
                    std::memcpy(&row[(x * perPixel + k) * 2], &w, 2);
                } else {
                    row[x * perPixel + k] = uint8_t(v);
                }
            }
    };
    std::vector<uint8_t> row;
    if (s.tiled) {
        // TIFF tile sides are multiples of 16, so the 5 x 3 picture sits in the corner of one tile
        // and the rest stays zero. Rows are placed at the tile's stride, 16 * 3 = 48 bytes for
        // 8-bit RGB, not at the picture's 15. Samples are interleaved here, so a tiled layout has
        // to be contiguous.
        TIFFSetField(out, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(out, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(16 * 16 * s.samples * bytes, 0);
        for (uint32_t y = 0; y < kH; ++y) {
            fill(row, y, -1);
            std::memcpy(&tile[y * 16 * s.samples * bytes], row.data(), row.size());
        }
        TIFFWriteEncodedTile(out, 0, tile.data(), tmsize_t(tile.size()));
        TIFFClose(out);
        return;
    }
    // One strip holds a whole plane; separate planes are written one after another, each with all
    // its rows.
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, kH);
    for (int plane = 0; plane < (s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1); ++plane)
        for (uint32_t y = 0; y < kH; ++y) {
            fill(row, y, s.planar == PLANARCONFIG_SEPARATE ? plane : -1);
            TIFFWriteScanline(out, row.data(), y, uint16_t(plane));
        }
    TIFFClose(out);
}

TEST(QoroTiffReader, FastPathsAndTheRgbaReaderGiveTheSamePicture) {
    struct Case {
        TiffLayout layout;
        QoroImageType type;
        // The expected value of channel c of (x, y); tolerance for converted colours.
        std::function<uint32_t(uint32_t, uint32_t, uint32_t)> want;
        int tolerance;
    } cases[] = {
        {{"8-bit contiguous RGB"},
         kQoroTypeRgb8,
         [](auto x, auto y, auto c) { return Sample(x, y, c, 8); },
         0},
        {{"16-bit contiguous RGB", 16},
         kQoroTypeRgb16,
         [](auto x, auto y, auto c) { return Sample(x, y, c, 16); },
         0},
        {{"planar RGB", 8, 3, PLANARCONFIG_SEPARATE},
         kQoroTypeRgb8,
         [](auto x, auto y, auto c) { return Sample(x, y, c, 8); },
         0},
        {{"16-bit planar RGB", 16, 3, PLANARCONFIG_SEPARATE},
         kQoroTypeRgb16,
         [](auto x, auto y, auto c) { return Sample(x, y, c, 16); },
         0},
        {{"four samples", 8, 4},
         kQoroTypeRgb8,
         [](auto x, auto y, auto c) { return Sample(x, y, c, 8); },
         0},
        {{"LZW", 8, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, COMPRESSION_LZW},
         kQoroTypeRgb8,
         [](auto x, auto y, auto c) { return Sample(x, y, c, 8); },
         0},
        {{"palette, through RGBA", 8, 1, PLANARCONFIG_CONTIG, PHOTOMETRIC_PALETTE},
         kQoroTypeRgb8,
         [](auto x, auto y, auto c) { return (Sample(x, y, 0, 8) + c * 50) & 0xFF; },
         0},
        {{"16-bit grey, through RGBA", 16, 1, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISBLACK},
         kQoroTypeRgb8,
         [](auto x, auto y, auto) { return Sample(x, y, 0, 8); },
         1},
    };
    ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        const std::string path = scratch.Path("case.tif");
        WriteTiff(path, c.layout);
        const Bytes file = ReadAll(path);
        for (bool memory : {false, true}) {
            // true accepts LZW input; the refusal test passes false to the same parameter and gets
            // an error.
            CQoroTiffReader reader(true);
            if (memory)
                reader.OpenMemory(file.data(), uint32_t(file.size()));
            else
                reader.OpenFile(path.c_str());
            CQoroImageInfo info;
            Bytes pixels;
            // Caught here so that a failure shows the engine's own code and line next to the kind
            // of source.
            try {
                reader.ReadHeader(info);
                pixels.resize(reader.GetFrameBytes());
                reader.ReadFrame(pixels.data());
            } catch (const CQoroException& e) {
                FAIL() << "code " << e.GetCode() << " at line " << e.GetLine()
                       << (memory ? " (memory)" : " (file)");
            }
            EXPECT_EQ(info.m_type, c.type);
            EXPECT_EQ(info.m_width, int32_t(kW));
            EXPECT_TRUE(QoroTagIsKind(info.m_attribute, "TIFF"));
            const bool wide = c.type == kQoroTypeRgb16;
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    for (uint32_t ch = 0; ch < 3; ++ch) {
                        // Frame rows are packed without gaps: (1, 2) channel 0 is sample (2 * 5 +
                        // 1) * 3 = 33, at byte 66 when samples are 16 bits wide.
                        const size_t at = (y * kW + x) * 3 + ch;
                        uint32_t got = pixels[at];
                        if (wide) {
                            uint16_t w;
                            std::memcpy(&w, &pixels[at * 2], 2);
                            got = w;
                        }
                        ASSERT_LE(std::abs(int(got) - int(c.want(x, y, ch))), c.tolerance)
                            << x << "," << y << "," << ch;
                    }
        }
    }
}

TEST(QoroTiffReader, ATiledFileGoesThroughTheRgbaReader) {
    ScratchFolder scratch;
    const std::string path = scratch.Path("tiled.tif");
    TiffLayout tiled{"tiled"};
    tiled.tiled = true;
    WriteTiff(path, tiled);
    auto engine = CreateTiffFileReader(path.c_str(), false);
    Bytes pixels(engine->GetImageBytes());
    ASSERT_EQ(pixels.size(), kW * kH * 3);
    engine->ReadImage(pixels.data());
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                ASSERT_EQ(pixels[(y * kW + x) * 3 + c], Sample(x, y, c, 8)) << x << "," << y;
}

TEST(QoroTiffReader, RefusesWhatItCannotRead) {
    ScratchFolder scratch;
    const std::string lzw = scratch.Path("lzw.tif");
    WriteTiff(lzw, {"LZW", 8, 3, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, COMPRESSION_LZW});
    CQoroTiffReader noLzw(false);
    noLzw.OpenFile(lzw.c_str());
    CQoroImageInfo info;
    // Opening succeeds; the compression is refused only once the header is read.
    EXPECT_EQ(CodeOf([&] { noLzw.ReadHeader(info); }), kQoroErrTiffLzw);

    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
    CQoroTiffReader reader(true);
    // The same reader takes one refused input after another, so a failed open must not affect how
    // the next is judged.
    EXPECT_EQ(CodeOf([&] { reader.OpenMemory(jpeg.data(), uint32_t(jpeg.size())); }),
              kQoroErrNotTiff);
    WriteAll(scratch.Path("short.tif"), {'I', 'I'});
    EXPECT_EQ(CodeOf([&] { reader.OpenFile(scratch.Path("short.tif").c_str()); }), kQoroErrNotTiff);
    EXPECT_EQ(CodeOf([&] { reader.OpenFile(nullptr); }), kQoroErrNullPointer);
    // libtiff itself refuses a directory without the image's length when opening.
    const Bytes noLength = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x00, 0x01, 3,
                            0,   1,   0,  0, 0, 4, 0, 0, 0, 0, 0,    0,    0};
    EXPECT_EQ(CodeOf([&] { reader.OpenMemory(noLength.data(), uint32_t(noLength.size())); }),
              kQoroErrTiffLibrary);

    // Whole images only: a chain with a TIFF reader runs in frame mode.
    auto engine = CreateTiffFileReader(lzw.c_str(), true);
    EXPECT_FALSE(engine->IsBandCapable());
    Bytes pixels(engine->GetImageBytes());
    EXPECT_EQ(pixels.size(), kW * kH * 3);
    engine->ReadImage(pixels.data());
    // Second pixel, red: 1 * 40 + 3 = 43.
    EXPECT_EQ(pixels[3], Sample(1, 0, 0, 8));
}

}  // namespace
}  // namespace qoro::test
