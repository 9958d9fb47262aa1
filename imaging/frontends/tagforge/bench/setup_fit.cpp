#include "setup_fit.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "qorosetup/setup_drivers.h"
#include "setup_kit.h"

namespace tagforge::eval {

namespace {

constexpr size_t kTerms = kExposureFitSlots.size() + 1;  // the intercept first

// The scene of the last frame the camera analysis ran on.
qoro::DscSceneResult g_lastScene{};

qoro::SetupCode CapturingAnalysis(const qoro::DscImageRecord* image, const qoro::DscExifInfo* exif,
                                  const qoro::DscExposureParams* exposure, const std::uint8_t* awb,
                                  const qoro::LightSourceModel* lightModels,
                                  qoro::DscCurveRecord* curves, qoro::DscSceneResult* scene) {
    const qoro::SetupCode rc = qoro::BuiltInSetupDrivers().dscAnalyzeScene(
        image, exif, exposure, awb, lightModels, curves, scene);
    g_lastScene = *scene;
    return rc;
}

// Installs the capturing analysis over the drivers in use; restores them when it goes.
class SceneCapture {
  public:
    SceneCapture() {
        qoro::SetupDriverTable table = qoro::SetupDrivers();
        table.dscAnalyzeScene = CapturingAnalysis;
        m_previous = qoro::SetSetupDrivers(&table);
    }
    ~SceneCapture() { qoro::SetSetupDrivers(&m_previous); }
    SceneCapture(const SceneCapture&) = delete;
    SceneCapture& operator=(const SceneCapture&) = delete;

  private:
    qoro::SetupDriverTable m_previous;
};

// The model's x that gives the base shift b.
double TargetPrediction(double b) {
    return b <= 0 ? b / 5 : 2 * b / 5;
}

// Solves the normal equations a w = y by Gauss-Jordan elimination with partial pivoting.
std::array<double, kTerms> Solve(std::array<std::array<double, kTerms + 1>, kTerms> a) {
    for (size_t col = 0; col < kTerms; ++col) {
        size_t pivot = col;
        for (size_t r = col + 1; r < kTerms; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (!(std::fabs(a[pivot][col]) > 1e-12))
            throw std::invalid_argument("the exposure fit's features do not vary independently");
        std::swap(a[col], a[pivot]);
        for (size_t r = 0; r < kTerms; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (size_t k = col; k <= kTerms; ++k) a[r][k] -= f * a[col][k];
        }
    }
    std::array<double, kTerms> w{};
    for (size_t i = 0; i < kTerms; ++i) w[i] = a[i][kTerms] / a[i][i];
    return w;
}

}  // namespace

double NeededShift(const Fault& fault) {
    if (fault.kind != FaultKind::kExposure) return 0;
    return fault.matrix[0] > 1 ? 30 : -30;
}

NeutralExposureStation::NeutralExposureStation() {
    const std::filesystem::path file =
        Root() / "Lumaforge" / "Data" / "Setup" / "Dsc" / "DscAeClst.dat";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << qoro::NeutralExposureClusters();
}

std::vector<ExposureSample> CaptureExposureSamples(
    const std::vector<Photo>& photos, const std::vector<Fault>& faults, const std::string& paramDir,
    const std::function<void(const std::string&)>& progress) {
    const Balancer road = PrintRoadBalancer(paramDir);
    const SceneCapture capture;
    std::vector<ExposureSample> samples;
    for (size_t p = 0; p < photos.size(); ++p) {
        if (progress)
            progress("photo " + std::to_string(p + 1) + "/" + std::to_string(photos.size()) + ": " +
                     photos[p].name);
        for (const Fault& fault : faults) {
            road.correct(ApplyFault(photos[p], fault));
            ExposureSample s{photos[p].name, fault.name};
            for (size_t j = 0; j < kExposureFitSlots.size(); ++j)
                s.features[j] = g_lastScene.slot[kExposureFitSlots[j]];
            s.ruleShift = g_lastScene.slot[qoro::dsc_slot::densityShift];
            s.needed = NeededShift(fault);
            s.exposureFault = fault.kind != FaultKind::kCast;
            samples.push_back(s);
        }
    }
    return samples;
}

ExposureFit FitExposureModel(const std::vector<ExposureSample>& samples) {
    std::array<std::array<double, kTerms + 1>, kTerms> normal{};
    ExposureFit fit;
    for (const ExposureSample& s : samples) {
        if (!s.exposureFault) continue;
        std::array<double, kTerms> x{1.0};
        for (size_t j = 0; j < kExposureFitSlots.size(); ++j) x[j + 1] = s.features[j];
        const double y = TargetPrediction(s.needed - s.ruleShift);
        for (size_t i = 0; i < kTerms; ++i) {
            for (size_t k = 0; k < kTerms; ++k) normal[i][k] += x[i] * x[k];
            normal[i][kTerms] += x[i] * y;
        }
        ++fit.samples;
    }
    const std::array<double, kTerms> w = Solve(normal);
    fit.intercept = w[0];
    for (size_t j = 0; j < kExposureFitSlots.size(); ++j) fit.coefficient[j] = w[j + 1];
    return fit;
}

}  // namespace tagforge::eval
