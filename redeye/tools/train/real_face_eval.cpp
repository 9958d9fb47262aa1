/*
 * Scores face detectors on real faces pasted into tiles, on face-free pictures and on one
 * portrait, and prints the results as a table. BuildEvalInputs makes the pictures, each held in
 * grey and in RGB because some detectors read one and some the other. ShippedDetectors wraps every
 * detector as a function from such a picture to scored boxes in the picture's own pixels.
 * EvaluateDetector runs one detector once over all pictures and keeps the boxes, so that CountAt
 * can count them at two thresholds without a second run. A single seeded generator makes all
 * random choices, so the order of the steps that draw from it decides the pictures.
 */
#include "train/real_face_eval.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

#include "face/face_finding.h"
#include "render/face_render.h"
#include "setuprecords/setup_image.h"
#include "train/road_scans.h"

namespace irisweep::train {
namespace {

// Minus infinity lets every score pass a >= test and loses every std::max, so a detector with this
// threshold is judged by its own internal cut alone. Number prints it as "none".
constexpr double kNoThreshold = -std::numeric_limits<double>::infinity();

// Boxes of one face found from neighbouring crops or levels overlap this much at least.
constexpr double kSameFaceIoU = 0.3;

// The scan windows' geometry: a crop holds a face of about kNominalFace pixels (eyes 12 pixels
// apart, as the detectors' windows expect them); the seed grids cover 24 columns and 12 rows of
// window corners, so crops this far apart leave no corner out.
constexpr double kNominalFace = 30;
// The first scale is 30 / 32 = 0.9375, so ScanRoadCrops only ever shrinks a picture.
constexpr double kSmallestFace = 32;
// Four steps double the face size: 32, 38.1, 45.3, 53.8, 64.
constexpr double kFaceStep = 1.189207115002721;  // a quarter octave
constexpr std::int32_t kCropStepX = 24, kCropStepY = 12;

// Takes a one-channel picture. The three equal channels survive a trip back through RgbToGrey
// unchanged, since (1000 * v + 500) / 1000 is v again.
Picture GreyToRgb(const Picture& grey) {
    Picture rgb{grey.width, grey.height, std::vector<std::uint8_t>(grey.samples.size() * 3), 3};
    for (std::size_t i = 0; i < grey.samples.size(); ++i)
        rgb.samples[3 * i] = rgb.samples[3 * i + 1] = rgb.samples[3 * i + 2] = grey.samples[i];
    return rgb;
}

Picture RgbToGrey(const Picture& rgb) {
    Picture grey{rgb.width, rgb.height, std::vector<std::uint8_t>(rgb.samples.size() / 3), 1};
    for (std::size_t i = 0; i < grey.samples.size(); ++i) {
        const std::uint8_t* p = &rgb.samples[3 * i];
        // The weights add up to 1000 and the 500 rounds to nearest, so white gives 255500 / 1000 =
        // 255 and the cast cannot wrap. Pure red gives 76745 / 1000 = 76.
        grey.samples[i] = std::uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
    }
    return grey;
}

EvalPicture FromGrey(Picture grey) {
    EvalPicture p;
    // The RGB copy has to be made before the next line moves the grey samples away.
    p.rgb = GreyToRgb(grey);
    p.grey = std::move(grey);
    return p;
}

EvalPicture FromRgb(Picture rgb) {
    EvalPicture p;
    // Reads rgb, so it must stay ahead of the move below.
    p.grey = RgbToGrey(rgb);
    p.rgb = std::move(rgb);
    return p;
}

Picture NoiseTile(render::RenderRandom& rng) {
    Picture tile{kEvalTileSide, kEvalTileSide,
                 std::vector<std::uint8_t>(std::size_t(kEvalTileSide) * kEvalTileSide), 1};
    // The widest draw spans 200 - 40 = 160 to 240 at the bright end and 20 to 100 at the dark end,
    // so the clamp below is only a backstop. Mean is drawn before reach, and swapping them would
    // change every later picture of the same seed.
    const double mean = rng.Uniform(60, 200), reach = rng.Uniform(8, 40);
    for (std::uint8_t& s : tile.samples)
        s = std::uint8_t(std::clamp(std::lround(mean + rng.Uniform(-reach, reach)), 0L, 255L));
    return tile;
}

// A square of a grey photo, at a seeded size and place, brought to the tile's side.
Picture PhotoTile(const std::vector<Picture>& greyPhotos, render::RenderRandom& rng) {
    // Needs at least one photo; BuildEvalInputs returns with an error before this point when there
    // is none.
    const Picture& photo = greyPhotos[std::size_t(rng.Below(std::int32_t(greyPhotos.size())))];
    const double most = std::min(photo.width, photo.height);
    // In a photo whose shorter side is below the tile's side both limits are equal, so the whole
    // shorter side is taken and enlarged. Otherwise the square is at least as large as the tile
    // and is only ever shrunk.
    const double side = rng.Uniform(std::min(most, double(kEvalTileSide)), most);
    const double x = rng.Uniform(0, photo.width - side), y = rng.Uniform(0, photo.height - side);
    return ResampleRegion(photo, x, y, side, side, kEvalTileSide, kEvalTileSide, rng.Below(2) == 1);
}

// The crop enlarged to side x side and blended into the tile at a seeded place, its edges
// feathered so that the paste leaves no square seam: the crop's box.
EvalBox Paste(const Picture& crop, std::int32_t side, Picture* tile, render::RenderRandom& rng) {
    const Picture face = ResampleRegion(crop, 0, 0, crop.width, crop.height, side, side);
    const std::int32_t margin = 5;
    // Keeps the crop at least 5 pixels away from each tile edge, which needs side + 10 to be no
    // more than kEvalTileSide.
    const std::int32_t x0 = margin + rng.Below(kEvalTileSide - side - 2 * margin + 1);
    const std::int32_t y0 = margin + rng.Below(kEvalTileSide - side - 2 * margin + 1);
    const double feather = 0.12 * side;
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            // Distance from the pixel's centre to the nearest crop edge. With side 50 the feather
            // is 6 pixels: the outermost pixels have 0.5 / 6, about 8 % of the crop, and from the
            // seventh pixel inwards (6.5) the crop covers the tile fully.
            const double edge = std::min({x + 0.5, y + 0.5, side - x - 0.5, side - y - 0.5});
            const double alpha = std::min(1.0, edge / feather);
            // Still holds the tile's own value when the blend below reads it, so the weights mix
            // crop and background in one pass.
            std::uint8_t& out = tile->samples[std::size_t(y0 + y) * tile->width + x0 + x];
            out = std::uint8_t(
                std::lround(alpha * face.samples[std::size_t(y) * side + x] + (1 - alpha) * out));
        }
    // The truth box is the whole pasted square, feathered border included. Its score of 0 is a
    // filler, as truth boxes are not ranked.
    return {double(x0), double(y0), double(side), double(side), 0};
}

// Appends the crops in the order of kHeldOutRealFaces and stops at the first one that fails,
// leaving those already read in *crops.
bool ReadCrops(const std::filesystem::path& folder, const char* stem, std::vector<Picture>* crops,
               std::string* error) {
    for (const std::int32_t number : kHeldOutRealFaces) {
        char name[32];
        // Numbers are padded to two digits: stem "face" and number 7 give "face-07.pgm".
        std::snprintf(name, sizeof name, "%s-%02d.pgm", stem, number);
        Picture crop = ReadPgm(folder / name, error);
        if (crop.samples.empty()) {
            *error = (folder / name).string() + ": " + *error;
            return false;
        }
        crops->push_back(std::move(crop));
    }
    return true;
}

// Each crop yields four tiles per side, two on noise and two on photo squares. Every side
// therefore gets the same number of tiles, which PrintEvalTable relies on for its per-side
// fractions. Face and non-face crops go through the same paste, so the blended border occurs in
// both kinds of tile.
void AddTiles(const std::vector<Picture>& crops, bool faces, const std::vector<Picture>& greyPhotos,
              render::RenderRandom& rng, std::vector<EvalPicture>* tiles) {
    for (const Picture& crop : crops)
        for (const std::int32_t side : kEvalFaceSides)
            for (const bool onPhoto : {false, true})
                for (int draw = 0; draw < 2; ++draw) {
                    Picture tile = onPhoto ? PhotoTile(greyPhotos, rng) : NoiseTile(rng);
                    const EvalBox box = Paste(crop, side, &tile, rng);
                    EvalPicture picture = FromGrey(std::move(tile));
                    // Non-face tiles keep an empty truth list, so any box on them counts as false.
                    if (faces) {
                        picture.faces.push_back(box);
                        picture.faceSide = side;
                    }
                    tiles->push_back(std::move(picture));
                }
}

// A 12-bit density code of the camera path for every 8-bit video value: the middle of the codes
// the density table maps to the value, or the code whose value is nearest to it.
const std::array<std::uint16_t, 256>& VideoToDensity() {
    // Built on the first call and shared afterwards; the search runs over all codes for each of
    // the 256 values, too slow to repeat per picture.
    static const std::array<std::uint16_t, 256> table = [] {
        const auto forward = qoro::Density12To8Table();
        std::array<std::uint16_t, 256> out{};
        for (int v = 0; v < 256; ++v) {
            // The starting gap of 256 exceeds any difference of two 8-bit values, so the first
            // code always replaces it.
            int first = -1, last = -1, nearest = 0, gap = 256;
            for (int c = 0; c < qoro::kDensityCodes; ++c) {
                const int d = std::abs(int(forward[std::size_t(c)]) - v);
                if (d == 0) {
                    if (first < 0) first = c;
                    last = c;
                }
                // The strict comparison keeps the lowest code when several are equally near.
                if (d < gap) gap = d, nearest = c;
            }
            // If codes 100 to 107 all map to v, the result is 207 / 2 = 103. The nearest code is
            // used only for a value that no code maps to.
            out[std::size_t(v)] = std::uint16_t(first >= 0 ? (first + last) / 2 : nearest);
        }
        return out;
    }();
    return table;
}

std::vector<EvalBox> EngineBoxes(const qoro::FaceRectList& faces) {
    std::vector<EvalBox> boxes;
    for (std::int32_t i = 0; i < faces.count; ++i) {
        const qoro::FaceRect& f = faces.entry[i];
        // Turns centre and size into a corner box. Halving as a double keeps half pixels: centre
        // 40 and width 25 start at 27.5.
        boxes.push_back({f.centreX - f.width / 2.0, f.centreY - f.height / 2.0, double(f.width),
                         double(f.height), double(f.score)});
    }
    return boxes;
}

// The boxes are in the crop's pixels; ScanRoadCrops moves them to the picture's.
std::vector<EvalBox> SetBBoxes(const std::vector<std::uint8_t>& crop) {
    std::vector<EvalBox> boxes;
    for (const t_FaceInfo& f : SetBCropFaces(crop))
        boxes.push_back({double(f.centreX - f.halfSide), double(f.centreY - f.halfSide),
                         2.0 * f.halfSide, 2.0 * f.halfSide, double(f.score)});
    return boxes;
}

std::vector<EvalBox> SetABoxes(const std::vector<std::uint8_t>& crop) {
    std::vector<EvalBox> boxes;
    for (const FaceListItem& f : SetACropFaces(crop)) {
        // The face-eye stage's box: 16 window pixels each way at the item's level.
        const double reach = 16.0 * 1024 / std::max<std::int16_t>(f.scale, 1);
        // Centres are divided by 16 to get crop pixels. A scale of 1024 gives a reach of 16 and a
        // box of 32 pixels, 512 gives 32 and 64. A scale of 0 or less counts as 1, which keeps the
        // division above defined.
        boxes.push_back({f.centreX / 16.0 - reach, f.centreY / 16.0 - reach, 2 * reach, 2 * reach,
                         SetAFaceScore(f)});
    }
    return boxes;
}

// Start positions that cover the whole length. When the steps stop short, one more crop is set
// flush with the end: kRoadCrop + 30 with step 24 gives 0, 24 and 30, while kRoadCrop + 24 gives
// just 0 and 24. A length below kRoadCrop gives none.
std::vector<std::int32_t> CropCorners(std::int32_t length, std::int32_t step) {
    std::vector<std::int32_t> corners;
    for (std::int32_t at = 0; at + kRoadCrop <= length; at += step) corners.push_back(at);
    if (!corners.empty() && corners.back() + kRoadCrop < length)
        corners.push_back(length - kRoadCrop);
    return corners;
}

std::string Fraction(std::int32_t part, std::size_t whole) {
    return std::to_string(part) + " of " + std::to_string(whole);
}

std::string Number(double value, int decimals) {
    // Handled before the stream, which would print "-inf" for a detector without a threshold.
    if (std::isinf(value)) return value < 0 ? "none" : "inf";
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

}  // namespace

bool IsHeldOutRealFace(std::int32_t number) {
    return std::find(std::begin(kHeldOutRealFaces), std::end(kHeldOutRealFaces), number) !=
           std::end(kHeldOutRealFaces);
}

// Failure is told by empty samples; a picture that was read has at least one sample, so callers
// test only that. A header with a # comment line is refused, because the number after it cannot be
// parsed. The 4096 limit bounds the allocation made from the header's sizes.
Picture ReadPgm(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    std::int32_t width = 0, height = 0, most = 0;
    if (!(in >> magic >> width >> height >> most) || magic != "P5" || most != 255 || width < 1 ||
        height < 1 || width > 4096 || height > 4096) {
        *error = "not a binary 8-bit PGM picture";
        return {};
    }
    // Skipping white space in general would swallow first samples whose value happens to be 10 or
    // 32.
    in.get();  // the one white space before the samples
    Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height), 1};
    // Fails when fewer bytes are left than the header promises; extra bytes at the end are
    // ignored.
    if (!in.read(reinterpret_cast<char*>(picture.samples.data()),
                 std::streamsize(picture.samples.size()))) {
        *error = "the PGM picture is cut short";
        return {};
    }
    return picture;
}

