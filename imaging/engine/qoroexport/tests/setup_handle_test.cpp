// Set-up handles: creation, the block checks, the steps of the automatic and the manual set-up,
// the stored form, and the parameter presets.
#include <gtest/gtest.h>

#include <cstring>

#include "export_test_util.h"
#include "qoro_handles.h"
#include "qoroprofile/qoro_param_kinds.h"
#include "service_doubles.h"

namespace {

using namespace qoro::test;
using SetupHandle =
    std::unique_ptr<ZyQORO_H_SUP, HandleDeleter<ZyQORO_H_SUP, ZyQORO_H_SUP_DeleteHandle>>;
using ProfileHandle =
    std::unique_ptr<ZyQORO_H_PRF, HandleDeleter<ZyQORO_H_PRF, ZyQORO_H_PRF_DeleteHandle>>;

// Uses EXPECT because a GoogleTest ASSERT cannot appear in a function that returns a value. The
// raw pointer goes straight into the owning type, so the handle is deleted on each way out of a
// test. The folder given here is the one that shows up in the journal lines of the set-up tests.
SetupHandle NewSetup(const char* cls = "Dsc") {
    ZyQORO_H_SUP* h = nullptr;
    EXPECT_EQ(ZyQORO_H_SUP_CreateHandle(cls, "/data/Param", &h), 0);
    return SetupHandle(h);
}
ProfileHandle NewProfiles() {
    ZyQORO_H_PRF* h = nullptr;
    EXPECT_EQ(ZyQORO_H_PRF_CreateHandle(&h), 0);
    return ProfileHandle(h);
}

// The three parameter blocks a set-up call takes, filled from the default preset of the class.
// Tests start from values that pass the block checks and change just the fields they are about.
struct Blocks {
    ZyQORO_ImagePrm image{};
    ZyQORO_UserPrm user{};
    ZyQORO_OutputPrm output{};
    explicit Blocks(const char* cls = "Dsc") {
        EXPECT_EQ(ZyQORO_ST_DefaultParameter(cls, &image, &user, &output), 0);
    }
};

// Several rows break two rules at once, and the code returned tells which rule is looked at first.
// An empty class with a null folder gives ZYQORO_E_EMPTY, so the class text is examined before the
// folder. A wrong class with an empty folder also gives ZYQORO_E_EMPTY, so the class name is
// matched last.
TEST(LumaforgeSetupHandle, CreationChecksRunInTheirOrder) {
    struct Case {
        const char* name;
        const char* cls;
        const char* folder;
        bool out;
        int expected;
    } cases[] = {
        {"null out first", nullptr, nullptr, false, ZYQORO_E_NULL},
        {"null class", nullptr, "p", true, ZYQORO_E_NULL},
        {"empty class before the folder", "", nullptr, true, ZYQORO_E_EMPTY},
        {"null folder", "Dsc", nullptr, true, ZYQORO_E_NULL},
        {"empty folder before the class name", "dsc", "", true, ZYQORO_E_EMPTY},
        {"a class that only begins with Dsc", "Dsc ", "p", true, ZYQORO_E_CLASS},
        {"another case", "dsc", "p", true, ZYQORO_E_CLASS},
        {"Srgb has no set-up handle", "Srgb", "p", true, ZYQORO_E_CLASS},
        {"Dsc", "Dsc", "p", true, 0},
        {"Scnrref", "Scnrref", "p", true, 0},
    };
    for (const auto& c : cases) {
        // The out pointer starts non-null, so the null test below shows that a failed creation
        // writes null and does not merely leave the caller's value alone.
        static ForeignHandle stale(0);
        ZyQORO_H_SUP* h = stale.As<ZyQORO_H_SUP>();
        EXPECT_EQ(ZyQORO_H_SUP_CreateHandle(c.cls, c.folder, c.out ? &h : nullptr), c.expected)
            << c.name;
        if (c.out) {
            EXPECT_EQ(h != nullptr, c.expected == 0) << c.name;
        }
        // Ownership is taken only after a success. Otherwise a failing row that left the stale
        // pointer in place would hand a foreign block to the deleter.
        SetupHandle owned(c.expected == 0 ? h : nullptr);
    }
}

// A handle that has never been set up answers its queries with 0 instead of an error: the size is
// 0, the export writes nothing, and the restore gives blocks of zeros.
TEST(LumaforgeSetupHandle, AFreshHandleHasNoStoredFormAndZeroBlocks) {
    auto setup = NewSetup();
    // Starts at 7 so that reading 0 afterwards proves the call wrote it. The 9s in the buffer
    // below serve the opposite purpose and must survive.
    int32_t size = 7;
    EXPECT_EQ(ZyQORO_H_SUP_GetDataSize(setup.get(), &size), 0);
    EXPECT_EQ(size, 0);
    uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(ZyQORO_H_SUP_ExportData(setup.get(), buffer), 0);
    EXPECT_EQ(buffer[0], 9);
    // The default preset puts non-zero bytes into each of the three blocks, so finding them all
    // zero afterwards means the restore overwrote them.
    Blocks blocks;
    EXPECT_EQ(
        ZyQORO_H_SUP_RestoreParameter(setup.get(), &blocks.image, &blocks.user, &blocks.output), 0);
    // Sized for the user block, the largest of the three at 48 bytes, so one array serves all the
    // comparisons.
    const uint8_t zeros[48] = {};
    EXPECT_EQ(std::memcmp(&blocks.image, zeros, 32), 0);
    EXPECT_EQ(std::memcmp(&blocks.user, zeros, 48), 0);
    EXPECT_EQ(std::memcmp(&blocks.output, zeros, 32), 0);
}

// The order shown is null handle, handle magic, null path, empty path, then the kind. Kinds 1 to 6
// are the valid range, so 0 and 7 probe both sides of it.
TEST(LumaforgeSetupHandle, SetProfileChecks) {
    auto setup = NewSetup();
    ForeignHandle profiles(qoro::kZyQoroMagicPrf);
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(nullptr, "a.prf", 1), ZYQORO_E_NULL);
    // The path is null as well, so ZYQORO_E_MAGIC shows that the handle is verified before the
    // other arguments.
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(profiles.As<ZyQORO_H_SUP>(), nullptr, 1), ZYQORO_E_MAGIC);
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), nullptr, 0), ZYQORO_E_NULL);
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "", 0), ZYQORO_E_EMPTY);
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "a.prf", 0), ZYQORO_E_PROFILE_KIND);
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "a.prf", 7), ZYQORO_E_PROFILE_KIND);
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "a.prf", 6), 0);
    // Registering a kind a second time replaces its path; the map keeps one file for a kind.
    EXPECT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "b.prf", 6), 0);
    EXPECT_EQ(setup->profileFiles.at(6), "b.prf");
}

