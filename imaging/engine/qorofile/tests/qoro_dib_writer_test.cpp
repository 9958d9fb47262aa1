/*
 * These tests drive the bitmap and raw writers over tiny pictures and compare the bytes left in a
 * file or memory block with offsets worked out by hand. A picture goes in whole through
 * WriteImage, or row by row through BandStart, BandExecute and BandEnd, with the caller filling
 * the band buffer before each BandExecute. Refusals are checked by the error code thrown, on the
 * frame path and the row path alike.
 */
#include "qorofile/qoro_dib_writer.h"

#include <gtest/gtest.h>

#include "fake_formats.h"
#include "qorofile/qoro_file.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"
#include "test_util.h"

namespace qoro::test {
namespace {

CQoroImageInfo Described(int32_t width, int32_t height, QoroImageType type) {
    CQoroImageInfo info;
    info.m_width = width;
    info.m_height = height;
    info.m_type = type;
    return info;
}

TEST(QoroBmpWriter, TopDownRgbIsStoredBottomUpBehindBothHeaders) {
    ScratchFolder scratch;
    const std::string path = scratch.Path("out.bmp");
    const Bytes picture = MakePicture(3, 2);  // rows of 9 bytes, stored in rows of 12
    {
        auto writer = CreateBmpFileWriter(path.c_str());
        CQoroImageInfo info = Described(3, 2, kQoroTypeRgb8);
        writer->WriteImage(picture.data(), &info);
        // The 54 bytes are a 14-byte file header plus a 40-byte info header. A row of 9 bytes
        // rounds up to 12, so two rows take 24.
        EXPECT_EQ(writer->GetWrittenBytes(), 54u + 24u);
        // The frame is ended and the writer destroyed before the file is read back, so the checks
        // do not depend on bytes still held in a buffer.
        writer->FrameEnd();
    }
    const Bytes file = ReadAll(path);
    ASSERT_EQ(file.size(), 78u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), 78u);
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), 3u);
    // A positive height in a bitmap header means bottom-up rows, which is why the row order
    // checked below must be reversed.
    EXPECT_EQ(Le32(file, 22), 2u);
    EXPECT_EQ(Le16(file, 26), 1u);
    EXPECT_EQ(Le16(file, 28), 24u);
    EXPECT_EQ(Le32(file, 30), 0u);
    // 2835 pixels per metre is 72 dots per inch: 72 / 0.0254 is about 2834.6.
    EXPECT_EQ(Le32(file, 38), 2835u);
    EXPECT_EQ(Le32(file, 42), 2835u);
    for (int stored = 0; stored < 2; ++stored) {
        const int y = 1 - stored;  // the first row received is stored last
        // Components are reversed too. Byte 54, the first one stored, is component 2 of pixel (0,
        // 1), because bitmaps keep blue first.
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(file[size_t(54 + stored * 12 + x * 3 + c)], PictureByte(x, y, 2 - c));
        for (int pad = 9; pad < 12; ++pad) EXPECT_EQ(file[size_t(54 + stored * 12 + pad)], 0);
    }
}

TEST(QoroDibWriter, BitmapRowsStreamThroughWithZeroPadding) {
    // A memory bitmap has no file header, so 40 + 24 bytes suffice. The 0xEE fill makes padding
    // that was never written show up as nonzero.
    Bytes memory(40 + 24, 0xEE);
    auto writer = CreateDibWriter(memory.data(), uint32_t(memory.size()));
    EXPECT_TRUE(writer->IsBandCapable());
    CQoroImageInfo info = Described(3, 2, kQoroTypeDibRows);
    CQoroLog log;
    writer->BandStart(info, &log);
    Bytes row(12, 0xAB);  // pad bytes that must not reach the bitmap
    for (int r = 0; r < 2; ++r) {
        // The row number in the first byte proves the order: these rows are already in bitmap
        // order and must not be flipped.
        row[0] = uint8_t(r);
        std::memcpy(writer->GetBandBuffer(), row.data(), row.size());
        writer->BandExecute(&log);
    }
    writer->BandEnd(&log);
    EXPECT_EQ(writer->GetWrittenBytes(), 64u);
    EXPECT_EQ(Le32(memory, 0), 40u);
    EXPECT_EQ(Le32(memory, 8), 2u);
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(memory[size_t(40 + r * 12)], r);
        // Byte 8 is the last pixel byte of the row and keeps its 0xAB, while bytes 9 to 11 are
        // padding and must be cleared.
        EXPECT_EQ(memory[size_t(40 + r * 12 + 8)], 0xAB);
        for (int pad = 9; pad < 12; ++pad) EXPECT_EQ(memory[size_t(40 + r * 12 + pad)], 0);
    }
}

