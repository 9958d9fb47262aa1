// The library as programs load it: a fresh copy per test, with its own "Pressgate_Debug.ini"
// beside it, the calling program's folder under the test's station root.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "pressgate/pressgate.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/printertest/lut_helpers.h"
#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;
using lut_test::readFile;
using lut_test::writeFile;

namespace {

// Tests reach the library through pointers that load() fills from dlsym. They are null until then,
// so load() has to come first in a test.
class LoadedPressgate : public qel::test::StationRootTest {
  protected:
    // The handle is null when load() failed or when a test closed the library itself, as the loop
    // over the failing cases does.
    void TearDown() override {
        if (m_lib) dlclose(m_lib);
    }

    // Copies the library (and the stand-ins of the link library) into a folder of the test,
    // writes the debug settings and loads the copy.
    void load(const std::string& debugIni) {
        m_dir = qel::stationRoot() / "lib";
        fs::create_directories(m_dir);
        // copy_file without options fails when the target exists, so load() can run once per
        // station root; a test that loads again needs a new root first.
        fs::copy_file(PRESSGATE_FILE, m_dir / "libPressgate.so");
        fs::copy_file(FAKE_MIN_FILE, m_dir / "libFakeLinkwardenMin.so");
        fs::copy_file(FAKE_BROKEN_FILE, m_dir / "libFakeLinkwardenBroken.so");
        // Written before dlopen because the library reads this file once, while it is being
        // loaded. An empty text means no file at all, which leaves the defaults.
        if (!debugIni.empty()) writeFile(m_dir / "Pressgate_Debug.ini", debugIni);
        // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
        // load instead of a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        m_lib = dlopen((m_dir / "libPressgate.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_lib, nullptr) << dlerror();
        // decltype takes the pointer type from the public header without calling or linking the
        // function. If a signature there changes, the assignment to the member no longer compiles.
        Init = fn<decltype(&VQP_Init)>("VQP_Init");
        Finish = fn<decltype(&VQP_Finish)>("VQP_Finish");
        GetLastError = fn<decltype(&VQP_GetLastError)>("VQP_GetLastError");
        Generate1dData = fn<decltype(&VQP_Generate1dData)>("VQP_Generate1dData");
        WithGammaCurve =
            fn<decltype(&VQP_Generate1dDataWithGammaCurve)>("VQP_Generate1dDataWithGammaCurve");
        Linear = fn<decltype(&VQP_Make1dDataLinear)>("VQP_Make1dDataLinear");
        LutConversion = fn<decltype(&VQP_LutConversionForPrinter)>("VQP_LutConversionForPrinter");
        Create1dDataFile = fn<decltype(&VQP_Create1dDataFile)>("VQP_Create1dDataFile");
    }

