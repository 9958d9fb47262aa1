// The one loader of Pressgate: each caller's list of names and the entries it needs, a refused
// library freed, one load until freed, and the stand-in table tests install.
#include "pressgatebind/pressgate_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/base/module.h"
#include "qel/testsupport/temp_station_root.h"

namespace pressgatebind {
namespace {

class PressgateEntriesTest : public qel::test::StationRootTest {
  protected:
    // The table and the library name outlive a single test, so both are reset here, also after a
    // failed ASSERT has cut a test short.
    void TearDown() override {
        FreePressgateEntries();
        SetPressgateLibrary("");
    }
};

// Asks for the handle of a library that is already loaded and does not load it, so the check
// leaves the state under test as it was.
bool libraryIsLoaded() {
    return GetModuleHandleA(STAND_IN_PRESSGATE_FILE) != nullptr;
}

TEST_F(PressgateEntriesTest, ACallersListDecidesWhichMissingEntriesRefuseTheLoad) {
    struct Case {
        const char* name;
        std::vector<EntryName> names;
        bool loaded;
        std::string error;
    };
    const Case cases[] = {
        {"all there", {{"VQP_Init", true}, {"VQP_GetLastError", true}}, true, ""},
        {"a missing entry not needed stays null",
         {{"VQP_Init", true}, {"VQP_Finish", false}},
         true,
         ""},
        {"a missing entry needed",
         {{"VQP_Init", true}, {"VQP_Finish", true}},
         false,
         "missing entry VQP_Finish"},
        {"the first missing one is named",
         {{"VQP_StopPrint", true}, {"VQP_Init", true}, {"VQP_Finish", true}},
         false,
         "missing entry VQP_StopPrint"},
        {"a name the table has no slot for",
         {{"VQP_NoSuchEntry", true}},
         false,
         "missing entry VQP_NoSuchEntry"},
        {"a name without a slot not needed",
         {{"VQP_NoSuchEntry", false}, {"VQP_Init", true}},
         true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Text left from before must be gone after a success, hence a start value that is not
        // empty.
        std::string error = "stale";
        EXPECT_EQ(LoadPressgateEntries(c.names, STAND_IN_PRESSGATE_FILE, &error), c.loaded);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(libraryIsLoaded(), c.loaded);  // a refused library is freed again
        EXPECT_EQ(Entries().module != nullptr, c.loaded);
        EXPECT_EQ(Entries().VQP_Init != nullptr, c.loaded);
        EXPECT_EQ(Entries().VQP_Finish, nullptr);
        if (c.loaded) {
            EXPECT_EQ(Entries().VQP_Init(), VQP_OK);
        }
        // Without this, the case after a successful one would return true at once and never have
        // its own list looked up.
        FreePressgateEntries();
        EXPECT_FALSE(libraryIsLoaded());
        EXPECT_EQ(Entries().VQP_Init, nullptr);
    }
}

TEST_F(PressgateEntriesTest, AMissingLibraryIsRefusedWithTheLoadersReason) {
    const std::string file = (root() / "lib/libNoPressgate.so").string();
    // The name is not needed, so the refusal can come only from the library that does not load.
    const EntryName names[] = {{"VQP_Init", false}};
    std::string error;
    EXPECT_FALSE(LoadPressgateEntries(names, file, &error));
    // The wording is the loader's own, so only the file's path is looked for in it.
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_EQ(Entries().module, nullptr);
    const char* const plain[] = {"VQP_Init"};
    EXPECT_FALSE(LoadPressgateEntries(plain, file));
}

TEST_F(PressgateEntriesTest, LoadsOnceUntilFreedAndTheNamedLibraryStandsForTheStationsOwn) {
    const char* const plain[] = {"VQP_Init", "VQP_Finish"};  // none needed
    SetPressgateLibrary(STAND_IN_PRESSGATE_FILE);
    ASSERT_TRUE(LoadPressgateEntries(plain));
    void* module = Entries().module;
    EXPECT_NE(Entries().VQP_Init, nullptr);
    EXPECT_EQ(Entries().VQP_Finish, nullptr);

    // A second load looks nothing up: loaded is loaded, whatever the list needs.
    const EntryName more[] = {{"VQP_GetLastError", true}, {"VQP_Finish", true}};
    std::string error = "stale";
    EXPECT_TRUE(LoadPressgateEntries(more, "", &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(Entries().module, module);
    // The library does have this entry, but the first list did not name it; the null slot proves
    // that the second call looked nothing up.
    EXPECT_EQ(Entries().VQP_GetLastError, nullptr);

    FreePressgateEntries();
    EXPECT_FALSE(libraryIsLoaded());
    EXPECT_FALSE(LoadPressgateEntries(more, "", &error));  // now looked up, and refused
    EXPECT_EQ(error, "missing entry VQP_Finish");
}

VqpReturnCode standInInit() {
    return VQP_OK;
}

TEST_F(PressgateEntriesTest, AnInstalledTableStandsForTheLibraryUntilFreed) {
    PressgateEntries table;
    table.VQP_Init = &standInInit;
    InstallPressgateEntries(table);
    // A file that cannot be loaded: a true result below shows that the installed table answers
    // before any library is tried.
    const std::string missing = (root() / "lib/libNoPressgate.so").string();
    const EntryName needed[] = {{"VQP_Init", true}, {"VQP_Finish", true}};
    std::string error = "stale";
    EXPECT_TRUE(LoadPressgateEntries(needed, missing, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(Entries().VQP_Init, &standInInit);
    // Both slots are null in the installed table, so these two lines test the fallback values and
    // not a library's answers.
    EXPECT_EQ(Call(Entries().VQP_Finish), VQP_UNKNOWN_ERROR);
    EXPECT_EQ(LastError(1), VQP_UNKNOWN_DETAIL);

    FreePressgateEntries();
    EXPECT_EQ(Entries().VQP_Init, nullptr);
    // The same call as above now fails, because freeing also ended the installed state and the
    // missing file is really tried.
    EXPECT_FALSE(LoadPressgateEntries(needed, missing, &error));
}

}  // namespace
}  // namespace pressgatebind
