// The Tagforge build's camera and sRGB controllers: their data files, the ten camera parameters
// and the feature data block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Dsc/dsc_setup.h"
#include "Srgb/srgb_setup.h"
#include "devicedb_test_files.h"
#include "qel/testsupport/temp_station_root.h"
#include "qorofile/qoro_tag.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "qorosetup/qoro_setup_struct.h"
#include "setup_kit.h"
#include "tagforge_test_kit.h"

namespace {

using namespace qoro;
using devicedb_test::CodeOf;
using devicedb_test::TempFolder;
using tagforge_test::KitPath;
using tagforge_test::NamesOf;
using tagforge_test::ParamFolder;

namespace fs = std::filesystem;

// A 12-bit image of a soft diagonal ramp.
std::vector<uint16_t> Ramp12(uint32_t width, uint32_t height) {
    // At the 96 x 64 used here the largest value is 900 + 8 * 95 + 5 * 63 + 80 = 2055, so the ramp
    // stays inside 12 bits. A much larger size would leave that range.
    std::vector<uint16_t> pixels(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(size_t(y) * width + x) * 3 + size_t(c)] =
                    uint16_t(900 + 8 * x + 5 * y + 40 * c);
    return pixels;
}

// The camera controller of the kit after SetImage and GetProfile on one image.
struct CameraRun {
    // The factory must stay declared before the condition and the image parameters, because their
    // initialisers call it and members are initialised in order of declaration.
    std::unique_ptr<CSetupFactory> factory = std::make_unique<CSetupFactory>("Dsc");
    std::unique_ptr<CSetupController> setup;
    std::unique_ptr<CSetupCondition> condition = factory->CreateCondition();
    std::unique_ptr<CSetupImagePrm> image = factory->CreateImagePrm();
    CQoroProfile profile;

    explicit CameraRun(int32_t autoFlag = 1) {
        setup = factory->CreateSetup(ParamFolder().c_str(), 0, 0, 0);
        // The pixels and the tag object end with this constructor, while tests go on using the
        // controller. Whatever a test asks of it later must not depend on them.
        const std::vector<uint16_t> pixels = Ramp12(96, 64);
        CQoroExifTag exif;
        image->SetImageSize(96, 64);
        image->SetExifInfo(&exif);
        // The flag and the image parameters have to be in place before SetImage, which receives
        // both objects; GetProfile then writes the result for image 0.
        condition->SetAutoFlag(autoFlag);
        setup->SetImage(0, pixels.data(), condition.get(), image.get());
        setup->GetProfile(0, &profile);
    }
};

TEST(TagforgeCameraSetup, ReadsItsSixFilesWholeInOrder) {
    const char* const files[] = {"Awb.dat",          "Ae.dat",         "Dkeyshift.dat",
                                 "Face_tmplate.dat", "Face_carea.dat", "Setup12_10.dat"};
    for (const char* name : files) {
        TempFolder folder;
        // Each file is damaged in a fresh copy of the kit, so only one file is wrong at a time and
        // the kit itself stays whole.
        fs::copy(KitPath("Setup/Dsc"), folder.Path(), fs::copy_options::recursive);
        const fs::path path = folder.Path() / name;
        // One missing byte is enough to be refused with 11, whereas a file that is absent
        // altogether gives 1.
        fs::resize_file(path, fs::file_size(path) - 1);
        EXPECT_EQ(CodeOf([&] { CDscSetup setup(folder.Path().c_str(), 0); }), 11) << name;
        fs::remove(path);
        EXPECT_EQ(CodeOf([&] { CDscSetup setup(folder.Path().c_str(), 0); }), 1) << name;
    }
}

// A fresh station root holding the engine's camera class folder as setup installs it: the
// kit's camera files under Lumaforge/Data/Setup/Dsc.
class TagforgeEngineCameraData : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        // An output stream does not create missing folders, so without this the kit files would
        // silently not be written.
        fs::create_directories(Folder());
        // Kit files without a station class are skipped. The null test must come first, because a
        // std::string cannot be built from a null pointer.
        for (const SetupKitFile& file : SetupKitFiles())
            if (file.stationClass && std::string(file.stationClass) == "Dsc")
                std::ofstream(Folder() / file.name, std::ios::binary) << file.contents();
    }
    fs::path Folder() const { return root() / "Lumaforge" / "Data" / "Setup" / "Dsc"; }
    // The parameter folder passed in is the undamaged kit, so a non-zero code can only come from
    // the files under the station root.
    static int Construct() {
        return CodeOf([] { CDscSetup setup(KitPath("Setup/Dsc").c_str(), 0); });
    }
};

