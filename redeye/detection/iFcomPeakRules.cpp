// The red-eye peak rule stage.
#include "detection/iFcomPeakRules.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "face/feature_check.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

using Face = mask::FaceCandidate;

// Null stands for DefaultPeakRuleTable. The stage does not own the table, so whoever installs one
// must keep it alive while it can be read. It is loaded at the start of a run and again for each
// veto, so change it between runs.
std::atomic<const PeakRuleTable*> g_table{nullptr};
// Null stands for CallCheckFaceFeatures.
std::atomic<FaceFeatureCheck> g_featureCheck{nullptr};

constexpr std::int32_t kCornerCapacity = 40;

double Distance(double dx, double dy) {
    return std::sqrt(dx * dx + dy * dy);
}

// A NaN operand makes each test but kNotEqual false, so a ratio without a value, such as kCosPair
// for two eyes on one spot, keeps its rule from firing.
bool Compare(double left, PeakCompare op, double right) {
    switch (op) {
        case PeakCompare::kLess:
            return left < right;
        case PeakCompare::kLessEqual:
            return left <= right;
        case PeakCompare::kGreater:
            return left > right;
        case PeakCompare::kGreaterEqual:
            return left >= right;
        case PeakCompare::kEqual:
            return left == right;
        case PeakCompare::kNotEqual:
            return left != right;
    }
    // Reached just for a value outside the enumerators; such a row never holds.
    return false;
}

double& At(PeakMeasures& m, PeakMeasure k) {
    return m[std::size_t(k)];
}

// How far the eyes lie below their expected points in the face's own downward direction.
double EyeDrop(const Face& f) {
    // The sums cover both eyes and are not halved, so the result is twice the mean shift: eyes at
    // y 40 and 44 with both expected at 50 give 100 - 84 = 16 at roll 0. The roll picks one of
    // four quarter-turn bands around 0, 90, 180 and 270 degrees; outside 0 to 360 the result is 0.
    const std::int32_t r = f.roll;
    const double cy = double(f.eyeY[0]) + f.eyeY[1], py = double(f.expectY[0]) + f.expectY[1];
    const double cx = double(f.eyeX[0]) + f.eyeX[1], px = double(f.expectX[0]) + f.expectX[1];
    if ((r >= 316 && r <= 360) || (r >= 0 && r <= 45)) return py - cy;
    if (r >= 46 && r <= 135) return cx - px;
    if (r >= 136 && r <= 225) return cy - py;
    if (r >= 226 && r <= 315) return px - cx;
    return 0;
}

// The list ends in a closing node that holds no face and is known by its null next. When all faces
// are gone this returns that closing node, so loops that test next stop at once.
Face* Head(Face* node) {
    while (node->prev) node = node->prev;
    return node;
}

// Two eyes beat one whatever the scores: a two-eye face of score 20 wins over a one-eye face of
// score 500. Within the same class a tie counts as preferred, so of two equal duplicates the one
// earlier in the list is removed and the later stays.
bool Preferred(const Face& n, const Face& c) {
    const bool nTwo = n.eyeKind == kFaceEyeBoth, cTwo = c.eyeKind == kFaceEyeBoth;
    if (nTwo && !cTwo) return true;
    return nTwo == cTwo && c.faceScore <= n.faceScore;
}

// Eyes are compared across slots, as two faces may hold the same eye in different ones. The score
// must match exactly, so two finds that are merely close do not count as one eye.
bool SharesEye(const Face& n, const Face& c) {
    for (int i = 0; i < 2; ++i) {
        // Position (0, 0) marks an empty slot.
        if (n.eyeX[i] == 0 && n.eyeY[i] == 0) continue;
        for (int j = 0; j < 2; ++j)
            if (std::fabs(n.eyeX[i] - c.eyeX[j]) < 4 && std::fabs(n.eyeY[i] - c.eyeY[j]) < 4 &&
                c.eyeScore[j] == n.eyeScore[i])
                return true;
    }
    return false;
}

