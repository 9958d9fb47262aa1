// Gives each test a station root of its own, so the tests may run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qel-reg-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the string must be writable and
        // afterwards holds the real path.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        const char* old = getenv("QEL_STATION_ROOT");
        // Kept apart from the text so that an unset variable and an empty one are restored
        // differently.
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("QEL_STATION_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override {
        if (m_hadOld)
            setenv("QEL_STATION_ROOT", m_old.c_str(), 1);
        else
            unsetenv("QEL_STATION_ROOT");
        // With an error code, a failed cleanup does not throw.
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    const std::filesystem::path& root() const { return m_root; }

  private:
    std::filesystem::path m_root;
    std::string m_old;
    bool m_hadOld = false;
};
