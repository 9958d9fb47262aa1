/*
 * Checks JPEG and TIFF reading and writing on real files in a scratch folder. The reader fixture
 * makes its input with a test encoder or libtiff, opens it and compares the lines that ReadImage
 * delivers. The writer fixture sends pixels from a memory reader to the file writer, then reads
 * the file back into a memory writer; some tests also inspect the file with libtiff or libjpeg
 * directly, so that a mistake shared by reader and writer would show. TIFF pixels must match
 * exactly, while JPEG pixels that were encoded from known values are compared within a tolerance.
 * GoogleTest builds a new fixture for each test, so objects and files are not shared between
 * tests.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "iFace_CExifJpegReader.h"
#include "iFace_CExifJpegWriter.h"
#include "iFace_CMemRawReader.h"
#include "iFace_CMemRawWriter.h"
#include "pipeline_test_support.h"
#include "qorotest/test_jpeg.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::Obj;
using testing::PipelineEnv;
using testing::ReadFileBytes;
using testing::RunList;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// The value depends on column, row and channel, so a wrong line or a swapped channel shows up as a
// wrong number. Column 3 of row 2 in channel 0 gives 39 + 58 = 97; larger sums wrap at 256.
int JpegSample(int x, int y, int c) {
    return (x * 13 + y * 29 + c * 71) % 256;
}

class JpegTiffReaderTest : public ::testing::Test {
  protected:
    // GoogleTest calls this before the members are destroyed, so the objects are deleted while the
    // env they were made from still exists.
    void TearDown() override {
        DeleteObject(Obj(reader));
        DeleteObject(Obj(line));
    }
    // Turns the result into a plain number, 0 for success or the error id, so that a test can
    // state the outcome in one comparison.
    std::uint32_t open(const std::string& file) {
        const EngineResult result = iFace_CExifJpegReader_Open(reader, file.c_str());
        return result != nullptr ? result->id : 0;
    }
    // Reads one line through the reader's own slot and copies it out, because the next read reuses
    // the same line object. A failed read gives an empty vector, which the size checks in the
    // tests catch.
    std::vector<std::int32_t> readLine(std::uint32_t y) {
        if (reader->reader.ReadImage(Obj(reader), y, 1, line) != nullptr) return {};
        return {line->samples, line->samples + line->samplesPerLine};
    }
    // The name carries only the component count, so a second picture with the same count replaces
    // the first one in the folder.
    std::string jpeg(int width, int height, int components) {
        const std::string file = folder.file("p" + std::to_string(components) + ".jpg");
        WriteFileBytes(file, qoro::test::EncodeTestJpeg(width, height, components, 95, JpegSample));
        return file;
    }

    // p has to be declared before the objects: members are initialised in declaration order, and
    // the objects are made from p.env.
    PipelineEnv p;
    ScratchFolder folder;
    iFace_CExifJpegReader* reader = new_iFace_CExifJpegReader(&p.env);
    iFace_CImage* line = new_iFace_CImage(&p.env);
};

TEST_F(JpegTiffReaderTest, KindsByTheFirstBytes) {
    // The kind hangs on where the bytes stand, not on whether they occur: the JFIF case also
    // contains "Exif", but at byte 10 instead of byte 6, and stays kind 1. Two bytes are enough
    // for a TIFF, whereas a JPEG start followed by only five bytes is refused.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t kind;
    } cases[] = {
        {"Exif first", {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0}, 2},
        {"JFIF first",
         {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 'E', 'x', 'i', 'f'},
         1},
        {"little-endian TIFF", {'I', 'I', 0x2A, 0}, 3},
        {"big-endian TIFF", {'M', 'M'}, 3},
        {"a BMP", {'B', 'M', 0, 0, 0, 0}, 0},
        {"one byte", {0xFF}, 0},
        {"JPEG start and five bytes", {0xFF, 0xD8, 1, 2, 3, 4, 5}, 0},
    };
    const std::string file = folder.file("kind");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(file, c.bytes);
        std::FILE* f = std::fopen(file.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The check reads from the caller's handle and has to put it back at 0, since a decoder
        // that goes on with that handle needs the file from its first byte.
        EXPECT_EQ(iFace_CExifJpegReader_CheckFileFormat(reader, f), c.kind);
        EXPECT_EQ(std::ftell(f), 0) << "rewound";
        std::fclose(f);
        EXPECT_EQ(reader->reader.IsReadable(Obj(reader), file.c_str()), c.kind != 0 ? 1 : 0);
    }
    // The file still holds the last case, seven bytes of no known kind, so Open refuses its
    // content with 16. A file that can't be opened gives 11, and a null name gives 28.
    EXPECT_EQ(open(file), 16u);
    EXPECT_EQ(open(folder.file("missing")), 11u);
    EXPECT_EQ(iFace_CExifJpegReader_Open(reader, nullptr)->id, 28u);
}

TEST_F(JpegTiffReaderTest, ColourSpacesDelivered) {
    // One grey component is delivered as three equal channels, so 10 pixels become 30 samples.
    ASSERT_EQ(open(jpeg(10, 6, 1)), 0u);
    EXPECT_EQ(reader->reader.info.channels, 3u);
    EXPECT_EQ(reader->reader.info.colorSpace, 10u);
    std::vector<std::int32_t> grey = readLine(2);
    ASSERT_EQ(grey.size(), 30u);
    for (std::size_t x = 0; x < 10; ++x) {
        EXPECT_EQ(grey[x * 3], grey[x * 3 + 1]);
        EXPECT_EQ(grey[x * 3], grey[x * 3 + 2]);
        EXPECT_NEAR(grey[x * 3], JpegSample(int(x), 2, 0), 6);
    }

    // A colour file stays Y, Cb, Cr: a neutral grey picture has Cb and Cr at 128.
    const std::string neutral = folder.file("neutral.jpg");
    WriteFileBytes(neutral,
                   qoro::test::EncodeTestJpeg(16, 16, 3, 95, [](int, int, int) { return 90; }));
    ASSERT_EQ(open(neutral), 0u);
    EXPECT_EQ(reader->reader.info.colorSpace, 12u);
    EXPECT_EQ(reader->reader.info.channels, 3u);
    const std::vector<std::int32_t> ycc = readLine(0);
    ASSERT_EQ(ycc.size(), 48u);
    EXPECT_NEAR(ycc[0], 90, 2);
    EXPECT_NEAR(ycc[1], 128, 2);
    EXPECT_NEAR(ycc[2], 128, 2);

    ASSERT_EQ(open(jpeg(8, 8, 4)), 0u);
    EXPECT_EQ(reader->reader.info.channels, 4u);
    EXPECT_EQ(reader->reader.info.colorSpace, 0u);
    // Index 4 * 3 + 3 is channel 3 of column 3. Its source value is 39 + 29 + 213 = 281, which
    // wraps to 25.
    EXPECT_NEAR(readLine(1)[4 * 3 + 3], JpegSample(3, 1, 3), 8);
}

TEST_F(JpegTiffReaderTest, JpegLinesAheadDiscardedAndBehindRestart) {
    const std::string file = jpeg(12, 9, 1);
    ASSERT_EQ(open(file), 0u);
    // One forward pass gives the reference. Later reads are compared with it rather than with
    // JpegSample, so they must be identical and need no tolerance for JPEG loss.
    std::vector<std::vector<std::int32_t>> inOrder;
    for (std::uint32_t y = 0; y < 9; ++y) inOrder.push_back(readLine(y));
    ASSERT_EQ(open(file), 0u);
    EXPECT_EQ(readLine(5), inOrder[5]) << "lines 0 to 4 decoded and discarded";
    EXPECT_EQ(reader->linesRead, 6u);
    EXPECT_EQ(readLine(2), inOrder[2]) << "the decoder started again";
    EXPECT_EQ(readLine(3), inOrder[3]);
    ASSERT_EQ(reader->reader.ReadImage(Obj(reader), 6, 3, line), nullptr);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<std::int32_t>(line->samples + i * 36, line->samples + i * 36 + 36),
                  inOrder[6 + i]);
    EXPECT_NE(reader->reader.ReadImage(Obj(reader), 9, 1, line), nullptr);
    EXPECT_EQ(p.errorId(), 28u);
}

TEST_F(JpegTiffReaderTest, DamagedJpegFailsWithoutEndingTheProcess) {
    std::vector<std::uint8_t> bytes = qoro::test::EncodeTestJpeg(32, 32, 3, 90, JpegSample);
    std::vector<std::uint8_t> header = bytes;
    header.resize(40);  // inside the tables
    WriteFileBytes(folder.file("cut.jpg"), header);
    // libjpeg's standard handler for fatal errors ends the process, so getting an id back at all
    // shows that the reader deals with the error itself.
    EXPECT_EQ(open(folder.file("cut.jpg")), 16u);
    EXPECT_EQ(reader->jpeg, nullptr) << "decoder destroyed";

    // Scan data replaced by noise: decoding fails or delivers lines, never more.
    for (std::size_t i = bytes.size() / 2; i + 2 < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 151 + 7);
    WriteFileBytes(folder.file("noise.jpg"), bytes);
    // The noise starts halfway through and spares the last two bytes, the end marker. Open only
    // needs the header, so it must still succeed, and the damage can first show in ReadImage.
    ASSERT_EQ(open(folder.file("noise.jpg")), 0u);
    const EngineResult result = reader->reader.ReadImage(Obj(reader), 0, 32, line);
    // Either outcome passes, because libjpeg treats much corrupt scan data as a warning and
    // carries on. If the read does fail, the id must be 13.
    if (result != nullptr) {
        EXPECT_EQ(result->id, 13u);
    }
}

// A TIFF of rows whose samples tell their row, written by libtiff itself.
void WriteTestTiff(const std::string& file, std::uint32_t width, std::uint32_t height,
                   std::uint16_t planar) {
    TIFF* t = TIFFOpen(file.c_str(), "w");
    // A failed ASSERT returns from this helper only, which is why it must be void; the calling
    // test still goes on to its own open.
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
    // An interleaved row holds all three samples of each pixel, 15 bytes at width 5. With separate
    // planes a row holds one sample per pixel, 5 bytes, and the loop over s writes each plane in
    // turn.
    const std::uint32_t perRow = planar == PLANARCONFIG_CONTIG ? width * 3 : width;
    std::vector<std::uint8_t> row(perRow);
    for (std::uint16_t s = 0; s < (planar == PLANARCONFIG_CONTIG ? 1 : 3); ++s) {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t i = 0; i < perRow; ++i) row[i] = std::uint8_t(y * 10 + i);
            ASSERT_GE(TIFFWriteScanline(t, row.data(), y, s), 0);
        }
    }
    // Closing writes the TIFF directory, without which the file could not be read.
    TIFFClose(t);
}

TEST_F(JpegTiffReaderTest, TiffRowsByNumberAndPlanesRefused) {
    const std::string file = folder.file("rows.tif");
    WriteTestTiff(file, 5, 12, PLANARCONFIG_CONTIG);
    ASSERT_EQ(open(file), 0u);
    EXPECT_EQ(reader->reader.info.depth, 8u);
    EXPECT_EQ(reader->reader.info.channels, 3u);
    EXPECT_EQ(reader->reader.info.colorSpace, 10u);
    // Rows start at ten times their number, so row 10 starts with 100. With four rows to a strip
    // it lies in the third strip, and the read of row 3 afterwards goes back to the first.
    EXPECT_EQ(readLine(10)[0], 100);
    const std::vector<std::int32_t> row3 = readLine(3);
    ASSERT_EQ(row3.size(), 15u);
    EXPECT_EQ(row3[0], 30);
    // Sample 14 is the last of the 15 in row 3: 30 + 14 = 44.
    EXPECT_EQ(row3[14], 44);

    const std::string planes = folder.file("planes.tif");
    WriteTestTiff(planes, 5, 4, PLANARCONFIG_SEPARATE);
    // A scanline of a file with separate planes carries a single channel, so it can't supply the
    // interleaved line that readers deliver here.
    EXPECT_EQ(open(planes), 16u);
    EXPECT_EQ(reader->tiff, nullptr) << "closed again";
}

TEST_F(JpegTiffReaderTest, TiffHeaderClaimingGigabyteLinesIsRefusedBeforeAnyAllocation) {
    // A header alone: 1,224,736,777 pixels of three 8-bit samples a line, no pixel data.
    static constexpr std::uint8_t kHeader[] = {
        0x49, 0x49, 0x2a, 0x00, 0x08, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x01, 0x04, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x49, 0x01, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x06, 0x00, 0x40, 0x00, 0x02, 0x01, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x9e, 0x00, 0x00,
        0x00, 0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01,
        0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x11, 0x01, 0x04, 0x00, 0x01,
        0x00, 0x00, 0x00, 0xb4, 0x00, 0x00, 0x00, 0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x03, 0x00, 0x00, 0x00, 0x16, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00,
        0x00, 0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa2, 0x00, 0x00, 0x00, 0x1a, 0x01,
        0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa4, 0x00, 0x00, 0x00, 0x1b, 0x01, 0x05, 0x00, 0x01,
        0x00, 0x00, 0x00, 0xac, 0x00, 0x00, 0x00, 0x28, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x08, 0x00, 0x80,
        0xfc, 0x0a, 0x10, 0x0a,
    };
    const std::string file = folder.file("wide.tif");
    {
        // The inner block closes the stream, so the bytes are on disk before the reader opens the
        // file.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
    }
    // The claimed line has 3,674,210,331 samples. That count still fits an unsigned 32-bit number,
    // but at four bytes a sample the line would take about 14.7 GB, so its size must be checked
    // before it is used.
    EXPECT_EQ(open(file), 16u);
    EXPECT_EQ(reader->tiff, nullptr) << "closed again";
    EXPECT_EQ(reader->lineBuffer, nullptr);
}

class JpegTiffWriterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        DeleteObject(Obj(writer));
        DeleteObject(Obj(reader));
        DeleteObject(Obj(memReader));
        DeleteObject(Obj(memWriter));
    }
    // IsWriteable does more than ask: it gives the writer its file name and, from the extension,
    // its format, and RunList then works with those. The 18 is this helper's own answer to a
    // refused name; otherwise the result is RunList's error id, 0 for success.
    std::uint32_t write(const std::string& file, const std::vector<std::uint8_t>& pixels,
                        const ImageInfo& info) {
        if (writer->writer.IsWriteable(Obj(writer), file.c_str(), 0) != 1) return 18;
        iFace_CMemRawReader_AttachMem(memReader, pixels.data(), std::uint32_t(pixels.size()),
                                      &info);
        return RunList(&p.env, Obj(memReader), Obj(writer));
    }
    // The mirror of write: IsReadable gives the reader its file name and RunList fills the buffer.
    // A failure returns an empty vector, so comparing it with the expected pixels fails the test.
    std::vector<std::uint8_t> readBack(const std::string& file, std::size_t bytes) {
        std::vector<std::uint8_t> out(bytes);
        if (reader->reader.IsReadable(Obj(reader), file.c_str()) != 1) return {};
        iFace_CMemRawWriter_AttachMem(memWriter, out.data(), std::uint32_t(out.size()), 8);
        if (RunList(&p.env, Obj(reader), Obj(memWriter)) != 0) return {};
        return out;
    }
    // Interleaved samples, row by row, three to a pixel: 9 by 7 gives 189 bytes.
    static std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height) {
        std::vector<std::uint8_t> v;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    v.push_back(std::uint8_t(JpegSample(int(x), int(y), c)));
        return v;
    }

    PipelineEnv p;
    ScratchFolder folder;
    iFace_CExifJpegWriter* writer = new_iFace_CExifJpegWriter(&p.env);
    iFace_CExifJpegReader* reader = new_iFace_CExifJpegReader(&p.env);
    iFace_CMemRawReader* memReader = new_iFace_CMemRawReader(&p.env);
    iFace_CMemRawWriter* memWriter = new_iFace_CMemRawWriter(&p.env);
};

// Colour space 10 is accepted for both formats in these tests, while 0 passes for TIFF and is
// refused for JPEG.
ImageInfo ColourInfo(std::uint32_t width, std::uint32_t height, std::uint32_t colorSpace) {
    ImageInfo info = Info(8, width, height, 3);
    info.colorSpace = colorSpace;
    return info;
}

TEST_F(JpegTiffWriterTest, TiffOneStripRgbAt72DpiReadBackExactly) {
    const std::string file = folder.file("out.tiff");
    const std::vector<std::uint8_t> pixels = picture(9, 7);
    ASSERT_EQ(write(file, pixels, ColourInfo(9, 7, 10)), 0u);
    EXPECT_EQ(writer->format, kWriterFormatTiff);
    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField writes through untyped variadic pointers, so each variable must have exactly
    // the tag's type. It leaves the variable alone when a tag is absent, and none of the expected
    // values is 0, so a missing tag fails its check.
    std::uint16_t compression = 0, photometric = 0, unit = 0, planar = 0, bits = 0;
    std::uint32_t rowsPerStrip = 0;
    float xres = 0, yres = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    EXPECT_EQ(unit, RESUNIT_INCH);
    EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(bits, 8);
    // The strip is as high as the picture, 7 rows, which is what makes it the only one.
    EXPECT_EQ(rowsPerStrip, 7u);
    EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
    EXPECT_FLOAT_EQ(xres, 72.0f);
    EXPECT_FLOAT_EQ(yres, 72.0f);
    TIFFClose(t);
    EXPECT_EQ(readBack(file, pixels.size()), pixels);

    // Any colour space is stored as it is under the RGB tag.
    ASSERT_EQ(write(folder.file("other.tif"), pixels, ColourInfo(9, 7, 0)), 0u);
    EXPECT_EQ(readBack(folder.file("other.tif"), pixels.size()), pixels);
}

TEST_F(JpegTiffWriterTest, JpegAtQualityHundredReadsBackClose) {
    const std::string file = folder.file("out.jpg");
    const std::vector<std::uint8_t> pixels = picture(24, 16);
    ASSERT_EQ(write(file, pixels, ColourInfo(24, 16, 10)), 0u);
    EXPECT_EQ(writer->format, kWriterFormatJpeg);
    EXPECT_EQ(writer->quality, 100u);
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 20u);
    // The name follows the two-byte start marker, the two-byte segment marker and the two-byte
    // length, hence offset 6.
    EXPECT_EQ(std::string(bytes.begin() + 6, bytes.begin() + 10), "JFIF");
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error handler has to be in place before the decoder is created, since creation can
    // already report errors.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(cinfo.jpeg_color_space, JCS_YCbCr);
    // Luma has twice the sampling of chroma in both directions, so each Cb and Cr value covers 2
    // by 2 pixels.
    EXPECT_EQ(cinfo.comp_info[0].h_samp_factor, 2);
    EXPECT_EQ(cinfo.comp_info[0].v_samp_factor, 2);
    EXPECT_EQ(cinfo.comp_info[1].h_samp_factor, 1);
    // At quality 100 libjpeg scales its quantisation steps down to the minimum, 1.
    EXPECT_EQ(cinfo.quant_tbl_ptrs[0]->quantval[0], 1) << "quality 100";
    EXPECT_FALSE(cinfo.progressive_mode);
    jpeg_destroy_decompress(&cinfo);
    // The reader delivers Y, Cb, Cr; the luma of the written picture is what comes back.
    const std::vector<std::uint8_t> ycc = readBack(file, pixels.size());
    ASSERT_EQ(ycc.size(), pixels.size());
    // Only the first of each three bytes is compared, because halved chroma can't follow a pattern
    // that changes at each pixel. The first pixel is 0, 71, 142, so its luma should be close to
    // 57.9.
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        const double y = 0.299 * pixels[i] + 0.587 * pixels[i + 1] + 0.114 * pixels[i + 2];
        EXPECT_NEAR(ycc[i], y, 3.0) << i / 3;
    }
}

TEST_F(JpegTiffWriterTest, NamesQualitiesAndDescriptionsRefused) {
    EXPECT_EQ(writer->writer.IsWriteable(Obj(writer), "x.bmp", 0), 0);
    EXPECT_EQ(writer->writer.IsWriteable(Obj(writer), "x.tif", 0), 1);
    // The last argument forces a name that was refused a moment ago. Such an extension says
    // nothing about the format, so the one chosen for x.tif remains.
    EXPECT_EQ(writer->writer.IsWriteable(Obj(writer), "x.bmp", 1), 1);
    EXPECT_EQ(writer->format, kWriterFormatTiff) << "forced: the format stays";

    const std::string file = folder.file("q.jpg");
    // Quality is argument 4 and the file name argument 2, which matches id 30 here and 28 for the
    // null name below. The range runs from 0, accepted next, to 100.
    EXPECT_EQ(iFace_CExifJpegWriter_Open(writer, file.c_str(), kWriterFormatJpeg, 101)->id, 30u);
    EXPECT_EQ(writer->writer.ready, 0u);
    ASSERT_EQ(iFace_CExifJpegWriter_Open(writer, file.c_str(), kWriterFormatJpeg, 0), nullptr);
    ImageInfo other = ColourInfo(4, 4, 0);
    EXPECT_EQ(writer->writer.CheckImageInfo(Obj(writer), &other)->id, 26u);
    ImageInfo deep = ColourInfo(4, 4, 10);
    deep.depth = 17;
    EXPECT_EQ(writer->writer.CheckImageInfo(Obj(writer), &deep)->id, 21u);
    // A refused description doesn't close the writer, so the caller may try another one.
    EXPECT_EQ(writer->writer.ready, 1u);
    ASSERT_EQ(
        iFace_CExifJpegWriter_Open(writer, folder.file("q.tif").c_str(), kWriterFormatTiff, 500),
        nullptr)
        << "quality is not a TIFF's";
    // The colour space refused for the JPEG passes now that the same writer has been opened for a
    // TIFF.
    ASSERT_EQ(writer->writer.CheckImageInfo(Obj(writer), &other), nullptr);
    EXPECT_EQ(iFace_CExifJpegWriter_Open(writer, nullptr, kWriterFormatJpeg, 90)->id, 28u);
    EXPECT_EQ(iFace_CExifJpegWriter_Open(writer, folder.file("no/such/dir.jpg").c_str(),
                                         kWriterFormatJpeg, 90)
                  ->id,
              11u);

    // The file is made before the codec: a failure after that leaves it, empty.
    const std::string empty = folder.file("empty.jpg");
    // Makes the very next allocation from this memory manager fail. It falls inside Open, after
    // the file has been created, and is reported as id 7; setting 0 afterwards withdraws the
    // order.
    p.mm->SetFailSerial(p.mm, p.mm->nextSerial);
    EXPECT_EQ(iFace_CExifJpegWriter_Open(writer, empty.c_str(), kWriterFormatJpeg, 90)->id, 7u);
    p.mm->SetFailSerial(p.mm, 0);
    EXPECT_TRUE(ReadFileBytes(empty).empty());
    EXPECT_EQ(writer->writer.ready, 0u);
}

TEST_F(JpegTiffWriterTest, ClosedEarlyTheFileIsWhole) {
    for (const char* name : {"early.jpg", "early.tif"}) {
        SCOPED_TRACE(name);
        const std::string file = folder.file(name);
        ASSERT_EQ(writer->writer.IsWriteable(Obj(writer), file.c_str(), 0), 1);
        ASSERT_EQ(writer->writer.FileOpen(Obj(writer)), nullptr);
        // Sixteen lines are promised but only two are written, so Close has to supply the other
        // fourteen.
        const ImageInfo info = ColourInfo(8, 16, 10);
        ASSERT_EQ(writer->writer.CheckImageInfo(Obj(writer), &info), nullptr);
        iFace_CImage* line = new_iFace_CImage(&p.env);
        ImageInfo one = info;
        one.height = 1;
        // The line object must be given its size before its samples are filled: one line of 8
        // pixels, 24 samples.
        iFace_CImage_SetImageInfo(line, &one);
        for (int i = 0; i < 24; ++i) line->samples[i] = 200;
        for (int y = 0; y < 2; ++y)
            ASSERT_EQ(writer->writer.WriteImage(Obj(writer), line), nullptr);
        DeleteObject(Obj(line));
        ASSERT_EQ(iFace_CExifJpegWriter_Close(writer), nullptr);
        const std::vector<std::uint8_t> back = readBack(file, 8 * 16 * 3);
        ASSERT_EQ(back.size(), 8u * 16 * 3) << "every line decodes";
        // The written grey has 200 in all three channels, so the first sample is 200 both as red
        // in the TIFF and as luma in the JPEG.
        EXPECT_NEAR(back[0], 200, 4);
        // The last byte is the third sample of the last pixel. In the TIFF that is blue, 0 for a
        // filled line; in the JPEG it is Cr, which is 128 for black because black has no colour.
        EXPECT_NEAR(back.back(), std::string(name).ends_with(".tif") ? 0 : 128, 4)
            << "zero lines (in Y, Cb, Cr for the JPEG)";
    }
}

}  // namespace
}  // namespace irisweep