// One changed field of the blocks and the code it gives, in check order.
struct BlockCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(Blocks&);
    // A value of -1 marks blocks that pass the checks. The automatic test then expects 0, and the
    // manual test on a fresh handle expects ZYQORO_E_NOT_SET_UP.
    int expected;
};
// Shared by the automatic and the manual test, which must apply the same block checks. Rows with
// two bad fields pin the order: autoFlag before mode, mode before the user block, the user block
// before the output block. The accepted row stands last, so in the automatic test the refused rows
// all meet a handle that has not been set up yet.
const BlockCase kBlockCases[] = {
    {"autoFlag 2", [](Blocks& b) { b.image.autoFlag = 2; }, ZYQORO_E_SWITCH},
    {"autoFlag before mode",
     [](Blocks& b) {
         b.image.autoFlag = -1;
         b.image.mode = 3;
     },
     ZYQORO_E_SWITCH},
    {"mode 3", [](Blocks& b) { b.image.mode = 3; }, ZYQORO_E_MODE},
    {"mode before the user block",
     [](Blocks& b) {
         b.image.mode = -1;
         b.user.toneKind = 4;
     },
     ZYQORO_E_MODE},
    {"toneKind 4", [](Blocks& b) { b.user.toneKind = 4; }, ZYQORO_E_TONE_KIND},
    {"correctionKind 5", [](Blocks& b) { b.user.correctionKind = 5; }, ZYQORO_E_CORRECTION_KIND},
    {"adjustSwitch 2", [](Blocks& b) { b.user.adjustSwitch = 2; }, ZYQORO_E_ADJUST_SWITCH},
    {"userSwitch 2", [](Blocks& b) { b.user.userSwitch = 2; }, ZYQORO_E_SWITCH},
    {"userSwitch before outputMode",
     [](Blocks& b) {
         b.user.userSwitch = -1;
         b.output.outputMode = 3;
     },
     ZYQORO_E_SWITCH},
    {"outputMode 3", [](Blocks& b) { b.output.outputMode = 3; }, ZYQORO_E_OUTPUT_MODE},
    {"values outside their clamps pass", [](Blocks& b) { b.user.toneValues[0] = 300; }, -1},
};

