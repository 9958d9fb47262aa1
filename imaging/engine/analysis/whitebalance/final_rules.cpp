/*
 * Turns an estimated colour correction into the part that is applied. The red and blue totals,
 * shift plus offset, are formed first and then steer every later choice, even after the outputs
 * are overwritten. A status of 1 or more tries the status rules, and the general rule decides when
 * they don't. The chosen strength carries a mark that tells whether the tungsten score may still
 * replace it. Scaling, damping and limits follow in that order, so the limits hold for the final
 * offsets.
 */
#include "whitebalance/final_rules.h"

#include <algorithm>
#include <cmath>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// Says who set the strength: kOther shuts out the tungsten score, while kNone and kRed leave it
// free to replace the strength.
enum class RuleMark { kNone, kRed, kOther };

struct Strength {
    double s;
    RuleMark mark;
};

// Slots and knots come from data: their differences are taken in doubles.
double Real(std::int32_t v) {
    return v;
}

// One call's inputs, gathered for the rules. It holds references, so it must not outlive the
// caller's objects. eR and eB are total corrections at 512 units per unit of density, v is the
// brightness slot, and S0 and S1 are the full and red strengths.
struct RuleInputs {
    const AwbView& p;
    const WbWorkRecord& w;
    const DscSceneResult& scene;
    double eR, eB;
    std::int32_t v;
    double S0, S1;

    std::int32_t slot(int n) const { return scene.slot[n]; }
    double lsw() const { return w.lightSourceWeight; }
    // The skin of both passes above 5,000 K and hotter than its gray temperature by more than
    // the gap, with blue below -0.015 density: the faces speak against a tungsten cut.
    bool SkinOverridesBlue() const {
        const std::int32_t gap = p.Trunc(awb::temperatureGap);
        for (int pass = 0; pass < 2; ++pass) {
            // Both passes must agree, so a single pass that fails either test ends the check.
            if (!(w.skinTemperature[pass] > 5000)) return false;
            if (!(w.skinTemperature[pass] - w.grayTemperature[pass] > gap)) return false;
        }
        return eB < -7.68;
    }
};

// The status rules: the first that matches decides; false when none does.
bool StatusRule(const RuleInputs& in, Strength* out) {
    const AwbView& p = in.p;
    const std::int32_t a = p.Trunc(awb::darkKnotUpper), b = p.Trunc(awb::darkKnotLower);
    const std::int32_t c = p.Trunc(awb::brightKnotLower), d = p.Trunc(awb::brightKnotUpper);
    // A dark mean luma fades the strength, but never below a fifth of S0. With knots b = 20 and a
    // = 40, luma 30 gives 0.5 and luma 22 gives 0.1, raised to 0.2.
    if (in.slot(dsc_slot::meanLuma) < a) {
        *out = {in.S0 * LimitTo((Real(in.slot(dsc_slot::meanLuma)) - b) / (Real(a) - b), 0.2, 1),
                RuleMark::kOther};
        return true;
    }
    // The bright side fades the other way: 1 at c, falling towards 0 at d, with the model's lowest
    // factor as its floor.
    if (in.v > c) {
        *out = {in.S0 * LimitTo((Real(d) - in.v) / (Real(d) - c), p.Double(awb::lowestFactor1), 1),
                RuleMark::kOther};
        return true;
    }
    if (in.eR < -5.12 && Real(in.slot(dsc_slot::meanRed)) - in.slot(dsc_slot::meanGreen) < -3 &&
        Real(in.slot(dsc_slot::meanGreen)) - in.slot(dsc_slot::meanBlue) < 0) {
        double t = 0;
        // A face can lift the strength through t. The ramp q grows with the face weight between
        // its knots, and a weight below the lower knot makes it negative, which the limit turns
        // into 0.
        const double fw = in.w.faceWeight;
        if (fw > 0.5 && in.w.meanB > 0.209445) {
            const double upper = p.Double(awb::faceKnotUpper), lower = p.Double(awb::faceKnotLower);
            const double q = fw > upper ? 1.0 : (fw - lower) / (upper - lower);
            t = LimitTo(q * (in.w.meanB - 0.209445) / p.Double(awb::skinBScale), 0, 1) *
                p.Double(awb::faceSkinStrength);
        }
        // Falls as red drops below green: a difference of -4 gives 21/22 of S0, -14 gives half and
        // -25 gives 0. Beyond that m is negative for a positive S0, and a t of 0 then wins, so the
        // correction isn't reversed.
        const double m =
            (static_cast<double>(in.slot(dsc_slot::meanRed)) - in.slot(dsc_slot::meanGreen) + 25) *
            in.S0 / 22;
        *out = {t > m ? t : std::min(m, in.S0), RuleMark::kOther};
        return true;
    }
    if (in.eR > 0) {
        *out = {in.S1, RuleMark::kRed};
        // With some tungsten light and a blue cut, the strength moves from S1 towards S0 by the
        // light source weight; 0.5 lands midway. The mark changes too, which keeps the tungsten
        // score out.
        if (in.lsw() > 0.2 && in.eB < 0)
            *out = {in.lsw() * (in.S0 - in.S1) + in.S1, RuleMark::kOther};
        return true;
    }
    // Nothing matched, for example with a slightly negative eR at medium brightness; out is
    // untouched and the caller goes on to the general rule.
    return false;
}

