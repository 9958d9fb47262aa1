/*
 * Writes small models to bytes with the store helpers and reads them back with the loaders, then
 * checks what the loaders refuse and how a folder load treats bad files. The refusals matter
 * because the cascades index images and tables with the loaded values. The two builders give valid
 * models, which the tests then spoil in one place at a time.
 */
#include "face/face_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "face_test_models.h"

namespace qoro {
namespace {

using face_test::StoreHistModel;
using face_test::StoreWaveletModel;

FaceHistModel TwoHistFeatures() {
    FaceHistModel m;
    m.descriptors = {{4, 2, 7, 23}, {6, 3, 2, 13}};
    m.thresholds.resize(2);
    m.thresholds[0][1] = -14;
    m.thresholds[1].fill(74);
    m.tables.resize(2);
    // The last entry of the last table, so an error in any earlier block size would move it.
    m.tables[1][99] = -128;
    return m;
}

WaveletPairModel OneWaveletFeature() {
    WaveletPairModel m;
    m.records = {{{3, 1, 19, 12}, {3, 1, 19, 14}}};
    m.thresholds = {{-97, -97}};
    m.tables.resize(1);
    // -300 does not fit in one byte, so the read must keep both the width and the sign.
    m.tables[0][255] = -300;
    return m;
}

TEST(FaceModels, LoadersReadTheStoredOrderBack) {
    FaceHistModel hist;
    ASSERT_TRUE(LoadFaceHistModel(StoreHistModel(TwoHistFeatures()), &hist));
    ASSERT_EQ(hist.size(), 2u);
    EXPECT_EQ(hist.descriptors[0].u, 23);
    EXPECT_EQ(hist.thresholds[0][1], -14);
    EXPECT_EQ(hist.thresholds[1][9], 74);
    EXPECT_EQ(hist.tables[1][99], -128);
    WaveletPairModel wavelet;
    ASSERT_TRUE(LoadWaveletPairModel(StoreWaveletModel(OneWaveletFeature()), &wavelet));
    EXPECT_EQ(wavelet.records[0].b.column, 14);
    EXPECT_EQ(wavelet.thresholds[0][1], -97);
    EXPECT_EQ(wavelet.tables[0][255], -300);
}

TEST(FaceModels, LoadersRefuseWhatTheCascadesCannotRead) {
    std::vector<std::uint8_t> hist = StoreHistModel(TwoHistFeatures());
    FaceHistModel h;
    EXPECT_FALSE(LoadFaceHistModel({}, &h));
    EXPECT_FALSE(LoadFaceHistModel(std::span(hist).first(hist.size() - 1), &h));
    // Zero bytes form valid features, as the next line shows, so the count of 4097 is the sole
    // reason for this refusal.
    EXPECT_FALSE(LoadFaceHistModel(std::vector<std::uint8_t>(4097 * kHistFeatureBytes), &h));
    EXPECT_TRUE(LoadFaceHistModel(std::vector<std::uint8_t>(4096 * kHistFeatureBytes), &h));
    // Descriptors are stored first, four bytes each, so byte 5 is the second feature's variant and
    // (6, 3) becomes (6, 1).
    hist[4 + 1] = 1;  // (6, 1): no such shape
    EXPECT_FALSE(LoadFaceHistModel(hist, &h));
    // The load before succeeded with 4096 features; a refused load must empty the model instead of
    // leaving those in place.
    EXPECT_EQ(h.size(), 0u);

    const struct {
        const char* name;
        WaveletPoint point;
        bool valid;
    } points[] = {{"level 0", {0, 0, 0, 0}, false},
                  {"level 4", {4, 0, 0, 0}, false},
                  {"channel 2", {3, 2, 0, 0}, false},
                  {"row 32 at level 0", {3, 0, 32, 0}, false},
                  {"row 31 at level 0", {3, 0, 31, 31}, true},
                  {"column 8 at level 2", {1, 0, 0, 8}, false},
                  {"column 7 at level 2", {1, 1, 7, 7}, true},
                  {"row 16 at level 1", {2, 0, 16, 0}, false},
                  {"negative row", {2, 0, -1, 0}, false}};
    for (const auto& c : points) {
        WaveletPairModel m = OneWaveletFeature();
        // Only the second point changes, so the first cannot cause the refusal. The limit for row
        // and column is 32 at stored level 3, 16 at 2 and 8 at 1.
        m.records[0].b = c.point;
        WaveletPairModel loaded;
        EXPECT_EQ(LoadWaveletPairModel(StoreWaveletModel(m), &loaded), c.valid) << c.name;
    }
}

TEST(FaceModels, FolderLoadLeavesAMissingOrRefusedFileEmpty) {
    const auto folder = std::filesystem::path(testing::TempDir()) / "face_models_load";
    std::filesystem::create_directories(folder);
    const std::vector<std::uint8_t> hist = StoreHistModel(TwoHistFeatures());
    // The stream is a temporary, flushed and closed at the end of the statement, so the file is
    // complete before the folder is loaded.
    std::ofstream(folder / "face_hist_frontal.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(hist.data()),
               static_cast<std::streamsize>(hist.size()));
    std::ofstream(folder / "face_wavelet_pair.dat", std::ios::binary) << "short";
    const FaceModels models = LoadFaceModels(folder);
    EXPECT_EQ(models.frontal.size(), 2u);
    EXPECT_EQ(models.tilted.size(), 0u);
    EXPECT_EQ(models.wavelet.size(), 0u);
    EXPECT_EQ(DefaultFaceModelFolder().filename(), "lumaforge");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qoro
