/*
 * Checks the JPEG reader against files written by cjpeg and against the planes and pictures that
 * libjpeg decodes from them. A test compresses a generated picture, loads the bytes into a
 * MemoStream and hands that to a JPEG_JIFReader, on which analyze() has to succeed before pixels
 * are read. decodeYCC and decodeRGB wrap this sequence for the two kinds of output, and
 * expectDecodeResult holds both to the same result code. Many refusals are provoked by patching a
 * good file at fixed offsets from a marker. The inverse DCT is tested by itself, against a known
 * value and a slow reference version.
 */
#include "zopfmt/jpeg_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zopfmt/color_converter.h"

namespace zopfmt::test {
namespace {

// The image stays null when the headers are refused, so a test has to check the result before it
// touches the planes.
struct Decoded {
    ZopResult result = 0;
    std::unique_ptr<Image_YCC> ycc;
};

Decoded decodeYCC(const Bytes& jpeg) {
    // Declared before the reader and therefore destroyed after it, so the stream is there for as
    // long as the reader is.
    MemoStream stream;
    load(stream, jpeg);
    JPEG_JIFReader reader(stream);
    Decoded d;
    // Any non-zero result ends the decode, because the read below relies on the headers that
    // analyze() has taken in.
    if ((d.result = reader.analyze())) return d;
    Image_YCC* ycc = nullptr;
    d.result = reader.readYCC(ycc);
    // The pointer is taken over whatever the result is, so an image that came along with an error
    // would be freed too.
    d.ycc.reset(ycc);
    return d;
}

// Copies the pixels into a plain Picture and deletes the reader's image, so the caller has nothing
// of the decoder's to free. On an error the code is returned and the output picture keeps what it
// held.
ZopResult decodeRGB(const Bytes& jpeg, Picture& out) {
    MemoStream stream;
    load(stream, jpeg);
    JPEG_JIFReader reader(stream);
    if (ZopResult r = reader.analyze()) return r;
    Image_RGB* rgb = nullptr;
    const ZopResult r = reader.readRGB(rgb);
    if (r) return r;
    out = {rgb->width(), rgb->height(),
           Bytes(rgb->pixels(), rgb->pixels() + rgb->rowBytes() * rgb->height())};
    delete rgb;
    return kOk;
}

// Both ways of decoding a file end in the same result.
void expectDecodeResult(const char* name, const Bytes& file, ZopResult expected) {
    // The cases of a test share the two checks below; the trace puts the name of the failing file
    // into their messages.
    SCOPED_TRACE(name);
    EXPECT_EQ(decodeYCC(file).result, expected);
    Picture rgb;
    EXPECT_EQ(decodeRGB(file, rgb), expected);
}

class DecoderTest : public ::testing::Test {
  protected:
    // Conversion to RGB looks its values up in shared tables, so they have to be there before a
    // test first reads a picture.
    void SetUp() override { Exif_MakeTable::makeTables(); }
    ScratchDir dir;
};

// Files of every baseline layout cjpeg writes, against libjpeg's own planes and pictures.
struct OracleCase {
    const char* name;
    int width, height;
    const char* options;
    bool grey;
    double minPsnr;  // ours against libjpeg's RGB; chroma siting differs, so not equal
};

// The picture as the oracle saw it (a grey file holds the green channel).
Picture asWritten(const Picture& p, bool grey) {
    if (!grey) return p;
    Picture g = p;
    // The assignments run from right to left: green goes to blue, then to red, so a pixel (10,
    // 200, 30) becomes (200, 200, 200).
    for (size_t i = 0; i < g.rgb.size(); i += 3) g.rgb[i] = g.rgb[i + 2] = g.rgb[i + 1];
    return g;
}

// The sizes exercise the edges as well as the sampling. At 2x1 an MCU is 16 pixels wide, so 72
// pixels take 5 MCUs and a restart every 3 falls inside rows; "-restart 1" counts rows instead.
// Sizes 17x17, 33x19 and 1x1 leave the last MCU partly filled.
const OracleCase kOracleCases[] = {
    {"444", 64, 48, "-quality 90 -sample 1x1", false, 45},
    {"422", 72, 40, "-quality 90 -sample 2x1", false, 32},
    {"420", 80, 64, "-quality 90 -sample 2x2", false, 30},
    {"grey", 40, 24, "-quality 85 -grayscale", true, 45},
    {"restart_rows", 96, 80, "-quality 80 -sample 2x2 -restart 1", false, 29},
    {"restart_mcus", 72, 72, "-quality 80 -sample 2x1 -restart 3B", false, 30},
    {"odd_17x17", 17, 17, "-quality 90 -sample 2x2", false, 30},
    {"odd_33x19_422", 33, 19, "-quality 75 -sample 2x1", false, 30},
    {"one_pixel", 1, 1, "-quality 90 -sample 2x2", false, 30},
    {"one_pixel_grey", 1, 1, "-quality 90 -grayscale", true, 45},
};

TEST_F(DecoderTest, MatchesLibjpegPlanesAndPicture) {
    for (const OracleCase& c : kOracleCases) {
        SCOPED_TRACE(c.name);
        const Picture picture = photoPicture(c.width, c.height, 7);
        const Bytes jpeg = cjpeg(dir, picture, std::string(c.options) + " -baseline", c.grey);
        const Decoded ours = decodeYCC(jpeg);
        // This check has to be the fatal kind, since the plane pointers below come from an image
        // that a failed decode does not have.
        ASSERT_EQ(ours.result, kOk);
        const RawPlanes raw = libjpegRaw(jpeg);
        uint8_t* planes[3] = {ours.ycc->yPlane(), ours.ycc->cbPlane(), ours.ycc->crPlane()};
        // Our planes may be wider than the picture because odd sizes are rounded up, so each side
        // is indexed with its own row length while the loops cover only libjpeg's area.
        const int strides[3] = {ours.ycc->width(), ours.ycc->chromaWidth(),
                                ours.ycc->chromaWidth()};
        int worst = 0;
        // The loop runs over the planes libjpeg delivers, so chroma planes that we add to a grey
        // file are left to the separate check below.
        for (int p = 0; p < raw.count; ++p) {
            for (int y = 0; y < raw.height[p]; ++y) {
                for (int x = 0; x < raw.width[p]; ++x) {
                    const int a = planes[p][size_t(y) * strides[p] + x];
                    const int b = raw.plane[p][size_t(y) * raw.width[p] + x];
                    worst = std::max(worst, std::abs(a - b));
                }
            }
        }
        // Samples may differ by one level at most; the largest difference is gathered first so
        // that a bad plane gives one message instead of thousands.
        EXPECT_LE(worst, 1);
        if (c.grey) {  // greyscale comes with neutral chroma planes
            const size_t n = size_t(ours.ycc->chromaWidth()) * ours.ycc->chromaHeight();
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(ours.ycc->cbPlane()[i], 128);
            EXPECT_EQ(ours.ycc->horizontalFactor(), 2);
            EXPECT_EQ(ours.ycc->verticalFactor(), 2);
        }
        Picture rgb;
        ASSERT_EQ(decodeRGB(jpeg, rgb), kOk);
        const Picture theirs = libjpegRGB(jpeg);
        EXPECT_GE(psnr(rgb, theirs), c.minPsnr);
        // Replicated chroma loses little against interpolated chroma on the source picture.
        const Picture source = asWritten(picture, c.grey);
        EXPECT_GE(psnr(rgb, source), psnr(theirs, source) - 2.0);
    }
}

TEST_F(DecoderTest, ReadDIBWritesHeaderAndBottomUpRows) {
    const Picture picture = photoPicture(21, 13, 3);
    const Bytes jpeg = cjpeg(dir, picture, "-quality 90 -sample 2x2");
    MemoStream stream;
    load(stream, jpeg);
    JPEG_JIFReader reader(stream);
    ASSERT_EQ(reader.analyze(), kOk);
    const uint32_t size = uint32_t(reader.dibSize());
    // A row of 21 pixels has 63 bytes and is padded to a multiple of four, 64, so 13 rows and the
    // 40-byte header make 872 bytes.
    EXPECT_EQ(size, 40u + 13u * 64u);
    Bytes dib(size);
    // One byte too few is refused, and the refusal must leave the reader usable, as the next call
    // on the same reader has to deliver the whole picture.
    EXPECT_EQ(reader.readDIB(dib.data(), size - 1), kBadArgument);
    ASSERT_EQ(reader.readDIB(dib.data(), size), kOk);
    {
        // The fields are copied out one by one at their offsets in the Windows bitmap info header,
        // which avoids reading the byte buffer through pointers of wider types.
        int32_t width, height;
        uint16_t planes, bits;
        uint32_t headerSize;
        std::memcpy(&headerSize, dib.data(), 4);
        std::memcpy(&width, dib.data() + 4, 4);
        std::memcpy(&height, dib.data() + 8, 4);
        std::memcpy(&planes, dib.data() + 12, 2);
        std::memcpy(&bits, dib.data() + 14, 2);
        EXPECT_EQ(headerSize, 40u);
        EXPECT_EQ(width, 21);
        EXPECT_EQ(height, 13);  // positive: bottom-up rows
        EXPECT_EQ(planes, 1);
        EXPECT_EQ(bits, 24);
    }
    Picture rgb;
    ASSERT_EQ(decodeRGB(jpeg, rgb), kOk);
    EXPECT_EQ(psnr(fromDIB(dib.data() + 40, 21, 13), rgb), 99);  // the same pixels
}

TEST_F(DecoderTest, OddSizeRepeatsLastColumnAndRow) {
    const Bytes jpeg = cjpeg(dir, photoPicture(17, 17, 5), "-quality 90 -sample 2x2");
    const Decoded d = decodeYCC(jpeg);
    ASSERT_EQ(d.result, kOk);
    // The size is made sure of before the samples are compared, because the row length of 18 is
    // written into the index arithmetic below.
    ASSERT_EQ(d.ycc->width(), 18);
    ASSERT_EQ(d.ycc->height(), 18);
    const uint8_t* y = d.ycc->yPlane();
    // Column 17 lies outside the 17-pixel picture and has to repeat column 16; row 17 repeats row
    // 16 in the same way, including the corner.
    for (int r = 0; r < 18; ++r) EXPECT_EQ(y[r * 18 + 17], y[r * 18 + 16]) << r;
    EXPECT_EQ(0, std::memcmp(y + 17 * 18, y + 16 * 18, 18));
}

TEST_F(DecoderTest, ReadYCCLinesWalksDownInWholeMCURows) {
    const Bytes jpeg = cjpeg(dir, photoPicture(40, 50, 9), "-quality 90 -sample 2x2");
    const Decoded whole = decodeYCC(jpeg);
    ASSERT_EQ(whole.result, kOk);
    MemoStream stream;
    load(stream, jpeg);
    JPEG_JIFReader reader(stream);
    ASSERT_EQ(reader.analyze(), kOk);
    Image_YCC* strip = nullptr;
    // With 2x2 sampling an MCU row is 16 lines high, so a request for 20 lines is rounded down to
    // 16.
    ASSERT_EQ(reader.readYCCLines(strip, 20), kOk);
    EXPECT_EQ(strip->height(), 16);
    delete strip;
    // Fewer lines than one MCU row: refused, and the next strip starts again at the top.
    EXPECT_EQ(reader.readYCCLines(strip, 10), kBadArgument);
    // The failed call must also clear the pointer, which until then still held the address of the
    // strip deleted above.
    EXPECT_EQ(strip, nullptr);
    int row = 0;
    while (row < 50) {
        ASSERT_EQ(reader.readYCCLines(strip, 20), kOk) << row;
        // The picture's 50 lines give three strips of 16 and then 2 remaining lines, so the
        // comparison stops at the picture's end even if the last strip is higher.
        const int rows = std::min(strip->height(), 50 - row);
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(
                0, std::memcmp(strip->yPlane() + r * 40, whole.ycc->yPlane() + (row + r) * 40, 40))
                << row + r;
        }
        // A full strip advances by 16 and a last one of another height by what is left: 0, 16, 32,
        // 48, 50. A last strip reported as 16 high would end at 64 and fail the check after the
        // loop.
        row += strip->height() == 16 ? 16 : 50 - row;
        delete strip;
    }
    EXPECT_EQ(row, 50);
}

// Broken and unsupported files end in their codes.
TEST_F(DecoderTest, RefusesWhatIsNotBaseline) {
    const Picture picture = photoPicture(48, 32, 11);
    const Bytes baseline = cjpeg(dir, picture, "-quality 80 -sample 2x2");
    const Bytes progressive = cjpeg(dir, picture, "-quality 80 -progressive");
    Bytes twelveBit = baseline;
    // Offsets count from the marker's 0xFF byte: two bytes of marker and two of length put the
    // sample precision at 4, the height at 5, the width at 7, and the first component's id,
    // factors and quantisation table at 10, 11 and 12.
    twelveBit[findMarker(twelveBit, 0xC0) + 4] = 12;
    const Bytes restart = cjpeg(dir, picture, "-quality 80 -sample 2x2 -restart 1B");
    Bytes wrongRestart = restart;
    // The search begins at the scan header to stay clear of equal byte pairs in the tables before
    // it. With a restart after each of the 3 x 2 MCUs the scan holds D0 to D4, so there is a
    // second marker to spoil.
    const size_t first = findMarker(wrongRestart, 0xD0, findMarker(wrongRestart, 0xDA));
    wrongRestart[findMarker(wrongRestart, 0xD1, first) + 1] = 0xD0;  // the second is D0 again
    Bytes noCodes = baseline;
    const size_t dht = findMarker(noCodes, 0xC4);
    // Zero counts for the first table; its symbols stay as (ignored) bytes of the next table's
    // data, so the segment is re-measured: replace the whole table by 17 bytes of nothing.
    {
        const int symbols = [&] {
            int n = 0;
            for (int i = 0; i < 16; ++i) n += noCodes[dht + 5 + i];
            return n;
        }();
        noCodes.erase(noCodes.begin() + long(dht + 5 + 16),
                      noCodes.begin() + long(dht + 5 + 16 + symbols));
        std::fill(noCodes.begin() + long(dht + 5), noCodes.begin() + long(dht + 5 + 16), 0);
        // The segment length shrinks by the symbols that were erased; for a table of 12 symbols it
        // goes from 31 to 19. Otherwise the reader would take following bytes as part of this
        // segment.
        const int length = (noCodes[dht + 2] << 8 | noCodes[dht + 3]) - symbols;
        noCodes[dht + 2] = uint8_t(length >> 8), noCodes[dht + 3] = uint8_t(length);
    }
    // Forty bytes reach past the two-byte end marker into the coded data, so the decoder runs out
    // in the middle of the scan.
    Bytes truncated(baseline.begin(), baseline.end() - 40);
    Bytes notJpeg = baseline;
    notJpeg[1] = 0xD9;
    Bytes zeroWidth = baseline;
    zeroWidth[findMarker(zeroWidth, 0xC0) + 7] = 0, zeroWidth[findMarker(zeroWidth, 0xC0) + 8] = 0;
    Bytes badFactor = baseline;
    // The high half of the byte is the horizontal factor, 5, and the low half the vertical one, 2;
    // JPEG allows 1 to 4.
    badFactor[findMarker(badFactor, 0xC0) + 11] = 0x52;
    Bytes noQuant = baseline;
    noQuant[findMarker(noQuant, 0xC0) + 12] = 3;  // table 3 is never defined

    const struct {
        const char* name;
        const Bytes& file;
        ZopResult expected;
    } cases[] = {
        {"progressive", progressive, kNotJpeg},          {"twelve_bit", twelveBit, kBadMarker},
        {"wrong_restart", wrongRestart, kRestartMarker}, {"no_codes", noCodes, kHuffmanTable},
        {"truncated", truncated, kBadEntropyData},       {"not_jpeg", notJpeg, kNotJpeg},
        {"zero_width", zeroWidth, kBadMarker},           {"factor_5", badFactor, kBadMarker},
        {"missing_quant", noQuant, kBadMarker},
    };
    // The undamaged restart file must decode, which ties the error of its altered copy to the one
    // changed marker.
    EXPECT_EQ(decodeYCC(restart).result, kOk);
    for (const auto& c : cases) expectDecodeResult(c.name, c.file, c.expected);
}

// Three components that hold R, G, B (an "Adobe" segment without colour transform, or, without
// such a segment, the component ids 'R', 'G', 'B') would decode as Y, Cb, Cr into wrong colours:
// they are refused as unsupported. An "Adobe" segment that says YCbCr decodes as usual.
TEST_F(DecoderTest, RefusesComponentsThatHoldRGB) {
    const Picture picture = photoPicture(32, 24, 5);
    const Bytes baseline = cjpeg(dir, picture, "-quality 85 -sample 1x1");
    auto withAdobe = [](Bytes file, uint8_t transform) {
        // The length field of 14 counts itself, the five letters and seven bytes of version, flags
        // and transform, but not the marker. The last byte is the transform: 0 for none, 1 for
        // YCbCr.
        const uint8_t app14[] = {0xFF, 0xEE, 0,   14, 'A', 'd', 'o', 'b',
                                 'e',  0,    100, 0,  0,   0,   0,   transform};
        // Position 2 is directly behind the start-of-image marker, so the segment comes before the
        // frame header.
        file.insert(file.begin() + 2, std::begin(app14), std::end(app14));
        return file;
    };
    auto withIdsRGB = [](Bytes file) {
        // The ids stand in both the frame header, three bytes apart, and the scan header, two
        // bytes apart. They must be changed together, since the scan finds its components by id.
        const size_t sof = findMarker(file, 0xC0), sos = findMarker(file, 0xDA);
        for (int i = 0; i < 3; ++i) {
            file[sof + 10 + 3 * size_t(i)] = uint8_t("RGB"[i]);
            file[sos + 5 + 2 * size_t(i)] = uint8_t("RGB"[i]);
        }
        return file;
    };
    const struct {
        const char* name;
        Bytes file;
        ZopResult expected;
    } cases[] = {
        {"cjpeg -rgb", cjpeg(dir, picture, "-quality 85 -rgb"), kUnsupported},
        {"Adobe, no transform", withAdobe(baseline, 0), kUnsupported},
        {"ids R, G, B", withIdsRGB(baseline), kUnsupported},
        {"Adobe, YCbCr", withAdobe(baseline, 1), kOk},
        {"ids R, G, B under Adobe YCbCr", withAdobe(withIdsRGB(baseline), 1), kOk},
        {"plain YCbCr", baseline, kOk},
    };
    for (const auto& c : cases) expectDecodeResult(c.name, c.file, c.expected);
}

// Decoders on several threads each make sure of the colour tables while others convert with them:
// the tables are made once and every picture comes out the same.
TEST_F(DecoderTest, DecodersOnSeveralThreadsShareTheColourTables) {
    const Bytes jpeg = cjpeg(dir, photoPicture(40, 24, 3), "-quality 85 -sample 2x2");
    Picture first;
    ASSERT_EQ(decodeRGB(jpeg, first), kOk);
    std::vector<std::thread> decoders;
    // Each worker counts its matches instead of asserting, and the total is judged after the join:
    // 3 threads with 4 rounds each make 12. The reference picture is finished before the threads
    // start and only read from then on.
    std::atomic<int> same{0};
    for (int t = 0; t < 3; ++t) {
        decoders.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                Exif_MakeTable::makeTables();
                Picture p;
                if (decodeRGB(jpeg, p) == kOk && p.rgb == first.rgb) ++same;
            }
        });
    }
    for (auto& d : decoders) d.join();
    EXPECT_EQ(same.load(), 12);
}