// Each output pixel is the mean of nx * ny bilinear samples spread evenly over the area it covers
// in the source, so shrinking averages instead of skipping pixels. Works for any channel count,
// and the region may have fractional corners.
Picture ResampleRegion(const Picture& picture, double x, double y, double width, double height,
                       std::int32_t outWidth, std::int32_t outHeight, bool mirror) {
    const std::int32_t c = picture.channels;
    Picture out{outWidth, outHeight,
                std::vector<std::uint8_t>(std::size_t(outWidth) * outHeight * c), c};
    const double fx = width / outWidth, fy = height / outHeight;
    // Shrinking 100 pixels to 40 gives a factor of 2.5 and three samples per axis; enlarging gives
    // one, plain bilinear interpolation.
    const auto nx = std::int32_t(std::ceil(fx)), ny = std::int32_t(std::ceil(fy));
    auto at = [&](std::int32_t px, std::int32_t py, std::int32_t k) {
        return double(picture.samples[(std::size_t(py) * picture.width + px) * c + k]);
    };
    std::vector<double> sum(std::size_t(c), 0.0);
    for (std::int32_t oy = 0; oy < outHeight; ++oy)
        for (std::int32_t ox = 0; ox < outWidth; ++ox) {
            std::fill(sum.begin(), sum.end(), 0.0);
            // Mirroring only changes which source column is read, so the region itself stays the
            // same.
            const std::int32_t col = mirror ? outWidth - 1 - ox : ox;
            for (std::int32_t j = 0; j < ny; ++j)
                for (std::int32_t i = 0; i < nx; ++i) {
                    // Pixel centres lie at half positions, hence the two 0.5 terms: at factor 1,
                    // column 3 reads 3 + 0.5 - 0.5 = 3 and the copy is exact. The clamp repeats
                    // the border pixel for samples that fall outside the picture.
                    const double sx =
                        std::clamp(x + (col + (i + 0.5) / nx) * fx - 0.5, 0.0, picture.width - 1.0);
                    const double sy =
                        std::clamp(y + (oy + (j + 0.5) / ny) * fy - 0.5, 0.0, picture.height - 1.0);
                    const auto x0 = std::int32_t(sx), y0 = std::int32_t(sy);
                    // At the last column x0 + 1 would lie outside the picture; there ax is 0, so
                    // the repeated pixel adds nothing.
                    const std::int32_t x1 = std::min(x0 + 1, picture.width - 1);
                    const std::int32_t y1 = std::min(y0 + 1, picture.height - 1);
                    const double ax = sx - x0, ay = sy - y0;
                    for (std::int32_t k = 0; k < c; ++k)
                        sum[std::size_t(k)] +=
                            (at(x0, y0, k) * (1 - ax) + at(x1, y0, k) * ax) * (1 - ay) +
                            (at(x0, y1, k) * (1 - ax) + at(x1, y1, k) * ax) * ay;
                }
            // A mean of 8-bit values stays within 0 to 255, so no clamp is needed before the cast.
            for (std::int32_t k = 0; k < c; ++k)
                out.samples[(std::size_t(oy) * outWidth + ox) * c + k] =
                    std::uint8_t(std::lround(sum[std::size_t(k)] / (nx * ny)));
        }
    return out;
}

