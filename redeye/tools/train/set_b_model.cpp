/*
 * Turns trained cascades into named model tables, writes them through a temporary file, and loads
 * the result back to count accepted windows. BuildFaceSetTables stores look-up rows and thresholds
 * once per group, and gives each direction its own feature types and records, made by mirroring
 * and turning the group's cascade. RescaleFaceSetB can then multiply scores and thresholds in
 * those tables before they are written. Loading goes through one process-wide set of models, so a
 * load must precede CountAccepted and replaces what an earlier load installed.
 */
#include "train/set_b_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "models/irisweep_models.h"

namespace irisweep::train {
namespace {

// Pads with a zero, so direction 7 gives "07" and its table is named "direction07.types".
std::string TwoDigits(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// Entry f of types belongs to the f-th record, the records lying end to end in the same feature
// order.
struct CascadeTables {
    std::vector<std::uint8_t> types, records;
};

// Emits exactly count features whatever the trained length: with 30 trained and a count of 50,
// features 30 to 49 are neutral ones. The derivation touches only types and records, which is why
// directions of a group can share thresholds and look-up rows.
CascadeTables RecordsOf(const TrainedCascade& trained, std::int32_t count, Derivation derivation) {
    CascadeTables out;
    for (std::int32_t f = 0; f < count; ++f) {
        const bool real = f < static_cast<std::int32_t>(trained.features.size());
        const Feature feature =
            real ? DeriveFeature(trained.features[f], derivation) : NeutralFeature();
        out.types.push_back(feature.type);
        out.records.insert(out.records.end(), feature.record.begin(), feature.record.end());
    }
    return out;
}

void AddGroupTables(const std::string& prefix, const TrainedCascade& trained, std::int32_t count,
                    std::vector<ModelTableSource>* tables) {
    // These defaults are the padding for features past the trained ones: a zero row leaves the
    // score as it was and INT16_MIN lets every window by. An untrained cascade needs a count of at
    // least 1, since its first pair is overwritten to close it.
    std::vector<std::int16_t> thresholds(2 * static_cast<std::size_t>(count), INT16_MIN);
    std::vector<std::int8_t> luts(static_cast<std::size_t>(count) * kLutEntries, 0);
    if (trained.features.empty()) {
        // Closed: nothing reaches a score of 32,767.
        thresholds[0] = thresholds[1] = INT16_MAX;
    }
    // Thresholds are interleaved in pairs, so feature 3 fills entries 6 and 7 while its look-up
    // row starts at 3 * kLutEntries. The trained length must not exceed count, or the copies would
    // run past both buffers; BuildFaceSetTables checks this before calling.
    for (std::size_t f = 0; f < trained.features.size(); ++f) {
        thresholds[2 * f] = trained.thresholds[f][0];
        thresholds[2 * f + 1] = trained.thresholds[f][1];
        std::copy(trained.luts[f].begin(), trained.luts[f].end(), luts.begin() + f * kLutEntries);
    }
    tables->push_back(
        MakeModelTable<std::int16_t>(prefix + ".thresholds", ModelElement::kInt16, thresholds));
    tables->push_back(MakeModelTable<std::int8_t>(prefix + ".luts", ModelElement::kInt8, luts));
}

}  // namespace

Derivation SetBDerivation(int d) {
    if (d < 12) {
        // Group 0 at d % 3 == 0; group 1 from 30 degrees, its 330 the mirrored 30.
        if (d % 3 == 0) return {false, d / 3};
        if (d % 3 == 1) return {false, (d - 1) / 3};
        // Directions 2, 5, 8 and 11 get 1, 2, 3 and 0 quarter turns after the mirror. For
        // direction 11, 12 / 3 is 4, which the remainder brings back to 0.
        return {true, ((d + 1) / 3) % 4};
    }
    if (d < 16) return {false, d - 12};
    if (d < 20) return {true, d - 16};
    // Directions 20 to 23 and 24 to 27 each run through 0 to 3 turns without a mirror; direction
    // 26 gives 6 % 4 = 2.
    return {false, (d - 20) % 4};
}

// Returns the lowest-numbered match, or -1 when every direction of the group is mirrored or
// turned, or the group has none. Callers must test for -1 before using it as an index.
int BaseDirection(const FaceSetShape& shape, Derivation (*derive)(int), int group) {
    for (int d = 0; d < shape.directions; ++d) {
        const Derivation v = derive(d);
        if (shape.group[d] == group && !v.mirror && v.quarters == 0) return d;
    }
    return -1;
}

// The mirror has to come before the turns: swapping them gives a result half a turn off when the
// number of quarters is odd. DeriveTile keeps the same order, so a derived tile and derived
// features describe the same view.
Feature DeriveFeature(const Feature& feature, Derivation derivation) {
    return TurnFeature(derivation.mirror ? MirrorFeature(feature) : feature, derivation.quarters);
}

std::vector<std::uint8_t> DeriveTile(const std::vector<std::uint8_t>& tile, Derivation derivation) {
    std::vector<std::uint8_t> out = derivation.mirror ? MirrorTile(tile) : tile;
    for (int q = 0; q < derivation.quarters; ++q) out = TurnTile(out);
    return out;
}

std::optional<std::vector<ModelTableSource>> BuildFaceSetTables(const FaceSetShape& shape,
                                                                Derivation (*derive)(int),
                                                                const SetBCascades& cascades,
                                                                std::string* error) {
    // A list shorter than the number of groups counts as untrained for the rest, and the empty
    // cascade returned makes AddGroupTables write that group closed.
    auto trainedOf = [](const std::vector<TrainedCascade>& list, int g) {
        return g < static_cast<int>(list.size()) ? list[g] : TrainedCascade{};
    };
    std::vector<ModelTableSource> tables;
    // A shape with a zero count has no first stage, and no "first" tables are written for it. Its
    // features are used as trained, without mirror or turn.
    if (shape.firstFeatures > 0) {
        if (static_cast<std::int32_t>(cascades.first.features.size()) > shape.firstFeatures) {
            *error = "the first stage has more features than its cascade holds";
            return std::nullopt;
        }
        const CascadeTables own = RecordsOf(cascades.first, shape.firstFeatures, {false, 0});
        tables.push_back(
            MakeModelTable<std::uint8_t>("first.types", ModelElement::kUInt8, own.types));
        tables.push_back(
            MakeModelTable<std::uint8_t>("first.records", ModelElement::kUInt8, own.records));
        AddGroupTables("first", cascades.first, shape.firstFeatures, &tables);
    }
    for (int g = 0; g < shape.groups; ++g) {
        const TrainedCascade direction = trainedOf(cascades.direction, g);
        const TrainedCascade verify = trainedOf(cascades.verify, g);
        // The group's first direction supplies the feature counts for the shared tables. The
        // search has no end test, so every group number below shape.groups must occur in
        // shape.group, and the directions of a group must have equal counts for their records to
        // match the shared rows.
        int first = 0;
        while (shape.group[first] != g) ++first;
        if (static_cast<std::int32_t>(direction.features.size()) > shape.features[first] ||
            static_cast<std::int32_t>(verify.features.size()) > shape.verifyFeatures[first]) {
            *error = "group " + std::to_string(g) + " has more features than its cascade holds";
            return std::nullopt;
        }
        AddGroupTables("group" + std::to_string(g), direction, shape.features[first], &tables);
        AddGroupTables("verifygroup" + std::to_string(g), verify, shape.verifyFeatures[first],
                       &tables);
        // Both cascades of a direction get the same derivation, so verification looks at the face
        // in the same orientation as the direction cascade.
        for (int d = 0; d < shape.directions; ++d) {
            if (shape.group[d] != g) continue;
            const Derivation derivation = derive(d);
            const CascadeTables own = RecordsOf(direction, shape.features[d], derivation);
            const CascadeTables ownVerify = RecordsOf(verify, shape.verifyFeatures[d], derivation);
            const std::string dd = TwoDigits(d);
            tables.push_back(MakeModelTable<std::uint8_t>("direction" + dd + ".types",
                                                          ModelElement::kUInt8, own.types));
            tables.push_back(MakeModelTable<std::uint8_t>("direction" + dd + ".records",
                                                          ModelElement::kUInt8, own.records));
            tables.push_back(MakeModelTable<std::uint8_t>("verify" + dd + ".types",
                                                          ModelElement::kUInt8, ownVerify.types));
            tables.push_back(MakeModelTable<std::uint8_t>("verify" + dd + ".records",
                                                          ModelElement::kUInt8, ownVerify.records));
        }
    }
    return tables;
}

std::optional<std::vector<ModelTableSource>> BuildSetBTables(const SetBCascades& cascades,
                                                             std::string* error) {
    return BuildFaceSetTables(FaceSetShapeB(), SetBDerivation, cascades, error);
}

namespace {

// The cascade scores reachable with a table of look-up rows: the sums of every row's highest
// and of every row's lowest value.
struct ScoreReach {
    std::int64_t highest = 0, lowest = 0;
};

// Bounds the score after the last row, whether or not one window could reach every extreme. Two
// rows spanning -3 to 5 and -2 to 4 give a highest of 9 and a lowest of -5.
ScoreReach ReachOf(const ModelTableSource& luts) {
    ScoreReach reach;
    const auto* v = reinterpret_cast<const std::int8_t*>(luts.bytes.data());
    for (std::size_t row = 0; row + kLutEntries <= luts.bytes.size(); row += kLutEntries) {
        const auto [low, high] = std::minmax_element(v + row, v + row + kLutEntries);
        reach.highest += *high;
        reach.lowest += *low;
    }
    return reach;
}

}  // namespace

// Works in two passes: the first only checks, the second writes. A refusal at any table therefore
// leaves all of them unchanged, and look-up rows are never scaled without their thresholds.
bool RescaleFaceSetB(std::vector<ModelTableSource>* tables, std::int32_t factor,
                     std::string* error) {
    if (factor < 1) {
        *error = "the score factor must be a whole number of at least 1";
        return false;
    }
    // A running score stays at or below the clamp and within 16 bits whatever the window.
    constexpr std::int64_t kClamp = 32512;
    std::int32_t cascades = 0;
    for (const ModelTableSource& t : *tables) {
        if (!t.name.ends_with(".luts")) continue;
        if (t.type != ModelElement::kInt8 || t.bytes.size() % kLutEntries != 0) {
            *error = "table " + t.name + " is not a table of look-up rows";
            return false;
        }
        const ScoreReach reach = ReachOf(t);
        const auto* v = reinterpret_cast<const std::int8_t*>(t.bytes.data());
        const auto [low, high] = std::minmax_element(v, v + t.bytes.size());
        // With a factor of 3, a value of 42 becomes 126 and passes, while 43 would become 129 and
        // is refused. The lower limit is -127, so a value of -128 is refused even with a factor of
        // 1.
        if (std::int64_t(*high) * factor > 127 || std::int64_t(*low) * factor < -127) {
            *error = "a look-up value of " + t.name + " times " + std::to_string(factor) +
                     " leaves int8 (values " + std::to_string(*low) + " to " +
                     std::to_string(*high) + ")";
            return false;
        }
        // Both limits are exclusive: with a factor of 2, a highest sum of 16255 gives 32510 and
        // passes, but 16256 gives 32512 and is refused. The sums are 64-bit, so the products are
        // compared before anything is narrowed.
        if (reach.highest * factor >= kClamp || reach.lowest * factor <= INT16_MIN) {
            *error = "the scores " + t.name + " can reach times " + std::to_string(factor) +
                     " leave the cascade's range (" + std::to_string(reach.lowest) + " to " +
                     std::to_string(reach.highest) + ")";
            return false;
        }
        ++cascades;
    }
    if (cascades == 0) {
        *error = "there is no cascade of look-up rows to rescale";
        return false;
    }
    for (ModelTableSource& t : *tables) {
        if (t.name.ends_with(".luts")) {
            // The bytes hold signed values: 0xFB is -5, which times 3 is -15 and is stored as
            // 0xF1. The first pass has shown that each product fits.
            for (std::uint8_t& b : t.bytes) b = std::uint8_t(std::int8_t(std::int8_t(b) * factor));
        } else if (t.name.ends_with(".thresholds") && t.type == ModelElement::kInt16) {
            for (std::size_t i = 0; i + 1 < t.bytes.size(); i += 2) {
                std::int16_t v;
                std::memcpy(&v, &t.bytes[i], 2);
                // INT16_MIN lets every window by and INT16_MAX closes a group: both stay. A
                // threshold beyond every reachable score stays beyond it when clamped, since the
                // scaled reach was checked to lie inside the clamp.
                if (v == INT16_MIN || v == INT16_MAX) continue;
                // The clamp also keeps a scaled threshold from turning into one of the two
                // markers. With a factor of 3, 12000 gives 36000 and is stored as 32512, and
                // -12000 is stored as -32767, one above INT16_MIN.
                const auto scaled = std::int16_t(
                    std::clamp<std::int64_t>(std::int64_t(v) * factor, INT16_MIN + 1, kClamp));
                std::memcpy(&t.bytes[i], &scaled, 2);
            }
        }
    }
    return true;
}

bool WriteSetB(const std::filesystem::path& folder, const std::vector<ModelTableSource>& tables,
               std::string* error) {
    return WriteModel(folder, kSetBFileName, tables, error);
}

// The target name is touched only by the final rename, so a failed write leaves an earlier model
// file intact. The temporary file lies in the same folder, which keeps the rename within one file
// system. After a failure the ".part" file may remain.
bool WriteModel(const std::filesystem::path& folder, const char* name,
                const std::vector<ModelTableSource>& tables, std::string* error) {
    const std::vector<std::uint8_t> bytes = WriteModelFile(tables);
    const std::filesystem::path target = folder / name;
    const std::filesystem::path temporary = folder / (std::string(name) + ".part");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // This one test covers opening, writing and flushing, because a stream that failed earlier
        // stays failed. The enclosing block closes the file before it is renamed.
        if (!out.flush()) {
            *error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code failed;
    // The overload with an error code reports failure through it instead of throwing, so the
    // caller gets false and a reason.
    std::filesystem::rename(temporary, target, failed);
    if (failed) {
        *error = "cannot rename " + temporary.string() + ": " + failed.message();
        return false;
    }
    return true;
}

// Every call loads into the same object and returns a reference to it, so a reference kept from an
// earlier call shows the later folder's models. The load's outcome is not returned; callers look
// at the set's present flag, as LoadSetB does.
const IrisweepModels& InstallFolderModels(const std::filesystem::path& folder) {
    // The loader keeps what it reads for the life of the process, so the installed models
    // outlive this call.
    static IrisweepModels models;
    LoadIrisweepModels(folder, &models);
    SetIrisweepModels(&models);
    return models;
}

bool LoadSetB(const std::filesystem::path& folder, FaceDetectorModelFront* model) {
    // Installing comes first because the initialiser is given no folder and works from the
    // installed models. It runs even when the set is absent, so *model may be used only if the
    // result is true.
    const bool present = InstallFolderModels(folder).faceB.present;
    InitFaceDetectorModel_Front(model);
    return present && model->directionCount == FaceSetShapeB().directions;
}

std::int32_t CountAccepted(const FaceDetectorModelFront& loaded, std::int32_t direction,
                           const SampleMosaic& samples) {
    // The flags below are changed on a local copy, with the direction and its verification cascade
    // enabled together and all others off, so no other direction can affect the count.
    FaceDetectorModelFront model = loaded;
    for (std::int32_t d = 0; d < model.directionCount; ++d)
        model.direction[d].enabled = model.verify[d].enabled = d == direction;
    std::vector<FrontCandidate> items(static_cast<std::size_t>(samples.count()));
    std::vector<FrontCandidate> work(items.size());
    for (std::int32_t i = 0; i < samples.count(); ++i)
        items[i] = samples.CandidateOf(i, static_cast<std::int16_t>(direction));
    FrontCandidateSet set{items.data(), samples.count(), samples.count()};
    // Starts empty with room for every sample, so no stage can need more space than it has.
    FrontCandidateSet scratch{work.data(), 0, samples.count()};
    // Rescoring runs before verification on the same set, so the second stage sees what the first
    // left. A stage that reports an error makes the count 0, which the caller cannot tell from no
    // window being accepted.
    for (const std::int32_t stage : {kStageFullRescoring, kStageVerification})
        if (ApplyFaceHistNew2_Front(&model, samples.levels(), 0, 1, &set, &scratch, stage) != 0)
            return 0;
    std::int32_t accepted = 0;
    // Reads through set rather than items, since the stages receive both sets by pointer and may
    // change them. Both scores must be at least 0: 0 and 0 counts, 120 and -1 does not.
    for (std::int32_t i = 0; i < set.count; ++i)
        accepted += set.items[i].score >= 0 && set.items[i].verifyScore >= 0;
    return accepted;
}

}  // namespace irisweep::train
