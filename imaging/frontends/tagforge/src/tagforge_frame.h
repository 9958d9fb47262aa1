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

#include <cstdint>
#include <utility>

#include "qorotool/qoro_fpu_guard.h"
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

// The engine's floating-point guard, shared with the engine library's exports.
using qoro::CQoroFpuGuard;

// Runs body (returning int) under the guard; a thrown exception becomes its result.
template <class Body>
int Guarded(Body&& body) noexcept {
    CQoroFpuGuard guard;
    int result;
    try {
        result = std::forward<Body>(body)();
    } catch (...) {
        result = qoro::QoroResultOfCurrentException();
    }
    guard.Restore();
    return result;
}

}  // namespace tagforge