// Gives the set-up tests a 32 by 24 raw picture and a short form of the automatic set-up call, on
// top of the service doubles that write the journal.
class LumaforgeSetup : public WithServiceDoubles {
  protected:
    std::vector<uint8_t> m_pixels = RawPicture(32, 24);
    ZyQORO_Size m_size{32, 24};

    // A null size here means the fixture's own size, so this helper cannot pass a null size on to
    // the library. The null-size row below calls the library directly for that reason.
    int Auto(ZyQORO_H_SUP* setup, const Blocks& b, ZyQORO_H_PRF* profiles,
             const ZyQORO_Size* size = nullptr, const void* exif = nullptr, int32_t exifSize = 0) {
        return ZyQORO_H_SUP_AutoSetup(setup, &b.image, &b.user, &b.output, m_pixels.data(),
                                      size ? size : &m_size, exif, exifSize, profiles);
    }
};

TEST_F(LumaforgeSetup, AutomaticSetupChecksRunInTheirOrder) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    ForeignHandle tag(qoro::kZyQoroMagicTag);
    for (const auto& c : kBlockCases) {
        Blocks b;
        c.change(b);
        // Cleared for each row, so the emptiness check below speaks of this call alone: refused
        // blocks must be turned down before any service is touched.
        journal().calls.clear();
        const int rc = Auto(setup.get(), b, profiles.get());
        // The row with tone value 300 is accepted, because values out of range are clamped later
        // and are not an error.
        if (c.expected < 0) {
            EXPECT_EQ(rc, 0) << c.name;
            continue;
        }
        EXPECT_EQ(rc, c.expected) << c.name;
        EXPECT_TRUE(journal().calls.empty()) << c.name;
    }
    Blocks b;
    // One side is 15 and the other is ample, so each size breaks the limit in one direction only.
    // A picture of 16 by 16 gets past this check in the built-in camera test further down.
    const ZyQORO_Size narrow{15, 100}, low{100, 15};
    // The calls run while the array is being initialised, in row order, and the loop after it
    // merely compares. Rows pair two faults to fix the order: the null size is reported although
    // the profile handle is foreign, and so is the width of 15, which leaves the profile magic as
    // the last check.
    struct Case {
        const char* name;
        int rc;
        int expected;
    } cases[] = {
        {"null handle",
         ZyQORO_H_SUP_AutoSetup(nullptr, nullptr, nullptr, nullptr, m_pixels.data(), nullptr,
                                nullptr, 0, profiles.get()),
         ZYQORO_E_NULL},
        {"null pixels",
         ZyQORO_H_SUP_AutoSetup(setup.get(), &b.image, &b.user, &b.output, nullptr, &m_size,
                                nullptr, 0, profiles.get()),
         ZYQORO_E_NULL},
        {"null profiles", Auto(setup.get(), b, nullptr), ZYQORO_E_NULL},
        {"set-up magic before the blocks",
         ZyQORO_H_SUP_AutoSetup(tag.As<ZyQORO_H_SUP>(), nullptr, nullptr, nullptr, m_pixels.data(),
                                nullptr, nullptr, 0, profiles.get()),
         ZYQORO_E_MAGIC},
        {"null image block",
         ZyQORO_H_SUP_AutoSetup(setup.get(), nullptr, &b.user, &b.output, m_pixels.data(), &m_size,
                                nullptr, 0, profiles.get()),
         ZYQORO_E_NULL},
        {"null user block",
         ZyQORO_H_SUP_AutoSetup(setup.get(), &b.image, nullptr, &b.output, m_pixels.data(), &m_size,
                                nullptr, 0, profiles.get()),
         ZYQORO_E_NULL},
        {"null output block",
         ZyQORO_H_SUP_AutoSetup(setup.get(), &b.image, &b.user, nullptr, m_pixels.data(), &m_size,
                                nullptr, 0, profiles.get()),
         ZYQORO_E_NULL},
        {"null size",
         ZyQORO_H_SUP_AutoSetup(setup.get(), &b.image, &b.user, &b.output, m_pixels.data(), nullptr,
                                nullptr, 0, tag.As<ZyQORO_H_PRF>()),
         ZYQORO_E_NULL},
        {"15 wide", Auto(setup.get(), b, tag.As<ZyQORO_H_PRF>(), &narrow), ZYQORO_E_INPUT_SIZE},
        {"15 high", Auto(setup.get(), b, profiles.get(), &low), ZYQORO_E_INPUT_SIZE},
        {"profile magic last", Auto(setup.get(), b, tag.As<ZyQORO_H_PRF>()), ZYQORO_E_MAGIC},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rc, c.expected) << c.name;
}

