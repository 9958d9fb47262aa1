// The set-up and manual set-up runs over the recording fake engine: call orders, the analysis
// size, the parameter mapping, the presets and the engine codes that change meaning.
#include <gtest/gtest.h>

#include <fstream>

#include "exif_files.h"
#include "fakes.h"
#include "qel/testsupport/temp_station_root.h"
#include "setup_process.h"
#include "test_support.h"

namespace setupflow::test {
namespace {

using Setup = SetupflowTest;
using Calls = std::vector<std::string>;

// An export asks for the size of a profile kind before it fetches the data, so a kind takes two
// entries and the six kinds take twelve. Tests that erase or count entries rely on this layout.
const Calls kProfileKinds = {"H_PRF_GetDataSize 1", "H_PRF_ExportData 1",  "H_PRF_GetDataSize 2",
                             "H_PRF_ExportData 2",  "H_PRF_GetDataSize 3", "H_PRF_ExportData 3",
                             "H_PRF_GetDataSize 4", "H_PRF_ExportData 4",  "H_PRF_GetDataSize 5",
                             "H_PRF_ExportData 5",  "H_PRF_GetDataSize 6", "H_PRF_ExportData 6"};

// Joins call lists in the order given, so that the shared profile calls can stand in the middle of
// an expected sequence.
Calls concat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The fixture keeps two pictures apart: analysis is reduced and measured for the set-up, image is
// rendered in place. Their sizes differ, so the sizes in the recorded calls show which picture a
// step worked on.
class SetupRun : public Setup {
  protected:
    void SetUp() override {
        Setup::SetUp();
        ASSERT_EQ(ISPL_Init(), 0);
        engine().calls.clear();
    }
    // The arguments are ordered by how often tests vary them, not as in the export: useDefaults
    // comes last here and first there. With scannerRef left at 0 the run uses the Dsc handle made
    // by ISPL_Init.
    int Run(int autoSetup, int scannerRef = 0, const wchar_t* exif = nullptr,
            const char* input = nullptr, int useDefaults = 1) {
        return ISPL_ImgSetupProc(useDefaults, autoSetup, image.data(), analysis.data(), scannerRef,
                                 exif, param, input, nullptr);
    }
    std::vector<uint8_t> image = Dib(64, 48);
    std::vector<uint8_t> analysis = Dib(300, 200);
    IsplSetupParam param = Defaults();
};

TEST_F(SetupRun, ALandscapeRunCallsTheEngineInOrderAndRendersTheImageInPlace) {
    const auto before = image;
    ASSERT_EQ(Run(1), 0);
    // The 300x200 analysis image is fitted into a 206 square, which gives 206x137 because 200 *
    // 206 / 300 is 137.3. The set-up has to come before the profile export, and the export before
    // the rendering, since each step uses what the one before it produced.
    const Calls expected = concat({
        {"B_FormatConversion 300x200", "H_IMG_GetImagePtr",
         "R_ResizeImage 300x200 to 206x206 fit 0", "H_IMG_DeleteHandle", "H_IMG_GetImageSize",
         "H_IMG_GetImagePtr", "ST_DefaultParameter Dsc", "H_SUP_AutoSetup Dsc 206x137",
         "H_IMG_DeleteHandle"},
        kProfileKinds,
        {"B_Rendering Dsc /kit/Param 64x48 64x48", "H_IMG_ExportData", "H_IMG_DeleteHandle"},
    });
    EXPECT_EQ(engine().calls, expected);
    EXPECT_EQ(engine().renderedProfile, "/kit/Param/Profiles/Output/sRGB10_8.prf");
    EXPECT_EQ(engine().renderedKinds, 6);
    EXPECT_EQ(engine().autoImagePrm.autoFlag, 1);
    EXPECT_EQ(engine().autoImagePrm.autoRate1, 77) << "the presets fill the blocks";
    EXPECT_EQ(engine().exifSize, 0);
    // The fake renderer inverts the bytes. Byte 40 is the first one after the DIB's 40-byte
    // header, so it belongs to a pixel.
    EXPECT_EQ(image[40], uint8_t(255 - before[40])) << "the rendered image is written back";
    EXPECT_EQ(image.size(), before.size());
}

TEST_F(SetupRun, APortraitAnalysisImageIsTurnedAQuarterBeforeTheSetUp) {
    analysis = Dib(200, 280);
    ASSERT_EQ(Run(1), 0);
    // Fitting 200x280 into the 200 square gives a width of 200 * 200 / 280, cut to 142. The
    // quarter turn then makes it 200x142, so the set-up sees a landscape picture here too. The
    // handle of the unturned picture is deleted after the turn has read it.
    const Calls expected = {"B_FormatConversion 200x280",
                            "H_IMG_GetImagePtr",
                            "R_ResizeImage 200x280 to 200x200 fit 0",
                            "H_IMG_DeleteHandle",
                            "H_IMG_GetImageSize",
                            "H_IMG_GetImagePtr",
                            "R_RotateImage 142x200 turn 1",
                            "H_IMG_DeleteHandle",
                            "H_IMG_GetImageSize",
                            "H_IMG_GetImagePtr",
                            "ST_DefaultParameter Dsc",
                            "H_SUP_AutoSetup Dsc 200x142"};
    // Twelve calls reach as far as the set-up; the profile export and the rendering that follow
    // are left to the landscape test.
    EXPECT_EQ(Calls(engine().calls.begin(), engine().calls.begin() + 12), expected);
}

TEST(SetupflowAnalysisSide, ReducesToASquareByTheAspect) {
    struct Case {
        uint32_t w, h, side;
    };
    // The side grows with the ratio of the long to the short side: 1.0 gives 142, 1.4 gives 200
    // and 1.44 gives 205. From 1.442 on it stays at 206, even for the extreme 16x4000.
    const Case cases[] = {{3000, 2000, 206}, {2000, 2000, 142}, {2000, 2800, 200},
                          {1000, 1440, 205}, {1000, 1442, 206}, {16, 4000, 206}};
    for (const Case& c : cases) EXPECT_EQ(AnalysisSide(c.w, c.h), c.side) << c.w << "x" << c.h;
}

TEST_F(SetupRun, TheStepsMapOntoTheEngineBlocks) {
    struct Case {
        int16_t level, user, a1, a2, a3;
        int32_t tone;
        int16_t level3, user3;
    };
    // The level step is multiplied by -15, so -9 becomes 135 and 9 becomes -135. The user step is
    // uneven: a negative one counts 5, so -9 becomes -45, and a positive one counts 10, so 9
    // becomes 90.
    const Case cases[] = {
        {-9, -9, 1, 2, 3, 2, 135, -45}, {9, 9, -9, 0, 9, 1, -135, 90}, {0, 0, 0, 0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        param.levelStep = c.level, param.userStep = c.user, param.toneKind = c.tone;
        param.adjustStep1 = c.a1, param.adjustStep2 = c.a2, param.adjustStep3 = c.a3;
        ASSERT_EQ(Run(1), 0);
        const ZyQORO_ImagePrm& i = engine().autoImagePrm;
        const ZyQORO_UserPrm& u = engine().autoUserPrm;
        // The level and user values are spread over the first three entries of their blocks. The
        // three adjust steps follow in entries 3 to 5 of the image block, times 8: -9 becomes -72.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(i.adjustValues[k], c.level3) << k;
            EXPECT_EQ(u.adjustValues[k], c.user3) << k;
        }
        EXPECT_EQ(i.adjustValues[3], 8 * c.a1);
        EXPECT_EQ(i.adjustValues[4], 8 * c.a2);
        EXPECT_EQ(i.adjustValues[5], 8 * c.a3);
        EXPECT_EQ(u.toneKind, c.tone);
    }
}

TEST_F(SetupRun, WithoutAutomaticSetUpTheDscRunTakesTheOffPresetsAndOutputMode1) {
    ASSERT_EQ(Run(0), 0);
    EXPECT_EQ(engine().Named("ST_").front(), "ST_ZyOffParameter Dsc");
    EXPECT_EQ(engine().autoOutputPrm.outputMode, 1);
    EXPECT_EQ(engine().autoImagePrm.autoFlag, 0);
    engine().calls.clear();
    // Either flag at 0 selects the off presets, but the output mode follows autoSetup alone, so it
    // is 0 here and was 1 in the run above.
    ASSERT_EQ(Run(1, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(engine().Named("ST_").front(), "ST_ZyOffParameter Dsc") << "useDefaults 0";
    EXPECT_EQ(engine().autoOutputPrm.outputMode, 0);
}

TEST_F(SetupRun, ScannerReferenceOneMakesAScnrrefHandleWithTheInputProfile) {
    EXPECT_EQ(Run(1, 1, nullptr, ""), ISPL_E_SETUP);
    EXPECT_TRUE(engine().calls.empty()) << "refused before any call";
    ASSERT_EQ(Run(0, 1, nullptr, "in.prf"), 0);
    const Calls expected = {"H_SUP_DeleteHandle", "H_SUP_CreateHandle Scnrref /kit/Param",
                            "H_SUP_SetProfile in.prf 1", "ST_DefaultParameter Scnrref",
                            "H_SUP_AutoSetup Scnrref 206x137"};
    // The first six calls convert and reduce the analysis image, so the comparison starts at the
    // seventh. The old set-up handle is deleted before the new one is created, and the input
    // profile has to be set on it before the set-up runs. The default presets are taken although
    // autoSetup is 0.
    EXPECT_EQ(Calls(engine().calls.begin() + 6, engine().calls.begin() + 11), expected);
    EXPECT_EQ(engine().autoOutputPrm.outputMode, 0) << "only Dsc runs set output mode 1";
    // scannerRef 2 keeps the present handle; a later Dsc run keeps the Scnrref handle.
    engine().calls.clear();
    ASSERT_EQ(Run(1, 2), 0);
    EXPECT_TRUE(engine().Named("H_SUP_CreateHandle").empty());
    EXPECT_EQ(engine().Named("B_Rendering").front(), "B_Rendering Scnrref /kit/Param 64x48 64x48");
    ASSERT_EQ(Run(1, 0), 0);
    // scannerRef 0 does not ask for a Dsc handle back; it goes on with whatever handle the library
    // holds.
    EXPECT_EQ(engine().Named("H_SUP_AutoSetup").back(), "H_SUP_AutoSetup Scnrref 206x137");
}

// The engine writes a set-up only into an empty profile handle: every automatic run after the
// first starts from a new one, made right before the set-up; one that cannot be made leaves the
// library without (1002 until Finish and Init).
TEST_F(SetupRun, EachLaterAutomaticRunSetsUpIntoANewProfileHandle) {
    ASSERT_EQ(Run(1), 0);
    ASSERT_EQ(ISPL_ManualSetup(image.data(), 0, 0, 0, param), 0);
    // Twelve profile calls from the automatic run and twelve from the manual one make 24, which
    // leaves no room for a deletion or creation of the handle.
    EXPECT_TRUE(engine().Named("H_PRF_").size() == 24) << "manual runs keep the handle";
    engine().calls.clear();
    // The renewal does not depend on the autoSetup flag: this run has it at 0 and still gets a new
    // profile handle.
    ASSERT_EQ(Run(0), 0);
    const Calls expected = {"ST_ZyOffParameter Dsc", "H_PRF_DeleteHandle", "H_PRF_CreateHandle",
                            "H_SUP_AutoSetup Dsc 206x137"};
    EXPECT_EQ(Calls(engine().calls.begin() + 6, engine().calls.begin() + 10), expected);
    // Tone kind 3 is refused while the old profile handle is still in place, so a bad parameter
    // does not cost the library its handle.
    param.toneKind = 3;
    engine().calls.clear();
    EXPECT_EQ(Run(1), ISPL_E_TONE_KIND);
    EXPECT_TRUE(engine().Named("H_PRF_DeleteHandle").empty()) << "refused before the renewal";
    param.toneKind = 0;
    // The old handle is already deleted when the creation fails, so nothing is left to fall back
    // on. The next run is refused even though the engine works again.
    engine().failWith = {{"H_PRF_CreateHandle", 2001}};
    EXPECT_EQ(Run(1), 2001);
    engine().failWith.clear();
    EXPECT_EQ(Run(1), ISPL_E_NOT_INITIALISED);
    // Finish has to succeed without a profile handle, otherwise there would be no way back to a
    // working library.
    EXPECT_EQ(ISPL_Finish(), 0);
    ASSERT_EQ(ISPL_Init(), 0);
    EXPECT_EQ(Run(1), 0);
}

TEST_F(SetupRun, AHandleThatCannotBeMadeAgainLeavesTheLibraryWithout) {
    // Changing to Scnrref deletes the present set-up handle first, so a failed creation leaves
    // none. The later run asks for no new handle and is refused all the same.
    engine().failWith = {{"H_SUP_CreateHandle", 2001}};
    EXPECT_EQ(Run(1, 1, nullptr, "in.prf"), 2001);
    engine().failWith.clear();
    EXPECT_EQ(Run(1), ISPL_E_NOT_INITIALISED);
}

TEST_F(SetupRun, EngineCodes423And708MeanSetUpOrRenderingFailedAndLeaveTheImage) {
    const auto before = image;
    struct Case {
        const char* entry;
        int engineCode, result;
    };
    // The same engine code gives a different result depending on the call that returned it. Codes
    // other than 423 and 708, such as 611 and 2011, are passed on unchanged.
    const Case cases[] = {
        {"H_SUP_AutoSetup", 423, ISPL_E_SETUP}, {"H_SUP_AutoSetup", 708, ISPL_E_SETUP},
        {"H_SUP_AutoSetup", 611, 611},          {"B_Rendering", 423, ISPL_E_RENDERING},
        {"B_Rendering", 708, ISPL_E_RENDERING}, {"B_Rendering", 2011, 2011}};
    for (const Case& c : cases) {
        engine().failWith = {{c.entry, c.engineCode}};
        EXPECT_EQ(Run(1), c.result) << c.entry << " " << c.engineCode;
        EXPECT_EQ(State().status, c.result);
        EXPECT_EQ(image, before);
    }
    // In the last three cases the set-up itself succeeded and the rendering failed. That is not
    // enough: a run counts as finished once its rendering has gone through too.
    EXPECT_EQ(ISPL_ManualSetup(image.data(), 0, 0, 0, param), ISPL_E_NO_SETUP)
        << "no run has finished";
}

TEST_F(SetupRun, AStatusOf1Becomes1011OnlyAtThePublicExports) {
    // One good run is needed first, or the manual calls below would stop at ISPL_E_NO_SETUP and
    // not reach the rendering.
    ASSERT_EQ(Run(1), 0);
    engine().failWith = {{"B_Rendering", 1}};
    EXPECT_EQ(Run(1), 1);
    // The two Proc exports hand the engine's 1 through as it is. The calls below wrap the same
    // work and translate it, and the stored status takes the translated value as well.
    EXPECT_EQ(ISPL_ManualSetupProc(image.data(), 0, param, nullptr), 1);
    EXPECT_EQ(ISPL_ManualSetup(image.data(), 0, 0, 0, param), ISPL_E_STATUS_ONE);
    EXPECT_EQ(State().status, ISPL_E_STATUS_ONE);
    EXPECT_EQ(ISPL_ImgSetupWithRedEye(1, 0, image.data(), analysis.data(), 0, nullptr, param,
                                      nullptr, nullptr, nullptr),
              ISPL_E_STATUS_ONE);
}

TEST_F(SetupRun, ManualSetUpNeedsAFinishedRunAndRendersWithTheNewSteps) {
    EXPECT_EQ(ISPL_ManualSetup(image.data(), 0, 0, 0, param), ISPL_E_NO_SETUP);
    ASSERT_EQ(Run(1), 0);
    engine().calls.clear();
    param.userStep = 3;
    engine().failingProfileKinds = {5};
    ASSERT_EQ(ISPL_ManualSetup(image.data(), 0, 0, 0, param), 0);
    Calls kinds = kProfileKinds;
    // Entry 9 is the data call of kind 5. Its size call at entry 8 stays in the list, because the
    // failure shows when the data are fetched.
    kinds.erase(kinds.begin() + 9);  // kind 5 cannot be exported: skipped
    // A manual run starts straight at the set-up: it analyses no picture and loads no presets,
    // since it builds on the blocks the last automatic run left behind.
    const Calls expected = concat(
        {{"H_SUP_ManualSetup Dsc"},
         kinds,
         {"B_Rendering Dsc /kit/Param 64x48 64x48", "H_IMG_ExportData", "H_IMG_DeleteHandle"}});
    EXPECT_EQ(engine().calls, expected);
    EXPECT_EQ(engine().renderedKinds, 5);
    // A user step of 3 counts 10 a step, as in the automatic run.
    EXPECT_EQ(engine().autoUserPrm.adjustValues[0], 30);
    EXPECT_EQ(engine().autoImagePrm.autoFlag, 1) << "kept from the set-up run";
    EXPECT_EQ(engine().renderedProfile, "/kit/Param/Profiles/Output/sRGB10_8.prf");
    param.toneKind = 3;
    EXPECT_EQ(ISPL_ManualSetup(image.data(), 0, 0, 0, param), ISPL_E_TONE_KIND);
}

// Adds a temporary directory for the picture files a test writes. Paths are returned as wide
// strings because the exports take them in that form.
class SetupExif : public SetupRun {
  protected:
    std::filesystem::path path() const { return m_root.path(); }
    std::wstring Write(const std::string& name, const Bytes& bytes) {
        const auto file = path() / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return file.wstring();
    }
    qel::test::TempStationRoot m_root;
};

TEST_F(SetupExif, ACustomRenderedFileSwitchesAutomaticSetUpOff) {
    const std::wstring file = Write("custom.jpg", ExifJpeg({1, {}, {}}));
    ASSERT_EQ(Run(1, 0, file.c_str()), 0);
    // autoSetup is 1 in the call, yet presets, output mode and autoFlag come out as they do for
    // Run(0): the file's mark overrules the caller.
    EXPECT_EQ(engine().Named("ST_").front(), "ST_ZyOffParameter Dsc");
    EXPECT_EQ(engine().autoOutputPrm.outputMode, 1);
    EXPECT_EQ(engine().autoImagePrm.autoFlag, 0);
    EXPECT_GT(engine().exifSize, 0) << "the Exif data still go into the set-up";
}

TEST_F(SetupExif, AFileWithoutExifDataGoesOnAndAMissingOneIsRefused) {
    const std::wstring plain =
        Write("plain.jpg", zopfmt::test::plainJpeg(zopfmt::test::photoPicture(16, 16)));
    ASSERT_EQ(Run(1, 0, plain.c_str()), 0);
    EXPECT_EQ(engine().Named("ST_").front(), "ST_DefaultParameter Dsc");
    EXPECT_EQ(engine().exifSize, 0);
    // This file has Exif data but leaves the first field unset, so having Exif data is not by
    // itself a reason to switch the automatic set-up off. The log was not cleared after the run
    // before, hence back().
    const std::wstring plainExif = Write("exif.jpg", ExifJpeg({{}, 1, {}}));
    ASSERT_EQ(Run(1, 0, plainExif.c_str()), 0);
    EXPECT_EQ(engine().Named("ST_").back(), "ST_DefaultParameter Dsc");
    engine().calls.clear();
    const std::wstring missing = (path() / "missing.jpg").wstring();
    // The same missing file gives two results: the plain run fails when it reads the Exif data,
    // while the combined run looks for its files beforehand and reports ISPL_E_NO_FILE.
    EXPECT_EQ(Run(1, 0, missing.c_str()), ISPL_E_EXIF_READ);
    EXPECT_TRUE(engine().calls.empty());
    EXPECT_EQ(ISPL_ImgSetupWithRedEye(1, 0, image.data(), analysis.data(), 0, missing.c_str(),
                                      param, nullptr, nullptr, nullptr),
              ISPL_E_NO_FILE);
}

TEST_F(SetupExif, TheCombinedRunChecksItsFilesFirstAndChainsRedEyeAndTheTable) {
    const auto before = image;
    // The table would be needed last, but its absence has to show before the set-up starts;
    // otherwise the caller would be left with a rendered image and an error.
    const std::wstring lut = (path() / "missing.dat").wstring();
    EXPECT_EQ(ISPL_ImgSetupWithRedEye(1, 1, image.data(), analysis.data(), 0, nullptr, param,
                                      nullptr, nullptr, lut.c_str()),
              ISPL_E_NO_FILE);
    EXPECT_EQ(image, before);
    EXPECT_TRUE(engine().calls.empty());
    const std::wstring input = (path() / "missing.prf").wstring();
    EXPECT_EQ(ISPL_ImgSetupWithRedEye(1, 1, image.data(), analysis.data(), 1, nullptr, param,
                                      nullptr, input.c_str(), nullptr),
              ISPL_E_NO_FILE);
    // With red eye: the set-up, then the automatic removal on the rendered image.
    IsplRedEyeResult out{-1, nullptr};
    ASSERT_EQ(ISPL_ImgSetupWithRedEye(1, 1, image.data(), analysis.data(), 0, nullptr, param, &out,
                                      nullptr, nullptr),
              0);
    EXPECT_EQ(FakeEyes().calls, (std::vector<std::string>{"MakeRemovalImage", "RemovalRedEye"}));
    // The fake has no faces to find, so 0 in place of the initial -1 proves that the result was
    // written.
    EXPECT_EQ(out.count, 0);
}

}  // namespace
}  // namespace setupflow::test
