// A reference-counted pixel block: the converter's work buffers, a writer engine's row buffer
// and an image's pixels.
//
// A holder points to a counted block {memory, count, caller-owned flag}. A new block has count 1
// and its memory from the C heap (none for 0 bytes); copying a holder adds a reference. The last
// reference frees the memory with the C heap, unless the memory belongs to the caller, and then
// the block.
#pragma once

#include <cstdint>

namespace qoro {

class CQoroSharedBuffer {
  public:
    // An empty holder.
    CQoroSharedBuffer() = default;
    // A new block of `bytes` bytes from the C heap; a failed allocation raises 40.
    explicit CQoroSharedBuffer(uint32_t bytes);
    // A new block over memory that stays the caller's: it is never freed here.
    static CQoroSharedBuffer Attach(void* memory);

    CQoroSharedBuffer(const CQoroSharedBuffer& other);
    CQoroSharedBuffer& operator=(const CQoroSharedBuffer& other);
    CQoroSharedBuffer(CQoroSharedBuffer&& other) noexcept;
    CQoroSharedBuffer& operator=(CQoroSharedBuffer&& other) noexcept;
    ~CQoroSharedBuffer();

    // Drops this holder's reference and empties the holder.
    void Release();
    void Swap(CQoroSharedBuffer& other) noexcept;

    // The memory, or null for an empty holder or a block without memory.
    void* GetData() const;
    // References to the block, 0 for an empty holder.
    int32_t GetCount() const;

  private:
    struct Block;
    Block* m_block = nullptr;
};

}  // namespace qoro
