// The floating-point guard of the engine's exported functions and the result of an exception
// that ends one.
//
// CQoroFpuGuard holds the calling thread's floating-point environment (rounding, exception
// masks, flags, the x87 and SSE control words) while the engine computes with round-to-nearest,
// every exception masked, no flush-to-zero. Restore (or the destructor) puts the caller's
// environment back, flags included, so that what the engine raised never reaches a caller that
// unmasked it. Guards nest. Allocation failures need no handler: they surface as std::bad_alloc
// or as the engine's error 2001, and both map to 2001.
#pragma once

#include <fenv.h>

namespace qoro {

class CQoroFpuGuard {
  public:
    CQoroFpuGuard();
    ~CQoroFpuGuard();
    CQoroFpuGuard(const CQoroFpuGuard&) = delete;
    CQoroFpuGuard& operator=(const CQoroFpuGuard&) = delete;
    void Restore();

  private:
    fenv_t m_caller;
    bool m_restored = false;
};

// Inside a catch block: true when the exception in flight is an allocation failure
// (std::bad_alloc or the engine's error 2001).
bool QoroIsAllocFailure() noexcept;
// Inside a catch block: the result for the exception in flight: an engine error's code (2001 for
// an allocation failure of either form), 9999 for anything else.
int QoroResultOfCurrentException() noexcept;

}  // namespace qoro
