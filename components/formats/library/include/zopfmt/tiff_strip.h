// Uncompressed 8-bit RGB image data of one IFD, in strips: TIFF_RGBReader reads chunky and
// planar data, TIFF_RGBWriter writes chunky and TIFF_PlanarRGBWriter planar strips.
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

class TIFF_RGBReader final : public TIFF_Reader {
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

class TIFF_Writer {
  public:
    ZopResult initializeSegments();
    ZopResult writeSegments(uint32_t width, uint32_t height, uint32_t rowsPerStrip);

  protected:
    explicit TIFF_Writer(TIFF_Subfile& subfile) : m_subfile(subfile) {}
    // Adds the strip and baseline tags, places the IFD and stores the defaults and photometric.
    ZopResult placeInformation(uint32_t stripCount, uint16_t photometric, bool planar);
    // Strip count of an IFD that already names its strips, or 0.
    uint32_t presetStripCount() const;
    void release();

    TIFF_Subfile& m_subfile;
    std::vector<uint32_t> m_offsets;
    std::vector<uint32_t> m_byteCounts;
};

class TIFF_RGBWriter final : public TIFF_Writer {
  public:
    explicit TIFF_RGBWriter(TIFF_Subfile& subfile) : TIFF_Writer(subfile) {}
    ZopResult writeInformation(const Image_RGB& image);
    ZopResult writeInformation(uint32_t width, uint32_t height);
    ZopResult writeRGB(const Image_RGB& image);
};

class TIFF_PlanarRGBWriter final : public TIFF_Writer {
  public:
    explicit TIFF_PlanarRGBWriter(TIFF_Subfile& subfile) : TIFF_Writer(subfile) {}
    ZopResult writeInformation(const Image_RGB& image);
    ZopResult writeInformation(uint32_t width, uint32_t height);
    ZopResult writeRGB(const Image_RGB& image);
};

}  // namespace zopfmt
