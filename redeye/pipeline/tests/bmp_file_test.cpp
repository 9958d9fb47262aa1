/*
 * Checks the bitmap reader against files laid out byte by byte and the writer against the bytes it
 * leaves on disk. Reader tests hand a BmpParts to open, which writes it to a scratch file, and
 * then ask for lines as red, green, blue samples. Writer tests run an engine list from memory into
 * the writer and, for round trips, a second list from the reader back into memory. In the helpers
 * an id of 0 means success and an empty vector failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "iFace_CBMPReader.h"
#include "iFace_CBMPWriter.h"
#include "iFace_CMemRawReader.h"
#include "iFace_CMemRawWriter.h"
#include "iFace_FileBytes.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::Info;
using testing::Obj;
using testing::PipelineEnv;
using testing::ReadFileBytes;
using testing::RunList;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// The parts of a hand-made bitmap file; Bytes() lays them out as a file.
struct BmpParts {
    std::int32_t width = 2, height = 2;
    std::uint16_t planes = 1, bpp = 24;
    std::uint32_t compression = 0, coloursUsed = 0, headerSize = 40;
    std::vector<std::uint8_t> palette;  // 4 bytes per entry
    std::vector<std::uint8_t> pixels;   // stored rows, bottom row first
    std::int64_t pixelOffset = -1;      // -1: right after the palette

    std::vector<std::uint8_t> Bytes() const {
        // At least 54 bytes even for a shorter declared header, so that the writes up to offset 49
        // below stay inside the buffer.
        std::vector<std::uint8_t> b(14 + std::max<std::uint32_t>(headerSize, 40), 0);
        b[0] = 'B';
        b[1] = 'M';
        const std::uint32_t offset = pixelOffset >= 0
                                         ? std::uint32_t(pixelOffset)
                                         : 14 + headerSize + std::uint32_t(palette.size());
        WriteLE32(&b[10], offset);
        WriteLE32(&b[14], headerSize);
        WriteLE32(&b[18], std::uint32_t(width));
        // A negative height is stored as its two's complement, -1 as 0xFFFFFFFF.
        WriteLE32(&b[22], std::uint32_t(height));
        WriteLE16(&b[26], planes);
        WriteLE16(&b[28], bpp);
        WriteLE32(&b[30], compression);
        WriteLE32(&b[46], coloursUsed);
        b.insert(b.end(), palette.begin(), palette.end());
        // Pads up to an offset that lies further on; one that points back, into the palette say,
        // leaves the bytes alone and just makes the header wrong.
        if (b.size() < offset) b.resize(offset, 0);
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

class BmpReaderTest : public ::testing::Test {
  protected:
    void TearDown() override {
        DeleteObject(Obj(reader));
        DeleteObject(Obj(line));
    }
    // Writes the parts to the scratch path and opens them, giving the error id or 0. Tests call it
    // several times on one reader, so Open has to cope with a reader that is already open.
    std::uint32_t open(const BmpParts& parts) {
        WriteFileBytes(path, parts.Bytes());
        const EngineResult result = iFace_CBMPReader_Open(reader, path.c_str());
        return result != nullptr ? result->id : 0;
    }
    // The R, G, B samples of one line.
    std::vector<std::int32_t> readLine(std::uint32_t y) {
        if (reader->reader.ReadImage(Obj(reader), y, 1, line) != nullptr) return {};
        return {line->samples, line->samples + line->samplesPerLine};
    }

    PipelineEnv p;
    ScratchFolder folder;
    std::string path = folder.file("in.bmp");
    iFace_CBMPReader* reader = new_iFace_CBMPReader(&p.env);
    iFace_CImage* line = new_iFace_CImage(&p.env);
};

// Stored rows are padded to multiples of 4 bytes: 9 pixels of 4 bits are 36 bits, 5 bytes, so 8; 5
// pixels of 24 bits are 15 bytes, so 16. Whatever the depth, the reader describes its output as
// three channels.
TEST_F(BmpReaderTest, RowBytesOfTheDepths) {
    const struct {
        std::uint16_t bpp;
        std::int32_t width;
        std::uint32_t rowBytes;
    } cases[] = {{1, 7, 4}, {4, 9, 8}, {8, 3, 4}, {16, 3, 8}, {24, 5, 16}, {32, 3, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpp);
        BmpParts parts;
        parts.bpp = c.bpp;
        parts.width = c.width;
        // 2^bpp entries of 4 bytes: 1024 bytes at 8 bits. From 16 bits on the parts have no
        // palette.
        if (c.bpp < 16) parts.palette.assign(4u << c.bpp, 0);
        parts.pixels.assign(c.rowBytes * 2, 0);
        ASSERT_EQ(open(parts), 0u);
        EXPECT_EQ(reader->rowBytes, c.rowBytes);
        EXPECT_EQ(reader->reader.info.channels, 3u);
        EXPECT_EQ(reader->reader.info.colorSpace, 10u);
    }
}

TEST_F(BmpReaderTest, ConvertersOfEveryDepth) {
    // 16 bits: 0x7FFF with and without bit 15, and one of five bits per channel.
    BmpParts sixteen;
    sixteen.bpp = 16;
    sixteen.width = 3;
    sixteen.height = 1;
    // Little-endian words, five bits per channel with red highest: 0x0443 splits into 1, 2 and 3,
    // which shifted left by 3 give 8, 16 and 24, and 31 becomes 248. The last two bytes pad the
    // row.
    sixteen.pixels = {0xFF, 0x7F, 0xFF, 0xFF, 0x43, 0x04, 0, 0};
    ASSERT_EQ(open(sixteen), 0u);
    EXPECT_EQ(readLine(0), (std::vector<std::int32_t>{248, 248, 248, 248, 248, 248, 8, 16, 24}));

    BmpParts thirtyTwo;
    thirtyTwo.bpp = 32;
    thirtyTwo.width = 1;
    thirtyTwo.height = 1;
    thirtyTwo.pixels = {10, 20, 30, 40};
    ASSERT_EQ(open(thirtyTwo), 0u);
    EXPECT_EQ(readLine(0), (std::vector<std::int32_t>{30, 20, 10})) << "the fourth byte skipped";

    // Two palette entries read at 8 bits; index 5 lies past them and is black.
    BmpParts indexed;
    indexed.bpp = 8;
    indexed.width = 3;
    indexed.height = 1;
    // Two colours used means just 8 palette bytes precede the pixels, though 8 bits could address
    // 256 entries. Entries are blue, green, red, unused, so entry 1 reads back as 50, 100, 200.
    indexed.coloursUsed = 2;
    indexed.palette = {1, 2, 3, 0, 200, 100, 50, 0};
    indexed.pixels = {1, 0, 5, 0};
    ASSERT_EQ(open(indexed), 0u);
    EXPECT_EQ(reader->paletteEntries, 2u);
    EXPECT_EQ(readLine(0), (std::vector<std::int32_t>{50, 100, 200, 3, 2, 1, 0, 0, 0}));

    // 1 and 4 bits: most significant bits first.
    BmpParts mono;
    mono.bpp = 1;
    mono.width = 9;
    mono.height = 1;
    mono.palette = {0, 0, 0, 0, 255, 255, 255, 0};
    // 0xA0 is 1010 0000 and the ninth pixel is the top bit of 0x80, which checks the step into the
    // second byte.
    mono.pixels = {0xA0, 0x80, 0, 0};
    ASSERT_EQ(open(mono), 0u);
    std::vector<std::int32_t> got = readLine(0);
    ASSERT_EQ(got.size(), 27u);
    const int monoBits[9] = {1, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int x = 0; x < 9; ++x) EXPECT_EQ(got[size_t(x) * 3], monoBits[x] * 255) << x;
    BmpParts sixteenColours;
    sixteenColours.bpp = 4;
    sixteenColours.width = 3;
    sixteenColours.height = 1;
    sixteenColours.palette.assign(64, 0);
    for (int i = 0; i < 16; ++i) sixteenColours.palette[size_t(i) * 4 + 2] = std::uint8_t(i * 10);
    // High nibble first: indices 3, 12 and 7, whose red values are 30, 120 and 70.
    sixteenColours.pixels = {0x3C, 0x70, 0, 0};
    ASSERT_EQ(open(sixteenColours), 0u);
    got = readLine(0);
    EXPECT_EQ((std::vector<std::int32_t>{got[0], got[3], got[6]}),
              (std::vector<std::int32_t>{30, 120, 70}));
}

TEST_F(BmpReaderTest, LinesInAnyOrderSeekToTheirRows) {
    BmpParts parts;
    parts.bpp = 24;
    parts.width = 1;  // 4-byte rows
    parts.height = 8;
    for (int stored = 0; stored < 8; ++stored) {
        const std::uint8_t line = std::uint8_t(7 - stored);  // bottom row first
        parts.pixels.insert(parts.pixels.end(), {line, line, std::uint8_t(line * 10), 0});
    }
    ASSERT_EQ(open(parts), 0u);
    // The order mixes jumps back and ahead with one consecutive pair, 2 then 3. currentLine holds
    // the line that would follow, whichever way the last one was reached.
    for (std::uint32_t y : {5u, 2u, 3u, 0u, 7u}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(readLine(y), (std::vector<std::int32_t>{std::int32_t(y * 10), std::int32_t(y),
                                                          std::int32_t(y)}));
        EXPECT_EQ(reader->currentLine, y + 1);
    }
    ASSERT_EQ(reader->reader.ReadImage(Obj(reader), 0, 8, line), nullptr) << "all lines at once";
    for (std::uint32_t y = 0; y < 8; ++y) EXPECT_EQ(line->samples[y * 3 + 1], std::int32_t(y));
    EXPECT_NE(reader->reader.ReadImage(Obj(reader), 8, 1, line), nullptr);
    EXPECT_EQ(p.errorId(), 28u);
    EXPECT_NE(reader->reader.ReadImage(Obj(reader), 7, 2, line), nullptr);
    EXPECT_EQ(p.errorId(), 29u);
}

TEST_F(BmpReaderTest, DamagedHeadersAreRefused) {
    BmpParts good;
    good.pixels.assign(16, 0);
    struct Case {
        const char* name;
        BmpParts parts;
        std::uint32_t id;
    };
    std::vector<Case> cases;
    // Starts from a copy of the good parts and applies the change, so that a refusal can be put
    // down to it. The parameter is auto because each lambda has its own type.
    const auto with = [&](const char* name, auto change, std::uint32_t id) {
        BmpParts parts = good;
        change(parts);
        cases.push_back({name, parts, id});
    };
    with(
        "300 colours used at 8 bits", [](BmpParts& b) { b.bpp = 8, b.coloursUsed = 300; }, 16);
    with(
        "2 bits per pixel", [](BmpParts& b) { b.bpp = 2; }, 16);
    with(
        "height -1", [](BmpParts& b) { b.height = -1; }, 16);
    with(
        "width 0", [](BmpParts& b) { b.width = 0; }, 16);
    with(
        "run-length compression", [](BmpParts& b) { b.compression = 1; }, 16);
    with(
        "two planes", [](BmpParts& b) { b.planes = 2; }, 16);
    with(
        "header of 12 bytes", [](BmpParts& b) { b.headerSize = 12; }, 16);
    // The full palette fills bytes 54 to 1077, so an offset of 100 points into it.
    with(
        "pixels inside the palette",
        [](BmpParts& b) { b.bpp = 8, b.palette.assign(1024, 0), b.pixelOffset = 100; }, 16);
    with(
        "a side beyond the size bound", [](BmpParts& b) { b.width = 1 << 25; }, 16);
    with(
        "palette cut short", [](BmpParts& b) { b.bpp = 8, b.coloursUsed = 200, b.pixels = {}; },
        13);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = c.parts.Bytes();
        // The parts come to 54 bytes of headers, and the resize lengthens them to 70: four entries
        // of the 200 declared, so the palette read runs short.
        if (c.id == 13) bytes.resize(54 + 16);
        WriteFileBytes(path, bytes);
        EXPECT_NE(iFace_CBMPReader_Open(reader, path.c_str()), nullptr);
        EXPECT_EQ(p.errorId(), c.id);
        // A refused file must leave nothing half open; the next case uses the same reader.
        EXPECT_EQ(reader->reader.ready, 0u);
        EXPECT_EQ(reader->file, nullptr) << "closed again";
    }
    std::vector<std::uint8_t> truncated = good.Bytes();
    truncated.resize(30);
    WriteFileBytes(path, truncated);
    EXPECT_NE(iFace_CBMPReader_Open(reader, path.c_str()), nullptr);
    EXPECT_EQ(p.errorId(), 13u) << "truncated header";
    EXPECT_NE(iFace_CBMPReader_Open(reader, folder.file("missing.bmp").c_str()), nullptr);
    EXPECT_EQ(p.errorId(), 11u);
    EXPECT_NE(iFace_CBMPReader_Open(reader, nullptr), nullptr);
    EXPECT_EQ(p.errorId(), 28u);

    // Rows missing at the end of the file: a short read.
    BmpParts cut = good;
    cut.height = 4;
    ASSERT_EQ(open(cut), 0u);
    EXPECT_FALSE(readLine(3).empty()) << "line 3 is stored first, inside the file";
    EXPECT_EQ(p.errorId(), 0u);
    EXPECT_TRUE(readLine(0).empty());
    EXPECT_EQ(p.errorId(), 13u);

    ASSERT_EQ(open(good), 0u);
    const std::string before = reader->path;
    // The first letter matches and the second does not. A refused name must leave the path kept
    // from the last accepted file.
    WriteFileBytes(folder.file("ba.bmp"), {'B', 'A', 0, 0});
    EXPECT_EQ(reader->reader.IsReadable(Obj(reader), folder.file("ba.bmp").c_str()), 0);
    EXPECT_EQ(reader->path, before);
    EXPECT_EQ(reader->reader.IsReadable(Obj(reader), path.c_str()), 1);
}

class BmpWriterTest : public ::testing::Test {
  protected:
    void TearDown() override {
        DeleteObject(Obj(writer));
        DeleteObject(Obj(reader));
        DeleteObject(Obj(memReader));
        DeleteObject(Obj(memWriter));
    }
    // Writes the picture through an engine list from memory at the depth given.
    std::uint32_t write(const std::vector<std::uint8_t>& rgb, const ImageInfo& info,
                        std::uint32_t bpp) {
        if (iFace_CBMPWriter_Open(writer, path.c_str(), bpp) != nullptr) return p.errorId();
        iFace_CMemRawReader_AttachMem(memReader, rgb.data(), std::uint32_t(rgb.size()), &info);
        return RunList(&p.env, Obj(memReader), Obj(writer));
    }
    // Reads the file back through an engine list into memory.
    std::vector<std::uint8_t> readBack(std::size_t bytes) {
        std::vector<std::uint8_t> out(bytes);
        // The reader is not opened here: IsReadable accepts the file and keeps its path, which the
        // list run then works from.
        if (reader->reader.IsReadable(Obj(reader), path.c_str()) != 1) return {};
        iFace_CMemRawWriter_AttachMem(memWriter, out.data(), std::uint32_t(out.size()), 8);
        if (RunList(&p.env, Obj(reader), Obj(memWriter)) != 0) return {};
        return out;
    }

    PipelineEnv p;
    ScratchFolder folder;
    std::string path = folder.file("out.bmp");
    iFace_CBMPWriter* writer = new_iFace_CBMPWriter(&p.env);
    iFace_CBMPReader* reader = new_iFace_CBMPReader(&p.env);
    iFace_CMemRawReader* memReader = new_iFace_CMemRawReader(&p.env);
    iFace_CMemRawWriter* memWriter = new_iFace_CMemRawWriter(&p.env);
};

ImageInfo RgbInfo(std::uint32_t width, std::uint32_t height) {
    ImageInfo info = Info(8, width, height, 3);
    // With this colour space the writer swaps red and blue and stores the bottom row first;
    // another value changes both.
    info.colorSpace = kColorSpaceRgb;
    return info;
}

// Three pixels take 9 bytes, padded to 12, so two rows after the 54 header bytes end at 78 and the
// second stored row begins at 66.
TEST_F(BmpWriterTest, HeadersPatchedAndRowsBottomUp) {
    const std::vector<std::uint8_t> rgb = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                           10, 11, 12, 13, 14, 15, 16, 17, 18};
    ASSERT_EQ(write(rgb, RgbInfo(3, 2), 24), 0u);
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 78u);
    EXPECT_EQ(ReadLE32(&file[2]), 78u);
    EXPECT_EQ(ReadLE32(&file[10]), 54u);
    EXPECT_EQ(ReadLE32(&file[18]), 3u);
    EXPECT_EQ(ReadLE32(&file[22]), 2u);
    EXPECT_EQ(ReadLE16(&file[28]), 24u);
    EXPECT_EQ(ReadLE32(&file[38]), 2835u);
    // The second stored row holds the first line, as blue, green, red.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 66, file.begin() + 75),
              (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));
    EXPECT_EQ(file[75], 0) << "padding";
    EXPECT_EQ(readBack(rgb.size()), rgb);

    // Another colour space: taken as blue, green, red and stored first line first.
    ImageInfo bgr = RgbInfo(3, 2);
    bgr.colorSpace = 0;
    ASSERT_EQ(write(rgb, bgr, 24), 0u);
    const std::vector<std::uint8_t> stored = ReadFileBytes(path);
    EXPECT_EQ(std::vector<std::uint8_t>(stored.begin() + 54, stored.begin() + 57),
              (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadLE32(&stored[22]), 2u) << "positive height";
}

TEST_F(BmpWriterTest, PaletteChoicesAndSixteenBitWords) {
    ASSERT_EQ(iFace_CBMPWriter_Open(writer, path.c_str(), 8), nullptr);
    EXPECT_EQ(iFace_CBMPWriter_GetPaletteIndex(writer, 100, 100, 100), 155u);
    EXPECT_EQ(iFace_CBMPWriter_GetPaletteIndex(writer, 0, 32, 0), 0u) << "a tie goes to index 0";
    EXPECT_EQ(iFace_CBMPWriter_GetPaletteIndex(writer, 192, 220, 192), 8u);
    EXPECT_EQ(iFace_CBMPWriter_GetPaletteIndex(writer, 255, 251, 240), 246u);
    iFace_CBMPWriter_Close(writer);

    // White is 31 in five bits three times over, 0x7FFF; 8, 16, 24 become 1, 2, 3 and pack to 1 *
    // 1024 + 2 * 32 + 3 = 0x0443.
    ASSERT_EQ(write({255, 255, 255, 8, 16, 24}, RgbInfo(2, 1), 16), 0u);
    std::vector<std::uint8_t> file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 54u + 4);
    EXPECT_EQ(ReadLE16(&file[54]), 0x7FFF);
    EXPECT_EQ(ReadLE16(&file[56]), 0x0443);

    // Ten pixels at 1 bit: 4-byte rows, colours nearer white become 1.
    std::vector<std::uint8_t> grey;
    // Five dark and five light pixels give the bits 00000111 11, stored as 0x07 and 0xC0. The
    // pixels start at 62, after two palette entries of 4 bytes.
    for (int x = 0; x < 10; ++x) grey.insert(grey.end(), 3, std::uint8_t(x < 5 ? 40 : 200));
    ASSERT_EQ(write(grey, RgbInfo(10, 1), 1), 0u);
    file = ReadFileBytes(path);
    ASSERT_EQ(file.size(), 62u + 4);
    EXPECT_EQ(ReadLE32(&file[10]), 62u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 62, file.end()),
              (std::vector<std::uint8_t>{0x07, 0xC0, 0, 0}));

    EXPECT_NE(iFace_CBMPWriter_Open(writer, path.c_str(), 2), nullptr);
    EXPECT_EQ(p.errorId(), 29u);
    const struct {
        const char* name;
        std::uint32_t depth, colorSpace, id;
    } refusals[] = {{"depth 17", 17, 10, 21}, {"YCbCr", 8, 12, 23}};
    // The refusal comes when the description is checked, and ready stays 1: the writer is not
    // closed by it.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(iFace_CBMPWriter_Open(writer, path.c_str(), 24), nullptr);
        ImageInfo info = RgbInfo(2, 2);
        info.depth = r.depth;
        info.colorSpace = r.colorSpace;
        EXPECT_NE(writer->writer.CheckImageInfo(Obj(writer), &info), nullptr);
        EXPECT_EQ(p.errorId(), r.id);
        EXPECT_EQ(writer->writer.ready, 1u);
    }
}

// The chosen colours survive their depth without loss, so the comparison can ask for equality: 16
// bits drops the low three bits of a channel, and those colours are multiples of 8.
TEST_F(BmpWriterTest, RoundTripsAtEveryDepth) {
    // Colours each depth holds exactly: palette colours, five-bit multiples, any.
    const std::vector<std::vector<std::uint8_t>> colours = {
        {0, 0, 0, 255, 255, 255},
        {128, 0, 0, 0, 255, 255, 192, 192, 192, 0, 0, 128},
        {166, 202, 240, 64, 96, 128, 255, 251, 240, 32, 224, 128},
        {8, 16, 24, 248, 0, 128, 40, 80, 120},
        {1, 2, 3, 250, 128, 7},
        {9, 99, 199, 255, 0, 1}};
    const std::uint32_t depths[] = {1, 4, 8, 16, 24, 32};
    for (std::size_t d = 0; d < 6; ++d) {
        SCOPED_TRACE(depths[d]);
        const std::vector<std::uint8_t>& palette = colours[d];
        const std::uint32_t width = 7, height = 5;
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t i = 0; i < width * height; ++i) {
            // Cycles through the depth's colours, moved on by one more at the start of a row: with
            // four colours, i = 7 gives (49 + 1) % 4 = 2.
            const std::size_t c = (i * 7 + i / width) % (palette.size() / 3);
            rgb.insert(rgb.end(), palette.begin() + long(c * 3), palette.begin() + long(c * 3 + 3));
        }
        ASSERT_EQ(write(rgb, RgbInfo(width, height), depths[d]), 0u);
        EXPECT_EQ(readBack(rgb.size()), rgb);
    }
}

// One of four lines is written before the close. Since rows are stored bottom up, that first line
// is the last row of the file, and the three before it must exist as zeros: 54 + 4 * 12 bytes.
TEST_F(BmpWriterTest, ClosedEarlyTheMissingLinesAreZero) {
    ASSERT_EQ(iFace_CBMPWriter_Open(writer, path.c_str(), 24), nullptr);
    const ImageInfo info = RgbInfo(3, 4);
    ASSERT_EQ(writer->writer.CheckImageInfo(Obj(writer), &info), nullptr);
    iFace_CImage* line = new_iFace_CImage(&p.env);
    ImageInfo one = info;
    one.height = 1;
    iFace_CImage_SetImageInfo(line, &one);
    for (int i = 0; i < 9; ++i) line->samples[i] = 50 + i;
    ASSERT_EQ(writer->writer.WriteImage(Obj(writer), line), nullptr);
    DeleteObject(Obj(line));
    ASSERT_EQ(iFace_CBMPWriter_Close(writer), nullptr);
    EXPECT_EQ(ReadFileBytes(path).size(), 54u + 4 * 12);
    std::vector<std::uint8_t> expected(36, 0);
    for (int i = 0; i < 9; ++i) expected[size_t(i)] = std::uint8_t(50 + i);
    EXPECT_EQ(readBack(36), expected);
}

// Letter case does not matter, and a name without a dot counts as kind 1. In dir.d/f the last dot
// belongs to the folder, so what follows it, d/f, is no known extension.
TEST(FileKinds, ByTheLastDot) {
    const std::pair<const char*, std::uint32_t> kinds[] = {
        {"a", 1},      {"X.BMP", 1}, {"a.b.JPG", 2}, {"p.jpeg", 2}, {"t.tif", 3},
        {"t.TIFF", 3}, {"a.", 0},    {"p.png", 0},   {"dir.d/f", 0}};
    for (const auto& [name, kind] : kinds)
        EXPECT_EQ(iFace_GetFileKindFromExtension(name), kind) << name;
}

// A refusal leaves the path empty, while force takes the name despite its extension. The
// 300-letter name is longer than common file systems allow, but IsWriteable just keeps it;
// FileOpen is not called here.
TEST_F(BmpWriterTest, IsWriteableTakesBmpNamesOrAnyWhenForced) {
    EXPECT_EQ(writer->writer.IsWriteable(Obj(writer), "x.jpg", 0), 0);
    EXPECT_EQ(writer->path, "");
    EXPECT_EQ(writer->writer.IsWriteable(Obj(writer), "x.jpg", 1), 1);
    EXPECT_EQ(writer->path, "x.jpg");
    const std::string longName = folder.file(std::string(300, 'n') + ".bmp");
    EXPECT_EQ(writer->writer.IsWriteable(Obj(writer), longName.c_str(), 0), 1);
    EXPECT_EQ(writer->path, longName) << "no length limit";
}

}  // namespace
}  // namespace irisweep
