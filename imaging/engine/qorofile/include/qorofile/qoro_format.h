// The format objects that reader and writer engines wrap: they only open a file or a memory
// block, describe the image and deliver or accept it whole (mode 0) or row by row (mode 1).
// Each keeps a small description {width, height, type} of the image it delivers or receives.
#pragma once

#include <cstdint>

#include "qorotool/qoro_image_type.h"

namespace qoro {

enum QoroFormatMode : int {
    kQoroModeFrame = 0,
    kQoroModeRows = 1,
};

// The image a format object delivers or receives; the type is kQoroTypeUnknown until known.
class CQoroFormatGeometry {
  public:
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    QoroImageType GetType() const { return m_type; }
    void SetWidth(int32_t width) { m_width = width; }
    void SetHeight(int32_t height) { m_height = height; }
    void SetType(QoroImageType type) { m_type = type; }

  private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    QoroImageType m_type = kQoroTypeUnknown;
};

class CQoroFormatReader : public CQoroFormatGeometry {
  public:
    CQoroFormatReader() = default;
    CQoroFormatReader(const CQoroFormatReader&) = delete;
    CQoroFormatReader& operator=(const CQoroFormatReader&) = delete;
    virtual ~CQoroFormatReader();

    virtual void OpenFile(const char* path) = 0;
    // The block stays the caller's and must outlive the reader's use of it.
    virtual void OpenMemory(const void* data, uint32_t size) = 0;
    virtual void Close() = 0;
    virtual bool IsModeSupported(int mode) const = 0;
    // Writes width, height, image type and the image attribute into the description.
    virtual void ReadHeader(CQoroImageInfo& info) = 0;
    virtual uint32_t GetFrameBytes() const = 0;
    virtual uint32_t GetRowBytes() const = 0;
    virtual void ReadFrame(void* buffer) = 0;
    // Row delivery; a format without it raises 393.
    virtual void BeginBands();
    virtual void ReadBand(void* row);
    virtual void EndBands();
};

class CQoroFormatWriter : public CQoroFormatGeometry {
  public:
    CQoroFormatWriter() = default;
    CQoroFormatWriter(const CQoroFormatWriter&) = delete;
    CQoroFormatWriter& operator=(const CQoroFormatWriter&) = delete;
    virtual ~CQoroFormatWriter();

    // Creates or truncates the file.
    virtual void OpenFile(const char* path) = 0;
    virtual void OpenMemory(void* buffer, uint32_t size) = 0;
    virtual void Close() = 0;
    virtual bool IsModeSupported(int mode) const = 0;
    // All bytes written, headers included; the pixel part; one row.
    virtual uint32_t GetOutputBytes() const = 0;
    virtual uint32_t GetImageBytes() const = 0;
    virtual uint32_t GetRowBytes() const = 0;
    virtual void WriteFrame(const void* data, const CQoroImageInfo& info) = 0;
    // Row writing; a format without it raises 394.
    virtual void BeginBands(const CQoroImageInfo& info);
    virtual void WriteBand(const void* row);
    virtual void EndBands();
};

}  // namespace qoro
