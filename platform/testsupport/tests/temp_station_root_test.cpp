/*
 * Checks that a temporary station root redirects stationRoot() while it lives, and that its end
 * brings back the previous root and removes its tree, even when nested.
 */
#include "qel/testsupport/temp_station_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "qel/base/station_root.h"

namespace fs = std::filesystem;

namespace {

// The marker keeps an unset variable apart from an empty one when compared.
std::string envRoot() {
    const char* v = ::getenv("QEL_STATION_ROOT");
    return v ? v : "<unset>";
}

TEST(TempStationRoot, NestsRestoresAndRemovesEverything) {
    const std::string before = envRoot();
    // Declared out here so the paths outlive the roots they name.
    fs::path outerPath, innerPath;
    {
        qel::test::TempStationRoot outer;
        outerPath = outer.path();
        ASSERT_TRUE(fs::is_directory(outerPath));
        EXPECT_TRUE(fs::is_empty(outerPath));
        EXPECT_EQ(qel::stationRoot(), outerPath);
        {
            qel::test::TempStationRoot inner;
            innerPath = inner.path();
            EXPECT_NE(innerPath, outerPath);
            EXPECT_EQ(qel::stationRoot(), innerPath);
            // Content the test could not delete by plain means: a read-only, unsearchable folder.
            fs::create_directories(innerPath / "locked" / "deeper");
            std::ofstream(innerPath / "locked" / "deeper" / "file.txt") << "x";
            // Deepest first: once "locked" loses its search bit, an ordinary user can no longer
            // reach "deeper".
            fs::permissions(innerPath / "locked" / "deeper", fs::perms::owner_read);
            fs::permissions(innerPath / "locked", fs::perms::owner_read);
        }
        EXPECT_FALSE(fs::exists(innerPath));
        EXPECT_EQ(qel::stationRoot(), outerPath);
    }
    EXPECT_FALSE(fs::exists(outerPath));
    EXPECT_EQ(envRoot(), before);
}

class FixtureTest : public qel::test::StationRootTest {};

TEST_F(FixtureTest, GivesEachTestItsOwnRoot) {
    EXPECT_EQ(qel::stationRoot(), root());
    EXPECT_EQ(qel::programDir("Pressdeck"), root() / "Pressdeck");
    // The test creates no folder itself, so this one must exist once programDir returns.
    EXPECT_TRUE(fs::is_directory(root() / "Pressdeck"));
}

}  // namespace
