// A work buffer of the film numerics: count elements from KernelAlloc (so the tests'
// allocation hook can fail it), freed when the buffer goes out of scope. Holds trivially
// copyable elements only.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "kernel/ops/kernel_memory.h"

namespace qoro {

template <typename T>
class KernelBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    KernelBuffer() = default;
    KernelBuffer(const KernelBuffer&) = delete;
    KernelBuffer& operator=(const KernelBuffer&) = delete;
    ~KernelBuffer() { KernelFree(m_data); }

    // False when the memory cannot be had (the buffer then holds nothing). Cleared unless the
    // caller is about to overwrite every element.
    bool Allocate(std::size_t count, bool cleared = true) {
        KernelFree(m_data);
        m_data = static_cast<T*>(KernelAllocArray(count, sizeof(T)));
        if (m_data && cleared) std::memset(static_cast<void*>(m_data), 0, count * sizeof(T));
        return m_data != nullptr;
    }
    T* data() const { return m_data; }
    T& operator[](std::size_t i) const { return m_data[i]; }

  private:
    T* m_data = nullptr;
};

}  // namespace qoro
