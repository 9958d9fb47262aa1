/*
 * Rebuilds a negative frame's curves from stored values and renders the frame through them to
 * obtain its weight plane. BuildNegaExpCondProfile first lets the condition be checked and
 * clamped, then fills the condition profile and the frame tables, and renders last. The order
 * matters: the rendering reads both curve sets and the two compact groups, and BuildWeightPlane
 * reads the rendered image. Later failures leave the weight plane cleared, never half built.
 */
#include "Film/Numeric/film_exp_cond.h"

#include <cstring>

#include "Film/Numeric/film_frame_services.h"
#include "Film/Numeric/film_params.h"
#include "Film/Numeric/film_tone_curves.h"
#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_curves.h"
#include "setuprecords/setup_image.h"

namespace qoro {
namespace {

// The condition profile from the stored values alone.
void BuildConditionProfile(const ExpCondData& stored, int aimV, FilmToneProfile* profile) {
    SetFilmEndFromSlopes(stored.filmEndSlopes, stored.filmEndOffsets, &profile->filmEnd);
    double p0[3];
    // Stored gray offsets are centred on 512: a stored 512 gives an offset of 0, and 600 gives 88.
    for (int c = 0; c < 3; ++c) p0[c] = stored.grayOffsets[c] - 512.0;
    SetOffsetCurves(p0, &profile->grayBalance);
    // p0 is reused here because one density offset serves all three channels.
    for (double& v : p0) v = stored.densityOffset;
    SetOffsetCurves(p0, &profile->density);
    SetContrastCoefficients(aimV, stored.contrastLevel, &profile->contrast);
}

// The frame's FilmEnd tables for the changed condition and the stored green start shift.
SetupCode BuildFrameFilmEnd(const ExpCondition& condition, const FilmDensityRecord& density,
                            const std::uint8_t* negaRef, const ExpCondData& stored,
                            ChannelCurveSet* filmEnd) {
    // Leaving the tables out is a valid result, not an error: the types become kCurveNone and the
    // table contents are not touched.
    if (condition.selector != 0 || stored.filmEndShifts[1] == kNoFilmEndShift) {
        for (ChannelCurve& c : *filmEnd) c.type = kCurveNone;
        return kSetupOk;
    }
    const FilmEndSettings settings{
        condition.flagA != 0,   condition.flagB != 0,           condition.adjust1,
        condition.adjust2,      RefInt16(negaRef, kNegaRangeK), RefInt16(negaRef, kNegaStartLevel),
        stored.filmEndShifts[1]};
    return BuildShiftedFilmEnd(settings, density, negaRef + kNegaDefaultFilmEnd, filmEnd);
}

void BuildFrameCurves(const ExpCondData& stored, int aimV, FrameToneTables* tables) {
    double p0[3];
    // A level of 100 gives -233. The multiplication has to come first, since -233 / 100 on its own
    // is integer division and would give -2.
    for (int c = 0; c < 3; ++c) p0[c] = stored.grayBalanceLevels[c] * -233 / 100;
    SetOffsetCurves(p0, &tables->grayBalance);
    SetDensityCurves(aimV, tables);
    SetContrastTables(tables);
}

void ClearWeightPlane(ImagePlane8* plane) {
    // Takes the size from the plane itself, so width and height must already be the frame's. The
    // rows are treated as packed without gaps.
    std::memset(plane->data, 0, static_cast<std::size_t>(plane->width) * plane->height);
}

// The weight plane rebuilt from the rendered frame, or cleared.
SetupCode BuildWeightPlane(const ImageRgb16& rendered, const ExpCondData& stored,
                           ImagePlane8* weightPlane) {
    // Clearing first means that a zero faceStats[0] returns success with an all-zero plane.
    ClearWeightPlane(weightPlane);
    if (stored.faceStats[0] == 0) return kSetupOk;
    CFilmFrameServices& services = FilmFrameServices();
    // The null data pointer lets the release at the end tell whether there is a buffer to free,
    // even after a failed step.
    ImagePlaneF64 plane{nullptr, 0, 0};
    std::int16_t filter[3] = {0, 0, 0};
    SetupCode code = services.AllocFacePlane(*weightPlane, &plane, filter);
    if (code == kSetupOk) code = services.BuildFaceLocusPlane(rendered, stored.faceStats, &plane);
    if (code == kSetupOk) {
        // The first two filter values form the smoothing parameter and the third goes to the
        // smoother as it is. Smoothing runs on the double plane before the result is stored as
        // bytes.
        SmoothPlaneRecursive(SmoothingParameter(filter[0], filter[1]), filter[2], &plane);
        StorePlaneBytes(plane, weightPlane);
    } else {
        ClearWeightPlane(weightPlane);
    }
    if (plane.data) services.FreeFacePlane(&plane);
    return code;
}

}  // namespace

SetupCode BuildNegaExpCondProfile(const FilmFrameImage* frameImage, ExpCondition* condition,
                                  const FilmDensityRecord* frameDensity,
                                  const std::uint8_t* negaRef, const std::uint8_t* lensRef,
                                  const ExpCondData* paramOutput, NegaExpCondParts* record) {
    if (!frameImage || !condition || !frameDensity || !negaRef || !lensRef || !paramOutput ||
        !record || !record->frameTables.shading.plane || !record->weightPlane.data) {
        return kExpCondNullArgument;
    }
    // Must run before anything reads the condition, because it can change fields in place and the
    // steps below have to see the clamped values.
    if (const SetupCode code = CheckExposureSelect(condition); code != kSetupOk) {
        return code | kExpCondStep;
    }
    const ExpCondData& stored = *paramOutput;
    // The same aim level goes into the condition profile and the frame curves, which keeps the two
    // consistent.
    const int aimV = RefInt16(negaRef, kNegaAimLevel);
    FrameToneTables& tables = record->frameTables;
    BuildConditionProfile(stored, aimV, &record->conditionProfile);
    if (const SetupCode code =
            BuildFrameFilmEnd(*condition, *frameDensity, negaRef, stored, &tables.filmEnd);
        code != kSetupOk) {
        return code | kExpCondStep;
    }
    tables.shading.planeWidth = frameImage->width;
    tables.shading.planeHeight = frameImage->height;
    BuildLensShadingPlane(condition->unchecked2, lensRef, frameImage->radiusScale, &tables.shading);
    tables.shading.weight = stored.shading[2] * (stored.shading[0] * stored.shading[1]);
    // The flag survives only if it is already 1 and the condition's flagC is set; any other value
    // becomes 0.
    tables.shading.enabled = (tables.shading.enabled == 1 && condition->flagC != 0) ? 1 : 0;
    BuildFrameCurves(stored, aimV, &tables);
    for (ChannelCurve& c : record->furtherTables) c.type = kCurveNone;
    for (ChannelCoefSet* group : {&record->furtherCoefs, &record->dcmy, &record->contrastKey}) {
        for (CompactCurve& c : *group) c.type = kCurveNone;
    }

    // The size is set before the first path that can call ClearWeightPlane, which relies on it.
    record->weightPlane.width = frameImage->width;
    record->weightPlane.height = frameImage->height;
    ImageRgb16 rendered{};
    if (AllocImageRgb16(&rendered, frameImage->height, frameImage->width) != kSetupOk) {
        ClearWeightPlane(&record->weightPlane);
        return SetupCode{kSetupNoMemory} | kExpCondStep;
    }
    SetupCode code =
        FilmFrameServices().ApplyToneToFrame(*frameImage, tables, record->conditionProfile,
                                             record->dcmy, record->contrastKey, &rendered);
    if (code != kSetupOk) {
        ClearWeightPlane(&record->weightPlane);
        // The renderer's own code is replaced by 1, so callers see 0x7001 for any rendering
        // failure.
        code = 1;
    } else {
        code = BuildWeightPlane(rendered, stored, &record->weightPlane);
    }
    FreeImageRgb16(&rendered);
    return code == kSetupOk ? kSetupOk : code | kExpCondStep;
}

}  // namespace qoro
