/*
 * Package file lists become a train and held-out set of picture paths, and those pictures become a
 * seeded stream of square windows. WallpaperFiles filters the paths and SplitWallpapers deals them
 * out; a WallpaperWindows then decodes each through ReadPicture and keeps it with its halvings as
 * levels. The levels stay as they are after construction, while each draw advances the one random
 * state, so the order of calls decides which windows come. Next copies a window out. NextCut
 * instead points into the levels and into normalised planes that its first call computes for whole
 * pictures.
 */
#include "train/wallpapers.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "face/local_contrast.h"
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

// Tested on the header's dimensions before the sample buffer is allocated. The product is taken in
// 64 bits, so large sides cannot wrap past the test, and a picture that passes has sides that fit
// std::int32_t.
constexpr std::uint64_t kMaxPixels = 100'000'000;

// The cast to unsigned char matters: std::tolower is undefined for the negative values that bytes
// above 127 have where char is signed.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsPicture(const std::string& path) {
    const std::string lower = Lower(path);
    return lower.ends_with(".jpg") || lower.ends_with(".jpeg") || lower.ends_with(".png");
}

// A '#' starts a comment anywhere in a line, so "/a/b.png  # note" gives "/a/b.png". Leading
// blanks are kept. Lines left empty are dropped, which lets WallpaperFiles call back() on every
// entry.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a newline makes find return npos; the min turns that into the text's
        // end, and start then moves past it and ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line(text.substr(start, end - start));
        line = line.substr(0, std::min(line.find('#'), line.size()));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Each step runs only if the ones before it succeeded, and the first failure leads to the common
// cleanup and an empty picture. A row that fails midway therefore discards the rows already read.
Picture ReadJpeg(const std::filesystem::path& path, std::int32_t channels, std::string* error) {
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
    Picture picture;
    picture.channels = channels;
    bool ok =
        qoro_jpeg_guarded_stdio_source(&cinfo, file.get()) && qoro_jpeg_guarded_read_header(&cinfo);
    if (ok) {
        // Has to stand between the header read, which sets the default output colour space, and
        // the start of decompression, which fixes it.
        cinfo.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
        // The size test comes first, so an oversized picture is refused before decompression
        // starts. The component count must equal channels because the rows below are spaced for
        // exactly that many samples a pixel.
        ok = std::uint64_t{cinfo.image_width} * cinfo.image_height <= kMaxPixels &&
             qoro_jpeg_guarded_start(&cinfo) && cinfo.output_components == channels;
    }
    if (ok) {
        picture.width = static_cast<std::int32_t>(cinfo.output_width);
        picture.height = static_cast<std::int32_t>(cinfo.output_height);
        const std::size_t row = std::size_t(picture.width) * std::size_t(channels);
        picture.samples.resize(row * std::size_t(picture.height));
        for (std::int32_t y = 0; ok && y < picture.height; ++y)
            ok = qoro_jpeg_guarded_read_row(&cinfo, picture.samples.data() + std::size_t(y) * row);
    }
    // Reached by success and failure alike once the decoder exists; it also abandons a
    // decompression stopped partway.
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        *error = "not a decodable JPEG picture";
        return {};
    }
    return picture;
}

// Uses libpng's simplified interface: begin reads the header, and finish decodes into the caller's
// buffer. Giving up between the two needs png_image_free, while a failed begin needs none.
Picture ReadPng(const std::filesystem::path& path, std::int32_t channels, std::string* error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = image.message;
        return {};
    }
    // Replaces the file's own format, so libpng converts palettes, 16-bit samples and alpha to
    // what is asked for. It must be set before PNG_IMAGE_SIZE, which computes the buffer from it.
    image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    if (std::uint64_t{image.width} * image.height > kMaxPixels) {
        png_image_free(&image);
        *error = "larger than 100 megapixels";
        return {};
    }
    // The buffer starts as zeros, and this matters for pictures with alpha: with no background
    // given below, libpng composites onto what the buffer holds, so transparent pixels come out
    // black.
    Picture picture{static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height),
                    std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)), channels};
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
    // "/usr/share/wallpapers/Autumn/contents/images/a.jpg" gives "/usr/share/wallpapers/Autumn". A
    // path without "/contents/" gives its parent folder, so pictures lying side by side there
    // compete as one wallpaper.
    const std::size_t contents = path.rfind("/contents/");
    if (contents != std::string::npos) return path.substr(0, contents);
    return std::filesystem::path(path).parent_path().string();
}

}  // namespace

