// The Exif block scanner and the maker-note processing check: the maker-note matrix in both
// byte orders, a table of damaged blocks (each scanned from a heap copy of exactly its size, so
// the sanitizer sees any read past its end), and GetExifParamEx on processed pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exif_block.h"
#include "exif_block_scanner.h"
#include "exif_param_reader.h"
#include "exif_test_support.h"
#include "fixture.h"
#include "maker_note_check.h"
#include "zopfmt/exif_tags.h"

namespace {

using namespace zopfmt::test;
using namespace presetta;
namespace zt = zopfmt;

// Both writers store the low byte first and overwrite in place, so the buffer must already be
// large enough; neither of them extends it.
void put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// ---- the maker-note matrix ----

struct MakerEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

// A maker note: the 8-byte name, the little-endian offset 10 of its directory, the directory
// (entries, next offset 0) and then the out-of-line bytes, whose offset is returned by tailAt.
struct MakerNote {
    std::string name = "KESTOVAN";
    std::vector<MakerEntry> entries;
    Bytes tail;
    // The sum is the 10-byte header, the 2-byte count, 12 bytes an entry and the 4-byte next
    // offset. Two entries give 40, twelve give 160. Offsets count from the start of the note, not
    // of the Exif block.
    static uint32_t tailAt(size_t entries) { return uint32_t(10 + 2 + 12 * entries + 4); }
    Bytes bytes() const {
        Bytes b(tailAt(entries.size()), 0);
        // Copies at most eight characters; a shorter name leaves zero bytes behind it because the
        // buffer starts cleared.
        std::memcpy(b.data(), name.data(), std::min<size_t>(8, name.size()));
        put16(b, 8, 10);
        put16(b, 10, uint32_t(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = 12 + 12 * i;
            put16(b, at, entries[i].tag);
            put16(b, at + 2, entries[i].type);
            put32(b, at + 4, entries[i].count);
            put32(b, at + 8, entries[i].value);
        }
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }
};

// The maker's note with a format code (inline up to 4 bytes, else in the tail), a processing
// mark (-1: none) and filler entries up to `total` entries.
MakerNote makersNote(const char* code, int mark, size_t total) {
    MakerNote note;
    if (code) {
        // The terminator counts, so "DSC" needs 4 bytes and fits into the value field, while "DSC
        // " needs 5 and goes to the tail.
        const uint32_t count = uint32_t(std::strlen(code) + 1);
        uint32_t value = 0;
        if (count <= 4) {
            std::memcpy(&value, code, count);  // little-endian host: bytes as stored
        } else {
            note.tail.assign(code, code + count);
        }
        note.entries.push_back({0x8000, zt::kTiffAscii, count, value});
    }
    if (mark >= 0) note.entries.push_back({0x8021, zt::kTiffShort, 1, uint32_t(mark)});
    // Filler tags count up from 1 and stay well below 0x8000 for the totals used here. If the note
    // already has `total` entries or more, none is added.
    for (uint16_t tag = 1; note.entries.size() < total; ++tag)
        note.entries.push_back({tag, zt::kTiffShort, 1, 0});
    // The tail moves with the number of entries, so the offset of the format code can be filled in
    // only after the fillers are there.
    const uint32_t tailAt = MakerNote::tailAt(note.entries.size());
    for (MakerEntry& e : note.entries)
        if (e.tag == 0x8000 && e.count > 4) e.value = tailAt;
    return note;
}

// Positions in the item list. pointerValue refers to a target by this position, and buildTiff
// turns it into an offset.
enum Item { kIfd0, kExif, kItems };

// An Exif block with an optional SceneType and an optional maker note.
Bytes exifBlock(int sceneType, const std::optional<MakerNote>& note, bool bigEndian) {
    std::vector<TiffItem> items(kItems);
    items[kIfd0].entries = {asciiValue(zt::kTagMake, "Kestovan"),
                            pointerValue(zt::kTagExifPointer, kExif)};
    items[kExif].entries = {undefinedValue(zt::kTagExifVersion, {'0', '2', '2', '0'})};
    if (sceneType >= 0)
        items[kExif].entries.push_back(undefinedValue(0xA301, {uint8_t(sceneType)}));
    // The note goes in as opaque bytes, so it remains little-endian even inside a big-endian
    // block.
    if (note) items[kExif].entries.push_back(undefinedValue(0x927C, note->bytes()));
    return buildTiff(items, {kIfd0, kExif}, kIfd0, bigEndian);
}

TEST(MakerNoteCheck, Matrix) {
    struct Case {
        const char* name;
        int sceneType;  // -1: no SceneType entry
        std::optional<MakerNote> note;
        int expected;
    };
    // The name differs from the expected one in its last letter only. The directory is otherwise
    // valid, so a result taken from its mark would show that the name was not fully compared.
    MakerNote other = makersNote("DSC", 3, 5);
    other.name = "KESTOVAX";
    // A known format code decides without the scene type: fewer than 8 entries count as processed,
    // and from 8 on mark 3 gives 1 while mark 1 or no mark gives 0. The cases with 7 and 8 entries
    // pin that border. A missing, misspelt or unknown code, or another maker's note, falls back to
    // the scene type, where 3 gives 1. The code is compared exactly, including case and trailing
    // space.
    const Case kCases[] = {
        {"no maker note, scene 3", 3, std::nullopt, 1},
        {"no maker note, scene 1", 1, std::nullopt, 0},
        {"no maker note, no scene type", -1, std::nullopt, 0},
        {"another maker's note, scene 3", 3, other, 1},
        {"another maker's note, scene 0", 0, other, 0},
        {"DSC, 12 entries, mark 1", 3, makersNote("DSC", 1, 12), 0},
        {"DSC, 7 entries, mark 1", 1, makersNote("DSC", 1, 7), 1},
        {"DSC, 8 entries, mark 1", 1, makersNote("DSC", 1, 8), 0},
        {"DSC, 12 entries, mark 3", 1, makersNote("DSC", 3, 12), 1},
        {"dsc in lower case, scene 1", 1, makersNote("dsc", 3, 5), 0},
        {"dsc in lower case, scene 3", 3, makersNote("dsc", 1, 12), 1},
        {"trailing space", 1, makersNote("DSC ", 3, 5), 0},
        {"KESTOVAN out of line, mark 3", 1, makersNote("KESTOVAN", 3, 12), 1},
        {"KESTOVAN out of line, mark 1", 3, makersNote("KESTOVAN", 1, 12), 0},
        {"135_C, 12 entries, no mark", 3, makersNote("135_C", -1, 12), 0},
        {"UNDEF, 3 entries, no mark", 1, makersNote("UNDEF", -1, 3), 1},
        {"no format code, scene 3", 3, makersNote(nullptr, 3, 12), 1},
        {"no format code, scene 1", 1, makersNote(nullptr, 3, 3), 0},
        {"unknown code, scene 1", 1, makersNote("APS_X", 3, 3), 0},
    };
    for (bool bigEndian : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? " (MM)" : " (II)"));
            const Bytes block = exifBlock(c.sceneType, c.note, bigEndian);
            EXPECT_EQ(CheckMakerNoteProcessed(block.data(), uint32_t(block.size())), c.expected);
        }
    }
}

