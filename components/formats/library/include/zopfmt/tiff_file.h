// Whole single-image TIFF files: readers that open the structure, read the first IFD and hand
// out the image as a packed DIB (bitmap_header.h) with its size, resolution, text tags and date,
// and writers that produce the header, one IFD at offset 8 and the strips.
//
// TiffYCCReader and TiffYCCWriter serve YCbCr files, TiffRGBReader and TiffRGBWriter RGB files
// (chunky, or planar for the writer opened with planar configuration 2). Every operation returns
// a library result code. The stream is borrowed and must outlive the object.
//
// A file is taken apart with care: before the first IFD is used, the whole chain of IFDs is
// walked, and a chain that loops, an IFD outside the file or one of more than 2048 entries ends
// the opening with 1200; strip offsets, counts and sizes are checked against the file size by
// the strip readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zopfmt/bitmap_header.h"
#include "zopfmt/tiff_strip.h"

namespace zopfmt {

// ImageWidth, ImageLength, XResolution, YResolution and ResolutionUnit, none with a default.
extern const TIFF_Entry TIFF_FileInfoTags[];

// Follows the next-IFD offsets from the storage's first IFD to the end of the chain; 1200 when
// an IFD does not lie within the stream, holds more than 2048 entries or comes a second time.
ZopResult checkSubfileChain(TIFF_Storage& storage);

// What the file readers report besides the pixels; the values of a closed reader.
struct TIFF_ImageInfo {
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    // Pixels per resolution unit, the fraction discarded.
    uint16_t xResolution = 72;
    uint16_t yResolution = 72;
    uint16_t resolutionUnit = 2;
    // Copies of ImageDescription, Make and Model (ASCII, 1 to 4096 bytes, always terminated),
    // or null when the tag is absent or of another form.
    std::unique_ptr<char[]> imageDescription;
    std::unique_ptr<char[]> make;
    std::unique_ptr<char[]> model;
    // From a DateTime of the form "YYYY:MM:DD HH:MM:SS"; 0 when there is none.
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;

    void clearInfo();
    // Sizes and resolutions (1203 when one is absent, 1202 for a zero denominator), then the
    // texts and the date, which never fail.
    ZopResult readInfo(TIFF_Subfile& subfile);
};

class TIFF_YCCReaderEx : public TIFF_YCCReader, public TIFF_ImageInfo {
  public:
    explicit TIFF_YCCReaderEx(TIFF_Subfile& subfile) : TIFF_YCCReader(subfile) {}

    // Analyses the IFD (ReferenceBlackWhite is required) and reads the image information.
    ZopResult Open();
    void Close();
    // The rows not yet delivered, converted into the buffer as a packed DIB; the buffer holds
    // size bytes (at least packedDIBSize of the image, else 1000).
    ZopResult ReadDIB(uint8_t* buffer, size_t size);
};

class TIFF_RGBReaderEx : public TIFF_RGBReader, public TIFF_ImageInfo {
  public:
    explicit TIFF_RGBReaderEx(TIFF_Subfile& subfile) : TIFF_RGBReader(subfile) {}

    ZopResult Open();
    void Close();
    ZopResult ReadDIB(uint8_t* buffer, size_t size);
};

// Opens the structure, checks the IFD chain, reads the first IFD and opens the extended reader
// over it (1201 when the first IFD is of the other kind). Any failure closes again.
template <class Reader>
class TiffFileReader {
  public:
    explicit TiffFileReader(IO_Stream& stream) : m_stream(stream) {}
    ~TiffFileReader() { Close(); }
    TiffFileReader(const TiffFileReader&) = delete;
    TiffFileReader& operator=(const TiffFileReader&) = delete;

    ZopResult Open();
    void Close();
    bool isOpen() const { return m_reader != nullptr; }
    // The extended reader with the image information; null while closed.
    Reader* reader() const { return m_reader.get(); }

  private:
    IO_Stream& m_stream;
    std::unique_ptr<TIFF_Storage> m_storage;
    std::unique_ptr<TIFF_Subfile> m_ifd;
    std::unique_ptr<Reader> m_reader;
};

class TiffYCCReader final : public TiffFileReader<TIFF_YCCReaderEx> {
  public:
    using TiffFileReader::TiffFileReader;
};

class TiffRGBReader final : public TiffFileReader<TIFF_RGBReaderEx> {
  public:
    using TiffFileReader::TiffFileReader;
};

// The part both file writers share: the header, the first IFD at offset 8 with the descriptors
// the file starts with (null: the baseline tags of the strip writers).
class TiffFileWriter {
  public:
    TiffFileWriter(const TiffFileWriter&) = delete;
    TiffFileWriter& operator=(const TiffFileWriter&) = delete;

  protected:
    TiffFileWriter(IO_Stream& stream, uint16_t byteOrder, const TIFF_Entry* descriptors);
    ~TiffFileWriter() = default;
    ZopResult openFile();
    // Places an IFD that was never placed and frees it; the result of that placement.
    ZopResult closeFile();

    TIFF_Storage m_storage;
    uint16_t m_byteOrder;
    const TIFF_Entry* m_descriptors;
    std::unique_ptr<TIFF_Subfile> m_ifd;
};

class TiffYCCWriter final : public TiffFileWriter {
  public:
    // Byte order 0 means the machine order, "II".
    explicit TiffYCCWriter(IO_Stream& stream, uint16_t byteOrder = 0,
                           const TIFF_Entry* descriptors = nullptr)
        : TiffFileWriter(stream, byteOrder, descriptors) {}
    ~TiffYCCWriter() { Close(); }

    ZopResult Open();
    ZopResult Close();
    ZopResult SetYCCParams(int16_t horizontalFactor, int16_t verticalFactor, int16_t positioning,
                           const Image_Rational* coefficients);
    // A 24-bit bottom-up DIB (the header must say 40 bytes, 1 plane, 24 bits) written as YCbCr
    // of the writer's factors; the width (and for vertical factor 2 the height) is raised to
    // even.
    ZopResult WriteDIB(const Exif_BITMAPINFOHEADER* header, const uint8_t* bits);

  private:
    std::unique_ptr<TIFF_YCCWriter> m_writer;
};

class TiffRGBWriter final : public TiffFileWriter {
  public:
    explicit TiffRGBWriter(IO_Stream& stream, uint16_t byteOrder = 0,
                           const TIFF_Entry* descriptors = nullptr)
        : TiffFileWriter(stream, byteOrder, descriptors) {}
    ~TiffRGBWriter() { Close(); }

    // Planar configuration 1 writes chunky strips, any other value planar ones.
    ZopResult Open(uint16_t planarConfiguration);
    ZopResult Close();
    ZopResult WriteDIB(const Exif_BITMAPINFOHEADER* header, const uint8_t* bits);
    uint16_t planarConfiguration() const { return m_planarConfiguration; }

  private:
    std::unique_ptr<TIFF_RGBWriter> m_chunky;
    std::unique_ptr<TIFF_PlanarRGBWriter> m_planar;
    uint16_t m_planarConfiguration = 1;
};

}  // namespace zopfmt