// A package without a list file leaves the stream unopened, so its loop body never runs.
std::vector<std::filesystem::path> WallpaperFiles(const std::filesystem::path& dpkgInfo,
                                                  std::string_view withFaces) {
    const std::vector<std::string> excluded = Lines(withFaces);
    // By folder, the largest picture (a wallpaper's sizes share a folder).
    std::map<std::string, std::pair<std::uintmax_t, std::string>> largest;
    std::error_code failed;
    for (const char* package : kWallpaperPackages) {
        std::ifstream list(dpkgInfo / (std::string(package) + ".list"));
        for (std::string line; std::getline(list, line);) {
            // The lists also name folders and files since deleted. The cheap name test goes first,
            // and the error_code overload turns a failed lookup into a skip instead of an
            // exception.
            if (!IsPicture(line) || !std::filesystem::is_regular_file(line, failed)) continue;
            const bool face =
                std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) {
                    // A folder entry matches anywhere in the path, so it covers the whole tree
                    // below it; a file entry must match the path's end.
                    return e.back() == '/' ? line.find(e) != std::string::npos : line.ends_with(e);
                });
            // Left out before the size contest, so a picture with a face can't win its folder and
            // then leave it with none.
            if (face) continue;
            const std::uintmax_t bytes = std::filesystem::file_size(line, failed);
            if (failed) continue;
            auto& best = largest[WallpaperKey(line)];
            // Size is in bytes of the file, not pixels. Equal sizes keep the one listed first.
            if (bytes > best.first) best = {bytes, line};
        }
    }
    std::vector<std::filesystem::path> files;
    // The map iterates in key order, so the result doesn't depend on the order of packages or of
    // lines, except between files of equal size.
    for (const auto& [folder, best] : largest) files.emplace_back(best.second);
    return files;
}

WallpaperSplit SplitWallpapers(bool quick) {
    WallpaperSplit split;
    if (quick) return split;
    const auto files = WallpaperFiles("/var/lib/dpkg/info", kWallpapersWithFaces);
    // Five files give 0, 2 and 4 to training and 1 and 3 to the held-out set. An added or removed
    // wallpaper shifts the sides of those sorted after it.
    for (std::size_t i = 0; i < files.size(); ++i)
        (i % 2 == 1 ? split.held : split.train).push_back(files[i]);
    // With a single file both sets hold it, so the held-out windows then come from the training
    // picture.
    if (split.held.empty()) split.held = split.train;
    return split;
}

// The extension alone picks the decoder: ".png" in either case goes to libpng, anything else to
// libjpeg. A misnamed file fails to decode and comes back empty.
Picture ReadPicture(const std::filesystem::path& path, std::int32_t channels, std::string* error) {
    if (channels != 1 && channels != 3) {
        *error = "read as grey or RGB only";
        return {};
    }
    return Lower(path.string()).ends_with(".png") ? ReadPng(path, channels, error)
                                                  : ReadJpeg(path, channels, error);
}

// Sides round down, so 5 x 3 becomes 2 x 1 and a side of 1 becomes 0. The constructor's loop
// relies on this shrinking to end.
Picture HalvePicture(const Picture& picture) {
    Picture half{picture.width / 2, picture.height / 2, {}, picture.channels};
    const std::size_t n = std::size_t(picture.width) * std::size_t(picture.height);
    const std::size_t halfN = std::size_t(half.width) * std::size_t(half.height);
    half.samples.resize(halfN * std::size_t(picture.channels));
    if (picture.channels == 1) {
        HalvePlane(picture.samples.data(), picture.width, picture.height, half.samples.data());
        return half;
    }
    // One channel at a time through the plane halving, so that every channel rounds alike.
    std::vector<std::uint8_t> plane(n), halfPlane(halfN);
    const auto c = std::size_t(picture.channels);
    for (std::size_t k = 0; k < c; ++k) {
        for (std::size_t i = 0; i < n; ++i) plane[i] = picture.samples[i * c + k];
        HalvePlane(plane.data(), picture.width, picture.height, halfPlane.data());
        for (std::size_t i = 0; i < halfN; ++i) half.samples[i * c + k] = halfPlane[i];
    }
    return half;
}

// A picture that decodes but is smaller than a window adds no level and no entry in skipped. The
// side must be at least 1, since the halving stops only at a picture smaller than it.
WallpaperWindows::WallpaperWindows(const std::vector<std::filesystem::path>& files,
                                   std::uint64_t seed, std::vector<std::string>* skipped,
                                   std::int32_t channels, std::int32_t side)
    : m_rng(seed), m_channels(channels), m_side(side) {
    for (const auto& file : files) {
        std::string error;
        Picture picture = ReadPicture(file, channels, &error);
        if (picture.samples.empty()) {
            skipped->push_back(file.string() + ": " + error);
            continue;
        }
        // The picture and its halvings, so that windows see structure at several sizes.
        while (picture.width >= side && picture.height >= side) {
            // Halved before the move, which empties picture. With a side of 64, 1920 x 1080 gives
            // five levels, down to 120 x 67; the next, 60 x 33, is too narrow.
            Picture half = HalvePicture(picture);
            m_levels.push_back(std::move(picture));
            picture = std::move(half);
        }
    }
}

// Needs at least one level; both callers check. Levels are equally likely whatever their area, so
// small halvings are drawn as often as full pictures. The order level, column, row is part of what
// a seed reproduces.
WallpaperWindows::Spot WallpaperWindows::Draw() {
    const std::size_t level = std::size_t(m_rng.Below(std::int32_t(m_levels.size())));
    const Picture& p = m_levels[level];
    // The + 1 counts the last column where a window still fits; a level exactly one window wide
    // has one place.
    const std::int32_t x = m_rng.Below(p.width - m_side + 1);
    const std::int32_t y = m_rng.Below(p.height - m_side + 1);
    return {level, x, y};
}

