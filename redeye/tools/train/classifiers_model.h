// The boosted classifiers of the red-eye detection (kinds 0 to 3 of the classifiers file):
// 13 x 13 windows of the four-plane feature image around rendered red and gold pupils against
// windows of rendered faces away from the pupil, black pupils and backgrounds, and with real
// data also around flash pupils rendered into real training faces against windows of those
// pictures away from the pupils, face-free crops and drawn red things.
//
// Every weak learner's bin is the code that the detector's own evaluator computes (kind 0 the
// pixel evaluator, kinds 1 and 3 the block evaluator, kind 2 the radial one), read back through
// a one-feature classifier with an identity table. Tables are the smoothed log ratio of the
// weighted positive and negative bin histograms (Real AdaBoost), rounded to int16 with one scale
// per kind; after each feature a rejection threshold keeps 99.5 % of the positives the kind
// started with. Kind 0's first seven rows and kind 2's three rows keep their given feature and
// threshold; only their tables are trained. Kinds 1 and 2 learn on what the kinds before them
// let through, kind 3 (the eye classifier of the rotated patches) on its own, with near misses
// beside the pupil among its negatives. Negatives are mined afresh with the partial classifier
// when few are left. Kind 4 is not written here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "models/model_file.h"
#include "pictures/red_eye_pictures.h"
#include "train/train_tool.h"

namespace irisweep::train {

inline constexpr const char* kClassifiersFileName = "irisweep-classifiers.qelm";
constexpr std::int32_t kClassifierBins = 64;

struct TrainedClassifier {
    std::vector<std::array<std::int16_t, 10>> features;  // the records the evaluators read
    std::vector<std::array<std::int16_t, kClassifierBins>> luts;
};

// Kinds 0 to 3 in the loader's names and counts, each filled up to its count with rows that
// change nothing (zero table, lowest threshold); false in *error when one is too long.
std::optional<std::vector<ModelTableSource>> BuildClassifierTables(
    const std::array<TrainedClassifier, 4>& kinds, std::string* error);

// A picture of the real data folder as RGB: binary grey PGM, JPEG or PNG (empty with *error when
// it cannot be read).
pictures::RgbImage ReadDataPicture(const std::filesystem::path& file, std::string* error);

// The whole run of --model classifiers; with options.realData (a full run) real flash pupils
// join the positives and windows of real pictures the negatives.
int TrainClassifiers(const TrainOptions& options, std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
