/*
 * Decides which unverified hypotheses are faces by scoring small patches cut from the pyramid
 * levels. VerifyFaceNodes maps a node's centre back to its level and picks the levels to try,
 * TryLevel cuts the patch into one reused buffer, and VerifyFacePatch straightens it if tilted and
 * scores it, if need be twice. The three-way result steers the loops: NotFace leads to the next
 * attempt, Face settles the node, and Failed ends the whole run. The only shared state is the pair
 * of tilt maps, which must be filled before a tilted patch is straightened.
 */
#include "face/face_verify.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "face/wavelet_cascade.h"
#include "kernel/ops/kernel_memory.h"

namespace qoro {

namespace {

constexpr std::uint8_t kPatchLift[256] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,  65,  69,  73,
    77,  81,  83,  85,  87,  89,  91,  93,  95,  97,  99,  101, 103, 105, 107, 109, 111, 113, 115,
    117, 119, 121, 123, 124, 126, 127, 128, 130, 131, 132, 134, 135, 136, 138, 139, 140, 142, 143,
    144, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163,
    164, 165, 166, 167, 169, 169, 170, 171, 171, 173, 173, 174, 175, 176, 177, 177, 178, 179, 180,
    181, 181, 182, 183, 184, 185, 185, 186, 187, 187, 188, 189, 189, 190, 191, 191, 192, 193, 194,
    194, 195, 195, 196, 197, 198, 198, 199, 199, 200, 200, 201, 202, 202, 203, 203, 204, 205, 205,
    206, 206, 207, 207, 208, 209, 209, 210, 210, 210, 211, 212, 212, 213, 213, 214, 214, 214, 215,
    216, 216, 217, 217, 218, 218, 218, 219, 220, 220, 220, 221, 221, 221, 222, 223, 223, 224, 224,
    224, 225, 225, 225, 226, 227, 227, 228, 228, 228, 228, 229, 230, 230, 230, 231, 231, 231, 232,
    232, 232, 233, 234, 234, 234, 235, 235, 235, 236, 236, 236, 237, 237, 238, 238, 238, 239, 239,
    239, 240, 241, 241, 241, 241, 242, 242, 242, 243, 243, 243, 243, 244, 244, 245, 245, 245, 245,
    246, 246, 246, 247, 247, 248, 248, 248, 248, 249, 249, 249, 249, 250, 250, 250, 251, 251, 252,
    252, 252, 252, 253, 253, 253, 254, 254, 255,
};

constexpr int kUprightSide = 44;
constexpr int kTiltedSide = 57;
constexpr int kWindow = 32;
// Matches the level fields 1..3 that IsValidWaveletPoint admits, which name code images 2..0.
constexpr int kWaveletLevels = 3;

struct TiltOffset {
    std::int32_t dx, dy;
};
constexpr int kTiltMapSide = 60;  // offsets -30 .. 29
TiltOffset g_tiltMinus[kTiltMapSide][kTiltMapSide];
TiltOffset g_tiltPlus[kTiltMapSide][kTiltMapSide];
std::once_flag g_tiltOnce;

// Tabulates a turn by 30 degrees (cosine 0.866, sine 0.5) either way, from an offset in the
// upright patch to the offset in the tilted patch it is read from; going backwards like this
// leaves no output pixel unfilled. The casts cut toward zero after 0.5 is added: r = 0, c = 10 in
// g_tiltMinus gives dx 9.16 -> 9 and dy -4.5 -> -4.
void BuildTiltMaps() {
    for (int r = -30; r < 30; ++r) {
        for (int c = -30; c < 30; ++c) {
            g_tiltMinus[r + 30][c + 30] = {static_cast<std::int32_t>(0.866 * c + 0.5 * r + 0.5),
                                           static_cast<std::int32_t>(0.866 * r - 0.5 * c + 0.5)};
            g_tiltPlus[r + 30][c + 30] = {static_cast<std::int32_t>(0.866 * c - 0.5 * r + 0.5),
                                          static_cast<std::int32_t>(0.5 * c + 0.866 * r + 0.5)};
        }
    }
}

enum class Tilt { None, Minus, Plus };

// Recovers the tilt from quarterTurn x 90 + tilt, as a node stores no separate tilt: turn 1 with
// tilt -30 gives 60, which is Minus. Multiples of 90 need no straightening.
Tilt TiltOfAngle(std::int16_t angle) {
    switch (angle) {
        case 30:
        case 120:
        case 210:
        case 300:
            return Tilt::Plus;
        case -30:
        case 60:
        case 150:
        case 240:
            return Tilt::Minus;
        default:
            return Tilt::None;
    }
}

// The upright 44 x 44 copy of a tilted patch.
void StraightenPatch(const std::uint8_t* patch, int pw, int ph, Tilt tilt, std::uint8_t* out) {
    // InitTiltMaps must have run: maps still at zero would fill the whole output with the patch's
    // centre pixel.
    const auto& map = tilt == Tilt::Plus ? g_tiltPlus : g_tiltMinus;
    const int lastColumn = std::min(kUprightSide - 1, pw - 1);
    const int lastRow = std::min(kUprightSide - 1, ph - 1);
    for (int r = -22; r < 22; ++r) {
        for (int c = -22; c < 22; ++c) {
            const TiltOffset d = map[r + 30][c + 30];
            const int column = std::clamp(pw / 2 + d.dx, 0, lastColumn);
            const int row = std::clamp(ph / 2 + d.dy, 0, lastRow);
            out[(r + 22) * kUprightSide + c + 22] = patch[row * pw + column];
        }
    }
}

// The wavelet code image of the patch scored over its windows.
VerifyResult ScorePatch(const std::uint8_t* patch, int width, int height, std::int16_t quarterTurn,
                        int columns, int rows, const WaveletPairModel& model, std::int32_t* score) {
    UcharPyramid* codes = WaveletImage(patch, width, height, kWaveletLevels);
    if (!codes) return VerifyResult::Failed;
    const VerifyResult result =
        ScoreWaveletPatch(*codes, quarterTurn, 0, 0, static_cast<std::int16_t>(columns),
                          static_cast<std::int16_t>(rows), model, score);
    FreeUcharPyramid(codes);
    return result;
}

}  // namespace