std::vector<std::uint8_t> WallpaperWindows::Cut(const Spot& at) const {
    const auto row = std::size_t(m_side) * std::size_t(m_channels);
    std::vector<std::uint8_t> tile(row * std::size_t(m_side));
    const Picture& p = m_levels[at.level];
    const auto stride = std::size_t(p.width) * std::size_t(m_channels);
    for (std::int32_t r = 0; r < m_side; ++r)
        std::copy_n(p.samples.data() + std::size_t(at.y + r) * stride +
                        std::size_t(at.x) * std::size_t(m_channels),
                    row, tile.data() + std::size_t(r) * row);
    return tile;
}

// Without levels the window is all zeros and the random state is not advanced.
std::vector<std::uint8_t> WallpaperWindows::Next() {
    if (m_levels.empty())
        return std::vector<std::uint8_t>(std::size_t(m_side) * m_side * m_channels);
    return Cut(Draw());
}

// Normalising whole levels once spares each cut its own pass, and a window's pixels then take
// their contrast from surroundings beyond its edges too.
void WallpaperWindows::Normalise() {
    // Both are sized before the threads start, so each range writes only its own levels' elements
    // and nothing reallocates under another. A non-empty m_normalised also tells NextCut that this
    // work is done.
    m_normalised.resize(m_levels.size());
    m_halvedNormalised.resize(m_levels.size());
    ParallelFor(std::int32_t(m_levels.size()), [&](std::int32_t begin, std::int32_t end) {
        // Scratch buffers belong to one range of levels and are reused across it, so threads share
        // none.
        std::vector<std::int32_t> work;
        std::vector<std::uint8_t> shifted, halved;
        auto normalise = [&](const std::uint8_t* samples, std::int32_t width, std::int32_t height,
                             std::vector<std::uint8_t>* out) {
            const std::size_t n = std::size_t(width) * std::size_t(height);
            out->resize(n);
            // Three planes of n values in one buffer, handed over below at offsets 0, n and 2n.
            work.resize(3 * n);
            NormaliseLocalContrast(samples, width, height, out->data(), kNormaliseWindow,
                                   work.data(), work.data() + n, work.data() + 2 * n);
        };
        for (std::int32_t k = begin; k < end; ++k) {
            const Picture& p = m_levels[std::size_t(k)];
            normalise(p.samples.data(), p.width, p.height, &m_normalised[std::size_t(k)]);
            // Halving pairs pixels from the first column and row, so a window at an odd corner
            // would straddle the pairs. Dropping px columns and py rows first moves the grid;
            // parity 1 is an odd column, 2 an odd row, 3 both.
            for (std::int32_t parity = 0; parity < 4; ++parity) {
                const std::int32_t px = parity % 2, py = parity / 2;
                const std::int32_t w = p.width - px, h = p.height - py;
                shifted.resize(std::size_t(w) * std::size_t(h));
                for (std::int32_t y = 0; y < h; ++y)
                    std::copy_n(p.samples.data() + std::size_t(y + py) * p.width + px, w,
                                shifted.data() + std::size_t(y) * w);
                halved.resize(std::size_t(w / 2) * std::size_t(h / 2));
                HalvePlane(shifted.data(), w, h, halved.data());
                normalise(halved.data(), w / 2, h / 2,
                          &m_halvedNormalised[std::size_t(k)][std::size_t(parity)]);
            }
        }
    });
}

// Shares Draw with Next, so from the same random state both take the same place. It also throws
// when there are no levels, where Next gives zeros. The first call fills members and every call
// advances the random state, so calls must not overlap.
PrenormalisedCut WallpaperWindows::NextCut() {
    if (m_levels.empty() || m_channels != 1 || m_side != kTileSide)
        throw std::logic_error("cuts are of grey tile-sized windows of pictures");
    if (m_normalised.empty()) Normalise();
    const Spot at = Draw();
    const Picture& p = m_levels[at.level];
    // Must match the widths Normalise used. On a level 101 wide with at.x = 7, px is 1 and
    // halfWidth 50; the window starts at halved column 3, which averages the level's columns 7 and
    // 8.
    const std::int32_t px = at.x % 2, py = at.y % 2, halfWidth = (p.width - px) / 2;
    const auto& halved = m_halvedNormalised[at.level][std::size_t(2 * py + px)];
    // Pointers to the window's corner in each plane, with that plane's row length as stride; no
    // pixels are copied.
    return {
        p.samples.data() + std::size_t(at.y) * std::size_t(p.width) + std::size_t(at.x),
        p.width,
        {m_normalised[at.level].data() + std::size_t(at.y) * std::size_t(p.width) +
             std::size_t(at.x),
         halved.data() + std::size_t(at.y / 2) * std::size_t(halfWidth) + std::size_t(at.x / 2)},
        {p.width, halfWidth}};
}

}  // namespace irisweep::train
