/*
 * Exercises tone classification stage by stage: model limits and allocation, feature extraction,
 * class selection, prediction rounding, then the whole step that writes curves and offsets. Model
 * and Uniform build small inputs, and Features runs allocation followed by extraction and returns
 * the feature vector. Oracle recomputes a share of those features straight from the pixels, first
 * over the full frame and then over the neutral pixels alone, so the extractor is compared with an
 * independent calculation. The classifier sees a Model through raw pointers, so a test that edits
 * its vectors has to call Refresh before using it.
 */
#include "film/tone_class.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kernel/ops/kernel_memory.h"

namespace qoro {
namespace {

// Identity curves on both sides: the work image is the sampled image.
struct Curves {
    std::unique_ptr<ChannelCurveSet> frameEnd = std::make_unique<ChannelCurveSet>();
    std::unique_ptr<ChannelCurveSet> balance = std::make_unique<ChannelCurveSet>();
};

// A model of one feature, one component and K classes at centres 0, 1, 2, ...: the red
// prediction of class c is coefRed[c] x feature 0 (1.0), the blue one coefBlue[c].
struct Model {
    std::vector<ToneFeatureStat> stats{{0, 0.0, 1.0}};
    // A single projection row with weight 1.0 on the first feature and zeros after it, so the
    // component follows feature 0 alone.
    std::vector<std::array<double, 25>> projection{{1.0}};
    std::vector<std::array<double, 5>> centres;
    std::vector<TonePrediction> predictions;
    ToneClassModel model{};
    // Both lists must have one entry per class, because blue is indexed by the length of red.
    Model(std::vector<double> red, std::vector<double> blue) {
        for (std::size_t c = 0; c < red.size(); ++c) {
            centres.push_back({static_cast<double>(c)});
            TonePrediction p{};
            p.red.termCount = p.blue.termCount = 1;
            p.red.coefficient[0] = red[c];
            p.blue.coefficient[0] = blue[c];
            predictions.push_back(p);
        }
        Refresh();
    }
    // Rebuilds the raw view after the vectors change. A resize can move their storage and does
    // alter the counts, so an old view would dangle or report the former sizes. A copied Model
    // would likewise still point into its source's vectors until refreshed.
    void Refresh() {
        model = {static_cast<std::int32_t>(stats.size()),
                 stats.data(),
                 static_cast<std::int32_t>(projection.size()),
                 reinterpret_cast<const double(*)[25]>(projection.data()),
                 static_cast<std::int32_t>(centres.size()),
                 reinterpret_cast<const double(*)[5]>(centres.data()),
                 static_cast<std::int32_t>(predictions.size()),
                 predictions.data()};
    }
};

// Pixels are interleaved as r, g, b, so pixel i starts at element 3 * i.
std::vector<std::uint16_t> Uniform(int w, int h, std::uint16_t r, std::uint16_t g,
                                   std::uint16_t b) {
    std::vector<std::uint16_t> px;
    for (int i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b});
    return px;
}

// Runs allocation and extraction with a minimal one-class model. The tests read only the returned
// features, so the coefficients are zero.
std::vector<double> Features(std::vector<std::uint16_t>& px, int w, int h) {
    Curves curves;
    Model m({0.0}, {0.0});
    ToneFeatureArrays arrays;
    EXPECT_EQ(ToneAllocFeatureArrays(m.model, &arrays), 0);
    // Prefilling with -1.0 makes an expected 0.0 meaningful: a slot the extractor never wrote
    // would still hold -1.0 and fail the comparison.
    std::vector<double> f(kToneFeatureSlots, -1.0);
    const ImageRgb16 image{px.data(), static_cast<std::int16_t>(w), static_cast<std::int16_t>(h)};
    EXPECT_EQ(
        ToneExtractFeatures(image, *curves.frameEnd, *curves.balance, m.model, &arrays, f.data()),
        0);
    return f;
}

TEST(ToneClassModelCheck, ModelsOutsideTheirLimitsAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(Model&);
    };
    // Each entry breaks one limit of an otherwise valid two-class model. Two classes are needed so
    // that predictions[1] exists and removing one prediction leaves 1 against 2 centres.
    // Projection rows are 25 wide and centre rows 5 wide, so 26 features or 6 components would run
    // past a row.
    const Case cases[] = {
        {"26 features",
         [](Model& m) {
             m.stats.resize(26, {0, 0.0, 1.0});
         }},
        {"feature index 200", [](Model& m) { m.stats[0].index = 200; }},
        {"feature index -1", [](Model& m) { m.stats[0].index = -1; }},
        {"6 components", [](Model& m) { m.projection.resize(6); }},
        {"36 terms", [](Model& m) { m.predictions[0].red.termCount = 36; }},
        {"predictor index 200", [](Model& m) { m.predictions[1].blue.featureIndex[0] = 200; }},
        {"prediction count", [](Model& m) { m.predictions.pop_back(); }},
    };
    for (const Case& c : cases) {
        Model m({1.0, 2.0}, {1.0, 2.0});
        c.spoil(m);
        // Spoiling may have resized a vector, so the view is rebuilt before the allocator checks
        // it.
        m.Refresh();
        ToneFeatureArrays arrays;
        EXPECT_EQ(ToneAllocFeatureArrays(m.model, &arrays), 145) << c.name;
    }
    // The largest accepted values: 25 features, feature index 199 and 35 terms. The resize keeps
    // the first entry at index 0 and gives the 24 added ones index 199.
    Model edge({1.0}, {1.0});
    edge.stats.resize(25, {199, 0.0, 1.0});
    edge.predictions[0].red.termCount = 35;
    edge.Refresh();
    ToneFeatureArrays arrays;
    EXPECT_EQ(ToneAllocFeatureArrays(edge.model, &arrays), 0);
}

