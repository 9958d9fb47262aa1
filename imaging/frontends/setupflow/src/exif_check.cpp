/*
 * Decides from a TIFF-structured Exif block whether automatic set-up is to be suppressed.
 * IsAutoSetupSuppressed drives the walker in a fixed order: header, main directories, Exif
 * directory, then the maker note, because each step finds its offset through what the earlier ones
 * loaded. Directories are checked against the block before their entries are searched, and a
 * missing or malformed part leads to a fallback answer instead of an error.
 */
#include "exif_check.h"

#include <cstring>
#include <string_view>

namespace setupflow {

namespace {

constexpr uint16_t kExifIfdPointer = 34665;
constexpr uint16_t kMakerNote = 37500;
constexpr uint16_t kCustomRendered = 41985;
constexpr uint16_t kSceneType = 41729;
constexpr uint16_t kFilmSource = 0x8000;
constexpr uint16_t kValue8021 = 0x8021;
constexpr char kMaker[] = "KESTOVAN";
constexpr size_t kFilmTextBuffer = 260;

constexpr std::string_view kFilmSourceCodes[] = {"135_C", "135_H", "135_P", "APS_C",   "APS_H",
                                                 "APS_P", "DSC",   "UNDEF", "KESTOVAN"};

// Bytes 01 02 give 0x0102 in big-endian order and 0x0201 in little-endian order. The caller must
// have checked that both bytes exist.
uint16_t readU16(const uint8_t* p, bool bigEndian) {
    return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                     : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t readU32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                     : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

}  // namespace

uint16_t ExifIfdWalker::Entry::U16() const {
    return readU16(value, bigEndian);
}

uint32_t ExifIfdWalker::Entry::U32() const {
    return readU32(value, bigEndian);
}

uint16_t ExifIfdWalker::U16(uint32_t at, bool bigEndian) const {
    return readU16(m_block + at, bigEndian);
}

uint32_t ExifIfdWalker::U32(uint32_t at, bool bigEndian) const {
    return readU32(m_block + at, bigEndian);
}

bool ExifIfdWalker::ReadTiffHeader() {
    // The header takes 8 bytes: 2 for the byte order, 2 for the number 42 and 4 for the offset of
    // IFD0.
    if (!m_block || !Fits(0, 8)) return false;
    if (m_block[0] == 'M' && m_block[1] == 'M')
        m_bigEndian = true;
    else if (m_block[0] == 'I' && m_block[1] == 'I')
        m_bigEndian = false;
    else
        return false;
    if (U16(2, m_bigEndian) != 42) return false;
    m_ifd0Offset = U32(4, m_bigEndian);
    return m_ifd0Offset != 0;
}

bool ExifIfdWalker::ReadIfd(uint32_t offset, bool bigEndian, Ifd* ifd) const {
    *ifd = {};
    if (!Fits(offset, 2)) return false;
    const uint16_t count = U16(offset, bigEndian);
    // The sum is 64-bit so that an offset near the 32-bit limit cannot wrap. With offset 8 and 3
    // entries, the entries fill bytes 10 to 45 and the next-directory offset starts at 46.
    const uint64_t end = uint64_t{offset} + 2 + 12ull * count;
    if (!Fits(offset + 2ull, 12ull * count)) return false;
    ifd->present = true;
    ifd->offset = offset;
    ifd->count = count;
    // A block that ends right after the entries is still accepted; the missing link counts as 0,
    // meaning no next directory.
    ifd->next = Fits(end, 4) ? U32(static_cast<uint32_t>(end), bigEndian) : 0;
    return true;
}

bool ExifIfdWalker::ReadMainIfds() {
    if (!ReadIfd(m_ifd0Offset, m_bigEndian, &m_ifd0)) return false;
    // A next IFD that points back at IFD0 is the same directory again: not read twice.
    if (m_ifd0.next != 0 && m_ifd0.next != m_ifd0Offset) ReadIfd(m_ifd0.next, m_bigEndian, &m_ifd1);
    return true;
}

// Needs ReadMainIfds first, since the pointer is looked up in the directories loaded so far. A
// pointer back to one of those is refused.
bool ExifIfdWalker::ReadExifIfd() {
    const auto pointer = FindTag(kExifIfdPointer);
    if (!pointer) return false;
    const uint32_t offset = pointer->U32();
    if (offset == m_ifd0.offset || (m_ifd1.present && offset == m_ifd1.offset)) return false;
    return ReadIfd(offset, m_bigEndian, &m_exif);
}

std::optional<ExifIfdWalker::Entry> ExifIfdWalker::FindEntry(const Ifd& ifd, bool bigEndian,
                                                             uint16_t tag) const {
    if (!ifd.present) return std::nullopt;
    for (uint32_t i = 0; i < ifd.count; ++i) {
        // Cannot overflow, because ReadIfd marks a directory present only when its whole entry
        // table fits in the block.
        const uint32_t at = ifd.offset + 2 + 12 * i;
        if (U16(at, bigEndian) != tag) continue;
        Entry e;
        e.tag = tag;
        e.type = U16(at + 2, bigEndian);
        e.count = U32(at + 4, bigEndian);
        // The four bytes stay in file order; U16 and U32 decode them later with the entry's own
        // byte order.
        std::memcpy(e.value, m_block + at + 8, 4);
        e.bigEndian = bigEndian;
        return e;
    }
    return std::nullopt;
}

std::optional<ExifIfdWalker::Entry> ExifIfdWalker::FindTag(uint16_t tag) const {
    // The search order decides duplicates: IFD0 wins over IFD1, and IFD1 over the Exif directory.
    for (const Ifd* ifd : {&m_ifd0, &m_ifd1, &m_exif})
        if (auto e = FindEntry(*ifd, m_bigEndian, tag)) return e;
    return std::nullopt;
}

bool ExifIfdWalker::ReadMakerNote() {
    const auto note = FindTag(kMakerNote);
    if (!note) return false;
    const uint32_t start = note->U32();
    if (!Fits(start, 10)) return false;
    if (std::memcmp(m_block + start, kMaker, 8) != 0) return false;
    m_makerNote = start;
    // The directory offset counts from the start of the note and is little-endian even in a
    // big-endian block. A note at 200 with bytes 0C 00 has its directory at 212.
    const uint64_t ifd = uint64_t{start} + U16(start + 8, false);
    if (ifd > m_size) return false;
    return ReadIfd(static_cast<uint32_t>(ifd), false, &m_makerIfd);
}

std::optional<ExifIfdWalker::Entry> ExifIfdWalker::FindMakerNoteTag(uint16_t tag) const {
    return FindEntry(m_makerIfd, false, tag);
}

// Takes the count as a number of bytes, whatever the entry's type. Up to 4 bytes sit in the entry
// itself; longer values lie at an offset from the note's start, so offset 40 in a note at 200
// means byte 240. The whole value must fit in the block even when only max bytes are copied. No
// terminator is written.
bool ExifIfdWalker::MakerNoteValue(const Entry& e, char* out, uint32_t max) const {
    const uint32_t length = e.count < max ? e.count : max;
    if (e.count <= 4) {
        std::memcpy(out, e.value, length);
        return true;
    }
    const uint64_t at = uint64_t{m_makerNote} + e.U32();
    if (!Fits(at, e.count)) return false;
    std::memcpy(out, m_block + at, length);
    return true;
}

bool IsAutoSetupSuppressed(const uint8_t* block, uint32_t size) {
    ExifIfdWalker walker(block, size);
    if (!walker.ReadTiffHeader() || !walker.ReadMainIfds()) return false;
    // The result is ignored on purpose: without an Exif directory, the tags are still looked for
    // in the main ones.
    walker.ReadExifIfd();
    if (const auto custom = walker.FindTag(kCustomRendered))
        if ((custom->value[0] | custom->value[1] << 8) == 1) return true;
    const auto scene = walker.FindTag(kSceneType);
    const bool sceneType3 = (scene ? scene->value[0] : 1) == 3;
    if (!walker.ReadMakerNote()) return sceneType3;

    char film[kFilmTextBuffer] = {};
    // At most 259 bytes are copied into the zeroed buffer, so the text stays terminated.
    // Unreadable text becomes empty and matches no code.
    if (const auto text = walker.FindMakerNoteTag(kFilmSource))
        if (!walker.MakerNoteValue(*text, film, kFilmTextBuffer - 1)) film[0] = 0;
    const auto v8021 = walker.FindMakerNoteTag(kValue8021);
    const uint16_t value8021 = v8021 ? v8021->U16() : 1;

    const std::string_view filmText(film, strnlen(film, kFilmTextBuffer));
    for (const std::string_view code : kFilmSourceCodes)
        if (filmText == code) return walker.MakerNoteEntryCount() < 8 || value8021 == 3;
    return sceneType3;
}

}  // namespace setupflow