TEST(ExifBlockScanner, ByteOrdersAndSearchOrder) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        std::vector<TiffItem> items(kItems);
        items[kIfd0].entries = {shortValue(zt::kTagOrientation, {6}),
                                pointerValue(zt::kTagExifPointer, kExif)};
        // Orientation is also placed here with another value, so the search further down shows
        // which directory is consulted first.
        items[kExif].entries = {shortValue(zt::kTagOrientation, {3}), undefinedValue(0xA301, {3}),
                                undefinedValue(0x927C, makersNote("DSC", 1, 2).bytes())};
        const Bytes block = buildTiff(items, {kIfd0, kExif}, kIfd0, bigEndian);
        ExifBlockScanner s;
        ExifScanIfd ifd0, ifd1, exif, maker;
        // The calls build on each other: the header gives the start of IFD0, the main directories
        // lead to the Exif IFD, and that step fills the entry `e` which ReadMakerNoteIfd takes
        // later.
        ifd0.start = s.ParseHeader(block.data(), uint32_t(block.size()));
        ASSERT_NE(ifd0.start, nullptr);
        EXPECT_EQ(s.littleEndian, bigEndian ? 0u : 1u);
        ASSERT_EQ(s.ReadMainIfds(ifd0, ifd1), 1);
        EXPECT_EQ(ifd0.count, 2);
        // The block has no second main directory, which shows as a null start and not as a failed
        // call.
        EXPECT_EQ(ifd1.start, nullptr);
        ExifScanEntry e;
        ASSERT_EQ(s.ReadExifIfd(exif, e), 1);
        EXPECT_EQ(exif.count, 3);
        ExifScanEntry scene;
        // The caller sets the tag, and the search fills in the type, byte order and value.
        scene.tag = 0xA301;
        ASSERT_EQ(s.FindEntry(scene), 1);
        EXPECT_EQ(scene.littleEndian, bigEndian ? 0u : 1u);
        EXPECT_EQ(scene.type, zt::kTiffUndefined);
        EXPECT_EQ(scene.value[0], 3);
        ExifScanEntry orientation;  // in IFD0 and the Exif IFD: IFD0's
        orientation.tag = zt::kTagOrientation;
        ASSERT_EQ(s.FindEntry(orientation), 1);
        // The value holds the bytes as they are stored in the block. A short 6 is 00 06 in
        // big-endian order and 06 00 in little-endian, so the byte to look at changes with the
        // order.
        EXPECT_EQ(orientation.value[bigEndian ? 1 : 0], 6);
        // Ten bytes hold the eight-letter name and its terminator. The "x" shows that the call
        // overwrites the buffer, also when it reports no directory, as in the second part.
        char name[10] = "x";
        ASSERT_EQ(s.ReadMakerNoteIfd(maker, e, name), 1);
        EXPECT_STREQ(name, "KESTOVAN");
        EXPECT_EQ(maker.count, 2);
        ExifScanEntry mark;  // little-endian whatever the block's order
        mark.tag = 0x8021;
        ASSERT_EQ(s.FindMakerNoteEntry(mark), 1);
        EXPECT_EQ(mark.littleEndian, 1u);
        EXPECT_EQ(mark.value[0], 1);
        mark.tag = 0xA301;  // the maker-note search looks nowhere else
        EXPECT_EQ(s.FindMakerNoteEntry(mark), 0);
    }
    // Another maker's note: no directory, an empty name.
    MakerNote other = makersNote("DSC", 1, 2);
    other.name = "ACMECAMS";
    const Bytes block = exifBlock(1, other, false);
    ExifBlockScanner s;
    ExifScanIfd ifd0, ifd1, exif, maker;
    ifd0.start = s.ParseHeader(block.data(), uint32_t(block.size()));
    ASSERT_EQ(s.ReadMainIfds(ifd0, ifd1), 1);
    ExifScanEntry e;
    // The Exif IFD is still found here, so the failure of the next step is down to the maker's
    // name alone.
    ASSERT_EQ(s.ReadExifIfd(exif, e), 1);
    char name[10] = "x";
    EXPECT_EQ(s.ReadMakerNoteIfd(maker, e, name), 0);
    EXPECT_STREQ(name, "");
    ExifScanEntry mark;
    mark.tag = 0x8021;
    EXPECT_EQ(s.FindMakerNoteEntry(mark), 0);
    // A length of 0 must be refused even though the pointer itself is valid.
    EXPECT_EQ(s.ParseHeader(block.data(), 0), nullptr);
}

