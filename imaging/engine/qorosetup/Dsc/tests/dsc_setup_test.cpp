/*
 * Drives CDscSetup over a scratch class folder, with the device sources and the analysis and tone
 * drivers replaced by fakes, so the checks bear on the set-up's own work. Construction reads the
 * parameter files; SetImage corrects the pixels by the model profile, hands them to the fake
 * analysis, scales the resulting curves and runs the tone step. The frame record it leaves then
 * feeds GetProfile, ChangeImage, GetFeatureData, ExportState and DumpSetup, so the tests call
 * SetImage before them and expect 604 or 644 where they do not. Failures are compared by numeric
 * error code.
 */
#include "Dsc/dsc_setup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "Controller/setup_condition.h"
#include "Controller/tests/setup_test_util.h"
#include "Dsc/tests/dsc_test_kit.h"
#include "qorofile/qoro_tag.h"
#include "qorosetup/qoro_setup_struct.h"

namespace qoro::test {
namespace {

// A tag object of another kind than "EXIF".
class CTiffKindTag : public CQoroImageTag {
  public:
    // Camera data is read only from objects of kind "EXIF", so this answer makes the object count
    // as having none.
    const char* GetKind() const override { return "TIFF"; }
    CQoroImageTag* Clone() const override { return new CTiffKindTag; }
};

// A camera class folder with the kit's data, a class-wide profile (entry v -> v / 2) and fake
// sources and drivers.
class DscSetupTest : public ::testing::Test {
  protected:
    // The profile is registered under the class-wide key, so a look-up reaches it only after the
    // more specific keys have missed. Its halving of the codes shows in the pixels whether the
    // correction ran.
    void SetUp() override {
        WriteDscClassFolder(folder);
        WriteTableProfile(folder.File("classwide.prf"), [](int v) { return v / 2; });
        sources->profiles[kClassWideKey] = folder.File("classwide.prf");
    }

    // The constructor reads the folder's parameter files, so a test that alters one must do so
    // before this call. The model profile is opened by SetImage and can still be rewritten
    // afterwards.
    std::unique_ptr<CDscSetup> Make() {
        return std::make_unique<CDscSetup>(folder.Path().c_str(), 0);
    }

    // A 4 x 2 picture of code 1000 + the sample index.
    void SetPicture(CSetupImagePrmImp& image, uint32_t width = 4, uint32_t height = 2) {
        // Only the size goes into image; the samples stay in the fixture and are passed to
        // SetImage separately. The default picture has 4 * 2 * 3 = 24 samples, 1000 to 1023, no
        // two alike, so a misplaced one shows.
        image.SetImageSize(int32_t(width), int32_t(height));
        pixels.resize(std::size_t(width) * height * 3);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t(1000 + i);
    }

    // Sets the fake analysis to write shifts into c0 (density dr, balance per channel).
    void AnalysisShifts(double dr, double gr, double gg, double gb) {
        // With p[1] at 1 a curve is the identity plus its constant p[0], which is the shift.
        // Density takes one shift for the three channels; the gray balance takes one per channel,
        // so mixed-up channels can be told apart.
        for (int c = 0; c < 3; ++c) {
            for (auto* set : {&drivers->curves.density, &drivers->curves.grayBalance}) {
                (*set)[c] = CompactCurve{};
                (*set)[c].type = 1;
                (*set)[c].p[1] = 1.0;
            }
            drivers->curves.density[c].p[0] = dr;
        }
        drivers->curves.grayBalance[0].p[0] = gr;
        drivers->curves.grayBalance[1].p[0] = gg;
        drivers->curves.grayBalance[2].p[0] = gb;
    }

    // Both tone sources used, the contrast a coefficient identity.
    void ToneOn() {
        for (auto& channel : drivers->tone.contrast) {
            channel.type = 1;
            channel.p[1] = 1.0;
        }
        // The first set gets distinct values that the profile test looks for field by field. The
        // mode byte 0xFC is 252 unsigned, and 252 - 256 = -4 when read as signed.
        drivers->tone.lumivex.enabled = 1;
        drivers->tone.lumivex.mode = 0xFC;  // -4 as a signed byte
        drivers->tone.lumivex.weight[1] = 0.5;
        drivers->tone.lumivex.shift = -12;
        drivers->tone.lumivex.curves[1].table[10] = 33;
        drivers->tone.lumivex2.enabled = 1;
    }

