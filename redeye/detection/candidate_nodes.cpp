// The candidate list of the red-eye detection: nodes, merging, skin share and the sorted output.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "detection/iFcomDetectRedEye.h"
#include "detection/rgb_access.h"
#include "support/detect_memory.h"

namespace irisweep {
namespace {

// The list carries one node more than it has candidates: the last node, whose next is null, is a
// spare that AppendCandidate fills later. Loops stop on it without reading its scores, and an
// empty list is this single node, not a null pointer.
bool IsEnd(const SFCOMCandidateNode* node) {
    return node->next == nullptr;
}

// The comparison is exact on the floats, so only repeats of the same hit match; a near neighbour
// is left to Beats.
bool SamePlace(const SFCOMCandidateNode& a, const SFCOMCandidateNode& b) {
    return a.score == b.score && a.scale == b.scale && a.x == b.x && a.y == b.y;
}

// j beats i when its score is higher, or equal with a higher stage-1 score, and it lies within
// factor x (1 / scale_i + 1 / scale_j) of i.
bool Beats(const SFCOMCandidateNode& j, const SFCOMCandidateNode& i, float factor) {
    // The comparison is strict, so two nodes can't beat each other. With both scores equal neither
    // wins and both stay.
    const bool better = j.score > i.score || (j.score == i.score && j.stage1Score > i.stage1Score);
    if (!better) return false;
    const float dx = j.x - i.x, dy = j.y - i.y;
    // The reach grows as the scales shrink. With factor 10 and both scales 0.5 it is 10 x (2 + 2)
    // = 40 pixels, and a distance of exactly 40 no longer counts.
    const float t = factor * (1.0f / i.scale + 1.0f / j.scale);
    return dx * dx + dy * dy < t * t;
}

void MarkDuplicates(SFCOMCandidateNode* first) {
    // Only later nodes are compared with i, so of three equal nodes the first two are marked and
    // the third is left unmarked by this step.
    for (SFCOMCandidateNode* i = first; !IsEnd(i); i = i->next)
        for (SFCOMCandidateNode* j = i->next; !IsEnd(j); j = j->next)
            if (SamePlace(*i, *j)) {
                i->keep = 0;
                break;
            }
}

void MarkBeaten(SFCOMCandidateNode* first, float factor) {
    for (SFCOMCandidateNode* i = first; !IsEnd(i); i = i->next) {
        if (!i->keep) continue;
        // j is not tested for keep, so a node that is itself beaten still beats others. If A beats
        // B and B beats C, then C goes even when A lies too far from C, and the outcome does not
        // depend on the list order.
        for (SFCOMCandidateNode* j = first; !IsEnd(j); j = j->next)
            if (j != i && Beats(*j, *i, factor)) {
                i->keep = 0;
                break;
            }
    }
}

// The level of a candidate's scale: the integer part of log2(1 / scale), within the levels.
std::int32_t LevelOf(float scale, std::int32_t count) {
    const double level = std::log2(1.0 / double(scale));
    // Scales of 1 and more end here with level 0, as does a NaN logarithm, which the negated test
    // catches. A scale of 0.2 gives log2(5) = 2.32 and so level 2, if there are that many levels.
    if (!(level > 0)) return 0;
    return std::min(static_cast<std::int32_t>(level), count - 1);
}

// 100 x skin-toned / counted pixels of the ring (3n x 3n without its centre n x n) around the
// candidate; 0 for a ring with no pixel.
FCOMError SkinShareOf(const SFCOMCandidateNode& node, const FcomImage& level, std::int32_t l,
                      std::int32_t n, std::uint8_t* share) {
    RgbAccess rgb{};
    if (!GetRgbAccess(level, &rgb)) return kFcomRedEyeInvalid;
    // Node positions are in level-0 pixels and each level counts as half the one before, so x =
    // 100 becomes 25 on level 2.
    const float factor = float(1 << l);
    const auto cx = static_cast<std::int32_t>(node.x / factor);
    const auto cy = static_cast<std::int32_t>(node.y / factor);
    // With n = 27 the window starts at cx - 40 and spans 81 pixels; the centre left out runs from
    // cx - 13 to cx + 13.
    const std::int32_t a = cx - n / 2 - n, b = cy - n / 2 - n;
    const std::int32_t x1 = std::min(a + 3 * n, level.width - 1);
    const std::int32_t y1 = std::min(b + 3 * n, level.height - 1);
    // Ring pixels cut off by the level's border enter neither sum, so the share refers to the
    // visible part: 30 skin pixels of 120 counted give 25.
    std::int64_t counted = 0, skin = 0;
    for (std::int32_t y = std::max(b, 0); y < y1; ++y) {
        const bool centreRow = y >= b + n && y < b + 2 * n;
        for (std::int32_t x = std::max(a, 0); x < x1; ++x) {
            if (centreRow && x >= a + n && x < a + 2 * n) continue;
            const std::size_t at = rgb.At(x, y);
            const std::int32_t tone = isSkinTone(rgb.r[at], rgb.g[at], rgb.b[at]);
            // This return comes before share is written, so the node keeps its former value.
            if (tone == 2) return kFcomRedEyeBadColour;
            ++counted;
            skin += tone;
        }
    }
    *share = counted ? static_cast<std::uint8_t>(100 * skin / counted) : 0;
    return kFcomSuccess;
}

}  // namespace

FCOMError newCandidateNode(SFCOMCandidateNode** out) {
    if (!out) return kFcomRedEyeInvalid;
    *out = static_cast<SFCOMCandidateNode*>(DetectAllocZero(sizeof(SFCOMCandidateNode)));
    // The caller's pointer is already null here, as it received the failed allocation's result.
    if (!*out) return kFcomRedEyeOutOfMemory;
    (*out)->keep = 1;
    return kFcomSuccess;
}

// Any node of the list will do, since the walk first goes back to the head; the end node is freed
// too.
void freeCandidateNodes(SFCOMCandidateNode* node) {
    if (!node) return;
    while (node->prev) node = node->prev;
    while (node) {
        // The link has to be read before the node holding it is freed.
        SFCOMCandidateNode* next = node->next;
        DetectFree(node);
        node = next;
    }
}

// Unlinks and frees *current, keeping first and last right. Current moves to the following node,
// or to the preceding one if the tail was removed, so a loop must not step on after a removal.
FCOMError removeCandidateNode(SFCOMCandidateNode** current, SFCOMCandidateNode** first,
                              SFCOMCandidateNode** last) {
    if (!current || !first || !last || !*current || !*first || !*last) return kFcomRedEyeInvalid;
    SFCOMCandidateNode* node = *current;
    SFCOMCandidateNode *before = node->prev, *after = node->next;
    if (!before && !after) {
        *current = *first = *last = nullptr;
    } else if (!before) {
        after->prev = nullptr;
        *first = *current = after;
    } else if (!after) {
        before->next = nullptr;
        *last = *current = before;
    } else {
        before->next = after;
        after->prev = before;
        *current = after;
    }
    DetectFree(node);
    return kFcomSuccess;
}

FCOMError AppendCandidate(SFCOMCandidateNode** end, float y, float x, float scale, float score,
                          float stage1Score, float stage2Score) {
    if (!end || !*end) return kFcomRedEyeInvalid;
    SFCOMCandidateNode* fresh = nullptr;
    // The new end node is obtained before anything is written, so running out of memory leaves the
    // list as it was.
    const FCOMError error = newCandidateNode(&fresh);
    if (error != kFcomSuccess) return error;
    SFCOMCandidateNode* node = *end;
    node->y = y;
    node->x = x;
    node->scale = scale;
    node->score = score;
    node->stage1Score = stage1Score;
    node->stage2Score = stage2Score;
    node->keep = 1;
    // Numbers run on through the end node: from a zeroed one the first candidate gets 1 and passes
    // 1 on, and the next gets 2.
    node->index += 1;
    fresh->index = node->index;
    node->next = fresh;
    fresh->prev = node;
    *end = fresh;
    return kFcomSuccess;
}

void RenumberCandidates(SFCOMCandidateNode* first) {
    SFCOMCandidateNode* end = LastCandidateNode(first);
    if (!end) return;
    std::int32_t index = 0;
    // Counting starts at the back, so three candidates get 2, 1, 0 from the head. The end node
    // keeps its number.
    for (SFCOMCandidateNode* node = end->prev; node; node = node->prev) node->index = index++;
}

SFCOMCandidateNode* LastCandidateNode(SFCOMCandidateNode* first) {
    if (!first) return nullptr;
    while (first->next) first = first->next;
    return first;
}

// Marks first and removes afterwards, because MarkBeaten must still see the beaten nodes. The end
// node is not removed, so *first stays valid even when no candidate is left.
FCOMError mergeCandidates(float factor, SFCOMCandidateNode** first) {
    if (!first || !*first) return kFcomRedEyeInvalid;
    MarkDuplicates(*first);
    MarkBeaten(*first, factor);
    SFCOMCandidateNode* last = LastCandidateNode(*first);
    SFCOMCandidateNode* current = *first;
    while (current && !IsEnd(current)) {
        if (current->keep) {
            current = current->next;
            continue;
        }
        const FCOMError error = removeCandidateNode(&current, first, &last);
        if (error != kFcomSuccess) return error;
    }
    RenumberCandidates(*first);
    return kFcomSuccess;
}

FCOMError calcSkinShare(const FcomImage* levels, std::int32_t count, float radius,
                        SFCOMCandidateNode** first) {
    if (!levels || count < 1 || !first || !*first) return kFcomRedEyeInvalid;
    // The radius is truncated before doubling: 13.0 gives a side of 27, which is odd and so has a
    // middle pixel.
    const std::int32_t n = 2 * static_cast<std::int32_t>(radius) + 1;
    for (SFCOMCandidateNode* node = *first; !IsEnd(node); node = node->next) {
        const std::int32_t l = LevelOf(node->scale, count);
        const FCOMError error = SkinShareOf(*node, levels[l], l, n, &node->skinShare);
        // Nodes handled before the failure keep their new shares, and the renumbering is skipped.
        if (error != kFcomSuccess) return error;
    }
    RenumberCandidates(*first);
    return kFcomSuccess;
}

FCOMError finishCandidates(const FcomImage* levels, std::int32_t count, float factor,
                           SFCOMCandidateNode** first) {
    // Merging comes first so that skin is measured only for the candidates that remain.
    const FCOMError error = mergeCandidates(factor, first);
    return error != kFcomSuccess ? error : calcSkinShare(levels, count, 13.0f, first);
}

FCOMError makeRedEyeList(const SFCOMRedEyeCandidate* candidates, std::int32_t count,
                         SFCOMEyeList* out) {
    if (!out || count < 0 || (count > 0 && !candidates)) return kFcomRedEyeInvalid;
    out->count = count;
    // The old pointer is overwritten without being freed, so out must not own an area on entry.
    out->items = nullptr;
    if (count == 0) return kFcomSuccess;
    auto* items = static_cast<SFCOMRedEyeCandidate*>(
        DetectAllocArray(std::size_t(count), sizeof(SFCOMRedEyeCandidate)));
    if (!items) {
        out->count = 0;
        return kFcomPlainOutOfMemory;
    }
    // Each candidate goes in front of the first placed item whose score is lower.
    for (std::int32_t placed = 0; placed < count; ++placed) {
        const SFCOMRedEyeCandidate& c = candidates[placed];
        // An equal score does not stop the search, so ties keep their input order: 0.5, 0.9, 0.5
        // becomes 0.9, then the first 0.5, then the second.
        std::int32_t at = 0;
        while (at < placed && !(items[at].score < c.score)) ++at;
        // The areas overlap, which memmove allows. The shift stays inside the array because placed
        // is below count.
        std::memmove(items + at + 1, items + at,
                     std::size_t(placed - at) * sizeof(SFCOMRedEyeCandidate));
        items[at] = c;
    }
    out->items = items;
    return kFcomSuccess;
}

}  // namespace irisweep