void InitTiltMaps() {
    std::call_once(g_tiltOnce, BuildTiltMaps);
}

std::span<const std::uint8_t, 256> PatchLiftTable() {
    return std::span<const std::uint8_t, 256>(kPatchLift);
}

void CopyPatchClamped(const std::uint8_t* level, std::int32_t width, std::int32_t height,
                      std::uint8_t* patch, std::int32_t left, std::int32_t top,
                      std::int32_t* patchWidth, std::int32_t* patchHeight) {
    // The near and far edges act differently: a left of -5 becomes 0 and the patch keeps its full
    // width, so it slides inwards, while left 70 with width 44 in a level 100 wide is cut to 99 -
    // 70 = 29.
    left = std::max(left, 0);
    top = std::max(top, 0);
    if (left + *patchWidth > width - 1) *patchWidth = width - 1 - left;
    if (top + *patchHeight > height - 1) *patchHeight = height - 1 - top;
    // A window starting beyond the far edge ends up with a negative size, so callers must check
    // the returned sizes before using the patch.
    if (*patchWidth <= 0 || *patchHeight <= 0) return;
    for (int r = 0; r < *patchHeight; ++r)
        std::copy_n(level + static_cast<std::ptrdiff_t>(top + r) * width + left, *patchWidth,
                    patch + static_cast<std::ptrdiff_t>(r) * *patchWidth);
}

VerifyResult ScoreWaveletPatch(const UcharPyramid& codes, std::int16_t quarterTurn,
                               std::int16_t firstColumn, std::int16_t firstRow,
                               std::int16_t columns, std::int16_t rows,
                               const WaveletPairModel& model, std::int32_t* score) {
    *score = 0;
    // Each factor is raised to 0 separately; otherwise -2 x -3 would ask for 6 entries that the
    // loops below never fill.
    const std::int32_t count =
        std::max(0, static_cast<int>(columns)) * std::max(0, static_cast<int>(rows));
    FaceCandidateList* list = CreateFaceCandidateList(count);
    if (!list) {
        std::fputs("Error in DetectFaces: malloc error.\n", stderr);
        return VerifyResult::Failed;
    }
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            list->x[list->count] = static_cast<std::int16_t>(firstColumn + i);
            list->y[list->count] = static_cast<std::int16_t>(firstRow + j);
            list->score[list->count++] = 0;
        }
    }
    const bool ok = ApplyFaceHistogram_WithRot90(list, 0, codes, 0, quarterTurn, model);
    // Starting from 0 makes an empty list or one with only negative scores end as NotFace.
    std::int32_t best = 0;
    for (std::int32_t w = 0; w < list->count; ++w)
        best = std::max<std::int32_t>(best, list->score[w]);
    FreeFaceCandidateList(list);
    if (!ok) return VerifyResult::Failed;
    if (best <= 0) return VerifyResult::NotFace;
    *score = best;
    return VerifyResult::Face;
}

VerifyResult VerifyFacePatch(const std::uint8_t* patch, std::int32_t patchWidth,
                             std::int32_t patchHeight, std::int16_t quarterTurn, std::int16_t angle,
                             const WaveletPairModel& model, std::int32_t* score) {
    InitTiltMaps();
    std::uint8_t upright[kUprightSide * kUprightSide];
    const Tilt tilt = TiltOfAngle(angle);
    if (tilt != Tilt::None) {
        StraightenPatch(patch, patchWidth, patchHeight, tilt, upright);
        // From here on the straightened copy stands in for the input, so the second try with
        // lifted shadows works on it too.
        patch = upright;
        patchWidth = patchHeight = kUprightSide;
    }
    const bool sideways = quarterTurn == 1 || quarterTurn == 3;
    // A side of 44 gives 12 window starts, 0 to 11; a side of 32 gives none and ends as NotFace.
    const int columns = (sideways ? patchHeight : patchWidth) - kWindow;
    const int rows = (sideways ? patchWidth : patchHeight) - kWindow;
    if (columns <= 0 || rows <= 0) return VerifyResult::NotFace;
    VerifyResult result =
        ScorePatch(patch, patchWidth, patchHeight, quarterTurn, columns, rows, model, score);
    // Failed must leave here as well as Face, so that only a real rejection earns the second try.
    if (result != VerifyResult::NotFace) return result;
    // A patch that fails is tried once more with its shadows lifted.
    const std::size_t bytes = static_cast<std::size_t>(patchWidth) * patchHeight;
    auto* lifted = static_cast<std::uint8_t*>(KernelAlloc(bytes));
    if (!lifted) return VerifyResult::Failed;
    // Written to a separate block because the caller's patch is read-only.
    for (std::size_t i = 0; i < bytes; ++i) lifted[i] = kPatchLift[patch[i]];
    result = ScorePatch(lifted, patchWidth, patchHeight, quarterTurn, columns, rows, model, score);
    KernelFree(lifted);
    return result;
}