std::vector<Picture> CutPhotos(const std::vector<Picture>& photos, std::int32_t cuts,
                               render::RenderRandom& rng) {
    std::vector<Picture> out;
    for (std::int32_t k = 0; k < cuts; ++k) {
        // Takes the photos in turn, so the cuts are shared out evenly; the list must not be empty.
        const Picture& photo = photos[std::size_t(k) % photos.size()];
        // The photo covers the cut at the least scale; up to half as much again.
        const double cover = std::max(double(kEvalPhotoWidth) / photo.width,
                                      double(kEvalPhotoHeight) / photo.height);
        const double scale = cover * rng.Uniform(1.0, 1.5);
        // The cut's size in photo pixels. At scale = cover it spans the photo's tighter side
        // completely, at 1.5 times cover two thirds of it.
        const double w = kEvalPhotoWidth / scale, h = kEvalPhotoHeight / scale;
        // Rounding can leave w a hair above the photo's width; the max keeps the range from
        // turning negative.
        const double x = rng.Uniform(0, std::max(0.0, photo.width - w));
        const double y = rng.Uniform(0, std::max(0.0, photo.height - h));
        out.push_back(ResampleRegion(photo, x, y, w, h, kEvalPhotoWidth, kEvalPhotoHeight,
                                     rng.Below(2) == 1));
    }
    return out;
}