    ScopedFolder folder;
    InstalledFakeSources sources;
    InstalledFakeDrivers drivers;
    std::vector<uint16_t> pixels;
};

// The contents sit at the borders of what is accepted. Dkeyshift.dat needs 6 bytes, so 5 fail and
// 7 pass. The table in lutw12.dat takes 4096 two-byte entries, 8192 bytes, so 8191 fail. The text
// "1 2 0.5 3 1.0" announces two table values and supplies one. The counts 1048576 * 1048576 make
// 2^40, which wraps to 0 in 32 bits, so the refusal must not rest on a 32-bit product.
TEST(DscParamFiles, ConstructionReadsEachFileWholeAndNamesTheOneThatFails) {
    InstalledFakeSources sources;
    struct Case {
        const char* name;
        const char* file;
        std::string contents;  // empty: the file is removed
        int code;
        int subCode;
    } cases[] = {
        {"key shifts missing", "Dkeyshift.dat", "", 1, 0},
        {"key shifts of 5 bytes", "Dkeyshift.dat", std::string(5, '\0'), 11, 0},
        {"key shifts of 7 bytes are taken", "Dkeyshift.dat", std::string(7, '\0'), 0, 0},
        {"lutw one byte short", "lutw12.dat", std::string(8191, '\0'), 11, 0},
        {"a one-point curve", "tung-cnf.txt", "1\n0 0\n", 11, 1001},
        {"a model one table value short", "suns-bst.txt", "1 2 0.5 3 1.0", 11, 3},
        {"a negative term count", "tung-bst.txt", "-1 1", 11, 3},
        {"counts whose product is huge", "tung-bst.txt", "1048576 1048576", 11, 3},
        {"a feature index no scene has", "tung-bst.txt", "1 1 0.5 0 1.0", 11, 3},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case keeps one bad file from spoiling the next case, since the
        // constructor stops with an error at a file it cannot use.
        ScopedFolder folder;
        WriteDscClassFolder(folder);
        if (c.contents.empty())
            std::filesystem::remove(folder.File(c.file));
        else
            WriteFileBytes(folder.File(c.file), c.contents);
        auto raised = RaisedBy([&] { CDscSetup(folder.Path().c_str(), 0); });
        if (c.code == 0) {
            EXPECT_FALSE(raised) << c.name;
            continue;
        }
        ASSERT_TRUE(raised) << c.name;
        // Short or malformed contents share code 11; the sub-code tells a bad curve (1001) from a
        // bad model (3), and is 0 for the binary files.
        EXPECT_EQ(raised->code, c.code) << c.name;
        EXPECT_EQ(raised->subCode, c.subCode) << c.name;
        EXPECT_EQ(raised->message, folder.File(c.file)) << c.name;
    }
}

TEST_F(DscSetupTest, TheSelectorIsBuiltOverTheClassFolderAndOnlyTheFirstSixKeyShiftBytesCount) {
    // The bytes form little-endian 16-bit shifts: bytes 0 and 1 give 5, bytes 2 and 3 (FD FF) give
    // -3, bytes 4 and 5 give 0. The 9 in byte 6 lies past the part that is read and must not
    // disturb the three shifts.
    std::string shifts(7, '\0');
    shifts[0] = 5;
    shifts[2] = -3;
    shifts[3] = -1;
    shifts[6] = 9;
    WriteFileBytes(folder.File("Dkeyshift.dat"), shifts);
    auto setup = Make();
    EXPECT_EQ(sources->classFolder, folder.Path().string());
    EXPECT_EQ(sources->tablePath, folder.File("DscMdl.idx"));
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    ASSERT_EQ(setup->SetImage(0, pixels.data(), &condition, &image), 0);
    EXPECT_EQ(drivers->keyShift[0], 5);
    EXPECT_EQ(drivers->keyShift[1], -3);
    EXPECT_EQ(drivers->keyShift[2], 0);
}

TEST_F(DscSetupTest, WithoutExifTheClassWideProfileIsAppliedAndWithoutOneSetImageFails) {
    auto setup = Make();
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    ASSERT_EQ(setup->SetImage(0, pixels.data(), &condition, &image), 0);
    ASSERT_EQ(drivers->analysedPixels.size(), pixels.size());
    // Sample 1, for example, must reach the analysis as 1001 / 2 = 500. Comparing with the
    // caller's buffer after the call also shows that SetImage corrected a copy: halved in place,
    // the buffer would make the expected value 250.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_EQ(drivers->analysedPixels[i], pixels[i] / 2) << i;
    EXPECT_EQ(setup->Frame(0)->exif.hasMake, 0);
    EXPECT_EQ(setup->Frame(0)->modelProfilePath, folder.File("classwide.prf"));

    struct Case {
        const char* name;
        std::function<void()> prepare;
    } refused[] = {
        {"no profile for the class", [&] { sources->profiles.clear(); }},
        {"two tables",
         [&] {
             WriteTableProfile(
                 folder.File("classwide.prf"), [](int v) { return v; }, "MODEL_DEPEND", 0x124,
                 0x124, 2);
         }},
        {"a 10-bit table",
         [&] {
             WriteTableProfile(
                 folder.File("classwide.prf"), [](int v) { return v; }, "MODEL_DEPEND", 0x124,
                 0x122);
         }},
        {"a file that is not a profile",
         [&] { WriteFileBytes(folder.File("classwide.prf"), "x"); }},
    };
    for (const auto& c : refused) {
        c.prepare();
        EXPECT_EQ(CodeRaisedBy([&] { setup->SetImage(0, pixels.data(), &condition, &image); }), 643)
            << c.name;
    }
    // No usable profile is left at this point, so a valid size would raise 643; getting 632 shows
    // that the size is checked first.
    image.SetImageSize(0, 2);
    EXPECT_EQ(CodeRaisedBy([&] { setup->SetImage(0, pixels.data(), &condition, &image); }), 632);
}

TEST_F(DscSetupTest, ExifValuesAreTakenOnlyWithTheirExactTypes) {
    // The second argument is the Exif type: 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED, 10
    // SRATIONAL. A value of the wrong type counts as absent and is not converted, so Model,
    // FNumber and Flash below leave their flags at 0. The pixel dimensions are accepted both ways,
    // here the width as SHORT and the height as LONG.
    CQoroExifTag exif;
    exif.SetMainTag(271, 2, 6, "Maker");
    exif.SetMainTag(272, 7, 6, "Model");  // UNDEFINED, not ASCII
    // The field keeps 255 characters and a terminator, so this text is cut. The tag's count
    // includes the terminator, hence size + 1.
    const std::string longDate(300, 'D');
    exif.SetExifTag(36867, 2, uint32_t(longDate.size() + 1), longDate.c_str());
    const uint16_t iso = 200;
    exif.SetExifTag(34855, 3, 1, &iso);
    const uint32_t exposure[2] = {1, 125};
    exif.SetExifTag(33434, 5, 1, exposure);
    const int32_t shutter[2] = {-7, 3};
    exif.SetExifTag(37377, 10, 1, shutter);
    const uint32_t fnumberAsSigned[2] = {28, 10};
    exif.SetExifTag(33437, 10, 1, fnumberAsSigned);  // SRATIONAL where RATIONAL is wanted
    const uint16_t width = 640;
    exif.SetExifTag(40962, 3, 1, &width);
    const uint32_t height = 480;
    exif.SetExifTag(40963, 4, 1, &height);
    const uint32_t flashAsLong = 1;
    exif.SetExifTag(37385, 4, 1, &flashAsLong);

    DscExifInfo info;
    // The fill exposes bytes that ReadDscExifInfo leaves unwritten: absent values and the padding
    // checked at the end must come out as 0, not 0x5A.
    std::memset(&info, 0x5A, sizeof info);
    ReadDscExifInfo(exif, &info);
    EXPECT_EQ(info.hasMake, 1);
    EXPECT_STREQ(info.make, "Maker");
    EXPECT_EQ(info.hasModel, 0);
    EXPECT_EQ(info.model[0], '\0');
    EXPECT_EQ(info.hasDateTimeOriginal, 1);
    EXPECT_EQ(std::string(info.dateTimeOriginal), longDate.substr(0, 255));
    EXPECT_EQ(info.hasIsoSpeedRatings, 1);
    EXPECT_EQ(info.isoSpeedRatings, 200);
    EXPECT_EQ(info.hasExposureTime, 1);
    EXPECT_EQ(info.exposureTime.denominator, 125u);
    EXPECT_EQ(info.hasShutterSpeedValue, 1);
    EXPECT_EQ(info.shutterSpeedValue.numerator, -7);
    EXPECT_EQ(info.hasFNumber, 0);
    EXPECT_EQ(info.hasPixelXDimension, 1);
    EXPECT_EQ(info.pixelXDimension, 640u);
    EXPECT_EQ(info.hasPixelYDimension, 1);
    EXPECT_EQ(info.pixelYDimension, 480u);
    EXPECT_EQ(info.hasFlash, 0);
    EXPECT_EQ(info.pad0[0] | info.pad4[1], 0);
}

TEST_F(DscSetupTest, ATagOfAnotherKindIsNotReadButTheSelectorStillLooks) {
    auto setup = Make();
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    CTiffKindTag tiff;
    image.SetExifInfo(&tiff);
    ASSERT_EQ(setup->SetImage(0, pixels.data(), &condition, &image), 0);
    EXPECT_EQ(setup->Frame(0)->exif.hasMake, 0);
    // Without Make and Model the look-up still runs through its levels and stops at the class-wide
    // key, the one that has a profile.
    EXPECT_EQ(sources->keysAsked.back(), kClassWideKey);
}

TEST_F(DscSetupTest, StrengthsScaleTheShiftsAndTheToneStepGetsNeutralAdjustmentsAndTheModes) {
    auto setup = Make();
    AnalysisShifts(-51.2, 10.0, 20.0, -30.0);
    CSetupImagePrmImp image;
    SetPicture(image);
    // Both rates are percentages: rate1 scales the gray balance and rate2 the density. In the last
    // case 10.0 at 50 gives 5.0 and -51.2 at 25 gives -12.8. That product is written out because
    // the comparison is exact and must round the same way as the code.
    struct Case {
        int16_t rate1;
        int16_t rate2;
        double density;
        double balance0;
    } cases[] = {{100, 100, -51.2, 10.0}, {0, 0, 0.0, 0.0}, {50, 25, -51.2 * (25 / 100.0), 5.0}};
    for (const auto& c : cases) {
        CSetupConditionImp condition;
        condition.SetAutoRate1(c.rate1);
        condition.SetAutoRate2(c.rate2);
        condition.SetModeValues(1, 2, 3, 4);
        ASSERT_EQ(setup->SetImage(0, pixels.data(), &condition, &image), 0);
        const DscFrameRecord& r = *setup->Frame(0);
        // The strengths act on a second set of curves; the analysed ones stay as they came, so
        // scaling does not build up. Only the constant term is scaled, and the slope p[1] remains
        // 1 even at strength 0.
        EXPECT_EQ(r.curves.density[0].p[0], -51.2);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(r.scaledCurves.density[ch].p[0], c.density) << c.rate2;
            EXPECT_EQ(r.scaledCurves.density[ch].p[1], 1.0);
        }
        EXPECT_EQ(r.scaledCurves.grayBalance[0].p[0], c.balance0) << c.rate1;
        EXPECT_EQ(drivers->lastScaled.density[1].p[0], c.density);
    }
    // No adjust values were set, so the tone step gets type 0 identity curves; a nonzero adjust
    // value turns the type into 1, as the ChangeImage test shows.
    for (const auto& channel : drivers->lastAdjustments) {
        EXPECT_EQ(channel.type, 0);
        EXPECT_EQ(channel.p[0], 0.0);
        EXPECT_EQ(channel.p[1], 1.0);
    }
    // The four mode values differ, so a wrong order shows: value2 receives the fourth one, not the
    // second.
    EXPECT_EQ(drivers->lastMode.modeSwitch, 1);
    EXPECT_EQ(drivers->lastMode.mode, 2);
    EXPECT_EQ(drivers->lastMode.value2, 4);
}

TEST_F(DscSetupTest, TheProfileHoldsTheSevenParametersInOrderAndRefusesAFullProfile) {
    auto setup = Make();
    AnalysisShifts(-51.2, 10.0, 20.0, -30.0);
    ToneOn();
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    setup->SetImage(0, pixels.data(), &condition, &image);
    CQoroProfile profile;
    ASSERT_EQ(setup->GetProfile(0, &profile), 0);
    const char* names[] = {"MODEL_DEPEND", "GRAY_BALANCE",   "DENSITY",        "DCMY",
                           "CONTRAST",     "HYBRID_LUMIVEX", "HYBRID_LUMIVEX2"};
    // Without adjust values DCMY has nothing to do and is written NOP, but it keeps its place, so
    // the positions of the later parameters do not move.
    const bool nop[] = {false, false, false, true, false, false, false};
    ASSERT_EQ(profile.GetCount(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_STREQ(profile.GetAt(i)->GetName(), names[i]);
        EXPECT_EQ(profile.GetAt(i)->IsNop(), nop[i]) << names[i];
        EXPECT_EQ(profile.GetAt(i)->GetInType(), 0x124u);
    }
    // The default condition applies full strength, so the coefficients equal the shifts set above.
    // DCMY holds an identity, slope 1, although it is switched off.
    EXPECT_EQ(profile.Find("GRAY_BALANCE")->GetCoef()->coef[2][0], -30.0);
    EXPECT_EQ(profile.Find("DENSITY")->GetCoef()->coef[0][0], -51.2);
    EXPECT_EQ(profile.Find("DCMY")->GetCoef()->coef[1][1], 1.0);
    // The data combine several sources: type, weight, skin table and AE come from the fake tone
    // result, AE being its shift. ToneOn sets nothing for Delay or the Alpha and Hinit fields.
    // Entry 4095 is the last of Lutw, so it shows that the table was filled to its end.
    const auto* hybrid =
        static_cast<const HybridLumivexData*>(profile.Find("HYBRID_LUMIVEX")->GetData());
    EXPECT_EQ(hybrid->type, -4);
    EXPECT_EQ(hybrid->weight[1].Get(), 0.5);
    EXPECT_EQ(hybrid->TBL_Skin1[10], 33);
    EXPECT_EQ(hybrid->AE, -12);
    EXPECT_EQ(hybrid->Delay, 63);
    EXPECT_EQ(hybrid->AlphaSmall.Get(), 0.8125);
    EXPECT_EQ(hybrid->HinitSmall.Get(), 5.3);
    EXPECT_EQ(hybrid->AlphaLarge.Get(), 0.953125);
    EXPECT_EQ(hybrid->HinitLarge.Get(), 21.3);
    EXPECT_EQ(hybrid->Lutw[4095], 2047);

    // A second call on the filled profile must fail before adding anything, so the count stays at
    // 7. Frame 1 is a valid slot that never had an image, hence 604.
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfile(0, &profile); }), 621);
    EXPECT_EQ(profile.GetCount(), 7);
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfile(0, nullptr); }), 631);
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfile(1, &profile); }), 604);
    EXPECT_STREQ(setup->GetHubClass10(), "HubClass,8,ExBT709D,HubImageDepth,2,12");
}

