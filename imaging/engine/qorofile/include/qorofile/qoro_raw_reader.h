// The raw pixel reader: rows laid out exactly as the type word says (row padding included),
// from a file or a memory block.
#pragma once

#include <cstdint>
#include <memory>

#include "qorofile/qoro_format.h"
#include "qorofile/qoro_stream.h"

namespace qoro {

class CQoroRawReader : public CQoroFormatReader {
  public:
    // Width and height 0, type unknown until SetImageInfo.
    CQoroRawReader() = default;
    CQoroRawReader(int32_t width, int32_t height, QoroImageType type);

    // 307 null path; stream errors 41 and 1.
    void OpenFile(const char* path) override;
    // 307 null block; 3 a size below 1.
    void OpenMemory(const void* data, uint32_t size) override;
    void Close() override { m_stream.reset(); }
    bool IsModeSupported(int mode) const override { return mode == 0 || mode == 1; }
    // Width, height and type, and a "RAW" attribute in place of the old one; 307 for null.
    void ReadHeader(CQoroImageInfo& info) override;
    uint32_t GetFrameBytes() const override { return CalcFrameBytes(); }
    uint32_t GetRowBytes() const override { return CalcRowBytes(); }
    void ReadFrame(void* buffer) override { ReadAllRows(buffer); }
    void BeginBands() override { BeginRows(); }
    void ReadBand(void* row) override { ReadRow(row); }
    void EndBands() override { EndRows(); }

    // Width, height and 0x120 with the depth of bits a sample.
    virtual void SetImageInfo(int32_t width, int32_t height, int bitsPerSample);
    virtual uint32_t CalcFrameBytes() const;
    virtual uint32_t CalcRowBytes() const;
    // Returns the height.
    virtual int ReadAllRows(void* buffer);
    // 304 width 0, 305 height 0, 306 no sample bits.
    virtual void BeginRows();
    // One row from the stream (16 past the end of a block).
    virtual void ReadRow(void* row);
    virtual void EndRows() {}

  private:
    std::unique_ptr<CQoroIOStream> m_stream;
};

}  // namespace qoro
