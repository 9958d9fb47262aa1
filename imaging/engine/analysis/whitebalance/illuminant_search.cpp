#include "whitebalance/illuminant_search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kernel/loops/cpu_features.h"
#include "setuprecords/setup_convert.h"
#include "whitebalance/voter_screen.h"

namespace qoro {
namespace {

constexpr double kNoVoteTemperature = 5500.0;
constexpr int kMaxIterations = 50;

double BrightnessFactor(const AwbView& p, double x) {
    const double b1 = p.Double(awb::brightnessB1), b2 = p.Double(awb::brightnessB2),
                 b3 = p.Double(awb::brightnessB3), floor = p.Double(awb::brightnessFloor);
    if (x < b1) return floor + x * (1 - floor) / b1;
    if (x < b2) return 1.0;
    if (x < b3) return 1 - (x - b2) / (b3 - b2);
    return 0.0;
}

// The knees of the tungsten weight over the colour temperature, read once a search.
struct TemperatureKnees {
    double t1, t2, floor;
    std::int32_t t1Trunc, t2Trunc, t3;
    explicit TemperatureKnees(const AwbView& p)
        : t1(p.Double(awb::temperatureT1)),
          t2(p.Double(awb::temperatureT2)),
          floor(p.Double(awb::temperatureFloor)),
          t1Trunc(p.Trunc(awb::temperatureT1)),
          t2Trunc(p.Trunc(awb::temperatureT2)),
          t3(p.Trunc(awb::temperatureT3)) {}
};

double TemperatureFactor(const TemperatureKnees& k, double t) {
    if (t < k.t1Trunc) return k.floor + (1 - k.floor) * (t - 2000) / (k.t1 - 2000);
    if (t < k.t2Trunc) return 1.0;
    if (t < k.t3) return 1 - (t - k.t2) / (k.t3 - k.t2);
    return 0.0;
}

bool Votes(std::uint8_t mark) {
    return mark == kMarkUsable || mark == kMarkTungsten;
}

// Adds a sample's vote for temperature t at distance |locus - r| to the locus's sums.
// The weight of a vote at distance |locus - r| before its tungsten weight.
double Closeness(double distance, double flat, double spread) {
    return distance <= flat
               ? 1.0
               : std::exp(-(distance - flat) * (distance - flat) / (2 * spread * spread));
}

// Adds a vote of weight w for temperature t to the locus's sums.
void AddVote(LocusVotes& votes, double w, double t) {
    votes.weight += w;
    votes.sum += ((t - kNoVoteTemperature) * w + kNoVoteTemperature) * w;
}

// Adds a sample's vote for temperature t at distance |locus - r| to the locus's sums.
void Vote(LocusVotes& votes, double distance, double flat, double spread, double tungsten,
          double t) {
    AddVote(votes, Closeness(distance, flat, spread) * tungsten, t);
}

std::int16_t MeanTemperature(const LocusVotes& v) {
    if (!(v.weight > 0)) return static_cast<std::int16_t>(kNoVoteTemperature);
    return SaturatingTrunc<std::int16_t>(v.sum / v.weight);
}

void SetPass(WbWorkRecord& w, int pass, const SimplexVertex& v) {
    w.gainGreen[pass] = v.gainGreen;
    w.gainRed[pass] = v.gainRed;
    w.grayTemperature[pass] = v.grayTemperature;
    w.skinTemperature[pass] = v.skinTemperature;
    w.graySupport[pass] = v.graySupport;
    w.skinSupport[pass] = v.skinSupport;
}

bool NoVotes(const WbWorkRecord& w, int pass) {
    return w.grayTemperature[pass] == kNoVoteTemperature &&
           w.skinTemperature[pass] == kNoVoteTemperature;
}

class Simplex {
  public:
    Simplex(const IlluminantVoters& voters, const AwbView& p, WbWorkRecord& w, int pass,
            IlluminantVariant v)
        : m_voters(voters), m_p(p), m_w(w), m_pass(pass), m_variant(v) {}

    // A vertex keeps its trial gains (the general limits apply at the end) with what the
    // evaluation found.
    SimplexVertex Evaluate(double green, double red) {
        double value = 0;
        m_voters.Evaluate(m_w, green, red, &value, m_pass, m_variant);
        return {green,
                red,
                value,
                m_w.grayTemperature[m_pass],
                m_w.skinTemperature[m_pass],
                m_w.graySupport[m_pass],
                m_w.skinSupport[m_pass]};
    }

