// What every export of the engine library shares: the floating-point guard, the mapping of
// exceptions to result codes, the first checks that run before the guard, the handle magic check
// and the byte size of the two pixel-buffer kinds.
//
// An export reads:
//
//   ZYQORO_API int ZyQORO_H_IMG_GetImagePtr(ZyQORO_H_IMG* image, void** pixels) {
//       if (int rc = qoro::QoroFirstChecks(image, pixels)) return rc;  // nulls *pixels; 2002
//       return qoro::QoroGuarded([&]() -> int {
//           if (!qoro::QoroHasMagic(image, qoro::kZyQoroMagicImg)) return 3001;
//           ...                       // further checks, then the work; may throw
//           *pixels = image->pixels;  // out-pointers are set last, once the work completed
//           return 0;
//       });
//   }
//
// QoroGuarded runs the body with the guard set and maps what it throws; the caller's
// floating-point environment is restored on every way out.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "qoroexport/lumaforge.h"
#include "qorotool/qoro_fpu_guard.h"

namespace qoro {

// Magic numbers, the first 32-bit word of each handle record.
constexpr uint32_t kZyQoroMagicTag = 0x01003248u;
constexpr uint32_t kZyQoroMagicImg = 0x01003249u;
constexpr uint32_t kZyQoroMagicSup = 0x01003250u;
constexpr uint32_t kZyQoroMagicPrf = 0x01003251u;

// Runs body (returning int) under the guard; a thrown exception becomes its result code.
template <class Body>
int QoroGuarded(Body&& body) noexcept {
    CQoroFpuGuard guard;
    int result;
    try {
        result = std::forward<Body>(body)();
    } catch (...) {
        result = QoroResultOfCurrentException();
    }
    guard.Restore();
    return result;
}

// The checks that run before the guard: a non-null out-pointer receives its empty value, then a
// null first pointer or out-pointer is 2002.
template <class Out>
int QoroFirstChecks(const void* first, Out* out) noexcept {
    if (out) *out = Out{};
    return (first && out) ? 0 : ZYQORO_E_NULL;
}
// Exports without an out-pointer.
inline int QoroFirstCheck(const void* first) noexcept {
    return first ? 0 : ZYQORO_E_NULL;
}

// True when the handle's first word is the magic (any handle kind may be passed anywhere).
inline bool QoroHasMagic(const void* handle, uint32_t magic) noexcept {
    uint32_t word;
    std::memcpy(&word, handle, sizeof word);
    return word == magic;
}

// Pixel-buffer kinds of the exports.
constexpr int kZyQoroKindRaw = 1;
constexpr int kZyQoroKindDib = 3;
// Bytes of an export buffer: kind 1 width x height x channels x whole bytes a sample; any other
// kind a DIB: rows padded to 4 bytes times the height, plus the 40-byte header. 64-bit, so that
// sizes from outside cannot wrap.
uint64_t CalcExportBufferSize(int kind, uint32_t width, uint32_t height, int bits, int channels);

// The device classes the set-up handles and presets accept: exactly "Dsc" or "Scnrref".
bool QoroIsSetupClass(const char* deviceClass) noexcept;

}  // namespace qoro
