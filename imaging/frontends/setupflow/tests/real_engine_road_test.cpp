// The library over the real engine and the engine's neutral parameter folder, as a caller uses
// it: automatic set-up of a DIB, manual set-up on that set-up, for a camera picture ("Dsc") and a
// reflection scan ("Scnrref"), each rendered in place at its own size. The red-eye object is
// not there (ISPL_Init reports 1101 and leaves the library initialised).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "fakes.h"
#include "qel/testsupport/temp_station_root.h"
#include "qorotools/qoro_datakit.h"

namespace setupflow::test {
namespace {

namespace fs = std::filesystem;
using Image = std::vector<uint8_t>;

constexpr int32_t kWidth = 600, kHeight = 400;
// The grey card in the middle of the picture, in pixels from the top-left corner.
constexpr int32_t kCardX0 = 260, kCardX1 = 340, kCardY0 = 160, kCardY1 = 240;
constexpr uint8_t kCardGrey = 118;

// Smooth mid-tone ramps around a flat grey card.
Image Scene() {
    Image dib = Dib(kWidth, kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = DibPixel(dib, x, y);
            const bool card = x >= kCardX0 && x < kCardX1 && y >= kCardY0 && y < kCardY1;
            p[0] = card ? kCardGrey : uint8_t(40 + (x + y) * 170 / (kWidth + kHeight));
            p[1] = card ? kCardGrey : uint8_t(40 + y * 170 / (kHeight - 1));
            p[2] = card ? kCardGrey : uint8_t(40 + x * 170 / (kWidth - 1));
        }
    return dib;
}

int32_t HeaderField(const Image& dib, size_t at, size_t bytes) {
    int32_t value = 0;
    std::memcpy(&value, dib.data() + at, bytes);
    return value;
}

struct Tones {
    double mean = 0;
    int cardLow = 255, cardHigh = 0;
    int worst = 0;  // largest sample difference from the scene
};

Tones TonesOf(Image dib, const Image& scene) {
    Tones t;
    double sum = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t* p = DibPixel(dib, x, y);
            const size_t at = size_t(p - dib.data());
            const bool card =
                x >= kCardX0 + 8 && x < kCardX1 - 8 && y >= kCardY0 + 8 && y < kCardY1 - 8;
            for (int c = 0; c < 3; ++c) {
                sum += p[c];
                t.worst = std::max(t.worst, std::abs(int(p[c]) - int(scene[at + size_t(c)])));
                if (card) {
                    t.cardLow = std::min(t.cardLow, int(p[c]));
                    t.cardHigh = std::max(t.cardHigh, int(p[c]));
                }
            }
        }
    t.mean = sum / (3.0 * kWidth * kHeight);
    return t;
}

class SetupflowRealEngine : public ::testing::Test {
  protected:
    // The kit is written once for the tests, into the folder of a library file that is not
    // there (the state takes its parameter folder from that name).
    static void SetUpTestSuite() {
        s_root = new qel::test::TempStationRoot;
        qoro::datakit::WriteKit((s_root->path() / "Param").string(),
                                qoro::datakit::SetupflowParamFiles(), true);
    }
    static void TearDownTestSuite() {
        delete s_root;
        s_root = nullptr;
    }
    void SetUp() override {
        ProcessDetach();
        InstallRedEyeProvider(nullptr);
        m_param = s_root->path() / "Param";
        ProcessAttach(s_root->path() / "libSetupflow.so");
        ASSERT_EQ(State().bindError, 0) << "the real engine, bound from the library folder";
        ASSERT_EQ(State().paramFolder, m_param.string());
        EXPECT_EQ(ISPL_Init(), ISPL_E_RED_EYE_OBJECT);
        ISPL_SetDefaultParam(&m_defaults);
    }
    void TearDown() override {
        EXPECT_EQ(ISPL_Finish(), 0);
        ProcessDetach();
    }

