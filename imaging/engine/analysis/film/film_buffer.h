// Work buffers of the film kernels: zero-filled KernelAlloc blocks released on scope exit, so
// every return path frees what a call obtained.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "kernel/ops/kernel_memory.h"

namespace qoro {

struct FilmBlockFree {
    void operator()(void* block) const { KernelFree(block); }
};
template <typename T>
using FilmBuffer = std::unique_ptr<T[], FilmBlockFree>;

// count zero-filled elements (at least one), or a null buffer when memory is short.
template <typename T>
FilmBuffer<T> NewFilmBuffer(std::size_t count) {
    if (count == 0) count = 1;
    void* block = KernelAllocArray(count, sizeof(T));
    if (block) std::memset(block, 0, count * sizeof(T));
    return FilmBuffer<T>(static_cast<T*>(block));
}

}  // namespace qoro
