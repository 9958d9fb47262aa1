// The printer status, spool and history lists of the main dialog and their column widths.
#include "pressdeck/dialog/lists.h"

#include <gtest/gtest.h>

#include "../test_registry.h"
#include "pressdeck/app.h"
#include "pressdeck/control/control.h"
#include "pressdeck/control/headless.h"
#include "pressdeck/dialog/templates.h"
#include "pressdeck/order_list.h"
#include "pressdeck/strings.h"
#include "qel/base/ini.h"
#include "qel/clock/clock.h"
#include "qel/ui/dialog.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;
using qel::ui::ListCtrl;
using qel::ui::LVIS_SELECTED;
using test::setNumber;
using test::setText;

// Checks what the printer, spool and history lists show for given registry values, list files and
// ini entries. The fixture loads a valid configuration, creates the dialog and sets up the
// columns; a test then writes its input, calls a refresh function directly and reads the cells
// back. Spool and history files are written through CPMOrderList at the paths held by the global
// setting, so the setting has to be loaded before a list is written or refreshed. It is deleted
// after the window is destroyed.
class ListsTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        SetUiLanguage(UiLanguage::English);
        test::writeValidConfiguration(root() / "print1");
        CreateSetting()->LoadSetting();
        fs::create_directories(root() / "Pressdeck" / "Info");
        ASSERT_TRUE(dialog.Create());
        printer = dialog.GetListCtrl(ctl::kPrinterList);
        spool = dialog.GetListCtrl(ctl::kSpoolList);
        history = dialog.GetListCtrl(ctl::kHistoryList);
        ASSERT_TRUE(printer && spool && history);
        // No width file has been written at this point, so the lists start with the default
        // widths.
        SetupLists(LoadColumnWidths(iniPath()), *printer, *spool, *history);
    }
    void TearDown() override {
        dialog.DestroyWindow();
        DeleteSetting();
        // Undoes the manual time and UTC offset of the expiry test, which would otherwise carry
        // over into later tests of the same process.
        qel::Clock::reset();
    }
    std::string iniPath() const { return (root() / "Pressdeck" / "ClmWidth.ini").string(); }

    // InitOrderRecord runs first, so the fields not set here keep its initial values. An empty
    // received time is enough for tests that don't look at age.
    static PMOrderRecord job(const std::string& name, int folder, const std::string& received) {
        PMOrderRecord r;
        InitOrderRecord(&r);
        r.Fname = name;
        r.FolderNo = uint16_t(folder);
        r.PrinterName = "QEL-Ebro";
        r.PrintSize = "4x6";
        r.OrderCount = 2;
        r.ReceiveTime = received;
        r.Status = "Waiting";
        return r;
    }
    // Replaces the list file with exactly these records, in this order. The order matters to the
    // history tests, which expect the last record in the top row. It returns void because the
    // ASSERT macros need that.
    static void writeList(const std::string& path, const char* mutex,
                          const std::vector<PMOrderRecord>& records) {
        // With an error code the removal doesn't throw, so the first write of a test works
        // although there is no file yet. Removing an earlier file keeps its records from mixing
        // with the new ones.
        std::error_code ec;
        fs::remove(path, ec);
        CPMOrderList list;
        list.Initialize(path, mutex, nullptr, nullptr);
        // The lock is held from before Open until after Save, so the whole read, add and write
        // sequence is one step for other users of the mutex.
        ASSERT_TRUE(list.Lock());
        ASSERT_TRUE(list.Open());
        for (const auto& r : records) list.AddData(r);
        ASSERT_TRUE(list.Save());
        list.Unlock();
    }
    void writeSpool(const std::vector<PMOrderRecord>& records) {
        writeList(GetSetting()->spoolFilePath, kSpoolListMutex, records);
    }
    void writeHistory(const std::vector<PMOrderRecord>& records) {
        writeList(GetSetting()->historyFilePath, kHistoryListMutex, records);
    }

    qel::ui::Dialog dialog{MainDialogTemplate()};
    ListCtrl* printer = nullptr;
    ListCtrl* spool = nullptr;
    ListCtrl* history = nullptr;
};

