/*
 * Turns a reversal frame's tone curves and reference parameters into correction tables for its
 * profile. CalcRtnUnderOver chains five curves per channel into one, hands it to
 * BuildRtnChannelTable with the channel's feature value, and derives the RANGE_ADJ line from the
 * offset that comes back. ReferenceSet does the byte arithmetic for one of the two table sets.
 * CalcRevLumivex is independent of that path and reads the parameter area directly.
 */
#include "Film/rev_corrections.h"

#include <algorithm>
#include <cstring>

#include "qorosetup/setup_drivers.h"
#include "setuprecords/setup_convert.h"

namespace qoro {

namespace {

// The areas are plain bytes, so values are copied out; reading through a cast pointer would depend
// on alignment.
template <typename T>
T Load(const std::uint8_t* bytes, std::size_t at) {
    T value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
}

// The reference area's tables of set t.
struct ReferenceSet {
    const std::uint8_t* area;
    int t;

    std::int16_t Enabled() const { return Load<std::int16_t>(area, kRtnEnabled + 2 * t); }
    double Scale() const { return Load<std::int32_t>(area, kRtnScale + 4 * t) / 10000.0; }
    double LimitA() const { return Load<std::int32_t>(area, kRtnLimits + 8 * t) / 10000.0; }
    double LimitB() const { return Load<std::int32_t>(area, kRtnLimits + 8 * t + 4) / 10000.0; }
    std::int16_t Offset(int c, int n) const {
        return Load<std::int16_t>(area, kRtnOffsets + 2 * ((t * 3 + c) * kRtnOffsetLevels + n));
    }
    std::int16_t Level(int v) const {
        return Load<std::int16_t>(area, kRtnLevelTable + 4 * (t * kRtnLevels + v));
    }
    // The output pair at index j (clamped to the table).
    std::int16_t OutFirst(std::int32_t j) const { return Out(j, 0); }
    std::int16_t OutSecond(std::int32_t j) const { return Out(j, 2); }

  private:
    std::int16_t Out(std::int32_t j, int half) const {
        const std::int32_t k = std::clamp(j, 0, kRtnOutputs - 1);
        return Load<std::int16_t>(area, kRtnOutputTable + 4 * (t * kRtnOutputs + k) + half);
    }
};

double Cubic(const double p[4], double x) {
    return p[0] + p[1] * x + p[2] * x * x + p[3] * x * x * x;
}

std::int16_t ClampTableValue(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp(v, -16385, 16383));
}

// B(A(x)) through the composition driver, 12 bits.
void Compose(const ChannelCurve& a, std::int32_t kindB, const double* coefB,
             const std::int16_t* tableB, ChannelCurve* out) {
    // Built in a local because CalcRtnUnderOver passes the same curve as input and output;
    // clearing *out first would destroy a before the driver reads it.
    ChannelCurve result{};
    result.type = SetupDrivers().composeCurves(result.p, result.table, a.type, a.p, a.table,
                                               kComposeBits, kindB, coefB, tableB, kComposeBits);
    *out = result;
}

ChannelCurve FromCoef(const CompactCurve& c) {
    ChannelCurve curve{};
    curve.type = c.type;
    std::copy_n(c.p, 4, curve.p);
    return curve;
}

}  // namespace

std::int32_t RoundHalfAway(double value) {
    return SaturatingTrunc<std::int32_t>(value > 0 ? value + 0.5 : value - 0.5);
}

