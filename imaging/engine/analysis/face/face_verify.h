// Verification of face hypotheses: every unverified node is cut out of the pyramid level it came
// from as a 44 x 44 patch (57 x 57 when tilted, then turned upright through the tilt maps), coded
// by its wavelet image and scored over every 32 x 32 window by the pair-feature cascade; a best
// score above 0 confirms the node and becomes its score. When the node's own level does not
// confirm it, the next coarser and then the next finer scale are tried, and each failing patch
// is tried once more after the shadow-lifting PatchLiftTable.
//
// The tilt maps are built once per process (thread-safe); the models are only read. Work memory
// comes from KernelAlloc; a failure frees what the routine holds and is answered as such.
#pragma once

#include <cstdint>
#include <span>

#include "face/face_images.h"
#include "face/face_models.h"
#include "face/face_nodes.h"

namespace qoro {

enum class VerifyResult { NotFace, Face, Failed };

void InitTiltMaps();
std::span<const std::uint8_t, 256> PatchLiftTable();

// Copies the window of the level image at (left, top) into the patch (row stride the patch
// width), left and top raised to 0 and the size shrunk so that the patch never reaches the last
// column or row; nothing is copied when a side ends up 0 or less.
void CopyPatchClamped(const std::uint8_t* level, std::int32_t width, std::int32_t height,
                      std::uint8_t* patch, std::int32_t left, std::int32_t top,
                      std::int32_t* patchWidth, std::int32_t* patchHeight);

// The best final score of the cascade (threshold type 0) over the columns x rows windows from
// (firstColumn, firstRow); Face with *score set when it is above 0.
VerifyResult ScoreWaveletPatch(const UcharPyramid& codes, std::int16_t quarterTurn,
                               std::int16_t firstColumn, std::int16_t firstRow,
                               std::int16_t columns, std::int16_t rows,
                               const WaveletPairModel& model, std::int32_t* score);

// Tests one patch of the node's angle and quarter turn (window ranges swapped for quarter turns
// 1 and 3); a patch without a window position is no face.
VerifyResult VerifyFacePatch(const std::uint8_t* patch, std::int32_t patchWidth,
                             std::int32_t patchHeight, std::int16_t quarterTurn, std::int16_t angle,
                             const WaveletPairModel& model, std::int32_t* score);

// Verifies every state -1 node of the list (positions still in detection-image units); answers
// the confirmed nodes in the list, or -1 when memory ran short (the node being verified is then
// left rejected).
std::int32_t VerifyFaceNodes(UcharPyramid* const pyramids[3], FaceNode* first,
                             const WaveletPairModel& model);

}  // namespace qoro
