// Tag entries, tag-ordered directories and the EXIF attribute's directory data.
//
// An entry holds one TIFF/EXIF field: tag, field type, count and the values in the machine's byte
// order (ASCII values keep their NUL inside the count). A directory keeps one entry a tag in
// ascending tag order; copies of a directory share the entry objects, which are replaced, never
// changed in place, so a copy or clone stays valid after its source is gone.
//
// Failures thrown (engine / set-up build): null value pointer or block 307 / 0x2000000, value
// asked for as the wrong type 355 / 0x4000001, integer values of a FLOAT or DOUBLE entry
// 385 / 0x4000002, null output pointer 390 / 0x4000000, a directory that is none of the six
// 307 / 0x2000000. A getter that throws changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "qorofile/qoro_file_build.h"
#if !QORO_SETUP_BUILD
#include "qorotool/qoro_image_type.h"
#endif

namespace QORO_FILE_NS {

class CQoroIOStream;

enum QoroFieldType : uint16_t {
    kQoroByte = 1,
    kQoroAscii = 2,
    kQoroShort = 3,
    kQoroLong = 4,
    kQoroRational = 5,
    kQoroSByte = 6,
    kQoroUndefined = 7,
    kQoroSShort = 8,
    kQoroSLong = 9,
    kQoroSRational = 10,
    kQoroFloat = 11,
    kQoroDouble = 12,
};

// Width of the type times the count; 0 for a type outside 1..12.
uint64_t TagValueSize(int type, uint64_t count);

// An owned byte block.
class CQoroByteBuffer {
  public:
    CQoroByteBuffer() = default;
    CQoroByteBuffer(std::unique_ptr<uint8_t[]> data, uint32_t size)
        : m_data(std::move(data)), m_size(size) {}
    CQoroByteBuffer(const CQoroByteBuffer& other) { *this = other; }
    CQoroByteBuffer& operator=(const CQoroByteBuffer& other);
    CQoroByteBuffer(CQoroByteBuffer&&) = default;
    CQoroByteBuffer& operator=(CQoroByteBuffer&&) = default;

    // A copy of size bytes (none and empty for size 0).
    void Assign(const void* data, uint32_t size);
    void Clear() { m_data.reset(), m_size = 0; }
    const uint8_t* Data() const { return m_data.get(); }
    uint32_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }

  private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size = 0;
};

class CQoroTagEntry {
  public:
    CQoroTagEntry() = default;
    virtual ~CQoroTagEntry() = default;

    // Copies TagValueSize(type, count) bytes from value (which must not be null).
    int Set(uint16_t tag, uint16_t type, uint32_t count, const void* value);
    // Takes the block, which holds TagValueSize(type, count) bytes.
    int Adopt(uint16_t tag, uint16_t type, uint32_t count, std::unique_ptr<uint8_t[]> block);

    // Writes type and count; returns 1.
    int GetProp(uint16_t* type, int32_t* count) const;
    // The first value of a BYTE, ASCII (unsigned), SHORT or LONG entry: returns 1. Any other type
    // returns 0 and leaves the output alone.
    int GetLong(int32_t* value) const;
    const uint8_t* GetBytes() const;       // types 1, 2, 6, 7
    const uint16_t* GetShorts() const;     // types 3, 8
    const uint32_t* GetLongs() const;      // types 4, 5, 9, 10
    const uint32_t* GetRationals() const;  // types 4, 5, 9, 10: numerator, denominator pairs
    const float* GetFloats() const;        // type 11
    const double* GetDoubles() const;      // type 12
    const uint8_t* GetData() const { return m_values.Data(); }
    // One int32 a value (two for rationals); the array holds count (2 x count) values.
    void GetValues(int32_t* values) const;
    // Bytes the value takes outside the directory when written: 0 up to 4 bytes, else the size
    // made even.
    uint32_t GetExtraSize() const;

    uint16_t Tag() const { return m_tag; }
    uint16_t Type() const { return m_type; }
    uint32_t Count() const { return m_count; }
    uint32_t ValueSize() const { return m_values.Size(); }

  private:
    uint16_t m_tag = 0;
    uint16_t m_type = 0;
    uint32_t m_count = 0;
    CQoroByteBuffer m_values;
};

class CQoroTagDirectory {
  public:
    const CQoroTagEntry* Find(uint16_t tag) const;
    // A new entry (Set), replacing any entry of the tag.
    int SetTag(uint16_t tag, uint16_t type, uint32_t count, const void* value);
    // Takes the entry, replacing any entry of its tag.
    int Insert(std::unique_ptr<CQoroTagEntry> entry);
    void Remove(uint16_t tag);
    int GetCount() const { return int(m_entries.size()); }
    // The index-th entry in ascending tag order; null past the end.
    const CQoroTagEntry* EntryAt(int index) const;
    // 0 when empty, else 12 x count + 6 + the entries' extra sizes.
    uint32_t GetByteSize() const;
    bool Empty() const { return m_entries.empty(); }

