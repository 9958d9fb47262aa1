// The white-balance estimator of a camera frame without usable near-neutral areas. It samples
// the density-coded frame on a grid of at most 9,025 points, takes them to linear light
// through "Awb.dat", applies a coarse pre-balance, and searches in two passes for the
// illuminant whose gray-locus and skin-locus temperatures agree (the frame's faces serving as
// a skin reference when they are trustworthy). The result is three density offsets (codes,
// 512 to one density unit) whose mean is zero.
//
// Single-threaded numeric code; every buffer comes from KernelAlloc and is freed before the
// call returns. A parameter file that fails the check, an image smaller than one grid cell
// or a failed allocation leaves the offsets as the caller set them.
#pragma once

#include <cstdint>

#include "setuprecords/setup_image.h"
#include "whitebalance/awb_model.h"

namespace qoro {

void DscEstimateWhiteBalance(const DscImageRgb16& image, const DscSceneResult& scene,
                             const DscWhiteBalanceModel& params, const FaceRectList& faces,
                             double* red, double* green, double* blue, std::int32_t* status);

struct SampleGrid {
    std::int32_t step;
    std::int32_t columns;
    std::int32_t rows;
    std::int32_t n;
};

// The grid of an image: step max(width, height) / 95 within 1 .. 200, one step more when that
// gives above 9,025 cells. False when the image has no cell or still too many.
bool SampleImageGrid(std::int32_t width, std::int32_t height, SampleGrid* grid);

// Copies the pixel at (row i x step, column j x step) of every cell into samples.codes.
void SampleImage(const DscImageRgb16& image, const WbSamples& samples);

// Linear values (at least 0.000001) and the luma (0 .. 4,095) of every sample.
void LineariseSamples(const AwbView& params, const WbSamples& samples);

enum class SceneChromaticity { kOrdinary = 0, kOneLine = 1, kUniform = 2, kUnfitted = 3 };
SceneChromaticity ClassifySceneChromaticity(const AwbView& params, const WbSamples& samples);

// The signed light-source weight and its parts from the scene's two confidences.
void ComputeLightSourceWeight(const AwbView& params, const DscSceneResult& scene,
                              WbWorkRecord& work);

// The faces the estimator uses: 1 .. 5 as they are, 6 .. 20 as 5, any other count none.
std::int32_t WbUsedFaceCount(std::int32_t count);

// Under a tungsten light (weight 0.2 or more), samples unmarked in a map whose normalised
// colour (all channels at most 1.0) lies near that map's locus become candidates: mark 3, or 4
// on face skin in the gray map.
void MarkTungstenCandidates(const AwbView& params, const WbWorkRecord& work,
                            const WbSamples& samples);

// The channel ratios and weights of the two passes.
struct WbPassResult {
    double redRatio[2] = {1, 1};
    double blueRatio[2] = {1, 1};
    double weight[2] = {0, 0};
    // ((-log10 ratio0 x w0 - log10 ratio1 x w1) / 2) x 512.
    double Offset(const double ratio[2]) const;
};

// After a pass's search: the ratios of the illuminant at the mean of its two temperatures
// (status 2 when the skin is 1,800 K or more above the gray), and the pass weight.
void FinishIlluminantPass(const AwbView& params, WbWorkRecord& work, std::int32_t n, int pass,
                          WbPassResult& out, std::int32_t* status);

double IntegerPower(double x, int k);
// E(lambda) of a blackbody at temperature kelvin, lambda = 400 .. 700 nm in 31 steps.
void PlanckSpectrum(double kelvin, double spectrum[31]);
// Divides the spectrum by its green response (unchanged when that is 0).
void NormaliseSpectrum(const AwbView& params, double spectrum[31]);

}  // namespace qoro
