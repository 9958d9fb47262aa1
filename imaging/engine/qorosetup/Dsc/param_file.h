// Reading a set-up parameter file: a little-endian byte image of a fixed size, read whole. The
// camera and reflection-scan controllers and the camera structure builder read their data this
// way.
#pragma once

#include <cstdint>

namespace qoro {

// Reads the first size bytes of the file into buffer; bytes after them are not looked at.
// Raises, in this order: 41 for a null path; 1 (the path as message) when the file cannot be
// opened; 13 for a null buffer; 11 (the path as message) when the file is shorter than size;
// 4 (the path as message) when closing fails. Returns 0.
int32_t ReadParamFile(const char* path, int32_t size, void* buffer);

}  // namespace qoro