Strength GeneralRule(const RuleInputs& in) {
    const AwbView& p = in.p;
    const std::int32_t e = p.Trunc(awb::bandUpperKnot), f = p.Trunc(awb::bandLowerKnot);
    const std::int32_t g = p.Trunc(awb::brightnessKnotLow), h = p.Trunc(awb::brightnessKnotHigh);
    const double strongBlueGreen = p.Double(awb::strongBlueGreenStrength);
    // Outside the brightness band, or with flash, brightness and light source decide; inside it
    // the size and signs of the correction do.
    if (in.v > e || in.v < f || in.slot(dsc_slot::flashFired) > 0) {
        if (in.v > g) {
            const double lowest = p.Double(awb::lowestFactor2);
            Strength out{in.S0 * LimitTo((Real(h) - in.v) / (Real(h) - g), lowest, 1),
                         RuleMark::kOther};
            if (in.lsw() > 0.2 && in.eR > 0 && in.eB < 0) {
                // Tungsten light delays the fade by up to 100 brightness units per unit of weight.
                // With g = 400, h = 600 and weight 0.5 it starts at 450, so v = 525 gives 0.5
                // instead of 0.375.
                const std::int32_t vt = SaturatingTrunc<std::int32_t>(g + 100 * in.lsw());
                // A start at or past h leaves no ramp to divide by, so the undelayed fade stays.
                if (static_cast<double>(h) - vt > 0) {
                    out.s = in.S0 *
                            std::max(lowest, std::min(1.0, 1 - (static_cast<double>(in.v) - vt) /
                                                                   (static_cast<double>(h) - vt)));
                }
            }
            return out;
        }
        // Passes unless both corrections lie below -0.09 density, the strong blue-green case
        // handled last.
        if (in.eR >= -46.08 || in.eB >= -46.08) {
            if (in.lsw() > 0.5 && in.eR > 0 && in.eB < 0) {
                if (in.SkinOverridesBlue()) return {in.S0, RuleMark::kNone};
                return {p.Double(awb::tungstenStrength), RuleMark::kOther};
            }
            return {in.S0, RuleMark::kNone};
        }
        return {strongBlueGreen, RuleMark::kOther};
    }
    Strength out{in.S0, RuleMark::kNone};
    // Red and blue pulling in opposite directions, each by more than 0.03 density.
    if ((in.eR > 15.36 && in.eB < -15.36) || (in.eR < -15.36 && in.eB > 15.36)) {
        out = {p.Double(awb::bandStrength), RuleMark::kOther};
    } else if (in.eR < -46.08 && in.eB < -46.08) {
        out = {strongBlueGreen, RuleMark::kOther};
    }
    // Comes last so that it can undo either choice above; the kNone mark also reopens the way to
    // the tungsten score.
    if (in.SkinOverridesBlue()) out = {in.S0, RuleMark::kNone};
    return out;
}

// The blue-green damping d (0 .. 1 for sensible knots) at x = eR / 15.36, y = eB / 15.36.
double Damping(const AwbView& p, double x, double y) {
    const double A = p.Double(awb::dampingKnotA), B = p.Double(awb::dampingKnotB);
    // No damping without a negative red correction, whatever blue does.
    if (x >= A && x >= 0) return 0.0;
    // Between A and 0 the damping fades with red: for A = -2 and y at or below B, x = -1 gives
    // 0.5. Above B a plane from the model takes over until y reaches B - x, where damping stops.
    if (x >= A) {
        if (y <= B) return A == 0 ? 0.0 : x / A;
        if (y < B - x)
            return p.Double(awb::dampingCoefX) * x + p.Double(awb::dampingCoefY) * y +
                   p.Double(awb::dampingConstant);
        return 0.0;
    }
    // With red below A only blue matters: full damping up to B, then a linear fade to none at 0.
    if (y <= B) return 1.0;
    if (y < 0) return B == 0 ? 0.0 : y / B;
    return 0.0;
}

}  // namespace

