/*
 * Measures how well colour balancers undo known faults. Photos are read, reduced to a common size
 * and spoiled by 3x3 matrices in linear light; each balancer corrects the spoiled copy, and the
 * mean Lab distance to the unspoiled photo is taken before and after. The results are indexed by
 * fault, balancer and photo, and the printers rely on that order and on the unfaulted case coming
 * first. The print road runs through the station's set-up library, which finds its data through a
 * process-wide station root, so temporary stations and parameter folders are built here as well.
 */
#include "setup_eval.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "colour_science.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qorofile/qoro_jpeg_reader.h"
#include "qorotool/qoro_exception.h"
#include "qorotool/qoro_image_type.h"
#include "setup_kit.h"
#include "tagforge/tagforge.h"

namespace tagforge::eval {

namespace {

using Matrix = std::array<double, 9>;
using Vector = std::array<double, 3>;

// Linear sRGB to CIE XYZ and back (IEC 61966-2-1, D65).
constexpr Matrix kRgbToXyz = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                              0.0721750, 0.0193339, 0.1191920, 0.9503041};
constexpr Matrix kXyzToRgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                              0.0415560, 0.0556434,  -0.2040259, 1.0572252};
// CIE XYZ to the cone responses of Hunt, Pointer and Estevez (normalised to D65).
constexpr Matrix kXyzToLms = {0.38971, 0.68898, -0.07868, -0.22981, 1.18340,
                              0.04641, 0.0,     0.0,      1.0};

// Matrices are stored row by row, entry (r, c) at 3r + c, and multiply a column vector from the
// left.
Vector Apply(const Matrix& m, const Vector& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The product a b applies b first and a second, which is why chains of conversions are written
// from right to left.
Matrix Multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return m;
}

// The adjugate divided by the determinant. There is no test for a zero determinant, so the matrix
// must be invertible, as the product of the two conversion matrices is.
Matrix Inverse(const Matrix& m) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    return {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
            (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
            (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
            (m[0] * m[4] - m[1] * m[3]) / det};
}

Matrix Diagonal(double a, double b, double c) {
    return {a, 0, 0, 0, b, 0, 0, 0, c};
}

// The matrix's own white (R = G = B = 1), the reference white of every conversion here.
Vector SrgbWhite() {
    return Apply(kRgbToXyz, {1, 1, 1});
}

// The sRGB decoding curve: a straight line near black, a power above it. The argument runs from 0
// to 1, not from 0 to 255.
double ToLinear(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// Clamping comes first, so light pushed past white by a fault is lost for good, as in a real
// overexposed file. Example: linear 0.5 encodes to 0.7354, times 255 is 187.5, stored as 188.
uint8_t ToEncoded8(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    const double e = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return uint8_t(std::lround(e * 255));
}

// An 8-bit sample has 256 possible values, so the costly power is computed once for each on the
// first call and looked up from then on.
const std::array<double, 256>& LinearTable() {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = ToLinear(i / 255.0);
        return t;
    }();
    return table;
}

// The cube root of CIE Lab, replaced below (6/29)^3, about 0.0089, by a line that meets it there.
// This keeps the slope finite for very dark pixels.
double LabF(double t) {
    constexpr double kDelta = 6.0 / 29.0;
    return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

// Dividing by the white of the same matrix makes RGB 255, 255, 255 come out as L 100 with a and b
// at 0, up to rounding. Another white would give greys a false tint in the differences.
Vector LabOf(const uint8_t* rgb) {
    const auto& lin = LinearTable();
    static const Vector white = SrgbWhite();
    const Vector xyz = Apply(kRgbToXyz, {lin[rgb[0]], lin[rgb[1]], lin[rgb[2]]});
    const double fx = LabF(xyz[0] / white[0]), fy = LabF(xyz[1] / white[1]),
                 fz = LabF(xyz[2] / white[2]);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

std::string StemOf(const std::filesystem::path& path) {
    return path.stem().string();
}

Photo ReadPng(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error(path.string() + ": " + image.message);
    // Chosen after the header is read and before the size is computed: PNG_IMAGE_SIZE depends on
    // the format, and libpng converts palette, grey and 16-bit files to these three 8-bit
    // channels.
    image.format = PNG_FORMAT_RGB;
    Photo photo{StemOf(path), int32_t(image.width), int32_t(image.height),
                std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, photo.rgb.data(), 0, nullptr)) {
        // The message lives inside the image structure, so it is copied before that structure is
        // released.
        const std::string message = image.message;
        png_image_free(&image);
        throw std::runtime_error(path.string() + ": " + message);
    }
    return photo;
}

// Through the engine's own JPEG reader, as the station decodes camera files.
Photo ReadJpeg(const std::filesystem::path& path) {
    try {
        qoro::CQoroJpegReader reader(qoro::kQoroLayoutRgb, 0);
        reader.OpenFile(path.c_str());
        qoro::CQoroImageInfo info;
        reader.ReadHeader(info);
        // The dimensions and the frame size are known only once the header has been read, so the
        // buffer cannot be made earlier.
        Photo photo{StemOf(path), info.m_width, info.m_height,
                    std::vector<uint8_t>(reader.GetFrameBytes())};
        reader.ReadFrame(photo.rgb.data());
        return photo;
    } catch (const qoro::CQoroException& e) {
        // Engine exceptions become std::runtime_error here, so a caller handles a bad JPEG just as
        // it does a bad PNG.
        throw std::runtime_error(path.string() + ": not a readable JPEG file (engine error " +
                                 std::to_string(e.GetCode()) + ")");
    }
}

// The gains of a fault raised to its strength: 1 full, 1/2 half.
Matrix CastMatrix(const Vector& coneGains, double strength) {
    // The cast is a gain on each cone response: go from linear RGB to cones, scale, and come back.
    // The result is a single RGB matrix that can be applied pixel by pixel.
    const Matrix rgbToLms = Multiply(kXyzToLms, kRgbToXyz);
    // Raising to the strength makes the steps multiply: strength 1/2 takes square roots, so a half
    // cast applied twice equals the full one, apart from clipping and rounding.
    const Matrix gains =
        Diagonal(std::pow(coneGains[0], strength), std::pow(coneGains[1], strength),
                 std::pow(coneGains[2], strength));
    return Multiply(Inverse(rgbToLms), Multiply(gains, rgbToLms));
}

Vector ConeGainsFromD65(double x, double y) {
    const Vector source = Apply(kXyzToLms, SrgbWhite());
    const Vector target = Apply(kXyzToLms, {x / y, 1.0, (1 - x - y) / y});
    return {target[0] / source[0], target[1] / source[1], target[2] / source[2]};
}

struct CastSpec {
    const char* name;
    std::array<double, 2> xy;
};

}  // namespace

// The extension alone picks the decoder, whatever the case of its letters; the content is not
// looked at first. A JPEG named .png therefore fails in the PNG reader.
Photo ReadPhoto(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return char(std::tolower(c)); });
    if (ext == ".png") return ReadPng(path);
    if (ext == ".jpg" || ext == ".jpeg") return ReadJpeg(path);
    throw std::runtime_error(path.string() + ": neither a .png nor a .jpg file");
}

