/*
 * Connects the engine's frame, snapshot and work-area records with the numeric film code. The two
 * drivers convert their inputs, run one numeric routine and, for the exposure condition, copy its
 * parts back into the work area. CNegaFrameServices works in the other direction: it offers the
 * engine's tone and face-plane routines through an object that is registered while static objects
 * are initialised.
 */
#include "Film/film_drivers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Controller/setup_face.h"
#include "Controller/setup_tone_frame.h"
#include "Film/Numeric/film_exp_cond.h"
#include "Film/Numeric/film_frame_analysis.h"

namespace qoro {

void ToToneBlock(const FrameToneTables& tables, FrameToneBlock* block) {
    block->underOver = tables.filmEnd;
    block->lens = tables.shading;
    block->blsl = tables.grayBalance;
    block->rangeAdj = tables.density;
    block->to10Table = tables.contrast;
}

SetupCode FilmAnalyzeFrameDriver(const NegaFrameImage* frame, const std::int32_t scan[3],
                                 const std::uint8_t* paramArea, FilmFrameAnalysis* analysis,
                                 ExpCondData* expCond, std::uint8_t* featureVector) {
    // A null frame cannot be converted, since KernelFrameImage takes a reference. It is passed on
    // as null so that AnalyzeFilmFrame chooses the return code.
    if (!frame) {
        return AnalyzeFilmFrame(nullptr, scan, paramArea, analysis, expCond,
                                reinterpret_cast<std::int8_t*>(featureVector));
    }
    const FilmFrameImage image = KernelFrameImage(*frame);
    return AnalyzeFilmFrame(&image, scan, paramArea, analysis, expCond,
                            reinterpret_cast<std::int8_t*>(featureVector));
}

namespace {

// The changed exposure condition in the snapshot: the option switches and values are the two
// FilmEnd gains, the grade switch the lens shading, the film key the kind, the grade values the
// lens key (second) and the further percentage (first).
ExpCondition ConditionOf(const ExpCondSnapshot& s) {
    // Members with no counterpart in the snapshot keep the initial value given by the braces.
    ExpCondition c{};
    c.flagA = s.option1On;
    c.flagB = s.option2On;
    c.flagC = s.gradeOn;
    c.selector = s.filmKey;
    c.adjust1 = s.option1Value;
    c.adjust2 = s.option2Value;
    c.unchecked2 = s.gradeValue2;
    c.adjust3 = s.gradeValue1;
    return c;
}

// The further curve group in the work area's driver space.
struct FurtherGroups {
    ChannelCurveSet tables;
    ChannelCoefSet coefs;
};
// The copy below fills driverWork exactly. This catches a change in size, but not two members
// changing places.
static_assert(sizeof(FurtherGroups) == sizeof(ExpCondWork::driverWork));

}  // namespace

SetupCode FilmExpCondDriver(const NegaFrameImage* frame, const ExpCondSnapshot* snapshot,
                            const FilmStructRecord* structRecord, const std::uint8_t* paramArea,
                            const std::uint8_t* lensRef, std::uint8_t* expCond, std::uint32_t size,
                            ExpCondWork* work) {
    // All pointers and the size are checked before anything is written, so a refusal here leaves
    // the work area unchanged.
    if (!frame || !snapshot || !structRecord || !paramArea || !lensRef || !expCond || !work ||
        size < sizeof(ExpCondData)) {
        return kExpCondNullArgument;
    }
    // The raw bytes are copied into a real ExpCondData object, which gives the builder correct
    // type and alignment. The caller's bytes are just read.
    auto stored = std::make_unique<ExpCondData>();
    std::memcpy(stored.get(), expCond, sizeof(ExpCondData));
    ExpCondition condition = ConditionOf(*snapshot);
    auto parts = std::make_unique<NegaExpCondParts>();
    // Must come before the build, because ToToneBlock later copies shading back over this same
    // lens.
    parts->frameTables.shading = work->tone.lens;  // the work area's own lens plane
    // The plane refers to the work area's mask instead of copying it; its width and height are
    // stored back after the build.
    parts->weightPlane = ImagePlane8{work->face.mask, work->face.width, work->face.height};
    const FilmFrameImage image = KernelFrameImage(*frame);
    const SetupCode code = BuildNegaExpCondProfile(&image, &condition, structRecord, paramArea,
                                                   lensRef, stored.get(), parts.get());
    // The copies from here on are made whatever the code says, so the caller must look at the
    // returned code before using the work area.
    ToToneBlock(parts->frameTables, &work->tone);
    work->profile = parts->conditionProfile;
    FurtherGroups further{parts->furtherTables, parts->furtherCoefs};
    std::memcpy(work->driverWork, &further, sizeof further);
    work->dcmy = parts->dcmy;
    work->contrastKey = parts->contrastKey;
    work->face.width = parts->weightPlane.width;
    work->face.height = parts->weightPlane.height;
    return code;
}

SetupCode CNegaFrameServices::ApplyToneToFrame(
    const FilmFrameImage& frame, const FrameToneTables& tables, const FilmToneProfile& profile,
    const ChannelCoefSet& dcmy, const ChannelCoefSet& contrastKey, ImageRgb16* work) {
    auto block = std::make_unique<FrameToneBlock>();
    ToToneBlock(tables, block.get());
    // The qualifier is needed: inside the class the plain name finds this method and hides the
    // free function.
    return qoro::ApplyToneToFrame(&frame, block.get(), &profile, &dcmy, &contrastKey, work);
}

SetupCode CNegaFrameServices::AllocFacePlane(const ImagePlane8& mask, ImagePlaneF64* plane,
                                             std::int16_t filter[3]) {
    // Just the mask's size is passed on; its pixels are not used here.
    FaceRecord record{};
    record.width = mask.width;
    record.height = mask.height;
    FacePlane made;
    const SetupCode code = qoro::AllocFacePlane(record, &made);
    // On failure neither plane nor filter has been written.
    if (code != kSetupOk) return code;
    *plane = made.plane;
    filter[0] = made.p;
    // With made.p at 8 the filter becomes 8, 7, 7. The plane now belongs to the caller, who gives
    // it back through FreeFacePlane.
    filter[1] = filter[2] = static_cast<std::int16_t>(made.p - 1);
    return kSetupOk;
}

SetupCode CNegaFrameServices::BuildFaceLocusPlane(const ImageRgb16& work,
                                                  const std::uint8_t* faceStats,
                                                  ImagePlaneF64* plane) {
    auto data = std::make_unique<ExpCondData>();
    // Copies the full size of the faceStats member, so the caller must supply at least that many
    // bytes. No other member is filled in.
    std::memcpy(data->faceStats, faceStats, sizeof data->faceStats);
    FacePlane target;
    target.plane = *plane;
    // The caller passes just the plane, so p is worked out again from the work image's height.
    target.p = static_cast<std::int16_t>(FacePlanePitch(work.height));
    return qoro::BuildFaceLocusPlane(work, LoadFaceStats(*data), &target);
}

void CNegaFrameServices::FreeFacePlane(ImagePlaneF64* plane) {
    FacePlane owned;
    owned.plane = *plane;
    qoro::FreeFacePlane(&owned);
    // Clears the caller's pointer as well, since the release above worked on a copy and would
    // leave this one pointing at freed memory.
    plane->data = nullptr;
}

namespace {

// Installed when the engine library loads, before any set-up can run.
CNegaFrameServices g_frameServices;
// The comma expression registers the object and then yields true, so the flag exists just to make
// the call run. Objects in one source file are initialised in order of definition, so
// g_frameServices must stay above it.
[[maybe_unused]] const bool g_frameServicesInstalled =
    (SetFilmFrameServices(&g_frameServices), true);

}  // namespace

}  // namespace qoro
