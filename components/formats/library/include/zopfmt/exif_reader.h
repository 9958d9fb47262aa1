// Exif readers: a JPEG file whose APP1 segment "Exif" holds a TIFF structure (Exif_CompReader),
// or a TIFF file whose 0th IFD points to an Exif IFD (Exif_UncompReader). Both find the IFDs of
// the structure through Exif_Reader, check the Exif version, and hand out the primary image and
// the thumbnail of the 1st IFD as a packed bitmap, an Image_RGB or Image_YCC, or into a PixMap.
//
// Everything read from a file is checked before use: offsets and counts against the stream size,
// an IFD that a chain or pointer reaches twice ends the read with kSubfileData instead of going
// round, and text handed to a caller's buffer always ends with a zero byte within the buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "zopfmt/image_model.h"
#include "zopfmt/io_stream.h"
#include "zopfmt/jfif.h"
#include "zopfmt/jpeg_decoder.h"
#include "zopfmt/result.h"
#include "zopfmt/tiff_container.h"

namespace zopfmt {

// A caller's 32-bit direct-colour pixel buffer (0, R, G, B per pixel, top row first).
using Exif_PixMap = JPEG_PixMap;

// Bytes of a packed bitmap of width x height: a 40-byte header (biSize 40, planes 1, 24 bits,
// the rest 0), then the rows bottom row first, B, G, R a pixel, each padded to 4 bytes.
uint64_t exifDIBSize(uint32_t width, uint32_t height);

// Descriptor tables (end with a count of 0).
extern const TIFF_Entry Exif_PrimaryTags[];  // 0th IFD of JPEG Exif
extern const TIFF_Entry Exif_ExifTags[];     // Exif IFD
extern const TIFF_Entry Exif_UncompTags[];   // 0th IFD of uncompressed Exif
// Tags a strip reader refuses to do without (end with 0).
extern const uint16_t Exif_YCCRequiredTags[];
extern const uint16_t Exif_ThumbYCCRequiredTags[];

enum ExifImageKind : int32_t {
    kExifImageJPEG = 1,
    kExifImageRGBChunky = 2,
    kExifImageRGBPlanar = 3,
    kExifImageYCC = 4,
};

enum ExifThumbnailKind : int32_t {
    kExifThumbnailNone = 0,
    kExifThumbnailRGBChunky = 1,
    kExifThumbnailRGBPlanar = 2,
    kExifThumbnailYCC = 3,
    kExifThumbnailJPEG = 4,
};

// Largest JPEG thumbnail a 1st IFD may name: it has to fit in the APP1 segment.
inline constexpr uint32_t kExifMaxThumbnailBytes = 65535;

// The seven IFDs of an Exif structure, as both the readers and the writers hold them.
class Exif_SubfileSet {
  public:
    TIFF_Subfile* primarySubfile() const { return m_primary.get(); }
    TIFF_Subfile* thumbnailSubfile() const { return m_thumbnail.get(); }
    TIFF_Subfile* exifSubfile() const { return m_exif.get(); }
    TIFF_Subfile* gpsSubfile() const { return m_gps.get(); }
    TIFF_Subfile* thumbnailExifSubfile() const { return m_thumbnailExif.get(); }
    TIFF_Subfile* thumbnailGPSSubfile() const { return m_thumbnailGps.get(); }
    TIFF_Subfile* interoperabilitySubfile() const { return m_interoperability.get(); }

    // Frees pointed-to IFDs before the IFDs that point to them.
    void releaseSubfiles();

  protected:
    Exif_SubfileSet() = default;
    ~Exif_SubfileSet() = default;

    std::unique_ptr<TIFF_Subfile> m_primary;
    std::unique_ptr<TIFF_Subfile> m_thumbnail;
    std::unique_ptr<TIFF_Subfile> m_exif;
    std::unique_ptr<TIFF_Subfile> m_gps;
    std::unique_ptr<TIFF_Subfile> m_thumbnailExif;
    std::unique_ptr<TIFF_Subfile> m_thumbnailGps;
    std::unique_ptr<TIFF_Subfile> m_interoperability;
};

class Exif_Reader : public Exif_SubfileSet {
  public:
    virtual ~Exif_Reader();
    Exif_Reader(const Exif_Reader&) = delete;
    Exif_Reader& operator=(const Exif_Reader&) = delete;

    // Finds the IFDs of the structure in the storage; any failure frees all of them. A build
    // with ZOPFMT_NO_EXIF_VERSION_CHECK defined opens every Exif version (and none), so 1101
    // never occurs there.
    ZopResult initializeSubfiles(TIFF_Storage& storage);

    // PixelXDimension and PixelYDimension of the Exif IFD when SHORT or LONG with count 1 (0
    // when the value cannot be read); -1 without an Exif IFD or such an entry.
    int32_t pixelXDimension() const;
    int32_t pixelYDimension() const;

