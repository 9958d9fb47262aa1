// What the printer side of the print manager (the multi-printer manager and the per-printer
// controllers) uses of the print core. The print core implements this interface and hands it to
// the manager (CWV52Manager::SetCoreServices) before it starts printing; tests implement it with
// a small stand-in.
//
// The spool area itself is given to the manager separately (CWV52Manager::m_pSpoolArea); every
// use of it is made under SpoolAreaLock() (spool_area.h), the one lock of the spool area.
//
// Threads: BeginDispatchTurn/EndDispatchTurn and OnJobStsChange are called on the manager's
// dispatch thread; RestartPrinterCancelTimer and SetStopAllDone on the thread of the manager's
// window (the thread that called CWV52Manager::Initialize); HwCheckFlag on any thread;
// PrintingLock on any thread. None of them is called with the printing lock held except
// PrintingLock itself.
#pragma once

#include <cstdint>

#include "qel/base/types.h"
#include "qel/sync/sync.h"

namespace pressdeck {

class CPrintCoreServices {
  public:
    virtual ~CPrintCoreServices() = default;

    // The dispatch thread's turn on the spool area: waits (pumping the calling thread's
    // messages, keyboard and mouse messages dropped, 100 ms between looks) while the core's
    // folder watch, job management and job deletion work inside their bodies, and holds each of
    // them off as it passes; EndDispatchTurn lets them run again. Always paired.
    virtual void BeginDispatchTurn() = 0;
    virtual void EndDispatchTurn() = 0;

    // Marks the job's spool-list record "Spooling". 0 done, 1 the job has no record in the
    // spool list, 2 the spool list cannot be opened (the core has logged and reported it).
    virtual int OnJobStsChange(uint16_t jobId, int reserved) = 0;

    // Kills the core's printer-cancel timer if it runs and starts it again as a thread timer of
    // the calling thread (no window, id 1000, period 1000 ms). Each tick kills the timer and
    // asks CWV52Manager::CheckPrinterCancel: 2 or 3 start it again, 1 sets the manager's
    // stop-all flag (SetStopAllDone) and broadcasts "WM_PRESSDECK_STOPALL_COMPLETE" (0, 0), 0
    // leaves it off.
    virtual void RestartPrinterCancelTimer() = 0;

    // 1 while the operator's hardware check has the printers re-initialised and checked, else 0
    // (copied into the printer status file before each write).
    virtual DWORD HwCheckFlag() const = 0;

    // The process-wide printing lock: held for every hand-over of a print and every printer
    // callback. Created before the printers are started and valid until the program ends.
    virtual CRITICAL_SECTION* PrintingLock() = 0;
};

}  // namespace pressdeck