  private:
    std::map<uint16_t, std::shared_ptr<const CQoroTagEntry>> m_entries;
};

// IFD0 (or IFD1 for the thumbnail) with the EXIF, GPS and interoperability IFDs it points to.
struct CQoroDirectorySet {
    CQoroTagDirectory m_main;
    CQoroTagDirectory m_exif;
    CQoroTagDirectory m_gps;
    CQoroTagDirectory m_interop;

    // Sum of the four directories' byte sizes.
    uint32_t GetByteSize() const;
};

// The directories that the typed operations of the directory data reach: the four of set A and
// the main and EXIF directories of set B (the thumbnail's).
enum class QoroExifIfd : uint8_t { kMain, kExif, kGps, kInterop, kThumbnailMain, kThumbnailExif };

// The directory data of an EXIF block: set A of the main image, set B of the thumbnail, the
// thumbnail's JPEG bytes and the warning left by the last read (a repeated JPEG marker).
class CQoroExifData {
  public:
    // Typed access to one directory. Values are held in the machine's byte order whatever order
    // the block they were read from had; WriteBlock writes them little-endian. These operations
    // throw their failures (as the entry does) rather than return them.
    const CQoroTagDirectory& Directory(QoroExifIfd ifd) const;
    CQoroTagDirectory& Directory(QoroExifIfd ifd);
    // A new entry of the type and count with TagValueSize(type, count) bytes copied from value,
    // replacing any entry of the tag; 0. The type is not checked here: an entry whose type is
    // outside 1..12 stays without values and makes the block write fail.
    int SetTag(QoroExifIfd ifd, uint16_t tag, uint16_t type, uint32_t count, const void* value);
    // The entry of the tag, or null.
    const CQoroTagEntry* FindTag(QoroExifIfd ifd, uint16_t tag) const {
        return Directory(ifd).Find(tag);
    }
    // The tag's values as that type, one element a value (two for a rational: numerator,
    // denominator), empty when the directory holds no entry of the tag. An entry of another type
    // throws as the entry's getter of the same name does (bytes: types 1, 2, 6, 7; shorts: 3, 8;
    // longs and rationals: 4, 5, 9, 10; floats: 11; doubles: 12).
    std::span<const uint8_t> GetBytes(QoroExifIfd ifd, uint16_t tag) const;
    std::span<const uint16_t> GetShorts(QoroExifIfd ifd, uint16_t tag) const;
    std::span<const uint32_t> GetLongs(QoroExifIfd ifd, uint16_t tag) const;
    std::span<const uint32_t> GetRationals(QoroExifIfd ifd, uint16_t tag) const;
    std::span<const float> GetFloats(QoroExifIfd ifd, uint16_t tag) const;
    std::span<const double> GetDoubles(QoroExifIfd ifd, uint16_t tag) const;
    // The thumbnail's JPEG bytes (empty when there is none).
    std::span<const uint8_t> Thumbnail() const { return {m_thumbnail.Data(), m_thumbnail.Size()}; }

    // Parses a stream holding an EXIF TIFF file or a JPEG file with an EXIF segment. Codes are
    // returned; a stream failure inside is thrown (kept in the set-up build's tolerant directory
    // reads). What was read stays in the directories when the parse fails.
    int Parse(CQoroIOStream& stream);
    // The JPEG walk behind Parse: SOI, the segments kept by marker (the first of each wins), and
    // the EXIF APP1 payload 6 bytes in read as a TIFF structure. 337 / 0x6000007 no SOI,
    // 338 / 0x6000008 first marker below 0xFF00, 340 / 0x6000005 segment length below 2,
    // 343 / 0x6000007 no APP1, 339 / 0x6000009 APP1 not "Exif" (any case).
    int ReadJpeg(CQoroIOStream& stream);
    // A bare TIFF structure in memory; takes over the thumbnail that IFD1 points to.
    int ReadTiffBlock(const uint8_t* data, int size);
    // Removes the image-data tags and adds the defaults that a written block carries.
    void Complete();
    // Size of the block Write produces (after Complete).
    uint32_t BlockSize() const;
    // Fills the thumbnail pointers and writes the block (header, set A, set B, thumbnail) at 0.
    int WriteBlock(CQoroIOStream& stream);
#if QORO_SETUP_BUILD
    // Prints the four directories of a set with their banners (main, EXIF, GPS, interop); the
    // banners always, the entries until the first that fails.
    int DumpSet(CQoroIOStream& stream, const CQoroDirectorySet& set) const;
#endif

