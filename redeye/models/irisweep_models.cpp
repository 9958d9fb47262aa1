/*
 * Turns the three model files into structs of raw pointers that the detectors read directly. Two
 * shape builders give the expected table sizes, the readers fetch tables by name and size, and a
 * file is accepted or refused as a whole. The pointers refer to memory inside the parsed
 * container, so an accepted container is kept in a static list, while a refused one is freed and
 * its part of the models reset. GetIrisweepModels puts an installed set first and otherwise loads
 * from disk once, on the first call that finds none installed.
 */
#include "models/irisweep_models.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "models/model_file.h"
#include "qel/base/module.h"

namespace irisweep {
namespace {

constexpr int kRecordBytes = 13;
constexpr int kLutEntries = 128;
constexpr std::size_t kOptionalClassifierKind = 4;

// Directions of one group read the same threshold and look-up tables, whose size follows from the
// feature count, so directions sharing a group must have equal counts in both kFeatures and
// kVerify. A change to the group rule or to one of these tables has to keep that match.
FaceSetShape MakeShapeA() {
    // Directions run tilt by tilt (0, 90, -90, 45, -45), rotations 0..11 within each.
    static constexpr std::int32_t kFeatures[5][3] = {{1056, 1112, 1112},
                                                     {1219, 1235, 1224},
                                                     {1219, 1224, 1235},
                                                     {1051, 1018, 1030},
                                                     {1051, 1030, 1018}};
    static constexpr std::int32_t kVerify[5][3] = {
        {376, 387, 387}, {400, 400, 400}, {400, 400, 400}, {464, 450, 462}, {464, 462, 450}};
    FaceSetShape shape{60, 8, 50, {}, {}, {}};
    for (int tilt = 0; tilt < 5; ++tilt)
        for (int rotation = 0; rotation < 12; ++rotation) {
            // For tilt 3, rotation 4 this gives direction 40, phase 1, 1018 features and group 5 +
            // 1 = 6. Tilt 4, rotation 5 gives direction 53, phase 2, mirrored to 1, so also group
            // 6 with 1018 features.
            const int d = tilt * 12 + rotation, phase = rotation % 3;
            shape.features[d] = kFeatures[tilt][phase];
            shape.verifyFeatures[d] = kVerify[tilt][phase];
            // Phases 1 and 2 can share group 1 here because their counts agree, 1112 and 387;
            // phase 0 differs and has its own group.
            if (tilt == 0) {
                shape.group[d] = phase == 0 ? 0 : 1;
            } else {
                // A positive and a negative tilt pair up with their phases mirrored.
                const int base = tilt <= 2 ? 2 : 5;
                const bool positive = tilt == 1 || tilt == 3;
                const int mirrored = phase == 0 ? 0 : (positive ? phase : 3 - phase);
                shape.group[d] = base + mirrored;
            }
        }
    return shape;
}

FaceSetShape MakeShapeB() {
    // A first stage of 0 features makes ReadFaceSet skip the "first" tables for this set.
    FaceSetShape shape{28, 5, 0, {}, {}, {}};
    for (int d = 0; d < 28; ++d) {
        int group = 0;
        if (d < 12)
            group = d % 3 == 0 ? 0 : 1;
        else if (d < 20)
            group = 2;
        else if (d < 24)
            group = 3;
        else
            group = 4;
        static constexpr std::int32_t kFeatures[5] = {1056, 1112, 2178, 2560, 1876};
        static constexpr std::int32_t kVerify[5] = {376, 387, 354, 445, 392};
        shape.features[d] = kFeatures[group];
        shape.verifyFeatures[d] = kVerify[group];
        shape.group[d] = group;
    }
    return shape;
}

// Pads the direction number to match the table names: 7 becomes "07", giving "direction07".
std::string TwoDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

}  // namespace

// On failure *out may be left partly filled, so the caller must discard it. The types and records
// come from the direction's own tables, the thresholds and look-up tables from its group's.
bool ReadCascadeTables(const QelModelFile& file, const std::string& own, const std::string& shared,
                       std::int32_t n, CascadeData* out) {
    const auto u = static_cast<std::uint32_t>(n);
    out->types =
        static_cast<const std::uint8_t*>(file.Table(own + ".types", ModelElement::kUInt8, u));
    out->records = static_cast<const std::uint8_t*>(
        file.Table(own + ".records", ModelElement::kUInt8, u * kRecordBytes));
    out->thresholds = static_cast<const std::int16_t*>(
        file.Table(shared + ".thresholds", ModelElement::kInt16, 2 * u));
    out->luts = static_cast<const std::int8_t*>(
        file.Table(shared + ".luts", ModelElement::kInt8, u * kLutEntries));
    if (!out->types || !out->records || !out->thresholds || !out->luts) return false;
    // Runs after the null checks because it dereferences all four tables.
    out->trainedEnd = TrainedFeatureEnd(*out, n);
    return true;
}

std::int32_t TrainedFeatureEnd(const CascadeData& tables, std::int32_t n) {
    // An unknown type or level counts as trained, so such a feature stays inside the evaluated
    // range instead of being cut off.
    auto filling = [&tables](std::int32_t f) {
        const std::size_t at = static_cast<std::size_t>(f);
        if (tables.types[at] > 3 || tables.records[at * kRecordBytes + 12] > 2) return false;
        if (tables.thresholds[2 * at] != INT16_MIN || tables.thresholds[2 * at + 1] != INT16_MIN)
            return false;
        const std::int8_t* lut = tables.luts + at * kLutEntries;
        return std::all_of(lut, lut + kLutEntries, [](std::int8_t v) { return v == 0; });
    };
    // Walks back from the tail and stops at the first feature that is not filling. With n = 1056
    // and the last 56 filling, the result is 1000; if everything is filling, or n is 0, it is 0.
    std::int32_t end = n;
    while (end > 0 && filling(end - 1)) --end;
    return end;
}

namespace {

bool ReadFaceSet(const QelModelFile& file, const FaceSetShape& shape, FaceModelData* out) {
    if (shape.firstFeatures > 0 &&
        !ReadCascadeTables(file, "first", "first", shape.firstFeatures, &out->first))
        return false;
    for (int d = 0; d < shape.directions; ++d) {
        const std::string group = std::to_string(shape.group[d]);
        if (!ReadCascadeTables(file, "direction" + TwoDigits(d), "group" + group, shape.features[d],
                               &out->direction[d]) ||
            !ReadCascadeTables(file, "verify" + TwoDigits(d), "verifygroup" + group,
                               shape.verifyFeatures[d], &out->verify[d]))
            return false;
    }
    // Set last, so a set that fails midway never reads as present.
    out->present = true;
    return true;
}

bool ReadClassifiers(const QelModelFile& file, IrisweepModels* models) {
    for (std::size_t k = 0; k < kClassifierShapes.size(); ++k) {
        const auto n = static_cast<std::uint32_t>(kClassifierShapes[k].features);
        const auto bins = static_cast<std::uint32_t>(kClassifierShapes[k].bins);
        const std::string name = "kind" + std::to_string(k);
        // Kind 4 is skipped when both of its tables are absent. If just one exists, the lookup
        // below fails and the whole file is refused.
        ClassifierData& data = models->classifier[k];
        // Kind 4 (the eye detector's pair tables) comes from its own training and may be
        // absent altogether; the other kinds are still used and kind 4 stays empty.
        if (k == kOptionalClassifierKind && !file.Find(name + ".features") &&
            !file.Find(name + ".lut"))
            continue;
        data.features = static_cast<const std::int16_t*>(
            file.Table(name + ".features", ModelElement::kInt16, n * 10));
        data.lut = static_cast<const std::int16_t*>(
            file.Table(name + ".lut", ModelElement::kInt16, n * bins));
        if (!data.features || !data.lut) {
            // Clears the kinds already read too, since their pointers lead into a container that
            // is freed once this returns false.
            models->classifier = {};
            return false;
        }
    }
    return true;
}

// Null means that the models from the files are used.
std::atomic<const IrisweepModels*> g_installed{nullptr};

}  // namespace

void ReadModelFile(const std::filesystem::path& path,
                   const std::function<bool(const QelModelFile&)>& read) {
    static std::mutex lock;
    static std::vector<std::unique_ptr<QelModelFile>> kept;
    std::string reason;
    auto file = QelModelFile::Load(path, &reason);
    if (file) {
        // Moved to the heap before reading, so the container object keeps its address when the
        // list later grows. If read refuses it, it is freed at the end of this block, so the
        // callback must leave no pointers into it.
        auto owned = std::make_unique<QelModelFile>(std::move(*file));
        if (read(*owned)) {
            // The lock covers just the shared list; parsing and the callback run outside it.
            const std::lock_guard<std::mutex> guard(lock);
            kept.push_back(std::move(owned));
            return;
        }
        reason = "a table is missing or has the wrong size";
    }
    std::fprintf(stderr, "Irisweep: model file %s is unusable (%s); its detector finds nothing.\n",
                 path.c_str(), reason.c_str());
}

const FaceSetShape& FaceSetShapeA() {
    static const FaceSetShape shape = MakeShapeA();
    return shape;
}

const FaceSetShape& FaceSetShapeB() {
    static const FaceSetShape shape = MakeShapeB();
    return shape;
}

void LoadIrisweepModels(const std::filesystem::path& folder, IrisweepModels* models) {
    *models = {};
    ReadModelFile(folder / "irisweep-classifiers.qelm",
                  [&](const QelModelFile& file) { return ReadClassifiers(file, models); });
    ReadModelFile(folder / "irisweep-faces-a.qelm", [&](const QelModelFile& file) {
        if (ReadFaceSet(file, FaceSetShapeA(), &models->faceA)) return true;
        models->faceA = {};
        return false;
    });
    ReadModelFile(folder / "irisweep-faces-b.qelm", [&](const QelModelFile& file) {
        if (ReadFaceSet(file, FaceSetShapeB(), &models->faceB)) return true;
        models->faceB = {};
        return false;
    });
}

// The function's own address identifies the module containing this code, so the folder follows the
// library rather than the running program. A library at /opt/x/lib/a.so gives
// /opt/x/share/qel-station/models.
std::filesystem::path IrisweepModelFolder() {
    const std::filesystem::path self =
        qel::moduleFileOf(reinterpret_cast<const void*>(&IrisweepModelFolder));
    return self.parent_path().parent_path() / "share" / "qel-station" / "models";
}

const IrisweepModels& GetIrisweepModels() {
    if (const IrisweepModels* installed = g_installed.load()) return *installed;
    // Held by value, not made with new: a caller that loads the library by name and unloads it
    // again gets the record back with the library. It only points into the kept containers, so
    // it has no destructor to run at exit.
    static_assert(std::is_trivially_destructible_v<IrisweepModels>);
    // Initialised once even when several threads arrive together. The outcome is kept, so a file
    // that failed to load is not tried again.
    static const IrisweepModels fromFiles = [] {
        IrisweepModels models{};
        LoadIrisweepModels(IrisweepModelFolder(), &models);
        return models;
    }();
    return fromFiles;
}

// Stores the pointer without copying. A caller still holding a reference from GetIrisweepModels
// goes on using the earlier models.
void SetIrisweepModels(const IrisweepModels* models) {
    g_installed.store(models);
}

}  // namespace irisweep
