// Real red-eye pictures and their evaluation: see red_eye_pictures.h.
#include "pictures/red_eye_pictures.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <sstream>

namespace irisweep::pictures {

// Marked on the pictures enlarged 12 times with a 5-pixel grid: the centre of the dark pupil
// and the iris's radius. The 25 x 25 crops' eyes are two or three pixels wide, so their marks
// are in tenths of their pixels and the radii are those of a face with their eye distance.
const MarkedEye kMarkedEyes[] = {
    {"portraits/astronaut.png", 203.0f, 101.0f, 3.0f, 4.2f},
    {"portraits/astronaut.png", 246.7f, 102.5f, 3.0f, 4.2f},
    {"portraits/grace_hopper.jpg", 222.5f, 190.0f, 4.5f, 7.0f},
    {"portraits/grace_hopper.jpg", 305.8f, 186.3f, 4.5f, 7.5f},
    {"faces/lfw-faces/face-00.pgm", 9.0f, 8.3f, 0.55f, 0.75f},
    {"faces/lfw-faces/face-00.pgm", 16.2f, 8.3f, 0.55f, 0.75f},
    {"faces/lfw-faces/face-02.pgm", 5.8f, 8.3f, 0.55f, 0.75f},
    {"faces/lfw-faces/face-02.pgm", 12.5f, 8.3f, 0.55f, 0.75f},
    {"faces/lfw-faces/face-03.pgm", 7.0f, 9.2f, 0.6f, 0.8f},
    {"faces/lfw-faces/face-03.pgm", 16.5f, 9.2f, 0.6f, 0.8f},
    {"faces/lfw-faces/face-05.pgm", 7.5f, 9.2f, 0.6f, 0.8f},
    {"faces/lfw-faces/face-05.pgm", 15.8f, 9.2f, 0.6f, 0.8f},
};
// Counted from the table itself, so it follows added rows. Rows must be added two at a time, both
// eyes of one face: ForEachFlashPicture steps through the table in pairs.
const std::size_t kMarkedEyeCount = std::size(kMarkedEyes);

namespace {}  // namespace

// The enlargements of each source: the pupils between 3 and 12 px.
std::vector<double> ScalesOf(std::string_view picture) {
    // The first matching test wins. The crops' marked pupil radii of 0.55 and 0.6 become 4.4 to
    // 8.4 px at 8 and 14 times.
    if (picture.starts_with("faces/")) return {8, 14};
    // A marked radius of 3 px becomes 3, 6 and 9 px.
    if (picture.find("astronaut") != std::string_view::npos) return {1, 2, 3};
    return {1, 2};
}

namespace {

// The SplitMix64 generator: the state moves on by a fixed odd step and the output is a mix of it,
// so a seed fixes the whole sequence. Adding, dropping or reordering a draw shifts the values of
// those after it and so changes the pictures.
struct Random {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The top 53 bits over 2^53: each value fits a double exactly, and the result is at least 0
    // and below 1.
    double Uniform() { return double(Next() >> 11) / double(1ull << 53); }
    double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
};

// Rounds to the nearest level before clamping, so sums that overshoot are cut to 0 or 255 instead
// of wrapping round.
std::uint8_t Byte(double v) {
    return std::uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// 0 at a - width / 2, 1 at a + width / 2, smooth between.
double Ramp(double v, double a, double width) {
    // For a = 5 and width = 1.2 the result is 0 up to 4.4, 0.5 at 5 and 1 from 5.6. The width is a
    // divisor and must not be 0.
    const double t = std::clamp((v - a) / width + 0.5, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Undoes the sRGB transfer curve: a channel of 0..255 becomes linear light of 0..1, the form in
// which luminance may be summed.
double Linear(double c) {
    c /= 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// CIE L* of one RGB pixel, by way of its luminance. The cube root and the straight line for dark
// colours meet at L* = 8, so there is no step between them.
double Lightness(const std::uint8_t* p) {
    const double y = 0.2126 * Linear(p[0]) + 0.7152 * Linear(p[1]) + 0.0722 * Linear(p[2]);
    return y > 216.0 / 24389 ? 116 * std::cbrt(y) - 16 : y * 24389.0 / 27;
}

// Bilinear reading of one channel. Positions outside the image are clamped to its border, which
// repeats the edge pixels; PrepareSource relies on this to fill the padding. The image must have
// at least one pixel.
double Sample(const RgbImage& image, double x, double y, int c) {
    x = std::clamp(x, 0.0, double(image.width - 1));
    y = std::clamp(y, 0.0, double(image.height - 1));
    const auto x0 = std::int32_t(x), y0 = std::int32_t(y);
    // In the last column or row the neighbour is the pixel itself, so nothing is read past the
    // end.
    const std::int32_t x1 = std::min(x0 + 1, image.width - 1),
                       y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = image.At(x0, y0)[c] * (1 - fx) + image.At(x1, y0)[c] * fx;
    const double bottom = image.At(x0, y1)[c] * (1 - fx) + image.At(x1, y1)[c] * fx;
    return top * (1 - fy) + bottom * fy;
}

// Shared by PrepareSource and ScaleMarks, which must agree on the padding or the marks would slide
// off the eyes. A side of 200 gives 66.
std::int32_t CropPad(std::int32_t side) {
    return side / 3;
}

}  // namespace

// Compares the whole path below the data folder, exactly as it is spelt in the marks; a bare file
// name does not match.
bool IsHeldOut(std::string_view picture) {
    return std::find(std::begin(kHeldOutPictures), std::end(kHeldOutPictures), picture) !=
           std::end(kHeldOutPictures);
}

RgbImage PrepareSource(const RgbImage& source, double scale, bool greyCrop) {
    const auto w = std::int32_t(std::lround(source.width * scale));
    const auto h = std::int32_t(std::lround(source.height * scale));
    // Taken from the longer side after scaling and added on all four sides: a 25 x 25 crop at
    // scale 8 becomes 200 + 2 * 66 = 332 px wide.
    const std::int32_t pad = greyCrop ? CropPad(std::max(w, h)) : 0;
    RgbImage out;
    out.width = w + 2 * pad;
    out.height = h + 2 * pad;
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height) * 3);
    // Skin toning of a grey crop: a warm tint of its grey.
    constexpr double kTone[3] = {1.06, 0.84, 0.72};
    for (std::int32_t y = 0; y < out.height; ++y)
        for (std::int32_t x = 0; x < out.width; ++x) {
            // Maps pixel centres to pixel centres, hence the halves. At scale 2 without padding,
            // output columns 0 and 1 read source positions -0.25 and 0.25. Without the halves the
            // picture would shift against the marks that ScaleMarks moves.
            const double sx = (x - pad + 0.5) / scale - 0.5, sy = (y - pad + 0.5) / scale - 0.5;
            std::uint8_t* p = out.At(x, y);
            for (int c = 0; c < 3; ++c) {
                // A grey crop has equal channels, so channel 0 serves for all three and the tone
                // sets them apart: grey 100 becomes 114, 92, 80.
                const double v = Sample(source, sx, sy, greyCrop ? 0 : c);
                p[c] = Byte(greyCrop ? v * kTone[c] + 8 : v);
            }
        }
    return out;
}

// The inverse of the mapping in PrepareSource, to be changed together with it. sourceSide must be
// the longer side of the unscaled source, so that the padding comes out the same. For a 25 px crop
// at scale 8, a mark at x = 9 lands at 9.5 * 8 - 0.5 + 66 = 141.5.
std::vector<MarkedEye> ScaleMarks(const MarkedEye* eyes, std::size_t count, double scale,
                                  bool greyCrop, std::int32_t sourceSide) {
    const double pad = greyCrop ? CropPad(std::int32_t(std::lround(sourceSide * scale))) : 0;
    std::vector<MarkedEye> out;
    for (std::size_t i = 0; i < count; ++i) {
        MarkedEye m = eyes[i];
        m.x = float((m.x + 0.5) * scale - 0.5 + pad);
        m.y = float((m.y + 0.5) * scale - 0.5 + pad);
        // Radii are lengths, so they take the scale but neither the half-pixel shift nor the
        // padding.
        m.pupil = float(m.pupil * scale);
        m.iris = float(m.iris * scale);
        out.push_back(m);
    }
    return out;
}

// Paints into the image in place and returns only the eyes it painted, so with kLeftOnly the
// result is shorter than the marks. The marks must already be in this image's pixels, as
// ScaleMarks gives them.
std::vector<RenderedEye> RenderFlashEyes(RgbImage* image, const std::vector<MarkedEye>& marks,
                                         EyeColour colour, WhichEyes which, std::uint64_t seed) {
    Random random{seed};
    std::vector<RenderedEye> eyes;
    for (std::size_t e = 0; e < marks.size(); ++e) {
        const MarkedEye& m = marks[e];
        // Every eye draws its numbers, painted or not, so that one eye's look does not hang
        // on whether the other is painted.
        double base[3];
        // Red has R/G of at least 190 / 42, about 4.5, before blending. Gold has only 225 / 210 to
        // 250 / 170, about 1.1 to 1.5, but a saturation of at least 1 - 110 / 225 = 0.51.
        if (colour == EyeColour::kRed) {
            base[0] = random.Between(190, 240);
            base[1] = random.Between(18, 42);
            base[2] = random.Between(24, 48);
        } else {
            base[0] = random.Between(225, 250);
            base[1] = random.Between(170, 210);
            base[2] = random.Between(70, 110);
        }
        const double fall = random.Between(0.25, 0.45);
        const double core = random.Between(0.6, 1.0);
        const bool catchLight = random.Uniform() < 0.7;
        const double catchAngle = random.Between(2.0, 2.6);  // up and to the left
        // Marks come in pairs with the picture's left eye first, so odd indices are right eyes.
        // The skip has to stay below the draws above.
        if (which == WhichEyes::kLeftOnly && e % 2 == 1) continue;

        // Keeps the paint inside the iris even if a mark's pupil is too wide. The marks in the
        // table stay below the cap: 3.0 against 0.9 * 4.2 = 3.78.
        const double r = std::min(double(m.pupil), 0.9 * m.iris);
        const double catchR = std::max(0.8, 0.22 * r);
        const double catchX = m.x + 0.4 * r * std::cos(catchAngle);
        // Rows grow downwards, so the sine is subtracted to move the catch light up.
        const double catchY = m.y - 0.4 * r * std::sin(catchAngle);
        RenderedEye eye{m.x, m.y, float(r), colour, {}};
        // The box reaches 2 px past the radius, enough for the soft edge, which ends at r + 0.6.
        // It is cut to the image, so an eye partly outside is painted only where there are pixels.
        const auto x0 = std::max(0, std::int32_t(m.x - r - 2));
        const auto x1 = std::min(image->width - 1, std::int32_t(m.x + r + 2));
        const auto y0 = std::max(0, std::int32_t(m.y - r - 2));
        const auto y1 = std::min(image->height - 1, std::int32_t(m.y + r + 2));
        for (std::int32_t y = y0; y <= y1; ++y)
            for (std::int32_t x = x0; x <= x1; ++x) {
                const double dist = std::hypot(x - m.x, y - m.y);
                const double d = dist / r;
                // The soft edge, and the lids: the upper lid comes down to 0.85 of the iris.
                const double edge = 1 - Ramp(dist, r, 1.2);
                // m.y - y is positive only above the centre, so the lower half is not cut. With an
                // iris of 4.2 the paint fades out between 3.07 and 4.07 px above the centre.
                const double lid = 1 - Ramp(m.y - y, 0.85 * m.iris, 1.0);
                const double alpha = edge * lid;
                if (alpha <= 0) continue;
                std::uint8_t* p = image->At(x, y);
                // Falls with the square of the distance: the centre keeps full brightness and the
                // rim keeps 55 to 75 % of it.
                const double shade = 1 - fall * std::min(d, 1.0) * std::min(d, 1.0);
                // Carries some of the photograph's own light and dark into the flat colour, from
                // 0.92 on black to 1.08 on white. It has to read the pixel before the blend below
                // overwrites it.
                const double texture = 0.92 + 0.16 * (p[0] + p[1] + p[2]) / 765.0;
                // The bright core fades linearly from its full strength at the centre to nothing
                // at 0.45 of the radius.
                const double boost = d < 0.45 ? core * (1 - d / 0.45) : 0;
                double pupil[3];
                for (int c = 0; c < 3; ++c) pupil[c] = base[c] * shade * texture;
                // Red is pulled towards 255 while green and blue gain at most 45 and 35, so the
                // core grows brighter and still reads as red.
                pupil[0] += boost * (255 - pupil[0]);
                pupil[1] += boost * 45;
                pupil[2] += boost * 35;
                double catchA = 0;
                if (catchLight) catchA = 1 - Ramp(std::hypot(x - catchX, y - catchY), catchR, 1.0);
                for (int c = 0; c < 3; ++c) {
                    const double painted = pupil[c] + catchA * (248 - pupil[c]);
                    // Blends with what is already there, so the photograph shows through at the
                    // soft edge and under the lid.
                    p[c] = Byte(p[c] + alpha * (painted - p[c]));
                }
                // Only pixels at least half covered and nearly free of the catch light are kept
                // for MeasureEye. The near-white highlight would otherwise pull the mean R/G down.
                // The index counts pixels, not bytes.
                if (alpha >= 0.5 && catchA < 0.3)
                    eye.pupil.push_back(std::int32_t(y) * image->width + x);
            }
        eyes.push_back(std::move(eye));
    }
    return eyes;
}

bool ForEachFlashPicture(const std::filesystem::path& data, PictureReader read,
                         ScalesOfPicture scales, const FlashPictureVisit& visit,
                         std::string* error) {
    // Takes two rows at a time and reads the path of the first only, so both rows of a pair must
    // name the same picture.
    for (std::size_t i = 0; i + 1 < kMarkedEyeCount; i += 2) {
        const std::string source = kMarkedEyes[i].picture;
        const RgbImage original = read(data / source, error);
        // An image without pixels is the reader's sign of failure. Faces before this one have
        // already been visited by then, so a caller must drop its partial results itself.
        if (original.pixels.empty()) {
            *error = source + ": " + *error;
            return false;
        }
        const bool grey = source.starts_with("faces/");
        // Runs on across the scales of one face and starts again at 0 for the next. The gold
        // picture at the second scale is variant 5. Since it feeds the seed, reordering scales or
        // kinds changes the rendered eyes.
        std::size_t variant = 0;
        for (const double scale : scales(source)) {
            const RgbImage prepared = PrepareSource(original, scale, grey);
            const auto marks = ScaleMarks(&kMarkedEyes[i], 2, scale, grey,
                                          std::max(original.width, original.height));
            // The visited FlashPicture holds references to locals of these loops, so a visitor
            // must copy whatever it wants to keep after it returns.
            for (const FlashKind& kind : kFlashKinds)
                visit(FlashPicture{source, scale, kind, i, variant++, prepared, marks});
        }
    }
    return true;
}

std::vector<RedEyePicture> MakeRedEyePictures(const std::filesystem::path& data, PictureReader read,
                                              std::ostream* progress, std::string* error) {
    std::vector<RedEyePicture> out;
    const bool made = ForEachFlashPicture(
        data, read, &ScalesOf,
        [&](const FlashPicture& f) {
            RedEyePicture picture;
            std::ostringstream name;
            // Gives names such as astronaut-x2-red-one.
            name << std::filesystem::path(f.source).stem().string() << "-x" << f.scale << "-"
                 << f.kind.name;
            picture.name = name.str();
            picture.source = f.source;
            picture.heldOut = IsHeldOut(f.source);
            // A copy, because the prepared picture is shared by the three kinds and the eyes are
            // painted in place.
            picture.image = f.prepared;
            picture.eyes = RenderFlashEyes(&picture.image, f.marks, f.kind.colour, f.kind.which,
                                           FlashSeed(f.firstMark, f.variant));
            if (progress) *progress << "rendered " << picture.name << "\n";
            out.push_back(std::move(picture));
        },
        error);
    // All or nothing: after a failed read the pictures made so far are dropped and *error tells
    // why.
    return made ? out : std::vector<RedEyePicture>{};
}

const char* RedThingName(RedThing thing) {
    switch (thing) {
        case RedThing::kBerries:
            return "red berries";
        case RedThing::kDottedCloth:
            return "red-dotted cloth";
        case RedThing::kNightLights:
            return "red lights at night";
    }
    return "?";
}

namespace {

// A shaded disc with a highlight, blended with a soft edge.
void Disc(RgbImage* image, double cx, double cy, double r, const double colour[3], double highlight,
          double glow) {
    // The glow has sunk to 0.6 * exp(-3), about 3 %, at a distance of glow from the rim, so
    // cutting it off just beyond leaves hardly a visible border.
    const double reach = r + 1 + glow;
    for (auto y = std::max(0, std::int32_t(cy - reach));
         y <= std::min(image->height - 1, std::int32_t(cy + reach)); ++y)
        for (auto x = std::max(0, std::int32_t(cx - reach));
             x <= std::min(image->width - 1, std::int32_t(cx + reach)); ++x) {
            const double dist = std::hypot(x - cx, y - cy);
            double alpha = 1 - Ramp(dist, r, 1.2);
            // Outside the rim the stronger of soft edge and glow counts, which avoids a dark ring
            // between them. The test for a positive glow also keeps the division below from
            // dividing by 0.
            if (glow > 0 && dist > r)
                alpha = std::max(alpha, 0.6 * std::exp(-(dist - r) / (glow / 3)));
            if (alpha <= 0) continue;
            const double shade = 1 - 0.35 * std::min(dist / r, 1.0);
            // A highlight up and to the left of the centre, a quarter of the radius wide; a
            // highlight of 0 gives a matt disc.
            const double shine =
                highlight *
                (1 - Ramp(std::hypot(x - (cx - 0.35 * r), y - (cy - 0.35 * r)), 0.25 * r, 1.0));
            std::uint8_t* p = image->At(x, y);
            for (int c = 0; c < 3; ++c) {
                const double v = colour[c] * shade + shine * (250 - colour[c] * shade);
                p[c] = Byte(p[c] + alpha * (v - p[c]));
            }
        }
}

}  // namespace

RgbImage DrawRedThing(RedThing thing, std::int32_t width, std::int32_t height, std::uint64_t seed) {
    Random random{seed};
    RgbImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(std::size_t(width) * std::size_t(height) * 3);
    // The ground: leaves, cloth or night sky with a faint noise.
    double ground[3] = {60, 95, 45};
    if (thing == RedThing::kDottedCloth) ground[0] = 236, ground[1] = 230, ground[2] = 214;
    if (thing == RedThing::kNightLights) ground[0] = 12, ground[1] = 14, ground[2] = 24;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            // Broad waves of up to 25 levels for the leaves, a fine pattern of up to 4 for the
            // other two. Wave and noise are added alike to the three channels, so they vary the
            // brightness without adding coloured specks.
            const double wave = thing == RedThing::kBerries
                                    ? 25 * std::sin(x * 0.05 + std::sin(y * 0.03) * 3)
                                    : 4 * std::sin(x * 0.9) * std::sin(y * 0.9);
            const double noise = random.Between(-4, 4);
            for (int c = 0; c < 3; ++c) image.At(x, y)[c] = Byte(ground[c] + wave + noise);
        }
    switch (thing) {
        case RedThing::kBerries:
            for (int cluster = 0; cluster < 9; ++cluster) {
                // The margin of 30 holds a whole berry: 18 of offset, 9 of radius and 0.6 of soft
                // edge make 27.6, so on pictures at least 60 px a side no berry is cut.
                const double cx = random.Between(30, width - 30),
                             cy = random.Between(30, height - 30);
                // Uniform stays below 1, so a cluster has 3 to 8 berries.
                const int count = 3 + int(random.Uniform() * 6);
                for (int b = 0; b < count; ++b) {
                    const double colour[3] = {random.Between(170, 230), random.Between(10, 40),
                                              random.Between(20, 50)};
                    Disc(&image, cx + random.Between(-18, 18), cy + random.Between(-18, 18),
                         random.Between(3, 9), colour, 0.8, 0);
                }
            }
            break;
        case RedThing::kDottedCloth: {
            // Dots reach at most 1 + 6 + 0.6 = 7.6 px from their grid point, less than half the
            // smallest step, so neighbours never touch.
            const double step = random.Between(22, 30);
            for (double y = step / 2; y < height; y += step)
                for (double x = step / 2; x < width; x += step) {
                    const double colour[3] = {200, 28, 36};
                    Disc(&image, x + random.Between(-1, 1), y + random.Between(-1, 1),
                         random.Between(4, 6), colour, 0, 0);
                }
            break;
        }
        case RedThing::kNightLights:
            for (int light = 0; light < 24; ++light) {
                // The only discs drawn with a glow; they may overlap and run over the picture's
                // border, where Disc clips them.
                const double colour[3] = {random.Between(200, 255), random.Between(20, 60),
                                          random.Between(20, 50)};
                Disc(&image, random.Between(10, width - 10), random.Between(10, height - 10),
                     random.Between(2, 7), colour, 0.5, random.Between(3, 9));
            }
            break;
    }
    return image;
}

bool EyeMeasure::RatioCorrected() const {
    // Both bounds are strict, and an eye that did not start above 3 never counts, however much the
    // removal changed it.
    return ratioBefore > 3 && ratioAfter < 1.5;
}

bool EyeMeasure::ColourCorrected() const {
    // The 3.0 matters: 1 / 3 in integers would be 0 and no gold eye could pass.
    if (colour == EyeColour::kGold) return saturationBefore > 0.5 && saturationAfter < 1 / 3.0;
    return RatioCorrected();
}

bool EyeMeasure::Corrected() const {
    // The tolerance is relative to the starting lightness: from L* 50 the result may lie between
    // 42.5 and 57.5.
    return ColourCorrected() && std::fabs(lightAfter - lightBefore) <= 0.15 * lightBefore;
}

// Both images must have the size of the picture the eye was rendered into, since the pupil's pixel
// indices depend on its width.
EyeMeasure MeasureEye(const RenderedEye& eye, const RgbImage& before, const RgbImage& after) {
    EyeMeasure m;
    double sum[2][3] = {}, light[2] = {};
    for (const std::int32_t i : eye.pupil) {
        const std::uint8_t* p[2] = {&before.pixels[std::size_t(i) * 3],
                                    &after.pixels[std::size_t(i) * 3]};
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 3; ++c) sum[k][c] += p[k][c];
            light[k] += Lightness(p[k]);
        }
    }
    // An eye with no pupil pixels divides by 1 instead of 0; its measures are then all 0 and it
    // does not count as corrected.
    const double n = std::max<double>(1, double(eye.pupil.size()));
    m.colour = eye.colour;
    // The ratio of the sums equals the ratio of the means, so n is not needed. The floor of 1
    // guards against a pupil without green.
    m.ratioBefore = sum[0][0] / std::max(1.0, sum[0][1]);
    m.ratioAfter = sum[1][0] / std::max(1.0, sum[1][1]);
    const auto saturation = [](const double mean[3]) {
        const double high = std::max({mean[0], mean[1], mean[2]});
        return high > 0 ? 1 - std::min({mean[0], mean[1], mean[2]}) / high : 0.0;
    };
    m.saturationBefore = saturation(sum[0]);
    m.saturationAfter = saturation(sum[1]);
    m.lightBefore = light[0] / n;
    m.lightAfter = light[1] / n;
    return m;
}

