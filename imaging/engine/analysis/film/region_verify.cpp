/*
 * Scores boxes of a frame by the structure of their luminance and writes the score into word 4 of
 * each box's table entry. ToneVerifyRegions drives the work: it reduces the frame to one luminance
 * plane, measures the tonal spread of the window once, then handles the boxes one by one. Mode
 * share and local contrast settle the clear cases; the rest are cropped, resampled, smoothed and
 * stretched, in that order, before the comparison with the templates. The helpers keep no state
 * between calls, and the work planes are reused from box to box, so a step's output lasts only
 * until the next crop or resample.
 */
#include "film/region_verify.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <vector>

#include "film/film_buffer.h"

namespace qoro {
namespace {

constexpr std::int32_t kLevels = 4096;

std::int32_t Level(std::int32_t v) {
    return std::clamp(v, 0, kLevels - 1);
}

// Samples outside 0..4095 are counted in the end bins, so the bins add up to n and percentages of
// n hold.
void Histogram(const std::int16_t* plane, std::size_t n, std::vector<std::int32_t>& hist) {
    hist.assign(kLevels, 0);
    for (std::size_t i = 0; i < n; ++i) ++hist[Level(plane[i])];
}

// The level from start on with the largest mean count over the five bins around it that lie
// inside the scale; the higher level on ties.
std::int32_t ModeLevel(const std::vector<std::int32_t>& hist, std::int32_t start) {
    std::int32_t mode = start;
    // Lies below any possible mean, so the first level replaces it. In an empty histogram every
    // level ties at 0 and the result is 4095.
    double best = -1.0;
    for (std::int32_t m = start; m < kLevels; ++m) {
        std::int64_t sum = 0;
        std::int32_t bins = 0;
        // The bins are clipped to the scale, not to start: a search from 350 still averages bins
        // 348 and 349. At m = 0 three bins remain and the sum is divided by 3, so the ends of the
        // scale are not put at a disadvantage.
        for (std::int32_t b = std::max(m - 2, 0); b <= std::min(m + 2, kLevels - 1); ++b) {
            sum += hist[b];
            ++bins;
        }
        const double mean = static_cast<double>(sum) / bins;
        if (mean >= best) {
            best = mean;
            mode = m;
        }
    }
    return mode;
}

// The 1 % points: the first level from below (and from above) at which the running count
// reaches share x total. lo stays 4095 and hi 0 when never reached.
void PercentPoints(const std::vector<std::int32_t>& hist, double needed, std::int32_t* lo,
                   std::int32_t* hi) {
    *lo = kLevels - 1;
    *hi = 0;
    std::int64_t run = 0;
    for (std::int32_t v = 0; v < kLevels; ++v) {
        run += hist[v];
        if (static_cast<double>(run) >= needed) {
            *lo = v;
            break;
        }
    }
    run = 0;
    for (std::int32_t v = kLevels - 1; v >= 0; --v) {
        run += hist[v];
        if (static_cast<double>(run) >= needed) {
            *hi = v;
            break;
        }
    }
}

// Copies a box into a plane whose rows are w long. Nothing is checked here; the caller must keep
// the box inside the source.
void CropPlane(const std::int16_t* plane, std::int32_t stride, std::int32_t left, std::int32_t top,
               std::int32_t w, std::int32_t h, std::int16_t* out) {
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            out[static_cast<std::size_t>(y) * w + x] =
                plane[static_cast<std::size_t>(y + top) * stride + x + left];
        }
    }
}

// Mean squared difference, so a plane that is 100 levels off everywhere has a distance of 10,000.
std::int64_t TemplateDistance(const std::int16_t* plane, const std::int16_t* templ,
                              std::int32_t n) {
    std::int64_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t d = static_cast<std::int64_t>(templ[i]) - plane[i];
        sum += d * d;
    }
    return sum / n;
}

}  // namespace

// Centres a window of half-width k on the mode, cuts it at the 1 % points and moves the other end
// so the width stays 2k. The plane must not be empty, since the count is divided by n.
std::int32_t ToneModeShare(const std::int16_t* plane, std::int32_t w, std::int32_t h,
                           double spread) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<std::int32_t> hist;
    Histogram(plane, n, hist);
    const std::int32_t m = ModeLevel(hist, 0);
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    PercentPoints(hist, 0.01 * static_cast<double>(n), &lo, &hi);
    const std::int32_t k = static_cast<std::int32_t>(60.0 * spread);
    std::int32_t low = std::max(lo, m - k);
    std::int32_t high = std::min(hi, m + k);
    // With k = 60, a mode of 30 and lo = 10, low becomes 10 instead of -30 and high moves from 90
    // to 130. If both ends were cut, this branch takes precedence and high may pass hi.
    if (low > m - k) {
        high = low + 2 * k;
    } else if (high < m + k) {
        low = high - 2 * k;
    }
    std::int64_t inside = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t v = Level(plane[i]);
        inside += (v >= low && v <= high) ? 1 : 0;
    }
    return static_cast<std::int32_t>(inside * 100 / static_cast<std::int64_t>(n));
}