void ApplyFinalBalanceRules(const AwbView& p, const WbWorkRecord& w, const DscSceneResult& scene,
                            std::int32_t* status, double* red, double*, double* blue,
                            const std::int32_t* redShift, const std::int32_t* blueShift,
                            std::int32_t limitState) {
    // Taken before red and blue are overwritten below, because the damping needs the unscaled
    // totals.
    const double eR = *redShift + *red, eB = *blueShift + *blue;
    // Raising the status here also makes the status rules run for a caller that passed a status
    // below 1.
    if (eR > 5.12 && eB > 5.12) *status = kWbStatusBothPositive;
    const RuleInputs in{p,
                        w,
                        scene,
                        eR,
                        eB,
                        scene.slot[dsc_slot::brightnessValue],
                        p.Double(awb::fullStrength),
                        p.Double(awb::redStrength)};
    Strength strength{in.S1, RuleMark::kNone};
    if (!(*status >= 1 && StatusRule(in, &strength))) strength = GeneralRule(in);

    const std::int32_t v = in.v;
    // The score is consulted only for a clear red gain with a blue cut, within the brightness and
    // colour gates, and when no kOther rule has decided.
    if (eR > 15.36 && eB < -15.36 && v >= p.Trunc(awb::bandLowerKnot) &&
        v <= p.Trunc(awb::tungstenGateV) &&
        scene.slot[dsc_slot::meanGreen] > p.Trunc(awb::tungstenGateGreen) &&
        scene.slot[dsc_slot::meanBlue] > p.Trunc(awb::tungstenGateBlue) &&
        strength.mark != RuleMark::kOther) {
        double z = 0;
        TungstenSceneScore(p, scene, &z);
        // A score of 0 gives exactly 0.5 and changes nothing; 0.5 gives about 0.62 and picks S0; 1
        // gives about 0.73 and picks the tungsten strength.
        const double probability = 1 / (1 + std::exp(-z));
        if (probability > 0.5)
            strength.s = probability >= 0.7 ? p.Double(awb::tungstenStrength) : in.S0;
    }

    const double s = strength.s;
    // State 0 scales the whole correction by s. Otherwise the shift keeps S0 and only the offset
    // takes s: shift 10, offset 20, S0 = 1 and s = 0.5 give 20 instead of 15.
    if (limitState == 0) {
        *red = eR * s;
        *blue = eB * s;
    } else {
        *red = *redShift * in.S0 + *red * s;
        *blue = *blueShift * in.S0 + *blue * s;
    }
    const double factor = 1 - p.Double(awb::dampingScale) * Damping(p, eR / 15.36, eB / 15.36);
    // The plane in Damping can go negative, which would make the factor exceed 1; the test keeps
    // damping from amplifying.
    if (factor < 1) {
        *red *= factor;
        *blue *= factor;
    }
    *red = LimitTo(*red, p.Double(awb::redOffsetMin), p.Double(awb::redOffsetMax));
    *blue = LimitTo(*blue, p.Double(awb::blueOffsetMin), p.Double(awb::blueOffsetMax));
}

