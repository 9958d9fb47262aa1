/*
 * Drives the reversal setup controller through its public calls, with fake drivers that count
 * their calls and return a code chosen by the test. A roll is given its size and its frames, a
 * profile request then runs the tone driver once and keeps the results, and later calls change,
 * re-expose or cancel from what was kept. The tests follow that order and check the texts and
 * codes raised when it is broken, the parameters each step replaces, and the bytes that pass
 * through the caller's buffers. Dump kinds and the reading of the data files come last.
 */
#include "Film/rev_setup.h"

#include <gtest/gtest.h>

#include <map>

#include "Common/Controller/tests/setup_test_util.h"
#include "Film/tests/rev_test_kit.h"
#include "qoroprofile/qoro_profile.h"
#include "qorosetup/qoro_setup_struct.h"

namespace qoro::test {
namespace {

// Keeps the profile's own order, which is part of what the caller compares.
std::vector<std::string> Names(const CQoroProfile& profile) {
    std::vector<std::string> names;
    for (int i = 0; i < profile.GetCount(); ++i) names.push_back(profile.GetAt(i)->GetName());
    return names;
}

// Holds plain pointers to objects owned by the profile. After a change the older ones serve for
// comparing addresses and must not be followed.
std::map<std::string, const CQoroProfileParam*> Params(const CQoroProfile& profile) {
    std::map<std::string, const CQoroProfileParam*> params;
    for (int i = 0; i < profile.GetCount(); ++i)
        params[profile.GetAt(i)->GetName()] = profile.GetAt(i);
    return params;
}

// The names whose parameter object was replaced between the two snapshots.
std::vector<std::string> Replaced(const std::map<std::string, const CQoroProfileParam*>& before,
                                  const CQoroProfile& after) {
    std::vector<std::string> names;
    for (const auto& [name, param] : Params(after)) {
        // Compares addresses, not contents, so a parameter rebuilt with equal values still counts
        // as replaced. The map is sorted, hence the expected lists are alphabetical; a name
        // missing from the first snapshot throws here.
        if (before.at(name) != param) names.push_back(name);
    }
    return names;
}

// Asks for the size first and exports into a buffer of exactly that length, so that two profiles
// can be compared byte for byte.
std::vector<std::uint8_t> Bytes(CQoroProfile& profile) {
    std::vector<std::uint8_t> bytes(profile.GetDataSize());
    std::uint32_t written = 0;
    profile.ExportData(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
    return bytes;
}

class ExtraCondition : public FakeCondition {
  public:
    std::int16_t extra[2] = {0, 0};
    std::int16_t filmKey = 0;
    void GetModeExtra(std::int16_t* a, std::int16_t* b) const override {
        *a = extra[0];
        *b = extra[1];
    }
    void GetFilmKey(std::int16_t* key) const override { *key = filmKey; }
};

// Sets frames with the extended condition in place of the roll's plain one, so the first profile
// and the later changes start from the same condition object.
struct RevRollEx : RevRoll {
    ExtraCondition extra;
    void Set(int frame) { setup->SetImage(frame, pixels.data(), &extra, &image); }
};

TEST(RevSetupSlots, FrameEightyAndTheRollSizeAreRefusedWithTheirTexts) {
    RevRoll roll;
    CQoroProfile profile;
    CSetupStruct data;
    std::int32_t reserved = 0;
    // An empty buffer is enough here because the frame number is refused before the buffer is
    // examined.
    CallerBuffer buffer{reserved, nullptr, 0};
    EXPECT_EQ(MessageOf([&] { roll.Set(80); }),
              "621 CReversalSetup::SetImage no(80) >= MAX_FRAME_NUM(80)");
    // Without a roll size the request fails on the size itself; once the size is 36, the same
    // request fails on the frame that was not set.
    EXPECT_EQ(MessageOf([&] { roll.setup->GetProfile(0, &profile); }),
              "603 CRevToneProfileOne::CalToneProfile m_analyze_size(0)");
    EXPECT_EQ(roll.setup->SetFrameCount(36), 0);
    EXPECT_EQ(MessageOf([&] { roll.setup->GetProfile(3, &profile); }),
              "630 CRevToneProfileOne::CalToneProfile m_rmem_dat[3](0)");
    const std::pair<const char*, std::function<void(int)>> slots[] = {
        {"GetProfile", [&](int f) { roll.setup->GetProfile(f, &profile); }},
        {"ChangeImage", [&](int f) { roll.setup->ChangeImage(f, &roll.condition, &profile); }},
        {"ReGetProfile",
         [&](int f) { roll.setup->ReGetProfile(f, roll.pixels.data(), &roll.image, &profile); }},
        {"GetFeatureData", [&](int f) { roll.setup->GetFeatureData(f, &data); }},
        {"GetExpCondProfile",
         [&](int f) {
             roll.setup->GetExpCondProfile(f, &roll.condition, &buffer, &profile, &buffer);
         }},
        {"CancelExpCond",
         [&](int f) { roll.setup->CancelExpCond(f, &roll.condition, &profile, &buffer); }},
    };
    for (const auto& [name, call] : slots) {
        // Frame 80 breaks both limits on a roll of 36, and the text shows that the fixed maximum
        // is tested first. Frame 36 is the first one past the roll, since frames count from 0.
        EXPECT_EQ(MessageOf([&] { call(80); }),
                  std::string("621 CReversalSetup::") + name + " no(80) >= MAX_FRAME_NUM(80)");
        EXPECT_EQ(MessageOf([&] { call(36); }),
                  std::string("621 CReversalSetup::") + name + " m_max_size(36) <= no(36)");
    }
    // SetImage leaves the roll size to the tone object.
    EXPECT_EQ(MessageOf([&] { roll.Set(36); }),
              "621 CRevToneProfile::AnalyzeImage no(36) >= m_analyze_size(36)");
    EXPECT_EQ(CodeRaisedBy([&] { roll.setup->SetFrameCount(81); }), 621);
    EXPECT_EQ(CodeRaisedBy([&] { roll.setup->SetFrameCount(-1); }), 621);
}

TEST(RevSetupSlots, TheRollSizeCountsTheFramesSetSoFar) {
    RevRoll roll;
    // Frames may be set before the roll has a size, and the range includes both ends: 0 to 9 makes
    // 10, the number SetFrameCount then returns.
    roll.SetAll(0, 9);
    EXPECT_EQ(roll.setup->SetFrameCount(36), 10);
    roll.SetAll(10, 35);
    EXPECT_EQ(roll.setup->SetFrameCount(36), 36);
    EXPECT_EQ(FilmLog().revToneCalls, 0);  // setting a frame runs no driver
}

TEST(RevSetupProfile, ElevenParametersFromTheFramesOwnAnalysis) {
    RevRoll roll;
    roll.SetAll(0, 4);
    roll.setup->SetFrameCount(36);
    CQoroProfile profile;
    EXPECT_EQ(roll.setup->GetProfile(4, &profile), -1);
    const std::vector<std::string> expect = {
        "FILM_END",     "UNDER_OVER",     "DENSITY",   "BLSL",         "DCMY",   "CONTRAST",
        "CONTRAST_KEY", "RTN_UNDER_OVER", "RANGE_ADJ", "12TO10_1DTBL", "LUMIVEX"};
    EXPECT_EQ(Names(profile), expect);
    EXPECT_EQ(profile.Find("12TO10_1DTBL")->GetInType(), 0x124u);
    EXPECT_EQ(profile.Find("12TO10_1DTBL")->GetOutType(), 0x122u);
    EXPECT_EQ(profile.Find("LUMIVEX")->GetInType(), 0x122u);
    EXPECT_FALSE(profile.IsNop("LUMIVEX"));  // mode extras 0: kind 0, but enabled
    ASSERT_EQ(FilmLog().revToneLists.size(), 1u);
    // The driver gets a list of a single entry at position 0 although the caller asked for frame
    // 4: each frame is analysed by itself, not as a member of the roll.
    EXPECT_EQ(FilmLog().revToneLists[0].count, 1);
    EXPECT_EQ(FilmLog().revToneLists[0].position, 0);
    EXPECT_EQ(FilmLog().revToneLists[0].frame, 0);
    // A second request reuses the frame's results.
    CQoroProfile again;
    roll.setup->GetProfile(4, &again);
    EXPECT_EQ(FilmLog().revToneCalls, 1);

    CSetupStruct data;
    // Filled with a pattern so that the 0 expected at byte 100 proves the block was overwritten
    // there and not merely left clear.
    std::memset(data.Block(), 0x5A, CSetupStruct::kBlockSize);
    // Planted directly in the store, so finding it in the caller's block shows that the copy comes
    // from frame 4's features and reaches this far.
    reinterpret_cast<std::uint8_t*>(roll.setup->Tone()->Store().Features(4))[229975] = 3;
    EXPECT_EQ(roll.setup->GetFeatureData(4, &data), 0);
    EXPECT_EQ(data.Block()[229975], 3);
    EXPECT_EQ(data.Block()[8], 1);  // the selector of film key 0
    EXPECT_EQ(data.Block()[100], 0);
}

TEST(RevSetupProfile, AFailedDriverIsReportedAndRetried) {
    RevRoll roll;
    roll.Set(0);
    roll.setup->SetFrameCount(1);
    FilmLog().revToneResult = 8192;
    CQoroProfile profile;
    EXPECT_EQ(MessageOf([&] { roll.setup->GetProfile(0, &profile); }),
              "622 CReversalSetup::GetProfile getToneProfile(8192)");
    FilmLog().revToneResult = 0;
    EXPECT_EQ(roll.setup->GetProfile(0, &profile), -1);
    // A failed result is not kept: the second request runs the driver again, which makes two
    // calls, whereas a good result is reused.
    EXPECT_EQ(FilmLog().revToneCalls, 2);
}

TEST(RevSetupChange, ChangesKeepTheProfilesRecordsAndStoreOnlyTheirInputs) {
    RevRollEx roll;
    roll.Set(0);
    roll.setup->SetFrameCount(36);
    CQoroProfile profile;
    ASSERT_EQ(roll.setup->GetProfile(0, &profile), -1);
    // A return of 1 means nothing differed from the stored condition, and 0 means that parameters
    // were rebuilt.
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.extra, &profile), 1);
    // Neither the film key nor the face switch is a change.
    roll.extra.filmKey = 2;
    roll.extra.faceSwitch = 1;
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.extra, &profile), 1);

    // Two inputs change at once, the first adjustment and the extra. One call handles one of them,
    // so the DCMY change goes first and CONTRAST_KEY is left for the next call.
    const std::int16_t adjust[9] = {10, 0, 0, 0, 0, 0, 0, 0, 0};
    roll.extra.SetAdjustValues(adjust);
    roll.extra.SetAdjustExtra(20);
    // A copy by value, taken before the change. The profile gets a new RTN_UNDER_OVER, but the
    // frame's stored record must stay byte for byte as the profile request left it.
    const RtnRecord stored = roll.setup->Rtn(0);
    auto before = Params(profile);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.extra, &profile), 0);
    EXPECT_EQ(Replaced(before, profile),
              (std::vector<std::string>{"DCMY", "LUMIVEX", "RANGE_ADJ", "RTN_UNDER_OVER"}));
    EXPECT_EQ(std::memcmp(&stored, &roll.setup->Rtn(0), sizeof stored), 0);
    CReversalSetup::FrameInputs inputs{};
    // The comparison now reports the contrast key alone, because the call above stored just the
    // input it had handled.
    EXPECT_EQ(roll.setup->CompareCondition(0, roll.extra, &inputs),
              CReversalSetup::kChangeContrastKey);
    before = Params(profile);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.extra, &profile), 0);
    EXPECT_EQ(Replaced(before, profile),
              (std::vector<std::string>{"CONTRAST_KEY", "LUMIVEX", "RANGE_ADJ", "RTN_UNDER_OVER"}));
    // A mode extra feeds LUMIVEX and nothing else, so the tone parameters keep their objects.
    roll.extra.extra[1] = 50;
    before = Params(profile);
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.extra, &profile), 0);
    EXPECT_EQ(Replaced(before, profile), (std::vector<std::string>{"LUMIVEX"}));
    EXPECT_EQ(roll.setup->ChangeImage(0, &roll.extra, &profile), 1);
}

