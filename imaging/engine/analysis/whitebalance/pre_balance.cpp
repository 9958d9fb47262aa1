/*
 * Computes code offsets for red and blue that move the near-gray samples' mean colour toward
 * green's level, and then weakens them where they could do harm. One step marks the samples fit
 * for gray and skin use; the estimate stretches the codes, classifies the samples, averages those
 * near the gray locus and scales the differences by several confidence factors. The limiter and
 * the skin check then rescale the same two shifts in place, so they must run after the estimate,
 * which starts by zeroing them. The work record carries inputs such as the light-source weight and
 * skin score, and receives the intermediate results.
 */
#include "whitebalance/pre_balance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// One bin for each code from 0 to 4095.
constexpr int kBins = 4096;
// Replaces a negative linear value in the skin check, so the likelihood gets a small positive
// number.
constexpr double kUnclippedFloor = 0.000000318;

// Linear ramp from 0 to 1, so Ramp(30, 20, 60) is 0.25. The order of the tests turns equal knots
// into a plain step and keeps the division from seeing a zero width.
double Ramp(double x, double zeroBelow, double oneFrom) {
    if (x < zeroBelow) return 0.0;
    if (x < oneFrom) return (x - zeroBelow) / (oneFrom - zeroBelow);
    return 1.0;
}

const double* LinearOf(const WbSamples& s, std::int32_t i) {
    return s.linear + 3 * static_cast<std::size_t>(i);
}
const std::uint16_t* CodesOf(const WbSamples& s, std::int32_t i) {
    return s.codes + 3 * static_cast<std::size_t>(i);
}

// Equals half the sum of the squared channel differences: 0 for any gray, unchanged when all three
// channels move by the same amount. (110, 100, 100) gives 310 * 310 - 3 * 32000 = 100. Being
// squared, it is compared with squared limits, and it needs 64 bits.
std::int64_t ChromaSquared(std::int64_t r, std::int64_t g, std::int64_t b) {
    const std::int64_t sum = r + g + b;
    return sum * sum - 3 * (r * g + g * b + b * r);
}

std::int64_t Squared(std::int32_t v) {
    return std::int64_t{v} * v;
}

// The cast vector of a colour (x along red-green, y toward blue), from its chromaticities.
void CastVector(double r, double g, double b, double* x, double* y) {
    // A colour summing to less than 1, such as black, keeps the neutral thirds and gets the vector
    // (0, 0) without a division. (200, 100, 100) has chromaticities 0.5, 0.25, 0.25 and gives x =
    // 0.217, y = -0.125.
    const double sum = r + g + b;
    double cr = 1.0 / 3, cg = 1.0 / 3, cb = 1.0 / 3;
    if (!(sum < 1)) {
        cr = r / sum;
        cg = g / sum;
        cb = b / sum;
    }
    *x = (cr - cg) * 0.866025404;
    *y = cb - (cr + cg) / 2;
}

// Per channel in the order red, green, blue. The range can be zero or negative: with a target of 3
// and only two samples at each end of the search range, the two scans pass each other. Users must
// check it before dividing.
struct ChannelPoints {
    int black[3];
    int white[3];
    int range[3];
};

// Robust black and white points: the codes where 3 % of the samples, counted from either end
// of the search range, is first reached.
ChannelPoints FindChannelPoints(const WbSamples& s, const AwbView& params) {
    std::vector<std::int32_t> histogram(3 * kBins, 0);
    // Codes above 4095 fall into the last bin rather than into the next channel's part of the
    // histogram.
    for (std::int32_t i = 0; i < s.n; ++i)
        for (int c = 0; c < 3; ++c) ++histogram[c * kBins + std::min<int>(CodesOf(s, i)[c], 4095)];
    // Whole-number division: 1000 samples give 30, while fewer than 34 give 0, which the first
    // code scanned from either end already meets.
    const std::int64_t target = std::int64_t{3} * s.n / 100;
    const int lowCode = std::clamp(params.Trunc(awb::searchLowCode), 0, kBins - 1);
    const int highCode = std::clamp(params.Trunc(awb::searchHighCode), 0, kBins - 1);
    ChannelPoints p{};
    for (int c = 0; c < 3; ++c) {
        const std::int32_t* h = &histogram[c * kBins];
        // These defaults stay when the scan never reaches the target. EstimatePreBalanceShift
        // takes either of them as a reason to apply no shift.
        p.white[c] = 4095;
        p.black[c] = 0;
        std::int64_t sum = 0;
        for (int v = highCode; v >= lowCode; --v) {
            sum += h[v];
            if (sum >= target) {
                p.white[c] = v;
                break;
            }
        }
        sum = 0;
        for (int v = lowCode; v <= highCode; ++v) {
            sum += h[v];
            if (sum >= target) {
                p.black[c] = v;
                break;
            }
        }
        p.range[c] = p.white[c] - p.black[c];
    }
    return p;
}