TEST(ToneClassModelCheck, EachAllocationFailureGives17AndLeaksNothing) {
    Model m({1.0}, {1.0});
    std::vector<std::uint16_t> px = Uniform(4, 4, 1000, 1000, 1000);
    Curves curves;
    // Moves the failing allocation one step further on each round. Early values of n fail inside
    // ToneAllocFeatureArrays, and later ones get through it and fail during extraction. Both must
    // report 17.
    for (int n = 1; n <= 13; ++n) {
        // Taken before the arrays exist, so the count after the free must return to exactly this
        // number.
        const std::size_t live = KernelLiveAllocations();
        ToneFeatureArrays arrays;
        KernelFailAllocationAfter(n);
        SetupCode code = ToneAllocFeatureArrays(m.model, &arrays);
        if (code == 0)
            code = ToneExtractFeatures(ImageRgb16{px.data(), 4, 4}, *curves.frameEnd,
                                       *curves.balance, m.model, &arrays);
        // The injected failure is switched off before cleanup, and the free then has to cope with
        // arrays that may be only partly allocated.
        KernelFailAllocationAfter(0);
        ToneFreeFeatureArrays(&arrays);
        EXPECT_EQ(code, 17) << n;
        EXPECT_EQ(KernelLiveAllocations(), live) << n;
    }
}

TEST(ToneExtractFeatures, UniformGrayHasNoChromaticPixelAndNoSector) {
    std::vector<std::uint16_t> px = Uniform(10, 10, 1500, 1500, 1500);
    const std::vector<double> f = Features(px, 10, 10);
    EXPECT_EQ(f[0], 1.0);
    EXPECT_EQ(f[84], 1.0);   // every pixel neutral
    EXPECT_EQ(f[164], 1.0);  // n / P
    // Counts neutral neighbours in four directions. Each of the four borders of the 10 x 10 frame
    // lacks 10 neighbours, so 400 - 40 = 360 remain, and 360 / 400 = 0.9.
    EXPECT_EQ(f[103], (4.0 * 100 - 40) / 400);
    for (int s = 0; s < 6; ++s) {
        EXPECT_EQ(f[62 + s], 0.0);
        EXPECT_EQ(f[148 + s], 0.0);
    }
    EXPECT_EQ(f[68], 0.0);  // the dominant sector is empty
    // Zero variance would make the correlation 0 / 0, so the extractor has to supply 1 itself.
    // Slot 17 combines regression slopes as 3k / (k * k * k + 2), which is also 1 when the slopes
    // are 1.
    EXPECT_EQ(f[14], 1.0);  // no spread: correlations 1
    EXPECT_EQ(f[17], 1.0);
    EXPECT_EQ(f[31], 0.0);  // range 0: no bands
    for (int i = 173; i < kToneFeatureSlots; ++i) EXPECT_EQ(f[i], 0.0);
}

