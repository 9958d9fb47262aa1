// Thumbnail statistics and colour balance. Single-precision constants, double-precision sums
// where a formula says so, every conversion to an integer truncating.
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "color.h"
#include "state.h"

namespace presetta {

namespace {

// The chroma (Cb^2 + Cr^2) below which a pixel of level Y counts as grey; below six times the
// value it is near-grey.
constexpr uint8_t kGreyChromaLimit[256] = {
    0,   0,   0,   0,   0,   1,   1,   1,   1,   2,   2,   3,   3,   4,   4,   5,   6,   7,   7,
    8,   9,   10,  11,  12,  13,  14,  16,  17,  18,  19,  21,  22,  23,  25,  26,  27,  29,  30,
    32,  33,  34,  36,  37,  38,  40,  41,  42,  44,  45,  46,  48,  49,  51,  51,  53,  55,  55,
    57,  58,  60,  61,  62,  64,  65,  67,  68,  69,  70,  72,  73,  74,  76,  77,  79,  80,  81,
    83,  84,  86,  86,  88,  88,  90,  91,  92,  93,  94,  96,  95,  96,  97,  98,  98,  99,  100,
    100, 101, 101, 101, 101, 102, 102, 102, 103, 103, 102, 102, 102, 103, 102, 103, 103, 102, 102,
    102, 103, 102, 103, 103, 103, 102, 102, 103, 102, 102, 103, 103, 102, 102, 103, 102, 102, 103,
    103, 102, 103, 103, 102, 102, 103, 103, 102, 103, 102, 102, 102, 103, 102, 102, 103, 102, 102,
    102, 103, 102, 102, 102, 101, 102, 101, 101, 100, 99,  98,  98,  98,  96,  96,  95,  94,  93,
    92,  92,  90,  89,  88,  87,  86,  85,  84,  82,  81,  79,  78,  76,  75,  74,  72,  72,  70,
    68,  67,  66,  64,  63,  62,  60,  59,  58,  56,  55,  53,  53,  51,  50,  49,  47,  46,  44,
    43,  42,  40,  39,  37,  36,  35,  34,  32,  31,  30,  28,  27,  25,  24,  23,  21,  20,  19,
    17,  16,  15,  14,  13,  12,  11,  10,  9,   8,   7,   6,   6,   5,   4,   4,   3,   3,   2,
    2,   1,   1,   1,   0,   0,   0,   0,   0,
};

constexpr int kWhiteSamples = 47;  // the brightest (darkest) samples a channel level averages

// Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3; a plain cast would pull both towards
// zero.
int roundHalfAway(float v) {
    return static_cast<int>(std::lround(v));
}

// The scale of the colour cast by the picture's brightness when no flash fired.
float brightnessFactor(double bv) {
    // The pieces meet almost without a jump: 1.0 up to 0, rising to 1.1 at 1, flat to 3, then
    // falling to about 0.7 at 6. A value of 4.5 gives about 0.9.
    if (bv < 0) return 1.0f;
    if (bv < 1) return static_cast<float>(0.1f * bv + 1.0f);
    if (bv < 3) return 1.1f;
    if (bv < 6) return static_cast<float>(-0.1333f * bv + 1.5f);
    return 0.7f;
}

// Mean level of the first kWhiteSamples samples of a histogram walked from `from` by `step`;
// `none` when the histogram is empty.
float extremeLevel(const uint16_t* hist, int from, int step, float none) {
    // The level that reaches the quota is counted whole, so more than 47 samples may enter the
    // mean. With 40 samples at 255 and 20 at 254 the walk stops at 60 and returns about 254.67.
    long count = 0, sum = 0;
    for (int level = from; level >= 0 && level <= 255; level += step) {
        count += hist[level];
        sum += static_cast<long>(hist[level]) * level;
        if (count >= kWhiteSamples) break;
    }
    return count ? static_cast<float>(sum) / static_cast<float>(count) : none;
}

// True when more than `limit` of the n counters hold fewer than two pixels, that is, when the
// picture uses few distinct levels.
bool sparse(const uint16_t* counters, int n, int limit) {
    int below = 0;
    for (int i = 0; i < n; ++i)
        if (counters[i] < 2) ++below;
    return below > limit;
}

}  // namespace

// One pass over the pixels gathers sums and histograms, and everything after it works from those.
// The pass converts the planes of `thumb` in place, so a second call on the same thumbnail would
// read Cr, Y and Cb as R, G and B. State().work must be allocated beforehand.
int AnalyseThumbnailStatistics(_ThumbnailData& thumb) {
    PresettaState& s = State();
    AnalysisWork& w = *s.work;
    AnalysisResults& a = s.analysis;
    const float* linear = LinearTable();
    const uint8_t* encode = EncodeTable();

    std::memset(w.y_hist, 0, sizeof w.y_hist);
    std::memset(w.chroma_by_y, 0, sizeof w.chroma_by_y);
    std::memset(w.rgb_hist, 0, sizeof w.rgb_hist);
    a.yy_mn = 255;
    a.yy_mx = 0;
    float gainSum[3] = {0, 0, 0};
    long sumR = 0, sumG = 0, sumB = 0, sumYY = 0;
    float greyCb = 0, greyCr = 0, nearCb = 0, nearCr = 0;
    int greyCount = 0, nearCount = 0;
    long zoneSum[4] = {}, zoneCount[4] = {};

    for (int i = 0; i < kThumbPixels; ++i) {
        // The samples are copied out first because the same three planes are overwritten a few
        // lines below.
        const int R = thumb.ch1[i], G = thumb.ch2[i], B = thumb.ch3[i], yy = thumb.yy[i];
        a.yy_mn = std::min(a.yy_mn, yy);
        a.yy_mx = std::max(a.yy_mx, yy);
        sumR += R;
        sumG += G;
        sumB += B;
        sumYY += yy;

        const YCbCrInt c = ToYCbCrInt(R, G, B);
        thumb.ch1[i] = static_cast<uint8_t>(c.cr + 128);
        thumb.ch2[i] = static_cast<uint8_t>(c.y);
        thumb.ch3[i] = static_cast<uint8_t>(c.cb + 128);

        // Squared distance from grey, compared with limits that are squared too, so no root is
        // needed. Where the table holds 0 (Y up to 4 and from 251) a pixel can be neither grey nor
        // near-grey.
        const int c2 = c.cb * c.cb + c.cr * c.cr;
        const int t = kGreyChromaLimit[c.y];
        if (c2 < t) {
            greyCb += static_cast<float>(c.cb);
            greyCr += static_cast<float>(c.cr);
            ++greyCount;
            const float lin[3] = {linear[R], linear[G], linear[B]};
            const float m = (lin[0] + lin[1] + lin[2]) / 3.0f;
            // The gain that would bring this channel to the pixel's own linear mean: 0.2, 0.25 and
            // 0.3 give 1.25, 1 and about 0.83. A channel at zero takes 1 to avoid the division.
            for (int ch = 0; ch < 3; ++ch) gainSum[ch] += lin[ch] == 0 ? 1.0f : m / lin[ch];
        } else if (c2 < 6 * t) {
            nearCb += static_cast<float>(c.cb);
            nearCr += static_cast<float>(c.cr);
            ++nearCount;
        }

        ++w.y_hist[c.y];
        w.chroma_by_y[c.y].cb += c.cb;
        w.chroma_by_y[c.y].cr += c.cr;
        w.chroma_by_y[c.y].c2 += c2;
        ++w.rgb_hist[0][R];
        ++w.rgb_hist[1][G];
        ++w.rgb_hist[2][B];

        // One map entry covers a square of 4 by 4 pixels, as 512 pixels are four rows of 128.
        // Pixels whose entry is outside 1 to 3 are left out of the zone densities.
        const int zone = kZoneMap[i / 512][(i % kThumbWidth) / 4];
        if (zone >= 1 && zone <= 3) {
            zoneSum[zone] += kLevelDensity[yy];
            ++zoneCount[zone];
        }
    }

    for (int ch = 0; ch < 3; ++ch)
        s.channel_gain[ch] = greyCount ? gainSum[ch] / static_cast<float>(greyCount) : 1.0f;
    for (int z = 1; z <= 3; ++z)
        s.zone_dens[z] = zoneCount[z] ? static_cast<int>(zoneSum[z] / zoneCount[z]) : 0;

    int suitable = 1;
    int largest = 0;
    for (int y = 25; y <= 242; ++y) largest = std::max<int>(largest, w.y_hist[y]);
    // Of the 11776 pixels, about three quarters at Y 0, or about a quarter at 255 or at any single
    // level from 25 to 242, make the picture unsuitable.
    if (w.y_hist[0] > 8800 || w.y_hist[255] > 3000 || largest > 3000) suitable = 0;
    // The sparseness test runs over the three channel histograms as one row of 768 counters, then
    // over Y alone, and only for a flash value of 255.
    if (s.flash == 255 && (sparse(&w.rgb_hist[0][0], 768, 520) || sparse(w.y_hist, 256, 180)))
        suitable = 0;

    float white = 0, black = 255;
    for (int ch = 0; ch < 3; ++ch) {
        s.channel_white[ch] = extremeLevel(w.rgb_hist[ch], 255, -1, 255.0f);
        white = std::max(white, s.channel_white[ch]);
        // White keeps the highest of the three channel levels and black the lowest, so the channel
        // reaching furthest decides at each end.
        black = std::min(black, extremeLevel(w.rgb_hist[ch], 0, 1, 0.0f));
    }

    // Both start outside the level range, so the first occupied level replaces them.
    a.y_mn = 256;
    a.y_mx = -1;
    for (int y = 0; y < 256; ++y)
        if (w.y_hist[y]) {
            a.y_mn = std::min(a.y_mn, y);
            a.y_mx = y;
        }

    // Half way between the brightest Y and the channel white, rounded: 250 and 245.4 give 248.
    s.wt_clp = static_cast<int16_t>(std::trunc((static_cast<float>(a.y_mx) + white) / 2 + 0.5f));
    int bk = static_cast<int>(std::trunc((static_cast<float>(a.y_mn) + black) / 2 + 0.5f));
    // Above 20 the black level rises only three eighths as fast, so a dull, bright picture is not
    // clipped hard: 60 becomes 35.
    if (bk > 20) bk = (bk - 20) * 3 / 8 + 20;
    s.bk_clp = static_cast<int16_t>(bk);

    // Turns the sums of each level into means; empty levels are skipped to avoid dividing by zero.
    // The saturation sum further down relies on these being means.
    for (int y = 0; y < 256; ++y)
        if (const int n = w.y_hist[y]) {
            w.chroma_by_y[y].cb /= n;
            w.chroma_by_y[y].cr /= n;
            w.chroma_by_y[y].c2 /= n;
        }

    a.yy_av = static_cast<int>(std::trunc(static_cast<float>(sumYY) / 11776.0f + 0.5f));

    const float meanR = static_cast<float>(sumR) / 11776.0f;
    const float meanG = static_cast<float>(sumG) / 11776.0f;
    const float meanB = static_cast<float>(sumB) / 11776.0f;
    const float cbG = greyCount ? greyCb / static_cast<float>(greyCount) : 0.0f;
    const float crG = greyCount ? greyCr / static_cast<float>(greyCount) : 0.0f;
    const float cbN = nearCount ? nearCb / static_cast<float>(nearCount) : 0.0f;
    const float crN = nearCount ? nearCr / static_cast<float>(nearCount) : 0.0f;

    const YCbCrF mean = ToYCbCr(meanR, meanG, meanB);
    const float cbMean = static_cast<float>(mean.cb), crMean = static_cast<float>(mean.cr);
    const float lim = 2.0f * kGreyChromaLimit[std::clamp(static_cast<int>(mean.y), 0, 255)];

    // The test of opposite signs comes before the ratios, which also rules out a division by a
    // zero Cb. A mean of Cb -10 and Cr 20 has the ratio -2 and clears the bit.
    if (cbMean * cbMean + crMean * crMean > lim && cbMean * crMean < 0 &&
        crMean / cbMean > -7.11537f && crMean / cbMean < -0.40403f)
        s.setup_mode &= static_cast<uint16_t>(~kModeFullSaturation);
    // A zero denominator means that the brightness is unknown; bv is then only a placeholder, and
    // its users test bvDen first.
    const int32_t bvDen = s.exif.base.BrightnessValueDenominator;
    const double bv = bvDen ? static_cast<double>(s.exif.base.BrightnessValueNumerator) / bvDen : 0;
    if ((s.flash & 1) && bvDen != 0 && bv < 3.5)
        s.setup_mode &= static_cast<uint16_t>(~kModeFullSaturation);

    long densSum = 0;
    for (int y = 0; y < 256; ++y) densSum += static_cast<long>(kLevelDensity[y]) * w.y_hist[y];
    s.dens_av = static_cast<int>(densSum / 11776);

    a.cb_av = roundHalfAway(cbMean);
    a.cr_av = roundHalfAway(crMean);

    // Each level adds its mean squared chroma over 256 whatever its pixel count, so a rare level
    // weighs as much as a common one. A mean below 256 adds nothing.
    int sat = 0;
    for (int y = 0; y < 256; ++y) sat += w.chroma_by_y[y].c2 >> 8;
    s.sat_av = sat;

    // An empty class contributes zero, which halves the other one. The result is then shortened to
    // a length of at most sqrt(lim) with its direction kept: with lim 200, (12, 16) becomes about
    // (8.5, 11.3).
    float cb = (cbG + cbN) / 2, cr = (crG + crN) / 2;
    if (cb * cb + cr * cr > lim) {
        const float k = std::sqrt(lim / (cb * cb + cr * cr));
        cb *= k;
        cr *= k;
    }
    // With no flash and an unknown brightness the cast stays unscaled.
    if (s.flash == 255 || (s.flash & 1)) {
        cb *= 0.9f;
        cr *= 0.9f;
    } else if (bvDen != 0) {
        const float f = brightnessFactor(bv);
        cb *= f;
        cr *= f;
    }
    // The reductions from here on multiply: a cast meeting all three conditions keeps only a sixth
    // of its strength.
    if (cb * cr > 0 && cr / cb > 0.14054f && cr / cb < 5.67128f) {
        cb *= 0.666667f;
        cr *= 0.666667f;
    }
    if (s.sat_av > 4000) {
        cb *= 0.5f;
        cr *= 0.5f;
    }
    if (s.setup_mode & kModeHalf) {
        cb *= 0.5f;
        cr *= 0.5f;
    }

    if (s.exif.base.CustomRendered != 1) {
        // The grey pixels' gains and the cast must agree: each gain moves half way towards the
        // gain that removes the cast from a mid grey, and the cast half way towards the cast
        // that the grey pixels' gains imply.
        const float g[3] = {s.channel_gain[0], s.channel_gain[1], s.channel_gain[2]};
        // Colour of a mid grey carrying the cast, taken back to linear light with the power part
        // of the Rec. 709 curve.
        double rgb[3];
        FromYCbCr(encode[512], cb, cr, &rgb[0], &rgb[1], &rgb[2]);
        double lin[3];
        for (int ch = 0; ch < 3; ++ch)
            lin[ch] = std::pow((rgb[ch] / 255.0 + 0.099) / 1.099, 1.0 / 0.45);
        const double m = (lin[0] + lin[1] + lin[2]) / 3.0;
        int level[3];
        for (int ch = 0; ch < 3; ++ch) {
            const double toGrey = lin[ch] == 0 ? 1.0 : m / lin[ch];
            s.channel_gain[ch] = static_cast<float>((toGrey + g[ch]) / 2);
            // Uses g, the gains from before this loop, since channel_gain is already being
            // overwritten. The clamp keeps the index into the encoding table within 0 to 1023.
            const float v = std::clamp(linear[128] * g[ch] * 1023.0f, 0.0f, 1023.0f);
            level[ch] = encode[static_cast<int>(v)];
        }
        const YCbCrF implied = ToYCbCr(level[0], level[1], level[2]);
        cb = static_cast<float>((cb + implied.cb) / 2);
        cr = static_cast<float>((cr + implied.cr) / 2);
    } else {
        // A CustomRendered of 1 switches the balance off: unit gains and no cast, while the clip
        // and white levels measured above stay.
        for (float& gain : s.channel_gain) gain = 1.0f;
        cb = cr = 0;
    }
    s.cb_ofs = static_cast<int16_t>(roundHalfAway(cb));
    s.cr_ofs = static_cast<int16_t>(roundHalfAway(cr));
    return suitable;
}

// Needs the planes as the statistics pass leaves them, with Cb in ch3 and Cr in ch1.
void MeasureThumbnailDifferences(const _ThumbnailData& thumb) {
    auto sumOf = [](const uint8_t* p) {
        long sum = 0;
        auto d = [p](int i, int j) { return std::abs(int{p[i]} - int{p[j]}); };
        for (int y = 0; y < kThumbHeight; ++y)
            for (int x = 0; x < kThumbWidth; ++x) {
                const int i = y * kThumbWidth + x;
                const bool right = x < kThumbWidth - 1;
                // Each pixel looks only right and down, so every neighbouring pair is counted
                // once; the last row has just its right neighbours.
                if (y == kThumbHeight - 1) {
                    if (right) sum += d(i, i + 1);
                    continue;
                }
                const int below = i + kThumbWidth;
                if (right) sum += d(i, i + 1) + d(i, below + 1);
                sum += d(i, below);
                if (x > 0) sum += d(i, below - 1);
            }
        // The number of pairs in a 128 by 92 thumbnail: 11684 across, 11648 down and 23114
        // diagonal.
        return static_cast<float>(sum) / 46446.0f;
    };
    AnalysisResults& a = State().analysis;
    const float qy = sumOf(thumb.yy), qcb = sumOf(thumb.ch3), qcr = sumOf(thumb.ch1);
    a.dif_av = static_cast<int>(qy);
    a.cb_dif = static_cast<int>(qcb);
    a.cr_dif = static_cast<int>(qcr);
    // Halved before truncation, unlike the chroma tolerances: a mean of 5.8 gives dif_av 5 and
    // toler 2.
    a.toler = std::max(static_cast<int>(qy * 0.5f), 1);
    a.tol_cb = std::max(static_cast<int>(qcb * 1.0f), 1);
    a.tol_cr = std::max(static_cast<int>(qcr * 1.0f), 1);
}

}  // namespace presetta
