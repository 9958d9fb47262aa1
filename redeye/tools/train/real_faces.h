// Real faces and real face-free pictures for training the face detectors: the grey 25 x 25 face
// crops of the labelled real-face set (the numbers the evaluation holds out are never read), its
// non-face crops, and face-free colour photos. Each face becomes many training faces by
// augmentation that keeps it a photographed face: a mirror, a turn of up to 12 degrees either way,
// a scale of up to 15 %, a shift of a few pixels, light, contrast and gamma, blur, sensor noise,
// a JPEG round trip at quality 60 to 95, and a blend of two aligned faces; it is laid over a
// background the caller gives, its edges feathered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "render/face_render.h"
#include "train/wallpapers.h"

namespace irisweep::train {

// How many crops of each kind the folder holds (face-00 .. face-59); those IsHeldOutRealFace names
// stay unread.
inline constexpr std::int32_t kRealCrops = 60;

// Where a crop's face lies: its centre (the eyes' midpoint, half an eye distance below it across
// the eye line), its eye distance and its eye line's turn (radians, clockwise), in crop pixels.
struct RealFaceGeometry {
    double centreX, centreY, eyeDistance, tilt;
};

struct RealTrainingSet {
    std::vector<Picture> faces, nonFaces;  // grey crops, the held-out numbers left out
    // One a face when the crops are placed by their own marked eyes; empty when every crop is
    // placed by the mean crop's geometry (kRealFaceCentreX ...).
    std::vector<RealFaceGeometry> geometry;
    std::vector<std::filesystem::path> photos;  // face-free photos, sorted
    bool empty() const { return faces.empty(); }
};

// A folder of real pictures holds faces/lfw-faces/face-NN.pgm, faces/lfw-nonfaces/nonface-NN.pgm
// and photos/ (face-free JPEG or PNG photos).
// Reads the crops (every number below kRealCrops that is not held out) and lists the photos;
// false with the reason when a crop is missing or unreadable. A folder without faces/ gives an
// empty set and true.
// With markedEyes, each face's geometry from its hand marks (real_face_marks.h).
bool ReadRealTrainingSet(const std::filesystem::path& folder, RealTrainingSet* set,
                         std::string* error, bool markedEyes = false);

// A run's real set: none for a quick run (its bytes must not depend on the machine) or an empty
// folder name, else read
// from the folder with a line on out saying what was read; false with the reason.
bool ReadRunRealSet(const std::filesystem::path& folder, bool quick, RealTrainingSet* set,
                    std::ostream& out, std::string* error, bool markedEyes = false);

// A crop's geometry from its two marked eye centres.
RealFaceGeometry GeometryOfEyes(double leftX, double leftY, double rightX, double rightY);

// The real crops' face geometry as the renderer's: the face centre (the eyes' midpoint, half an
// eye distance lower) and the eye distance, in crop pixels, measured on the mean of the crops.
inline constexpr double kRealFaceCentreX = 10.3, kRealFaceCentreY = 12.3;
inline constexpr double kRealEyeDistance = 7.6;

// One augmented real face over `background` (side x side grey): its centre at (centreX, centreY)
// give or take `shift` pixels, its eyes eyeDistance apart, upright turned by angle degrees
// clockwise give or take 12. A set with geometry places each crop by its own eyes, their distance
// drawn within 7 % as the rendered faces' is; without, by the mean crop's, within 15 % (the
// spread of the crops' own sizes about the mean). The draws come from rng in a fixed order.
std::vector<std::uint8_t> AugmentedRealFace(const RealTrainingSet& set, render::RenderRandom& rng,
                                            std::int32_t side, double centreX, double centreY,
                                            double eyeDistance, double angle, double shift,
                                            std::vector<std::uint8_t> background);

// A side x side grey window of a real non-face crop: a seeded square of it enlarged, mirrored at
// random, with light, blur and noise as the faces get.
std::vector<std::uint8_t> AugmentedRealNonFace(const RealTrainingSet& set,
                                               render::RenderRandom& rng, std::int32_t side);

// The light, blur, noise and JPEG round trip of the augmentation over a grey tile.
void AugmentCapture(render::RenderRandom& rng, std::int32_t side, std::vector<std::uint8_t>* tile);

}  // namespace irisweep::train
