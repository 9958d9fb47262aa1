// The main dialog over the whole print road: the print core, the printer side, the real Pressgate
// and link library and two emulated kind-6 printers. Three pictures dropped into the print folder
// are printing on both printers and handed to them; the pictures of the dialog and of the busy
// window of a pause are compared with the committed ones (QEL_UI_UPDATE_SCREENSHOTS=1 writes new
// ones after a deliberate change of the view).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../test_registry.h"
#include "pressdeck/control/core_control.h"
#include "pressdeck/core/print_manager.h"
#include "pressdeck/dialog/main_dialog.h"
#include "pressdeck/dialog/templates.h"
#include "pressdeck/order_list.h"
#include "pressdeck/pressgate_binding.h"
#include "pressdeck/settings.h"
#include "pressdeck/status_file.h"
#include "pressdeck/strings.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/testsupport.h"
#include "qel/messages/messages.h"
#include "qel/printertest/emulated_printers.h"
#include "qel/ui/message_box.h"
#include "qelkit/neutral_tables.h"
#include "ui_support.h"

namespace pressdeck::test {
namespace {

namespace fs = std::filesystem;

// A small photo-like picture as a JPEG (cjpeg).
void writeJpeg(const fs::path& file, int w, int h, int seed) {
    const auto ppm = file.string() + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                out.put(char((x * 255 / w + seed * 53) & 0xFF));
                out.put(char((y * 255 / h) & 0xFF));
                out.put(char(((x + y) / 4 + seed * 29) & 0xFF));
            }
    }
    const std::string command =
        "cjpeg -quality 90 -outfile '" + file.string() + ".tmp' '" + ppm + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove(ppm);
    fs::rename(file.string() + ".tmp", file);
}

class DialogPrintingTest : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    DialogPrintingTest() : EmulatedPrinters(10.0) {}

    void SetUp() override {
        EmulatedPrinters::SetUp();
        UiEnvironment::ensure();
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        // Prints that last long enough (three minutes of real time) for the pictures.
        for (int i = 0; i < 2; ++i) {
            qel::emulator::PrinterConfig config;
            config.printTimeMs = 1800000;
            add(6, std::move(config));
        }
        inbox = root() / "in";
        fs::create_directories(inbox);
        SetUiLanguage(UiLanguage::English);
        setNumber("Printer", "PrinterNum", 1);
        setText("Printer", "PrinterName1", "QEL-Corvo");
        const std::string model = "Printer\\QEL-Corvo";
        setNumber(model, "ProductID", 6);
        setNumber(model, "PaperNum", 1);
        setText(model, "PaperSize1", "4x6");
        setNumber(model, "4x6_Width", 1800);
        setNumber(model, "4x6_Height", 1200);
        setNumber(model + "\\OverLap", "4x6_OverLapMain", 16);
        setNumber(model + "\\OverLap", "4x6_OverLapSub", 14);
        setNumber(model, "PaperSizeMin", 1200);
        setText(model, "LutName", "KR3DCorvo.dat");
        setText("SpoolInfo", "FileExtension", "jpg");
        setNumber("SpoolInfo", "FolderCheckTime", 1000);
        setNumber("SpoolInfo", "SpoolCheckTime", 500);
        const std::string folder = "SpoolInfo\\SpoolInfo1";
        setNumber(folder, "CheckEnable", 1);
        setText(folder, "Folder", inbox.string());
        setNumber(folder, "ColorType", 0);
        setText(folder, "CurrentPrinter", "QEL-Corvo");
        setText(folder, "CurrentPaperSize", "4x6");
        setNumber(folder, "UsePrinterID0", 1);
        setNumber(folder, "UsePrinterID1", 1);
        CreateSetting()->LoadSetting();
        EnsurePrinterStatusKeys();
        for (int n = 1; n <= 2; ++n)
            setNumber("Printer\\Status\\Printer" + std::to_string(n), "EnablePrinter", 1);
        fs::create_directories(GetSetting()->infoFolder);
        fs::create_directories(GetSetting()->programFolder + "Log");
        const std::string neutral = qelkit::Neutral3dTableText();
        writeFile(GetSetting()->programFolder + "KR3DCorvo.dat", neutral);
        writeFile(qel::programDir(qel::programFile().filename().string()) / "KR3DCorvo.dat",
                  neutral);
        ASSERT_TRUE(qel::test::registerComponents(
            {"Faultdesk", "Kitroster", "Canvasleaf", "Warpgrid", "Davivarizer", "Tagleaf",
             "Jpegleaf", "Lumaleaf", "Chromaleaf", "Bitleaf", "Cardbay"}));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // The receive times in the spool list start from a fixed date.
        qel::Clock::setUtcOffsetSeconds(0);
        qel::Clock::setWall(1797366600000LL);  // 2026-12-15 20:30:00 UTC
        SetPrintManagerFactory(&CreateWV52ManagerPort);
        core = std::make_unique<CPMCoreControl>();
        core->core().setPresettaLibrary(FAKE_PRESETTA_FILE);
        dialog = std::make_unique<CMainDlg>(app, *core);
        app.SetMessageSink([this](const std::string& caption, const std::string& text) {
            qel::ui::MessageBox(dialog && dialog->exists() ? dialog.get() : nullptr, text, caption,
                                MB_OK);
        });
        qel::ui::TrayIcon::setTestNotificationArea(false);  // the window stays shown
    }

    void closeLibrary() override {
        if (dialog && dialog->exists()) {
            // Prints under way are lost, so that the end need not wait for them.
            for (size_t i = 0; i < emulator().size(); ++i) emulator().powerCycle(i);
            if (!dialog->control().ending()) dialog->control().OnButtonEnd();
            qel::pumpUntil([] { return ReadRegNumber("SpoolInfo", "QueueStatus") == 4; }, 600000,
                           20);
            if (dialog->exists()) dialog->DestroyWindow();
        }
        dialog.reset();
        core.reset();
        qel::ui::TrayIcon::clearTestNotificationArea();
        SetPrintManagerFactory(nullptr);
        FreePressgate();
        CoUninitialize();
        DeleteSetting();
        qel::Clock::reset();
    }

    std::vector<PMOrderRecord> spoolRecords() {
        CPMOrderList list;
        list.Initialize(GetSetting()->spoolFilePath, kSpoolListMutex, nullptr, nullptr);
        std::vector<PMOrderRecord> out;
        if (!list.Lock()) return out;
        if (list.Open())
            for (int i = 0; i < list.GetCount(); ++i) out.push_back(*list.GetData(i));
        list.Unlock();
        return out;
    }
    static DWORD printerStatus(int n) {
        return ReadRegNumber("Printer\\Status\\Printer" + std::to_string(n), "PrinterStatus");
    }

    fs::path inbox;
    CPMApp app;
    std::unique_ptr<CPMCoreControl> core;
    std::unique_ptr<CMainDlg> dialog;
};