void TungstenSceneScore(const AwbView& p, const DscSceneResult& scene, double* score) {
    // Widened to 64 bits so that sums, differences and the factor 100 can't overflow on extreme
    // slots.
    auto s = [&](int n) { return std::int64_t{scene.slot[n]}; };
    // Whole percent, truncated towards zero. A denominator of zero or less yields the fallback: 33
    // for a share among three channels, 50 for a position within a range.
    auto percent = [](std::int64_t a, std::int64_t d, std::int64_t fallback) {
        return d > 0 ? 100 * a / d : fallback;
    };
    const std::int64_t sc = s(dsc_slot::meanRed) + s(dsc_slot::meanGreen) + s(dsc_slot::meanBlue);
    const std::int64_t d1 =
        s(dsc_slot::darkRed) + s(dsc_slot::darkGreen) + s(dsc_slot::darkBlue) - sc;
    const std::int64_t d2 =
        sc - (s(dsc_slot::lightRed) + s(dsc_slot::lightGreen) + s(dsc_slot::lightBlue));
    // Indexed like the coefficients, whose entry 0 is the constant term, so x[0] stays unused.
    // Reordering features would pair them with the wrong coefficients.
    std::int64_t x[33] = {};
    x[1] = percent(s(dsc_slot::meanRed), sc, 33);
    x[2] = percent(s(dsc_slot::meanBlue), sc, 33);
    x[3] = s(dsc_slot::meanRed) - s(dsc_slot::meanGreen);
    x[4] = s(dsc_slot::meanBlue) - s(dsc_slot::meanGreen);
    x[5] = s(dsc_slot::darkRed) - s(dsc_slot::lightRed);
    x[6] = s(dsc_slot::darkGreen) - s(dsc_slot::lightGreen);
    x[7] = s(dsc_slot::darkBlue) - s(dsc_slot::lightBlue);
    // Distance from the mean up to the middle of the range, with the half truncated: light 20,
    // range 61 and mean 45 give 5. The channel versions below work alike.
    x[8] = s(dsc_slot::lumaRange) / 2 + s(dsc_slot::lumaLight) - s(dsc_slot::meanLuma);
    x[9] = s(dsc_slot::lumaDark) - s(dsc_slot::meanLuma);
    x[10] = s(dsc_slot::meanLuma) - s(dsc_slot::lumaLight);
    x[11] = percent(s(dsc_slot::meanLuma) - s(dsc_slot::lumaLight), s(dsc_slot::lumaRange), 50);
    x[12] = (s(dsc_slot::darkRed) - s(dsc_slot::lightRed)) / 2 + s(dsc_slot::lightRed) -
            s(dsc_slot::meanRed);
    x[13] = (s(dsc_slot::darkGreen) - s(dsc_slot::lightGreen)) / 2 + s(dsc_slot::lightGreen) -
            s(dsc_slot::meanGreen);
    x[14] = (s(dsc_slot::darkBlue) - s(dsc_slot::lightBlue)) / 2 + s(dsc_slot::lightBlue) -
            s(dsc_slot::meanBlue);
    x[15] = percent(s(dsc_slot::darkRed) - s(dsc_slot::meanRed), d1, 33);
    x[16] = percent(s(dsc_slot::darkBlue) - s(dsc_slot::meanBlue), d1, 33);
    x[17] = (s(dsc_slot::darkRed) - s(dsc_slot::meanRed)) -
            (s(dsc_slot::darkGreen) - s(dsc_slot::meanGreen));
    x[18] = (s(dsc_slot::darkBlue) - s(dsc_slot::meanBlue)) -
            (s(dsc_slot::darkGreen) - s(dsc_slot::meanGreen));
    x[19] = percent(s(dsc_slot::meanRed) - s(dsc_slot::lightRed), d2, 33);
    x[20] = percent(s(dsc_slot::meanBlue) - s(dsc_slot::lightBlue), d2, 33);
    x[21] = percent(s(dsc_slot::meanRed) - s(dsc_slot::lightRed),
                    s(dsc_slot::darkRed) - s(dsc_slot::lightRed), 50);
    x[22] = percent(s(dsc_slot::meanGreen) - s(dsc_slot::lightGreen),
                    s(dsc_slot::darkGreen) - s(dsc_slot::lightGreen), 50);
    x[23] = percent(s(dsc_slot::meanBlue) - s(dsc_slot::lightBlue),
                    s(dsc_slot::darkBlue) - s(dsc_slot::lightBlue), 50);
    for (int i = 24; i <= 32; ++i) x[i] = s(dsc_slot::spreadClassShare + i - 24);
    // Features of fuzzed slots reach about 2^40 and coefficients 2^31: 128 bits hold the sum.
    __int128 sum = p.Int32(awb::scoreCoefficients);
    // Coefficients are 4-byte integers in ten-thousandths, so a sum of 10,000 becomes a score of 1
    // before the limit.
    for (int i = 1; i <= 32; ++i)
        sum += static_cast<__int128>(p.Int32(awb::scoreCoefficients + 4 * i)) * x[i];
    *score = LimitTo(static_cast<double>(sum) / 10000.0, -10, 10);
}

}  // namespace qoro
