// The JPEG and raw frame writers: the JPEG's segments and bytes against libjpeg's own, the memory
// buffer's last place, the sampling modes, and the raw frame's header and rows.
#include "frame_writers.h"

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "qoroconv/qoro_converter.h"
#include "qorofile/qoro_file.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_image_type.h"
#include "tagforge_test_support.h"

namespace tagforge::test {
namespace {

// The length counts its own two bytes, so the payload runs from offset + 2 to offset + length, and
// the marker byte pair sits at offset - 2.
struct Segment {
    uint8_t marker;
    size_t offset;  // of the length field
    uint16_t length;
};

// The marker segments from SOI up to and including SOS.
std::vector<Segment> HeaderSegments(const std::vector<uint8_t>& jpeg) {
    std::vector<Segment> out;
    size_t at = 2;
    // Four bytes must remain, two of marker and two of length, so a truncated stream ends the walk
    // without reading past the end.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const Segment s{jpeg[at + 1], at + 2, uint16_t(jpeg[at + 2] << 8 | jpeg[at + 3])};
        out.push_back(s);
        // Entropy-coded data follows the SOS header and has no length fields, so the walk cannot
        // go on past it.
        if (s.marker == 0xDA) break;
        // Two marker bytes plus a length that includes itself: a table segment at 2 with length
        // 132 puts the next marker at 136.
        at += 2 + s.length;
    }
    return out;
}

// libjpeg's own stream for the same parameters with JFIF off, its one-table DQT and DHT segments
// then merged as the writer merges them.
std::vector<uint8_t> StockMerged(const std::vector<uint8_t>& rgb, int width, int height, int hLuma,
                                 int vLuma) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    jpeg_mem_dest(&cinfo, &mem, &memSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    // Must be set before jpeg_set_defaults, which derives the JPEG colour space and the components
    // from it. The quality and the sampling factors come after, because the defaults would
    // overwrite them.
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.comp_info[0].h_samp_factor = hLuma;
    cinfo.comp_info[0].v_samp_factor = vLuma;
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < height; ++y) {
        // The row type of libjpeg is not const, though the compressor only reads the samples.
        JSAMPROW row = const_cast<JSAMPLE*>(&rgb[size_t(y) * width * 3]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The stream is copied out first and then freed here: jpeg_mem_dest allocates the buffer with
    // malloc, and destroying the compressor does not release it.
    const std::vector<uint8_t> stock(mem, mem + memSize);
    std::free(mem);

    std::vector<uint8_t> merged(stock.begin(), stock.begin() + 2);
    std::vector<uint8_t> pending;
    uint8_t pendingMarker = 0;
    // Writes the payloads collected so far as one segment under a single marker. Two quantization
    // tables of 65 bytes each make a length of 2 + 130 = 132. With nothing collected it does
    // nothing, so it can be called before every other segment.
    auto flush = [&] {
        if (!pendingMarker) return;
        const size_t length = pending.size() + 2;
        merged.insert(merged.end(), {0xFF, pendingMarker, uint8_t(length >> 8), uint8_t(length)});
        merged.insert(merged.end(), pending.begin(), pending.end());
        pending.clear();
        pendingMarker = 0;
    };
    size_t end = 2;
    for (const Segment& s : HeaderSegments(stock)) {
        const auto first = stock.begin() + long(s.offset) + 2;
        const auto last = stock.begin() + long(s.offset) + s.length;
        if (s.marker == 0xDB || s.marker == 0xC4) {
            // A change from one table kind to the other closes the segment, so quantization and
            // Huffman tables never share one.
            if (pendingMarker != s.marker) flush();
            pendingMarker = s.marker;
            pending.insert(pending.end(), first, last);
        } else {
            flush();
            merged.insert(merged.end(), stock.begin() + long(s.offset) - 2, last);
        }
        end = s.offset + s.length;
    }
    // The walk ends with SOS, which is not a table segment, so nothing is left pending here. The
    // rest, from the end of that header to the end of image, is copied unchanged.
    merged.insert(merged.end(), stock.begin() + long(end), stock.end());
    return merged;
}

// Writes the rows through a JPEG writer engine into a buffer of the given size; the JPEG or the
// engine error's code.
struct JpegResult {
    int code = 0;
    std::vector<uint8_t> bytes;
};

// A buffer size of 0 picks the size of the pixels plus 4096 bytes, which leaves room for the
// headers of small images. A test of the limits passes its own size.
JpegResult WriteJpeg(const std::vector<uint8_t>& pixels, int width, int height, int mode,
                     size_t bufferSize = 0, qoro::QoroImageType type = qoro::kQoroTypeRgb8,
                     const qoro::CQoroImageTag* attribute = nullptr, int copyTables = 0) {
    std::vector<uint8_t> buffer(bufferSize ? bufferSize : pixels.size() + 4096);
    JpegResult result;
    try {
        qoro::CQoroConverter converter;
        converter.AddEngine(
            qoro::CreateRawReader(pixels.data(), uint32_t(pixels.size()), width, height, type));
        auto writer =
            CreateJpegMemoryWriter(buffer.data(), uint32_t(buffer.size()), 90, mode, copyTables);
        // The converter takes ownership in the next line, so the plain pointer is taken first. It
        // is used after the conversion to learn how many bytes were written and is valid only
        // while the converter lives.
        qoro::CQoroEngineWriter* engine = writer.get();
        converter.AddEngine(std::move(writer));
        qoro::CQoroImageInfo info;
        if (attribute) info.CopyAttribute(attribute);
        converter.Convert(info);
        result.bytes.assign(buffer.begin(), buffer.begin() + engine->GetWrittenBytes());
    } catch (const qoro::CQoroException& e) {
        // The bytes stay empty on an error, so a comparison with a good JPEG fails too.
        result.code = e.GetCode();
    }
    return result;
}

// 2 x 2 blocks of one colour each, so that averaged and decimated chroma agree.
std::vector<uint8_t> BlockRgb(int width, int height, int blockWidth, int blockHeight) {
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer division gives all pixels of a block the same indices: with a width of 2,
            // columns 2 and 3 both give 1. The sums may wrap at 256, which does no harm since only
            // equality within a block counts.
            const int bx = x / blockWidth, by = y / blockHeight;
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(bx * 37 + by * 11);
            p[1] = uint8_t(bx * 5 + by * 29);
            p[2] = uint8_t(200 - bx * 3);
        }
    return rgb;
}

TEST(TagforgeJpegWriter, Quality90With420HasOneTableSegmentOfEachKind) {
    const auto rgb = TestRgb(64, 48);
    const JpegResult jpeg = WriteJpeg(rgb, 64, 48, 0);
    ASSERT_EQ(jpeg.code, 0);
    ASSERT_GE(jpeg.bytes.size(), 4u);
    EXPECT_EQ(jpeg.bytes[0], 0xFF);
    EXPECT_EQ(jpeg.bytes[1], 0xD8);
    const auto segments = HeaderSegments(jpeg.bytes);
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(segments[0].marker, 0xDB);
    // The length field itself plus two tables, each of one id byte and 64 values: 2 + 2 * 65 =
    // 132.
    EXPECT_EQ(segments[0].length, 132);
    EXPECT_EQ(segments[1].marker, 0xC0);
    EXPECT_EQ(segments[1].length, 17);
    // Indexed from the length field: length 2, precision 1, height 2, width 2 and component count
    // 1 take bytes 0 to 7. Each component then has three bytes, id, factors and table, so the
    // factors are at 9, 12 and 15.
    const uint8_t* sof = &jpeg.bytes[segments[1].offset];
    EXPECT_EQ(sof[9], 0x22);  // component 1: factors, table 0
    EXPECT_EQ(sof[10], 0);
    EXPECT_EQ(sof[12], 0x11);  // components 2 and 3: table 1
    EXPECT_EQ(sof[13], 1);
    EXPECT_EQ(sof[15], 0x11);
    EXPECT_EQ(segments[2].marker, 0xC4);
    // Four tables, each with one class and id byte and 16 counts, and 12 + 162 + 12 + 162 = 348
    // values: 2 + 4 * 17 + 348 = 418. The offsets below add up the same parts.
    EXPECT_EQ(segments[2].length, 418);
    const uint8_t* dht = &jpeg.bytes[segments[2].offset + 2];
    EXPECT_EQ(dht[0], 0x00);             // DC 0, 12 values
    EXPECT_EQ(dht[17 + 12], 0x10);       // AC 0, 162 values
    EXPECT_EQ(dht[2 * 17 + 174], 0x01);  // DC 1
    EXPECT_EQ(dht[3 * 17 + 186], 0x11);  // AC 1
    EXPECT_EQ(segments[3].marker, 0xDA);
    EXPECT_EQ(jpeg.bytes[jpeg.bytes.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.bytes.back(), 0xD9);
}

// Whole streams are compared, so downsampling, edge padding and coding must all agree with
// libjpeg. With 4:2:0 the coded unit is 16 x 16 pixels; 37 x 23 is a multiple in neither
// direction, which brings in the padding.
TEST(TagforgeJpegWriter, BytesAreLibjpegsWithTheTableSegmentsMerged) {
    struct Case {
        const char* name;
        int width, height, mode, h, v;
    } cases[] = {{"4:2:0, whole blocks", 64, 48, 0, 2, 2},
                 {"4:2:0, ragged edges", 37, 23, 0, 2, 2},
                 {"2x1 averaged", 37, 23, 1, 2, 1},
                 {"unknown mode is 4:2:0", 40, 40, 7, 2, 2}};
    for (const auto& c : cases) {
        const auto rgb = TestRgb(uint32_t(c.width), uint32_t(c.height));
        const JpegResult jpeg = WriteJpeg(rgb, c.width, c.height, c.mode);
        ASSERT_EQ(jpeg.code, 0) << c.name;
        EXPECT_EQ(jpeg.bytes, StockMerged(rgb, c.width, c.height, c.h, c.v)) << c.name;
    }
}

TEST(TagforgeJpegWriter, BufferMustHoldOneByteMoreThanTheJpeg) {
    const auto rgb = TestRgb(48, 32);
    const JpegResult jpeg = WriteJpeg(rgb, 48, 32, 0);
    ASSERT_EQ(jpeg.code, 0);
    // A buffer of exactly the JPEG's size is refused, because the writer treats a filled buffer as
    // an overflow even when no byte is left to write. One spare byte is enough and does not change
    // the output.
    EXPECT_EQ(WriteJpeg(rgb, 48, 32, 0, jpeg.bytes.size()).code, 344);
    const JpegResult roomy = WriteJpeg(rgb, 48, 32, 0, jpeg.bytes.size() + 1);
    EXPECT_EQ(roomy.code, 0);
    EXPECT_EQ(roomy.bytes, jpeg.bytes);
    // Full inside the headers, and inside the start of image.
    EXPECT_EQ(WriteJpeg(rgb, 48, 32, 0, 100).code, 344);
    EXPECT_EQ(WriteJpeg(rgb, 48, 32, 0, 2).code, 344);
}

// Modes 0 and 2 both sample 2 x 2, and modes 1 and 3 both sample 2 x 1; the lower of each pair
// averages the chroma and the higher one picks a pixel. On blocks of one colour that match the
// sampling, the mean equals the picked pixel, so the streams must be identical.
TEST(TagforgeJpegWriter, DecimationMatchesAveragingOnUniformBlocksOnly) {
    const auto blocks = BlockRgb(40, 24, 2, 2);
    const JpegResult averaged = WriteJpeg(blocks, 40, 24, 0);
    const JpegResult decimated = WriteJpeg(blocks, 40, 24, 2);
    ASSERT_EQ(averaged.code, 0);
    EXPECT_EQ(decimated.bytes, averaged.bytes);

    const auto pairs = BlockRgb(40, 24, 2, 1);
    const JpegResult horizontal = WriteJpeg(pairs, 40, 24, 3);
    ASSERT_EQ(horizontal.code, 0);
    EXPECT_EQ(horizontal.bytes, WriteJpeg(pairs, 40, 24, 1).bytes);
    // Segment 1 is the frame header, and 0x21 means factor 2 across and 1 down for the first
    // component.
    EXPECT_EQ(horizontal.bytes[HeaderSegments(horizontal.bytes)[1].offset + 9], 0x21);

    const auto smooth = TestRgb(40, 24);
    // Guards against a mode 2 that quietly does the same as mode 0, which the uniform blocks above
    // could not reveal.
    EXPECT_NE(WriteJpeg(smooth, 40, 24, 2).bytes, WriteJpeg(smooth, 40, 24, 0).bytes);
}

// The writer on its own, handed a description with the attribute.
std::vector<uint8_t> WriteJpegDirect(const std::vector<uint8_t>& rgb, int width, int height,
                                     const qoro::CQoroImageTag* attribute, int copyTables) {
    std::vector<uint8_t> buffer(rgb.size() + 4096);
    JpegWriter writer;
    writer.SetCopyTables(copyTables);
    // The output is opened and the size and type are set before the frame is written. The buffer
    // is cut to the reported byte count afterwards, so the results can be compared as whole
    // vectors.
    writer.OpenMemory(buffer.data(), uint32_t(buffer.size()));
    writer.SetWidth(width);
    writer.SetHeight(height);
    writer.SetType(qoro::kQoroTypeRgb8);
    qoro::CQoroImageInfo info;
    info.SetType(qoro::kQoroTypeRgb8);
    info.CopyAttribute(attribute);
    writer.WriteFrame(rgb.data(), info);
    buffer.resize(writer.GetOutputBytes());
    return buffer;
}

TEST(TagforgeJpegWriter, CopiedTablesReplaceTheScaledOnesAndTheirSamplingCodeSelects2x1) {
    uint16_t quant0[64], quant1[64];
    // The first table counts up from 1, so each value tells its natural position. The second is
    // 300 throughout, more than a one-byte table entry can hold.
    for (int i = 0; i < 64; ++i) quant0[i] = uint16_t(i + 1), quant1[i] = uint16_t(300);
    const qoro::CQoroExifTag exif(quant0, quant1, 0x211111);
    const auto rgb = TestRgb(32, 32);
    const auto jpeg = WriteJpegDirect(rgb, 32, 32, &exif, 1);
    const auto segments = HeaderSegments(jpeg);
    ASSERT_EQ(segments.size(), 4u);
    // Skips the length field. Byte 0 is the id of the first table, 1 to 64 are its values in
    // zigzag order, 65 is the second id and 66 its first value. Zigzag position 2 is natural
    // position 8, which holds 9.
    const uint8_t* dqt = &jpeg[segments[0].offset + 2];
    EXPECT_EQ(dqt[0], 0);
    EXPECT_EQ(dqt[1], 1);  // zigzag 0 is natural 0
    EXPECT_EQ(dqt[3], 9);  // zigzag 2 is natural 8
    EXPECT_EQ(dqt[65], 1);
    EXPECT_EQ(dqt[66], 255);  // above 255: held to one byte
    EXPECT_EQ(jpeg[segments[1].offset + 9], 0x21);
    // Without the flag, or without tables, they are the quality's.
    const auto plain = WriteJpegDirect(rgb, 32, 32, &exif, 0);
    EXPECT_EQ(plain[HeaderSegments(plain)[1].offset + 9], 0x22);
    const qoro::CQoroExifTag bare;
    // An attribute without tables gives the very stream produced with the flag off, so asking for
    // copied tables falls back to the quality's tables and does not fail.
    EXPECT_EQ(WriteJpegDirect(rgb, 32, 32, &bare, 1), plain);
}

TEST(TagforgeJpegWriter, RefusesWhatItCannotCompress) {
    // Eight bytes a pixel, enough even for four channels of 16 bits, so the refusals are due to
    // the type and not to a short input.
    const std::vector<uint8_t> wide(32 * 32 * 8, 0);
    EXPECT_EQ(WriteJpeg(wide, 32, 32, 0, 0, qoro::kQoroTypeRgb16).code, 394);
    EXPECT_EQ(WriteJpeg(wide, 32, 32, 0, 0, 0x1030u).code, 394);  // four channels
    const auto ycc = TestRgb(32, 32);
    EXPECT_EQ(WriteJpeg(ycc, 32, 32, 0, 0, qoro::kQoroTypeYcc8).code, 0);

    JpegWriter writer;
    auto codeOf = [](auto&& call) {
        try {
            call();
        } catch (const qoro::CQoroException& e) {
            return e.GetCode();
        }
        return 0;
    };
    uint8_t byte;
    EXPECT_EQ(codeOf([&] { writer.OpenMemory(nullptr, 10); }), 307);
    EXPECT_EQ(codeOf([&] { writer.OpenMemory(&byte, 0); }), 307);
    EXPECT_EQ(codeOf([&] { writer.OpenFile(nullptr); }), 307);
    EXPECT_EQ(codeOf([&] { writer.OpenFile("/nonexistent-folder/x.jpg"); }), 353);
    EXPECT_EQ(codeOf([&] { CreateJpegMemoryWriter(nullptr, 10, 90, 0, 0); }), 307);
    qoro::CQoroImageInfo info;
    info.SetType(qoro::kQoroTypeRgb8);
    // A one-byte buffer is accepted on opening. The two calls of Start then fail on the missing
    // width with 304 and, once that is set, on the zero height with 305.
    writer.OpenMemory(&byte, 1);
    writer.SetHeight(4);
    EXPECT_EQ(codeOf([&] { writer.Start(info); }), 304);
    writer.SetWidth(4);
    writer.SetHeight(0);
    EXPECT_EQ(codeOf([&] { writer.Start(info); }), 305);
}

TEST(TagforgeJpegWriter, FileOutputHoldsTheSameBytes) {
    const auto rgb = TestRgb(40, 30);
    const auto path = std::filesystem::temp_directory_path() /
                      ("tagforge_writer_" + std::to_string(getpid()) + ".jpg");
    JpegWriter writer;
    writer.OpenFile(path.c_str());
    writer.SetWidth(40);
    writer.SetHeight(30);
    writer.SetType(qoro::kQoroTypeRgb8);
    qoro::CQoroImageInfo info;
    info.SetType(qoro::kQoroTypeRgb8);
    writer.WriteFrame(rgb.data(), info);
    // The file is read back only after closing, since buffered output might not have reached it
    // before.
    writer.Close();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    EXPECT_EQ(file, WriteJpeg(rgb, 40, 30, 0).bytes);
    // The count belongs to the memory output; with a file it is 0 here although the file has its
    // bytes.
    EXPECT_EQ(writer.GetOutputBytes(), 0u);
}

TEST(TagforgeBrixWriter, HeaderAndRowsFollowTheSampleDepth) {
    struct Case {
        const char* name;
        qoro::QoroImageType type;
        uint16_t depthField;
        uint32_t sampleBytes;
    } cases[] = {{"8-bit", 0x120, 24, 1}, {"10-bit", 0x122, 6, 2}, {"12-bit", 0x124, 6, 2}};
    for (const auto& c : cases) {
        const uint32_t w = 20, h = 17;
        std::vector<uint8_t> pixels(w * h * 3 * c.sampleBytes);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
        if (c.sampleBytes == 2)
            for (size_t i = 1; i < pixels.size(); i += 2) pixels[i] &= 0x03;
        // The filler differs from zero, so the 18 header bytes from 14 to 31 pass only if the
        // writer clears them itself.
        std::vector<uint8_t> buffer(pixels.size() + 32, 0xEE);
        qoro::CQoroConverter converter;
        converter.AddEngine(
            qoro::CreateRawReader(pixels.data(), uint32_t(pixels.size()), w, h, c.type));
        converter.AddEngine(CreateBrixMemoryWriter(buffer.data(), uint32_t(buffer.size())));
        converter.Convert();
        const uint8_t expected[14] = {
            'D', 'R', 1, 1, 32, 0, 0, 0, 20, 0, 17, 0, uint8_t(c.depthField), 0};
        EXPECT_EQ(std::memcmp(buffer.data(), expected, 14), 0) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 14, buffer.begin() + 32),
                  std::vector<uint8_t>(18, 0))
            << c.name;
        // The rows follow the 32-byte header in the order of the input and without padding: 20
        // pixels of three 8-bit samples take exactly 60 bytes.
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 32, buffer.end()), pixels) << c.name;
    }
}

