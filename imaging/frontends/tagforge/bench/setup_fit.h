// The fit of the camera exposure model on real photos with known faults.
//
// Each training photo is taken as rightly exposed; under each evaluation fault it goes through
// the print road's set-up on the data kit with the neutral exposure model in place of the kit's
// (base shift 0), and the scene analysis' result and gray-balance offsets are captured. The
// shift the print needed is +30 hundredths of density for +1 EV (one stop is log10 2 = 0.30
// density), -30 for -1 EV and 0 for the casts and the unfaulted photo. The model is one cluster
// whose prediction is x = intercept + the sum of coefficient j x slot j over kExposureFitSlots;
// the base shift comes from x, and the density shift's fixed rules (which depend on the base
// shift and on whether the frame has faces) make the final shift from it. The fit chooses the
// model whose final shifts, as the engine's own rules make them from each captured scene, come
// nearest the needed ones in weighted least squares (see the weights below): every cast needs no
// shift, so that the model learns to leave a cast's density alone, and the unfaulted photo is all
// but held to no shift. The final shift is a whole number of hundredths, so many models tie: the
// search runs over a fixed grid and keeps the first best in the grid's order (intercept, then
// coefficients, each smallest in size first), which makes the fit reproducible to the digit and
// keeps it where it was when the captured scenes change a little.
// Then, the model kept, the split of dark frames with faces (qoro::DarkFaceFrames): no model on
// clipped highlights tells an underexposed frame from a right one, and the density shift's face
// rules leave a face alone from 0.40 to 0.80 density, where an underexposed face of a right
// exposure lies (0.60 to 0.70 on the training portraits, 0.34 to 0.50 when right). Neither the
// face density nor the lightest point nor the mean density parts the training frames alone (a
// photo dim by nature has no light tones, a false face may be dark: the cat of chelsea reduced
// to 150 x 100 px has a face of 0.71 and its lightest point at 0.29, as dark in both as the
// underexposed astronaut), their sum weighted on a grid does; the split is searched on the
// same measure, the threshold kept halfway between the frames it parts, and of equal fits the
// one that parts them widest.
// Then the key shift of bright frames ("Dkeyshift.dat", the third: frames of many
// very light pixels and little dark) is chosen on its grid by the same measure. The other two stay
// 0: the first moves every frame, as the model's intercept does, and the second, of dense frames
// without white, lightened the training photos under a cast (a cast lifts the lightest point) as
// much as the underexposed ones.
//
// With the print target (ExposureTarget::kPrint) the shift each frame needed is instead found
// through the road itself: the fixed rules move the print of a right photo too (a light frame of
// short range has its contrast raised about its lightest point, a frame whose gray-balance level
// is above 0 gets the fixed mid-tone curve, false faces move the face rules), so the shift that
// prints a frame right is not 0 on every unfaulted photo. The frame is printed with its final
// shift forced to each value of a fixed search (FindPrintTarget), its gray balance as the
// analysis gives it, and the shift whose print comes nearest the photo as it was in mean |DL*|
// is its target; the model, split and key shifts are then fitted to those targets as above.
//
// The same capture holds each frame's scene features, on which the tungsten model is fitted
// (FitTungstenModel), and measures the kit's white balance against the known casts: the
// gray-balance offsets it applied beside the offsets that take each cast off (qel-setup-fit
// --white-balance).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "camera/scene_features.h"
#include "setup_eval.h"
#include "setup_kit.h"
#include "setuprecords/dsc_records.h"

