/*
 * Checks the negative-film controller from construction to its results, mostly over temporary
 * folders and fake drivers. Construction reads the parameter files and refuses bad values. After
 * that SetImage stores and analyses each frame, SetFrameCount fixes the roll size, and GetProfile
 * computes tone results, combines neighbouring or grouped frames and fills the caller's profile.
 * ChangeImage, ReGetProfile and GetFeatureData build on a profile that GetProfile has already
 * made. Errors are compared by code or by full text, so rewording a message breaks these tests.
 */
#include "Film/nega_setup.h"

#include <gtest/gtest.h>

#include "Common/Controller/tests/setup_test_util.h"
#include "Film/tests/nega_test_kit.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"
#include "setup_kit.h"

namespace qoro::test {
namespace {

TEST(NegaSetupConstruction, InitialValuesOutsideTheirRangesAreRefused) {
    // The tone range runs from 1 to 80 and both resemble ranges from 0 to 79. The last case sits
    // on all three upper limits and must be accepted.
    struct Case {
        std::uint16_t tone, parts, all;
        const char* expect;
    } cases[] = {
        {0, 0, 0, "621 CNegaSetup::CNegaSetup rangeNumTone=0"},
        {81, 0, 0, "621 CNegaSetup::CNegaSetup rangeNumTone=81"},
        {1, 80, 0, "621 CNegaSetup::CNegaSetup rangeNumResembleParts=80"},
        {1, 0, 80, "621 CNegaSetup::CNegaSetup rangeNumResembleAll=80"},
        {80, 79, 79, "none"},
    };
    for (const Case& c : cases) {
        NegaFolders folders(c.tone, c.parts, c.all);
        EXPECT_EQ(MessageOf([&] { folders.Make(2); }), c.expect) << c.tone;
    }
}

TEST(NegaSetupConstruction, BalanceFileCountsMustBeCoveredByTheFile) {
    NegaFolders folders;
    const auto awb = folders.cls / "NegaAwbParam.dat";
    // count3 = 1 needs 848 bytes more than the 16 of the counts.
    WriteBytes(awb, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(CodeRaisedBy([&] { folders.Make(0); }), 11);
    // The first count has all its bits set, a value no file of 16 bytes can cover.
    WriteBytes(awb, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(CodeRaisedBy([&] { folders.Make(0); }), 11);
    // One entry of table 0 takes 24 bytes after the 16 bytes of counts, so 40 bytes are exactly
    // enough.
    std::vector<std::uint8_t> one(16 + 24, 0);
    one[0] = 1;  // one entry of table 0
    one[16] = 0xAB;
    WriteBytes(awb, one);
    EXPECT_EQ(CodeRaisedBy([&] { folders.Make(0); }), 0);
    // A missing file gives code 1, distinct from the 11 for a file whose counts do not fit.
    std::filesystem::remove(folders.cls / "NegaAeParam.dat");
    EXPECT_EQ(CodeRaisedBy([&] { folders.Make(0); }), 1);
}

TEST(NegaAwbParamTest, TablesAreReadInTheirOrder) {
    // One entry of table 3: its two values, then the 140-byte halves, then the 280-byte halves.
    std::vector<std::uint8_t> file = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    file.insert(file.end(), {5, 0, 0, 0, 6, 0, 0, 0});
    file.insert(file.end(), 140, 0x11);
    file.insert(file.end(), 140, 0x22);
    file.insert(file.end(), 280, 0x33);
    file.insert(file.end(), 280, 0x44);
    NegaAwbParam awb;
    ASSERT_TRUE(awb.Parse(file));
    // The file stores the entry's parts by kind, and Parse regroups them into two halves of 4 +
    // 140 + 280 = 424 bytes. The second value therefore lands at 424, its 140 bytes start at 428,
    // and the entry ends at 847.
    const std::uint8_t* e = awb.Tables().table3;
    EXPECT_EQ(e[0], 5);
    EXPECT_EQ(e[4], 0x11);
    EXPECT_EQ(e[144], 0x33);
    EXPECT_EQ(e[424], 6);
    EXPECT_EQ(e[428], 0x22);
    EXPECT_EQ(e[847], 0x44);
    // One byte less than the counts call for makes the whole parse fail.
    file.pop_back();
    EXPECT_FALSE(awb.Parse(file));
}

TEST(NegaSetupSlots, FrameEightyAndTheRollSizeAreRefusedWithTheirTexts) {
    NegaRoll roll(2, 5);
    CQoroProfile profile;
    CSetupStruct data;
    EXPECT_EQ(MessageOf([&] { roll.Set(80); }),
              "621 CNegaSetup::SetImage no(80) >= MAX_FRAME_NUM(80)");
    EXPECT_EQ(MessageOf([&] { roll.setup->GetProfile(80, &profile); }),
              "621 CNegaSetup::GetProfile no(80) >= MAX_FRAME_NUM(80)");
    // No frame has been set, so the first gap is 0. The roll size of 24 is in force all the same,
    // as the refusals of frame 24 below show.
    EXPECT_EQ(roll.setup->SetFrameCount(24), 0);
    // SetImage leaves the roll size to the tone object.
    EXPECT_EQ(MessageOf([&] { roll.Set(24); }),
              "621 CToneProfile::AnalyzeImage no(24) >= m_analyze_size(24)");
    // These entry points check the roll size themselves and share one text that differs only in
    // the method's name.
    const std::pair<const char*, std::function<void()>> slots[] = {
        {"GetProfile", [&] { roll.setup->GetProfile(24, &profile); }},
        {"ChangeImage", [&] { roll.setup->ChangeImage(24, &roll.condition, &profile); }},
        {"ReGetProfile",
         [&] { roll.setup->ReGetProfile(24, roll.pixels.data(), &roll.image, &profile); }},
        {"GetFeatureData", [&] { roll.setup->GetFeatureData(24, &data); }},
    };
    for (const auto& [name, call] : slots) {
        EXPECT_EQ(MessageOf(call),
                  std::string("621 CNegaSetup::") + name + " m_max_size(24) <= no(24)");
    }
    // 80 is the largest roll size accepted, and 81 raises.
    EXPECT_EQ(CodeRaisedBy([&] { roll.setup->SetFrameCount(81); }), 621);
    EXPECT_EQ(roll.setup->SetFrameCount(80), 0);
}

TEST(NegaSetupSlots, ImageSizesResolutionAndCrop) {
    NegaRoll roll(2, 5);
    // Both sides must lie between 10 and 1000. The refused cases miss by one, and the accepted
    // ones sit on the limits.
    struct Case {
        std::uint32_t w, h;
        const char* expect;
    } cases[] = {
        {9, 500, "621 CNegaSetup::SetImage GetImageSize w(9), h(500)"},
        {1001, 500, "621 CNegaSetup::SetImage GetImageSize w(1001), h(500)"},
        {10, 10, "none"},
        {1000, 1000, "none"},
    };
    for (const Case& c : cases) {
        roll.Size(c.w, c.h);
        EXPECT_EQ(MessageOf([&] { roll.Set(0); }), c.expect) << c.w;
    }
    roll.Size(50, 40);
    // Each rectangle is x, y, width, height on a 50 by 40 image and breaks one rule: 100 is wider
    // than the image, 9 is under the minimum of 10, 45 + 10 passes the right edge, and -1 is
    // negative. The frame then falls back to the full image instead of raising.
    const std::int32_t crops[][4] = {
        {5, 5, 100, 10}, {5, 5, 9, 20}, {45, 0, 10, 10}, {-1, 0, 20, 20}};
    for (const auto& crop : crops) {
        std::memcpy(roll.image.crop, crop, sizeof crop);
        roll.Set(1);
        const NegaFrameImage& f = roll.setup->FrameImage(1);
        EXPECT_EQ(f.cropX, 0);
        EXPECT_EQ(f.cropWidth, 50);
        EXPECT_EQ(f.cropHeight, 40);
    }
    // This rectangle ends exactly at 50 and 40, so it is kept. halfWidth stays 25 because it is
    // half the image's width, not half the crop's.
    const std::int32_t kept[4] = {40, 30, 10, 10};
    std::memcpy(roll.image.crop, kept, sizeof kept);
    roll.Set(1);
    EXPECT_EQ(roll.setup->FrameImage(1).cropX, 40);
    EXPECT_EQ(roll.setup->FrameImage(1).halfWidth, 25);
    roll.image.resolution = 0;
    EXPECT_EQ(MessageOf([&] { roll.Set(2); }), "621 CNegaSetup::SetImage GetResolution dpm(0)");
    roll.image.resolution = 2835;
    // The driver's code appears in the text in decimal: 0x1091 is 4241.
    FilmLog().analyzeResult = 0x1091;
    EXPECT_EQ(MessageOf([&] { roll.Set(3); }),
              "622 CNegaSetup::SetImage m_tone->AnalyzeImage(4241)");
}

TEST(NegaSetupSlots, BlackAndWhiteFramesCarryNoFilmAdjustments) {
    for (const char* cls : {"Scnrng", "Scnrbw"}) {
        NegaRoll roll(2, 5, 0, 0, cls);
        // The last three values differ so that their destination shows: the ninth, 19, ends up in
        // adjust[2]. The ninth film value, 9, likewise ends up in filmAdjustRest[5].
        const std::int16_t adjust[9] = {0, 0, 0, 0, 0, 0, 17, 18, 19};
        roll.condition.SetAdjustValues(adjust);
        roll.Set(0);
        const NegaFrameCondition& c = roll.setup->Condition(0);
        // The class name alone decides this, since the folder is the same for both. The scan
        // values are stored in either case.
        const bool bw = std::string(cls) == "Scnrbw";
        EXPECT_EQ(c.filmAdjust[0], bw ? 0 : 1) << cls;
        EXPECT_EQ(c.adjust[2], bw ? 0 : 19) << cls;
        EXPECT_EQ(c.filmAdjustRest[5], bw ? 0 : 9) << cls;
        EXPECT_EQ(c.scan[2], 3) << cls;
    }
}

TEST(NegaSetupProfile, RollsInEveryModeGiveTheThirteenParameters) {
    for (int frames : {24, 36}) {
        for (int mode : {0, 1, 2}) {
            NegaRoll roll(mode, 5, 3, 3);
            roll.SetAll(0, frames - 1);
            EXPECT_EQ(roll.setup->SetFrameCount(frames), frames);
            // The first and last frames have neighbours on one side only, so these picks cover
            // both ends of the roll as well as its middle.
            for (int frame : {0, frames / 2, frames - 1}) {
                CQoroProfile profile;
                EXPECT_EQ(roll.setup->GetProfile(frame, &profile), -1) << mode << " " << frame;
                EXPECT_EQ(profile.GetCount(), 13) << mode;
                EXPECT_NE(profile.Find("LUMIVEX"), nullptr);
                EXPECT_TRUE(profile.IsNop("FACE"));
            }
        }
    }
}

TEST(NegaSetupProfile, OneFrameModeNeedsTheRollSizeWindowModeTheFrames) {
    // Mode 0 needs SetFrameCount first and raises 603 without it, even though the frame itself is
    // set.
    NegaRoll one(0);
    one.Set(0);
    CQoroProfile profile;
    EXPECT_EQ(CodeRaisedBy([&] { one.setup->GetProfile(0, &profile); }), 603);

    NegaRoll part(2, 5, 2);
    // Each frame of the resemble window 8..12 needs its own tone window of five.
    part.SetAll(6, 10);
    part.SetAll(12, 14);
    EXPECT_EQ(part.setup->GetProfile(10, &profile), 11);  // the lowest frame not set
    // The combiner must not run while any tone profile in the window is missing.
    EXPECT_EQ(FilmLog().combines, 0);
    part.Set(11);
    EXPECT_EQ(part.setup->GetProfile(10, &profile), -1);
    EXPECT_STREQ(FilmLog().lastCombiner, "window");
    ASSERT_EQ(FilmLog().combineLists.size(), 1u);
    EXPECT_EQ(FilmLog().combineLists[0].count, 5);  // resemble window 8..12
    EXPECT_EQ(FilmLog().combineLists[0].position, 2);
}

TEST(NegaSetupProfile, ToneDriverFailureIsReportedWithItsCode) {
    NegaRoll roll(2, 1);
    roll.Set(0);
    // Here the tone driver's failure is raised as 622 with 0x2091 printed as 8337. The next
    // request with a working driver succeeds, so the failure leaves the frame usable.
    FilmLog().toneResult = 0x2091;
    CQoroProfile profile;
    EXPECT_EQ(MessageOf([&] { roll.setup->GetProfile(0, &profile); }),
              "622 CNegaSetup::GetProfile getToneProfile(8337)");
    FilmLog().toneResult = 0;
    EXPECT_EQ(roll.setup->GetProfile(0, &profile), -1);
}

// The group runs on through the links, and a closing 1 belongs to it: 3 3 1 ends at frame 2. An
// end beyond the start does not by itself make a group, since 2 3 3 1 ends at frame 3 and is still
// marked single and stored as kFrameAlone.
TEST(NegaSetupGroups, FindGroupEndFollowsTheFrameLinks) {
    struct Case {
        const char* name;
        std::vector<std::int16_t> links;
        int end;
        bool single;
        std::int16_t kind;
    } cases[] = {
        {"2 3 3 1", {2, 3, 3, 1}, 3, true, kFrameAlone},
        {"3 3 1", {3, 3, 1}, 2, false, kFrameLinked},
        {"3 1", {3, 1}, 1, false, kFrameLinked},
        {"2 3 3", {2, 3, 3}, 2, false, kFrameLinked},
        {"3 3 3", {3, 3, 3}, 2, true, kFrameAlone},
        {"1 1", {1, 1}, 0, true, kFrameAlone},
    };
    for (const Case& c : cases) {
        NegaRoll roll(1);
        const int n = static_cast<int>(c.links.size());
        for (int i = 0; i < n; ++i) {
            // The image parameters are shared by all frames, so the link has to be set just before
            // each Set.
            roll.image.frameLink = c.links[i];
            roll.Set(i);
        }
        roll.setup->SetFrameCount(n);
        const CNegaSetup::GroupEnd g = roll.setup->FindGroupEnd(0);
        EXPECT_EQ(g.end, c.end) << c.name;
        EXPECT_EQ(g.single, c.single) << c.name;
        // FindGroupEnd works out its answer from the links, and GroupFrames then stores the
        // outcome that Group reads.
        roll.setup->GroupFrames();
        EXPECT_EQ(roll.setup->Group(0).groupKind, c.kind) << c.name;
        // For a single frame only the stored kind is checked, not groupEnd.
        if (!c.single) {
            EXPECT_EQ(roll.setup->Group(0).groupEnd, c.end) << c.name;
        }
    }
}

TEST(NegaSetupGroups, AGroupRunningToTheEightiethFrameEndsThere) {
    NegaRoll roll(1);
    roll.image.frameLink = 2;
    roll.Set(0);
    roll.image.frameLink = 3;
    roll.SetAll(1, 79);
    roll.setup->SetFrameCount(80);
    // No link closes this group, so the search has to stop at the last slot, 79. Starting at frame
    // 1, inside the group, gives the same end.
    const CNegaSetup::GroupEnd g = roll.setup->FindGroupEnd(0);
    EXPECT_EQ(g.end, 79);
    EXPECT_FALSE(g.single);
    EXPECT_EQ(roll.setup->FindGroupEnd(1).end, 79);
}

TEST(NegaSetupGroups, RollModeThreePutsTheRollInOneGroup) {
    NegaRoll roll(1);
    roll.SetAll(0, 2);
    // Only the last frame carries roll mode 3, yet the whole roll becomes one group. GetProfile
    // does the grouping itself here, as the test never calls GroupFrames.
    roll.image.rollMode = 3;
    roll.Set(3);
    roll.setup->SetFrameCount(4);
    CQoroProfile profile;
    EXPECT_EQ(roll.setup->GetProfile(1, &profile), -1);
    EXPECT_STREQ(FilmLog().lastCombiner, "roll");
    EXPECT_EQ(roll.setup->Group(0).groupKind, kFrameRoll);
    EXPECT_EQ(roll.setup->Group(2).groupEnd, 3);
    EXPECT_EQ(FilmLog().combineLists.back().count, 4);
}

TEST(NegaSetupFeatures, FeatureDataIsTheBlockThenZeros) {
    NegaRoll roll(2, 1);
    roll.Set(0);
    CSetupStruct data;
    EXPECT_EQ(CodeRaisedBy([&] { roll.setup->GetFeatureData(0, &data); }), 612);
    CQoroProfile profile;
    ASSERT_EQ(roll.setup->GetProfile(0, &profile), -1);
    // Changed in the tone object after the profile was made, so the 9 read below shows that the
    // block is built when GetFeatureData is called.
    roll.setup->Tone()->Features(0)->regionCount = 9;
    // Filled with a non-zero pattern so that the zeros checked later must have been written by the
    // call.
    std::memset(data.Block(), 0x5A, CSetupStruct::kBlockSize);
    EXPECT_EQ(roll.setup->GetFeatureData(0, &data), 0);
    EXPECT_EQ(data.Block()[99660], 9);
    EXPECT_EQ(data.Block()[98452], 0);  // the map's pointer is not stored
    bool zeros = true;
    // The feature data ends at byte 99680, and the rest of the block must be cleared up to its
    // full size.
    for (std::uint32_t i = 99680; i < CSetupStruct::kBlockSize; ++i) zeros &= data.Block()[i] == 0;
    EXPECT_TRUE(zeros);
}

TEST(NegaSetupChange, ChangesAreFoundInTheirOrder) {
    NegaRoll roll(2, 1);
    roll.Set(0);
    CQoroProfile profile;
    EXPECT_EQ(MessageOf([&] { roll.setup->ChangeImage(0, &roll.condition, &profile); }),
              "612 CNegaSetup::ChangeImage m_aveProfile[0](0)");
    ASSERT_EQ(roll.setup->GetProfile(0, &profile), -1);
    // A return of 1 means nothing differed from the stored condition, and 0 means the profile was
    // updated.
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.condition, &profile), 1);

    CNegaSetup::FrameInputs inputs{};
    const std::int16_t adjust[9] = {10, 0, 0, 0, 0, 0, 0, 0, 0};
    roll.condition.SetAdjustValues(adjust);
    // Two things change at once. CompareCondition names only the first in its order, DCMY before
    // face, and stores nothing, so ChangeImage still finds both and takes them in one call.
    roll.condition.faceSwitch = 1;
    EXPECT_EQ(roll.setup->CompareCondition(0, roll.condition, &inputs), CNegaSetup::kChangeDcmy);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.condition, &profile), 0);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.condition, &profile), 1);  // all taken

    roll.condition.SetAdjustExtra(20);
    EXPECT_EQ(roll.setup->CompareCondition(0, roll.condition, &inputs),
              CNegaSetup::kChangeContrastKey);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.condition, &profile), 0);
    roll.condition.faceSwitch = 0;
    EXPECT_EQ(roll.setup->CompareCondition(0, roll.condition, &inputs), CNegaSetup::kChangeFace);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.condition, &profile), 0);
    // Every earlier change has been taken by now, so this one is reported on its own.
    roll.condition.SetModeValues(1, 0, 5, 0);
    EXPECT_EQ(roll.setup->CompareCondition(0, roll.condition, &inputs), CNegaSetup::kChangeLumivex);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.condition, &profile), 0);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.condition, &profile), 1);
    EXPECT_EQ(profile.GetCount(), 13);
}

