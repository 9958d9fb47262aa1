/*
 * Works out how steep a camera frame's tone curve is, where it pivots and which tone shape goes
 * with it. DscCalcContrastParams turns the balance and user curves into two shifts, then branches
 * on the gray-balance level: above 0 the contrast follows from the channel ranges, otherwise
 * ContrastFromRange takes the long-range or the short-range rule and may also replace the pivot
 * and the colour class. ToneShapeCode runs last because it needs the final contrast.
 */
#include "camera/contrast_params.h"

#include <algorithm>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

using Wide = std::int64_t;

// Slot n widened, so that sums and products of imported slots never overflow.
Wide S(const DscSceneResult& scene, int n) {
    return scene.slot[n];
}

Wide Limit(Wide v, Wide low, Wide high) {
    return std::clamp(v, low, high);
}

// The largest per-channel range between the 0.3 % low points (190..192) and the 3 % high
// points (193..195).
Wide LargestChannelRange(const DscSceneResult& s) {
    return std::max({S(s, 193) - S(s, 190), S(s, 194) - S(s, 191), S(s, 195) - S(s, 192)});
}

// The lowest contrast (x 100) a long-range scene of colour class i may get.
constexpr Wide kLongRangeFloor[5] = {100, 95, 90, 70, 0};

// Lowers the contrast from 100 by a shift that grows with slot 205. With slot 205 at 200, slot 188
// at 6 and slots 276 and 234 at 0, the shift is 9 + 2 = 11: class 3 gets 89, class 2 its floor 90,
// class 0 stays at 100.
Wide LongRangeContrast(const DscSceneResult& s, Wide a, int i) {
    const Wide spread = Limit(S(s, 205), 1, 255);
    if (spread < 150) return 100;
    const Wide u = Limit((S(s, 205) - 155) / 5, -5, 20);
    const Wide v = Limit(S(s, 188) / 3, -2, 5);
    Wide shift = u + v;
    // The test for more than 10 keeps the divisor at 1 or above; the shift first shrinks at 20,
    // where it is halved.
    if (S(s, 276) > 10) shift = shift / (S(s, 276) / 10);
    const Wide faceClass = S(s, 234);
    if (faceClass > 0) {
        Wide weight = faceClass;
        if (S(s, 22) > 100) {
            const Wide c = (S(s, 293) + 2 * S(s, 22) + a) / 3;
            // Each full 5 of c above 90 takes one off the weight: c = 105 takes off 3.
            weight = std::max<Wide>(faceClass - (c <= 90 ? 0 : (c - 90) / 5), 0);
        }
        shift -= weight;
    }
    return Limit(100 - shift, kLongRangeFloor[i], 100);
}

Wide ShortRangeContrast(const DscSceneResult& s, Wide r, Wide a, int i) {
    // The quotient first, in double: 140.0 / 100 lies just below 1.4, so r = 100 gives 125.
    const double ratio = 140.0 / static_cast<double>(r);
    // r is at least 1, as ContrastFromRange limits it, so the quotient is finite. From r = 125 on
    // this base is 100.
    Wide t = Limit(SaturatingTrunc<std::int32_t>(ratio * 90), 100, 130);
    if (S(s, 249) > 5) t += std::min<Wide>(S(s, 249) / 5, 8);
    if (S(s, 234) > 0) t -= S(s, 234);
    if (S(s, 207) > 5) t -= std::min<Wide>(S(s, 207) / 5, 10);
    t -= 100;
    // Below 0 half of the excess over 100 stays; from 0 to 15 the share rises from half to all of
    // it. With r = 100 and a = 0, and no correction from the slots above, 25 becomes 25 - 12 = 13,
    // so class 3 ends at 113 and class 1 at 106.
    if (a < 0)
        t = t / 2;
    else if (a <= 15)
        t -= t * (15 - a) / 30;
    switch (i) {
        case 0:
            t = t / 4;
            break;
        case 1:
            t = t / 2;
            break;
        case 2:
            t = 3 * t / 4;
            break;
        default:
            break;
    }
    t = Limit(t + 100, 100, 130);
    if (t > 120 && S(s, 243) > 130)
        t = S(s, 243) >= 140 ? 120 : 120 + (t - 120) / (140 - S(s, 243));
    return t;
}

}  // namespace

std::int32_t DenseColourClassIndex(const DscSceneResult& s) {
    // The tests run from the strongest class down: one single share above 10 gives 0, a group sum
    // above 30 gives 1, a sum above 10 gives 2, anything less 3.
    if (S(s, 352) > 10 || S(s, 355) > 10 || S(s, 358) > 10) return 0;
    const Wide c = S(s, 352) + S(s, 350) + S(s, 351);
    const Wide d = S(s, 355) + S(s, 353) + S(s, 354);
    const Wide e = S(s, 358) + S(s, 357) + S(s, 356);
    const Wide f = S(s, 359) + S(s, 360);
    if (c > 30 || d > 30 || e > 30 || f > 30) return 1;
    const Wide g = S(s, 363) + S(s, 364);
    const Wide h = S(s, 361) + S(s, 362);
    if (g > 30 || h > 30) return 1;
    return std::max({c, d, e, f, g, h}) > 10 ? 2 : 3;
}

