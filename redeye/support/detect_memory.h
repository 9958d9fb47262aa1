// Memory of the detection support services and the face detectors. Every block comes from the
// C library's allocator (a face detector's block is released with plain free, detector_free), so
// callers may free what these calls hand out with free as well.
#pragma once

#include <cstddef>

namespace irisweep {

// bytes bytes (at least one), or nullptr when memory is short or the test hook fails this
// request.
void* DetectAlloc(std::size_t bytes);
// As DetectAlloc, zero-filled.
void* DetectAllocZero(std::size_t bytes);
// count x size bytes, nullptr also when the product overflows.
void* DetectAllocArray(std::size_t count, std::size_t size);
// Frees a block of the calls above; nullptr is ignored.
void DetectFree(void* block);

// a x b, or false when it does not fit a size_t.
bool DetectMultiply(std::size_t a, std::size_t b, std::size_t* product);

// Test hooks. DetectFailAllocationAfter(n) makes the n-th request from now fail (1: the next
// one); 0 switches the hook off; the hook fires once. DetectLiveAllocations counts the blocks
// not yet freed and DetectAllocationCount every request made, so tests can fail each allocation
// of a call in turn and check that nothing was left behind.
void DetectFailAllocationAfter(int n);
long DetectLiveAllocations();
long DetectAllocationCount();

}  // namespace irisweep
