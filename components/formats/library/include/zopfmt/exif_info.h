// Exif_Information: a probe that opens a stream as a JPEG Exif or an uncompressed Exif file,
// classifies its image and thumbnail, and answers typed questions about common tags.
#pragma once

#include <cstdint>
#include <memory>

#include "zopfmt/exif_reader.h"

namespace zopfmt {

// Opens a stream as either kind of Exif file, classifies image and thumbnail, and answers typed
// questions about common tags.
class Exif_Information {
  public:
    explicit Exif_Information(IO_Stream& stream) : m_stream(stream) {}
    ~Exif_Information();
    Exif_Information(const Exif_Information&) = delete;
    Exif_Information& operator=(const Exif_Information&) = delete;

    ZopResult open();
    void close();

    Exif_Reader* reader() const;
    Exif_CompReader* compReader() const { return m_comp.get(); }
    Exif_UncompReader* uncompReader() const { return m_uncomp.get(); }
    TIFF_Subfile* primarySubfile() const { return m_primary; }
    TIFF_Subfile* thumbnailSubfile() const { return m_thumbnail; }
    TIFF_Subfile* exifSubfile() const { return m_exif; }

    int32_t imageKind() const { return m_imageKind; }
    uint32_t imageWidth() const { return m_imageWidth; }
    uint32_t imageHeight() const { return m_imageHeight; }
    uint32_t horizontalSubsampling() const { return m_horizontalSubsampling; }
    uint32_t verticalSubsampling() const { return m_verticalSubsampling; }
    int32_t thumbnailKind() const { return m_thumbnailKind; }
    uint32_t thumbnailWidth() const { return m_thumbnailWidth; }
    uint32_t thumbnailHeight() const { return m_thumbnailHeight; }
    uint32_t thumbnailByteCount() const { return m_thumbnailByteCount; }

    // Typed getters: 1100 without the IFD, 1203 without the tag, 1205 for another type, 1206
    // for another count. Text getters copy the value and always leave it zero-terminated
    // within size bytes (a value that fills the buffer exactly loses its last character).
    ZopResult imageOrientation(int16_t& value);
    ZopResult imageMake(char* buffer, int32_t size);
    ZopResult imageModel(char* buffer, int32_t size);
    ZopResult getImageMakeCount(int32_t& count);
    ZopResult getImageModelCount(int32_t& count);
    ZopResult imageExifVersion(uint8_t* buffer, int32_t size);
    ZopResult imageDateTimeOriginal(char* buffer, int32_t size);
    ZopResult imageDateTimeDigitized(char* buffer, int32_t size);
    ZopResult imageComponentsConfiguration(uint8_t* buffer, int32_t size);
    ZopResult imageCompressedBitsPerPixel(int32_t& numerator, int32_t& denominator);
    ZopResult imageShutterSpeedValue(int32_t& numerator, int32_t& denominator);
    ZopResult imageApertureValue(uint32_t& numerator, uint32_t& denominator);
    ZopResult imageBrightnessValue(int32_t& numerator, int32_t& denominator);
    ZopResult imageExposureBiasValue(int32_t& numerator, int32_t& denominator);
    ZopResult imageMaxApertureValue(int32_t& numerator, int32_t& denominator);
    ZopResult imageSubjectDistance(int32_t& numerator, int32_t& denominator);
    ZopResult imageMeteringMode(int16_t& value);
    ZopResult imageLightSource(int16_t& value);
    ZopResult imageFlash(int16_t& value);
    ZopResult imageFocalLength(int32_t& numerator, int32_t& denominator);
    ZopResult imageExposureTime(int32_t& numerator, int32_t& denominator);
    ZopResult imageFNumber(int32_t& numerator, int32_t& denominator);

  private:
    ZopResult classify();
    ZopResult shortValue(TIFF_Subfile* ifd, uint16_t tag, int16_t& value);
    ZopResult rationalValue(TIFF_Subfile* ifd, uint16_t tag, uint16_t type, uint32_t& numerator,
                            uint32_t& denominator);
    ZopResult signedRational(TIFF_Subfile* ifd, uint16_t tag, uint16_t type, int32_t& numerator,
                             int32_t& denominator);
    ZopResult text(TIFF_Subfile* ifd, uint16_t tag, uint32_t exactCount, char* buffer,
                   int32_t size);
    ZopResult bytes4(uint16_t tag, uint8_t* buffer, int32_t size);
    ZopResult count(uint16_t tag, int32_t& count);

    IO_Stream& m_stream;
    std::unique_ptr<Exif_CompReader> m_comp;
    std::unique_ptr<Exif_UncompReader> m_uncomp;
    TIFF_Subfile* m_primary = nullptr;
    TIFF_Subfile* m_thumbnail = nullptr;
    TIFF_Subfile* m_exif = nullptr;
    int32_t m_imageKind = 0;
    uint32_t m_imageWidth = 0;
    uint32_t m_imageHeight = 0;
    uint32_t m_horizontalSubsampling = 0;
    uint32_t m_verticalSubsampling = 0;
    int32_t m_thumbnailKind = 0;
    uint32_t m_thumbnailWidth = 0;
    uint32_t m_thumbnailHeight = 0;
    uint32_t m_thumbnailByteCount = 0;
};

}  // namespace zopfmt
