/*
 * Writes one tone curve into all three channels of a curve set, working in 12-bit density codes.
 * The tables first become the identity, which is already the result at level 0 with a contrast of
 * at most 1.0. Otherwise each code is scaled around the pivot, gets the mid-tone correction when
 * the level is above 0, and is limited to the code range.
 */
#include "camera/tone_curve.h"

#include <algorithm>
#include <array>

#include "setuprecords/setup_convert.h"

namespace qoro {
namespace {

constexpr int kKnotFirstCode = 767;
constexpr int kKnotSpacing = 16;
constexpr std::array<std::int16_t, 97> kMidToneKnots = {
    1,  7,  12, 19, 26, 32, 38,  44,  49,  54,  57,  61,  64,  67,  70,  73,  76,  80,  83, 86,
    89, 91, 93, 95, 97, 99, 101, 102, 104, 105, 106, 107, 107, 107, 106, 104, 103, 101, 98, 95,
    92, 88, 84, 80, 75, 70, 65,  60,  54,  49,  45,  41,  38,  36,  35,  33,  32,  31,  30, 28,
    25, 23, 20, 17, 15, 12, 10,  8,   6,   5,   3,   2,   1,   0,   0,   -1,  -2,  -2,  -2, -3,
    -3, -3, -3, -3, -3, -3, -3,  -2,  -2,  -2,  -2,  -1,  -1,  -1,  0,   0,   0};

std::int32_t ClampCode(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, kLargestDensityCode));
}

}  // namespace

std::int32_t DensityLevelCode(double level) {
    return ClampCode(SaturatingTrunc<std::int32_t>(level * 512 + 768));
}

std::int32_t MidToneCorrection(std::int32_t code) {
    const int offset = code - kKnotFirstCode;
    const int last = static_cast<int>(kMidToneKnots.size()) - 1;
    // The last knot only closes the final interval: code 2,303 would give i = 96 and read past the
    // array at i + 1.
    if (offset < 0 || offset >= last * kKnotSpacing) return 0;
    const int i = offset / kKnotSpacing;
    const int j = offset % kKnotSpacing;
    const double k0 = kMidToneKnots[i];
    const double k1 = kMidToneKnots[i + 1];
    // Code 775 is 8 codes past the first knot: 1 + (7 - 1) x 8 / 16 = 4.
    return static_cast<std::int32_t>(k0 + (k1 - k0) * j / kKnotSpacing);
}

void DscBuildToneCurve(const DscSceneResult& scene, const DscContrastParams& params,
                       ChannelCurveSet* curves) {
    for (ChannelCurve& c : *curves) {
        c.type = kCurveNone;
        for (int x = 0; x < kDensityCodes; ++x) c.table[x] = static_cast<std::int16_t>(x);
    }
    const std::int32_t level = scene.slot[dsc_slot::grayBalanceLevel];
    const double g = params.contrast;
    if (level == 0 && g <= 1.0) return;

    // The black level -2.55 lies at code 0: the whole range is turned around the pivot.
    const std::int32_t p = DensityLevelCode(params.pivotLevel);
    std::array<std::int16_t, kDensityCodes> y;
    for (int x = 0; x < kDensityCodes; ++x) {
        double v = (x - p) * g + p;
        // Looked up by the input code x, not by the turned value, so the contrast does not move
        // the corrected range.
        if (level > 0) v += MidToneCorrection(x);
        y[x] = static_cast<std::int16_t>(ClampCode(SaturatingTrunc<std::int32_t>(v)));
    }
    for (ChannelCurve& c : *curves) {
        c.type = kCurveTable;
        std::copy(y.begin(), y.end(), c.table);
    }
}

}  // namespace qoro