TEST_F(DscSetupTest, AutoFlagZeroWritesEverythingNopAndAChangeWithOneLeavesOnlyTheModelNop) {
    auto setup = Make();
    AnalysisShifts(-51.2, 10.0, 20.0, -30.0);
    ToneOn();
    drivers->tone.lumivex2.enabled = 2;  // anything but 1 is written NOP
    CSetupConditionImp condition;
    condition.SetAutoFlag(0);
    CSetupImagePrmImp image;
    SetPicture(image);
    setup->SetImage(0, pixels.data(), &condition, &image);
    CQoroProfile profile;
    setup->GetProfile(0, &profile);
    for (int i = 0; i < profile.GetCount(); ++i)
        EXPECT_TRUE(profile.GetAt(i)->IsNop()) << profile.GetAt(i)->GetName();

    // ChangeImage updates the profile that GetProfile already filled. MODEL_DEPEND stays NOP, and
    // HYBRID_LUMIVEX2 does too because its enabled value is 2; DCMY is now active because one
    // adjust value is not zero.
    condition.SetAutoFlag(1);
    const int16_t values[9] = {100, 0, 0, 0, 0, 0, 0, 0, 0};
    condition.SetAdjustValues(values);
    ASSERT_EQ(setup->ChangeImage(0, &condition, &profile), 0);
    const std::pair<const char*, bool> expected[] = {
        {"MODEL_DEPEND", true},   {"GRAY_BALANCE", false}, {"DENSITY", false},
        {"DCMY", false},          {"CONTRAST", false},     {"HYBRID_LUMIVEX", false},
        {"HYBRID_LUMIVEX2", true}};
    for (const auto& [name, nop] : expected) EXPECT_EQ(profile.IsNop(name), nop) << name;
    // The division is done in integers: 1000000 / 3515 is 284.49, and the coefficient must be the
    // truncated 284.
    EXPECT_EQ(profile.Find("DCMY")->GetCoef()->coef[0][0], 100 * 10000 / 3515);
    EXPECT_EQ(drivers->lastAdjustments[0].type, 1);
    EXPECT_EQ(setup->Frame(0)->autoFlag, 1);
    // A model profile without MODEL_DEPEND cannot be turned off.
    WriteTableProfile(
        folder.File("classwide.prf"), [](int v) { return v; }, "OTHER");
    setup->SetImage(0, pixels.data(), &condition, &image);
    condition.SetAutoFlag(0);
    CQoroProfile other;
    // SetImage accepts the table under its other name. The error comes only in GetProfile, which
    // has to find MODEL_DEPEND in order to switch it off for flag 0.
    setup->SetImage(0, pixels.data(), &condition, &image);
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfile(0, &other); }), 713);
}