// The weight of a sample's linear colour by its distance from the gray locus, inside a band
// whose widths follow the light source; 0 with class 4 outside the band.
double GrayBandWeight(const AwbView& params, const WbWorkRecord& work, const double* v,
                      bool faceSkin, std::uint8_t* classMark) {
    const double sum = v[0] + v[1] + v[2];
    // Also stops the division for black samples; the class mark is left as it was.
    if (!(sum > 0)) return 0.0;
    const double r = v[0] / sum, b = v[2] / sum;
    const int k = BIndex(b);
    // The band's widths below are all multiples of this tolerance.
    const double t = params.Tolerance(params.GrayLocusForTolerance(b));
    const double u0 = params.Double(awb::bandUpper);
    const double l0 = params.Double(awb::bandLowerBlue);
    const double fade = params.Double(awb::fadeFactor);
    const double nearBand = params.Double(awb::nearBandWeight);
    // Above the locus, u is the width with full weight and mu the margin beyond it where the
    // weight fades.
    double u = u0, mu = 1.0;
    if (work.lightSourceWeight > 0.2) {
        const double tungstenWidth =
            LimitTo(params.Double(awb::tungstenBandSlope) * work.lightSourceWeight +
                        params.Double(awb::tungstenBandBase),
                    params.Double(awb::tungstenBandMin), params.Double(awb::tungstenBandMax));
        if (b < 0.221) {
            mu = params.Double(awb::tungstenUpperFactor);
            u = tungstenWidth;
        } else if (b < 0.301) {
            // Joins the two widths without a jump: at b = 0.301 this is u0, at b = 0.221 it is the
            // tungsten width.
            u = u0 + (b - 0.301) * (u0 - tungstenWidth) / (0.301 - 0.221);
        }
    }
    // The same pair below the locus. The width equals u0 from b = 0.221 up and goes linearly to l0
    // at b = 0.1159.
    double l = u0, ml = 1.0;
    if (b < 0.1159) {
        ml = params.Double(awb::lowerMarginFactor);
        l = l0;
    } else if (b < 0.221) {
        l = u0 + (b - 0.221) * (u0 - l0) / 0.1051;
    }
    double w = 0.0;
    if (b >= kGrayLocusHighB) {
        w = 0.0;
    } else if (k <= 8) {
        // At these low b indexes the skin locus decides instead: from index 2, a strip 3.5
        // tolerances wide just below it gets the near-band weight. No class is marked here.
        const double skin = params.SkinLocus(k);
        if (k >= 2 && r > skin - 3.5 * t && r < skin) w = nearBand;
    } else {
        const double lk = params.GrayLocus(k);
        if (r < lk - (l + ml) * t) {
            *classMark = 4;
        } else if (r > lk + (u + mu) * t) {
            if (b >= 0.221) {
                *classMark = 4;
            } else {
                // At low b, a sample beyond the upper edge still counts with the near-band weight
                // instead of being rejected.
                w = nearBand;
            }
        } else {
            w = 1.0;
            if (r < lk - l * t) {
                // Rises from 0 at the outer edge to 1 at the inner one. With lk = 0.4, t = 0.01, l
                // = 2 and ml = 1, r = 0.375 lies halfway between 0.37 and 0.38 and gets 0.5.
                if (ml * t > 0) w = (r - (lk - (l + ml) * t)) / (ml * t);
            } else if (r > lk + u * t) {
                if (mu * t > 0) {
                    // Runs from 0 at the inner edge to -1 at the outer one, so the weight ends at
                    // 0 for higher b but at 1 - fade for b up to 0.221.
                    const double over = (lk + u * t - r) / (mu * t);
                    w = b <= 0.221 ? 1.0 + fade * over : 1.0 + over;
                }
            }
        }
    }
    if (faceSkin) w *= fade;
    return w;
}

