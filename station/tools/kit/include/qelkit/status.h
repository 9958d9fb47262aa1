// The station's state for a person at a terminal: the print manager's queue state, the printers
// of its six status slots, and the spool list and receive history, read from the station root
// (registry and the print manager's Info folder) without changing anything there. Emulated
// printers serving the root add their model and sheet counter.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qelkit {

struct PrinterRow {
    int slot = 0;       // 1..6
    std::string model;  // "-" when unknown
    std::string id;     // printer ID 0..7
    std::string serial;
    std::string state;   // idle, printing, out of paper or ribbon, error, warning
    std::string media;   // prints remaining, "-" when unknown
    std::string sheets;  // sheets the printer has made, "-" when unknown
    std::string error;   // error text, else the warning's text; "" when neither
};

struct JobRow {
    std::string file;
    int folder = 0;
    std::string printer;
    std::string paper;
    int ordered = 0;
    int printed = 0;
    std::string received;
    std::string finished;
    std::string status;
};

struct StationStatus {
    std::string root;
    std::string manager;  // the queue state in words
    std::vector<PrinterRow> printers;
    // The printers of the emulators that serve the root, as the emulators see them (slot 0);
    // state and media in the emulator's words.
    std::vector<PrinterRow> emulated;
    std::vector<JobRow> spool;
    std::vector<JobRow> history;
    std::string spoolFile, historyFile;
};

// Reads the station root of QEL_STATION_ROOT.
StationStatus ReadStationStatus();

// The status as aligned tables; at most historyLimit of the latest history records (0: all).
std::string FormatStationStatus(const StationStatus& status, size_t historyLimit);

// The "PrinterStatus" bit word of a status slot in words.
std::string PrinterStateText(unsigned long bits);

// The texts of a status slot's "WarningCode" word, each warning it holds in turn; a warning
// without text as "warning 0x<bits>".
std::string PrinterWarningText(unsigned long warningCode);

// Lines side by side in columns, each as wide as its widest cell, two blanks between.
std::string FormatTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace qelkit
