/*
 * Turns the packed reference parameters and, for kinds 0 and 1, pixels around the frame's centre
 * into the curves of a reversal frame. CalcRevToneProfile writes the fixed curves first, then
 * measures the density curve and hands its coefficients out in paramOutput. BuildRevExpCondProfile
 * takes such coefficients back and writes the same fixed curves through the same helpers, without
 * pixels. ComposeCurves stands apart and joins two curves. A curve's type word says whether its
 * table or its coefficients count.
 */
#include "Film/Numeric/rev_tone_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Film/Numeric/film_params.h"
#include "film/rev_tone_curve.h"
#include "setuprecords/setup_checks.h"
#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

double RoundHalfAway(double v) {
    return v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
}

std::int16_t RoundToInt16(double v) {
    return SaturatingTrunc<std::int16_t>(RoundHalfAway(v));
}

// Selector of the reference tables: 1 for kind 0, 0 for kinds 1 and 2.
int Selector(int kind) {
    return kind == 0 ? 1 : 0;
}

// A stored value of zero or less selects a default, so the result is above zero and can serve as a
// divisor. A stored 15000 gives 1.5.
double Gamma(const std::uint8_t* ref, int s) {
    const std::int32_t raw = RefInt32(ref, rev_ref::kGamma, s);
    return raw > 0 ? raw / 10000.0 : (s == 1 ? 4.0 : 1.5);
}
double Scale(const std::uint8_t* ref, int s) {
    const std::int32_t raw = RefInt32(ref, rev_ref::kScale, s);
    return raw > 0 ? raw / 10000.0 : (s == 1 ? 460.8 : 768.0);
}
// The characteristic entry: the low 16 bits of its int32, signed.
std::int16_t Characteristic(const std::uint8_t* ref, int s, int i) {
    // Entries are four bytes apart although two are read, hence the factor 4; selector 1 starts at
    // 65592 + 4 x 4096 = 81976.
    return RefInt16(
        ref, rev_ref::kCharacteristic + 4 * (kDensityCodes * static_cast<std::size_t>(s) + i));
}

void SetCubic(CompactCurve* curve, double p0, double p1, double p2, double p3) {
    curve->type = kCurveCubic;
    curve->p[0] = p0;
    curve->p[1] = p1;
    curve->p[2] = p2;
    curve->p[3] = p3;
}

// The two blocks copied into the tone result, and its selector word.
void CopyReferenceBlocks(const std::uint8_t* ref, int s, RevToneResult* result) {
    std::memcpy(result->modelBlock, ref + rev_ref::kModelBlock, rev_ref::kModelBlockBytes);
    std::memcpy(result->limitBlock, ref + rev_ref::kLimitBlock, rev_ref::kLimitBlockBytes);
    result->selector = static_cast<std::int16_t>(s);
}

void SetReferenceTables(const std::uint8_t* ref, ChannelCurveSet* curves) {
    for (int ch = 0; ch < 3; ++ch) {
        (*curves)[ch].type = kCurveTable;
        for (int i = 0; i < kDensityCodes; ++i)
            (*curves)[ch].table[i] =
                RefInt16(ref, rev_ref::kReferenceFilmEnd, kDensityCodes * ch + i);
    }
}

// The frame's FilmEnd tables: characteristic / gamma, rounded half away from zero.
void SetFrameFilmEnd(const std::uint8_t* ref, int s, ChannelCurveSet* curves) {
    const double gamma = Gamma(ref, s);
    for (int ch = 0; ch < 3; ++ch) {
        (*curves)[ch].type = kCurveTable;
        for (int i = 0; i < kDensityCodes; ++i)
            (*curves)[ch].table[i] = RoundToInt16(Characteristic(ref, s, i) / gamma);
    }
}

// The slope stays 1, so each curve is a pure offset. The quotient is truncated, not rounded: a
// base of 1000 gives 2226.18 and then 2226.
void SetGrayBalance(const std::int16_t grayBase[3], ChannelCoefSet* curves) {
    for (int ch = 0; ch < 3; ++ch)
        SetCubic(&(*curves)[ch], std::trunc(grayBase[ch] * 10000.0 / 4492.0), 1.0, 0.0, 0.0);
}

void SetFrameDensity(ChannelCoefSet* curves) {
    for (CompactCurve& curve : *curves) SetCubic(&curve, 128.0, 1.0 / 3.0, 0.0, 0.0);
}