RangeContrast ContrastFromRange(const DscSceneResult& s, Wide f, Wide e, std::int32_t colourClass) {
    // A class outside 0..4 is computed as class 0, but the result still carries the class that was
    // given.
    const int i = colourClass >= 0 && colourClass <= 4 ? colourClass : 0;
    const Wide a = f + e;
    const Wide lowPoint = S(s, 202);
    // The channel ranges count for 85 %: a range of 160 enters as 136 and alone stays below the
    // long-range limit of 140.
    const Wide r =
        std::max({Limit(S(s, 205), 1, 255), 85 * (S(s, 193) - S(s, 190)) / 100,
                  85 * (S(s, 194) - S(s, 191)) / 100, 85 * (S(s, 195) - S(s, 192)) / 100});
    if (r >= 140) return {LongRangeContrast(s, a, i), lowPoint, colourClass};

    RangeContrast out{ShortRangeContrast(s, r, a, i), lowPoint, colourClass};
    if (S(s, 206) >= 100) {
        Wide p = S(s, 206) + a / 3 + (r - 100) / 2;
        // With slot 206 at 150, a = 0, r = 100 and a low point of 40, p = 150 is cut to 140.
        p = p < lowPoint ? lowPoint : std::min(p, a + lowPoint + 100);
        if (lowPoint >= 50 && S(s, 204) >= 200) p += lowPoint;
        out.pivot = p;
    } else if (out.t > 100 && i == 3) {
        // Set after the contrast was computed, so the new class does not change t.
        out.colourClass = 4;
    }
    return out;
}

std::int32_t ToneShapeCode(const DscSceneResult& sc, Wide a, Wide b, std::int32_t level, Wide t) {
    Wide s = a + S(sc, 203);
    // With slot 203 at 0, s is the negative shift alone and counts half.
    if (s < 0 && S(sc, 203) == 0) s = s / 2;
    const Wide lightness = Limit((50 - S(sc, 25)) / 30, -3, 1);
    Wide q = 0;
    if (a <= 0) {
        // With a = -20, slot 206 at 120, slot 25 at 50 and slots 203 and 191 at 0, the steps give
        // 3, then 4 from s = -10, and stay at 4.
        q = Limit((130 - S(sc, 206) - a) / 10, 1, 8);
        q = Limit(q + Limit(-s / 10, -2, 4), 1, 8);
        q = Limit(q + lightness, 1, 8);
        if (S(sc, 191) >= 10 || S(sc, 203) >= 30) q -= 1;
        q = Limit(q, 2, 6);
    } else {
        // Centre and border shares of luminance density below 20, 40, 60, 80 and 100.
        const int band = a < 20 ? 0 : a < 40 ? 1 : a < 60 ? 2 : a < 80 ? 3 : 4;
        const Wide m = (S(sc, 112 + band) + S(sc, 132 + band)) / 2;
        q = Limit(m / 10 + lightness, 2, 4);
    }
    if (level != 0)
        q = std::min<Wide>(q, 4);
    else if (t > 100 && a + b < 0)
        q = Limit(q - 2, 1, 6);
    if (a + b > 0) q = Limit(q, 2, 4);
    return static_cast<std::int32_t>(q);
}

void DscCalcContrastParams(const DscSceneResult& scene, std::span<const CompactCurve, 6> balance,
                           std::span<const CompactCurve, 3> user, DscContrastParams* params) {
    // The user's mean shift and the density shift, both in hundredths of density.
    const Wide e =
        SaturatingTrunc<std::int32_t>((user[0].p[0] + user[1].p[0] + user[2].p[0]) / 15.36);
    // The density shift step stores its shift times 5.12, which this undoes; 15.36 above is three
    // times 5.12, for the mean of three curves.
    const Wide f = SaturatingTrunc<std::int32_t>(balance[0].p[0] / 5.12);
    const std::int32_t level = scene.slot[dsc_slot::grayBalanceLevel];
    Wide t = 100;
    Wide pivot = S(scene, dsc_slot::meanLuma) + e + f;
    std::int32_t colourClass = DenseColourClassIndex(scene);
    if (level > 0) {
        // The single-precision value nearest 1.4 keeps level 1 at 139.
        const double upper = level == 1 ? static_cast<double>(1.4f) : 1.5;
        // A range of 136 gives 1.25 and so t = 125. A range of 0 gives infinity, which the clamp
        // turns into the upper limit; a negative one ends at 1.0.
        const double x =
            std::clamp(170.0 / static_cast<double>(LargestChannelRange(scene)), 1.0, upper);
        t = SaturatingTrunc<std::int32_t>(100 * x);
    } else {
        const RangeContrast range = ContrastFromRange(scene, f, e, colourClass);
        t = range.t;
        pivot = range.pivot;
        colourClass = range.colourClass;
    }
    params->contrast = static_cast<double>(t) * 0.01;
    params->blackLevel = -255 * 0.01;
    params->pivotLevel = static_cast<double>(pivot) * 0.01;
    params->shapeCode = ToneShapeCode(scene, f, e, level, t);
    params->colourClass = colourClass;
}

}  // namespace qoro