TEST(ToneExtractFeatures, AllChromaticLeavesPassOneEmptyAtZero) {
    std::vector<std::uint16_t> px;
    // Red and green alternate between their low and high points while blue stays at its low point.
    // One scaled channel is then 2000 * 1000 / 512 = 3906 and the other two are 0, a squared
    // distance of about 15 million against the neutral limit of 39999.
    for (int i = 0; i < 100; ++i)
        px.insert(px.end(), {i % 2 ? std::uint16_t{3000} : std::uint16_t{1000},
                             i % 2 ? std::uint16_t{1000} : std::uint16_t{3000}, 2000});
    const std::vector<double> f = Features(px, 10, 10);
    // Slot 171 is left out because it holds the luminance range of the full-frame pass. Its
    // neutral counterpart is slot 172, checked separately below.
    for (int i = 84; i <= 170; ++i) EXPECT_EQ(f[i], 0.0) << i;
    EXPECT_EQ(f[172], 0.0);
}

// Hue sectors of single colours; ties pick the lower sector.
TEST(ToneExtractFeatures, HueSectorsAndTheirTies) {
    struct Case {
        std::uint16_t r, g, b;
        int sector;
    };
    // The sector follows the order of the channels. With red above green, blue on top gives 0,
    // blue between gives 1 and blue at the bottom gives 2; with green above red, rising blue gives
    // 3, 4 and 5. When red equals green, blue below them gives 2 and blue above gives 5.
    const Case cases[] = {{1600, 1000, 1700, 0}, {1600, 1000, 1300, 1}, {1600, 1000, 800, 2},
                          {1000, 1600, 900, 3},  {1000, 1600, 1500, 4}, {1000, 1600, 1800, 5},
                          {1000, 1000, 900, 2},  {1000, 1000, 1100, 5}};
    for (const Case& c : cases) {
        std::vector<std::uint16_t> px = Uniform(5, 2, c.r, c.g, c.b);
        const std::vector<double> f = Features(px, 5, 2);
        for (int s = 0; s < 6; ++s) EXPECT_EQ(f[62 + s], s == c.sector ? 1.0 : 0.0) << c.sector;
        // The frame has one colour, so the dominant sector's means are that colour and the
        // differences are exact.
        EXPECT_EQ(f[68], c.g - c.r);
        EXPECT_EQ(f[69], c.g - c.b);
    }
    std::vector<std::uint16_t> tie = Uniform(2, 1, 1000, 1600, 1800);  // sector 5
    tie[0] = 1600, tie[1] = 1000, tie[2] = 1700;                       // sector 0
    const std::vector<double> f = Features(tie, 2, 1);
    EXPECT_EQ(f[62], 0.5);
    EXPECT_EQ(f[67], 0.5);
    // Green minus red is 1000 - 1600 = -600 in sector 0, but +600 in sector 5, so the sign shows
    // which of the two equally full sectors was taken as dominant.
    EXPECT_EQ(f[68], -600.0);  // sector 0's means
}

// A plain reading of the feature table, for the pixels whose mask is 0.
struct Oracle {
    const std::vector<std::uint16_t>& px;
    int w, h;
    std::vector<int> mask;
    double V(int i, int c) const { return px[3 * i + c]; }
    int N() const {
        int n = 0;
        for (int m : mask) n += m == 0;
        return n;
    }
    // The centre window uses integer division and strict bounds. For 20 x 15 it keeps x from 5 to
    // 15 and y from 4 to 11, which is 88 pixels. An empty selection gives 0 instead of dividing by
    // zero.
    double Mean(int c, bool centre = false) const {
        double s = 0;
        int n = 0;
        for (int i = 0; i < w * h; ++i) {
            const int x = i % w, y = i / w;
            if (mask[i] || (centre && !(h / 5 < y && y < 4 * h / 5 && w / 5 < x && x < 4 * w / 5)))
                continue;
            s += V(i, c);
            ++n;
        }
        return n ? s / n : 0;
    }
    // Finds each channel's 1 % points by brute force, walking inwards from 4095 and 0 until at
    // least t pixels lie at or beyond the level. For 300 pixels t is 3. Below 50 pixels t rounds
    // to 0, so the points stay at 4095 and 0.
    void Points(int hi[3], int lo[3]) const {
        const int t = static_cast<int>(N() / 100.0 + 0.5);
        for (int c = 0; c < 3; ++c) {
            hi[c] = 4095;
            lo[c] = 0;
            while (true) {
                int k = 0;
                for (int i = 0; i < w * h; ++i) k += !mask[i] && V(i, c) >= hi[c];
                if (k >= t) break;
                --hi[c];
            }
            while (true) {
                int k = 0;
                for (int i = 0; i < w * h; ++i) k += !mask[i] && V(i, c) <= lo[c];
                if (k >= t) break;
                ++lo[c];
            }
            // Keeps the range at least 1, since the neutral test divides by it.
            if (hi[c] <= lo[c]) hi[c] = lo[c] + 1;
        }
    }
    // The sum is not divided by the pixel count: the standard deviation divides by n - 1 at the
    // point of use, and in correlations and slopes the factor cancels. The means are recomputed
    // for each pixel, so the cost is quadratic and suits only small frames.
    double Cov(int a, int b) const {
        double s = 0;
        for (int i = 0; i < w * h; ++i)
            if (!mask[i]) s += (V(i, a) - Mean(a)) * (V(i, b) - Mean(b));
        return s;
    }
    // Converts a code value to a linear one; 512 steps are one factor of ten.
    double T(int i, int c) const { return std::pow(10.0, V(i, c) / 512.0); }
};

