#include "train/peak_rules_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "detection/iFcomMultiReso.h"
#include "face/face_patch.h"
#include "render/face_render.h"

namespace irisweep::train {
namespace {

constexpr std::int32_t kWidth = 192, kHeight = 160, kLevels = 5;

// The face step's answer for a face of the truth: the box of the truth, the roll as the face
// searches report it (the nearest of their 30-degree directions) and expected eye points off the
// true ones by up to 8 % of the eye distance in each direction, as a detector's are. It scores a
// real face above one it makes of stray candidates at the same place, so that the duplicate
// removal keeps the real one.
SFCOMFaceEye TruthFace(render::RenderRandom& rng, const render::FaceTruth& t, float score = 150) {
    SFCOMFaceEye item{};
    item.left = float(t.centreX - t.halfSide);
    item.right = float(t.centreX + t.halfSide);
    item.top = float(t.centreY - t.halfSide);
    item.bottom = float(t.centreY + t.halfSide);
    item.scale = float(32 / (2 * t.halfSide));
    item.score = score;
    item.angle = std::int32_t(std::lround((t.angle < 0 ? t.angle + 360 : t.angle) / 30)) * 30 % 360;
    const double d = std::hypot(t.eyes[1].x - t.eyes[0].x, t.eyes[1].y - t.eyes[0].y);
    for (int e = 0; e < 2; ++e) {
        const double dx = rng.Uniform(-0.08, 0.08) * d, dy = rng.Uniform(-0.08, 0.08) * d;
        item.expectedEyePos[e] = {float(t.eyes[e].x + dx), float(t.eyes[e].y + dy)};
    }
    return item;
}

void PutEye(SFCOMFaceEye* item, int e, const SFCOMRedEyeCandidate& c) {
    item->eyePos[e] = {c.x, c.y};
    item->eyeScore[e] = c.score;
    item->eyeScale[e] = c.scale;
    item->eyeStage1Score[e] = c.stage1Score;
    item->eyeStage2Score[e] = c.stage2Score;
}

// The best candidate of each spot (the list is sorted best first).
std::vector<SFCOMRedEyeCandidate> Spots(const SFCOMEyeList& list) {
    std::vector<SFCOMRedEyeCandidate> spots;
    for (std::int32_t i = 0; i < list.count; ++i) {
        const SFCOMRedEyeCandidate& c = list.items[i];
        bool near = false;
        for (const auto& s : spots) near = near || std::hypot(s.x - c.x, s.y - c.y) < 4;
        if (!near) spots.push_back(c);
    }
    return spots;
}

// Red things that are no eyes: a few discs and blotches of reds and pinks, kept off the pupils.
void DrawRedThings(render::RenderRandom& rng, render::RenderedPicture* picture) {
    const std::int32_t n = 2 + rng.Below(3);
    for (std::int32_t k = 0; k < n; ++k) {
        const double x = rng.Uniform(4, kWidth - 4), y = rng.Uniform(4, kHeight - 4);
        const double r = rng.Uniform(1.5, 7), aspect = rng.Uniform(0.6, 1.6);
        bool onEye = false;
        for (const auto& t : picture->faces)
            for (const auto& p : t.pupils)
                onEye = onEye || std::hypot(x - p.x, y - p.y) < 3 * p.radius + r + 4;
        if (onEye) continue;
        const std::uint8_t red = std::uint8_t(160 + rng.Below(90)),
                           green = std::uint8_t(rng.Below(90));
        const std::uint8_t blue = std::uint8_t(rng.Below(100));
        for (std::int32_t py = std::max(0, std::int32_t(y - 2 * r));
             py < std::min(kHeight, std::int32_t(y + 2 * r + 1)); ++py)
            for (std::int32_t px = std::max(0, std::int32_t(x - 2 * r));
                 px < std::min(kWidth, std::int32_t(x + 2 * r + 1)); ++px) {
                const double dx = (px - x) / aspect, dy = (py - y) * aspect;
                if (dx * dx + dy * dy > r * r) continue;
                std::uint8_t* p = &picture->rgb[(std::size_t(py) * kWidth + std::size_t(px)) * 3];
                p[0] = red, p[1] = green, p[2] = blue;
            }
    }
}

}  // namespace

mask::FaceCandidate* RenderedFaceCandidates(std::uint64_t seed, std::int32_t pupil,
                                            FcomImageSet* set) {
    render::RenderRandom rng(seed);
    std::vector<render::FaceSpec> specs;
    if (pupil >= 0)
        specs.push_back({kWidth / 2.0 + rng.Uniform(-8, 8), kHeight / 2.0 + rng.Uniform(-6, 6),
                         rng.Uniform(40, 56), rng.Uniform(-15, 15), pupil, 0});
    render::RenderedPicture picture = render::RenderPicture(rng.Next(), kWidth, kHeight, specs);
    DrawRedThings(rng, &picture);
    *set = FcomImageSet{};
    FcomImage level0{};
    if (createFcomImage(kWidth, kHeight, 3, 1, &level0) != kFcomSuccess) return nullptr;
    auto** planes = static_cast<std::uint8_t**>(level0.data);
    for (std::size_t i = 0; i < std::size_t(kWidth) * kHeight; ++i)
        for (int c = 0; c < 3; ++c) planes[c][i] = picture.rgb[i * 3 + std::size_t(c)];
    if (CreateFcomImageSet(kLevels, 2, 1.0f, &level0, set) != kFcomSuccess) {
        FreeFcomImageData(&level0);
        return nullptr;
    }
    SFCOMEyeList list{};
    if (iFace_FCOM_DetectRedEye(nullptr, set, nullptr, &list) != kFcomSuccess) return nullptr;
    const std::vector<SFCOMRedEyeCandidate> spots = Spots(list);
    iFace_FCOM_ReleaseEyeList(nullptr, &list);

    SFCOMFaceEyeList faces{};
    iFace_FCOM_InitFaceEyeList(&faces);
    const auto add = [&faces](const SFCOMFaceEye& item) {
        if (faces.count < kFaceEyeCapacity) faces.items[faces.count++] = item;
    };
    std::vector<const SFCOMRedEyeCandidate*> away;  // candidates off the true eyes
    for (const auto& s : spots) {
        bool onEye = false;
        for (const auto& t : picture.faces)
            for (const auto& p : t.pupils)
                onEye = onEye || std::hypot(s.x - p.x, s.y - p.y) <= 2 * p.radius + 3;
        if (!onEye) away.push_back(&s);
    }
    for (const auto& t : picture.faces) {
        // The true face with the candidate on each true eye.
        SFCOMFaceEye item = TruthFace(rng, t);
        for (int e = 0; e < 2; ++e) {
            const render::PupilTruth& p = t.pupils[e];
            const SFCOMRedEyeCandidate* best = nullptr;
            for (const auto& s : spots)
                if (std::hypot(s.x - p.x, s.y - p.y) <= 2 * p.radius + 3 &&
                    (!best || s.score > best->score))
                    best = &s;
            if (best) PutEye(&item, e, *best);
        }
        if (item.eyeScore[0] > 0 || item.eyeScore[1] > 0) add(item);
        // The face with candidates away from its eyes in its slots.
        for (std::size_t i = 0; i < away.size() && i < 4; ++i) {
            SFCOMFaceEye wrong = TruthFace(rng, t, 120);
            PutEye(&wrong, int(i % 2), *away[i]);
            if (i + 1 < away.size()) PutEye(&wrong, int((i + 1) % 2), *away[i + 1]);
            add(wrong);
        }
    }
    if (picture.faces.empty()) {
        // Faces of two candidates side by side, as a face search finding a pair would give.
        for (std::size_t i = 0; i < away.size() && i < 6; ++i)
            for (std::size_t j = i + 1; j < away.size() && j < 6; ++j) {
                const SFCOMRedEyeCandidate &a = *away[i], &b = *away[j];
                const float d = std::hypot(b.x - a.x, b.y - a.y);
                if (d < 8) continue;
                render::FaceTruth t{};
                t.centreX = (a.x + b.x) / 2;
                t.centreY = (a.y + b.y) / 2 + d / 2;
                t.halfSide = 4 * d / 3;
                t.eyes[0] = {a.x, a.y};
                t.eyes[1] = {b.x, b.y};
                SFCOMFaceEye item = TruthFace(rng, t);
                PutEye(&item, 0, a);
                PutEye(&item, 1, b);
                add(item);
            }
    }
    mask::FaceCandidate* first = nullptr;
    const FCOMError made = convertFaceEyeListToFaceCandidates(&faces, &first);
    FcomInstance silent{[](const char*, std::int32_t, void*) {}, nullptr,
                        [](std::int32_t, std::int32_t, void*) {}, nullptr};
    iFace_FCOM_ReleaseFaceEyeList(&silent, &faces);
    return made == kFcomSuccess ? first : nullptr;
}

std::vector<PeakSample> CollectPeakSamples(std::uint64_t seed, std::int32_t pictures) {
    std::vector<PeakSample> samples;
    render::RenderRandom rng(seed);
    for (std::int32_t i = 0; i < pictures; ++i) {
        const std::int32_t pupil = i % 4 == 3 ? -1 : i % 4 == 2 ? 0 : i % 4 == 1 ? 2 : 1;
        FcomImageSet set{};
        mask::FaceCandidate* first = RenderedFaceCandidates(rng.Next(), pupil, &set);
        for (mask::FaceCandidate* f = first; f && f->next; f = f->next) {
            // The first face of a picture with a face is the true one.
            const bool truthFace = f->prev == nullptr && pupil >= 0;
            const bool red = truthFace && pupil != 0;
            if (f->eyeKind == kFaceEyeBoth)
                samples.push_back(
                    {TwoEyeMeasures(*f), true, red, CheckEyeCorners(*f, set.images[0]) == 1});
            else if (f->eyeKind == kFaceEyeSlot0 || f->eyeKind == kFaceEyeSlot1)
                samples.push_back({OneEyeMeasures(*f, f->eyeKind), false, red, false});
        }
        if (first) FreeFaceCandidates(first);
        iFace_FCOM_ReleaseImageSet(nullptr, &set);
    }
    return samples;
}

namespace {

using K = PeakMeasure;

// A quantity a learnt comparison may read: a measure, or a measure over another one (written as
// the measure against a multiple of the other), with the sides on which it may turn a face
// away. A higher eye score or stage value never speaks against a red eye, a cosine cannot
// exceed 1, and a larger gap between an eye and its expected point never speaks for it.
struct Quantity {
    PeakMeasure measure;
    PeakMeasure against;
    bool below, above;
};

// The face score and the face scale alone are not read: the rendered pictures' face step
// scripts them.
constexpr Quantity kTwoEyeQuantities[] = {
    {K::kEyeScore0, K::kNone, true, false},
    {K::kEyeScore1, K::kNone, true, false},
    {K::kValueA0, K::kNone, true, false},
    {K::kValueA1, K::kNone, true, false},
    {K::kValueB0, K::kNone, true, false},
    {K::kValueB1, K::kNone, true, false},
    {K::kEyeScoreMax, K::kNone, true, false},
    {K::kEyeScoreMin, K::kNone, true, false},
    {K::kEyeScoreSum, K::kNone, true, false},
    {K::kValueASum, K::kNone, true, false},
    {K::kCosPair, K::kNone, true, false},
    {K::kAbsSinT, K::kNone, false, true},
    {K::kScale0OverFace, K::kNone, true, true},
    {K::kScale1OverFace, K::kNone, true, true},
    {K::kExpectGap0, K::kExpectDistance, false, true},
    {K::kExpectGap1, K::kExpectDistance, false, true},
    {K::kEyeDistance, K::kStoredExpectDistance, true, true},
    {K::kEyeDistance, K::kFace15, true, true},
};
constexpr Quantity kOneEyeQuantities[] = {
    {K::kEyeScore, K::kNone, true, false},    {K::kValueA, K::kNone, true, false},
    {K::kValueB, K::kNone, true, false},      {K::kScaleOverFace, K::kNone, true, true},
    {K::kExpectGap, K::kFace30, false, true}, {K::kCentreGap, K::kFace30, true, true},
};

double ValueOf(const Quantity& q, const PeakMeasures& m) {
    const double v = m[std::size_t(q.measure)];
    if (q.against == K::kNone) return v;
    const double by = m[std::size_t(q.against)];
    return by > 0 ? v / by : std::numeric_limits<double>::quiet_NaN();
}

// The learnt rules are rows of the rule stage's own table, read by its own evaluator.
bool Holds(std::span<const PeakRuleRow> rows, const PeakMeasures& m) {
    PeakOutcome outcome;
    return EvaluatePeakRules(rows, m, &outcome);
}

// A threshold strictly between lo and hi with as few significant digits as will do.
double ShortThreshold(double lo, double hi) {
    const double mid = (lo + hi) / 2;
    for (int digits = 2; digits <= 9; ++digits) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", digits, mid);
        const double t = std::strtod(text, nullptr);
        if (lo < t && t < hi) return t;
    }
    return mid;
}

// What a rule costs and gains on the faces it matches: true faces lost, false faces turned away.
// A face sent to the eye-corner check is lost or turned away only when its corners are not
// found; one whose corners are found goes on to the veto.
struct Tally {
    std::size_t lost = 0, gained = 0;
};
Tally Count(const PeakSample& s, PeakOutcome outcome) {
    const bool decided = outcome != PeakOutcome::kCornerCheck || !s.corners;
    return {s.redEye && decided ? 1u : 0u, !s.redEye && decided ? 1u : 0u};
}

struct Rule {
    std::vector<PeakRuleRow> rows;  // rule number 0 until written
    Tally tally;
    double rank = -1e300;
};

bool Better(const Rule& a, const Rule& b) {
    if (a.tally.gained != b.tally.gained) return a.tally.gained > b.tally.gained;
    if (a.tally.lost != b.tally.lost) return a.tally.lost < b.tally.lost;
    if (a.rows.size() != b.rows.size()) return a.rows.size() < b.rows.size();
    // Removal needs no feature search.
    return a.rows.front().outcome == PeakOutcome::kRemove &&
           b.rows.front().outcome != PeakOutcome::kRemove;
}

// The faces' values of a quantity in order, each with what a rule of that outcome would make
// of the face.
std::vector<std::pair<double, Tally>> SortedValues(const std::vector<const PeakSample*>& faces,
                                                   const Quantity& q, PeakOutcome outcome) {
    std::vector<std::pair<double, Tally>> values;
    for (const PeakSample* s : faces) {
        const double v = ValueOf(q, s->measures);
        if (!std::isnan(v)) values.push_back({v, Count(*s, outcome)});
    }
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return values;
}

// The base condition with one more threshold on q, on one side: *feasible the one that gains
// most within the budget, *ranked the one of best gain less four times the loss (for the beam,
// since a further comparison may win back what it loses).
void ScanThresholds(const Rule& base, const Quantity& q, bool below, PeakOutcome outcome,
                    std::vector<std::pair<double, Tally>> values, std::size_t budget,
                    Rule* feasible, Rule* ranked) {
    if (!below) std::reverse(values.begin(), values.end());
    Tally run;
    for (std::size_t k = 0; k + 1 < values.size(); ++k) {
        run.lost += values[k].second.lost;
        run.gained += values[k].second.gained;
        if (values[k].first == values[k + 1].first) continue;
        const double rank = double(run.gained) - 4.0 * double(run.lost);
        const bool fits = run.lost <= budget && run.gained > feasible->tally.gained;
        if (!fits && rank <= ranked->rank) continue;
        const double lo = std::min(values[k].first, values[k + 1].first);
        const double hi = std::max(values[k].first, values[k + 1].first);
        Rule r = base;
        r.rows.push_back({0, q.measure, below ? PeakCompare::kLess : PeakCompare::kGreater,
                          q.against, ShortThreshold(lo, hi), outcome});
        r.tally = run;
        r.rank = rank;
        if (fits) *feasible = r;
        if (rank > ranked->rank) *ranked = std::move(r);
    }
}

// The best rule of up to three comparisons over the faces left, at most `budget` true faces
// lost: a beam over conditions, each step adding one threshold on one quantity.
Rule BestRule(const std::vector<const PeakSample*>& left, std::span<const Quantity> quantities,
              std::span<const PeakOutcome> outcomes, std::size_t budget) {
    constexpr std::size_t kBeam = 6, kDepth = 3;
    Rule best;
    std::vector<Rule> beam{Rule{}};
    for (std::size_t depth = 0; depth < kDepth && !beam.empty(); ++depth) {
        std::vector<Rule> next;
        for (const Rule& base : beam) {
            std::vector<const PeakSample*> matched;
            for (const PeakSample* s : left)
                if (base.rows.empty() || Holds(base.rows, s->measures)) matched.push_back(s);
            // A condition keeps its outcome once chosen.
            for (const PeakOutcome outcome : outcomes) {
                if (!base.rows.empty() && base.rows.front().outcome != outcome) continue;
                for (const Quantity& q : quantities) {
                    const auto values = SortedValues(matched, q, outcome);
                    for (const bool below : {true, false}) {
                        if (below ? !q.below : !q.above) continue;
                        Rule feasible, ranked;
                        ScanThresholds(base, q, below, outcome, values, budget, &feasible, &ranked);
                        if (!feasible.rows.empty() && (best.rows.empty() || Better(feasible, best)))
                            best = feasible;
                        if (!ranked.rows.empty() && ranked.tally.gained > 0)
                            next.push_back(std::move(ranked));
                    }
                }
            }
        }
        std::sort(next.begin(), next.end(),
                  [](const Rule& a, const Rule& b) { return a.rank > b.rank; });
        if (next.size() > kBeam) next.resize(kBeam);
        beam = std::move(next);
    }
    return best;
}

// The part of a table being learnt: its hand-set rows and the rules learnt so far.
struct Part {
    std::span<const PeakRuleRow> handSet;
    std::vector<PeakRuleRow> learnt;
    std::vector<PeakRuleRow> Joined() const { return JoinPeakRules(handSet, learnt); }
};

struct Tables {
    Part twoEye, oneEye, veto;
    // Held-out true faces lost and false faces kept by the joined table.
    Tally HeldOut(const std::vector<PeakSample>& heldOut) const {
        const std::vector<PeakRuleRow> t = twoEye.Joined(), o = oneEye.Joined(), v = veto.Joined();
        const PeakRuleTable table{t, o, v};
        Tally tally;
        for (const PeakSample& s : heldOut) {
            const bool keep = PeakRulesKeep(table, s);
            tally.lost += s.redEye && !keep;
            tally.gained += !s.redEye && keep;
        }
        return tally;
    }
};

constexpr std::size_t Budget(std::size_t positives) {
    return positives / 200;  // 99.5 % kept
}

// Grows one part: each rule must turn away minRemoved training false faces left in `left`,
// lower the held-out false faces kept and lose no more than 0.5 % of the held-out true faces
// (rounded up);
// the faces it decides leave `left` (those sent to the eye-corner check with corners found go
// to *checked).
void Grow(Tables& tables, Part Tables::*part, std::vector<const PeakSample*>& left,
          std::span<const Quantity> quantities, std::span<const PeakOutcome> outcomes,
          std::size_t* budget, std::int32_t maxRules, std::size_t minRemoved,
          const std::vector<PeakSample>& heldOut, std::vector<const PeakSample*>* checked) {
    if (left.empty()) return;
    std::size_t heldTrue = 0;
    for (const PeakSample& s : heldOut) heldTrue += s.redEye && s.twoEyes == left.front()->twoEyes;
    const Tally start = tables.HeldOut(heldOut);
    std::size_t kept = start.gained;
    for (std::int32_t n = 1; n <= maxRules; ++n) {
        Rule rule = BestRule(left, quantities, outcomes, *budget);
        if (rule.rows.empty() || rule.tally.gained < minRemoved) break;
        const std::int32_t number =
            std::int32_t((tables.*part).learnt.empty() ? 1 : (tables.*part).learnt.back().rule + 1);
        for (PeakRuleRow& r : rule.rows) r.rule = number;
        (tables.*part)
            .learnt.insert((tables.*part).learnt.end(), rule.rows.begin(), rule.rows.end());
        const Tally now = tables.HeldOut(heldOut);
        if (now.gained >= kept || now.lost > start.lost + (heldTrue + 199) / 200) {
            (tables.*part).learnt.resize((tables.*part).learnt.size() - rule.rows.size());
            break;
        }
        kept = now.gained;
        *budget -= rule.tally.lost;
        std::erase_if(left, [&](const PeakSample* s) {
            if (!Holds(rule.rows, s->measures)) return false;
            if (checked && rule.rows.front().outcome == PeakOutcome::kCornerCheck && s->corners)
                checked->push_back(s);
            return true;
        });
    }
}

constexpr const char* kMeasureNames[] = {
    "kNone",
    "kFaceScore",
    "kEyeScore0",
    "kEyeScore1",
    "kValueA0",
    "kValueA1",
    "kValueB0",
    "kValueB1",
    "kEyeScale0",
    "kEyeScale1",
    "kFaceScale",
    "kFace15",
    "kFace30",
    "kFace32",
    "kEyeDistance",
    "kExpectDistance",
    "kExpectGap0",
    "kExpectGap1",
    "kStoredExpectDistance",
    "kCosPair",
    "kDrop",
    "kCosT",
    "kSinT",
    "kAbsSinT",
    "kEyeScoreMax",
    "kEyeScoreMin",
    "kEyeScoreSum",
    "kValueASum",
    "kScale0OverFace",
    "kScale1OverFace",
    "kFaceOverScale0",
    "kFaceOverScale1",
    "kPatchOnly0",
    "kPatchOnly1",
    "kDetected",
    "kProfile",
    "kEyeScore",
    "kValueA",
    "kValueB",
    "kEyeScale",
    "kExpectGap",
    "kCentreGap",
    "kScoreTimesEyeScore",
    "kScoreTimesFaceScale",
    "kScaleOverFace",
    "kFaceOverScale",
};
static_assert(std::size(kMeasureNames) == std::size_t(PeakMeasure::kCount));

constexpr const char* kCompareNames[] = {"kLess",         "kLessEqual", "kGreater",
                                         "kGreaterEqual", "kEqual",     "kNotEqual"};
constexpr const char* kOutcomeNames[] = {"kCornerCheck", "kRemove", "kVeto"};

struct Rates {
    std::int32_t pos = 0, kept = 0, neg = 0, removed = 0, checked = 0;
};

Rates Measure(const PeakRuleTable& table, const std::vector<PeakSample>& samples, bool twoEyes) {
    Rates r;
    for (const PeakSample& s : samples) {
        if (s.twoEyes != twoEyes) continue;
        PeakOutcome o;
        r.checked += twoEyes && EvaluatePeakRules(table.twoEye, s.measures, &o) &&
                     o == PeakOutcome::kCornerCheck;
        const bool keep = PeakRulesKeep(table, s);
        if (s.redEye)
            ++r.pos, r.kept += keep;
        else
            ++r.neg, r.removed += !keep;
    }
    return r;
}

}  // namespace