// ---- damaged blocks ----

// A hand-laid little-endian block: IFD0 at 8 (Exif pointer, next 26), IFD1 at 26, the Exif IFD
// at 44 (SceneType 3, the maker note at 74), the maker note at 74 with its directory at 84
// ("DSC" inline, mark 1, two entries); 114 bytes.
Bytes handBlock() {
    Bytes b(114, 0);
    b[0] = 'I', b[1] = 'I';
    put16(b, 2, 42);
    put32(b, 4, 8);
    // A directory with n entries takes 2 + 12 * n + 4 bytes, which yields the offsets used below:
    // 8 + 18 = 26, 26 + 18 = 44 and 44 + 30 = 74.
    put16(b, 8, 1);
    put16(b, 10, 0x8769), put16(b, 12, 4), put32(b, 14, 1), put32(b, 18, 44);
    put32(b, 22, 26);
    put16(b, 26, 1);
    put16(b, 28, 0x0103), put16(b, 30, 3), put32(b, 32, 1), put32(b, 36, 6);
    put16(b, 44, 2);
    // Type 7 with a count of 1 keeps its byte in the value field, so the scene type can be changed
    // by writing to offset 54.
    put16(b, 46, 0xA301), put16(b, 48, 7), put32(b, 50, 1), put32(b, 54, 3);
    put16(b, 58, 0x927C), put16(b, 60, 7), put32(b, 62, 40), put32(b, 66, 74);
    std::memcpy(b.data() + 74, "KESTOVAN", 8);
    // This offset counts from the start of the note: 74 + 10 = 84. The directory then takes 30
    // bytes and ends at 114, exactly at the end of the block, so a cut of one byte already damages
    // it.
    put16(b, 82, 10);
    put16(b, 84, 2);
    put16(b, 86, 0x8000), put16(b, 88, 2), put32(b, 90, 4), std::memcpy(b.data() + 94, "DSC", 4);
    put16(b, 98, 0x8021), put16(b, 100, 3), put32(b, 102, 1), put32(b, 106, 1);
    return b;
}

