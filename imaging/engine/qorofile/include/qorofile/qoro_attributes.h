// The engine's other attribute kinds: "TIFF" (every image file directory of a TIFF file),
// "JPEG" (the APP0 to APP15 segments of a JPEG file), "BMP" (the bitmap headers) and "RAW".
// The "EXIF" attribute is in qoro_tag.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_image_type.h"

struct jpeg_marker_struct;

namespace qoro {

class CQoroTiffTag : public CQoroImageTag {
  public:
    CQoroTiffTag() = default;
    const char* GetKind() const override { return "TIFF"; }
    // Shares the directories.
    CQoroImageTag* Clone() const override { return new CQoroTiffTag(*this); }

    // The chain of directories from the header's first offset until a next offset of 0 or one
    // already read. 372 no byte-order mark, 373 magic not 42.
    int ReadFile(const char* path);
    int ReadMemory(const void* data, int size);

    // The entry of the tag in the index-th directory, or null.
    const CQoroTagEntry* FindTag(int index, uint16_t tag) const;
    int GetDirectoryCount() const { return int(m_directories.size()); }

  private:
    int Read(CQoroIOStream& stream);

    std::vector<std::shared_ptr<const CQoroTagDirectory>> m_directories;
};

class CQoroJpegTag : public CQoroImageTag {
  public:
    // The decoder's saved markers (libjpeg's list): APP0..APP15 go to their slots, a later
    // segment of a marker replacing an earlier one.
    explicit CQoroJpegTag(const jpeg_marker_struct* markers);
    // Keeps the JPEG tables when both are given.
    CQoroJpegTag(const jpeg_marker_struct* markers, const uint16_t* quant0, const uint16_t* quant1,
                 int32_t sampling);
    CQoroJpegTag(const CQoroJpegTag& other);
    // Replaces the slots that the source has filled, and the tables.
    CQoroJpegTag& operator=(const CQoroJpegTag& other);
    const char* GetKind() const override { return "JPEG"; }
    CQoroImageTag* Clone() const override { return new CQoroJpegTag(*this); }

    // The segment of marker 0xE0 + index (null and 0 when absent).
    const uint8_t* Segment(int index) const { return m_slots[index].Data(); }
    int32_t SegmentLength(int index) const { return int32_t(m_slots[index].Size()); }
    const CQoroJpegTables* Tables() const { return m_tables.get(); }

  private:
    CQoroByteBuffer m_slots[16];
    std::unique_ptr<CQoroJpegTables> m_tables;
};

#pragma pack(push, 1)
struct QoroBitmapInfoHeader {
    int32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t imageSize;
    int32_t xPixelsPerMetre;
    int32_t yPixelsPerMetre;
    uint32_t coloursUsed;
    uint32_t coloursImportant;
};
struct QoroBitmapFileHeader {
    uint16_t type;
    uint32_t fileSize;
    uint16_t reserved1;
    uint16_t reserved2;
    uint32_t bitsOffset;
};
#pragma pack(pop)
static_assert(sizeof(QoroBitmapInfoHeader) == 40);
static_assert(sizeof(QoroBitmapFileHeader) == 14);

class CQoroBmpTag : public CQoroImageTag {
  public:
    CQoroBmpTag(const QoroBitmapFileHeader* file, const QoroBitmapInfoHeader& info);
    explicit CQoroBmpTag(const QoroBitmapInfoHeader& info) : CQoroBmpTag(nullptr, info) {}
    CQoroBmpTag(const CQoroBmpTag& other);
    CQoroBmpTag& operator=(const CQoroBmpTag&) = delete;
    const char* GetKind() const override { return "BMP"; }
    CQoroImageTag* Clone() const override { return new CQoroBmpTag(*this); }

    const QoroBitmapInfoHeader& Info() const { return *m_info; }
    const QoroBitmapFileHeader* File() const { return m_file.get(); }

  private:
    std::unique_ptr<QoroBitmapInfoHeader> m_info;
    std::unique_ptr<QoroBitmapFileHeader> m_file;
};

class CQoroRawTag : public CQoroImageTag {
  public:
    const char* GetKind() const override { return "RAW"; }
    CQoroImageTag* Clone() const override { return new CQoroRawTag; }
};

}  // namespace qoro