TEST_F(DscSetupTest, ChangeImageChecksAndRefusesWhatItCannotUse) {
    auto setup = Make();
    CSetupConditionImp condition;
    CQoroProfile profile;
    // Frame 0 has no image yet, which is why valid arguments still end in 604.
    EXPECT_EQ(CodeRaisedBy([&] { setup->ChangeImage(0, &condition, &profile); }), 604);
    CSetupImagePrmImp image;
    SetPicture(image);
    setup->SetImage(0, pixels.data(), &condition, &image);
    EXPECT_EQ(CodeRaisedBy([&] { setup->ChangeImage(0, nullptr, &profile); }), 631);
    EXPECT_EQ(CodeRaisedBy([&] { setup->ChangeImage(0, &condition, nullptr); }), 631);
    int dummy = 0;
    EXPECT_EQ(CodeRaisedBy([&] { setup->ChangeImageEx(0, &condition, &profile, nullptr); }), 621);
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfileEx(0, &profile, nullptr); }), 621);
    // This needs an empty profile, since a filled one also raises 621; the refused calls above
    // added nothing to it.
    EXPECT_EQ(setup->GetProfileEx(0, &profile, &dummy), 0);
    EXPECT_EQ(
        CodeRaisedBy([&] { setup->SetImageEx(0, pixels.data(), &condition, &image, nullptr); }),
        621);
}