std::int32_t RoundedShift(double factor, std::int32_t difference) {
    return SaturatingTrunc<std::int32_t>(factor * difference + 0.5);
}

}  // namespace

// Works in two passes: the first finds the channel maxima, from which the limits are derived, and
// the second compares each normalised sample with them. Entries of the gray map that do not
// qualify are not written, and an existing skin mark can survive, so the maps' earlier contents
// matter.
void MarkUsableSamples(const AwbView& params, WbWorkRecord& work, const WbSamples& s,
                       std::int32_t* grayCount, std::int32_t* skinCount) {
    double maxima[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < s.n; ++i) {
        const std::uint16_t* c = CodesOf(s, i);
        const double v[3] = {params.Linear(c[0]), params.Linear(c[1]), params.Linear(c[2])};
        // A sample with any channel above 1 is left out whole, so it cannot set the scale through
        // its other channels.
        if (v[0] <= 1.0 && v[1] <= 1.0 && v[2] <= 1.0)
            for (int k = 0; k < 3; ++k) maxima[k] = std::max(maxima[k], v[k]);
    }
    // The floor keeps the divisions by m finite in a very dark image.
    const double m = std::max((maxima[0] + maxima[1] + maxima[2]) / 3, 0.01);
    const double k1 = params.Double(awb::darkFactor1);
    const double k2 = params.Double(awb::darkFactor2);
    const double k3 = params.Double(awb::darkFactor3);
    const double highScale = params.Double(awb::grayRedFactor);
    const double smallest = std::min({maxima[0], maxima[1], maxima[2]});
    const double largest = std::max({maxima[0], maxima[1], maxima[2]});
    work.darkLimit = smallest * k1 / largest;
    double* high[3] = {&work.highLimitRed, &work.highLimitGreen, &work.highLimitBlue};
    // Only a channel whose maximum exceeds the mean gets a limit above 1. Maxima 0.9, 0.3, 0.3
    // give m = 0.5; with a factor of 0.5 red's limit is (1.8 - 1) * 0.5 + 1 = 1.4, the others' 1.
    for (int k = 0; k < 3; ++k)
        *high[k] = maxima[k] > m ? (maxima[k] / m - 1) * highScale + 1 : 1.0;
    *grayCount = *skinCount = 0;
    for (std::int32_t i = 0; i < s.n; ++i) {
        const std::uint16_t* c = CodesOf(s, i);
        const double r = params.Linear(c[0]) / m;
        const double g = params.Linear(c[1]) / m;
        const double b = params.Linear(c[2]) / m;
        const bool faceSkin = s.faceMap[i] > kFaceSkinMark;
        const bool belowHigh =
            r < work.highLimitRed && g < work.highLimitGreen && b < work.highLimitBlue;
        const double dark = work.darkLimit;
        if (belowHigh && r > dark && g > dark && b > dark) {
            s.grayMap[i] = faceSkin ? kMarkFaceSkin : kMarkUsable;
            ++*grayCount;
        }
        // The dark limit already contains k1, so the quotients swap it for k2 in red and k3 in
        // blue.
        if (belowHigh && r > dark * k2 / k1 && g > dark && b > dark * k3 / k1) {
            s.skinMap[i] = kMarkUsable;
            ++*skinCount;
        } else if (s.skinMap[i] == kMarkNone && faceSkin) {
            // Face samples outside the brightness limits still count as skin, but only if nothing
            // marked them before.
            s.skinMap[i] = kMarkFaceSkin;
            ++*skinCount;
        }
    }
}

