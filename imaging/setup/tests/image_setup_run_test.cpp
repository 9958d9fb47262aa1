#include "image_setup_run.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "conversion.h"
#include "fixture.h"
#include "qel/base/module.h"

using namespace presetta_test;

namespace {

// The stand-in front end's script and journal.
class SetupRunTest : public PresettaTest {
  protected:
    void SetUp() override {
        m_journal = m_root.path() / "journal.txt";
        setenv("PRESETTA_STANDIN_JOURNAL", m_journal.c_str(), 1);
        Attach();
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a script variable left set would change
        // later tests. Clearing them here also covers a test that an ASSERT ended early.
        for (const char* v : {"PRESETTA_STANDIN_JOURNAL", "PRESETTA_STANDIN_RESULT",
                              "PRESETTA_STANDIN_FILL", "PRESETTA_STANDIN_NO_IMAGE"})
            unsetenv(v);
    }
    std::vector<std::string> journal() {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(m_journal));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        // Removing the file makes the next call return just the lines of later runs. When nothing
        // was logged the file does not exist, and the result is an empty list.
        std::filesystem::remove(m_journal);
        return lines;
    }
    // The print manager's call: bitmap rows, mode 95, neutral adjustments.
    int run(std::vector<uint8_t>& bits, int w, int h, int mode = 95, int layout = 1) {
        return ImageSetupExecEx(bits.data(), w, h, w * 3, 24, layout, mode, 100, 0, 0, 0, 0, 0, 0,
                                0);
    }
    static std::vector<uint8_t> bitmap(int w, int h, uint8_t v) {
        return std::vector<uint8_t>(presetta::RowBytes(w, 1) * h, v);
    }
    std::filesystem::path m_journal;
};

bool frontEndLoaded(const char* kind) {
    const std::string file = (StandInFolder(kind) / "libTagforge.so").string();
    // Asking for a module handle does not load the module, so the check cannot itself keep the
    // front end in memory.
    return GetModuleHandleA(file.c_str()) != nullptr;
}

