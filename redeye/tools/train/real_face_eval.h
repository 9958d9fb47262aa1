// The real-face evaluation: held-out real face crops enlarged and pasted into tiles over grey
// noise and over grey cuts of real photos, tiles without faces, face-free real photos cut to
// 640 x 480 and a real portrait; every detector run on them as its caller runs it, with the
// score threshold that leaves at most one false face per 20 face-free photos and with the
// detector's own, printed as one markdown table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "train/eval_measures.h"
#include "train/wallpapers.h"

namespace irisweep::train {

// The real face crops (face-NN.pgm of the face folder) that no model trains on: the held-out
// check of the evaluation and of the model report. The non-face crops of the same numbers are
// held out alike.
inline constexpr std::int32_t kHeldOutRealFaces[] = {45, 46, 47, 48, 49, 50, 51, 52,
                                                     53, 54, 55, 56, 57, 58, 59};
bool IsHeldOutRealFace(std::int32_t number);

// The face of the portrait astronaut.png (512 x 512), marked by hand: eyebrows to chin, cheek
// to cheek.
inline constexpr EvalBox kAstronautFace{176, 88, 96, 96, 0};

// The sides the held-out faces are enlarged to, and the tiles they are pasted into.
inline constexpr std::int32_t kEvalFaceSides[] = {50, 75};
inline constexpr std::int32_t kEvalTileSide = 160;
inline constexpr std::int32_t kEvalPhotoWidth = 640, kEvalPhotoHeight = 480;
inline constexpr std::int32_t kEvalPhotoCuts = 20;

struct EvalPaths {
    std::filesystem::path faces;     // holds lfw-faces/ and lfw-nonfaces/
    std::filesystem::path photos;    // face-free photos (JPEG or PNG)
    std::filesystem::path portrait;  // astronaut.png
    // The face-free photos by name; when set, they replace the folder.
    std::vector<std::filesystem::path> photoFiles = {};
};

// A picture in RGB (what the engine's finders take) and in grey (what the red-eye detection's
// scans take), with its true faces.
struct EvalPicture {
    Picture rgb, grey;
    std::vector<EvalBox> faces;
    std::int32_t faceSide = 0;  // the pasted face's side; 0 without one
};

struct EvalInputs {
    std::vector<EvalPicture> faceTiles, nonFaceTiles, photos;
    EvalPicture portrait;
};

// A binary 8-bit PGM (P5, maxval 255); empty with the reason in *error otherwise.
Picture ReadPgm(const std::filesystem::path& path, std::string* error);

// The region (x, y, width, height) of a picture, mirrored left to right when asked, resampled
// to width x height pixels: bilinear, averaged over a grid of samples as fine as the source when
// shrinking.
Picture ResampleRegion(const Picture& picture, double x, double y, double width, double height,
                       std::int32_t outWidth, std::int32_t outHeight, bool mirror = false);

// `cuts` 640 x 480 cuts of the colour photos in turn, each at a seeded scale (covering the cut
// to half as much again), place and mirror.
std::vector<Picture> CutPhotos(const std::vector<Picture>& photos, std::int32_t cuts,
                               render::RenderRandom& rng);

// Builds the inputs from the seed: per held-out face and non-face crop, both sides over noise
// and over photo cuts, twice each; 20 bare noise and 20 bare photo tiles; kEvalPhotoCuts cuts of
// the photos in turn at seeded scales, places and mirrors. False with the reason.
bool BuildEvalInputs(const EvalPaths& paths, std::uint64_t seed, EvalInputs* inputs,
                     std::string* error);

// A colour picture with its grey copy, as the detectors take it.
EvalPicture EvalPictureOf(Picture rgb);

// A detector as its caller runs it over one picture, its boxes in pixels of the picture.
struct EvalDetector {
    std::string name;
    std::function<std::vector<EvalBox>(const EvalPicture&)> run;
    // The score the detector keeps a box at as shipped (minus infinity: every box it reports).
    double shippedThreshold;
};

// Sets B and A over 58 x 58 crops cut from a pyramid of the picture as the red-eye detection cuts
// its windows (every face side from 32 pixels up, a quarter octave apart), the engine's FindFaces
// (camera order, no mask) and DscFindFaces (the camera path: 12-bit samples, skin mask).
std::vector<EvalDetector> ShippedDetectors();

// The red-eye detection's scan windows over a grey picture: the crop detector's boxes (in pixels
// of the crop) from every crop of every pyramid level, in pixels of the picture, overlaps
// suppressed.
std::vector<EvalBox> ScanRoadCrops(
    const Picture& grey,
    const std::function<std::vector<EvalBox>(const std::vector<std::uint8_t>&)>& cropBoxes);

struct EvalCounts {
    std::int32_t found = 0;
    std::vector<std::int32_t> foundBySide;  // as kEvalFaceSides
    std::int32_t nonFaceTilesWithBox = 0;
    std::int32_t falseBoxesOnPhotos = 0, photosWithBox = 0;
    double portraitIoU = 0;
};

struct EvalRow {
    std::string name;
    double threshold = 0;  // the chosen one
    EvalCounts chosen, shipped;
};

// Runs one detector on every input (a line on progress every 40 pictures) and measures it.
EvalRow EvaluateDetector(const EvalDetector& detector, const EvalInputs& inputs,
                         std::ostream& progress);

// The counts at a threshold over the boxes of every input (in the order of EvalInputs).
struct EvalBoxes {
    std::vector<std::vector<EvalBox>> faceTiles, nonFaceTiles, photos;
    std::vector<EvalBox> portrait;
};
EvalCounts CountAt(const EvalInputs& inputs, const EvalBoxes& boxes, double threshold);

void PrintEvalTable(const EvalInputs& inputs, const std::vector<EvalRow>& rows, std::ostream& out);

}  // namespace irisweep::train
