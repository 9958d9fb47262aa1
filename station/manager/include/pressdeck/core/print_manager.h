// What the print core asks of the multi-printer manager: opening and closing the printer
// controllers, the printers' status checks, the dispatch thread's start and cancel, job cancels
// and the printer queries of the scheduler.
//
// The core owns one manager for its whole life (created at Initialize through the factory set
// with SetPrintManagerFactory). The manager takes prepared jobs from the spool area that the core
// hands it and relays the controllers' print events to the core's window; around each hand-over
// it calls the core's HoldCoreTimers, OnJobStsChange and ReleaseCoreTimers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "pressdeck/settings.h"
#include "qel/base/types.h"
#include "qel/messages/messages.h"

namespace pressdeck {

class SpoolArea;

class CPrintManagerPort {
  public:
    virtual ~CPrintManagerPort() = default;

    // Its own window, mutex and event; FALSE when they cannot be made.
    virtual BOOL Initialize() = 0;
    // The spool area it dispatches from and the window it relays print events to.
    virtual void SetCore(SpoolArea* spoolArea, HWND coreWindow) = 0;

    // Opens one controller per printer (at most six); FALSE when the printer API fails.
    virtual BOOL WV52CtrlInit() = 0;
    virtual void WV52CtrlUninit() = 0;
    // Status of every printer written to the printer status keys.
    virtual void HWCheckAll() = 0;
    virtual void HWCheck() = 0;
    // TRUE when every enabled print folder has a ready printer it may use (or PrintMode is on).
    virtual BOOL CheckFolderPrinter() = 0;

    // Starts the dispatch thread (nothing when it runs).
    virtual void StartPrint() = 0;
    // FALSE when the dispatch thread does not run or there is no printer; else cancels every
    // printer's job and, once settled, starts the core's printer-cancel poll.
    virtual BOOL CancelPrint() = 0;
    // 0 stop already reported, 1 settled for good, 2 settled (poll counted), 3 not yet.
    virtual int CheckPrinterCancel() = 0;
    virtual void SetStopReported() = 0;

    // Marks the job of a slot on one printer for cancelling; CancelJobExec runs the marks;
    // IsCancelJobEnd is 1 when no cancel is pending.
    virtual void CancelPrintJob(int slotIndex, uint16_t printerId) = 0;
    virtual void CancelJobExec() = 0;
    virtual int IsCancelJobEnd() = 0;

    // Printers that can print a job of this folder table and model now.
    virtual int GetTotalPrinter(const PrintFolderSetting& table, const std::string& model,
                                int flag) = 0;
    // A usable allowed printer, preferring *name; *name becomes the one found.
    virtual BOOL FindReplacementPrinter(const PrintFolderSetting& table, std::string* name) = 0;

    virtual void OutPrtStatusFile(const std::string& path) = 0;
};

using PrintManagerFactory = std::function<std::unique_ptr<CPrintManagerPort>()>;
// The manager the cores of this process create; null: Initialize fails (no printer side).
void SetPrintManagerFactory(PrintManagerFactory factory);
std::unique_ptr<CPrintManagerPort> CreatePrintManager();
// The printer side's multi-printer manager (CWV52Manager) as the core sees it.
std::unique_ptr<CPrintManagerPort> CreateWV52ManagerPort();

}  // namespace pressdeck
