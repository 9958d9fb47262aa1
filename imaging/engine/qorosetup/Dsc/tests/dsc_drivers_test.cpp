#include "Dsc/dsc_drivers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "face/face_finding.h"
#include "face/tests/face_test_models.h"
#include "kernel/ops/kernel_memory.h"
#include "setup_kit.h"

namespace qoro {
namespace {

std::string KitFile(const char* name) {
    for (const SetupKitFile& f : SetupKitFiles())
        if (std::strcmp(f.name, name) == 0) return f.contents();
    ADD_FAILURE() << "no kit file " << name;
    return {};
}

// A light-source model without terms (score 0, or -10,000 for a black image) whose curve runs
// from first at -10,000 to last at 10,000.
struct CurveModel {
    double x[2] = {-10000.0, 10000.0};
    double y[2];
    CurveModel(double first, double last) : y{first, last} {}
    LightSourceModel Model() { return {0, 1, nullptr, nullptr, nullptr, x, y, 2}; }
};

// The controller's data for the drivers: the kit's exposure and white-balance files and two
// term-less light models.
struct DriverData {
    std::unique_ptr<DscExposureParams> exposure = std::make_unique<DscExposureParams>();
    std::unique_ptr<DscWhiteBalanceModel> whiteBalance = std::make_unique<DscWhiteBalanceModel>();
    CurveModel tungsten{0.73456, 0.2};
    CurveModel sunlight{-0.0009, 0.5};
    std::array<LightSourceModel, 2> models{tungsten.Model(), sunlight.Model()};
    DscExifInfo exif{};