// On false, *error says what failed and *inputs may be partly filled, so it must not be used.
bool BuildEvalInputs(const EvalPaths& paths, std::uint64_t seed, EvalInputs* inputs,
                     std::string* error) {
    *inputs = {};
    std::vector<Picture> faces, nonFaces;
    if (!ReadCrops(paths.faces / "lfw-faces", "face", &faces, error) ||
        !ReadCrops(paths.faces / "lfw-nonfaces", "nonface", &nonFaces, error))
        return false;
    // A given list is used in its own order; the folder is searched only when the list is empty.
    std::vector<std::filesystem::path> files = paths.photoFiles;
    if (files.empty()) {
        std::error_code failed;
        // If the folder cannot be opened the loop body never runs, and the check after it reports
        // the error.
        for (const auto& entry : std::filesystem::directory_iterator(paths.photos, failed)) {
            std::string name = entry.path().filename().string();
            // Lower case on a copy of the name lets "A.JPG" pass, while the path itself keeps its
            // spelling.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char ch) { return char(std::tolower(ch)); });
            if (entry.is_regular_file() &&
                (name.ends_with(".png") || name.ends_with(".jpg") || name.ends_with(".jpeg")))
                files.push_back(entry.path());
        }
        if (failed || files.empty()) {
            *error = "no JPEG or PNG photos in " + paths.photos.string();
            return false;
        }
        // A folder is listed in no fixed order, and without the sort the same seed could pick
        // different photos on another machine.
        std::sort(files.begin(), files.end());
    }
    std::vector<Picture> photos, greyPhotos;
    for (const auto& file : files) {
        Picture photo = ReadColourPicture(file, error);
        if (photo.samples.empty()) {
            *error = file.string() + ": " + *error;
            return false;
        }
        greyPhotos.push_back(RgbToGrey(photo));
        photos.push_back(std::move(photo));
    }
    // The tiles, the fillers and the cuts all draw from this one generator, so a change in an
    // earlier step alters all the pictures after it.
    render::RenderRandom rng(seed);
    AddTiles(faces, true, greyPhotos, rng, &inputs->faceTiles);
    AddTiles(nonFaces, false, greyPhotos, rng, &inputs->nonFaceTiles);
    // Adds 40 tiles without any pasted crop, half noise and half photo squares.
    for (int i = 0; i < 20; ++i) {
        inputs->nonFaceTiles.push_back(FromGrey(NoiseTile(rng)));
        inputs->nonFaceTiles.push_back(FromGrey(PhotoTile(greyPhotos, rng)));
    }
    for (Picture& cut : CutPhotos(photos, kEvalPhotoCuts, rng))
        inputs->photos.push_back(FromRgb(std::move(cut)));
    Picture portrait = ReadColourPicture(paths.portrait, error);
    if (portrait.samples.empty()) {
        *error = paths.portrait.string() + ": " + *error;
        return false;
    }
    inputs->portrait = FromRgb(std::move(portrait));
    // The truth is in the portrait's own pixels, so the portrait must not be resized before it is
    // scanned.
    inputs->portrait.faces.push_back(kAstronautFace);
    return true;
}

