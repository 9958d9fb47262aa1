// Exif writers: Exif_CompWriter writes a JPEG-compressed Exif file (start of image, an APP1
// segment "Exif" holding the TIFF structure with the 0th, Exif, interoperability, GPS and 1st
// IFDs and the thumbnail, optional APP2 segments, then the baseline JPEG image). Its base
// Exif_Writer owns the IFDs and knows the order in which they are placed and linked.
//
// Call order: construction, open, tag additions by the caller, (writeGPSSubfiles), writeSubfiles,
// the caller's own value stores, the thumbnail, the image, close. IFDs take new tags only until
// they are placed. Every step returns the first failing code; the file is then incomplete.
#pragma once

#include <cstdint>
#include <memory>

#include "zopfmt/exif_reader.h"
#include "zopfmt/image_model.h"
#include "zopfmt/io_stream.h"
#include "zopfmt/jfif.h"
#include "zopfmt/jpeg_encoder.h"
#include "zopfmt/result.h"
#include "zopfmt/tiff_container.h"

namespace zopfmt {

// Descriptor tables of the writers (end with a count of 0).
extern const TIFF_Entry Exif_WriterPrimaryTags[];  // default 0th IFD descriptors
extern const TIFF_Entry Exif_WriterExifTags[];     // default Exif IFD descriptors
extern const TIFF_Entry Exif_ThumbnailJPEGTags[];  // 1st IFD of a JPEG thumbnail

// How the thumbnail is stored: 1 RGB strip, 2 YCbCr 2x1 strip, 3 YCbCr 2x2 strip, 4 JPEG 2x1,
// 5 JPEG 2x2.
enum ExifThumbnailType : int32_t {
    kExifThumbRGBStrip = 1,
    kExifThumbYCCStrip = 2,
    kExifThumbYCC420Strip = 3,
    kExifThumbJPEG = 4,
    kExifThumbJPEG420 = 5,
};

// Largest file, up to the end of the APP1 segment, whose segment length still fits 16 bits.
inline constexpr uint32_t kExifMaxApp1End = 65539;

class Exif_Writer : public Exif_SubfileSet {
  public:
    virtual ~Exif_Writer();
    Exif_Writer(const Exif_Writer&) = delete;
    Exif_Writer& operator=(const Exif_Writer&) = delete;

    // Creates the seven IFDs over the storage and adds ExifVersion to the Exif IFD.
    ZopResult initializeSubfiles(TIFF_Storage& storage);
    ZopResult addImageEntries();
    ZopResult putImageEntries(TIFF_Storage& storage);
    ZopResult writeExifSubfile();
    ZopResult addGPSEntries();
    ZopResult putGPSEntries(TIFF_Storage&) { return kOk; }
    ZopResult writeGPSSubfile();
    ZopResult writeThumbnailExifSubfile();
    ZopResult writeThumbnailGPSSubfile();
    ZopResult flushSubfile(TIFF_Subfile* subfile);
    ZopResult flushSubfiles();
    // An uncompressed thumbnail strip in the 1st IFD; 0 and nothing written for a null image.
    ZopResult writeThumbnail(const Image_RGB* image);
    ZopResult writeThumbnail(const Image_YCC* image);

    void setGPSDescriptors(const TIFF_Entry* descriptors) { m_gpsTags = descriptors; }

  protected:
    explicit Exif_Writer(IO_Stream& stream) : m_stream(stream) {}

    IO_Stream& m_stream;
    const TIFF_Entry* m_primaryTags = nullptr;
    const TIFF_Entry* m_exifTags = Exif_WriterExifTags;
    const TIFF_Entry* m_gpsTags = nullptr;

    // Adds the 1st IFD's pointers to its own Exif and GPS IFDs when those have entries.
    ZopResult linkThumbnailPointers();
};

class Exif_CompWriter final : public Exif_Writer {
  public:
    // Byte order 0 means the machine order ("II"). Null 0th IFD descriptors mean
    // Exif_WriterPrimaryTags, null Exif IFD descriptors Exif_WriterExifTags.
    explicit Exif_CompWriter(IO_Stream& stream, uint16_t byteOrder = 0,
                             const TIFF_Entry* primaryTags = nullptr,
                             const TIFF_Entry* exifTags = nullptr);
    ~Exif_CompWriter() override;

