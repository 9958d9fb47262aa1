/*
 * Fills set-up records from a magnification, profile curves and fixed constants. The dotage
 * builder picks a table row and a curve by magnification, the curve composer folds a profile's
 * curve sets into one set, and the two unsharp-mask fillers write default masks, powers and
 * curves. The public functions do not call one another and keep no state between calls; they write
 * only into records the caller owns.
 */
#include "Struct/struct_numeric.h"

#include <cstring>
#include <initializer_list>

#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

// Magnifications are integers in steps of 1/10000, so 25000 stands for 2.5.
constexpr int kMagnificationUnit = 10000;

// A null name counts as not negative, and the test comes first because strcmp needs valid strings.
// The match is exact and case-sensitive.
bool IsNegativeFilmClass(const char* className) {
    return className != nullptr &&
           (std::strcmp(className, "Scnrng") == 0 || std::strcmp(className, "Scnrbw") == 0);
}

// Entries past the new size keep their old contents, so readers must go by size. Nothing checks
// the length: the list must fit the coefficients array.
void SetMask(UsmMask& mask, std::initializer_list<std::int32_t> coefficients) {
    mask.size = static_cast<std::int32_t>(coefficients.size());
    int i = 0;
    for (std::int32_t c : coefficients) mask.coefficients[i++] = c;
}

void SetCurve(UsmCurve& curve, std::initializer_list<UsmPoint> points) {
    curve.count = static_cast<std::int32_t>(points.size());
    int i = 0;
    for (const UsmPoint& p : points) {
        curve.points[i].x = p.x;
        curve.points[i].y = p.y;
        ++i;
    }
}

// The comparison is strict, so a magnification of exactly 10000 still gets 2.275.
float HighPower(std::uint32_t magnification) {
    return magnification > kMagnificationUnit ? 3.25f : 2.275f;
}

const std::initializer_list<UsmPoint> kFlatCurve = {{0.0, 1.0}, {1.0, 1.0}};

}  // namespace

SetupCode BuildDotageParams(const MagnificationRecord* magnification, const DotageTable* table,
                            const DotageLuts* luts, const std::int32_t* enable,
                            DotageParams* output) {
    if (!magnification || !table || !luts || !enable || !output) return kDotageMissing;
    // This runs before the enable test, so a bad magnification is refused even when the record is
    // disabled.
    const SetupCode check = CheckPositiveCount(PositiveCount{magnification->magnification});
    if (check != kSetupOk) return check | kDotagePrefix;
    if (*enable == 0) {
        std::memset(static_cast<void*>(output), 0, sizeof *output);
        return kSetupOk;
    }
    int m = magnification->magnification / kMagnificationUnit;
    // The clamp bounds both lookups below: 300000 gives 30, which becomes 23, so entry stays
    // within 0 to 47 and m / 6 within 0 to 3.
    if (m > 23) m = 23;
    // The table holds two runs of 24 entries; a nonzero selector takes the second, so m = 2 reads
    // entry 26.
    const int entry = magnification->selector == 0 ? m : m + 24;
    const std::int8_t* e = table->entries[entry];
    output->level.kind = 1;
    output->level.level = e[0];
    // Signed bytes scale to -1.0 up to 127/128, so -64 becomes -0.5. The bytes are not stored in
    // sequence: e[4] goes to r[1], ahead of e[2] and e[3].
    output->level.r[0] = e[1] / 128.0;  // a
    output->level.r[1] = e[4] / 128.0;  // d
    output->level.r[2] = e[2] / 128.0;  // b
    output->level.r[3] = e[3] / 128.0;  // c
    output->table.type = 2;
    // Six magnification steps share one curve: m = 5 uses curve 0, m = 6 uses curve 1.
    std::memcpy(output->table.table, luts->tables[m / 6], sizeof output->table.table);
    return kSetupOk;
}

// A null className or levels is accepted and only skips the level correction. levels is read and
// written in place, so a second call on the same array subtracts the offsets again.
SetupCode ComposeFilmCurveSet(const char* className, const FilmProfileCurves* curves,
                              ChannelCurveSet* output, std::int32_t* levels) {
    if (!curves || !output) return kSetupNoImage;
    std::memset(static_cast<void*>(output->data()), 0, sizeof *output);
    // The sets are passed as untyped pointers, so each layout tag must match the type of the set
    // beside it.
    const struct {
        const void* set;
        int layout;
    } steps[] = {
        {&curves->filmEnd, kChannelSource},      {&curves->grayBalance, kCompactSource},
        {&curves->underOver, kChannelSource},    {&curves->density, kCompactSource},
        {&curves->blsl, kCompactSource},         {&curves->dcmy, kCompactSource},
        {&curves->contrast, kCompactSource},     {&curves->contrastKey, kCompactSource},
        {&curves->rtnUnderOver, kChannelSource}, {&curves->rangeAdj, kCompactSource},
        {&curves->to10Table, kChannelSource},
    };
    for (const auto& step : steps) ComposeCurveSets(output, step.set, step.layout);
    if (levels && IsNegativeFilmClass(className)) {
        for (int c = 0; c < 3; ++c) {
            // The offsets come from the user's profile: any double.
            levels[c] = SaturatingTrunc<std::int32_t>(static_cast<double>(levels[c]) -
                                                      curves->dcmy[c].p[0]);
        }
    }
    return kSetupOk;
}

// Only the magnification affects the result; the unnamed pointers are ignored. record must not be
// null.
SetupCode FillYUsmDoubleDefaults(std::uint32_t magnification, const void*, const void*, const void*,
                                 const void*, const void*, UsmDoubleParams* record) {
    // Both masks are symmetric and sum to 128.
    SetMask(record->maskL, {1, 3, 8, 15, 23, 28, 23, 15, 8, 3, 1});
    SetMask(record->maskML, {32, 64, 32});
    record->mPower = 1.0f;
    SetCurve(record->mCurve1, kFlatCurve);
    SetCurve(record->mCurve2,
             {{-1.0, 1.0}, {-0.06, 1.0}, {-0.021, 0.5}, {0.021, 0.5}, {0.06, 1.0}, {1.0, 1.0}});
    const float power = HighPower(magnification);
    record->hPower = power;
    SetCurve(record->hCurve1, kFlatCurve);
    // The inner points of hCurve2 take this value, so multiplied by hPower they give 1: about
    // 0.308 for 3.25 and 0.44 for 2.275.
    const double inverse = 1.0 / power;
    SetCurve(record->hCurve2, {{-1.0, 1.0},
                               {-0.059, 1.0},
                               {-0.022, inverse},
                               {0.022, inverse},
                               {0.059, 1.0},
                               {1.0, 1.0}});
    return kSetupOk;
}

SetupCode FillYUsmDefaults(std::uint32_t magnification, const void*, const void*, const void*,
                           const void*, const void*, UsmParams* record) {
    SetMask(record->mask, {32, 64, 32});
    record->power = HighPower(magnification);
    SetCurve(record->curve1, kFlatCurve);
    // The same breakpoints as hCurve2 above, but the inner span between -0.022 and 0.022 is 0
    // instead of the inverse power.
    SetCurve(record->curve2,
             {{-1.0, 1.0}, {-0.059, 1.0}, {-0.022, 0.0}, {0.022, 0.0}, {0.059, 1.0}, {1.0, 1.0}});
    return kSetupOk;
}

}  // namespace qoro
