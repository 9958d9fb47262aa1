/*
 * Builds and reshapes an eye's correction mask, one byte of weight per pixel. Extraction gives a
 * 0/255 pupil that is then grown into the red rim; a radial falloff plane can be multiplied in,
 * and a redness weighting then stretches the result to the full range. Two further steps scale or
 * merge the mask kept in the eye's record and temper its offset along with it. Results are
 * truncated to bytes, so weak weights can vanish at any of these steps.
 */
#include "correct/mask_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "correct/correct_error.h"
#include "correct/eye_memory.h"
#include "correct/pupil_mask.h"
#include "correct/redness_table.h"

namespace irisweep {
namespace {

// The extraction fills at most kMaxPupilBoxes of these; the planners keep room for 100.
constexpr int kEyeMainBoxes = 100;

// The clamp comes before the cast because converting an out-of-range float to a byte is undefined;
// the fraction is dropped, so 84.9 gives 84.
std::uint8_t ClampedByte(float v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// The falloff weight at d = distance x 2 / radius.
double FalloffWeight(double d) {
    if (d <= 0.071) return 1.0;
    if (d <= 0.092) return 1.0 - 9.5238095238095 * (d - 0.071);
    if (d <= 0.167) return 0.8 - 4.0 * (d - 0.092);
    if (d <= 0.25) return 0.5 - 6.0240963855422 * (d - 0.167);
    return 0.0;
}

struct WeakenFactors {
    float mask, offset;
};
constexpr WeakenFactors kWeakenFactors[] = {{0.4f, 0.4f}, {0.4f, 0.75f}, {0.4f, 0.4f}};

}  // namespace

std::int32_t CorrectEyeMain(std::uint8_t mode, EyeImage* window, EyePlane* pupil,
                            EyeEditRecord* edit, std::int32_t margin) {
    std::int32_t boxes[kEyeMainBoxes][4] = {};
    std::int32_t boxCount = 0;
    if (const std::int32_t r =
            ExtractPupilMask(static_cast<std::int8_t>(mode), *window, pupil, boxes, &boxCount))
        return r | kMarkEyeMain;
    std::int32_t count = 0;
    const std::size_t n = EyePixels(pupil->width, pupil->height);
    for (std::size_t i = 0; i < n; ++i)
        if (pupil->data[i]) {
            // Growth multiplies its weights from these pixels outwards, so each line has to start
            // from the full 255.
            pupil->data[i] = 255;
            ++count;
        }
    // Must be set before the growth, which derives its reach from it: 314 pixels give sqrt(314 /
    // 3.14) = 10. The count is not updated for the grown pixels.
    edit->maskCount = count;
    // Runs before the growth so that the mean colour comes from the extracted pupil alone.
    if (const std::int32_t r = GetMaskColorMean(window, pupil, edit)) return r | kMarkEyeMain;
    if (const std::int32_t r = ExpandMaskByRedness(window, pupil, edit, margin))
        return r | kMarkEyeMain;
    return 0;
}

std::int32_t MakeRadialFalloff(EyePlane* plane, double radius) {
    const std::int32_t width = plane->width, height = plane->height;
    auto* dy2 = static_cast<double*>(EyeAlloc(sizeof(double) * std::max(height, 1)));
    auto* dx2 = static_cast<double*>(EyeAlloc(sizeof(double) * std::max(width, 1)));
    if (!dy2 || !dx2) {
        EyeFree(dy2);
        EyeFree(dx2);
        return kCorrectNoLabelMemory;
    }
    // Handled apart because the distance is divided by the radius below.
    if (radius == 0) {
        std::memset(plane->data, 255, EyePixels(width, height));
    } else {
        for (std::int32_t y = 0; y < height; ++y)
            dy2[y] = double(y - (height >> 1)) * (y - (height >> 1));
        for (std::int32_t x = 0; x < width; ++x)
            dx2[x] = double(x - (width >> 1)) * (x - (width >> 1));
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x) {
                // Example: radius 80 and distance 4 give d = 0.1, weight 0.8 - 4 x 0.008 = 0.768
                // and byte 195; from distance 10 on the weight is 0.
                const double d = std::sqrt(dy2[y] + dx2[x]) * 2 / radius;
                const double byte = std::clamp(FalloffWeight(d) * 255, 0.0, 255.0);
                plane->data[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(byte);
            }
    }
    EyeFree(dy2);
    EyeFree(dx2);
    return 0;
}

// The size is taken from a, so b must hold at least as many pixels. Example: 128 with 128 gives
// 64.
std::int32_t MultiplyPlanes(EyePlane* a, const EyePlane* b) {
    const std::size_t n = EyePixels(a->width, a->height);
    for (std::size_t i = 0; i < n; ++i)
        a->data[i] = static_cast<std::uint8_t>((b->data[i] / 255.0) * (a->data[i] / 255.0) * 255.0);
    return 0;
}

std::int32_t FinalAdjust(const EyeImage* window, EyePlane* pupil) {
    const std::size_t n = EyePixels(pupil->width, pupil->height);
    std::int32_t histogram[256] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* rgb = window->data + 3 * i;
        const int r = EyeToneCurves[kEyeRed][rgb[0]];
        const int g = EyeToneCurves[kEyeGreen][rgb[1]];
        const int b = EyeToneCurves[kEyeBlue][rgb[2]];
        // The offset of 256 keeps the index from going negative before the shift: a red-blue
        // difference of 40 gives (40 + 256) >> 3 = 37.
        const int w = RednessTable[(r - b + 256) >> 3][(r - g + 256) >> 3];
        pupil->data[i] = static_cast<std::uint8_t>(pupil->data[i] * w / 255);
        ++histogram[pupil->data[i]];
    }
    int lo = 0, hi = 0;
    for (int v = 1; v < 256 && !lo; ++v)
        if (histogram[v]) lo = v;
    for (int v = 255; v > 0 && !hi; --v)
        if (histogram[v]) hi = v;
    // Equal when the plane is all zero or has a single non-zero level; the stretch would then
    // divide by zero.
    if (lo == hi) return 0;
    // With lo = 51 and hi = 204, a byte of 102 becomes 51 x 255 / 153 = 85. Pixels at lo itself
    // fall to 0 and leave the mask, and zeros stay 0 through the clamp.
    for (std::size_t i = 0; i < n; ++i)
        pupil->data[i] =
            static_cast<std::uint8_t>(std::clamp((pupil->data[i] - lo) * 255 / (hi - lo), 0, 255));
    return 0;
}

void WeakenMask(EyeEditRecord* edit, std::uint8_t level) {
    // Levels above the last one use its factors, which keeps the index inside the table.
    const WeakenFactors f = kWeakenFactors[std::min<std::uint8_t>(level, kWeakenPair)];
    std::int32_t count = 0;
    const std::size_t n = EyePixels(edit->mask.width, edit->mask.height);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t& m = edit->mask.data[i];
        if (!m) continue;
        m = ClampedByte(m * f.mask);
        ++count;
    }
    edit->maskCount = count;
    edit->offset = edit->offset * static_cast<double>(f.offset);
}

