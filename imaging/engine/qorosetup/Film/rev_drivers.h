// The reversal tone profile and exposure-condition profile in the driver table's forms
// (revCalcToneProfile, revCalcExpCond): the controller's records turned into the numerics'
// records. The frame tables go to and from the controller's tone block as for negatives
// (FilmEnd -> UNDER_OVER, the lens shading -> the lens record, gray balance -> BLSL, density ->
// RANGE_ADJ, contrast -> 12TO10_1DTBL); the reference profile is the controller's tone profile
// (FILM_END, DENSITY, CONTRAST); the tone result is the frame's feature block, which the
// reversal corrections read; the density coefficients are the 96-byte exposure block.
// Whoever installs them links the film set-up objects (LumaforgeSetupFilm,
// LumaforgeAnalysisFilm, LumaforgeAnalysis).
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "Film/Numeric/rev_tone_driver.h"
#include "Film/film_drivers.h"
#include "Film/film_tone_adapter.h"
#include "Film/rev_records.h"

namespace qoro {

namespace rev_adapter {

// The parameter area the controller reads is the reference parameters the numerics read.
static_assert(kReversalRefParamBytes == kRevRefParamBytes);
static_assert(kRevReferenceArea == rev_ref::kModelBlock &&
              kRevReferenceAreaBytes == rev_ref::kModelBlockBytes);
static_assert(kRevTailRegion == rev_ref::kLimitBlock &&
              kRevTailRegionBytes == rev_ref::kLimitBlockBytes);

// The feature block's fields that the corrections read are where the numerics write them.
static_assert(offsetof(RevToneResult, head) == kRevFeatureValues &&
              offsetof(RevToneResult, selector) == kRevSelector &&
              sizeof(RevToneResult::selector) == 2 &&
              offsetof(RevToneResult, offsetSwitch) == kRevOffsetSwitch &&
              sizeof(RevToneResult::offsetSwitch) == 2 &&
              offsetof(RevToneResult, modelBlock) == kRevFeatureArea &&
              offsetof(RevToneResult, limitBlock) == kRevFeatureTail);

// The snapshot's first bytes hold the exposure condition in the numerics' order: the checked
// selection, three words not read (the film adjustments 0..2) and the gray base values.
static_assert(offsetof(RevExpCondSnapshot, filmKey) == offsetof(ExpCondition, selector) &&
              offsetof(RevExpCondSnapshot, option1Value) == offsetof(ExpCondition, adjust1) &&
              offsetof(RevExpCondSnapshot, option2Value) == offsetof(ExpCondition, adjust2) &&
              offsetof(RevExpCondSnapshot, reserved) == offsetof(ExpCondition, unchecked2) &&
              offsetof(RevExpCondSnapshot, gradeValue1) == offsetof(ExpCondition, adjust3) &&
              offsetof(RevExpCondSnapshot, filmAdjust) == offsetof(RevExpCondition, unread) &&
              offsetof(RevExpCondSnapshot, adjust) == offsetof(RevExpCondition, grayBase));

inline RevExpCondition Condition(const RevExpCondSnapshot& s) {
    RevExpCondition c{};
    c.select.flagA = s.option1On;
    c.select.flagB = s.option2On;
    c.select.flagC = s.gradeOn;
    c.select.selector = s.filmKey;
    c.select.adjust1 = s.option1Value;
    c.select.adjust2 = s.option2Value;
    c.select.unchecked2 = s.reserved;
    c.select.adjust3 = s.gradeValue1;
    for (int i = 0; i < 3; ++i) {
        c.unread[i] = s.filmAdjust[i];
        c.grayBase[i] = s.adjust[i];
    }
    return c;
}

inline FrameToneTables ToTables(const FrameToneBlock& block) {
    return FrameToneTables{block.underOver, block.lens, block.blsl, block.rangeAdj,
                           block.to10Table};
}

}  // namespace rev_adapter

// revCalcToneProfile: CalcRevToneProfile of the frame (the film key as the kind, the
// adjustments 6..8 as the gray base values); the structure record is not read.
inline SetupCode RevCalcToneProfileDriver(const NegaFrameImage* frame,
                                          const NegaFrameCondition* condition,
                                          const FilmStructRecord* structRecord,
                                          const FrameSet* list, const std::uint8_t* paramArea,
                                          FrameToneBlock* tone, FilmToneProfile* profile,
                                          RevFeatureBlock* features, RevExpCondData* expCond) {
    if (!frame || !condition || !structRecord || !tone) {
        return CalcRevToneProfile(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
    }
    const FilmFrameImage image = KernelFrameImage(*frame);
    const ToneCondition toneCondition = film_tone_adapter::Condition(*condition);
    auto tables = std::make_unique<FrameToneTables>(rev_adapter::ToTables(*tone));
    const SetupCode code = CalcRevToneProfile(&image, &toneCondition, list, paramArea, tables.get(),
                                              profile, features, expCond);
    ToToneBlock(*tables, tone);
    return code;
}

// revCalcExpCond: BuildRevExpCondProfile from the caller's density coefficients (the exposure
// block, read only) and the snapshot's condition into the work area's tone block (keeping its
// lens plane), tone profile, DCMY and CONTRAST_KEY sets; the frame's feature block is
// rewritten. The frame image is not read. Nothing is written on failure.
inline SetupCode RevCalcExpCondDriver(const NegaFrameImage* frame,
                                      const RevExpCondSnapshot* snapshot,
                                      const std::uint8_t* paramArea, std::uint8_t* expCond,
                                      RevFeatureBlock* features, RevExpCondWork* work) {
    if (!frame || !snapshot || !expCond || !work) {
        return BuildRevExpCondProfile(nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    auto stored = std::make_unique<RevExpCondData>();
    std::memcpy(stored.get(), expCond, sizeof(RevExpCondData));
    RevExpCondition condition = rev_adapter::Condition(*snapshot);
    auto parts = std::make_unique<RevExpCondParts>();
    parts->frameTables = rev_adapter::ToTables(work->tone);
    parts->conditionProfile = work->profile;
    parts->dcmy = work->dcmy;
    parts->contrastKey = work->contrastKey;
    const SetupCode code =
        BuildRevExpCondProfile(stored.get(), &condition, paramArea, features, parts.get());
    if (code != kSetupOk) return code;
    ToToneBlock(parts->frameTables, &work->tone);
    work->profile = parts->conditionProfile;
    work->dcmy = parts->dcmy;
    work->contrastKey = parts->contrastKey;
    return code;
}

}  // namespace qoro
