// The Linux form of Portsentry: a CUPS backend that runs one job through the monitor.
//
//   portsentry                                    lists the station's printers present
//   portsentry job-id user title copies options [file]
//
// The job's printer is the port of DEVICE_URI ("portsentry:/USB001": the printer on USB port 1);
// its data come from the file (sent `copies` times) or standard input. The backend opens the
// port through the monitor (MonOpenPortEx ... MonClosePort) over the printer's USB channels,
// takes the per-port lock "Global\BRAXO_KRV_USB001" for the job, waits while the print manager
// holds that printer, checks the printer's status, and shows its conditions in the user's
// Trayward window and as STATE:/INFO: lines. SIGTERM (the job's cancel) ends every wait; a cancel
// from the window or a failed status check at the start sends the stop frame and exits 5.
//
// A printer not on its port when the job comes is waited for, and the job goes on within a
// second of its return. The printer's total print count is read before the job, once the printer
// holds no print; a printer unplugged during the job is waited for as well, and once it is back and
// idle its count tells what it made: all the job's sheets, and the job is done; none, and the job
// exits 7 so that the print system sends it again; only some (a job of several sheets), and the job
// fails rather than make those twice. A job that started no print when the printer went away
// exits 7 at once. Cancelling the job (SIGTERM) ends each of these waits.
//
// Only the command frames of the filter rastertodune pass to the printer (JobStreamGate): a raw
// job, or a stream with any other frame, fails the job (exit 1) with an "ERROR: " line, and a
// stream refused at its start never reaches the printer. CUPS runs the backend (mode 0755) as its
// user lp; the job's window is reached only as its user and only where the socket and the process
// serving it are that user's (never for root, whose name any job may carry).
//
// Environment: QEL_STATION_ROOT (the station root; its registry holds "EOJTimeout" and its
// system folder "ERR_Dune.INI"), DEVICE_URI, PRINTER, LANG (the section of the texts),
// QEL_TRAYWARD_SOCKET (the window's socket; default "/run/user/<uid of the job's user>/trayward").
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "portsentry/portsentry.h"

namespace portsentry {

// CUPS backend exit statuses.
enum BackendStatus : int {
    kBackendOk = 0,
    kBackendFailed = 1,
    kBackendStop = 4,
    kBackendCancel = 5,
    kBackendRetryCurrent = 7  // the print system sends the job again at once
};

// The port monitor over the station's USB printers: "USB%03d" names the printer of that port.
// Channels are opened at the first transfer of a job (after the lock is taken) and closed at its
// end, so that the monitor never keeps the printer from the station between jobs.
const MONITOR& usbPortMonitor();

// Whether the printer of a port of usbPortMonitor() went away while the port was open (a transfer
// found it unplugged), also where it is back by now.
bool usbPortLost(HANDLE usbPort);

// The port number of a port name "USB001" (1..127), or 0.
int usbPortNumber(const std::string& portName);

// The primary language id of a locale name ("ja_JP.UTF-8" -> 17); English (9) when unknown.
unsigned languageOfLocale(const std::string& locale);

// The line of `portsentry` without arguments for one printer.
std::string deviceLine(int port, const std::string& model, const std::string& deviceId);

// The INFO: line of a condition the window shows (number 0: the printer is ready again).
std::string conditionLines(int number, const std::u16string& heading, const std::u16string& text);
// The STATE: lines of a status word: the reasons of its condition bits set, the others cleared.
std::string stateLines(MonStatusFlags statusWord);
// The job's message of a status word: an INFO: line naming its conditions ("Out of paper"), or
// nothing when it has none.
std::string conditionMessage(MonStatusFlags statusWord);

struct BackendIo {
    std::FILE* err = stderr;            // messages to the print system
    std::FILE* out = stdout;            // the device list
    std::atomic<bool>* stop = nullptr;  // set by SIGTERM
};

// Runs the backend as main would.
int runBackend(int argc, char** argv, const BackendIo& io);

}  // namespace portsentry