    // Runs the simplex from the gains of work.vertex and leaves the end vertex in the pass.
    void Run(double* bestValue) {
        SimplexVertex* v = m_w.vertex;
        for (int i = 0; i < 3; ++i) v[i] = Evaluate(v[i].gainGreen, v[i].gainRed);
        for (int iteration = 0;; ++iteration) {
            int worst = 0, best = 0;
            for (int i = 1; i < 3; ++i) {
                if (v[i].value > v[worst].value) worst = i;
                if (v[i].value < v[best].value) best = i;
            }
            const int a = worst == 0 ? 1 : 0, b = worst == 2 ? 1 : 2;
            const double second = std::max(v[a].value, v[b].value);
            const double cg = (v[a].gainGreen + v[b].gainGreen) / 2;
            const double cr = (v[a].gainRed + v[b].gainRed) / 2;
            const double mean = (v[0].value + v[1].value + v[2].value) / 3;
            double squares = 0;
            for (int i = 0; i < 3; ++i) squares += (v[i].value - mean) * (v[i].value - mean);
            if (std::sqrt(squares / 3) <= m_p.Double(awb::convergenceLimit) ||
                iteration >= kMaxIterations) {
                m_w.simplexIterations = iteration;
                break;
            }
            const SimplexVertex reflected =
                Evaluate(2 * cg - v[worst].gainGreen, 2 * cr - v[worst].gainRed);
            if (reflected.value < v[best].value) {
                const SimplexVertex expanded =
                    Evaluate(2 * reflected.gainGreen - cg, 2 * reflected.gainRed - cr);
                v[worst] = expanded.value < reflected.value ? expanded : reflected;
            } else if (reflected.value <= second) {
                v[worst] = reflected;
            } else {
                if (reflected.value < v[worst].value) v[worst] = reflected;
                const SimplexVertex contracted =
                    Evaluate((v[worst].gainGreen + cg) / 2, (v[worst].gainRed + cr) / 2);
                if (contracted.value < v[worst].value) {
                    v[worst] = contracted;
                } else {
                    const double bestGreen = v[best].gainGreen, bestRed = v[best].gainRed;
                    for (int i = 0; i < 3; ++i) {
                        v[i] = Evaluate((v[i].gainGreen + bestGreen) / 2,
                                        (v[i].gainRed + bestRed) / 2);
                    }
                }
            }
        }
        int end = 0;
        for (int i = 1; i < 3; ++i)
            if (v[i].value <= v[end].value) end = i;
        *bestValue = v[end].value;
        SetPass(m_w, m_pass, v[end]);
        m_w.grayTemperature[m_pass] =
            std::clamp<std::int16_t>(m_w.grayTemperature[m_pass], 2000, 9999);
        m_w.skinTemperature[m_pass] =
            std::clamp<std::int16_t>(m_w.skinTemperature[m_pass], 2000, 9994);
        if (NoVotes(m_w, m_pass)) m_w.gainGreen[m_pass] = m_w.gainRed[m_pass] = 1.0;
    }