// Leaves both shifts at 0 when memory is short or the channel points are unusable. As a side
// effect it records in the class map why a sample was rejected: 1 raw chroma, 2 too bright, 3
// stretched chroma, 4 outside the gray band. The first test that fails decides.
void EstimatePreBalanceShift(const WbSamples& s, std::int32_t* redShift, std::int32_t* blueShift,
                             WbWorkRecord& work, const AwbView& params) {
    *redShift = *blueShift = 0;
    // The stretched sums can reach 3 x 4,095 x 4,094, so they are kept as int32.
    auto stretched = ZeroedKernelBuffer<std::uint16_t>(3 * static_cast<std::size_t>(s.n));
    auto sums = ZeroedKernelBuffer<std::int32_t>(static_cast<std::size_t>(s.n));
    if (!stretched || !sums) return;

    const ChannelPoints p = FindChannelPoints(s, params);
    for (int c = 0; c < 3; ++c)
        if (p.range[c] < 1 || p.black[c] == 0 || p.white[c] == 4095) return;

    const std::int64_t rawLimit2 = Squared(params.Trunc(awb::rawChromaLimit));
    const std::int64_t stretchedLimit2 = Squared(params.Trunc(awb::stretchedChromaLimit));
    const std::int64_t brightCap =
        SaturatingTrunc<std::int32_t>(p.range[1] * params.Double(awb::brightLimit));
    double weighted[3] = {0, 0, 0};
    double weightSum = 0;
    for (std::int32_t i = 0; i < s.n; ++i) {
        const std::uint16_t* c = CodesOf(s, i);
        const std::int64_t R = c[0], G = c[1], B = c[2];
        // Subtracts each black point and scales red and blue to green's range, so that all white
        // points meet at one value. With black 100, range 400 and a green range of 800, red 300
        // becomes 200 * 800 / 400 = 400.
        const std::int64_t st[3] = {(R - p.black[0]) * p.range[1] / p.range[0], G - p.black[1],
                                    (B - p.black[2]) * p.range[1] / p.range[2]};
        for (int k = 0; k < 3; ++k)
            stretched[3 * static_cast<std::size_t>(i) + k] =
                static_cast<std::uint16_t>(std::clamp<std::int64_t>(st[k], 0, 4095));
        // Stored before the class tests, because PreBalanceStrength reads the sum of every sample,
        // rejected ones included.
        sums[i] = static_cast<std::int32_t>(st[0] + st[1] + st[2]);
        if (ChromaSquared(R, G, B) > rawLimit2) {
            s.classMap[i] = 1;
            continue;
        }
        if (st[0] > brightCap || st[1] > brightCap || st[2] > brightCap) {
            s.classMap[i] = 2;
            continue;
        }
        if (ChromaSquared(st[0], st[1], st[2]) > stretchedLimit2) {
            s.classMap[i] = 3;
            continue;
        }
        const double w = GrayBandWeight(params, work, LinearOf(s, i), s.faceMap[i] > kFaceSkinMark,
                                        &s.classMap[i]);
        // The weight comes from the linear values, but the mean is taken over raw codes, the unit
        // of the shifts.
        weighted[0] += w * R;
        weighted[1] += w * G;
        weighted[2] += w * B;
        weightSum += w;
    }
    // Equal values make both differences 0, so without any weighted sample there is no shift.
    PreBalanceMeans mean{768, 768, 768};
    if (weightSum > 0) {
        mean = {SaturatingTrunc<std::int32_t>(weighted[0] / weightSum),
                SaturatingTrunc<std::int32_t>(weighted[1] / weightSum),
                SaturatingTrunc<std::int32_t>(weighted[2] / weightSum)};
    }
    // What must be added to red or blue to reach green: means of 700, 768, 800 give 68 and -32.
    const std::int32_t dR = mean.green - mean.red;
    const std::int32_t dB = mean.green - mean.blue;

    const std::int32_t percent =
        std::clamp(SaturatingTrunc<std::int32_t>(weightSum * 100 / s.n + 0.5), 0, 99);
    const double coverage =
        Ramp(percent, params.Trunc(awb::coverageLow), params.Trunc(awb::coverageHigh));

    // Weakens the shift in low-contrast images: only when all three ranges are below the limit
    // does the smallest one decide. With knots 100 and 300, a smallest range of 150 gives 0.25.
    double brightness = 1.0;
    const std::int32_t rangeLimit = params.Trunc(awb::brightRangeLimit);
    const std::int32_t upperKnot = params.Trunc(awb::brightUpperKnot);
    const std::int32_t lowerKnot = params.Trunc(awb::brightLowerKnot);
    const int r0 = std::min({p.range[0], p.range[1], p.range[2]});
    if (p.range[0] < rangeLimit && p.range[1] < rangeLimit && p.range[2] < rangeLimit && r0 > 0 &&
        r0 < upperKnot) {
        brightness = LimitTo(
            (static_cast<double>(r0) - lowerKnot) / (static_cast<double>(upperKnot) - lowerKnot), 0,
            1);
    }

    const double strength = PreBalanceStrength(s, sums.get(), mean, work, params);
    const double kp = params.Double(awb::shiftGain);
    // Each call computes both shifts afresh from the differences, so a later call replaces the
    // earlier result and does not compound it.
    auto shifts = [&](double gain) {
        const double factor = coverage * strength * gain * brightness;
        *redShift = RoundedShift(factor, dR);
        *blueShift = RoundedShift(factor, dB);
    };
    // Must come first, since the tungsten case below tests the shifts it yields.
    shifts(kp);
    const double lsw = work.lightSourceWeight;
    if (lsw < -0.5) {
        // The light-source weight is negative here, so a positive slope lowers the gain: slope 0.4
        // at weight -1 leaves 0.6 of it.
        shifts(kp * (1 + params.Double(awb::sunlightGainSlope) * lsw));
    } else if (lsw > 0.2 && *redShift > params.Double(awb::tungstenRedAbove) &&
               *blueShift < params.Double(awb::tungstenBlueBelow)) {
        shifts(kp * (1 + params.Double(awb::tungstenGainSlope) * lsw));
    }
}