TEST_F(ListsTest, PrinterRowsFollowTheStatusKeys) {
    // Every case rewrites all the values under the same key, so nothing of the case before it can
    // show through. The expected cells are, in order: name, SCSI-ID, paper rest, status text,
    // error code and message.
    struct Case {
        const char* name;
        // An id of 8 is shown as "-", while 0, 1 and 3 are shown as numbers. With enable 0 the row
        // is blanked even though the id 3 and paper 120 are still in the registry.
        DWORD enable, scsi;
        // Signed so that a case can give -1. The cast to DWORD stores it as 0xFFFFFFFF, and the
        // list must show "-" rather than 4294967295; 0 is a real amount and is shown as "0".
        int32_t paper;
        // The status is a set of bits, and the cases fix which one wins: 0x28 reads "Warning", so
        // 0x8 goes before 0x20, and 0x18 reads "Printing", so 0x10 goes before 0x8. Yet 0x14 with
        // error 0x2A reads "Error". Warning code 0x10 is not shown, and its status 0x8 then falls
        // back to "Waiting".
        DWORD status, error, warning;
        std::array<const char*, 6> cells;
    } cases[] = {
        {"idle", 1, 3, 120, 0x20, 0, 0, {"Printer 2", "3", "120", "Idle", "", ""}},
        {"unused",
         1,
         0,
         5,
         0x4,
         8,
         0,
         {"Printer 2", "0", "5", "Unused printer", "0x00000008", "door"}},
        {"error", 1, 0, 5, 0x14, 0x2A, 0, {"Printer 2", "0", "5", "Error", "0x0000002A", "door"}},
        {"out of paper",
         1,
         0,
         0,
         0x6,
         1,
         0,
         {"Printer 2", "0", "0", "Out of paper", "0x00000001", "door"}},
        {"warning",
         1,
         1,
         9,
         0x8,
         0,
         4,
         {"Printer 2", "1", "9", "Warning", "", "Head power supply overheated"}},
        {"warning door",
         1,
         1,
         9,
         0x28,
         0,
         0x20,
         {"Printer 2", "1", "9", "Warning", "", "Ink ribbon door opened."}},
        {"head cleaning hidden", 1, 1, 9, 0x8, 0, 0x10, {"Printer 2", "1", "9", "Waiting", "", ""}},
        {"printing with warning",
         1,
         1,
         9,
         0x18,
         0,
         1,
         {"Printer 2", "1", "9", "Printing", "", "Time to replace Y-lamp. "}},
        {"printing 0x40", 1, 1, 9, 0x40, 0, 0, {"Printer 2", "1", "9", "Printing", "", ""}},
        {"no id, no paper", 1, 8, -1, 0, 0, 0, {"Printer 2", "-", "-", "Waiting", "", ""}},
        {"disabled", 0, 3, 120, 0x20, 0, 0, {"", "-", "-", "", "", ""}},
    };
    const std::string key = "Printer\\Status\\Printer2";
    for (const Case& c : cases) {
        setNumber(key, "EnablePrinter", c.enable);
        setNumber(key, "SCSI-ID", c.scsi);
        setNumber(key, "PaperRest", DWORD(c.paper));
        setNumber(key, "PrinterStatus", c.status);
        setNumber(key, "ErrorCode", c.error);
        setNumber(key, "WarningCode", c.warning);
        // The error text is present in every case, but "door" may appear only in rows with a
        // nonzero error code. The warning rows show the text of the warning code instead.
        setText(key, "ErrorString", "door");
        RefreshPrinterStatusList(*printer);
        // Printer2 is the second position, hence row 1.
        for (int col = 0; col < 6; ++col)
            EXPECT_EQ(printer->GetItemText(1, col), c.cells[col]) << c.name << " column " << col;
    }
}