TEST_F(DecoderTest, StuffedBytesAreData) {
    // A busy picture at high quality puts 0xFF bytes (stuffed as FF 00) into the coded data.
    const Bytes jpeg = cjpeg(dir, photoPicture(64, 64, 13), "-quality 100 -sample 1x1");
    const size_t sos = findMarker(jpeg, 0xDA);
    // Looks for the pair FF 00 from the scan header on; without one the decode below would prove
    // nothing about stuffing.
    ASSERT_NE(findMarker(jpeg, 0x00, sos), std::string::npos);
    EXPECT_EQ(decodeYCC(jpeg).result, kOk);
}

TEST_F(DecoderTest, HugeFrameIsRefusedBeforeAllocation) {
    Bytes jpeg = cjpeg(dir, photoPicture(16, 16, 2), "-quality 80 -sample 2x2");
    const size_t sof = findMarker(jpeg, 0xC0);
    for (size_t i : {sof + 5, sof + 6, sof + 7, sof + 8}) jpeg[i] = 0xFF;  // 65535 x 65535
    // At three bytes a pixel such a frame would need over 12 GB, so the whole-picture read must
    // end in the memory code.
    EXPECT_EQ(decodeYCC(jpeg).result, kNoMemory);
    // Strip by strip the memory stays small and the missing data is found.
    MemoStream stream;
    load(stream, jpeg);
    JPEG_JIFReader reader(stream);
    // The headers alone are still acceptable: the size is refused only when a read asks for the
    // whole frame.
    ASSERT_EQ(reader.analyze(), kOk);
    Image_YCC* strip = nullptr;
    EXPECT_EQ(reader.readYCCLines(strip, 16), kBadEntropyData);
}

