// The image engine's three face models, trained in the engine detector's own arithmetic, and
// classifier kind 4 of the red-eye library, which has the very layout of the engine's pair model.
//
// "face-hist-frontal" (1,006 features) and "face-hist-tilted" (960): the histogram cascade the
// engine slides over its pyramid levels. A sample is a 64 x 64 grey tile with the 32 x 32
// window at (16, 16), made into the engine's own three-level pyramid, and every weak learner's
// bin is the engine's HistFeatureBin. Tables are smoothed log ratios (Real AdaBoost) rounded to
// int8 with one scale; each table is then shifted by a whole number so that the rejection
// threshold stays one fixed value that keeps 99.5 % of the training positives over the whole
// cascade (the running score of a face stays near the detector's node thresholds, 80 after 200
// features and 90 at the end, and a background window falls away). Negatives are windows of
// face-free backgrounds, re-mined with the partial cascade run by the engine.
//
// "face-wavelet-pair" (800 features): the verification cascade over the wavelet code image of a
// 44 x 44 patch; bins are the engine's WaveletFeatureClasses, tables int16. The final table is
// shifted so that a face's best window scores above 0, which is what confirms a hypothesis.
//
// "kind4": copies a trained pair model (--pair-model FILE) into the classifiers file
// "irisweep-classifiers.qelm" of --out as "kind4.features" (count x 10 int16: the eight point
// fields, then the two thresholds) and "kind4.lut" (count x 256 int16), keeping every other
// table of the file; a missing file is created with kind 4 alone. The values are copied as they
// are: both uses add the same int16 table entries, and the classifier's confidence is that sum
// divided by its normaliser.
#pragma once

#include <ostream>
#include <string>

#include "train/classifiers_model.h"
#include "train/train_tool.h"

namespace irisweep::train {

inline constexpr const char* kKind4ModelName = "kind4";

// True for the three engine model names.
bool IsEngineFaceModel(const std::string& name);

// Trains options.model into options.out (its engine file name), reads it back through the
// engine's loader and reports held-out rates (standard output and options.out/REPORT.md).
int TrainEngineFaceModel(const TrainOptions& options, std::ostream& out, std::ostream& err);

// Writes kind 4 from options.pairModel into options.out/kClassifiersFileName.
int UpdateKind4(const TrainOptions& options, std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
