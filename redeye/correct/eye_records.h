// Records of the correction core: the work plane and image that every step passes around, the
// plan of one eye's correction (EyeEditRecord, the contract between the planners, the gold-eye
// handling, the pupil extraction and the applier), the scene and skin statistics and the tone
// curves of the working colour space.
//
// Ownership: a plane or image owns its data (from malloc or calloc). The interface copies the
// records of the faces it keeps and frees the data of their four planes with FreeEditBuffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "irisweep/redeye_records.h"

namespace irisweep {

// A byte plane: width x height bytes, rows back to back. In masks 0 is outside and 1..255 a
// weight; binary masks hold 0 and 1 (or 0 and 255 where a step says so).
struct EyePlane {
    std::uint8_t* data;
    std::int32_t width;
    std::int32_t height;
};

// A colour image of 3 x width x height bytes: interleaved (three bytes a pixel, R, G, B unless
// stated otherwise; stride 3 x width) or, when planar is non-zero, three planes of
// width x height bytes one after the other (stride width).
struct EyeImage {
    std::uint8_t* data;
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
    std::int32_t planar;
    std::int32_t reserved;  // never set by the allocator; cleared on release
};

// Pixels of a width x height plane (sides are never negative).
inline std::size_t EyePixels(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

// Scene statistics, and under the name SkinInfo the skin statistics: per channel R, G, B the
// tone-curve value of the darkest level that more than a given share of the pixels does not
// reach, and the mean tone-curve value of all pixels.
struct SceneCharInfo {
    double dark[3];
    double mean[3];
};
using SkinInfo = SceneCharInfo;
static_assert(sizeof(SceneCharInfo) == 48);

// The plan for one eye. The caller allocates the array zero-filled, a pair per detection (the
// left eye's record first); size 0 marks an empty record, which the applier skips.
struct EyeEditRecord {
    std::int32_t size;     // pixels of the eye window (rect width x rect height)
    EyePlane mask;         // correction weight per window pixel, 0 = leave the pixel
    std::int32_t rect[4];  // window x, y, width, height in source-image pixels
    EyePlane sourceMask;   // the mask as it was just before the gold-eye step
    EyePlane brightPlane;  // gold-eye planes
    EyePlane redPlane;
    // Gold-eye measurements.
    std::int32_t goldCount;
    std::int32_t goldLevel;
    std::int32_t axisX;
    std::int32_t axisY;
    std::int32_t centerX;
    std::int32_t centerY;
    std::int32_t redCount;
    double axisSlope;
    double meanR;
    double meanG;
    double meanB;
    double meanY;
    std::int32_t weakenShift;
    std::uint8_t maxR;
    std::uint8_t maxG;
    std::uint8_t maxB;
    std::uint8_t maxY;
    double eyeColor[3];   // mean tone-curve R, G, B of the masked pixels (128 when none)
    double offset;        // luminance removed after the colour matrix
    std::int32_t catchX;  // catch-light point in source-image pixels
    std::int32_t catchY;
    std::int32_t maskCount;  // non-zero mask pixels after the last step that counted them
    double matrix[9];        // 3 x 3 colour matrix, row by row
    double faceScore;
    double eyeScore;
    std::int32_t goldFlag;      // 1: the applier runs the gold-eye colour change first
    std::int32_t eyeScoreFlag;  // 1 when the eye score (both eyes' scores) is at least 1.0
};

// The tone curves of the working colour space, R, G and B: monotone non-decreasing from 1 at
// input 0 to 255 at input 255. The inverse curves run from 0 to 255 and undo the forward ones
// to within 3, 2 and 3 levels. Both are generated (tools/make_eye_tone_curves.cpp).
enum EyeChannel { kEyeRed = 0, kEyeGreen = 1, kEyeBlue = 2 };
extern const std::uint8_t EyeToneCurves[3][256];
extern const std::uint8_t InverseToneCurves[3][256];

// Frees a plane's data when it is not null; always 0. The interface frees with it what the
// planners allocated.
std::int32_t FreeEditBuffer(void* buffer);

}  // namespace irisweep