bool PeakRulesKeep(const PeakRuleTable& table, const PeakSample& s) {
    PeakOutcome o;
    if (!s.twoEyes)
        return !EvaluatePeakRules(table.oneEye, s.measures, &o) || o != PeakOutcome::kRemove;
    if (!EvaluatePeakRules(table.twoEye, s.measures, &o)) return true;
    if (o == PeakOutcome::kCornerCheck) return s.corners && !Holds(table.veto, s.measures);
    return o != PeakOutcome::kRemove;
}

LearnedPeakRules FitPeakRules(const std::vector<PeakSample>& samples,
                              const std::vector<PeakSample>& heldOut, std::int32_t maxRules,
                              std::size_t minRemoved) {
    const PeakRuleTable& handSet = HandSetPeakRuleTable();
    Tables tables{{handSet.twoEye, {}}, {handSet.oneEye, {}}, {handSet.veto, {}}};
    // The hand-set rows decide first; what they send to the eye-corner check and is not vetoed
    // there already waits for the learnt vetoes.
    std::vector<const PeakSample*> twoLeft, oneLeft, checked;
    std::size_t twoTrue = 0, oneTrue = 0;
    for (const PeakSample& s : samples) {
        (s.twoEyes ? twoTrue : oneTrue) += s.redEye;
        PeakOutcome o;
        if (!s.twoEyes) {
            if (!(EvaluatePeakRules(handSet.oneEye, s.measures, &o) && o == PeakOutcome::kRemove))
                oneLeft.push_back(&s);
        } else if (!EvaluatePeakRules(handSet.twoEye, s.measures, &o)) {
            twoLeft.push_back(&s);
        } else if (o == PeakOutcome::kCornerCheck && s.corners &&
                   !Holds(handSet.veto, s.measures)) {
            checked.push_back(&s);
        }
    }
    constexpr PeakOutcome kTwoEyeOutcomes[] = {PeakOutcome::kRemove, PeakOutcome::kCornerCheck};
    constexpr PeakOutcome kRemoveOnly[] = {PeakOutcome::kRemove};
    std::size_t budget = Budget(twoTrue);
    Grow(tables, &Tables::twoEye, twoLeft, kTwoEyeQuantities, kTwoEyeOutcomes, &budget, maxRules,
         minRemoved, heldOut, &checked);
    // A veto turns the check's answer to 0: over the checked faces it acts as a removal.
    Grow(tables, &Tables::veto, checked, kTwoEyeQuantities, kRemoveOnly, &budget, maxRules,
         minRemoved, heldOut, nullptr);
    for (PeakRuleRow& r : tables.veto.learnt) r.outcome = PeakOutcome::kVeto;
    std::size_t oneBudget = Budget(oneTrue);
    Grow(tables, &Tables::oneEye, oneLeft, kOneEyeQuantities, kRemoveOnly, &oneBudget, maxRules,
         minRemoved, heldOut, nullptr);
    return {tables.twoEye.learnt, tables.oneEye.learnt, tables.veto.learnt};
}

