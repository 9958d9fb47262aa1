/*
 * Fills the dialog's three lists: columns from built-in tables and an ini file, printer rows from
 * the registry, spool and history rows from order-list files read under their lock. Existing rows
 * are overwritten in place and surplus ones cut off afterwards, instead of emptying the list on
 * each refresh. A job row carries its folder number as item data; together with the name in column
 * 0 it identifies the job, which is how the spool list keeps its selection.
 */
#include "pressdeck/dialog/lists.h"

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "pressdeck/log.h"
#include "pressdeck/order_list.h"
#include "pressdeck/settings.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/base/ini.h"
#include "qel/base/strings.h"
#include "qel/ui/dialog.h"

namespace fs = std::filesystem;

namespace pressdeck {

namespace {

using qel::ui::ListCtrl;

constexpr int kMinimumWidth = 30;

// One column: the string resource of its heading and the width used when the ini file gives none.
struct ColumnDef {
    unsigned heading;
    int width;
};
constexpr ColumnDef kPrinterDefs[kPrinterColumns] = {{619, 90},  {620, 60}, {621, 75},
                                                     {649, 100}, {622, 80}, {623, 166}};
constexpr ColumnDef kSpoolDefs[kSpoolColumns] = {{624, 160}, {625, 60}, {626, 65},  {627, 62},
                                                 {628, 60},  {629, 60}, {630, 116}, {631, 220}};
constexpr ColumnDef kHistoryDefs[kHistoryColumns] = {{632, 160}, {633, 60}, {634, 65},  {635, 62},
                                                     {636, 60},  {637, 60}, {638, 116}, {639, 116},
                                                     {640, 116}, {641, 220}};

// The status word: the first rule whose bits are set (and whose condition holds) gives it.
struct StatusRule {
    DWORD bit;
    enum { Always, UnusedPrinter, WarningShown } when;
    unsigned word;
};
// The order decides when several bits are set. The rule for an unused printer has to stand before
// the general one for 0x4, which would otherwise take every error. Status 0x18 gives 611, since
// printing is tested before the warning.
constexpr StatusRule kStatusRules[] = {
    {0x2, StatusRule::Always, 608},         // out of paper
    {0x4, StatusRule::UnusedPrinter, 618},  // error with code 8: an unused printer
    {0x4, StatusRule::Always, 609},         // error
    {0x10, StatusRule::Always, 611},        // printing
    {0x8, StatusRule::WarningShown, 610},   // warning
    {0x20, StatusRule::Always, 612},        // idle
    {0x40, StatusRule::Always, 611},        // printing
};
constexpr unsigned kWaitingWord = 607;

// The warning "time for head cleaning" is not shown.
constexpr DWORD kSuppressedWarning = 0x10;

// The table sets the number of columns, so widths must point to at least N values.
template <size_t N>
void addColumns(ListCtrl& list, const ColumnDef (&defs)[N], const int* widths) {
    list.DeleteAllItems();
    for (size_t c = 0; c < N; ++c)
        list.InsertColumn(int(c), LoadResString(defs[c].heading), qel::ui::LVCFMT_LEFT, widths[c]);
    list.SetExtendedStyle(qel::ui::LVS_EX_GRIDLINES | qel::ui::LVS_EX_HEADERDRAGDROP |
                          qel::ui::LVS_EX_FULLROWSELECT);
}

// Takes the width of each column from the ini file, or from the table when the file or the entry
// is missing. Keys count columns from 1: the first column of list 2 is "Col2-1". A stored 12 is
// raised to 30, and so is text that is no number, because atoi gives 0 for it; a missing entry
// leaves 160.
template <size_t N>
void readWidths(const std::string& ini, bool present, int list, const ColumnDef (&defs)[N],
                std::array<int, N>& out) {
    for (size_t c = 0; c < N; ++c) {
        out[c] = defs[c].width;
        if (!present) continue;
        char key[24];
        std::snprintf(key, sizeof key, "Col%d-%d", list, int(c + 1));
        char text[16] = {};
        GetPrivateProfileStringA("ColumnWidth", key, "NOT_FOUND", text, sizeof text, ini.c_str());
        if (std::string(text) == "NOT_FOUND") continue;
        const int width = std::atoi(text);
        out[c] = width < kMinimumWidth ? kMinimumWidth : width;
    }
}

// Uses the same keys as readWidths, and must go on doing so, or saved widths are not found at the
// next start. Widths are stored as they are; the minimum is applied on reading.
void writeWidths(const std::string& ini, int list, const ListCtrl& ctrl) {
    for (int c = 0; c < ctrl.GetColumnCount(); ++c) {
        char key[24];
        std::snprintf(key, sizeof key, "Col%d-%d", list, c + 1);
        WritePrivateProfileStringA("ColumnWidth", key,
                                   std::to_string(ctrl.GetColumnWidth(c)).c_str(), ini.c_str());
    }
}

std::string folderText(int folder) {
    return LoadResString(642) + std::to_string(folder);
}

// Writes a job row: appended when row is past the end, else overwritten.
void setRow(ListCtrl& list, int row, const std::vector<std::string>& cells, DWORD_PTR data) {
    // A row past the end lands directly after the last one, whatever its number, and the index
    // InsertItem returns is used from there on. Cells must hold at least one text.
    if (row >= list.GetItemCount())
        row = list.InsertItem(list.GetItemCount(), cells[0]);
    else
        list.SetItemText(row, 0, cells[0]);
    for (size_t c = 1; c < cells.size(); ++c) list.SetItemText(row, int(c), cells[c]);
    list.SetItemData(row, data);
}

// Deletes at the same index each time, because the rows below move up: with 5 rows and count 3,
// index 3 is deleted twice.
void trimRows(ListCtrl& list, int count) {
    while (list.GetItemCount() > count) list.DeleteItem(count);
}

// On true the list is still locked and the caller must call Unlock once it has read the records.
// On false no lock is held.
bool readList(CPMOrderList& list, const std::string& path, const char* mutex, const char* message,
              LogFileBase* log) {
    list.Initialize(path, mutex, message, log);
    if (!list.Lock()) return false;
    if (!list.Open()) {
        list.Unlock();
        return false;
    }
    return true;
}

}  // namespace

ColumnWidths LoadColumnWidths(const std::string& iniPath) {
    std::error_code ec;
    const bool present = fs::exists(iniPath, ec);
    ColumnWidths w{};
    readWidths(iniPath, present, 1, kPrinterDefs, w.printer);
    readWidths(iniPath, present, 2, kSpoolDefs, w.spool);
    readWidths(iniPath, present, 3, kHistoryDefs, w.history);
    return w;
}

void SaveColumnWidths(const std::string& iniPath, const ListCtrl& printer, const ListCtrl& spool,
                      const ListCtrl& history) {
    writeWidths(iniPath, 1, printer);
    writeWidths(iniPath, 2, spool);
    writeWidths(iniPath, 3, history);
}

void SetupLists(const ColumnWidths& widths, ListCtrl& printer, ListCtrl& spool, ListCtrl& history) {
    addColumns(printer, kPrinterDefs, widths.printer.data());
    addColumns(spool, kSpoolDefs, widths.spool.data());
    addColumns(history, kHistoryDefs, widths.history.data());
    // One empty row for each of the six printer positions that RefreshPrinterStatusList writes.
    for (int n = 0; n < 6; ++n) printer.InsertItem(n, "");
}

// Status 0x8 with the suppressed warning passes no rule and gives the waiting word, whereas 0x28
// with the same warning goes on to the idle rule and gives 612.
unsigned PrinterStatusWordId(DWORD status, DWORD errorCode, DWORD warningCode) {
    const bool warningShown = warningCode != kSuppressedWarning;
    for (const StatusRule& r : kStatusRules) {
        if (!(status & r.bit)) continue;
        if (r.when == StatusRule::UnusedPrinter && errorCode != 8) continue;
        if (r.when == StatusRule::WarningShown && !warningShown) continue;
        return r.word;
    }
    return kWaitingWord;
}

// Builds the six cells from the registry key of one position, counted from 1. A position that is
// not enabled gets dashes and blanks, and its other values are not read.
PrinterRow PrinterStatusRow(int position) {
    const std::string key = PmKey("Printer\\Status\\Printer" + std::to_string(position));
    auto number = [&](const char* name) { return ReadRegNumberAt(HKEY_LOCAL_MACHINE, key, name); };
    PrinterRow row;
    if (number("EnablePrinter") == 0) {
        row.cells = {"", "-", "-", "", "", ""};
        return row;
    }
    row.cells[0] = "Printer " + std::to_string(position);
    const DWORD id = number("SCSI-ID");
    row.cells[1] = id <= 7 ? std::to_string(id) : "-";
    // The registry number is unsigned; read as signed, 0xFFFFFFFF becomes -1 and shows as a dash.
    const int32_t paper = int32_t(number("PaperRest"));
    row.cells[2] = paper >= 0 ? std::to_string(paper) : "-";
    const DWORD status = number("PrinterStatus");
    const DWORD error = number("ErrorCode");
    const DWORD warning = number("WarningCode");
    row.cells[3] = LoadResString(PrinterStatusWordId(status, error, warning));
    // 0x6 covers out of paper (0x2) and error (0x4). Either one takes the last cell, so a warning
    // set at the same time is not shown.
    if (status & 0x6) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", unsigned(error));
        row.cells[4] = code;
        row.cells[5] = ReadRegTextAt(HKEY_LOCAL_MACHINE, key, "ErrorString");
    } else if ((status & 0x8) && warning != kSuppressedWarning) {
        const unsigned text = WarningTextId(warning);
        row.cells[5] = text ? LoadResString(text) : std::string();
    }
    return row;
}

