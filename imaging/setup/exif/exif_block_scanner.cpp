/*
 * Walks a TIFF-structured Exif block in place, handing out pointers into it, so the block must
 * outlive the records. ParseHeader fixes base, size and byte order, which every later step relies
 * on; its result goes into the start of the record given to ReadMainIfds. ReadExifIfd then finds
 * its pointer among the main directories, and ReadMakerNoteIfd finds the note through the
 * directories read so far. FindEntry and FindMakerNoteEntry search what those steps stored in the
 * members.
 */
#include "exif_block_scanner.h"

#include <cstring>
#include <initializer_list>

namespace presetta {

namespace {

constexpr uint16_t kTagExifPointer = 0x8769;
constexpr uint16_t kTagMakerNote = 0x927C;
constexpr char kMakerName[] = "KESTOVAN";
constexpr uint32_t kMakerNameLength = 8;
constexpr uint64_t kEntryBytes = 12;

uint16_t read16(const uint8_t* p, bool little) {
    return little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}

// Each byte is widened before its shift, because a byte promoted to int and shifted by 24 could
// reach the sign bit.
uint32_t read32(const uint8_t* p, bool little) {
    return little
               ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
               : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace

// Suits offsets and LONG values. A SHORT 5 stored big-endian as 00 05 00 00 comes out as 327680,
// but little-endian as 5.
uint32_t ExifScanValue32(const ExifScanEntry& entry) {
    return read32(entry.value, entry.littleEndian == 1);
}

// The offset is compared first, so size - offset cannot wrap. With size 100, offset 98 and length
// 2 pass, while offset 99 and length 2 fail.
const uint8_t* ExifBlockScanner::inside(uint64_t offset, uint64_t length) const {
    if (!base || offset > size || length > size - offset) return nullptr;
    return base + offset;
}

const uint8_t* ExifBlockScanner::ParseHeader(const uint8_t* block, uint32_t blockSize) {
    base = block;
    size = block ? blockSize : 0;
    littleEndian = 0;
    if (!inside(0, 8)) return nullptr;
    if (std::memcmp(base, "II", 2) == 0) {
        littleEndian = 1;
    } else if (std::memcmp(base, "MM", 2) != 0) {
        return nullptr;
    }
    const bool little = littleEndian == 1;
    if (read16(base + 2, little) != 42) return nullptr;
    const uint32_t offset = read32(base + 4, little);
    if (offset == 0) return nullptr;
    return inside(offset, 2);
}

bool ExifBlockScanner::readIfd(const uint8_t* start, ExifScanIfd& ifd) const {
    ifd = {};
    // A start below base would turn into a huge unsigned offset in the subtraction.
    if (!base || start < base) return false;
    const uint64_t offset = uint64_t(start - base);
    const uint8_t* at = inside(offset, 2);
    if (!at) return false;
    const bool little = littleEndian == 1;
    const uint16_t count = read16(at, little);
    if (count > kExifScanMaxEntries) return false;
    // The four bytes after the last entry hold the next offset; finding them inside proves the
    // entries inside too. Three entries at offset 8 put them at 8 + 2 + 36 = 46.
    const uint8_t* next = inside(offset + 2 + kEntryBytes * count, 4);
    if (!next) return false;
    const uint32_t nextOffset = read32(next, little);
    ifd.start = at;
    ifd.entries = at + 2;
    ifd.count = count;
    // A next directory outside the block is left out here; the reader of it refuses it.
    ifd.next = nextOffset ? inside(nextOffset, 2) : nullptr;
    return true;
}

bool ExifBlockScanner::alreadyRead(const uint8_t* start) const {
    for (const ExifScanIfd* ifd : {&ifd0, &ifd1, &exifIfd})
        if (ifd->start && ifd->start == start) return true;
    return false;
}

// The first record must be the caller's own, not the member ifd0, which is cleared before
// first.start is read.
int ExifBlockScanner::ReadMainIfds(ExifScanIfd& first, ExifScanIfd& second) {
    ifd0 = ifd1 = {};
    const uint8_t* start = first.start;
    if (!readIfd(start, ifd0)) {
        first = second = {};
        return 0;
    }
    if (ifd0.next && !alreadyRead(ifd0.next) && !readIfd(ifd0.next, ifd1)) ifd1 = {};
    first = ifd0;
    second = ifd1;
    return 1;
}

int ExifBlockScanner::ReadExifIfd(ExifScanIfd& target, ExifScanEntry& entry) {
    // Cleared before the search, so the pointer is taken from IFD0 or IFD1 and never from an Exif
    // IFD of an earlier call.
    exifIfd = {};
    target = {};
    entry.tag = kTagExifPointer;
    if (!FindEntry(entry)) return 0;
    const uint8_t* start = inside(ExifScanValue32(entry), 2);
    if (!start || alreadyRead(start) || !readIfd(start, exifIfd)) {
        exifIfd = {};
        return 0;
    }
    target = exifIfd;
    return 1;
}

// The first entry with the tag wins; on a miss the caller's entry keeps its old contents.
bool ExifBlockScanner::search(const ExifScanIfd& ifd, bool little, ExifScanEntry& entry) {
    if (!ifd.entries) return false;
    for (uint16_t i = 0; i < ifd.count; ++i) {
        const uint8_t* e = ifd.entries + kEntryBytes * i;
        if (read16(e, little) != entry.tag) continue;
        entry.type = read16(e + 2, little);
        entry.count = read32(e + 4, little);
        std::memcpy(entry.value, e + 8, 4);
        entry.littleEndian = little ? 1 : 0;
        return true;
    }
    return false;
}

int ExifBlockScanner::FindEntry(ExifScanEntry& entry) {
    const bool little = littleEndian == 1;
    for (const ExifScanIfd* ifd : {&ifd0, &ifd1, &exifIfd})
        if (search(*ifd, little, entry)) return 1;
    return 0;
}

int ExifBlockScanner::ReadMakerNoteIfd(ExifScanIfd& target, ExifScanEntry& entry, char* makerName) {
    makerIfd = {};
    target = {};
    if (makerName) makerName[0] = 0;
    entry.tag = kTagMakerNote;
    if (!FindEntry(entry)) return 0;
    const uint64_t noteOffset = ExifScanValue32(entry);
    // Ten bytes are needed: the eight of the name and the two of the directory offset.
    const uint8_t* note = inside(noteOffset, kMakerNameLength + 2);
    if (!note || std::memcmp(note, kMakerName, kMakerNameLength) != 0) return 0;
    // The copy includes the terminator, nine bytes. The name stays filled in even if the directory
    // turns out unreadable and the result is 0.
    if (makerName) std::memcpy(makerName, kMakerName, sizeof kMakerName);
    // The maker-note directory is little-endian in every block, its offset counted from the
    // first byte of the note.
    const uint64_t dirOffset = noteOffset + read16(note + kMakerNameLength, true);
    const uint8_t* dir = inside(dirOffset, 2);
    if (!dir) return 0;
    const uint16_t count = read16(dir, true);
    // Unlike readIfd, this asks for no next offset after the entries, so next stays null.
    if (count > kExifScanMaxEntries || !inside(dirOffset + 2, kEntryBytes * count)) return 0;
    makerIfd.start = note;
    makerIfd.entries = dir + 2;
    makerIfd.count = count;
    target = makerIfd;
    return 1;
}

int ExifBlockScanner::FindMakerNoteEntry(ExifScanEntry& entry) {
    return search(makerIfd, true, entry) ? 1 : 0;
}

}  // namespace presetta
