// Pieces shared by the frame resize, the band resize and the strong reduction.
#pragma once

#include <cstdint>

#include "kernel/ops/kernel_memory.h"

// Frees a set of kernel blocks on scope exit unless released: the failure paths of the drivers
// free whatever they had allocated.
class KernelBlocks {
  public:
    KernelBlocks() = default;
    KernelBlocks(const KernelBlocks&) = delete;
    KernelBlocks& operator=(const KernelBlocks&) = delete;
    ~KernelBlocks() {
        for (int i = 0; i < m_count; ++i) KernelFree(m_blocks[i]);
    }
    // A block of count x size bytes, remembered for freeing; nullptr on failure.
    template <typename T>
    T* Take(std::size_t count) {
        void* block = KernelAllocArray(count, sizeof(T));
        if (block) m_blocks[m_count++] = block;
        return static_cast<T*>(block);
    }
    // Keeps every block: ownership has passed to a state.
    void Release() { m_count = 0; }

  private:
    void* m_blocks[8] = {};
    int m_count = 0;
};

// Byte offset of memory row `row` in an image of the given stride.
inline std::ptrdiff_t RowOffset(int row, int stride) {
    return static_cast<std::ptrdiff_t>(row) * stride;
}
