// The set-up run over stand-ins of the set-up, profile and chain parts: geometry, class choice,
// the order of the steps and what the result holds.
#include "exif_auto_setup.h"

#include "qel/base/station_root.h"
#include "qorofile/qoro_tag.h"
#include "qorotool/qoro_exception.h"
#include "run_doubles.h"
#include "tagforge_frame.h"
#include "tagforge_test_support.h"

namespace tagforge::test {
namespace {

TEST(TagforgeGeometry, AnalysisCopyHasLongSide190ByUnsignedDivision) {
    // The short side is 190 * short / long with the fraction dropped: 190 * 1200 / 1800 = 126.67
    // gives 126, and 190 * 3000 / 4000 = 142.5 gives 142. For 16 x 4000 it is 0.76, so a width of
    // 0 is the expected answer.
    struct Case {
        uint32_t w, h, aw, ah;
    } cases[] = {{1200, 1800, 126, 190}, {1800, 1200, 190, 126}, {4000, 3000, 190, 142},
                 {500, 500, 190, 190},   {16, 4000, 0, 190},     {3001, 2000, 190, 126}};
    for (const auto& c : cases) {
        uint32_t aw, ah;
        AnalysisSize(c.w, c.h, &aw, &ah);
        EXPECT_EQ(aw, c.aw) << c.w << "x" << c.h;
        EXPECT_EQ(ah, c.ah) << c.w << "x" << c.h;
    }
}

TEST(TagforgeGeometry, CropChecksRunInOrderOnTheRotatedLimits) {
    // The limits are 300 x 200, swapped to 200 x 300 for rotations 1 and 3. 2011 stands for a side
    // under 16, 2012 for the horizontal limit and 2013 for the vertical one. In "y beyond before
    // width" both y 201 and width 400 are too large, so 2013 shows that y is tested first. In the
    // wrap case 0xFFFFFFF0 + 16 is 0 in 32 bits, so the sum alone would look valid.
    struct Case {
        const char* name;
        uint32_t rotation;
        CropRect crop;
        int expected;
    } cases[] = {
        {"width 15", 0, {0, 0, 15, 100}, 2011},
        {"height 15", 0, {0, 0, 100, 15}, 2011},
        {"whole image", 0, {0, 0, 300, 200}, 0},
        {"x beyond", 0, {301, 0, 16, 16}, 2012},
        {"y beyond before width", 0, {0, 201, 400, 16}, 2013},
        {"width beyond", 0, {0, 0, 301, 16}, 2012},
        {"x + width beyond", 0, {200, 0, 101, 16}, 2012},
        {"y + height beyond", 0, {0, 100, 16, 101}, 2013},
        {"x + width wraps in 32 bits", 0, {0xFFFFFFF0u, 0, 16, 16}, 2012},
        {"rotation 1 takes (height, width)", 1, {0, 0, 200, 300}, 0},
        {"rotation 1 refuses the unrotated width", 1, {0, 0, 300, 200}, 2012},
        {"rotation 3 likewise", 3, {0, 0, 16, 201}, 0},
        {"rotation 2 keeps (width, height)", 2, {0, 0, 300, 200}, 0},
    };
    for (const auto& c : cases) {
        int rc = 0;
        try {
            CheckCropRect(300, 200, c.rotation, &c.crop);
        } catch (const qoro::CQoroException& e) {
            rc = e.GetCode();
        }
        EXPECT_EQ(rc, c.expected) << c.name;
    }
    // A null crop means the whole picture and passes.
    EXPECT_NO_THROW(CheckCropRect(300, 200, 0, nullptr));
}

TEST(TagforgeGeometry, CropInTheRotatedFrameMapsToTheSource) {
    const CropRect crop{100, 200, 800, 1200};
    // For a quarter turn the crop's width and height swap, and one offset is measured from the far
    // edge. Rotation 1: x = 3200 - 200 - 1200 = 1800, y = 100. Rotation 2: x = 3200 - 100 - 800 =
    // 2300, y = 2400 - 200 - 1200 = 1000. Rotation 3: x = 200, y = 2400 - 100 - 800 = 1500.
    struct Case {
        uint32_t rotation;
        SourceRect expected;
    } cases[] = {{0, {100, 200, 800, 1200}},
                 {1, {1800, 100, 1200, 800}},
                 {2, {2300, 1000, 800, 1200}},
                 {3, {200, 1500, 1200, 800}}};
    for (const auto& c : cases) {
        const SourceRect s = MapCropToSource(3200, 2400, c.rotation, &crop);
        EXPECT_EQ(s.x, c.expected.x) << c.rotation;
        EXPECT_EQ(s.y, c.expected.y) << c.rotation;
        EXPECT_EQ(s.width, c.expected.width) << c.rotation;
        EXPECT_EQ(s.height, c.expected.height) << c.rotation;
    }
    // Without a crop the result is the source's own size, not swapped even for rotation 1.
    const SourceRect whole = MapCropToSource(3200, 2400, 1, nullptr);
    EXPECT_EQ(whole.width, 3200u);
    EXPECT_EQ(whole.height, 2400u);
}

TEST(TagforgeGeometry, OutputSizeIsTakenInSourceOrientationWithTheFillScale) {
    const SourceRect source{0, 0, 800, 1200};
    const OutputSize out{600, 400};
    uint32_t dims[2];
    double m;
    // Rotation 1 swaps the requested 600 x 400 to 400 x 600 before comparing: 400 / 800 and 600 /
    // 1200 are both 0.5. The larger ratio is taken, so the picture fills the output on both sides.
    CalcOutputScale(1, &out, source, dims, &m);
    EXPECT_EQ(dims[0], 400u);
    EXPECT_EQ(dims[1], 600u);
    EXPECT_DOUBLE_EQ(m, 0.5);
    CalcOutputScale(0, &out, source, dims, &m);
    EXPECT_EQ(dims[0], 600u);
    EXPECT_DOUBLE_EQ(m, 0.75);  // max(600 / 800, 400 / 1200)
    CalcOutputScale(2, nullptr, source, dims, &m);
    EXPECT_EQ(dims[0], 800u);
    EXPECT_EQ(dims[1], 1200u);
    EXPECT_DOUBLE_EQ(m, 1.0);
    // 600 * 400 * 3 = 720000 bytes of samples; the other two kinds add a header of 40 or 32 bytes.
    // A row of 1800 bytes is already a multiple of four, so the DIB needs no row padding here.
    EXPECT_EQ(OutputBufferSize(kOutputRaw, 600, 400), 720000u);
    EXPECT_EQ(OutputBufferSize(kOutputDib, 600, 400), 720040u);
    EXPECT_EQ(OutputBufferSize(kOutputBrix, 600, 400), 720032u);
}

// One run over the stand-ins, the journal cleared first.
class TagforgeRun : public ::testing::Test {
  protected:
    // The journal is shared by the tests. SetUp runs after the fixture's members are built, so
    // entries made during their construction are dropped as well.
    void SetUp() override { Journal() = RunJournal{}; }
    void TearDown() override {
        if (out) ZyLUDR_H_DeleteHandle(&out);
    }

