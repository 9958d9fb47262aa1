#include <algorithm>
#include <cmath>

#include "correct/pupil_mask.h"

namespace irisweep {
namespace {

// Grows the mask from (x, y) one pixel at a time in direction (dx, dy) while the next pixel is
// inside the interior and red enough; each new pixel takes percent % of the current weight.
void GrowLine(const EyeImage* window, EyePlane* mask, std::int32_t x, std::int32_t y,
              std::int32_t dx, std::int32_t dy, std::int32_t n, std::int32_t margin) {
    std::int32_t step = 0;
    for (;;) {
        const std::int32_t nx = x + dx, ny = y + dy;
        if (nx < 1 || nx > mask->width - 2 || ny < 1 || ny > mask->height - 2) return;
        const std::size_t at = static_cast<std::size_t>(ny) * mask->width + nx;
        std::int32_t percent = 0;
        if (GetRednessStep(window->data + 3 * at, &percent, &step, n, margin) != 0) return;
        const std::int32_t weight =
            mask->data[static_cast<std::size_t>(y) * mask->width + x] * percent / 100;
        if (weight == 0) return;
        mask->data[at] = static_cast<std::uint8_t>(weight);
        x = nx;
        y = ny;
    }
}

// The four growths, in this order: along the rows from the first mask pixel met from the left,
// to the left, and from the first met from the right, to the right; then along the columns from
// the top, upwards, and from the bottom, downwards. Only the first mask pixel of a line grows.
struct GrowthPass {
    bool alongRows;
    bool fromFarEnd;
    std::int32_t dx, dy;
};
constexpr GrowthPass kPasses[4] = {
    {true, false, -1, 0}, {true, true, 1, 0}, {false, false, 0, -1}, {false, true, 0, 1}};

}  // namespace

std::int32_t GetMaskColorMean(const EyeImage* window, const EyePlane* mask, EyeEditRecord* edit) {
    double sum[3] = {0, 0, 0};
    std::int64_t count = 0;
    // Sides never exceed 32,767: these counters count as 16-bit ones would.
    for (std::int32_t y = 0; y < mask->height; ++y)
        for (std::int32_t x = 0; x < mask->width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * mask->width + x;
            if (!mask->data[at]) continue;
            for (int c = 0; c < 3; ++c) sum[c] += EyeToneCurves[c][window->data[3 * at + c]];
            ++count;
        }
    for (int c = 0; c < 3; ++c) edit->eyeColor[c] = count ? sum[c] / count : 128.0;
    return 0;
}

std::int32_t ExpandMaskByRedness(const EyeImage* window, EyePlane* mask, const EyeEditRecord* edit,
                                 std::int32_t margin) {
    std::int32_t n = static_cast<std::int32_t>(std::sqrt(edit->maskCount / 3.14));
    if (n > 100) n = 100;
    if (n < 3) n = 2;
    const std::int32_t w = mask->width, h = mask->height;
    for (const GrowthPass& pass : kPasses) {
        const std::int32_t lines = pass.alongRows ? h : w, length = pass.alongRows ? w : h;
        // From the near end the scan covers 1..length-2, from the far end length-2 down to 2.
        const std::int32_t start = pass.fromFarEnd ? length - 2 : 1;
        const std::int32_t step = pass.fromFarEnd ? -1 : 1;
        auto inScan = [&](std::int32_t i) { return pass.fromFarEnd ? i >= 2 : i <= length - 2; };
        for (std::int32_t line = 1; line <= lines - 2; ++line)
            for (std::int32_t i = start; inScan(i); i += step) {
                const std::int32_t x = pass.alongRows ? i : line, y = pass.alongRows ? line : i;
                if (!mask->data[static_cast<std::size_t>(y) * w + x]) continue;
                GrowLine(window, mask, x, y, pass.dx, pass.dy, n, margin);
                break;
            }
    }
    return 0;
}

std::int32_t GetRednessStep(const std::uint8_t* pixel, std::int32_t* percent, std::int32_t* step,
                            std::int32_t n, std::int32_t margin) {
    const std::int32_t r = pixel[0], g = pixel[1], b = pixel[2];
    const std::int32_t redness = std::clamp(((r - g) * (r - b) * 100 - 10000) / 2400, 0, 100);
    const std::int32_t reach = 2 * margin + n;
    if (reach <= 0) return -1;
    const std::int32_t share = redness * (reach - 1 - *step) / reach;
    if (r < g || r < b || share < 50 || *step + 1 > n / 2 + margin) return -1;
    *percent = share;
    ++*step;
    return 0;
}

}  // namespace irisweep