void RefreshPrinterStatusList(ListCtrl& printer) {
    for (int n = 1; n <= 6; ++n) {
        const PrinterRow row = PrinterStatusRow(n);
        if (n - 1 >= printer.GetItemCount()) printer.InsertItem(n - 1, "");
        for (int c = 0; c < kPrinterColumns; ++c) printer.SetItemText(n - 1, c, row.cells[c]);
    }
}

// Rewrites the rows from the spool file and keeps the user's selection, although jobs may have
// moved to other rows. When the file cannot be locked or opened, it returns false and the rows
// stay as they were.
bool RefreshSpoolList(ListCtrl& spool, LogFileBase* log) {
    WriteLog(log, "[CMainDlg::RefreshSpoolList()] Called");
    const CPMSetting* s = GetSetting();
    CPMOrderList list;
    if (!readList(list, s->spoolFilePath, kSpoolListMutex, kSpoolRefreshMessage, log)) return false;
    struct Selected {
        std::string name;
        DWORD_PTR folder;
    };
    // Has to be read before the loop below, which overwrites the names and folder numbers in
    // place.
    std::vector<Selected> selected;
    for (int row : spool.GetSelectedRows())
        selected.push_back({spool.GetItemText(row, 0), spool.GetItemData(row)});
    const int n = list.GetCount();
    WriteLog(log, "[CMainDlg::RefreshSpoolList()] nRecordNum: %d", n);
    std::vector<int> reselect;
    for (int i = 0; i < n; ++i) {
        const PMOrderRecord& r = *list.GetData(i);
        WriteLog(log, "[CMainDlg::RefreshSpoolList()] %s, %s, %s", r.Fname.c_str(),
                 r.PrinterName.c_str(), r.Status.c_str());
        setRow(
            spool, i,
            {r.Fname, folderText(r.FolderNo), r.PrinterName, r.PrintSize,
             std::to_string(r.OrderCount), std::to_string(r.PrintedCount), r.ReceiveTime, r.Status},
            r.FolderNo);
        // A match is taken out of the list, so one selected row selects one job again even if two
        // records share name and folder. Selected jobs that are no longer in the file match
        // nothing and drop out.
        for (auto it = selected.begin(); it != selected.end(); ++it) {
            if (it->folder == r.FolderNo && qel::equalsNoCase(it->name, r.Fname)) {
                reselect.push_back(i);
                selected.erase(it);
                break;
            }
        }
    }
    list.Unlock();
    WriteLog(log, "[CMainDlg::LostAllJobFocus()]");
    // Rows keep their selected state when their text is overwritten, so the old state has to go
    // before the new rows are selected.
    ClearRowStates(spool);
    WriteLog(log, "[CMainDlg::RefreshSpoolList()] nSelectedItem: %d", int(reselect.size()));
    trimRows(spool, n);
    for (int row : reselect)
        spool.SetItemState(row, qel::ui::LVIS_SELECTED, qel::ui::LVIS_SELECTED);
    return true;
}

