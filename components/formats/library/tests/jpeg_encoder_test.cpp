/*
 * Checks the JPEG writer from the bottom up: bit output, forward DCT, quantisation, coding of
 * single blocks and whole files. Block tests go through codeBlock, which sets up an encoder with
 * flat quantisation and returns the coded bytes. File tests go through writeStrip, which adds and
 * selects the tables, writes the segments in file order and returns the finished JPEG or the first
 * error. Those files are then read back by djpeg, by libjpeg or by the library's own reader. The
 * standard tables are compared with the ones cjpeg puts into its files.
 */
#include "zopfmt/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "test_support.h"
#include "zopfmt/color_converter.h"
#include "zopfmt/jpeg_decoder.h"
#include "zopfmt/jpeg_tables.h"

namespace zopfmt::test {
namespace {

TEST(WriteBitStreamTest, PadsWithOnesAndStuffsFF) {
    MemoStream out;
    out.initialize(64);
    {
        // Three bits 101 are filled up with five ones to 10111111, which is 0xBF. The inner scopes
        // end each writer before the next one starts on the same stream.
        JPEG_WriteBitStream bits(out);
        bits.writeBits(3, 0b101);
        bits.flushBits();
    }
    {
        JPEG_WriteBitStream bits(out);
        // Two groups of four ones complete a 0xFF, which must be followed by a zero byte. The
        // remaining 01 is then padded to 01111111, or 0x7F.
        bits.writeBits(4, 0xF);
        bits.writeBits(4, 0xF);
        bits.writeBits(2, 0b01);
        bits.flushBits();
    }
    EXPECT_EQ(contents(out), (Bytes{0xBF, 0xFF, 0x00, 0x7F}));
}

// Codes of 1 to 32 bits, many of them all ones, against the same bits gathered one at a time:
// the word-wise output gives the same bytes, with every 0xFF stuffed, across word boundaries.
TEST(WriteBitStreamTest, MatchesBitByBitWriting) {
    std::mt19937 random(3);
    MemoStream out;
    // At most 6000 codes of 32 bits give 24000 bytes, or 48000 if each were stuffed, which is
    // below the 65536 asked for here.
    out.initialize(1 << 16);
    Bytes expected;
    uint32_t byte = 0;
    int count = 0;
    // Gathers bits from the highest down and emits a byte after every eighth, so it has no word
    // boundaries to get wrong.
    const auto bit = [&](uint32_t b) {
        byte = byte << 1 | b;
        if (++count < 8) return;
        expected.push_back(uint8_t(byte));
        if (byte == 0xFF) expected.push_back(0x00);
        byte = 0, count = 0;
    };
    {
        JPEG_WriteBitStream bits(out);
        for (int i = 0; i < 6000; ++i) {
            const int n = 1 + int(random() % 32);
            const uint32_t v = random() % 3 == 0 ? ~0u : uint32_t(random());
            ASSERT_EQ(bits.writeBits(n, v), kOk);
            // Only the low n bits count. The value often has more bits set, so this also demands
            // that writeBits ignores those above the code.
            for (int b = n - 1; b >= 0; --b) bit((v >> b) & 1);
        }
        // The loop after this pads the expected bytes as flushing does: 3 bits left over take five
        // ones, and a complete byte takes none.
        ASSERT_EQ(bits.flushBits(), kOk);
        while (count) bit(1);
    }
    EXPECT_EQ(contents(out), expected);
}

// Quantisation tables of all 16s: small rounding noise of the DCT quantises to zero.
const int16_t kFlatQuant[64] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                                16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// Mid-grey plus one cosine basis pattern (horizontal frequency u, vertical v).
std::vector<uint8_t> basisBlock(int u, int v, double amplitude) {
    std::vector<uint8_t> b(64);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const double c =
                std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            // The amplitude must stay within 127 so that the sample fits a byte. For u = 1, v = 0
            // and amplitude 50 a row runs from 177 down to 79.
            b[y * 8 + x] = uint8_t(std::lround(128 + amplitude * c));
        }
    }
    return b;
}

