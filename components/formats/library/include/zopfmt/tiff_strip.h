// Uncompressed 8-bit image data of one IFD, in strips: TIFF_RGBReader reads RGB chunky and
// planar data, TIFF_YCCReader chunky YCbCr data; TIFF_RGBWriter writes RGB chunky,
// TIFF_PlanarRGBWriter RGB planar and TIFF_YCCWriter YCbCr strips.
//
// YCbCr strips hold data units of horizontal x vertical factor pixels: the luma samples row by
// row, then Cb, then Cr. A unit row covers vertical factor image rows.
//
// Strip offsets, byte counts and rows per strip from a file are checked against the file size
// with 64-bit arithmetic before any strip is read. Long operations call the progress function at
// every strip and once at the end; a nonzero answer stops them with kStopped.
#pragma once

#include <cstdint>
#include <vector>

#include "zopfmt/image_model.h"
#include "zopfmt/tiff_container.h"

namespace zopfmt {

// Descriptor tables of the strip readers and writers (end with a count of 0).
extern const TIFF_Entry TIFF_ReaderTags[];
extern const TIFF_Entry TIFF_WriterTags[];
// YCbCr parameters: coefficients, subsampling and positioning with their defaults; the
// reference black and white has none and is therefore required.
extern const TIFF_Entry TIFF_YCCReaderTags[];
// YCbCr tags a writer adds; only the reference black and white has a default (the rest come
// from the writer).
extern const TIFF_Entry TIFF_YCCWriterTags[];
// Tags a reader refuses to do without (end with 0).
extern const uint16_t TIFF_BasicRequiredTags[];

class TIFF_Reader {
  public:
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t rowsPerStrip() const { return m_rowsPerStrip; }
    uint32_t stripCount() const { return uint32_t(m_offsets.size()); }
    bool isCompleted() const { return m_rowsDone == m_height; }

    ZopResult photometricInterpretation(uint16_t expected);
    ZopResult readBasicParams(uint16_t& compression, uint16_t& planarConfiguration);
    ZopResult readBitsPerSample(uint16_t samples, uint16_t* values);
    ZopResult initializeSegments();
    void releaseSegments();

  protected:
    explicit TIFF_Reader(TIFF_Subfile& subfile) : m_subfile(subfile) {}
    ZopResult requireTags(const uint16_t* required);
    // Bytes of strip i, checked to lie within the file.
    ZopResult readStrip(uint32_t strip, uint64_t expected, uint8_t* destination);

    TIFF_Subfile& m_subfile;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_rowsPerStrip = 0;
    std::vector<uint32_t> m_offsets;
    std::vector<uint32_t> m_byteCounts;
    std::vector<uint8_t> m_strip;
    uint32_t m_rowsDone = 0;
};

class TIFF_RGBReader : public TIFF_Reader {
  public:
    explicit TIFF_RGBReader(TIFF_Subfile& subfile) : TIFF_Reader(subfile) {}

    ZopResult analyze() { return analyze(TIFF_BasicRequiredTags); }
    ZopResult analyze(const uint16_t* required);
    // The whole image as a new RGB image (owned by the caller), from row 0.
    ZopResult readRGB(Image_RGB*& image);
    // The next count rows (fewer at the end) as a new RGB image.
    ZopResult readRGBLines(Image_RGB*& image, uint32_t count);
    uint16_t planarConfiguration() const { return m_planar; }

  private:
    ZopResult readRows(Image_RGB& image, uint32_t count);

    uint16_t m_planar = 1;
    bool m_stripLoaded = false;
};

class TIFF_YCCReader : public TIFF_Reader {
  public:
    explicit TIFF_YCCReader(TIFF_Subfile& subfile) : TIFF_Reader(subfile) {}

    ZopResult analyze() { return analyze(TIFF_BasicRequiredTags, TIFF_YCCReaderTags); }
    // The YCbCr parameters are read through the descriptors, which must name 0x0211 to 0x0214.
    // Factors of 4 pass; the image buffers refuse them when the rows are read (1003). Rows per
    // strip must hold whole unit rows.
    ZopResult analyze(const uint16_t* required, const TIFF_Entry* descriptors);
    // The whole image, from row 0, as a new YCbCr image with the file's factors, positioning and
    // coefficients (owned by the caller).
    ZopResult readYCC(Image_YCC*& image);
    // The next rows: count is reduced to whole unit rows and to the rows that remain.
    ZopResult readYCCLines(Image_YCC*& image, uint32_t count);
    // The whole image converted to RGB, in chunks of 16 rows.
    ZopResult readRGB(Image_RGB*& image);

    uint16_t horizontalFactor() const { return m_hf; }
    uint16_t verticalFactor() const { return m_vf; }
    uint16_t positioning() const { return m_positioning; }
    const Image_Rational* coefficients() const { return m_coefficients; }

  private:
    ZopResult readUnits(Image_YCC& image);

    Image_Rational m_coefficients[3] = {kDefaultCoefficients[0], kDefaultCoefficients[1],
                                        kDefaultCoefficients[2]};
    uint16_t m_positioning = 1;
    uint16_t m_hf = 2;
    uint16_t m_vf = 2;
    uint64_t m_unitRowBytes = 0;
};

class TIFF_Writer {
  public:
    ZopResult initializeSegments();
    ZopResult writeSegments(uint32_t width, uint32_t height, uint32_t rowsPerStrip);

