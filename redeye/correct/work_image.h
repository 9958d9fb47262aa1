// Work planes and images of the correction core: allocation and release, the in-place layout
// conversions between interleaved and planar colour data, the cut-out of an eye window from the
// photograph and the centring copy of one mask into another.
//
// Plain functions on caller-owned records; none keeps state between calls. Data comes from the
// core's allocator (malloc/calloc), so a plane's data may be released with FreeEditBuffer.
#pragma once

#include <cstdint>

#include "correct/correct_error.h"
#include "correct/eye_records.h"
#include "irisweep/redeye_records.h"

namespace irisweep {

// The largest side a plane or image may have: the steps that walk planes count rows and
// columns in 16 bits.
constexpr std::int32_t kMaxEyeSide = 32767;

// Stores the sides and allocates width x height zero bytes (a zero side gives a zero-length
// buffer and 0). Returns 0, or kCorrectNoPlaneMemory (35) with data null (and the sides 0) when a
// side is negative or above kMaxEyeSide or the memory cannot be had. Note the order: height first.
std::int32_t AllocEyePlane(EyePlane* plane, std::int32_t height, std::int32_t width);
// Stores the sides and planar, allocates 3 x width x height zero bytes and sets stride to width
// when planar is non-zero, else 3 x width. reserved is left as it was. Returns 0 or
// kCorrectNoPlaneMemory as AllocEyePlane.
std::int32_t AllocEyeImage(EyeImage* image, std::int32_t height, std::int32_t width,
                           std::int32_t planar);
// When data is not null: frees it and clears every field. Releasing twice is harmless.
void FreeEyePlane(EyePlane* plane);
void FreeEyeImage(EyeImage* image);

// Layout conversions of 3 x width x height bytes in place, through one temporary copy. Each
// returns 0; when the copy cannot be had the data is left as it was and the result is
// kCorrectNoPlaneMemory (35).
// SplitToPlanes: interleaved to planar; the planes are channels 0, 1, 2 (reverse 0) or
// 2, 1, 0 (reverse non-zero).
std::int32_t SplitToPlanes(std::uint8_t* data, std::int32_t width, std::int32_t height,
                           std::int32_t reverse);
// MergePlanes: planar to interleaved; each pixel is (plane 0, 1, 2), or (2, 1, 0) with reverse.
std::int32_t MergePlanes(std::uint8_t* data, std::int32_t width, std::int32_t height,
                         std::int32_t reverse);
// Exchanges the first and third byte of every interleaved pixel (no copy needed).
std::int32_t SwapRedBlue(std::uint8_t* data, std::int32_t width, std::int32_t height);

// Copies a dst->width x dst->height window of the photograph into dst->data (interleaved R, G,
// B, allocated by the caller). origin: row in the low 16 bits, column in the high 16 bits. The
// photograph may be interleaved or planar, red or blue first; the caller keeps the window
// inside it. Returns 0, or kCorrectNoPlaneMemory (35) when a planar or blue-first source's
// conversion cannot have its temporary copy.
std::int32_t CutEyeImage(const CorrectImageInfo* src, EyeImage* dst, std::uint32_t origin);
// Copies src->width x src->height bytes to *dst. Returns 0.
std::int32_t CopyPlane(const EyePlane* src, std::uint8_t** dst);
// Clears dst, then copies src into it so that the two share their centre: src is cropped where
// it is larger and the margin stays 0 where it is smaller (offset (larger - smaller) >> 1 on
// each axis; min(widths) columns and min(heights) rows copied).
void UniteMaskPosition(const EyePlane* src, EyePlane* dst);

}  // namespace irisweep
