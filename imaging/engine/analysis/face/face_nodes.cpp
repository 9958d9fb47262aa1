/*
 * Keeps the detector's hypotheses in a linked list whose last node is a spare: appending writes
 * into that spare and links a new one behind it. Counting, merging and rescaling therefore stop at
 * the node without a successor and leave it alone. Merging can free the head, so callers must go
 * on with the pointer it returns.
 */
#include "face/face_nodes.h"

#include <cstdio>

#include "kernel/ops/kernel_memory.h"

namespace qoro {

FaceNode* NewFaceNode() {
    FaceNode* node = KernelNewBlock<FaceNode>();
    if (!node) {
        std::fputs("Cannot allocate memory!\n", stderr);
        return nullptr;
    }
    // Needed because a cleared state of 0 would read as kFaceConfirmed.
    node->state = kFaceUnverified;
    return node;
}

FaceNode* FaceListHead(FaceNode* node) {
    while (node && node->prev) node = node->prev;
    return node;
}

FaceNode* FaceListTail(FaceNode* node) {
    while (node && node->next) node = node->next;
    return node;
}

std::int32_t CountConfirmedFaces(const FaceNode* node) {
    std::int32_t count = 0;
    for (; node && node->next; node = node->next) count += node->state == kFaceConfirmed;
    return count;
}

FaceNode* RemoveFaceNode(FaceNode* node) {
    FaceNode* next = node->next;
    if (node->prev) node->prev->next = next;
    if (next) next->prev = node->prev;
    KernelFree(node);
    return next;
}

void FreeFaceNodes(FaceNode* node) {
    while (node) {
        FaceNode* next = node->next;
        KernelFree(node);
        node = next;
    }
}

namespace {

std::int32_t WindowCentre16(std::int32_t corner, std::int16_t scale) {
    // The centre is corner + 16, in sixteenths; 8192 adds half a pixel before scaling and the 8
    // takes it off after, so pixel centres map to pixel centres. Corner 10 at scale 512 gives
    // 434176 / 512 - 8 = 840, or 52.5 pixels.
    return static_cast<std::int32_t>(((16LL * corner + 256) * 1024 + 8192) / scale - 8);
}

}  // namespace

FaceNode* AppendFaceCandidates(const FaceCandidateList& candidates, FaceNode* end,
                               std::int16_t scale, std::int16_t tilt, std::int16_t quarterTurn,
                               std::int16_t threshold, std::int32_t pyramid, std::int32_t level) {
    for (std::int32_t i = 0; i < candidates.count; ++i) {
        if (candidates.score[i] <= threshold) continue;
        // Allocated before the end node is touched, so on failure that node is still a valid end
        // of the list.
        FaceNode* fresh = NewFaceNode();
        if (!fresh) return nullptr;
        end->y16 = WindowCentre16(candidates.y[i], scale);
        end->x16 = WindowCentre16(candidates.x[i], scale);
        end->scale = scale;
        end->score = candidates.score[i];
        end->angle = static_cast<std::int16_t>(quarterTurn * 90 + tilt);
        end->quarterTurn = quarterTurn;
        end->pyramid = pyramid;
        end->level = level;
        end->state = kFaceUnverified;
        end->next = fresh;
        fresh->prev = end;
        end = fresh;
    }
    return end;
}

namespace {

bool Overlap(const FaceNode& a, const FaceNode& b) {
    const std::int64_t dy = (a.y16 - b.y16) / 16, dx = (a.x16 - b.x16) / 16;
    // r is the sum of both window sizes. Two windows at scale 1024 give r = 64 and a limit of 256,
    // so their centres must be less than 16 pixels apart.
    const std::int64_t r = 32768 / a.scale + 32768 / b.scale;
    return dx * dx + dy * dy < r * r / 16;
}

bool Removes(const FaceNode& a, const FaceNode& b) {
    // With equal scores each could remove the other, so the one reached first as a stays.
    if (a.state == b.state) return a.score >= b.score;
    return a.state == kFaceConfirmed;
}

}  // namespace

FaceNode* MergeOverlappingFaces(FaceNode* first) {
    for (FaceNode* a = first; a && a->next; a = a->next) {
        for (FaceNode* b = first; b && b->next;) {
            // scale runs opposite to window size, so a window more than twice as large as b's
            // cannot remove b. The b != a test keeps the outer loop's node from being freed under
            // it.
            const bool remove =
                b != a && static_cast<float>(a->scale) >= 0.5f * static_cast<float>(b->scale) &&
                Overlap(*a, *b) && Removes(*a, *b);
            if (!remove) {
                b = b->next;
                continue;
            }
            if (b == first) first = b->next;
            b = RemoveFaceNode(b);
        }
    }
    return first;
}

void RescaleFaceNodes(FaceNode* first, std::int16_t imageScale) {
    for (FaceNode* n = first; n && n->next; n = n->next) {
        n->y16 = static_cast<std::int32_t>(
            (static_cast<std::int64_t>(n->y16) * 1024 + 8192) / imageScale - 8);
        n->x16 = static_cast<std::int32_t>(
            (static_cast<std::int64_t>(n->x16) * 1024 + 8192) / imageScale - 8);
        // Both reductions multiply: 512 in an image scaled by 512 becomes 256, a window of 128
        // input pixels.
        const std::int32_t scale = n->scale * imageScale / 1024;
        n->scale = static_cast<std::int16_t>(scale > 0 ? scale : 1);
    }
}

}  // namespace qoro
