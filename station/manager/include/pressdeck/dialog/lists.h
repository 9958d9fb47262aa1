// The three lists of the main dialog: the printer status list (one row per printer position 1 to
// 6, from the printer status keys), the spool list ("SpoolInfo.txt", in file order) and the
// receive history list ("Printhistory.txt", newest first), their columns and the column-width
// file "ClmWidth.ini" of the program folder.
//
// Every refresh rebuilds the rows; the spool list keeps its selection by file name (without
// regard to case) and folder number, one row for each row selected before; the history keeps
// the selected row indexes. The list files are read under their named mutexes.
#pragma once

#include <array>
#include <string>

#include "qel/base/types.h"

namespace qel::ui {
class ListCtrl;
}

namespace pressdeck {

class LogFileBase;

inline constexpr int kPrinterColumns = 6;
inline constexpr int kSpoolColumns = 8;
inline constexpr int kHistoryColumns = 10;

struct ColumnWidths {
    std::array<int, kPrinterColumns> printer;
    std::array<int, kSpoolColumns> spool;
    std::array<int, kHistoryColumns> history;
};

// The widths of "ClmWidth.ini" in the program folder, section "ColumnWidth", key
// "Col<list>-<column>" (lists 1 printer, 2 spool, 3 history; columns from 1): the default
// where the file or an entry is missing, any other text read as a decimal number and raised to 30
// when below.
ColumnWidths LoadColumnWidths(const std::string& iniPath);
void SaveColumnWidths(const std::string& iniPath, const qel::ui::ListCtrl& printer,
                      const qel::ui::ListCtrl& spool, const qel::ui::ListCtrl& history);

// Columns, extended styles, and the six empty rows of the printer status list.
void SetupLists(const ColumnWidths& widths, qel::ui::ListCtrl& printer, qel::ui::ListCtrl& spool,
                qel::ui::ListCtrl& history);

// The cells of one printer position from its status keys.
struct PrinterRow {
    std::array<std::string, kPrinterColumns> cells;
};
PrinterRow PrinterStatusRow(int position);
// The status word's string id of a status value, error code and warning code (first rule that
// holds); the warning text's id is WarningTextId (strings.h).
unsigned PrinterStatusWordId(DWORD status, DWORD errorCode, DWORD warningCode);

void RefreshPrinterStatusList(qel::ui::ListCtrl& printer);
// False when the list file cannot be read (the rows keep their contents).
bool RefreshSpoolList(qel::ui::ListCtrl& spool, LogFileBase* log);
bool RefreshHistoryList(qel::ui::ListCtrl& history, LogFileBase* log);

// Clears the selection and focus of every row.
void ClearRowStates(qel::ui::ListCtrl& list);

}  // namespace pressdeck