TEST_F(DscSetupTest, FramesAboveTheLastSlotAreRefusedInEverySlot) {
    auto setup = Make();
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    CQoroProfile profile;
    CSetupStruct structure;
    // The buffer is larger than the 2768 bytes of a state, so a size error cannot stand in for the
    // frame error.
    std::vector<uint8_t> state(4000);
    const std::string dump = folder.File("dump.txt");
    // Slots run from 0 to 4095, and these are the nearest indices outside. The frame must be
    // checked ahead of the other data: the zero-filled state, for instance, would otherwise be
    // refused for its missing signature.
    for (int32_t frame : {4096, -1}) {
        std::function<void()> calls[] = {
            [&] { setup->SetImage(frame, pixels.data(), &condition, &image); },
            [&] { setup->GetProfile(frame, &profile); },
            [&] { setup->ChangeImage(frame, &condition, &profile); },
            [&] { setup->GetFeatureData(frame, &structure); },
            [&] { setup->ExportState(frame, state.data(), uint32_t(state.size())); },
            [&] { setup->ImportState(frame, state.data(), uint32_t(state.size())); },
            [&] { setup->DumpSetup(dump.c_str(), frame); },
        };
        for (auto& call : calls) EXPECT_EQ(CodeRaisedBy(call), 633) << frame;
    }
    ExpectExposureFormsRefuseNullDataFirst(*setup, pixels.data(), &condition, &image, &profile);
    // The last slot is usable, and an empty slot inside the range gives 604 rather than 633.
    EXPECT_EQ(setup->SetImage(4095, pixels.data(), &condition, &image), 0);
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetFeatureData(4094, &structure); }), 604);
}

