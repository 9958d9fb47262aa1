// The registered messages of the print manager's front end and their ids.
//
// Every name is registered once per process (the ids are equal in every station process). Where
// a message comes from and what it asks:
//   start, resume, delete-list and printer-check completions (posted by the workers, or
//     broadcast by the core's printer check): (result, kind);
//   end, pause start, pause complete, spool and history exceptions: broadcast by the core (0, 0);
//   spool, history and printer-status refresh: broadcast by the list writers and the printers;
//   "PRESSDECK_PRINTERSTATUS_STS_REFRESH": broadcast by us after every printer-status refresh;
//   stop queue, start queue, application end, printer check, delete listed jobs: broadcast by the
//     command poller; any program of the station may send them;
//   "WM_PM_RESTART_KRV": a click on the start/stop button, from any program;
//   "RA-ZI UpdateSetting" in / "RA-ZI UpdateSettingSuccess" (state 0, 1 or 2) out /
//     "RA-ZI OPT Finished" (lParam: button mode) in: the settings program's handshake.
#pragma once

#include "qel/base/types.h"

namespace pressdeck {

struct ControlMessages {
    UINT notifyIcon;
    UINT startComplete;
    UINT restartComplete;
    UINT hwCheckComplete;
    UINT deleteJobComplete;
    UINT endComplete;
    UINT pauseStart;
    UINT pauseComplete;
    UINT spoolException;
    UINT historyException;
    UINT spoolRefresh;
    UINT historyRefresh;
    UINT printerStatusRefresh;
    UINT printerStatusStsRefresh;
    UINT stopQueue;
    UINT startQueue;
    UINT appEnd;
    UINT hwCheck;
    UINT hwCheckAll;
    UINT deleteJobAll;
    UINT restartButton;
    UINT updateSetting;
    UINT updateSettingSuccess;
    UINT optFinished;

    // Registers every name (again on every call: the ids do not change).
    static ControlMessages Register();
};

// Private messages of the front end's own window (not registered).
inline constexpr UINT kApplySettingMessage = 0x0800;
inline constexpr UINT kResumeAfterUpdateMessage = 0x0801;
// The settings-update worker hands "bring the window back" to the window's thread.
inline constexpr UINT kOptFinishedLocalMessage = 0x0802;

// Timers of the front end's window.
inline constexpr UINT_PTR kHistoryTimer = 1000;
inline constexpr UINT_PTR kCommandTimer = 1001;

}  // namespace pressdeck