// A fresh handle has no analysis to reuse, so even valid arguments end in ZYQORO_E_NOT_SET_UP.
// That state is tested after the blocks and the profile handle, so a caller with a bad argument
// hears about the argument first.
TEST_F(LumaforgeSetup, ManualSetupOnAFreshHandleIs3015AfterEveryCheck) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    for (const auto& c : kBlockCases) {
        Blocks b;
        c.change(b);
        const int rc =
            ZyQORO_H_SUP_ManualSetup(setup.get(), &b.image, &b.user, &b.output, profiles.get());
        EXPECT_EQ(rc, c.expected < 0 ? ZYQORO_E_NOT_SET_UP : c.expected) << c.name;
    }
    Blocks b;
    ForeignHandle image(qoro::kZyQoroMagicImg);
    // The blocks are valid and the handle is still not set up, so getting ZYQORO_E_MAGIC places
    // the profile handle check ahead of the state check.
    EXPECT_EQ(ZyQORO_H_SUP_ManualSetup(setup.get(), &b.image, &b.user, &b.output,
                                       image.As<ZyQORO_H_PRF>()),
              ZYQORO_E_MAGIC);
    EXPECT_EQ(ZyQORO_H_SUP_ManualSetup(setup.get(), &b.image, &b.user, &b.output, profiles.get()),
              ZYQORO_E_NOT_SET_UP);
    // Covers all the calls above, as the journal is not cleared in this test: a refused manual
    // set-up reaches no service.
    EXPECT_TRUE(journal().calls.empty());
}

TEST_F(LumaforgeSetup, AutomaticSetupRunsItsStepsInOrder) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    Blocks b;
    // Differs from the second rate, which stays at its preset 100, so the journal would show the
    // two being swapped.
    b.image.autoRate1 = 80;
    b.image.adjustValues[8] = -4;
    b.image.adjustExtra = 3;
    b.image.mode = 2;
    b.user.toneKind = 2;
    b.user.toneValues[0] = 300;  // clamped by the user values
    // Beyond the clamp as well: the hub line below shows -9 for this -20, and 100 for the tone
    // value of 300.
    b.user.level = -20;
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    // The whole journal is compared, so an added, missing or reordered step fails the test. The
    // condition is filled before the picture is handed to the controller, and the user values are
    // applied after ChangeImage and before the feature data is read.
    const std::vector<std::string> expected = {
        "setup.NewSetupFactory Dsc",
        "factory.CreateSetup /data/Param 0",
        "factory.CreateDeviceHub /data/Param",
        "factory.CreateImagePrm",
        "factory.CreateCondition",
        "factory.CreateUserPrm",
        "profile.NewProfileDb /data/Param",
        "db.GetInputProfile EXIF Dsc 0x120 HubClass,4,Test,HubImageDepth,2,12",
        "condition.SetAutoFlag 1",
        "condition.SetAutoRate1 80",
        "condition.SetAutoRate2 100",
        "condition.SetAdjustValues 0 0 0 0 0 0 0 0 -4",
        "condition.SetAdjustExtra 3",
        "condition.SetModeValues 1 2 0 0",
        "image.SetImageSize 32x24",
        "image.SetExifInfo EXIF",
        "controller.SetImage 0 pixels",
        "controller.GetProfile 0",
        "controller.ChangeImage 0",
        "hub.ApplyUserPrm tone 100 level -9 switch 1",
        "controller.GetFeatureData 0",
    };
    EXPECT_EQ(journal().calls, expected);
    EXPECT_EQ(setup->setUpDone, 1);
    // The cast holds because the controller comes from the doubles' factory while this fixture is
    // active.
    auto* controller = static_cast<FakeController*>(setup->controller.get());
    // The controller must receive converted samples and not the raw bytes: a raw value of 200
    // would arrive as 200 * 16 = 3200.
    EXPECT_EQ(controller->m_firstSample, m_pixels[0] * 16)
        << "the picture through the input profile's 12-bit step";
    // Contents are looked up by profile address, so these lines check that each profile landed in
    // its own slot of the profile handle.
    EXPECT_EQ(journal().contents[profiles->input.get()], "input from the database");
    EXPECT_EQ(journal().contents[profiles->setup.get()], "setup of Dsc");
    EXPECT_EQ(journal().contents[profiles->preference.get()], "preference");
    EXPECT_EQ(profiles->structure->Block()[0], 0x5A);

    int32_t size = 0;
    EXPECT_EQ(ZyQORO_H_SUP_GetDataSize(setup.get(), &size), 0);
    // The three blocks take 32 + 48 + 32 = 112 bytes, and the controller's state takes the other
    // 2768.
    EXPECT_EQ(size, 2880);
    Blocks kept;
    // Filled with a pattern that the caller's blocks do not hold, so a match below can only come
    // from the restore.
    std::memset(&kept.image, 0xEE, sizeof kept.image);
    std::memset(&kept.user, 0xEE, sizeof kept.user);
    std::memset(&kept.output, 0xEE, sizeof kept.output);
    ASSERT_EQ(ZyQORO_H_SUP_RestoreParameter(setup.get(), &kept.image, &kept.user, &kept.output), 0);
    EXPECT_EQ(std::memcmp(&kept.image, &b.image, 32), 0);
    // The blocks are kept as the caller passed them, not as applied: tone 300 and level -20 come
    // back, although the hub was given 100 and -9.
    EXPECT_EQ(std::memcmp(&kept.user, &b.user, 48), 0);
    EXPECT_EQ(std::memcmp(&kept.output, &b.output, 32), 0);
}