  private:
    const IlluminantVoters& m_voters;
    const AwbView& m_p;
    WbWorkRecord& m_w;
    int m_pass;
    IlluminantVariant m_variant;
};

void SetStart(WbWorkRecord& w, int i, double green, double red) {
    w.vertex[i] = SimplexVertex{};
    w.vertex[i].gainGreen = green;
    w.vertex[i].gainRed = red;
}

// The chromaticities r = R / (R + G + B) and b = B / (R + G + B) of n voters (a whole number of
// lane groups) under the gains (green, red), blue fixed at 1: every lane computes what the
// plain expression does, in the same order, so the values are those of a voter at a time.
using Lanes = double __attribute__((vector_size(IlluminantVoters::kLanes * sizeof(double))));

void Chromaticities(const double* red, const double* green, const double* blue, std::size_t n,
                    double gainGreen, double gainRed, double* rs, double* bs) {
    const Lanes gG = {gainGreen, gainGreen, gainGreen, gainGreen};
    const Lanes gR = {gainRed, gainRed, gainRed, gainRed};
    for (std::size_t i = 0; i < n; i += IlluminantVoters::kLanes) {
        Lanes R, G, B;
        std::memcpy(&R, red + i, sizeof R);
        std::memcpy(&G, green + i, sizeof G);
        std::memcpy(&B, blue + i, sizeof B);
        R = gR * R;
        G = gG * G;
        const Lanes sum = R + G + B;
        const Lanes r = R / sum, b = B / sum;
        std::memcpy(rs + i, &r, sizeof r);
        std::memcpy(bs + i, &b, sizeof b);
    }
}

}  // namespace

// The b indices (trunc(1,000 b)) whose locus values the voters' table holds: b from 0 to 1.
constexpr int kTabledIndices = 1001;
// Where each table starts in the block: the loci and the tolerance by b index, then the
// temperature tables by entry.
constexpr std::size_t kTableStart[] = {
    0,
    kTabledIndices,
    2 * kTabledIndices,
    3 * kTabledIndices,
    3 * kTabledIndices + AwbView::kGrayTemperatureEntries,
    3 * kTabledIndices + AwbView::kGrayTemperatureEntries + AwbView::kSkinTemperatureEntries,
    7 * kTabledIndices + AwbView::kGrayTemperatureEntries + AwbView::kSkinTemperatureEntries};

IlluminantVoters::IlluminantVoters(const WbSamples& s, const AwbView& p)
    : m_p(p), m_n(s.n), m_tables(KernelAllocArray(kTableStart[6], sizeof(double))) {
    std::size_t voting = 0;
    for (std::int32_t i = 0; i < s.n; ++i) voting += Votes(s.grayMap[i]) || Votes(s.skinMap[i]);
    m_padded = (voting + kLanes - 1) / kLanes * kLanes;
    m_voters.reset(static_cast<Voter*>(KernelAllocArray(voting, sizeof(Voter))));
    m_planes.reset(static_cast<double*>(KernelAllocArray(kPlanes * m_padded, sizeof(double))));
    if (!m_voters || !m_tables || (m_padded && !m_planes)) {
        // Short of memory the search sees no votes and balances nothing.
        m_voters.reset();
        m_planes.reset();
        m_tables.reset();
        m_padded = 0;
        return;
    }
    // Without room to keep votes every step counts them.
    m_kept.reset(static_cast<KeptVotes*>(KernelAllocArray(kKeptVotes, sizeof(KeptVotes))));
    double* const linear[3] = {Plane(kRed), Plane(kGreen), Plane(kBlue)};
    for (std::int32_t i = 0; i < s.n; ++i) {
        const std::uint8_t gm = s.grayMap[i], sm = s.skinMap[i];
        if (!Votes(gm) && !Votes(sm)) continue;
        const double* v = s.linear + 3 * static_cast<std::size_t>(i);
        const double x = std::max(
            (p.BrightnessWeight(v[0]) + p.BrightnessWeight(v[1]) + p.BrightnessWeight(v[2])) /
                3000.0,
            0.0);
        for (int c = 0; c < 3; ++c) linear[c][m_count] = v[c];
        Plane(kVotesGray)[m_count] = Votes(gm) ? 1.0 : 0.0;
        Plane(kVotesSkin)[m_count] = Votes(sm) ? 1.0 : 0.0;
        m_voters[m_count++] = {BrightnessFactor(p, x), gm, sm};
    }
    // The padding: any positive colour, so that its chromaticity is defined, on no locus.
    for (std::size_t i = m_count; i < m_padded; ++i) {
        for (double* plane : linear) plane[i] = 1.0;
        Plane(kVotesGray)[i] = Plane(kVotesSkin)[i] = 0.0;
    }
    double* grayLocus = Table(kGray);
    double* skinLocus = Table(kSkin);
    double* tolerance = Table(kTolerance);
    for (int k = 0; k < kTabledIndices; ++k) {
        grayLocus[k] = p.GrayLocus(k);
        skinLocus[k] = p.SkinLocus(k);
        tolerance[k] = p.Tolerance(grayLocus[k]);
    }
    // The r ranges as the count takes them: below the gray locus's range (b index 8 at most) the
    // tolerance is index 8's, above the skin locus's (index 336 at least) index 336's.
    VoterBounds* bounds = Bounds();
    for (int k = 0; k < kTabledIndices; ++k) {
        const double t = tolerance[std::clamp(k, 8, 336)];
        bounds[k] = {grayLocus[k] - t, grayLocus[k] + t, skinLocus[k] - t, skinLocus[k] + t};
    }
    double* grayTemperature = Table(kGrayTemperature);
    for (int e = 0; e < AwbView::kGrayTemperatureEntries; ++e)
        grayTemperature[e] = p.GrayTemperatureAt(e);
    double* skinTemperature = Table(kSkinTemperature);
    for (int e = 0; e < AwbView::kSkinTemperatureEntries; ++e)
        skinTemperature[e] = p.SkinTemperatureAt(e);
    KeepVotersWithinLimits();
}

namespace {

// The r ranges of the b indexes in blocks of eight: the lowest low bound and the highest high
// bound of each locus over a block's indexes.
constexpr int kBoundsBlock = 8;
constexpr int kBoundsBlocks = (1001 + kBoundsBlock - 1) / kBoundsBlock;

// How far the chromaticities under gains within the limits may lie outside those at the limits'
// corners: far more than the few roundings that part them (the exact ones are monotonic in each
// gain).
constexpr double kCornerMargin = 1e-9;

// True when r of [rLow, rHigh] may fall within the range of some b index of [bLow, bHigh] (b
// within the locus's range first, taken as LocusLow .. LocusHigh).
template <double VoterBounds::*Low, double VoterBounds::*High>
bool MayFallWithin(const VoterBounds* blocks, double locusLow, double locusHigh, double rLow,
                   double rHigh, double bLow, double bHigh) {
    if (!(bHigh >= locusLow && bLow <= locusHigh)) return false;
    const int first = BIndex(std::max(bLow, locusLow)) / kBoundsBlock;
    const int last = BIndex(std::min(bHigh, locusHigh)) / kBoundsBlock;
    double low = blocks[first].*Low, high = blocks[first].*High;
    for (int k = first + 1; k <= last; ++k) {
        low = std::min(low, blocks[k].*Low);
        high = std::max(high, blocks[k].*High);
    }
    return rHigh >= low && rLow <= high;
}

}  // namespace

void IlluminantVoters::KeepVotersWithinLimits() {
    const AwbView& p = m_p;
    const double limits[4] = {p.Double(awb::greenGainMin), p.Double(awb::greenGainMax),
                              p.Double(awb::redGainMin), p.Double(awb::redGainMax)};
    for (double limit : limits)
        if (!(std::isfinite(limit) && limit > 0)) return;
    // A limited gain lies between its two limits (at the larger when they are crossed), or is
    // not a number, under which no voter votes.
    const double greenLow = std::min(limits[0], limits[1]),
                 greenHigh = std::max(limits[0], limits[1]);
    const double redLow = std::min(limits[2], limits[3]), redHigh = std::max(limits[2], limits[3]);
    const VoterBounds* bounds = Bounds();
    VoterBounds blocks[kBoundsBlocks];
    for (int k = 0; k < kTabledIndices; ++k) {
        VoterBounds& b = blocks[k / kBoundsBlock];
        if (k % kBoundsBlock == 0) {
            b = bounds[k];
            continue;
        }
        b = {std::min(b.grayLow, bounds[k].grayLow), std::max(b.grayHigh, bounds[k].grayHigh),
             std::min(b.skinLow, bounds[k].skinLow), std::max(b.skinHigh, bounds[k].skinHigh)};
    }
    const double* const red = Plane(kRed);
    const double* const green = Plane(kGreen);
    const double* const blue = Plane(kBlue);
    // For positive colours r rises with the red gain and falls with the green one, and b falls
    // with both; any other colour is kept.
    auto mayVote = [&](std::size_t i) {
        const double R = red[i], G = green[i], B = blue[i];
        if (!(R > 0 && G > 0 && B > 0 && std::isfinite(R + G + B))) return true;
        auto chromaticity = [&](double gainGreen, double gainRed, double* r, double* b) {
            const double sum = gainRed * R + gainGreen * G + B;
            *r = gainRed * R / sum;
            *b = B / sum;
        };
        double rLow, rHigh, bLow, bHigh, unused;
        chromaticity(greenHigh, redLow, &rLow, &unused);
        chromaticity(greenLow, redHigh, &rHigh, &unused);
        chromaticity(greenHigh, redHigh, &unused, &bLow);
        chromaticity(greenLow, redLow, &unused, &bHigh);
        rLow -= kCornerMargin, rHigh += kCornerMargin;
        bLow -= kCornerMargin, bHigh += kCornerMargin;
        return (Votes(m_voters[i].grayMark) &&
                MayFallWithin<&VoterBounds::grayLow, &VoterBounds::grayHigh>(
                    blocks, kGrayLocusLowB, kGrayLocusHighB, rLow, rHigh, bLow, bHigh)) ||
               (Votes(m_voters[i].skinMark) &&
                MayFallWithin<&VoterBounds::skinLow, &VoterBounds::skinHigh>(
                    blocks, kSkinLocusLowB, kSkinLocusHighB, rLow, rHigh, bLow, bHigh));
    };
    // Each voter's answer, kept in the gray list's plane until the steps need it.
    auto* const mayVoteThere = reinterpret_cast<std::uint8_t*>(Plane(kListGray));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_count; ++i) kept += mayVoteThere[i] = mayVote(i);
    if (kept == m_count) return;
    const std::size_t padded = (kept + kLanes - 1) / kLanes * kLanes;
    m_limitedVoters.reset(
        static_cast<Voter*>(KernelAllocArray(std::max<std::size_t>(kept, 1), sizeof(Voter))));
    m_limitedPlanes.reset(static_cast<double*>(
        KernelAllocArray(kPlanes * std::max<std::size_t>(padded, kLanes), sizeof(double))));
    if (!m_limitedVoters || !m_limitedPlanes) {
        // Without the room every voter is taken.
        m_limitedVoters.reset();
        m_limitedPlanes.reset();
        return;
    }
    m_limitedPadded = padded;
    const VoterSet limited = WithinLimits();
    constexpr PlaneKind kCopied[] = {kRed, kGreen, kBlue, kVotesGray, kVotesSkin};
    for (std::size_t i = 0; i < m_count; ++i) {
        if (!mayVoteThere[i]) continue;
        for (PlaneKind kind : kCopied) limited.Plane(kind)[m_limitedCount] = Plane(kind)[i];
        m_limitedVoters[m_limitedCount++] = m_voters[i];
    }
    for (std::size_t i = m_limitedCount; i < m_limitedPadded; ++i)
        for (PlaneKind kind : kCopied)
            limited.Plane(kind)[i] = kind == kVotesGray || kind == kVotesSkin ? 0.0 : 1.0;
}