// Both coding paths get the same chrominance tables, so a difference between their outputs comes
// from the path and not from the codes. The bytes are returned even after an error; a caller who
// cares passes a result pointer.
Bytes codeBlock(const std::vector<uint8_t>& block, bool chroma,
                const uint8_t* acSpec = kAcChrominanceSpec, ZopResult* result = nullptr) {
    MemoStream out;
    out.initialize(1024);
    JPEG_Encoder encoder;
    encoder.setQuantizeTable(kFlatQuant);
    encoder.setHuffmanTables(kDcChrominanceSpec, acSpec);
    JPEG_WriteBitStream bits(out);
    // The samples are packed, so the distance from one row to the next is 8.
    const ZopResult r = chroma ? encoder.encode62To(block.data(), 8, bits)
                               : encoder.encodeTo(block.data(), 8, bits);
    if (result) *result = r;
    bits.flushBits();
    return contents(out);
}

TEST(EncoderTest, TablesLackingSymbols) {
    // Without its last, longest code the table keeps every other code, so blocks that do not
    // need that symbol come out as with the whole table.
    Bytes allButLongest(kAcChrominanceSpec,
                        kAcChrominanceSpec + 16 + huffmanSymbolCount(kAcChrominanceSpec));
    // The sixteen counts say how many symbols follow them, so the count of 16-bit codes and the
    // last symbol have to go together.
    --allButLongest[15];
    allButLongest.pop_back();
    // One code of length 1, for the end-of-block symbol 0x00, is the whole table.
    const uint8_t endOnly[17] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    std::mt19937 random(5);
    std::vector<uint8_t> grain(64);
    // Samples from 64 to 191 give a block with many non-zero coefficients, and so many different
    // run and size symbols.
    for (uint8_t& s : grain) s = uint8_t(64 + random() % 128);
    const struct {
        const char* name;
        const uint8_t* spec;
        std::vector<uint8_t> block;
        ZopResult expected;
    } cases[] = {
        {"all but the longest code, grain", allButLongest.data(), grain, kOk},
        {"end of block only, flat", endOnly, std::vector<uint8_t>(64, 128), kOk},
        {"end of block only, one frequency", endOnly, basisBlock(1, 0, 50), kHuffmanTable},
    };
    for (const auto& c : cases) {
        for (const bool chroma : {false, true}) {
            ZopResult r = kOk;
            const Bytes coded = codeBlock(c.block, chroma, c.spec, &r);
            EXPECT_EQ(r, c.expected) << c.name;
            // The end-only table is left out of the comparison because its end-of-block code is
            // one bit long, where the full chrominance table uses two bits.
            if (c.expected == kOk && c.spec != endOnly) {
                EXPECT_EQ(coded, codeBlock(c.block, chroma)) << c.name;
            }
        }
    }
}

TEST(EncoderTest, ChromaBlocksStopAtZigzagPosition61) {
    // Natural positions 62 (row 7, column 6) and 63 are zig-zag positions 62 and 63.
    auto block = basisBlock(6, 7, 50);
    const auto high = basisBlock(7, 7, 50);
    // Each block carries its own mid-grey, so one 128 is taken off. Two amplitudes of 50 keep the
    // sum between 28 and 228, inside a byte.
    for (int i = 0; i < 64; ++i) block[i] = uint8_t(block[i] + high[i] - 128);
    const Bytes flat = codeBlock(std::vector<uint8_t>(64, 128), true);
    EXPECT_EQ(codeBlock(block, true), flat);  // DC and end-of-block only
    // The other path must still code both frequencies. An amplitude of 50 makes a coefficient of
    // about 200, some 12 steps of 16, so they cannot vanish in quantisation.
    EXPECT_NE(codeBlock(block, false), codeBlock(std::vector<uint8_t>(64, 128), false));
}