TEST_F(ListsTest, SuppressedWarningLeavesTheNextPositionAlone) {
    // Both positions have status 0x8. Position 3 gets the hidden warning 0x10 and position 4 the
    // shown warning 2, so a "hidden" state carried over from one row to the next would turn row 3
    // into "Waiting" as well.
    for (int n : {3, 4}) {
        const std::string key = "Printer\\Status\\Printer" + std::to_string(n);
        setNumber(key, "EnablePrinter", 1);
        setNumber(key, "PrinterStatus", 0x8);
        setNumber(key, "WarningCode", n == 3 ? 0x10 : 2);
    }
    RefreshPrinterStatusList(*printer);
    EXPECT_EQ(printer->GetItemText(2, 3), "Waiting");
    EXPECT_EQ(printer->GetItemText(2, 5), "");
    EXPECT_EQ(printer->GetItemText(3, 3), "Warning");
    EXPECT_EQ(printer->GetItemText(3, 5), "Time to replace M-lamp. ");
    EXPECT_EQ(printer->GetItemText(0, 0), "");  // position 1 has no keys: disabled
    EXPECT_EQ(printer->GetItemCount(), 6);
}

TEST_F(ListsTest, SpoolSelectionSurvivesARefreshByNameAndFolder) {
    // The first two names differ in letter case and folder only, so matching by name alone could
    // not tell these jobs apart.
    writeSpool({job("a.jpg", 1, ""), job("A.JPG", 2, ""), job("b.jpg", 1, "")});
    ASSERT_TRUE(RefreshSpoolList(*spool, nullptr));
    ASSERT_EQ(spool->GetItemCount(), 3);
    EXPECT_EQ(spool->GetItemText(1, 1), "Print folder2");
    EXPECT_EQ(spool->GetItemText(1, 4), "2");
    EXPECT_EQ(spool->GetItemText(1, 7), "Waiting");
    // Rows 0 and 1 are selected, the jobs of folders 1 and 2. After the second write just the
    // folder 2 job is left of them, now in row 0, so a selection kept by row number would wrongly
    // include row 1, which is b.jpg.
    spool->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    spool->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    // The job of folder 1 leaves the list; the one of folder 2 (named in other letter case)
    // keeps its selection on its new row.
    writeSpool({job("a.jpg", 2, ""), job("b.jpg", 1, "")});
    ASSERT_TRUE(RefreshSpoolList(*spool, nullptr));
    ASSERT_EQ(spool->GetItemCount(), 2);
    EXPECT_EQ(spool->GetSelectedRows(), std::vector<int>{0});
    EXPECT_EQ(spool->GetItemData(0), 2u);
    // An unreadable list keeps the rows.
    fs::remove(GetSetting()->spoolFilePath);
    // A directory in the file's place makes the open fail, which differs from a missing file. The
    // refresh must return false and leave the two rows as they were.
    fs::create_directories(GetSetting()->spoolFilePath);
    EXPECT_FALSE(RefreshSpoolList(*spool, nullptr));
    EXPECT_EQ(spool->GetItemCount(), 2);
}

TEST_F(ListsTest, HistoryShowsTheNewestFirst) {
    // The received times are empty, so the order can come only from the position in the file: the
    // third record is shown in row 0 and the first in row 2.
    writeHistory({job("1.jpg", 1, ""), job("2.jpg", 1, ""), job("3.jpg", 3, "")});
    ASSERT_TRUE(RefreshHistoryList(*history, nullptr));
    ASSERT_EQ(history->GetItemCount(), 3);
    EXPECT_EQ(history->GetItemText(0, 0), "3.jpg");
    EXPECT_EQ(history->GetItemText(0, 1), "Print folder3");
    EXPECT_EQ(history->GetItemText(2, 0), "1.jpg");
    // A shorter list must also remove the surplus rows, here two of three.
    writeHistory({job("1.jpg", 1, "")});
    ASSERT_TRUE(RefreshHistoryList(*history, nullptr));
    EXPECT_EQ(history->GetItemCount(), 1);
}

