/*
 * Checks how a camera image's profile is chosen: how the hub's device text is split into named
 * values, and which keys the selector asks for, in order, until one has a profile. Fake sources
 * record the keys asked and hand out groups and profiles, so the order itself can be compared. The
 * last test goes over to the built-in sources and looks up a real profile file in a temporary
 * folder.
 */
#include "Dsc/model_selector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Controller/tests/setup_test_util.h"
#include "Dsc/tests/dsc_test_kit.h"
#include "qorofile/qoro_tag.h"
#include "qorotools/qoro_datakit.h"

namespace qoro::test {
namespace {

// Two triples of name, value length and value: ExBT709D has 8 characters and 12 has 2.
constexpr const char* kHub = "HubClass,8,ExBT709D,HubImageDepth,2,12";

class CForeignTag : public CQoroImageTag {
  public:
    const char* GetKind() const override { return "TIFF"; }
    CQoroImageTag* Clone() const override { return new CForeignTag; }
};

// The middle item of a triple does not affect the result, so X and 99 are accepted; a name left
// without a value, like C, maps to an empty string.
TEST(ModelSelector, DeviceTextsAreReadThreeItemsAtATimeAndTheFirstNameWins) {
    struct Case {
        const char* text;
        DeviceFieldMap expected;
    } cases[] = {
        {kHub, {{"HubClass", "ExBT709D"}, {"HubImageDepth", "12"}}},
        {"HubClass,3,A,B,X,1,C", {{"HubClass", "A"}, {"B", "1"}, {"C", ""}}},
        {"HubClass,8,ExBT709D,HubClass,4,Srgb", {{"HubClass", "ExBT709D"}}},
        {"Name,99,v", {{"Name", "v"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDeviceText(c.text), c.expected) << c.text;
}

TEST(ModelSelector, KeysRunFromTheModelToTheClassWideProfile) {
    InstalledFakeSources sources;
    sources->groups["Group Model"] = "GroupA";
    CDscModelSelector selector("/data/Setup/Dsc");
    CQoroExifTag unlisted;
    // 271 and 272 are the TIFF make and model tags, type 2 is ASCII, and the count includes the
    // closing null: 5 + 1 for Maker.
    unlisted.SetMainTag(271, 2, 6, "Maker");
    unlisted.SetMainTag(272, 2, 8, "Model 9");
    CQoroExifTag grouped;
    grouped.SetMainTag(271, 2, 6, "Maker");
    grouped.SetMainTag(272, 2, 12, "Group Model");
    CQoroExifTag noModel;
    noModel.SetMainTag(271, 2, 6, "Maker");
    CForeignTag foreign;
    const std::string maker = "Dsc,Maker,None,None,12,ExBT709D,12";
    struct Case {
        const char* name;
        const CQoroImageTag* tag;
        const char* hub;
        std::vector<std::string> keys;
    } cases[] = {
        {"unlisted model", &unlisted, kHub, {maker, maker, kClassWideKey}},
        {"grouped model",
         &grouped,
         kHub,
         {"Dsc,None,GroupA,None,12,ExBT709D,12", kClassWideKey, kClassWideKey}},
        {"empty model", &noModel, kHub, {maker, maker, kClassWideKey}},
        {"null tag", nullptr, kHub, {kClassWideKey, kClassWideKey, kClassWideKey}},
        {"foreign tag", &foreign, kHub, {kClassWideKey, kClassWideKey, kClassWideKey}},
        {"hub text without depth", nullptr, "HubClass,8,ExBT709D",
         std::vector<std::string>(3, "Dsc,None,None,None,None,ExBT709D,None")},
    };
    for (const auto& c : cases) {
        // No profile is installed yet, so each lookup goes through its three keys and returns
        // empty; the record is emptied so that one case's keys do not run into the next.
        sources->keysAsked.clear();
        EXPECT_EQ(selector.Lookup(c.tag, c.hub), "") << c.name;
        EXPECT_EQ(sources->keysAsked, c.keys) << c.name;
    }
    sources->profiles[maker] = "/maker.prf";
    sources->profiles[kClassWideKey] = "/all.prf";
    sources->keysAsked.clear();
    EXPECT_EQ(selector.Lookup(&unlisted, kHub), "/maker.prf");
    // The first key that has a profile ends the search.
    EXPECT_EQ(sources->keysAsked.size(), 1u);
    // The group key replaces the maker key, so this model misses /maker.prf although its maker is
    // the same.
    EXPECT_EQ(selector.Lookup(&grouped, kHub), "/all.prf");
}

// The built-in sources are the device database's: the index of the class folder's profiles by
// their device tags, and the "DscMdl.idx" model table (none here: every model is unlisted).
TEST(ModelSelector, TheBuiltInSourcesAreTheDeviceDatabase) {
    SetDscModelSourcesMaker(nullptr);
    const auto folder = std::filesystem::temp_directory_path() /
                        ("qoro-model-selector-" + std::to_string(::getpid()));
    // A stopped run with the same process id may have left its folder behind.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    ASSERT_EQ(
        datakit::WriteKit(
            folder.string(),
            {{"DscNoneNone.prf", datakit::StoredForm(*datakit::DscClassWideModelProfile())}}, true),
        1);
    CDscModelSelector selector(folder.string());
    EXPECT_EQ(selector.Lookup(nullptr, kHub), (folder / "DscNoneNone.prf").string());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qoro::test