    DriverData() {
        std::memset(exposure.get(), 0, sizeof *exposure);
        const std::string keys = KitFile("Dkeyshift.dat");
        const std::string clusters = KitFile("DscAeClst.dat");
        const std::string awb = KitFile("Awb.dat");
        std::memcpy(exposure->keyShift, keys.data(), keys.size());
        std::memcpy(exposure->aeClusters, clusters.data(), clusters.size());
        std::memcpy(whiteBalance->bytes, awb.data(), awb.size());
        models = {tungsten.Model(), sunlight.Model()};
    }
};

// An analysis image of w x h pixels of one R, G, B code each.
struct CodeImage {
    std::int32_t width, height;
    std::vector<std::uint16_t> pixels;
    CodeImage(std::int32_t w, std::int32_t h, std::uint16_t r, std::uint16_t g, std::uint16_t b)
        : width(w), height(h), pixels(std::size_t(w) * h * 3) {
        for (std::size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = r;
            pixels[i + 1] = g;
            pixels[i + 2] = b;
        }
    }
    void Fill(int x0, int y0, int x1, int y1, std::uint16_t r, std::uint16_t g, std::uint16_t b) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                std::uint16_t* p = &pixels[(std::size_t(y) * width + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
    }
    DscImageRgb16 View() { return {pixels.data(), width, height}; }
};

struct Analysis {
    std::int32_t code = -1;
    std::array<CompactCurve, 6> curves{};
    std::unique_ptr<DscSceneResult> scene = std::make_unique<DscSceneResult>();
};

constexpr std::int32_t kUntouchedSlot = 777;

Analysis Analyze(CodeImage& image, DriverData& data) {
    Analysis a;
    for (CompactCurve& c : a.curves) c = {3, {}, {5.0, 6.0, 7.0, 8.0}};
    for (std::int32_t& s : a.scene->slot) s = kUntouchedSlot;
    a.code = DscAnalyzeScene(image.View(), data.exif, *data.exposure, *data.whiteBalance,
                             data.models, a.curves, a.scene.get());
    return a;
}

bool IdentityCurves(const std::array<CompactCurve, 6>& curves) {
    for (const CompactCurve& c : curves)
        if (c.type != kCurveCubic || c.p[0] != 0.0 || c.p[1] != 1.0 || c.p[2] != 0.0 ||
            c.p[3] != 0.0)
            return false;
    return true;
}

TEST(DscAnalyzeScene, BlackImageMapsTheBlackScoreThroughBothCurves) {
    // Codes 4095 and above give video 0: the largest luminance is 0. Code 768 gives 255.
    struct Case {
        const char* name;
        std::uint16_t code;
        std::int32_t tungsten, sunlight;
    } cases[] = {
        {"code 4095", 4095, 734, 0},
        {"code 5000", 5000, 734, 0},
        {"code 768 is not black: score 0", 768, 467, 249},
    };
    DriverData data;
    for (const Case& c : cases) {
        CodeImage image(64, 48, c.code, c.code, c.code);
        const Analysis a = Analyze(image, data);
        EXPECT_EQ(a.code, 0) << c.name;
        EXPECT_EQ(a.scene->slot[dsc_slot::tungstenConfidence], c.tungsten) << c.name;
        EXPECT_EQ(a.scene->slot[dsc_slot::sunlightConfidence], c.sunlight) << c.name;
        EXPECT_NE(a.scene->slot[0], kUntouchedSlot) << c.name;  // the statistics ran
    }
}

TEST(DscAnalyzeScene, ConfidencesAreStoredTruncatedTowardZero) {
    struct Case {
        double confidence;
        std::int32_t stored;
    } cases[] = {{0.73456, 734}, {0.7349, 734}, {-0.0009, 0}, {-0.0019, -1}, {1.0, 1000}};
    CodeImage image(40, 30, 4095, 4095, 4095);
    for (const Case& c : cases) {
        DriverData data;
        data.tungsten.y[0] = c.confidence;
        data.models = {data.tungsten.Model(), data.sunlight.Model()};
        EXPECT_EQ(Analyze(image, data).scene->slot[dsc_slot::tungstenConfidence], c.stored)
            << c.confidence;
    }
}

TEST(DscAnalyzeScene, CopyThatCannotBeAllocatedLeavesTheRecordAndIdentityCurves) {
    DriverData data;
    CodeImage image(64, 48, 1200, 1200, 1200);
    const long live = KernelLiveAllocations();
    KernelFailAllocationAfter(1);
    const Analysis a = Analyze(image, data);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(a.code, 17);
    EXPECT_TRUE(IdentityCurves(a.curves));
    for (std::int32_t s : a.scene->slot) ASSERT_EQ(s, kUntouchedSlot);
    EXPECT_EQ(KernelLiveAllocations(), live);
}

TEST(DscAnalyzeScene, FeaturesWithoutWorkMemoryEndTheAnalysisWithTheirCode) {
    DriverData data;
    CodeImage image(64, 48, 1200, 1200, 1200);
    KernelFailAllocationAfter(2);  // the first allocation after the copy: the features'
    const Analysis a = Analyze(image, data);
    KernelFailAllocationAfter(0);
    EXPECT_EQ(a.code, 2);
    EXPECT_TRUE(IdentityCurves(a.curves));
    for (std::int32_t s : a.scene->slot) ASSERT_EQ(s, kUntouchedSlot);
}

TEST(DscAnalyzeScene, ImageWithoutPixelsIsRefusedBeforeAnyKernel) {
    DriverData data;
    CodeImage image(0, 10, 0, 0, 0);
    const Analysis a = Analyze(image, data);
    EXPECT_EQ(a.code, 33);
    EXPECT_TRUE(IdentityCurves(a.curves));
    EXPECT_EQ(a.scene->slot[dsc_slot::tungstenConfidence], kUntouchedSlot);
}

// A bright frame: the density shift's fixed rules give it a shift, so a run that skipped the
// shift shows.
CodeImage BrightFrame() {
    return CodeImage(206, 154, 800, 800, 800);
}

TEST(DscAnalyzeScene, FailedRegionAnalysisKeepsConfidencesAndIdentityCurves) {
    // A short side under 32 keeps face finding out of the way (it searches nothing).
    DriverData data;
    CodeImage image(80, 30, 800, 800, 800);
    const Analysis full = Analyze(image, data);
    ASSERT_EQ(full.code, 0);
    ASSERT_GT(full.scene->slot[dsc_slot::densityShift], 0);
    ASSERT_FALSE(IdentityCurves(full.curves));

    // Fail each later allocation in turn (the features' own end the analysis with 2). A failure
    // inside the region analysis leaves the face statistics without the region's slots: slot 5,
    // the brightness value, is then not the region analysis's "unknown".
    ASSERT_EQ(full.scene->slot[5], -9999);
    bool seen = false;
    for (int n = 2; n < 400 && !seen; ++n) {
        KernelFailAllocationAfter(n);
        const Analysis a = Analyze(image, data);
        KernelFailAllocationAfter(0);
        if (a.code != 0) {
            EXPECT_EQ(a.code, 2) << n;
            continue;
        }
        EXPECT_EQ(a.scene->slot[dsc_slot::tungstenConfidence],
                  full.scene->slot[dsc_slot::tungstenConfidence]);
        seen = a.scene->slot[0] != kUntouchedSlot && a.scene->slot[5] != -9999;
        if (seen) {
            EXPECT_TRUE(IdentityCurves(a.curves)) << n;
            EXPECT_EQ(a.scene->slot[dsc_slot::densityShift], 0) << n;
            EXPECT_EQ(a.scene->slot[dsc_slot::exposureClassCode], 0) << n;
            EXPECT_EQ(a.scene->slot[dsc_slot::sunlightConfidence],
                      full.scene->slot[dsc_slot::sunlightConfidence]);
        }
    }
    EXPECT_TRUE(seen);
}

struct ToneRun {
    std::unique_ptr<DscToneArea> tone = std::make_unique<DscToneArea>();
    DscContrastParams contrast{};
};

ToneRun BuildTones(const Analysis& a, std::uint8_t fill, DscToneSettings settings = {1, 0, {}}) {
    ToneRun run;
    std::memset(run.tone.get(), fill, sizeof(DscToneArea));
    const std::array<CompactCurve, 3> user = {CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}},
                                              CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}},
                                              CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}}};
    EXPECT_EQ(DscBuildToneTables(*a.scene, a.curves, user, settings, run.tone.get(), &run.contrast),
              0);
    return run;
}