// The full-strength cast towards the given chromaticity, built the same way as the evaluation's
// own casts.
std::array<double, 9> VonKriesFromD65(double x, double y) {
    return CastMatrix(ConeGainsFromD65(x, y), 1.0);
}

// The cubic fit of Kim, Kim, Lee, Lee and Kang (2002) to the Planckian locus.
std::array<double, 2> PlanckianXy(double kelvin) {
    const double t = kelvin, t2 = t * t, t3 = t2 * t;
    // x has two pieces and y three, and a boundary temperature belongs to the lower piece. At 4000
    // K the first line gives x = 0.3805, and the middle y piece below then gives 0.3767.
    const double x = t <= 4000 ? -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910
                               : -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    double y;
    if (t <= 2222)
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (t <= 4000)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    return {x, y};
}

// The order is part of the contract. The unfaulted case stands at index 0, where the harm row
// looks for it; then come four full casts, the same four at half strength and two exposures, 11
// entries in all. Callers that number frames by index depend on it too.
std::vector<Fault> EvaluationFaults() {
    const CastSpec casts[] = {{"cast 2856 K", {0.44757, 0.40745}},  // CIE illuminant A
                              {"cast 4000 K", PlanckianXy(4000)},
                              {"cast 7500 K", qoro::colour::DaylightChromaticity(7500)}};
    std::vector<Fault> faults{{"none", FaultKind::kNone, Diagonal(1, 1, 1)}};
    for (const auto& [label, strength] : {std::pair{" full", 1.0}, std::pair{" half", 0.5}}) {
        for (const CastSpec& c : casts)
            faults.push_back({c.name + std::string(label), FaultKind::kCast,
                              CastMatrix(ConeGainsFromD65(c.xy[0], c.xy[1]), strength)});
        // The green fault scales the linear green channel directly instead of the cones. At half
        // strength the factor is the square root of 1.15, about 1.072.
        faults.push_back({"green x1.15" + std::string(label), FaultKind::kCast,
                          Diagonal(1, std::pow(1.15, strength), 1)});
    }
    // One stop is a factor of two in linear light. At +1 EV whatever lay above linear 0.5 clips to
    // white, so even a perfect balancer cannot restore those highlights.
    faults.push_back({"exposure -1 EV", FaultKind::kExposure, Diagonal(0.5, 0.5, 0.5)});
    faults.push_back({"exposure +1 EV", FaultKind::kExposure, Diagonal(2, 2, 2)});
    return faults;
}