// The limit is 3.5 units at face scale, 7 pixels at scale 0.5. Trying both scales means the
// smaller scale, with its wider limit, decides, and the answer is the same whichever face comes
// first.
bool SamePlace(const Face& n, const Face& c) {
    const auto near = [&](float scale) {
        const float limit = 3.5f / scale;
        return std::fabs(n.centerX - c.centerX) < limit && std::fabs(n.centerY - c.centerY) < limit;
    };
    return near(c.scale) || near(n.scale);
}

// Removes every face for which another face is preferred under `same`; returns the closing node.
template <typename Same>
Face* RemoveDuplicates(Face* closing, Same same) {
    // Faces go one at a time, and a removed face no longer displaces others, so list order
    // matters. If B (score 20) matches both A (10) and C (30) but A and C do not match, the order
    // A, B, C leaves C alone, while B, A, C leaves A and C.
    Face* c = Head(closing);
    while (c->next) {
        bool removed = false;
        // The head is looked up afresh because the former first node may have been removed.
        for (Face* n = Head(closing); n->next && !removed; n = n->next)
            if (n != c && same(*n, *c) && Preferred(*n, *c)) removed = true;
        // The loop relies on removeFaceCandidate to move c on to the following node.
        if (removed)
            removeFaceCandidate(&c);
        else
            c = c->next;
    }
    return closing;
}

// The expected points stay in place, so the moved eye is afterwards measured against the point of
// its new slot. eyeKind doubles as the slot index, which ClassifyRedEyePeak uses to pick the eye
// for OneEyeMeasures.
void MoveEye(Face* f, int from, int to) {
    f->eyeX[to] = f->eyeX[from];
    f->eyeY[to] = f->eyeY[from];
    f->eyeScale[to] = f->eyeScale[from];
    f->eyeScore[to] = f->eyeScore[from];
    f->eyeValueA[to] = f->eyeValueA[from];
    f->eyeValueB[to] = f->eyeValueB[from];
    f->eyeScore[from] = f->eyeY[from] = f->eyeX[from] = 0;
    f->eyeValueA[from] = f->eyeValueB[from] = 0;
    f->eyeKind = to;
}

// This must run before the measures are taken, because both the slot and the profile enter them. A
// face with both eyes is treated as frontal from here on; a single eye goes to slot 0 for profile
// 90 and to slot 1 for -90.
void PlaceSideFaceEye(Face* f) {
    if (f->profile == 0) return;
    if (f->eyeKind == kFaceEyeBoth)
        f->profile = 0;
    else if (f->profile == 90 && f->eyeKind == kFaceEyeSlot1)
        MoveEye(f, 1, 0);
    else if (f->profile == -90 && f->eyeKind == kFaceEyeSlot0)
        MoveEye(f, 0, 1);
}

// The grey plane (R + G + B) / 3 of level 0, or null.
std::uint8_t* GreyPlane(const FcomImage& level0) {
    // One index runs over width x height in all three planes, so the rows must lie without
    // padding. The caller frees the result with DetectFree.
    const std::size_t n = std::size_t(level0.width) * std::size_t(level0.height);
    auto* grey = static_cast<std::uint8_t*>(DetectAlloc(n));
    if (!grey) return nullptr;
    auto* const* p = static_cast<const std::uint8_t* const*>(level0.data);
    for (std::size_t i = 0; i < n; ++i) grey[i] = std::uint8_t((p[0][i] + p[1][i] + p[2][i]) / 3);
    return grey;
}

struct Corner {
    bool found = false;
    PeakPoint point{};
    float score = 0;
};

}  // namespace

