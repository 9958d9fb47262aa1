/*
 * Reads TIFF files back through libtiff into packed 8-bit RGB pictures, either scanline by
 * scanline or through libtiff's own colour conversion, so that a test can hold one result against
 * another. Further helpers set the tags of a baseline file on an open handle and measure how far
 * two pictures differ. Checks are non-fatal gtest expectations: a failed one is recorded and the
 * calling test runs on, and a file that does not open gives back a default Picture.
 */
#include "tiff_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zopfmt::test {

Picture readWithLibtiff(const std::filesystem::path& path) {
    Picture p;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif) return p;
    uint32_t w = 0, h = 0;
    uint16_t planar = 1, spp = 0, bits = 0, photometric = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The Defaulted form fills in the TIFF default when a tag is absent, for example one sample of
    // one bit, which then fails the checks below.
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(photometric, PHOTOMETRIC_RGB);
    p.width = int(w);
    p.height = int(h);
    p.rgb.resize(size_t(w) * h * 3);
    // One row in the file's own layout: w * 3 bytes when samples are interleaved, w bytes when
    // each plane is stored apart.
    Bytes line(TIFFScanlineSize(tif));
    for (uint32_t y = 0; y < h; ++y) {
        if (planar == PLANARCONFIG_CONTIG) {
            EXPECT_EQ(TIFFReadScanline(tif, line.data(), y, 0), 1);
            std::memcpy(p.rgb.data() + size_t(y) * w * 3, line.data(), size_t(w) * 3);
        }
    }
    if (planar == PLANARCONFIG_SEPARATE) {
        for (uint16_t s = 0; s < 3; ++s) {
            for (uint32_t y = 0; y < h; ++y) {
                EXPECT_EQ(TIFFReadScanline(tif, line.data(), y, s), 1);
                // Interleaves plane s into the packed pixels: with w = 4, y = 2, x = 1 and s = 1,
                // the sample lands at (2 * 4 + 1) * 3 + 1 = 28.
                for (uint32_t x = 0; x < w; ++x) p.rgb[(size_t(y) * w + x) * 3 + s] = line[x];
            }
        }
    }
    TIFFClose(tif);
    return p;
}

// libtiff's own conversion of a file to RGB, top row first.
Picture libtiffRGBA(const std::filesystem::path& path) {
    Picture p;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif) return p;
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    EXPECT_EQ(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(tif);
    p.width = int(w);
    p.height = int(h);
    // Each raster word packs four 8-bit channels; alpha is dropped.
    for (uint32_t v : raster) {
        p.rgb.push_back(uint8_t(TIFFGetR(v)));
        p.rgb.push_back(uint8_t(TIFFGetG(v)));
        p.rgb.push_back(uint8_t(TIFFGetB(v)));
    }
    return p;
}

void setBaselineFields(TIFF* tif, const Picture& picture, uint16_t photometric, uint16_t planar,
                       uint32_t rowsPerStrip, float resolution) {
    // TIFFSetField is variadic, so the int sizes are cast to the 32-bit unsigned type that libtiff
    // takes from the argument list.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(picture.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(picture.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, resolution);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, resolution);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

int maxDifference(const Picture& a, const Picture& b, bool skipClipped) {
    int most = 0;
    const auto clipped = [](uint8_t v) { return v == 0 || v == 255; };
    // Stops with the shorter buffer, so differing sizes do not show in the result, and an empty
    // picture gives 0.
    for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3) {
        if (skipClipped && (clipped(a.rgb[i]) || clipped(a.rgb[i + 2]))) continue;
        for (size_t k = i; k < i + 3; ++k)
            most = std::max(most, std::abs(int(a.rgb[k]) - int(b.rgb[k])));
    }
    return most;
}

}  // namespace zopfmt::test
