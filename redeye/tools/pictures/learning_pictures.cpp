// The real learning pictures: see learning_pictures.h.
#include "pictures/learning_pictures.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace irisweep::pictures {
namespace {

// Reads from the untouched source and writes to a copy, since mirroring in place would read pixels
// already overwritten. The three channels move together, so their order within a pixel stays.
RgbImage Mirrored(const RgbImage& image) {
    RgbImage out = image;
    for (std::int32_t y = 0; y < image.height; ++y)
        for (std::int32_t x = 0; x < image.width; ++x)
            std::copy_n(image.At(image.width - 1 - x, y), 3, out.At(x, y));
    return out;
}

LabelledPicture MirroredPicture(const LabelledPicture& p) {
    LabelledPicture out{p.name + "-mirrored", Mirrored(p.image), p.eyes};
    for (RenderedEye& e : out.eyes) {
        // Pixel centres map from x to width - 1 - x: in a picture 512 wide, an eye at 100 moves to
        // 411.
        e.x = float(p.image.width - 1) - e.x;
        // The pupil data is not mirrored but dropped, so a mirrored eye carries only its centre
        // and its other fields.
        e.pupil.clear();
    }
    // Reversed so that eyes listed from left to right are listed that way again after the flip.
    std::reverse(out.eyes.begin(), out.eyes.end());
    return out;
}

// More scales than the evaluation's, the pupils still between 3 and 12 px.
std::vector<double> LearningScales(std::string_view picture) {
    if (picture.starts_with("faces/")) return {8, 10, 12, 14, 16};
    return {1, 1.5, 2, 2.5, 3};
}

// Seeds apart from the evaluation's.
constexpr std::uint64_t kLearningSeeds = 1000;
// Between the seeds of one picture's copies (more than a face's variants).
constexpr std::uint64_t kSeedStride = 100;

}  // namespace

std::vector<LabelledPicture> RealLearningPictures(const std::filesystem::path& data,
                                                  PictureReader read, bool mirrored,
                                                  std::string* error, std::int32_t flashSeeds) {
    std::vector<LabelledPicture> out;
    const auto add = [&](LabelledPicture p) {
        out.push_back(mirrored ? MirroredPicture(p) : std::move(p));
    };
    const bool made = ForEachFlashPicture(
        data, read, &LearningScales,
        [&](const FlashPicture& f) {
            if (IsHeldOut(f.source)) return;
            // Copy 0 adds only kLearningSeeds and has no name suffix, so it equals the picture of
            // a single-seed run; copy 2 adds 1000 + 200. Each copy starts from f.prepared again,
            // because the eyes are drawn into the image itself.
            for (std::int32_t s = 0; s < flashSeeds; ++s) {
                LabelledPicture p{f.source + " x" + std::to_string(f.scale) + " " + f.kind.name +
                                      (s ? " seed " + std::to_string(s) : ""),
                                  f.prepared,
                                  {}};
                p.eyes = RenderFlashEyes(&p.image, f.marks, f.kind.colour, f.kind.which,
                                         FlashSeed(f.firstMark, f.variant) + kLearningSeeds +
                                             kSeedStride * std::uint64_t(s));
                add(std::move(p));
            }
        },
        error);
    // Pictures collected so far are dropped, so a caller sees a failure as an empty result and
    // never as a partial one.
    if (!made) return {};
    // Real pictures without flash eyes: a grey portrait, face-free crops the evaluation does not
    // use, and drawn red things of other seeds.
    const RgbImage camera = read(data / "portraits/camera.png", error);
    if (camera.pixels.empty()) {
        *error = "portraits/camera.png: " + *error;
        return {};
    }
    for (const double scale : {1.0, 2.0})
        add({"camera x" + std::to_string(scale), PrepareSource(camera, scale, false), {}});
    // Starts where the evaluation's crops end. The first crop that cannot be read ends the loop
    // without failing, so callers must judge success by the result being non-empty, not by *error.
    for (std::int32_t i = kFaceFreeCrops; i < 60; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "faces/lfw-nonfaces/nonface-%02d.pgm", i);
        const RgbImage crop = read(data / name, error);
        if (crop.pixels.empty()) break;
        add({name, PrepareSource(crop, 8, true), {}});
    }
    for (const RedThing thing : kRedThings)
        for (std::uint64_t seed = 101; seed <= 106; ++seed)
            add({RedThingName(thing), DrawRedThing(thing, 512, 384, seed), {}});
    return out;
}

}  // namespace irisweep::pictures
