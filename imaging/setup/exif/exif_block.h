// The Exif block that the maker-note check reads: the file's Exif directories rebuilt into a
// TIFF structure in memory by the library's own build of the engine's Exif tag classes.
#pragma once

#include <cstdint>
#include <vector>

namespace presetta {

// Reads the JPEG or TIFF Exif file and writes its directories (and thumbnail) as one block into
// `block`. Returns 0, PRESETTA_NO_EXIF when the file holds no Exif data, PRESETTA_NO_MEMORY, or
// PRESETTA_FILE_ERROR for any other failure (a damaged file, a TIFF without the baseline tags of
// an uncompressed Exif file); `block` is empty on a failure. The path is a native file name.
int RebuildExifBlock(const char* path, std::vector<uint8_t>& block);

}  // namespace presetta
