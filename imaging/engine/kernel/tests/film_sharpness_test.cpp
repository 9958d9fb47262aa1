#include "kernel/ops/film_sharpness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "kernel/ops/kernel_error.h"
#include "kernel/ops/kernel_memory.h"

namespace {

namespace fa = film_acutrix;
namespace fy = film_ymix;

// Writes little-endian fields into a record's bytes.
template <std::size_t N>
struct RecordBuilder {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(N, 0);
    void u8(int off, int v) { bytes.at(off) = static_cast<std::uint8_t>(v); }
    void i16(int off, int v) {
        bytes.at(off) = static_cast<std::uint8_t>(v & 0xFF);
        bytes.at(off + 1) = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    void fill8(int off, int count, int v) {
        for (int i = 0; i < count; ++i) u8(off + i, v);
    }
    // Taps of a pattern table (columns, then rows 80 bytes later), each as offset + 4.
    void taps(int off, int cls, const std::vector<std::pair<int, int>>& dxdy) {
        for (std::size_t i = 0; i < dxdy.size(); ++i) {
            u8(off + 10 * cls + static_cast<int>(i), dxdy[i].first + 4);
            u8(off + 80 + 10 * cls + static_cast<int>(i), dxdy[i].second + 4);
        }
    }
};

struct Acutrix : RecordBuilder<24576> {
    const FilmAcutrixParam* param() const {
        return reinterpret_cast<const FilmAcutrixParam*>(bytes.data());
    }
    void fineLimits(int ch, int lo, int hi) {
        i16(fa::kFineLimits + 2048 * ch, lo);
        i16(fa::kFineLimits + 2048 * ch + 2, hi);
    }
    void tone(int ch, int l, int v) { i16(fa::kTone + 2048 * ch + 2 * l, v); }
};

struct YMix : RecordBuilder<12288> {
    const FilmYMixAcutrixParam* param() const {
        return reinterpret_cast<const FilmYMixAcutrixParam*>(bytes.data());
    }
};

// The low-pass weights 64, 40, 32, 16, 8 (sum 256) and smoothing 4, 2, 1 (sum 16).
const int kLowPass[5] = {64, 40, 32, 16, 8};

// Unit settings: tone the identity, middle gain 64, fine gain 16, limits wide; every tap at the
// centre, level and class tables 0, thresholds 0.
Acutrix UnitAcutrix() {
    Acutrix r;
    r.fill8(fa::kPatternA, 160, 4);
    r.fill8(fa::kPatternB, 160, 4);
    r.fill8(fa::kActivity, 160, 4);
    r.fill8(fa::kMidGain, 3 * 512, 64);
    r.fill8(fa::kFineGain, 3 * 512, 16);
    for (int k = 0; k < 5; ++k) r.i16(fa::kLowPass + 2 * k, kLowPass[4 - k]);
    r.i16(fa::kSmoothDiagonal, 1);
    r.i16(fa::kSmoothSide, 2);
    r.i16(fa::kSmoothCentre, 4);
    for (int ch = 0; ch < 3; ++ch) {
        for (int l = 0; l < 1024; ++l) r.tone(ch, l, l);
        r.fineLimits(ch, -32768, 32767);
    }
    return r;
}

// Unit settings of the Y-mix form: own bands (mixing 64), middle gain 64, fine gain 0.
YMix UnitYMix() {
    YMix r;
    r.fill8(fy::kPatternA, 160, 4);
    r.fill8(fy::kPatternB, 160, 4);
    r.fill8(fy::kActivity, 160, 4);
    r.fill8(fy::kMidGain, 3 * 512, 64);
    r.fill8(fy::kFineGain, 3 * 512, 0);
    r.fill8(fy::kMidMix, 512, 64);
    r.fill8(fy::kFineMix, 512, 64);
    for (int k = 0; k < 5; ++k) r.i16(fy::kLowPass + 2 * k, kLowPass[k]);
    r.i16(fy::kSmoothCentre, 2);
    r.i16(fy::kSmoothSide, 1);
    r.i16(fy::kFineLower, -5);
    r.i16(fy::kFineUpper, 5);
    return r;
}

struct Image {
    int w, h;
    std::vector<std::uint16_t> px;
    Image(int w_, int h_, int fill = 0)
        : w(w_),
          h(h_),
          px(static_cast<std::size_t>(w_) * h_ * 3, static_cast<std::uint16_t>(fill)) {}
    std::uint16_t& at(int x, int y, int ch) {
        return px[(static_cast<std::size_t>(y) * w + x) * 3 + ch];
    }
    int at(int x, int y, int ch) const {
        return px[(static_cast<std::size_t>(y) * w + x) * 3 + ch];
    }
};

Image Scan(int w, int h, std::uint32_t seed) {
    Image img(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                img.at(x, y, ch) = static_cast<std::uint16_t>(std::min<int>(
                    1023,
                    ((x / 3 + y / 4) % 2 ? 700 : 250) + ch * 40 + static_cast<int>(rng() % 90)));
    return img;
}

Image Sharpen(const Image& src, const Acutrix& r) {
    Image out(src.w, src.h, 0xBEEF);
    EXPECT_EQ(ExecuteFilmAcutrix(src.px.data(), out.px.data(), src.w, src.h, 0x122, r.param()), 0);
    return out;
}

Image Sharpen(const Image& src, const YMix& r) {
    Image out(src.w, src.h, 0xBEEF);
    EXPECT_EQ(ExecuteFilmYMixAcutrix(src.px.data(), out.px.data(), src.w, src.h, 0x122, r.param()),
              0);
    return out;
}

bool Sharpened(const Image& img, int x, int y) {
    return x >= 4 && x <= img.w - 5 && y >= 4 && y <= img.h - 5;
}

// The 3 x 3 smoothing 4, 2, 1 of the source.
int Smooth(const Image& s, int x, int y, int ch) {
    return (4 * s.at(x, y, ch) +
            2 * (s.at(x - 1, y, ch) + s.at(x + 1, y, ch) + s.at(x, y - 1, ch) +
                 s.at(x, y + 1, ch)) +
            (s.at(x - 1, y - 1, ch) + s.at(x + 1, y - 1, ch) + s.at(x - 1, y + 1, ch) +
             s.at(x + 1, y + 1, ch))) >>
           4;
}

TEST(FilmSharpness, TypeAndArgumentChecksInOrder) {
    Acutrix a = UnitAcutrix();
    YMix m = UnitYMix();
    Image src = Scan(16, 16, 1), dst(16, 16, 7);
    const struct {
        QoroImageType type;
        int rc;
    } types[] = {{0x122, 0},        {0x10000122, 0},  {0x40000122, 0}, {0x80000122, 0},
                 {0x20000122, 292}, {0x1000122, 291}, {0x100122, 290}, {0x10122, 289},
                 {0x222, 288},      {0x124, 286},     {0x112, 287},    {0x21000122, 292},
                 {0x1100122, 290},  {0x114, 287}};
    for (const auto& c : types) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        EXPECT_EQ(CheckFilmType(c.type), c.rc);
        EXPECT_EQ(ExecuteFilmAcutrix(src.px.data(), dst.px.data(), 16, 16, c.type, a.param()),
                  c.rc);
        EXPECT_EQ(ExecuteFilmYMixAcutrix(src.px.data(), dst.px.data(), 16, 16, c.type, m.param()),
                  c.rc);
    }
    dst = Image(16, 16, 7);
    const Image before = dst;
    for (auto exec : {+[](const std::uint16_t*s, std::uint16_t*d, std::uint32_t w, std::uint32_t h,
                          const void*p) {
                          return ExecuteFilmAcutrix(s, d, w, h, 0x122,
                                                    static_cast<const FilmAcutrixParam*>(p));
                      },
                      +[](const std::uint16_t*s, std::uint16_t*d, std::uint32_t w, std::uint32_t h,
                          const void*p) {
                          return ExecuteFilmYMixAcutrix(
                              s, d, w, h, 0x122, static_cast<const FilmYMixAcutrixParam*>(p));
                      }}) {
        // Either record passes the pointer checks; only the size check remains before the type.
        const void* p = a.bytes.data();
        EXPECT_EQ(exec(nullptr, nullptr, 0, 0, nullptr), 281);
        EXPECT_EQ(exec(src.px.data(), nullptr, 16, 16, p), 284);
        EXPECT_EQ(exec(src.px.data(), dst.px.data(), 16, 16, nullptr), 283);
        EXPECT_EQ(exec(src.px.data(), dst.px.data(), 12, 16, p), 282);
        EXPECT_EQ(exec(src.px.data(), dst.px.data(), 16, 12, p), 282);
    }
    // The refusal flag comes after the type check.
    m.i16(fy::kRefusal, 1);
    EXPECT_EQ(ExecuteFilmYMixAcutrix(src.px.data(), dst.px.data(), 16, 16, 0x124, m.param()), 286);
    EXPECT_EQ(ExecuteFilmYMixAcutrix(src.px.data(), dst.px.data(), 16, 16, 0x122, m.param()), 285);
    EXPECT_EQ(dst.px, before.px);
}

TEST(FilmSharpness, UnitSettingsReturnTheInput) {
    for (auto [w, h] : {std::pair{13, 13}, std::pair{31, 17}, std::pair{17, 40}}) {
        const Image src = Scan(w, h, w * h);
        EXPECT_EQ(Sharpen(src, UnitAcutrix()).px, src.px) << w << " x " << h;
        EXPECT_EQ(Sharpen(src, UnitYMix()).px, src.px) << w << " x " << h;
    }
}

TEST(FilmSharpness, FineTermIsClippedOnlyInsideTheBorder) {
    // Identity tone and middle gain 64 give v + clip(t - v): with limits -2..2 the fine band is
    // squeezed; only rows and columns 4..8 of a 13 x 13 scan change.
    Acutrix r = UnitAcutrix();
    for (int ch = 0; ch < 3; ++ch) r.fineLimits(ch, -2, 2);
    const Image src = Scan(13, 13, 5);
    const Image out = Sharpen(src, r);
    int changed = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                if (!Sharpened(src, x, y)) {
                    ASSERT_EQ(out.at(x, y, ch), src.at(x, y, ch)) << x << "," << y;
                    continue;
                }
                const int v = Smooth(src, x, y, ch);
                ASSERT_EQ(out.at(x, y, ch),
                          std::clamp(v + std::clamp(src.at(x, y, ch) - v, -2, 2), 0, 1023))
                    << x << "," << y << " ch " << ch;
                changed += out.at(x, y, ch) != src.at(x, y, ch);
            }
    EXPECT_GT(changed, 0);
}

TEST(FilmSharpness, StructureLevelPicksTheGains) {
    // Low-pass weights 0 make L = 0 inside, so D is the source there. The fine gain is 16 at level
    // 0 and 0 above: a sample keeps its value where the structure level is 0 and takes its 3 x 3
    // smoothing v elsewhere.
    const Image src = Scan(19, 17, 12);
    auto expect = [&](auto levelOf) {
        Image out = src;
        for (int y = 4; y <= src.h - 5; ++y)
            for (int x = 4; x <= src.w - 5; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    out.at(x, y, ch) = static_cast<std::uint16_t>(
                        levelOf(x, y, ch) == 0 ? src.at(x, y, ch) : Smooth(src, x, y, ch));
        return out;
    };
    Acutrix base = UnitAcutrix();
    for (int k = 0; k < 5; ++k) base.i16(fa::kLowPass + 2 * k, 0);
    base.fill8(fa::kFineGain, 3 * 512, 0);
    for (int ch = 0; ch < 3; ++ch) base.u8(fa::kFineGain + 512 * ch, 16);

    // Activity: ten taps on the centre give E2 = 10 |D|; threshold 2 of L / 4 = 0 is 10 x 500.
    Acutrix activity = base;
    for (int ch = 0; ch < 3; ++ch) {
        activity.i16(fa::kThreshold1 + 512 * ch, 30000);
        activity.i16(fa::kThreshold2 + 512 * ch, 5000);
    }
    EXPECT_EQ(Sharpen(src, activity).px, expect([&](int x, int y, int ch) {
                                             return std::max(0, 10 * src.at(x, y, ch) - 5000);
                                         }).px);

    // Patterns: every class is 1, whose pattern A reads the right and pattern B the left
    // neighbour; class 0 would read the centre twice. E1 = 10 |S(x + 1) - S(x - 1)|.
    Acutrix pattern = base;
    pattern.fill8(fa::kClassTable, 55 * 55, 1);
    pattern.taps(fa::kPatternA, 1, std::vector<std::pair<int, int>>(10, {1, 0}));
    pattern.taps(fa::kPatternB, 1, std::vector<std::pair<int, int>>(10, {-1, 0}));
    for (int ch = 0; ch < 3; ++ch) pattern.i16(fa::kThreshold2 + 512 * ch, 30000);
    EXPECT_EQ(Sharpen(src, pattern).px,
              expect([&](int x, int y, int ch) {
                  return std::abs(src.at(x + 1, y, ch) - src.at(x - 1, y, ch));
              }).px);
}

// The low band by the plain formula: vertical 9 taps then horizontal 9 taps (each >> 8) on rows
// and columns 4..size - 5; with `yMix` rows 2, 3, h - 4, h - 3 filtered along the row only.
Image LowBand(const Image& s, const int* wt, bool yMix) {
    Image t = s, out = s;
    auto h9 = [&](const Image& in, int x, int y, int ch) {
        int sum = wt[0] * in.at(x, y, ch);
        for (int k = 1; k <= 4; ++k) sum += wt[k] * (in.at(x - k, y, ch) + in.at(x + k, y, ch));
        return sum >> 8;
    };
    for (int y = 4; y <= s.h - 5; ++y)
        for (int x = 0; x < s.w; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                int sum = wt[0] * s.at(x, y, ch);
                for (int k = 1; k <= 4; ++k)
                    sum += wt[k] * (s.at(x, y - k, ch) + s.at(x, y + k, ch));
                t.at(x, y, ch) = static_cast<std::uint16_t>(sum >> 8);
            }
    for (int y = 0; y < s.h; ++y) {
        const bool full = y >= 4 && y <= s.h - 5;
        const bool rowOnly = yMix && (y == 2 || y == 3 || y == s.h - 4 || y == s.h - 3);
        if (!full && !rowOnly) continue;
        for (int x = 4; x <= s.w - 5; ++x)
            for (int ch = 0; ch < 3; ++ch)
                out.at(x, y, ch) = static_cast<std::uint16_t>(h9(full ? t : s, x, y, ch));
        if (full)
            for (int x : {0, 1, 2, 3, s.w - 4, s.w - 3, s.w - 2, s.w - 1})
                for (int ch = 0; ch < 3; ++ch) out.at(x, y, ch) = t.at(x, y, ch);
    }
    return out;
}

TEST(FilmSharpness, LowBandIsTheNineTapLowPass) {
    // Weights 64, 40, 32, 16, 8 stored outermost first in one record and centre first in the
    // other. Acutrix with both gains 0 and limits 0..0 outputs tone[L] = L; the Y-mix form with
    // no gains and no smoothing outputs L + S.
    const Image src = Scan(21, 18, 3);
    Image small = src;
    for (auto& v : small.px) v = static_cast<std::uint16_t>(v / 3);
    Acutrix a = UnitAcutrix();
    a.fill8(fa::kMidGain, 3 * 512, 0);
    a.fill8(fa::kFineGain, 3 * 512, 0);
    for (int ch = 0; ch < 3; ++ch) a.fineLimits(ch, 0, 0);
    const Image lowA = LowBand(src, kLowPass, false);
    const Image outA = Sharpen(src, a);
    YMix m = UnitYMix();
    m.fill8(fy::kMidGain, 3 * 512, 0);
    m.i16(fy::kSmoothCentre, 0);
    m.i16(fy::kSmoothSide, 0);
    const Image lowM = LowBand(small, kLowPass, true);
    const Image outM = Sharpen(small, m);
    for (int y = 4; y <= src.h - 5; ++y)
        for (int x = 4; x <= src.w - 5; ++x)
            for (int ch = 0; ch < 3; ++ch) {
                ASSERT_EQ(outA.at(x, y, ch), lowA.at(x, y, ch)) << x << "," << y;
                ASSERT_EQ(outM.at(x, y, ch), lowM.at(x, y, ch) + small.at(x, y, ch))
                    << x << "," << y;
            }
    // Row 2 of the Y-mix low band enters the detail window of row 4: activity taps two rows up
    // give level 2 = 10 |DY(2, x)|; the middle gain 64 at level 0 only returns S there, elsewhere
    // the output loses its middle band (L + S - V).
    YMix up = UnitYMix();
    up.fill8(fy::kMidGain, 3 * 512, 0);
    for (int ch = 0; ch < 3; ++ch) up.u8(fy::kMidGain + 512 * ch, 64);
    up.taps(fy::kActivity, 0, std::vector<std::pair<int, int>>(10, {0, -2}));
    for (int ch = 0; ch < 3; ++ch) up.i16(fy::kThreshold1 + 512 * ch, 30000);
    const Image outUp = Sharpen(small, up);
    for (int x = 4; x <= src.w - 5; ++x) {
        int d[3];
        for (int ch = 0; ch < 3; ++ch) d[ch] = small.at(x, 2, ch) - lowM.at(x, 2, ch);
        const bool flatAbove = ((d[0] + 2 * d[1] + d[2]) >> 2) == 0;
        for (int ch = 0; ch < 3; ++ch) {
            const int s = small.at(x, 4, ch);
            const int v = Smooth(small, x, 4, ch);  // c0 2, c1 1 make the same 4, 2, 1
            EXPECT_EQ(outUp.at(x, 4, ch),
                      flatAbove ? s : std::clamp(lowM.at(x, 4, ch) + s - v, 0, 1023))
                << "column " << x << " ch " << ch;
        }
    }
}

TEST(FilmSharpness, FlatScanTakesToneAndLimits) {
    Acutrix r = UnitAcutrix();
    for (int ch = 0; ch < 3; ++ch) {
        r.tone(ch, 300, 310 + ch);
        r.fineLimits(ch, 3 + ch, 5 + ch);
    }
    r.fineLimits(2, -4, -1);  // an upper limit below 0 lowers the term
    const Image src(15, 14, 300);
    const Image out = Sharpen(src, r);
    const int expect[3] = {310 + 3, 311 + 4, 312 - 1};
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 15; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(out.at(x, y, ch), Sharpened(src, x, y) ? expect[ch] : 300)
                    << x << "," << y;
}

TEST(FilmSharpness, YMixFineTermAndMixingWeights) {
    const Image src = Scan(17, 15, 9);
    // Fine gain 0: limits -5..5 add nothing, limits 3..5 add 3 to every sharpened sample.
    YMix r = UnitYMix();
    r.i16(fy::kFineLower, 3);
    const Image plus3 = Sharpen(src, r);
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(plus3.at(x, y, ch),
                          std::min(1023, src.at(x, y, ch) + (Sharpened(src, x, y) ? 3 : 0)));
    // Mixing 64 amplifies the channel's own bands: red's output does not depend on green.
    // Mixing 0 amplifies the luminance bands, which green enters.
    YMix own = UnitYMix();
    own.fill8(fy::kMidGain, 3 * 512, 128);
    own.fill8(fy::kFineGain, 3 * 512, 32);
    own.i16(fy::kFineLower, -1000);
    own.i16(fy::kFineUpper, 1000);
    YMix lum = own;
    lum.fill8(fy::kMidMix, 512, 0);
    lum.fill8(fy::kFineMix, 512, 0);
    Image greener = src;
    for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x)
            greener.at(x, y, 1) = static_cast<std::uint16_t>((x * 37 + y * 11) % 1024);
    auto redOf = [](const Image& img) {
        std::vector<int> red;
        for (int i = 0; i < img.w * img.h; ++i) red.push_back(img.px[3 * i]);
        return red;
    };
    EXPECT_EQ(redOf(Sharpen(src, own)), redOf(Sharpen(greener, own)));
    EXPECT_NE(redOf(Sharpen(src, lum)), redOf(Sharpen(greener, lum)));
    // A grey scan's luminance bands are its own bands.
    Image grey = src;
    for (auto i = 0u; i < grey.px.size(); ++i) grey.px[i] = src.px[i - i % 3 + 1];
    EXPECT_EQ(Sharpen(grey, lum).px, Sharpen(grey, own).px);
    EXPECT_NE(Sharpen(grey, own).px, grey.px);
}

TEST(FilmSharpness, YMixPatternLevelPicksTheMixingWeights) {
    // Low-pass weights 0: L = 0 in rows 4..h - 5, so D is the source there and DY its luminance.
    // Every class is 1, whose patterns read the right and the left neighbour: level 1 =
    // 10 |S(x + 1) - S(x - 1)|. The own middle band (mixing 64) only at level 1 = 0; elsewhere the
    // luminance band: out = S - V + DY - XY with middle gain 64 and no fine term.
    const Image src = Scan(19, 16, 21);
    YMix r = UnitYMix();
    for (int k = 0; k < 5; ++k) r.i16(fy::kLowPass + 2 * k, 0);
    r.fill8(fy::kMidMix, 512, 0);
    r.u8(fy::kMidMix, 64);
    r.i16(fy::kFineLower, 0);
    r.i16(fy::kFineUpper, 0);
    r.fill8(fy::kClassTable, 55 * 55, 1);
    r.taps(fy::kPatternA, 1, std::vector<std::pair<int, int>>(10, {1, 0}));
    r.taps(fy::kPatternB, 1, std::vector<std::pair<int, int>>(10, {-1, 0}));
    const Image out = Sharpen(src, r);
    int own = 0, luminance = 0;
    for (int y = 4; y <= src.h - 5; ++y)
        for (int x = 4; x <= src.w - 5; ++x) {
            int v[3], dy = 0, xy = 0;
            for (int ch = 0; ch < 3; ++ch) v[ch] = Smooth(src, x, y, ch);
            dy = (src.at(x, y, 0) + 2 * src.at(x, y, 1) + src.at(x, y, 2)) >> 2;
            xy = ((src.at(x, y, 0) - v[0]) + 2 * (src.at(x, y, 1) - v[1]) +
                  (src.at(x, y, 2) - v[2])) >>
                 2;
            for (int ch = 0; ch < 3; ++ch) {
                const bool flat = src.at(x + 1, y, ch) == src.at(x - 1, y, ch);
                const int s = src.at(x, y, ch);
                const int expect = flat ? s : std::clamp(s - v[ch] + dy - xy, 0, 1023);
                ASSERT_EQ(out.at(x, y, ch), expect) << x << "," << y << " ch " << ch;
                ++(flat ? own : luminance);
            }
        }
    EXPECT_GT(own, 0);
    EXPECT_GT(luminance, 0);
}

TEST(FilmSharpness, OutOfRangeRecordsRunClean) {
    // Levels, classes and taps far outside their tables, huge weights: every lookup stays inside.
    Acutrix a;
    YMix m;
    std::mt19937 rng(4);
    for (auto& b : a.bytes) b = static_cast<std::uint8_t>(rng());
    for (auto& b : m.bytes) b = static_cast<std::uint8_t>(rng());
    m.i16(fy::kRefusal, 0);
    Image src(16, 16);
    for (auto& v : src.px) v = static_cast<std::uint16_t>(rng());  // samples above 10 bits too
    Image out(16, 16);
    EXPECT_EQ(ExecuteFilmAcutrix(src.px.data(), out.px.data(), 16, 16, 0x122, a.param()), 0);
    EXPECT_EQ(ExecuteFilmYMixAcutrix(src.px.data(), out.px.data(), 16, 16, 0x122, m.param()), 0);
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x)
            for (int ch = 0; ch < 3; ++ch) EXPECT_LE(out.at(x, y, ch), 1023);
}

TEST(FilmSharpness, OutOfMemory) {
    const Image src = Scan(14, 13, 2);
    const long live = KernelLiveAllocations();
    Image dst(14, 13, 9);
    KernelFailAllocationAfter(1);
    EXPECT_EQ(
        ExecuteFilmAcutrix(src.px.data(), dst.px.data(), 14, 13, 0x122, UnitAcutrix().param()), 40);
    EXPECT_EQ(dst.px, Image(14, 13, 9).px);
    KernelFailAllocationAfter(1);
    EXPECT_EQ(
        ExecuteFilmYMixAcutrix(src.px.data(), dst.px.data(), 14, 13, 0x122, UnitYMix().param()),
        40);
    EXPECT_EQ(dst.px, Image(14, 13, 9).px);
    // The second pass's memory: dst holds the low band, rows 0, 1 as the source.
    KernelFailAllocationAfter(2);
    EXPECT_EQ(
        ExecuteFilmYMixAcutrix(src.px.data(), dst.px.data(), 14, 13, 0x122, UnitYMix().param()),
        40);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(dst.at(3, 0, 1), src.at(3, 0, 1));
    EXPECT_EQ(KernelLiveAllocations(), live);
}

}  // namespace
