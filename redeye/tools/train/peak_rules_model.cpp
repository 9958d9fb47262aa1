#include "train/peak_rules_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "detection/iFcomDetectRedEye.h"
#include "detection/iFcomFaceEyeList.h"
#include "detection/iFcomMaskImage.h"
#include "detection/iFcomMultiReso.h"
#include "render/face_render.h"

namespace irisweep::train {
namespace {

constexpr std::int32_t kWidth = 192, kHeight = 160, kLevels = 5;

// The measures a fitted rule may read: those the candidates and the face geometry give (the
// face score and scale are the scripted face step's, not learnt from).
constexpr PeakMeasure kTwoEyeMeasures[] = {
    PeakMeasure::kEyeScore0,      PeakMeasure::kEyeScore1,     PeakMeasure::kValueA0,
    PeakMeasure::kValueA1,        PeakMeasure::kValueB0,       PeakMeasure::kValueB1,
    PeakMeasure::kEyeScoreMax,    PeakMeasure::kEyeScoreMin,   PeakMeasure::kEyeScoreSum,
    PeakMeasure::kValueASum,      PeakMeasure::kCosPair,       PeakMeasure::kAbsSinT,
    PeakMeasure::kScale0OverFace, PeakMeasure::kScale1OverFace};
constexpr PeakMeasure kOneEyeMeasures[] = {PeakMeasure::kEyeScore, PeakMeasure::kValueA,
                                           PeakMeasure::kValueB, PeakMeasure::kScaleOverFace,
                                           PeakMeasure::kExpectGap};

// A face step scores a real face above one it makes of stray candidates at the same place, so
// that the duplicate removal keeps the real one.
SFCOMFaceEye TruthFace(const render::FaceTruth& t, float score = 150) {
    SFCOMFaceEye item{};
    item.left = float(t.centreX - t.halfSide);
    item.right = float(t.centreX + t.halfSide);
    item.top = float(t.centreY - t.halfSide);
    item.bottom = float(t.centreY + t.halfSide);
    item.scale = float(32 / (2 * t.halfSide));
    item.score = score;
    item.angle = std::int32_t(std::lround(t.angle < 0 ? t.angle + 360 : t.angle));
    for (int e = 0; e < 2; ++e) item.expectedEyePos[e] = {float(t.eyes[e].x), float(t.eyes[e].y)};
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
                         rng.Uniform(40, 56), rng.Uniform(-12, 12), pupil, 0});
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
        SFCOMFaceEye item = TruthFace(t);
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
            SFCOMFaceEye wrong = TruthFace(t, 120);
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
                SFCOMFaceEye item = TruthFace(t);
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
                samples.push_back({TwoEyeMeasures(*f), true, red});
            else if (f->eyeKind == kFaceEyeSlot0 || f->eyeKind == kFaceEyeSlot1)
                samples.push_back({OneEyeMeasures(*f, f->eyeKind), false, red});
        }
        if (first) freeFaceCandidates(first);
        iFace_FCOM_ReleaseImageSet(nullptr, &set);
    }
    return samples;
}