  protected:
    explicit TIFF_Writer(TIFF_Subfile& subfile) : m_subfile(subfile) {}
    virtual ~TIFF_Writer() = default;
    // Adds the strip and baseline tags (and the extra descriptors), places the IFD and stores
    // the defaults and the photometric interpretation. With a GPS IFD the image IFD also gets
    // its pointer; the GPS IFD is placed and linked after it.
    ZopResult placeInformation(uint32_t stripCount, uint16_t photometric, bool planar,
                               const TIFF_Entry* extra = nullptr);
    ZopResult placeWithGPS(uint32_t stripCount, uint16_t photometric, bool planar,
                           const TIFF_Entry* extra, const TIFF_Entry* gpsDescriptors,
                           TIFF_Storage& storage);
    virtual ZopResult storeExtra() { return kOk; }
    // Strip count of an IFD that already names its strips, or 0.
    uint32_t presetStripCount() const;
    void release();

    TIFF_Subfile& m_subfile;
    std::vector<uint32_t> m_offsets;
    std::vector<uint32_t> m_byteCounts;
};

// The GPS variants (writeGPSInfo) place the image IFD with a GPS IFD pointer, make it the first
// IFD of the storage, then place a GPS IFD with the given descriptors (their defaults stored)
// and link it; the strips follow with writeRGB or writeYCC.
class TIFF_RGBWriter final : public TIFF_Writer {
  public:
    explicit TIFF_RGBWriter(TIFF_Subfile& subfile) : TIFF_Writer(subfile) {}
    ZopResult writeInformation(const Image_RGB& image);
    ZopResult writeInformation(uint32_t width, uint32_t height);
    ZopResult writeRGB(const Image_RGB& image);
    ZopResult writeGPSInfo(const Image_RGB& image, const TIFF_Entry* gpsDescriptors,
                           TIFF_Storage& storage);
};

class TIFF_PlanarRGBWriter final : public TIFF_Writer {
  public:
    explicit TIFF_PlanarRGBWriter(TIFF_Subfile& subfile) : TIFF_Writer(subfile) {}
    ZopResult writeInformation(const Image_RGB& image);
    ZopResult writeInformation(uint32_t width, uint32_t height);
    ZopResult writeRGB(const Image_RGB& image);
    ZopResult writeGPSInfo(const Image_RGB& image, const TIFF_Entry* gpsDescriptors,
                           TIFF_Storage& storage);
};

// Writes YCbCr strips with horizontal factor 2, vertical factor 1, co-sited positioning and the
// BT.601 coefficients unless setYCCParams says otherwise. A vertical factor of 2 keeps every
// strip at whole unit rows (rows per strip rounded up to even); an RGB image of odd height is
// then written one padded row higher.
class TIFF_YCCWriter final : public TIFF_Writer {
  public:
    explicit TIFF_YCCWriter(TIFF_Subfile& subfile) : TIFF_Writer(subfile) {}

    // Factors 1 or 2 with horizontal >= vertical, positioning 1 or 2, coefficients with nonzero
    // denominators (null: BT.601); 1000 otherwise, and nothing changes.
    ZopResult setYCCParams(int16_t horizontalFactor, int16_t verticalFactor, int16_t positioning,
                           const Image_Rational* coefficients);
    void getYCCParams(int16_t& horizontalFactor, int16_t& verticalFactor, int16_t& positioning,
                      Image_Rational* coefficients) const;

    // Takes the factors, positioning and coefficients from the image (1000 for a null image).
    ZopResult writeInformation(const Image_YCC* image,
                               const TIFF_Entry* descriptors = TIFF_YCCWriterTags);
    ZopResult writeInformation(uint32_t width, uint32_t height, const TIFF_Entry* descriptors);
    // An image whose size is a multiple of its factors, which must be the writer's.
    ZopResult writeYCC(const Image_YCC& image);
    // Converts strip by strip; the width is raised to a multiple of the horizontal factor.
    ZopResult writeRGB(const Image_RGB& image);
    ZopResult writeGPSInfo(const Image_YCC* image, const TIFF_Entry* gpsDescriptors,
                           TIFF_Storage& storage,
                           const TIFF_Entry* descriptors = TIFF_YCCWriterTags);

  private:
    ZopResult takeParams(const Image_YCC* image);
    uint32_t stripCountFor(uint32_t width, uint32_t height) const;
    uint32_t rowsPerStrip(uint32_t height) const;
    // Moves to the end of the data, takes the strip table and sizes one unit row.
    ZopResult beginStrips(uint32_t width, uint32_t height, uint32_t& rows,
                          std::vector<uint8_t>& unitRow);
    ZopResult storeExtra() override;

    int16_t m_hf = 2;
    int16_t m_vf = 1;
    int16_t m_positioning = 2;
    Image_Rational m_coefficients[3] = {kDefaultCoefficients[0], kDefaultCoefficients[1],
                                        kDefaultCoefficients[2]};
};

}  // namespace zopfmt
