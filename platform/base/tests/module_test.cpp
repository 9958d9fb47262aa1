/*
 * Checks the library loading calls in their Windows form, the functions that find the program and
 * its libraries, and the version read from a built file. Names are first mapped to files in the
 * library folder; a probe library is then loaded, called and freed through its handle. Failures
 * are checked twice, by the Windows error code and by the text kept from the loader. The tests
 * need the probe and libqel_base.so to lie in the library folder.
 */
#include "qel/base/module.h"

#include <gtest/gtest.h>

#include <fstream>

#include "qel/base/file_version.h"
#include "qel/base/handle.h"
#include "qel/base/version.h"
#include "qel/testsupport/temp_station_root.h"

namespace fs = std::filesystem;

namespace {

class Module : public qel::test::StationRootTest {};

// A station updated while it runs keeps finding its files beside the path it was started from.
TEST(ProgramPath, TheMarkOfAReplacedFileIsDropped) {
    // The mark is cut only from the end and only when a path remains. In "/opt/a (deleted)
    // b/pressdeck" it is part of a folder name and stays; a link that is nothing but the mark
    // stays too, as cutting it would leave an empty path.
    struct Case {
        const char* link;
        const char* path;
    } cases[] = {
        {"/opt/station/bin/pressdeck", "/opt/station/bin/pressdeck"},
        {"/opt/station/bin/pressdeck (deleted)", "/opt/station/bin/pressdeck"},
        {"/opt/a (deleted) b/pressdeck", "/opt/a (deleted) b/pressdeck"},
        {" (deleted)", " (deleted)"},
    };
    for (const Case& c : cases) EXPECT_EQ(qel::programPathFromLink(c.link), fs::path(c.path)) << c.link;
}

TEST_F(Module, NamesMapToLibrariesInTheLibraryFolder) {
    const fs::path lib = qel::libraryFolder();
    EXPECT_TRUE(fs::exists(lib / "libqel_base.so"));
    // A plain name gets "lib" in front and ".so" behind, after a ".dll" ending in either case is
    // dropped. A name already in library form, with or without a version number behind ".so", is
    // kept and only placed in the folder. An absolute path passes through unchanged.
    struct Case {
        const char* name;
        fs::path expected;
    } cases[] = {
        {"QelLoadProbe", lib / "libQelLoadProbe.so"},
        {"QelLoadProbe.dll", lib / "libQelLoadProbe.so"},
        {"QelLoadProbe.DLL", lib / "libQelLoadProbe.so"},
        {"libQelLoadProbe.so", lib / "libQelLoadProbe.so"},
        {"libQelLoadProbe.so.1", lib / "libQelLoadProbe.so.1"},
        {"/opt/elsewhere/libX.so", "/opt/elsewhere/libX.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qel::libraryFileFor(c.name), c.expected);
    }
}

TEST_F(Module, LoadsBindsAndFreesByName) {
    HMODULE probe = LoadLibraryA("QelLoadProbe.dll");
    ASSERT_NE(probe, nullptr) << qel::lastLoadError();
    // The type given here has to match the probe's own signature, two ints in and one out, since a
    // symbol carries no type that could be checked at run time.
    auto add = qel::getProc<int (*)(int, int)>(probe, "qelProbeAdd");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 3), 5);
    // Goes the other way, from an address inside the library back to the file it was loaded from.
    EXPECT_EQ(qel::moduleFileOf(reinterpret_cast<const void*>(add)),
              qel::libraryFolder() / "libQelLoadProbe.so");

    char path[4096];
    // The result counts the characters without the closing NUL, so the string built from n must
    // equal the whole path.
    const DWORD n = GetModuleFileNameA(probe, path, sizeof path);
    EXPECT_EQ(std::string(path, n), (qel::libraryFolder() / "libQelLoadProbe.so").string());
    EXPECT_EQ(GetModuleHandleA("QelLoadProbe"), probe);