// The signed differences are summed before the absolute value is taken, so opposite neighbours
// cancel: inside an even ramp the contrast is 0, while a sample 100 above its eight neighbours
// gives 800 / 8 = 100.
std::int32_t ToneLocalContrast(const std::int16_t* plane, std::int32_t w, std::int32_t h) {
    std::int64_t total = 0;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const std::int32_t v = plane[static_cast<std::size_t>(y) * w + x];
            std::int64_t sum = 0;
            std::int32_t inside = 0;
            for (std::int32_t dy = -1; dy <= 1; ++dy) {
                for (std::int32_t dx = -1; dx <= 1; ++dx) {
                    const std::int32_t yy = y + dy;
                    const std::int32_t xx = x + dx;
                    if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                    sum += plane[static_cast<std::size_t>(yy) * w + xx] - v;
                    ++inside;
                }
            }
            // The count includes the sample itself, whose difference is 0, hence the minus 1. A 1
            // x 1 plane has no neighbours and adds nothing.
            if (inside > 1) total += std::llabs(sum) / (inside - 1);
        }
    }
    return static_cast<std::int32_t>(total / (static_cast<std::int64_t>(w) * h));
}

// The first test takes precedence: a share of 5 with a contrast of 60 gives 4, not 1.
std::int32_t ToneRegionDecision(std::int32_t share, std::int32_t contrast) {
    if (share >= 83 || contrast >= 55) return 4;
    if (share <= 8 || contrast <= 10) return 1;
    return 0;
}

std::int32_t ToneTemplateSide(std::int32_t w, std::int32_t h) {
    return w < 20 && h < 20 ? 10 : 20;
}

// Falls steeply up to 10,000, then slowly, and never below 20. A distance of 7600 gives 160 -
// 91.2, cut to 68; 15,000 gives 56.7 - 25.05, cut to 31. The two slopes meet near 40.
std::int32_t ToneDistanceScore(std::int64_t d) {
    if (d < 0) return 20;
    if (d < 5000) return 100;
    if (d < 10000) return static_cast<std::int32_t>(160.0 - 0.012 * static_cast<double>(d));
    if (d < 22000) {
        const double v = 56.7 - 0.00167 * static_cast<double>(d);
        return v < 20.0 ? 20 : static_cast<std::int32_t>(v);
    }
    return 20;
}

// Averages boxes only when both directions shrink; otherwise it picks single samples, so 40 x 15
// to 20 x 20 is not averaged although its width halves. Source and target must not overlap.
void ToneResamplePlane(const std::int16_t* source, std::int32_t w, std::int32_t h,
                       std::int16_t* target, std::int32_t tw, std::int32_t th) {
    if (w == tw && h == th) {
        std::copy(source, source + static_cast<std::size_t>(w) * h, target);
        return;
    }
    const float fx = static_cast<float>(w) / static_cast<float>(tw);
    const float fy = static_cast<float>(h) / static_cast<float>(th);
    const bool boxes = fx > 1.0f && fy > 1.0f;
    // The box side is the scale factor rounded to the nearest integer: 50 to 20 samples has factor
    // 2.5 and side 3.
    const std::int32_t bx = static_cast<std::int32_t>(fx + 0.5f);
    const std::int32_t by = static_cast<std::int32_t>(fy + 0.5f);
    for (std::int32_t i = 0; i < th; ++i) {
        for (std::int32_t j = 0; j < tw; ++j) {
            const std::int32_t cx = std::min(static_cast<std::int32_t>(fx * j), w - 1);
            const std::int32_t cy = std::min(static_cast<std::int32_t>(fy * i), h - 1);
            std::int16_t& out = target[static_cast<std::size_t>(i) * tw + j];
            if (!boxes) {
                out = source[static_cast<std::size_t>(cy) * w + cx];
                continue;
            }
            std::int64_t sum = 0;
            std::int64_t n = 0;
            // An odd side is centred on cy; an even one reaches one further forward. Side 2 at cy
            // = 6 covers rows 6 and 7.
            for (std::int32_t y = cy - by / 2 + (by % 2 == 0 ? 1 : 0); y <= cy + by / 2; ++y) {
                for (std::int32_t x = cx - bx / 2 + (bx % 2 == 0 ? 1 : 0); x <= cx + bx / 2; ++x) {
                    if (x < 0 || x >= w || y < 0 || y >= h) continue;
                    sum += source[static_cast<std::size_t>(y) * w + x];
                    ++n;
                }
            }
            out = static_cast<std::int16_t>(n > 0 ? sum / n : 0);
        }
    }
}