namespace {

struct LevelAt {
    int pyramid, level;
};

// Cuts the node's patch from one level image and tests it; centre (cx, cy) is in the node's own
// level image of width w x h and moves proportionally.
VerifyResult TryLevel(UcharPyramid* const pyramids[3], const FaceNode& node, LevelAt at, int cx,
                      int cy, int w, int h, int side, std::uint8_t* patch,
                      const WaveletPairModel& model, std::int32_t* score) {
    const UcharImage& image = *pyramids[at.pyramid]->levels[at.level];
    // Keeps the relative position: column 100 of a level 200 wide becomes 80 in one 160 wide. The
    // product is formed in 64 bits before dividing.
    const int x = static_cast<int>(static_cast<std::int64_t>(image.width) * cx / w);
    const int y = static_cast<int>(static_cast<std::int64_t>(image.height) * cy / h);
    std::int32_t pw = side, ph = side;
    CopyPatchClamped(image.pixels, image.width, image.height, patch, x - side / 2, y - side / 2,
                     &pw, &ph);
    // Also catches the sizes of 0 or less for which CopyPatchClamped left the buffer unwritten.
    if (pw <= kWindow || ph <= kWindow) return VerifyResult::NotFace;
    return VerifyFacePatch(patch, pw, ph, node.quarterTurn, node.angle, model, score);
}

}  // namespace

std::int32_t VerifyFaceNodes(UcharPyramid* const pyramids[3], FaceNode* first,
                             const WaveletPairModel& model) {
    // Sized for the larger, tilted patch, so one block serves each attempt on each node.
    auto* patch = static_cast<std::uint8_t*>(KernelAlloc(kTiltedSide * kTiltedSide));
    if (!patch) return -1;
    std::int32_t count = 0;
    bool failed = false;
    for (FaceNode* n = first; n && n->next && !failed; n = n->next) {
        // Nodes decided earlier keep their state, but confirmed ones still enter the total.
        if (n->state != kFaceUnverified) {
            count += n->state == kFaceConfirmed;
            continue;
        }
        // Rejected until an attempt says Face, so running out of attempts needs no further step.
        n->state = kFaceRejected;
        const int side = n->angle % 90 == 0 ? kUprightSide : kTiltedSide;
        // Undoes the scaling of AppendFaceCandidates: x16 = 840 at scale 512 gives 26880 / 1024 =
        // 26, which is corner 10 plus half a window.
        const int cx = static_cast<int>((static_cast<std::int64_t>(n->x16) * n->scale / 16) / 1024);
        const int cy = static_cast<int>((static_cast<std::int64_t>(n->y16) * n->scale / 16) / 1024);
        const UcharImage& own = *pyramids[n->pyramid]->levels[n->level];
        // The three pyramids interleave, so a scale step changes the pyramid and wraps into the
        // neighbouring level. A node at pyramid 2, level 1 tries (2, 1), (0, 2) and (1, 1); one at
        // pyramid 0, level 1 tries (0, 1), (1, 1) and (2, 0).
        LevelAt attempts[3] = {
            {n->pyramid, n->level},
            n->pyramid == 2 ? LevelAt{0, n->level + 1} : LevelAt{n->pyramid + 1, n->level},
            n->pyramid == 0 ? LevelAt{2, n->level - 1} : LevelAt{n->pyramid - 1, n->level}};
        for (const LevelAt& at : attempts) {
            // A step past either end of the scales is skipped, such as level -1 for the finer
            // neighbour of pyramid 0, level 0.
            if (at.level < 0 || at.level >= pyramids[at.pyramid]->count) continue;
            std::int32_t score = 0;
            const VerifyResult r = TryLevel(pyramids, *n, at, cx, cy, own.width, own.height, side,
                                            patch, model, &score);
            // The break leaves only the attempts; the flag then stops the node loop, so later
            // nodes stay unverified and the patch is still freed below.
            if (r == VerifyResult::Failed) {
                failed = true;
                break;
            }
            if (r == VerifyResult::NotFace) continue;
            n->state = kFaceConfirmed;
            n->score = static_cast<std::int16_t>(score);
            ++count;
            break;
        }
    }
    KernelFree(patch);
    return failed ? -1 : count;
}

}  // namespace qoro
