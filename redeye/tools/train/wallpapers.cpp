#include "train/wallpapers.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "kernel/loops/halve_plane.h"
#include "qoro_jpeg_guard.h"
#include "train/cascade_trainer.h"

namespace irisweep::train {

// Checked by eye on a contact sheet of every picture the packages' lists name (the largest size of
// each wallpaper, and every picture of ukui-wallpapers): these show a person, a head or a face,
// drawn ones and an animal's included. A folder (a line ending with '/') leaves out every size
// of its wallpaper, so that no smaller size takes the largest one's place.
const char* const kWallpapersWithFaces =
    "# Wallpapers of the packages that show a face, one path ending a line.\n"
    "# log-in previews: the user pictures are drawn heads\n"
    "/usr/share/desktop-base/joy-theme/login/\n"
    "/usr/share/desktop-base/lines-theme/login/\n"
    "/usr/share/desktop-base/softwaves-theme/login/\n"
    "/usr/share/desktop-base/spacefun-theme/login/\n"
    "# a desktop preview with a cartoon mascot\n"
    "/usr/share/plasma/look-and-feel/org.debian.desktop/contents/previews/\n"
    "# a girl under a tree; a cartoon dragon; astronauts beside a rocket\n"
    "/usr/share/wallpapers/Autumn/\n"
    "/usr/share/wallpapers/FlyingKonqui/\n"
    "/usr/share/wallpapers/SafeLanding/\n"
    "# a drawn mask, a goldfish and a cartoon mouse\n"
    "/usr/share/backgrounds/firstgeneration.jpg\n"
    "/usr/share/backgrounds/goldfish.png\n"
    "/usr/share/backgrounds/the-mouse.jpg\n";

namespace {

constexpr std::uint64_t kMaxPixels = 100'000'000;

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsPicture(const std::string& path) {
    const std::string lower = Lower(path);
    return EndsWith(lower, ".jpg") || EndsWith(lower, ".jpeg") || EndsWith(lower, ".png");
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line(text.substr(start, end - start));
        line = line.substr(0, std::min(line.find('#'), line.size()));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

GreyPicture ReadJpeg(const std::filesystem::path& path, std::string* error) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        *error = "cannot be opened";
        return {};
    }
    jpeg_decompress_struct cinfo{};
    qoro_jpeg_guard guard{};
    qoro_jpeg_guard_install(&cinfo, &guard, 1);
    if (!qoro_jpeg_guarded_create(&cinfo)) {
        *error = "no JPEG decoder";
        return {};
    }
    GreyPicture picture;
    bool ok =
        qoro_jpeg_guarded_stdio_source(&cinfo, file.get()) && qoro_jpeg_guarded_read_header(&cinfo);
    if (ok) {
        cinfo.out_color_space = JCS_GRAYSCALE;
        ok = std::uint64_t{cinfo.image_width} * cinfo.image_height <= kMaxPixels &&
             qoro_jpeg_guarded_start(&cinfo) && cinfo.output_components == 1;
    }
    if (ok) {
        picture.width = static_cast<std::int32_t>(cinfo.output_width);
        picture.height = static_cast<std::int32_t>(cinfo.output_height);
        picture.samples.resize(std::size_t(picture.width) * picture.height);
        for (std::int32_t y = 0; ok && y < picture.height; ++y)
            ok = qoro_jpeg_guarded_read_row(
                &cinfo, picture.samples.data() + std::size_t(y) * picture.width);
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        *error = "not a decodable JPEG picture";
        return {};
    }
    return picture;
}

GreyPicture ReadPng(const std::filesystem::path& path, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = image.message;
        return {};
    }
    image.format = PNG_FORMAT_GRAY;
    if (std::uint64_t{image.width} * image.height > kMaxPixels) {
        png_image_free(&image);
        *error = "larger than 100 megapixels";
        return {};
    }
    GreyPicture picture{static_cast<std::int32_t>(image.width),
                        static_cast<std::int32_t>(image.height),
                        std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, picture.samples.data(), 0, nullptr)) {
        *error = image.message;
        png_image_free(&image);
        return {};
    }
    return picture;
}

// The folder a wallpaper's sizes share. A wallpaper package of the desktop keeps one wallpaper
// a folder with its sizes, its dark variant and a screenshot under `contents/`: all of them are
// the one wallpaper, so that no smaller copy of a training picture lands among the held-out ones.
std::string WallpaperKey(const std::string& path) {
    const std::size_t contents = path.rfind("/contents/");
    if (contents != std::string::npos) return path.substr(0, contents);
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

std::vector<std::filesystem::path> WallpaperFiles(const std::filesystem::path& dpkgInfo,
                                                  std::string_view withFaces) {
    const std::vector<std::string> excluded = Lines(withFaces);
    // By folder, the largest picture (a wallpaper's sizes share a folder).
    std::map<std::string, std::pair<std::uintmax_t, std::string>> largest;
    std::error_code failed;
    for (const char* package : kWallpaperPackages) {
        std::ifstream list(dpkgInfo / (std::string(package) + ".list"));
        for (std::string line; std::getline(list, line);) {
            if (!IsPicture(line) || !std::filesystem::is_regular_file(line, failed)) continue;
            const bool face =
                std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) {
                    return e.back() == '/' ? line.find(e) != std::string::npos : EndsWith(line, e);
                });
            if (face) continue;
            const std::uintmax_t bytes = std::filesystem::file_size(line, failed);
            if (failed) continue;
            auto& best = largest[WallpaperKey(line)];
            if (bytes > best.first) best = {bytes, line};
        }
    }
    std::vector<std::filesystem::path> files;
    for (const auto& [folder, best] : largest) files.emplace_back(best.second);
    return files;
}

GreyPicture ReadGreyPicture(const std::filesystem::path& path, std::string* error) {
    return EndsWith(Lower(path.string()), ".png") ? ReadPng(path, error) : ReadJpeg(path, error);
}

WallpaperWindows::WallpaperWindows(const std::vector<std::filesystem::path>& files,
                                   std::uint64_t seed, std::vector<std::string>* skipped)
    : m_rng(seed) {
    for (const auto& file : files) {
        std::string error;
        GreyPicture picture = ReadGreyPicture(file, &error);
        if (picture.samples.empty()) {
            skipped->push_back(file.string() + ": " + error);
            continue;
        }
        // The picture and its halvings, so that windows see structure at several sizes.
        while (picture.width >= kTileSide && picture.height >= kTileSide) {
            GreyPicture half{picture.width / 2, picture.height / 2, {}};
            half.samples.resize(std::size_t(half.width) * half.height);
            HalvePlane(picture.samples.data(), picture.width, picture.height, half.samples.data());
            m_levels.push_back(std::move(picture));
            picture = std::move(half);
        }
    }
}

std::vector<std::uint8_t> WallpaperWindows::Next() {
    std::vector<std::uint8_t> tile(std::size_t(kTileSide) * kTileSide);
    if (m_levels.empty()) return tile;
    const GreyPicture& p = m_levels[std::size_t(m_rng.Below(std::int32_t(m_levels.size())))];
    const std::int32_t x = m_rng.Below(p.width - kTileSide + 1);
    const std::int32_t y = m_rng.Below(p.height - kTileSide + 1);
    for (std::int32_t r = 0; r < kTileSide; ++r)
        std::copy_n(p.samples.data() + std::size_t(y + r) * p.width + x, kTileSide,
                    tile.data() + std::size_t(r) * kTileSide);
    return tile;
}

}  // namespace irisweep::train
