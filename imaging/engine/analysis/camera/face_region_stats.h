// The first statistics of the camera scene analysis, run right after face finding: global
// density statistics of the whole frame, the near-neutral regions (camera/
// neutral_region_search.h), face-weighted colour means, face density statistics and the face
// class. Everything goes into numbered slots of the frame's DscSceneResult.
//
// Densities are in hundredths (0 = brightest): a 12-bit sample v is density (v - 768) / 512.
// The routines take their work memory from KernelAlloc, keep nothing, and may run for
// different frames at once.
#pragma once

#include <cstdint>
#include <span>

#include "camera/neutral_region_search.h"
#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_image.h"

namespace qoro {

inline constexpr int kSceneSlots = 400;  // slots 0..399; slot 400 is the gray-balance level

// A face box on the analysis image: inclusive bounds, weight >= 1.
struct FaceBox {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
    std::int32_t weight;
};
using FaceBoxes = std::span<const FaceBox, kMaxFaces>;

// clamp((weight + 50) / 100, 1, 12).
std::int32_t FaceLevel(std::int32_t weight);

// clamp(trunc((v - 768) x 100 / 512), 0, 255).
std::uint8_t DensityByte(unsigned sample);

// Fills slots 0..399 afresh from the image and its faces; slot 400 is not touched. Returns 0,
// or 1 with the result untouched when the image has no pixel or work memory is short.
std::int32_t DscFaceRegionStats(const DscImageRgb16& image, const DscExifInfo& exif,
                                const FaceRectList& faces, DscSceneResult* result);

// The tables of the luminance plane: the linear code (1024 x transmittance + 768) of a
// density code, and the density byte of a linear code.
std::uint16_t LuminanceLinearCode(unsigned code);
std::uint8_t LuminanceDensityByte(unsigned linearCode);

// density[(3 linear R + 6 linear G + linear B) / 10]: one luminance density byte per pixel (width x
// height, rows packed).
void DensityToLuminancePlane(const DscImageRgb16& image, std::uint8_t* plane);

// Block means of the image on a centred grid of at most 190 x 190: in, the image size in
// width and height; out, the reduced size, the step and the grid offsets. Blocks that would
// reach past the image (one side far shorter than the step) average the pixels inside it.
// Returns 0.
std::int32_t ReduceToAnalysisImage(const DscImageRgb16& image, std::uint8_t* rgb,
                                   std::int32_t* width, std::int32_t* height, std::int32_t* step,
                                   std::int32_t* offsetX, std::int32_t* offsetY);

// The same grid on an 8-bit plane of width x height bytes. Returns 0.
std::int32_t ReducePlane(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                         std::int32_t step, std::int32_t offsetX, std::int32_t offsetY,
                         std::uint8_t* output, std::int32_t outputWidth, std::int32_t outputHeight);

// Means, clipped highlights and histogram points of the full image (count pixels).
void GlobalDensityStats(const std::uint16_t* pixels, const std::uint8_t* plane, std::int64_t count,
                        std::span<std::int32_t, kSceneSlots> slots);

// Paints the faces into the map and writes the face-weighted and neutral-region means.
std::int32_t FaceWeightedStats(const std::uint8_t* rgb, const std::uint8_t* plane,
                               std::int32_t width, std::int32_t height, FaceBoxes boxes,
                               std::span<std::int32_t, kSceneSlots> slots, RegionMap& map);

// Face density statistics, the face class (dsc_slot::faceClass) and the face
// density (dsc_slot::faceDensity).
std::int32_t FaceDensityStats(const std::uint8_t* rgb, const std::uint8_t* plane,
                              std::int32_t width, std::int32_t height, FaceBoxes boxes,
                              std::span<std::int32_t, kSceneSlots> slots);

}  // namespace qoro
