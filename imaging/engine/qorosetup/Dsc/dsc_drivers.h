// The numeric drivers of the camera set-up: the scene analysis of one frame and the tone
// tables built from it. They fix the order of the analysis kernels, what each is given and
// what becomes of its results; the kernels themselves live in the engine's scene analysis.
//
// Both run on the caller's thread over records the caller owns and keep nothing between calls;
// calls for different frames may run at once, apart from face finding, which holds the face
// models it started with.
#pragma once

#include <cstdint>
#include <span>

#include "setuprecords/dsc_records.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_image.h"
#include "whitebalance/awb_model.h"

namespace qoro {

// The scene analysis of one frame. Resets the six balance curves (DENSITY R, G, B, then
// GRAY_BALANCE R, G, B) to the identity {type 1; 0.0, 1.0, 0.0, 0.0}, makes an 8-bit copy of
// the image through the density-to-video table, computes the scene features and the tungsten
// and sunlight confidences (models[0] tungsten, models[1] sunlight), frees the copy, finds the
// faces and fills the face and region statistics of the scene result. The confidences are
// stored x 1,000 truncated toward zero in every case that gets that far; when the region
// analysis succeeds the colour balance writes the GRAY_BALANCE offsets and the density shift
// the DENSITY offsets, the final shift and the exposure class code.
//
// Returns 0 when the analysis ran through (a failed region analysis included: the balance
// curves then stay at the identity). When it ends before the statistics it returns the code
// of what failed, leaving the curves at the identity and the scene result as it was: 17 when
// the copy cannot be allocated, 33 for an image without pixels, 2 when the features cannot get
// their work memory, or a confidence kernel's own non-zero code.
std::int32_t DscAnalyzeScene(const DscImageRgb16& image, const DscExifInfo& exif,
                             const DscExposureParams& exposure,
                             const DscWhiteBalanceModel& whiteBalance,
                             std::span<const LightSourceModel, 2> models,
                             std::span<CompactCurve, 6> curves, DscSceneResult* result);

// The frame's tone tables from its scene result: resets the three tables of the tone block's
// contrast set to the identity (types and coefficients untouched), then computes the contrast
// parameters, the tone curve into the contrast set, and set B and set A of the tone block.
// scaled: the six balance curves as the controller scaled them; user: the user's density and
// colour adjustment (three type-0 identity records after a fresh analysis). The output
// depends only on the inputs. Returns 0.
std::int32_t DscBuildToneTables(const DscSceneResult& scene,
                                std::span<const CompactCurve, 6> scaled,
                                std::span<const CompactCurve, 3> user,
                                const DscToneSettings& settings, DscToneArea* tone,
                                DscContrastParams* contrast);

}  // namespace qoro