TEST_F(DialogPrintingTest, TwoPrintersPrintingAndAThirdJobSpooled) {
    for (int i = 1; i <= 3; ++i) {
        const fs::path staged = root() / ("IMG_000" + std::to_string(i) + ".tmp");
        writeJpeg(staged, 600, 400, i);
        fs::rename(staged, inbox / ("IMG_000" + std::to_string(i) + ".jpg"));
    }
    qel::ui::MessageBoxAnswers answers;
    ASSERT_TRUE(dialog->Create());
    // Both printers print and the third job is handed to one of them, to follow its print.
    const bool settled = qel::pumpUntil(
        [&] {
            if (!(printerStatus(1) & 0x50) || !(printerStatus(2) & 0x50)) return false;
            const auto jobs = spoolRecords();
            if (jobs.size() != 3) return false;
            int printing = 0;
            for (const auto& j : jobs) printing += j.Status == LoadResString(601);
            return printing == 2 && jobs[2].Status == LoadResString(604);
        },
        3000000, 20);
    std::string state = "printer status " + std::to_string(printerStatus(1)) + ", " +
                        std::to_string(printerStatus(2)) + "; jobs:";
    for (const auto& j : spoolRecords()) state += " " + j.Fname + " " + j.Status;
    ASSERT_TRUE(settled) << state;
    EXPECT_EQ(answers.shown().size(), 0u);
    EXPECT_EQ(ReadRegNumber("SpoolInfo", "QueueStatus"), 0u);
    dialog->MoveWindow(qel::ui::rectXYWH(0, 0, 800, 600));
    dialog->control().RefreshPrinterStatus();
    ASSERT_TRUE(dialog->RefreshSpoolList());
    qel::ui::ListCtrl& spool = *dialog->GetListCtrl(ctl::kSpoolList);
    ASSERT_EQ(spool.GetItemCount(), 3);
    EXPECT_EQ(spool.GetItemText(0, 0), "IMG_0001.jpg");
    EXPECT_EQ(spool.GetItemText(2, 7), "Spooling");
    for (int row = 0; row < 2; ++row)
        EXPECT_EQ(dialog->GetListCtrl(ctl::kPrinterList)->GetItemText(row, 3), "Printing") << row;
    expectPicture(*dialog, "main_dialog.png");

    // The pause waits for the prints under way behind its busy window.
    ASSERT_TRUE(dialog->clickButton(ctl::kStartStop));
    ASSERT_NE(dialog->busyWindow(), nullptr);
    ASSERT_TRUE(dialog->busyWindow()->IsWindowVisible());
    EXPECT_EQ(dialog->busyWindow()->text(), LoadResString(ids::kStopsAfterJob));
    expectPicture(*dialog->busyWindow(), "busy_window.png");

    // The printers lose their prints (switched off and on): the pause completes and printing is
    // stopped with no job left printing.
    emulator().powerCycle(0);
    emulator().powerCycle(1);
    ASSERT_TRUE(qel::pumpUntil(
        [&] { return ReadRegNumber("SpoolInfo", "QueueStatus") == 1 && !dialog->busyWindow(); },
        6000000, 20));
    EXPECT_EQ(dialog->GetDlgItemText(ctl::kStartStop), "Print restart");
    for (const auto& j : spoolRecords()) {
        EXPECT_NE(j.Status, LoadResString(601)) << j.Fname;
        EXPECT_NE(j.Status, LoadResString(604)) << j.Fname;
    }
}

}  // namespace
}  // namespace pressdeck::test
