/*
 * Loads real face and non-face crops and turns them into varied grey training tiles. A set is read
 * first, with the held-out crops passed over; each tile is then drawn from it by mapping every
 * tile pixel back into a crop, relighting the samples and degrading the whole tile with blur,
 * noise and JPEG. Whether the set carries eye geometry decides how faces are placed: by each
 * crop's own eyes, or by one mean geometry for all. All variation comes from the caller's random
 * generator, so adding, removing or reordering draws changes every later tile of a seeded run.
 */
#include "train/real_faces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qoro_jpeg_guard.h"
#include "train/real_face_eval.h"
#include "train/real_face_marks.h"

namespace irisweep::train {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Reads the picture at a continuous position where pixel centres lie at +0.5, so x = 3.0 falls
// halfway between columns 2 and 3. Positions outside repeat the border pixels. The picture must
// have at least one pixel, or the clamp limits cross.
double Bilinear(const Picture& p, double x, double y) {
    const double fx = std::clamp(x - 0.5, 0.0, p.width - 1.0);
    const double fy = std::clamp(y - 0.5, 0.0, p.height - 1.0);
    const auto x0 = std::int32_t(fx), y0 = std::int32_t(fy);
    const std::int32_t x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
    auto at = [&](std::int32_t px, std::int32_t py) {
        return double(p.samples[std::size_t(py) * p.width + px]);
    };
    const double ax = fx - x0, ay = fy - y0;
    return (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
           (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
}

// A normal draw (Box-Muller over two uniform draws).
double Normal(render::RenderRandom& rng) {
    // The floor keeps the logarithm finite when the draw is 0; it also bounds the result to about
    // 7.4 either way.
    const double u = std::max(rng.Uniform(0, 1), 1e-12), v = rng.Uniform(0, 1);
    return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
}

// Rounds before clamping, so 99.6 becomes 100 and values outside 0 to 255 saturate instead of
// wrapping in the cast.
std::uint8_t Clamp8(double v) {
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// A separable Gaussian blur of the tile in place.
void Blur(std::int32_t side, double sigma, std::vector<std::uint8_t>* tile) {
    // The kernel is cut at 2.5 sigma, rounded up: sigma 1.0 reaches 3 pixels each way, seven
    // weights. Sigma must be above zero because it divides below.
    const std::int32_t reach = std::max(1, std::int32_t(std::ceil(2.5 * sigma)));
    std::vector<double> kernel(std::size_t(2 * reach + 1));
    double total = 0;
    for (std::int32_t k = -reach; k <= reach; ++k)
        total += kernel[std::size_t(k + reach)] = std::exp(-0.5 * k * k / (sigma * sigma));
    // Weights that sum to 1 keep a flat area at its own grey despite the cut tails.
    for (double& k : kernel) k /= total;
    // The horizontal pass lands here unrounded. The vertical pass reads only this buffer, so it
    // can overwrite the tile while it runs, and rounding happens once.
    std::vector<double> rows(tile->size());
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            double sum = 0;
            for (std::int32_t k = -reach; k <= reach; ++k)
                sum += kernel[std::size_t(k + reach)] *
                       (*tile)[std::size_t(y) * side + std::clamp(x + k, 0, side - 1)];
            rows[std::size_t(y) * side + x] = sum;
        }
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            double sum = 0;
            for (std::int32_t k = -reach; k <= reach; ++k)
                sum += kernel[std::size_t(k + reach)] *
                       rows[std::size_t(std::clamp(y + k, 0, side - 1)) * side + x];
            (*tile)[std::size_t(y) * side + x] = Clamp8(sum);
        }
}

// The tile through a grey JPEG of the quality and back; unchanged when the codec fails.
void JpegRoundTrip(std::int32_t side, int quality, std::vector<std::uint8_t>* tile) {
    unsigned char* stream = nullptr;
    unsigned long size = 0;
    {
        jpeg_compress_struct cinfo{};
        qoro_jpeg_guard guard{};
        qoro_jpeg_guard_install_compress(&cinfo, &guard, 1);
        if (!qoro_jpeg_guarded_create_compress(&cinfo)) return;
        cinfo.image_width = JDIMENSION(side);
        cinfo.image_height = JDIMENSION(side);
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
        // Each step runs only if the ones before it succeeded; the row loop and the finish follow
        // the same flag, and the compressor is destroyed either way.
        bool ok = qoro_jpeg_guarded_memory_dest(&cinfo, &stream, &size) &&
                  qoro_jpeg_guarded_set_defaults(&cinfo) &&
                  qoro_jpeg_guarded_set_quality(&cinfo, quality, 1) &&
                  qoro_jpeg_guarded_start_compress(&cinfo, 1);
        for (std::int32_t y = 0; ok && y < side; ++y)
            ok = qoro_jpeg_guarded_write_row(&cinfo, tile->data() + std::size_t(y) * side);
        ok = ok && qoro_jpeg_guarded_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        if (!ok) {
            std::free(stream);
            return;
        }
    }
    // Rows are decoded into a separate buffer, so a failure halfway leaves the caller's tile
    // whole.
    std::vector<std::uint8_t> decoded(tile->size());
    jpeg_decompress_struct dinfo{};
    qoro_jpeg_guard guard{};
    qoro_jpeg_guard_install(&dinfo, &guard, 1);
    bool ok = qoro_jpeg_guarded_create(&dinfo) &&
              qoro_jpeg_guarded_memory_source(&dinfo, stream, size) &&
              qoro_jpeg_guarded_read_header(&dinfo);
    if (ok) {
        // The output colour space has to be chosen after the header is read and before
        // decompression starts. One grey byte per pixel is what the row buffer holds.
        dinfo.out_color_space = JCS_GRAYSCALE;
        // The size check guards the row reads below, which have room for exactly side rows of side
        // bytes.
        ok = qoro_jpeg_guarded_start(&dinfo) && dinfo.output_width == JDIMENSION(side) &&
             dinfo.output_height == JDIMENSION(side);
    }
    for (std::int32_t y = 0; ok && y < side; ++y)
        ok = qoro_jpeg_guarded_read_row(&dinfo, decoded.data() + std::size_t(y) * side);
    jpeg_destroy_decompress(&dinfo);
    std::free(stream);
    if (ok) *tile = std::move(decoded);
}

// Light, contrast and gamma: v -> 255 (v / 255)^gamma, stretched about the middle grey and
// lifted.
void Light(render::RenderRandom& rng, std::vector<double>* samples) {
    // Drawn evenly in the logarithm, so darkening and brightening by the same ratio are equally
    // likely within the range.
    const double gamma = std::exp(rng.Uniform(std::log(0.6), std::log(1.6)));
    const double contrast = rng.Uniform(0.6, 1.3), lift = rng.Uniform(-35, 35);
    // The inner clamp keeps the power's base from going negative, which would give NaN. Results
    // may leave 0 to 255; callers round and clamp them afterwards. With gamma 1, contrast 0.6 and
    // lift 10, 64 becomes 128 - 38.4 + 10 = 99.6.
    for (double& v : *samples)
        v = 128 + contrast * (255 * std::pow(std::clamp(v, 0.0, 255.0) / 255, gamma) - 128) + lift;
}

}  // namespace

// Tilt is in radians, positive when the right eye is lower, since y runs downwards. Eyes at (9.0,
// 8.2) and (16.1, 8.2) give distance 7.1, tilt 0 and centre (12.55, 11.75).
RealFaceGeometry GeometryOfEyes(double leftX, double leftY, double rightX, double rightY) {
    const double dx = rightX - leftX, dy = rightY - leftY;
    const double distance = std::hypot(dx, dy), tilt = std::atan2(dy, dx);
    // Half an eye distance down the face, across the eye line.
    return {(leftX + rightX) / 2 - distance / 2 * std::sin(tilt),
            (leftY + rightY) / 2 + distance / 2 * std::cos(tilt), distance, tilt};
}

// A folder without "faces" succeeds with an empty set, while a single unreadable crop fails the
// whole read and leaves the set partly filled. The error pointer must not be null.
bool ReadRealTrainingSet(const std::filesystem::path& folder, RealTrainingSet* set,
                         std::string* error, bool markedEyes) {
    *set = {};
    std::error_code failed;
    if (!std::filesystem::is_directory(folder / "faces", failed)) return true;
    for (std::int32_t n = 0; n < kRealCrops; ++n) {
        if (IsHeldOutRealFace(n)) continue;
        char name[48];
        for (const bool face : {true, false}) {
            std::snprintf(name, sizeof name,
                          face ? "lfw-faces/face-%02d.pgm" : "lfw-nonfaces/nonface-%02d.pgm", n);
            const std::filesystem::path path = folder / "faces" / name;
            Picture crop = ReadPgm(path, error);
            if (crop.samples.empty()) {
                *error = path.string() + ": " + *error;
                return false;
            }
            (face ? set->faces : set->nonFaces).push_back(std::move(crop));
        }
        // Without marked eyes the geometry stays empty, which AugmentedRealFace takes as the sign
        // to use the mean geometry. With them, one entry is added per face read, so both lists
        // share their indices even though held-out numbers are skipped.
        if (!markedEyes) continue;
        if (n >= kMarkedCrops) {
            *error = "face-" + std::to_string(n) + " has no marked eyes";
            return false;
        }
        const MarkedCropEyes& m = kMarkedCropEyes[n];
        set->geometry.push_back(GeometryOfEyes(m.leftX, m.leftY, m.rightX, m.rightY));
    }
    // A missing photos folder sets the error code and yields no entries, so it leaves the list
    // empty without failing. Extensions are compared exactly, case included.
    for (const auto& entry : std::filesystem::directory_iterator(folder / "photos", failed)) {
        const std::string name = entry.path().extension().string();
        if (entry.is_regular_file() && (name == ".png" || name == ".jpg" || name == ".jpeg"))
            set->photos.push_back(entry.path());
    }
    // Directory order is unspecified; sorting makes an index into the list mean the same photo on
    // every run over the same folder.
    std::sort(set->photos.begin(), set->photos.end());
    return true;
}

bool ReadRunRealSet(const std::filesystem::path& folder, bool quick, RealTrainingSet* set,
                    std::ostream& out, std::string* error, bool markedEyes) {
    *set = {};
    // A quick run or an empty folder path counts as success with an empty set and prints nothing,
    // so callers must check for faces before drawing any.
    if (quick || folder.empty()) return true;
    if (!ReadRealTrainingSet(folder, set, error, markedEyes)) return false;
    out << set->faces.size() << " real faces" << (markedEyes ? " placed by their marked eyes" : "")
        << ", " << set->nonFaces.size() << " real non-faces, " << set->photos.size()
        << " face-free photos from " << folder.string() << std::endl;
    return true;
}

// The settings are all drawn up front, even those of a step that is then skipped. Noise goes on
// after the blur so that it stays sharp from pixel to pixel, and JPEG comes last so that it
// compresses the noise too. Quality runs from 60 to 95.
void AugmentCapture(render::RenderRandom& rng, std::int32_t side, std::vector<std::uint8_t>* tile) {
    const bool blur = rng.Below(2) == 0;
    const double sigma = rng.Uniform(0.4, 1.2);
    const double noise = rng.Uniform(0, 6);
    const bool jpeg = rng.Below(2) == 0;
    const int quality = 60 + rng.Below(36);
    if (blur) Blur(side, sigma, tile);
    for (std::uint8_t& v : *tile) v = Clamp8(v + noise * Normal(rng));
    if (jpeg) JpegRoundTrip(side, quality, tile);
}

// Needs at least one face, and a background of side x side samples, which comes back as the
// finished tile. Centre, eye distance and shift are in tile pixels, the angle in degrees.
std::vector<std::uint8_t> AugmentedRealFace(const RealTrainingSet& set, render::RenderRandom& rng,
                                            std::int32_t side, double centreX, double centreY,
                                            double eyeDistance, double angle, double shift,
                                            std::vector<std::uint8_t> background) {
    const auto count = std::int32_t(set.faces.size());
    const auto firstIndex = std::size_t(rng.Below(count));
    const auto secondIndex = std::size_t(rng.Below(count));
    const Picture& first = set.faces[firstIndex];
    const Picture& second = set.faces[secondIndex];
    // A quarter of the faces are blends of two: the crops are aligned (by the mean geometry, or
    // each by its own eyes), so the blend is a face between them.
    const double blend = rng.Below(4) == 0 ? rng.Uniform(0.25, 0.75) : 0.0;
    const bool mirror = rng.Below(2) == 1;
    const double turn = (angle + rng.Uniform(-12, 12)) * kPi / 180;
    const bool marked = !set.geometry.empty();
    // The unit differs by branch: tile pixels per eye distance with marked eyes, tile pixels per
    // crop pixel without. At 20 tile pixels per eye distance, a pixel 10 to the right of the
    // centre is 0.5 eye distances, or 3.55 crop pixels in a crop whose eyes are 7.1 apart.
    const double scale = marked ? eyeDistance * rng.Uniform(0.93, 1.07)
                                : eyeDistance / kRealEyeDistance *
                                      std::exp(rng.Uniform(std::log(0.87), std::log(1.15)));
    const double cx = centreX + rng.Uniform(-shift, shift);
    const double cy = centreY + rng.Uniform(-shift, shift);
    // An upright face offset (in eye distances) into a crop of its geometry, the turn's cosine
    // and sine taken once a face.
    struct IntoCrop {
        RealFaceGeometry g;
        double c, s;
        void operator()(double qx, double qy, double* px, double* py) const {
            *px = g.centreX + g.eyeDistance * (qx * c - qy * s);
            *py = g.centreY + g.eyeDistance * (qx * s + qy * c);
        }
    };
    auto intoCropOf = [&](std::size_t index) {
        // The geometry list is empty here and must not be indexed; the zeroed value is never
        // called, as the unmarked branch of the loop skips it.
        if (!marked) return IntoCrop{};
        const RealFaceGeometry& g = set.geometry[index];
        return IntoCrop{g, std::cos(g.tilt), std::sin(g.tilt)};
    };
    const IntoCrop intoFirst = intoCropOf(firstIndex), intoSecond = intoCropOf(secondIndex);
    // Distance to the nearest crop edge, negative outside. Half of it, clamped, is the cover: 0
    // outside, 0.5 one pixel in, 1 from two pixels in, which hides the border pixels Bilinear
    // repeats.
    auto edgeOf = [](const Picture& p, double px, double py) {
        return std::min({px, py, p.width - px, p.height - py});
    };
    // The face's samples over the tile and its cover (feathered over two crop pixels at the
    // crop's edges), lit before it is laid over the background.
    std::vector<double> face(std::size_t(side) * side), cover(face.size());
    const double cs = std::cos(turn), sn = std::sin(turn);
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            const double u = x + 0.5 - cx, v = y + 0.5 - cy;
            // Tile offsets turned back to upright and into crop pixels.
            double qx = (u * cs + v * sn) / scale, qy = (-u * sn + v * cs) / scale;
            // Mirroring after the turn is undone flips the face about its own axis and leaves the
            // direction of the turn as drawn.
            if (mirror) qx = -qx;
            const std::size_t i = std::size_t(y) * side + x;
            if (!marked) {
                const double px = kRealFaceCentreX + qx, py = kRealFaceCentreY + qy;
                cover[i] = std::clamp(edgeOf(first, px, py) / 2, 0.0, 1.0);
                face[i] = (1 - blend) * Bilinear(first, px, py) + blend * Bilinear(second, px, py);
                continue;
            }
            double px = 0, py = 0;
            intoFirst(qx, qy, &px, &py);
            double edge = edgeOf(first, px, py);
            face[i] = Bilinear(first, px, py);
            if (blend > 0) {
                intoSecond(qx, qy, &px, &py);
                // The two crops are read at different places, so the smaller margin counts: the
                // blend shows only where both have pixels.
                edge = std::min(edge, edgeOf(second, px, py));
                face[i] = (1 - blend) * face[i] + blend * Bilinear(second, px, py);
            }
            cover[i] = std::clamp(edge / 2, 0.0, 1.0);
        }
    Light(rng, &face);
    for (std::size_t i = 0; i < face.size(); ++i)
        background[i] = Clamp8(cover[i] * face[i] + (1 - cover[i]) * background[i]);
    // Runs on the combined tile, so face and background share the same blur, noise and
    // compression.
    AugmentCapture(rng, side, &background);
    return background;
}