// Expects two images of the same size. With no eyes given, each changed pixel counts, which suits
// pictures without red eyes.
std::int64_t ChangedAway(const RgbImage& before, const RgbImage& after,
                         const std::vector<RenderedEye>& eyes, double distance) {
    std::int64_t changed = 0;
    for (std::int32_t y = 0; y < before.height; ++y)
        for (std::int32_t x = 0; x < before.width; ++x) {
            const std::uint8_t *a = before.At(x, y), *b = after.At(x, y);
            // Exact comparison: a difference of one level in one channel already makes a pixel
            // changed.
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) continue;
            bool near = false;
            for (const RenderedEye& e : eyes)
                near = near || std::hypot(x - e.x, y - e.y) <= e.radius + distance;
            if (!near) ++changed;
        }
    return changed;
}

TouchSquare TouchSquareFor(const RenderedEye& eye) {
    // A radius of 4.5 gives a side of 35. The square is not clipped to the picture, so its corner
    // can be negative for an eye near the border.
    const auto side = std::int32_t(std::lround(6 * eye.radius + 8));
    return TouchSquare{std::int32_t(std::lround(eye.x - side / 2.0)),
                       std::int32_t(std::lround(eye.y - side / 2.0)), side};
}

RgbImage ReadPngRgb(const std::filesystem::path& file, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    RgbImage image;
    if (!png_image_begin_read_from_file(&png, file.c_str())) {
        *error = png.message;
        return image;
    }
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it. libpng then converts to 8-bit RGB while reading.
    png.format = PNG_FORMAT_RGB;
    image.width = std::int32_t(png.width);
    image.height = std::int32_t(png.height);
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    // A row stride of 0 means tightly packed rows, the layout RgbImage expects.
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
        *error = png.message;
        png_image_free(&png);
        // The partly filled buffer is not returned, since callers tell failure by an image without
        // pixels.
        return RgbImage{};
    }
    return image;
}