// Decodes, applies the matrix and encodes again for each pixel, leaving name and size alone. With
// the identity matrix the codes come back unchanged, so the unfaulted case starts from a
// difference of 0.
Photo ApplyFault(const Photo& photo, const Fault& fault) {
    Photo out = photo;
    const auto& lin = LinearTable();
    for (size_t i = 0; i + 2 < out.rgb.size(); i += 3) {
        const uint8_t* p = &photo.rgb[i];
        const Vector v = Apply(fault.matrix, {lin[p[0]], lin[p[1]], lin[p[2]]});
        for (int c = 0; c < 3; ++c) out.rgb[i + size_t(c)] = ToEncoded8(v[size_t(c)]);
    }
    return out;
}

// Compares pixel by pixel, so both pictures must have the same size and be aligned. Three means
// are kept apart: ab for colour alone, L for lightness alone and E for the straight-line distance
// of both. They are means of distances, so errors in opposite directions do not cancel.
Difference MeanDifference(const Photo& picture, const Photo& reference) {
    if (picture.width != reference.width || picture.height != reference.height ||
        picture.rgb.size() != reference.rgb.size())
        throw std::invalid_argument(picture.name + ": compared with a picture of another size");
    Difference sum;
    const size_t pixels = picture.rgb.size() / 3;
    for (size_t i = 0; i < pixels; ++i) {
        const Vector a = LabOf(&picture.rgb[3 * i]), b = LabOf(&reference.rgb[3 * i]);
        const double dL = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
        sum.ab += std::hypot(da, db);
        sum.L += std::abs(dL);
        sum.E += std::sqrt(dL * dL + da * da + db * db);
    }
    // Two empty pictures give 0 instead of a division by zero.
    const double n = pixels ? double(pixels) : 1.0;
    return {sum.ab / n, sum.L / n, sum.E / n};
}

// Averages in linear light, where a mean of samples matches a mean of light; averaging the encoded
// values would weigh dark pixels too heavily. The box must lie wholly inside the photo and hold at
// least one pixel, which also keeps the divisor above 0.
std::array<double, 3> MeanLinearRgb(const Photo& photo, int left, int top, int width, int height) {
    if (left < 0 || top < 0 || width < 1 || height < 1 || left + width > photo.width ||
        top + height > photo.height)
        throw std::invalid_argument(photo.name + ": the box lies outside the photo");
    const auto& lin = LinearTable();
    std::array<double, 3> sum{};
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            for (size_t c = 0; c < 3; ++c)
                sum[c] += lin[photo.rgb[3 * (size_t(y) * size_t(photo.width) + size_t(x)) + c]];
    for (double& v : sum) v /= double(width) * height;
    return sum;
}

