#include "correct/skin_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "correct/colour_math.h"
#include "correct/eye_planners.h"
#include "correct/pupil_mask.h"
#include "correct/redness_table.h"

namespace irisweep {
namespace {

// To luminance/colour difference and back, row by row. The G row of the way back is
// -0.3 / 0.59 and -0.11 / 0.59, written with these digits.
constexpr double kToYcc[9] = {0.3, 0.59, 0.11, 0.7, -0.59, -0.11, -0.3, -0.59, 0.89};
constexpr double kToRgb[9] = {1.0, 1.0, 0.0, 1.0, -0.5084745762711864, -0.1864406779661017,
                              1.0, 0.0, 1.0};

// The gain that takes e to t: 0 for a zero divisor.
double Gain(double t, double e) {
    return e == 0.0 ? 0.0 : t / e;
}

}  // namespace

std::int32_t BuildWindowHistogram(const CorrectImageInfo* src, std::uint32_t topLeft,
                                  std::uint32_t bottomRight, std::int32_t hist[3][256],
                                  std::int32_t* count) {
    std::memset(hist, 0, sizeof(std::int32_t) * 3 * 256);
    *count = 0;
    const std::int32_t top = topLeft & 0xFFFF, left = topLeft >> 16;
    const std::int32_t bottom = bottomRight & 0xFFFF, right = bottomRight >> 16;
    const std::size_t width = static_cast<std::size_t>(src->width);
    if (!src->planar) {
        const auto* pixels = static_cast<const std::uint8_t*>(src->data);
        const int first = src->colorOrder == 1 ? kEyeBlue : kEyeRed;
        const int third = src->colorOrder == 1 ? kEyeRed : kEyeBlue;
        for (std::int32_t y = top; y < bottom; ++y)
            for (std::int32_t x = left; x < right; ++x) {
                const std::uint8_t* p = pixels + 3 * (y * width + x);
                ++hist[first][p[0]];
                ++hist[kEyeGreen][p[1]];
                ++hist[third][p[2]];
                ++*count;
            }
        return 0;
    }
    const auto* const* planes = static_cast<const std::uint8_t* const*>(src->data);
    for (int c = 0; c < 3; ++c)
        for (std::int32_t y = top; y < bottom; ++y)
            for (std::int32_t x = left; x < right; ++x) {
                ++hist[c][planes[c][y * width + x]];
                ++*count;
            }
    *count /= 3;
    return 0;
}

std::int32_t GetAllSkinInfo(const std::int32_t hist[3][256], std::int32_t count, SkinInfo* out) {
    const std::int64_t t = count / 100;
    for (int c = 0; c < 3; ++c) {
        const int v = FirstBinPast(hist[c], t);
        if (v >= 0) out->dark[c] = EyeToneCurves[c][v];
        std::int64_t sum = 0;
        for (int b = 0; b < 256; ++b) sum += std::int64_t{EyeToneCurves[c][b]} * hist[c][b];
        out->mean[c] = count == 0 ? 128.0 : static_cast<double>(sum / count);
    }
    return 0;
}

std::int32_t GetEyeSkinInfo(const std::int32_t hist[3][256], std::int32_t count, SkinInfo* inOut) {
    const std::int64_t t = count / 100;
    for (int c = 0; c < 3; ++c) {
        const int v = FirstBinPast(hist[c], t);
        if (v >= 0) inOut->dark[c] = std::min<double>(inOut->dark[c], EyeToneCurves[c][v]);
    }
    return 0;
}

std::int32_t ColorAdjust(const SceneCharInfo* scene, const SkinInfo* skin, double eyeYcc[3],
                         EyeEditRecord* edit, std::int32_t margin) {
    double sm[3], sd[3], km[3], kd[3], e[3];
    RgbToYcc(scene->mean, sm);
    RgbToYcc(scene->dark, sd);
    RgbToYcc(skin->mean, km);
    RgbToYcc(skin->dark, kd);
    RgbToYcc(edit->eyeColor, e);
    std::memcpy(eyeYcc, e, sizeof(e));
    double smPolar[3], kmPolar[3], ePolar[3];
    YccToPolar(sm, smPolar);
    YccToPolar(km, kmPolar);
    YccToPolar(e, ePolar);

    const double chroma = std::min({ePolar[1], smPolar[1], kmPolar[1]}) / 10;
    const double targetPolar[3] = {kmPolar[0], chroma, ePolar[2]};
    double target[3];
    PolarToYcc(targetPolar, target);

    const double diag[9] = {Gain(target[0], e[0]),
                            0.0,
                            0.0,
                            0.0,
                            std::clamp(Gain(target[1], e[1]), 0.0, 1.0),
                            0.0,
                            0.0,
                            0.0,
                            std::clamp(Gain(target[2], e[2]), 0.0, 1.0)};
    double scaled[9];
    MultiplyMatrix(diag, kToYcc, scaled);
    MultiplyMatrix(kToRgb, scaled, edit->matrix);

    const double limit = sm[0] >= 100 ? 35 : 51;
    const double v = std::clamp(e[0] - std::max(sd[0], kd[0]), 0.0, limit);
    edit->offset = v + 2.5 * margin;
    return 0;
}

namespace {

// The redness table's score of a tone-curve colour.
int ToneRedness(const double c[3]) {
    const int r = std::clamp(static_cast<int>(c[0]), 0, 255);
    const int g = std::clamp(static_cast<int>(c[1]), 0, 255);
    const int b = std::clamp(static_cast<int>(c[2]), 0, 255);
    return RednessTable[(r - b + 256) >> 3][(r - g + 256) >> 3];
}

// How yellow a tone-curve colour is: by how much its weaker of red and green stands above its
// blue. A gold pupil is yellow and bright, the skin about it pale yellow at most, and the iris
// and the lids' shadows darker, so that their difference is smaller.
double ToneYellowness(const double c[3]) {
    return std::min(c[0], c[1]) - c[2];
}

// How much redder than the skin a pupil's mean colour scores at least. One level: a one-eye
// mask takes in the iris ring with the pupil, so its mean is only a little redder than skin.
constexpr int kPupilOverSkin = 1;
// How much redder than the skin a red pupil's mean colour scores: a plan whose mean is only a
// little redder is a gold or pale pupil, whose own pixels score no redder than skin.
constexpr int kRedPupilOverSkin = 30;
// How much yellower than the skin a gold pupil's mean colour is at least (in tone-curve levels):
// one only a little yellower is pale or mostly rim, and its plan is left as it was.
constexpr double kGoldPupilOverSkin = 20;
// Where between the skin's yellow and the pupil's a gold plan's pixels are cut: lids and skin
// lit more warmly than the skin's mean lie a little above it, the pupil's rim well above.
constexpr double kGoldCut = 1 / 3.0;
// Where between the skin's redness and the pupil's a red plan's pixels are cut: in a warmly lit
// face the lids and the skin beside the eye score as red as the skin's mean or redder, and the
// pupil's growth reaches them through the iris ring; the pupil's own pixels and its soft edge
// lie well above.
constexpr double kRedCut = 1 / 4.0;

}  // namespace

bool ClearPlanOfSkin(const SkinInfo* skin, EyeEditRecord* edit) {
    if (!edit->mask.data) return false;
    // Gold plans stay: the gold judgement's measurements mix the pupil with its rim.
    if (edit->goldFlag == 1) return false;
    if (ToneRedness(edit->eyeColor) >= ToneRedness(skin->mean) + kPupilOverSkin) return false;
    std::memset(edit->mask.data, 0, EyePixels(edit->mask.width, edit->mask.height));
    edit->maskCount = 0;
    return true;
}

namespace {

// A window pixel's colour through the tone curves.
void WindowTone(const EyeImage& window, std::int32_t x, std::int32_t y, double tone[3]) {
    const std::size_t plane = EyePixels(window.width, window.height);
    const std::size_t at = std::size_t(y) * std::size_t(window.width) + std::size_t(x);
    for (int c = 0; c < 3; ++c) {
        const std::uint8_t v = window.planar
                                   ? window.data[std::size_t(c) * plane + at]
                                   : window.data[std::size_t(y) * std::size_t(window.stride) +
                                                 3 * std::size_t(x) + std::size_t(c)];
        tone[c] = EyeToneCurves[c][v];
    }
}

// The mean tone colour of the window pixels of `box` (clipped to the window).
bool BoxToneMean(const EyeImage& window, const EyeWindow& box, double mean[3]) {
    double sum[3] = {};
    std::int64_t n = 0;
    for (std::int32_t y = std::max(box.top, 0); y <= std::min(box.bottom, window.height - 1); ++y)
        for (std::int32_t x = std::max(box.left, 0); x <= std::min(box.right, window.width - 1);
             ++x) {
            double tone[3];
            WindowTone(window, x, y, tone);
            for (int c = 0; c < 3; ++c) sum[c] += tone[c];
            ++n;
        }
    for (int c = 0; c < 3; ++c) mean[c] = n ? sum[c] / double(n) : 0;
    return n > 0;
}

// How far past the disc of the kept pixels' area a trimmed plan reaches: the pupil's rim and a
// pixel of its soft edge.
constexpr double kPupilDiscMargin = 2;

// Clears the mask pixels farther than the disc of the area of `kept`'s full-weight pixels (with
// kPupilDiscMargin) from their centre; returns how many, and lowers *count by as many.
std::int32_t KeepWithinPupilDisc(const std::vector<std::uint8_t>& kept, std::int32_t w,
                                 std::int32_t h, EyePlane* mask, std::int32_t* count) {
    const std::size_t stride = std::size_t(mask->width);
    double sumX = 0, sumY = 0, n = 0;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            if (kept[std::size_t(y) * stride + std::size_t(x)] == 255) {
                sumX += x;
                sumY += y;
                n += 1;
            }
    if (n == 0) return 0;
    const double cx = sumX / n, cy = sumY / n;
    const double reach = std::sqrt(n / kEyePi) + kPupilDiscMargin;
    std::int32_t cleared = 0;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t& m = mask->data[std::size_t(y) * stride + std::size_t(x)];
            if (m == 0 || std::hypot(x - cx, y - cy) <= reach) continue;
            m = 0;
            ++cleared;
            --*count;
        }
    return cleared;
}

}  // namespace