    // Start of image, the APP1 header, the IFDs and the TIFF header.
    ZopResult open();
    // End of image, then every placed IFD rewritten with its final values; the IFDs are freed.
    ZopResult close();

    ZopResult setYCCParams(int16_t horizontalFactor, int16_t verticalFactor, int16_t positioning,
                           const Image_Rational* coefficients);
    // 1: whole MCUs; 2: restart intervals of 64 columns, the frame widened when that adds a
    // whole MCU or more; any other type codes the width up to whole MCUs as type 1 does.
    ZopResult setPaddingType(int16_t type);
    // An APP2 payload written after the APP1 segment; the data must stay valid until then.
    ZopResult setAPP2(const uint8_t* data, uint32_t length);
    // Quantisation scale in 1/1024; 0 or less restores 1024 and gives 1000.
    ZopResult setImageScaleFactor(int32_t factor);
    ZopResult setThumbnailScaleFactor(int32_t factor);

    ZopResult writeSubfiles();
    ZopResult writeSubfiles(const Image_YCC* image);
    ZopResult writeSubfiles(const Image_RGB*) { return writeSubfiles(); }
    ZopResult writeSubfiles(const uint8_t*) { return writeSubfiles(); }
    ZopResult writeGPSSubfiles();

    // The primary image from a packed 24-bit DIB (header at byte 0, rows from byte 40) or from a
    // 32-bit PixMap record.
    ZopResult writeImage(const uint8_t* packedDIB);
    ZopResult writeImage(const Exif_PixMap& record);
    ZopResult writeRGB(const Image_RGB* image);
    ZopResult writeYCC(const Image_YCC* image);
    ZopResult writeAll(const Image_RGB* image, const Image_RGB* thumbnail);
    ZopResult writeAll(const Image_YCC* image, const Image_RGB* thumbnail);

    using Exif_Writer::writeThumbnail;
    ZopResult writeThumbnail(const Image_RGB* image, int32_t type);
    ZopResult writeThumbnail(const Image_YCC* image, int32_t type);
    ZopResult writeThumbnail(const uint8_t* packedDIB, int32_t type);
    ZopResult writeThumbnail(const Exif_PixMap& record, int32_t type);
    // A JPEG thumbnail in the 1st IFD.
    ZopResult writeCompThumbnail(const Image_YCC* image);

    int16_t horizontalFactor() const { return m_hf; }
    int16_t verticalFactor() const { return m_vf; }
    int16_t positioning() const { return m_positioning; }
    const int16_t* scaledTable(int number) const { return m_scaled[number % 3]; }

  private:
    ZopResult closeAPP1();
    ZopResult writeAPP2();
    ZopResult prepareTables();
    // Codes a picture through the converter (bound to it) strip after strip.
    ZopResult writePicture(Image_RGB& picture, Image_ColorConverter* converter);
    ZopResult writeHeaders(uint32_t frameWidth, uint32_t width, uint32_t height);
    ZopResult thumbnailFromRGB(const Image_RGB& image, int32_t type);
    ZopResult thumbnailFromYCC(const Image_YCC& image, int32_t type);
    // Coded width and the frame width of a picture of this width under the padding type.
    void paddedWidth(uint32_t width, uint32_t& coded, uint32_t& frame);

    uint16_t m_byteOrder;
    JPEG_JIFWriter m_jpeg;
    IO_Substream m_substream;
    std::unique_ptr<TIFF_Storage> m_storage;
    int16_t m_hf = 2;
    int16_t m_vf = 1;
    int16_t m_positioning = 2;
    Image_Rational m_coefficients[3] = {kDefaultCoefficients[0], kDefaultCoefficients[1],
                                        kDefaultCoefficients[2]};
    int16_t m_paddingType = 1;
    struct App2 {
        const uint8_t* data;
        uint16_t length;
    };
    static constexpr uint16_t kMaxApp2 = 512;
    std::unique_ptr<App2[]> m_app2;
    uint16_t m_app2Count = 0;
    int32_t m_imageScale = 1024;
    int32_t m_thumbnailScale = 1024;
    // The quantisation tables scaled for this writer, referenced until the picture is coded.
    int16_t m_scaled[3][64] = {};
    int16_t m_thumbnailScaled[3][64] = {};
};

}  // namespace zopfmt