bool SameTables(const DscToneArea& x, const DscToneArea& y) {
    // The sets' record types and coefficients are not the tone tables' to write.
    auto same = [](const ChannelCurveSet& p, const ChannelCurveSet& q, bool types) {
        for (int c = 0; c < 3; ++c)
            if ((types && p[c].type != q[c].type) ||
                std::memcmp(p[c].table, q[c].table, sizeof p[c].table) != 0)
                return false;
        return true;
    };
    return same(x.contrast, y.contrast, true) && same(x.lumivex.curves, y.lumivex.curves, false) &&
           same(x.lumivex2.curves, y.lumivex2.curves, false) && x.lumivex.mode == y.lumivex.mode &&
           x.lumivex.enabled == y.lumivex.enabled && x.lumivex2.enabled == y.lumivex2.enabled &&
           x.lumivex.shift == y.lumivex.shift;
}

TEST(DscBuildToneTables, AgainOnItsOwnOutputGivesTheSameBytes) {
    DriverData data;
    CodeImage image = BrightFrame();
    image.Fill(0, 0, 103, 154, 1400, 1400, 1400);
    const Analysis a = Analyze(image, data);
    ToneRun first = BuildTones(a, 0xA5);
    std::vector<std::uint8_t> bytes(sizeof(DscToneArea));
    std::memcpy(bytes.data(), first.tone.get(), bytes.size());
    const DscContrastParams contrast = first.contrast;
    const std::array<CompactCurve, 3> user = {CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}},
                                              CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}},
                                              CompactCurve{0, {}, {0.0, 1.0, 0.0, 0.0}}};
    DscBuildToneTables(*a.scene, a.curves, user, {1, 0, {}}, first.tone.get(), &first.contrast);
    EXPECT_EQ(std::memcmp(bytes.data(), first.tone.get(), bytes.size()), 0);
    EXPECT_EQ(std::memcmp(&contrast, &first.contrast, sizeof contrast), 0);
    // Whatever the block held before, the tables come out the same.
    EXPECT_TRUE(SameTables(*first.tone, *BuildTones(a, 0x3C).tone));
}