    int RunRaw(uint32_t w, uint32_t h, int kind = 1, uint32_t rotation = 0,
               const CropRect* crop = nullptr, const OutputSize* outSize = nullptr) {
        // Kept in a member so that a test can compare the output with the input after the run.
        rgb = TestRgb(w, h);
        const uint32_t size[2] = {w, h};
        // Lets one test run several times. The export also clears out, so a null out after a
        // failed run is not a leftover of the run before.
        if (out) ZyLUDR_H_DeleteHandle(&out);
        const RunArgs args{"C:\\Param", rotation, crop, outSize, kind, "sRGB10_8.prf", &flags};
        return RunAutoSetupRawAnyKind(rgb.data(), size, args, tag.h->tag, &out);
    }
    int Index(const std::string& prefix) const { return Journal().IndexOf(prefix); }
    // A negative index means that no entry was found.
    bool Has(const std::string& prefix) const { return Index(prefix) >= 0; }

    // Declared first and so destroyed last, after the tag.
    JournalRunServices services;
    TagHandle tag;
    AutoSetupFlags flags = DefaultFlags();
    std::vector<uint8_t> rgb;
    ZyQORO_H_IMG* out = nullptr;
};

TEST_F(TagforgeRun, CameraPhotoRunsTheStepsInOrder) {
    // Both values differ from the 10 and 1 that ZyLUDR_ST_InitFlags sets.
    flags.sharpnessLevel = 13;
    flags.setupMode = 2;
    ASSERT_EQ(RunRaw(64, 48), 0);
    const std::string folder = qel::nativePath("C:\\Param").string();
    // The analysis copy of the 64 x 48 picture is 190 x 142 (190 * 48 / 64 = 142.5), so small
    // pictures are enlarged for it, while the structure profile is asked for the real 64 x 48.
    const std::vector<std::string> order = {
        "setup.NewSetupFactory Dsc",
        "factory.CreateSetup " + folder + " 0",
        "factory.CreateStruct " + folder,
        "factory.CreateDeviceHub " + folder,
        "factory.CreateCondition",
        "factory.CreateImagePrm",
        "factory.CreateUserPrm",
        "db.New " + folder,
        "db.GetInputProfile EXIF Dsc 0x120 HubClass,7,ExTest12",
        "profile.Load " + folder + "/Profiles/Output/sRGB10_8.prf",
        "condition.SetOutputParam 1 3 0 0 0 0 1",
        "condition.SetModeValues 1 1 0 0",
        "image.SetExifInfo EXIF",
        "image.SetImageSize 190x142",
        "controller.SetImage 0 pixels",
        "controller.GetProfile 0",
        "controller.ChangeImage 0",
        "hub.ApplyUserPrm",
        "controller.GetFeatureData 0",
        "struct.GetProfile 10000 2835 11811 image 64x48 0x0",
        "chain.New Dsc " + folder,
        "chain.SetProfile INPUT_PROFILE",
        "chain.SetProfile SETUP_PROFILE",
        "chain.SetProfile PRERFERENCE_PROFILE",
        "chain.SetProfile STRUCT_PROFILE",
        "chain.SetProfile OUTPUT_PROFILE",
        "chain.SetMode 1 100",
        "chain.AddEngine CQoroEngineReader",
        "chain.Assemble EXIF 1",
        "chain.AddEngine CQoroEngineWriter",
        "chain.Run",
        "chain.destroyed",
    };
    // Starting at -1 makes a missing first step fail too. Each step must come strictly after the
    // last one found; other entries may lie between them. A missing step leaves last alone, so the
    // following steps are still checked.
    int last = -1;
    for (const auto& step : order) {
        const int at = Index(step);
        EXPECT_GT(at, last) << step;
        if (at >= 0) last = at;
    }
    EXPECT_FALSE(Has("chain.AddProfile"));
    // Released in reverse order of creation: the controller before its factory.
    EXPECT_LT(Index("controller.destroyed"), Index("factory.destroyed"));
    // Output = input: the stand-in chain holds no colour engines.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->byteSize, rgb.size());
    EXPECT_EQ(std::vector<uint8_t>(out->pixels, out->pixels + out->byteSize), rgb);
    EXPECT_EQ(out->info->GetType(), 0x120u);
    // The tag must reach the result's description, not only the set-up steps.
    EXPECT_TRUE(qoro::QoroTagIsKind(out->info->m_attribute, "EXIF"));
    EXPECT_EQ(out->marked, 1);
    EXPECT_EQ(out->ownsBuffer, 1);
}

TEST_F(TagforgeRun, PortraitAnalysisCopyIsTurnedToLandscape) {
    // 190 * 120 / 180 = 126.67, cut to 126.
    ASSERT_EQ(RunRaw(120, 180), 0);
    // 126 x 190 before the turn.
    EXPECT_TRUE(Has("image.SetImageSize 190x126"));
}

TEST_F(TagforgeRun, RotatedOutputSizeRendersInSourceOrientation) {
    const OutputSize size{600, 400};
    ASSERT_EQ(RunRaw(80, 120, kOutputRaw, 1, nullptr, &size), 0);
    // The chain renders before the turn, so it gets 400 x 600. The scale is 400 / 80 = 600 / 120 =
    // 5, passed as 50000 where a scale of 1 is 10000. The rotate engine, added after Assemble,
    // then gives 600 x 400.
    EXPECT_TRUE(Has("chain.SetOutputSize 400x600 50000"));
    EXPECT_LT(Index("chain.Assemble"), Index("chain.AddEngine CQoroEngineRotate"));
    EXPECT_EQ(out->info->m_width, 600);
    EXPECT_EQ(out->info->m_height, 400);
    EXPECT_EQ(out->byteSize, 720000u);
    ASSERT_EQ(RunRaw(80, 120, kOutputDib, 1, nullptr, &size), 0);
    EXPECT_EQ(out->byteSize, 720040u);
    EXPECT_EQ(out->info->GetType(), 0x1200220u);
    // The DIB starts with its 40-byte header: header size, width and height are the first three
    // 32-bit fields. memcpy reads them without relying on the buffer's alignment.
    int32_t header[3];
    std::memcpy(header, out->pixels, sizeof header);
    EXPECT_EQ(header[0], 40);
    EXPECT_EQ(header[1], 600);
    EXPECT_EQ(header[2], 400);
}

TEST_F(TagforgeRun, CropCutsInTheChainAndGivesTheCropSize) {
    // In the 100 x 80 source this crop is x = 100 - 20 - 30 = 50, y = 10, 30 wide and 40 high. The
    // resize engine makes the cut, so no output size is set on the chain.
    const CropRect crop{10, 20, 40, 30};
    ASSERT_EQ(RunRaw(100, 80, kOutputRaw, 1, &crop), 0);
    EXPECT_LT(Index("chain.AddEngine CQoroEngineResize"), Index("chain.Assemble"));
    EXPECT_FALSE(Has("chain.SetOutputSize"));
    // The source crop is 30 x 40; turned back it is the crop's 40 x 30.
    EXPECT_EQ(out->info->m_width, 40);
    EXPECT_EQ(out->info->m_height, 30);
    const CropRect narrow{0, 0, 15, 40};
    EXPECT_EQ(RunRaw(100, 80, kOutputRaw, 0, &narrow), 2011);
    // RunRaw freed the first result beforehand, so null here comes from the refused run.
    EXPECT_EQ(out, nullptr);
}

TEST_F(TagforgeRun, CustomRenderedPictureTakesTheSrgbClassWithDirectStructureEngines) {
    // 41985 is the Exif CustomRendered tag, and 1 means a custom process. Level correction is
    // switched on to show that this class ignores it.
    tag.SetShort(41985, 1);
    flags.levelCorrection = 1;
    ASSERT_EQ(RunRaw(64, 48, kOutputRaw, 2), 0);
    EXPECT_TRUE(Has("setup.NewSetupFactory Srgb"));
    EXPECT_TRUE(Has("chain.SetMode 1 0"));
    EXPECT_LT(Index("chain.AddEngine CQoroEngineRotate"), Index("chain.AddProfile"));
    EXPECT_LT(Index("chain.AddProfile"), Index("chain.AddEngine CQoroEngineWriter"));
    EXPECT_FALSE(Has("chain.AddEngine CQoroEngineLevelAutoCorrect"));
    EXPECT_EQ(out->marked, 1);
}

TEST_F(TagforgeRun, MakerProcessedPictureKeepsTheAssemblersSharpening) {
    // 37500 is the Exif MakerNote tag and 7 the undefined type; the count of 4 includes the
    // terminating zero. CustomRendered is set as well, so the maker note alone accounts for the
    // difference from the test above: second mode value 100 and no added profile.
    const char note[] = "DSC";
    ASSERT_EQ(ZyLUDR_T_SetExififdTag(tag.h, 37500, 7, 4, note), 0);
    tag.SetShort(41985, 1);
    ASSERT_EQ(RunRaw(64, 48), 0);
    EXPECT_TRUE(Has("setup.NewSetupFactory Srgb"));
    EXPECT_TRUE(Has("chain.SetMode 1 100"));
    EXPECT_FALSE(Has("chain.AddProfile"));
}

TEST_F(TagforgeRun, AutoSetupOffForcesSrgbWithoutLevelCorrection) {
    // The tag has no CustomRendered entry here, so the sRGB class comes from the flag alone.
    // marked is 0 as well, unlike in the runs with the set-up on.
    flags.autoSetup = 0;
    flags.levelCorrection = 1;
    ASSERT_EQ(RunRaw(64, 48), 0);
    EXPECT_TRUE(Has("setup.NewSetupFactory Srgb"));
    EXPECT_TRUE(Has("chain.SetMode 1 0"));
    EXPECT_TRUE(Has("chain.AddProfile"));
    EXPECT_FALSE(Has("chain.AddEngine CQoroEngineLevelAutoCorrect"));
    EXPECT_EQ(out->marked, 0);
}

TEST_F(TagforgeRun, LevelCorrectionFollowsTheReaderForCameraPhotos) {
    flags.levelCorrection = 1;
    ASSERT_EQ(RunRaw(64, 48), 0);
    // Directly behind the reader, the correction builds its histogram from the input levels before
    // another engine has changed them.
    EXPECT_EQ(Index("chain.AddEngine CQoroEngineLevelAutoCorrect"),
              Index("chain.AddEngine CQoroEngineReader") + 1);
    ASSERT_GE(Journal().chainEngines.size(), 2u);
    EXPECT_EQ(Journal().chainEngines[1], "CQoroEngineLevelAutoCorrect");
}

TEST_F(TagforgeRun, FailuresReleaseEverythingAndLeaveNoOutput) {
    // The result 1 is the code LoadProfile gives for a profile that cannot be opened. By then the
    // factory and the controller exist, and both must still be released.
    services.missingOutputProfile = true;
    EXPECT_EQ(RunRaw(64, 48), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Has("controller.destroyed"));
    EXPECT_TRUE(Has("factory.destroyed"));
    services.missingOutputProfile = false;

    // Without the reset, the destroyed entries of the first run could satisfy the checks below.
    // The hook is part of the journal, so it has to be set after this.
    Journal() = RunJournal{};
    Journal().hook = [](const std::string& call) {
        if (call == "chain.Run") qoro::ThrowQoroError(613);
    };
    EXPECT_EQ(RunRaw(64, 48), 613);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Has("chain.destroyed"));
    // Only the hook changes from here on, as the last two runs check just the result: 2001 for a
    // failed allocation, and 9999 for a thrown type that is not an exception class.
    Journal().hook = [](const std::string& call) {
        if (call == "controller.GetFeatureData 0") throw std::bad_alloc();
    };
    EXPECT_EQ(RunRaw(64, 48), 2001);
    Journal().hook = [](const std::string& call) {
        if (call == "hub.ApplyUserPrm") throw 5;
    };
    EXPECT_EQ(RunRaw(64, 48), 9999);
    Journal().hook = nullptr;
}

TEST_F(TagforgeRun, RunItselfDeliversJpegAndRawFrames) {
    ASSERT_EQ(RunRaw(64, 48, kOutputJpeg), 0);
    // byteSize is the size of the raw frame, 9216 bytes, and not the length of the JPEG stream.
    // The stream opens with the start marker FF D8 and goes straight to a quantization table, FF
    // DB.
    EXPECT_EQ(out->byteSize, 64u * 48 * 3);
    EXPECT_EQ(out->pixels[0], 0xFF);
    EXPECT_EQ(out->pixels[1], 0xD8);
    EXPECT_EQ(out->pixels[2], 0xFF);
    EXPECT_EQ(out->pixels[3], 0xDB);  // no APP segment
    EXPECT_EQ(out->info->GetType(), 0x120u);
    ASSERT_EQ(RunRaw(64, 48, kOutputBrix), 0);
    // 9216 bytes of samples behind a 32-byte header that begins with "DR"; the samples themselves
    // are unchanged.
    EXPECT_EQ(out->byteSize, 64u * 48 * 3 + 32);
    EXPECT_EQ(std::memcmp(out->pixels, "DR", 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(out->pixels + 32, out->pixels + out->byteSize), rgb);
}

TEST_F(TagforgeRun, RunItselfRefusesUnknownInputAndOutputKinds) {
    rgb = TestRgb(32, 32);
    auto info = std::make_unique<qoro::CQoroImageInfo>();
    info->m_width = info->m_height = 32;
    info->SetType(0x420);  // a three-channel layout neither RGB nor Y Cb Cr
    // The record only borrows: info belongs to the unique_ptr and the pixels to the vector, hence
    // ownsBuffer 0. It must not be passed to ReleaseImageHandle, which would delete info.
    ZyQORO_H_IMG input{kImageHandleMagic, info.get(), rgb.data(), uint32_t(rgb.size()), 1, 0};
    ZyQORO_H_IMG output{kImageHandleMagic, nullptr, nullptr, 0, 0, 1};
    const RunArgs args{"p", 0, nullptr, nullptr, kOutputRaw, "o.prf", &flags};
    // RunExifAutoSetup is called directly, without an export's guard, so its refusals arrive as
    // exceptions and are turned into codes here.
    auto codeOf = [&](int inputKind, const RunArgs& a) {
        try {
            RunExifAutoSetup(&input, a, inputKind, &output);
        } catch (const qoro::CQoroException& e) {
            return e.GetCode();
        }
        return 0;
    };
    EXPECT_EQ(codeOf(kInputRaw, args), 2017);
    // The type is still the refused 0x420, so getting 2016 and not 2017 shows that the input kind
    // is judged first.
    EXPECT_EQ(codeOf(7, args), 2016);
    RunArgs badKind = args;
    badKind.outKind = 6;
    // A valid input type again, so the output kind is the only thing left to refuse.
    info->SetType(0x120);
    EXPECT_EQ(codeOf(kInputRaw, badKind), 2009);
    // The record is on the stack, so it is emptied and not deleted.
    tagforge::ReleaseImageHandle(&output);
}

}  // namespace
}  // namespace tagforge::test
