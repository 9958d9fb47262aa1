// Pictures read from files: wallpaper negatives (the package lists name the pictures, the
// largest of each folder is read, listed faces are left out, windows come from the pictures and
// their halvings) and a site's labelled photographs as positives.
#include "train/wallpapers.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "models/irisweep_models.h"
#include "render/face_render.h"
#include "train/cascade_trainer.h"
#include "train/set_b_model.h"
#include "train/train_tool.h"

namespace irisweep::train {
namespace {

void WriteGreyPng(const std::filesystem::path& path, int width, int height,
                  const std::vector<std::uint8_t>& samples) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr));
}

// A grey PNG whose sample at (x, y) is (x + 3 y) mod 256.
void WritePng(const std::filesystem::path& path, int width, int height) {
    std::vector<std::uint8_t> samples(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) samples[std::size_t(y) * width + x] = (x + 3 * y) % 256;
    WriteGreyPng(path, width, height, samples);
}

TEST(Wallpapers, TheLargestPictureOfEachListedFolderIsCutIntoWindowsAndFacesAreLeftOut) {
    const auto root = std::filesystem::path(testing::TempDir()) / "qel-wallpapers";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "info");
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b");
    WritePng(root / "a" / "small.png", 60, 50);
    WritePng(root / "a" / "large.png", 200, 100);
    WritePng(root / "b" / "face.png", 100, 100);
    std::ofstream(root / "b" / "broken.jpg") << "not a JPEG";
    std::ofstream(root / "info" / "desktop-base.list")
        << root.string() << "\n"
        << (root / "a" / "small.png").string() << "\n"
        << (root / "a" / "large.png").string() << "\n"
        << (root / "a" / "picture.svg").string() << "\n"
        << (root / "b" / "face.png").string() << "\n"
        << (root / "b" / "broken.jpg").string() << "\n";
    // desktop-base lists its files; the other packages are not installed.
    const auto files = WallpaperFiles(root / "info", "# faces\nb/face.png\n");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], root / "a" / "large.png");
    EXPECT_EQ(files[1], root / "b" / "broken.jpg");

    std::vector<std::string> skipped;
    WallpaperWindows windows(files, 3, &skipped);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_NE(skipped[0].find("broken.jpg"), std::string::npos);
    // 200 x 100 and its halving to 100 x 50; the next (50 x 25) is below a tile.
    EXPECT_EQ(windows.levels(), 2u);
    const auto tile = windows.Next();
    ASSERT_EQ(tile.size(), std::size_t(kTileSide) * kTileSide);
    // Along a row the samples step by one on level 0 and by about two on the halving.
    const int step = (tile[1] - tile[0] + 256) % 256;
    EXPECT_TRUE(step == 1 || step == 2) << step;
    std::filesystem::remove_all(root);
}