    EXPECT_EQ(GetProcAddress(probe, "qelProbeHidden"), nullptr);  // not exported
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(qel::lastLoadError().find("qelProbeHidden"), std::string::npos);
    EXPECT_EQ(GetProcAddress(probe, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Another spelling of the same library gives the same handle and a second count. The first
    // FreeLibrary therefore leaves the probe usable, the second unloads it, and the third finds a
    // handle that is no longer valid.
    HMODULE again = LoadLibraryA("libQelLoadProbe.so");
    EXPECT_EQ(again, probe);  // counted
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_NE(GetProcAddress(probe, "qelProbeAdd"), nullptr);
    EXPECT_TRUE(FreeLibrary(probe));
    EXPECT_FALSE(FreeLibrary(probe));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(probe, "qelProbeAdd"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Module, LoadFailuresReportTheWindowsErrorAndTheLoadersText) {
    // A file that exists but has no library format, to tell ERROR_BAD_EXE_FORMAT apart from the
    // error for a missing file.
    const fs::path junk = root() / "libJunk.so";
    std::ofstream(junk) << "not a library";
    struct Case {
        const char* name;
        std::string library;
        DWORD error;
        std::string textHas;
    } cases[] = {
        {"missing in the library folder", "NoSuchLibrary", ERROR_MOD_NOT_FOUND,
         "libNoSuchLibrary.so"},
        // A system library of that name exists, but plain names never use the search path.
        {"system library by plain name", "m", ERROR_MOD_NOT_FOUND, "libm.so"},
        {"missing absolute", "/nonexistent/libX.so", ERROR_MOD_NOT_FOUND, "/nonexistent/libX.so"},
        {"not a library", junk.string(), ERROR_BAD_EXE_FORMAT, "libJunk.so"},
        {"empty name", "", ERROR_INVALID_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a code left by the previous case cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.library.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        // For the empty name textHas is empty and is found in any text, so that case checks only
        // the error code.
        EXPECT_NE(qel::lastLoadError().find(c.textHas), std::string::npos) << qel::lastLoadError();
    }
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetModuleHandleA("NoSuchLibrary"), nullptr);
}

TEST_F(Module, ProgramFileNameFollowsTheWindowsBufferRules) {
    const std::string program = qel::programFile().string();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(qel::programFolder(), qel::programFile().parent_path());
    // The address of a function in the base library leads to that library, not to the program that
    // runs the test.
    EXPECT_EQ(qel::moduleFileOf(reinterpret_cast<const void*>(&qel::programFile)),
              qel::libraryFolder() / "libqel_base.so");

    char full[4096];
    EXPECT_EQ(GetModuleFileNameA(nullptr, full, sizeof full), program.size());
    EXPECT_EQ(full, program);

    char small[8];
    // With 8 bytes the path is cut to 7 characters and a NUL, and the result is the buffer size,
    // 8, instead of a length. The error code tells this apart from a path that fits.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), program.substr(0, 7));

    EXPECT_EQ(GetModuleFileNameA(nullptr, nullptr, 10), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The address of a local variable serves as a module handle that no load ever returned.
    int notAModule = 0;
    EXPECT_EQ(GetModuleFileNameA(&notAModule, full, sizeof full), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Module, OwnModulesCarryTheBuildVersion) {
    const qel::FileVersion v = qel::stationVersion();
    EXPECT_EQ(v.toString(), QEL_VERSION_STRING);
    std::ofstream(root() / "notes.txt") << "text";
    // Only the project's own library and program carry a version. A text file, a missing file and
    // an executable from elsewhere all give an empty result, so a caller cannot tell these cases
    // apart by it.
    struct Case {
        const char* name;
        fs::path file;
        bool versioned;
    } cases[] = {
        {"library", qel::libraryFolder() / "libqel_base.so", true},
        {"program", qel::programFile(), true},
        {"text file", root() / "notes.txt", false},
        {"missing file", root() / "Pressdeck.exe", false},
        {"foreign program", "/bin/sh", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto version = qel::fileVersion(c.file);
        EXPECT_EQ(version.has_value(), c.versioned);
        if (version) {
            EXPECT_EQ(*version, v);
        }
    }
}

}  // namespace