TEST(QoroDibWriter, RefusesWhatItCannotWrite) {
    Bytes memory(256);
    struct Case {
        const char* name;
        CQoroImageInfo info;
        int code;
    } cases[] = {
        {"16-bit RGB", Described(3, 2, kQoroTypeRgb16), kQoroErrNoBandWrite},
        {"width 0", Described(0, 2, kQoroTypeRgb8), kQoroErrWidthZero},
        {"height 0", Described(3, 0, kQoroTypeRgb8), kQoroErrHeightZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new writer for each case keeps one refusal from influencing the next.
        CQoroDibWriter writer;
        writer.OpenMemory(memory.data(), uint32_t(memory.size()));
        EXPECT_EQ(CodeOf([&] { writer.WriteFrame(memory.data(), c.info); }), c.code);
        EXPECT_EQ(CodeOf([&] { writer.BeginWrite(c.info); }), c.code);
    }
    CQoroDibWriter writer;
    EXPECT_EQ(CodeOf([&] { writer.OpenMemory(nullptr, 4); }), kQoroErrNullPointer);
    EXPECT_EQ(CodeOf([&] { writer.OpenFile(nullptr); }), kQoroErrNullPointer);
    EXPECT_EQ(CodeOf([] { CreateBmpFileWriter("/nonexistent/folder/out.bmp"); }), kQoroErrFileOpen);
    // A buffer too small for the bitmap fails as the memory stream's write past its end.
    Bytes small(50);
    // 50 bytes hold the 40-byte header but just 10 of the 24 pixel bytes. Creation succeeds, and
    // the failure appears when the picture is written.
    auto tooSmall = CreateDibWriter(small.data(), uint32_t(small.size()));
    CQoroImageInfo info = Described(3, 2, kQoroTypeRgb8);
    EXPECT_EQ(CodeOf([&] { tooSmall->WriteImage(memory.data(), &info); }), kQoroErrWritePastEnd);
}

TEST(QoroRawWriter, WritesRowsWithTheAlignmentOfTheirType) {
    struct Case {
        QoroImageType type;
        // For a width of 3, 8-bit RGB packs into 9 bytes, DIB rows pad that to 12, and 16-bit
        // samples double it to 18.
        uint32_t rowBytes;
    } cases[] = {{kQoroTypeRgb8, 9}, {kQoroTypeDibRows, 12}, {kQoroTypeRgb16, 18}, {0x00100100, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Bytes source(c.rowBytes * 2);
        // Source bytes start at 1 and reach 36 at most, so none is zero, and the zero expected
        // just after the output shows that nothing was written beyond it.
        for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i + 1);
        Bytes out(64, 0);
        auto writer = CreateRawWriter(out.data(), uint32_t(out.size()));
        CQoroImageInfo info = Described(3, 2, c.type);
        writer->WriteImage(source.data(), &info);
        EXPECT_EQ(writer->GetWrittenBytes(), 2 * c.rowBytes);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + long(source.size())), source);
        EXPECT_EQ(out[source.size()], 0);
    }
    Bytes out(16);
    CQoroRawWriter raw;
    raw.OpenMemory(out.data(), 16);
    EXPECT_EQ(CodeOf([&] { raw.BeginWrite(Described(3, 2, 0x12F)); }), kQoroErrNoSampleDepth);
    EXPECT_EQ(CodeOf([&] { raw.WriteRow(nullptr); }), kQoroErrNullPointer);
}

}  // namespace
}  // namespace qoro::test