// A mining cuts its further windows from wallpapers normalised once: wherever a window feature
// reads, and so in what the mining keeps and its scores, they are the tiles normalised alone.
TEST(Wallpapers, WindowsCutFromANormalisedPictureScoreAsTheirOwnTilesDo) {
    const auto root = std::filesystem::path(testing::TempDir()) / "qel-wallpaper-cuts";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    std::vector<render::FaceSpec> faces;
    for (int i = 0; i < 6; ++i)
        faces.push_back({30.0 + 50 * (i % 3), 30.0 + 50 * (i / 3), 12, 0, -1, -1});
    WriteGreyPng(root / "w.png", 180, 110,
                 render::GreyOf(render::RenderPicture(8, 180, 110, faces)));
    std::vector<std::string> skipped;
    WallpaperWindows cutFrom({root / "w.png"}, 7, &skipped),
        tiledFrom({root / "w.png"}, 7, &skipped);
    ASSERT_TRUE(skipped.empty());

    SetTrainingThreads(3);
    constexpr std::int32_t kCuts = 70;  // more than a row of the mosaic
    std::vector<PrenormalisedCut> cuts;
    SampleMosaic alone(kCuts), fromCuts(kCuts);
    for (std::int32_t i = 0; i < kCuts; ++i) {
        cuts.push_back(cutFrom.NextCut());
        const auto tile = tiledFrom.Next();
        ASSERT_EQ(cuts.back().Tile(), tile) << i;  // the same windows in the same order
        alone.Add(tile.data());
    }
    EXPECT_EQ(fromCuts.AddAllCuts(cuts), kCuts);
    render::RenderRandom rng(3);
    for (int k = 0; k < 40; ++k) {
        const Feature f = DrawWindowFeature(rng, kWindowSide, 4);
        ASSERT_TRUE(CutReadsMatch({f}));
        EXPECT_EQ(FeatureBins(fromCuts, f), FeatureBins(alone, f)) << k;
    }
    // Level-0 and level-1 samples within the normalisation's reach of the tile's edge (a bar's
    // neighbour counts) would differ; level 2 is built from the tile alone.
    const struct {
        std::uint8_t type, x, level;
        bool match;
    } reads[] = {{0, 35, 0, true}, {0, 36, 0, false}, {2, 35, 0, false}, {3, 35, 0, true},
                 {2, 34, 0, true}, {0, 15, 1, true},  {0, 16, 1, false}, {2, 0, 1, false},
                 {2, 1, 1, true},  {0, 40, 2, true}};
    for (const auto& r : reads) {
        const Feature f{r.type, {r.x, 5, 3, 5, 4, 6, 4, 7, 5, 5, 6, 6, r.level}};
        EXPECT_EQ(CutReadsMatch({NeutralFeature(), f}), r.match) << int(r.type) << " " << int(r.x);
    }

    // A mining through such windows keeps what a mining through the tiles keeps.
    SampleMosaic facesIn(16), backgrounds(16);
    for (std::uint64_t s = 1; s <= 16; ++s) {
        const render::FaceSpec face{24, 24, 12, 0, -1, -1};
        facesIn.Add(
            render::GreyOf(render::RenderPicture(s, kTileSide, kTileSide, {&face, 1})).data());
        backgrounds.Add(
            render::GreyOf(render::RenderPicture(s + 100, kTileSide, kTileSide, {})).data());
    }
    const TrainedCascade partial =
        TrainCascade(facesIn, backgrounds, {3, 24, ScaleFor(3), 4}, nullptr);
    const NegativeSource viaCuts = PrenormalisedWindows{[&] { return cutFrom.NextCut(); }};
    const NegativeSource viaTiles = [&] { return tiledFrom.Next(); };
    std::vector<std::int32_t> cutScores, tileScores;
    const SampleMosaic minedCuts = MineNegatives(partial, viaCuts, 50, 300, &cutScores);
    const SampleMosaic minedTiles = MineNegatives(partial, viaTiles, 50, 300, &tileScores);
    SetTrainingThreads(1);
    EXPECT_GT(tileScores.size(), 0u);
    EXPECT_EQ(cutScores, tileScores);
    for (const Feature& f : partial.features)
        EXPECT_EQ(FeatureBins(minedCuts, f), FeatureBins(minedTiles, f));
    std::filesystem::remove_all(root);
}

TEST(Wallpapers, TheSizesUnderAContentsTreeAreOneWallpaperAndAListedFolderIsLeftWhole) {
    const auto root = std::filesystem::path(testing::TempDir()) / "qel-wallpaper-trees";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "info");
    std::filesystem::create_directories(root / "Hills" / "contents" / "images");
    std::filesystem::create_directories(root / "Hills" / "contents" / "images_dark");
    std::filesystem::create_directories(root / "People" / "contents" / "images");
    WritePng(root / "Hills" / "contents" / "screenshot.png", 60, 50);
    WritePng(root / "Hills" / "contents" / "images" / "200x100.png", 200, 100);
    WritePng(root / "Hills" / "contents" / "images_dark" / "100x50.png", 100, 50);
    WritePng(root / "People" / "contents" / "screenshot.png", 60, 50);
    WritePng(root / "People" / "contents" / "images" / "200x100.png", 200, 100);
    std::ofstream list(root / "info" / "plasma-workspace-wallpapers.list");
    for (const char* file : {"Hills/contents/screenshot.png", "Hills/contents/images/200x100.png",
                             "Hills/contents/images_dark/100x50.png",
                             "People/contents/screenshot.png", "People/contents/images/200x100.png"})
        list << (root / file).string() << "\n";
    list.close();
    // Listing only People's largest size would let its screenshot in; its folder keeps all out.
    const auto files = WallpaperFiles(root / "info", "/People/\n");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], root / "Hills" / "contents" / "images" / "200x100.png");
    EXPECT_EQ(WallpaperFiles(root / "info", "People/contents/images/200x100.png\n").size(), 2u);
    std::filesystem::remove_all(root);
}

