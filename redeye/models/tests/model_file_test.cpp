/*
 * Checks the container format and the model loading and shape tables built on it. The container
 * tests pass the bytes from TwoTables to Parse, whole or damaged, and compare the tables or the
 * reason given. The loader tests point LoadIrisweepModels at a missing folder and at a temporary
 * one filled through WriteModelFile, and look at both the resulting pointers and the captured
 * stderr text. The last test needs no files and compares the built-in face set shapes.
 */
#include "models/model_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "models/irisweep_models.h"

namespace irisweep {
namespace {

// The odd-sized table comes first so that the second needs padding: the directory ends at 108, the
// five bytes occupy 112 to 116, and the words start at 120 and end before 126. With the checksum
// the container has 130 bytes.
std::vector<std::uint8_t> TwoTables() {
    const std::array<std::int16_t, 3> words{-1, 2, 300};
    const std::array<std::uint8_t, 5> bytes{1, 2, 3, 4, 5};
    return WriteModelFile({MakeModelTable<std::uint8_t>("bytes", ModelElement::kUInt8, bytes),
                           MakeModelTable<std::int16_t>("words", ModelElement::kInt16, words)});
}

TEST(QelModelFile, ReadsBackWhatWasWrittenAndChecksTypeAndCount) {
    const auto bytes = TwoTables();
    // The standard check value of this CRC, independent of the writer; a round trip alone would
    // also pass if both sides shared a wrong checksum.
    EXPECT_EQ(ModelCrc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
    std::string error;
    auto file = QelModelFile::Parse(bytes, &error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(file->tables().size(), 2u);
    const auto* words =
        static_cast<const std::int16_t*>(file->Table("words", ModelElement::kInt16, 3));
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[2], 300);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(words) % 2, 0u);
    // The name exists in this lookup and the next, so null can come only from the count and then
    // from the type.
    EXPECT_EQ(file->Table("words", ModelElement::kInt16, 4), nullptr);
    EXPECT_EQ(file->Table("words", ModelElement::kUInt16, 3), nullptr);
    EXPECT_EQ(file->Table("none", ModelElement::kInt16, 3), nullptr);
}

TEST(QelModelFile, RefusesDamagedBytes) {
    struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        const char* reason;
    };
    // Magic and version are tested before the checksum, so these two cases get their own reasons
    // although the checksum is wrong as well. Byte 109 of the third lies in the zero padding
    // between the directory and the first table, which shows that the checksum covers padding too.
    const Case cases[] = {
        {"magic", 0, 'X', "not a model file"},
        {"version", 4, 2, "unknown model file version"},
        {"payload bit", 12 + 2 * 48 + 1, 0x55, "checksum mismatch"},
    };
    for (const Case& c : cases) {
        auto bytes = TwoTables();
        bytes[c.at] = c.value;
        std::string error;
        EXPECT_FALSE(QelModelFile::Parse(bytes, &error)) << c.name;
        EXPECT_EQ(error, c.reason) << c.name;
    }
    auto bytes = TwoTables();
    std::string error;
    // One byte short, the last four bytes are no longer the stored checksum; ten bytes are below
    // the 16-byte minimum.
    EXPECT_FALSE(QelModelFile::Parse(std::span(bytes).first(bytes.size() - 1), &error));
    EXPECT_FALSE(QelModelFile::Parse(std::span(bytes).first(10), &error));
    EXPECT_FALSE(QelModelFile::Load("/nonexistent/irisweep.qelm", &error));
    EXPECT_EQ(error, "cannot be opened");
}

TEST(LoadIrisweepModels, AMissingFolderGivesEmptyModelsWithOneLineAFile) {
    IrisweepModels models{};
    // Set beforehand, so that the check below proves the loader clears old state and does not
    // merely leave it alone.
    models.faceA.present = true;
    testing::internal::CaptureStderr();
    LoadIrisweepModels("/nonexistent/models", &models);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(models.faceA.present);
    EXPECT_FALSE(models.faceB.present);
    EXPECT_EQ(models.classifier[0].features, nullptr);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3);
    EXPECT_NE(err.find("irisweep-faces-b.qelm"), std::string::npos);
}

