// Long operations of a kit component, on a worker thread or on the caller's thread, with their
// events delivered on the caller's (the component's) thread.
//
//   HRESULT CZOPImageFormat::readImage(IUnknown* image, LONG w, LONG h, LONG enableProcess,
//                                      LONG* pProcessID) {
//       ...
//       return CZOPOperation::Start(this /* own IZOPEvent */, *this /* error record */,
//                                   enableProcess, pProcessID,
//                                   [=](CZOPOperation& op) { return ReadWork(op, image, w, h); });
//   }
//
// Start marshals the component's own IZOPEvent for the work. With enableProcess not 0 the work
// runs on a new thread: the process id is *pProcessID, or the thread's id when that is 0 (written
// back); OnStartThread is fired before Start returns S_OK; at its end the work's thread fires
// OnEndThread (the work returned TRUE) or OnAbortThread (FALSE) through the marshalled
// reference, so that they (and every OnProcess) run on the component's thread while that thread
// dispatches messages. With enableProcess 0 the work runs at once on the caller's thread (the
// process id is *pProcessID, or the next number of the process-wide operation counter when that
// is 0) and no end or abort event is fired; Start returns S_OK when the work returned TRUE, else
// E_FAIL.
//
// Failures to prepare (the reference cannot be marshalled, the thread cannot be made) record
// ZOP_ERR_THREAD with level hint 2 and return E_FAIL without events; a work thread that cannot
// take the reference out records the same and ends without events.
//
// The caller keeps its reference to the component until the end or abort event has arrived (the
// work holds none) and starts one operation at a time per component. Progress belongs to the
// operation (not to the module): the library's progress hook reaches the operation running on
// its thread through CZOPOperation::Current().
#pragma once

#include <functional>

#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPInterfaces.h"

class CZOPOperation {
  public:
    using Work = std::function<BOOL(CZOPOperation& op)>;

    static HRESULT Start(IZOPEvent* self, CZOPErrorRecord& record, LONG enableProcess,
                         LONG* pProcessID, Work work);

    LONG ProcessID() const { return m_processID; }
    bool Threaded() const { return m_threaded; }
    // The reference through which the work fires its events (the component's own IZOPEvent,
    // marshalled to the work's thread).
    IZOPEvent* Events() const { return m_events.get(); }

    // The progress hook: percentage = done * 100 / total (single precision, truncated to 16
    // bits); when it is greater than the last one fired, OnProcess(processID, percentage) is
    // fired. Always returns 0 (never asks the library to stop).
    int Progress(long done, long total);

    // The operation whose work runs on the calling thread (null outside any work).
    static CZOPOperation* Current();

  private:
    CZOPOperation() = default;
    static void RunWork(CZOPOperation& op, IStream* stream, CZOPErrorRecord& record,
                        const Work& work, BOOL* result);

    LONG m_processID = 0;
    bool m_threaded = false;
    SHORT m_lastPercent = 0;
    qel::ComPtr<IZOPEvent> m_events;
};

// The progress hook for the format library (its `callback`): the current operation's Progress,
// or 0 when none runs on this thread.
int ZOPProgressCallback(long done, long total);
