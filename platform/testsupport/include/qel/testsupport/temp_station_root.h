// Test support: a fresh station root per test.
//
// Tests run in parallel processes, and each test must see its own registry, program folders and
// named objects. TempStationRoot creates a new empty temporary directory, points
// QEL_STATION_ROOT at it for the whole process, and on destruction restores the previous value
// (or unsets it) and removes the directory with everything in it (read-only entries included).
// Roots nest: an inner TempStationRoot restores the outer one.
//
// Setting the environment is not thread-safe: create and destroy a TempStationRoot while no other
// thread of the test reads the environment (that is, outside the threads a test starts).
//
// StationRootTest is the same as a GoogleTest fixture:
//
//   class MyTest : public qel::test::StationRootTest {};
//   TEST_F(MyTest, Writes) { auto ini = qel::programDir("Pressdeck") / "a.ini"; ... }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace qel::test {

class TempStationRoot {
  public:
    TempStationRoot();
    ~TempStationRoot();
    TempStationRoot(const TempStationRoot&) = delete;
    TempStationRoot& operator=(const TempStationRoot&) = delete;

    // The root directory (also what qel::stationRoot() now returns).
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
    std::optional<std::string> m_previous;  // QEL_STATION_ROOT before, if it was set
};

class StationRootTest : public ::testing::Test {
  protected:
    const std::filesystem::path& root() const { return m_root.path(); }

  private:
    TempStationRoot m_root;
};

// Removes a directory tree even where a test left entries without write permission.
void removeTree(const std::filesystem::path& dir);

}  // namespace qel::test
