/*
 * Small JPEG pictures are encoded in memory, sometimes damaged on purpose, and decoded again to
 * check pixels, scaling, attributes and error codes. Decoding follows one path: open, read the
 * header, size the buffer from it, then read the frame or stream the rows through a writer engine.
 * Because JPEG is lossy, pixels are compared by mean error with the formula that drew them. The
 * last test puts the uncompressed raw reader through the same engine calls.
 */
#include "qorofile/qoro_jpeg_reader.h"

#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "qorotest/test_jpeg.h"

#include "fake_formats.h"
#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_file.h"
#include "qorofile/qoro_raw_reader.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_log.h"
#include "test_util.h"

namespace qoro::test {
namespace {

// A smooth picture that JPEG keeps close: component c of pixel (x, y).
uint8_t Smooth(int x, int y, int c) {
    // In a 40 x 24 picture the largest value is 40 + 78 + 23 + 60 = 201, below the 256 at which
    // the cast would wrap.
    return uint8_t(40 + x * 2 + y + c * 30);
}

// Encodes width x height with 1, 3 or 4 components through libjpeg.
Bytes Encode(int width, int height, int components, int quality = 95) {
    return test::EncodeTestJpeg(width, height, components, quality, Smooth);
}

// Offset of the first marker with this code after the SOI.
size_t Find(const Bytes& jpeg, uint8_t code) {
    // The search compares byte pairs without stepping over segments, so the first match wins
    // wherever it lies. Starting at 2 skips the SOI, and a miss returns npos, which must not be
    // used as an offset.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return std::string::npos;
}
size_t SegmentLength(const Bytes& jpeg, size_t at) {
    // The stored length is big-endian and counts its own two bytes but not the marker's. A
    // three-component SOF stores 17 and so occupies 19 bytes.
    return 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
}
// The picture is taken by value, so the caller's copy stays intact. Offsets past the insertion
// point shift by the size of what was inserted.
Bytes Insert(Bytes jpeg, size_t at, const Bytes& extra) {
    jpeg.insert(jpeg.begin() + long(at), extra.begin(), extra.end());
    return jpeg;
}

struct Decoded {
    CQoroImageInfo info;
    Bytes pixels;
};

// The order matters: the frame size is known once the header has been read, and the buffer must
// have that size before ReadFrame fills it.
Decoded Decode(CQoroJpegReader& reader, const Bytes& jpeg) {
    reader.OpenMemory(jpeg.data(), uint32_t(jpeg.size()));
    Decoded d;
    reader.ReadHeader(d.info);
    d.pixels.resize(reader.GetFrameBytes());
    reader.ReadFrame(d.pixels.data());
    return d;
}

// Gives the mean absolute difference per component. Rows are taken as packed, width x 3 bytes, and
// a smaller height than the picture's leaves the last rows out.
double MeanError(const Bytes& pixels, int width, int height,
                 const std::function<int(int, int, int)>& want) {
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(int(pixels[size_t((y * width + x) * 3 + c)]) - want(x, y, c));
    return sum / (width * height * 3);
}

TEST(QoroJpegReader, DecodesRgbAndGreyInEitherLayout) {
    const Bytes colour = Encode(40, 24, 3);
    CQoroJpegReader rgb(kQoroLayoutRgb, 0);
    Decoded d = Decode(rgb, colour);
    EXPECT_EQ(d.info.m_width, 40);
    EXPECT_EQ(d.info.m_height, 24);
    EXPECT_EQ(d.info.m_type, kQoroTypeRgb8);
    EXPECT_EQ(rgb.GetRowBytes(), 120u);
    EXPECT_LT(MeanError(d.pixels, 40, 24, Smooth), 3.0);

    const Bytes grey = Encode(16, 8, 1);
    CQoroJpegReader greyRgb(kQoroLayoutRgb, 0);
    d = Decode(greyRgb, grey);
    // Grey decoded as RGB must repeat its value exactly in the three components, whatever the loss
    // in the value itself.
    for (size_t i = 0; i < d.pixels.size(); i += 3) {
        ASSERT_EQ(d.pixels[i], d.pixels[i + 1]);
        ASSERT_EQ(d.pixels[i], d.pixels[i + 2]);
    }
    EXPECT_LT(MeanError(d.pixels, 16, 8, [](int x, int y, int) { return Smooth(x, y, 0); }), 3.0);

    CQoroJpegReader greyYcc(kQoroLayoutYcc, 0);
    d = Decode(greyYcc, grey);
    EXPECT_EQ(d.info.m_type, kQoroTypeYcc8);
    // The two chroma components are a constant 128, so the error comes from luma alone. Averaged
    // over three components, a limit of 1.5 allows a mean luma error of 4.5.
    EXPECT_LT(MeanError(d.pixels, 16, 8,
                        [](int x, int y, int c) { return c == 0 ? Smooth(x, y, 0) : 128; }),
              1.5);
    for (size_t i = 0; i < d.pixels.size(); i += 3) {
        ASSERT_EQ(d.pixels[i + 1], 128);
        ASSERT_EQ(d.pixels[i + 2], 128);
    }
}

TEST(QoroJpegReader, AJfifFileWithoutExifGetsItsSegmentsAsAJpegAttribute) {
    const Bytes jpeg = Encode(8, 8, 3);
    CQoroJpegReader reader(kQoroLayoutRgb, 0);
    reader.OpenMemory(jpeg.data(), uint32_t(jpeg.size()));
    CQoroImageInfo info;
    reader.ReadHeader(info);
    ASSERT_TRUE(QoroTagIsKind(info.m_attribute, "JPEG"));
    const auto* tag = static_cast<const CQoroJpegTag*>(info.m_attribute);
    // The stored segment length of a plain JFIF header is 16, and without its own two bytes 14
    // remain. The comparison below covers "JFIF" and its terminating zero.
    ASSERT_EQ(tag->SegmentLength(0), 14);
    EXPECT_EQ(std::memcmp(tag->Segment(0), "JFIF", 5), 0);
    EXPECT_EQ(tag->SegmentLength(1), 0);
    ASSERT_NE(tag->Tables(), nullptr);
    EXPECT_EQ(tag->Tables()->m_sampling, 0x221111);
    EXPECT_NE(tag->Tables()->m_quant0[0], 0);
}

// Both sides are divided as integers, and the largest of 1, 2, 4 and 8 not above the smaller ratio
// is chosen. For 2592 x 1944 at 300 the ratios are 8 and 6, so the answer is 4. 4000 at 100 gives
// 40 and is capped at 8, and a requested width of 0 means no scaling.
TEST(QoroJpegReader, ScalingRule) {
    struct Case {
        uint32_t W, H, w, h;
        int d;
    } cases[] = {
        {3600, 2700, 900, 900, 2}, {1200, 900, 900, 900, 1}, {2592, 1944, 300, 300, 4},
        {4000, 4000, 100, 100, 8}, {4000, 3000, 0, 900, 1},  {4000, 3000, 1900, 1400, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " at " << c.w);
        EXPECT_EQ(QoroJpegScaleDenominator(c.W, c.H, c.w, c.h), c.d);
    }

    // 100 x 75 asked for 30: ratios 3 and 2, so 1/2 and libjpeg's ceiling: 50 x 38.
    const Bytes jpeg = Encode(100, 75, 3);
    CQoroScaledJpegReader reader(kQoroLayoutRgb, 0, 30, 30);
    Decoded d = Decode(reader, jpeg);
    EXPECT_EQ(d.info.m_width, 50);
    EXPECT_EQ(d.info.m_height, 38);
    EXPECT_EQ(d.pixels.size(), 50u * 38u * 3u);
    // Row 37, the last of the 38, is left out: it would need source rows 74 and 75, and the
    // picture ends at row 74.
    EXPECT_LT(MeanError(d.pixels, 50, 37,
                        [](int x, int y, int c) {
                            // On a linear slope the mean of two diagonal pixels equals the mean of
                            // the whole 2 x 2 block: offsets 0 and 3 average 1.5, as do 0, 2, 1
                            // and 3.
                            return (Smooth(2 * x, 2 * y, c) + Smooth(2 * x + 1, 2 * y + 1, c)) / 2;
                        }),
              4.0);
}

// Returns the sub-code of a failure, or 0 when the call succeeds, and hands back the main code
// from the same run so that the decode is not repeated. Exceptions of other types pass through.
int SubCodeOf(const std::function<void()>& call, int* code = nullptr) {
    try {
        call();
    } catch (const CQoroException& e) {
        if (code) *code = e.GetCode();
        return e.GetSubCode();
    }
    if (code) *code = 0;
    return 0;
}

// The modes grow stricter. Mode 0 decodes all six files, mode 1 fails on the four marker faults
// but accepts truncation, and modes 2 and 3 fail on truncation as well.
TEST(QoroJpegReader, ErrorModesDecideWhichFaultsFail) {
    const Bytes good = Encode(32, 16, 3);
    const size_t sof = Find(good, 0xC0);
    const size_t sos = Find(good, 0xDA);
    // The encoded file ends with the two-byte EOI marker, so this is the offset just before it.
    const size_t eoi = good.size() - 2;
    ASSERT_NE(sof, std::string::npos);
    ASSERT_NE(sos, std::string::npos);
    const Bytes sofSegment(good.begin() + long(sof),
                           good.begin() + long(sof + SegmentLength(good, sof)));
    const Bytes sosSegment(good.begin() + long(sos),
                           good.begin() + long(sos + SegmentLength(good, sos)));
    // The cut falls halfway between the SOS marker and the EOI, so the headers are whole and the
    // picture data stops early.
    Bytes truncated(good.begin(), good.begin() + long(sos + (eoi - sos) / 2));
    Bytes secondScan = Insert(good, eoi, sosSegment);
    // The first insertion moved the EOI by the length of the SOS segment. Adding that length puts
    // the two data bytes behind the new scan header and before the EOI.
    secondScan = Insert(secondScan, eoi + sosSegment.size(), {0x12, 0x34});

    struct Case {
        const char* name;
        Bytes file;
        // The sub-code each mode fails with, 0 when it decodes.
        int subCode[4];
    } cases[] = {
        {"a good file", good, {0, 0, 0, 0}},
        {"a second SOI",
         Insert(good, 2, {0xFF, 0xD8}),
         {0, JERR_SOI_DUPLICATE, JERR_SOI_DUPLICATE, JERR_SOI_DUPLICATE}},
        {"an unsupported marker in the header",
         Insert(good, 2, {0xFF, 0xF0, 0x00, 0x04, 1, 2}),
         {0, JERR_UNKNOWN_MARKER, JERR_UNKNOWN_MARKER, JERR_UNKNOWN_MARKER}},
        {"a second SOF",
         Insert(good, sos, sofSegment),
         {0, JERR_SOF_DUPLICATE, JERR_SOF_DUPLICATE, JERR_SOF_DUPLICATE}},
        {"a second scan in a single-scan file",
         secondScan,
         {0, JERR_EOI_EXPECTED, JERR_EOI_EXPECTED, JERR_EOI_EXPECTED}},
        {"a truncated file", truncated, {0, 0, JWRN_JPEG_EOF, JWRN_JPEG_EOF}},
    };
    // Repair returns an empty result when there is nothing to mend. That must hold for exactly the
    // files mode 1 accepts: the good one and the truncated one.
    for (const Case& c : cases) {
        // Mode 0 decodes the faulty files through a repaired copy of their markers.
        EXPECT_EQ(QoroRepairJpegMarkers(c.file.data(), c.file.size()).empty(), c.subCode[1] == 0)
            << c.name;
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
            // A fresh reader for each mode keeps a failed decode from affecting the next.
            CQoroJpegReader reader(kQoroLayoutRgb, mode);
            int code = 0;
            Decoded d;
            EXPECT_EQ(SubCodeOf([&] { d = Decode(reader, c.file); }, &code), c.subCode[mode]);
            EXPECT_EQ(code, c.subCode[mode] ? kQoroErrJpegLibrary : 0);
            // Every repaired file decodes to the picture; a truncated one only ends.
            if (code == 0) {
                EXPECT_EQ(d.pixels.size(), 32u * 16u * 3u);
                // The marker faults were made by inserting bytes, so those files are longer than
                // the good one. The truncated file is shorter, and just its pixel count is
                // checked.
                if (c.file.size() >= good.size()) {
                    EXPECT_LT(MeanError(d.pixels, 32, 16, Smooth), 3.0);
                }
            }
        }
    }
}

TEST(QoroJpegReader, FailuresAndTheirCodes) {
    // Mode 0 keeps libjpeg's text.
    const Bytes notJpeg = {'B', 'M', 0, 0, 0, 0};
    CQoroJpegReader mode0(kQoroLayoutRgb, 0);
    mode0.OpenMemory(notJpeg.data(), uint32_t(notJpeg.size()));
    CQoroImageInfo info;
    try {
        mode0.ReadHeader(info);
        ADD_FAILURE() << "not a JPEG file was read";
    } catch (const CQoroException& e) {
        EXPECT_EQ(e.GetCode(), kQoroErrJpegLibrary);
        EXPECT_EQ(e.GetSubCode(), JERR_NO_SOI);
        EXPECT_STREQ(e.GetMessage(), "Not a JPEG file: starts with 0x42 0x4d");
        EXPECT_STREQ(e.GetModule(), "Unknown module name.");
    }

    // Dimensions whose picture overflows the chain's 32-bit buffer sizes are refused before
    // any row is decoded.
    Bytes huge = Encode(8, 8, 3);
    const size_t sof = Find(huge, 0xC0);
    // In the SOF segment the height is at offset 5 and the width at 7, after the marker, the
    // length and the precision byte. Both are big-endian: 0xEA60 is 60000.
    for (size_t i = 5; i < 9; i += 2) {
        huge[sof + i] = 0xEA;  // 60000
        huge[sof + i + 1] = 0x60;
    }
    CQoroJpegReader big(kQoroLayoutRgb, 1);
    big.OpenMemory(huge.data(), uint32_t(huge.size()));
    // Reading the header still succeeds, and the refusal comes from ReadFrame. 60000 x 60000 x 3
    // is 10.8 billion, above the 32-bit limit of about 4.29 billion.
    big.ReadHeader(info);
    EXPECT_EQ(info.m_width, 60000);
    // Three bytes are enough because the call must fail before it stores any pixel.
    Bytes row(3);
    EXPECT_EQ(SubCodeOf([&] { big.ReadFrame(row.data()); }), JERR_IMAGE_TOO_BIG);

    const Bytes cmyk = Encode(8, 8, 4);
    CQoroJpegReader four(kQoroLayoutRgb, 1);
    four.OpenMemory(cmyk.data(), uint32_t(cmyk.size()));
    // Four components are refused with the reader's own code, not the one used for libjpeg's
    // errors.
    EXPECT_EQ(CodeOf([&] { four.ReadHeader(info); }), kQoroErrJpegComponents);

    CQoroJpegReader reader(kQoroLayoutRgb, 0);
    EXPECT_EQ(CodeOf([&] { reader.OpenMemory(nullptr, 4); }), kQoroErrNullPointer);
    EXPECT_EQ(CodeOf([&] { reader.OpenFile(nullptr); }), kQoroErrNullPointer);
    // No header has been read into this reader, so its width is still 0 and decoding cannot start.
    EXPECT_EQ(CodeOf([&] { reader.BeginDecode(); }), kQoroErrWidthZero);
    EXPECT_EQ(CodeOf([&] { reader.ReadRow(nullptr); }), kQoroErrNullPointer);

    ScratchFolder scratch;
    WriteAll(scratch.Path("empty.jpg"), {});
    // An empty file exists and opens, yet it is refused in OpenFile, before any header is read.
    EXPECT_EQ(CodeOf([&] { reader.OpenFile(scratch.Path("empty.jpg").c_str()); }),
              kQoroErrJpegEmpty);
    EXPECT_EQ(CodeOf([&] { CreateJpegFileReader(scratch.Path("none.jpg").c_str(), 0); }),
              kQoroErrFileOpen);
    EXPECT_EQ(CodeOf([&] { CreateJpegFileReader(nullptr, 0); }), kQoroErrNullPointer);
}

// Streams the reader's rows into a writer over memory; the description ends as the reader's.
Bytes Stream(CQoroEngineReader& reader, CQoroImageInfo& info) {
    Bytes rows;
    CQoroEngineWriter writer(std::make_unique<FakeFormatWriter>(true, &rows, nullptr));
    reader.SetNext(&writer);
    CQoroLog log;
    reader.StartBandChain(info, &log);
    reader.ExecuteBandChain(&log);
    reader.EndBandChain(&log);
    // The writer is local and dies on return, so the reader must let go of it first or it would
    // keep a dangling pointer.
    reader.SetNext(nullptr);
    return rows;
}

TEST(QoroJpegReader, FileReaderEnginesStreamTheSameRowsAsTheyReadFrames) {
    ScratchFolder scratch;
    const std::string path = scratch.Path("photo.jpg");
    WriteAll(path, Encode(60, 40, 3));

    auto frame = CreateJpegFileReader(path.c_str(), 0);
    EXPECT_TRUE(frame->IsBandCapable());
    Bytes whole(frame->GetImageBytes());
    ASSERT_EQ(whole.size(), 60u * 40u * 3u);
    frame->ReadImage(whole.data());

    // 60 / 20 and 40 / 20 give the ratios used below. The result, 30 x 20, is larger than
    // requested in width, as the decoder just halves.
    auto scaled = CreateScaledJpegReader(path.c_str(), 20, 20, 0);
    CQoroImageInfo info;
    const Bytes rows = Stream(*scaled, info);
    // Ratios 3 and 2: decoded at 1/2.
    EXPECT_EQ(info.m_width, 30);
    EXPECT_EQ(info.m_height, 20);
    ASSERT_EQ(rows.size(), 30u * 20u * 3u);

    auto again = CreateJpegFileReader(path.c_str(), 0);
    CQoroImageInfo fullInfo;
    // This is an exact comparison, since the same file decoded by rows or as a frame must give
    // identical bytes. The attribute also has to reach the description passed down the chain.
    EXPECT_EQ(Stream(*again, fullInfo), whole);
    EXPECT_TRUE(QoroTagIsKind(fullInfo.m_attribute, "JPEG"));
}

TEST(QoroRawReader, RgbReaderReadsWholeRowsAndFailsPastTheBlock) {
    const Bytes block = MakePicture(3, 2);
    ASSERT_EQ(block.size(), 18u);
    auto reader = CreateRgbReader(block.data(), 18, 3, 2, 8);
    Bytes out(reader->GetImageBytes());
    ASSERT_EQ(out.size(), 18u);
    reader->ReadImage(out.data());
    EXPECT_EQ(out, block);
    CQoroImageInfo info;
    reader->SetInput(&info);
    EXPECT_EQ(info.m_type, kQoroTypeRgb8);

    // Over 17 bytes the first row streams and the second runs past the block.
    auto shortReader = CreateRgbReader(block.data(), 17, 3, 2, 8);
    Bytes rows;
    CQoroEngineWriter sink(std::make_unique<FakeFormatWriter>(true, &rows, nullptr));
    shortReader->SetNext(&sink);
    CQoroLog log;
    CQoroImageInfo shortInfo;
    shortReader->StartBandChain(shortInfo, &log);
    // Starting the chain over the short block works; the error surfaces when the second row is
    // read.
    EXPECT_EQ(CodeOf([&] { shortReader->ExecuteBandChain(&log); }), kQoroErrReadPastEnd);
    // The nine bytes of the first row had reached the sink before the failure, so a failed run can
    // leave partial output behind.
    EXPECT_EQ(rows, Bytes(block.begin(), block.begin() + 9));

    struct Case {
        const char* name;
        int32_t width, height;
        QoroImageType type;
        int code;
    } cases[] = {
        {"width 0", 0, 2, kQoroTypeRgb8, kQoroErrWidthZero},
        {"height 0", 3, 0, kQoroTypeRgb8, kQoroErrHeightZero},
        {"no sample bits", 3, 2, 0x12F, kQoroErrNoSampleDepth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Creation accepts these bad descriptions, and the code is raised by the first read. A
        // null block, in contrast, is refused at creation.
        auto bad = CreateRawReader(block.data(), 18, c.width, c.height, c.type);
        EXPECT_EQ(CodeOf([&] { bad->ReadImage(out.data()); }), c.code);
    }
    EXPECT_EQ(CodeOf([&] { CreateRgbReader(nullptr, 18, 3, 2, 8); }), kQoroErrNullPointer);

    // DIB rows padded to 4 bytes are read with their padding.
    const Bytes padded(24, 7);
    auto dib = CreateRawReader(padded.data(), 24, 3, 2, kQoroTypeDibRows);
    CQoroImageInfo dibInfo;
    dib->SetInput(&dibInfo);
    // The description was new, so the tag comes from the raw reader itself.
    EXPECT_TRUE(QoroTagIsKind(dibInfo.m_attribute, "RAW"));
    EXPECT_EQ(dib->GetImageBytes(), 24u);
}

}  // namespace
}  // namespace qoro::test