IlluminantVoters::VoterSet IlluminantVoters::Every() const {
    return {m_voters.get(), m_planes.get(), m_count, m_padded};
}

IlluminantVoters::VoterSet IlluminantVoters::WithinLimits() const {
    if (!m_limitedPlanes) return Every();
    return {m_limitedVoters.get(), m_limitedPlanes.get(), m_limitedCount, m_limitedPadded};
}

double IlluminantVoters::Tabled(TableKind kind, int k) const {
    if (m_tables && k >= 0 && k < kTabledIndices) return Table(kind)[k];
    switch (kind) {
        case kGray:
            return m_p.GrayLocus(k);
        case kSkin:
            return m_p.SkinLocus(k);
        default:
            return m_p.Tolerance(m_p.GrayLocus(k));
    }
}

double* IlluminantVoters::Table(TableKind kind) const {
    return static_cast<double*>(m_tables.get()) + kTableStart[kind];
}

VoterBounds* IlluminantVoters::Bounds() const {
    return reinterpret_cast<VoterBounds*>(Table(kBounds));
}

double* IlluminantVoters::Plane(PlaneKind kind) const {
    return m_planes.get() + kind * m_padded;
}

const IlluminantVoters::KeptVotes* IlluminantVoters::FindKept(double gG, double gR, double lsw,
                                                              IlluminantVariant variant) const {
    const auto green = std::bit_cast<std::uint64_t>(gG), red = std::bit_cast<std::uint64_t>(gR),
               light = std::bit_cast<std::uint64_t>(lsw);
    for (std::size_t i = 0; i < m_keptCount; ++i) {
        const KeptVotes& k = m_kept[i];
        if (k.gainGreen == green && k.gainRed == red && k.lightSourceWeight == light &&
            k.variant == variant)
            return &k;
    }
    return nullptr;
}