// Runs a fixed-size crop detector over a whole picture by shrinking the picture step by step, so
// that faces of growing size come down to the size the crops expect. A picture too small for one
// crop at the first level gives no boxes.
std::vector<EvalBox> ScanRoadCrops(
    const Picture& grey,
    const std::function<std::vector<EvalBox>(const std::vector<std::uint8_t>&)>& cropBoxes) {
    std::vector<EvalBox> boxes;
    std::vector<std::uint8_t> crop(std::size_t(kRoadCrop) * kRoadCrop);
    // The loop ends at the break, which is sure to come because each level is smaller. A 640 x 480
    // picture is scanned at 600 x 450, then at 505 x 378, and so on.
    for (double face = kSmallestFace;; face *= kFaceStep) {
        const double s = kNominalFace / face;
        const auto w = std::int32_t(std::lround(grey.width * s));
        const auto h = std::int32_t(std::lround(grey.height * s));
        if (std::min(w, h) < kRoadCrop) break;
        const Picture level = ResampleRegion(grey, 0, 0, grey.width, grey.height, w, h);
        // The level's size was rounded, so the way back uses the true ratio of each axis: 640 /
        // 505 = 1.2673, not 38.05 / 30 = 1.2685.
        const double sx = double(grey.width) / w, sy = double(grey.height) / h;
        for (const std::int32_t y0 : CropCorners(h, kCropStepY))
            for (const std::int32_t x0 : CropCorners(w, kCropStepX)) {
                // Rows are copied one by one because a level row is w samples long and a crop row
                // only kRoadCrop.
                for (std::int32_t r = 0; r < kRoadCrop; ++r)
                    std::copy_n(&level.samples[std::size_t(y0 + r) * w + x0], kRoadCrop,
                                &crop[std::size_t(r) * kRoadCrop]);
                // The crop's corner is added before scaling: x = 10 in the crop at 24 with ratio
                // 1.2673 becomes 43.1 in the picture.
                for (const EvalBox& b : cropBoxes(crop))
                    boxes.push_back(
                        {(b.x + x0) * sx, (b.y + y0) * sy, b.width * sx, b.height * sy, b.score});
            }
    }
    // Done once over all levels, since neighbouring crops and neighbouring levels can both report
    // the same face.
    return SuppressOverlaps(std::move(boxes), kSameFaceIoU);
}

