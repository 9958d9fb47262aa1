// Pupil mask extraction: where in an eye window the red pupil is (a labelled mask and the boxes
// of its candidate regions), the mean working-space colour of the masked pixels, and the growth
// of the binarised mask into the still clearly red rim around it.
//
// The eye window is an interleaved R, G, B EyeImage (rows 3 x width bytes apart; only data,
// width and height are read); the mask an EyePlane of the window's size whose data the caller
// allocated. All work memory lives only during a call.
//
// Results of ExtractPupilMask: 0 with the mask filled, or 0 with *boxCount 0 and the mask
// untouched when no red region was found (nothing scored red, the scoring scratch could not be
// had, or the labelling met 255 regions or more); otherwise 1 (a work plane or the result
// table could not be had), 1015 (no room for the smoothing rows), 49 (no region table in the
// cleaner), 51 (the labelling ran out of memory) or 65 (no renumbering table).
#pragma once

#include <cstdint>

#include "correct/correct_error.h"
#include "correct/eye_records.h"
#include "correct/mask_toolkit.h"

namespace irisweep {

// Who asks: the one-eye correction thresholds the redness by rank, the both-eye correction
// weights it by the distance from the window centre.
enum PupilMode : std::int8_t { kPupilThresholded = 1, kPupilWeighted = 2 };

constexpr std::int32_t kMaxPupilBoxes = 32;

// The mask holds 0 and the regions 1..n (numbered as RenumberRegions does), mask->width and
// height are set to the window's, and boxes[i] = (minX, minY, maxX, maxY) of region i + 1 for
// the first min(n, 32) regions, their number in *boxCount.
std::int32_t ExtractPupilMask(std::int8_t mode, EyeImage window, EyePlane* mask,
                              std::int32_t boxes[][4], std::int32_t* boxCount);

// The extraction's stages, each on width x height planes: a the label plane, b the binary
// plane, c four planes (the smoothed window, later the two masks P = c and Q = c + width x
// height), d the three-plane work set (four planes of room).
// MakeRednessMask then CleanRedRegions; the first non-zero result.
std::int32_t MakeRedRegions(std::int8_t mode, std::uint8_t* a, std::uint8_t* b, std::uint8_t* c,
                            std::uint8_t* d, const std::uint8_t* window, std::int32_t width,
                            std::int32_t height);
// Smooths the window into c, scores it into a and marks b where a is non-zero. 0;
// kPupilNoRegion (-1) when no pixel scored; kPupilNoSmoothingRows (999) without room for the
// smoothing rows; a scoring failure with kMarkScoring (80) ORed in.
std::int32_t MakeRednessMask(std::int8_t mode, std::uint8_t* b, std::uint8_t* c, std::uint8_t* a,
                             const std::uint8_t* window, std::int32_t width, std::int32_t height);
// A pixel's red-eye likelihood 0..250 from the redness table, in the working colour space.
std::uint8_t RednessScore(const std::uint8_t* rgb);
// Scores every pixel, then, walking the levels down from 255, cuts at the first level whose
// running count exceeds trunc(78 n / 100) of the n pixels: 255 at or above the cut, else 0. A
// window without red becomes all 255. Returns 0.
std::int32_t GetThresholdedRedness(std::uint8_t* score, const std::uint8_t* smoothed,
                                   std::int32_t width, std::int32_t height);
// score x a weight that falls from 1 near the centre to 0 at a quarter of the diagonal; the
// values below the level of the reddest 5 % are cleared, and so are the weak ones (below 120)
// farther than 0.12 half-diagonals from the centre. The distance tables live in scratch when it
// is large enough; -1 when they cannot be had. Returns 0.
std::int32_t GetWeightedRedness(std::uint8_t* score, const std::uint8_t* smoothed,
                                std::uint8_t* scratch, std::int32_t width, std::int32_t height);
// From the binary score b to the cleaner's output a (255 background, 0..254 a region): keeps
// the central region, fills and closes it, splits it into round cores, drops border regions and
// wrong shapes. 0, 1 without a region table, or the labelling's 3 or -1.
std::int32_t CleanRedRegions(std::uint8_t* a, std::uint8_t* b, std::uint8_t* c, std::uint8_t* d,
                             std::int32_t width, std::int32_t height);
// Writes region `region` of labels into out as one or more round cores numbered from
// *nextLabel (at most maxSplits splits; what remains of the region is not written). Labels
// above 254 are never written. w, s, t: work planes of width x height. Returns 0 or the
// labelling's error.
std::int32_t SplitRegionCores(std::uint8_t* labels, std::int32_t width, std::int32_t height,
                              std::uint8_t* out, std::int32_t* nextLabel, std::int32_t minCore,
                              std::int32_t maxSplits, std::uint8_t* w, std::uint8_t* s,
                              std::uint8_t* t, std::int32_t region,
                              std::int32_t histogram[kRegionEntries]);
// Copies the renumbered labels into the mask and the first boxes out of the table.
void StoreRegionResult(const RegionBoxTable* table, const std::uint8_t* labels, std::int32_t width,
                       std::int32_t height, EyePlane* mask, std::int32_t boxes[][4],
                       std::int32_t* boxCount);

// edit->eyeColor = the mean tone-curve R, G, B of the window pixels under a non-zero mask
// byte, 128 each when none is. Returns 0.
std::int32_t GetMaskColorMean(const EyeImage* window, const EyePlane* mask, EyeEditRecord* edit);
// Grows the mask outward from the first mask pixel of every interior row (to the left, then to
// the right) and column (upwards, then downwards), one pixel at a time while the next pixel is
// still red enough, each new pixel weighing a falling share of the one before it. The reach
// follows the mask's size (n = trunc(sqrt(maskCount / 3.14)), kept within 2..100) plus margin.
// Returns 0.
std::int32_t ExpandMaskByRedness(const EyeImage* window, EyePlane* mask, const EyeEditRecord* edit,
                                 std::int32_t margin);
// Whether the growth may take the pixel: 0 with *percent (the share of the current weight it
// receives) and *step advanced, or -1 when it is not redder than green and blue, its share is
// below 50 % or the line has used up its n / 2 + margin steps.
std::int32_t GetRednessStep(const std::uint8_t* pixel, std::int32_t* percent, std::int32_t* step,
                            std::int32_t n, std::int32_t margin);

}  // namespace irisweep