// Maps the cast vector to a factor from 0 to 1: full near neutral, fading to 0 for strong casts,
// with the fade's start and width depending on direction. The pieces are built to meet at their
// borders, so changing one constant usually means changing its neighbours.
double CastRegionFactor(double x, double y) {
    const double sigma = std::fabs(y) > 0.0001 ? x / y : 10.0;
    if (x > 0) {
        const double f = x <= 0.05 ? 1.0 : LimitTo((0.1 - x) / 0.05, 0, 1);
        if (y < -0.05 && x > 0.015) return f * LimitTo((y + 0.1) / 0.05, 0, 1);
        if (y < -0.03 && x <= 0.015) {
            // The fade's start slides from y = -0.03 at x = 0 to y = -0.05 at x = 0.015, where it
            // meets the case above.
            const double edge = LimitTo(-0.03 - (4.0 / 3.0) * x, -0.05, -0.03);
            return f * LimitTo((y + 0.1) / (edge + 0.1), 0, 1);
        }
        return f;
    }
    const double i = y >= -0.03 ? 1.0 : LimitTo((y + 0.1) / 0.07, 0, 1);
    if (x >= -0.03) return i;
    if (sigma < -1.45 || sigma >= 0) return i * LimitTo((x + 0.11) / 0.08, 0, 1);
    if (sigma < -1.2) {
        const double k = LimitTo((-1.2 - sigma) / 0.25, 0, 1);
        if (x >= -0.07) return i * LimitTo(1 + k * (x + 0.03) / 0.08, 0, 1);
        const double c1 = LimitTo((x + 0.11) / 0.08, 0, 1);
        const double c2 = LimitTo((x + 0.11) / 0.04, 0, 1);
        // Blends the early fade (from x = -0.03) into the late one (from x = -0.07) as sigma goes
        // from -1.45 to -1.2. At x = -0.09 and sigma = -1.3, c1 = 0.25 and c2 = 0.5 give 0.25 +
        // 0.25 * 0.6 = 0.4.
        return c1 + (c2 - c1) * (sigma + 1.45) / 0.25;
    }
    if (x >= -0.07) return i;
    return LimitTo((x + 0.11) / 0.04, 0, 1);
}