    bool HasThumbnail() const {
        return !m_thumbnail.Empty();
    }

    CQoroDirectorySet m_setA;
    CQoroDirectorySet m_setB;
    CQoroByteBuffer m_thumbnail;
    int32_t m_warning = 0;
};

#if !QORO_SETUP_BUILD

// Quantization tables 0 and 1 (natural order) and the packed sampling factors of a decoded JPEG.
struct CQoroJpegTables {
    uint16_t m_quant0[64] = {};
    uint16_t m_quant1[64] = {};
    int32_t m_sampling = 0;
};

// Component i of n puts its horizontal factor at bit 8(n - i) - 4 and its vertical factor at
// bit 8(n - i) - 8: factors 2x2, 1x1, 1x1 give 0x221111.
int32_t QoroSamplingWord(int components, const int* horizontal, const int* vertical);

// The "EXIF" attribute.
class CQoroExifTag : public CQoroImageTag {
  public:
    CQoroExifTag() = default;
    // Keeps the JPEG tables when both are given.
    CQoroExifTag(const uint16_t* quant0, const uint16_t* quant1, int32_t sampling);
    CQoroExifTag(const CQoroExifTag& other);
    CQoroExifTag& operator=(const CQoroExifTag& other);
    ~CQoroExifTag() override = default;

    const char* GetKind() const override { return "EXIF"; }
    CQoroImageTag* Clone() const override { return new CQoroExifTag(*this); }

    int ReadFile(const char* path);
    // Mode 0 parses the block like a file, mode 1 reads it as a bare TIFF structure (its
    // failures returned as codes).
    int ReadMemory(const void* data, int size, int mode);
    // Format 0 only. Completes the defaults, so it changes the attribute; 0 on a failure.
    int GetDataSize(int format);
    // Writes the block with PixelX/YDimension set to width and height; the buffer holds
    // GetDataSize bytes.
    int ExportData(void* buffer, int size, int width, int height, int format);

    const CQoroTagEntry* FindMainTag(uint16_t tag) const {
        return m_data->FindTag(QoroExifIfd::kMain, tag);
    }
    const CQoroTagEntry* FindExifTag(uint16_t tag) const {
        return m_data->FindTag(QoroExifIfd::kExif, tag);
    }
    const CQoroTagEntry* FindInteropTag(uint16_t tag) const {
        return m_data->FindTag(QoroExifIfd::kInterop, tag);
    }
    // Typed set of an entry of IFD0 or of the EXIF directory (CQoroExifData::SetTag).
    int SetMainTag(uint16_t tag, uint16_t type, uint32_t count, const void* value) {
        return m_data->SetTag(QoroExifIfd::kMain, tag, type, count, value);
    }
    int SetExifTag(uint16_t tag, uint16_t type, uint32_t count, const void* value) {
        return m_data->SetTag(QoroExifIfd::kExif, tag, type, count, value);
    }

    CQoroExifData& Data() { return *m_data; }
    const CQoroExifData& Data() const { return *m_data; }
    const CQoroJpegTables* Tables() const { return m_tables.get(); }

  private:
    std::unique_ptr<CQoroExifData> m_data = std::make_unique<CQoroExifData>();
    std::unique_ptr<CQoroJpegTables> m_tables;
};

#else

// The set-up library's Exif tag object: no attribute base, no JPEG tables, and a flag telling
// that the last file read held no Exif data. Every operation returns 0 or a code.
class CQoroExifTag {
  public:
    CQoroExifTag() = default;
    CQoroExifTag(const CQoroExifTag&) = delete;
    CQoroExifTag& operator=(const CQoroExifTag&) = delete;
    virtual ~CQoroExifTag() = default;

    // notExif becomes 1 after 0x2000002, 0 after any other failure, stays after success.
    int ReadFile(const char* path);
    int ReadFile(const wchar_t* path);
    // The block size in *size: 0 when notExif is set or the directories cannot be completed.
    int GetDataSize(uint32_t* size);
    // Zeroes the buffer and writes the block with the stored PixelX/YDimension; size 0 writes
    // nothing.
    int ExportData(void* buffer, uint32_t size);

    CQoroExifData& Data() { return *m_data; }
    uint32_t NotExif() const { return m_notExif; }

  private:
    template <typename Char>
    int Read(const Char* path);

    std::unique_ptr<CQoroExifData> m_data = std::make_unique<CQoroExifData>();
    uint32_t m_notExif = 0;
};

#endif

}  // namespace QORO_FILE_NS