// Gives 1 when the corners fit the eyes, 0 when they do not or cannot be judged, and -1 when the
// grey plane or the feature check fails.
std::int32_t CheckEyeCorners(const Face& f, const FcomImage& level0) {
    // At least one eye needs both a scale of at most 1 and a score of at least 1.8. Testing this
    // first spares hopeless faces the grey plane and the feature search.
    if (!((f.eyeScale[0] <= 1.0f && f.eyeScore[0] >= 1.8f) ||
          (f.eyeScale[1] <= 1.0f && f.eyeScore[1] >= 1.8f)))
        return 0;
    std::uint8_t* grey = GreyPlane(level0);
    if (!grey) return -1;
    // Record 0 describes the face to the feature check, which reports its finds through the same
    // array and count.
    t_FaceInfo records[kCornerCapacity] = {};
    t_FaceInfo& face = records[0];
    face.point1X = std::int32_t(f.eyeX[0]);
    face.point1Y = std::int32_t(f.eyeY[0]);
    face.point2X = std::int32_t(f.eyeX[1]);
    face.point2Y = std::int32_t(f.eyeY[1]);
    face.centreX = std::int32_t(f.centerX);
    face.centreY = std::int32_t(f.centerY);
    // The face's half side in level-0 pixels: 120 at scale 0.25.
    face.halfSide = std::int32_t(30 / f.scale);
    face.angle = std::int16_t(f.roll);
    face.tiltOrClass = std::int16_t(f.profile);
    face.score = std::int32_t(f.faceScore);
    face.number = 1;
    std::int32_t count = 1;
    // With the eyes within 2 pixels of each other on both axes the search is skipped. Then just
    // record 0 is left, whose class is the profile (0 for a two-eye face from this stage), so no
    // corner is found and the result is 0.
    if (std::abs(face.point1X - face.point2X) > 2 || std::abs(face.point1Y - face.point2Y) > 2) {
        const FaceFeatureCheck check = g_featureCheck.load();
        const std::int32_t result = (check ? check : CallCheckFaceFeatures)(
            grey, level0.width, level0.height, records, &count, kCornerCapacity, 1, 1);
        if (result != 0) {
            DetectFree(grey);
            return -1;
        }
    }
    Corner corners[4];  // kinds 10, 11, 12, 13 (31 to 34 tilted)
    for (std::int32_t i = 0; i < count && i < kCornerCapacity; ++i) {
        const std::int32_t kind = records[i].tiltOrClass;
        // Upright and tilted kinds share the slots: 12 and 33 both give slot 2. Other records, the
        // face itself included, are passed over.
        const std::int32_t slot = kind >= 10 && kind <= 13   ? kind - 10
                                  : kind >= 31 && kind <= 34 ? kind - 31
                                                             : -1;
        if (slot < 0) continue;
        // A later record of the same kind replaces an earlier one.
        corners[slot] = {
            true, {float(records[i].centreX), float(records[i].centreY)}, float(records[i].score)};
    }
    std::int32_t ok = 0;
    // All four corners are required. Slots 1 and 0 belong to the first eye and 3 and 2 to the
    // second, and the scores must be passed in that same order.
    if (corners[0].found && corners[1].found && corners[2].found && corners[3].found)
        ok = checkEyeCornerGeometry({f.eyeX[0], f.eyeY[0]}, corners[1].point, corners[0].point,
                                    {f.eyeX[1], f.eyeY[1]}, corners[3].point, corners[2].point,
                                    f.eyeScale[0], f.eyeScale[1], corners[1].score,
                                    corners[0].score, corners[3].score, corners[2].score);
    DetectFree(grey);
    return ok;
}

namespace {

// The second chance of a two-eye face: 1 keep, 0 remove, -1 the feature check failed or the
// grey plane could not be had.
std::int32_t EyeCornerCheck(const Face& f, const FcomImage& level0, const PeakMeasures& m) {
    const std::int32_t ok = CheckEyeCorners(f, level0);
    PeakOutcome outcome;
    // The veto can only turn a pass into a removal; 0 and -1 go through unchanged. Its outcome
    // value is not looked at, a hit is enough.
    if (ok == 1 && EvaluatePeakRules(GetPeakRuleTable().veto, m, &outcome)) return 0;
    return ok;
}

}  // namespace

const PeakRuleTable& GetPeakRuleTable() {
    const PeakRuleTable* table = g_table.load();
    return table ? *table : DefaultPeakRuleTable();
}

// Null brings the default back. Just the pointer is stored.
void SetPeakRuleTable(const PeakRuleTable* table) {
    g_table.store(table);
}

void SetPeakFeatureCheck(FaceFeatureCheck check) {
    g_featureCheck.store(check);
}

