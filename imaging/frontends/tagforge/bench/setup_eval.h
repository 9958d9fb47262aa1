// The evaluation of automatic set-up on real photos: each photo is taken as right, known faults
// are applied to it, each balancer corrects the faulty copy, and the result is measured against
// the photo as it was, in CIELAB.
//
// Faults are applied in linear sRGB (the sRGB curve undone, the fault, clipped to [0, 1], the
// curve again, rounded to 8 bits): von Kries casts from daylight (D65) to a lamp's white in the
// cone space of Hunt, Pointer and Estevez, a green cast (linear green x 1.15), exposure -1 and
// +1 EV (linear x 1/2 and x 2). A cast at half strength takes the square root of every gain, so
// that two half casts make the full one.
//
// Measures (CIE 1976 L*a*b* over D65, per pixel, then the mean over the picture):
//   |Da*b*|  the mean of the pixels' distance in a*b* from the photo as it was;
//   |DL*|    likewise on L*;
//   DE       the mean CIE 1976 colour difference.
// Cast removed = 1 - |Da*b*|(out) / |Da*b*|(faulty); exposure removed likewise on |DL*|; a photo
// is made worse when its output's DE exceeds its faulty input's; harm is the DE of the corrected
// unfaulted photo. Figures are averaged over the photos with equal weight.
//
// The print road renders a photo even when its kit's data corrects nothing (print sharpening,
// the tone sets, 10-bit density), so measured against the photo itself the road's print of a
// right photo already differs from it. A neutral kit does not stop the set-up's fixed rules
// either: a light frame of short range gets its contrast stretched about its lightest point, a
// frame whose gray-balance level is above 0 the fixed mid-tone curve, and the density shift's
// face rules move a frame with faces found (a false face included). The set-up's own effect is a
// second reading: the right photo and the faulty one are both printed through the same road on
// the neutral kit, and the road's print of the faulty photo with the shipped kit is measured
// against the neutral print of the right one, beside the neutral print of the faulty one.
//
// Nothing here is timed or thresholded: the program prints figures; the goals are read off them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "qorosetup/setup_drivers.h"