int BuildRtnChannelTable(std::int16_t table[kDensityCodes], std::int16_t* offset,
                         const ChannelCurve& composed, int channel, int featureValue,
                         const std::uint8_t* area, int selector, int offsetSwitch) {
    const int c = std::clamp(channel, 0, 2);
    const int v = std::clamp(featureValue, 0, kRtnLevels - 1);
    const ReferenceSet ref{area, std::clamp(selector, 0, 1)};
    double scale = ref.Scale();
    // A scale of zero or less cannot serve as the divisor below, so a fixed one replaces it,
    // chosen by the unclamped selector.
    if (scale <= 0) scale = selector == 0 ? 1.5 : 4.0;

    const double x = ref.Level(v) / scale;
    // A composed curve of neither kind leaves y equal to x, so d is 0 and the weight keeps its
    // default.
    double y = x;
    if (composed.type == kCurveCubic) {
        y = Cubic(composed.p, x);
    } else if (composed.type == kCurveTable) {
        y = composed.table[std::clamp(SaturatingTrunc<std::int32_t>(x), 0, kRtnLevels - 1)];
    }
    const double d = y - x;
    // The deviation is binned in steps of 8 around the middle entry: d = 100 gives 12 + 512 = 524
    // and d = -100 gives 500. Integer division truncates toward zero, so -7 to 7 share entry 512.
    const int n = std::clamp(RoundHalfAway(d) / 8 + 512, 0, kRtnOffsetLevels - 1);
    const int u = offsetSwitch == 0 ? 0 : ref.Offset(c, n);

    double g = 1.0;
    if (ref.Enabled() != 0 && d > 0) {
        const std::int32_t j = RoundHalfAway(y * scale);
        const int p = ref.OutFirst(j), q = ref.OutSecond(j);
        // Solves p * g + q * (1 - g) = featureValue, so the blend meets the feature value at j.
        // With p = 1000, q = 2000 and a value of 1250, g is 0.75. Equal outputs would divide by
        // zero and leave g at 1.
        if (q != p) g = static_cast<double>(q - featureValue) / (q - p);
    }
    const double la = ref.LimitA(), lb = ref.LimitB();
    // The limits may be stored in either order, but std::clamp needs the lower one first.
    g = std::clamp(g, std::min(la, lb), std::max(la, lb));

    // Without coefficients the table follows the first outputs alone, g is not used, and *offset
    // keeps what the caller had.
    if (composed.type != kCurveCubic) {
        for (int i = 0; i < kRtnLevels; ++i) {
            const std::int32_t j = RoundHalfAway((ref.Level(i) / scale + u) * scale);
            table[i] = ClampTableValue(ref.OutFirst(j));
        }
        return 2;
    }
    const auto blend = [&](std::int32_t j) {
        return RoundHalfAway(ref.OutFirst(j) * g + ref.OutSecond(j) * (1 - g));
    };
    for (int i = 0; i < kRtnLevels; ++i) {
        table[i] = ClampTableValue(blend(RoundHalfAway((i + u) * scale)));
    }
    // The blended output at the curve's value for the first level becomes the table's zero point.
    const double x0 = RoundHalfAway(ref.Level(0) / scale);
    const double z = (Cubic(composed.p, x0) + u) * scale;
    const auto o = static_cast<std::int16_t>(blend(RoundHalfAway(z)));
    for (int i = 0; i < kRtnLevels; ++i) table[i] = static_cast<std::int16_t>(table[i] - o);
    *offset = o;
    return 2;
}

