/*
 * Runs the feature search once per face and grows the caller's own face list with the results.
 * Each face gets a freshly cut patch, and the scale, angle and centre returned by that cut are
 * what MapPatchPointToImage needs to undo it, so a face's points are mapped before the next patch
 * is cut.
 */
#include "face/feature_check.h"

#include <cstdlib>
#include <vector>

#include "face/face_patch.h"
#include "face/feature_select.h"

namespace irisweep {

void MapPatchPointToImage(t_FaceInfo* point, double scale, double angle, std::int32_t centreX,
                          std::int32_t centreY) {
    double x = (point->centreX - 100.5) / scale;
    double y = (point->centreY - 100.5) / scale;
    RotatePointAbout(0.0, 0.0, &x, &y, angle);
    // The cast cuts toward zero, so adding 0.5 rounds to the nearest pixel only while the sum is
    // not negative. With scale 0.5, no turn and centre 300, patch x 150 gives 99, then 399.5,
    // stored as 399.
    point->centreX = static_cast<std::int32_t>(x + 0.5 + centreX);
    point->centreY = static_cast<std::int32_t>(y + 0.5 + centreY);
}

std::int32_t CheckFaceFeatures(const std::uint8_t* image, std::int32_t width, std::int32_t height,
                               t_FaceInfo* faces, std::int32_t* count, std::int32_t capacity,
                               std::int32_t picks, std::int32_t secondPass) {
    // The count is frozen here because add_face_list grows the same list, and appended points must
    // not be searched as faces.
    const std::int32_t faceCount = *count;
    if (faceCount <= 0) return 0;
    std::vector<t_FaceInfo> points(kFeaturePointCapacity);
    std::int32_t failed = 0;
    for (std::int32_t f = 0; f < faceCount; ++f) {
        const t_FaceInfo face = faces[f];
        std::uint8_t* patch = nullptr;
        double scale = 0.0, angle = 0.0;
        std::int32_t cx = 0, cy = 0;
        if (CutFacePatch(image, width, height, &patch, kFeaturePatchSide, kFeaturePatchSide,
                         face.point1X, face.point1Y, face.point2X, face.point2Y, &scale, &angle,
                         &cx, &cy, face.tiltOrClass) != 0) {
            std::free(patch);
            return 1;
        }
        std::int32_t n = 0;
        if (FindFaceFeaturePoints(patch, kFeaturePatchSide, kFeaturePatchSide, points.data(), &n,
                                  kFeaturePointCapacity, face.number, picks, secondPass,
                                  face.tiltOrClass) != 0) {
            // A failed search costs only this face; the loop goes on with the next.
            ++failed;
            std::free(patch);
            continue;
        }
        for (std::int32_t j = 0; j < n; ++j) {
            MapPatchPointToImage(&points[j], scale, angle, cx, cy);
            points[j].number = face.number;
        }
        if (n != 0) add_face_list(points.data(), n, faces, count, capacity, 1.0);
        std::free(patch);
    }
    return failed;
}

std::int32_t CallCheckFaceFeatures(const std::uint8_t* image, std::int32_t width,
                                   std::int32_t height, t_FaceInfo* faces, std::int32_t* count,
                                   std::int32_t capacity, std::int32_t picks,
                                   std::int32_t secondPass) {
    return CheckFaceFeatures(image, width, height, faces, count, capacity, picks, secondPass);
}

}  // namespace irisweep
