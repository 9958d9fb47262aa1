// Real red-eye pictures and their evaluation (the library of qel-redeye-pictures).
//
// Red eye is rendered into real photographs at pupil points marked by hand (kMarkedEyes): the
// retina's reflection as a saturated red (or gold) pupil with a radial falloff, a brighter core,
// often a catch light and a soft edge, drawn inside the marked iris so that the iris ring and
// the lids stay the photograph's own. Every picture comes from a seed and the marks alone, so
// the same inputs give the same bytes.
//
// Pictures of red things without eyes (red berries, a red-dotted cloth, red lights at night) are
// drawn from seeds, since no photograph of them is at hand.
//
// The evaluation measures the red-eye removal on these pictures: a red eye counts as corrected
// when its pupil's mean R/G goes from above 3 to below 1.5 (a gold eye: the saturation of its
// mean colour from above 1/2 to below 1/3) and the pupil's lightness stays within 15 %, and is
// counted by its colour alone as well, since the correction darkens a pupil by design; pixels
// changed farther than 3 px from every eye, and pixels changed on pictures without red eyes, are
// counted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace irisweep {
class CRedEyeRemoval;
}

namespace irisweep::pictures {

// 8-bit interleaved RGB, rows without padding.
struct RgbImage {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint8_t> pixels;

