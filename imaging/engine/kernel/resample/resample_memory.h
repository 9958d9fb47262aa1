// The resampler's own blocks (contexts, index tables, kernel tables) come from the engine
// kernel's allocator, so that one allocation-failure hook reaches them and the passes' buffers
// alike; they are counted for the tests.
#pragma once

#include <cstddef>

namespace irisweep {

// nullptr when memory is short or count x size overflows.
void* ResampleAlloc(std::size_t count, std::size_t size);
void ResampleFree(void* block);

}  // namespace irisweep