TEST(TagforgeBrixWriter, ShortBufferAndRefusedTypesFail) {
    const std::vector<uint8_t> pixels(20 * 16 * 3, 9);
    auto codeOf = [&](qoro::QoroImageType type, size_t bufferSize) {
        std::vector<uint8_t> buffer(bufferSize);
        try {
            qoro::CQoroConverter converter;
            converter.AddEngine(
                qoro::CreateRawReader(pixels.data(), uint32_t(pixels.size()), 20, 16, type));
            converter.AddEngine(CreateBrixMemoryWriter(buffer.data(), uint32_t(buffer.size())));
            converter.Convert();
        } catch (const qoro::CQoroException& e) {
            return e.GetCode();
        }
        return 0;
    };
    EXPECT_EQ(codeOf(0x120, pixels.size() + 32), 0);
    // The image takes 960 bytes and the header 32, so 992 are enough and 991 fail with 26. Unlike
    // the JPEG writer, this one needs no spare byte.
    EXPECT_EQ(codeOf(0x120, pixels.size() + 31), 26);
    EXPECT_EQ(codeOf(0x320, pixels.size() + 32), 394);
    // The buffer is sized for one byte a pixel plus the header; the expected code is that of a
    // refused type, not the 26 of a short buffer.
    EXPECT_EQ(codeOf(0x20, 20 * 16 + 32), 394);
    uint8_t byte;
    BrixWriter writer;
    EXPECT_THROW(writer.OpenMemory(nullptr, 4), qoro::CQoroException);
    try {
        writer.OpenMemory(&byte, 0);
        // Reached only if the zero size was accepted, so a missing exception fails the test and
        // does not pass unnoticed.
        FAIL();
    } catch (const qoro::CQoroException& e) {
        EXPECT_EQ(e.GetCode(), 3);
    }
}

}  // namespace
}  // namespace tagforge::test