JoinedPeakRules JoinWithHandSet(const LearnedPeakRules& learnt) {
    const PeakRuleTable& handSet = HandSetPeakRuleTable();
    return {{JoinPeakRules(handSet.twoEye, learnt.twoEye),
             JoinPeakRules(handSet.oneEye, learnt.oneEye),
             JoinPeakRules(handSet.veto, learnt.veto)}};
}

std::string PeakRulesSource(const LearnedPeakRules& rules) {
    std::ostringstream out;
    const auto rows = [&out](const char* name, const std::vector<PeakRuleRow>& list) {
        out << "constexpr std::array<PeakRuleRow, " << list.size() << "> " << name << "{{\n";
        for (const PeakRuleRow& r : list) {
            char value[64];
            std::snprintf(value, sizeof value, "%.9g", r.value);
            out << "    {" << r.rule << ", M::" << kMeasureNames[std::size_t(r.measure)]
                << ", C::" << kCompareNames[std::size_t(r.compare)] << ", "
                << (r.against == PeakMeasure::kNone
                        ? std::string("kNo")
                        : std::string("M::") + kMeasureNames[std::size_t(r.against)])
                << ", " << value << ", O::" << kOutcomeNames[std::size_t(r.outcome)] << "},\n";
        }
        out << "}};\n";
    };
    rows("kLearnedTwoEye", rules.twoEye);
    rows("kLearnedOneEye", rules.oneEye);
    rows("kLearnedVeto", rules.veto);
    return out.str();
}

