/*
 * Analyses one frame's scene and builds its tone tables by running the camera kernels in a fixed
 * order. The analysis makes a temporary 8-bit copy of the pixels for the light-source confidences
 * and the face search; the later kernels read the original image again. Intermediate values travel
 * through the scene result's slots and the six balance curves. The tone-table function then reads
 * that result together with curves the caller has scaled in between, so it has to run after the
 * analysis.
 */
#include "Dsc/dsc_drivers.h"

#include "camera/contrast_params.h"
#include "camera/density_shift.h"
#include "camera/face_region_stats.h"
#include "camera/light_source_confidence.h"
#include "camera/region_analysis.h"
#include "camera/scene_features.h"
#include "camera/tone_curve.h"
#include "camera/tone_tables.h"
#include "face/face_finding.h"
#include "kernel/ops/kernel_memory.h"
#include "setuprecords/setup_convert.h"
#include "setuprecords/setup_error.h"
#include "whitebalance/color_balance.h"

namespace qoro {
namespace {

// With coefficients 0, 1, 0, 0 the cubic reduces to y = x. The first coefficient is the offset,
// the part that balance and shift amounts go into.
constexpr CompactCurve kIdentityCurve = {kCurveCubic, {}, {0.0, 1.0, 0.0, 0.0}};

// The fraction is cut, not rounded: a confidence of 0.8567 gives 856.7 and is stored as 856.
std::int32_t Permille(double confidence) {
    return SaturatingTrunc<std::int32_t>(confidence * 1000);
}

// Holds both values outside the scene result until the two kernels have succeeded, so an early
// failure leaves the result's slots unwritten.
struct Confidences {
    double tungsten = 0.0;
    double sunlight = 0.0;
};

// Steps over the 8-bit copy: the features and both confidences. Returns the first non-zero
// kernel code, or 0.
std::int32_t LightSourceConfidences(const std::uint8_t* video, const DscImageRgb16& image,
                                    std::span<const LightSourceModel, 2> models, Confidences* out) {
    SceneFeatureVector features;
    std::int32_t count = 0;
    // Separate from the return code: a non-zero return ends the function here, while this status
    // goes on to both confidence kernels beside the features.
    std::int32_t status = 0;
    if (const std::int32_t r =
            DscComputeSceneFeatures(video, image.width, image.height, &count, features, &status))
        return r;
    const LightSourceModel& tungsten = models[0];
    if (const std::int32_t r =
            DscTungstenConfidence(features, status, tungsten, tungsten.curveX, tungsten.curveY,
                                  tungsten.curvePoints, &out->tungsten))
        return r;
    const LightSourceModel& sunlight = models[1];
    // Reached only when the tungsten kernel returned 0, so a 0 from here means that both
    // confidences are filled in.
    return DscSunlightConfidence(features, status, sunlight, sunlight.curveX, sunlight.curveY,
                                 sunlight.curvePoints, &out->sunlight);
}

}  // namespace

std::int32_t DscAnalyzeScene(const DscImageRgb16& image, const DscExifInfo& exif,
                             const DscExposureParams& exposure,
                             const DscWhiteBalanceModel& whiteBalance,
                             std::span<const LightSourceModel, 2> models,
                             std::span<CompactCurve, 6> curves, DscSceneResult* result) {
    // Done before the first check, so every return path leaves the caller with defined curves.
    for (CompactCurve& c : curves) c = kIdentityCurve;
    if (image.pixels == nullptr || image.width <= 0 || image.height <= 0) return kSetupNoImage;

    // Each factor is widened before multiplying. A 30000 x 30000 image needs 2,700,000,000
    // samples, which a 32-bit int cannot hold. The check above keeps negative sizes from turning
    // into huge unsigned ones.
    const std::size_t samples =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
    auto* video = static_cast<std::uint8_t*>(KernelAllocArray(samples, 1));
    if (video == nullptr) return kSetupNoMemory;
    const std::span<const std::uint8_t, kDensityCodes> to8 = Density12To8Table();
    for (std::size_t i = 0; i < samples; ++i) video[i] = to8[DensityIndex(image.pixels[i])];
    Confidences confidences;
    const std::int32_t failed = LightSourceConfidences(video, image, models, &confidences);
    if (failed != 0) {
        KernelFree(video);
        return failed;
    }

    // The face search reads the same 8-bit copy.
    FaceRectList faces{};
    DscFindFacesOnVideo(video, static_cast<std::uint32_t>(image.width),
                        static_cast<std::uint32_t>(image.height), &faces);
    // No later step reads the 8-bit copy; the face list found on it stays in use for the
    // statistics and the colour balance.
    KernelFree(video);
    DscFaceRegionStats(image, exif, faces, result);
    const std::int32_t regions = DscRegionAnalysis(image, exif, result);
    result->slot[dsc_slot::tungstenConfidence] = Permille(confidences.tungsten);
    result->slot[dsc_slot::sunlightConfidence] = Permille(confidences.sunlight);
    // Without region statistics there is nothing to balance or shift on.
    if (regions != 0) return 0;

    DscColorBalance(image, *result, whiteBalance, curves.subspan<3, 3>(), faces);
    // The scene result is an input of the shift calculation, so the two outputs go to locals and
    // enter their slots afterwards.
    std::int32_t classCode = 0;
    std::int32_t shift = 0;
    DscCalcDensityShift(*result, exposure, curves.first<3>(), &classCode, &shift);
    result->slot[dsc_slot::densityShift] = shift;
    result->slot[dsc_slot::exposureClassCode] = classCode;
    return 0;
}

std::int32_t DscBuildToneTables(const DscSceneResult& scene,
                                std::span<const CompactCurve, 6> scaled,
                                std::span<const CompactCurve, 3> user,
                                const DscToneSettings& settings, DscToneArea* tone,
                                DscContrastParams* contrast) {
    for (ChannelCurve& c : tone->contrast)
        for (int k = 0; k < kDensityCodes; ++k) c.table[k] = static_cast<std::int16_t>(k);
    // The order matters: the contrast parameters filled here feed both following calls, and the
    // contrast set written by the tone curve is the last input of the tone tables.
    DscCalcContrastParams(scene, scaled, user, contrast);
    DscBuildToneCurve(scene, *contrast, &tone->contrast);
    DscApplyToneTables(scene, *contrast, scaled, user, settings, &tone->lumivex2, &tone->lumivex,
                       tone->contrast);
    return 0;
}

}  // namespace qoro
