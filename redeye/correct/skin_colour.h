// Skin statistics and the colour transform of a pupil. The face around an eye is measured in
// the working colour space (tone-curve histograms of a window, their dark points and means);
// from the scene, the skin and the pupil's mean colour follows a 3 x 3 matrix that keeps the
// pupil's luminance and turns its colour towards the skin's hue at a tenth of the weakest chroma
// involved, and an offset that darkens it towards the dark level of scene and skin.
#pragma once

#include <cstdint>

#include "correct/eye_records.h"
#include "irisweep/redeye_records.h"

namespace irisweep {

struct EyeWindow;

// Packs a window corner as the steps take it: row in the low 16 bits, column in the high 16.
inline std::uint32_t PackCorner(std::int32_t row, std::int32_t column) {
    return (static_cast<std::uint32_t>(row) & 0xFFFFu) |
           ((static_cast<std::uint32_t>(column) & 0xFFFFu) << 16);
}

// The first bin of a 256-bin histogram whose running count exceeds t, or -1: the dark-point
// walk of the skin (t = 1 % of the pixels) and of the scene (3 %).
template <typename Count>
int FirstBinPast(const Count bins[256], std::int64_t t) {
    std::int64_t running = 0;
    for (int v = 0; v < 256; ++v) {
        running += bins[v];
        if (running > t) return v;
    }
    return -1;
}

// Clears hist and count, then counts the source pixels of rows top .. bottom - 1 and columns
// left .. right - 1 (the bottom row and right column of the corners are left out) into the
// R, G, B histograms. Interleaved rows are 3 x width bytes apart (blue-first pixels count byte
// 0 into B and byte 2 into R); planar sources count plane 0, 1, 2 into R, G, B whatever the
// colour order, per sample, and divide the count by 3 at the end. Returns 0.
std::int32_t BuildWindowHistogram(const CorrectImageInfo* src, std::uint32_t topLeft,
                                  std::uint32_t bottomRight, std::int32_t hist[3][256],
                                  std::int32_t* count);
// dark[c] = tone curve c at the first bin whose running count exceeds count / 100 (left as it
// was when none does); mean[c] = the integer mean of the tone-curve values, 128.0 when count is
// 0. Returns 0.
std::int32_t GetAllSkinInfo(const std::int32_t hist[3][256], std::int32_t count, SkinInfo* out);
// The same dark-point walk over an eye window's histogram: a dark value can only fall; the
// means are left alone. Returns 0.
std::int32_t GetEyeSkinInfo(const std::int32_t hist[3][256], std::int32_t count, SkinInfo* inOut);
// Writes edit->matrix and edit->offset from the scene, the skin and edit->eyeColor, and the
// pupil colour in luminance/colour-difference form into eyeYcc. Returns 0.
std::int32_t ColorAdjust(const SceneCharInfo* scene, const SkinInfo* skin, double eyeYcc[3],
                         EyeEditRecord* edit, std::int32_t margin);
// Clears the mask of a red-eye plan whose masked pixels are not a pupil but skin or the
// skin-toned rim of an eye: a red pupil's mean colour (edit->eyeColor) scores redder on the
// redness table than the skin's mean colour, and such a plan would only shift the skin's colour.
// Gold plans (goldFlag 1) are kept. True when the mask was cleared.
bool ClearPlanOfSkin(const SkinInfo* skin, EyeEditRecord* edit);

// The skin statistics in the window's R, G, B order. BuildWindowHistogram counts the planes of
// a planar source as R, G, B whatever its colour order, and the colour transform is planned on
// those statistics; the eye windows are cut in R, G, B order, so comparing their pixels with the
// skin takes a planar blue-first source's skin with red and blue swapped back.
SkinInfo SkinInWindowOrder(const CorrectImageInfo* src, const SkinInfo& skin);

// Leaves out of a pupil's plan (a touched pupil's, and each eye of a face's pair) the window pixels
// that are no more like a pupil than the skin about the eye, and gives the pixels it keeps the full
// weight: the pupil extraction's growth through the skin and the redness stretch of the mask give
// the lids and the skin around a pupil weights of a quarter to three quarters, which darken the
// skin about the eye, and leave the pupil's rim at half weight, which keeps half its colour. The
// pupil's colour is the mean over `pupil` (window pixels, inclusive). A pupil that scores clearly
// redder on the redness table than the skin's mean colour, or redder and less yellow than it (in a
// plan not judged gold), keeps the pixels a quarter of the way from the skin's redness to its own
// or beyond: in a warmly lit face the lids score as red as the skin or redder. A gold or pale
// pupil's own pixels score no redder than skin, but a gold pupil is yellow and bright: one clearly
// yellower than the skin (its weaker of red and green above its blue), in a gold plan or not, keeps
// the pixels a third of the way from the skin's yellow to its own or beyond. In a warmly lit face
// the skin reads yellow too: a plan judged gold is trimmed so whenever its pupil's middle passes
// the cut, which stays at least a third of that clear lead above the skin, and is cleared whole
// when its pupil is no yellower than the skin and not clearly redder (a lid or the skin beside the
// eye that took the pair's gold judgement). The planned pixels one pixel beside those kept keep
// their planned weight (the pupil's soft edge), and nothing stays farther from the centre of the
// full-weight pixels than the radius of a disc of their area and 2 px (lids and skin that pass the
// cut beside the pupil). Other plans are kept. Returns the number of mask pixels cleared; a trimmed
// plan's maskCount is counted anew.
std::int32_t LeaveSkinOutOfMask(const SkinInfo* skin, const EyeImage* window,
                                const EyeWindow& pupil, EyeEditRecord* edit);

// Plans a trimmed red plan's colour transform again: the transform takes the plan's mean colour
// to the target, and that mean was measured over the pupil as extracted, with the lids, the
// skin and the iris that the trim has since left out; applied to the pupil alone, a transform
// planned on that paler mean keeps more of a deep red pupil's red than it takes to the target.
// edit->eyeColor becomes the mean tone colour of what the mask keeps (the window's pixels under
// a non-zero mask byte), and ColorAdjust writes the matrix, the offset and eyeYcc from it. Gold
// plans (goldFlag 1) are left as they are: their colour is measured on the repainted pupil.
// Returns 0.
std::int32_t ReplanTrimmedColour(const SceneCharInfo* scene, const SkinInfo* skin,
                                 const EyeImage* window, double eyeYcc[3], EyeEditRecord* edit,
                                 std::int32_t margin);

// Moves the two offsets so that both pupils end at the darker of the two luminances they would
// reach. Returns 0.
std::int32_t GetBothDensBalance(EyeEditRecord pair[2], const double eyeYcc[2][3]);

}  // namespace irisweep