TEST(RevSetupExposure, SearchDataExposureBlockAndCancel) {
    RevRoll roll;
    roll.setup->SetFrameCount(36);
    std::uint8_t search[16];
    // The pattern makes the 16 zero bytes checked below evidence of a write by SetImageEx.
    std::memset(search, 0xEE, sizeof search);
    CallerBuffer searchData{0, search, sizeof search};
    EXPECT_EQ(MessageOf([&] {
                  roll.setup->SetImageEx(0, roll.pixels.data(), &roll.condition, &roll.image,
                                         nullptr);
              }),
              "621 CReversalSetup::SetImage searchData(0)");
    EXPECT_EQ(
        roll.setup->SetImageEx(0, roll.pixels.data(), &roll.condition, &roll.image, &searchData),
        0);
    EXPECT_EQ(std::vector<std::uint8_t>(search, search + 16), std::vector<std::uint8_t>(16, 0));

    CQoroProfile profile;
    RevExpCondData block{};
    CallerBuffer expCond{0, &block, sizeof block};
    // Cancelling needs a kept profile to go back to, so before the first profile request it is
    // refused.
    EXPECT_EQ(MessageOf([&] { roll.setup->CancelExpCond(0, &roll.condition, &profile, &expCond); }),
              "612 CReversalSetup::CancelExpCond m_rmemProfile[0](0)");
    EXPECT_EQ(roll.setup->GetProfileEx(0, &profile, &expCond), -1);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(block.density[c][0], FakeRevDensity(10, c));
        EXPECT_EQ(block.density[c][1], 1.0);
    }
    // The reference for the whole round trip: an exposure change must alter these bytes and a
    // cancel must bring them back exactly.
    const std::vector<std::uint8_t> written = Bytes(profile);

    RevExpCondData changed = block;
    CallerBuffer readData{0, &block, sizeof block};
    CallerBuffer writtenData{0, &changed, sizeof changed};
    EXPECT_EQ(roll.setup->GetExpCondProfile(0, &roll.condition, &readData, &profile, &writtenData),
              0);
    EXPECT_EQ(FilmLog().revExpCondCalls, 1);
    // The exposure driver works on the frame's live feature block and leaves its mark at byte 100.
    // The cancel below has to restore the features as well as the profile, which returns this byte
    // to 0.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(roll.setup->AveFeature(0))[100], 0x5A);
    EXPECT_NE(Bytes(profile), written);  // the work area's tone sets differ

    RevExpCondData out{};
    CallerBuffer outData{0, &out, sizeof out};
    EXPECT_EQ(roll.setup->CancelExpCond(0, &roll.condition, &profile, &outData), 0);
    EXPECT_EQ(Bytes(profile), written);
    EXPECT_EQ(std::memcmp(&out, &block, sizeof out), 0);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(roll.setup->AveFeature(0))[100], 0);

    // An exposure driver failure is returned, not raised, with 690 added: 0x7021 is 28705, so the
    // caller sees 29395.
    FilmLog().revExpCondResult = 0x7021;
    EXPECT_EQ(roll.setup->GetExpCondProfile(0, &roll.condition, &readData, &profile, &writtenData),
              0x7021 + 690);
    // One byte less than the 96 needed for three channels of four 8-byte doubles. The size is
    // checked exactly, and the text gives the wanted size before the actual one.
    CallerBuffer shortData{0, &changed, 95};
    EXPECT_EQ(MessageOf([&] {
                  roll.setup->GetExpCondProfile(0, &roll.condition, &readData, &profile,
                                                &shortData);
              }),
              "621 CReversalSetup::GetExpCondProfile size(96, 95)");
}