TEST_F(DscSetupTest, FeatureDataPlacesTheResultsWhereTheBuilderReadsThem) {
    auto setup = Make();
    AnalysisShifts(-25.6, 1.0, 2.0, 3.0);
    ToneOn();
    // The first set has shift -12 from ToneOn, so 99 can only be found where the second set was
    // placed.
    drivers->tone.lumivex2.shift = 99;
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    CQoroExifTag exif;
    exif.SetMainTag(271, 2, 4, "Abc");
    image.SetExifInfo(&exif);
    setup->SetImage(0, pixels.data(), &condition, &image);
    CSetupStruct structure;
    ASSERT_EQ(setup->GetFeatureData(0, &structure), 0);
    const uint8_t* block = structure.Block();
    // The block is raw bytes, so numbers are copied out with memcpy instead of being read through
    // a cast pointer, which could be misaligned. The 77 is the fake analysis's own value for slot
    // 0.
    int32_t slot0 = 0;
    std::memcpy(&slot0, block + dsc_block::kScene, 4);
    EXPECT_EQ(slot0, 77);
    // The Make text follows a four-byte field at the start of the Exif part, hence the offset of
    // 4.
    EXPECT_STREQ(reinterpret_cast<const char*>(block + dsc_block::kExif + 4), "Abc");
    double green = 0;
    std::memcpy(&green, block + dsc_block::kGreenDensityShift, 8);
    EXPECT_EQ(green, -25.6);
    EXPECT_EQ(block[dsc_block::kLumivex], 1);
    int32_t shift2 = 0;
    std::memcpy(&shift2, block + dsc_block::kLumivex2 + 24728, 4);
    EXPECT_EQ(shift2, 99);
    EXPECT_EQ(block[dsc_block::kLumivex2 + 24736], 0);
}

