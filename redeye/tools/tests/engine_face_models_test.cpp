// qel-train-detectors for the image engine's face models: a quick run of each layout is written
// and read back through the engine's loader with its count; kind 4 goes into a classifiers file
// beside the tables already there, and a pair model of the wrong count is refused.
#include "train/engine_face_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "face/face_models.h"
#include "models/irisweep_models.h"
#include "models/model_file.h"

namespace irisweep::train {
namespace {

// Clears what an earlier run left under this name and returns the path without creating the
// folder, so the tool's first run has to make it. The name must differ from those of other tests,
// because they share the same temporary directory.
std::filesystem::path EngineFolder(const char* name) {
    const auto folder = std::filesystem::path(testing::TempDir()) / name;
    std::filesystem::remove_all(folder);
    return folder;
}

// Runs the tool inside the test process with string streams in place of the console. Both strings
// are overwritten by each call, so after several runs they hold only the last run's text.
int RunEngineTool(std::vector<std::string> args, std::string* out, std::string* err) {
    std::ostringstream o, e;
    const int result = TrainDetectorsMain(args, o, e);
    *out = o.str();
    *err = e.str();
    return result;
}

// A file that cannot be opened gives an empty vector instead of an error, so a missing output
// shows up at the caller's loader assertion.
std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EngineFaceModels, QuickRunsLoadThroughTheEngineAndKind4IsCopiedIntoTheClassifiers) {
    const auto folder = EngineFolder("qel-train-engine-faces");
    std::string out, err;
    // Both runs write to the same folder, so the first model's file must survive the second run to
    // be loaded below.
    for (const char* model : {"face-hist-frontal", "face-wavelet-pair"})
        ASSERT_EQ(
            RunEngineTool({"--model", model, "--seed", "3", "--out", folder.string(), "--quick"},
                          &out, &err),
            0)
            << err;
    qoro::FaceHistModel frontal;
    ASSERT_TRUE(qoro::LoadFaceHistModel(FileBytes(folder / "face_hist_frontal.dat"), &frontal));
    EXPECT_EQ(frontal.size(), 12u);
    EXPECT_EQ(frontal.descriptors[0].type, 4);  // the given first row
    EXPECT_EQ(frontal.descriptors[0].u, 23);
    qoro::WaveletPairModel pair;
    ASSERT_TRUE(qoro::LoadWaveletPairModel(FileBytes(folder / "face_wavelet_pair.dat"), &pair));
    EXPECT_EQ(pair.size(), 12u);
    // Here out holds the output of the face-wavelet-pair run alone, the last in the loop.
    EXPECT_NE(out.find("held-out face patches confirmed by the engine's verification"),
              std::string::npos);
    const std::string report = [&] {
        std::ifstream in(folder / "REPORT.md");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(report.find("## face-wavelet-pair, seed 3 (quick)"), std::string::npos);

    // A quick pair model is too short for kind 4.
    const std::string pairFile = (folder / "face_wavelet_pair.dat").string();
    EXPECT_EQ(
        RunEngineTool({"--model", "kind4", "--pair-model", pairFile, "--out", folder.string()},
                      &out, &err),
        1);
    EXPECT_NE(err.find("kind 4 takes 800"), std::string::npos) << err;

    // An 800-feature pair model goes into an existing file, whose other tables stay.
    pair.records.resize(800, pair.records[1]);
    // Resizing keeps the 12 trained rows and fills rows 12 to 799 with this pair, which the check
    // of row 799 looks for later.
    pair.thresholds.resize(800, {-5, -7});
    pair.tables.resize(800, pair.tables[1]);
    std::vector<std::uint8_t> stored;
    // Stores the low byte first, whatever the host's byte order: -5 is 0xfffb and becomes fb, ff.
    auto put = [&](std::int16_t v) {
        stored.push_back(static_cast<std::uint8_t>(v & 0xff));
        stored.push_back(static_cast<std::uint8_t>((v >> 8) & 0xff));
    };
    // The file holds three blocks one after another: all records, then all thresholds, then all
    // tables. A record is eight values, the four of a followed by the four of b.
    for (const auto& r : pair.records)
        for (const auto& p : {r.a, r.b})
            for (std::int16_t v : {p.level, p.channel, p.row, p.column}) put(v);
    for (const auto& t : pair.thresholds)
        for (auto v : t) put(v);
    for (const auto& t : pair.tables)
        for (auto v : t) put(v);
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the tool reads it.
    std::ofstream(folder / "long.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(stored.data()), std::streamsize(stored.size()));
    const std::int16_t other[3] = {1, 2, 3};
    // The file starts with a table of another kind, which must be kept, and a three-value
    // kind4.lut, which must give way to the full one.
    const auto existing = WriteModelFile(
        {MakeModelTable("kind2.lut", ModelElement::kInt16, std::span<const std::int16_t>(other)),
         MakeModelTable("kind4.lut", ModelElement::kInt16, std::span<const std::int16_t>(other))});
    std::ofstream(folder / kClassifiersFileName, std::ios::binary)
        .write(reinterpret_cast<const char*>(existing.data()), std::streamsize(existing.size()));
    ASSERT_EQ(RunEngineTool({"--model", "kind4", "--pair-model", (folder / "long.dat").string(),
                             "--out", folder.string()},
                            &out, &err),
              0)
        << err;
    std::string error;
    const auto file = QelModelFile::Load(folder / kClassifiersFileName, &error);
    ASSERT_TRUE(file) << error;
    EXPECT_NE(file->Table("kind2.lut", ModelElement::kInt16, 3), nullptr);
    // Each kind 4 row has ten values: the record's eight at 0 to 7, then its two thresholds at 8
    // and 9.
    const auto* features = static_cast<const std::int16_t*>(
        file->Table("kind4.features", ModelElement::kInt16, 800 * 10));
    const auto* lut =
        static_cast<const std::int16_t*>(file->Table("kind4.lut", ModelElement::kInt16, 800 * 256));
    ASSERT_NE(features, nullptr);
    ASSERT_NE(lut, nullptr);
    EXPECT_EQ(features[0], 3);  // the given first pair: level field 3, channel 1, (19, 12)
    EXPECT_EQ(features[1], 1);
    EXPECT_EQ(features[2], 19);
    EXPECT_EQ(features[3], 12);
    // The last row, at offset 7990, shows that the copy reaches the end and puts the thresholds
    // behind the record.
    EXPECT_EQ(features[799 * 10 + 8], -5);
    EXPECT_EQ(features[799 * 10 + 9], -7);
    // Row 5 is one of the 12 trained rows, so entry 5 * 256 + 17 = 1297 is compared with a trained
    // table, not with the padding.
    EXPECT_EQ(lut[5 * 256 + 17], pair.tables[5][17]);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace irisweep::train