TEST(DscDrivers, SceneRoadsThroughBothDriversWithTheKit) {
    // The kit is neutral in colour: no learned white balance, so even the warm cast keeps
    // gray-balance offsets of 0; the kit's exposure model lightens a frame without clipped
    // highlights by 0.01 density, its key shift darkens a bright one, and the fixed density and
    // tone rules still apply.
    struct Case {
        const char* name;
        std::uint16_t r, g, b;
        std::int32_t densityShift;
        bool setAEnabled;
    } cases[] = {
        {"grey card", 1126, 1126, 1126, -1, false},
        {"warm cast", 1000, 1126, 1300, -1, false},
        {"dark scene", 1900, 1900, 1900, -1, false},
        {"bright scene", 800, 800, 800, 33, true},  // 14 of it the bright frames' key shift
    };
    DriverData data;
    for (const Case& c : cases) {
        CodeImage image(206, 154, c.r, c.g, c.b);
        const Analysis a = Analyze(image, data);
        ASSERT_EQ(a.code, 0) << c.name;
        EXPECT_EQ(a.scene->slot[dsc_slot::grayBalanceLevel], 0) << c.name;
        EXPECT_EQ(a.scene->slot[dsc_slot::densityShift], c.densityShift) << c.name;
        EXPECT_EQ(a.scene->slot[dsc_slot::exposureClassCode], 0) << c.name;  // no faces
        for (int k = 0; k < 3; ++k) {
            EXPECT_DOUBLE_EQ(a.curves[k].p[0], c.densityShift * 5.12) << c.name;
            EXPECT_EQ(a.curves[3 + k].p[0], 0.0) << c.name;
        }
        const ToneRun run = BuildTones(a, 0);
        EXPECT_GE(run.contrast.contrast, 1.0) << c.name;
        EXPECT_LE(run.contrast.contrast, 1.3) << c.name;
        EXPECT_DOUBLE_EQ(run.contrast.blackLevel, -2.55) << c.name;
        EXPECT_EQ(run.tone->contrast[0].type, kCurveTable) << c.name;
        EXPECT_EQ(run.tone->lumivex.enabled, c.setAEnabled ? 1 : 0) << c.name;
        EXPECT_EQ(run.tone->lumivex2.enabled, 1) << c.name;
        EXPECT_EQ(run.tone->lumivex2.mode, 4) << c.name;
        EXPECT_EQ(run.tone->lumivex.shift, static_cast<std::int32_t>(c.densityShift * 5.12))
            << c.name;
        // The tone curve is one table in all three channels, inside the codes.
        for (int x = 0; x < kDensityCodes; ++x) {
            ASSERT_EQ(run.tone->contrast[0].table[x], run.tone->contrast[2].table[x]) << c.name;
            ASSERT_GE(run.tone->contrast[1].table[x], 0) << c.name;
            ASSERT_LE(run.tone->contrast[1].table[x], 4095) << c.name;
        }
        // Tone tables off: both sets disabled with zero tables, the tone curve still built.
        const ToneRun off = BuildTones(a, 0, {0, 0, {}});
        EXPECT_EQ(off.tone->lumivex.enabled, 0) << c.name;
        EXPECT_EQ(off.tone->lumivex2.enabled, 0) << c.name;
        EXPECT_EQ(std::memcmp(&off.tone->contrast, &run.tone->contrast, sizeof run.tone->contrast),
                  0);
    }
}

// The face test pattern of the test models as an analysis image: every video value is taken to
// the code that the density-to-video table maps nearest to it (a gray pixel passes the camera's
// skin test).
CodeImage PlantedFaceImage() {
    face_test::Plane plane(416, 416);
    face_test::DrawPattern(plane, 96, 96, 0);
    std::array<std::uint16_t, 256> codeOf{};
    for (int v = 0; v < 256; ++v) {
        int best = 0;
        for (int code = 0; code < kDensityCodes; ++code)
            if (std::abs(Density12To8(code) - v) < std::abs(Density12To8(best) - v)) best = code;
        codeOf[v] = static_cast<std::uint16_t>(best);
    }
    CodeImage image(416, 416, 0, 0, 0);
    for (int y = 0; y < 416; ++y)
        for (int x = 0; x < 416; ++x) {
            const std::uint16_t c = codeOf[plane.at(x, y)];
            image.Fill(x, y, x + 1, y + 1, c, c, c);
        }
    return image;
}

TEST(DscAnalyzeScene, PlantedFaceReachesTheFaceStatisticsAndTheExposureClass) {
    const face_test::PatternModels models;
    CodeImage image = PlantedFaceImage();
    FaceRectList faces{};
    ASSERT_EQ(DscFindFaces(image.pixels.data(), 416, 416, &faces), 0);
    ASSERT_EQ(faces.count, 1);

    DriverData data;
    const Analysis a = Analyze(image, data);
    ASSERT_EQ(a.code, 0);
    // The set with faces (the hundreds; the tens and units name the nearest clusters).
    EXPECT_EQ(a.scene->slot[dsc_slot::exposureClassCode] / 100, 1);
    const ToneRun run = BuildTones(a, 0);
    EXPECT_EQ(run.tone->lumivex2.mode, 4);
}

}  // namespace
}  // namespace qoro