int CalcRtnUnderOver(const FrameToneBlock* tone, const FilmToneProfile* profile,
                     const ChannelCoefSet* dcmy, const ChannelCoefSet* contrastKey,
                     const RevFeatureBlock* feature, RtnRecord* rtn) {
    if (!tone || !profile || !dcmy || !contrastKey || !feature || !rtn) return kRtnNullArgument;
    for (int c = 0; c < 3; ++c) {
        rtn->underOver[c].type = kCurveNone;
        rtn->rangeAdj[c].type = kCurveNone;
    }
    const auto* block = reinterpret_cast<const std::uint8_t*>(feature);
    const std::uint8_t* area = block + kRevFeatureArea;
    const std::int16_t selector = Load<std::int16_t>(block, kRevSelector);
    const std::int16_t offsetSwitch = Load<std::int16_t>(block, kRevOffsetSwitch);
    std::int16_t o = 0;
    auto composed = std::make_unique<ChannelCurve>();
    auto chain = std::make_unique<ChannelCurve>();
    for (int c = 0; c < 3; ++c) {
        const CompactCurve& d = (*dcmy)[c];
        const ChannelCurve& contrast = profile->contrast[c];
        const CompactCurve& key = (*contrastKey)[c];
        // The order matters: chain becomes CONTRAST_KEY(CONTRAST(DCMY(BLSL(x)))), and the last
        // call puts DENSITY in front, so DENSITY is applied first.
        Compose(FromCoef(tone->blsl[c]), d.type, d.p, nullptr, chain.get());
        Compose(*chain, contrast.type, contrast.p, contrast.table, chain.get());
        Compose(*chain, key.type, key.p, nullptr, chain.get());
        Compose(FromCoef(profile->density[c]), chain->type, chain->p, chain->table, composed.get());
        const std::int16_t value = Load<std::int16_t>(block, kRevFeatureValues + 2 * c);
        BuildRtnChannelTable(rtn->underOver[c].table, &o, *composed, c, value, area, selector,
                             offsetSwitch);
        rtn->underOver[c].type = kCurveTable;
        rtn->rangeAdj[c].type = kCurveCubic;
        // For a coefficient curve this line makes up for the offset taken out of the table: with o
        // = 300 a raw output of 900 is stored as 600, and 600 / 3 + 228 equals 900 / 3 + 128.
        rtn->rangeAdj[c].p[0] = o / 3.0 + 128;
        rtn->rangeAdj[c].p[1] = 1.0 / 3.0;
        rtn->rangeAdj[c].p[2] = 0;
        rtn->rangeAdj[c].p[3] = 0;
    }
    return 0;
}

int CalcRevLumivex(const LumivexInput* input, const std::uint8_t* param, LumivexRecordA* a,
                   LumivexRecordB* b) {
    const double ea = input->adjustments[2] / 50.0;
    const double eb = input->adjustments[3] / 50.0;
    // With both strengths zero the table is not written, so callers pass a cleared record.
    if (ea == 0 && eb == 0) {
        a->curve.kind = 0;
    } else {
        a->curve.kind = 2;
        for (int i = 0; i < kLumivexEntries; ++i) {
            const double s = i <= 456 ? ea : eb;
            // The sign picks the table and the magnitude scales it: a setting of -25 gives s =
            // -0.5, and an entry of 300 in table N becomes 150.
            const std::size_t from = s > 0 ? kRevLumivexTableP : kRevLumivexTableN;
            const double v = std::abs(s) * Load<std::int16_t>(param, from + 2 * i);
            const auto low = static_cast<std::int16_t>(SaturatingTrunc<std::int32_t>(v));
            a->curve.table[i] = std::clamp<std::int16_t>(low, -1024, 1024);
        }
    }
    a->weights[0] = 0.3125;
    a->weights[1] = 0.375;
    a->weights[2] = 0.3125;
    a->enabled = 1;
    b->enabled = 1;
    b->groupDelay = Load<std::int32_t>(param, kRevGroupDelay);
    // Stored as 128 times the value: 64 gives 0.5, and bigHinit becomes 1 / 0.5 = 2.
    b->bigAlpha = Load<std::int32_t>(param, kRevBigAlpha) / 128.0;
    b->bigHinit = 1 / (1 - b->bigAlpha);
    b->smallAlpha = Load<std::int32_t>(param, kRevSmallAlpha);
    b->smallHinit = Load<std::int32_t>(param, kRevSmallHinit);
    b->kind = 2;
    for (int i = 0; i < kLumivexEntries; ++i) {
        b->table[i] = static_cast<std::int16_t>(Load<std::int32_t>(param, kRevLutw + 4 * i));
    }
    return 0;
}

}  // namespace qoro
