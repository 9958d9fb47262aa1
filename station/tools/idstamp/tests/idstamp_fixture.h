// The printer-ID program's test fixture: a station root, the English string table, configured
// printer models, a Startup folder with the program's shortcut, and message boxes answered
// without a person.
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

class IdstampTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        qel::ui::StringTable table;
        ASSERT_TRUE(table.load(IDSTAMP_STRINGS, "Idstamp", qel::ui::Language::English));
        qel::ui::setProgramStrings(std::move(table));
        autostart = root() / "autostart";
        std::filesystem::create_directories(autostart);
        setenv("QEL_AUTOSTART_DIR", autostart.c_str(), 1);
        shortcut = qelsettings::StartupShortcutPath(autostart, "QEL Printer ID Setup");
        ASSERT_TRUE(
            qelsettings::CreateShortcut("/opt/qel/bin/idstamp", shortcut, "QEL Printer ID Setup"));
    }
    void TearDown() override { unsetenv("QEL_AUTOSTART_DIR"); }

    // Configured models, in registry order.
    static void configure(const std::vector<std::pair<std::string, int>>& models) {
        using namespace qelsettings;
        WriteRegistryNumber(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterNum", int(models.size()));
        for (size_t i = 0; i < models.size(); ++i) {
            WriteRegistryText(HKEY_LOCAL_MACHINE, kPrinterKey,
                              "PrinterName" + std::to_string(i + 1), models[i].first);
            WriteRegistryNumber(HKEY_LOCAL_MACHINE,
                                std::string(kPrinterKey) + "\\" + models[i].first, "ProductID",
                                models[i].second);
        }
    }
    // "InstallPrinterErr" as text: "" while it was never written.
    static std::string installPrinterErr() {
        return qelsettings::ReadRegistryText(HKEY_LOCAL_MACHINE, qelsettings::kPrinterKey,
                                             "InstallPrinterErr");
    }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const auto& b : boxes.shown()) out.push_back(b.text);
        return out;
    }
    // The row texts of a shown dialog: {name, serial} per row.
    static std::vector<std::pair<std::string, std::string>> rows(CPrinterIdDlg& d) {
        std::vector<std::pair<std::string, std::string>> out;
        for (int r = 0; r < kRowCount; ++r)
            out.emplace_back(d.GetDlgItemText(ids::NameCell(r)),
                             d.GetDlgItemText(ids::SerialCell(r)));
        return out;
    }

    std::filesystem::path autostart;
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
