// The two engine builds in one process: a library of each, loaded by name (hidden symbols, local
// scope) beside the engine library itself, answers with its own build's behaviour.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "devicedb_test_files.h"
#include "qel/base/module.h"
#include "setup_kit.h"
#include "tagforge_test_kit.h"

namespace {

using tagforge_test::ParamFolder;

using CreateEmptyProbe = int (*)(uint32_t);
using HubClassProbe = int (*)(const char*, char*, int);

struct Probe {
    HMODULE module;
    CreateEmptyProbe createEmpty;
    HubClassProbe hubClass10;
};

Probe Load(const char* name) {
    HMODULE module = LoadLibraryA(name);
    EXPECT_NE(module, nullptr) << name << ": " << qel::lastLoadError();
    return {module, qel::getProc<CreateEmptyProbe>(module, "QoroProbeCreateEmptyParam"),
            qel::getProc<HubClassProbe>(module, "QoroProbeCameraHubClass10")};
}

TEST(TagforgeEngineBuilds, EachLoadedBuildAnswersItsOwnBehaviour) {
    // One folder for both camera controllers: the Tagforge parameter folder with the engine
    // library's camera files beside (its longer "Awb.dat" is read by the Tagforge build up to
    // its own size).
    devicedb_test::TempFolder folder;
    std::filesystem::copy(ParamFolder(), folder.Path(), std::filesystem::copy_options::recursive);
    ASSERT_EQ(qoro::WriteSetupKit(folder.Path() / "Setup" / "Dsc", nullptr), "");

    HMODULE engine = LoadLibraryA("Lumaforge");
    ASSERT_NE(engine, nullptr) << qel::lastLoadError();
    const Probe later = Load("LumaforgeEngineProbe");
    const Probe earlier = Load("TagforgeEngineProbe");
    ASSERT_TRUE(later.createEmpty && later.hubClass10 && earlier.createEmpty && earlier.hubClass10);

    EXPECT_EQ(later.createEmpty(0x701), 0);
    EXPECT_EQ(earlier.createEmpty(0x701), 717);
    EXPECT_EQ(later.createEmpty(0x700), 0);
    EXPECT_EQ(earlier.createEmpty(0x700), 0);

    char text[64] = "";
    ASSERT_EQ(later.hubClass10(folder.Path().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "HubClass,8,ExBT709D,HubImageDepth,2,12");
    ASSERT_EQ(earlier.hubClass10(folder.Path().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "HubClass,8,ExBT709D,HubImageDepth,2,10");

    for (HMODULE module : {earlier.module, later.module, engine}) FreeLibrary(module);
}

}  // namespace