// The flags give the expected outcome of the scanner's steps and `check` that of the whole
// processing check. Damage to one directory should stop only what depends on it: a bad IFD1 leaves
// the Exif IFD readable, and a bad maker note leaves the scene type as fallback.
TEST(ExifBlockScanner, DamagedBlocksStayInside) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        bool header, mainIfds, ifd1, exif, maker;
        int check;
    };
    // These helpers return a function that applies the damage later. The offset and value are
    // copied into it, since the helper's arguments are gone by the time it runs.
    const auto size = [](size_t n) { return [n](Bytes& b) { b.resize(n); }; };
    const auto at32 = [](size_t at, uint32_t v) { return [=](Bytes& b) { put32(b, at, v); }; };
    const auto at16 = [](size_t at, uint32_t v) { return [=](Bytes& b) { put16(b, at, v); }; };
    // The intact block gives 1 although its mark is 1, because two entries are fewer than 8. With
    // a damaged maker note the result is still 1, now from scene type 3; the format code cases set
    // scene type 1, so that the fallback gives 0 and can be told apart. Without a readable Exif
    // IFD the result is 0. A cut at 24 bytes keeps the IFD0 entry, which ends at 22, but loses
    // half of the next offset.
    const Case kCases[] = {
        {"intact", [](Bytes&) {}, true, true, true, true, true, 1},
        {"empty", size(0), false, false, false, false, false, 0},
        {"seven bytes", size(7), false, false, false, false, false, 0},
        {"mark IX", [](Bytes& b) { b[1] = 'X'; }, false, false, false, false, false, 0},
        {"magic 43", at16(2, 43), false, false, false, false, false, 0},
        {"IFD0 offset 0", at32(4, 0), false, false, false, false, false, 0},
        {"IFD0 offset past the end", at32(4, 5000), false, false, false, false, false, 0},
        {"IFD0 count at the last byte", at32(4, 113), false, false, false, false, false, 0},
        {"IFD0 count 0xFFFF", at16(8, 0xFFFF), true, false, false, false, false, 0},
        {"IFD0 cut in its entry", size(20), true, false, false, false, false, 0},
        {"IFD0 without its next offset", size(24), true, false, false, false, false, 0},
        {"IFD1 outside", at32(22, 0xFFFFFFF0), true, true, false, true, true, 1},
        {"IFD1 is IFD0", at32(22, 8), true, true, false, true, true, 1},
        {"IFD1 count too large", at16(26, 500), true, true, false, true, true, 1},
        {"Exif pointer outside", at32(18, 0xFFFFFFFF), true, true, true, false, false, 0},
        {"Exif pointer to IFD0", at32(18, 8), true, true, true, false, false, 0},
        {"Exif pointer to IFD1", at32(18, 26), true, true, true, false, false, 0},
        {"Exif IFD cut", size(60), true, true, true, false, false, 0},
        {"maker note header cut", at32(66, 106), true, true, true, true, false, 1},
        {"maker note outside", at32(66, 0x7FFFFFFF), true, true, true, true, false, 1},
        {"maker directory offset outside", at16(82, 0xFFFF), true, true, true, true, false, 1},
        {"maker directory count 0x7FFF", at16(84, 0x7FFF), true, true, true, true, false, 1},
        {"maker directory cut", size(100), true, true, true, true, false, 1},
        {"format code outside, scene 1",
         [&](Bytes& b) { at32(90, 9)(b), at32(94, 0xFFFFFFF0)(b), at32(54, 1)(b); }, true, true,
         true, true, true, 0},
        {"format code past the end, scene 1",
         [&](Bytes& b) { at32(90, 30)(b), at32(94, 30)(b), at32(54, 1)(b); }, true, true, true,
         true, true, 0},
        {"intact, scene 1", at32(54, 1), true, true, true, true, true, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh block for each case keeps the damage from adding up.
        Bytes b = handBlock();
        c.damage(b);
        // A heap copy of exactly the block's size.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + (b.empty() ? 1 : 0)]);
        std::memcpy(exact.get(), b.data(), b.size());
        const uint32_t n = uint32_t(b.size());
        ExifBlockScanner s;
        ExifScanIfd ifd0, ifd1, exif, maker;
        ifd0.start = s.ParseHeader(exact.get(), n);
        EXPECT_EQ(ifd0.start != nullptr, c.header);
        if (ifd0.start) {
            // The later steps are called even if this one fails. They must then report 0 and leave
            // their start null instead of going on from an incomplete directory.
            EXPECT_EQ(s.ReadMainIfds(ifd0, ifd1), c.mainIfds ? 1 : 0);
            EXPECT_EQ(ifd1.start != nullptr, c.ifd1);
            ExifScanEntry e;
            EXPECT_EQ(s.ReadExifIfd(exif, e), c.exif ? 1 : 0);
            EXPECT_EQ(exif.start != nullptr, c.exif);
            char name[10];
            EXPECT_EQ(s.ReadMakerNoteIfd(maker, e, name), c.maker ? 1 : 0);
            EXPECT_EQ(maker.start != nullptr, c.maker);
        }
        // The check gets only the raw bytes and the length, so its result does not depend on the
        // scanner used above.
        EXPECT_EQ(CheckMakerNoteProcessed(exact.get(), n), c.check);
    }
    // A null block with a length other than 0 gives 0 as well.
    EXPECT_EQ(CheckMakerNoteProcessed(nullptr, 100), 0);
}

