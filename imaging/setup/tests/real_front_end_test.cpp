// The automatic set-up through the real front end library and the neutral parameter kit that
// the station installs.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "image_setup_run.h"

using namespace presetta_test;

namespace {

namespace fs = std::filesystem;

class RealFrontEndTest : public PresettaTest {
  protected:
    // The kit is copied before the attach, and the library path handed over lies in the real front
    // end's folder, so that the two are neighbours.
    void SetUp() override {
        fs::copy(TAGFORGE_PARAM_KIT_DIR, data() / "Param",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        presetta::ProcessAttach(fs::path(TAGFORGE_LIBRARY_FILE).parent_path() / "libPresetta.so");
    }
    int run(std::vector<uint8_t>& bits, int w, int h) {
        return ImageSetupExecEx(bits.data(), w, h, w * 3, 24, 1, 95, 100, 0, 0, 0, 0, 0, 0, 0);
    }
};

// Values cycle through 40 to 199. At width 64 a row is 192 bytes, a multiple of four, so w * 3 in
// run() is also the aligned row length.
std::vector<uint8_t> Gradient(int w, int h) {
    std::vector<uint8_t> bits(presetta::RowBytes(w, 1) * size_t(h));
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(40 + (i * 7) % 160);
    return bits;
}

TEST_F(RealFrontEndTest, SetUpRunsOnTheNeutralKitAndNamesAMissingProfile) {
    ExifParamEx rec{};
    rec.base.Flash = 255;
    std::strcpy(rec.Make, "ABC");
    SetExifParamEx(rec);
    std::vector<uint8_t> img = Gradient(64, 48);
    EXPECT_EQ(run(img, 64, 48), 0);

    // The first run succeeded on this same attach, so the missing profile must be noticed by the
    // run itself, which then leaves the picture unchanged.
    fs::remove(data() / "Param" / "Profiles" / "Output" / "sRGB10_8.prf");
    std::vector<uint8_t> again = Gradient(64, 48);
    const std::vector<uint8_t> before = again;
    EXPECT_EQ(run(again, 64, 48), PRESETTA_FRONT_END_FILE);
    EXPECT_EQ(again, before);
}

}  // namespace
