// Work buffers of the film kernels: KernelAlloc blocks (zero-filled unless asked otherwise)
// released on scope exit, so every return path frees what a call obtained.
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

// count elements (at least one), not cleared, for a buffer whose elements are each written
// before they are read; a null buffer when memory is short.
template <typename T>
FilmBuffer<T> NewUnclearedFilmBuffer(std::size_t count) {
    return FilmBuffer<T>(static_cast<T*>(KernelAllocArray(count == 0 ? 1 : count, sizeof(T))));
}

// count zero-filled elements (at least one), or a null buffer when memory is short.
template <typename T>
FilmBuffer<T> NewFilmBuffer(std::size_t count) {
    FilmBuffer<T> buffer = NewUnclearedFilmBuffer<T>(count);
    if (buffer)
        std::memset(static_cast<void*>(buffer.get()), 0, (count == 0 ? 1 : count) * sizeof(T));
    return buffer;
}

}  // namespace qoro