namespace tagforge::eval {

// 8-bit sRGB, R G B a pixel, rows without padding.
struct Photo {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// A PNG (grey or colour, any depth) or JPEG file as 8-bit RGB; throws std::runtime_error naming
// the file when it cannot be read.
Photo ReadPhoto(const std::filesystem::path& path);

enum class FaultKind { kNone, kCast, kExposure };

struct Fault {
    std::string name;
    FaultKind kind;
    // Linear RGB' = matrix x RGB, row by row.
    std::array<double, 9> matrix;
};

// The linear-RGB matrix of a von Kries adaptation from D65 to the white of chromaticity (x, y),
// the white's luminance kept.
std::array<double, 9> VonKriesFromD65(double x, double y);
// Chromaticity of a Planckian radiator (CIE 1931 2 degrees, 1,667 to 25,000 K) at a colour
// temperature.
std::array<double, 2> PlanckianXy(double kelvin);

// None; the casts to 2,856 K (CIE illuminant A), 4,000 K (Planckian), 7,500 K (daylight) and the
// green cast, each at full and half strength; -1 EV and +1 EV.
std::vector<Fault> EvaluationFaults();

Photo ApplyFault(const Photo& photo, const Fault& fault);

struct Difference {
    double ab = 0, L = 0, E = 0;
};
// The mean per-pixel differences of a picture from the reference of the same size.
Difference MeanDifference(const Photo& picture, const Photo& reference);

// The mean linear sRGB (R, G, B) of a box of the photo: how the skin boxes of the white-balance
// data (colour_science.h) are measured. Throws std::invalid_argument for a box outside it.
std::array<double, 3> MeanLinearRgb(const Photo& photo, int left, int top, int width, int height);

// A white balance under evaluation: the faulty photo in, its correction out (same size).
struct Balancer {
    std::string name;
    std::function<Photo(const Photo&)> correct;
};

// The print road's automatic set-up, as the station's set-up library calls it for colour type 1:
// the Exif-driven set-up export on the packed RGB block, output the same size in RGB through
// "sRGB10_8.prf", default flags, a tag with the Exif fields the station always sets; the
// parameter folder is `paramDir` (a kit folder holding Dsc/, Srgb/, Profiles/ ...). With a
// brightness value (EV) the tag also carries it as Exif's BrightnessValue, as a camera writes
// it, for every photo.
// With a station root the balancer points QEL_STATION_ROOT at it before each photo, so that
// two roads reading different engine camera data can run side by side.
Balancer PrintRoadBalancer(const std::string& paramDir,
                           std::optional<double> brightnessValue = std::nullopt,
                           const std::filesystem::path& stationRoot = {});

// One photo under one fault through one balancer.
struct Outcome {
    Difference faulty, corrected;
    // The share of the fault removed (cast: on |Da*b*|, exposure: on |DL*|); 0 for no fault.
    double Removed(FaultKind kind) const;
    bool MadeWorse() const { return corrected.E > faulty.E; }
};

// outcomes[fault][balancer][photo].
struct Evaluation {
    std::vector<Fault> faults;
    std::vector<std::string> balancers;
    std::vector<std::string> photos;
    std::vector<std::vector<std::vector<Outcome>>> outcomes;
    // With a neutral road, the set-up's own effect on the first balancer's corrections:
    // setupEffect[fault][photo] measures against the neutral road's print of the right photo,
    // the faulty side being the neutral road's print of the faulty photo.
    std::vector<std::vector<Outcome>> setupEffect;
};

// Every photo under every fault through every balancer; `progress` gets one line per photo. With
// `neutralRoad` (the first balancer's road on the neutral kit) also the set-up's own effect.
Evaluation Evaluate(const std::vector<Photo>& photos, const std::vector<Fault>& faults,
                    const std::vector<Balancer>& balancers,
                    const std::function<void(const std::string&)>& progress,
                    const Balancer* neutralRoad = nullptr);

// The set-up's own effect as an evaluation of its own: one balancer named `name`, its outcomes
// the evaluation's setupEffect (empty without it).
Evaluation SetupEffectOf(const Evaluation& evaluation, const std::string& name);

// The table: a row per fault (share removed, photos made worse), the means over casts and over
// exposure faults, the harm on unfaulted photos and the count of photos made worse by any fault.
void PrintEvaluation(std::ostream& out, const std::string& title, const Evaluation& evaluation);
// Per fault and photo the faulty input's mean |Da*b*|, |DL*| and DE, and each balancer's.
void PrintDetail(std::ostream& out, const Evaluation& evaluation);

// The photos of the data folder (its README names their sources): the data kit's values are
// chosen and fitted on the training list; the held-out list is only ever measured. Photos kept
// apart for acceptance are measured by naming them on the command line.
inline constexpr const char* kTrainingPhotos[] = {"photos/chelsea.png", "photos/coffee.png",
                                                  "portraits/astronaut.png",
                                                  "portraits/grace_hopper.jpg"};
inline constexpr const char* kHeldOutPhotos[] = {"photos/motorcycle_left.png", "photos/rocket.jpg",
                                                 "portraits/camera.png"};
template <size_t N>
std::vector<Photo> ReadPhotoList(const std::filesystem::path& folder,
                                 const char* const (&names)[N]) {
    std::vector<Photo> photos;
    for (const char* name : names) photos.push_back(ReadPhoto(folder / name));
    return photos;
}

// Camera photographs among the wallpapers that desktop packages install, read where the package
// put them. Of the pictures of the wallpaper packages that the face trainer reads (desktop-base,
// plasma-workspace-wallpapers, ukui-wallpapers; the largest size of each wallpaper), these are
// the photographs: the rest are artwork, renders, illustrations, logos and screen previews
// (checked on a contact sheet). In the order of their paths, the first and every other one after
// it are trained on, the others held out.
struct PackagePhoto {
    const char* package;
    const char* path;
    const char* name;
};
inline constexpr PackagePhoto kTrainingPackagePhotos[] = {
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg", "BytheWater"},
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg", "ColorfulCups"},
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg", "EveningGlow"},
    {"plasma-workspace-wallpapers", "/usr/share/wallpapers/Grey/contents/images/2560x1600.jpg",
     "Grey"},
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg", "OneStandsOut"},
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg", "summer_1am"},
};
inline constexpr PackagePhoto kHeldOutPackagePhotos[] = {
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg", "ColdRipple"},
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg", "DarkestHour"},
    {"plasma-workspace-wallpapers",
     "/usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg", "FallenLeaf"},
    {"plasma-workspace-wallpapers", "/usr/share/wallpapers/Kite/contents/images/2560x1600.jpg",
     "Kite"},
    {"plasma-workspace-wallpapers", "/usr/share/wallpapers/Path/contents/images/2560x1600.jpg",
     "Path"},
};

// The long side a package photo is reduced to, about a camera print's input, so that the
// evaluation runs in minutes.
inline constexpr int32_t kPackagePhotoLongSide = 1024;

// The photo reduced so that its long side is at most `longSide` (the short side in proportion,
// rounded): each output pixel the mean of the 8-bit values that its area covers, a source pixel
// weighted by the part of it that lies inside, rounded to 8 bits. A photo no larger is returned
// as it is.
Photo ReducePhoto(const Photo& photo, int32_t longSide);

// The photos of the list that are there, each reduced to kPackagePhotoLongSide and named by its
// entry; a photo that is not there (its package not installed) is skipped with a line to
// `skipped` naming the package and path. A photo that is there but cannot be read throws.
std::vector<Photo> ReadPackagePhotos(std::span<const PackagePhoto> list,
                                     const std::function<void(const std::string&)>& skipped);

// The training list whole: the data folder's training photos, then the packages' training photos
// that are there (ReadPackagePhotos).
std::vector<Photo> ReadTrainingPhotos(const std::filesystem::path& data,
                                      const std::function<void(const std::string&)>& skipped);

// One evaluation of the photos of both, same faults and balancers, the first's photos first.
Evaluation CombineEvaluations(const Evaluation& first, const Evaluation& second);

// The set-up's parameter folder where the build and the installation put it: share/qel-station/
// Param beside the program's bin/ folder.
std::filesystem::path DefaultParamFolder();

// Writes the data kit's camera class files into the station root where setup installs them
// (Lumaforge/Data/Setup/Dsc), for the camera set-up to read.
void WriteKitCameraFiles(const std::filesystem::path& stationRoot);

// One scalar of the white-balance data ("Awb.dat"): its byte offset and value (a little-endian
// double).
struct WhiteBalanceScalar {
    size_t offset;
    double value;
};
// The first and last byte offsets of the white-balance data's scalars (8 bytes each).
inline constexpr size_t kFirstWhiteBalanceScalar = 105336, kLastWhiteBalanceScalar = 106688;
constexpr bool IsWhiteBalanceScalarOffset(size_t offset) {
    return offset >= kFirstWhiteBalanceScalar && offset <= kLastWhiteBalanceScalar &&
           (offset - kFirstWhiteBalanceScalar) % 8 == 0;
}
// What such an offset is, for messages: "105336 to 106688 in steps of 8".
std::string WhiteBalanceScalarOffsets();
// Rewrites scalars of the "Awb.dat" that a station root holds where setup installs it, so that
// the evaluation measures other values of the kit's white balance without building a kit.
// Throws std::invalid_argument for an offset that is not a scalar's, std::runtime_error when the
// file is not there.
void SetWhiteBalanceScalars(const std::filesystem::path& stationRoot,
                            std::span<const WhiteBalanceScalar> scalars);

// Puts `analysis` in place of the camera scene analysis of the set-up drivers in use, so that a
// measuring program sees (or changes) what the road's analysis gives each frame; the drivers in
// use before come back when the object goes.
class SceneAnalysisOverride {
  public:
    using Analysis = decltype(qoro::SetupDriverTable::dscAnalyzeScene);
    explicit SceneAnalysisOverride(Analysis analysis);
    ~SceneAnalysisOverride();
    SceneAnalysisOverride(const SceneAnalysisOverride&) = delete;
    SceneAnalysisOverride& operator=(const SceneAnalysisOverride&) = delete;