void ToneBoxSmooth(const std::int16_t* source, std::int16_t* target, std::int32_t w, std::int32_t h,
                   std::int32_t a) {
    // Size 5 covers offsets -2..2 and size 4 covers -1..2. For a of 1 or more, offset 0 is
    // included, so n is at least 1. Source and target must be separate, because samples already
    // passed are read again as neighbours.
    const std::int32_t from = a % 2 == 1 ? -(a / 2) : -(a / 2) + 1;
    const std::int32_t to = a / 2;
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::int64_t sum = 0;
            std::int64_t n = 0;
            for (std::int32_t dy = from; dy <= to; ++dy) {
                for (std::int32_t dx = from; dx <= to; ++dx) {
                    const std::int32_t yy = y + dy;
                    const std::int32_t xx = x + dx;
                    if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                    sum += source[static_cast<std::size_t>(yy) * w + xx];
                    ++n;
                }
            }
            target[static_cast<std::size_t>(y) * w + x] = static_cast<std::int16_t>(sum / n);
        }
    }
}

// Works in place, piecewise linear: the lower 0.5 % point goes to low, the mode to mid and the
// upper point to high. Samples beyond the points take the end levels.
void ToneStretchPlane(std::int16_t* plane, std::int32_t w, std::int32_t h, std::int32_t low,
                      std::int32_t mid, std::int32_t high) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    std::vector<std::int32_t> hist;
    Histogram(plane, n, hist);
    std::int64_t bright = 0;
    for (std::int32_t v = 350; v < kLevels; ++v) bright += hist[v];
    const float p = static_cast<float>(bright) * 100.0f / static_cast<float>(n);
    // Unless more than 80 % of the samples lie at 350 or above, the mode is searched from 350
    // upwards, so a peak in the dark part cannot become the mid level.
    const std::int32_t m = ModeLevel(hist, p <= 80.0f ? 350 : 0);
    const double needed = static_cast<double>(n) / 200.0;
    std::int32_t q0 = 0;
    std::int32_t q1 = kLevels - 1;
    std::int64_t run = 0;
    for (std::int32_t v = 0; v < kLevels; ++v) {
        run += hist[v];
        // The count must exceed the share. With 100 samples 0.5 is needed and q0 is the lowest
        // sample's level; with 400 samples 2 is needed and q0 is that of the third lowest.
        if (static_cast<double>(run) > needed) {
            q0 = v;
            break;
        }
    }
    run = 0;
    for (std::int32_t v = kLevels - 1; v >= 0; --v) {
        run += hist[v];
        if (static_cast<double>(run) > needed) {
            q1 = v;
            break;
        }
    }
    // A segment of zero length maps its samples to the mid level.
    const auto line = [mid](std::int32_t v, std::int32_t a, std::int32_t fa, std::int32_t b,
                            std::int32_t fb) -> double {
        if (a == b) return mid;
        // With q0 = 500, a mode of 900, low 356 and mid 650, level 700 maps to 356 + 200 * 294 /
        // 400 = 503.
        return fa + static_cast<double>(v - a) * (fb - fa) / (b - a);
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t v = plane[i];
        double out = 0.0;
        if (v < q0) {
            out = low;
        } else if (v > q1) {
            out = high;
        } else if (v <= m) {
            out = line(v, q0, low, m, mid);
        } else {
            out = line(v, m, mid, q1, high);
        }
        plane[i] = static_cast<std::int16_t>(std::clamp(out, 0.0, 4095.0));
    }
}