Balancer PrintRoadBalancer(const std::string& paramDir, std::optional<double> brightnessValue,
                           const std::filesystem::path& stationRoot) {
    // The closure holds copies of its settings, so it may outlive the arguments it was built from.
    return {"print road", [paramDir, brightnessValue, stationRoot](const Photo& in) {
                // The station root is process-wide, so it is set again on every run. That lets
                // roads with different roots take turns; a road without a root of its own uses
                // whichever was set last.
                if (!stationRoot.empty()) qel::setStationRootVariable(stationRoot.c_str());
                AutoSetupFlags flags;
                ZyLUDR_ST_InitFlags(&flags);
                ExifTagHandle* tag = nullptr;
                ZyLUDR_T_CreateExifTag(&tag);
                // Scene capture type and custom rendered, both "normal", as the station sets them.
                const uint16_t normal = 0;
                ZyLUDR_T_SetExififdTag(tag, 0xA406, 3, 1, &normal);
                ZyLUDR_T_SetExififdTag(tag, 0xA401, 3, 1, &normal);
                if (brightnessValue) {
                    // A signed rational in hundredths of EV.
                    const int32_t value[2] = {int32_t(std::lround(*brightnessValue * 100)), 100};
                    ZyLUDR_T_SetExififdTag(tag, 0x9203, 10, 1, value);
                }
                const uint32_t size[2] = {uint32_t(in.width), uint32_t(in.height)};
                // The output is asked for at the input's own size, because the result is later
                // compared with the photo pixel by pixel.
                const OutputSize outSize{size[0], size[1]};
                ZyQORO_H_IMG* image = nullptr;
                const int rc =
                    ZyLUDR_R_AutoSetupWithExifTag(in.rgb.data(), size, paramDir.c_str(), 0, nullptr,
                                                  &outSize, 1, "sRGB10_8.prf", &flags, tag, &image);
                // Deleted before the result is examined, so the failure path below need not
                // release it as well.
                ZyLUDR_T_DeleteExifTag(&tag);
                uint8_t* bytes = nullptr;
                if (rc != 0 || ZyLUDR_H_GetImagePtr(image, &bytes) != 0) {
                    // An image handle may have been produced even though a later step failed, and
                    // throwing without this would leak it.
                    if (image) ZyLUDR_H_DeleteHandle(&image);
                    throw std::runtime_error(in.name + ": the set-up failed with " +
                                             std::to_string(rc) + " on the parameter folder " +
                                             paramDir);
                }
                // Copying the input supplies the name, the dimensions and a buffer of the right
                // length. The copy below then relies on the engine's image being packed 8-bit RGB
                // of that same size, and it must happen before the handle is deleted.
                Photo out = in;
                std::memcpy(out.rgb.data(), bytes, out.rgb.size());
                ZyLUDR_H_DeleteHandle(&image);
                return out;
            }};
}

// The share of the fault that was taken away: ab falling from 12 to 3 gives 1 - 3/12 = 0.75. 1 is
// a full repair, 0 no change, and a negative value means the picture got further away. Casts are
// judged by ab and exposures by L, so a side effect in the other measure does not show here. An
// invisible fault counts as 0.
double Outcome::Removed(FaultKind kind) const {
    switch (kind) {
        case FaultKind::kCast:
            return faulty.ab > 0 ? 1 - corrected.ab / faulty.ab : 0;
        case FaultKind::kExposure:
            return faulty.L > 0 ? 1 - corrected.L / faulty.L : 0;
        case FaultKind::kNone:
            break;
    }
    return 0;
}

// Runs each balancer on each spoiled photo and compares the result with the unspoiled one.
// `progress` is called without a check, so it must hold a function. `neutralRoad` may be null;
// when given, it should be the counterpart of the first balancer, since only that one gets a
// set-up effect.
Evaluation Evaluate(const std::vector<Photo>& photos, const std::vector<Fault>& faults,
                    const std::vector<Balancer>& balancers,
                    const std::function<void(const std::string&)>& progress,
                    const Balancer* neutralRoad) {
    Evaluation e;
    e.faults = faults;
    for (const Balancer& b : balancers) e.balancers.push_back(b.name);
    // Sized in advance so that the loops can store by fault, balancer and photo index while
    // running photo by photo.
    e.outcomes.assign(faults.size(), std::vector<std::vector<Outcome>>(
                                         balancers.size(), std::vector<Outcome>(photos.size())));
    if (neutralRoad && !balancers.empty())
        e.setupEffect.assign(faults.size(), std::vector<Outcome>(photos.size()));
    for (size_t p = 0; p < photos.size(); ++p) {
        e.photos.push_back(photos[p].name);
        progress("photo " + std::to_string(p + 1) + "/" + std::to_string(photos.size()) + ": " +
                 photos[p].name);
        // The reference for the set-up effect is the clean photo after the neutral road, not the
        // photo itself. What the road changes in any picture, such as its resampling and profiles,
        // is thus kept out of the effect.
        const Photo neutralRight =
            e.setupEffect.empty() ? Photo{} : neutralRoad->correct(photos[p]);
        for (size_t f = 0; f < faults.size(); ++f) {
            const Photo faulty = ApplyFault(photos[p], faults[f]);
            const Difference before = MeanDifference(faulty, photos[p]);
            for (size_t b = 0; b < balancers.size(); ++b) {
                const Photo corrected = balancers[b].correct(faulty);
                e.outcomes[f][b][p] = {before, MeanDifference(corrected, photos[p])};
                // Here "faulty" is the spoiled photo through the neutral road and "corrected" the
                // same photo through the first balancer. The gap between the two is what the
                // set-up's own decisions contributed.
                if (b == 0 && !e.setupEffect.empty())
                    e.setupEffect[f][p] = {
                        MeanDifference(neutralRoad->correct(faulty), neutralRight),
                        MeanDifference(corrected, neutralRight)};
            }
        }
    }
    return e;
}