EvalPicture EvalPictureOf(Picture rgb) {
    return FromRgb(std::move(rgb));
}

// The first two detectors take grey crops and so go through ScanRoadCrops; the two engine ones get
// the whole RGB picture and do their own search.
std::vector<EvalDetector> ShippedDetectors() {
    std::vector<EvalDetector> detectors;
    detectors.push_back({"Irisweep set B (DetectFrontalFaces, red-eye detection's call)",
                         [](const EvalPicture& p) { return ScanRoadCrops(p.grey, SetBBoxes); },
                         kNoThreshold});
    detectors.push_back({"Irisweep set A (face-eye stage's window search)",
                         [](const EvalPicture& p) { return ScanRoadCrops(p.grey, SetABoxes); },
                         kNoThreshold});
    detectors.push_back({"engine FindFaces (camera order, no mask)",
                         [](const EvalPicture& p) {
                             qoro::FaceRectList faces{};
                             qoro::FindFaces(p.rgb.samples.data(), p.rgb.width, p.rgb.height,
                                             qoro::kCameraTargetSize,
                                             qoro::CameraDetectorOrder().data(), nullptr, 0, 0,
                                             &faces);
                             return EngineBoxes(faces);
                         },
                         kNoThreshold});
    detectors.push_back({"engine DscFindFaces (camera path, skin mask)",
                         [](const EvalPicture& p) {
                             const auto& density = VideoToDensity();
                             // One code per sample, so the channels stay interleaved as in the RGB
                             // picture.
                             std::vector<std::uint16_t> codes(p.rgb.samples.size());
                             for (std::size_t i = 0; i < codes.size(); ++i)
                                 codes[i] = density[p.rgb.samples[i]];
                             qoro::FaceRectList faces{};
                             qoro::DscFindFaces(codes.data(), std::uint32_t(p.rgb.width),
                                                std::uint32_t(p.rgb.height), &faces);
                             return EngineBoxes(faces);
                         },
                         kNoThreshold});
    return detectors;
}

