// The Exif check that switches automatic set-up off for some pictures: custom-rendered ones,
// film scans named by the maker's note, and pictures whose SceneType is 3.
//
// It reads the TIFF-structured block that the Exif tag reader exports with a small IFD walker of
// its own. Every offset, count and value is checked against the block size, and a directory met
// twice is not read again: whatever cannot be read counts as absent, so a damaged or hostile
// block never reads outside itself.
#pragma once

#include <cstdint>
#include <optional>

namespace setupflow {

// true: run the set-up with automatic set-up off.
bool IsAutoSetupSuppressed(const uint8_t* block, uint32_t size);

// The walker over one block (a value on the stack of one check).
class ExifIfdWalker {
  public:
    // One IFD entry as a search finds it: the 4 raw value bytes in the order of its IFD.
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        uint8_t value[4] = {};
        bool bigEndian = false;
        uint16_t U16() const;  // the first two value bytes in the entry's byte order
        uint32_t U32() const;
    };

    ExifIfdWalker(const uint8_t* block, uint32_t size) : m_block(block), m_size(size) {}

    // Byte order, 42 and the offset of IFD0: false for a bad header or an IFD0 offset of 0.
    bool ReadTiffHeader();
    // IFD0 and, when IFD0 names a next one, IFD1; false when IFD0 cannot be read.
    bool ReadMainIfds();
    // The Exif IFD named by tag 34665; false when it is absent or cannot be read.
    bool ReadExifIfd();
    // IFD0, then IFD1, then the Exif IFD: the first entry with the tag.
    std::optional<Entry> FindTag(uint16_t tag) const;
    // The maker's note (signature "KESTOVAN", its IFD at the little-endian offset of bytes 8-9);
    // false for none, another maker's or one that cannot be read.
    bool ReadMakerNote();
    std::optional<Entry> FindMakerNoteTag(uint16_t tag) const;
    uint16_t MakerNoteEntryCount() const { return m_makerIfd.count; }
    // count bytes of the entry's value (offsets count from the maker note's start), cut to max;
    // false when they lie outside the block.
    bool MakerNoteValue(const Entry& e, char* out, uint32_t max) const;

  private:
    struct Ifd {
        bool present = false;
        uint32_t offset = 0;  // of its entry count, from the block start
        uint16_t count = 0;
        uint32_t next = 0;  // offset of the next IFD from the base, 0 for none
    };
    bool ReadIfd(uint32_t offset, bool bigEndian, Ifd* ifd) const;
    std::optional<Entry> FindEntry(const Ifd& ifd, bool bigEndian, uint16_t tag) const;
    bool Fits(uint64_t offset, uint64_t length) const { return offset + length <= m_size; }
    uint16_t U16(uint32_t at, bool bigEndian) const;
    uint32_t U32(uint32_t at, bool bigEndian) const;

    const uint8_t* m_block;
    uint32_t m_size;
    bool m_bigEndian = false;
    uint32_t m_ifd0Offset = 0;
    Ifd m_ifd0, m_ifd1, m_exif, m_makerIfd;
    uint32_t m_makerNote = 0;  // start of the maker note in the block
};

}  // namespace setupflow
