// Wallpaper negatives: the package lists name the pictures, the largest of each folder is
// read, listed faces are left out, and windows come from the pictures and their halvings.
#include "train/wallpapers.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>

#include "train/cascade_trainer.h"

namespace irisweep::train {
namespace {

// A grey PNG whose sample at (x, y) is (x + 3 y) mod 256.
void WritePng(const std::filesystem::path& path, int width, int height) {
    std::vector<std::uint8_t> samples(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) samples[std::size_t(y) * width + x] = (x + 3 * y) % 256;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr));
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

}  // namespace
}  // namespace irisweep::train