TEST_F(TagforgeEngineCameraData, CameraSetUpReadsTheEnginesCameraFiles) {
    enum class Damage { kTruncate, kRemove, kGarble };
    // The same damage does not give the same code for each file: a missing DscAeClst.dat gives 1,
    // a missing suns-cnf.txt gives 11 and a missing Awb.dat is accepted.
    const struct {
        const char* file;
        Damage damage;
        int code;
    } cases[] = {
        {"Awb.dat", Damage::kTruncate, 11},
        {"DscAeClst.dat", Damage::kTruncate, 11},
        {"DscAeClst.dat", Damage::kRemove, 1},
        {"tung-bst.txt", Damage::kGarble, 11},
        {"suns-cnf.txt", Damage::kRemove, 11},
        // A station without the engine's white-balance model was never set up: neutral values.
        {"Awb.dat", Damage::kRemove, 0},
    };
    // The undamaged station must construct without an error, otherwise the codes below would prove
    // nothing about the damage.
    ASSERT_EQ(Construct(), 0);
    const fs::path saved = root() / "saved";
    fs::copy(Folder(), saved);
    for (const auto& c : cases) {
        const fs::path path = Folder() / c.file;
        switch (c.damage) {
            case Damage::kTruncate:
                fs::resize_file(path, fs::file_size(path) - 1);
                break;
            case Damage::kRemove:
                fs::remove(path);
                break;
            case Damage::kGarble:
                // Opening the stream empties the file first, so this line of text replaces the
                // whole content.
                std::ofstream(path) << "two terms\n";
                break;
        }
        EXPECT_EQ(Construct(), c.code) << c.file;
        // Puts the folder back for the next case. Truncated and garbled files still exist, and
        // without the overwrite option the copy would stop with an error at the first file
        // present.
        fs::copy(saved, Folder(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

// Comparing the whole name list fixes the count as well as the order. The order matters for the
// types: the parameters checked before 12TO10_1DTBL work in 0x124, that table turns 0x124 into
// 0x122, and the tone parameters after it work in 0x122.
TEST(TagforgeCameraSetup, WritesTheTenParametersInOrder) {
    CameraRun run;
    EXPECT_EQ(NamesOf(run.profile),
              (std::vector<std::string>{"MODEL_DEPEND", "GRAY_BALANCE", "DENSITY", "DCMY",
                                        "CONTRAST", "12TO10_1DTBL", "LUMIVEX", "LUMIVEX2",
                                        "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2"}));
    const struct {
        const char* name;
        uint32_t dataType, in, out;
    } kinds[] = {
        {"GRAY_BALANCE", 2, 0x124, 0x124},
        {"DENSITY", 2, 0x124, 0x124},
        {"DCMY", 2, 0x124, 0x124},
        {"12TO10_1DTBL", 1, 0x124, 0x122},
        {"LUMIVEX", 0x700, 0x122, 0x122},
        {"LUMIVEX2", 0x700, 0x122, 0x122},
        {"LUMIVEX_LIGHT", 0xE00, 0x122, 0x122},
        {"LUMIVEX_LIGHT2", 0xE00, 0x122, 0x122},
    };
    for (const auto& k : kinds) {
        const CQoroProfileParam* param = run.profile.Find(k.name);
        EXPECT_EQ(param->GetDataType(), k.dataType) << k.name;
        EXPECT_EQ(param->GetInType(), k.in) << k.name;
        EXPECT_EQ(param->GetOutType(), k.out) << k.name;
    }
    // These three are present but switched off even with the auto flag at 1, so a reader of the
    // profile must check the nop state and not just the name.
    EXPECT_TRUE(run.profile.IsNop("DCMY"));
    EXPECT_TRUE(run.profile.IsNop("LUMIVEX_LIGHT"));
    EXPECT_TRUE(run.profile.IsNop("LUMIVEX_LIGHT2"));
    // The expected value is (i + 2) / 4 in whole numbers: code 1 gives 0, code 2 gives 1 and code
    // 4093 gives 1023. Code 4094 would give 1024, which the limit brings back to 1023.
    const Table1D* cut = run.profile.Find("12TO10_1DTBL")->GetTable1D();
    // The kit's depth cut, to the nearest 10-bit code.
    for (int i : {0, 1, 2, 4, 2047, 4093, 4094, 4095})
        EXPECT_EQ(cut->B[i], std::min((i + 2) / 4, 1023)) << i;
    // The number before each value equals its length in characters, 8 for ExBT709D and 2 for 12,
    // so changing a value means changing its number too.
    EXPECT_STREQ(run.setup->GetHubClass12(), "HubClass,8,ExBT709D,HubImageDepth,2,12");
    EXPECT_STREQ(run.setup->GetHubClass10(), "HubClass,8,ExBT709D,HubImageDepth,2,10");
}

TEST(TagforgeCameraSetup, ToneRecordsCarryTheFixedFilterAndTheWeightRamp) {
    CameraRun run;
    const auto* tone = static_cast<const LumivexData*>(run.profile.Find("LUMIVEX")->GetData());
    const auto* tone2 = static_cast<const LumivexData*>(run.profile.Find("LUMIVEX2")->GetData());
    EXPECT_EQ(tone->type, 1);
    EXPECT_EQ(tone2->type, 0);
    EXPECT_EQ(tone->Delay, 63);
    // The comparisons are exact. 0.8125 and 0.953125 are exact binary fractions, but 5.3 and 21.3
    // are not, so Get must return the very double that the literal stands for.
    EXPECT_EQ(tone->AlphaSmall.Get(), 0.8125);
    EXPECT_EQ(tone->HinitSmall.Get(), 5.3);
    EXPECT_EQ(tone->AlphaLarge.Get(), 0.953125);
    EXPECT_EQ(tone->HinitLarge.Get(), 21.3);
    const std::vector<int16_t> head(tone->Lutw, tone->Lutw + 30);
    EXPECT_EQ(head,
              (std::vector<int16_t>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  9,  10, 10, 11, 11,
                                    12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 15}));
    // The ramp first reaches 15 at index 29 and must hold it through the last entry, 1023.
    for (int i = 29; i < 1024; ++i) ASSERT_EQ(tone->Lutw[i], 15) << i;
}

// The depth table must stay active with the flag at 0, since the type change from 0x124 to 0x122
// is still needed when the corrections are off.
TEST(TagforgeCameraSetup, AutoFlagZeroSetsTheEightNop) {
    CameraRun run(0);
    for (const char* name : {"MODEL_DEPEND", "GRAY_BALANCE", "DENSITY", "CONTRAST", "LUMIVEX",
                             "LUMIVEX2", "LUMIVEX_LIGHT", "LUMIVEX_LIGHT2"})
        EXPECT_TRUE(run.profile.IsNop(name)) << name;
    EXPECT_FALSE(run.profile.IsNop("12TO10_1DTBL"));
}

// The checked blocks lie end to end: 1604 + 908 = 2512, then two of 240 bytes reach 2752 and 2992,
// and a tone record of 2120 bytes reaches 5112. A change in the size of one record therefore moves
// those behind it.
TEST(TagforgeCameraSetup, FeatureDataPutsEachBlockAtItsOffsetAndZerosTheRest) {
    CameraRun run;
    CSetupStruct structure;
    run.setup->GetFeatureData(0, &structure);
    std::vector<uint8_t> block(CSetupStruct::kBlockSize);
    structure.GetData(block.data());
    // The cast is unchecked and holds only because CameraRun builds its factory for "Dsc".
    const DscFrameRecord* frame = static_cast<CDscSetup&>(*run.setup).Frame(0);
    EXPECT_EQ(std::memcmp(&block[1604], &frame->exif, 908), 0);
    EXPECT_EQ(std::memcmp(&block[2512], &frame->curves, 240), 0);
    EXPECT_EQ(std::memcmp(&block[2752], &frame->scaledCurves, 240), 0);
    DscToneSetRecord second;
    // Copying the bytes out avoids reading a record through a pointer into a byte buffer, which
    // has no promise of alignment.
    std::memcpy(&second, &block[2992], sizeof second);
    EXPECT_EQ(second.enabled, frame->tone.lumivex2.enabled == 1 ? 1 : 0);
    // Entry 100 of the record comes from entry 400 of the curve, a spacing of four, narrowed to 16
    // bits.
    EXPECT_EQ(second.TBL[100], int16_t(frame->tone.lumivex2.curves[0].table[400]));
    DscToneSetRecord light;
    std::memcpy(&light, &block[5112], sizeof light);
    EXPECT_EQ(light.enabled, 0);
    // The second tone record ends at 5112 + 2120 = 7232; from there to the end of the block each
    // byte must be zero.
    for (size_t i = 5112 + 2120; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << i;
}

TEST(TagforgeSrgbSetup, WritesTheNopDcmyAndTheTenBitTableInTheSrgbHub) {
    CSetupFactory factory("Srgb");
    auto setup = factory.CreateSetup(ParamFolder().c_str(), 0, 0, 0);
    CQoroProfile profile;
    setup->GetProfile(0, &profile);
    EXPECT_EQ(NamesOf(profile), (std::vector<std::string>{"DCMY", "12TO10_1DTBL"}));
    EXPECT_TRUE(profile.IsNop("DCMY"));
    const CQoroProfileParam* cut = profile.Find("12TO10_1DTBL");
    EXPECT_EQ(cut->GetInType(), 0x124u);
    EXPECT_EQ(cut->GetOutType(), 0x122u);
    EXPECT_EQ(cut->GetTable1D()->G[4095], 1023);
    // Asking again with the already filled profile raises 621, so a caller should hand over an
    // empty one.
    EXPECT_EQ(CodeOf([&] { setup->GetProfile(0, &profile); }), 621);
    EXPECT_STREQ(setup->GetHubClass12(), "HubClass,7,ExSrgbD,HubImageDepth,2,12");
    EXPECT_STREQ(setup->GetHubClass10(), "HubClass,7,ExSrgbD,HubImageDepth,2,10");
    // Its file is read from Setup/General.
    TempFolder empty;
    // The missing file already shows while the controller is being created, with the same code 1
    // as a missing camera file.
    EXPECT_EQ(CodeOf([&] { factory.CreateSetup(empty.Path().c_str(), 0, 0, 0); }), 1);
}

}  // namespace
