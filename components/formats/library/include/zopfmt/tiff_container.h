// The TIFF structure of the format library: the header and byte order (TIFF_Storage), one image
// file directory with its entries (TIFF_Subfile) and the static descriptors with which readers
// and writers declare the tags they expect or write (TIFF_Entry).
//
// Both byte orders are read and written; values handed to and from callers are always in machine
// order ("II"). Everything read from a file is checked against the stream size with 64-bit
// arithmetic before it is used, so a damaged file gives an error code, never a wild read.
#pragma once

#include <cstdint>
#include <vector>

#include "zopfmt/io_stream.h"
#include "zopfmt/result.h"

namespace zopfmt {

enum TIFF_FieldType : uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffSByte = 6,
    kTiffUndefined = 7,
    kTiffSShort = 8,
    kTiffSLong = 9,
    kTiffSRational = 10,
    kTiffFloat = 11,
    kTiffDouble = 12,
};

inline constexpr uint16_t kTiffII = 0x4949;
inline constexpr uint16_t kTiffMM = 0x4D4D;
inline constexpr uint32_t kTiffMaxEntries = 2048;
// Descriptor type bits: the count is a maximum; the low 14 bits hold the field type.
inline constexpr uint16_t kTiffVariableCount = 0x4000;
inline constexpr uint16_t kTiffTypeMask = 0x3FFF;

// Bytes of one value of the type; 0 for a type that is not a valid field type.
uint32_t tiffTypeSize(uint16_t type);
// count x size of one value; 0 when the type is not valid or the product does not fit 32 bits.
uint32_t tiffValueSize(uint16_t type, uint32_t count);

struct TIFF_Rational {
    uint32_t numerator;
    uint32_t denominator;
};

class TIFF_Storage {
  public:
    explicit TIFF_Storage(IO_Stream& stream) : m_stream(stream) {}
    TIFF_Storage(const TIFF_Storage&) = delete;
    TIFF_Storage& operator=(const TIFF_Storage&) = delete;

    // Reads and checks the header of an existing structure (1200 when there is none).
    ZopResult open();
    // Writes a fresh header in the byte order (0: machine order) at position 0.
    ZopResult createAs(uint16_t byteOrder);
    // Reserves size zero bytes at the end of the stream, starting at an even offset.
    ZopResult allocate(uint32_t size, uint32_t& offset);

    ZopResult readByte(uint32_t count, void* buffer);
    ZopResult readShort(uint32_t count, uint16_t* buffer);
    ZopResult readLong(uint32_t count, uint32_t* buffer);
    ZopResult readRational(uint32_t count, TIFF_Rational* buffer);
    ZopResult writeByte(uint32_t count, const void* buffer);
    ZopResult writeShort(uint32_t count, const uint16_t* buffer);
    ZopResult writeLong(uint32_t count, const uint32_t* buffer);
    ZopResult writeRational(uint32_t count, const TIFF_Rational* buffer);

    uint32_t position() { return m_stream.position(); }
    ZopResult movePosition(uint32_t offset) { return m_stream.movePosition(offset); }
    ZopResult tail() { return m_stream.tail(); }
    uint32_t size() { return m_stream.size(); }
    // True when length bytes at offset lie within the stream.
    bool holds(uint64_t offset, uint64_t length) { return offset + length <= m_stream.size(); }

    ZopResult setFirstIFDOffset(uint32_t offset);
    uint32_t firstIFDOffset() const { return m_firstIFDOffset; }
    uint16_t fileByteOrder() const { return m_fileOrder; }
    static constexpr uint16_t machineByteOrder() { return kTiffII; }
    bool isOpen() const { return m_fileOrder != 0; }
    IO_Stream& stream() { return m_stream; }

  private:
    bool swapped() const { return m_fileOrder != kTiffII; }
    ZopResult writeSwapped(uint32_t count, const void* buffer, uint32_t unit, uint32_t swapUnit);

    IO_Stream& m_stream;
    uint16_t m_fileOrder = 0;
    uint32_t m_firstIFDOffset = 0;
};

// One IFD entry as it stands in the directory. For values of at most 4 bytes, value holds them
// left-justified in machine order; otherwise it is the offset of the value (0: none reserved).
struct TIFF_DirectoryEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

struct TIFF_Entry;

