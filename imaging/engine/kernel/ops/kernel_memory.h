// Memory of the numeric kernel. No kernel allocation throws: every request goes through
// KernelAlloc, which answers nullptr on failure so that the operation can free what it holds
// and return 40. Blocks are 32-byte aligned and their size is made up to a multiple of 32, so
// vector loops may read a whole group at the end of a row.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

// A block of at least `bytes` bytes (rounded up to a multiple of 32, 32-byte aligned), or
// nullptr when memory is short, the size overflows, or the test hook fails this request.
// A request of 0 bytes still yields a distinct block.
void* KernelAlloc(std::size_t bytes);

// count * size bytes, checked for overflow (nullptr then).
void* KernelAllocArray(std::size_t count, std::size_t size);

// Frees a block from KernelAlloc; nullptr is ignored.
void KernelFree(void* block);

// A zero-initialised block holding one T, for kernel states that callers hold by address and
// release with DeleteKernelParam. T must be trivially destructible: the block is freed without
// running a destructor.
template <typename T>
T* KernelNewBlock() {
    static_assert(std::is_trivially_destructible_v<T>);
    void* block = KernelAlloc(sizeof(T));
    return block ? new (block) T{} : nullptr;
}

// Frees a block made by KernelNewBlock (or KernelAlloc) and sets *handle to nullptr. A null
// handle value is accepted and nothing changes; calling it again on the same handle frees
// nothing more. Always returns 0.
int DeleteKernelParam(void** handle);

// Test hooks. KernelFailAllocationAfter(n) makes the n-th allocation from now fail (1: the
// next one); 0 switches the hook off. The hook fires once. KernelLiveAllocations() counts the
// blocks not yet freed, so tests can check that a failed call left nothing behind.
void KernelFailAllocationAfter(int n);
long KernelLiveAllocations();