    // Thumbnail of the 1st IFD. Sizes are 0 when there is none or it cannot be determined.
    uint32_t thumbnailWidth();
    uint32_t thumbnailHeight();
    uint16_t thumbnailOrientation();
    // Copies the bytes of a JPEG thumbnail (see the result codes in the source).
    ZopResult getCompThumbnail(uint8_t* buffer, uint32_t size);
    // Decodes a JPEG thumbnail into a new image (owned by the caller).
    ZopResult readCompThumbnail(Image_YCC*& image);
    // Any thumbnail as a new RGB image; null and 0 without a 1st IFD.
    ZopResult readThumbnail(Image_RGB*& image);
    // Any thumbnail as a new YCbCr image of horizontal factor 2 and the vertical factor (1 or 2).
    ZopResult readThumbnail(Image_YCC*& image, int16_t verticalFactor);
    // Any thumbnail as a packed bitmap; 0 and the buffer untouched without a 1st IFD.
    ZopResult readThumbnail(uint8_t* buffer, uint32_t size);
    ZopResult readThumbnail(const Exif_PixMap& record);

  protected:
    explicit Exif_Reader(IO_Stream& stream) : m_stream(stream) {}
    // The uncompressed thumbnail strips as a new RGB image; null and 0 without a 1st IFD.
    ZopResult readStripThumbnail(Image_RGB*& image);

    IO_Stream& m_stream;

  private:
    enum class ThumbnailForm { kNone, kRGB, kYCC, kJPEG };
    // The form of the 1st IFD's data, or the code why it cannot be read.
    ZopResult thumbnailForm(ThumbnailForm& form);
    ZopResult readThumbnailInto(Image_RGB& target);
    // The YCbCr strips of the 1st IFD as read, refused without the required tags.
    ZopResult readYCCThumbnail(Image_YCC*& image, const uint16_t* required);
    uint32_t thumbnailSize(bool width);
};

class Exif_UncompReader final : public Exif_Reader {
  public:
    explicit Exif_UncompReader(IO_Stream& stream);
    ~Exif_UncompReader() override;

    ZopResult open();
    void close();

    bool hasRGB();
    bool hasYCC();
    // The value, or 1001 in its place when no 0th IFD is open.
    uint32_t imageWidth();
    uint32_t imageHeight();
    uint16_t imageOrientation();

    ZopResult readRGB(Image_RGB*& image);
    ZopResult readYCC(Image_YCC*& image);
    // The next count lines; after the last line (or a failure) the next call starts at the top.
    ZopResult readRGBLines(Image_RGB*& image, uint32_t count);
    ZopResult readYCCLines(Image_YCC*& image, uint32_t count);
    ZopResult readImageDIB(uint8_t* buffer, uint32_t size);
    ZopResult readImagePixMap(const Exif_PixMap& record);

  private:
    ZopResult readInto(Image_RGB& target);

    std::unique_ptr<TIFF_Storage> m_storage;
    std::unique_ptr<class TIFF_RGBReader> m_rgbLines;
    std::unique_ptr<class TIFF_YCCReader> m_yccLines;
};

class Exif_CompReader final : public Exif_Reader {
  public:
    explicit Exif_CompReader(IO_Stream& stream);
    ~Exif_CompReader() override;

    // Reads the markers up to the first scan and the first Exif APP1 segment.
    ZopResult open();
    void close();

    // PixelXDimension and PixelYDimension when both lie within the frame, else the frame size
    // (always the frame size while the size flag is 1); 1001 in place of the value when no Exif
    // IFD is open.
    uint32_t imageWidth();
    uint32_t imageHeight();
    uint16_t imageOrientation();
    uint16_t frameWidth() const;
    uint16_t frameHeight() const;
    int16_t maxHorizontalFactor() const;
    int16_t maxVerticalFactor() const;
    // The size flag: 0 after construction, open and close.
    void setSizeFlag(uint16_t flag) { m_sizeFlag = flag; }
    uint16_t sizeFlag() const { return m_sizeFlag; }

    // Checks the YCbCr description: order[i] is the plane (0 Y, 1 Cb, 2 Cr) of scan component i.
    ZopResult readParams(uint8_t order[4], Image_Rational coefficients[3], uint16_t& positioning);

    ZopResult readRGB(Image_RGB*& image);
    ZopResult readImageDIB(uint8_t* buffer, uint32_t size);
    ZopResult readImagePixMap(const Exif_PixMap& record);

    uint16_t app2Count() const { return m_app2Count; }
    // The payload of APP2 segment number index (in file order); the stream position is kept.
    ZopResult readAPP2(int16_t index, uint8_t* buffer, uint16_t size);

  private:
    class Jpeg;
    friend class Jpeg;
    ZopResult app1Segment();
    ZopResult app2Segment();
    ZopResult readInto(Image_RGB& target, uint32_t width, uint32_t height);

    std::unique_ptr<Jpeg> m_jpeg;
    std::unique_ptr<IO_Substream> m_substream;
    std::unique_ptr<TIFF_Storage> m_storage;
    Image_Rational m_coefficients[3] = {kDefaultCoefficients[0], kDefaultCoefficients[1],
                                        kDefaultCoefficients[2]};
    uint16_t m_positioning = 2;
    struct App2 {
        uint32_t position;
        uint16_t length;
    };
    static constexpr uint16_t kMaxApp2 = 512;
    std::unique_ptr<App2[]> m_app2;
    uint16_t m_app2Count = 0;
    uint16_t m_sizeFlag = 0;
};

}  // namespace zopfmt