namespace {

// What a step's count needs of one locus: its table, its temperatures (by the entry that
// TemperatureEntry gives for b) and the weights of its votes.
template <int (*TemperatureEntry)(double b)>
struct LocusCount {
    const double* locus;
    const double* temperatures;
    double tungstenScale, flat, spread;

    // Adds the vote of a voter with mark `mark` at (r, b), b index k, whose r lies within the
    // tolerance of the locus.
    void Add(LocusVotes& votes, const TemperatureKnees& knees, double lightSourceWeight,
             std::uint8_t mark, double brightness, double r, double b, int k) const {
        double distance, tungsten, temperature;
        if (Prepare(knees, lightSourceWeight, mark, brightness, r, b, k, &distance, &tungsten,
                    &temperature))
            Vote(votes, distance, flat, spread, tungsten, temperature);
    }

    // The distance, tungsten weight and temperature of the vote; false where the temperature
    // lies outside 2,000 .. 10,000 K and the voter does not vote.
    bool Prepare(const TemperatureKnees& knees, double lightSourceWeight, std::uint8_t mark,
                 double brightness, double r, double b, int k, double* distance, double* tungsten,
                 double* temperature) const {
        const double lk = locus[k];
        const double t = temperatures[TemperatureEntry(b)];
        if (!(t >= 2000 && t <= 10000)) return false;
        *tungsten = mark == kMarkTungsten ? lightSourceWeight * TemperatureFactor(knees, t) *
                                                brightness * tungstenScale
                                          : 1.0;
        *distance = std::fabs(lk - r);
        *temperature = t;
        return true;
    }
};

}  // namespace