// Recasts the set-up effect as an evaluation with a single balancer, so the same printers can show
// it. The source must have been evaluated with a neutral road; otherwise there are no outcomes for
// the printers to index.
Evaluation SetupEffectOf(const Evaluation& evaluation, const std::string& name) {
    Evaluation e;
    e.faults = evaluation.faults;
    e.balancers = {name};
    e.photos = evaluation.photos;
    for (const std::vector<Outcome>& fault : evaluation.setupEffect) e.outcomes.push_back({fault});
    return e;
}

namespace {

// `removed` is a share, 1 for everything, and is negative when a fault grew; `worse` counts photos
// out of `count`.
struct Tally {
    double removed = 0;
    int worse = 0, count = 0;
};

// Photos weigh equally here, however strong the fault was on each. Without photos the share stays
// 0.
Tally TallyOf(const Evaluation& e, size_t fault, size_t balancer) {
    Tally t;
    for (const Outcome& o : e.outcomes[fault][balancer]) {
        t.removed += o.Removed(e.faults[fault].kind);
        t.worse += o.MadeWorse() ? 1 : 0;
        ++t.count;
    }
    if (t.count) t.removed /= t.count;
    return t;
}

// The mean share removed over every fault of a kind, and the photos made worse by them.
Tally TallyOfKind(const Evaluation& e, FaultKind kind, size_t balancer) {
    Tally sum;
    int faults = 0;
    for (size_t f = 0; f < e.faults.size(); ++f) {
        if (e.faults[f].kind != kind) continue;
        const Tally t = TallyOf(e, f, balancer);
        // The shares are averaged over faults while the counts add up: eight casts on five photos
        // give a count of 40 but still one mean share.
        sum.removed += t.removed;
        sum.worse += t.worse;
        sum.count += t.count;
        ++faults;
    }
    if (faults) sum.removed /= faults;
    return sum;
}

// A row: per balancer the share removed (left blank without `removed`) and the photos made
// worse of those measured.
void PrintCells(std::ostream& out, const char* label, const Evaluation& e, bool removed,
                const std::function<Tally(size_t)>& tally) {
    // The buffer is reused for one cell at a time, and snprintf cuts text that does not fit
    // instead of overrunning it.
    char line[160];
    std::snprintf(line, sizeof line, "%-22s", label);
    out << line;
    for (size_t b = 0; b < e.balancers.size(); ++b) {
        const Tally t = tally(b);
        if (removed)
            std::snprintf(line, sizeof line, " | %7.1f %%  %3d/%-5d", 100 * t.removed, t.worse,
                          t.count);
        else
            std::snprintf(line, sizeof line, " |           %3d/%-5d", t.worse, t.count);
        out << line;
    }
    out << '\n';
}

void PrintHeader(std::ostream& out, const std::string& title, const Evaluation& e) {
    out << title << " (" << e.photos.size() << " photos:";
    for (const std::string& p : e.photos) out << ' ' << p;
    out << ")\n";
    char line[160];
    std::snprintf(line, sizeof line, "%-22s", "fault");
    out << line;
    for (const std::string& b : e.balancers) {
        std::snprintf(line, sizeof line, " | %-20s", b.c_str());
        out << line;
    }
    std::snprintf(line, sizeof line, "\n%-22s", "");
    out << line;
    for (size_t b = 0; b < e.balancers.size(); ++b) out << " |  removed    worse   ";
    out << '\n';
}

// Shows what a balancer does to photos that needed no correction. It reads fault 0 and labels it
// as the unfaulted case, so the fault list must begin with that one. The second figure counts
// photos whose mean E is above 2; exactly 2 does not count.
void PrintHarm(std::ostream& out, const Evaluation& e) {
    char line[160];
    std::snprintf(line, sizeof line, "%-22s", "harm: mean DE, none");
    out << line;
    for (size_t b = 0; b < e.balancers.size(); ++b) {
        double sum = 0;
        int over = 0;
        for (const Outcome& o : e.outcomes[0][b]) {
            sum += o.corrected.E;
            over += o.corrected.E > 2 ? 1 : 0;
        }
        const auto n = e.outcomes[0][b].size();
        std::snprintf(line, sizeof line, " | %7.2f    %3d>2    ", n ? sum / double(n) : 0.0, over);
        out << line;
    }
    out << '\n';
}

}  // namespace