TEST_F(ListsTest, HistoryExpiresAfterItsLifeToTheSecond) {
    // 2026-03-20 12:00:00 local (offset 0); HistoryLife 10 days.
    qel::Clock::setManual(true);
    qel::Clock::setUtcOffsetSeconds(0);
    qel::Clock::setWall(1774008000000LL);
    const std::string now = GetCurrentTimeText();
    ASSERT_EQ(now.substr(0, 10), "2026/03/20") << now;
    // Keeps everything after the ten characters of the date, separator included, so that the
    // records below have the same time of day as the clock and differ from it by whole days.
    const std::string time = now.substr(10);
    // Against the 20th the ages are 11, 10 and 9 days. The last record has no complete date and
    // must be dropped at the first check along with old.jpg; if it were kept, it would stand in
    // row 0.
    writeHistory({job("old.jpg", 1, "2026/03/09" + time), job("edge.jpg", 1, "2026/03/10" + time),
                  job("new.jpg", 1, "2026/03/11" + time), job("broken.jpg", 1, "2026/03")});
    CPMApp app;
    CPMStandbyCore core;
    // CPMControl needs a view, but the life check is called directly here, so closing the front
    // end can do nothing.
    struct NoView : IControlView {
        void CloseFrontEnd() override {}
    } view;
    CPMControl control(app, core, view);
    ASSERT_TRUE(control.HistoryLifeCheck());
    ASSERT_TRUE(RefreshHistoryList(*history, nullptr));
    // A record aged exactly 10 days is still kept. One second later edge.jpg is past the limit and
    // goes, while new.jpg stays.
    ASSERT_EQ(history->GetItemCount(), 2);
    EXPECT_EQ(history->GetItemText(0, 0), "new.jpg");
    EXPECT_EQ(history->GetItemText(1, 0), "edge.jpg");
    qel::Clock::advance(1000);
    ASSERT_TRUE(control.HistoryLifeCheck());
    ASSERT_TRUE(RefreshHistoryList(*history, nullptr));
    ASSERT_EQ(history->GetItemCount(), 1);
    EXPECT_EQ(history->GetItemText(0, 0), "new.jpg");
}

TEST_F(ListsTest, ColumnWidthsHaveAMinimumOf30) {
    const ColumnWidths defaults = LoadColumnWidths(iniPath());
    EXPECT_EQ(defaults.printer[0], 90);
    EXPECT_EQ(defaults.spool[7], 220);
    EXPECT_EQ(defaults.history[9], 220);
    const std::string ini = iniPath();
    // Entry names count lists and columns from 1, the arrays from 0: Col1-1 is printer[0], Col3-10
    // is history[9] and Col2-8 is spool[7].
    WritePrivateProfileStringA("ColumnWidth", "Col1-1", "10", ini.c_str());
    WritePrivateProfileStringA("ColumnWidth", "Col3-10", "abc", ini.c_str());
    WritePrivateProfileStringA("ColumnWidth", "Col2-8", "250", ini.c_str());
    WritePrivateProfileStringA("ColumnWidth", "Col2-1", "30", ini.c_str());
    const ColumnWidths w = LoadColumnWidths(ini);
    EXPECT_EQ(w.printer[0], 30);
    // Text that isn't a number gives the minimum 30 and not the default 220; the default is for
    // missing entries, as printer[1] shows.
    EXPECT_EQ(w.history[9], 30);
    EXPECT_EQ(w.spool[7], 250);
    EXPECT_EQ(w.spool[0], 30);
    EXPECT_EQ(w.printer[1], 60);  // missing entry
    // Saved as the lists show them, read back alike.
    SetupLists(w, *printer, *spool, *history);
    // Changed in the control and not in w, so 77 can reach the file only if saving reads the
    // widths from the lists.
    spool->SetColumnWidth(2, 77);
    // Without this, values left from the first half of the test could pass for saved ones.
    fs::remove(ini);
    SaveColumnWidths(ini, *printer, *spool, *history);
    const ColumnWidths back = LoadColumnWidths(ini);
    EXPECT_EQ(back.spool[2], 77);
    EXPECT_EQ(back.printer[0], 30);
    // The saved entry holds the corrected width, so the unusable "abc" is gone from the file.
    EXPECT_EQ(qel::readIniString(ini, "ColumnWidth", "Col3-10").value_or(""), "30");
}

}  // namespace
}  // namespace pressdeck