// Shows the records in reverse file order, the last one on top. On false the rows stay as they
// were.
bool RefreshHistoryList(ListCtrl& history, LogFileBase* log) {
    WriteLog(log, "[CMainDlg::RefreshHistoryList()] Called");
    const CPMSetting* s = GetSetting();
    CPMOrderList list;
    if (!readList(list, s->historyFilePath, kHistoryListMutex, kHistoryRefreshMessage, log))
        return false;
    // Copies let the lock go before the slower work of filling the rows; they also stay valid once
    // the list is unlocked.
    std::vector<PMOrderRecord> records;
    for (int i = 0; i < list.GetCount(); ++i) records.push_back(*list.GetData(i));
    list.Unlock();
    const int n = int(records.size());
    for (int i = 0; i < n; ++i) {
        // With 3 records, row 0 shows record 2 and row 2 shows record 0.
        const PMOrderRecord& r = records[size_t(n - 1 - i)];
        setRow(history, i,
               {r.Fname, folderText(r.FolderNo), r.PrinterName, r.PrintSize,
                std::to_string(r.OrderCount), std::to_string(r.PrintedCount), r.ReceiveTime,
                r.PrintStartTime, r.PrintEndTime, r.Status},
               r.FolderNo);
    }
    trimRows(history, n);
    return true;
}

void ClearRowStates(ListCtrl& list) {
    // As in Win32, row -1 means all rows: the mask names both bits and the state 0 clears them.
    list.SetItemState(-1, 0, qel::ui::LVIS_SELECTED | qel::ui::LVIS_FOCUSED);
}

}  // namespace pressdeck
