/*
 * Shares one memory block among copies by reference count. Copying adds a holder, moving transfers
 * one, and the last Release deletes the record and frees the memory unless it was attached from a
 * caller. The count is a plain integer, so holders on different threads need outside locking.
 */
#include "qorofile/qoro_shared_buffer.h"

#include <cstdlib>
#include <utility>

#include "qorotool/qoro_exception.h"

namespace qoro {

struct CQoroSharedBuffer::Block {
    void* data;
    int32_t count;
    bool callerOwned;
};

CQoroSharedBuffer::CQoroSharedBuffer(uint32_t bytes) {
    void* data = nullptr;
    if (bytes != 0) {
        data = std::malloc(bytes);
        if (!data) ThrowQoroError(kQoroErrAlloc);
    }
    // Zero bytes still make a record, with null data and a count of 1.
    m_block = new Block{data, 1, false};
}

CQoroSharedBuffer CQoroSharedBuffer::Attach(void* memory) {
    CQoroSharedBuffer holder;
    holder.m_block = new Block{memory, 1, true};
    return holder;
}

CQoroSharedBuffer::CQoroSharedBuffer(const CQoroSharedBuffer& other) : m_block(other.m_block) {
    if (m_block) ++m_block->count;
}

CQoroSharedBuffer& CQoroSharedBuffer::operator=(const CQoroSharedBuffer& other) {
    // The copy takes its hold before the old block is released, so self-assignment cannot free the
    // data; the old block goes when copy leaves scope.
    CQoroSharedBuffer copy(other);
    Swap(copy);
    return *this;
}

CQoroSharedBuffer::CQoroSharedBuffer(CQoroSharedBuffer&& other) noexcept
    : m_block(std::exchange(other.m_block, nullptr)) {}

CQoroSharedBuffer& CQoroSharedBuffer::operator=(CQoroSharedBuffer&& other) noexcept {
    CQoroSharedBuffer taken(std::move(other));
    Swap(taken);
    return *this;
}

CQoroSharedBuffer::~CQoroSharedBuffer() {
    Release();
}

void CQoroSharedBuffer::Release() {
    Block* block = std::exchange(m_block, nullptr);
    if (!block) return;
    if (block->count <= 1) {
        if (!block->callerOwned) std::free(block->data);
        delete block;
    } else {
        --block->count;
    }
}

void CQoroSharedBuffer::Swap(CQoroSharedBuffer& other) noexcept {
    std::swap(m_block, other.m_block);
}

void* CQoroSharedBuffer::GetData() const {
    return m_block ? m_block->data : nullptr;
}

int32_t CQoroSharedBuffer::GetCount() const {
    return m_block ? m_block->count : 0;
}

}  // namespace qoro
