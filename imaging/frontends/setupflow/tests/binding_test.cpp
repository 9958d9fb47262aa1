// The library as its caller sees it: loaded by name, exactly its 17 exports, the engine bound
// from the station's library folder; an engine that lacks an entry leaves it loaded but unusable.
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "fakes.h"
#include "qel/base/module.h"
#include "qel/testsupport/dynamic_symbols.h"

namespace setupflow::test {
namespace {

// Compared as a whole set, so an additional export fails the test just as a missing one does.
const std::set<std::string> kExports = {"ISPL_Init",
                                        "ISPL_Finish",
                                        "ISPL_SetDefaultParam",
                                        "ISPL_ImgSetupProc",
                                        "ISPL_ManualSetupProc",
                                        "ISPL_ImgSetupWithRedEye",
                                        "ISPL_ManualSetup",
                                        "ISPL_RedEyeAutoRemoval",
                                        "ISPL_RedEyeManualRemoval",
                                        "ISPL_RedEyeDeleteRemoval",
                                        "ISPL_RedEyeUndoRemoval",
                                        "ISPL_RedEyeProc",
                                        "ISPL_RedEye",
                                        "ISPL_RedEyeManual",
                                        "ISPL_RedEyeUndo",
                                        "ISPL_OutputProfileProc",
                                        "ISPL_PrinterProfile"};

TEST(SetupflowBinding, DynamicSymbolTableHoldsExactlyTheExports) {
    const auto symbols = qel::test::DefinedDynamicSymbols(SETUPFLOW_LIBRARY_FILE);
    ASSERT_TRUE(symbols);
    std::set<std::string> defined;
    for (const auto& symbol : *symbols) defined.insert(symbol.name);
    EXPECT_EQ(defined, kExports);
}

TEST(SetupflowBinding, TheLoadedLibraryBindsTheEngineFromTheLibraryFolder) {
    // RTLD_NOW resolves the library's function references at once, so a missing one fails here and
    // not at a later call.
    void* library = dlopen(SETUPFLOW_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const auto& name : kExports) EXPECT_NE(dlsym(library, name.c_str()), nullptr) << name;
    EXPECT_NE(GetModuleHandleA("Lumaforge"), nullptr) << "bound at load";
    using Init = int (*)();
    using Profile = int (*)(void*, int, int, int, int, const wchar_t*);
    using RedEye = int (*)(void*, int, int, int, IsplRedEyeResult*);
    // dlsym gives untyped pointers, so the compiler cannot compare these hand-written types with
    // the exports; they must be changed together with the signatures.
    auto init = reinterpret_cast<Init>(dlsym(library, "ISPL_Init"));
    auto finish = reinterpret_cast<Init>(dlsym(library, "ISPL_Finish"));
    auto profile = reinterpret_cast<Profile>(dlsym(library, "ISPL_PrinterProfile"));
    auto redEye = reinterpret_cast<RedEye>(dlsym(library, "ISPL_RedEye"));
    // Both calls come before ISPL_Init: the printer profile call accepts a null image and an empty
    // name with 0, while the red-eye call insists on initialisation.
    EXPECT_EQ(profile(nullptr, 0, 0, 0, 0, L""), 0);
    EXPECT_EQ(redEye(nullptr, 0, 0, 0, nullptr), ISPL_E_NOT_INITIALISED);
    // Rules out only the code for a missing engine; the next test is the one that requires 0.
    EXPECT_NE(init(), ISPL_E_NO_ENGINE);
    // Called twice to show that finishing again, with nothing left to finish, still gives 0.
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(finish(), 0);
    dlclose(library);
    // The handle can be null only when no reference to the engine is left in the process, so this
    // also fails if another test keeps it loaded.
    EXPECT_EQ(GetModuleHandleA("Lumaforge"), nullptr) << "its own reference freed at unload";
}

// The built library reads the parameter folder that the build writes beside it (lib/Param, the
// folder the installation puts beside the installed library): a camera set-up renders there.
TEST(SetupflowBinding, TheBuiltLibrarySetsUpOnTheParameterFolderBesideIt) {
    void* library = dlopen(SETUPFLOW_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Init = int (*)();
    using Defaults = int (*)(IsplSetupParam*);
    using SetUp = int (*)(int, int, void*, const void*, int, const wchar_t*, IsplSetupParam,
                          const char*, const char*);
    auto init = reinterpret_cast<Init>(dlsym(library, "ISPL_Init"));
    auto finish = reinterpret_cast<Init>(dlsym(library, "ISPL_Finish"));
    auto defaults = reinterpret_cast<Defaults>(dlsym(library, "ISPL_SetDefaultParam"));
    auto setUp = reinterpret_cast<SetUp>(dlsym(library, "ISPL_ImgSetupProc"));
    EXPECT_EQ(init(), 0) << "initialised with the red-eye library's object";
    IsplSetupParam param;
    defaults(&param);
    std::vector<uint8_t> dib = Dib(48, 32);
    // Copied before the call because the set-up renders into dib itself; the copy serves as
    // analysis image and later as the unchanged picture to compare with.
    const std::vector<uint8_t> analysis = dib;
    // With scannerRef 0 no input profile is required, and the null output profile selects
    // Profiles/Output/sRGB10_8.prf, so the folder must hold the camera parameters and that
    // profile.
    EXPECT_EQ(setUp(1, 1, dib.data(), analysis.data(), 0, nullptr, param, nullptr, nullptr), 0);
    // The first 40 bytes are the DIB header, so only pixels are compared.
    EXPECT_NE(std::vector<uint8_t>(dib.begin() + 40, dib.end()),
              std::vector<uint8_t>(analysis.begin() + 40, analysis.end()))
        << "rendered in place (measured: 150, 120, 90 come out as 147, 114, 83)";
    EXPECT_EQ(finish(), 0);
    dlclose(library);
}

TEST(SetupflowBinding, AnEngineLackingAnEntryLeavesEveryInitAt1001) {
    // Calls the load step directly in the test program. The path need not exist, since only its
    // parent folder is used to form the parameter folder.
    ProcessAttach("/kit/Setupflow.so", SETUPFLOW_BROKEN_ENGINE_FILE);
    EXPECT_EQ(State().paramFolder, "/kit/Param");
    EXPECT_EQ(GetModuleHandleA(SETUPFLOW_BROKEN_ENGINE_FILE), nullptr) << "freed again";
    // The stub engine does have the resize entry, so a null here shows that one missing entry
    // discards those already found.
    EXPECT_EQ(Engine().resizeRaw, nullptr) << "no entry kept";
    // Asked twice to show that the first refusal does not change the answer to the second.
    EXPECT_EQ(ISPL_Init(), ISPL_E_NO_ENGINE);
    EXPECT_EQ(ISPL_Init(), ISPL_E_NO_ENGINE);
    EXPECT_EQ(ISPL_RedEye(nullptr, 0, 0, 0, nullptr), ISPL_E_NOT_INITIALISED);
    EXPECT_EQ(ISPL_Finish(), 0);
    ProcessDetach();
    // The real engine by name binds all 29.
    ProcessAttach("/kit/Setupflow.so");
    // The failed binding must not carry over: attaching again resets the state and binds anew.
    // offParameter is checked because it is the entry the stub engine lacks.
    EXPECT_EQ(State().bindError, 0);
    EXPECT_NE(Engine().offParameter, nullptr);
    ProcessDetach();
    // Unloading has to empty the table as well, or its pointers would lead into a freed library.
    EXPECT_EQ(Engine().offParameter, nullptr);
}

}  // namespace
}  // namespace setupflow::test