SkinInfo SkinInWindowOrder(const CorrectImageInfo* src, const SkinInfo& skin) {
    SkinInfo ordered = skin;
    if (src->planar == 1 && src->colorOrder == 1) {
        std::swap(ordered.mean[0], ordered.mean[2]);
        std::swap(ordered.dark[0], ordered.dark[2]);
    }
    return ordered;
}

std::int32_t LeaveSkinOutOfMask(const SkinInfo* skin, const EyeImage* window,
                                const EyeWindow& pupil, EyeEditRecord* edit) {
    if (!edit->mask.data || !window->data) return 0;
    double pupilTone[3];
    if (!BoxToneMean(*window, pupil, pupilTone)) return 0;
    // A red pupil is told from the skin by its redness; a gold one, whose own pixels score no
    // redder than skin (whether or not its plan was judged gold), by its yellow.
    // A pupil redder than the skin and less yellow than it is red too, however red the skin
    // scores (in a warmly lit face the skin's mean scores nearly as red as a small pupil's).
    const int pupilRedness = ToneRedness(pupilTone), skinRedness = ToneRedness(skin->mean);
    const bool red =
        edit->goldFlag != 1 &&
        (pupilRedness >= skinRedness + kRedPupilOverSkin ||
         (pupilRedness > skinRedness && ToneYellowness(pupilTone) < ToneYellowness(skin->mean)));
    const auto measure = [red](const double tone[3]) {
        return red ? double(ToneRedness(tone)) : ToneYellowness(tone);
    };
    const double skinMeasure = measure(skin->mean), pupilMeasure = measure(pupilTone);
    // A plan judged gold is trimmed even when its pupil is less than clearly yellower than the
    // skin (in a warmly lit face the skin's mean is yellow too), as long as the pupil's middle
    // passes the cut (below); other plans only when their pupil is clearly yellower.
    const bool gold = edit->goldFlag == 1;
    if (!red && !gold && pupilMeasure < skinMeasure + kGoldPupilOverSkin) return 0;
    if (gold && pupilMeasure <= skinMeasure) {
        // A gold plan whose pupil's middle is no yellower than the skin: a red pupil whose
        // pair was judged gold (clearly redder than the skin) keeps its plan; any other holds
        // no pupil but a lid, a brow or the skin beside the eye that took the pair's gold
        // judgement (a dark lid with next to no blue reads as yellow as a gold pupil's rim and
        // would be kept), and is cleared.
        if (pupilRedness >= skinRedness + kRedPupilOverSkin) return 0;
        const std::size_t n = EyePixels(edit->mask.width, edit->mask.height);
        const auto cleared = std::int32_t(
            std::count_if(edit->mask.data, edit->mask.data + n, [](std::uint8_t m) { return m; }));
        std::memset(edit->mask.data, 0, n);
        edit->maskCount = 0;
        return cleared;
    }
    // The level a kept pixel stands above: a red pupil's pixels above the skin's redness, a
    // gold pupil's a third of the way from the skin's yellow to the pupil's, and never less
    // than a third of a clearly yellow pupil's lead over the skin.
    const double cut =
        red ? skinMeasure + kRedCut * (pupilMeasure - skinMeasure)
            : skinMeasure + kGoldCut * std::max(pupilMeasure - skinMeasure, kGoldPupilOverSkin);
    // A gold plan whose pupil's middle would not pass that cut itself: its yellow does not tell
    // the pupil from the skin (a red pupil whose pair was judged gold, a pale one), and the plan
    // stays as planned.
    if (gold && pupilMeasure <= cut) return 0;
    const std::int32_t w = std::min(window->width, edit->mask.width);
    const std::int32_t h = std::min(window->height, edit->mask.height);
    const std::size_t stride = std::size_t(edit->mask.width);
    std::vector<std::uint8_t> planned(
        edit->mask.data, edit->mask.data + EyePixels(edit->mask.width, edit->mask.height));
    std::int32_t cleared = 0, count = 0;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t& m = edit->mask.data[std::size_t(y) * stride + std::size_t(x)];
            if (m == 0) continue;
            double tone[3];
            WindowTone(*window, x, y, tone);
            if (measure(tone) <= cut) {
                m = 0;
                ++cleared;
            } else {
                m = 255;
                ++count;
            }
        }
    // The pupil's rim, one pixel about what is kept, keeps the plan's own weight: it is the
    // pupil's soft edge, part pupil and part iris.
    const std::vector<std::uint8_t> kept(edit->mask.data, edit->mask.data + planned.size());
    const auto besideKept = [&](std::int32_t x, std::int32_t y) {
        for (std::int32_t ny = std::max(y - 1, 0); ny <= std::min(y + 1, h - 1); ++ny)
            for (std::int32_t nx = std::max(x - 1, 0); nx <= std::min(x + 1, w - 1); ++nx)
                if (kept[std::size_t(ny) * stride + std::size_t(nx)] == 255) return true;
        return false;
    };
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const std::size_t at = std::size_t(y) * stride + std::size_t(x);
            if (kept[at] != 0 || planned[at] == 0 || !besideKept(x, y)) continue;
            edit->mask.data[at] = planned[at];
            --cleared;
            ++count;
        }
    // What is kept stays within the pupil's disc: the lids and the skin beside a pupil can pass
    // the cut and touch its rim, but lie farther out than the disc of the kept pixels' area
    // (the pupil's own) about their centre, widened by the rim and a pixel of the soft edge.
    cleared += KeepWithinPupilDisc(kept, w, h, &edit->mask, &count);
    edit->maskCount = count;
    return cleared;
}

std::int32_t ReplanTrimmedColour(const SceneCharInfo* scene, const SkinInfo* skin,
                                 const EyeImage* window, double eyeYcc[3], EyeEditRecord* edit,
                                 std::int32_t margin) {
    if (edit->goldFlag == 1 || !edit->mask.data || !window->data) return 0;
    GetMaskColorMean(window, &edit->mask, edit);
    return ColorAdjust(scene, skin, eyeYcc, edit, margin);
}

std::int32_t GetBothDensBalance(EyeEditRecord pair[2], const double eyeYcc[2][3]) {
    const double m = std::min(eyeYcc[0][0] - pair[0].offset, eyeYcc[1][0] - pair[1].offset);
    pair[0].offset = eyeYcc[0][0] - m;
    pair[1].offset = eyeYcc[1][0] - m;
    return 0;
}

}  // namespace irisweep