    template <class F>
    F fn(const char* name) {
        auto f = reinterpret_cast<F>(dlsym(m_lib, name));
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void. A
        // missing name is reported and the null pointer goes back to load(), which goes on to the
        // other names.
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    // The test program is the calling program here, so its own file name selects the folder. Tests
    // put "CCORRECT.INI" here and find the log here.
    fs::path programFolder() const {
        return qel::programDir(qel::programFile().filename().string());
    }
    // Returns the first file whose name starts with the prefix (rfind at position 0 is a
    // starts-with test). Directory order is unspecified, so this relies on one log per program
    // folder. Without a log the text is empty and the checks for a line fail.
    std::string log() const {
        for (const auto& e : fs::directory_iterator(programFolder()))
            if (e.path().filename().string().rfind("KRVSDKLog_", 0) == 0) return readFile(e.path());
        return {};
    }
    static std::string dummy(const std::string& name) {
        return "[Debug]\r\nDummyDllFileName=" + name + "\r\n";
    }

    void* m_lib = nullptr;
    fs::path m_dir;
    VqpReturnCode (*Init)() = nullptr;
    VqpReturnCode (*Finish)() = nullptr;
    VqpDetailCode (*GetLastError)(int) = nullptr;
    VqpReturnCode (*Generate1dData)(unsigned char*, int, int, int, int) = nullptr;
    VqpReturnCode (*WithGammaCurve)(unsigned char*, int, int, int, int) = nullptr;
    VqpReturnCode (*Linear)(unsigned char*, int, int, int) = nullptr;
    VqpReturnCode (*LutConversion)(HGLOBAL, char*) = nullptr;
    VqpReturnCode (*Create1dDataFile)(int, unsigned char*, char*) = nullptr;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// The required entry points are enough for VQP_Init; a library without the optional ones still
// binds. A missing "CCORRECT.INI" is no error either: the groups log NG and VQP_Init still returns
// VQP_OK.
TEST_F(LoadedPressgate, InitBindsALibraryWithOnlyTheRequiredEntryPoints) {
    load(dummy("libFakeLinkwardenMin.so"));
    ASSERT_EQ(Init(), VQP_OK);
    EXPECT_EQ(GetLastError(0), 0u);
    EXPECT_EQ(Finish(), VQP_OK);
    // Read after Finish() so that the lines of VQP_Finish and of the unloading are in the text.
    const std::string text = log();
    // Matching from "]  " to the line end checks the indentation and the whole message without
    // fixing what stands in front of it.
    EXPECT_TRUE(contains(text, "]  SDK DLL loaded\r\n")) << text;
    EXPECT_TRUE(contains(text, "]  VQP_Init()\r\n"));
    EXPECT_TRUE(contains(
        text, "]  \tLoad DLL ( " + (m_dir / "libFakeLinkwardenMin.so").string() + " )\r\n"))
        << text;
    EXPECT_TRUE(contains(text, "]  \t\tOPERATEIMG_Init_3DLut() return\r\n"));
    EXPECT_TRUE(contains(text, "]  \t\tOPERATEIMG_Init_1DLut() return\r\n"));
    // No "CCORRECT.INI": every group takes its defaults.
    EXPECT_TRUE(contains(text, "]  \t\tget1dParameter() return NG\r\n"));
    EXPECT_TRUE(contains(text, "]  \t\tget1dParameterForGammaCurve() return NG\r\n"));
    EXPECT_TRUE(contains(text, "]  \t\tget1dParameterForLinearAndGammaCurve() return NG\r\n"));
    EXPECT_TRUE(contains(text, "]  \t\t\tUseAppValue : ON\r\n"));
    // 0 here and 4 for Corvo are the initial values of SharpnessSettings.
    EXPECT_TRUE(contains(text, "]  \t\t\tQEL-Brio : 0\r\n"));
    EXPECT_TRUE(contains(text, "]  \t\t\tQEL-Corvo : 4\r\n"));
    EXPECT_TRUE(contains(text, "]  return VQP_OK\r\n"));
    EXPECT_TRUE(contains(text, "]  VQP_Finish()\r\n"));
    EXPECT_TRUE(contains(text, "]  \tUnload DLL\r\n"));
}

// All three cases must look the same to the caller, with one return code and one detail code; only
// the log line tells a failed load from a failed bind.
TEST_F(LoadedPressgate, InitFailsWhenTheLibraryCannotBeLoadedOrBound) {
    struct Case {
        const char* name;
        std::string ini;
        std::string logLine;
    } cases[] = {
        {"missing library", dummy("libNoSuchLink.so"), "\tLoad DLL error !! ( "},
        {"required entry point missing", dummy("libFakeLinkwardenBroken.so"),
         "\tGet import function address error!!"},
        // A bare name means Pressgate's own folder, never the library search path.
        {"name outside Pressgate's folder", dummy("libqel_base.so"), "\tLoad DLL error !! ( "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before load(), which builds its paths from the station root in force at that
        // moment.
        qel::test::TempStationRoot own;  // a fresh log and library copy per case
        m_lib = nullptr;
        load(c.ini);
        EXPECT_EQ(Init(), 0x24012100u);
        EXPECT_EQ(GetLastError(0), 0x04010001u);
        const std::string text = log();
        EXPECT_TRUE(contains(text, c.logLine)) << text;
        EXPECT_TRUE(contains(text, "Error return!!  Return code = 24012100h\r\n"));
        // The missing line shows that VQP_Init stops at the link library and does not go on to set
        // up the LUT part.
        EXPECT_FALSE(contains(text, "OPERATEIMG_Init_3DLut()"));
        // Still uninitialised; a later attempt may succeed.
        EXPECT_EQ(Finish(), VQP_OK);
        // Closed while this case's station root still exists. The null that follows keeps TearDown
        // from closing the same handle twice.
        dlclose(m_lib);
        m_lib = nullptr;
    }
}

TEST_F(LoadedPressgate, DefaultNameLoadsTheStationLinkLibrary) {
    // "NOT_FOUND" and a missing key both mean the station's own link library.
    load("[Debug]\r\nDummyDllFileName=NOT_FOUND\r\nLogLevel=10\r\n");
    // The station may or may not have the real link library, so the test asks first and then
    // expects either success or the load error.
    const bool present = fs::exists(qel::libraryFileFor("Linkwarden.dll"));
    EXPECT_EQ(Init(), present ? VQP_OK : 0x24012100u);
    const std::string text = log();
    // The log shows the bare name in both outcomes, since LinkLibraryFile() adds no folder to the
    // default. The line must appear with LogLevel=10 as well.
    EXPECT_TRUE(contains(
        text, present ? "\tLoad DLL ( Linkwarden.dll )" : "\tLoad DLL error !! ( Linkwarden.dll )"))
        << text;
    Finish();
}

TEST_F(LoadedPressgate, ColourCorrectionGroupsFallBackToTheirDefaults) {
    load(dummy(FAKE_MIN_FILE));  // an absolute name is used as given
    unsigned char t[768];
    // Each row touches one group's keys, so at most one of the three flags is false and the others
    // show that the groups do not affect each other. A range of -5 to 5 refuses D 20, a brightness
    // range of 3 refuses C 7, and a linear key of 10 refuses R 15.
    struct Case {
        const char* name;
        std::string ini;
        const char* groupLine;
        bool d20accepted;  // V050428 with D 20 (default range -20..20)
        bool c7accepted;   // V060824 with C 7 (default range 7)
        bool r15accepted;  // V070712 linear with R 15 (default key 15)
    } cases[] = {
        {"D_STEP missing",
         "[INPUT_PARAM_RANGE]\nPARAM_MIN_RANGE=-5\nPARAM_MAX_RANGE=5\n[CALC_STEP]\nCMY_STEP=0.1\n",
         "\t\tget1dParameter() return NG", true, true, true},
        {"whole group",
         "[INPUT_PARAM_RANGE]\nPARAM_MIN_RANGE=-5\nPARAM_MAX_RANGE=5\n[CALC_STEP]\n"
         "D_STEP=0.1\nCMY_STEP=0.1\n",
         "\t\tget1dParameter() return OK", false, true, true},
        {"empty whole number",
         "[INPUT_PARAM_RANGE]\nPARAM_MIN_RANGE=\nPARAM_MAX_RANGE=5\n"
         "[CALC_STEP]\nD_STEP=0.1\nCMY_STEP=0.1\n",
         "\t\tget1dParameter() return NG", true, true, true},
        {"brightness range 3", "[INPUT_PARAM_RANGE]\nPARAM_BRIGHTNESS_RANGE=3\n",
         "\t\tget1dParameterForGammaCurve() return OK", true, false, true},
        {"brightness range 0", "[INPUT_PARAM_RANGE]\nPARAM_BRIGHTNESS_RANGE=0\n",
         "\t\tget1dParameterForGammaCurve() return NG", true, true, true},
        {"linear and gamma",
         "[LINEAR]\nMAX_KEY=10\nMAX_OFFSET=20\n[GAMMA_CURVE]\nMAX_KEY=10\nMAX_GAMMA=1.5\n",
         "\t\tget1dParameterForLinearAndGammaCurve() return OK", true, true, false},
        {"linear key 0",
         "[LINEAR]\nMAX_KEY=0\nMAX_OFFSET=20\n[GAMMA_CURVE]\nMAX_KEY=10\nMAX_GAMMA=1.5\n",
         "\t\tget1dParameterForLinearAndGammaCurve() return NG", true, true, true},
        {"gamma key 0",
         "[LINEAR]\nMAX_KEY=10\nMAX_OFFSET=20\n[GAMMA_CURVE]\nMAX_KEY=0\nMAX_GAMMA=1.5\n",
         "\t\tget1dParameterForLinearAndGammaCurve() return NG", true, true, true},
        {"gamma missing", "[LINEAR]\nMAX_KEY=10\nMAX_OFFSET=20\n",
         "\t\tget1dParameterForLinearAndGammaCurve() return NG", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(programFolder() / "CCORRECT.INI", c.ini);
        // A second VQP_Init keeps the library and reads the settings again.
        ASSERT_EQ(Init(), VQP_OK);
        EXPECT_TRUE(contains(log(), c.groupLine));
        // These calls show which limits are in force, beyond what the log says. After "whole
        // group" has refused D 20, the next row with an empty minimum accepts it again: an
        // incomplete group goes back to its defaults and does not keep the limits of the last
        // VQP_Init.
        EXPECT_EQ(Generate1dData(t, 20, 0, 0, 0) == VQP_OK, c.d20accepted);
        EXPECT_EQ(WithGammaCurve(t, 0, 7, 0, 0) == VQP_OK, c.c7accepted);
        EXPECT_EQ(Linear(t, 15, 0, 0) == VQP_OK, c.r15accepted);
        // Removed so that no keys of this row are left for the next one.
        fs::remove(programFolder() / "CCORRECT.INI");
    }
    // One log collects the lines of every case, so values from different rows can be checked
    // together.
    const std::string text = log();
    EXPECT_TRUE(contains(text, "\t\t\tMinRange : -5\r\n"));
    // Comes from rows whose chain ended before D_STEP was read; a D_STEP of 0.1 would show as
    // 0.100000.
    EXPECT_TRUE(contains(text, "\t\t\tDstep    : 0.000000\r\n"));
    EXPECT_TRUE(contains(text, "\t\t\tBrightnessRange  : 3.000000\r\n"));
    EXPECT_TRUE(contains(text, "\t\t\tMax Gamma  : 1.500000\r\n"));
    EXPECT_TRUE(contains(text, "\t\t< 1D LUT data param : D 20, C 0, M 0, Y 0 >\r\n"));
    // Every Generate1dData call here asks for D 20 and only "whole group" refuses it, so this line
    // belongs to that row.
    EXPECT_TRUE(contains(text, "\t\tOPERATEIMG_Generate_1DLutData() return 21000006h\r\n"));
    Finish();
}

// Unlike the 1D groups, one missing key does not spoil the rest. Ebro takes 7 from the file, Dune
// is present but empty and keeps 4, and the three models not named keep 0, 4 and 2.
TEST_F(LoadedPressgate, SharpnessKeysAreIndependent) {
    load(dummy("libFakeLinkwardenMin.so"));
    writeFile(programFolder() / "CCORRECT.INI",
              "[PRINTER_SHARPNESS]\nUSE_APP_VALUE=on\nQELEbro_DEFAULT=7\nQELDune_DEFAULT=\n");
    ASSERT_EQ(Init(), VQP_OK);
    const std::string text = log();
    EXPECT_TRUE(contains(text, "\t\t\tUseAppValue : OFF\r\n"));  // "ON" exactly
    EXPECT_TRUE(contains(text, "\t\t\tQEL-Brio : 0\r\n"));
    EXPECT_TRUE(contains(text, "\t\t\tQEL-Ebro : 7\r\n"));
    EXPECT_TRUE(contains(text, "\t\t\tQEL-Corvo : 4\r\n"));
    EXPECT_TRUE(contains(text, "\t\t\tQEL-EbroA : 2\r\n"));
    EXPECT_TRUE(contains(text, "\t\t\tQEL-Dune : 4\r\n"));
    Finish();
}

TEST_F(LoadedPressgate, ExportsRefuseBadInputWithTheirCodes) {
    // VQP_Init is not called in this test: the refusals and the 3D conversion have to work without
    // it, and with no debug settings file.
    load("");
    // Unknown printer numbers: refused and stored; VQP_GetLastError of one changes nothing.
    char folder[VQP_MAX_PATH] = "/tmp/";
    unsigned char t[768] = {};
    EXPECT_EQ(Create1dDataFile(0x01000001, t, folder), 0x24012900u);
    EXPECT_EQ(GetLastError(0), 0x04010301u);
    EXPECT_EQ(GetLastError(0x01000002), 0x04010301u);
    EXPECT_EQ(GetLastError(0), 0x04010301u);
    // 3D conversion: missing file, bad image.
    fs::create_directories(programFolder() / "LUT");
    // Written under the calling program's folder, while the call below passes "LUT\KR3DBrio.dat".
    // Its success shows that a relative path starts from that folder and that a backslash
    // separates folders.
    writeFile(programFolder() / "LUT" / "KR3DBrio.dat", lut_test::identity3d());
    lut_test::Image img(3, 2, 19, 1, 255);
    // Arrays, not literals, because the export takes a plain char* and a string literal does not
    // convert to that in C++.
    char rel[] = "LUT\\KR3DBrio.dat";
    char missing[] = "LUT\\none.dat";
    // An unreadable table and a refused image differ in both codes: 0x24012100 with detail
    // 0x04010153 here, 0x24012900 with detail 0x04010202 below.
    EXPECT_EQ(LutConversion(img.handle(), missing), 0x24012100u);
    EXPECT_EQ(GetLastError(0), 0x04010153u);
    EXPECT_EQ(LutConversion(img.handle(), rel), VQP_OK);
    EXPECT_EQ(img.at(2, 1), (std::vector<int>{19, 2, 254}));
    lut_test::Image bad(4, 4, 0, 0, 0, 16);
    EXPECT_EQ(LutConversion(bad.handle(), rel), 0x24012900u);
    EXPECT_EQ(GetLastError(0), 0x04010202u);
    EXPECT_EQ(LutConversion(nullptr, rel), 0x24012900u);
    const std::string text = log();
    // The path is logged as the caller gave it, not as the full name it resolves to.
    EXPECT_TRUE(contains(text, "\t\t< 3D LUT data file path : LUT\\KR3DBrio.dat >\r\n"));
    // The log keeps the conversion's own code, which is a different number from the VQP codes that
    // the caller receives.
    EXPECT_TRUE(contains(text, "\t\tOPERATEIMG_LutConversionForPrinter() return 21000007h\r\n"));
    EXPECT_TRUE(contains(text, "VQP_GetLastError() return 04010301h\r\n"));
}
