/*
 * Checks the bindings to two shared libraries, and the shared memory table and named mutexes that
 * processes use together. The Pressgate calls work on one table for the whole process, so its
 * fixture unloads after each test, while each Presetta table is an object of its own. Special
 * builds of both libraries stand in for the real ones, some of them lacking an entry, and let a
 * test see what the binding does with them. What must hold across processes is tried with a forked
 * child that reports through its exit code or a pipe.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "pressdeck/names.h"
#include "pressdeck/presetta_binding.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/base/module.h"
#include "qel/sync/sync.h"
#include "test_registry.h"

namespace pressdeck {
namespace {

class PressgateBindingTest : public qel::test::StationRootTest {
  protected:
    // The table outlives the test object, so a library left bound here would still be bound when
    // the next test starts. It also runs after refused loads, with nothing bound.
    void TearDown() override { FreePressgate(); }
};

// A second load must keep the module already bound, and a free must leave the binding fit for
// another load.
TEST_F(PressgateBindingTest, LoadsOnceAndAgainAfterFree) {
    ASSERT_EQ(LoadPressgate(FAKE_PRESSGATE_FILE), 1) << PressgateLoadError();
    void* module = Pressgate().module;
    EXPECT_EQ(LoadPressgate(FAKE_PRESSGATE_FILE), 1);
    EXPECT_EQ(Pressgate().module, module);
    EXPECT_NE(Pressgate().VQP_CancelPrint, nullptr);
    EXPECT_EQ(Pressgate().VQP_Do1dLut, nullptr);  // never called, so not required
    EXPECT_EQ(Pressgate().VQP_Init(), VQP_OK);
    FreePressgate();
    // The handle and the entries are cleared together, so no pointer into the unloaded library
    // stays in the table.
    EXPECT_EQ(Pressgate().module, nullptr);
    EXPECT_EQ(Pressgate().VQP_Init, nullptr);
    EXPECT_EQ(LoadPressgate(FAKE_PRESSGATE_FILE), 1);
}

// A missing entry refuses the whole library: the error names the entry, and the table is left
// empty, not half filled.
TEST_F(PressgateBindingTest, ALibraryWithoutAnEntryWeCallIsRefused) {
    EXPECT_EQ(LoadPressgate(FAKE_PRESSGATE_NOCANCEL_FILE), 0);
    EXPECT_NE(PressgateLoadError().find("VQP_CancelPrint"), std::string::npos);
    EXPECT_EQ(Pressgate().module, nullptr);
    EXPECT_EQ(Pressgate().VQP_Init, nullptr);
    EXPECT_EQ(LoadPressgate("/nonexistent/libPressgate.so"), 0);
}

TEST_F(PressgateBindingTest, TheStationsPressgateBindsFromTheLibraryFolder) {
    ASSERT_EQ(LoadPressgate(), 1) << PressgateLoadError();
    // Looks up which file the bound function's address belongs to, which shows where the library
    // came from and not merely that some load succeeded.
    EXPECT_EQ(qel::moduleFileOf(reinterpret_cast<const void*>(Pressgate().VQP_Init)),
              qel::libraryFileFor("Pressgate"));
}

class SharedTableTest : public qel::test::StationRootTest {
  protected:
    void TearDown() override { CloseSharedMemory(); }
};

// The end of a write, offset plus size, may be 4095 at most: 72 bytes at 4023 end at 4095 and
// pass, while 72 at 4024 or 1 at 4095 end at 4096 and are refused. A negative size is refused too.
TEST_F(SharedTableTest, WritesEndBeforeTheLastByte) {
    char record[72] = {};
    EXPECT_EQ(WriteSharedMemory(record, 72, 4024), 0);
    EXPECT_EQ(WriteSharedMemory(record, 72, 4023), 1);
    EXPECT_EQ(WriteSharedMemory(record, 1, 4095), 0);
    EXPECT_EQ(WriteSharedMemory(record, -1, 0), 0);
    // The table and the station's lock files: owner and group only.
    ASSERT_TRUE(LockNamedMutex(names::kPrinterSdkMutex));
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root() / "run")) {
        if (!e.is_regular_file()) continue;
        ++files;
        // The mask keeps the set-id and sticky bits as well, so a file carrying one of those fails
        // the comparison.
        EXPECT_EQ(e.status().permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0660))
            << e.path();
    }
    // Without this count the loop would pass on an empty folder. The table and the lock file taken
    // above make two.
    EXPECT_GE(files, 2);
    // TearDown closes only the table, so the mutex has to be released here.
    UnlockNamedMutex(names::kPrinterSdkMutex);
}

// The table is a 4-byte count followed by 72-byte records, so record i starts at 4 + 72 * i; the
// second one starts at 76.
TEST_F(SharedTableTest, ASecondProcessReadsTheTableWithItsCountClamped) {
    const int32_t count = 2;
    ASSERT_EQ(WriteSharedMemory(&count, 4, 0), 1);
    for (int i = 0; i < 2; ++i) {
        VqpPrinterInfo info{};
        info.printerId = uint16_t(i + 1);
        info.productId = 6;
        std::snprintf(info.serialNumber, sizeof info.serialNumber, "SN%d", i + 1);
        ASSERT_EQ(WriteSharedMemory(&info, 72, 4 + 72 * i), 1);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<VqpPrinterInfo> printers;
        // Different exit codes tell a table that was not read or has the wrong size (2) from a
        // wrong second record (3). _exit keeps the child from running the exit handlers and
        // flushing the buffers it inherited from the test program.
        if (!ReadSharedPrinterTable(&printers) || printers.size() != 2) _exit(2);
        if (std::strcmp(printers[1].serialNumber, "SN2") != 0 || printers[1].printerId != 2)
            _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Only the count is overwritten. Reading still succeeds: 99 is cut down to 6 records and -5
    // becomes 0.
    for (int32_t bad : {99, -5}) {
        ASSERT_EQ(WriteSharedMemory(&bad, 4, 0), 1);
        std::vector<VqpPrinterInfo> printers;
        ASSERT_TRUE(ReadSharedPrinterTable(&printers));
        EXPECT_EQ(printers.size(), bad > 0 ? 6u : 0u);
    }
}

class NamedMutexTest : public qel::test::StationRootTest {};

// The child never releases the mutex, so its name must vanish with the process alone.
TEST_F(NamedMutexTest, PresentWhileAChildHoldsItAndGoneWhenTheChildIsKilled) {
    int ready[2], hold[2];  // child -> parent: the mutex is held; parent -> child: never written
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = CreateMutex(nullptr, TRUE, names::kSettingsToolMutex);
        const char c = h ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        char never;
        if (read(hold[0], &never, 1) < 0) _exit(3);  // blocks until killed
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has reported; without it the probe could run before the mutex exists.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_TRUE(IsNamedMutexPresent(names::kSettingsToolMutex));
    // Asked twice, because the probe must not disturb the mutex it looks at.
    EXPECT_TRUE(IsNamedMutexPresent(names::kSettingsToolMutex));
    kill(child, SIGKILL);
    int status = 0;
    // SIGKILL only starts the end of the child. Once the wait returns, the child is gone and its
    // descriptors are closed, so the probe below cannot come too early.
    waitpid(child, &status, 0);
    EXPECT_FALSE(IsNamedMutexPresent(names::kSettingsToolMutex));
    EXPECT_FALSE(IsNamedMutexPresent(names::kSettingsToolMutex));  // the probe kept nothing
    for (int fd : {ready[0], ready[1], hold[0], hold[1]}) close(fd);
}

TEST_F(NamedMutexTest, TwoThreadsLockTwoNamesAndReleaseTheirOwn) {
    auto work = [](const char* name) {
        EXPECT_TRUE(LockNamedMutex(name));
        EXPECT_TRUE(IsNamedMutexPresent(name));
        UnlockNamedMutex(name);
    };
    std::thread a(work, names::kPrinterSdkMutex), b(work, names::kAccessSettingMutex);
    a.join();
    b.join();
    EXPECT_FALSE(IsNamedMutexPresent(names::kPrinterSdkMutex));
    EXPECT_FALSE(IsNamedMutexPresent(names::kAccessSettingMutex));
    // Unlocking a name nobody locked must simply return.
    UnlockNamedMutex("never locked");
}

// --- Presetta ---

class PresettaBindingTest : public qel::test::StationRootTest {
  protected:
    // Finds one of the fake library's own helper functions, which report what the binding last
    // passed in or set what the fake answers next. It goes through the fixture's handle, which
    // refers to the same loaded library as the table under test.
    template <class F>
    F fake(const char* name) {
        return qel::getProc<F>(static_cast<HMODULE>(fakeModule), name);
    }
    void SetUp() override { fakeModule = LoadLibraryA(FAKE_PRESETTA_FILE); }
    void TearDown() override { FreeLibrary(static_cast<HMODULE>(fakeModule)); }
    void* fakeModule = nullptr;
};

// A library that lacks an entry fails to load but stays open, so loaded() is true. A second
// attempt fails again without opening it once more, which is why a single FreePresetta() is enough
// to unload it.
TEST_F(PresettaBindingTest, LoadsOnlyWithAllNineEntries) {
    PresettaApiTable ok;
    EXPECT_TRUE(ok.LoadPresetta(FAKE_PRESETTA_FILE));
    PresettaApiTable broken;
    EXPECT_FALSE(broken.LoadPresetta(FAKE_PRESETTA_BROKEN_FILE));
    EXPECT_TRUE(broken.loaded());
    // GetModuleHandleA takes no reference, so these lookups do not keep the library loaded
    // themselves.
    HMODULE once = GetModuleHandleA(FAKE_PRESETTA_BROKEN_FILE);
    EXPECT_FALSE(broken.LoadPresetta(FAKE_PRESETTA_BROKEN_FILE));
    EXPECT_EQ(GetModuleHandleA(FAKE_PRESETTA_BROKEN_FILE), once);
    broken.FreePresetta();
    EXPECT_EQ(GetModuleHandleA(FAKE_PRESETTA_BROKEN_FILE), nullptr);  // loaded only once
    PresettaApiTable missing;
    EXPECT_FALSE(missing.LoadPresetta("/nonexistent/libPresetta.so"));
}

// The second argument of ImageSetup picks the mode that reaches the library: 1 gives mode 95 with
// layout 1, and 0 gives mode 64. A null image is answered with -1.
TEST_F(PresettaBindingTest, SetUpModesAndExifRecord) {
    PresettaApiTable api;
    ASSERT_TRUE(api.LoadPresetta(FAKE_PRESETTA_FILE));
    ASSERT_TRUE(api.Lock());
    std::vector<unsigned char> pixels(16 * 16 * 3);
    // A row is 16 pixels of 3 bytes, hence 48. The folder ends in two slashes on purpose: the path
    // that reaches the library must be joined with just one.
    PresettaImage image{pixels.data(), 16, 16, 48, 24, "/print/in//", "pic.jpg"};
    EXPECT_EQ(api.ImageSetup(&image, 1), 0);
    EXPECT_EQ(fake<int (*)()>("FakePresetta_LastMode")(), 95);
    EXPECT_EQ(fake<int (*)()>("FakePresetta_LastLayout")(), 1);
    EXPECT_EQ(api.ImageSetup(&image, 0), 0);
    EXPECT_EQ(fake<int (*)()>("FakePresetta_LastMode")(), 64);
    EXPECT_EQ(api.ImageSetup(nullptr, 1), -1);
    EXPECT_EQ(api.LoadPrinter3dFile("VX3D_A.DAT"), 0);
    EXPECT_EQ(api.SetColorMode(3), 0);

    // When the library answers 20, the call still succeeds, but a neutral record is passed on,
    // with Flash 255 and an empty Make.
    fake<void (*)(int)>("FakePresetta_SetExifResult")(20);
    EXPECT_EQ(api.SetExifParamFromSource(&image), 0);
    EXPECT_STREQ(fake<const char* (*)()>("FakePresetta_LastPath")(), "/print/in/pic.jpg");
    // The pointer is read again after the next call, so the test relies on the fake keeping its
    // last record at one address.
    const ExifParamEx* got = fake<const ExifParamEx* (*)()>("FakePresetta_LastExif")();
    EXPECT_EQ(got->base.Flash, 255);
    EXPECT_EQ(got->Make[0], 0);
    EXPECT_EQ(got->reserved2[100], 0);

    fake<void (*)(int)>("FakePresetta_SetExifResult")(0);
    EXPECT_EQ(api.SetExifParamFromSource(&image), 0);
    EXPECT_EQ(got->base.Flash, 1);  // the library's own record goes through
    api.Unlock();
}

}  // namespace
}  // namespace pressdeck

namespace pressdeck {
namespace {

// Runs against the installed library, without a fixture. The root is declared before the table and
// so outlives it.
TEST(PresettaRealLibrary, BindsAndRunsANeutralSetUp) {
    qel::test::TempStationRoot root;
    PresettaApiTable api;
    ASSERT_TRUE(api.LoadPresetta());
    EXPECT_EQ(qel::moduleFileOf(reinterpret_cast<const void*>(api.ImageSetupExecEx)),
              qel::libraryFileFor("Presetta"));
    ASSERT_TRUE(api.Lock());
    // A missing file gives the library's own code 18, which the binding hands through.
    EXPECT_EQ(api.LoadPrinter3dFile("NO_SUCH_3D.DAT"), 18);
    EXPECT_EQ(api.SetColorMode(3), 0);
    std::vector<unsigned char> pixels(16 * 48, 128);
    PresettaImage image{pixels.data(), 16, 16, 48, 24, root.path().string() + "/", "none.jpg"};
    EXPECT_EQ(api.SetExifParamFromSource(&image), 0);  // no file: a neutral record
    // The library answers itself: done, or its front end is not installed in this build.
    const int result = api.ImageSetup(&image, 0);
    EXPECT_TRUE(result == 0 || result == PRESETTA_NO_FRONT_END) << result;
    api.Unlock();
}

}  // namespace
}  // namespace pressdeck
