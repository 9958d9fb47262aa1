/*
 * Checks what CSetupFactory makes for each device class name: folders, device hubs, controllers,
 * structure builders, conditions and user values. Objects that can be built without files are told
 * apart by dynamic_cast. Those that read files stop at the first missing one, and the path in the
 * raised message shows which reader ran and on which folder. RaisedBy catches what a call raises,
 * so that code, sub-code and message can be compared. The factory remembers the mode of its last
 * CreateSetup, which matters for a later CreateDeviceHub.
 */
#include <gtest/gtest.h>

#include "Controller/setup_condition.h"
#include "Controller/setup_folders.h"
#include "Controller/tests/setup_test_util.h"
#include "Scnrref/reflect_struct.h"
#include "Srgb/srgb_setup.h"
#include "Srgb/srgb_struct.h"
#include "devicedb/qoro_device_hub.h"
#include "qoroprofile/qoro_user_prm.h"
#include "qorosetup/qoro_setup_services.h"

namespace qoro::test {
namespace {

TEST(SetupFolders, ClassFoldersFollowTheClassAndAllPartsJoinWithSlash) {
    // The flag of SetupClassFolder picks the controller's folder when true and the builder's when
    // false; for "Srgb" these are General and Srgb. Joining puts a single slash between the parts
    // and turns backslashes into slashes, so "\a\b.dat" on "/d" becomes "/d/a/b.dat".
    struct Case {
        const char* name;
        std::string got;
        const char* expected;
    } cases[] = {
        {"negative b/w uses the colour negative folder", SetupClassFolder("/data", "Scnrbw", true),
         "/data/Setup/Scnrng"},
        {"sRGB controller", SetupClassFolder("/data", "Srgb", true), "/data/Setup/General"},
        {"sRGB builder", SetupClassFolder("/data", "Srgb", false), "/data/Setup/Srgb"},
        {"camera", SetupClassFolder("/data", "Dsc", true), "/data/Setup/Dsc"},
        {"common", SetupCommonFolder("/data"), "/data/Setup/Common"},
        {"preference", PreferenceCommonFolder("/data"), "/data/Preference/Common"},
        {"class preference", PreferenceClassFolder("/data", "QA7LM"), "/data/Preference/QA7LM"},
        {"sharpness", SharpnessFolder("/data"), "/data/Sharpness"},
        {"a folder ending in a slash", SharpnessFolder("/data/"), "/data/Sharpness"},
        {"a name in the backslash form", JoinSetupPath("/data/Setup/Scnrng", "\\NegaRefParam.dat"),
         "/data/Setup/Scnrng/NegaRefParam.dat"},
        {"backslashes inside a name", JoinSetupPath("/d", "\\a\\b.dat"), "/d/a/b.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(SetupFactory, EachClassGetsItsHubOnItsFolderAndSrgbFollowsTheLastMode) {
    // With this in place the factory hands out RecordedHub objects, which keep the kind, folder
    // and class they were asked for and need no data files.
    RecordedHubs hubs;
    // Three rows share the class "Srgb": with no mode or mode 0 it gets the kScnrref hub on the
    // common folder, and after mode 3 the kSrgb hub on its own folder.
    struct Case {
        const char* cls;
        int32_t modeBefore;  // -1: no CreateSetup first
        SetupHubKind kind;
        const char* folder;
    } cases[] = {
        {"Scnrng", -1, SetupHubKind::kScnrng, "/data/Preference/Common"},
        {"Scnrbw", -1, SetupHubKind::kScnrbw, "/data/Preference/Common"},
        {"Scnrrv", -1, SetupHubKind::kScnrrv, "/data/Preference/Common"},
        {"Dsc", -1, SetupHubKind::kScnrref, "/data/Preference/Common"},
        {"Scnrref", -1, SetupHubKind::kScnrref, "/data/Preference/Common"},
        {"Srgb", -1, SetupHubKind::kScnrref, "/data/Preference/Common"},
        {"Srgb", 0, SetupHubKind::kScnrref, "/data/Preference/Common"},
        {"Srgb", 3, SetupHubKind::kSrgb, "/data/Preference/Srgb"},
        {"QA7LM", -1, SetupHubKind::kQA7LM, "/data/Preference/QA7LM"},
    };
    for (const auto& c : cases) {
        // A new factory for each row, so that the mode of one row cannot reach the next.
        CSetupFactory factory(c.cls);
        // Called for its effect on the factory; the controller it returns is dropped.
        if (c.modeBefore >= 0) factory.CreateSetup("/data", c.modeBefore, 0, 0);
        auto hub = factory.CreateDeviceHub("/data");
        auto* recorded = dynamic_cast<RecordedHub*>(hub.get());
        ASSERT_NE(recorded, nullptr) << c.cls;
        EXPECT_EQ(recorded->kind, c.kind) << c.cls << " " << c.modeBefore;
        EXPECT_EQ(recorded->folder, c.folder) << c.cls << " " << c.modeBefore;
        // The hub is told the factory's own class even where several classes share a kind: "Dsc"
        // stays "Dsc" on a kScnrref hub.
        EXPECT_EQ(recorded->deviceClass, c.cls);
    }
    // Without an installed maker the device database's hubs are made: one with colour data reads
    // it from the hub's folder, one without data needs none.
    SetSetupHubMaker(nullptr);
    // The path in the message shows that the hub was given the common preference folder.
    auto raised = RaisedBy([] { CSetupFactory("Dsc").CreateDeviceHub("/data"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 1);
    EXPECT_EQ(raised->message, "/data/Preference/Common/ColorDataExSrgbD.dat");
    auto hub = CSetupFactory("QA7LM").CreateDeviceHub("/data");
    EXPECT_NE(dynamic_cast<CQoroDeviceHubQA7LM*>(hub.get()), nullptr);
}

TEST(SetupFactory, ControllersByClassAndMode) {
    // These classes can be made although /d holds no setup files, so the resulting type is checked
    // directly. Mode 3 changes the controller for "Srgb".
    EXPECT_NE(dynamic_cast<CSrgbSetup*>(CSetupFactory("Srgb").CreateSetup("/d", 0, 0, 0).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<CSrgbSetup*>(CSetupFactory("Srgb").CreateSetup("/d", 2, 0, 0).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<CSrgb12Setup*>(CSetupFactory("Srgb").CreateSetup("/d", 3, 0, 0).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<CQA7LMSetup*>(CSetupFactory("QA7LM").CreateSetup("/d", 3, 0, 0).get()),
              nullptr);

    // The code tells how far a call came: 611 is an unknown class with its name as the message,
    // 613 a refused mode with the mode as sub-code, and 1 a missing file with its path. "Scnrrv"
    // gives 613 in mode 3 but 1 in mode 2, so the mode is checked before a file is read. Names are
    // compared with case, and "%s%n" must come back unchanged, not treated as a format.
    struct Case {
        const char* cls;
        int32_t mode;
        int code;
        int subCode;
        const char* message;
    } refused[] = {
        {"Scnrrv", 3, 613, 3, "Unknown diagnostic message."},
        {"Scnrng", 3, 613, 3, "Unknown diagnostic message."},
        {"Scnrbw", 3, 613, 3, "Unknown diagnostic message."},
        // Past the mode check the film controllers read their files; the black-and-white one
        // from the colour negative folder.
        {"Scnrrv", 2, 1, 0, "/d/Setup/Scnrrv/ReversalRefParam.dat"},
        {"Scnrbw", 0, 1, 0, "/d/Setup/Scnrng/NegaRefParam.dat"},
        // The camera and reflection-scan controllers read their class folder (any mode).
        {"Dsc", 3, 1, 0, "/d/Setup/Dsc/Awb.dat"},
        {"Scnrref", 0, 1, 0, "/d/Setup/Scnrref/Renewal.dat"},
        {"dsc", 0, 611, 0, "dsc"},
        {"%s%n", 0, 611, 0, "%s%n"},
        {"", 0, 611, 0, ""},
    };
    for (const auto& c : refused) {
        // Outside the caught call on purpose: the constructor accepts an unknown or empty name,
        // and the refusal comes from CreateSetup.
        CSetupFactory factory(c.cls);
        auto raised = RaisedBy([&] { factory.CreateSetup("/d", c.mode, 0, 0); });
        ASSERT_TRUE(raised) << c.cls;
        EXPECT_EQ(raised->code, c.code) << c.cls << " " << c.mode;
        EXPECT_EQ(raised->subCode, c.subCode) << c.cls << " " << c.mode;
        EXPECT_EQ(raised->message, c.message) << c.cls << " " << c.mode;
    }
}

TEST(SetupFactory, NullFolderAndNullClassAreRefusedWithSubCodeZero) {
    CSetupFactory factory("Srgb");
    // Each entry point is tried with a null folder on a class it knows, so 610 can come only from
    // the folder.
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { factory.CreateSetup(nullptr, 0, 0, 0); },
             [&] { factory.CreateDeviceHub(nullptr); }, [&] { factory.CreateStruct(nullptr); }}) {
        auto raised = RaisedBy(call);
        ASSERT_TRUE(raised);
        EXPECT_EQ(raised->code, 610);
        EXPECT_EQ(raised->subCode, 0);
    }
    // Unlike an unknown name, a null class is refused by the constructor itself. There is no name
    // to report, so the message is the general text.
    auto raised = RaisedBy([] { CSetupFactory factory(nullptr); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 611);
    EXPECT_EQ(raised->subCode, 0);
    EXPECT_EQ(raised->message, "Unknown diagnostic message.");
    // Creating the factory through the services gives the same refusal.
    auto viaServices = RaisedBy([] { QoroSetupServices().NewSetupFactory(nullptr); });
    ASSERT_TRUE(viaServices);
    EXPECT_EQ(viaServices->code, 611);
    EXPECT_EQ(QoroSetupServices().NewSetupFactory("Srgb")->GetDeviceClass(), "Srgb");
}

TEST(SetupFactory, StructureBuildersByClassAndUnknownClassesAreRefused) {
    // Code 1 means that the class was known and its builder went on to read a file; 611 means that
    // the class was refused before that.
    struct Case {
        const char* cls;
        int code;
        const char* message;
    } cases[] = {// The film builder reads its two reference files from the common folder.
                 {"Scnrng", 1, "/d/Setup/Common/DotageRefParam.dat"},
                 {"Scnrbw", 1, "/d/Setup/Common/DotageRefParam.dat"},
                 {"Scnrrv", 1, "/d/Setup/Common/DotageRefParam.dat"},
                 {"Dsc", 1, "/d/Setup/Dsc/FilterPrm.dat"},
                 {"dsc", 611, "dsc"}};
    for (const auto& c : cases) {
        auto raised = RaisedBy([&] { CSetupFactory(c.cls).CreateStruct("/d"); });
        ASSERT_TRUE(raised) << c.cls;
        EXPECT_EQ(raised->code, c.code);
        EXPECT_EQ(raised->message, c.message);
    }
    EXPECT_NE(dynamic_cast<CReflectStruct*>(CSetupFactory("Scnrref").CreateStruct("/d").get()),
              nullptr);
    EXPECT_NE(dynamic_cast<CSrgbStruct*>(CSetupFactory("Srgb").CreateStruct("/d").get()), nullptr);
    EXPECT_NE(dynamic_cast<CQA7LMStruct*>(CSetupFactory("QA7LM").CreateStruct("/d").get()),
              nullptr);
    RecordedHubs hubs;
    // "QA7" is only the beginning of a known class name: the whole name has to match.
    auto raised = RaisedBy([] { CSetupFactory("QA7").CreateDeviceHub("/d"); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->message, "QA7");
}

TEST(SetupFactory, ConditionPresetsByClass) {
    // A class the other calls refuse is accepted here: "dsc" gets the same preset as the film
    // classes. The "Dsc" row equals a condition that was just constructed, with the flag at 1 and
    // the film value at 0.
    struct Case {
        const char* cls;
        uint8_t autoFlag;
        int32_t filmValue;
    } cases[] = {{"Dsc", 1, 0},        {"Srgb", 0, 0},       {"Scnrref", 0, 0},
                 {"Scnrng", 1, 86000}, {"Scnrbw", 1, 86000}, {"Scnrrv", 1, 86000},
                 {"QA7LM", 1, 86000},  {"dsc", 1, 86000}};
    for (const auto& c : cases) {
        auto condition = CSetupFactory(c.cls).CreateCondition();
        // 9 is in none of the presets, so an output that was not written shows up.
        uint8_t flag = 9, byte = 9;
        int16_t mode = 9, level = 9, v1 = 9, v2 = 9, v3 = 9;
        int32_t film = 9;
        condition->GetAutoFlag(&flag);
        condition->GetOutputParam(&mode, &level, &v1, &v2, &v3, &film, &byte);
        EXPECT_EQ(flag, c.autoFlag) << c.cls;
        EXPECT_EQ(film, c.filmValue) << c.cls;
        EXPECT_EQ(mode | level | v1 | v2 | v3 | byte, 0) << c.cls;
    }
}

TEST(SetupFactory, UserValuePresetsByClassAndUnknownClassesRefused) {
    // "Dsc" is the one class here with the user switch on, and "Scnrref" and "Srgb" share kind 4.
    struct Case {
        const char* cls;
        int16_t userSwitch;
        int16_t kind;
    } cases[] = {{"Dsc", 1, 0},    {"Scnrref", 0, 4}, {"Srgb", 0, 4}, {"Scnrng", 0, 0},
                 {"Scnrrv", 0, 0}, {"Scnrbw", 0, 0},  {"QA7LM", 0, 0}};
    for (const auto& c : cases) {
        auto user = CSetupFactory(c.cls).CreateUserPrm();
        int16_t userSwitch = -1, kind = -1;
        user->GetSwitch(&userSwitch);
        user->GetKind(&kind);
        EXPECT_EQ(userSwitch, c.userSwitch) << c.cls;
        EXPECT_EQ(kind, c.kind) << c.cls;
    }
    // The trailing space makes this another name: it is neither trimmed for the lookup nor in the
    // message.
    auto raised = RaisedBy([] { CSetupFactory("Srgb ").CreateUserPrm(); });
    ASSERT_TRUE(raised);
    EXPECT_EQ(raised->code, 611);
    EXPECT_EQ(raised->message, "Srgb ");
}

}  // namespace
}  // namespace qoro::test