void PrintEvaluation(std::ostream& out, const std::string& title, const Evaluation& e) {
    PrintHeader(out, title, e);
    for (size_t f = 0; f < e.faults.size(); ++f) {
        // Nothing can be removed where no fault was applied, so this case is left to the harm row
        // at the end.
        if (e.faults[f].kind == FaultKind::kNone) continue;
        PrintCells(out, e.faults[f].name.c_str(), e, true,
                   [&](size_t b) { return TallyOf(e, f, b); });
    }
    PrintCells(out, "mean over casts", e, true,
               [&](size_t b) { return TallyOfKind(e, FaultKind::kCast, b); });
    PrintCells(out, "mean over exposure", e, true,
               [&](size_t b) { return TallyOfKind(e, FaultKind::kExposure, b); });
    PrintCells(out, "made worse, all faults", e, false, [&](size_t b) {
        Tally all = TallyOfKind(e, FaultKind::kCast, b);
        const Tally exposure = TallyOfKind(e, FaultKind::kExposure, b);
        // Just the counts are merged. The share still belongs to the casts alone, and passing
        // false for `removed` keeps it from being printed.
        all.worse += exposure.worse;
        all.count += exposure.count;
        return all;
    });
    PrintHarm(out, e);
}

void PrintDetail(std::ostream& out, const Evaluation& e) {
    char line[200];
    for (size_t f = 0; f < e.faults.size(); ++f)
        for (size_t p = 0; p < e.photos.size(); ++p) {
            std::snprintf(line, sizeof line, "  %-20s %-16s", e.faults[f].name.c_str(),
                          e.photos[p].c_str());
            out << line;
            // The starting difference is the same for every balancer, so it is taken from the
            // first; at least one balancer must exist.
            const Outcome& first = e.outcomes[f][0][p];
            std::snprintf(line, sizeof line, " faulty ab %5.2f L %5.2f E %5.2f", first.faulty.ab,
                          first.faulty.L, first.faulty.E);
            out << line;
            for (size_t b = 0; b < e.balancers.size(); ++b) {
                const Outcome& o = e.outcomes[f][b][p];
                std::snprintf(line, sizeof line, " | ab %5.2f L %5.2f E %5.2f", o.corrected.ab,
                              o.corrected.L, o.corrected.E);
                out << line;
            }
            out << '\n';
        }
}

namespace {

// The weights of an area reduction of n samples to m (m <= n): output i covers the source span
// [i n / m, (i + 1) n / m), each source sample weighted by its overlap, the weights of an output
// summing to 1.
struct AreaTap {
    size_t source;
    double weight;
};
std::vector<std::vector<AreaTap>> AreaTaps(int32_t n, int32_t m) {
    std::vector<std::vector<AreaTap>> taps(static_cast<size_t>(m));
    const double scale = double(n) / m;
    for (int32_t i = 0; i < m; ++i) {
        const double from = i * scale, to = (i + 1) * scale;
        for (auto j = int32_t(std::floor(from)); j < n && j < to; ++j) {
            const double overlap = std::min<double>(j + 1, to) - std::max<double>(j, from);
            // Rounding in i * scale can leave a sliver of overlap with a neighbouring sample; it
            // is dropped instead of becoming a tap with no real weight.
            if (overlap > 1e-12) taps[size_t(i)].push_back({size_t(j), overlap / scale});
        }
    }
    return taps;
}

}  // namespace