int TrainPeakRules(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    // The eye-corner search cuts its patches through the detection's resizer, as the shipped
    // library does.
    if (!GetFacePatchResizer()) SetFacePatchResizer(&DetectionPlaneResizer());
    const std::int32_t train = options.quick ? 16 : 1600, held = options.quick ? 8 : 600;
    const std::vector<PeakSample> samples = CollectPeakSamples(options.seed, train);
    const std::vector<PeakSample> heldOut = CollectPeakSamples(options.seed + 0x9e3779b9, held);
    const LearnedPeakRules rules =
        FitPeakRules(samples, heldOut, options.quick ? 3 : 12, options.quick ? 1 : 3);
    const std::filesystem::path file = options.out / "peak-rules-table.inc";
    {
        std::ofstream source(file, std::ios::binary);
        source << "// Learned by qel-train-detectors --model peak-rules --seed " << options.seed
               << (options.quick ? " --quick" : "") << "\n"
               << PeakRulesSource(rules);
        if (!source) {
            err << "qel-train-detectors: cannot write " << file.string() << "\n";
            return 1;
        }
    }
    std::int32_t black = 0, red = 0, other = 0, corners = 0;
    for (const PeakSample& s : samples) {
        (s.redEye ? red : s.twoEyes ? black : other) += 1;
        corners += s.twoEyes && s.corners;
    }
    const PeakRuleTable& handSet = HandSetPeakRuleTable();
    const JoinedPeakRules joined = JoinWithHandSet(rules);
    const PeakRuleTable learnt = joined.Table();
    std::ostringstream report;
    report << "## peak-rules (seed " << options.seed << (options.quick ? ", quick" : "") << ")\n\n"
           << train << " training and " << held << " held-out pictures, " << samples.size()
           << " training faces (" << red << " true, " << black << " false two-eye, " << other
           << " false one-eye; eye corners found on " << corners << " two-eye faces); "
           << rules.twoEye.size() << " two-eye, " << rules.veto.size() << " veto and "
           << rules.oneEye.size() << " one-eye rows learnt.\n";
    for (const bool two : {true, false})
        for (const bool learnt_ : {false, true}) {
            const Rates r = Measure(learnt_ ? learnt : handSet, heldOut, two);
            char line[240];
            std::snprintf(
                line, sizeof line,
                "%s held out, %s table: red eyes kept %d of %d, false faces removed %d "
                "of %d%s\n",
                two ? "two-eye" : "one-eye", learnt_ ? "learnt" : "hand-set", r.kept, r.pos,
                r.removed, r.neg,
                two ? (" (" + std::to_string(r.checked) + " sent to the corner check)").c_str()
                    : "");
            report << line;
        }
    out << report.str();
    std::ofstream(options.out / "REPORT.md", std::ios::app) << report.str() << "\n";
    return 0;
}

}  // namespace irisweep::train