TEST(EncoderTest, QuantisationRoundsHalfAway) {
    const struct {
        // The expected values follow (|c| + q / 2) / q with the sign put back: 23 gives 31 / 16 =
        // 1, 24 gives 32 / 16 = 2, and 127 over 255 gives 254 / 255 = 0.
        int c, q, expected;
    } cases[] = {{0, 16, 0}, {7, 16, 0}, {8, 16, 1}, {-8, 16, -1},    {23, 16, 1},   {24, 16, 2},
                 {1, 1, 1},  {2, 3, 1},  {1, 3, 0},  {-255, 255, -1}, {127, 255, 0}, {128, 255, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(JPEG_Encoder::quantize(c.c, c.q), c.expected) << c.c << "/" << c.q;
}

// The forward transform in plain 64-bit arithmetic, row pass then column pass: the encoder's
// vector path, where the processor has one, must give exactly the same coefficients.
std::array<int32_t, 64> referenceForwardDCT(const uint8_t* samples) {
    // One pass over eight values a stride apart. Outputs 0 and 4 are plain sums without a
    // fixed-point factor, whereas the others carry a scale of 8192, so the two groups need
    // different shifts.
    const auto pass = [](const int64_t* p, int stride, int64_t* o, int evenShift, int oddShift) {
        const auto x = [&](int i) { return p[i * stride]; };
        const int64_t tmp0 = x(0) + x(7), tmp7 = x(0) - x(7), tmp1 = x(1) + x(6),
                      tmp6 = x(1) - x(6), tmp2 = x(2) + x(5), tmp5 = x(2) - x(5),
                      tmp3 = x(3) + x(4), tmp4 = x(3) - x(4);
        const int64_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2,
                      tmp12 = tmp1 - tmp2;
        const auto even = [&](int64_t v) {
            // A negative shift marks the row pass, where the sums are multiplied by 4 to gain two
            // fraction bits and nothing has to be rounded.
            return evenShift < 0 ? v * 4 : (v + (int64_t{1} << (evenShift - 1))) >> evenShift;
        };
        const auto odd = [&](int64_t v) {
            return (v + (int64_t{1} << (oddShift - 1))) >> oddShift;
        };
        o[0] = even(tmp10 + tmp11);
        o[4 * stride] = even(tmp10 - tmp11);
        const int64_t z1 = (tmp12 + tmp13) * 4433;
        o[2 * stride] = odd(z1 + tmp13 * 6270);
        o[6 * stride] = odd(z1 - tmp12 * 15137);
        const int64_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * 9633;
        const int64_t a = (tmp4 + tmp7) * -7373, b = (tmp5 + tmp6) * -20995;
        const int64_t c = (tmp4 + tmp6) * -16069 + z5, d = (tmp5 + tmp7) * -3196 + z5;
        o[7 * stride] = odd(tmp4 * 2446 + a + c);
        o[5 * stride] = odd(tmp5 * 16819 + b + d);
        o[3 * stride] = odd(tmp6 * 25172 + b + c);
        o[1 * stride] = odd(tmp7 * 12299 + a + d);
    };
    int64_t w[64], v[64];
    for (int i = 0; i < 64; ++i) w[i] = int64_t{samples[i]} - 128;
    // The row shift of 11 leaves the same two fraction bits in the scaled outputs. The column pass
    // removes them together with a factor of 8, hence 5 and 18. For samples of 138 the rows give
    // 80 * 4 = 320 and the first coefficient is (2560 + 16) >> 5 = 80.
    for (int r = 0; r < 8; ++r) pass(w + 8 * r, 1, v + 8 * r, -1, 11);
    for (int c = 0; c < 8; ++c) pass(v + c, 8, w + c, 5, 18);
    std::array<int32_t, 64> out;
    for (int i = 0; i < 64; ++i) out[i] = int32_t(w[i]);
    return out;
}

TEST(EncoderTest, ForwardDCTAgreesWithPlainArithmetic) {
    struct Case {
        const char* name;
        int low, high;  // samples drawn from low..high
        bool checker;   // alternate the extremes instead
    };
    const Case cases[] = {
        {"photo-like", 100, 140, false}, {"full range", 0, 255, false},  {"black", 0, 0, false},
        {"white", 255, 255, false},      {"checkerboard", 0, 255, true},
    };
    std::mt19937 random(17);
    for (const Case& c : cases) {
        for (int n = 0; n < 300; ++n) {
            // A block inside a wider row, as the encoder reads its strips.
            uint8_t rows[8 * 24];
            for (uint8_t& s : rows)
                s = uint8_t(c.low + int(random() % uint32_t(c.high - c.low + 1)));
            uint8_t block[64];
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // The round number shifts the pattern, so both phases of the checkerboard are
                    // transformed.
                    if (c.checker) rows[y * 24 + 5 + x] = ((x + y + n) & 1) ? 255 : 0;
                    block[8 * y + x] = rows[y * 24 + 5 + x];
                }
            }
            int32_t out[64];
            // The block starts at column 5 of rows 24 bytes apart, so a wrong row step or a need
            // for an aligned start would show.
            JPEG_Encoder::JPEGforwardDCT(rows + 5, 24, out);
            const auto expected = referenceForwardDCT(block);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out)) << c.name << " " << n;
        }
    }
}

