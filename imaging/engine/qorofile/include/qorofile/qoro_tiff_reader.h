// The TIFF reader on libtiff: whole images only (no row delivery), as 8-bit RGB or, for 16-bit
// contiguous or planar RGB, as 16-bit RGB (0x128).
//
// Strip RGB files of 8 or 16 bits with at least three samples, uncompressed or LZW, are read by
// scanline straight into the image (the first three samples kept); every other file (palette,
// YCbCr, tiled, other depths) goes through libtiff's RGBA reader and is delivered as 8-bit RGB,
// top row first. The attribute is the file's EXIF block when it reads, else its TIFF
// directories.
//
// Codes: 372 not "II"/"MM" with 42; 382, 383 width or length missing; 384 LZW when it is not
// allowed; 386 a scanline that cannot be read; 387 the RGBA reader failing; 388 any other libtiff
// error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qorofile/qoro_format.h"
#include "qorofile/qoro_stream.h"
#include "qorofile/qoro_tiff_glue.h"

namespace qoro {

class CQoroTiffReader : public CQoroFormatReader {
  public:
    explicit CQoroTiffReader(bool lzwAllowed) : m_lzwAllowed(lzwAllowed) {}
    ~CQoroTiffReader() override { Close(); }

    void OpenFile(const char* path) override;
    void OpenMemory(const void* data, uint32_t size) override;
    void Close() override;
    bool IsModeSupported(int mode) const override { return mode == 0; }
    void ReadHeader(CQoroImageInfo& info) override;
    uint32_t GetFrameBytes() const override { return GetRowBytes() * uint32_t(GetHeight()); }
    uint32_t GetRowBytes() const override;
    void ReadFrame(void* buffer) override { ReadRgb(buffer); }
    void BeginBands() override {}
    void ReadBand(void*) override {}
    void EndBands() override {}

    virtual void ReadRgb(void* buffer);

  private:
    TIFF* Handle() const;
    bool FastPath() const;
    void ReadScanline(void* row, uint32_t y, uint16_t sample);
    void ReadThroughRgba(uint8_t* out);

    TIFF* m_tiff = nullptr;
    std::unique_ptr<CQoroFileStream> m_file;
    std::string m_path;
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint16_t m_photometric = 0;
    uint16_t m_bits = 0;
    uint16_t m_compression = 1;
    uint16_t m_planar = 1;
    uint16_t m_samples = 0;
    uint32_t m_tileWidth = 0;
    uint32_t m_tileLength = 0;
    bool m_colourMap = false;
    bool m_lzwAllowed;
};

}  // namespace qoro