// A file registered for kind 1 takes the place of the database lookup, so the database must not
// even be opened.
TEST_F(LumaforgeSetup, ARegisteredInputProfileFileIsLoadedInsteadOfTheDatabase) {
    auto setup = NewSetup("Scnrref");
    auto profiles = NewProfiles();
    ASSERT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "/scans/input.prf", 1), 0);
    Blocks b("Scnrref");
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    EXPECT_EQ(journal().Calls("profile.LoadFile"),
              std::vector<std::string>{"profile.LoadFile /scans/input.prf"});
    // Calls picks journal entries by their beginning, so an empty result means the step never ran.
    EXPECT_TRUE(journal().Calls("profile.NewProfileDb").empty());
    EXPECT_EQ(journal().Calls("condition.SetAutoFlag"),
              std::vector<std::string>{"condition.SetAutoFlag 0"});
    int32_t size = 0;
    EXPECT_EQ(ZyQORO_H_SUP_GetDataSize(setup.get(), &size), 0);
    // The same 112 bytes of blocks, followed by a state of 14 bytes for this class instead of the
    // 2768 for Dsc. A caller has to ask for the size instead of assuming one.
    EXPECT_EQ(size, 112 + 14);

    // Replaces the path on a handle that is already set up; the next automatic set-up reads the
    // new path, and its failure to load comes back as the return code.
    ASSERT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "/scans/missing.prf", 1), 0);
    EXPECT_EQ(Auto(setup.get(), b, profiles.get()), 1) << "a profile file that cannot be opened";
}

// Profile files that hold one named parameter, as real ones do.
class OneParameterFiles : public FakeProfileServices {
  public:
    // The base version runs first, so the journal entry and the usual fake contents stay, and the
    // named parameter is added behind them.
    void LoadFile(qoro::CQoroProfile& profile, const char* path) override {
        FakeProfileServices::LoadFile(profile, path);
        profile.Add(qoro::CreateNopParam("INPUT"));
    }
};

TEST_F(LumaforgeSetup, ASetupRunAgainReadsTheInputProfileIntoAnEmptyOne) {
    // Declared ahead of the handles, so it is destroyed after them; the library is given its
    // address.
    OneParameterFiles files;
    qoro::SetQoroProfileServices(&files);
    auto setup = NewSetup("Scnrref");
    auto profiles = NewProfiles();
    ASSERT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "/scans/input.prf", 1), 0);
    Blocks b("Scnrref");
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    // The second load does not meet the first one's parameter names.
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    // One load leaves two parameters, INPUT and the one from the base fake. Loading on top of the
    // earlier contents would have made four.
    EXPECT_EQ(profiles->input->GetCount(), 2);
}