TEST_F(DscSetupTest, StateRoundTripsAndRefusesShortForeignOrNewerBlobs) {
    auto setup = Make();
    AnalysisShifts(-51.2, 10.0, 20.0, -30.0);
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    // The buffer has exactly the size of a state, so the first refusal is due to the frame without
    // an image (644). The 0xEE fill makes the zero bytes checked below prove that the export wrote
    // them.
    std::vector<uint8_t> blob(2768, 0xEE);
    EXPECT_EQ(CodeRaisedBy([&] { setup->ExportState(0, blob.data(), 2768); }), 644);
    setup->SetImage(0, pixels.data(), &condition, &image);
    EXPECT_EQ(setup->GetStateSize(), 2768u);
    EXPECT_EQ(CodeRaisedBy([&] { setup->ExportState(0, blob.data(), 2767); }), 606);
    setup->ExportState(0, blob.data(), 2768);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data())), "Dsc");
    EXPECT_EQ(blob[10], 1);
    EXPECT_EQ(blob[13] | blob[14] | blob[15], 0);

    auto restored = Make();
    EXPECT_EQ(CodeRaisedBy([&] { restored->ImportState(0, blob.data(), 2767); }), 607);
    // Each patch starts from the good blob, so a single defect is tested at a time: byte 10 holds
    // the version, and byte 2 belongs to the "Dsc" signature.
    auto patched = blob;
    patched[10] = 2;
    EXPECT_EQ(CodeRaisedBy([&] { restored->ImportState(0, patched.data(), 2768); }), 646);
    patched = blob;
    patched[2] = 'C';
    EXPECT_EQ(CodeRaisedBy([&] { restored->ImportState(0, patched.data(), 2768); }), 645);
    restored->ImportState(0, blob.data(), 2768);
    const DscFrameRecord& r = *restored->Frame(0);
    EXPECT_EQ(r.curves.density[2].p[0], -51.2);
    EXPECT_EQ(r.scene.slot[0], 77);
    // The state carries the analysis results and the flag but no profile path. A restored frame
    // therefore cannot supply the model parameter, and GetProfile raises 725.
    EXPECT_TRUE(r.modelProfilePath.empty());
    EXPECT_EQ(r.autoFlag, 1);
    CQoroProfile profile;
    EXPECT_EQ(CodeRaisedBy([&] { restored->GetProfile(0, &profile); }), 725);
}