// A writer with the standard tables and a strip of a photo-like picture.
struct StripFile {
    Bytes jpeg;
    ZopResult result = 0;
};

// Builds a complete file for the given sampling factors h and v and restart interval. The bytes
// stay empty when a step fails, so callers check the result first.
StripFile writeStrip(int width, int height, int h, int v, uint16_t interval) {
    // These tests have no fixture to prepare the colour tables, and the conversion to YCC below
    // needs them.
    Exif_MakeTable::makeTables();
    const Picture picture = photoPicture(width, height, 21);
    Image_RGB rgb;
    rgb.create(width, height, Image_RGB::kRGB);
    // One copy serves all rows, which requires both sides to be packed alike. Widths of 64 and 16
    // give 192 and 48 bytes a row, already multiples of four.
    std::memcpy(rgb.pixels(), picture.rgb.data(), picture.rgb.size());
    std::unique_ptr<Image_YCC> ycc(rgb.asYCC(int16_t(h), int16_t(v)));
    MemoStream out;
    out.initialize(1 << 20);
    JPEG_JIFWriter writer(out);
    StripFile f;
    writer.open();
    writer.addQuantizeTable(0, kLuminanceQuantTable.data());
    writer.addQuantizeTable(1, kChrominanceQuantTable.data());
    writer.selectQuantizeTable(0, 1, 1);
    writer.addHuffmanTable(0x00, kDcLuminanceSpec);
    writer.addHuffmanTable(0x10, kAcLuminanceSpec);
    writer.addHuffmanTable(0x01, kDcChrominanceSpec);
    writer.addHuffmanTable(0x11, kAcChrominanceSpec);
    // The same byte means two things: in addHuffmanTable 0x11 is AC table 1, with the class in the
    // high half, while here it selects DC table 1 and AC table 1 for a component.
    writer.selectHuffmanTable(0x00, 0x11, 0x11);
    writer.setRestartInterval(interval);
    // The chain stops at the first non-zero result and keeps it. Its order is the order in the
    // file: the tables and the interval must precede the scan that uses them.
    if ((f.result = writer.writeQuantizeTable()) || (f.result = writer.writeHuffmanTable()) ||
        (f.result = writer.writeInterval()) || (f.result = writer.writeFrame(*ycc)) ||
        (f.result = writer.writeScan()) || (f.result = writer.writeYCCImage(*ycc)) ||
        (f.result = writer.close())) {
        return f;
    }
    f.jpeg = contents(out);
    return f;
}

std::vector<int> restartMarkers(const Bytes& jpeg) {
    std::vector<int> markers;
    for (size_t i = findMarker(jpeg, 0xDA) + 2; i + 1 < jpeg.size(); ++i) {
        // A 0xFF in the coded data is followed by a zero, so behind the scan header such a pair
        // can only be a restart marker.
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7)
            markers.push_back(jpeg[i + 1] - 0xD0);
    }
    return markers;
}

