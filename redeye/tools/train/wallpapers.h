// Negatives from the desktop wallpapers that Debian packages install: the package file lists
// that dpkg keeps (what `dpkg -L` prints) name the pictures; of each folder of sizes the largest
// file is taken, JPEG and PNG pictures decoded to grey or to RGB (libjpeg through the station's
// guard, libpng), less the pictures a committed list names as showing a face. Windows are cut
// from the pictures and their halvings at seeded places.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "render/face_render.h"
#include "train/cascade_trainer.h"

namespace irisweep::train {

// The packages whose wallpapers are read when they are installed.
inline constexpr const char* kWallpaperPackages[] = {"desktop-base", "plasma-workspace-wallpapers",
                                                     "ukui-wallpapers"};

// The wallpapers found to show a face, one path ending a line (checked on a contact sheet of
// the packages' pictures).
extern const char* const kWallpapersWithFaces;

// The JPEG and PNG files that the packages' lists in dpkgInfo (normally /var/lib/dpkg/info)
// name, the largest of each wallpaper (the pictures of a folder, or of a folder's `contents/`
// tree, are the sizes of one), in a stable order, without those whose path ends with a line of
// `withFaces` or lies in a folder a line ending with '/' names (one a line, '#' comments).
// Packages that are not installed are skipped.
std::vector<std::filesystem::path> WallpaperFiles(const std::filesystem::path& dpkgInfo,
                                                  std::string_view withFaces);

// The installed wallpapers less those with faces (WallpaperFiles over /var/lib/dpkg/info),
// every other one held out, all of them trained on when there is only one; none for a quick run,
// whose bytes must not depend on the machine's packages.
// Seeds of the training and held-out wallpaper windows, mixed into a run's seed; every model
// that cuts wallpapers takes the same, so that their windows come in one order for one seed.
inline constexpr std::uint64_t kTrainWallpaperSeed = 0x5741'4c4cull;
inline constexpr std::uint64_t kHeldWallpaperSeed = 0x4845'4c44ull;
struct WallpaperSplit {
    std::vector<std::filesystem::path> train, held;
};
WallpaperSplit SplitWallpapers(bool quick);

// 8-bit samples, `channels` a pixel (1 grey, 3 RGB), rows without padding.
struct Picture {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> samples;
    std::int32_t channels = 1;
};
using GreyPicture = Picture;

// A JPEG or PNG file as 8-bit grey (channels 1) or RGB (channels 3); empty with the reason in
// *error when it cannot be decoded or is larger than 100 megapixels.
Picture ReadPicture(const std::filesystem::path& path, std::int32_t channels, std::string* error);
inline GreyPicture ReadGreyPicture(const std::filesystem::path& path, std::string* error) {
    return ReadPicture(path, 1, error);
}
inline Picture ReadColourPicture(const std::filesystem::path& path, std::string* error) {
    return ReadPicture(path, 3, error);
}

// The 2 x 2 mean of every channel (the pyramids' HalvePlane), an odd last row or column dropped.
Picture HalvePicture(const Picture& picture);

// Windows of side x side pixels (kTileSide unless given) cut from pictures and their halvings,
// grey or RGB as the pictures are read.
class WallpaperWindows {
  public:
    // Keeps the pictures that decode and are at least a window a side (and their halvings down
    // to a window), read with `channels` a pixel; the reasons for the others go to *skipped.
    WallpaperWindows(const std::vector<std::filesystem::path>& files, std::uint64_t seed,
                     std::vector<std::string>* skipped, std::int32_t channels = 1,
                     std::int32_t side = kTileSide);
    bool empty() const { return m_levels.empty(); }
    std::size_t levels() const { return m_levels.size(); }
    std::int32_t side() const { return m_side; }
    std::int32_t channels() const { return m_channels; }
    // side x side pixels, channels samples each, row by row.
    std::vector<std::uint8_t> Next();
    // The window Next would give, grey kTileSide windows only, with the picture it is cut from
    // and its halving at the window's parity normalised as wholes by the detector's local
    // contrast (all computed at the first call, on the training threads; the object must outlive
    // the cut). Throws std::logic_error for windows of colour or of another side.
    PrenormalisedCut NextCut();

  private:
    // Where a window lies: its level and its corner there.
    struct Spot {
        std::size_t level;
        std::int32_t x, y;
    };
    Spot Draw();
    std::vector<std::uint8_t> Cut(const Spot& at) const;
    void Normalise();

    std::vector<Picture> m_levels;
    // By level, once NextCut is called: the level normalised, and its four halvings (starting
    // at an even or odd column and row: index 2 y parity + x parity) normalised.
    std::vector<std::vector<std::uint8_t>> m_normalised;
    std::vector<std::array<std::vector<std::uint8_t>, 4>> m_halvedNormalised;
    render::RenderRandom m_rng;
    std::int32_t m_channels, m_side;
};

}  // namespace irisweep::train