TEST(Wallpapers, ColourPicturesAreReadHalvedAndCutLikeGreyOnesChannelByChannel) {
    const auto root = std::filesystem::path(testing::TempDir()) / "qel-wallpaper-colour";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // Red (x + 3 y), green 200 - x, blue the row; the grey copy of the same file decodes too.
    constexpr int kWidth = 64, kHeight = 40;
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * kWidth + x) * 3];
            p[0] = std::uint8_t((x + 3 * y) % 256);
            p[1] = std::uint8_t(200 - x);
            p[2] = std::uint8_t(y);
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, (root / "c.png").c_str(), 0, rgb.data(), 0,
                                        nullptr));
    std::string error;
    const Picture colour = ReadColourPicture(root / "c.png", &error);
    ASSERT_EQ(colour.channels, 3) << error;
    EXPECT_EQ(colour.samples, rgb);
    EXPECT_EQ(ReadGreyPicture(root / "c.png", &error).samples.size(),
              std::size_t(kWidth) * kHeight);
    EXPECT_TRUE(ReadPicture(root / "c.png", 2, &error).samples.empty());

    // Each channel halves as its own plane does: the 2 x 2 mean, rounded down.
    const Picture half = HalvePicture(colour);
    ASSERT_EQ(half.width, kWidth / 2);
    ASSERT_EQ(half.height, kHeight / 2);
    ASSERT_EQ(half.channels, 3);
    const std::uint8_t* at = &half.samples[(std::size_t(5) * half.width + 7) * 3];
    EXPECT_EQ(at[0], (14 + 15 + 3 * 10 + 14 + 15 + 3 * 11 + 3 * 10 + 3 * 11) / 4 % 256);
    EXPECT_EQ(at[1], (186 + 185 + 186 + 185) / 4);
    EXPECT_EQ(at[2], (10 + 10 + 11 + 11) / 4);

    // Windows are side x side pixels of three samples, cut from the picture or its halving.
    std::vector<std::string> skipped;
    WallpaperWindows windows({root / "c.png"}, 5, &skipped, 3, 16);
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(windows.levels(), 2u);  // 64 x 40 and 32 x 20; 16 x 10 is below a window
    const auto tile = windows.Next();
    ASSERT_EQ(tile.size(), 16u * 16u * 3u);
    // Along a row green falls by one a pixel on level 0, by two on the halving; blue stays.
    const int fall = tile[1] - tile[4];
    EXPECT_TRUE(fall == 1 || fall == 2) << fall;
    EXPECT_EQ(tile[2], tile[5]);
    EXPECT_THROW(windows.NextCut(), std::logic_error);  // cuts are grey tiles only
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace irisweep::train

namespace irisweep::train {
namespace {

// A site's labelled photographs (here rendered faces of several sizes and turns, saved as PNG
// with their truth as labels) train a quick set B that loads, with every fifth face held out.
TEST(Wallpapers, LabelledPhotographsTrainAQuickSetB) {
    const auto root = std::filesystem::path(testing::TempDir()) / "qel-labelled";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "photos");
    std::ofstream labels(root / "labels.txt");
    labels << "# rendered stand-ins for photographs\n";
    render::RenderRandom rng(21);
    for (int i = 0; i < 15; ++i) {
        const render::FaceSpec face{48 + rng.Uniform(-4, 4),
                                    48 + rng.Uniform(-4, 4),
                                    rng.Uniform(14, 28),
                                    rng.Uniform(-15, 15),
                                    -1,
                                    -1};
        const auto picture = render::RenderPicture(rng.Next(), 96, 96, {&face, 1});
        const std::string name = "p" + std::to_string(i) + ".png";
        WriteGreyPng(root / "photos" / name, 96, 96, render::GreyOf(picture));
        const render::FaceTruth& t = picture.faces[0];
        labels << name << " " << t.centreX - t.halfSide << " " << t.centreY - t.halfSide << " "
               << 2 * t.halfSide << " " << 2 * t.halfSide << " " << t.eyes[0].x << " "
               << t.eyes[0].y << " " << t.eyes[1].x << " " << t.eyes[1].y << "\n";
    }
    labels.close();
    std::ostringstream out, err;
    const std::vector<std::string> args{"--model",
                                        "faces-b",
                                        "--seed",
                                        "2",
                                        "--out",
                                        (root / "out").string(),
                                        "--quick",
                                        "--positives",
                                        (root / "photos").string(),
                                        "--labels",
                                        (root / "labels.txt").string()};
    ASSERT_EQ(TrainDetectorsMain(args, out, err), 0) << err.str();
    std::printf("%s", out.str().c_str());
    EXPECT_NE(out.str().find("12 labelled faces"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("detection rate"), std::string::npos);
    EXPECT_NE(out.str().find("of 3)"), std::string::npos) << out.str();
    FaceDetectorModelFront model;
    EXPECT_TRUE(LoadSetB(root / "out", &model));
    SetIrisweepModels(nullptr);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace irisweep::train
