// The print road's automatic set-up on the shipped data kit corrects a real photo: a tungsten cast
// is reduced toward the photo as it was, the photo without a fault comes back within DE 2, and a
// picture of one dominant colour keeps its colour. The photo is scikit-image's chelsea.png
// reduced to 150 x 100 (tests/data/chelsea_150x100.png). Where QEL_PHOTO_DATA names the photo
// data folder, the kit's measured skin and fitted tungsten and exposure models are checked
// against it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "colour_science.h"
#include "qel/base/station_root.h"
#include "qel/testsupport/sanitizers.h"
#include "qel/testsupport/temp_station_root.h"
#include "setup_eval.h"
#include "setup_fit.h"
#include "setup_kit.h"

namespace tagforge::eval {
namespace {

namespace fs = std::filesystem;

// A station root holding the kit's camera files where setup installs them.
class TagforgeSetupCorrection : public qel::test::StationRootTest {
  protected:
    void SetUp() override { WriteKitCameraFiles(root()); }

    const Photo m_photo = ReadPhoto(fs::path(TAGFORGE_TEST_DATA_DIR) / "chelsea_150x100.png");
    const Balancer m_road = PrintRoadBalancer(TAGFORGE_PARAM_KIT_DIR);
};

const Fault& FaultNamed(const std::string& name) {
    static const std::vector<Fault> faults = EvaluationFaults();
    for (const Fault& f : faults)
        if (f.name == name) return f;
    throw std::out_of_range(name);
}

// The mean over the pixels of a * R + b * G + c * B (8-bit codes).
double MeanOf(const Photo& p, double a, double b, double c) {
    double sum = 0;
    for (size_t i = 0; i < p.rgb.size(); i += 3)
        sum += a * p.rgb[i] + b * p.rgb[i + 1] + c * p.rgb[i + 2];
    return sum / double(p.rgb.size() / 3);
}

// Measured: the cast's mean |Da*b*| of 34.6 comes out at 13.4, three fifths of it removed (the
// tungsten model reads the light as tungsten, so the estimate is applied in full), with blue
// raised against red.
TEST_F(TagforgeSetupCorrection, TungstenCastIsReducedTowardThePhotoAsItWas) {
    const Photo faulty = ApplyFault(m_photo, FaultNamed("cast 2856 K full"));
    const Photo out = m_road.correct(faulty);
    const double before = MeanDifference(faulty, m_photo).ab;
    const double after = MeanDifference(out, m_photo).ab;
    EXPECT_GT(before, 30.0);
    EXPECT_LT(after, 0.6 * before);
    EXPECT_GT(MeanOf(out, -1, 0, 1), MeanOf(faulty, -1, 0, 1) + 2.0);
}

// Measured: DE 1.29.
TEST_F(TagforgeSetupCorrection, PhotoWithoutAFaultStaysWithinDeltaE2) {
    EXPECT_LE(MeanDifference(m_road.correct(m_photo), m_photo).E, 2.0);
}

// The reference of the set-up's own effect: the road on the neutral kit keeps a tungsten cast as
// it came (its print of the faulty photo lies as far from its print of the right one as the faulty
// photo from the photo), while the road on the shipped kit, beside it in the same process, takes
// much of the cast off and moves the right photo little from the neutral print. Measured: the
// neutral print's cast 34.57 against the photo's 34.63, 42 % of it removed, the right photo DE 0.85
// from its neutral print.
TEST_F(TagforgeSetupCorrection, NeutralKitCorrectsNothingThatTheShippedKitCorrects) {
    const NeutralKit neutral(TAGFORGE_PARAM_KIT_DIR);
    const Balancer off =
        PrintRoadBalancer(neutral.ParamFolder().string(), std::nullopt, neutral.StationRoot());
    const Balancer road = PrintRoadBalancer(TAGFORGE_PARAM_KIT_DIR, std::nullopt, root());
    const std::vector<Fault> faults = {FaultNamed("none"), FaultNamed("cast 2856 K full")};
    const Evaluation e = Evaluate(
        {m_photo}, faults, {road}, [](const std::string&) {}, &off);
    ASSERT_EQ(e.setupEffect.size(), 2u);
    const double cast = MeanDifference(ApplyFault(m_photo, faults[1]), m_photo).ab;
    const Outcome& own = e.setupEffect[1][0];
    EXPECT_NEAR(own.faulty.ab, cast, 0.1 * cast);
    EXPECT_GT(own.Removed(FaultKind::kCast), 0.3);
    EXPECT_LT(e.setupEffect[0][0].corrected.E, 2.0);
}

// The photo's lightness in one dominant colour, as a meadow (green) or a sunset (orange-red, whose
// lightest surfaces lack blue as under a lamp): the set-up may move its tones, but keeps the
// dominant channel's lead over the other two.
TEST_F(TagforgeSetupCorrection, PictureOfOneDominantColourIsNotPulledToGray) {
    const struct {
        const char* name;
        double gain[3];
        size_t lead;
    } cases[] = {{"meadow", {0.45, 1.0, 0.3}, 1}, {"sunset", {1.0, 0.55, 0.25}, 0}};
    for (const auto& c : cases) {
        Photo picture = m_photo;
        for (size_t i = 0; i < picture.rgb.size(); i += 3) {
            const double y =
                0.3 * m_photo.rgb[i] + 0.6 * m_photo.rgb[i + 1] + 0.1 * m_photo.rgb[i + 2];
            for (size_t k = 0; k < 3; ++k) picture.rgb[i + k] = uint8_t(c.gain[k] * y);
        }
        double weight[3] = {-0.5, -0.5, -0.5};
        weight[c.lead] = 1;
        const double lead = MeanOf(picture, weight[0], weight[1], weight[2]);
        EXPECT_GT(lead, 40.0) << c.name;
        const Photo out = m_road.correct(picture);
        EXPECT_GT(MeanOf(out, weight[0], weight[1], weight[2]), 0.9 * lead) << c.name;
    }
}

// The print target's forced shift reaches the print: the photo printed at -0.30 density is
// lighter than at 0 and that lighter than at +0.30, and the -1 EV copy printed at -0.30 comes
// nearer the photo in L* than at no shift, as at the shift the fixed rules give it.
TEST_F(TagforgeSetupCorrection, ForcedDensityShiftMovesThePrintsLightness) {
    double previous = INFINITY;
    for (const int shift : {-30, 0, 30}) {
        const double light = MeanOf(PrintAtShift(m_road, m_photo, shift), 0.3, 0.6, 0.1);
        EXPECT_LT(light, previous - 5) << shift;
        previous = light;
    }
    const Photo dark = ApplyFault(m_photo, FaultNamed("exposure -1 EV"));
    const double atZero = MeanDifference(PrintAtShift(m_road, dark, 0), m_photo).L;
    EXPECT_LT(MeanDifference(PrintAtShift(m_road, dark, -30), m_photo).L, 0.5 * atZero);
}

// The photo data folder that the kit's measured values come from (the station's training photos,
// see the data README): QEL_PHOTO_DATA, else the shared real pictures the build was configured
// with when they are there, so that the test run checks the kit against its photos; empty when
// neither is. Under ThreadSanitizer the checks are left out: they run on one thread, where that
// build only makes them many times slower, and the dev build runs them.
fs::path PhotoData() {
    if (qel::test::kThreadSanitizer) return {};
    if (const char* folder = std::getenv("QEL_PHOTO_DATA")) return fs::path(folder);
    std::error_code ignored;
    const fs::path shared = QEL_REAL_PICTURES_DIR;
    return fs::is_directory(shared, ignored) ? shared : fs::path();
}

// The skin boxes of the white-balance data are what the photos hold.
TEST(TagforgeKitMeasurements, SkinBoxesAreTheMeansOfThePortraits) {
    if (PhotoData().empty())
        GTEST_SKIP() << "no photo data: set QEL_PHOTO_DATA to the shared data folder";
    for (const qoro::colour::SkinBox& box : qoro::colour::kSkinBoxes) {
        const auto rgb = MeanLinearRgb(ReadPhoto(PhotoData() / box.photo), box.left, box.top,
                                       box.width, box.height);
        EXPECT_NEAR(rgb[0], box.red, 0.002) << box.photo << " " << box.left;
        EXPECT_NEAR(rgb[1], box.green, 0.002) << box.photo << " " << box.left;
        EXPECT_NEAR(rgb[2], box.blue, 0.002) << box.photo << " " << box.left;
    }
}

double LittleEndianDouble(const std::string& bytes, size_t at) {
    double v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

// The training photos under every fault as qel-setup-fit captures them, once for the tests below.
const std::vector<ExposureSample>& TrainingSamples() {
    static const std::vector<ExposureSample> samples = [] {
        const qel::test::TempStationRoot outer;
        const NeutralExposureStation station;
        qel::setStationRootVariable(station.Root().c_str());
        return CaptureExposureSamples(ReadPhotoList(PhotoData(), kTrainingPhotos),
                                      EvaluationFaults(), TAGFORGE_PARAM_KIT_DIR, nullptr);
    }();
    return samples;
}

std::string KitFile(std::string_view name) {
    for (const qoro::SetupKitFile& file : qoro::SetupKitFiles())
        if (name == file.name) return file.contents();
    throw std::out_of_range(std::string(name));
}

// The kit's tungsten model, exposure model and key shifts are what qel-setup-fit fits on the
// training photos. One test, so that the photos are captured under every fault once a run.
TEST(TagforgeKitMeasurements, FittedModelsAreTheFitOfTheTrainingPhotos) {
    if (PhotoData().empty())
        GTEST_SKIP() << "no photo data: set QEL_PHOTO_DATA to the shared data folder";
    EXPECT_EQ(KitFile("tung-bst.txt"),
              qoro::LightSourceRampModel(FitTungstenModel(TrainingSamples())));
    const ExposureFit fit = FitExposureModel(TrainingSamples());
    const std::string clusters = KitFile("DscAeClst.dat"), keys = KitFile("Dkeyshift.dat");
    ASSERT_EQ(keys.size(), 6u);
    for (size_t k = 0; k < 3; ++k) {
        std::int16_t key;
        std::memcpy(&key, keys.data() + 2 * k, sizeof key);
        EXPECT_EQ(key, fit.keyShift[k]) << k;
    }
    for (const size_t set : {size_t{8}, size_t{8 + 17184}}) {
        EXPECT_NEAR(LittleEndianDouble(clusters, set + 17056), fit.intercept, 1e-6) << set;
        for (size_t j = 0; j < kExposureFitSlots.size(); ++j)
            EXPECT_NEAR(LittleEndianDouble(clusters, set + 10656 + 64 * j), fit.coefficient[j],
                        1e-6)
                << set << " " << j;
    }
    // The split of dark frames with faces: the second cluster of the set with faces.
    const size_t faces = 8 + 17184, features = kExposureFitSlots.size();
    ASSERT_NE(fit.dark.interceptDrop, 0.0);
    EXPECT_NEAR(LittleEndianDouble(clusters, faces + 2016 + 80 * (features + 1)),
                fit.dark.lightWeight, 1e-6);
    EXPECT_NEAR(LittleEndianDouble(clusters, faces + 2016 + 80 * (features + 2)),
                fit.dark.meanWeight, 1e-6);
    EXPECT_NEAR(LittleEndianDouble(clusters, faces + 10016 + 8), 2 * fit.dark.threshold, 1e-6);
    EXPECT_NEAR(LittleEndianDouble(clusters, faces + 17056 + 8),
                fit.intercept - fit.dark.interceptDrop, 1e-6);
}

}  // namespace
}  // namespace tagforge::eval
