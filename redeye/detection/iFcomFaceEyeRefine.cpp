// The refinement of the face-eye list: duplicate faces out, every red-eye candidate given to
// the eye slot of the face that explains it best, the candidate on each face's other eye,
// assignments of one face merged (two side views of one face become a frontal face), and the
// list rewritten with one complete item per surviving assignment.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "detection/iFcomFaceEye.h"
#include "support/detect_memory.h"

namespace irisweep {

namespace {

constexpr float kPi = 3.141592f;

struct Point {
    float x, y;
};

Point CentreOf(const SFCOMFaceEye& f) {
    return {(f.left + f.right) / 2, (f.top + f.bottom) / 2};
}
Point At(const SFCOMFacePoint& p) {
    return {p.x, p.y};
}
Point At(const SFCOMRedEyeCandidate& c) {
    return {c.x, c.y};
}
float Distance(Point a, Point b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}
// Profiles other than -90 and 90 count as frontal throughout the refinement.
bool IsSide(const SFCOMFaceEye& f) {
    return f.profile == -90 || f.profile == 90;
}

// Both pair loops skip a pair by the same scale and centre-distance tests.
bool FacesOverlap(const SFCOMFaceEye& a, const SFCOMFaceEye& b) {
    // The scale test runs one way only, so the order of the arguments matters: scales 0.2 and 0.5
    // fail here, while 0.5 and 0.2 go on to the distance test.
    if (a.scale < 0.5f * b.scale) return false;
    const Point ca = CentreOf(a), cb = CentreOf(b);
    const float dx = ca.x - cb.x, dy = ca.y - cb.y;
    // A quarter of the two face sides together: two faces of scale 0.5 have sides of 62, so their
    // centres must be less than 31 pixels apart.
    const float limit = (31 / a.scale + 31 / b.scale) / 4;
    return dx * dx + dy * dy < limit * limit;
}

// Keeps the order of the rest. References to items from this index on name a different item
// afterwards, so callers must take them again.
void RemoveItem(SFCOMFaceEyeList* faces, std::int32_t at) {
    std::memmove(faces->items + at, faces->items + at + 1,
                 std::size_t(faces->count - at - 1) * sizeof(SFCOMFaceEye));
    --faces->count;
}

// The distance of c from the line through e0 and e1, and along it from e towards f.
float LineDistance(Point e0, Point e1, Point c, float d) {
    // The cross product over d, which must be the distance between e0 and e1. For e0 (0, 0), e1
    // (40, 0) and c (5, 3) the result is 3.
    return std::fabs((e1.x - e0.x) * (c.y - e0.y) - (e1.y - e0.y) * (c.x - e0.x)) / d;
}
// The dot product over d, without its sign, so a point behind e counts like one towards f; in the
// same example it is 5.
float AlongDistance(Point e, Point f, Point c, float d) {
    return std::fabs((c.x - e.x) * (f.x - e.x) + (c.y - e.y) * (f.y - e.y)) / d;
}

// The frontal gate: near one expected eye for the candidate's score, and a scale ratio.
bool FrontalGate(const SFCOMFaceEye& f, const SFCOMRedEyeCandidate& c) {
    const Point e0 = At(f.expectedEyePos[0]), e1 = At(f.expectedEyePos[1]), p = At(c);
    const float d = Distance(e0, e1);
    // With expected eyes 40 pixels apart, a candidate scoring 1.75 or more may lie 12 pixels from
    // one of them, a weaker one about 8.9.
    const float near = c.score >= 1.75f ? d * 12 / 40 : d * 20 / 90;
    if (!(Distance(p, e0) <= near || Distance(p, e1) <= near)) return false;
    const float r = c.scale / f.scale;
    return r >= 1.8f && (c.score >= 0.5f || r >= 2.1f);
}

bool SideGate(const SFCOMFaceEye& f, const SFCOMRedEyeCandidate& c) {
    const float q = c.score, a1 = c.stage1Score, a2 = c.stage2Score;
    // Each line must hold, but a score of 2.16 satisfies all three alone. A score of 1.7 passes
    // the first and needs a stage score for the others, or the scale ratio for the second and the
    // face's score for the third.
    return (q >= 1.66f || a1 >= -1.25f || a2 >= 3.6f) &&
           (q >= 1.95f || a1 >= -0.225f || a2 >= 4.2f || c.scale / f.scale >= 3.831f) &&
           (q >= 2.16f || a1 >= 0.33f || a2 >= 6.22f || f.score >= 135);
}

bool PositionGate(const SFCOMFaceEye& f, const SFCOMRedEyeCandidate& c, float dc) {
    const Point o = CentreOf(f);
    const float h = 15 / f.scale;
    // The distance limit cuts the corners off the box: at scale 0.5 the box reaches 30 pixels each
    // way, its corners lie about 42 from the centre, and the limit is 38. Faces scoring 23 or less
    // count only when the box is wider than 76 pixels.
    return o.x - h <= c.x && c.x <= o.x + h && o.y - h <= c.y && c.y <= o.y + h &&
           (f.score > 23 || 30 / f.scale > 76) && dc <= 19 / f.scale;
}

bool ScaleWindow(const SFCOMFaceEye& f, float s, float k) {
    // For a face of scale 0.5 the side is 62: a candidate of scale 2 needs at least 27 and fits,
    // while one of scale 0.8 needs 67.5 and does not. The factor k sets the upper end.
    const float side = 31 / f.scale;
    return 54 / s <= side && side <= k / s;
}

// The slot-k candidate of an assignment.
const SFCOMRedEyeCandidate* SlotCandidate(const EyeAssignment& a, int k) {
    return a.slot == k ? a.candidate : a.partner;
}
// An empty slot scores 0, so in the merge comparisons a candidate with a positive score beats it.
float SlotScore(const EyeAssignment& a, int k) {
    const SFCOMRedEyeCandidate* c = SlotCandidate(a, k);
    return c ? c->score : 0.0f;
}
// An assignment keeps a candidate: a missing source never empties its own slot.
void CopySlot(const EyeAssignment& from, EyeAssignment* to, int k) {
    const SFCOMRedEyeCandidate* c = SlotCandidate(from, k);
    if (to->slot == k) {
        if (c) to->candidate = c;
    } else {
        // The partner slot takes what the source has, null included.
        to->partner = c;
    }
}
bool Usable(const SFCOMRedEyeCandidate* c) {
    return c && c->score > 0 && c->x != 0 && c->y != 0;
}
// 2 means that both eyes are held, since the assignment's own candidate is never null; 0 or 1
// names the slot of a single eye. 0 also stands for an assignment with nothing usable.
int SlotState(const EyeAssignment& a) {
    if (Usable(a.partner)) return 2;
    if (Usable(a.candidate)) return a.slot;
    return 0;
}
bool SamePoint(const SFCOMRedEyeCandidate* a, const SFCOMRedEyeCandidate* b) {
    if (!a || !b) return a == b;
    return a->x == b->x && a->y == b->y;
}
bool IsSameEyePair(const EyeAssignment& a, const EyeAssignment& b) {
    for (int k = 0; k < 2; ++k) {
        // Compares by slot, not by role, so a pair matches even when one assignment holds as
        // partner what the other holds as its own candidate.
        const SFCOMRedEyeCandidate *ca = SlotCandidate(a, k), *cb = SlotCandidate(b, k);
        if ((ca == nullptr) != (cb == nullptr)) return false;
        if (!SamePoint(ca, cb)) return false;
    }
    return true;
}
// Exact equality is meant: several candidates can be assigned to the same face item, and their
// assignments then compare a box with itself.
bool IsSameFaceBox(const SFCOMFaceEye& f, const SFCOMFaceEye& g) {
    return f.scale == g.scale && f.left == g.left && f.top == g.top && f.right == g.right &&
           f.bottom == g.bottom;
}

// The roll of a face whose two eyes are known: the direction of the line from its first eye to
// its second, on the searches' 15-degree grid, in [0, 360). A side view's own angle is only
// the nearest of its group's directions, often 30 degrees or more off the head's roll.
std::int32_t EyeLineRoll(Point first, Point second) {
    const float degrees = std::atan2(second.y - first.y, second.x - first.x) * 180 / kPi;
    // An eye line from (0, 0) to (100, 30) lies at 16.7 degrees and gives 15; one to (100, -30)
    // gives -15, which the next line turns into 345.
    const std::int32_t roll = 15 * std::int32_t(std::lround(degrees / 15));
    return (roll + 360) % 360;
}

// Turns fj into a frontal face carrying the two candidates as its eyes (side faces only); it
// takes the roll of their eye line.
void MergeSideFaces(const SFCOMFaceEye& fi, SFCOMFaceEye* fj, EyeAssignment* ai, EyeAssignment* aj,
                    bool checks) {
    if (!IsSide(fi)) return;
    // The slot of the one eye a side view shows: slot 1 for profile -90, slot 0 for 90.
    const int visible = fi.profile == -90 ? 1 : 0;
    const Point p = At(fi.expectedEyePos[visible]), o = CentreOf(fi);
    const Point ci = At(*ai->candidate), cj = At(*aj->candidate);
    // The signs tell on which side of the line from the face centre to the visible eye each
    // candidate lies.
    const float s1 = SignedSine(p.x - o.x, p.y - o.y, ci.x - o.x, ci.y - o.y);
    const float s2 = SignedSine(p.x - o.x, p.y - o.y, cj.x - o.x, cj.y - o.y);
    if (checks) {
        const float t = float(fi.angle) * kPi / 180;
        const float roll =
            std::fabs(SignedSine(std::cos(t), std::sin(t), cj.x - ci.x, cj.y - ci.y));
        const float si = ai->candidate->scale, sj = aj->candidate->scale;
        const bool strong = SlotScore(*ai, visible) >= 3.0f && SlotScore(*aj, visible) >= 3.0f;
        // Refuses the merge when the candidates are too close to be two eyes (under about 8.5
        // pixels at scale 0.5), when their line leans more than about 38 degrees from the face's
        // angle and they are not both strong, or when it leans more than about 19 degrees and
        // their scales differ by 2.48 times or more.
        if (Distance(ci, cj) / (32 / fi.scale) < 0.133f || (roll > 0.618f && !strong) ||
            (roll > 0.3234f && (si >= 2.48f * sj || sj >= 2.48f * si))) {
            // After a refusal fj stays a side view and keeps the better candidate, because the
            // caller drops the other assignment either way.
            if (SlotScore(*aj, visible) < SlotScore(*ai, visible)) CopySlot(*ai, aj, visible);
            return;
        }
    }
    // Which candidate is slot 0 follows their sides of the visible eye's direction.
    const bool jFirst = fi.profile == -90 ? s1 <= s2 : s2 > s1;
    // Both slots are set before the copy: they now differ, so CopySlot puts ai's candidate into
    // aj's partner and leaves aj's own candidate alone.
    aj->slot = jFirst ? 0 : 1;
    ai->slot = jFirst ? 1 : 0;
    CopySlot(*ai, aj, ai->slot);
    const SFCOMRedEyeCandidate* first = jFirst ? aj->candidate : ai->candidate;
    const SFCOMRedEyeCandidate* second = jFirst ? ai->candidate : aj->candidate;
    // fi and fj can be the same list item, so fi must not be read from here on. Later pairs see
    // the result as a frontal face with its old box and scale.
    fj->expectedEyePos[0] = {first->x, first->y};
    fj->expectedEyePos[1] = {second->x, second->y};
    fj->angle = EyeLineRoll(At(*first), At(*second));
    fj->profile = 0;
}

}  // namespace

float Cosine(float ux, float uy, float wx, float wy) {
    const float n = std::sqrt(ux * ux + uy * uy) * std::sqrt(wx * wx + wy * wy);
    // A vector of length zero has no direction; 0 also makes the side-view test in
    // assignRedEyesToFaces, which wants a positive cosine, turn away a candidate lying exactly on
    // the face centre.
    if (n == 0) return 0.0f;
    return (ux * wx + uy * wy) / n;
}

float SignedSine(float ux, float uy, float wx, float wy) {
    // Gives the sign: u (1, 0) with w (0, -1) yields 1, and with w (0, 1) yields -1. Parallel and
    // opposite vectors both yield 0, so a caller that must tell them apart needs the cosine as
    // well.
    const float k = wx * uy - ux * wy;
    if (k == 0) return 0.0f;
    const float c = Cosine(ux, uy, wx, wy);
    // Rounding can push the cosine just past 1; the clamp keeps the root defined.
    const float s = std::sqrt(std::max(0.0f, 1 - c * c));
    return k > 0 ? s : -s;
}

FCOMError removeDuplicateFaces(SFCOMFaceEyeList* faces) {
    for (std::int32_t i = 0; i < faces->count; ++i) {
        std::int32_t j = i + 1;
        while (j < faces->count) {
            const SFCOMFaceEye& a = faces->items[i];
            const SFCOMFaceEye& b = faces->items[j];
            if (!FacesOverlap(a, b)) {
                ++j;
                continue;
            }
            const bool aSide = IsSide(a), bSide = IsSide(b);
            bool removeB = false, removeA = false;
            // A frontal face beats an overlapping side view unless it trails by 70 or more: 100
            // against 160 removes the side view, 100 against 170 keeps both. Two frontal faces
            // need a lead of more than 200, and two side views both stay, since the merge may join
            // them into one frontal face.
            if (!aSide && bSide && a.score > b.score - 70) {
                removeB = true;
            } else if (aSide && !bSide && b.score > a.score - 70) {
                removeA = true;
            } else if (!aSide && !bSide && a.score > b.score + 200) {
                removeB = true;
            } else if (!aSide && !bSide && b.score > a.score + 200) {
                removeA = true;
            }
            if (removeB) {
                RemoveItem(faces, j);
            } else if (removeA) {
                RemoveItem(faces, i);
                // The next face has moved into place i, so its comparisons start afresh; a and b
                // are taken again at the top of the loop.
                j = i + 1;
            } else {
                ++j;
            }
        }
    }
    return kFcomSuccess;
}

FCOMError assignRedEyesToFaces(const SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes,
                               EyeAssignmentList** out) {
    *out = nullptr;
    const std::int32_t n = std::max(eyes->count, 0);
    // Header and items share one zeroed block, so freeing the list frees both and items must not
    // be freed by itself. There is room for each candidate once, which suffices because a
    // candidate gets at most one face.
    auto* block = static_cast<EyeAssignmentList*>(
        DetectAllocZero(sizeof(EyeAssignmentList) + std::size_t(n) * sizeof(EyeAssignment)));
    if (!block) return kFcomFaceEyeOutOfMemory;
    block->items = reinterpret_cast<EyeAssignment*>(block + 1);
    block->capacityBytes = std::int32_t(16 * std::int64_t(n));
    for (std::int32_t ci = 0; ci < n; ++ci) {
        const SFCOMRedEyeCandidate& c = eyes->items[ci];
        if (!(c.score >= 0.2f)) continue;
        std::int32_t best = -1, bestSlot = 0;
        float bestScore = 0;
        for (std::int32_t fi = 0; fi < faces->count; ++fi) {
            const SFCOMFaceEye& f = faces->items[fi];
            const Point o = CentreOf(f), p = At(c);
            const float dc = Distance(p, o);
            const bool side = IsSide(f);
            if (!(side ? SideGate(f, c) : FrontalGate(f, c))) continue;
            if (!PositionGate(f, c, dc)) continue;
            const Point eye = At(f.expectedEyePos[f.profile == -90 ? 1 : 0]);
            float s = SignedSine(eye.x - o.x, eye.y - o.y, p.x - o.x, p.y - o.y);
            const float cosine = Cosine(eye.x - o.x, eye.y - o.y, p.x - o.x, p.y - o.y);
            // Lifting the sine to 1 makes the side-view branch below reject a candidate that is
            // close to the centre but well off the visible eye's direction, whichever side it lies
            // on. Frontal faces make no use of s.
            if (std::fabs(s) > 0.81f && dc < 8.5f / f.scale) s = 1.0f;
            const float k = c.scale >= 1.0f && dc < 9 / f.scale && side && std::fabs(s) > 0.35f
                                ? 375.0f
                                : 506.25f;
            if (!ScaleWindow(f, c.scale, k)) continue;
            const bool bestSide = best >= 0 && IsSide(faces->items[best]);
            if (!side) {
                const Point e0 = At(f.expectedEyePos[0]), e1 = At(f.expectedEyePos[1]);
                const float d = Distance(e0, e1);
                for (int slot = 0; slot < 2; ++slot) {
                    const Point e = slot == 0 ? e0 : e1, other = slot == 0 ? e1 : e0;
                    const float reach = 5.6f / f.scale;
                    if (!(LineDistance(e0, e1, p, d) <= reach &&
                          AlongDistance(e, other, p, d) <= reach))
                        continue;
                    // Read again for each slot, because slot 0 may just have made this face the
                    // best. Slot 1 then fails the score comparison, so slot 0 wins when the
                    // candidate is in reach of both eyes.
                    const bool nowSide = best >= 0 && IsSide(faces->items[best]);
                    // Frontal faces are favoured over side views: against a side view of 250 a
                    // frontal score of 151 takes over and 150 does not. In the other direction a
                    // side view must lead by more than 150.
                    if (best >= 0 && nowSide && f.score <= bestScore - 100) continue;
                    if (best >= 0 && !nowSide && !(f.score > bestScore)) continue;
                    if (c.scale / f.scale >= 2.83f || f.score >= 230) {
                        best = fi;
                        bestSlot = slot;
                        bestScore = f.score;
                    }
                }
            } else {
                if (!(-0.96f < s && s < 0.96f && cosine > 0)) continue;
                if (best >= 0 && !bestSide && !(f.score > bestScore + 150)) continue;
                if (best >= 0 && bestSide && !(f.score > bestScore)) continue;
                // The limits of 0.5 allow about 30 degrees to one side of the visible eye's
                // direction; to the other side the 0.96 above allows about 74.
                if (f.profile == -90 && s >= -0.5f) {
                    best = fi;
                    bestSlot = 1;
                    bestScore = f.score;
                } else if (f.profile == 90 && s <= 0.5f) {
                    best = fi;
                    bestSlot = 0;
                    bestScore = f.score;
                }
            }
        }
        // Stores a pointer into the candidate list and an index into the face list, so until the
        // rebuild neither list may be reordered or freed.
        if (best >= 0) block->items[block->count++] = {best, bestSlot, &c, nullptr};
    }
    *out = block;
    return kFcomSuccess;
}

FCOMError findPartnerEyes(const SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes,
                          EyeAssignmentList* assignments) {
    for (std::int32_t ai = 0; ai < assignments->count; ++ai) {
        EyeAssignment& a = assignments->items[ai];
        const SFCOMFaceEye& f = faces->items[a.face];
        if (IsSide(f)) continue;
        const SFCOMRedEyeCandidate& c0 = *a.candidate;
        // g is the expected eye still to be filled, e the one the assignment already holds; the
        // reach test below measures from g.
        const Point g = At(f.expectedEyePos[1 - a.slot]), e = At(f.expectedEyePos[a.slot]);
        const Point e0 = At(f.expectedEyePos[0]), e1 = At(f.expectedEyePos[1]);
        const float d = Distance(e0, e1);
        const float t = float(f.angle) * kPi / 180;
        const Point o = CentreOf(f);
        const SFCOMRedEyeCandidate* best = nullptr;
        float bestScore = -1000, bestDistance = 900;
        for (std::int32_t pi = 0; pi < eyes->count; ++pi) {
            const SFCOMRedEyeCandidate& p = eyes->items[pi];
            if (!(p.score >= 0.2f)) continue;
            const Point at = At(p);
            if (!FrontalGate(f, p) || !(Distance(at, o) <= 19 / f.scale)) continue;
            // Only faces scoring above 390 must also have the line between the two candidates
            // within about 21 degrees of their angle.
            if (f.score > 390 && !(std::fabs(SignedSine(std::cos(t), std::sin(t), p.x - c0.x,
                                                        p.y - c0.y)) <= 0.3669f))
                continue;
            const float reach = 5.6f / f.scale;
            if (!(LineDistance(e0, e1, at, d) <= reach && AlongDistance(g, e, at, d) <= reach))
                continue;
            if (!ScaleWindow(f, p.scale, 375)) continue;
            const float q = p.score, ratio = q / bestScore;
            // Clearly different scores decide by score, near ones by distance to the expected eye:
            // against a best of 1.5, 1.9 wins by score but 1.7 must be nearer. When both exceed
            // 1.9, distance alone decides. The starting score of -1000 sends the first candidate
            // down the score path.
            const bool byScore =
                ((q <= 1.9f || bestScore <= 1.9f) && (ratio <= 1 / 1.2f || ratio >= 1.2f)) ||
                q == c0.score;
            const float dg = Distance(at, g);
            // A candidate with the same score as the assignment's own is refused, which keeps an
            // eye from becoming its own partner.
            const bool better = byScore ? q > bestScore && q != c0.score : dg < bestDistance;
            if (better) {
                best = &p;
                bestScore = q;
                bestDistance = dg;
            }
        }
        a.partner = best;
    }
    return kFcomSuccess;
}

FCOMError mergeFaceAssignments(SFCOMFaceEyeList* faces, EyeAssignmentList* assignments,
                               std::int32_t** dropFlags, const SFCOMEyeList* /*eyes*/) {
    *dropFlags = nullptr;
    const std::int32_t n = assignments->count;
    if (n <= 0) return kFcomSuccess;
    auto* drop = static_cast<std::int32_t*>(DetectAllocZero(std::size_t(n) * sizeof(std::int32_t)));
    if (!drop) return kFcomFaceEyeOutOfMemory;
    *dropFlags = drop;
    for (std::int32_t i = 0; i < n; ++i) {
        // Eyes are copied from i into j, the later one, so what j has gathered is still there when
        // its own turn as i comes. Flagged assignments are not skipped and can still pass eyes on.
        for (std::int32_t j = i + 1; j < n; ++j) {
            EyeAssignment& ai = assignments->items[i];
            EyeAssignment& aj = assignments->items[j];
            const SFCOMFaceEye& fi = faces->items[ai.face];
            SFCOMFaceEye& fj = faces->items[aj.face];
            if (!FacesOverlap(fi, fj)) continue;
            const int si = SlotState(ai), sj = SlotState(aj);
            if (IsSameFaceBox(fi, fj)) {
                if (si == sj) {
                    const bool samePair = IsSameEyePair(ai, aj);
                    if (!samePair && (!IsSide(fj) || sj == 2)) {
                        // Each slot of j ends up with the higher-scoring of the two candidates
                        // before i is dropped.
                        if ((si == 2 || si == 0) && SlotScore(aj, 0) < SlotScore(ai, 0))
                            CopySlot(ai, &aj, 0);
                        if ((si == 2 || si == 1) && SlotScore(aj, 1) < SlotScore(ai, 1))
                            CopySlot(ai, &aj, 1);
                    }
                    if (!samePair && IsSide(fj) && sj != 2 && IsSide(fi))
                        MergeSideFaces(fi, &fj, &ai, &aj, true);
                    drop[i] = 1;
                } else if (sj == 2) {
                    drop[i] = 1;
                } else if (si == 2) {
                    drop[j] = 1;
                } else {
                    // One assignment holds slot 0 and the other slot 1 of the same face, so j
                    // takes the eye it lacks and becomes a full pair.
                    CopySlot(ai, &aj, sj == 0 ? 1 : 0);
                    drop[i] = 1;
                }
            } else if (si == sj) {
                if (!IsSide(fj) || sj == 2) {
                    // Equal scores drop i.
                    drop[fj.score < fi.score ? j : i] = 1;
                } else {
                    if (IsSide(fi)) MergeSideFaces(fi, &fj, &ai, &aj, false);
                    drop[i] = 1;
                }
            } else if (sj == 2) {
                // The face with both eyes replaces the one-eyed face only if it reaches 90 percent
                // of its score: against 200 it needs 180, otherwise both stay.
                if (fi.score * 9 / 10 <= fj.score) drop[i] = 1;
            } else if (si == 2) {
                if (fj.score * 9 / 10 <= fi.score) drop[j] = 1;
            }
        }
    }
    return kFcomSuccess;
}

FCOMError rebuildFaceEyeList(SFCOMFaceEyeList* faces, const EyeAssignmentList* assignments,
                             const std::int32_t* dropFlags) {
    const std::int32_t n = assignments ? assignments->count : 0;
    // Faces that no candidate was assigned to leave the list, so without assignments the list
    // becomes empty; its item area stays allocated.
    if (n <= 0) {
        faces->count = 0;
        return kFcomSuccess;
    }
    // A separate array is needed because assignments refer to faces by their old index, and one
    // face may be read for several assignments after earlier items are written.
    auto* work = static_cast<SFCOMFaceEye*>(DetectAllocArray(std::size_t(n), sizeof(SFCOMFaceEye)));
    if (!work) return kFcomPlainOutOfMemory;
    std::int32_t kept = 0;
    for (std::int32_t i = 0; i < n && kept < kFaceEyeCapacity; ++i) {
        if (dropFlags && dropFlags[i]) continue;
        const EyeAssignment& a = assignments->items[i];
        SFCOMFaceEye item = faces->items[a.face];
        const SFCOMRedEyeCandidate* slots[2] = {SlotCandidate(a, 0), SlotCandidate(a, 1)};
        // One candidate is never both eyes of a face (merged assignments can bring it into the
        // other slot too): it keeps the slot of the expected eye nearer to it.
        if (slots[0] && slots[1] && SamePoint(slots[0], slots[1])) {
            const Point c = At(*slots[0]);
            // Clears the slot of the farther expected eye; at equal distance slot 0 keeps the
            // candidate.
            slots[Distance(c, At(item.expectedEyePos[0])) <= Distance(c, At(item.expectedEyePos[1]))
                      ? 1
                      : 0] = nullptr;
        }
        for (int k = 0; k < 2; ++k) {
            const SFCOMRedEyeCandidate* c = slots[k];
            // Zeros mark an empty slot; later tests take an eye score of 0 as no eye.
            item.eyeScale[k] = c ? c->scale : 0.0f;
            item.eyeScore[k] = c ? c->score : 0.0f;
            item.eyeStage1Score[k] = c ? c->stage1Score : 0.0f;
            item.eyeStage2Score[k] = c ? c->stage2Score : 0.0f;
            item.eyePos[k] = c ? SFCOMFacePoint{c->x, c->y} : SFCOMFacePoint{0, 0};
            item.patchFlag[k] = 0;
        }
        work[kept++] = item;
    }
    std::memcpy(faces->items, work, std::size_t(kept) * sizeof(SFCOMFaceEye));
    faces->count = kept;
    DetectFree(work);
    return kFcomSuccess;
}

namespace {

// How many candidates of the box reach `floor`.
std::int32_t StrongCandidatesInBox(const SFCOMFaceEye& f, const SFCOMEyeList& eyes, float floor) {
    std::int32_t strong = 0;
    // A face without eye scores gives a floor of 0 and so counts no candidates. The eyes' own
    // candidates are counted too when they lie in the box.
    for (std::int32_t k = 0; floor > 0 && k < eyes.count; ++k) {
        const SFCOMRedEyeCandidate& c = eyes.items[k];
        strong +=
            c.score >= floor && c.x >= f.left && c.x <= f.right && c.y >= f.top && c.y <= f.bottom;
    }
    return strong;
}

// True when the face has an eye whose candidate lies in skin, or an eye not found in the list.
bool AnEyeInSkin(const SFCOMFaceEye& f, const SFCOMEyeList& eyes) {
    bool anEye = false;
    for (int e = 0; e < 2; ++e) {
        if (f.eyeScore[e] <= 0) continue;
        anEye = true;
        const SFCOMRedEyeCandidate* end = eyes.items + eyes.count;
        // Matching by exact coordinates works because the rebuild copies them unchanged from the
        // candidates.
        const SFCOMRedEyeCandidate* c = std::find_if(
            static_cast<const SFCOMRedEyeCandidate*>(eyes.items), end,
            [&](const auto& k) { return k.x == f.eyePos[e].x && k.y == f.eyePos[e].y; });
        if (c == end || c->skinShare >= kEyeSkinShare) return true;
    }
    // A face with no eyes at all gives true, so this test does not remove it.
    return !anEye;
}

}  // namespace

// Removes a face when too many candidates in its box come close to its better eye's score, or when
// each of its eyes was found in the list with too little skin around it. The index moves on only
// when a face is kept, since a removal brings the next one into its place.
void RemoveFacesOnRedThings(SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes) {
    for (std::int32_t i = 0; i < faces->count;) {
        const SFCOMFaceEye& f = faces->items[i];
        const float floor = kPatternShare * std::max(f.eyeScore[0], f.eyeScore[1]);
        if (StrongCandidatesInBox(f, *eyes, floor) > kPatternCandidates || !AnEyeInSkin(f, *eyes))
            RemoveItem(faces, i);
        else
            ++i;
    }
}

FCOMError refineFaceEyeList(SFCOMFaceEyeList* faces, const SFCOMEyeList* eyes) {
    // Both pointers start null, so the two frees at the end serve whichever step failed.
    // Duplicates go first because assignments hold face indices, which a later removal would
    // shift; after a failure the list may already be changed.
    EyeAssignmentList* assignments = nullptr;
    std::int32_t* drop = nullptr;
    FCOMError result = removeDuplicateFaces(faces);
    if (result == kFcomSuccess) result = assignRedEyesToFaces(faces, eyes, &assignments);
    if (result == kFcomSuccess) result = findPartnerEyes(faces, eyes, assignments);
    if (result == kFcomSuccess) result = mergeFaceAssignments(faces, assignments, &drop, eyes);
    if (result == kFcomSuccess) result = rebuildFaceEyeList(faces, assignments, drop);
    DetectFree(drop);
    DetectFree(assignments);
    return result;
}

}  // namespace irisweep