    // The DIB as an export left it: the same size, a 24-bit bottom-up DIB at 2835 pixels per
    // metre.
    static void ExpectRenderedHeader(const Image& dib, const Image& scene) {
        ASSERT_EQ(dib.size(), scene.size());
        EXPECT_EQ(HeaderField(dib, 0, 4), 40);
        EXPECT_EQ(HeaderField(dib, 4, 4), kWidth);
        EXPECT_EQ(HeaderField(dib, 8, 4), kHeight);
        EXPECT_EQ(HeaderField(dib, 12, 2), 1);
        EXPECT_EQ(HeaderField(dib, 14, 2), 24);
        EXPECT_EQ(HeaderField(dib, 24, 4), 2835);
        EXPECT_EQ(HeaderField(dib, 28, 4), 2835);
    }

    static qel::test::TempStationRoot* s_root;
    fs::path m_param;
    IsplSetupParam m_defaults{};
    const Image m_scene = Scene();
};

qel::test::TempStationRoot* SetupflowRealEngine::s_root = nullptr;

// The camera class with the engine's own set-up drivers: tones may move, but the mid-grey card
// on mid-tone ramps stays flat and mid-toned (measured: mean 113, the card 105 in every
// channel). A manual set-up at the defaults renders the original as the automatic run did;
// other steps render it otherwise.
TEST_F(SetupflowRealEngine, CameraSetUpThenManualSetUpRenderTheDibInPlace) {
    Image automatic = m_scene;
    ASSERT_EQ(ISPL_ImgSetupProc(1, 1, automatic.data(), m_scene.data(), 0, nullptr, m_defaults,
                                nullptr, nullptr),
              0);
    ExpectRenderedHeader(automatic, m_scene);
    const Tones tones = TonesOf(automatic, m_scene);
    EXPECT_GT(tones.mean, 90);
    EXPECT_LT(tones.mean, 160);
    EXPECT_GE(tones.cardLow, 78);
    EXPECT_LE(tones.cardHigh, 158);
    EXPECT_LE(tones.cardHigh - tones.cardLow, 8);

    Image manual = m_scene;
    ASSERT_EQ(ISPL_ManualSetup(manual.data(), 0, 0, 0, m_defaults), 0);
    EXPECT_EQ(manual, automatic) << "the stored set-up at the same steps";
    IsplSetupParam changed = m_defaults;
    changed.levelStep = 6;
    changed.userStep = -4;
    manual = m_scene;
    ASSERT_EQ(ISPL_ManualSetupProc(manual.data(), 0, changed, nullptr), 0);
    ExpectRenderedHeader(manual, m_scene);
    EXPECT_NE(manual, automatic);
}

// The reflection-scan class on a handle made again with the class's input profile. Without
// automatic set-up the neutral kit changes nothing (measured: within 1 of the scene); with it the
// kit's untuned renewal stretches each channel's 1 and 99 % points towards the ends (measured:
// the scene's 40 to 210 come out as 1 to 255).
TEST_F(SetupflowRealEngine, ScanSetUpWithItsInputProfileThenManualSetUp) {
    const std::string input = (m_param / "Profiles/Scnrref_ExSrgbD.prf").string();
    Image plain = m_scene;
    ASSERT_EQ(ISPL_ImgSetupProc(1, 0, plain.data(), m_scene.data(), 1, nullptr, m_defaults,
                                input.c_str(), nullptr),
              0);
    ExpectRenderedHeader(plain, m_scene);
    EXPECT_LE(TonesOf(plain, m_scene).worst, 2);
    Image manual = m_scene;
    ASSERT_EQ(ISPL_ManualSetup(manual.data(), 0, 1, 0, m_defaults), 0);
    EXPECT_EQ(manual, plain);

    // scannerRef 2 keeps the scan handle and its input profile; a second automatic set-up works
    // on the same state (the engine refuses to set up into a filled profile handle).
    Image stretched = m_scene;
    ASSERT_EQ(ISPL_ImgSetupProc(1, 1, stretched.data(), m_scene.data(), 2, nullptr, m_defaults,
                                nullptr, nullptr),
              0);
    ExpectRenderedHeader(stretched, m_scene);
    const auto [low, high] = std::minmax_element(stretched.begin() + 40, stretched.end());
    EXPECT_LT(*low, 20);
    EXPECT_GT(*high, 235);
    manual = m_scene;
    ASSERT_EQ(ISPL_ManualSetupProc(manual.data(), 2, m_defaults, nullptr), 0);
    EXPECT_EQ(manual, stretched);
}

}  // namespace
}  // namespace setupflow::test
