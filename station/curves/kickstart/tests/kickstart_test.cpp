// The launcher: the language id, the package it picks, one copy at a time.
#include "kickstart/Kickstart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "qel/sync/named_object_file.h"
#include "qel/sync/sync.h"
#include "qel/testsupport/temp_station_root.h"

namespace {

namespace fs = std::filesystem;

TEST(KickstartLanguageTest, LocalesGiveTheirWindowsIds) {
    struct Case {
        const char* locale;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"ja_JP.UTF-8", "0411"}, {"en_US.UTF-8", "0409"},
        {"en_GB", "0809"},       {"zh_TW.Big5", "0404"},
        {"zh_CN", "0804"},       {"de_DE@euro", "0407"},
        {"fr", "040C"},          {"C", "0409"},
        {"POSIX", "0409"},       {"", "0409"},
        {"xx_YY", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kickstart::languageIdOf(c.locale), c.id) << c.locale;
}

class KickstartProgramTest : public qel::test::StationRootTest {
  protected:
    // The program copied into a folder with a blank, with the packages of some languages, and
    // an opener that records the package it was given.
    void SetUp() override {
        m_folder = root() / "Curve Kit";
        fs::create_directories(m_folder);
        fs::copy_file(KICKSTART_PROGRAM, m_folder / "kickstart");
        m_opener = root() / "opener.sh";
        std::ofstream(m_opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$0.ran\"\n";
        fs::permissions(m_opener, fs::perms::owner_all);
    }
    void addPackage(const char* id) {
        fs::create_directories(m_folder / "bin" / id);
        std::ofstream(m_folder / "bin" / id / "1ZArudida Installer.msi") << "package";
    }
    int run(const char* locale) {
        HANDLE p = qel::spawnProcess(
            {(m_folder / "kickstart").string()},
            {"", {std::string("LC_ALL=") + locale, "QEL_KICKSTART_OPENER=" + m_opener.string()}});
        WaitForSingleObject(p, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(p, &code);
        CloseHandle(p);
        return static_cast<int>(static_cast<int32_t>(code << 24) >> 24);  // exit status -1 is 255
    }
    std::string opened() {
        const fs::path ran = m_opener.string() + ".ran";
        for (int i = 0; i < 3000 && !fs::exists(ran); ++i) Sleep(5);  // the opener runs apart
        std::ifstream in(ran);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path m_folder, m_opener;
};

TEST_F(KickstartProgramTest, LanguageWithoutItsFolderOpensTheEnglishPackage) {
    addPackage("0409");
    EXPECT_EQ(run("ja_JP.UTF-8"), 0);
    EXPECT_EQ(opened(), (m_folder / "bin" / "0409" / "1ZArudida Installer.msi").string() + "\n");
}

TEST_F(KickstartProgramTest, LanguageWithItsFolderOpensItsOwnPackage) {
    addPackage("0409");
    addPackage("0411");
    EXPECT_EQ(run("ja_JP.UTF-8"), 0);
    EXPECT_EQ(opened(), (m_folder / "bin" / "0411" / "1ZArudida Installer.msi").string() + "\n");
}

TEST_F(KickstartProgramTest, SecondCopyEndsAtOnceAndOpensNothing) {
    addPackage("0409");
    HANDLE running = CreateMutex(nullptr, TRUE, "Kickstart");
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(run("en_US.UTF-8"), -1);
    EXPECT_EQ(run("xx_YY"), -1);
    CloseHandle(running);
    EXPECT_EQ(run("xx_YY"), -1);  // an unknown language
    EXPECT_FALSE(fs::exists(m_opener.string() + ".ran"));
}

TEST_F(KickstartProgramTest, ALockThatCannotBeCreatedIsAnErrorNotASecondCopy) {
    // A folder stands where the lock file goes (as a lock of another user does for a user who
    // may not open it): the program says so and fails instead of ending as a second copy.
    addPackage("0409");
    const fs::path lock = qel::namedObjectPath("sync/mutex", "Kickstart");
    fs::create_directory(lock);
    EXPECT_EQ(run("en_US.UTF-8"), 1);
    EXPECT_FALSE(fs::exists(m_opener.string() + ".ran"));
    fs::remove(lock);
    EXPECT_EQ(run("en_US.UTF-8"), 0);
}

}  // namespace
