// ExifBlockScanner: reads single directory entries straight out of a TIFF-structured Exif block
// in memory (IFD0, IFD1, the Exif IFD and the maker's own maker-note directory) without building
// any container. It allocates nothing, never writes to the block, and every read stays inside
// the block: a directory, entry or offset that lies partly outside it makes the operation fail
// and leaves its record empty. Directories are read once each (a pointer back to one already
// read is refused) and hold at most kExifScanMaxEntries entries, so a damaged block can neither
// loop nor make a search run over foreign bytes.
#pragma once

#include <cstdint>

namespace presetta {

// More entries than any camera writes in one directory; a larger count is damage.
constexpr uint16_t kExifScanMaxEntries = 2048;

// One directory; all zero when empty. For the maker-note directory `start` is the first byte of
// the maker note, from which its out-of-line values are counted.
struct ExifScanIfd {
    const uint8_t* start = nullptr;    // the 2-byte entry count (maker note: its first byte)
    const uint8_t* entries = nullptr;  // the first 12-byte entry
    const uint8_t* next = nullptr;     // the next directory, null when its offset is 0
    uint16_t count = 0;
};

// One entry. `tag` is set by the caller before a search; `value` holds the four value bytes as
// stored (the value itself when it fits, else its offset), in the byte order `littleEndian`.
struct ExifScanEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t value[4] = {};
    uint32_t littleEndian = 0;
};

// The 32-bit number in the entry's value bytes, in the entry's byte order.
uint32_t ExifScanValue32(const ExifScanEntry& entry);

class ExifBlockScanner {
  public:
    ExifBlockScanner() = default;
    virtual ~ExifBlockScanner() = default;

    // Sets the block; IFD0's position, or null when the block is shorter than a header, the mark
    // is neither "II" nor "MM", the magic is not 42, or the offset is 0 or outside the block.
    const uint8_t* ParseHeader(const uint8_t* block, uint32_t size);
    // The remaining operations return 1 on success (found), 0 otherwise.
    // Reads IFD0 at ifd0.start and, when it has a next directory that can be read, IFD1; both
    // records receive what was read. An unreadable IFD1 is no failure.
    int ReadMainIfds(ExifScanIfd& ifd0, ExifScanIfd& ifd1);
    // Reads the directory that tag 0x8769 of the main directories points to.
    int ReadExifIfd(ExifScanIfd& exifIfd, ExifScanEntry& entry);
    // Searches IFD0, IFD1, then the Exif IFD, in stored order, for entry.tag.
    int FindEntry(ExifScanEntry& entry);
    // Reads the maker-note directory of the maker note (tag 0x927C) when it begins with the
    // maker's name; makerName (10 bytes) receives that name, or "" when the note is another's.
    int ReadMakerNoteIfd(ExifScanIfd& makerIfd, ExifScanEntry& entry, char* makerName);
    // Searches the maker-note directory, always little-endian.
    int FindMakerNoteEntry(ExifScanEntry& entry);

    uint32_t littleEndian = 0;
    const uint8_t* base = nullptr;
    uint32_t size = 0;
    ExifScanIfd ifd0;
    ExifScanIfd ifd1;
    ExifScanIfd exifIfd;
    ExifScanIfd makerIfd;

  private:
    // The position offset bytes from base when length bytes there lie inside the block.
    const uint8_t* inside(uint64_t offset, uint64_t length) const;
    bool readIfd(const uint8_t* start, ExifScanIfd& ifd) const;
    bool alreadyRead(const uint8_t* start) const;
    static bool search(const ExifScanIfd& ifd, bool little, ExifScanEntry& entry);
};

}  // namespace presetta