std::int32_t CompositeMask(const EyePlane* detectionMask, EyeEditRecord* edit) {
    edit->maskCount = 0;
    float fEdit = 0.85f, fDetection = 1.0f;
    // Small windows get lower single-mask factors and a smaller offset; where both masks are set
    // the factors are the same for every size.
    if (edit->size <= 5000) {
        edit->offset = edit->offset * 0.75;
        fEdit = 0.75f;
        fDetection = 0.65f;
    }
    std::int32_t count = 0;
    const std::size_t n = EyePixels(edit->mask.width, edit->mask.height);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t u = detectionMask->data[i];
        std::uint8_t& m = edit->mask.data[i];
        // The factors add up to more than 1, so overlaps are reinforced: u = 200 and m = 100 give
        // 150 + 85 = 235, and two full bytes saturate at 255.
        if (u && m)
            m = ClampedByte(0.75f * u + 0.85f * m);
        else if (m)
            m = ClampedByte(fEdit * m);
        else if (u)
            m = ClampedByte(fDetection * u);
        else
            continue;
        ++count;
    }
    edit->maskCount = count;
    return 0;
}

// Adds rather than assigns, so a second call on the same record would shift the point again.
// Example: 0x00780032 moves it by 120 columns and 50 rows.
std::int32_t GetCatchPoint(const EyeImage*, EyeEditRecord* edit, std::uint32_t windowTopLeft) {
    edit->catchX += static_cast<std::int32_t>(windowTopLeft >> 16);
    edit->catchY += static_cast<std::int32_t>(windowTopLeft & 0xFFFFu);
    return 0;
}

}  // namespace irisweep
