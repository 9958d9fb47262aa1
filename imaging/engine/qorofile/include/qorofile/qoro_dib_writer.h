// Writers of the engine's results: device-independent bitmaps (a 40-byte info header and
// bottom-up B G R rows padded to 4 bytes, 2835 pixels a metre), BMP files (the same behind a
// 14-byte file header) and bare pixel rows.
//
// The bitmap writers take 0x120 (R G B rows, top row first: buffered whole, so that the first
// row received is stored last, and written in one piece below 32 MiB, else in 1 MiB pieces) or
// 0x1200220 (rows already in bitmap order: streamed); any other type raises 394.
#pragma once

#include <cstdint>
#include <memory>

#include "qorofile/qoro_format.h"
#include "qorofile/qoro_shared_buffer.h"
#include "qorofile/qoro_stream.h"

namespace qoro {

class CQoroDibWriter : public CQoroFormatWriter {
  public:
    // 307 null path; 1 a file that cannot be created.
    void OpenFile(const char* path) override;
    // 307 null buffer; 3 a size below 1.
    void OpenMemory(void* buffer, uint32_t size) override;
    void Close() override { m_stream.reset(); }
    bool IsModeSupported(int mode) const override { return mode == 0 || mode == 1; }
    uint32_t GetOutputBytes() const override { return GetImageBytes() + HeaderBytes(); }
    uint32_t GetImageBytes() const override { return GetRowBytes() * uint32_t(GetHeight()); }
    // B G R rows padded to 4 bytes.
    uint32_t GetRowBytes() const override;
    void WriteFrame(const void* data, const CQoroImageInfo& info) override;
    void BeginBands(const CQoroImageInfo& info) override { BeginWrite(info); }
    void WriteBand(const void* row) override { WriteRow(row); }
    void EndBands() override { EndWrite(); }

    // 304 width 0, 305 height 0, 394 another type; writes the headers.
    virtual void BeginWrite(const CQoroImageInfo& info);
    virtual void WriteRow(const void* row);
    virtual void EndWrite();

  protected:
    virtual uint32_t HeaderBytes() const { return 40; }
    virtual void WriteHeaders();
    CQoroIOStream& Stream() const;

  private:
    std::unique_ptr<CQoroIOStream> m_stream;
    CQoroSharedBuffer m_image;
    int32_t m_nextRow = 0;
};

class CQoroBmpWriter : public CQoroDibWriter {
  protected:
    uint32_t HeaderBytes() const override { return 54; }
    void WriteHeaders() override;
};

class CQoroRawWriter : public CQoroFormatWriter {
  public:
    void OpenFile(const char* path) override;
    void OpenMemory(void* buffer, uint32_t size) override;
    void Close() override { m_stream.reset(); }
    bool IsModeSupported(int mode) const override { return mode == 0 || mode == 1; }
    // Rows as the type word lays them out, padding included; no header.
    uint32_t GetOutputBytes() const override { return GetFrameBytes(); }
    uint32_t GetImageBytes() const override { return GetFrameBytes(); }
    uint32_t GetRowBytes() const override;
    void WriteFrame(const void* data, const CQoroImageInfo& info) override;
    void BeginBands(const CQoroImageInfo& info) override { BeginWrite(info); }
    void WriteBand(const void* row) override { WriteRow(row); }
    void EndBands() override {}

    virtual uint32_t GetFrameBytes() const { return GetRowBytes() * uint32_t(GetHeight()); }
    // 304 width 0, 305 height 0, 306 no sample bits.
    virtual void BeginWrite(const CQoroImageInfo& info);
    virtual void WriteRow(const void* row);

  private:
    std::unique_ptr<CQoroIOStream> m_stream;
};

}  // namespace qoro