namespace {

bool ScoreLike(PeakMeasure k) {
    switch (k) {
        case PeakMeasure::kEyeScore0:
        case PeakMeasure::kEyeScore1:
        case PeakMeasure::kValueA0:
        case PeakMeasure::kValueA1:
        case PeakMeasure::kValueB0:
        case PeakMeasure::kValueB1:
        case PeakMeasure::kEyeScoreMax:
        case PeakMeasure::kEyeScoreMin:
        case PeakMeasure::kEyeScoreSum:
        case PeakMeasure::kValueASum:
        case PeakMeasure::kEyeScore:
        case PeakMeasure::kValueA:
        case PeakMeasure::kValueB:
            return true;
        default:
            return false;
    }
}

// Greedy: each rule is one threshold beyond every positive that removes the most negatives left.
std::vector<PeakRuleRow> FitCascade(const std::vector<PeakSample>& samples, bool twoEyes,
                                    std::span<const PeakMeasure> measures, std::int32_t maxRules,
                                    std::size_t minRemoved) {
    std::vector<const PeakSample*> pos, neg;
    for (const PeakSample& s : samples)
        if (s.twoEyes == twoEyes) (s.redEye ? pos : neg).push_back(&s);
    std::vector<PeakRuleRow> rows;
    if (pos.empty()) return rows;
    for (std::int32_t rule = 1; rule <= maxRules && !neg.empty(); ++rule) {
        std::size_t bestCount = 0;
        PeakRuleRow best{};
        for (const PeakMeasure k : measures) {
            const auto v = [k](const PeakSample* s) { return s->measures[std::size_t(k)]; };
            double lo = v(pos[0]), hi = v(pos[0]);
            for (const PeakSample* p : pos) lo = std::min(lo, v(p)), hi = std::max(hi, v(p));
            // Halfway between the extreme positive and the nearest negative beyond it.
            double below = -1e300, above = 1e300;
            std::size_t nBelow = 0, nAbove = 0;
            for (const PeakSample* n : neg) {
                if (v(n) < lo) ++nBelow, below = std::max(below, v(n));
                if (v(n) > hi) ++nAbove, above = std::min(above, v(n));
            }
            if (nBelow > bestCount)
                bestCount = nBelow, best = {rule,
                                            k,
                                            PeakCompare::kLess,
                                            PeakMeasure::kNone,
                                            (lo + below) / 2,
                                            PeakOutcome::kRemove};
            // A higher score or stage value never speaks against a red eye, and a cosine
            // cannot exceed 1.
            const bool upward = k != PeakMeasure::kCosPair && !ScoreLike(k);
            if (upward && nAbove > bestCount)
                bestCount = nAbove, best = {rule,
                                            k,
                                            PeakCompare::kGreater,
                                            PeakMeasure::kNone,
                                            (hi + above) / 2,
                                            PeakOutcome::kRemove};
        }
        if (bestCount < minRemoved) break;
        rows.push_back(best);
        PeakOutcome o;
        std::erase_if(neg, [&](const PeakSample* n) {
            return EvaluatePeakRules({&best, 1}, n->measures, &o);
        });
    }
    return rows;
}

const char* MeasureName(PeakMeasure k) {
    switch (k) {
#define QEL_PEAK_NAME(n) \
    case PeakMeasure::n: \
        return #n;
        QEL_PEAK_NAME(kEyeScore0)
        QEL_PEAK_NAME(kEyeScore1)
        QEL_PEAK_NAME(kValueA0)
        QEL_PEAK_NAME(kValueA1)
        QEL_PEAK_NAME(kValueB0)
        QEL_PEAK_NAME(kValueB1)
        QEL_PEAK_NAME(kEyeScoreMax)
        QEL_PEAK_NAME(kEyeScoreMin)
        QEL_PEAK_NAME(kEyeScoreSum)
        QEL_PEAK_NAME(kValueASum)
        QEL_PEAK_NAME(kCosPair)
        QEL_PEAK_NAME(kAbsSinT)
        QEL_PEAK_NAME(kScale0OverFace)
        QEL_PEAK_NAME(kScale1OverFace)
        QEL_PEAK_NAME(kEyeScore)
        QEL_PEAK_NAME(kValueA)
        QEL_PEAK_NAME(kValueB)
        QEL_PEAK_NAME(kScaleOverFace)
        QEL_PEAK_NAME(kExpectGap)
#undef QEL_PEAK_NAME
        default:
            return "kNone";
    }
}

struct Rates {
    std::int32_t pos = 0, kept = 0, neg = 0, removed = 0;
};

Rates Measure(const std::vector<PeakSample>& samples, const std::vector<PeakRuleRow>& rows,
              bool twoEyes) {
    Rates r;
    for (const PeakSample& s : samples) {
        if (s.twoEyes != twoEyes) continue;
        PeakOutcome o;
        const bool hit = EvaluatePeakRules(rows, s.measures, &o);
        if (s.redEye)
            ++r.pos, r.kept += !hit;
        else
            ++r.neg, r.removed += hit;
    }
    return r;
}

}  // namespace

LearnedPeakRules FitPeakRules(const std::vector<PeakSample>& samples, std::int32_t maxRules,
                              std::size_t minRemoved) {
    return {FitCascade(samples, true, kTwoEyeMeasures, maxRules, minRemoved),
            FitCascade(samples, false, kOneEyeMeasures, maxRules, minRemoved)};
}

std::string PeakRulesSource(const LearnedPeakRules& rules) {
    std::ostringstream out;
    const auto rows = [&out](const char* name, const std::vector<PeakRuleRow>& list) {
        out << "constexpr PeakRuleRow " << name << "[] = {\n";
        for (const PeakRuleRow& r : list) {
            char value[64];
            std::snprintf(value, sizeof value, "%.9g", r.value);
            out << "    {" << r.rule << ", M::" << MeasureName(r.measure)
                << ", C::" << (r.compare == PeakCompare::kLess ? "kLess" : "kGreater") << ", kNo, "
                << value << ", O::kRemove},\n";
        }
        out << "};\n";
    };
    rows("kLearnedTwoEye", rules.twoEye);
    rows("kLearnedOneEye", rules.oneEye);
    return out.str();
}

int TrainPeakRules(const TrainOptions& options, std::ostream& out, std::ostream& err) {
    const std::int32_t train = options.quick ? 6 : 1600, held = options.quick ? 4 : 600;
    const std::vector<PeakSample> samples = CollectPeakSamples(options.seed, train);
    const std::vector<PeakSample> heldOut = CollectPeakSamples(options.seed + 0x9e3779b9, held);
    const LearnedPeakRules rules =
        FitPeakRules(samples, options.quick ? 3 : 8, options.quick ? 1 : 4);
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
    std::int32_t black = 0, red = 0, other = 0;
    for (const PeakSample& s : samples) (s.redEye ? red : s.twoEyes ? black : other) += 1;
    std::ostringstream report;
    report << "## peak-rules (seed " << options.seed << (options.quick ? ", quick" : "") << ")\n\n"
           << train << " training and " << held << " held-out pictures, " << samples.size()
           << " training faces (" << red << " true, " << black << " false two-eye, " << other
           << " false one-eye); " << rules.twoEye.size() << " two-eye and " << rules.oneEye.size()
           << " one-eye rules.\n";
    for (const bool two : {true, false}) {
        const Rates r = Measure(heldOut, two ? rules.twoEye : rules.oneEye, two);
        char line[200];
        std::snprintf(line, sizeof line,
                      "%s held out: red eyes kept %d of %d, false faces removed %d of %d\n",
                      two ? "two-eye" : "one-eye", r.kept, r.pos, r.removed, r.neg);
        report << line;
    }
    out << report.str();
    std::ofstream(options.out / "REPORT.md", std::ios::app) << report.str() << "\n";
    return 0;
}

}  // namespace irisweep::train
