// Feature point selection: from the detector's many candidate points per feature class to a
// small, geometrically consistent set. Points are t_FaceInfo records in patch pixels of the
// 200 x 200 face patch: centre = the point, tiltOrClass = the feature class, score = the cascade
// score, further = the support.
//
// Position maps are 100 x 100 bytes, one byte per 2 x 2 patch pixels. M(b, a) is where class b
// occurs (b = a), or where it occurs relative to class a placed at a's anchor. A map index outside
// 0..99 (a negative centre, a profile point with y of 180 or more) reads as 0: off the map, no
// support, no cell. Without maps (none installed, none in the model file) every point is off its
// map.
#pragma once

#include <cstdint>

#include "irisweep/irisweep_faces.h"

namespace irisweep {

constexpr std::int32_t kFrontalMapBlock = 180480;  // 18 maps of 10,000 bytes, then 480 unused
constexpr std::int32_t kProfileMapBlock = 70000;
constexpr std::int32_t kMapBytes = 10000;
constexpr std::size_t kFrontalMapTableBytes = 18u * kFrontalMapBlock;
constexpr std::size_t kProfileMapTableBytes = 7u * kProfileMapBlock;

struct FeaturePositionMaps {
    const std::uint8_t* frontal;  // kFrontalMapTableBytes
    const std::uint8_t* minus45;  // kProfileMapTableBytes
    const std::uint8_t* plus45;   // kProfileMapTableBytes
};

// The maps in use: the installed ones, else those of the model file (feature_models.h), else
// none. The caller keeps them alive; nullptr goes back to the file's.
const FeaturePositionMaps& GetFeaturePositionMaps();
void SetFeaturePositionMaps(const FeaturePositionMaps* maps);

struct MapCell {
    std::int32_t column, row;
};
// Anchor offsets by class index (tilt 0: 18; tilts -45 and 45: 7).
const MapCell* FeatureAnchors(std::int16_t tilt);
// W(b, a) by class indexes.
double FeatureSupportWeight(std::int16_t tilt, std::int32_t b, std::int32_t a);

std::int32_t IsOffPositionMap(const t_FaceInfo* point, std::int16_t tilt);
void SelectTopPerClass(t_FaceInfo* points, std::int32_t* count, std::int32_t picks,
                       std::int16_t tilt);
std::int32_t ScoreFeatureSupport(t_FaceInfo* points, std::int32_t* count, std::int32_t picks,
                                 std::int32_t threshold, std::int16_t tilt);
void KeepNearBestSupported(t_FaceInfo* points, std::int32_t* count, std::int32_t picks,
                           std::int32_t threshold, std::int16_t tilt);
// 0, or 1 when the work grid cannot be allocated (points unchanged).
std::int32_t CompleteMissingClasses(t_FaceInfo* points, std::int32_t* count, std::int32_t capacity,
                                    std::int16_t tilt);

// Appends n points to a list as a whole: positions trunc(v / divisor + 0.5), the other fields
// copied. 0, or 1 with "Error! in add_face_list\n" on standard output when they do not all fit.
std::int32_t add_face_list(const t_FaceInfo* source, std::int32_t n, t_FaceInfo* destination,
                           std::int32_t* count, std::int32_t capacity, double divisor);

// The whole feature search of one patch: detection, the best five per class, support, the
// caller's picks per class and the completion of missing classes. faceNumber is not used.
std::int32_t FindFaceFeaturePoints(const std::uint8_t* patch, std::int32_t width,
                                   std::int32_t height, t_FaceInfo* points, std::int32_t* count,
                                   std::int32_t capacity, std::int32_t faceNumber,
                                   std::int32_t picks, std::int32_t secondPass, std::int16_t tilt);

}  // namespace irisweep
