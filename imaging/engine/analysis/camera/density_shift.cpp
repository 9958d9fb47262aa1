#include "camera/density_shift.h"

#include <algorithm>
#include <cmath>

#include "camera/exposure_cluster.h"
#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

// Integer quotients stay integer quotients here: a limit in doubles applies to the truncated
// quotient.
std::int32_t Trunc(double v) {
    return SaturatingTrunc<std::int32_t>(v);
}

std::int32_t SaturationLift(const std::int32_t* s, std::int32_t lift) {
    const int spread = s[271] + s[272] + s[273] + s[274] + s[275] + s[276];
    if (spread <= 0) return 0;
    const double a = std::min<double>((s[182] + s[183] + s[184]) / 100, 1.0);
    const double b = std::min<double>(spread / 5, 1.0);
    return std::clamp(Trunc(lift * (a + b) / 2.0), 0, lift);
}

std::int32_t ColourfulSceneLift(const std::int32_t* s, std::int32_t lift) {
    const int k = s[234];
    if (k >= 7 || s[5] < 300 || s[6] == 1 || s[29] < 50) return 0;
    if (s[29] >= 70 && k <= 0) return lift;
    const double p = std::min<double>((s[29] - 50) / 20, 1.0);
    const double r = std::clamp<double>((7 - k) / 5, 0.0, 1.0);
    return std::clamp(Trunc(lift * (p + r) / 2.0), 0, lift);
}

bool IsRedDenseScene(const std::int32_t* s) {
    return s[261] + s[262] + s[263] + s[264] > 700 && 2 * s[39] - s[40] - s[41] > 10 &&
           s[40] > s[41];
}

bool IsAscendingDensityScene(const std::int32_t* s) {
    return s[262] + s[263] + s[264] > 500 && s[40] + s[41] - 2 * s[39] > 70 && s[39] < s[40] &&
           s[40] < s[41];
}

}  // namespace

std::int32_t DarkSceneLift(const DscSceneResult& result, std::int32_t c) {
    const std::int32_t* s = result.slot;
    const int t =
        std::min({(s[281] + s[282]) / 2 + c, (s[284] + s[285]) / 2 + c, (s[287] + s[288]) / 2 + c});
    const int k = 1000 - (s[260] + s[261] + s[262]);
    const double q = std::clamp<double>(k / 200, 0.1, 1.0);
    const std::int32_t lift = Trunc((-10 - t) * q);
    if (lift <= 0) return 0;
    if (s[202] > 0 && s[182] + s[183] + s[184] < 5 && s[152] + s[172] < 10 &&
        (s[39] + 2 * s[40] + s[41]) / 4 > 150)
        return 0;
    for (auto rule : {SaturationLift, ColourfulSceneLift}) {
        const std::int32_t v = rule(s, lift);
        if (v > 0) return std::min(lift, v);
    }
    if (IsRedDenseScene(s) || IsAscendingDensityScene(s) || k <= 300) return 0;
    double a = s[41] > 200 ? 0.25 : (s[41] < 150 ? 0.5 : (150 - s[41]) / 200 + 0.5);
    a = std::clamp(a, 0.25, 0.5);
    const double b = std::clamp<double>((k - 300) / 600, 0.0, 1.5);
    return std::clamp(Trunc(lift * (a + b) / 2.0), 0, lift);
}

std::int32_t BrightSceneCut(const DscSceneResult& result, std::int32_t c) {
    const std::int32_t* s = result.slot;
    if (s[238] >= 1 || s[206] < 100) return 0;
    const int y = std::clamp(s[206], 100, 250);
    const int l = std::clamp(s[205], 50, 200);
    const int g = std::clamp((y - 100) / 150 + (l - 100) / 100, 0, 1);
    const int f = s[307];
    const int k = s[234];
    if (k < 4) {
        if (f <= 0) return 0;
        const int v = std::clamp(-f * g, -100, 0);
        return v < c ? v - c : 0;
    }
    const int a = (s[293] + s[22]) / 2 - 80;
    if (a <= 0) return 0;
    const int v = std::clamp((f * (k - 10) - a * k) / 10 * g, -100, 0);
    int correction = v < c ? v - c : 0;
    if (f == 0) correction /= 2;
    if (s[25] < 10) correction /= 2;
    return correction;
}

void DscCalcDensityShift(const DscSceneResult& result, const DscExposureParams& params,
                         std::span<CompactCurve, 3> density, std::int32_t* classCode,
                         std::int32_t* shift) {
    const std::int32_t* s = result.slot;
    const int k = s[234];
    ExposureClusterWork work;
    std::int32_t c = 0;
    PredictBaseShift(result, params.aeClusters, &work, classCode, &c);

    if (s[238] <= 0 && c < -10 && k < 4) c += DarkSceneLift(result, c);
    if (k >= 4) {
        const int m = (s[293] + s[22]) / 2;
        int t = c < 0 ? 40 - (m + c) : 35 - (m + c);
        if (t > 0) {
            if (c >= 0) {
                const bool fewFacePixels = s[25] < 10;
                const bool weakFaces = k < 6;
                if (fewFacePixels && weakFaces)
                    t = 0;
                else if (fewFacePixels || weakFaces)
                    t /= 2;
            }
            if (c + t > 15) t = 15 - c;
            if (t >= 0) c += t;
        }
    }
    const std::int32_t cut = BrightSceneCut(result, c);
    if (cut < 0) c += cut;
    if (k < 4) c = std::max(c, 25 - s[206]);
    c = std::clamp(c, -150, 60);

    const std::int16_t* key = params.keyShift;
    if (key[0] != 0) c += key[0];
    if (key[1] != 0 && s[203] > 0 && s[206] > 100) c += key[1];
    if (key[2] != 0 && s[203] < 10 && s[206] < 100 && s[199] > 75 && s[205] < 200 && s[19] < 150)
        c += key[2];
    if (s[dsc_slot::grayBalanceLevel] > 0) {
        c = std::clamp(c, -50, 25);
        if (c > 0) c /= 2;
        c = std::min(c, 15);
    }
    *shift = c;
    for (CompactCurve& curve : density) curve.p[0] = c * 5.12;
}

}  // namespace qoro
