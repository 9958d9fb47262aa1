// The scene features of a camera frame: 1,265 numbers, each about 0..1, describing how 23
// per-pixel quantities (channels, luminance, colour differences, chroma, hue closeness, and
// versions normalised by the brightest luminance) are distributed over the small 8-bit
// analysis image and where in the frame they sit. They are the only input of the light-source
// models (camera/light_source_confidence.h).
//
// Pure computation: the routine reads the image, takes its own work memory from KernelAlloc,
// writes the outputs and keeps nothing but, for each thread that calls it, one table (about a
// megabyte, held until the thread ends) of the hue bins of the colour differences it has met,
// which depend on the differences alone; calls for different images may run at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qoro {

inline constexpr int kSceneQuantities = 23;
inline constexpr int kSceneStatistics = 55;
inline constexpr int kSceneFeatureCount = kSceneQuantities * kSceneStatistics;  // 1,265

// Statistic m of quantity k at index 55 k + m; the light-source models address it 1-based.
using SceneFeatureVector = std::array<double, kSceneFeatureCount>;

enum SceneFeatureResult : std::int32_t {
    kSceneFeaturesOk = 0,
    kSceneFeaturesNoMemory = 2,
};

// Black-image status: -1 when the image's largest luminance is 0 (the normalised quantities
// are then computed with a largest luminance of 1.0), else 0.
enum SceneFeatureStatus : std::int32_t {
    kSceneOrdinary = 0,
    kSceneBlack = -1,
};

// image: width x height pixels of R, G, B bytes, rows top-down without padding; width and
// height at least 1. On success writes the 1,265 features, count = 1,265 and the status and
// returns 0; returns 2 when work memory cannot be had, writing none of the three (and holding
// no memory).
std::int32_t DscComputeSceneFeatures(const std::uint8_t* image, std::int32_t width,
                                     std::int32_t height, std::int32_t* count,
                                     std::span<double, kSceneFeatureCount> features,
                                     std::int32_t* status);

// The closeness of hue h to the reference r (degrees): exp(-d^2 / width^2) with d the signed
// angle between them in (-180, 180]; a width below 2.220446049250313e-16 is a step (1 when
// h and r coincide within that limit, else 0).
double HueCloseness(double hue, double reference, double width);

}  // namespace qoro
