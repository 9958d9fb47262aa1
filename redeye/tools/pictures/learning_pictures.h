// The real pictures the models learn on: flash eyes rendered into the training faces of
// kMarkedEyes (never the held-out ones) at more scales and seeds than the evaluation draws, the
// grey portrait without red eyes, and as pictures without eyes the face-free crops the
// evaluation does not use and red things drawn from other seeds. Mirrored, the same pictures
// serve as a learning's held-out check or as more samples.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pictures/red_eye_pictures.h"

namespace irisweep::pictures {

struct LabelledPicture {
    std::string name;
    RgbImage image;
    std::vector<RenderedEye> eyes;
};

// The learning pictures, mirrored or not; with `flashSeeds` above 1 every flash picture comes
// that many times, its eyes drawn from as many seeds (the first one's pictures are those of a
// single seed). Empty with *error when a source cannot be read.
std::vector<LabelledPicture> RealLearningPictures(const std::filesystem::path& data,
                                                  PictureReader read, bool mirrored,
                                                  std::string* error, std::int32_t flashSeeds = 1);

}  // namespace irisweep::pictures