// Returns true for the first rule whose rows all hold. Otherwise, also for an empty table, it
// returns false and leaves *outcome untouched.
bool EvaluatePeakRules(std::span<const PeakRuleRow> rows, const PeakMeasures& m,
                       PeakOutcome* outcome) {
    std::size_t i = 0;
    while (i < rows.size()) {
        // Rules are recognised by adjacent equal numbers. Two neighbouring rules with the same
        // number would merge into one stricter rule, which is why JoinPeakRules renumbers the
        // learnt rows.
        const std::int32_t rule = rows[i].rule;
        bool holds = true;
        std::size_t j = i;
        // The loop runs on after a failed row so that j always reaches the start of the next rule.
        for (; j < rows.size() && rows[j].rule == rule; ++j) {
            const PeakRuleRow& r = rows[j];
            const double right =
                r.against == PeakMeasure::kNone ? r.value : r.value * m[std::size_t(r.against)];
            holds = holds && Compare(m[std::size_t(r.measure)], r.compare, right);
        }
        // The outcome is taken from the rule's first row, so its rows should agree on it.
        if (holds) {
            *outcome = rows[i].outcome;
            return true;
        }
        i = j;
    }
    return false;
}

PeakMeasures TwoEyeMeasures(const Face& f) {
    // Measures not set below stay 0, among them the one-eye names such as kEyeScore and
    // kExpectGap.
    PeakMeasures m{};
    using K = PeakMeasure;
    At(m, K::kFaceScore) = f.faceScore;
    At(m, K::kEyeScore0) = f.eyeScore[0];
    At(m, K::kEyeScore1) = f.eyeScore[1];
    At(m, K::kValueA0) = f.eyeValueA[0];
    At(m, K::kValueA1) = f.eyeValueA[1];
    At(m, K::kValueB0) = f.eyeValueB[0];
    At(m, K::kValueB1) = f.eyeValueB[1];
    At(m, K::kEyeScale0) = f.eyeScale[0];
    At(m, K::kEyeScale1) = f.eyeScale[1];
    const double fs = f.scale;
    At(m, K::kFaceScale) = fs;
    At(m, K::kFace15) = 15 / fs;
    At(m, K::kFace30) = 30 / fs;
    At(m, K::kFace32) = 32 / fs;
    const double dcx = double(f.eyeX[1]) - f.eyeX[0], dcy = double(f.eyeY[1]) - f.eyeY[0];
    const double dpx = double(f.expectX[1]) - f.expectX[0];
    const double dpy = double(f.expectY[1]) - f.expectY[0];
    const double dC = Distance(dcx, dcy);
    At(m, K::kEyeDistance) = dC;
    At(m, K::kExpectDistance) = Distance(dpx, dpy);
    At(m, K::kExpectGap0) =
        Distance(double(f.eyeX[0]) - f.expectX[0], double(f.eyeY[0]) - f.expectY[0]);
    At(m, K::kExpectGap1) =
        Distance(double(f.eyeX[1]) - f.expectX[1], double(f.eyeY[1]) - f.expectY[1]);
    At(m, K::kStoredExpectDistance) = f.expectDistance;
    // The cosine between the found and the expected eye line, with the stored distance as the
    // expected length. For an expected (50, 0), stored 50 and found (40, 30), it is 2000 / 2500 =
    // 0.8, under the 0.88 of two-eye rule 4.
    At(m, K::kCosPair) = (dpx * dcx + dpy * dcy) / (dC * f.expectDistance);
    At(m, K::kDrop) = EyeDrop(f);
    const double t = f.roll * 3.141592 / 180;
    const double cosT = (std::cos(t) * dcx + std::sin(t) * dcy) / dC;
    // The cosine alone cannot tell to which side the eye line turns away from the roll; the sign
    // of this cross product can. At roll 0 and eyes apart by (40, -30), cosT is 0.8 and side is
    // 30, so kSinT becomes +0.6.
    const double side = dcx * std::sin(t) - std::cos(t) * dcy;
    const double sinT = std::sqrt(1 - cosT * cosT);
    At(m, K::kCosT) = cosT;
    At(m, K::kSinT) = side > 0 ? sinT : (side < 0 ? -sinT : 0);
    At(m, K::kAbsSinT) = std::fabs(At(m, K::kSinT));
    At(m, K::kEyeScoreMax) = std::max(f.eyeScore[0], f.eyeScore[1]);
    At(m, K::kEyeScoreMin) = std::min(f.eyeScore[0], f.eyeScore[1]);
    At(m, K::kEyeScoreSum) = double(f.eyeScore[0]) + f.eyeScore[1];
    At(m, K::kValueASum) = double(f.eyeValueA[0]) + f.eyeValueA[1];
    At(m, K::kScale0OverFace) = f.eyeScale[0] / fs;
    At(m, K::kScale1OverFace) = f.eyeScale[1] / fs;
    At(m, K::kFaceOverScale0) = fs / f.eyeScale[0];
    At(m, K::kFaceOverScale1) = fs / f.eyeScale[1];
    At(m, K::kPatchOnly0) = f.patchOnly[0];
    At(m, K::kPatchOnly1) = f.patchOnly[1];
    At(m, K::kDetected) = f.detected;
    At(m, K::kProfile) = f.profile;
    return m;
}