// The 12 -> 10 contrast tables: min(i, n) with n = min(contrast limit, 1023).
void SetContrastTables(const std::uint8_t* ref, ChannelCurveSet* curves) {
    // With a limit of 900, code 500 stays 500 and code 4000 becomes 900. A negative limit fills
    // the whole table.
    const std::int32_t n = std::min(RefInt32(ref, rev_ref::kLimitBlock), 1023);
    for (ChannelCurve& curve : *curves) {
        curve.type = kCurveTable;
        for (int i = 0; i < kDensityCodes; ++i)
            curve.table[i] = static_cast<std::int16_t>(std::clamp(std::min(i, n), -32768, 32767));
    }
}

// Only the type changes; old entries or coefficients stay in memory, so a reader must test the
// type first.
template <typename Set>
void ClearTypes(Set* set) {
    for (auto& curve : *set) curve.type = kCurveNone;
}

std::int32_t EvenTowardZero(std::int32_t v) {
    return v - v % 2;
}

// The window of the frame around its centre, w x h pixels, top-left limited to 0..2^29; false
// when it does not fit in the frame.
bool CentreCorner(const FilmFrameImage& frame, std::int64_t w, std::int64_t h, std::int64_t* x,
                  std::int64_t* y) {
    constexpr std::int64_t kCornerLimit = std::int64_t{1} << 29;
    *x = std::clamp<std::int64_t>(frame.width / 2 - w / 2, 0, kCornerLimit);
    *y = std::clamp<std::int64_t>(frame.height / 2 - h / 2, 0, kCornerLimit);
    // A window larger than the frame has its corner held at 0 and fails here. Width 1001 with w =
    // 900 gives corner 50 and right edge 950, which fits.
    return frame.pixels && *x + w <= frame.width && *y + h <= frame.height;
}

}  // namespace

// The conjugate of P by the measurement's affine map: Q(y) = h + c P((y - h) / c), h = o / g;
// the identity when g or c is 0.
void ConjugateRevDensityCurve(const double p[4], double g, double c, double o, double out[4]) {
    if (g == 0.0 || c == 0.0) {
        out[0] = 0.0;
        out[1] = 1.0;
        out[2] = out[3] = 0.0;
        return;
    }
    // Expanding the formula by powers of y gives the four lines below. With g = 2, c = 2 and o =
    // 200, h is 100, and P = 5 + x becomes 10 + y: the constant scales by c and the slope stays.
    const double h = o / g;
    out[0] = h + c * p[0] - p[1] * h + p[2] * h * h / c - p[3] * h * h * h / (c * c);
    out[1] = p[1] - 2.0 * p[2] * h / c + 3.0 * p[3] * h * h / (c * c);
    out[2] = p[2] / c - 3.0 * p[3] * h / (c * c);
    out[3] = p[3] / (c * c);
}

bool PlanRevCentreSampling(int windowWidth, int windowHeight, RevCentreSampling* plan) {
    const std::int32_t vw =
        EvenTowardZero(static_cast<std::int32_t>(RoundHalfAway(windowWidth * 0.9)));
    const std::int32_t xh =
        EvenTowardZero(static_cast<std::int32_t>(RoundHalfAway(windowHeight * 0.9)));
    *plan = {vw, xh, vw, xh, vw, xh, 1.0};
    if (vw < 10 || xh < 10) return false;
    if (vw <= 200 && xh <= 200) return true;
    // One factor for both sides keeps the shape and brings the area to about 40000 pixels. A 1001
    // x 600 window gives 900 x 540, f = 0.2869 and an output of 258 x 154.
    const double f = std::sqrt(40000.0 / (static_cast<double>(vw) * xh));
    plan->factor = f;
    plan->outWidth = static_cast<std::int64_t>(vw * f);
    plan->outHeight = static_cast<std::int64_t>(xh * f);
    // A long thin window can pass the first size test and fail this one: 9000 x 20 has f = 0.471,
    // and 20 f truncates to 9.
    if (plan->outWidth < 10 || plan->outHeight < 10 || !(f > 0.000001)) return false;
    // Worked back from the truncated output, the source can be a little smaller than the planned
    // window: 258 / 0.2869 gives 899, not 900.
    plan->sourceWidth = static_cast<std::int64_t>(RoundHalfAway(plan->outWidth / f));
    plan->sourceHeight = static_cast<std::int64_t>(RoundHalfAway(plan->outHeight / f));
    return true;
}