  private:
    qoro::SetupDriverTable m_previous;
};

// A temporary station root holding the data kit's camera class files where setup installs them
// (Lumaforge/Data/Setup/Dsc), removed with the object. It does not point the station root at
// itself: callers set QEL_STATION_ROOT to Root().
class KitStation {
  public:
    KitStation();
    ~KitStation();
    KitStation(const KitStation&) = delete;
    KitStation& operator=(const KitStation&) = delete;
    const std::filesystem::path& Root() const { return m_root; }

  private:
    std::filesystem::path m_root;
};

// The road with the kit's data doing nothing (the set-up's fixed rules still run), in a temporary
// folder removed with the object: a station root without the engine's camera data (the camera
// analysis balances nothing and its exposure clusters shift nothing) and a copy of the parameter
// folder whose camera key shifts are 0.
class NeutralKit {
  public:
    explicit NeutralKit(const std::filesystem::path& paramFolder);
    ~NeutralKit();
    NeutralKit(const NeutralKit&) = delete;
    NeutralKit& operator=(const NeutralKit&) = delete;
    const std::filesystem::path& StationRoot() const { return m_root; }
    const std::filesystem::path& ParamFolder() const { return m_param; }

  private:
    std::filesystem::path m_folder, m_root, m_param;
};

}  // namespace tagforge::eval