// Input profile files that end somewhere other than the 12-bit RGB the controllers read.
class EightBitInputFiles : public FakeProfileServices {
  public:
    void LoadFile(qoro::CQoroProfile& profile, const char* path) override {
        FakeProfileServices::LoadFile(profile, path);
        // A table from 12 bits back to 8: entry v holds v / 16, so 3200 gives 200 and 4095 gives
        // 255. It undoes the step to 12 bits that the base fake leaves in the profile.
        std::vector<uint16_t> back(4096);
        for (int v = 0; v < 4096; ++v) back[size_t(v)] = uint16_t(v / 16);
        // The three channels share the same entries, and the table structure merely points into
        // the vector.
        qoro::Table1D table{back.data(), back.data(), back.data()};
        profile.Add(qoro::CreateTable1DParam("TO_8BIT", 0x124, qoro::kQoroTypeRgb8, &table));
    }
};

// The output type of the input profile decides here. Samples that do not end as 12-bit RGB must
// stop the set-up before the condition is filled and before the controller sees the picture.
TEST_F(LumaforgeSetup, AnImageNotConvertedToTwelveBitsIsRefusedBeforeTheAnalysis) {
    EightBitInputFiles files;
    qoro::SetQoroProfileServices(&files);
    auto setup = NewSetup("Scnrref");
    auto profiles = NewProfiles();
    ASSERT_EQ(ZyQORO_H_SUP_SetProfile(setup.get(), "/scans/input.prf", 1), 0);
    Blocks b("Scnrref");
    EXPECT_EQ(Auto(setup.get(), b, profiles.get()), 423);
    EXPECT_TRUE(journal().Calls("condition.").empty());
    EXPECT_TRUE(journal().Calls("controller.SetImage").empty());
}

// The expected list has no factory, database, SetImage or GetProfile step. The objects and the
// picture analysis come from the automatic set-up, and only the condition, ChangeImage, the user
// values and the feature data are done again.
TEST_F(LumaforgeSetup, ManualSetupReusesTheAnalysis) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    Blocks b;
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    // Drops the automatic steps, so the comparison below covers the manual call alone.
    journal().calls.clear();
    b.image.autoFlag = 0;
    b.user.userSwitch = 0;
    ASSERT_EQ(ZyQORO_H_SUP_ManualSetup(setup.get(), &b.image, &b.user, &b.output, profiles.get()),
              0);
    const std::vector<std::string> expected = {
        "condition.SetAutoFlag 0",     "condition.SetAutoRate1 100",
        "condition.SetAutoRate2 100",  "condition.SetAdjustValues 0 0 0 0 0 0 0 0 0",
        "condition.SetAdjustExtra 0",  "condition.SetModeValues 1 0 0 0",
        "controller.ChangeImage 0",    "hub.ApplyUserPrm tone 0 level 0 switch 0",
        "controller.GetFeatureData 0",
    };
    EXPECT_EQ(journal().calls, expected);
    Blocks kept;
    ASSERT_EQ(ZyQORO_H_SUP_RestoreParameter(setup.get(), &kept.image, &kept.user, &kept.output), 0);
    // A manual set-up also replaces the kept blocks; the preset value of this switch was 1.
    EXPECT_EQ(kept.user.userSwitch, 0);
}