TEST(LoadIrisweepModels, AWholeClassifierFileIsReadAndAWrongCountRefused) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("irisweep-models-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Writes a classifier file in which kind 4 has the given number of features, or is absent for
    // 0; the other kinds keep the counts of kClassifierShapes.
    auto write = [&](std::size_t kind4Features) {
        std::vector<ModelTableSource> tables;
        for (std::size_t k = 0; k < kClassifierShapes.size(); ++k) {
            const std::size_t n = k == 4 ? kind4Features : kClassifierShapes[k].features;
            if (n == 0) continue;  // kind 4 left out
            // Every value is the kind's own number, so a read of kind 3 must give 3 and a mix-up
            // between kinds would show.
            const std::vector<std::int16_t> features(n * 10, static_cast<std::int16_t>(k));
            const std::vector<std::int16_t> lut(n * kClassifierShapes[k].bins, 1);
            tables.push_back(MakeModelTable<std::int16_t>("kind" + std::to_string(k) + ".features",
                                                          ModelElement::kInt16, features));
            tables.push_back(MakeModelTable<std::int16_t>("kind" + std::to_string(k) + ".lut",
                                                          ModelElement::kInt16, lut));
        }
        const auto bytes = WriteModelFile(tables);
        std::ofstream(folder / "irisweep-classifiers.qelm", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    IrisweepModels models{};
    write(800);
    testing::internal::CaptureStderr();
    LoadIrisweepModels(folder, &models);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(models.classifier[4].lut, nullptr);
    EXPECT_EQ(models.classifier[3].features[0], 3);
    // Only the classifier file exists in this folder, so the test looks for its name and does not
    // demand an empty stderr.
    EXPECT_EQ(err.find("classifiers"), std::string::npos);

    // One feature too few in kind 4 alone. The null checked for kind 0 shows that the whole file
    // is refused and that the pointers of the previous load are gone.
    write(799);
    testing::internal::CaptureStderr();
    LoadIrisweepModels(folder, &models);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(models.classifier[0].features, nullptr);
    EXPECT_NE(err.find("wrong size"), std::string::npos);

    // Kind 4 left out whole: kinds 0 to 3 are read, kind 4 stays empty, nothing is said.
    write(0);
    testing::internal::CaptureStderr();
    LoadIrisweepModels(folder, &models);
    err = testing::internal::GetCapturedStderr();
    ASSERT_NE(models.classifier[3].features, nullptr);
    EXPECT_EQ(models.classifier[4].features, nullptr);
    EXPECT_EQ(models.classifier[4].lut, nullptr);
    EXPECT_EQ(err.find("classifiers"), std::string::npos);
    std::filesystem::remove_all(folder);
}

TEST(FaceSetShapes, GroupsShareTheirCountsAndSetsHaveTheirDirections) {
    for (const FaceSetShape* shape : {&FaceSetShapeA(), &FaceSetShapeB()}) {
        std::array<std::int32_t, 8> features{}, verify{};
        for (int d = 0; d < shape->directions; ++d) {
            const int g = shape->group[d];
            // A count of 0 marks a group not met yet: its first direction sets the reference that
            // later directions of the group must equal.
            if (features[g] == 0) {
                features[g] = shape->features[d];
                verify[g] = shape->verifyFeatures[d];
            }
            EXPECT_EQ(shape->features[d], features[g]) << d;
            EXPECT_EQ(shape->verifyFeatures[d], verify[g]) << d;
        }
    }
    EXPECT_EQ(FaceSetShapeA().features[12 + 1], 1235);  // tilt 90 at 30 degrees
    EXPECT_EQ(FaceSetShapeA().group[12 + 1], FaceSetShapeA().group[24 + 2]);
    EXPECT_EQ(FaceSetShapeB().features[20], 2560);
}

}  // namespace
}  // namespace irisweep
