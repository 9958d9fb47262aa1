// Plain JPEG files with a JFIF 1.02 header: the reader adds the density of the APP0 segment to
// the marker parsing; the writer turns a 24-bit bottom-up bitmap into a complete file in one call.
#pragma once

#include <cstdint>

#include "zopfmt/image_model.h"
#include "zopfmt/jpeg_decoder.h"
#include "zopfmt/jpeg_encoder.h"

namespace zopfmt {

// The 40-byte header of a device-independent bitmap, as it lies in memory.
struct ZopBitmapHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(ZopBitmapHeader) == 40);

class JFIFReader : public JPEG_JIFReader {
  public:
    explicit JFIFReader(IO_Stream& stream) : JPEG_JIFReader(stream) {}
    ~JFIFReader() override { Close(); }

    // Analyses the stream; on failure the reader is closed and the error returned.
    ZopResult Open();
    void Close() { release(); }

    int16_t densityUnit() const { return m_unit; }  // 1 dots per inch, 2 dots per centimetre
    uint16_t horizontalDensity() const { return m_xDensity; }
    uint16_t verticalDensity() const { return m_yDensity; }

  protected:
    ZopResult readSegmentEx(uint16_t marker) override;
    ZopResult jfifHeader();

  private:
    int16_t m_unit = 1;
    uint16_t m_xDensity = 72;
    uint16_t m_yDensity = 72;
};

class JFIFWriter : public JPEG_JIFWriter {
  public:
    explicit JFIFWriter(IO_Stream& stream) : JPEG_JIFWriter(stream) {}

    // SOI; the sampling, positioning, coefficients and scale factor return to their defaults.
    ZopResult Open();
    // Factors 1 or 2 with the horizontal one not below the vertical one, positioning 1 or 2;
    // null coefficients mean BT.601.
    ZopResult SetYCCParams(int16_t horizontalFactor, int16_t verticalFactor, int16_t positioning,
                           const Image_Rational* coefficients);
    // Quantisation scale in 1/1024 (1024 keeps the base tables); kBadArgument unless positive.
    ZopResult SetImageScaleFactor(int32_t scale);
    // Writes the whole picture: a 40-byte header of 1 plane and 24 bits, and bottom-up rows of
    // B, G, R padded to 4 bytes.
    ZopResult WriteDIB(const ZopBitmapHeader* header, const uint8_t* pixels);
    ZopResult Close();

    const int16_t* scaledTable(int number) const { return m_scaled[number % 3]; }

  protected:
    ZopResult prepareTables();
    ZopResult jfifHeader();

  private:
    int16_t m_hf = 2;
    int16_t m_vf = 1;
    int16_t m_positioning = 2;
    Image_Rational m_coefficients[3] = {kDefaultCoefficients[0], kDefaultCoefficients[1],
                                        kDefaultCoefficients[2]};
    int32_t m_scale = 1024;
    // The quantisation tables scaled for this writer, referenced until the picture is coded.
    int16_t m_scaled[3][64] = {};
};

}  // namespace zopfmt
