// The face detector's learned models and the one process-wide, read-only set of them.
//
// FaceHistModel (the histogram-feature cascade, upright and tilted): per feature a descriptor
// {type, variant, row offset v, column offset u}, ten signed threshold bytes (the detector uses
// byte 1) and a 100-entry signed score table. Stored as all descriptors, then all thresholds,
// then all tables: 114 bytes a feature.
//
// WaveletPairModel (the verification cascade): per feature a record of eight int16 {level A,
// channel A, row A, column A, level B, channel B, row B, column B}, two int16 thresholds (one per
// threshold type) and a 256-entry int16 score table; stored likewise, little-endian, 532 bytes a
// feature. A level field l names code-image level 3 - l.
//
// The loaders refuse (answer false, leaving the model empty) a size that is not a positive
// multiple of the feature, more than 4,096 features, a histogram (type, variant) without an
// evaluator, and a wavelet point whose level field is outside 1..3, channel outside 0..1 or row or
// column outside 0 .. 31 >> (3 - level): the verification reads its codes without limiting them,
// so these bounds are what keep it inside the patch.
//
// The set in use is either the one a caller installed (SetFaceModels) or the default one, read
// once from "face_hist_frontal.dat", "face_hist_tilted.dat" and "face_wavelet_pair.dat" in
// share/qel-station/lumaforge beside the library's folder. A missing or refused file leaves its
// model empty: an empty histogram model keeps no window above the node thresholds and an empty
// wavelet model confirms nothing, so without the files no face is found. Safe from any thread;
// a detection holds the set it started with until it ends.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace qoro {

inline constexpr std::size_t kMaxModelFeatures = 4096;

struct HistDescriptor {
    std::uint8_t type;
    std::uint8_t variant;
    std::uint8_t v;  // row offset
    std::uint8_t u;  // column offset
};

struct FaceHistModel {
    std::vector<HistDescriptor> descriptors;
    std::vector<std::array<std::int8_t, 10>> thresholds;
    std::vector<std::array<std::int8_t, 100>> tables;
    std::size_t size() const { return descriptors.size(); }
};
inline constexpr std::size_t kHistFeatureBytes = 4 + 10 + 100;

struct WaveletPoint {
    std::int16_t level;  // 1..3: code-image level 3 - level
    std::int16_t channel;
    std::int16_t row;
    std::int16_t column;
};
struct WaveletPairFeature {
    WaveletPoint a, b;
};

struct WaveletPairModel {
    std::vector<WaveletPairFeature> records;
    std::vector<std::array<std::int16_t, 2>> thresholds;
    std::vector<std::array<std::int16_t, 256>> tables;
    std::size_t size() const { return records.size(); }
};
inline constexpr std::size_t kWaveletFeatureBytes = 16 + 4 + 512;

// True when (type, variant) names one of the cascade's ten shapes.
bool HasHistEvaluator(std::uint8_t type, std::uint8_t variant);
// True when the point lies where the verification may read it.
bool IsValidWaveletPoint(const WaveletPoint& point);

bool LoadFaceHistModel(std::span<const std::uint8_t> bytes, FaceHistModel* model);
bool LoadWaveletPairModel(std::span<const std::uint8_t> bytes, WaveletPairModel* model);

struct FaceModels {
    FaceHistModel frontal;
    FaceHistModel tilted;
    WaveletPairModel wavelet;
};

// Reads the three files from folder; a file that is missing or refused leaves its model empty.
FaceModels LoadFaceModels(const std::filesystem::path& folder);
// share/qel-station/lumaforge beside the folder of the library holding this code.
std::filesystem::path DefaultFaceModelFolder();

// Installs the set every later detection uses; null goes back to the default set.
void SetFaceModels(std::shared_ptr<const FaceModels> models);
// The set in use (the default one is read on first need).
std::shared_ptr<const FaceModels> GetFaceModels();

}  // namespace qoro