// ---- through the export ----

class ProcessedPictureTest : public presetta_test::PresettaTest {
  protected:
    // GoogleTest creates a new fixture object for each test, so the attachment and the scratch
    // directory are not carried over from one test to the next.
    ProcessedPictureTest() { Attach(); }
    ScratchDir m_dir;
};

enum PictureItem { kPictureIfd0, kPictureExif, kPictureStrip, kPictureItems };

// A picture with Flash 1, Model "CX-100", a SceneType and an optional maker note: as a JPEG, or
// as an uncompressed Exif TIFF of one pixel with the given SamplesPerPixel.
Bytes picture(bool jpeg, int sceneType, const std::optional<MakerNote>& note,
              uint16_t samplesPerPixel = 3) {
    std::vector<TiffItem> items(kPictureItems);
    items[kPictureIfd0].entries = {asciiValue(zt::kTagModel, "CX-100"),
                                   pointerValue(zt::kTagExifPointer, kPictureExif)};
    // Only the TIFF form needs image tags: one RGB pixel with 8 bits a sample, in a single strip
    // of 3 bytes. The samplesPerPixel argument changes the 0x0115 entry alone; the bit depths and
    // the strip stay those of three samples.
    if (!jpeg) {
        auto& e = items[kPictureIfd0].entries;
        e.insert(e.begin(),
                 {shortValue(zt::kTagImageWidth, {1}), shortValue(zt::kTagImageLength, {1}),
                  shortValue(zt::kTagBitsPerSample, {8, 8, 8}),
                  shortValue(zt::kTagCompression, {1}), shortValue(zt::kTagPhotometric, {2}),
                  pointerValue(zt::kTagStripOffsets, kPictureStrip),
                  shortValue(0x0115, {samplesPerPixel}), longValue(zt::kTagRowsPerStrip, {1}),
                  longValue(zt::kTagStripByteCounts, {3})});
        items[kPictureStrip].blob = {10, 20, 30};
    }
    items[kPictureExif].entries = {shortValue(0x9209, {1}),
                                   undefinedValue(0xA301, {uint8_t(sceneType)})};
    if (note) items[kPictureExif].entries.push_back(undefinedValue(0x927C, note->bytes()));
    // Both forms are written big-endian, so the rebuilt block can be seen to change the byte
    // order. The JPEG leaves out the strip, as its pixels come from the JPEG data.
    const Bytes tiff =
        jpeg ? buildTiff(items, {kPictureIfd0, kPictureExif}, kPictureIfd0, true)
             : buildTiff(items, {kPictureIfd0, kPictureExif, kPictureStrip}, kPictureIfd0, true);
    return jpeg ? exifJpeg(tiff, plainJpeg(photoPicture(16, 16))) : tiff;
}