TEST_F(DscSetupTest, TheDumpClampsTheShiftedIndexAtTheTableStart) {
    auto setup = Make();
    // The contrast tables below map code i to itself, so a looked-up value directly shows which
    // index the dump used after adding the shift.
    AnalysisShifts(-100.7, 0.0, 0.0, 0.0);
    for (auto& channel : drivers->tone.contrast) {
        channel.type = 2;
        for (int i = 0; i < 4096; ++i) channel.table[i] = int16_t(i);
    }
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    SetPicture(image);
    setup->SetImage(0, pixels.data(), &condition, &image);
    const std::string path = folder.File("dump.txt");
    EXPECT_EQ(setup->Dump(0, path.c_str(), int32_t(0)), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u + 2816u);
    EXPECT_EQ(lines[0], path + "    ");
    // Codes are printed as densities at 512 per unit: -100.7 / 512 = -0.197, shown as -0.20. Both
    // figures agree because there is no adjustment to add.
    EXPECT_EQ(
        lines[2],
        "Ae_org : -0.20 ( -100.7 )  +DCMY: -0.20 ( -100.7 ) bayo:1.50 2.50 3.50  H: 7, L: 3 ");
    EXPECT_EQ(lines[4],
              "     i    black    minCh   Hada1     Hada2      AeAwb+"
              "\x81\x40\x81\x40\x81\x40\x81\x40"
              "Cn+    minCh+  ");
    // Five heading lines come before the rows; k counts the fields of a row from 0.
    auto column = [&](int row, int k) {
        std::istringstream fields(lines[5 + row]);
        double v = 0;
        for (int i = 0; i <= k; ++i) fields >> v;
        return v;
    };
    // Code i is shown as (i - 768) / 512. Up to row 100 the shifted index does not rise above 0,
    // so the table's first entry appears: -768 / 512 = -1.5. The next step of 1 / 512, about
    // 0.002, is smaller than the tolerance of 0.005.
    for (int j = 0; j <= 100; ++j) EXPECT_EQ(column(j, 5), -1.5) << j;
    EXPECT_NEAR(column(101, 5), -1.5 + 1 / 512.0, 0.005);
    EXPECT_NEAR(column(2815, 0), (2815 - 768) / 512.0, 0.005);
    // Called this way, Dump accepts a null path and returns 0, whereas DumpSetup raises 41. The
    // last path lies in a folder that does not exist, so opening it fails with 1.
    EXPECT_EQ(setup->Dump(1, nullptr), 0);
    EXPECT_EQ(CodeRaisedBy([&] { setup->DumpSetup(nullptr, 0); }), 41);
    EXPECT_EQ(CodeRaisedBy([&] { setup->DumpSetup((folder.File("no") + "/x").c_str(), 0); }), 1);
}

}  // namespace
}  // namespace qoro::test