TEST(ToneExtractFeatures, PlantedFrameMatchesAPlainReadingOfTheFeatureTable) {
    const int w = 20, h = 15;
    std::vector<std::uint16_t> px;
    for (int i = 0; i < w * h; ++i) {
        const int x = i % w, y = i / w;
        // A neutral ramp with a little channel noise; some mid-ramp pixels coloured within
        // the ramp's range, so the 1 % points stay the ramp's.
        const int base = 1200 + 10 * x + 8 * y;
        // Raises red and lowers blue by 120 while green stays. At x = 12, y = 5 the base is 1360
        // and 84 + 15 = 99 is divisible by 11, so the pixel becomes 1480, 1361, 1242.
        const int shift = (x * 7 + y * 3) % 11 == 0 && base >= 1300 && base <= 1390 ? 120 : 0;
        px.push_back(static_cast<std::uint16_t>(base + (x * y) % 3 + shift));
        px.push_back(static_cast<std::uint16_t>(base + (x + y) % 2));
        px.push_back(static_cast<std::uint16_t>(base + (x * 3 + y) % 3 - shift));
    }
    const std::vector<double> f = Features(px, w, h);

    Oracle all{px, w, h, std::vector<int>(w * h, 0)};
    int hi[3], lo[3];
    all.Points(hi, lo);
    // Copied while the mask is still all zero. The range points come from the full frame, and only
    // the copy's mask changes below.
    Oracle neutral = all;
    const double g = hi[1] - lo[1];
    for (int i = 0; i < w * h; ++i) {
        // Red and blue are stretched to green's range so that a gray ramp gives equal values in
        // the three channels. Values under the low point are clamped to 0.
        const double r1 = std::max(0.0, (all.V(i, 0) - lo[0]) * g * 1000 / ((hi[0] - lo[0]) * 512));
        const double g1 = std::max(0.0, (all.V(i, 1) - lo[1]) * 1000 / 512);
        const double b1 = std::max(0.0, (all.V(i, 2) - lo[2]) * g * 1000 / ((hi[2] - lo[2]) * 512));
        const double s = r1 + g1 + b1;
        // The expression equals r1² + g1² + b1² - r1g1 - g1b1 - r1b1, which is 0 when the three
        // agree. If one channel is 200 away from two equal ones it is 40000, just over the limit,
        // so the pixel is masked as chromatic.
        neutral.mask[i] = std::trunc(s * s - 3 * (g1 * b1 + r1 * g1 + r1 * b1) + 0.5) > 39999;
    }
    const int n1 = neutral.N();
    // Both kinds of pixel must be present, otherwise the second pass would repeat the first or
    // have too few pixels for its statistics.
    ASSERT_GT(n1, 10);
    ASSERT_LT(n1, w * h);

    // The same checks run for both passes. The leading slots of the neutral pass lie 84 higher,
    // but later groups have other offsets, such as 19 to 105 and 78 to 165, so those are chosen
    // explicitly.
    for (const auto& [o, first] : {std::pair{&all, 0}, std::pair{&neutral, 84}}) {
        const double mR = o->Mean(0), mG = o->Mean(1), mB = o->Mean(2), S = mR + mG + mB;
        const int n = o->N();
        EXPECT_DOUBLE_EQ(f[first], first == 0 ? 1.0 : double(n) / (w * h));
        EXPECT_NEAR(f[first + 1], mG - mR, 1e-9);
        EXPECT_NEAR(f[first + 4], mB / S, 1e-12);
        int phi[3], plo[3];
        o->Points(phi, plo);
        const double m[3] = {mR, mG, mB};
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(f[first + 5 + c], phi[c] - plo[c]) << first;
            EXPECT_NEAR(f[first + 8 + c], phi[c] - m[c], 1e-9);
            EXPECT_NEAR(f[first + 11 + c], std::sqrt(o->Cov(c, c) / (n - 1)), 1e-9);
            // Pairs the channels cyclically: red with green, green with blue, blue with red.
            const int d = (c + 1) % 3;
            EXPECT_NEAR(f[first + 14 + c], o->Cov(c, d) / std::sqrt(o->Cov(c, c) * o->Cov(d, d)),
                        1e-12);
        }
        const double kR = o->Cov(0, 1) / o->Cov(0, 0), kG = o->Cov(1, 2) / o->Cov(1, 1),
                     kB = o->Cov(2, 0) / o->Cov(2, 2);
        EXPECT_NEAR(f[first + 17], 3 * kR / (kR * kG * kB + 2), 1e-12);
        EXPECT_NEAR(f[first + 18], 3 * kR * kB / (2 * kR * kG * kB + 1), 1e-12);
        const int c0 = first == 0 ? 19 : 105;
        EXPECT_NEAR(f[c0], o->Mean(1, true) - o->Mean(0, true), 1e-9);
        // Transmittance against the brightest pixel.
        int ref = -1;
        double best = -1, tmaxR = 0, tminR = 1;
        for (int i = 0; i < w * h; ++i) {
            const double norm = std::hypot(o->V(i, 0), o->V(i, 1), o->V(i, 2));
            // With >= the last of several equally bright pixels becomes the reference.
            if (!o->mask[i] && norm >= best) best = norm, ref = i;
        }
        const double tref = std::hypot(o->T(ref, 0), o->T(ref, 1), o->T(ref, 2));
        int lumaLo = 99999, lumaHi = -1;
        for (int i = 0; i < w * h; ++i) {
            if (o->mask[i]) continue;
            tmaxR = std::max(tmaxR, o->T(i, 0) / tref);
            tminR = std::min(tminR, o->T(i, 0) / tref);
            const int l = px[3 * i] + px[3 * i + 1] + px[3 * i + 2];
            lumaLo = std::min(lumaLo, l), lumaHi = std::max(lumaHi, l);
        }
        const int t0 = first == 0 ? 78 : 165;
        EXPECT_NEAR(f[t0], tmaxR - tminR, 1e-12);
        EXPECT_EQ(f[first == 0 ? 171 : 172], lumaHi - lumaLo);
        // Luminance band 0: s <= min + trunc(range / 5).
        const int t1 = lumaLo + (lumaHi - lumaLo) / 5;
        int c = 0;
        for (int i = 0; i < w * h; ++i)
            c += !o->mask[i] && px[3 * i] + px[3 * i + 1] + px[3 * i + 2] <= t1;
        EXPECT_DOUBLE_EQ(f[first == 0 ? 31 : 117], double(c) / n);
    }
    // Neutral adjacency and centre share of pass 1.
    int pairs = 0, centre = 0;
    for (int i = 0; i < w * h; ++i) {
        if (neutral.mask[i]) continue;
        const int x = i % w, y = i / w;
        // Each adjacent neutral pair is counted from both of its ends, so the matching divisor is
        // four neighbours per neutral pixel. The edge tests also stop a row from wrapping into the
        // next.
        pairs += (x > 0 && !neutral.mask[i - 1]) + (x < w - 1 && !neutral.mask[i + 1]) +
                 (y > 0 && !neutral.mask[i - w]) + (y < h - 1 && !neutral.mask[i + w]);
        centre += h / 5 < y && y < 4 * h / 5 && w / 5 < x && x < 4 * w / 5;
    }
    EXPECT_DOUBLE_EQ(f[103], pairs / (4.0 * n1));
    EXPECT_DOUBLE_EQ(f[104], double(centre) / n1);
}

