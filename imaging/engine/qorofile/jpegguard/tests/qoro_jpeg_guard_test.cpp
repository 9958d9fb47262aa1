// The bridge's compression calls, its stdio source and destination, and failures caught.
#include "qoro_jpeg_guard.h"

#include <gtest/gtest.h>
#include <jerror.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Compression object and its guard, set up and torn down together. The guard is installed before
// the create call so that an error raised during creation already has somewhere to go. The
// destructor body runs before the members go away, so guard still exists while libjpeg destroys
// cinfo.
struct Encoder {
    jpeg_compress_struct cinfo{};
    qoro_jpeg_guard guard{};
    Encoder() {
        qoro_jpeg_guard_install_compress(&cinfo, &guard, 0);
        EXPECT_EQ(qoro_jpeg_guarded_create_compress(&cinfo), 1);
    }
    ~Encoder() { jpeg_destroy_compress(&cinfo); }
    // Fills in the picture's description and then asks for the defaults, in that order, because
    // libjpeg derives the JPEG colour space from in_color_space. Settings such as quality or
    // sampling must come after this call or the defaults overwrite them. A fatal assertion in here
    // leaves Describe only, not the test that called it.
    void Describe(int width, int height, int components) {
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = components;
        cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        ASSERT_EQ(qoro_jpeg_guarded_set_defaults(&cinfo), 1);
    }
};

// Decompression counterpart of Encoder, with the same order of install, create and destroy. A test
// attaches a source before it calls ReadAll or reads the header.
struct Decoder {
    jpeg_decompress_struct cinfo{};
    qoro_jpeg_guard guard{};
    Decoder() {
        qoro_jpeg_guard_install(&cinfo, &guard, 3);
        EXPECT_EQ(qoro_jpeg_guarded_create(&cinfo), 1);
    }
    ~Decoder() { jpeg_destroy_decompress(&cinfo); }
    // Every row, as RGB or grey; empty after a failure.
    std::vector<uint8_t> ReadAll() {
        if (!qoro_jpeg_guarded_read_header(&cinfo) || !qoro_jpeg_guarded_start(&cinfo)) return {};
        // The output fields are valid only once the start call has succeeded, so the buffer cannot
        // be sized from them earlier.
        const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
        std::vector<uint8_t> pixels(stride * cinfo.output_height);
        while (cinfo.output_scanline < cinfo.output_height) {
            // libjpeg advances output_scanline by the rows it delivers, so the same field places
            // the next row and ends the loop.
            JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
            JDIMENSION read = 0;
            // A call that succeeds without delivering a row counts as a failure; otherwise the
            // loop would ask for the same row forever.
            if (!qoro_jpeg_guarded_read_rows(&cinfo, &row, 1, &read) || read != 1) return {};
        }
        if (!qoro_jpeg_guarded_finish(&cinfo)) return {};
        return pixels;
    }
};

// A smooth ramp that survives lossy coding with small errors. For the 16 x 8 picture the largest
// value is 40 + 45 + 35 + 60 = 180, so nothing wraps in a uint8_t.
uint8_t Sample(int x, int y, int c) {
    return uint8_t(40 + 3 * x + 5 * y + 30 * c);
}

