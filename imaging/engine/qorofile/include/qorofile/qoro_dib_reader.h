// Readers of device-independent bitmaps in memory (info header, palette, pixels) and of BMP
// files (the same behind a 14-byte file header): 1, 4, 8 and 24 bits a pixel, uncompressed, RLE8
// or RLE4, bottom-up or top-down.
//
// Output mode 0 delivers R G B rows of width x 3 bytes, top row first (type 0x120); mode 1
// delivers B G R rows padded with zeros to a multiple of 4 bytes, bottom row first (0x1200220).
// Compressed data is decoded whole at ReadHeader; every run, absolute run and move is kept
// inside the decoded image. A palette of more than 256 colours keeps its first 256.
//
// Codes: 308 a BMP without "BM"; 309 width not positive, height 0 or an image beyond 2^31
// bytes; 311 bits a pixel other than 1, 4, 8, 24; 312 compression other than none, RLE8, RLE4
// or no compressed data; stream codes for short data.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qorofile/qoro_attributes.h"
#include "qorofile/qoro_format.h"
#include "qorofile/qoro_stream.h"

namespace qoro {

class CQoroDibReader : public CQoroFormatReader {
  public:
    explicit CQoroDibReader(int outputMode) : m_mode(outputMode) {}

    // 307 null path; 1 a file that cannot be opened.
    void OpenFile(const char* path) override;
    // 307 null block; 3 a size below 1.
    void OpenMemory(const void* data, uint32_t size) override;
    void Close() override { m_stream.reset(); }
    bool IsModeSupported(int mode) const override { return mode == 0 || mode == 1; }
    void ReadHeader(CQoroImageInfo& info) override;
    uint32_t GetFrameBytes() const override;
    uint32_t GetRowBytes() const override;
    void ReadFrame(void* buffer) override;
    void BeginBands() override {}
    // The next row in delivery order (16 past the last row).
    void ReadBand(void* row) override;
    void EndBands() override {}

  protected:
    // Reads the headers from start on; file is the BMP file header, or null.
    void ReadHeaders(CQoroImageInfo& info, int64_t start, const QoroBitmapFileHeader* file);
    CQoroIOStream& Stream() const;

  private:
    void DecodeRle(const std::vector<uint8_t>& data);

    std::unique_ptr<CQoroIOStream> m_stream;
    int m_mode;
    int64_t m_dataOffset = 0;
    uint32_t m_compression = 0;
    int m_bits = 0;
    uint32_t m_fileRowBytes = 0;
    int64_t m_rows = 0;
    // The stored row delivered next and the direction through the stored rows.
    int64_t m_nextStored = 0;
    int m_step = 1;
    int64_t m_delivered = 0;
    std::vector<uint8_t> m_row;
    std::vector<uint8_t> m_decoded;
    uint8_t m_palette[1024];
};

class CQoroBmpReader : public CQoroDibReader {
  public:
    explicit CQoroBmpReader(int outputMode) : CQoroDibReader(outputMode) {}
    void ReadHeader(CQoroImageInfo& info) override;
};

}  // namespace qoro