namespace {

// Measures the frame centre's tone curve into the reference profile's gray-balance and density
// curves. 0 or kRevMeasureFailed.
SetupCode MeasureRevToneCurve(const FilmFrameImage& frame, int kind, const std::uint8_t* ref,
                              FilmToneProfile* refProfile, RevToneResult* result) {
    // Needs result->modelBlock filled beforehand, since the head words are read from it at the
    // end. The profile's curves are written only after the fit has succeeded.
    const int s = Selector(kind);
    // Two copies of the measurement tables, limited to 12 bits.
    std::vector<std::int16_t> t(kChannelTableEntries);
    for (int i = 0; i < kChannelTableEntries; ++i)
        t[i] = static_cast<std::int16_t>(
            std::clamp<int>(RefInt16(ref, rev_ref::kMeasurementTables, i), 0, kLargestDensityCode));
    const RevCurve start = {{0.0, 1.0, 0.0, 0.0}};
    const int mode = kind == 0 ? 2 : (kind == 1 ? 1 : 0);
    result->selector = kind == 0 ? 1 : 0;
    result->offsetSwitch = 1;

    const double g = Gamma(ref, s), c = Scale(ref, s) / 256.0;
    const std::int32_t o = RefInt32(ref, rev_ref::kOffset, s);
    std::vector<std::uint16_t> u(kDensityCodes);
    // u turns a density code into the level the measurement works on. Characteristic / g is the
    // frame's unrounded FilmEnd value y, so this is (y - h) / c with h = o / g, the inner step of
    // ConjugateRevDensityCurve. With g = 4, c = 1.8 and o = 380, an entry of 1820 gives 1440 / 7.2
    // = 200.
    for (int i = 0; i < kDensityCodes; ++i) {
        const double v = RoundHalfAway((Characteristic(ref, s, i) - o) / (g * c));
        // A NaN would pass through std::clamp, and casting it to an integer is undefined, so it
        // becomes 0 first.
        u[i] = static_cast<std::uint16_t>(std::isnan(v) ? 0 : std::clamp(v, 0.0, 2047.0));
    }

    RevCentreSampling plan{};
    if (!PlanRevCentreSampling(frame.windowWidth, frame.windowHeight, &plan))
        return kRevMeasureFailed;
    const std::int64_t outW = plan.outWidth, outH = plan.outHeight;
    const std::int64_t srcW = plan.sourceWidth, srcH = plan.sourceHeight;
    std::int64_t left = 0, top = 0;
    // Only the size comes from the analysis window; the position is taken from the centre of the
    // whole frame.
    if (!CentreCorner(frame, srcW, srcH, &left, &top)) return kRevMeasureFailed;
    std::vector<std::uint16_t> first, second;
    try {
        first.resize(static_cast<std::size_t>(3 * outW * outH));
        second.resize(first.size());
    } catch (const std::bad_alloc&) {
        return kRevMeasureFailed;
    }
    const double step = 1.0 / plan.factor;
    double ys = 0.0;
    // Each output pixel copies one source pixel without averaging. Positions add up as fractions
    // and are truncated, so a step of 3.486 reads columns 0, 3, 6, 10 and 13 from left.
    for (std::int64_t i = 0; i < outH; ++i, ys += step) {
        const std::int64_t row = top + static_cast<std::int64_t>(ys);
        double xs = 0.0;
        for (std::int64_t j = 0; j < outW; ++j, xs += step) {
            const std::int64_t col = left + static_cast<std::int64_t>(xs);
            const std::uint16_t* px = frame.pixels + 3 * (row * frame.width + col);
            std::copy(px, px + 3, first.data() + 3 * (i * outW + j));
        }
    }
    // Two lookups per sample: t is chosen by channel, which i % 3 gives for interleaved data, and
    // its result indexes the shared table u.
    for (std::size_t i = 0; i < first.size(); ++i) {
        const int ch = static_cast<int>(i % 3);
        const int mapped =
            std::clamp<int>(t[kDensityCodes * ch + DensityIndex(first[i])], 0, kLargestDensityCode);
        second[i] = u[mapped];
    }

    RevCurveSet set1, set2, fitted;
    // set1 enters as the identity in each channel; after the call its coefficients are read as the
    // density curve, while fitted supplies the gray balance.
    for (int ch = 0; ch < 3; ++ch) set1[ch] = start;
    std::uint8_t flag = 0;
    const int code =
        RevToneCalcCurve(mode, second.data(), static_cast<int>(outW), static_cast<int>(outH),
                         ref + rev_ref::kToneModel, &set1, &set2, &fitted, &flag);
    if (code != 0) return kRevMeasureFailed;
    for (int ch = 0; ch < 3; ++ch) {
        const RevCurve& fit = fitted[ch];
        SetCubic(&refProfile->grayBalance[ch], fit.c[0], fit.c[1], fit.c[2], fit.c[3]);
        double q[4];
        // The density curve was found on the levels of u, so it is carried back to the units of
        // the frame's FilmEnd tables.
        ConjugateRevDensityCurve(set1[ch].c, g, c, o, q);
        SetCubic(&refProfile->density[ch], q[0], q[1], q[2], q[3]);
    }
    // Three words of the copied model block: its int16 1..3.
    std::memcpy(result->head, result->modelBlock + 2, 6);
    return 0;
}

}  // namespace

