// libtiff as the test-time oracle of the TIFF readers and writers.
#pragma once

#include <tiffio.h>

#include <filesystem>

#include "test_support.h"

namespace zopfmt::test {

// An 8-bit RGB file (chunky or planar) read with libtiff's scanline interface.
Picture readWithLibtiff(const std::filesystem::path& path);
// libtiff's own conversion of any file it can read to RGB, top row first.
Picture libtiffRGBA(const std::filesystem::path& path);
// The tags of an uncompressed 8-bit, 3-sample baseline file of the picture's size, with the
// resolution in dots per inch.
void setBaselineFields(TIFF* tif, const Picture& picture, uint16_t photometric, uint16_t planar,
                       uint32_t rowsPerStrip, float resolution);
// The largest difference of one sample between two pictures; with skipClipped, pixels whose red
// or blue in a is 0 or 255 are passed over (converters may derive green from clipped values).
int maxDifference(const Picture& a, const Picture& b, bool skipClipped = false);

}  // namespace zopfmt::test
