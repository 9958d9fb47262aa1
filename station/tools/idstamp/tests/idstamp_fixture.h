// The printer-ID program's test helpers: the English string table, configured printer models, a
// Startup folder with the program's shortcut, and a fixture with its own station root and message
// boxes answered without a person.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "idstamp/printer_id_dialog.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "qelsettings/registry_values.h"
#include "qelsettings/startup.h"

namespace idstamp::test {

inline void loadStrings() {
    qel::ui::StringTable table;
    ASSERT_TRUE(table.load(IDSTAMP_STRINGS, "Idstamp", qel::ui::Language::English));
    qel::ui::setProgramStrings(std::move(table));
}

// Configured models, in registry order.
inline void configure(const std::vector<std::pair<std::string, int>>& models) {
    using namespace qelsettings;
    WriteRegistryNumber(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterNum", int(models.size()));
    for (size_t i = 0; i < models.size(); ++i) {
        WriteRegistryText(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterName" + std::to_string(i + 1),
                          models[i].first);
        WriteRegistryNumber(HKEY_LOCAL_MACHINE, std::string(kPrinterKey) + "\\" + models[i].first,
                            "ProductID", models[i].second);
    }
}

// "InstallPrinterErr" as text: "" while it was never written.
inline std::string installPrinterErr() {
    return qelsettings::ReadRegistryText(HKEY_LOCAL_MACHINE, qelsettings::kPrinterKey,
                                         "InstallPrinterErr");
}

// The Startup folder <root>/autostart (QEL_AUTOSTART_DIR) with the program's shortcut; returns
// the shortcut's path.
inline std::filesystem::path makeStartupShortcut(const std::filesystem::path& root) {
    const auto folder = root / "autostart";
    std::filesystem::create_directories(folder);
    setenv("QEL_AUTOSTART_DIR", folder.c_str(), 1);
    const auto shortcut = qelsettings::StartupShortcutPath(folder, "QEL Printer ID Setup");
    EXPECT_TRUE(
        qelsettings::CreateShortcut("/opt/qel/bin/idstamp", shortcut, "QEL Printer ID Setup"));
    return shortcut;
}

// The {name, serial} texts of the six rows.
inline std::vector<std::pair<std::string, std::string>> rowTexts(const CPrinterIdDlg& d) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int r = 0; r < kRowCount; ++r)
        out.emplace_back(d.GetDlgItemText(ids::NameCell(r)), d.GetDlgItemText(ids::SerialCell(r)));
    return out;
}

inline std::vector<std::string> textsOf(const qel::ui::MessageBoxAnswers& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes.shown()) out.push_back(b.text);
    return out;
}

class IdstampTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        loadStrings();
        shortcut = makeStartupShortcut(root());
    }
    void TearDown() override { unsetenv("QEL_AUTOSTART_DIR"); }

    std::filesystem::path shortcut;
    qel::ui::MessageBoxAnswers boxes;
};

inline const char* const kNotReady =
    "Printer is not ready.\n\nQEL printer is not connected correctly.\nPlease confirm the power "
    "supply and USB cable of QEL printer,\nand then restart QEL Printer ID Setup.";
inline const char* const kSetFailed = "Fail to set printer ID.";
inline const char* const kDuplicate =
    "Printer ID is duplicated.\nPlease set unique ID for each printer.";

}  // namespace idstamp::test