SetupCode CalcRevToneProfile(const FilmFrameImage* frameImage, const ToneCondition* condition,
                             const FrameSet* set, const std::uint8_t* revRef,
                             FrameToneTables* frameTables, FilmToneProfile* refProfile,
                             RevToneResult* result, RevExpCondData* paramOutput) {
    if (!frameImage || !condition || !set || !revRef || !frameTables || !refProfile || !result ||
        !paramOutput)
        return kRevToneNullArgument;
    const int kind = condition->kind;
    if (kind < 0 || kind > 2) return kRevToneBadKind;
    if (set->position < 0) return kRevToneStep;
    const int s = Selector(kind);
    // With the types cleared first, a curve that no later step fills reads as absent, for example
    // the contrast of refProfile, or its gray balance for kind 2.
    ClearTypes(&frameTables->filmEnd);
    ClearTypes(&frameTables->grayBalance);
    ClearTypes(&frameTables->density);
    ClearTypes(&frameTables->contrast);
    ClearTypes(&refProfile->filmEnd);
    ClearTypes(&refProfile->grayBalance);
    ClearTypes(&refProfile->density);
    ClearTypes(&refProfile->contrast);
    CopyReferenceBlocks(revRef, s, result);
    SetReferenceTables(revRef, &refProfile->filmEnd);
    SetFrameFilmEnd(revRef, s, &frameTables->filmEnd);
    SetGrayBalance(condition->grayBase, &frameTables->grayBalance);
    SetFrameDensity(&frameTables->density);
    SetContrastTables(revRef, &frameTables->contrast);

    if (kind == 2) {
        // Kind 2 is not measured: the slope is set to 1 and the other three coefficients keep the
        // values the caller's record came with.
        for (CompactCurve& curve : refProfile->density) {
            curve.type = kCurveCubic;
            curve.p[1] = 1.0;
        }
    } else if (MeasureRevToneCurve(*frameImage, kind, revRef, refProfile, result) != 0) {
        return kRevToneStep;
    }
    // BuildRevExpCondProfile later takes these as densityCoefficients. A failed measurement
    // returns before this, with paramOutput untouched.
    for (int ch = 0; ch < 3; ++ch)
        std::copy(refProfile->density[ch].p, refProfile->density[ch].p + 4,
                  paramOutput->density[ch]);
    return 0;
}

SetupCode BuildRevExpCondProfile(const RevExpCondData* densityCoefficients,
                                 RevExpCondition* condition, const std::uint8_t* revRef,
                                 RevToneResult* result, RevExpCondParts* record) {
    if (!densityCoefficients || !condition || !revRef || !result || !record)
        return kRevExpCondNullArgument;
    const SetupCode check = CheckExposureSelect(&condition->select);
    // A check code of 145 is 0x91 and is reported as 0x7091.
    if (check != 0) return check | kRevExpCondStep;
    const int s = Selector(condition->select.selector);
    CopyReferenceBlocks(revRef, s, result);
    // The result's first two int32: the copied model block's int32 1 and 2.
    std::memcpy(result->head, result->modelBlock + 4, 8);
    SetReferenceTables(revRef, &record->conditionProfile.filmEnd);
    SetFrameFilmEnd(revRef, s, &record->frameTables.filmEnd);
    SetFrameDensity(&record->frameTables.density);
    SetContrastTables(revRef, &record->frameTables.contrast);
    // The stored coefficients are already in the frame's units, so they go in as they are; a
    // second conjugation would apply the offset and scale twice.
    for (int ch = 0; ch < 3; ++ch) {
        const double* p = densityCoefficients->density[ch];
        SetCubic(&record->conditionProfile.density[ch], p[0], p[1], p[2], p[3]);
    }
    SetGrayBalance(condition->grayBase, &record->frameTables.grayBalance);
    ClearTypes(&record->conditionProfile.grayBalance);
    ClearTypes(&record->dcmy);
    ClearTypes(&record->contrastKey);
    record->frameTables.shading.enabled = 0;
    record->weightPlaneFlag = 0;
    return 0;
}

