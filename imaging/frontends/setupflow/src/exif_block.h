// The source file's Exif data as the set-up hands them to the engine: the file's tags rebuilt into
// one little-endian TIFF block by the library's own build of the Exif tag reader.
#pragma once

#include <cstdint>
#include <vector>

namespace setupflow {

// 0 with the block (empty for a file without Exif data); 1300 when the file cannot be read,
// 1301 when the block's size cannot be taken, 1302 when it cannot be written, 2001 when memory
// runs out. The block is empty on a failure.
int ReadExifBlock(const wchar_t* file, std::vector<uint8_t>* block);

}  // namespace setupflow
