// The model data of Irisweep's classifiers and face detectors, as read-only views.
//
// The library reads its models once per process, on first use, from the model folder beside it
// (<prefix>/share/qel-station/models/, found from the library's own file):
// "irisweep-classifiers.qelm" (the five boosted classifiers; kind 4 may be left out whole, its
// tables then null), "irisweep-faces-a.qelm" (face model
// set A) and "irisweep-faces-b.qelm" (the frontal set B). Every table's element type and count is
// checked against the sizes below. A file that is missing, damaged or off in one count gives an
// empty model (null classifier tables, a face set without directions) and one line on standard
// error naming the file; the other files are still used.
//
// Table names (QelModelFile): classifiers "kind<k>.features" (int16, count x 10) and
// "kind<k>.lut" (int16, count x bins) for k = 0..4; a face set "first.*" (set A only),
// "direction<dd>.types" (uint8, n), "direction<dd>.records" (uint8, 13 n), "group<g>.thresholds"
// (int16, 2 n), "group<g>.luts" (int8, 128 n), and "verify<dd>.*", "verifygroup<g>.*" alike,
// dd the direction in two digits, g its group of shared thresholds and look-up tables.
//
// Tests and tools install models from memory with SetIrisweepModels; the views must then stay
// valid until the models are replaced.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace irisweep {

// Feature counts, bins and normalisers of the boosted classifiers by kind (4 for any other).
struct ClassifierShape {
    std::int32_t features;
    std::int32_t bins;
    float normaliser;
};
constexpr std::array<ClassifierShape, 5> kClassifierShapes{{
    {1117, 64, 31.086687f},
    {797, 64, 40.067726f},
    {3, 64, 6853.5117f},
    {339, 64, 63.885704f},
    {800, 256, 40.649147f},
}};

struct ClassifierData {
    const std::int16_t* features;  // features x 10
    const std::int16_t* lut;       // features x bins
};

// Tables built in memory do not say where their trained features end: all of them are evaluated.
constexpr std::int32_t kEveryFeature = INT32_MAX;

// One cascade's tables: feature types and 13-byte feature records of its own, thresholds (two a
// feature) and 128-entry look-up tables shared with its group. trainedEnd is one past the last
// feature that can change a score or drop a candidate (TrainedFeatureEnd); the reader sets it.
struct CascadeData {
    const std::uint8_t* types;
    const std::uint8_t* records;
    const std::int16_t* thresholds;
    const std::int8_t* luts;
    std::int32_t trainedEnd = kEveryFeature;
};

// One past the last trained feature of n: the features after it are filling, each of a known
// type (0..3) and level (0..2), with an all-zero look-up table and the lowest threshold (-32768)
// under both selectors. Such a feature adds nothing to a score and drops no candidate, so an
// evaluation may stop before them, provided it still limits the scores to the ceiling that every
// feature applies. Filling between trained features is not counted: only the tail is.
std::int32_t TrainedFeatureEnd(const CascadeData& tables, std::int32_t n);

constexpr int kMaxFaceDirections = 60;

struct FaceModelData {
    bool present;  // false: the set has no directions
    CascadeData first;
    std::array<CascadeData, kMaxFaceDirections> direction;
    std::array<CascadeData, kMaxFaceDirections> verify;
};

// The shape of a face model set: per direction its feature counts and its group.
struct FaceSetShape {
    int directions;
    int groups;
    int firstFeatures;  // 0: no first stage
    std::array<std::int32_t, kMaxFaceDirections> features;
    std::array<std::int32_t, kMaxFaceDirections> verifyFeatures;
    std::array<std::int32_t, kMaxFaceDirections> group;
};

const FaceSetShape& FaceSetShapeA();
const FaceSetShape& FaceSetShapeB();

struct IrisweepModels {
    std::array<ClassifierData, 5> classifier;
    FaceModelData faceA;
    FaceModelData faceB;
};

// The models in use: those installed by SetIrisweepModels, else those read from the model
// folder (read once).
const IrisweepModels& GetIrisweepModels();

// Installs models (the caller keeps them alive); nullptr goes back to the files.
void SetIrisweepModels(const IrisweepModels* models);

// The folder the library reads its models from.
std::filesystem::path IrisweepModelFolder();

// Reads the three files of a folder into *models (empty parts for files that fail, with their
// line on standard error). The tables stay allocated for the life of the process.
void LoadIrisweepModels(const std::filesystem::path& folder, IrisweepModels* models);

class QelModelFile;

// For the readers of further model files: reads and parses one file and hands it to `read`.
// When `read` accepts it (true), the container is kept for the life of the process, so the
// views taken from it stay valid; when the file is missing or damaged, or `read` refuses it, one
// line naming the file goes to standard error ("... is unusable (reason); its detector finds
// nothing.").
void ReadModelFile(const std::filesystem::path& path,
                   const std::function<bool(const QelModelFile&)>& read);

// One cascade's tables: own.types (uint8, n), own.records (uint8, 13 n), shared.thresholds
// (int16, 2 n) and shared.luts (int8, 128 n), with the end of its trained features; false when
// one is missing or off in type or count.
bool ReadCascadeTables(const QelModelFile& file, const std::string& own, const std::string& shared,
                       std::int32_t n, CascadeData* out);

}  // namespace irisweep
