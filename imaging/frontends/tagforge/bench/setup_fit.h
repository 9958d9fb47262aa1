// The fit of the camera exposure model on real photos with known exposure faults.
//
// Each training photo is taken as rightly exposed; under each evaluation fault it goes through
// the print road's set-up on the data kit with the neutral exposure model in place of the kit's
// (base shift 0), and the scene analysis' slots are captured. The shift the print needed is +30
// hundredths of density for +1 EV (one stop is log10 2 = 0.30 density), -30 for -1 EV and 0
// otherwise; what the fixed rules (the captured final shift, slot 14) left of it is the base
// shift b the model must give. The model is one cluster whose prediction is
// x = intercept + the sum of coefficient j x slot j over kExposureFitSlots, and a base shift comes
// from x as 5 x (halved when positive), so the target x is b / 5 for b <= 0 and 2 b / 5 above;
// x is fitted by least squares over the photos unfaulted and under -1 EV and +1 EV (the casts
// carry no exposure to learn from).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "setup_eval.h"

namespace tagforge::eval {

// The model's feature: the per mille of red samples clipped white (red clips first in the warm
// scenes of most photos). The mean luminance density (slot 206) as a second feature removed more
// of the exposure faults but darkened the photos that were light by nature (harm DE 2.9 instead
// of 2.1 on the training photos).
inline constexpr std::array<int, 1> kExposureFitSlots = {182};

// One photo under one fault: the captured slots and the shift the print needed.
struct ExposureSample {
    std::string photo, fault;
    std::array<double, kExposureFitSlots.size()> features{};
    double ruleShift = 0;        // slot 14 with the neutral exposure model
    double needed = 0;           // hundredths of density
    bool exposureFault = false;  // unfaulted or under an exposure fault: a sample of the fit
};

// The shift the print of a photo under the fault needed.
double NeededShift(const Fault& fault);

// Every photo under every fault through the set-up on the parameter folder; `progress` gets one
// line per photo. The camera data is read from the station root in QEL_STATION_ROOT, which must
// hold the neutral exposure model (see NeutralExposureStation).
std::vector<ExposureSample> CaptureExposureSamples(
    const std::vector<Photo>& photos, const std::vector<Fault>& faults, const std::string& paramDir,
    const std::function<void(const std::string&)>& progress);

// A KitStation whose exposure model is the neutral one (one cluster, no feature, intercept 0).
class NeutralExposureStation : public KitStation {
  public:
    NeutralExposureStation();
};

struct ExposureFit {
    double intercept = 0;
    std::array<double, kExposureFitSlots.size()> coefficient{};
    int samples = 0;
};
// The least-squares fit of the samples' target x (see above).
ExposureFit FitExposureModel(const std::vector<ExposureSample>& samples);

}  // namespace tagforge::eval
