// Negatives from the desktop wallpapers that Debian packages install: the package file lists
// that dpkg keeps (what `dpkg -L` prints) name the pictures; of each folder of sizes the largest
// file is taken, JPEG and PNG pictures decoded to grey (libjpeg through the station's guard,
// libpng), less the pictures a committed list names as showing a face. Windows are cut from
// the pictures and their halvings at seeded places.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "render/face_render.h"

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

struct GreyPicture {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> samples;
};

// A JPEG or PNG file as 8-bit grey; empty with the reason in *error when it cannot be decoded
// or is larger than 100 megapixels.
GreyPicture ReadGreyPicture(const std::filesystem::path& path, std::string* error);

// Windows of kTileSide x kTileSide grey samples cut from pictures and their halvings.
class WallpaperWindows {
  public:
    // Keeps the pictures that decode and are at least a tile a side (and their halvings down to
    // a tile); the reasons for the others go to *skipped.
    WallpaperWindows(const std::vector<std::filesystem::path>& files, std::uint64_t seed,
                     std::vector<std::string>* skipped);
    bool empty() const { return m_levels.empty(); }
    std::size_t levels() const { return m_levels.size(); }
    std::vector<std::uint8_t> Next();

  private:
    std::vector<GreyPicture> m_levels;
    render::RenderRandom m_rng;
};

}  // namespace irisweep::train