namespace tagforge::eval {

// One feature of the model and its coefficient's grid: 0, step, 2 step, ... steps x step.
struct ExposureFitFeature {
    int slot;
    double step;
    int steps;
};
// The model's feature: the per mille of red samples clipped white (red clips first in the warm
// scenes of most photos), its coefficient 0 .. 0.2. With the clipped green and the lightest 5 %
// point of the luminance density as features (which casts move less), the fit removed more of
// the exposure faults of the training photos, but only by shifting the unfaulted ones too: the
// lightest point of a photo that is dim by nature looks underexposed.
inline constexpr std::array<ExposureFitFeature, 1> kExposureFitSlots = {{{182, 0.002, 100}}};
// The intercept's grid: 0, -step, step, -2 step, ... to +-steps x step.
inline constexpr double kInterceptStep = 0.1;
inline constexpr int kInterceptSteps = 80;
// The split of dark frames with faces (qoro::DarkFaceFrames): the light point's and the mean's
// weights 0, step, ... kDarkWeightSteps x step; the threshold 0, 1, ... kDarkThresholdMax; the
// intercept's drop 0, step, ... kDarkDropSteps x step (a drop of 6 lowers the base shift by 0.30
// density).
inline constexpr double kDarkWeightStep = 0.25;
inline constexpr int kDarkWeightSteps = 12;
inline constexpr int kDarkThresholdMax = 1000;
inline constexpr double kDarkDropStep = 0.2;
inline constexpr int kDarkDropSteps = 60;
// The bright frames' key shift's grid: 0, -1, 1, ... to +-kKeyShiftSteps hundredths of density.
inline constexpr int kKeyShiftSteps = 50;

// The weights in the fit: an exposure fault counts 1, each of a photo's eight casts 1/8, and the
// unfaulted photo 100, so that a shift of 0.01 density on a photo that was right costs as much as
// missing an exposure fault by 0.10 (shifts of 0.02 to 0.05 density on the unfaulted training
// photos raised their mean DE by 0.5 to 1; at 1,000 the fit gave no unfaulted photo a shift, but
// removed less of +1 EV).
inline constexpr double kCastWeight = 0.125;
inline constexpr double kUnfaultedWeight = 100;

// What the exposure fit takes as the shift each frame needed.
enum class ExposureTarget {
    kFault,  // the fault's own: +-30 for +-1 EV, none for the casts and the unfaulted photo
    kPrint,  // the final shift whose print of the frame comes nearest the photo in L*
};

// One photo under one fault: the captured scene and the shift the print needed.
struct ExposureSample {
    std::string photo, fault;
    qoro::DscSceneResult scene{};
    double needed = 0;  // hundredths of density
    bool cast = false;
    bool unfaulted = false;
    // With the print target, the mean |DL*| of the print at the target and at the final shift
    // that the fixed rules make without a model (base shift 0, no key shifts).
    double targetL = 0, rulesL = 0;
    // The white balance's gray-balance offsets (density codes, 512 to a density, mean 0) and the
    // offsets that would take the cast off (CastOffsets).
    std::array<double, 3> grayBalance{}, castOffsets{};
    // The scene features that the light-source models read.
    qoro::SceneFeatureVector sceneFeatures{};
    // The final shift of the fixed rules for every base shift c in -100..20 (index c + 100),
    // without key shifts.
    std::array<std::int32_t, 121> finalShift{};
    std::array<double, kExposureFitSlots.size()> features() const;
    // The share of the cast that the white balance took off: the projection of its offsets on
    // the cast's (1 all of it, 0 nothing or no cast, below 0 the wrong way).
    double ShareOfCastTakenOff() const;
};

// The R, G, B density offsets (codes, 512 to a density, mean 0) that take a cast off: each
// channel's density of the cast's white (the matrix's row sum); zeros for a fault that is no
// cast.
std::array<double, 3> CastOffsets(const Fault& fault);

// The shift the print of a photo under the fault needed.
double NeededShift(const Fault& fault);

// The road's print of the photo with the final density shift (hundredths of density) forced,
// everything else (the gray balance included) as the camera analysis gives it.
Photo PrintAtShift(const Balancer& road, const Photo& photo, std::int32_t shift);

// The final shifts the print target's search tries, hundredths of density: every tenth from
// kPrintTargetLow to kPrintTargetHigh, then from the best so far steps of 5, 2 and 1 to either
// side while the print comes nearer (a print's |DL*| falls and rises once across the shift).
inline constexpr int kPrintTargetLow = -100, kPrintTargetHigh = 60;

// The final shift of kPrintTargetLow..kPrintTargetHigh whose print `error` (the mean |DL*| of the
// print at that shift) finds nearest; of equal errors the first tried. Sets `bestError` to it.
int FindPrintTarget(const std::function<double(int)>& error, double& bestError);

// Every photo under every fault through the set-up on the parameter folder; `progress` gets one
// line per photo. The camera data is read from the station root in QEL_STATION_ROOT, which must
// hold the neutral exposure model (see NeutralExposureStation).
std::vector<ExposureSample> CaptureExposureSamples(
    const std::vector<Photo>& photos, const std::vector<Fault>& faults, const std::string& paramDir,
    const std::function<void(const std::string&)>& progress,
    ExposureTarget target = ExposureTarget::kFault);

// How far one scene slot parts the frames whose target is lighter than the fixed rules' print
// without a model (by at least kFeaturePartShift) from those whose target is darker: the gap
// between the two groups' values as a share of the slot's range over both (below 0 they
// overlap by that share), and the correlation over every frame of the slot with the target's
// difference from the rules' shift.
inline constexpr int kFeaturePartShift = 5;
struct ExposureFeaturePart {
    int slot = 0;
    double gap = -1, correlation = 0;
    int lighter = 0, darker = 0;
    double low = 0, high = 0;  // the slot's range over every frame
};
// Every slot whose value varies over the frames, the widest gap first (of equal gaps the lower
// slot).
std::vector<ExposureFeaturePart> PartExposureFeatures(const std::vector<ExposureSample>& samples);
// The parts in order of the correlation's size, the strongest first (of equal ones the earlier).
void SortByCorrelation(std::vector<ExposureFeaturePart>& parts);

// The tungsten model: of the scene features, the one whose values part the frames under a
// tungsten cast (2,856 K full and half, 4,000 K full) from the unfaulted frames and those under
// the 7,500 K, green and exposure faults by the widest gap, measured in the feature's range over
// all of them; the frames under a half 4,000 K cast, a mild cast that either reading serves, take
// no part. The confidence ramps across the gap. Of equal gaps the lowest feature index wins.
qoro::LightSourceRamp FitTungstenModel(const std::vector<ExposureSample>& samples);

// A KitStation whose exposure model is the neutral one (one cluster, no feature, intercept 0).
class NeutralExposureStation : public KitStation {
  public:
    NeutralExposureStation();
};

// The print target's fit also tries the model on each of the kPrintFeatureCandidates scene slots
// that correlate most with the target's difference from the fixed rules' shift, in place of
// kExposureFitSlots, and keeps the feature of the least loss (of equal losses the earlier: the
// shipped feature first); the coefficient's grid of 100 steps reaches a prediction of
// kPrintFeatureReach across the slot's range over the frames, as the clipped red's grid does
// across its range on the training photos (the prediction is limited to -20..8, a base shift of
// -1.00..+0.20 density).
inline constexpr size_t kPrintFeatureCandidates = 8;
inline constexpr double kPrintFeatureReach = 80;

struct ExposureFit {
    std::array<ExposureFitFeature, kExposureFitSlots.size()> feature = kExposureFitSlots;
    double intercept = 0;
    std::array<double, kExposureFitSlots.size()> coefficient{};
    int samples = 0;
    // The frames with faces whose face is dark and whose light tones are missing.
    qoro::DarkFaceFrames dark{};
    // The key shifts of "Dkeyshift.dat": of every frame, of a dense frame without white, and of a
    // bright frame (many very light pixels, little dark); only the last is fitted.
    std::array<std::int16_t, 3> keyShift{};
    double meanSquaredError = 0;  // weighted, of the final shifts in hundredths of density
};
// The model of the grid whose final shifts come nearest the needed ones (see above); with the
// print target also the other features and all three key shifts.
ExposureFit FitExposureModel(const std::vector<ExposureSample>& samples,
                             ExposureTarget target = ExposureTarget::kFault);

// The final shift the fixed rules make from the sample's scene under the model.
std::int32_t FinalShiftUnder(const ExposureSample& sample, const ExposureFit& model);

}  // namespace tagforge::eval