// Needs boxes in the same order as the inputs, as entry i of one is matched with entry i of the
// other.
EvalCounts CountAt(const EvalInputs& inputs, const EvalBoxes& boxes, double threshold) {
    EvalCounts counts;
    counts.foundBySide.assign(std::size(kEvalFaceSides), 0);
    for (std::size_t i = 0; i < inputs.faceTiles.size(); ++i) {
        const EvalPicture& tile = inputs.faceTiles[i];
        // A tile without truth never counts as found, and one with several faces would need all of
        // them found.
        bool found = !tile.faces.empty();
        for (const EvalBox& truth : tile.faces)
            found &= BestIoU(boxes.faceTiles[i], truth, threshold) >= kFoundIoU;
        if (!found) continue;
        ++counts.found;
        // Adds 1 in the column of the tile's own side and 0 in the others.
        for (std::size_t s = 0; s < std::size(kEvalFaceSides); ++s)
            counts.foundBySide[s] += tile.faceSide == kEvalFaceSides[s];
    }
    // A tile counts once however many boxes it has, whereas the photos below add up every box as
    // well as the photos that have one.
    for (const auto& tile : boxes.nonFaceTiles)
        counts.nonFaceTilesWithBox += CountAtLeast(tile, threshold) > 0;
    for (const auto& photo : boxes.photos) {
        const std::int32_t n = CountAtLeast(photo, threshold);
        counts.falseBoxesOnPhotos += n;
        counts.photosWithBox += n > 0;
    }
    if (!inputs.portrait.faces.empty())
        counts.portraitIoU = BestIoU(boxes.portrait, inputs.portrait.faces[0], threshold);
    return counts;
}

