// What every export of the library shares: the two handle records, the floating-point guard and
// the mapping of what a body throws to its result.
//
// An export reads:
//
//   ZYLUDR_API int ZyLUDR_H_GetImagePtr(ZyQORO_H_IMG* h, uint8_t** ptr) {
//       if (!ptr) return TAGFORGE_E_NULL;  // null checks first, outside the guard
//       *ptr = nullptr;
//       ...
//       return tagforge::Guarded([&]() -> int { ...; return 0; });
//   }
#pragma once

#include <fenv.h>

#include <cstdint>
#include <utility>

#include "tagforge/tagforge.h"

namespace qoro {
class CQoroImageInfo;
class CQoroImageTag;
}  // namespace qoro

// The tag handle: the magic and the engine's tag object, owned.
struct ExifTagHandle {
    uint32_t magic;
    qoro::CQoroImageTag* tag;
};

// The image handle as this library keeps it.
struct ZyQORO_H_IMG {
    uint32_t magic;
    qoro::CQoroImageInfo* info;  // owned
    uint8_t* pixels;
    uint32_t byteSize;
    uint8_t marked;      // set by the set-up run; nothing reads it
    uint8_t ownsBuffer;  // 1: the handle frees pixels (with delete[])
};

namespace tagforge {

constexpr uint32_t kTagHandleMagic = 0x54455049u;  // "IPET" in memory order
constexpr uint32_t kImageHandleMagic = 0x1003249u;

// A handle whose magic, tag object and kind ("EXIF", or also "RAW" when rawToo) are right.
bool IsTagHandle(const ExifTagHandle* h, bool rawToo = false) noexcept;
// A new handle with the magic set, no description and no pixels, owning its buffer.
ZyQORO_H_IMG* NewImageHandle();
// Deletes the description, frees the pixels when owned and clears the fields (ownsBuffer 1).
void ReleaseImageHandle(ZyQORO_H_IMG* h) noexcept;
// Release, then free the record; null is allowed.
void DeleteImageHandle(ZyQORO_H_IMG* h) noexcept;

// Holds the calling thread's floating-point environment while the engine computes with
// round-to-nearest, every exception masked, no flush-to-zero; Restore (or the destructor) puts
// the caller's environment back. Allocation failures need no handler: they arrive as
// std::bad_alloc or as the engine's error 2001. Guards nest.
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

// Inside a catch block: the engine error's code, 2001 for std::bad_alloc, 9999 for the rest.
int ResultOfCurrentException() noexcept;

// Runs body (returning int) under the guard; a thrown exception becomes its result.
template <class Body>
int Guarded(Body&& body) noexcept {
    CQoroFpuGuard guard;
    int result;
    try {
        result = std::forward<Body>(body)();
    } catch (...) {
        result = ResultOfCurrentException();
    }
    guard.Restore();
    return result;
}

}  // namespace tagforge