TEST(EncoderTest, RestartIntervalsRunAcrossMCURows) {
    ScratchDir dir;
    const struct {
        const char* name;
        uint16_t interval;
        // Eight MCUs in all give (8 - 1) / interval markers: 3, 2 and 7. An interval of 3 ends
        // inside a row, so the count has to carry over from the first MCU row to the second.
        std::vector<int> markers;  // 64 x 32 at 4:2:0: 4 MCU columns, 2 MCU rows
    } cases[] = {
        {"divides_the_row", 2, {0, 1, 2}},  // the one after the last MCU gives way to EOI
        {"spans_rows", 3, {0, 1}},
        {"every_mcu", 1, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StripFile f = writeStrip(64, 32, 2, 2, c.interval);
        ASSERT_EQ(f.result, kOk);
        EXPECT_EQ(restartMarkers(f.jpeg), c.markers);
        EXPECT_EQ(f.jpeg[f.jpeg.size() - 2], 0xFF);
        EXPECT_EQ(f.jpeg.back(), 0xD9);
        const Picture theirs = djpeg(dir, f.jpeg);  // fails on any warning about the data
        ASSERT_EQ(theirs.width, 64);
        EXPECT_GE(psnr(theirs, photoPicture(64, 32, 21)), 28);
        MemoStream in;
        load(in, f.jpeg);
        JPEG_JIFReader reader(in);
        ASSERT_EQ(reader.analyze(), kOk);
        Image_RGB* ours = nullptr;
        // The library's own reader must accept the restart markers too; the caller owns the
        // picture it delivers.
        ASSERT_EQ(reader.readRGB(ours), kOk);
        delete ours;
    }
}

TEST(EncoderTest, OneMCUOfTwoLumaBlocks) {
    // At 2x1 an MCU covers 16 x 8 pixels, so this picture is a single one: two luma blocks side by
    // side and one block for each chroma component.
    const StripFile f = writeStrip(16, 8, 2, 1, 0);
    ASSERT_EQ(f.result, kOk);
    const RawPlanes raw = libjpegRaw(f.jpeg);
    EXPECT_EQ(raw.width[0], 16);
    EXPECT_EQ(raw.width[1], 8);
    EXPECT_EQ(raw.height[1], 8);
}

TEST(EncoderTest, RefusesFramesItCannotWrite) {
    MemoStream out;
    out.initialize(256);
    JPEG_JIFWriter writer(out);
    EXPECT_EQ(writer.writeFrame(64, 64, 3, 1), kBadArgument);
    EXPECT_EQ(writer.writeFrame(0, 64, 2, 2), kBadArgument);
    // The frame header stores each dimension in 16 bits, so 65535 is the largest that can be
    // written.
    EXPECT_EQ(writer.writeFrame(70000, 64, 2, 2), kBadArgument);
    // A refused frame must leave no partial segment behind in the stream.
    EXPECT_EQ(out.size(), 0u);
    Image_YCC strip(2, 1);
    ASSERT_EQ(strip.create(20, 8), kOk);
    EXPECT_EQ(writer.writeYCCImage(strip), kBadArgument);
    // No table has been added to this writer, which both calls report as a wrong state and not as
    // a bad argument.
    EXPECT_EQ(writer.writeQuantizeTable(), kBadState);
    EXPECT_EQ(writer.writeHuffmanTable(), kBadState);
}

// The standard's example tables as written here are those that cjpeg writes.
TEST(EncoderTest, StandardTablesAreThoseOfTheOracle) {
    ScratchDir dir;
    // At quality 50 libjpeg scales its quantisation tables by 100 percent, so the file holds the
    // example values unchanged.
    const Bytes jpeg = cjpeg(dir, photoPicture(16, 16), "-quality 50 -sample 2x2 -baseline");
    std::vector<Bytes> quant, huffman;
    // Steps from segment to segment behind the start marker until the scan begins. The length
    // counts its own two bytes but not the marker: a quantisation segment of length 67 has a body
    // of 65 bytes.
    for (size_t i = 2; i + 4 < jpeg.size() && jpeg[i + 1] != 0xDA;) {
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        const Bytes body(jpeg.begin() + long(i + 4), jpeg.begin() + long(i + 2 + length));
        if (jpeg[i + 1] == 0xDB) quant.push_back(body);
        if (jpeg[i + 1] == 0xC4) huffman.push_back(body);
        i += 2 + length;
    }
    ASSERT_EQ(quant.size(), 2u);
    for (int k = 0; k < 64; ++k) {
        // The first byte of a body names the table, so the values start at 1. They are compared in
        // file order, which is zig-zag order.
        EXPECT_EQ(quant[0][1 + k], kLuminanceQuantTable[k]) << k;
        EXPECT_EQ(quant[1][1 + k], kChrominanceQuantTable[k]) << k;
    }
    const uint8_t* specs[4] = {kDcLuminanceSpec, kAcLuminanceSpec, kDcChrominanceSpec,
                               kAcChrominanceSpec};
    ASSERT_EQ(huffman.size(), 4u);
    for (int t = 0; t < 4; ++t) {
        // Sixteen counts and their symbols make up a specification; 12 symbols give 28 bytes, and
        // 29 with the byte that names the table.
        const int n = 16 + huffmanSymbolCount(specs[t]);
        ASSERT_EQ(huffman[t].size(), size_t(1 + n)) << t;
        EXPECT_EQ(0, std::memcmp(huffman[t].data() + 1, specs[t], n)) << t;
    }
}

}  // namespace
}  // namespace zopfmt::test
