/*
 * These tests drive CReflectSetup through its whole cycle of construction, image, profile, manual
 * change, state and dump. Before each test the fixture writes a parameter file of zeros into a
 * scoped folder, and the installed fake drivers stand in for the renewal, so table values can be
 * predicted from the first pixel of a picture. Most tests set an image first, because a frame
 * without one is refused. Errors are checked by the code of the raised exception, which also shows
 * which check runs first when several arguments are bad.
 */
#include "Scnrref/reflect_setup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Controller/setup_condition.h"
#include "Controller/tests/setup_test_util.h"
#include "Dsc/tests/dsc_test_kit.h"
#include "qorosetup/qoro_setup_struct.h"

namespace qoro::test {
namespace {

class ReflectSetupTest : public ::testing::Test {
  protected:
    // The file must exist before Make() runs, since the constructor raises an error when it is
    // missing or short.
    void SetUp() override { WriteFileBytes(folder.File("Renewal.dat"), std::string(272, '\0')); }

    std::unique_ptr<CReflectSetup> Make() {
        return std::make_unique<CReflectSetup>(folder.Path().c_str(), 0);
    }

    // A picture whose first pixel is (r, g, b): the fake renewal writes tables from it.
    void Picture(CSetupImagePrmImp& image, uint16_t r, uint16_t g, uint16_t b) {
        // The 12 samples fill the 2 x 2 image of three channels. The vector belongs to the
        // fixture, so a later call overwrites the picture before it.
        image.SetImageSize(2, 2);
        pixels = {r, g, b, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }

    ScopedFolder folder;
    InstalledFakeDrivers drivers;
    std::vector<uint16_t> pixels;
};

TEST_F(ReflectSetupTest, TheRenewalFileMustHoldItsWholeSize) {
    // One byte less than the fixture's 272 gives code 11 with the path as message, while a file
    // that is absent gives code 1.
    WriteFileBytes(folder.File("Renewal.dat"), std::string(271, '\0'));
    auto raised = RaisedBy([&] { Make(); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 11);
    EXPECT_EQ(raised->message, folder.File("Renewal.dat"));
    std::filesystem::remove(folder.File("Renewal.dat"));
    EXPECT_EQ(CodeRaisedBy([&] { Make(); }), 1);
}

TEST_F(ReflectSetupTest, TheProfileCarriesTheLastImagesRenewalWhateverTheFrame) {
    auto setup = Make();
    CSetupConditionImp condition;
    condition.SetAutoFlag(1);
    CSetupImagePrmImp image;
    Picture(image, 100, 200, 300);
    ASSERT_EQ(setup->SetImage(0, pixels.data(), &condition, &image), 0);
    // The second image goes to frame 1, yet the profile of frame 0 below starts at 1,000 and not
    // at 100: the tables belong to the controller and the last SetImage replaces them.
    Picture(image, 1000, 2000, 3000);
    ASSERT_EQ(setup->SetImage(1, pixels.data(), &condition, &image), 0);
    CQoroProfile profile;
    ASSERT_EQ(setup->GetProfile(0, &profile), 0);
    const char* names[] = {"RENEWAL_1DTBL", "RENEWAL_MTX", "DCMY", "CONTRAST_KEY"};
    const bool nop[] = {false, false, true, true};
    ASSERT_EQ(profile.GetCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(profile.GetAt(i)->GetName(), names[i]);
        EXPECT_EQ(profile.GetAt(i)->IsNop(), nop[i]) << names[i];
    }
    const Table1D* table = profile.Find("RENEWAL_1DTBL")->GetTable1D();
    EXPECT_EQ(table->R[0], 1000);
    // The fake's tables rise by one per entry from the pixel value, so entry 1 of blue is 3,000 +
    // 1.
    EXPECT_EQ(table->B[1], 3001);
    EXPECT_EQ(profile.Find("RENEWAL_MTX")->GetMatrix()->term[2][2], 10.0);
    EXPECT_EQ(profile.Find("CONTRAST_KEY")->GetCoef()->coef[0][1], 1.0);
    // The profile already holds its four parameters, so filling it again is refused. Frame 2 is a
    // valid slot that has had no image, hence 604.
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfile(0, &profile); }), 712);
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfile(0, nullptr); }), 631);
    EXPECT_EQ(CodeRaisedBy([&] { setup->GetProfile(2, &profile); }), 604);
}