bool WritePngRgb(const std::filesystem::path& file, const RgbImage& image, std::string* error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, file.c_str(), 0, image.pixels.data(), 0, nullptr)) {
        *error = png.message;
        return false;
    }
    return true;
}

RgbImage ReadPgmAsRgb(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    std::int32_t w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would
    // swallow pixels whose values happen to be whitespace codes.
    in.get();
    // The limit on the sides is checked before anything is allocated, so a wrong header cannot ask
    // for more than 4096 * 4096 grey bytes.
    if (!in || magic != "P5" || maxval != 255 || w <= 0 || h <= 0 || w > 4096 || h > 4096) {
        *error = "not an 8-bit binary PGM";
        return RgbImage{};
    }
    std::vector<std::uint8_t> grey(std::size_t(w) * std::size_t(h));
    in.read(reinterpret_cast<char*>(grey.data()), std::streamsize(grey.size()));
    // A read that ends early sets the stream's fail state; bytes after the last pixel are ignored.
    if (!in) {
        *error = "PGM cut short";
        return RgbImage{};
    }
    RgbImage image;
    image.width = w;
    image.height = h;
    image.pixels.resize(grey.size() * 3);
    for (std::size_t i = 0; i < grey.size(); ++i)
        image.pixels[3 * i] = image.pixels[3 * i + 1] = image.pixels[3 * i + 2] = grey[i];
    return image;
}

}  // namespace irisweep::pictures