class TIFF_Subfile {
  public:
    explicit TIFF_Subfile(TIFF_Storage& storage) : m_storage(storage) {}
    TIFF_Subfile(const TIFF_Subfile&) = delete;
    TIFF_Subfile& operator=(const TIFF_Subfile&) = delete;

    ZopResult read(uint32_t offset);
    const TIFF_DirectoryEntry* search(uint16_t tag) const;
    const TIFF_DirectoryEntry* indexAt(uint32_t i) const;
    uint16_t typeAt(uint16_t tag) const;
    uint32_t countAt(uint16_t tag) const;
    uint32_t sizeAt(uint16_t tag) const;
    // Copies the value in machine order into destination, which holds capacity bytes; a value
    // larger than the capacity, or one that does not lie within the stream, is refused (1000 and
    // 1200) and nothing is copied.
    ZopResult valueAt(uint16_t tag, void* destination, uint32_t capacity);
    // SHORT or LONG values as 32-bit unsigned values; destination holds capacity values.
    ZopResult intValueAt(uint16_t tag, uint32_t* destination, uint32_t capacity);
    ZopResult add(uint16_t tag, uint16_t type, uint32_t count);
    // Stores a value given in machine order; source holds the entry's value size.
    ZopResult atPut(uint16_t tag, const void* source);
    ZopResult write();
    ZopResult setNextIFDOffset(uint32_t offset);

    ZopResult addEntries(const TIFF_Subfile& other);
    ZopResult addEntries(const TIFF_Subfile& other, const TIFF_Entry* descriptors);
    ZopResult copyFrom(TIFF_Subfile& other);
    ZopResult copyEntries(TIFF_Subfile& other, const TIFF_Entry* descriptors);
    ZopResult addAll(const TIFF_Entry* descriptors);
    // Fills the buffers named in the list (ends at a count of 0); defaults ends at a null data.
    ZopResult getAll(TIFF_Entry* list, const TIFF_Entry* defaults);
    ZopResult putAll(const TIFF_Entry* list);

    uint32_t ifdOffset() const { return m_ifdOffset; }
    uint32_t nextIFDOffset() const { return m_nextIFDOffset; }
    uint16_t entryCount() const { return uint16_t(m_entries.size()); }
    bool isPlaced() const { return m_ifdOffset != 0; }
    TIFF_Storage& storage() { return m_storage; }

  private:
    TIFF_DirectoryEntry* find(uint16_t tag);
    ZopResult writeValueField(const TIFF_DirectoryEntry& entry);
    ZopResult readValueField(TIFF_DirectoryEntry& entry);
    void sortEntries();
    void clear();

    TIFF_Storage& m_storage;
    uint32_t m_ifdOffset = 0;
    uint32_t m_nextIFDOffset = 0;
    std::vector<TIFF_DirectoryEntry> m_entries;
    std::vector<uint8_t> m_scratch;
};

// A tag descriptor. Tables end with an element whose count is 0. In lookup tables data points to
// the default value (count values; 4 bytes each for type 0, which means SHORT or LONG delivered as
// 32-bit values) or is null; in lists for getAll and putAll it is the caller's buffer.
struct TIFF_Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    const void* data;

    uint16_t fieldType() const { return type & kTiffTypeMask; }
    bool variableCount() const { return (type & kTiffVariableCount) != 0; }
    // Bytes of count values as this descriptor delivers them.
    uint32_t dataSize(uint32_t values) const;
    // The descriptor with the tag in the table starting here, or null.
    const TIFF_Entry* lookup(uint16_t tag) const;

    ZopResult add(TIFF_Subfile& subfile) const;
    ZopResult add(uint16_t tag, TIFF_Subfile& subfile) const;
    ZopResult get(void* destination, TIFF_Subfile& subfile) const;
    ZopResult get(uint16_t tag, void* destination, TIFF_Subfile& subfile) const;
    ZopResult get(void* destination, uint32_t maximum, TIFF_Subfile& subfile) const;
    ZopResult get(uint16_t tag, void* destination, uint32_t maximum, TIFF_Subfile& subfile) const;
    ZopResult put(const void* source, TIFF_Subfile& subfile) const;
    ZopResult put(uint16_t tag, const void* source, TIFF_Subfile& subfile) const;

  private:
    ZopResult fetch(void* destination, uint32_t maximum, bool exact, TIFF_Subfile& subfile) const;
};

}  // namespace zopfmt