// The check reads the block that the Exif tag classes rebuild from the file's directories
// (little-endian whatever the file's order, the maker note moved whole), not the file's bytes.
TEST_F(ProcessedPictureTest, GetExifParamExReportsThePictureAndKeepsItsValues) {
    struct Case {
        const char* name;
        bool jpeg;
        int sceneType;
        std::optional<MakerNote> note;
        int expected;
    };
    // "APS_C" with 4 entries counts as processed despite mark 1, because the entry count is below
    // 8; "DSC" with 12 entries and the same mark does not.
    const Case kCases[] = {
        {"JPEG, processed by the maker", true, 1, makersNote("DSC", 3, 12), 1},
        {"TIFF, processed by the maker", false, 1, makersNote("APS_C", 1, 4), 1},
        {"JPEG, a camera's note", true, 1, makersNote("DSC", 1, 12), 0},
        {"JPEG, code out of line, processed", true, 1, makersNote("KESTOVAN", 3, 12), 1},
        {"TIFF, scene type 3", false, 3, std::nullopt, 1},
        {"TIFF, a camera's picture", false, 1, std::nullopt, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.path(c.jpeg ? "p.jpg" : "p.tif").string();
        writeFile(path, picture(c.jpeg, c.sceneType, c.note));

        std::vector<uint8_t> block;
        ASSERT_EQ(RebuildExifBlock(path.c_str(), block), PRESETTA_OK);
        ASSERT_GE(block.size(), 8u);
        // The file starts with MM, so II here proves the conversion. The explicit length 4 is
        // needed because the string contains a zero byte, at which it would otherwise end.
        EXPECT_EQ(std::string(block.begin(), block.begin() + 4), std::string("II*\0", 4));
        EXPECT_EQ(CheckMakerNoteProcessed(block.data(), uint32_t(block.size())), c.expected);

        ExifParamEx r;
        // The export has to agree with the direct check of the rebuilt block. exif_usable is its
        // opposite: a processed picture gives 1 and sets the flag to 0, yet the values read are
        // still handed back.
        EXPECT_EQ(GetExifParamEx(path.c_str(), &r), c.expected);
        EXPECT_EQ(state().exif_usable, c.expected == 1 ? 0 : 1);
        EXPECT_EQ(r.base.Flash, 1);
        EXPECT_STREQ(r.Model, "CX-100");
        tagZOP_EXIFPARAM base;
        // The smaller structure goes through the same check and must give the same result.
        EXPECT_EQ(GetExifParam(path.c_str(), &base), c.expected);
        EXPECT_EQ(base.Flash, 1);
    }
}

// Files whose Exif values are read but whose block the tag classes do not rebuild: the rebuild
// says why, and the export keeps the values it read (result 0, exif_usable 1).
TEST_F(ProcessedPictureTest, BlockThatCannotBeRebuiltKeepsTheValues) {
    // One byte is put in beforehand, so an empty vector afterwards shows that a failed rebuild
    // clears it.
    std::vector<uint8_t> block{1};
    EXPECT_EQ(RebuildExifBlock(m_dir.path("none.jpg").c_str(), block), PRESETTA_FILE_ERROR);
    EXPECT_TRUE(block.empty());
    writeFile(m_dir.path("plain.jpg"), plainJpeg(photoPicture(16, 16)));
    EXPECT_EQ(RebuildExifBlock(m_dir.path("plain.jpg").c_str(), block), PRESETTA_NO_EXIF);

    // A grey TIFF: not the three samples of an uncompressed Exif file.
    const std::string grey = m_dir.path("grey.tif").string();
    // Scene type 3 would normally make the result 1. Here the block cannot be rebuilt, so the
    // check has nothing to work on and the export returns PRESETTA_OK below.
    writeFile(grey, picture(false, 3, std::nullopt, 1));
    EXPECT_EQ(RebuildExifBlock(grey.c_str(), block), PRESETTA_FILE_ERROR);
    EXPECT_TRUE(block.empty());
    ExifParamEx r;
    // Reading the values succeeds on the same file that the rebuild refuses, which shows that the
    // two paths are independent.
    ASSERT_EQ(LoadExifParamEx(grey.c_str(), &r), kExifReadOk);
    EXPECT_EQ(GetExifParamEx(grey.c_str(), &r), PRESETTA_OK);
    EXPECT_EQ(state().exif_usable, 1);
    EXPECT_EQ(r.base.Flash, 1);
    EXPECT_STREQ(r.Model, "CX-100");
}

}  // namespace