// Encodes a small RGB picture into memory, decodes it again and compares every sample within a
// tolerance, since JPEG does not return exact values.
TEST(QoroJpegGuard, RowsWrittenToMemoryReadBackClose) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    {
        Encoder enc;
        // With a null buffer libjpeg allocates the output itself, and the caller has to free it.
        ASSERT_EQ(qoro_jpeg_guarded_memory_dest(&enc.cinfo, &buffer, &size), 1);
        enc.Describe(16, 8, 3);
        ASSERT_EQ(qoro_jpeg_guarded_set_quality(&enc.cinfo, 95, 1), 1);
        ASSERT_EQ(qoro_jpeg_guarded_start_compress(&enc.cinfo, 1), 1);
        const unsigned char note[] = "station";
        // libjpeg accepts extra markers only after the start and before the first row. The length
        // counts the terminating zero, so 8 bytes are written.
        ASSERT_EQ(qoro_jpeg_guarded_write_marker(&enc.cinfo, JPEG_COM, note, sizeof note), 1);
        std::vector<uint8_t> row(16 * 3);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = Sample(x, y, c);
            // Even rows go through the single-row call and odd rows through the array call, which
            // shows that both advance the same picture.
            if (y % 2 == 0) {
                ASSERT_EQ(qoro_jpeg_guarded_write_row(&enc.cinfo, row.data()), 1);
            } else {
                JSAMPROW rows[1] = {row.data()};
                JDIMENSION written = 0;
                ASSERT_EQ(qoro_jpeg_guarded_write_rows(&enc.cinfo, rows, 1, &written), 1);
                EXPECT_EQ(written, 1u);
            }
        }
        // The final buffer address and size are stored when compression finishes, so neither is
        // used before this.
        ASSERT_EQ(qoro_jpeg_guarded_finish_compress(&enc.cinfo), 1);
    }
    ASSERT_NE(buffer, nullptr);
    Decoder dec;
    ASSERT_EQ(qoro_jpeg_guarded_memory_source(&dec.cinfo, buffer, size), 1);
    const std::vector<uint8_t> pixels = dec.ReadAll();
    // The source reads from this memory while decoding, so it is released only after ReadAll has
    // returned.
    std::free(buffer);
    // ReadAll returns an empty vector on failure, so this also stops the comparison from indexing
    // missing pixels.
    ASSERT_EQ(pixels.size(), size_t(16 * 8 * 3));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(pixels[size_t((y * 16 + x) * 3 + c)], Sample(x, y, c), 6)
                    << x << "," << y << "," << c;
}

TEST(QoroJpegGuard, RawPlanesThroughStdioReadBackAsRaw) {
    // 2 x 2 luma and 1 x 1 chroma sampling: 16 luma lines and 8 chroma lines per call.
    constexpr int kWidth = 16, kHeight = 16;
    std::vector<uint8_t> luma(kWidth * kHeight), chroma(kWidth / 2 * kHeight / 2, 128);
    for (int i = 0; i < kWidth * kHeight; ++i) luma[size_t(i)] = uint8_t(i);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        Encoder enc;
        ASSERT_EQ(qoro_jpeg_guarded_stdio_dest(&enc.cinfo, file), 1);
        enc.Describe(kWidth, kHeight, 3);
        ASSERT_EQ(qoro_jpeg_guarded_set_colorspace(&enc.cinfo, JCS_YCbCr), 1);
        // Describe declared RGB, but the planes already hold YCbCr. With raw_data_in set, libjpeg
        // skips both colour conversion and downsampling.
        enc.cinfo.in_color_space = JCS_YCbCr;
        enc.cinfo.raw_data_in = TRUE;
        // Set after the colour space call, which assigns its own factors, and before the start,
        // which fixes the block layout from them.
        enc.cinfo.comp_info[0].h_samp_factor = enc.cinfo.comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c)
            enc.cinfo.comp_info[c].h_samp_factor = enc.cinfo.comp_info[c].v_samp_factor = 1;
        ASSERT_EQ(qoro_jpeg_guarded_set_quality(&enc.cinfo, 100, 1), 1);
        ASSERT_EQ(qoro_jpeg_guarded_start_compress(&enc.cinfo, 1), 1);
        JSAMPROW yRows[16], cRows[8];
        for (int i = 0; i < 16; ++i) yRows[i] = luma.data() + i * kWidth;
        for (int i = 0; i < 8; ++i) cRows[i] = chroma.data() + i * kWidth / 2;
        // Both chroma components can point at the same rows because the encoder only reads them.
        JSAMPARRAY planes[3] = {yRows, cRows, cRows};
        JDIMENSION written = 0;
        ASSERT_EQ(qoro_jpeg_guarded_write_raw_data(&enc.cinfo, planes, 16, &written), 1);
        EXPECT_EQ(written, 16u);
        ASSERT_EQ(qoro_jpeg_guarded_finish_compress(&enc.cinfo), 1);
    }
    // Moves back to the start of the JPEG data; C also requires a repositioning call between
    // writing and reading one stream.
    std::rewind(file);
    Decoder dec;
    ASSERT_EQ(qoro_jpeg_guarded_stdio_source(&dec.cinfo, file), 1);
    ASSERT_EQ(qoro_jpeg_guarded_read_header(&dec.cinfo), 1);
    EXPECT_EQ(dec.cinfo.comp_info[0].h_samp_factor, 2);
    EXPECT_EQ(dec.cinfo.comp_info[1].h_samp_factor, 1);
    // Has to be chosen between the header and the start, as the start sets up the decoding steps.
    dec.cinfo.raw_data_out = TRUE;
    ASSERT_EQ(qoro_jpeg_guarded_start(&dec.cinfo), 1);
    // Two chroma planes of 8 x 8 samples lie one after the other, 128 bytes in all, so the second
    // begins at offset 64.
    std::vector<uint8_t> outLuma(kWidth * kHeight), outChroma(kWidth / 2 * kHeight / 2 * 2);
    JSAMPROW yRows[16], cbRows[8], crRows[8];
    for (int i = 0; i < 16; ++i) yRows[i] = outLuma.data() + i * kWidth;
    for (int i = 0; i < 8; ++i) {
        cbRows[i] = outChroma.data() + i * kWidth / 2;
        crRows[i] = outChroma.data() + 64 + i * kWidth / 2;
    }
    JSAMPARRAY planes[3] = {yRows, cbRows, crRows};
    JDIMENSION read = 0;
    ASSERT_EQ(qoro_jpeg_guarded_read_raw_data(&dec.cinfo, planes, 16, &read), 1);
    EXPECT_EQ(read, 16u);
    for (int i = 0; i < kWidth * kHeight; ++i) EXPECT_NEAR(outLuma[size_t(i)], luma[size_t(i)], 2);
    for (uint8_t v : outChroma) EXPECT_NEAR(v, 128, 1);
    std::fclose(file);
}

