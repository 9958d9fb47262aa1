// qel-train-detectors: trains one detector model a run from rendered faces (or a site's
// labelled photographs) and negatives, writes it in the model container into the output
// folder, reads it back through the detector's own loader, and reports held-out rates on
// standard output and in the folder's REPORT.md.
//
//   qel-train-detectors --model NAME --seed N --out DIR [--quick] [--threads N]
//                       [--positives DIR --labels FILE] [--compare DIR]
//   qel-train-detectors --model kind4 --pair-model FILE --out DIR
//   qel-train-detectors --model faces-b --rethreshold FILE [--trained-raise N] --out DIR
//   qel-train-detectors --model faces-b --rescale FILE --factor N --out DIR
//
// A seed gives the same bytes. --quick trains tiny models for tests. With --positives and
// --labels the faces are the labelled ones (JPEG or PNG pictures in DIR, each face cut upright
// from its eye points, every fifth held out) instead of rendered ones. Results: 0 trained and
// read back, 1 a failure of the run (named on standard error), 2 bad arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>
#include <string>

namespace irisweep::train {

struct TrainOptions {
    std::string model;
    std::uint64_t seed = 1;
    std::filesystem::path out;
    bool quick = false;
    bool help = false;
    std::filesystem::path positives;
    std::filesystem::path labels;
    std::filesystem::path pairModel;  // --model kind4: the engine pair model to copy
    // faces-b and faces-a: a folder whose set B (or A) is measured beside the new one, on the
    // same held-out faces and windows.
    std::filesystem::path compare;
    // Real faces, non-faces and face-free photos (see real_faces.h); full runs only, none when
    // empty.
    std::filesystem::path realData;
    // Each real crop placed by its own marked eyes rather than by the mean crop's geometry.
    bool markedEyes = false;
    unsigned threads = 1;  // the training threads (the bytes do not depend on them)
    // faces-b and faces-a: a trained file whose thresholds are set anew, instead of a training,
    // after taking off the raise its last verification thresholds were written with.
    std::filesystem::path rethreshold;
    std::int32_t trainedRaise = 0;
    // faces-b: a trained file whose scores are multiplied by scoreFactor (RescaleFaceSetB),
    // instead of a training.
    std::filesystem::path rescale;
    std::int32_t scoreFactor = 0;
};

// The seed mixed into a re-thresholding's report faces, apart from the threshold step's own.
inline constexpr std::uint64_t kRethresholdSeed = 0x5245'5448'52ull;

// The arguments after the program name; false with a one-line reason.
bool ParseTrainOptions(std::span<const std::string> args, TrainOptions* options,
                       std::string* error);

void PrintTrainUsage(std::ostream& out);

int RunTrainer(const TrainOptions& options, std::ostream& out, std::ostream& err);

// The whole program over its arguments.
int TrainDetectorsMain(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace irisweep::train