void IlluminantVoters::CountVotes(const WbWorkRecord& w, double gG, double gR,
                                  IlluminantVariant variant, LocusVotes* grayVotes,
                                  LocusVotes* skinVotes) const {
    LocusVotes gray, skin;
    if (m_count == 0) {
        *grayVotes = gray;
        *skinVotes = skin;
        return;
    }
    const AwbView& p = m_p;
    const bool general = variant == IlluminantVariant::kGeneral;
    const LocusCount<AwbView::GrayTemperatureEntry> grayCount{
        Table(kGray), Table(kGrayTemperature),
        p.Double(general ? awb::generalGrayTungstenScale : awb::faceGrayTungstenScale),
        p.Double(awb::grayFlatWidth), p.Double(awb::graySpread)};
    const LocusCount<AwbView::SkinTemperatureEntry> skinCount{
        Table(kSkin), Table(kSkinTemperature),
        p.Double(general ? awb::generalSkinTungstenScale : awb::faceSkinTungstenScale),
        p.Double(awb::skinFlatWidth), p.Double(awb::skinSpread)};
    const TemperatureKnees knees(p);
    const double light = w.lightSourceWeight;
    if (HasKernelAVX2()) {
        // The screen lists each locus's voters; its own comparisons put their r within the
        // tolerance and their b in the locus's range. The general variant's limited gains leave
        // out the voters that cannot vote within the limits.
        const VoterSet set = general ? WithinLimits() : Every();
        double* const rs = set.Plane(kR);
        double* const bs = set.Plane(kB);
        auto* const grayList = reinterpret_cast<std::uint32_t*>(set.Plane(kListGray));
        auto* const skinList = reinterpret_cast<std::uint32_t*>(set.Plane(kListSkin));
        const VoterLists listed =
            ScreenVoters_AVX2({set.Plane(kRed), set.Plane(kGreen), set.Plane(kBlue), gG, gR, rs, bs,
                               set.Plane(kVotesGray), set.Plane(kVotesSkin), Bounds()},
                              set.padded, grayList, skinList);
        // A block of listed voters at a time: first what each vote needs (as Add works it out,
        // and leaving out the same voters), then the exponentials in a loop of their own, whose
        // calls then wait on nothing, then the sums in list order, by Vote's operations.
        auto countList = [&](const auto& locus, const std::uint32_t* list, std::size_t n,
                             bool grayMark, LocusVotes& votes) {
            constexpr std::size_t kBlock = 256;
            double distance[kBlock], tungsten[kBlock], temperature[kBlock];
            const double flat = locus.flat, spread = locus.spread;
            for (std::size_t from = 0; from < n; from += kBlock) {
                const std::size_t to = std::min(n, from + kBlock);
                std::size_t m = 0;
                for (std::size_t v = from; v < to; ++v) {
                    const std::size_t i = list[v];
                    const Voter& voter = set.voters[i];
                    const std::uint8_t mark = grayMark ? voter.grayMark : voter.skinMark;
                    if (!locus.Prepare(knees, light, mark, voter.brightness, rs[i], bs[i],
                                       BIndex(bs[i]), &distance[m], &tungsten[m], &temperature[m]))
                        continue;
                    ++m;
                }
                double weight[kBlock];
                for (std::size_t j = 0; j < m; ++j)
                    weight[j] = Closeness(distance[j], flat, spread);
                for (std::size_t j = 0; j < m; ++j)
                    AddVote(votes, weight[j] * tungsten[j], temperature[j]);
            }
        };
        countList(grayCount, grayList, listed.gray, true, gray);
        countList(skinCount, skinList, listed.skin, false, skin);
        *grayVotes = gray;
        *skinVotes = skin;
        return;
    }
    // The locus that feeds the tolerance: that of b index 8 below the gray locus, 336 above the
    // skin locus, else the sample's own.
    const double lowTolerance = Tabled(kTolerance, 8), highTolerance = Tabled(kTolerance, 336);
    double* const rs = Plane(kR);
    double* const bs = Plane(kB);
    Chromaticities(Plane(kRed), Plane(kGreen), Plane(kBlue), m_padded, gG, gR, rs, bs);
    for (std::size_t i = 0; i < m_count; ++i) {
        const Voter& voter = m_voters[i];
        const std::uint8_t gm = voter.grayMark, sm = voter.skinMark;
        const double r = rs[i], b = bs[i];
        const int k = BIndex(b);
        const double t = b < kGrayLocusLowB    ? lowTolerance
                         : b > kSkinLocusHighB ? highTolerance
                                               : Tabled(kTolerance, k);
        if (Votes(gm) && b >= kGrayLocusLowB && b <= kGrayLocusHighB) {
            const double lk = Tabled(kGray, k);
            if (r >= lk - t && r <= lk + t)
                grayCount.Add(gray, knees, light, gm, voter.brightness, r, b, k);
        }
        if (Votes(sm) && b >= kSkinLocusLowB && b <= kSkinLocusHighB) {
            const double lk = Tabled(kSkin, k);
            if (r >= lk - t && r <= lk + t)
                skinCount.Add(skin, knees, light, sm, voter.brightness, r, b, k);
        }
    }
    *grayVotes = gray;
    *skinVotes = skin;
}