struct SelectCase {
    const char* name;
    std::int32_t level;  // every channel mean; film bases 1000
    std::int32_t red, blue;
    std::int32_t wantRed, wantBlue;
};

TEST(ToneSelectBestClass, DampsByDensityDepthSizeAndHue) {
    // Damping depends on the level above the base: 115 above halves the prediction, 588 still
    // passes it whole, 900 leaves 51 of 100 and 1229 leaves nothing. A magnitude of 200 in either
    // channel zeroes both, while 199 passes. When both are negative, the strength falls between 50
    // and 100, so 60 keeps (100 - 60) / 50 = 0.8 and becomes -48.
    const SelectCase cases[] = {
        {"at the base", 1000, 100, 100, 0, 0},
        {"below the base", 900, 100, 100, 0, 0},
        {"half the density ramp", 1115, 100, -100, 50, -50},
        {"full density", 1300, 100, 100, 100, 100},
        {"depth 1.0 at 588.8", 1588, 100, 100, 100, 100},
        {"depth ramp", 1900, 100, 100, 51, 51},
        {"beyond depth", 2229, 100, 100, 0, 0},
        {"size 200", 1300, 200, 10, 0, 0},
        {"size -200", 1300, 10, -200, 0, 0},
        {"size 199", 1300, 199, -199, 199, -199},
        {"hue ring at 60", 1300, -60, -60, -48, -48},
        {"hue inside 50", 1300, -40, -40, -40, -40},
        {"hue beyond 100", 1300, -150, -150, 0, 0},
        {"one negative", 1300, -150, 150, -150, 150},
    };
    std::vector<std::int16_t> words(64, 0);
    auto result = std::make_unique<FilmToneResult>();
    for (const SelectCase& c : cases) {
        for (int ch = 0; ch < 3; ++ch) {
            result->filmBases[ch] = 1000;
            result->channelMeans[ch] = c.level;
        }
        const double distances[2] = {3.0, 1.0};
        // Class 1 has the smaller distance. Class 0 predicts zeros, so choosing it by mistake
        // would show up in the undamped cases.
        const TonePredictedPair p[2] = {{0, 0}, {c.red, c.blue}};
        // Starting from 7 proves that the call writes the three outputs, including the green one,
        // which must be 0.
        std::int32_t k[3] = {7, 7, 7};
        EXPECT_EQ(ToneSelectBestClass(2, distances, *result, words, p, k), 0);
        EXPECT_EQ(k[0], c.wantRed) << c.name;
        EXPECT_EQ(k[1], 0) << c.name;
        EXPECT_EQ(k[2], c.wantBlue) << c.name;
    }
}