TEST(QoroJpegGuard, MisuseAndBadDataFailWithTheirCodes) {
    {
        // Rows before the start: libjpeg's error exit returns here instead of aborting.
        Encoder enc;
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(qoro_jpeg_guarded_memory_dest(&enc.cinfo, &buffer, &size), 1);
        // The picture is described but never started, so the row call below meets libjpeg in the
        // wrong state.
        enc.Describe(4, 4, 1);
        uint8_t row[4] = {};
        EXPECT_EQ(qoro_jpeg_guarded_write_row(&enc.cinfo, row), 0);
        EXPECT_EQ(enc.guard.code, JERR_BAD_STATE);
        EXPECT_NE(enc.guard.text[0], '\0');
        // The destination call may have allocated memory already, so a failed encode still has a
        // buffer to free.
        std::free(buffer);
    }
    {
        Encoder enc;
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(qoro_jpeg_guarded_memory_dest(&enc.cinfo, &buffer, &size), 1);
        // A zero width passes the defaults call; libjpeg checks the dimensions when compression
        // starts.
        enc.Describe(0, 4, 3);
        EXPECT_EQ(qoro_jpeg_guarded_start_compress(&enc.cinfo, 1), 0);
        EXPECT_EQ(enc.guard.code, JERR_EMPTY_IMAGE);
        std::free(buffer);
    }
    {
        const unsigned char junk[] = {0xFF, 0xD8, 0x00, 0x11, 0x22, 0x33};
        Decoder dec;
        ASSERT_EQ(qoro_jpeg_guarded_memory_source(&dec.cinfo, junk, sizeof junk), 1);
        EXPECT_TRUE(dec.ReadAll().empty());
        // Only requires that a code other than -1 was recorded, without fixing which error the
        // decoder meets first.
        EXPECT_NE(dec.guard.code, -1);
    }
}

}  // namespace