void IlluminantVoters::Evaluate(WbWorkRecord& w, double gG, double gR, double* value, int pass,
                                IlluminantVariant variant) const {
    const AwbView& p = m_p;
    if (variant == IlluminantVariant::kGeneral) {
        gG = LimitTo(gG, p.Double(awb::greenGainMin), p.Double(awb::greenGainMax));
        gR = LimitTo(gR, p.Double(awb::redGainMin), p.Double(awb::redGainMax));
    }
    w.gainGreen[pass] = gG;
    w.gainRed[pass] = gR;
    LocusVotes gray, skin;
    if (const KeptVotes* kept = FindKept(gG, gR, w.lightSourceWeight, variant)) {
        gray = kept->gray;
        skin = kept->skin;
    } else {
        CountVotes(w, gG, gR, variant, &gray, &skin);
        if (m_kept && m_keptCount < kKeptVotes)
            m_kept[m_keptCount++] = {std::bit_cast<std::uint64_t>(gG),
                                     std::bit_cast<std::uint64_t>(gR),
                                     std::bit_cast<std::uint64_t>(w.lightSourceWeight),
                                     variant,
                                     gray,
                                     skin};
    }
    w.graySupport[pass] = gray.weight;
    w.skinSupport[pass] = skin.weight;
    w.grayTemperature[pass] = MeanTemperature(gray);
    w.skinTemperature[pass] = MeanTemperature(skin);
    if (NoVotes(w, pass)) w.gainGreen[pass] = w.gainRed[pass] = 1.0;
    const double gap = std::abs(w.grayTemperature[pass] - w.skinTemperature[pass]);
    if (pass == 0) {
        const double share = skin.weight / m_n;
        *value = gap - std::exp(p.Double(awb::rewardGrowth) * share) * p.Double(awb::rewardScale) *
                           100 * std::pow(share, p.Double(awb::rewardExponent));
    } else {
        *value = gap - (gray.weight / m_n) * 6745;
    }
}

int EvaluateIlluminantGains(const WbSamples& s, const AwbView& p, WbWorkRecord& w, double gG,
                            double gR, double* value, int pass, IlluminantVariant variant) {
    const IlluminantVoters voters(s, p);
    voters.Evaluate(w, gG, gR, value, pass, variant);
    return 0;
}

int EvaluateIlluminantGainsFaceGuided(const WbSamples& s, const AwbView& p, WbWorkRecord& w,
                                      double gG, double gR, double* value, int pass) {
    return EvaluateIlluminantGains(s, p, w, gG, gR, value, pass, IlluminantVariant::kFaceGuided);
}

void ProbeSearchStart(const WbSamples& s, const AwbView& p, WbWorkRecord& w, int pass) {
    ProbeSearchStart(IlluminantVoters(s, p), p, w, pass);
}

void ProbeSearchStart(const IlluminantVoters& voters, const AwbView& p, WbWorkRecord& w, int pass) {
    double probe[4][2];
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 2; ++c) probe[i][c] = p.Double(awb::probeGain + 8 * (2 * i + c));
    double unit = 0;
    voters.Evaluate(w, 1.0, 1.0, &unit, pass, IlluminantVariant::kGeneral);
    double bestValue = std::min(unit, 1e30);
    int best = -1;
    for (int i = 0; i < 4; ++i) {
        double value = 0;
        voters.Evaluate(w, probe[i][0], probe[i][1], &value, pass, IlluminantVariant::kGeneral);
        if (NoVotes(w, pass)) value = unit + 1;
        if (value < bestValue) {
            bestValue = value;
            best = i;
        }
    }
    if (best < 0) return;
    // Vertices per best probe: {probe, shrink factor index}.
    static constexpr int kTable[4][3][2] = {
        {{0, 0}, {0, 1}, {1, 2}},
        {{1, 3}, {0, 4}, {1, 5}},
        {{2, 6}, {2, 7}, {3, 8}},
        {{3, 9}, {2, 10}, {3, 11}},
    };
    for (int i = 0; i < 3; ++i) {
        const double* q = probe[kTable[best][i][0]];
        const double shrink = p.Double(awb::probeShrink + 8 * kTable[best][i][1]);
        SetStart(w, i, 1 - (1 - q[0]) * shrink, 1 - (1 - q[1]) * shrink);
    }
}

int SearchIlluminantGains(const WbSamples& s, const AwbView& p, WbWorkRecord& w, double* bestValue,
                          int pass) {
    return SearchIlluminantGains(IlluminantVoters(s, p), p, w, bestValue, pass);
}