TEST_F(ReflectSetupTest, TheAutoFlagTogglesTheRenewalWithoutRecomputingIt) {
    auto setup = Make();
    CSetupConditionImp condition;
    condition.SetAutoFlag(0);
    CSetupImagePrmImp image;
    Picture(image, 100, 200, 300);
    setup->SetImage(0, pixels.data(), &condition, &image);
    CQoroProfile profile;
    setup->GetProfile(0, &profile);
    EXPECT_TRUE(profile.IsNop("RENEWAL_1DTBL"));
    EXPECT_TRUE(profile.IsNop("RENEWAL_MTX"));
    condition.SetAutoFlag(1);
    const int16_t values[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    condition.SetAdjustValues(values);
    condition.SetAdjustExtra(50);
    ASSERT_EQ(setup->ChangeImage(0, &condition, &profile), 0);
    // The single renewal is the one SetImage ran with the auto flag at 0; ChangeImage only
    // switches the NOP marks.
    EXPECT_EQ(drivers->renewals, 1);
    EXPECT_FALSE(profile.IsNop("RENEWAL_1DTBL"));
    EXPECT_FALSE(profile.IsNop("RENEWAL_MTX"));
    // Nine zero adjustments still make DCMY active. The extra value of 50 raises the contrast
    // slope from 1.0 to 1.5.
    EXPECT_FALSE(profile.IsNop("DCMY"));
    EXPECT_FALSE(profile.IsNop("CONTRAST_KEY"));
    EXPECT_DOUBLE_EQ(profile.Find("CONTRAST_KEY")->GetCoef()->coef[0][1], 1.5);
    condition.SetAutoFlag(0);
    setup->ChangeImage(0, &condition, &profile);
    EXPECT_TRUE(profile.IsNop("RENEWAL_1DTBL"));
    EXPECT_EQ(CodeRaisedBy([&] { setup->ChangeImage(0, nullptr, &profile); }), 631);
    EXPECT_EQ(CodeRaisedBy([&] { setup->ChangeImage(0, &condition, nullptr); }), 631);
    EXPECT_EQ(CodeRaisedBy([&] { setup->ChangeImage(7, &condition, &profile); }), 604);
}

TEST_F(ReflectSetupTest, ImagesOutsideTheRenewalsSizesAndFramesAboveTheLastSlotAreRefused) {
    auto setup = Make();
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    Picture(image, 1, 2, 3);
    // Each side is tried at 0 and at 32,768 while the buffer still holds only 2 x 2 pixels, so the
    // refusal has to come before any pixel is read.
    for (auto [w, h] : {std::pair{0, 2}, {2, 0}, {32768, 2}, {2, 32768}}) {
        image.SetImageSize(w, h);
        EXPECT_EQ(CodeRaisedBy([&] { setup->SetImage(0, pixels.data(), &condition, &image); }), 632)
            << w << " x " << h;
    }
    EXPECT_EQ(drivers->renewals, 0);
    CQoroProfile profile;
    CSetupStruct structure;
    std::vector<uint8_t> state(14);
    const std::string dump = folder.File("dump.txt");
    // Slots outside the range give 633, unlike the 604 of an unused slot. The image still has its
    // last refused size and the state is all zeros, so 633 also shows that the slot is checked
    // before the size and the signature.
    std::function<void()> calls[] = {
        [&] { setup->SetImage(4096, pixels.data(), &condition, &image); },
        [&] { setup->GetProfile(4096, &profile); },
        [&] { setup->ChangeImage(-1, &condition, &profile); },
        [&] { setup->GetFeatureData(4096, &structure); },
        [&] { setup->ExportState(4096, state.data(), 14); },
        [&] { setup->ImportState(-2, state.data(), 14); },
        [&] { setup->DumpSetup(dump.c_str(), 4096); },
    };
    for (auto& call : calls) EXPECT_EQ(CodeRaisedBy(call), 633);
    ExpectExposureFormsRefuseNullDataFirst(*setup, pixels.data(), &condition, &image, &profile);
}

TEST_F(ReflectSetupTest, StateIsFourteenBytesAndAnImportedFrameWritesTheTablesAsTheyStand) {
    auto setup = Make();
    std::vector<uint8_t> blob(14, 0xEE);
    EXPECT_EQ(setup->GetStateSize(), 14u);
    // Nothing has been set for frame 0 yet, so there is no state to export.
    EXPECT_EQ(CodeRaisedBy([&] { setup->ExportState(0, blob.data(), 14); }), 644);
    CSetupConditionImp condition;
    condition.SetAutoFlag(0);
    CSetupImagePrmImp image;
    Picture(image, 1, 2, 3);
    setup->SetImage(0, pixels.data(), &condition, &image);
    EXPECT_EQ(CodeRaisedBy([&] { setup->ExportState(0, blob.data(), 13); }), 606);
    setup->ExportState(0, blob.data(), 14);
    // Reading the bytes as a C string relies on the export writing a terminator at byte 7, because
    // the buffer was filled with 0xEE.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data())), "Scnrref");
    EXPECT_EQ(blob[10], 1);
    EXPECT_EQ(blob[13], 0);

    auto restored = Make();
    EXPECT_EQ(CodeRaisedBy([&] { restored->ImportState(0, blob.data(), 13); }), 607);
    auto patched = blob;
    // Byte 10 must be 1 and the name must match: a changed byte 10 gives 646, a changed last
    // letter of the name gives 645.
    patched[10] = 2;
    EXPECT_EQ(CodeRaisedBy([&] { restored->ImportState(0, patched.data(), 14); }), 646);
    patched = blob;
    patched[6] = 'x';
    EXPECT_EQ(CodeRaisedBy([&] { restored->ImportState(0, patched.data(), 14); }), 645);
    restored->ImportState(0, blob.data(), 14);
    // The exported frame was set with auto flag 0, but the imported one reads 1.
    EXPECT_EQ(restored->Frame(0)->autoFlag, 1);
    CQoroProfile profile;
    restored->GetProfile(0, &profile);
    // This controller has seen no image and the 14 bytes carry no tables, so the profile shows
    // them still at zero.
    EXPECT_EQ(profile.Find("RENEWAL_1DTBL")->GetTable1D()->G[4095], 0);
    EXPECT_EQ(profile.Find("RENEWAL_MTX")->GetMatrix()->term[0][0], 0.0);
    CSetupStruct structure;
    // The marker value shows that GetFeatureData succeeds without writing to the block.
    structure.Block()[5] = 9;
    EXPECT_EQ(restored->GetFeatureData(0, &structure), 0);
    EXPECT_EQ(structure.Block()[5], 9);
}

TEST_F(ReflectSetupTest, TheDumpListsEachTableWithTheOtherTwo) {
    auto setup = Make();
    CSetupConditionImp condition;
    CSetupImagePrmImp image;
    Picture(image, 10, 20, 30);
    setup->SetImage(0, pixels.data(), &condition, &image);
    const std::string path = folder.File("dump.txt");
    ASSERT_EQ(setup->Dump(0, path.c_str(), int32_t(0)), 0);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Three heading lines come before three sections of 4,096 rows, one section per channel.
    ASSERT_EQ(lines.size(), 3u + 3 * 4096u);
    EXPECT_EQ(lines[1], "Renewal");
    EXPECT_EQ(lines[2], "     R,G,B");
    EXPECT_EQ(lines[3], "[0] 10,20,30");
    // Each section puts its own channel first and the other two after it in R, G, B order: green
    // 21, then red 11 and blue 31.
    EXPECT_EQ(lines[3 + 4096 + 1], "[1] 21,11,31");
    EXPECT_EQ(lines[3 + 2 * 4096], "[0] 30,10,20");
}

}  // namespace
}  // namespace qoro::test
