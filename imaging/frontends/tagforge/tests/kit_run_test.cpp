// The exports over the real engine build and the neutral parameter kit that the station installs:
// every set-up class runs, and the kit, its fitted key shifts set to 0, corrects nothing.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "tagforge_frame.h"
#include "tagforge_test_support.h"

namespace tagforge::test {
namespace {

namespace fs = std::filesystem;

class TagforgeKitRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_folder = fs::temp_directory_path() / ("tagforge_kit_" + std::to_string(getpid()));
        fs::create_directories(s_folder / "Param");
        fs::copy(TAGFORGE_PARAM_KIT_DIR, s_folder / "Param",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The kit's key shifts are fitted, not neutral: the third darkens a bright frame such as
        // the test picture. Without them the kit corrects nothing.
        std::ofstream(s_folder / "Param" / "Setup" / "Dsc" / "Dkeyshift.dat",
                      std::ios::binary | std::ios::trunc)
            << std::string(6, '\0');
    }
    static void TearDownTestSuite() { fs::remove_all(s_folder); }
    void TearDown() override {
        if (out) ZyLUDR_H_DeleteHandle(&out);
    }

    int Run(uint32_t rotation = 0, const OutputSize* outSize = nullptr, int kind = 1,
            const char* profile = "sRGB10_8.prf") {
        if (out) ZyLUDR_H_DeleteHandle(&out);
        const uint32_t size[2] = {kWidth, kHeight};
        return ZyLUDR_R_AutoSetupWithExifTag(rgb.data(), size, param.c_str(), rotation, nullptr,
                                             outSize, kind, profile, &flags, tag.h, &out);
    }
    // The largest difference between the result and the source, sample by sample.
    int MaxDeviation() const {
        int worst = 0;
        for (size_t i = 0; i < rgb.size(); ++i)
            worst = std::max(worst, std::abs(int(out->pixels[i]) - int(rgb[i])));
        return worst;
    }

    static constexpr uint32_t kWidth = 120, kHeight = 90;
    static inline fs::path s_folder;
    const std::string param = (s_folder / "Param").string();
    std::vector<uint8_t> rgb = TestRgb(kWidth, kHeight);
    TagHandle tag;
    AutoSetupFlags flags = DefaultFlags();
    ZyQORO_H_IMG* out = nullptr;
};

TEST_F(TagforgeKitRun, CameraPhotoComesBackCloseToItself) {
    ASSERT_EQ(ZyLUDR_T_SetTiffifdTag(tag.h, 271, 2, 4, "ABC"), 0);
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(out->byteSize, rgb.size());
    EXPECT_LE(MaxDeviation(), 12);
}

TEST_F(TagforgeKitRun, EveryClassAndSwitchRunsOnTheKit) {
    struct Case {
        const char* name;
        std::function<void(AutoSetupFlags&, TagHandle&)> change;
    } cases[] = {
        {"level correction", [](AutoSetupFlags& f, TagHandle&) { f.levelCorrection = 1; }},
        {"automatic set-up off", [](AutoSetupFlags& f, TagHandle&) { f.autoSetup = 0; }},
        {"custom rendered", [](AutoSetupFlags&, TagHandle& t) { t.SetShort(41985, 1); }},
        {"maker processed",
         [](AutoSetupFlags&, TagHandle& t) { ZyLUDR_T_SetExififdTag(t.h, 37500, 7, 4, "DSC"); }},
        {"set-up mode 2, sharpness 20",
         [](AutoSetupFlags& f, TagHandle&) { f.setupMode = 2, f.sharpnessLevel = 20; }},
    };
    for (const auto& c : cases) {
        flags = DefaultFlags();
        c.change(flags, tag);
        EXPECT_EQ(Run(), 0) << c.name;
    }
}

// With the automatic set-up off the print is the depth chain alone: 8 to 12 bits, the cut to 10
// bits and the output conversion. Some levels come back one off (10-bit density holds fewer steps
// than 8 bits near white), but as many up as down; white and black come back exactly. A cut or
// an output table that drops the fraction lightened about 100 of the 256 levels.
TEST_F(TagforgeKitRun, AGrayRampComesBackUnbiasedWithTheSetUpOff) {
    constexpr uint32_t kRows = 16;
    rgb.assign(size_t(256) * kRows * 3, 0);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i / 3 % 256);
    flags.autoSetup = 0;
    const uint32_t size[2] = {256, kRows};
    ASSERT_EQ(ZyLUDR_R_AutoSetupWithExifTag(rgb.data(), size, param.c_str(), 0, nullptr, nullptr, 1,
                                            "sRGB10_8.prf", &flags, tag.h, &out),
              0);
    ASSERT_EQ(out->byteSize, rgb.size());
    int moved = 0, sum = 0;
    for (int level = 0; level < 256; ++level) {
        const int back = out->pixels[3 * size_t(level) + 1] - level;
        for (size_t i = size_t(level) * 3; i < rgb.size(); i += 256 * 3)
            for (size_t c = 0; c < 3; ++c) ASSERT_EQ(out->pixels[i + c] - level, back) << level;
        EXPECT_LE(std::abs(back), 1) << level;
        moved += back != 0;
        sum += back;
    }
    EXPECT_EQ(out->pixels[0], 0);
    EXPECT_EQ(out->pixels[3 * 255], 255);
    EXPECT_LE(std::abs(sum), 8) << moved << " levels moved";
}

TEST_F(TagforgeKitRun, RotatedScaledDibAndMissingProfile) {
    const OutputSize size{60, 80};
    ASSERT_EQ(Run(1, &size, 3), 0);
    int32_t header[3];
    std::memcpy(header, out->pixels, sizeof header);
    EXPECT_EQ(header[1], 60);
    EXPECT_EQ(header[2], 80);
    EXPECT_EQ(out->byteSize, 40u + 80 * 180);
    EXPECT_EQ(Run(0, nullptr, 1, "missing.prf"), 1);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace tagforge::test