// Tests whether the samples share the mean's cast. A histogram of the cosine between each sample's
// cast vector and the mean's yields a cut bin (alignment) and a deviation (spread); both are
// stored in the work record. The result is the product of three factors between 0 and 1, so any
// one of them can cancel the shift.
double PreBalanceStrength(const WbSamples& s, const std::int32_t* stretchedSums,
                          PreBalanceMeans mean, WbWorkRecord& work, const AwbView& params) {
    const std::int32_t c = params.Trunc(awb::alignmentLow), i = params.Trunc(awb::alignmentHigh);
    const std::int32_t k = params.Trunc(awb::spreadLow), j = params.Trunc(awb::spreadHigh);
    auto alignment = [&](int x) { return Ramp(x, c, i); };
    auto spread = [&](int x) { return 1.0 - Ramp(x, k, j); };

    double x, y;
    CastVector(mean.red, mean.green, mean.blue, &x, &y);
    double castLength = std::hypot(x, y);
    if (castLength == 0) castLength = 0.00001;

    std::vector<double> histogram(200, 0.0);
    double total = 0;
    const std::int32_t ceiling = params.Trunc(awb::alignmentCeiling);
    for (std::int32_t n = 0; n < s.n; ++n) {
        // Samples with a bright stretched sum are skipped; the class marks play no part here.
        if (stretchedSums[n] > ceiling) continue;
        const std::uint16_t* code = CodesOf(s, n);
        double xs, ys;
        CastVector(code[0], code[1], code[2], &xs, &ys);
        double length = std::hypot(xs, ys);
        if (length == 0) length = 0.00001;
        const double cosine = (xs * x + ys * y) / (length * castLength);
        // Bin 100 means perpendicular to the mean's cast, 150 a cosine of 0.5. A cosine of 1 would
        // give 200 and is clamped to the last bin.
        const int bin = std::clamp(SaturatingTrunc<std::int32_t>(100 * cosine + 0.5) + 100, 0, 199);
        // Weighted by cast length, so nearly neutral samples, whose direction means little, hardly
        // count.
        histogram[bin] += length;
        total += length;
    }
    // The cut bin is the first at which the running length reaches this percentage of the total; a
    // high one means that little of the cast points away from the mean's. With no cast at all the
    // cut is 0 and bin 0 is taken.
    const double cutAt = params.Double(awb::cutFraction) * total / 100;
    int cutBin = 0;
    double running = 0;
    for (int b = 0; b < 200; ++b) {
        running += histogram[b];
        if (running >= cutAt) {
            cutBin = b;
            break;
        }
    }
    work.hueCutBin = cutBin;

    // Each bin reaching this share counts once, whatever its height. Strong bins 180 and 190 give
    // a mean of 185 and a deviation of 5; a single strong bin gives 0.
    const double strongAt = params.Double(awb::strongBinFraction) * total / 100;
    double indexSum = 0;
    int strong = 0;
    for (int b = 0; b < 200; ++b) {
        if (histogram[b] >= strongAt) {
            indexSum += b;
            ++strong;
        }
    }
    double deviation = 0;
    if (strong >= 1) {
        const double mu = indexSum / strong;
        double squares = 0;
        for (int b = 0; b < 200; ++b)
            if (histogram[b] >= strongAt) squares += (b - mu) * (b - mu);
        if (squares > 0) deviation = std::sqrt(squares / strong);
    }
    work.hueSpread = std::clamp(SaturatingTrunc<std::int32_t>(deviation + 0.5), 0, 99);
    return CastRegionFactor(x, y) * alignment(work.hueCutBin) * spread(work.hueSpread);
}