TEST_F(SetupRunTest, SizeAndAspectGates) {
    // Sides from 16 to 6144 pass, others give 4. The aspect limit lies at 20: 3000 / 150 = 20 is
    // accepted, 4200 / 200 = 21 gives result 21.
    struct Case {
        int w, h, result;
    } cases[] = {{16, 16, 0},     {15, 16, 4},    {16, 15, 4},    {6145, 16, 4},   {16, 6145, 4},
                 {4200, 200, 21}, {3000, 150, 0}, {150, 3000, 0}, {200, 4200, 21}, {6144, 6144, 0}};
    for (const Case& c : cases) {
        // For a side of 6145 the buffer is smaller than the size passed, so these cases rely on
        // the gate refusing the picture before any pixel is read.
        std::vector<uint8_t> img = bitmap(std::min(c.w, 6144), std::min(c.h, 6144), 100);
        EXPECT_EQ(run(img, c.w, c.h, 0x40), c.result) << c.w << "x" << c.h;
    }
    std::vector<uint8_t> img = bitmap(16, 16, 100);
    EXPECT_EQ(ImageSetupExecEx(img.data(), 16, 16, 48, 32, 1, 95, 100, 0, 0, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(ImageSetupExecEx(img.data(), 16, 16, 48, 24, 2, 95, 100, 0, 0, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(ImageSetupExecEx(nullptr, 16, 16, 48, 24, 1, 95, 100, 0, 0, 0, 0, 0, 0, 0), 2);
    EXPECT_EQ(AutoSetupExecEx(img.data(), 16, 16, 48, 32, 1, 0, 0, 0), 2);
}

TEST_F(SetupRunTest, AdjustmentsAreHeldAndStored) {
    std::vector<uint8_t> img = bitmap(16, 16, 100);
    // Values outside their range are held at its ends, for example gamma 10 at 70 and contrast 99
    // at 30. Densities are held to -7 to 7 and stored plus 7: 9 becomes 14, -9 becomes 0 and 3
    // becomes 10.
    ImageSetupExecEx(img.data(), 16, 16, 48, 24, 1, 300, 10, 99, -999, 8, -8, 9, -9, 3);
    EXPECT_EQ(state().gamma, 70);
    EXPECT_EQ(state().contrast, 30);
    EXPECT_EQ(state().saturation, -150);
    EXPECT_EQ(state().cr_shift, 7);
    EXPECT_EQ(state().cb_shift, -7);
    EXPECT_EQ(state().density_index[0], 14);
    EXPECT_EQ(state().density_index[1], 0);
    EXPECT_EQ(state().density_index[2], 10);
    ImageSetupExecEx(img.data(), 16, 16, 48, 24, 1, -5, 100, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(state().setup_mode, 0);
    // Mode 300 stores 255; the rebuild clears the manual bit of neutral adjustments.
    ImageSetupExecEx(img.data(), 16, 16, 48, 24, 1, 300, 100, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(state().setup_mode, 255 & ~0x40);
}

TEST_F(SetupRunTest, TableChecksComeFirst) {
    std::vector<uint8_t> img = bitmap(16, 16, 100);
    const std::vector<uint8_t> before = img;
    // No table file exists in this test, so the results show what a mode needs: mode 1 the 1D
    // table (17), mode 2 the 3D table (18), mode 0 both and mode 3 neither.
    SetColorConvMode(0);
    EXPECT_EQ(run(img, 16, 16), 17);  // neither file: the 1D table is named first
    SetColorConvMode(2);
    EXPECT_EQ(run(img, 16, 16), 18);
    SetColorConvMode(1);
    EXPECT_EQ(run(img, 16, 16), 17);
    EXPECT_EQ(run(img, 15, 16), 17);  // before the size check
    EXPECT_EQ(img, before);
    SetColorConvMode(3);
    EXPECT_EQ(run(img, 16, 16), 0);

    // The call stores its own modes before the table check fails: conversion mode 1 replaces the 3
    // set above, and set-up mode 0xDF has every bit but 0x20, the half-blend bit.
    EXPECT_EQ(ImageDataConvert(img.data(), 16, 16), 17);
    EXPECT_EQ(state().setup_mode, 0xDF);
    EXPECT_EQ(state().color_conv_mode, 1);
}

TEST_F(SetupRunTest, FrontEndCallsInOrderAndUnboundAfterTheRun) {
    ExifParamEx rec{};
    // 255 means no flash entry, so the first journal has no line for tag 37385; with Flash 16 the
    // second one has it. The empty Model and the zero rationals are left out likewise.
    rec.base.Flash = 255;
    std::strcpy(rec.Make, "ABC");
    rec.base.SceneCaptureType = 2;
    SetExifParamEx(rec);
    std::vector<uint8_t> img = bitmap(20, 16, 100);
    ASSERT_EQ(run(img, 20, 16), 0);
    // The front end is bound for the length of one run: afterwards the module is unloaded and the
    // stored binding is cleared.
    EXPECT_FALSE(frontEndLoaded("full"));
    EXPECT_EQ(presetta::BoundFrontEnd().module, nullptr);
    const std::string param = (data() / "Param").string();
    // Tag lines read tag, type, count, value; "ABC" counts 4 with its terminator. The tags are
    // deleted after the image pointer is fetched, and the handle goes last.
    EXPECT_EQ(journal(),
              (std::vector<std::string>{"CreateExifTag", "Tiff 271 2 4 ABC", "Exif 41990 3 1 2",
                                        "Exif 41985 3 1 0", "InitFlags",
                                        "AutoSetup kind 3 20x16 " + param + " sRGB10_8.prf",
                                        "GetImagePtr", "DeleteExifTag", "DeleteHandle"}));

    // Every Exif field that is present, in the front end's order.
    rec.base.Flash = 16;
    rec.base.BrightnessValueNumerator = -3;
    rec.base.BrightnessValueDenominator = 10;
    rec.base.CustomRendered = 0;
    std::strcpy(rec.Model, "Model Z");
    rec.ISOSpeedRatings = 200;
    rec.ExposureTimeNumerator = 1, rec.ExposureTimeDenominator = 125;
    rec.FNumberNumerator = 28, rec.FNumberDenominator = 10;
    rec.ShutterSpeedValueNumerator = 7, rec.ShutterSpeedValueDenominator = 1;
    rec.ApertureValueNumerator = 3, rec.ApertureValueDenominator = 1;
    SetExifParamEx(rec);
    ASSERT_EQ(run(img, 20, 16, 0x40), 0);  // manual only: tags made, no set-up
    EXPECT_EQ(journal(),
              (std::vector<std::string>{
                  "CreateExifTag", "Tiff 271 2 4 ABC", "Tiff 272 2 8 Model Z", "Exif 37385 3 1 16",
                  "Exif 37379 10 1 -3/10", "Exif 34855 3 1 200", "Exif 33434 5 1 1/125",
                  "Exif 33437 5 1 28/10", "Exif 37377 10 1 7/1", "Exif 37378 5 1 3/1",
                  "Exif 41990 3 1 2", "Exif 41985 3 1 0", "DeleteExifTag"}));
}

TEST_F(SetupRunTest, ContentRectangleGoesToTheFrontEndAndTheBorderKeepsItsBytes) {
    // 120 x 16 layout-0 picture, the left 100 columns white paper.
    const int w = 120, h = 16;
    std::vector<uint8_t> img(size_t(w) * 3 * h, 255);
    // Lowering one byte of a pixel is enough to make it content, so the rectangle is 120 - 100 =
    // 20 columns wide.
    for (int y = 0; y < h; ++y)
        for (int x = 100; x < w; ++x) img[(size_t(y) * w + x) * 3 + 1] = 40;
    setenv("PRESETTA_STANDIN_FILL", "0", 1);
    ASSERT_EQ(run(img, w, h, 95, 0), 0);
    const std::vector<std::string> calls = journal();
    ASSERT_GE(calls.size(), 6u);
    // Without Make or Model in the record there are no Tiff lines, which puts AutoSetup at index
    // 4. Layout 0 is passed on as kind 1, layout 1 as kind 3.
    EXPECT_EQ(calls[4].substr(0, 24), "AutoSetup kind 1 20x16 /");
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 100; ++x) ASSERT_EQ(img[(size_t(y) * w + x) * 3], 255) << x << "," << y;
    EXPECT_EQ(img[100 * 3], 0);  // the front end's black, through the neutral table

    // An all-white picture goes to the front end whole.
    std::vector<uint8_t> white = bitmap(32, 16, 255);
    ASSERT_EQ(run(white, 32, 16), 0);
    EXPECT_EQ(journal()[4].substr(0, 22), "AutoSetup kind 3 32x16");
}

TEST_F(SetupRunTest, BlendRules) {
    struct Case {
        const char* name;
        uint16_t customRendered;
        int mode;
        int want;
    } cases[] = {{"rendered", 1, 95, 170}, {"half", 0, 95 | 0x20, 127}, {"full", 0, 95, 0}};
    // With the front end's output at 0, the result shows how much of the original 255 is kept: two
    // thirds (170) for a picture already rendered, half (127) with mode bit 0x20, otherwise
    // nothing.
    setenv("PRESETTA_STANDIN_FILL", "0", 1);
    for (const Case& c : cases) {
        tagZOP_EXIFPARAM rec{};
        rec.Flash = 255;
        rec.CustomRendered = c.customRendered;
        SetExifParam(rec);
        // A 16 x 16 picture whose first byte is 255 (not white: the pixel's others are 100).
        std::vector<uint8_t> img = bitmap(16, 16, 100);
        img[0] = 255;
        ASSERT_EQ(run(img, 16, 16, c.mode), 0) << c.name;
        // The blend, then the near-neutral table of an automatic mode.
        EXPECT_NEAR(img[0], c.want, 2) << c.name;
    }
}

TEST_F(SetupRunTest, FrontEndFailuresLeaveTheImageUnchanged) {
    struct Case {
        const char* result;
        bool noImage;
        int want;
    } cases[] = {{"1", false, 23}, {"2013", false, 24}, {"0", true, 25}};
    for (const Case& c : cases) {
        setenv("PRESETTA_STANDIN_RESULT", c.result, 1);
        // Stays set until TearDown, so the case that uses it has to be the last in the table.
        if (c.noImage) setenv("PRESETTA_STANDIN_NO_IMAGE", "1", 1);
        std::vector<uint8_t> img = bitmap(40, 20, 90);
        img[7] = 255;  // a white border column
        const std::vector<uint8_t> before = img;
        EXPECT_EQ(run(img, 40, 20), c.want) << c.result;
        EXPECT_EQ(img, before) << c.result;
        EXPECT_FALSE(frontEndLoaded("full"));
        const std::vector<std::string> calls = journal();
        // A failed set-up leaves no handle to release, so the tags are the last thing deleted.
        // When just the image is missing, the handle exists and is deleted after them.
        EXPECT_EQ(calls.back(), c.noImage ? "DeleteHandle" : "DeleteExifTag") << c.result;
    }
}

TEST_F(SetupRunTest, WithoutTheFrontEndEveryRunFails22) {
    // SetUp has already attached the library, so it is detached before it is started again from a
    // folder without a front end.
    presetta::ProcessDetach();
    presetta::ProcessAttach(m_root.path() / "nowhere" / "libPresetta.so");
    std::vector<uint8_t> img = bitmap(16, 16, 100);
    const std::vector<uint8_t> before = img;
    // Manual mode needs the front end too, because the Exif tags are made there even when no
    // set-up is asked for.
    EXPECT_EQ(run(img, 16, 16, 0x40), 22);
    EXPECT_EQ(run(img, 16, 16, 95), 22);
    EXPECT_EQ(img, before);

    // A front end that lacks one of its entries counts as missing, and is not kept loaded.
    presetta::ProcessDetach();
    Attach("partial");
    EXPECT_EQ(run(img, 16, 16), 22);
    EXPECT_EQ(img, before);
    EXPECT_FALSE(frontEndLoaded("partial"));
    EXPECT_EQ(presetta::BoundFrontEnd().module, nullptr);
}

TEST_F(SetupRunTest, UnusableExifLeavesOnlyTheManualBit) {
    // Mode 95 is 0x5F. Unusable Exif strips the automatic bits and leaves 0x40, which the neutral
    // adjustments then clear, so the run succeeds with a stored mode of 0.
    state().exif_usable = 0;
    std::vector<uint8_t> img = bitmap(16, 16, 100);
    ASSERT_EQ(run(img, 16, 16, 95), 0);
    for (const std::string& l : journal()) EXPECT_NE(l.substr(0, 9), "AutoSetup");
    EXPECT_EQ(state().setup_mode, 0);  // 0x40 survived, then cleared as neutral
}

TEST_F(SetupRunTest, MakeAndModelAreBoundedAndTerminated) {
    ExifParamEx rec{};
    std::memset(rec.Make, 'M', sizeof rec.Make);  // no terminator at all
    std::memset(rec.Model, 'N', sizeof rec.Model);
    SetExifParamEx(rec);
    // The stored copy gives up its last byte for the terminator, 259 + 1 = 260; strnlen keeps the
    // check inside the array even if that byte were missing.
    EXPECT_EQ(strnlen(state().exif.make, 260), 259u);
    EXPECT_EQ(strnlen(state().exif.model, 260), 259u);
    // SetExifParam keeps them.
    tagZOP_EXIFPARAM base{};
    base.Flash = 1;
    SetExifParam(base);
    EXPECT_EQ(strnlen(state().exif.make, 260), 259u);
    EXPECT_EQ(state().flash, 1);
    std::vector<uint8_t> img = bitmap(16, 16, 100);
    ASSERT_EQ(run(img, 16, 16, 0x40), 0);
    // The count of 260 passed to the front end includes the terminator after the 259 letters.
    EXPECT_EQ(journal()[1], "Tiff 271 2 260 " + std::string(259, 'M'));
}

TEST_F(SetupRunTest, ExifReadersWithoutExifData) {
    const fs::path file = m_root.path() / "photo.jpg";
    WriteFile(file, "not a picture with Exif");
    ExifParamEx out;
    std::memset(&out, 0x11, sizeof out);
    // Cleared by hand so that the check below proves the reader sets the flag again, even for a
    // file without Exif data.
    state().exif_usable = 0;
    EXPECT_EQ(GetExifParamEx(file.c_str(), &out), 20);
    EXPECT_EQ(state().exif_usable, 1);
    EXPECT_EQ(out.base.Flash, 255);
    EXPECT_EQ(out.Make[0], 0);
    std::memset(&out, 0x11, sizeof out);
    EXPECT_EQ(GetExifParamEx((m_root.path() / "missing.jpg").c_str(), &out), 7);
    // The 0x11 fill is still there, so result 7 left the record alone, whereas result 20 above
    // replaced it with defaults.
    EXPECT_EQ(out.Make[0], 0x11);
    EXPECT_EQ(GetExifParamEx(nullptr, &out), 2);
    EXPECT_EQ(GetExifParamEx(file.c_str(), nullptr), 2);
    EXPECT_EQ(GetExifParamEx(std::string(300, 'a').c_str(), &out), 2);
    tagZOP_EXIFPARAM small;
    EXPECT_EQ(GetExifParam(file.c_str(), &small), 20);
    EXPECT_EQ(small.Flash, 255);
}

}  // namespace