int SearchIlluminantGains(const IlluminantVoters& voters, const AwbView& p, WbWorkRecord& w,
                          double* bestValue, int pass) {
    const double spread = p.Double(awb::startSpread);
    auto start = [&](int j) {
        return (p.Trunc(awb::startJ0 + 8 * j) / 10000.0 - 0.5) * spread + 1;
    };
    SetStart(w, 0, 1.0, 1.0);
    SetStart(w, 1, start(0), start(1));
    SetStart(w, 2, start(2), start(3));
    ProbeSearchStart(voters, p, w, pass);
    Simplex(voters, p, w, pass, IlluminantVariant::kGeneral).Run(bestValue);
    w.gainGreen[pass] =
        LimitTo(w.gainGreen[pass], p.Double(awb::greenGainMin), p.Double(awb::greenGainMax));
    w.gainRed[pass] =
        LimitTo(w.gainRed[pass], p.Double(awb::redGainMin), p.Double(awb::redGainMax));
    AdjustWeakSupportGains(p, w, pass);
    return 0;
}

int SearchIlluminantGainsFaceGuided(const WbSamples& s, const AwbView& p, WbWorkRecord& w,
                                    double* bestValue, int pass) {
    return SearchIlluminantGainsFaceGuided(IlluminantVoters(s, p), p, w, bestValue, pass);
}

int SearchIlluminantGainsFaceGuided(const IlluminantVoters& voters, const AwbView& p,
                                    WbWorkRecord& w, double* bestValue, int pass) {
    const double g = w.faceGainGreen, r = w.faceGainRed;
    SetStart(w, 0, (g - 1) * p.Double(awb::faceStartGreen1) + 1,
             (r - 1) * p.Double(awb::faceStartRed1) + 1);
    SetStart(w, 1, g, r);
    SetStart(w, 2, (g - 1) * p.Double(awb::faceStartGreen3) + 1,
             (r - 1) * p.Double(awb::faceStartRed3) + 1);
    Simplex(voters, p, w, pass, IlluminantVariant::kFaceGuided).Run(bestValue);
    AdjustWeakSupportGains(p, w, pass);
    return 0;
}

void AdjustWeakSupportGains(const AwbView& p, WbWorkRecord& w, int pass) {
    const double a = w.gainGreen[pass], c = w.graySupport[pass], d = w.skinSupport[pass];
    if (SaturatingTrunc<std::int32_t>(c + d + p.Double(awb::weakSupportOffset)) > 0) return;
    const double k = p.Double(awb::weakConstant) + p.Double(awb::weakSkinCoefficient) * d +
                     p.Double(awb::weakGrayCoefficient) * c;
    const double lower = p.Double(awb::weakLowerKnee), upper = p.Double(awb::weakUpperKnee);
    double moved;
    if (a < lower && a < 1) {
        moved = a + k * (lower - a);
    } else if (a > upper && a > 1) {
        moved = a - k * (a - upper);
    } else {
        return;
    }
    w.gainRed[pass] = (1 - moved) * (w.gainRed[pass] - 1) / (1 - a) + 1;
    w.gainGreen[pass] = moved;
}

void ComputePassWeight(const AwbView& p, const WbWorkRecord& w, std::int32_t n, double* weights,
                       int pass) {
    const double g = w.graySupport[pass] / n * 100;
    const double s = w.skinSupport[pass] / n * 100;
    const double G = p.Double(awb::passGrayKnot), S = p.Double(awb::passSkinKnot);
    const double c = p.Double(awb::passCorner);
    double v;
    if (g > G && s > S) {
        v = 1.0;
    } else if (g > G) {
        v = S == 0 ? 0.0 : c + (1 - c) / S * s;
    } else if (s > S) {
        v = G == 0 ? 0.0 : c + (1 - c) / G * g;
    } else {
        v = (G > 0 && S > 0) ? g * c / G + ((1 - 2 * c) / G * g + c) / S * s : 0.0;
    }
    v = LimitTo(v, 0, 1);
    double warm = 1.0;
    if ((w.grayTemperature[pass] + w.skinTemperature[pass]) / 2 < 4500) {
        if (w.lightSourceWeight > 0.7) {
            warm = p.Double(awb::passWarmFactor2);
        } else if (w.lightSourceWeight > 0.4) {
            warm = p.Double(awb::passWarmFactor1);
        }
    }
    double face = 1.0;
    if (w.faceWeight > 0.8) {
        face = p.Double(awb::passFaceFactor2);
    } else if (w.faceWeight > 0.6) {
        face = p.Double(awb::passFaceFactor1);
    }
    weights[pass] = 1 - warm * face * (1 - v);
}

}  // namespace qoro
