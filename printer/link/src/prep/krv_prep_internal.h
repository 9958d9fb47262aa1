// Helpers shared by the preparation kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::krv::prep {

// Reads up to maxBytes of the Windows folder's file name (matched without regard to case) from
// offset over buffer: -1 when the file does not open, -2 when the read fails, else the bytes read.
long readOverride(const char* name, long offset, uint8_t* buffer, size_t maxBytes);

inline int clip255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace qel::krv::prep