// Cut and damaged files never read out of bounds (the sanitizers watch) and end in a code.
TEST_F(DecoderTest, DamagedFilesEndInACode) {
    const Bytes jpeg = cjpeg(dir, photoPicture(40, 24, 17), "-quality 75 -sample 2x2 -restart 2B");
    // Every cut loses at least 17 bytes, more than the end marker alone, and the first one leaves
    // an empty file.
    for (size_t n = 0; n + 16 < jpeg.size(); n += 7) {
        const Bytes cut(jpeg.begin(), jpeg.begin() + long(n));
        EXPECT_NE(decodeYCC(cut).result, kOk) << n;
    }
    std::mt19937 random(5);
    for (int i = 0; i < 300; ++i) {
        Bytes damaged = jpeg;
        for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = uint8_t(random());
        Picture rgb;
        // The results are not compared with anything, because three changed bytes may well leave a
        // file that still decodes.
        decodeRGB(damaged, rgb);
        decodeYCC(damaged);
    }
}

TEST_F(DecoderTest, InverseDCTOfDCOnlyBlock) {
    int16_t block[64] = {};
    // The row pass turns 80 into 320 and the column pass gives 336 >> 5 = 10, so each sample
    // becomes 138.
    block[0] = 80;  // ((80 * 4 + 16) >> 5) + 128
    JPEGinverseDCT(block);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 138);
}