TEST(RevSetupDump, KindsAndExposureFiles) {
    RevRoll roll;
    roll.Set(0);
    roll.setup->SetFrameCount(36);
    const auto dir = roll.folders.root;
    const std::string path = (dir / "dump.txt").string();
    // Kind 6 succeeds without creating a file, while kind 2 needs a frame profile and is refused
    // until one has been requested.
    EXPECT_EQ(roll.setup->Dump(6, path.c_str(), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(MessageOf([&] { roll.setup->Dump(2, path.c_str(), 0); }),
              "612 CReversalSetup::DumpSetup m_aveProfile[0](0)");
    CQoroProfile profile;
    roll.setup->GetProfile(0, &profile);
    EXPECT_EQ(roll.setup->Dump(0, path.c_str(), 0), 0);
    // Kind 0 creates the file but leaves it empty, and kind 1 then fills the same path with more
    // than 221,184 bytes.
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(roll.setup->Dump(1, path.c_str(), 0), 0);
    EXPECT_GT(std::filesystem::file_size(path), 3u * 3u * 4096u * 6u);
    EXPECT_EQ(roll.setup->Dump(2, path.c_str(), 0), 0);

    const std::string block = (dir / "block.bin").string();
    RevExpCondData data{};
    // The last double of the block, at bytes 88 to 95, so the read back covers the end of the
    // file.
    data.density[2][3] = 4.5;
    EXPECT_EQ(roll.setup->Dump(4, block.c_str(), &data), 0);
    EXPECT_EQ(std::filesystem::file_size(block), 96u);
    RevExpCondData back{};
    EXPECT_EQ(roll.setup->Dump(5, block.c_str(), &back), 0);
    EXPECT_EQ(back.density[2][3], 4.5);
    // With one byte cut off, reading must raise code 11 instead of returning a partly filled
    // block.
    std::filesystem::resize_file(block, 95);
    EXPECT_EQ(CodeRaisedBy([&] { roll.setup->Dump(5, block.c_str(), &back); }), 11);
}

TEST(RevSetupConstruction, DataFilesAreReadWhole) {
    RevFolders folders;
    // Code 0 means nothing was raised. This run with complete files shows that the failures below
    // come from the damage done to the reference file.
    EXPECT_EQ(CodeRaisedBy([&] { folders.Make(); }), 0);
    // Drops a single byte and writes the folder again. A short file raises 11 and a missing one
    // raises 1, so the two causes stay distinct.
    folders.reference.pop_back();
    folders.Write();
    EXPECT_EQ(CodeRaisedBy([&] { folders.Make(); }), 11);
    std::filesystem::remove(folders.cls / "ReversalRefParam.dat");
    EXPECT_EQ(CodeRaisedBy([&] { folders.Make(); }), 1);
}

}  // namespace
}  // namespace qoro::test