// e is the slot of the face's one eye, and it picks the expected point as well. The values go
// under the names without a slot number, so one set of rules serves both slots.
PeakMeasures OneEyeMeasures(const Face& f, std::int32_t e) {
    PeakMeasures m{};
    using K = PeakMeasure;
    const double fs = f.scale, S = f.faceScore, g = f.eyeScore[e], s = f.eyeScale[e];
    At(m, K::kFaceScore) = S;
    At(m, K::kFaceScale) = fs;
    At(m, K::kFace15) = 15 / fs;
    At(m, K::kFace30) = 30 / fs;
    At(m, K::kFace32) = 32 / fs;
    At(m, K::kEyeScore) = g;
    At(m, K::kValueA) = f.eyeValueA[e];
    At(m, K::kValueB) = f.eyeValueB[e];
    At(m, K::kEyeScale) = s;
    At(m, K::kExpectGap) =
        Distance(double(f.eyeX[e]) - f.expectX[e], double(f.eyeY[e]) - f.expectY[e]);
    At(m, K::kCentreGap) = Distance(double(f.eyeX[e]) - f.centerX, double(f.eyeY[e]) - f.centerY);
    // The products let a strong face make up for a weak eye and the reverse: 100 x 1.4 = 140 fails
    // the limit of 150 in one-eye rule 5, 120 x 1.4 = 168 passes it.
    At(m, K::kScoreTimesEyeScore) = S * g;
    At(m, K::kScoreTimesFaceScale) = S * fs;
    At(m, K::kScaleOverFace) = s / fs;
    At(m, K::kFaceOverScale) = fs / s;
    At(m, K::kDetected) = f.detected;
    At(m, K::kProfile) = f.profile;
    return m;
}

float pointDistance(PeakPoint a, PeakPoint b) {
    return float(Distance(double(a.x) - b.x, double(a.y) - b.y));
}

// The points of each pair must differ, as a zero length leaves no direction to divide by.
float directionCosine(PeakPoint a, PeakPoint b, PeakPoint c, PeakPoint d) {
    const double ux = double(a.x) - b.x, uy = double(a.y) - b.y;
    const double vx = double(c.x) - d.x, vy = double(c.y) - d.y;
    return float((ux * vx + uy * vy) / (Distance(ux, uy) * Distance(vx, vy)));
}

namespace {

// The distance of p from the line through a and b.
double LineDistance(PeakPoint p, PeakPoint a, PeakPoint b) {
    // Besides the level line, this covers a and b being the same point, where the division below
    // would be by zero.
    if (a.y == b.y) return std::fabs(double(p.y) - a.y);
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    return std::fabs(dx * (double(p.y) - a.y) - dy * (double(p.x) - a.x)) / Distance(dx, dy);
}

}  // namespace