// The stored form is the image block at 0, the user block at 32, the output block at 80 and the
// controller state from 112 on. Importing it must make a new handle usable for a manual set-up
// without a picture.
TEST_F(LumaforgeSetup, TheStoredFormCarriesBlocksAndStateIntoAnotherHandle) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    Blocks b;
    b.image.adjustValues[0] = 12;
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    // Neither the export nor the import takes a length, so the buffer must have the full size that
    // GetDataSize reports for this class.
    std::vector<uint8_t> stored(2880);
    ASSERT_EQ(ZyQORO_H_SUP_ExportData(setup.get(), stored.data()), 0);
    EXPECT_EQ(std::memcmp(stored.data(), &b.image, 32), 0);
    EXPECT_EQ(std::memcmp(stored.data() + 32, &b.user, 48), 0);
    EXPECT_EQ(std::memcmp(stored.data() + 80, &b.output, 32), 0);
    EXPECT_EQ(stored[112], 1);
    EXPECT_EQ(stored[113], 4);

    auto other = NewSetup();
    // Marks one state byte to follow it across: offset 115 less the 112 bytes of blocks is index 3
    // of the controller's state.
    stored[115] = 0x77;
    journal().calls.clear();
    ASSERT_EQ(ZyQORO_H_SUP_ImportData(other.get(), stored.data()), 0);
    EXPECT_EQ(other->setUpDone, 1);
    // The import ends with the state being handed to the new handle's controller, 2880 - 112 =
    // 2768 bytes of it.
    EXPECT_EQ(journal().calls.back(), "controller.ImportState 0 2768");
    EXPECT_EQ(static_cast<FakeController*>(other->controller.get())->m_state[3], 0x77);
    Blocks kept;
    ASSERT_EQ(ZyQORO_H_SUP_RestoreParameter(other.get(), &kept.image, &kept.user, &kept.output), 0);
    EXPECT_EQ(kept.image.adjustValues[0], 12);
    // No automatic set-up has run on this handle, so success rests on the imported blocks and
    // state.
    EXPECT_EQ(ZyQORO_H_SUP_ManualSetup(other.get(), &b.image, &b.user, &b.output, profiles.get()),
              0);
}

// The old controller has to be gone before the new factory is asked for, so two sets of objects do
// not exist side by side. Releasing it on assignment of the new one would put these two journal
// entries the other way round.
TEST_F(LumaforgeSetup, ASecondSetupReleasesTheFirstsObjectsAtOnce) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    Blocks b;
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    journal().calls.clear();
    ASSERT_EQ(Auto(setup.get(), b, profiles.get()), 0);
    // An ASSERT, since the lines below index the journal and must not run on a shorter one.
    ASSERT_GE(journal().calls.size(), 2u);
    EXPECT_EQ(journal().calls[0], "controller.destroyed");
    EXPECT_EQ(journal().calls[1], "setup.NewSetupFactory Dsc");
}

TEST_F(LumaforgeSetup, AFailedSetupKeepsWhatItMadeAndRefusesAManualOne) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    Blocks b;
    // Makes the fifth step fail. The three objects made in the steps before it should stay in the
    // handle, while the condition stays null.
    journal().hook = [](const std::string& call) {
        if (call == "factory.CreateCondition") qoro::ThrowQoroError(640);
    };
    EXPECT_EQ(Auto(setup.get(), b, profiles.get()), 640);
    // The flag is already 1 after a failed set-up, so it does not prove that the set-up completed.
    // The missing condition is what sets this handle apart, and the manual call below is still
    // refused.
    EXPECT_EQ(setup->setUpDone, 1);
    EXPECT_TRUE(setup->controller && setup->hub && setup->imageParams);
    EXPECT_FALSE(setup->condition);
    // Without this the injected error could also fire in the manual call and hide the code under
    // test.
    journal().hook = nullptr;
    EXPECT_EQ(ZyQORO_H_SUP_ManualSetup(setup.get(), &b.image, &b.user, &b.output, profiles.get()),
              ZYQORO_E_NOT_SET_UP);
}

// The camera controller reads its class folder first: a data folder without it fails there.
TEST(LumaforgeSetupBuiltIn, TheCameraSetupNeedsItsClassFolder) {
    auto setup = NewSetup();
    auto profiles = NewProfiles();
    Blocks b;
    const auto pixels = RawPicture(16, 16);
    const ZyQORO_Size size{16, 16};
    EXPECT_EQ(ZyQORO_H_SUP_AutoSetup(setup.get(), &b.image, &b.user, &b.output, pixels.data(),
                                     &size, nullptr, 0, profiles.get()),
              1);
    // As in the failed set-up above, the flag is set even though the call returned an error.
    EXPECT_EQ(setup->setUpDone, 1);
}