// The transform in plain 64-bit arithmetic, row pass then column pass, with no short cuts: the
// decoder's faster paths (32-bit columns when the rows allow, skipped zero rows) must agree.
std::array<int16_t, 64> referenceInverseDCT(const int16_t* in) {
    // One pass over eight values that lie a stride apart: stride 1 handles a row, stride 8 a
    // column. The factors are cosine terms scaled by 8192, which is why the unmultiplied terms are
    // multiplied by 8192 too.
    const auto pass = [](const int64_t* p, int stride, int64_t* o, int shift, int64_t bias) {
        const int64_t z1 = (p[2 * stride] + p[6 * stride]) * 4433;
        const int64_t tmp2 = z1 + p[6 * stride] * -15137, tmp3 = z1 + p[2 * stride] * 6270;
        const int64_t tmp0 = (p[0] + p[4 * stride]) * 8192, tmp1 = (p[0] - p[4 * stride]) * 8192;
        const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2,
                      tmp12 = tmp1 - tmp2;
        int64_t t0 = p[7 * stride], t1 = p[5 * stride], t2 = p[3 * stride], t3 = p[stride];
        const int64_t z5 = (t0 + t2 + t1 + t3) * 9633;
        const int64_t a = (t0 + t3) * -7373, b = (t1 + t2) * -20995;
        const int64_t c = (t0 + t2) * -16069 + z5, d = (t1 + t3) * -3196 + z5;
        t0 = t0 * 2446 + a + c, t1 = t1 * 16819 + b + d, t2 = t2 * 25172 + b + c,
        t3 = t3 * 12299 + a + d;
        const int64_t sums[8] = {tmp10 + t3, tmp11 + t2, tmp12 + t1, tmp13 + t0,
                                 tmp13 - t0, tmp12 - t1, tmp11 - t2, tmp10 - t3};
        for (int i = 0; i < 8; ++i) o[i * stride] = (sums[i] + bias) >> shift;
    };
    int64_t w[64], v[64];
    for (int i = 0; i < 64; ++i) w[i] = in[i];
    // Shifting by 11 instead of 13 keeps two fraction bits for the second pass. That pass shifts
    // by 18, which removes the scale of 13, these two bits and the transform's factor of 8. Each
    // bias is half of its divisor, for rounding.
    for (int r = 0; r < 8; ++r) pass(w + 8 * r, 1, v + 8 * r, 11, 1024);
    for (int c = 0; c < 8; ++c) pass(v + c, 8, w + c, 18, 131072);
    std::array<int16_t, 64> out;
    // The level shift of 128 is added here, and the result saturates to 16 bits, not to the sample
    // range 0 to 255.
    for (int i = 0; i < 64; ++i) out[i] = int16_t(std::clamp<int64_t>(w[i] + 128, -32768, 32767));
    return out;
}