// A and D are the eyes, B and C the corners of A, E and F those of D; q1 to q4 are the scores of
// B, C, E and F. Each test can only clear ok, so their order does not matter.
std::int32_t checkEyeCornerGeometry(PeakPoint A, PeakPoint B, PeakPoint C, PeakPoint D, PeakPoint E,
                                    PeakPoint F, float sA, float sD, float q1, float q2, float q3,
                                    float q4) {
    std::int32_t ok = 1;
    // The cosine of about 10 degrees. The absolute value is compared, so the order of the points
    // in a line is of no account.
    constexpr float kParallel = 0.9845f;
    if (std::fabs(directionCosine(B, C, F, E)) < kParallel) ok = 0;
    if (std::fabs(directionCosine(A, D, F, E)) < kParallel) ok = 0;
    if (std::fabs(directionCosine(A, D, B, C)) < kParallel) ok = 0;
    const double bc = pointDistance(B, C), ef = pointDistance(E, F);
    // An eye may lie off the line of its corners by a sixth of their distance, 10 pixels for
    // corners 60 apart; the divisor 6.33 tightens that to about 9.5.
    if (LineDistance(A, B, C) > bc / ((q1 > 1000 && q2 != 0) ? 6.33 : 6.0)) ok = 0;
    if (LineDistance(D, E, F) > ef / ((q3 > 1000 && q4 > 1000) ? 6.33 : 6.0)) ok = 0;
    // An eye farther from one of its corners than the corners are from each other cannot lie
    // between them.
    if (bc < pointDistance(A, B) || bc < pointDistance(A, C)) ok = 0;
    if (ef < pointDistance(D, E) || ef < pointDistance(D, F)) ok = 0;
    // Corners too close together for the eye's scale fail, but only if one of them also scores
    // below -50. At scale 1 the distance must be under 13 x 21 / 12.8, about 21.3 pixels; at scale
    // 0.5, about 42.7.
    if (bc * 12.8 / 21 < 13 / sA && (q2 < -50 || q1 < -50)) ok = 0;
    if (ef * 12.8 / 21 < 13 / sD && (q4 < -50 || q3 < -50)) ok = 0;
    return ok;
}

FCOMError ClassifyRedEyePeak(mask::FaceCandidate** first, const FcomImage* level0) {
    if (!first || !*first) return kFcomMaskInvalid;
    // *first may itself be removed below, whereas the closing node never is, so the list is held
    // by its end and the new head is found from there.
    Face* closing = *first;
    while (closing->next) closing = closing->next;
    RemoveDuplicates(closing, SharesEye);
    RemoveDuplicates(closing, SamePlace);
    const PeakRuleTable& table = GetPeakRuleTable();
    FCOMError result = kFcomSuccess;
    for (Face* f = Head(closing); f->next;) {
        PlaceSideFaceEye(f);
        bool keep = true;
        PeakOutcome outcome = PeakOutcome::kRemove;
        if (f->eyeKind == kFaceEyeBoth) {
            const PeakMeasures m = TwoEyeMeasures(*f);
            if (EvaluatePeakRules(table.twoEye, m, &outcome)) {
                if (outcome == PeakOutcome::kCornerCheck) {
                    // Without level 0 the corners cannot be checked, and the face is removed.
                    const std::int32_t ok = level0 ? EyeCornerCheck(*f, *level0, m) : 0;
                    if (ok < 0) {
                        // A failed feature check ends here with the same code as a failed
                        // allocation. The faces not yet judged stay in the list, and *first is
                        // still brought up to date.
                        result = kFcomPlainOutOfMemory;
                        break;
                    }
                    keep = ok == 1;
                } else {
                    keep = outcome != PeakOutcome::kRemove;
                }
            }
        } else if (f->eyeKind == kFaceEyeSlot0 || f->eyeKind == kFaceEyeSlot1) {
            // A single eye gets no corner check: the face stays unless a rule hits with the
            // outcome kRemove.
            keep = !EvaluatePeakRules(table.oneEye, OneEyeMeasures(*f, f->eyeKind), &outcome) ||
                   outcome != PeakOutcome::kRemove;
        } else {
            keep = false;  // a face without an eye has nothing to mask
        }
        if (keep)
            f = f->next;
        else
            removeFaceCandidate(&f);
    }
    *first = Head(closing);
    return result;
}

}  // namespace irisweep