TEST(ToneSelectBestClass, TiesTakeTheFirstClassAndAZeroBaseTheDefaults) {
    std::vector<std::int16_t> words(64, 0);
    words[28] = words[29] = words[30] = 500;
    auto result = std::make_unique<FilmToneResult>();
    for (int ch = 0; ch < 3; ++ch) result->channelMeans[ch] = 900;  // 400 above the defaults
    // One zero base is enough to replace all three. Bases of 3000 would put the level of 900 below
    // the base and damp the result to 0, whereas the default of 500 leaves it undamped.
    result->filmBases[1] = result->filmBases[2] = 3000;             // first 0: defaults
    const double distances[3] = {2.0, 1.0, 1.0};
    const TonePredictedPair p[3] = {{1, 1}, {20, 30}, {40, 50}};
    std::int32_t k[3];
    EXPECT_EQ(ToneSelectBestClass(3, distances, *result, words, p, k), 0);
    EXPECT_EQ(k[0], 20);
    EXPECT_EQ(k[2], 30);
    // With no classes the call still succeeds and gives a zero correction.
    EXPECT_EQ(ToneSelectBestClass(0, distances, *result, words, p, k), 0);
    EXPECT_EQ(k[0], 0);
    // The default bases reach up to word 30, so a span of 30 words ends one short and is refused.
    EXPECT_EQ(ToneSelectBestClass(3, distances, *result, std::span(words).first(30), p, k), 145);
}

