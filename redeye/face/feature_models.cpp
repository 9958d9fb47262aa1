/*
 * Turns a parsed model container into the cascades and position maps of the frontal face and the
 * two profile tilts. ReadFeatureModels collects everything in a local value and hands it over only
 * when each required part has been read, so a failure part way leaves no mixed set.
 * FeatureModelsFromFiles wraps this in a load that runs once and serves as the fallback when
 * nothing has been installed.
 */
#include "face/feature_models.h"

#include <cstdio>
#include <string>

#include "models/model_file.h"

namespace irisweep {
namespace {

// The prefix carries its own separator: "frontal" with 10 gives "frontal10", "minus45_" with 31
// gives "minus45_31".
std::string ClassName(const char* prefix, std::int32_t featureClass) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%02d", prefix, static_cast<int>(featureClass));
    return text;
}

template <std::size_t N>
bool ReadClasses(const QelModelFile& file, const char* prefix, std::int32_t first,
                 const std::int32_t* counts, std::array<CascadeData, N>* out) {
    for (std::size_t i = 0; i < N; ++i) {
        const std::string name = ClassName(prefix, first + static_cast<std::int32_t>(i));
        if (!ReadCascadeTables(file, name, name, counts[i], &(*out)[i])) return false;
    }
    return true;
}

const std::uint8_t* ReadMaps(const QelModelFile& file, const char* name, std::size_t bytes) {
    return static_cast<const std::uint8_t*>(
        file.Table(name, ModelElement::kUInt8, static_cast<std::uint32_t>(bytes)));
}

// A profile tilt: all of it, none of it (true, left empty), or a part of it (false).
bool ReadProfileTilt(const QelModelFile& file, const char* prefix, const char* mapName,
                     const std::int32_t* counts,
                     std::array<CascadeData, kProfileFeatureClasses>* cascades,
                     const std::uint8_t** maps) {
    // One table name with the prefix is enough to count the tilt as there: a file with
    // "plus45_31.luts" but no "maps.plus45" is refused, not treated as lacking the tilt.
    bool any = file.Find(mapName) != nullptr;
    for (const ModelTable& table : file.tables()) any = any || table.name.rfind(prefix, 0) == 0;
    if (!any) return true;
    *maps = ReadMaps(file, mapName, kProfileMapTableBytes);
    return *maps && ReadClasses(file, prefix, 31, counts, cascades);
}

}  // namespace

bool ReadFeatureModels(const QelModelFile& file, FeatureModels* models) {
    FeatureModels read{};
    read.maps.frontal = ReadMaps(file, "maps.frontal", kFrontalMapTableBytes);
    if (!read.maps.frontal ||
        !ReadClasses(file, "frontal", 10, kFeatureCountsFrontal, &read.set.frontal) ||
        !ReadProfileTilt(file, "minus45_", "maps.minus45", kFeatureCountsMinus45, &read.set.minus45,
                         &read.maps.minus45) ||
        !ReadProfileTilt(file, "plus45_", "maps.plus45", kFeatureCounts45, &read.set.plus45,
                         &read.maps.plus45))
        return false;
    read.set.present = true;
    *models = read;
    return true;
}

void LoadFeatureModels(const std::filesystem::path& folder, FeatureModels* models) {
    *models = {};
    ReadModelFile(folder / kFeatureModelFileName,
                  [models](const QelModelFile& file) { return ReadFeatureModels(file, models); });
}

const FeatureModels& FeatureModelsFromFiles() {
    // The static's initialiser runs once even with concurrent first callers. The object is never
    // deleted, so the reference stays valid until the process ends.
    static const FeatureModels* const fromFiles = [] {
        auto* models = new FeatureModels{};
        LoadFeatureModels(IrisweepModelFolder(), models);
        return models;
    }();
    return *fromFiles;
}

}  // namespace irisweep