TEST_F(DecoderTest, InverseDCTPathsAgreeWithPlainArithmetic) {
    struct Case {
        const char* name;
        int amplitude;  // coefficients drawn from -amplitude..amplitude
        int density;    // one coefficient in `density` is non-zero
    };
    const Case cases[] = {
        {"photo-like", 60, 3},       {"dense small", 300, 1},    {"near the 32-bit limit", 1500, 2},
        {"just beyond it", 3000, 1}, {"sparse large", 30000, 9}, {"full range", 32767, 1},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        for (int n = 0; n < 400; ++n) {
            int16_t block[64];
            for (int i = 0; i < 64; ++i) {
                const bool set = random() % c.density == 0;
                // The remainder covers 0 to twice the amplitude, so an amplitude of 60 draws from
                // 121 values, -60 to 60.
                block[i] = set ? int16_t(int(random() % (2 * c.amplitude + 1)) - c.amplitude) : 0;
            }
            if (n % 4 == 0) block[0] = int16_t(c.amplitude);  // a strong DC as well
            // The reference has to run first, because the decoder's transform overwrites the block
            // in place.
            const auto expected = referenceInverseDCT(block);
            JPEGinverseDCT(block);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), block)) << c.name << " " << n;
        }
    }
}

}  // namespace
}  // namespace zopfmt::test