// Bounds the two shifts, then fades them in bright scenes. The limit state is written only when
// the brightness exceeds the low knot, so the caller must set it beforehand.
void LimitPreBalanceShift(const AwbView& params, WbWorkRecord& work, const DscSceneResult& scene,
                          std::int32_t* redShift, std::int32_t* blueShift, double* limitFactor,
                          std::int32_t* limitState) {
    const double high = params.Double(awb::shiftUpperLimit) * 15.36;
    const double low = -(params.Double(awb::shiftLowerLimit) * 15.36);
    double r = *redShift, b = *blueShift;
    auto limit = [&](double& first, double& other) {
        if (first > high) {
            // The other shift is scaled by the same ratio, before the first is overwritten, to
            // keep the direction of the correction. With a limit of 100, shifts of 200 and -50
            // become 100 and -25.
            other = other * high / first;
            first = high;
        }
        if (first < low) {
            other = other * low / first;
            first = low;
        }
    };
    // Both orders are needed, as either shift may be the one that exceeds a limit.
    limit(r, b);
    limit(b, r);
    const std::int32_t v = scene.slot[dsc_slot::brightnessValue];
    const std::int32_t g0 = params.Trunc(awb::brightnessKnotLow);
    const std::int32_t h0 = params.Trunc(awb::brightnessKnotHigh);
    double f = 1.0;
    if (v > g0) {
        // Falls from 1 at the low knot to 0 at the high one, where the shifts vanish.
        f = LimitTo((static_cast<double>(h0) - v) / (static_cast<double>(h0) - g0), 0, 1);
        if (r <= 0) {
            *limitState = kLimitBrightNegative;
        } else {
            f *= params.Double(awb::limiterRedFactor);
            *limitState = kLimitBrightPositive;
        }
    }
    *limitFactor = f;
    work.limitFactor = f;
    *redShift = SaturatingTrunc<std::int32_t>(r * f);
    *blueShift = SaturatingTrunc<std::int32_t>(b * f);
}

// Tries the shifts on the face samples and compares their mean skin likelihood with the score held
// in the work record. If the gain is too small, both shifts shrink by one common factor; otherwise
// they stay as they are and the factor is 1.
void CheckPreBalanceOnSkin(const AwbView& params, WbWorkRecord& work, const WbSamples& s,
                           std::int32_t* redShift, std::int32_t* blueShift, double* skinFactor) {
    *skinFactor = 1.0;
    work.skinFactor = 1.0;
    std::int64_t score = 0, count = 0;
    auto linear = [&](std::int64_t code) {
        // A shifted code can leave the range 0 to 4095, so it is clamped before the lookup.
        const double v =
            params.Linear(static_cast<unsigned>(std::clamp<std::int64_t>(code, 0, 4095)));
        return v < 0 ? kUnclippedFloor : v;
    };
    for (std::int32_t i = 0; i < s.n; ++i) {
        // Map values above the mark carry the face number, counted from 1; numbers beyond the face
        // count are ignored.
        const int face = s.faceMap[i] - kFaceSkinMark;
        if (face < 1 || face > work.faceCount) continue;
        const std::uint16_t* c = CodesOf(s, i);
        score += params.SkinLikelihood(linear(std::int64_t{c[0]} + *redShift), linear(c[1]),
                                       linear(std::int64_t{c[2]} + *blueShift));
        ++count;
    }
    // Without face samples the new score is the top value 255, which makes the gain as large as it
    // can be.
    const std::int64_t newScore = count ? std::min<std::int64_t>(score / count, 255) : 255;
    const double d = static_cast<double>(newScore - work.skinScore);
    const double d1 = params.Double(awb::skinScoreGainHigh);
    const double d0 = params.Double(awb::skinScoreGainLow);
    if (d >= params.Trunc(awb::skinScoreGainHigh)) return;
    // The damping falls from 1 at the low gain knot to 0.2 at the high one: with knots 0 and 10, a
    // gain of 5 gives 0.6.
    const double a = d > params.Trunc(awb::skinScoreGainLow) ? 1 - (d - d0) * 0.8 / (d1 - d0) : 1.0;
    const double b =
        Ramp(work.faceAreaTerm, params.Double(awb::skinAreaLow), params.Double(awb::skinAreaHigh));
    const double knot = params.Double(awb::skinScoreKnot);
    const double c =
        work.skinScore < params.Trunc(awb::skinScoreKnot) ? work.skinScore / knot : 1.0;
    // Damping needs all three terms: little gain, enough face area and a sufficient earlier score.
    // With a = 0.6, b = 1 and c = 0.5 the factor is 0.7.
    const double factor = LimitTo(1 - a * b * c, 0, 1);
    *skinFactor = factor;
    work.skinFactor = factor;
    *redShift = SaturatingTrunc<std::int32_t>(*redShift * factor);
    *blueShift = SaturatingTrunc<std::int32_t>(*blueShift * factor);
}

}  // namespace qoro