// The presets byte for byte, over blocks that held 0xAA everywhere.
TEST(LumaforgePresets, BothPresetsForBothClasses) {
    struct Case {
        const char* cls;
        int (*preset)(const char*, ZyQORO_ImagePrm*, ZyQORO_UserPrm*, ZyQORO_OutputPrm*);
        std::vector<uint8_t> image, user, output;
    };
    // Builds an expected block of n fill bytes and copies each value in at its offset. Offsets 0,
    // 4 and 6 with one, hundred and hundred give 01 00 00 00 64 00 64 00 and then zeros. A value
    // must fit inside n, as the copy does not check.
    auto bytes = [](std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> fields, size_t n,
                    uint8_t fill) {
        std::vector<uint8_t> b(n, fill);
        for (const auto& [at, value] : fields)
            std::copy(value.begin(), value.end(), b.begin() + at);
        return b;
    };
    const std::vector<uint8_t> one{1, 0, 0, 0}, hundred{100, 0}, four{4, 0, 0, 0}, two{2, 0, 0, 0};
    // The bytes of the double 1.0, lowest byte first.
    const std::vector<uint8_t> scaleOne{0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    // The default preset leaves the user block's bytes 10, 11, 42 and 43 unwritten, so the earlier
    // 0xAA shows through there. The off preset clears them, which is why its rows do not list
    // them.
    const std::vector<uint8_t> aa{0xAA, 0xAA};
    const Case cases[] = {
        {"Dsc", ZyQORO_ST_DefaultParameter, bytes({{0, one}, {4, hundred}, {6, hundred}}, 32, 0),
         bytes({{10, aa}, {42, aa}, {44, one}}, 48, 0), bytes({{0, scaleOne}, {8, one}}, 32, 0)},
        {"Scnrref", ZyQORO_ST_DefaultParameter, bytes({{4, hundred}, {6, hundred}}, 32, 0),
         bytes({{10, aa}, {12, four}, {42, aa}}, 48, 0), bytes({{0, scaleOne}, {8, one}}, 32, 0)},
        {"Dsc", ZyQORO_ST_ZyOffParameter, bytes({}, 32, 0), bytes({{12, four}}, 48, 0),
         bytes({{0, scaleOne}, {8, two}}, 32, 0)},
        {"Scnrref", ZyQORO_ST_ZyOffParameter, bytes({}, 32, 0), bytes({{12, four}}, 48, 0),
         bytes({{0, scaleOne}, {8, two}}, 32, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cls) +
                     (c.preset == ZyQORO_ST_ZyOffParameter ? " off" : " default"));
        ZyQORO_ImagePrm image;
        ZyQORO_UserPrm user;
        ZyQORO_OutputPrm output;
        // Each block is filled before the preset runs, so a byte the preset skips can be told from
        // one it sets to zero.
        std::memset(&image, 0xAA, sizeof image);
        std::memset(&user, 0xAA, sizeof user);
        std::memset(&output, 0xAA, sizeof output);
        ASSERT_EQ(c.preset(c.cls, &image, &user, &output), 0);
        const auto* i = reinterpret_cast<const uint8_t*>(&image);
        const auto* u = reinterpret_cast<const uint8_t*>(&user);
        const auto* o = reinterpret_cast<const uint8_t*>(&output);
        EXPECT_EQ(std::vector<uint8_t>(i, i + 32), c.image);
        EXPECT_EQ(std::vector<uint8_t>(u, u + 48), c.user);
        EXPECT_EQ(std::vector<uint8_t>(o, o + 32), c.output);
    }
}

// All pointers are checked before the class text is read: an empty class with a null block gives
// ZYQORO_E_NULL, and ZYQORO_E_EMPTY appears only once the blocks are all there. The class name is
// matched last, exactly, so a trailing space or another case is refused.
TEST(LumaforgePresets, ChecksRunInTheirOrder) {
    ZyQORO_ImagePrm image;
    ZyQORO_UserPrm user;
    ZyQORO_OutputPrm output;
    for (auto preset : {ZyQORO_ST_DefaultParameter, ZyQORO_ST_ZyOffParameter}) {
        EXPECT_EQ(preset(nullptr, &image, &user, &output), ZYQORO_E_NULL);
        EXPECT_EQ(preset("", nullptr, &user, &output), ZYQORO_E_NULL);
        EXPECT_EQ(preset("", &image, &user, nullptr), ZYQORO_E_NULL);
        EXPECT_EQ(preset("", &image, &user, &output), ZYQORO_E_EMPTY);
        EXPECT_EQ(preset("Dsc ", &image, &user, &output), ZYQORO_E_CLASS);
        EXPECT_EQ(preset("dsc", &image, &user, &output), ZYQORO_E_CLASS);
    }
}

}  // namespace