// Shrinks by area averaging and never enlarges: a photo already within the limit, or a limit below
// 1, returns the photo as it is. The averaging works on the encoded samples, not on linear light.
Photo ReducePhoto(const Photo& photo, int32_t longSide) {
    const int32_t longest = std::max(photo.width, photo.height);
    if (longSide < 1 || longest <= longSide) return photo;
    const auto shortSide = [&](int32_t side) {
        // 4000 x 3000 reduced to 1024 gives 3000 * 1024 / 4000 = 768. The floor of 1 saves very
        // thin pictures: a side of 1 beside 5000 would otherwise round to 0.
        return std::max<int32_t>(1, int32_t(std::lround(double(side) * longSide / longest)));
    };
    // A square photo takes the long side for its width, and the formula for its height then yields
    // the same number.
    const int32_t width = photo.width >= photo.height ? longSide : shortSide(photo.width);
    const int32_t height = photo.height > photo.width ? longSide : shortSide(photo.height);
    const auto columns = AreaTaps(photo.width, width), rows = AreaTaps(photo.height, height);
    // Across first, into a plane of doubles, then down.
    std::vector<double> across(size_t(width) * size_t(photo.height) * 3);
    for (size_t y = 0; y < size_t(photo.height); ++y)
        for (size_t x = 0; x < size_t(width); ++x)
            for (const AreaTap& t : columns[x])
                for (size_t c = 0; c < 3; ++c)
                    across[3 * (y * size_t(width) + x) + c] +=
                        t.weight * photo.rgb[3 * (y * size_t(photo.width) + t.source) + c];
    Photo out{photo.name, width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
    for (size_t y = 0; y < size_t(height); ++y)
        for (size_t x = 0; x < size_t(width); ++x)
            for (size_t c = 0; c < 3; ++c) {
                double v = 0;
                for (const AreaTap& t : rows[y])
                    v += t.weight * across[3 * (t.source * size_t(width) + x) + c];
                // Rounding happens once, after both passes; rounding the intermediate plane as
                // well would add a second error to each sample.
                out.rgb[3 * (y * size_t(width) + x) + c] =
                    uint8_t(std::clamp<long>(std::lround(v), 0, 255));
            }
    return out;
}

// A missing file is reported, if a callback was given, and passed over, so the result can be
// shorter than the list. A file that is there but cannot be decoded still throws.
std::vector<Photo> ReadPackagePhotos(std::span<const PackagePhoto> list,
                                     const std::function<void(const std::string&)>& skipped) {
    std::vector<Photo> photos;
    for (const PackagePhoto& entry : list) {
        // The overload with an error code treats a path that cannot be examined as missing instead
        // of throwing.
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(entry.path, ignored)) {
            if (skipped)
                skipped(std::string(entry.name) + ": " + entry.path + " is not there (package " +
                        entry.package + " not installed): skipped");
            continue;
        }
        Photo photo = ReducePhoto(ReadPhoto(entry.path), kPackagePhotoLongSide);
        // Replaces the file's stem with the list's own name, which is what the reports print.
        photo.name = entry.name;
        photos.push_back(std::move(photo));
    }
    return photos;
}

// The listed photos come first and the package photos after them. Since the latter may be skipped,
// positions near the end can differ between machines.
std::vector<Photo> ReadTrainingPhotos(const std::filesystem::path& data,
                                      const std::function<void(const std::string&)>& skipped) {
    std::vector<Photo> photos = ReadPhotoList(data, kTrainingPhotos);
    for (Photo& photo : ReadPackagePhotos(kTrainingPackagePhotos, skipped))
        photos.push_back(std::move(photo));
    return photos;
}

// Appends the second evaluation's photos to the first's. Only the number of faults is compared, so
// the caller must pass evaluations made with the same fault list in the same order. The set-up
// effect has to be present in both or in neither.
Evaluation CombineEvaluations(const Evaluation& first, const Evaluation& second) {
    if (first.faults.size() != second.faults.size() || first.balancers != second.balancers ||
        first.setupEffect.empty() != second.setupEffect.empty())
        throw std::invalid_argument("evaluations of other faults or balancers are not combined");
    Evaluation e = first;
    e.photos.insert(e.photos.end(), second.photos.begin(), second.photos.end());
    // Outcomes are appended in the same order as the names above, which keeps photo index p
    // pointing at its own results.
    for (size_t f = 0; f < e.faults.size(); ++f) {
        for (size_t b = 0; b < e.balancers.size(); ++b)
            e.outcomes[f][b].insert(e.outcomes[f][b].end(), second.outcomes[f][b].begin(),
                                    second.outcomes[f][b].end());
        if (!e.setupEffect.empty())
            e.setupEffect[f].insert(e.setupEffect[f].end(), second.setupEffect[f].begin(),
                                    second.setupEffect[f].end());
    }
    return e;
}

// Steps from the program's folder up to its parent: a program in /opt/x/bin looks in
// /opt/x/share/qel-station/Param.
std::filesystem::path DefaultParamFolder() {
    return qel::programFolder().parent_path() / "share" / "qel-station" / "Param";
}