int ToneVerifyRegions(const FilmFrameImage& frame, std::span<const std::int16_t> parameterWords,
                      std::int32_t regionCount, std::int16_t (*regions)[6]) {
    // Checked once up front, because the template reads further down have no bounds test of their
    // own.
    if (parameterWords.size() < kTemplateWordsEnd) return kSetupOutOfRange;
    const std::int32_t fw = frame.width;
    const std::int32_t fh = frame.height;
    if (!frame.pixels || fw <= 0 || fh <= 0) return kSetupNoImage;
    const std::size_t n = static_cast<std::size_t>(fw) * fh;
    FilmBuffer<std::int16_t> luminance = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> crop = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> sample = NewFilmBuffer<std::int16_t>(n);
    FilmBuffer<std::int16_t> smooth = NewFilmBuffer<std::int16_t>(n);
    if (!luminance || !crop || !sample || !smooth) return kSetupNoMemory;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t* p = frame.pixels + i * 3;
        luminance[i] = static_cast<std::int16_t>((p[0] + p[1] + p[2]) / 3);
    }

    // The spread of the window's luminance between its 1 % points.
    std::vector<std::int32_t> hist(kLevels, 0);
    const std::int32_t halfW = (frame.windowWidth - 1) / 2;
    const std::int32_t halfH = (frame.windowHeight - 1) / 2;
    for (std::int32_t y = frame.extentY - halfH; y < frame.extentY + halfH; ++y) {
        // Leaves out the outer tenth of the frame. This also keeps the index inside the luminance
        // plane when the window reaches past the frame.
        if (!(0.1 * fh < y && y <= 0.9 * fh)) continue;
        for (std::int32_t x = frame.extentX - halfW; x < frame.extentX + halfW; ++x) {
            if (!(0.1 * fw < x && x <= 0.9 * fw)) continue;
            ++hist[Level(luminance[static_cast<std::size_t>(y) * fw + x])];
        }
    }
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    PercentPoints(hist, 0.01 * frame.windowWidth * frame.windowHeight, &lo, &hi);
    // A range of 700 levels gives a spread of 1, and with it a half-width of 60 in ToneModeShare.
    const double spread = (hi - lo + 1) / 700.0;

    for (std::int32_t r = 0; r < regionCount; ++r) {
        std::int16_t* e = regions[r];
        const std::int32_t left = e[0];
        const std::int32_t top = e[1];
        // The corners are inclusive: columns 10 to 29 make a width of 20.
        const std::int32_t w = e[2] - left + 1;
        const std::int32_t h = e[3] - top + 1;
        if (left < 0 || top < 0 || w <= 0 || h <= 0 || e[2] >= fw || e[3] >= fh) continue;
        const std::int32_t size = ToneTemplateSide(w, h);
        const bool small = size == 10;
        CropPlane(luminance.get(), fw, left, top, w, h, crop.get());
        const std::int32_t s = ToneModeShare(crop.get(), w, h, spread);
        const std::int32_t c = ToneLocalContrast(crop.get(), w, h);
        if (const std::int32_t decided = ToneRegionDecision(s, c); decided != 0) {
            e[4] = static_cast<std::int16_t>(decided);
            continue;
        }
        std::int64_t best = std::numeric_limits<std::int32_t>::max();
        // The first pass takes the whole box, the second cuts a fifth off each side: a width of 50
        // loses 10 left and right and leaves 30. The better match of the two counts.
        for (int t = 0; t <= 1; ++t) {
            const std::int32_t mx = static_cast<std::int32_t>(0.2 * w * t);
            const std::int32_t my = static_cast<std::int32_t>(0.2 * h * t);
            const std::int32_t cw = w - 2 * mx;
            const std::int32_t ch = h - 2 * my;
            CropPlane(luminance.get(), fw, left + mx, top + my, cw, ch, crop.get());
            ToneResamplePlane(crop.get(), cw, ch, sample.get(), size, size);
            ToneBoxSmooth(sample.get(), smooth.get(), size, size, small ? 3 : 5);
            ToneStretchPlane(smooth.get(), size, size, 356, 650, 779);
            const std::size_t base = small ? kSmallTemplateWord : kLargeTemplateWord;
            for (int k = 0; k < 4; ++k) {
                // Templates of one size lie back to back: small template 2 starts at 27,329 + 200
                // = 27,529.
                const std::int16_t* templ = parameterWords.data() + base + k * size * size;
                best = std::min(best, TemplateDistance(smooth.get(), templ, size * size));
            }
        }
        // Raises the distance of small regions by 21 % and so lowers their score: 6100 would score
        // 86 but becomes about 7381 and scores 71.
        if (small) best = static_cast<std::int64_t>(1.21 * static_cast<double>(best));
        e[4] = static_cast<std::int16_t>(ToneDistanceScore(best));
    }
    return 0;
}

}  // namespace qoro
