// Model set C and the position maps read from the model folder: "irisweep-features-c.qelm"
// beside the library's other model files (IrisweepModelFolder), read once per process on first
// use, unless tests or tools install theirs from memory (SetFeatureModelSetC,
// SetFeaturePositionMaps).
//
// Table names (QelModelFile), cc the class in two digits:
//   frontal<cc>.types (uint8, n), frontal<cc>.records (uint8, 13 n), frontal<cc>.thresholds
//   (int16, 2 n), frontal<cc>.luts (int8, 128 n) for the classes 10..27, n the class's feature
//   count (kFeatureCountsFrontal); "maps.frontal" (uint8, kFrontalMapTableBytes);
//   minus45_<cc>.* and plus45_<cc>.* alike for the classes 31..37 of the tilts -45 and 45
//   (kFeatureCountsMinus45, kFeatureCounts45) with "maps.minus45" and "maps.plus45" (uint8,
//   kProfileMapTableBytes each).
// The frontal tables are required. A profile tilt is either whole (its seven cascades and its
// maps) or absent: an absent tilt has no classes and no maps, so its search finds nothing.
// A missing or damaged file, a table off in type or count, or a tilt present only in part gives
// the empty set (no classes, no maps) and one line on standard error naming the file.
#pragma once

#include <filesystem>

#include "face/feature_detector.h"
#include "face/feature_select.h"

namespace irisweep {

inline constexpr const char* kFeatureModelFileName = "irisweep-features-c.qelm";

struct FeatureModels {
    FeatureModelSetC set;
    FeaturePositionMaps maps;
};

class QelModelFile;

// The set and maps of a parsed container; false (models untouched) when a table is missing or
// off, or a profile tilt is there only in part.
bool ReadFeatureModels(const QelModelFile& file, FeatureModels* models);

// Reads folder/kFeatureModelFileName into *models (empty on failure, with its line). The tables
// stay allocated for the life of the process.
void LoadFeatureModels(const std::filesystem::path& folder, FeatureModels* models);

// The models read from the library's model folder (read once).
const FeatureModels& FeatureModelsFromFiles();

}  // namespace irisweep