// Enlarges a random square of the crop, half to all of its width, to the full tile. Needs at least
// one non-face, and crops no wider than they are high, or the range for the top edge turns
// negative.
std::vector<std::uint8_t> AugmentedRealNonFace(const RealTrainingSet& set,
                                               render::RenderRandom& rng, std::int32_t side) {
    const Picture& crop = set.nonFaces[std::size_t(rng.Below(std::int32_t(set.nonFaces.size())))];
    const double part = rng.Uniform(0.5, 1.0) * crop.width;
    const double x0 = rng.Uniform(0, crop.width - part), y0 = rng.Uniform(0, crop.height - part);
    const bool mirror = rng.Below(2) == 1;
    std::vector<double> samples(std::size_t(side) * side);
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            // Mirrored, column 0 reads from (side - 0.5) / side, the centre of the last column, so
            // both directions sample the same positions.
            const double fx = (mirror ? side - x - 0.5 : x + 0.5) / side;
            samples[std::size_t(y) * side + x] =
                Bilinear(crop, x0 + fx * part, y0 + (y + 0.5) / side * part);
        }
    Light(rng, &samples);
    std::vector<std::uint8_t> tile(samples.size());
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = Clamp8(samples[i]);
    AugmentCapture(rng, side, &tile);
    return tile;
}

}  // namespace irisweep::train
