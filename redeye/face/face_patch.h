// Face patch extraction: the normalised patch in which the feature detector looks, cut from an
// 8-bit image around a face's two eye points (upright, eyes 60 patch pixels apart, the point
// d / 2 below their midpoint at patch pixel (100, 100)), by a clamped crop, a resize through the
// detection component's plane resizer, a bilinear rotation through the pipeline engine and a
// centre crop.
#pragma once

#include <cstdint>

namespace irisweep {

struct EngineEnv;

// The plane resizer the patch cut uses: resize a plane (rows of width bytes) towards
// *targetWidth x *targetHeight, report the size made and hand out a new plane that `release`
// frees. 0, or non-zero with *out null. Until one is installed the patch cut fails.
struct PlaneResizer {
    std::int32_t (*resize)(const std::uint8_t* plane, std::int32_t width, std::int32_t height,
                           std::int32_t* targetWidth, std::int32_t* targetHeight,
                           std::uint8_t** out);
    void (*release)(void* plane);
};
void SetFacePatchResizer(const PlaneResizer* resizer);
const PlaneResizer* GetFacePatchResizer();

// Whole degrees 0..359 of the eye line from (x0, y0) to (x1, y1).
std::int16_t EyeLineAngle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);

// (x, y) rotated about the centre by the angle in degrees. 0.
std::int32_t RotatePointAbout(double centreX, double centreY, double* x, double* y, double angle);

// out = a new out width x out height x channels plane (malloc) of the source around the centre,
// edge samples repeated outside it. 0, or 1 (out null) when memory runs out.
std::int32_t CropPlaneClamped(const std::uint8_t* source, std::int32_t width, std::int32_t height,
                              std::uint8_t** out, std::int32_t outWidth, std::int32_t outHeight,
                              std::int32_t centreX, std::int32_t centreY, std::int32_t channels);

// Rotates a plane by the angle through an affine engine with managers of its own. 0, 1 (no
// managers), 2 (bad argument, before any engine object), -1 (engine objects or the run failed),
// -3 (no memory for the result). *out is malloc'd.
std::int32_t RotatePlaneThroughEngine(const std::uint8_t* samples, std::int32_t width,
                                      std::int32_t height, std::int16_t depth,
                                      std::int16_t channels, std::uint8_t** out,
                                      std::int32_t* outWidth, std::int32_t* outHeight,
                                      std::int16_t angle, const std::int16_t* background,
                                      std::int16_t interpolation);
// The same with the caller's managers (they stay the caller's).
std::int32_t RotatePlaneWithManagers(const EngineEnv& env, const std::uint8_t* samples,
                                     std::int32_t width, std::int32_t height, std::int16_t depth,
                                     std::int16_t channels, std::uint8_t** out,
                                     std::int32_t* outWidth, std::int32_t* outHeight,
                                     std::int16_t angle, const std::int16_t* background,
                                     std::int16_t interpolation);

// The patch (patch width x patch height, malloc) turned by angle about the centre and enlarged
// by scale. 0, or 1 on any failure.
std::int32_t CutRotatedPatch(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                             std::int16_t angle, double scale, std::int32_t centreX,
                             std::int32_t centreY, std::int32_t patchWidth,
                             std::int32_t patchHeight, std::uint8_t** patch);

// The geometry of a face's patch without cutting it.
struct FacePatchGeometry {
    double distance;
    double scale;
    double midpointX, midpointY;  // of the eye points, in pixel-centre terms
    std::int16_t angle;
    std::int32_t centreX;
    std::int32_t centreY;
};
FacePatchGeometry FacePatchGeometryOf(std::int32_t x0, std::int32_t y0, std::int32_t x1,
                                      std::int32_t y1, std::int16_t tilt);

// 0, or 1 when the eye points are closer than one pixel or the patch cannot be cut.
std::int32_t CutFacePatch(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                          std::uint8_t** patch, std::int32_t patchWidth, std::int32_t patchHeight,
                          std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                          double* scale, double* angle, std::int32_t* centreX,
                          std::int32_t* centreY, std::int16_t tilt);

}  // namespace irisweep