TEST(NegaSetupHubs, HubClassTexts) {
    NegaRoll roll(0);
    EXPECT_STREQ(roll.setup->GetHubClass12(), "HubClass,5,Korra,HubImageDepth,2,12");
    EXPECT_STREQ(roll.setup->GetHubClass10(), "HubClass,5,Korra,HubImageDepth,2,10");
}

}  // namespace
}  // namespace qoro::test

namespace qoro::test {
namespace {

TEST(NegaSetupProfile, ReGetProfileAnalysesTheNewImageAndComputesAgain) {
    NegaRoll roll(2, 1);
    roll.Set(0);
    CQoroProfile first, second;
    // Refused with 612 because no profile exists yet. It analyses nothing, so the two analyses
    // counted below are Set's and the successful call's.
    EXPECT_EQ(
        CodeRaisedBy([&] { roll.setup->ReGetProfile(0, roll.pixels.data(), &roll.image, &first); }),
        612);
    ASSERT_EQ(roll.setup->GetProfile(0, &first), -1);
    // Changes only the image parameters, to show that ReGetProfile also refreshes the frame's
    // stored scan values.
    roll.image.scan[0] = 42;
    EXPECT_EQ(roll.setup->ReGetProfile(0, roll.pixels.data(), &roll.image, &second), -1);
    EXPECT_EQ(FilmLog().analyses, 2);
    EXPECT_EQ(FilmLog().toneCalls, 2);  // the frame's tone results were released
    EXPECT_EQ(roll.setup->Condition(0).scan[0], 42);
}

}  // namespace
}  // namespace qoro::test

namespace qoro::test {
namespace {

TEST(NegaSetupKit, KitFolderGivesAWorkingControllerWithTheBuiltInDrivers) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("nega_kit_" + std::to_string(::getpid()));
    ASSERT_EQ(WriteSetupKit(folder, nullptr), "");
    // No fake drivers are installed here, so the results come from the drivers the controller sets
    // up by itself.
    CNegaSetup setup(folder.c_str(), folder.c_str(), 2, "Scnrbw");
    // A tone range of 1 is what lets frame 0 get its profile below without any other frame.
    EXPECT_EQ(setup.InitPrm().rangeNumTone, 1);
    FakeImagePrm image;
    FakeCondition condition;
    std::vector<std::uint16_t> pixels(10 * 10 * 3, 1000);
    EXPECT_EQ(setup.SetImage(0, pixels.data(), &condition, &image), 0);
    CQoroProfile profile;
    EXPECT_EQ(setup.GetProfile(0, &profile), -1);
    EXPECT_EQ(profile.GetCount(), 13);
    EXPECT_TRUE(profile.IsNop("FACE"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qoro::test
