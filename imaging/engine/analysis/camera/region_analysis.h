// The camera region analysis: how density, colour and luminance spread over the frame, over
// a 5 x 4 grid of cells and four groups of cells (centre, border, upper and lower half), how
// the dense coloured pixels fall into colour classes, the frame's brightness value from its
// Exif shooting information, and the gray-balance level that tells the colour balance how far
// it may trust gray areas. Runs after the face region statistics, whose slots it reads.
//
// The routines take their work memory from KernelAlloc, keep nothing, and may run for
// different frames at once.
#pragma once

#include <cstdint>
#include <span>

#include "camera/face_region_stats.h"
#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_image.h"

namespace qoro {

inline constexpr std::int32_t kUnknownExposure = -9999;

// Fills its slots of a copy of slots 0..399 and copies it back on success; writes the
// gray-balance level into slot 400 as soon as it is known. Returns 0; 1 when the image has no
// pixel or work memory is short, the result then untouched.
std::int32_t DscRegionAnalysis(const DscImageRgb16& image, const DscExifInfo& exif,
                               DscSceneResult* result);

// Sorts ascending in place (a bubble sort that stops after a pass without a swap) and returns
// the count; fewer than two values are left as they are.
std::int32_t SortInts(std::int32_t* values, std::int32_t count);

// The flash state (flashFired, flashState), the brightness value B (brightnessValue, hundredths of
// an APEX unit, -9999 unknown) with its bytes in brightnessNoFlash and brightnessFlash, and the
// maker test (makerFlag). Computed in 64 bits: a value past 1,000,000 hundredths counts as unknown.
void DscExifExposure(const DscExifInfo& exif, std::span<std::int32_t, kSceneSlots> slots);

// -1, 0, 1 or 2 from the mean densities, the light points and the face class.
std::int32_t DscGrayBalanceLevel(std::span<const std::int32_t, kSceneSlots> slots);

}  // namespace qoro