    std::uint8_t* At(std::int32_t x, std::int32_t y) {
        return &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    }
    const std::uint8_t* At(std::int32_t x, std::int32_t y) const {
        return &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
    }
};

// One eye marked by hand on a source picture, in that picture's pixels: the pupil's centre,
// the radius a flash's red pupil fills, and the iris radius (the red stays inside it).
struct MarkedEye {
    const char* picture;  // path below the data folder
    float x, y;
    float pupil, iris;
};

// The marks, both eyes of a face in a row (the eye on the picture's left first).
extern const MarkedEye kMarkedEyes[];
extern const std::size_t kMarkedEyeCount;

// The pictures kept apart as the held-out check: nothing is tuned on them.
inline constexpr std::string_view kHeldOutPictures[] = {
    "portraits/grace_hopper.jpg", "faces/lfw-faces/face-03.pgm", "faces/lfw-faces/face-05.pgm"};
bool IsHeldOut(std::string_view picture);

// The face-free photographs of the data folder.
inline constexpr std::string_view kFaceFreePhotos[] = {
    "photos/chelsea.png", "photos/coffee.png", "photos/motorcycle_left.png", "photos/rocket.jpg"};
// The face-free grey crops enlarged for more face-free pictures.
inline constexpr std::int32_t kFaceFreeCrops = 12;

enum class EyeColour { kRed, kGold };
enum class WhichEyes { kBoth, kLeftOnly };

// One eye as rendered, in the rendered picture's pixels.
struct RenderedEye {
    float x, y, radius;
    EyeColour colour;
    std::vector<std::int32_t> pupil;  // pixel indices of the pupil, catch light left out
};

struct RedEyePicture {
    std::string name;  // source, scale, kind: unique within a set
    std::string source;
    bool heldOut = false;
    RgbImage image;
    std::vector<RenderedEye> eyes;
};

// The source picture enlarged by `scale` (bilinear; grey crops toned as skin and padded by a
// third of their side each way so that the face has surroundings).
RgbImage PrepareSource(const RgbImage& source, double scale, bool greyCrop);
// The marked eyes of one face, moved to the prepared picture.
std::vector<MarkedEye> ScaleMarks(const MarkedEye* eyes, std::size_t count, double scale,
                                  bool greyCrop, std::int32_t sourceSide);

// Renders flash eyes into `image` at the marks. `seed` draws the colour, the falloff and the
// catch light of each eye.
std::vector<RenderedEye> RenderFlashEyes(RgbImage* image, const std::vector<MarkedEye>& marks,
                                         EyeColour colour, WhichEyes which, std::uint64_t seed);

// The seed of a face's variant-th picture (scales in order, each red, red one eye, gold), the
// face given by the index of its first mark.
inline std::uint64_t FlashSeed(std::size_t firstMark, std::size_t variant) {
    return 0x5245'4445'5945ull + firstMark + variant;
}

using PictureReader = RgbImage (*)(const std::filesystem::path& file, std::string* error);

// The kinds of flash picture of a face, in order: red both eyes, red one eye, gold both eyes.
struct FlashKind {
    const char* name;
    EyeColour colour;
    WhichEyes which;
};
inline constexpr FlashKind kFlashKinds[] = {{"red", EyeColour::kRed, WhichEyes::kBoth},
                                            {"red-one", EyeColour::kRed, WhichEyes::kLeftOnly},
                                            {"gold", EyeColour::kGold, WhichEyes::kBoth}};

// One flash picture to make: a marked face's source prepared at a scale, its marks moved there,
// the kind, and what draws its seed (the face's first mark, the variant counted over its scales
// and kinds).
struct FlashPicture {
    const std::string& source;
    double scale;
    const FlashKind& kind;
    std::size_t firstMark, variant;
    const RgbImage& prepared;
    const std::vector<MarkedEye>& marks;
};
using ScalesOfPicture = std::vector<double> (*)(std::string_view picture);
using FlashPictureVisit = std::function<void(const FlashPicture&)>;
// Every marked face (held-out ones too) at each of its scales in every kind; false with *error
// when a source cannot be read. `read` reads a picture below the data folder (empty when it
// cannot).
bool ForEachFlashPicture(const std::filesystem::path& data, PictureReader read,
                         ScalesOfPicture scales, const FlashPictureVisit& visit,
                         std::string* error);
// The evaluation's enlargements of each source: the pupils between 3 and 12 px.
std::vector<double> ScalesOf(std::string_view picture);

// The red-eye pictures of every marked face: per face the scales that put its pupils between 3
// and 12 px, in every kind. Progress goes to `progress` (may be null).
std::vector<RedEyePicture> MakeRedEyePictures(const std::filesystem::path& data, PictureReader read,
                                              std::ostream* progress, std::string* error);

enum class RedThing { kBerries, kDottedCloth, kNightLights };
inline constexpr RedThing kRedThings[] = {RedThing::kBerries, RedThing::kDottedCloth,
                                          RedThing::kNightLights};
const char* RedThingName(RedThing thing);
RgbImage DrawRedThing(RedThing thing, std::int32_t width, std::int32_t height, std::uint64_t seed);

// The measures of one eye in a picture before and after. A gold pupil's R/G is near 1.3 from
// the start, so its colour is judged by the saturation of its mean colour, 1 - min / max of
// the channel means: below 1/3 is what R/G below 1.5 is for a red pupil whose green and blue
// are alike.
struct EyeMeasure {
    EyeColour colour = EyeColour::kRed;
    double ratioBefore = 0, ratioAfter = 0;            // pupil mean R / mean G
    double saturationBefore = 0, saturationAfter = 0;  // 1 - min / max of the pupil's means
    double lightBefore = 0, lightAfter = 0;            // pupil mean L* (0..100)
    // The colour corrected and the lightness within 15 %.
    bool Corrected() const;
    // The colour alone, whatever the lightness: a red pupil's R/G from above 3 to below 1.5, a
    // gold pupil's saturation from above 1/2 to below 1/3.
    bool ColourCorrected() const;
    // R/G from above 3 to below 1.5, whatever the colour and the lightness.
    bool RatioCorrected() const;
};
EyeMeasure MeasureEye(const RenderedEye& eye, const RgbImage& before, const RgbImage& after);
// Pixels that differ farther than `distance` px from the edge of every pupil of `eyes`.
std::int64_t ChangedAway(const RgbImage& before, const RgbImage& after,
                         const std::vector<RenderedEye>& eyes, double distance = 3);
// The touch-point square for an eye: side 6r + 8 about its centre.
struct TouchSquare {
    std::int32_t x, y, side;
};
TouchSquare TouchSquareFor(const RenderedEye& eye);

// The removals run on one picture (fresh objects each).
RgbImage RemoveAutomatic(CRedEyeRemoval* removal, const RgbImage& picture);
RgbImage RemoveTouched(CRedEyeRemoval* removal, const RgbImage& picture, const TouchSquare& at);

// Runs the whole evaluation with objects from `create` and prints the table to `out`.
using RemovalFactory = CRedEyeRemoval* (*)();
int Evaluate(const std::filesystem::path& data, PictureReader read, RemovalFactory create,
             std::ostream& out, std::ostream& progress);

// PNG in and out (8-bit RGB).
RgbImage ReadPngRgb(const std::filesystem::path& file, std::string* error);
bool WritePngRgb(const std::filesystem::path& file, const RgbImage& image, std::string* error);
// A binary grey PGM (P5, maxval 255) as RGB.
RgbImage ReadPgmAsRgb(const std::filesystem::path& file, std::string* error);

}  // namespace irisweep::pictures
