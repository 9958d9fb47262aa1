// Tone and saturation curves. Single-precision arithmetic where the curve is defined so, every
// conversion to an integer truncates.
#include "curves.h"

#include <algorithm>
#include <cmath>

#include "color.h"
#include "state.h"

namespace presetta {

namespace {

constexpr float kDMax = 2230;  // level_density[0], checked by the tests
constexpr float kDMin = 100;   // level_density[255]

int16_t hold(int16_t v, int16_t lo, int16_t hi) {
    return std::clamp(v, lo, hi);
}

uint8_t byteOf(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// density_curve read at a fractional position with linear interpolation.
uint8_t curveAt(const float* curve, float p) {
    // k stops at the first knot strictly above p, or at 255, so a p outside 0..255 is extrapolated
    // from the end segment and byteOf then holds the result. For p = 10.25, k is 11 and the value
    // lies a quarter of the way from curve[10] to curve[11].
    int k = 1;
    while (k < 255 && !(static_cast<float>(k) > p)) ++k;
    const float v = curve[k - 1] + (curve[k] - curve[k - 1]) * (p - static_cast<float>(k - 1));
    return byteOf(v);
}

void saturationCurve(double s) {
    PresettaState& st = State();
    st.saturation = hold(st.saturation, -150, 150);
    s += st.saturation / 10.0;
    // Zero is handled apart because the negative power below has no finite value there; 1024 is a
    // factor of one.
    if (s == 0) {
        std::fill(std::begin(st.sat_coef), std::end(st.sat_coef), uint16_t{1024});
        return;
    }
    // The curve is an arc around (R, 100 - R) through (0, 0) and (100, 100), so both ends stay
    // fixed. Positive s bows it upwards, negative s downwards. For s = 1, R is 1691, k = 50 maps
    // to about 51.5 and its factor becomes 1055.
    const double R = s > 0 ? 1691.0 * std::pow(s, -0.8817) : -1691.0 * std::pow(-s, -0.8817);
    for (int k = 1; k <= 100; ++k) {
        double q = std::sqrt(R * R + (100 - R) * (100 - R) - (k - R) * (k - R));
        if (R < 0) q = -q;
        st.sat_coef[k - 1] = static_cast<uint16_t>(std::trunc((q + 100 - R) * 1024 / k + 0.5));
    }
}

}  // namespace

void BuildContrastTone() {
    PresettaState& s = State();
    s.contrast = hold(s.contrast, -30, 30);
    const int c = s.contrast;
    for (int i = 0; i < 256; ++i) {
        // Positive contrast clips c levels at each end and stretches the rest: with c = 10, level
        // 50 becomes 43. Negative contrast squeezes the range instead: with c = -10, 0 becomes 10
        // and 255 becomes 245.
        if (c >= 0) {
            if (i < c)
                s.tone[i] = 0;
            else if (i < 255 - c)
                s.tone[i] = static_cast<uint8_t>(
                    std::trunc((i - c) * 255.0f / static_cast<float>(255 - 2 * c) + 0.5f));
            else
                s.tone[i] = 255;
        } else {
            s.tone[i] = static_cast<uint8_t>(
                std::trunc(static_cast<float>(2 * c + 255) * i / 255.0f - c + 0.5f));
        }
    }
}

void BuildGammaCurve() {
    PresettaState& s = State();
    s.gamma = hold(s.gamma, 70, 130);
    const float e = s.gamma / 100.0f;
    for (int i = 0; i < 256; ++i)
        s.gamma_table[i] = static_cast<uint8_t>(255.0f * std::pow(i / 255.0f, e));
}

// Holds x so that the parabola of BuildDensityMapping through (x, y) never turns back between
// kDMin and kDMax; at either bound its slope is zero at one end. For y = 700, x stays between
// about 424 and 1230.
int LimitDensityShift(float x, float y) {
    if (x > y) {
        const float s = std::sqrt(kDMin * kDMin + (kDMax - kDMin) * y - kDMax * kDMin);
        if (x > s + kDMin) x = s + kDMin;
    } else if (x < y) {
        const float s = std::sqrt(kDMax * kDMax - (kDMax - kDMin) * y - kDMax * kDMin);
        if (x < kDMax - s) x = kDMax - s;
    }
    return static_cast<int>(x);
}

void BuildDensityMapping(float x0, float y0) {
    PresettaState& s = State();
    for (int i = 0; i < 256; ++i) {
        const float d = kLevelDensity[i];
        // Quadratic through (kDMax, kDMax), (x0, y0) and (kDMin, kDMin); x0 must differ from both
        // end densities or a divisor is zero.
        const float D = kDMax * (d - x0) * (d - kDMin) / ((kDMax - x0) * (kDMax - kDMin)) +
                        y0 * (d - kDMax) * (d - kDMin) / ((x0 - kDMax) * (x0 - kDMin)) +
                        kDMin * (d - kDMax) * (d - x0) / ((kDMin - kDMax) * (kDMin - x0));
        // Turns D back into a fractional level. Densities fall as levels rise, so the first entry
        // below D closes the interval; a D midway between entries k - 1 and k gives k - 0.5.
        int k = 1;
        while (k <= 255 && !(kLevelDensity[k] < D)) ++k;
        if (k > 255) {
            s.density_curve[i] = 255.0f;
            continue;
        }
        const float hi = kLevelDensity[k - 1], lo = kLevelDensity[k];
        s.density_curve[i] = static_cast<float>(k - 1) + (hi - D) / (hi - lo);
    }
}

void BuildAutoTone() {
    PresettaState& s = State();
    int white = s.wt_clp, black = s.bk_clp;
    if (white < black + 51) white = black + 51;
    const bool rendered = s.exif.base.CustomRendered == 1;
    const bool half = (s.setup_mode & kModeHalf) != 0;
    if (rendered) {
        white = (white + 510) / 3;
        black = black / 3;
    }
    if (half) {
        white = (white + 255) / 2;
        black = black / 2;
    }
    const float r = s.kept_count / 11776.0f;
    // dens_eff is both input and output, so a second call on the same analysis mixes dens_av in
    // again.
    s.dens_eff = static_cast<int>(s.dens_av * r + (1 - r) * s.dens_eff);

    const int n = s.sel_count;
    float w;
    if (n < 600)
        w = n / 2000.0f;
    else if (n < 1500)
        w = (n - 600) / 3000.0f + 0.3f;
    else if (n < 2400)
        w = (n - 1500) / 4500.0f + 0.6f;
    else if (n < 3750)
        w = (n - 2400) / 6750.0f + 0.8f;
    else
        w = 1.0f;

    const int t = static_cast<int>(((2 - w) * s.dens_eff + w * s.dens_sel) / 2);
    const int y = 700 - static_cast<int>(50 * w);

    // The weights sum to zero, so equal zones give no correction. Zones 1 to 3 at 900, 800 and 700
    // give -80, which the next step damps to -53 unless the brightness value is known and above 6.
    int k = (3 * s.zone_dens[3] + 2 * s.zone_dens[2] - 5 * s.zone_dens[1]) / 10;
    const int32_t bvDen = s.exif.base.BrightnessValueDenominator;
    if (k < 0 &&
        (bvDen == 0 || static_cast<double>(s.exif.base.BrightnessValueNumerator) / bvDen <= 6.0))
        k = k * 2 / 3;

    int shift = LimitDensityShift(static_cast<float>(t + k), static_cast<float>(y)) - y;
    // The reductions multiply and each truncates towards zero: a shift of 530 with negative k
    // becomes 424, then 282 when sat_av exceeds 1750.
    if (shift < 0)
        shift = k < 0 ? shift * 3 / 5 : shift * 2 / 5;
    else if (k < 0)
        shift = shift * 4 / 5;
    if (s.sat_av > 1750) shift = shift * 2 / 3;
    if (rendered) shift = shift / 3;
    if (half) shift = shift / 2;

    BuildDensityMapping(static_cast<float>(y + shift), static_cast<float>(y));

    s.contrast = hold(s.contrast, -30, 30);
    const int lo = black + s.contrast, hi = white - s.contrast;
    const float flo = static_cast<float>(lo), fhi = static_cast<float>(hi);
    for (int i = 0; i < 256; ++i) {
        const float fi = static_cast<float>(i);
        float p;
        // Limits inside the byte range clip and stretch; a limit outside it compresses that end
        // instead, so lo = -10 and hi = 265 map 0 to 10 and 255 to 245. If contrast pushes hi down
        // to lo or below, each level is caught by one of the two tests and the division is not
        // reached.
        if (lo >= 0 && hi < 256) {
            if (i < lo) {
                s.tone[i] = 0;
                continue;
            }
            if (i >= hi) {
                s.tone[i] = 255;
                continue;
            }
            p = (fi - flo) * 255.0f / (fhi - flo);
        } else if (lo >= 0) {
            if (i < lo) {
                s.tone[i] = 0;
                continue;
            }
            p = (510.0f - fhi) * (fi - flo) / (255.0f - flo);
        } else if (hi < 256) {
            if (i >= hi) {
                s.tone[i] = 255;
                continue;
            }
            p = (flo + 255.0f) * fi / fhi - flo;
        } else {
            p = (510.0f - fhi + flo) * fi / 255.0f - flo;
        }
        s.tone[i] = curveAt(s.density_curve, p);
    }
}

void BuildSaturationCurve() {
    const PresettaState& st = State();
    double s = 0;
    // Manual mode starts from zero, which leaves only the stored saturation. Otherwise the
    // reductions multiply: without the full-saturation bit the strength is about 0.98, and a
    // custom-rendered picture lowers that to about 0.33.
    if (st.setup_mode != kModeManual) {
        s = 1.475533357;
        if (!(st.setup_mode & kModeFullSaturation)) s *= 0.6667;
        if (st.exif.base.CustomRendered == 1) s *= 0.333333;
        if (st.setup_mode & kModeHalf) s *= 0.5;
    }
    saturationCurve(s);
}

void BuildManualSaturationCurve() {
    saturationCurve(0);
}

}  // namespace presetta
