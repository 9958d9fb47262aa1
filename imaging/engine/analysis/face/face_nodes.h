// Face hypotheses: the doubly linked FaceNode list of the detector, which always ends with an end
// node (a cleared node in state -1 with no successor that is not a hypothesis), and the
// operations on it: appending the windows of a candidate list, merging overlapping hypotheses and
// moving positions from the detection image to the input image.
//
// Nodes come from KernelAlloc. Nothing here keeps state.
#pragma once

#include <cstdint>

#include "face/face_images.h"

namespace qoro {

enum FaceNodeState : std::int32_t {
    kFaceUnverified = -1,
    kFaceConfirmed = 0,
    kFaceRejected = 1,
};

struct FaceNode {
    FaceNode* prev;
    FaceNode* next;
    std::int32_t y16;    // window centre row in 1/16 pixel
    std::int32_t x16;    // window centre column in 1/16 pixel
    std::int16_t scale;  // 1/1024 units: the 32 x 32 window covers 32 x 1024 / scale pixels
    std::int16_t score;
    std::int16_t angle;        // quarter turn x 90 + tilt
    std::int16_t quarterTurn;  // 0 up, 1 right, 2 down, 3 left: where the top of the face points
    std::int32_t pyramid;      // scale index of the level image the node came from
    std::int32_t level;        // pyramid level
    std::int32_t state;        // FaceNodeState
};

// A cleared node in state -1; null, after "Cannot allocate memory!\n", when memory is short.
FaceNode* NewFaceNode();
// The first node (through prev links) and the end node (through next links).
FaceNode* FaceListHead(FaceNode* node);
FaceNode* FaceListTail(FaceNode* node);
// The confirmed nodes from node to the end node.
std::int32_t CountConfirmedFaces(const FaceNode* node);
// Unlinks and frees node; answers its successor.
FaceNode* RemoveFaceNode(FaceNode* node);
// Frees node and every node after it; null is accepted.
void FreeFaceNodes(FaceNode* node);

// Fills the end node with every candidate whose score is above threshold (window centre
// ((16 v + 256) x 1024 + 8192) / scale - 8 in 1/16 pixel of the detection image, state -1),
// linking a fresh end node behind each. Answers the last end node; null when a node cannot be
// had: the hypotheses filled so far stay in the list, whose end FaceListTail still finds.
FaceNode* AppendFaceCandidates(const FaceCandidateList& candidates, FaceNode* end,
                               std::int16_t scale, std::int16_t tilt, std::int16_t quarterTurn,
                               std::int16_t threshold, std::int32_t pyramid, std::int32_t level);

// Removes hypotheses that overlap a stronger one: for each node A in order against every other
// node B, when A.scale >= 0.5 x B.scale (single precision) and the centres lie closer than a
// quarter of the summed window sizes, B goes when both have the same state and A.score >=
// B.score, or when A is confirmed and B is not. Answers the first node.
FaceNode* MergeOverlappingFaces(FaceNode* first);

// Moves every hypothesis from the detection image to the input image, whose image scale (1/1024
// units) was imageScale: positions (v x 1024 + 8192) / imageScale - 8, scale x imageScale /
// 1024 (at least 1, so that a size is always defined).
void RescaleFaceNodes(FaceNode* first, std::int16_t imageScale);

}  // namespace qoro