// Besides the shipped threshold, the detector is counted at one chosen from its own false boxes on
// the photos, which puts detectors with different score scales on a common footing.
EvalRow EvaluateDetector(const EvalDetector& detector, const EvalInputs& inputs,
                         std::ostream& progress) {
    EvalBoxes boxes;
    const std::size_t total =
        inputs.faceTiles.size() + inputs.nonFaceTiles.size() + inputs.photos.size() + 1;
    std::size_t done = 0;
    auto run = [&](const EvalPicture& picture) {
        std::vector<EvalBox> found = detector.run(picture);
        // Reports after every 40 pictures and after the last: 40, 80, 120 and 130 for a total of
        // 130. The flush shows the line at once during a long run.
        if (++done % 40 == 0 || done == total)
            progress << "  " << detector.name << ": " << done << " of " << total << " pictures"
                     << std::endl;
        return found;
    };
    for (const auto& p : inputs.faceTiles) boxes.faceTiles.push_back(run(p));
    for (const auto& p : inputs.nonFaceTiles) boxes.nonFaceTiles.push_back(run(p));
    for (const auto& p : inputs.photos) boxes.photos.push_back(run(p));
    boxes.portrait = run(inputs.portrait);
    // Only the photos feed the choice, and every box on them is taken as false, so they must hold
    // no faces.
    std::vector<double> falseScores;
    for (const auto& photo : boxes.photos)
        for (const EvalBox& b : photo)
            if (b.score >= detector.shippedThreshold) falseScores.push_back(b.score);
    EvalRow row;
    row.name = detector.name;
    // The max keeps the chosen threshold from falling below the shipped one.
    row.threshold = std::max(
        detector.shippedThreshold,
        ChooseThreshold(falseScores, AllowedFalseBoxes(std::int32_t(inputs.photos.size()))));
    row.chosen = CountAt(inputs, boxes, row.threshold);
    row.shipped = CountAt(inputs, boxes, detector.shippedThreshold);
    return row;
}

void PrintEvalTable(const EvalInputs& inputs, const std::vector<EvalRow>& rows, std::ostream& out) {
    // Correct only while every side has equally many face tiles, as AddTiles makes them.
    const std::size_t perSide = inputs.faceTiles.size() / std::size(kEvalFaceSides);
    const std::size_t photos = inputs.photos.size();
    out << "| detector | threshold | faces found (IoU >= " << Number(kFoundIoU, 1) << ")";
    for (const std::int32_t side : kEvalFaceSides) out << " | at " << side << " px";
    out << " | non-face tiles with a box | false boxes on " << photos
        << " face-free photos (photos with one) | astronaut IoU | as shipped: faces found | "
           "non-face tiles with a box | false boxes (photos) | astronaut IoU |\n|---|---|---|";
    // The rule row must match the header: three columns, one for each side, then seven. A new
    // column needs a change here, in the header and in the rows below.
    for (std::size_t s = 0; s < std::size(kEvalFaceSides); ++s) out << "---|";
    out << "---|---|---|---|---|---|---|\n";
    for (const EvalRow& r : rows) {
        out << "| " << r.name << " | " << Number(r.threshold, 1) << " | "
            << Fraction(r.chosen.found, inputs.faceTiles.size());
        for (const std::int32_t found : r.chosen.foundBySide)
            out << " | " << Fraction(found, perSide);
        out << " | " << Fraction(r.chosen.nonFaceTilesWithBox, inputs.nonFaceTiles.size()) << " | "
            << r.chosen.falseBoxesOnPhotos << " (" << r.chosen.photosWithBox << ") | "
            << Number(r.chosen.portraitIoU, 2) << " | "
            << Fraction(r.shipped.found, inputs.faceTiles.size()) << " | "
            << Fraction(r.shipped.nonFaceTilesWithBox, inputs.nonFaceTiles.size()) << " | "
            << r.shipped.falseBoxesOnPhotos << " (" << r.shipped.photosWithBox << ") | "
            << Number(r.shipped.portraitIoU, 2) << " |\n";
    }
}

}  // namespace irisweep::train
