// What the main dialog and the headless runner ask of the print core.
//
// The front ends start, pause, resume and end printing, delete jobs and read the printers'
// state only through this interface, so that the external control (registered messages, the
// command files, the settings update) runs the same with or without a window, and tests drive it
// with a core of their own.
//
// Threads. Initialize, Pause, End, Refresh, HwCheckEx, the thread controls, DeleteJob and
// OutPrtStatusFile are called on the front end's thread (the one that owns its window). Start,
// Resume and DeleteListJob are called on a short-lived worker thread each, while the front end
// waits for their completion message; HasActiveJobs on the settings-update worker. The Wait*
// calls keep dispatching the calling thread's messages (dropping input) while they wait.
//
// Completions the core reports by broadcast (registered messages, see control/messages.h):
// Pause ends with "WM_PRESSDECK_PAUSE_COMPLETE", End with "WM_PRESSDECK_END_COMPLETE"; a printer
// check started by StartHwCheckThread reports "WM_PRESSDECK_HWCHECK_COMPLETE" (result, kind).
#pragma once

#include <string>
#include <vector>

namespace pressdeck {

class DailyLogFile;

class IPrintCoreControl {
  public:
    virtual ~IPrintCoreControl() = default;

    // 0 ready; otherwise the string id of the message to show (101, or -1).
    virtual int Initialize(DailyLogFile* log) = 0;
    // 0 printing runs on at least one printer, 1 no usable printer, other: a message id.
    virtual int Start() = 0;
    virtual int Resume() = 0;
    virtual void Pause() = 0;
    virtual void End() = 0;
    // The folder watch scans at once.
    virtual void Refresh() = 0;
    // One printer check on the calling thread (refreshes the printers' status).
    virtual int HwCheckEx() = 0;

    virtual void StartHwCheckThread() = 0;
    virtual void StopHwCheckThread() = 0;
    virtual void WaitHwCheckThread() = 0;
    virtual void StopSpoolWatchThread() = 0;
    virtual void WaitSpoolWatchThread() = 0;
    virtual void StopJobMngThread() = 0;

    // A job of the spool list is Waiting, Printing or Spooling.
    virtual bool HasActiveJobs() = 0;

    // Deletion by the command file: the list of full paths, its run (0 done) and the completion
    // of the printed counts from the receive history.
    virtual void ClearDeleteList() = 0;
    virtual void SetDeleteJob(const std::string& path) = 0;
    virtual int DeleteListJob() = 0;
    virtual void CheckDeleteHistory() = 0;
    // The printed sheets of each entry of the delete list, in the list's order.
    virtual std::vector<int> DeletePrintedCounts() = 0;
    // One job by file name and folder: 0 deleted, -1 it is printing, 114 its file could not be
    // deleted, other: a message id.
    virtual int DeleteJob(const std::string& fileName, int folderNo) = 0;

    // Writes the printer status file "PrinterStatus.txt".
    virtual void OutPrtStatusFile(const std::string& path) = 0;
};

}  // namespace pressdeck