// ---- ComposeCurves ----------------------------------------------------------------------------

namespace {

double Cubic(const double* p, double x) {
    return p[0] + x * (p[1] + x * (p[2] + x * p[3]));
}

bool Linear(const double* p) {
    return p[2] == 0.0 && p[3] == 0.0;
}

}  // namespace

int ComposeCurves(double outParams[4], std::int16_t* outTable, int typeA, const double* paramsA,
                  const std::int16_t* tableA, int bitsA, int typeB, const double* paramsB,
                  const std::int16_t* tableB, int bitsB) {
    if (bitsA < 1 || bitsA > 16 || bitsB < 1 || bitsB > 16) return kCurveNone;
    if (typeA < 0 || typeA > 2 || typeB < 0 || typeB > 2) return kCurveNone;
    if ((typeA == 1 && !paramsA) || (typeA == 2 && !tableA) || (typeB == 1 && !paramsB) ||
        (typeB == 2 && !tableB))
        return kCurveNone;
    const int sizeA = 1 << bitsA;
    const int lastB = (1 << bitsB) - 1;
    // The result's kind: coefficients when neither side is a table and one side is absent or
    // linear, else a table over A's codes.
    const bool coefficients = (typeA == 0 && typeB == 1) || (typeA == 1 && typeB == 0) ||
                              (typeA == 1 && typeB == 1 && (Linear(paramsA) || Linear(paramsB)));
    if (typeA == 0 && typeB == 0) return kCurveNone;
    if (coefficients ? !outParams : !outTable) return kCurveNone;
    if (coefficients) {
        if (typeB == 0 || typeA == 0) {
            const double* p = typeA == 1 ? paramsA : paramsB;
            std::copy(p, p + 4, outParams);
        } else if (Linear(paramsA)) {
            // B(a0 + a1 x) is expanded around a0. For A = 10 + 2x and B = x^2 this gives 100 + 40x
            // + 4x^2; at x = 1 both ways yield 144.
            const double a0 = paramsA[0], a1 = paramsA[1];
            const double* b = paramsB;
            outParams[0] = Cubic(b, a0);
            outParams[1] = a1 * (b[1] + 2.0 * b[2] * a0 + 3.0 * b[3] * a0 * a0);
            outParams[2] = a1 * a1 * (b[2] + 3.0 * b[3] * a0);
            outParams[3] = b[3] * a1 * a1 * a1;
        } else {
            // b0 + b1 A(x) scales A and shifts its constant. paramsB[1] is read again in each
            // round, so outParams must not be the same array as paramsB here.
            outParams[0] = paramsB[0] + paramsB[1] * paramsA[0];
            for (int k = 1; k < 4; ++k) outParams[k] = paramsB[1] * paramsA[k];
        }
        return kCurveCubic;
    }
    // Limiting as a double before the cast keeps huge values from overflowing the int. With A
    // absent at 12 bits and B at 10, codes above 1023 all read entry 1023.
    auto indexB = [&](double v) {
        if (std::isnan(v)) return 0;
        return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(lastB)));
    };
    for (int i = 0; i < sizeA; ++i) {
        // A's value at code i (A absent: the code itself).
        const double a = typeA == 1 ? Cubic(paramsA, i) : typeA == 2 ? tableA[i] : i;
        std::int16_t v = 0;
        if (typeB == 0) {
            v = RoundToInt16(a);
        } else if (typeB == 1) {
            // B sees A's unrounded value, so only the final result is rounded.
            v = RoundToInt16(Cubic(paramsB, a));
        } else {
            // A cubic value is rounded before it becomes an index, so 2.5 reads entry 3 where the
            // cast alone would read 2.
            v = tableB[indexB(typeA == 1 ? RoundHalfAway(a) : a)];
        }
        outTable[i] = v;
    }
    return kCurveTable;
}

}  // namespace qoro
