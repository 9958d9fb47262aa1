// The monitor-ready unsharp-mask calculator (CalcYUsmDoubleParam, qoro_usm_params.h) over the
// bare 4,368-byte block, for a caller that holds the block in a type of its own: this header
// declares no block type, so it can stand beside the caller's.
#pragma once

#include <cstdint>

namespace qoro {

// Writes the whole block.
void CalcYUsmDoubleBlock(uint32_t scale, const int32_t values[4], void* block);

}  // namespace qoro