void WriteKitCameraFiles(const std::filesystem::path& stationRoot) {
    const std::filesystem::path camera = stationRoot / "Lumaforge" / "Data" / "Setup" / "Dsc";
    std::filesystem::create_directories(camera);
    // Some kit files may carry no station class; the null test must come first, because a
    // string_view cannot be built from a null pointer.
    for (const qoro::SetupKitFile& file : qoro::SetupKitFiles())
        if (file.stationClass && std::string_view(file.stationClass) == "Dsc")
            std::ofstream(camera / file.name, std::ios::binary) << file.contents();
}

std::string WhiteBalanceScalarOffsets() {
    return std::to_string(kFirstWhiteBalanceScalar) + " to " +
           std::to_string(kLastWhiteBalanceScalar) + " in steps of 8";
}

void SetWhiteBalanceScalars(const std::filesystem::path& stationRoot,
                            std::span<const WhiteBalanceScalar> scalars) {
    const std::filesystem::path file =
        stationRoot / "Lumaforge" / "Data" / "Setup" / "Dsc" / "Awb.dat";
    // All offsets are checked before the file is opened, so one bad entry leaves the file
    // untouched instead of half changed.
    for (const WhiteBalanceScalar& s : scalars)
        if (!IsWhiteBalanceScalarOffset(s.offset))
            throw std::invalid_argument("byte " + std::to_string(s.offset) +
                                        " is no white-balance scalar (" +
                                        WhiteBalanceScalarOffsets() + ")");
    // Opening for both reading and writing keeps the bytes around the scalars and fails if the
    // file does not exist; opening for output alone would empty it.
    std::fstream awb(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!awb) throw std::runtime_error(file.string() + ": cannot be opened");
    for (const WhiteBalanceScalar& s : scalars) {
        char bytes[sizeof(double)];
        std::memcpy(bytes, &s.value, sizeof bytes);  // the stations' byte order, little-endian
        awb.seekp(std::streamoff(s.offset));
        awb.write(bytes, sizeof bytes);
    }
    // Writes are buffered, so an error may surface only at the flush; the destructor would swallow
    // it.
    if (!awb.flush()) throw std::runtime_error(file.string() + ": cannot be written");
}

namespace {

// A new folder of this run's own under the temporary folder: made by mkdtemp, so that no other
// process's folder of the same name is taken over or removed.
std::filesystem::path MakeTemporaryFolder(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    // mkdtemp replaces the six X characters inside the string itself, so `pattern` holds the real
    // path afterwards.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    return pattern;
}

constexpr const char* kKeyShiftsFile = "Setup/Dsc/Dkeyshift.dat";

}  // namespace

// Starts from the drivers now installed and swaps a single entry, so the others keep working. The
// earlier table is kept for the destructor; nested overrides must therefore end in reverse order.
SceneAnalysisOverride::SceneAnalysisOverride(Analysis analysis) {
    qoro::SetupDriverTable table = qoro::SetupDrivers();
    table.dscAnalyzeScene = analysis;
    m_previous = qoro::SetSetupDrivers(&table);
}

SceneAnalysisOverride::~SceneAnalysisOverride() {
    qoro::SetSetupDrivers(&m_previous);
}

KitStation::KitStation() : m_root(MakeTemporaryFolder("qel-setup-kit-station-")) {
    WriteKitCameraFiles(m_root);
}

KitStation::~KitStation() {
    // Removal errors are discarded, since an exception leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

// Builds a private copy of the parameter folder with its key shifts set to zero, leaving the
// original alone. The other two paths derive from m_folder, so that member must be declared before
// them.
NeutralKit::NeutralKit(const std::filesystem::path& paramFolder)
    : m_folder(MakeTemporaryFolder("qel-setup-neutral-kit-")),
      m_root(m_folder / "station"),
      m_param(m_folder / "Param") {
    try {
        std::filesystem::create_directories(m_root);
        std::filesystem::copy(paramFolder, m_param, std::filesystem::copy_options::recursive);
        // Without this test the write below could create a file the folder never had, and the kit
        // would pass for neutral although nothing had been neutralised.
        if (!std::filesystem::exists(m_param / kKeyShiftsFile))
            throw std::runtime_error(paramFolder.string() + ": no " + kKeyShiftsFile);
        // Three 16-bit key shifts, all 0.
        std::ofstream(m_param / kKeyShiftsFile, std::ios::binary | std::ios::trunc)
            << std::string(6, '\0');
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        std::error_code ignored;
        // The form with an error code cannot throw, so the exception that brought control here is
        // the one passed on.
        std::filesystem::remove_all(m_folder, ignored);
        throw;
    }
}

NeutralKit::~NeutralKit() {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

}  // namespace tagforge::eval