// Red is 3.0 * 1.0 + 1.0 * 0.5 = 3.5 and becomes 4. Blue is the telling case: -2.5 must become -3,
// where rounding to even or adding 0.5 and flooring would give -2.
TEST(TonePredictCorrections, RoundsHalvesAwayFromZero) {
    TonePrediction rec{};
    rec.red.termCount = 2;
    rec.red.coefficient[0] = 1.0;
    rec.red.coefficient[1] = 0.5;
    rec.blue.termCount = 1;
    rec.blue.coefficient[0] = -2.5;
    TonePredictorInputs in{};
    in.red.values[0] = 3.0;
    in.red.values[1] = 1.0;   // 3.5
    in.blue.values[0] = 1.0;  // -2.5
    TonePredictedPair out{};
    EXPECT_EQ(TonePredictCorrections(1, &rec, &in, &out), 0);
    EXPECT_EQ(out.red, 4);
    EXPECT_EQ(out.blue, -3);
}

// The whole step on a 20 x 15 frame: class 1 is nearest (feature 0 is 1.0), its predictions
// pass undamped with the frame 400 above its base.
TEST(ToneClassifyExposure, PlantedModelGivesShiftCurvesAndWords) {
    Model m({5.0, -30.0, 70.0}, {2.0, 12.0, 90.0});
    std::vector<std::uint16_t> px = Uniform(20, 15, 1400, 1400, 1400);
    std::vector<std::int16_t> words(64, 0);
    Curves curves;
    struct Run {
        const char* name;
        std::int32_t kind;
        std::int16_t base0;
        std::uint8_t skip;
        std::int32_t wantRed, wantBlue;
    };
    // Kinds 0 and 1 apply the planted correction, and kind 2 yields zeros. A zero in the first
    // base or a set skip byte also yields zeros, yet the call succeeds and the outputs are still
    // written.
    const Run runs[] = {{"kind 0", 0, 1000, 0, -30, 12},
                        {"kind 1", 1, 1000, 0, -30, 12},
                        {"kind 2", 2, 1000, 0, 0, 0},
                        {"no film base", 0, 0, 0, 0, 0},
                        {"skip byte", 1, 1000, 1, 0, 0}};
    for (const Run& r : runs) {
        auto profile = std::make_unique<FilmToneProfile>();
        auto result = std::make_unique<FilmToneResult>();
        auto out = std::make_unique<ExpCondData>();
        for (int ch = 0; ch < 3; ++ch) {
            result->filmBases[ch] = 1000;
            result->channelMeans[ch] = 1400;
        }
        result->filmBases[0] = r.base0;
        result->skipClassification = r.skip;
        EXPECT_EQ(ToneClassifyExposure(ImageRgb16{px.data(), 20, 15}, *curves.frameEnd, m.model,
                                       words, r.kind, profile.get(), result.get(), out.get()),
                  0);
        const std::int32_t want[3] = {r.wantRed, 0, r.wantBlue};
        for (int ch = 0; ch < 3; ++ch) {
            const CompactCurve& c = profile->grayBalance[ch];
            EXPECT_EQ(c.type, 1) << r.name;
            // The shift is stored relative to -512, so -30 gives -542 and 12 gives -500, while a
            // zero correction gives -512.
            EXPECT_EQ(c.p[0], want[ch] - 512.0) << r.name;
            EXPECT_EQ(c.p[1], 1.0);
            EXPECT_EQ(c.p[2], 0.0);
            EXPECT_EQ(result->classGain[ch], 1024);
            EXPECT_EQ(result->classOffset[ch], want[ch]) << r.name;
            EXPECT_EQ(out->gains[ch], 1024);
            EXPECT_EQ(out->grayOffsets[ch], want[ch]) << r.name;
        }
    }
}

TEST(ToneClassifyExposure, EmptyModelKeepsTheCorrectionNeutral) {
    const ToneClassModel empty{};
    std::vector<std::uint16_t> px = Uniform(4, 4, 1400, 1400, 1400);
    std::vector<std::int16_t> words(64, 0);
    Curves curves;
    auto profile = std::make_unique<FilmToneProfile>();
    auto result = std::make_unique<FilmToneResult>();
    auto out = std::make_unique<ExpCondData>();
    for (int ch = 0; ch < 3; ++ch) result->filmBases[ch] = 1000, result->channelMeans[ch] = 1400;
    EXPECT_EQ(ToneClassifyExposure(ImageRgb16{px.data(), 4, 4}, *curves.frameEnd, empty, words, 0,
                                   profile.get(), result.get(), out.get()),
              0);
    // An empty model is not an error here: the curves are still written, with the -512 that stands
    // for no shift.
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(profile->grayBalance[ch].p[0], -512.0);
}

}  // namespace
}  // namespace qoro
