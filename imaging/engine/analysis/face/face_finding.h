// Face finding for the set-up analysis. DscFindFaces (the 12-bit analysis image of a camera
// frame) and FilmFindFaces (the 8-bit positive of a film frame) build a coarse skin-colour mask,
// clean it (erosion of radius 2, then dilation of radius 8) and hand the image, the mask and
// their detector order to FindFaces, which brings the shorter side to the target size, takes the
// luminance, runs the detector and writes the confirmed faces into the caller's FaceRectList.
//
// Every call sets faces->count to 0 first and writes only the first count entries. The result
// is 0, or 17 (kSetupNoMemory) when the search could not be run to its end (memory short, the
// resampler failing, a malformed detector order): count is then 0 and nothing stays allocated.
// The finders may run on several threads at once; they use the face models in use when they
// start (face/face_models.h).
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/dsc_records.h"

namespace qoro {

// The camera and film detector orders (255 ends a list early; at most 12 codes are read). The
// camera order never tries a face upside down.
std::span<const std::uint8_t, 12> CameraDetectorOrder();
std::span<const std::uint8_t, 12> FilmDetectorOrder();

inline constexpr std::int32_t kCameraTargetSize = 416;

// The skin mask grid of an image: one cell for every step x step pixels, sampling the pixel at
// (c x step, r x step); step = max(1, trunc(min(width, height) / 60.0)), cols = (width - 1) /
// step, rows = (height - 1) / step.
struct SkinGrid {
    std::int32_t step, cols, rows;
};
SkinGrid SkinMaskGrid(std::int32_t width, std::int32_t height);

// The skin tests of one 8-bit pixel: 1 skin, 0 not.
std::uint8_t CameraSkinTest(int r, int g, int b);
std::uint8_t FilmSkinTest(int r, int g, int b);

// The detection size: shorter side exactly T, the other trunc(x T / shorter + 0.5) (a square goes
// by the width), and the image scale trunc(1024 s). False when a side or T is not positive or
// the image scale does not fit 1..32,767.
struct DetectionSize {
    std::int32_t width, height;
    std::int16_t imageScale;
};
bool CalcDetectionSize(std::int32_t width, std::int32_t height, std::int32_t targetSize,
                       DetectionSize* out);

// rgb: width x height pixels of three 12-bit samples, rows top-down. A shorter side under 32
// finds nothing at once.
std::int32_t DscFindFaces(const std::uint16_t* rgb, std::uint32_t width, std::uint32_t height,
                          FaceRectList* faces);
// DscFindFaces on the image's 8-bit copy (Density12To8 of every sample), for a caller that
// holds it already; the same faces and result.
std::int32_t DscFindFacesOnVideo(const std::uint8_t* video, std::uint32_t width,
                                 std::uint32_t height, FaceRectList* faces);
// rgb: 8-bit R, G, B triples. A target size that is not positive, or that the image scale
// cannot hold, finds nothing without a search.
std::int32_t FilmFindFaces(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                           FaceRectList* faces, std::int32_t targetSize);

// The shared core over packed 8-bit RGB rows and a cleaned mask of cols x rows cells (cols or
// rows 0: no mask). Face centres are in pixels of this image, moved a sixth of the face size
// towards the top of the head; sizes are 20480 / scale; at most 20 faces, in detection order.
std::int32_t FindFaces(const std::uint8_t* rgb, std::int32_t width, std::int32_t height,
                       std::int32_t targetSize, const std::uint8_t* order,
                       const std::uint8_t* skinMask, std::int32_t cols, std::int32_t rows,
                       FaceRectList* faces);

}  // namespace qoro
