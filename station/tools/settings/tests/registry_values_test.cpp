// The registry readers and the Startup shortcuts of the settings programs.
#include "qelsettings/registry_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qel/testsupport/temp_station_root.h"
#include "qelsettings/startup.h"

namespace qelsettings {
namespace {

// Checks the registry text and number readers against values written through the station's own
// registry functions, then the folder lookup and the shortcut files behind autostart. The first
// test runs a table of stored values through both readers and finishes with a round trip through
// the writers. The second steers the folder lookup with environment variables, then creates, reads
// back and removes a shortcut under the test's root.
class RegistryValues : public qel::test::StationRootTest {};

TEST_F(RegistryValues, TextsAndNumbersReadAcrossTypesAndMissingOnesReadEmpty) {
    const std::string key = "SOFTWARE\\KESTOVAN\\Pressdeck\\SpoolInfo";
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key, "Negative", DWORD(-3));
    qel::regWriteString(HKEY_LOCAL_MACHINE, key, "Digits", "42 prints");
    qel::regWriteString(HKEY_LOCAL_MACHINE, key, "Words", "none");
    qel::regWriteString(HKEY_LOCAL_MACHINE, key, "Long", std::string(300, '7'));
    struct Case {
        const char* value;
        std::string text;
        unsigned number;
    };
    // Both readers run on each row, so a value of either type has a defined answer as text and as
    // a number. "42 prints" gives 42 because the number ends at the first character that is no
    // digit.
    const Case cases[] = {
        {"Negative", "-3", 0xFFFFFFFDu},  // a DWORD: "%d" as text, unchanged as a number
        {"Digits", "42 prints", 42},
        {"Words", "none", 0},
        {"Long", "", 0},  // longer than the buffer
        {"Missing", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, key, c.value), c.text);
        EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, key, c.value), c.number);
    }
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", "x"), 0u);
    EXPECT_TRUE(WriteRegistryNumber(HKEY_LOCAL_MACHINE, key, "N", 7));
    EXPECT_TRUE(WriteRegistryText(HKEY_LOCAL_MACHINE, key, "T", "C:\\Photo"));
    EXPECT_EQ(ReadRegistryNumber(HKEY_LOCAL_MACHINE, key, "N"), 7u);
    EXPECT_EQ(ReadRegistryText(HKEY_LOCAL_MACHINE, key, "T"), "C:\\Photo");
}

TEST_F(RegistryValues, StartupFolderIsTheAutostartFolderAndShortcutsAreDesktopEntries) {
    const char* before = std::getenv("QEL_AUTOSTART_DIR");
    // The text is copied because later setenv and unsetenv calls may invalidate the pointer from
    // getenv.
    const std::string saved = before ? before : "";
    unsetenv("QEL_AUTOSTART_DIR");
    // Only the first folder of the colon-separated list counts, and "autostart" is appended to it.
    setenv("XDG_CONFIG_DIRS", "/etc/station:/etc/xdg", 1);
    EXPECT_EQ(StartupFolder(), std::filesystem::path("/etc/station/autostart"));
    unsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(StartupFolder(), std::filesystem::path("/etc/xdg/autostart"));
    // This variable wins over the XDG lookup and is used as it stands, with no "autostart"
    // appended.
    setenv("QEL_AUTOSTART_DIR", root().c_str(), 1);
    EXPECT_EQ(StartupFolder(), root());

    const auto link = StartupShortcutPath(StartupFolder(), "QEL Print Manager");
    EXPECT_EQ(link, root() / "QEL Print Manager.desktop");
    ASSERT_TRUE(CreateShortcut("/opt/qel/bin/pressdeck", link, "QEL Print Manager"));
    std::ifstream in(link);
    std::stringstream text;
    text << in.rdbuf();
    // The whole file is compared, so key order, the quotes around the program path and the final
    // line end are all fixed.
    EXPECT_EQ(text.str(),
              "[Desktop Entry]\nType=Application\nName=QEL Print Manager\n"
              "Exec=\"/opt/qel/bin/pressdeck\"\n");
    RemoveShortcut(link);
    EXPECT_FALSE(std::filesystem::exists(link));
    RemoveShortcut(link);  // missing: nothing happens
    // An unset variable and an empty one differ, so the pointer decides whether to restore or
    // unset.
    if (before)
        setenv("QEL_AUTOSTART_DIR", saved.c_str(), 1);
    else
        unsetenv("QEL_AUTOSTART_DIR");
}

}  // namespace
}  // namespace qelsettings
