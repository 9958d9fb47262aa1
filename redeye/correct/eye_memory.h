// Memory of the correction core. Planes and images that the planners hand to the interface are
// released by it with FreeEditBuffer, that is with the C library's free, so every block of the
// correction core comes from malloc or calloc through these calls.
#pragma once

#include <cstddef>

namespace irisweep {

// bytes bytes (at least one, so a zero-sized request still yields a block that can be freed),
// or nullptr when memory is short or the test hook fails this request.
void* EyeAlloc(std::size_t bytes);
// As EyeAlloc, zero-filled.
void* EyeAllocZero(std::size_t bytes);
// Frees a block of EyeAlloc or EyeAllocZero; nullptr is ignored.
void EyeFree(void* block);

// Test hooks. EyeFailAllocationAfter(n) makes the n-th allocation from now fail (1: the next
// one); 0 switches the hook off; the hook fires once. EyeLiveAllocations counts the blocks not
// yet freed and EyeAllocationCount every request made, so tests can fail each allocation of a
// call in turn and check that nothing was left behind.
void EyeFailAllocationAfter(int n);
long EyeLiveAllocations();
long EyeAllocationCount();

}  // namespace irisweep
