// The monitor's entry, its ports and the spooled job.
#include <strings.h>

#include <algorithm>
#include <mutex>

#include "monitor_state.h"
#include "portsentry/portsentry.h"
#include "qel/base/ini.h"
#include "qel/base/station_root.h"
#include "qel/base/strings.h"
#include "qel/clock/clock.h"
#include "qel/registry/registry.h"
#include "qel/sync/sync.h"

namespace portsentry::detail {

// Built on first use, which C++ makes thread-safe, and shared by every port of the process.
MonitorState& state() {
    static MonitorState s;
    return s;
}

// With no service installed the answer is false, so the waiting loops run on their other
// conditions.
bool stopRequested() {
    const auto& f = state().services.stopRequested;
    return f && f();
}

// Turns a caller's handle back into the port record. A null handle or a wrong signature sets the
// last error, so callers just return FALSE.
MonPort* portOf(HANDLE handle) {
    auto* port = static_cast<MonPort*>(handle);
    if (!port || port->signature != kMonPortSignature) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return port;
}

// The count starts at zero, so *written is defined even if the port monitor fails without setting
// it.
bool writeToPort(MonPort& port, const BYTE* data, DWORD count, DWORD* written) {
    DWORD w = 0;
    const BOOL ok = port.portMonitor.pfnWritePort(port.portMonitorHandle, data, count, &w);
    if (written) *written = w;
    return ok;
}

}  // namespace portsentry::detail

using namespace portsentry::detail;

namespace {

// Entries not assigned here stay null because the structure is value-initialised.
MONITOREX g_table = [] {
    MONITOREX t{};
    // The size is that of the entry table alone, without the size field that precedes it.
    t.dwMonitorSize = sizeof(MONITOREX::Entries);
    t.Monitor.pfnOpenPortEx = MonOpenPortEx;
    t.Monitor.pfnStartDocPort = MonStartDocPort;
    t.Monitor.pfnWritePort = MonWritePort;
    t.Monitor.pfnReadPort = MonReadPort;
    t.Monitor.pfnEndDocPort = MonEndDocPort;
    t.Monitor.pfnClosePort = MonClosePort;
    t.Monitor.pfnGetPrinterDataFromPort = MonGetPrinterDataFromPort;
    return t;
}();

constexpr DWORD kDefaultEndOfJobTimeout = 60000;

// Loads "EOJTimeout" into the shared state. If the value is missing or not a REG_DWORD, 60000 is
// used and written back to the key. A failed write makes this return false, and
// InitializePrintMonitor then hands out no table.
bool MonReadSettings(const char* registryPath) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, registryPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    DWORD value = 0, type = 0, size = sizeof value;
    bool ok = true;
    if (RegQueryValueExA(key, "EOJTimeout", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS &&
        type == REG_DWORD) {
        state().endOfJobTimeout = value;
    } else {
        value = kDefaultEndOfJobTimeout;
        ok = RegSetValueExA(key, "EOJTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value) == ERROR_SUCCESS;
        state().endOfJobTimeout = value;
    }
    RegCloseKey(key);
    return ok;
}

// Creates the port record with its lock event and links it at the head of the list (monitor
// lock held).
MonPort* MonCreatePort(const char* portName) {
    if (!portName) return nullptr;
    const std::string lockName = std::string("Global\\BRAXO_KRV_") + portName;
    // An auto-reset event that starts signalled works as a lock with one holder: a successful wait
    // takes it and SetEvent gives it back. The name is built from the port name, so equal names
    // ask for the same event.
    HANDLE event = CreateEvent(nullptr, FALSE, TRUE, lockName.c_str());
    if (!event) return nullptr;
    auto* port = new MonPort;
    port->portName = portName;
    port->lockEvent = event;
    port->next = state().ports;
    state().ports = port;
    return port;
}

// Closes the spooler's printer handle before the record that holds it goes away. A job with a zero
// handle is just deleted.
void freeJob(MonJob* job) {
    if (job->printer && state().services.closePrinter) state().services.closePrinter(job->printer);
    delete job;
}

// Unlinks and frees the record with its lock event and the jobs left (monitor lock held).
void MonDeletePort(MonPort* port) {
    // p points at the link rather than the record, so the head of the list needs no special case.
    for (MonPort** p = &state().ports; *p; p = &(*p)->next)
        if (*p == port) {
            *p = port->next;
            break;
        }
    if (port->lockEvent) CloseHandle(port->lockEvent);
    // The next link is read before freeJob deletes the record that holds it.
    for (MonJob* j = port->jobs; j;) {
        MonJob* next = j->next;
        freeJob(j);
        j = next;
    }
    port->signature = 0;
    delete port;
}

// Unlinks the job with the id and every job linked after it, telling the spooler each was sent.
void MonRemoveJob(MonPort& port, DWORD jobId) {
    // Jobs are linked at the head, so those after the match are older. With 7, 6, 5 in the list,
    // removing 6 leaves 7 and reports both 6 and 5. An unknown id changes nothing.
    MonJob* removed = nullptr;
    {
        // The lock covers just the cut. The detached jobs belong to this call alone, so the
        // spooler is told without holding up other threads or deadlocking if a service takes the
        // lock.
        std::lock_guard lock(state().lock);
        for (MonJob** j = &port.jobs; *j; j = &(*j)->next)
            if ((*j)->jobId == jobId) {
                removed = *j;
                *j = nullptr;
                break;
            }
    }
    while (removed) {
        MonJob* next = removed->next;
        if (state().services.setJob)
            state().services.setJob(removed->printer, removed->jobId, MonJobControl::SentToPrinter);
        freeJob(removed);
        removed = next;
    }
}

// Takes the per-port lock, in slices so that a stop request ends the wait, and only while no
// other station program holds the printer. False when the job was told to stop.
bool takePortLock(MonPort& port) {
    const auto& heldElsewhere = state().services.printerHeldElsewhere;
    for (;;) {
        if (stopRequested()) return false;
        // The one-second limit means a stop request is noticed within about a second; any result
        // but a taken event leads to another try.
        if (WaitForSingleObject(port.lockEvent, 1000) != WAIT_OBJECT_0) continue;
        if (!heldElsewhere || !heldElsewhere(port.portName)) return true;
        // The print manager prints on this printer: let it have the lock and look again.
        SetEvent(port.lockEvent);
        // The sleep comes after the event is given back, leaving the other program a second to
        // take it.
        Sleep(1000);
    }
}

// The limit counts UTF-16 units, not characters.
std::u16string cut(std::u16string s, size_t n) {
    if (s.size() > n) s.resize(n);
    return s;
}

// A negative window number means none is open. Setting it to -1 at the end makes a second call do
// nothing.
void closeMessageWindow(MonPort& port) {
    auto& s = state().services;
    if (port.messages.window < 0) return;
    // The close message goes out first, while the window can still receive it.
    port.messages.kind = MonMessageKind::Close;
    if (s.sendWindow) s.sendWindow(port.messages);
    if (s.closeWindow) s.closeWindow(port.messages);
    port.messages.window = -1;
}

// Tests the word built by MonStatusWord: the top three bits of reply byte 2 must be clear and bit
// 5 of reply byte 5 set. 0x00002000 passes, 0x20002000 does not.
bool idleAndReady(MonStatusFlags word) {
    return (word & 0xE0000000u) == 0 && (word & 0x2000u);
}

// Fills a cut-short image with zeros, never beyond the image of the job's print parameters.
void fillImage(MonPort& port, MonJob& job) {
    uint64_t left = job.remaining;
    if (port.imageWidth && port.imageHeight) {
        // Three bytes per dot plus the 11 frame bytes, as in job.imageTotal. For 1832 x 1228 the
        // bound is 6749099; with 5000000 bytes sent, at most 1749099 zeros follow, however large a
        // count the frame claimed. Without known dimensions the whole remainder is filled.
        const uint64_t bound = uint64_t(port.imageWidth) * port.imageHeight * 3 + 11;
        const uint64_t sent = job.imageTotal - job.remaining;
        left = std::min<uint64_t>(left, bound > sent ? bound - sent : 0);
    }
    static const BYTE zeros[4096] = {};
    while (left > 0) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(left, sizeof zeros));
        // A failed write, or one that takes nothing, ends the filling; otherwise a dead port would
        // keep this loop running forever.
        if (!writeToPort(port, zeros, piece, &written) || written == 0) break;
        left -= std::min<uint64_t>(written, left);
    }
    job.remaining = 0;
}

// Waits until the printer has finished the job: the spooler still has it, it is the only one
// queued, and the printer is not yet idle and ready. Bounded by "EOJTimeout".
void awaitPrinterDone(MonPort& port, MonJob& job) {
    auto& s = state().services;
    // Without the service, or once the spooler has dropped the job, there is nothing to wait for.
    if (!s.jobExists || !s.jobExists(job.printer, job.jobId)) return;
    const uint64_t deadline = qel::Clock::now() + state().endOfJobTimeout;
    for (;;) {
        Sleep(200);
        size_t jobs = 0;
        bool deleting = false;
        // The spooler's view is read before the printer is asked, so a job being deleted ends the
        // wait without another status query.
        if (!s.enumJobs || !s.enumJobs(job.printer, &jobs, &deleting) || deleting) return;
        // A stop request also makes MonCheckStatus fail when it queries the printer, so a stopped
        // wait usually ends here with the stop frame sent.
        if (!MonCheckStatus(port)) {
            writeToPort(port, kMonStopFrame.data(), DWORD(kMonStopFrame.size()), nullptr);
            return;
        }
        // Any job count but one ends the wait, so a following job is not held up by this one.
        if (idleAndReady(port.lastStatus) || jobs != 1) return;
        if (stopRequested() || qel::Clock::now() >= deadline) return;
    }
}

}  // namespace

// Asks at least once, even with a limit of zero. False covers a failed check, a stop request and
// an expired limit alike; unlike awaitPrinterDone, it sends no stop frame.
bool MonAwaitIdle(MonPort& port, DWORD limitMs) {
    const uint64_t deadline = qel::Clock::now() + limitMs;
    for (;;) {
        if (!MonCheckStatus(port)) return false;
        if (idleAndReady(port.lastStatus)) return true;
        if (stopRequested() || qel::Clock::now() >= deadline) return false;
        Sleep(200);
    }
}

// *count is written on success alone, so a caller's earlier value survives a failure.
bool MonReadPrintCount(MonPort& port, uint32_t* count) {
    if (!writeToPort(port, kMonPrintCountQuery.data(), DWORD(kMonPrintCountQuery.size()), nullptr))
        return false;
    BYTE reply[8];
    DWORD got = 0;
    // The eight bytes may come in several reads, such as 3 and then 5. An empty read counts as
    // failure, so a silent printer cannot hold the loop.
    while (got < sizeof reply) {
        DWORD n = 0;
        if (!port.portMonitor.pfnReadPort(port.portMonitorHandle, reply + got,
                                          DWORD(sizeof reply) - got, &n) ||
            n == 0)
            return false;
        got += n;
    }
    *count = be32(reply + 4);
    return true;
}

// Replaces the whole set without taking a lock, while other functions keep references into it.
// Install the services before any port is in use.
void MonInstallServices(MonServices services) {
    state().services = std::move(services);
}

DWORD MonEndOfJobTimeout() {
    return state().endOfJobTimeout;
}

// The result points at a static table, which the caller must not free.
MONITOREX* InitializePrintMonitor(const char* registryPath) {
    if (!registryPath || !*registryPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!MonReadSettings(registryPath)) return nullptr;
    return &g_table;
}

BOOL MonOpenPortEx(const char* portName, const char*, HANDLE* portHandle,
                   const MONITOR* portMonitor) {
    // These five functions are called without a test later on. pfnEndDocPort, pfnSetPortTimeOuts
    // and pfnGetPrinterDataFromPort may be null and are tested where they are used.
    if (!portMonitor || !portMonitor->pfnOpenPort || !portMonitor->pfnStartDocPort ||
        !portMonitor->pfnWritePort || !portMonitor->pfnReadPort || !portMonitor->pfnClosePort) {
        SetLastError(ERROR_INVALID_PRINT_MONITOR);
        return FALSE;
    }
    MonPort* port;
    {
        // The search and the creation share one hold of the lock, so two threads cannot both open
        // the same name. Names that differ just in case count as the same port.
        std::lock_guard lock(state().lock);
        if (portName && *portName)
            for (MonPort* p = state().ports; p; p = p->next)
                if (strcasecmp(p->portName.c_str(), portName) == 0) {
                    SetLastError(ERROR_BUSY);
                    return FALSE;
                }
        port = MonCreatePort(portName);
        if (!port) {
            // A null name gets its error here; if the event could not be created, the error left
            // by CreateEvent stands.
            if (!portName) SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    HANDLE handle = nullptr;
    // The port monitor is called without the lock. The record is already in the list by then, so a
    // second open of this name is refused meanwhile, and a failure has to unlink it again.
    if (!portMonitor->pfnOpenPort(portName, &handle)) {
        // Saved first, because the cleanup may overwrite the last error.
        const DWORD error = GetLastError();
        std::lock_guard lock(state().lock);
        MonDeletePort(port);
        SetLastError(error);
        return FALSE;
    }
    port->portMonitorHandle = handle;
    // The function table is copied, so the caller's structure need not outlive this call.
    port->portMonitor = *portMonitor;
    if (portHandle) *portHandle = port;
    return TRUE;
}

BOOL MonStartDocPort(HANDLE handle, const char* printerName, DWORD jobId, DWORD level,
                     void* docInfo) {
    MonPort* port = portOf(handle);
    if (!port) return FALSE;
    if (!docInfo || !printerName || !*printerName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // One job at a time per port. MonEndDocPort and MonClosePort clear the flag.
    if (port->jobRunning) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    auto& s = state().services;
    auto* job = new MonJob;
    job->printerName = printerName;
    // A missing openPrinter service counts as a printer that cannot be opened.
    job->printer = s.openPrinter ? s.openPrinter(printerName) : 0;
    if (!job->printer) {
        delete job;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    port->jobRunning = true;
    if (!port->portMonitor.pfnStartDocPort(port->portMonitorHandle, printerName, jobId, 1,
                                           docInfo)) {
        const DWORD error = GetLastError();
        port->jobRunning = false;
        freeJob(job);
        SetLastError(error);
        return FALSE;
    }
    job->started = true;
    job->jobId = jobId;
    // Makes the first MonWritePort of the job check the printer before any data goes out.
    job->statusCheckDue = true;
    {
        std::lock_guard lock(state().lock);
        // The new job becomes the head of the list, which is where MonWritePort and MonEndDocPort
        // look for the current one.
        job->next = port->jobs;
        port->jobs = job;
    }
    if (!takePortLock(*port)) {
        // Stopped while waiting for the printer: the job never reached it.
        {
            std::lock_guard lock(state().lock);
            // Still the head: jobRunning has kept any other job from starting during the wait.
            port->jobs = job->next;
        }
        freeJob(job);
        if (port->portMonitor.pfnEndDocPort)
            port->portMonitor.pfnEndDocPort(port->portMonitorHandle);
        port->jobRunning = false;
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    // Tells MonEndDocPort that the event is ours to give back. Without it, ending a document that
    // holds no lock would release another holder's.
    port->lockTaken = true;
    const std::string ini = (qel::systemDir() / "ERR_Dune.INI").string();
    // "ErrorMsg" set to 0 turns the message window off; a missing entry counts as 1. The job
    // itself has started either way.
    if (GetPrivateProfileIntA("Setting", "ErrorMsg", 1, ini.c_str()) == 0) return TRUE;
    MonMessageRecord& m = port->messages;
    m.printerName = printerName;
    m.title = cut(qel::utf8ToUtf16(std::string(printerName) + " " + port->portName), 127);
    m.message.clear();
    m.detail.clear();
    m.window = -1;
    if (s.startWindow) s.startWindow(m);
    return TRUE;
}

// May take fewer bytes than offered, because each call sends at most one frame or one run of data.
// The caller must go on from *written.
BOOL MonWritePort(HANDLE handle, const BYTE* buffer, DWORD count, DWORD* written) {
    MonPort* port = portOf(handle);
    if (!port) return FALSE;
    if (written) *written = 0;
    MonJob* job = port->jobs;
    // Due at the job's first write and again at the write after a start-print frame.
    if (job && job->statusCheckDue) {
        port->commandSet = MonHasCommandSet(*port);
        job->statusCheckDue = false;
        job->dataBegun = true;
        if (port->commandSet) {
            // Forgetting the last status makes a condition that is already present count as a
            // change, so it is reported for this check too.
            port->lastStatus = 0;
            if (!MonCheckStatus(*port)) {
                if (state().services.setJob)
                    state().services.setJob(job->printer, job->jobId, MonJobControl::Cancel);
                writeToPort(*port, kMonStopFrame.data(), DWORD(kMonStopFrame.size()), nullptr);
                SetLastError(ERROR_CANCELLED);
                return FALSE;
            }
        }
    }
    // Without a job the bytes pass through unscanned.
    if (!job) return writeToPort(*port, buffer, count, written);
    if (!job->carry.empty() || count == 0)
        return MonWriteCarried(*port, *job, buffer, count, written);
    bool carried = false;
    const DWORD piece = MonScanWrite(*port, *job, buffer, count, &carried);
    if (carried) {
        // The cut frame is reported as written although it is held back; MonWriteCarried sends it
        // once the rest arrives.
        job->carry.assign(buffer, buffer + count);
        if (written) *written = count;
        return TRUE;
    }
    DWORD w = 0;
    const BOOL ok = writeToPort(*port, buffer, piece, &w);
    // Image bytes are counted as the port took them, so a short write leaves the rest still owed.
    if (ok && job->remaining) job->remaining -= std::min(w, job->remaining);
    if (written) *written = w;
    return ok;
}

BOOL MonReadPort(HANDLE handle, BYTE* buffer, DWORD count, DWORD* read) {
    MonPort* port = portOf(handle);
    if (!port) return FALSE;
    return port->portMonitor.pfnReadPort(port->portMonitorHandle, buffer, count, read);
}

// The order matters: the image is completed before the wait for the printer, the job is dropped
// after it, and the port lock is released last, so no other holder prints into this job's end.
BOOL MonEndDocPort(HANDLE handle) {
    MonPort* port = portOf(handle);
    if (!port) return FALSE;
    port->jobRunning = false;
    if (MonJob* job = port->jobs) {
        job->carry.clear();  // a frame the job never finished is not sent
        // Completing the image keeps the printer from taking what comes next for missing image
        // data.
        if (job->dataBegun && job->remaining) fillImage(*port, *job);
        Sleep(1000);
        awaitPrinterDone(*port, *job);
        closeMessageWindow(*port);
        MonRemoveJob(*port, job->jobId);
    } else {
        closeMessageWindow(*port);
    }
    if (port->portMonitor.pfnEndDocPort) port->portMonitor.pfnEndDocPort(port->portMonitorHandle);
    if (port->lockTaken) {
        port->lockTaken = false;
        SetEvent(port->lockEvent);
    }
    return TRUE;
}

// The port monitor is closed without the monitor lock; the record is then freed under it. The
// handle must not be used afterwards.
BOOL MonClosePort(HANDLE handle) {
    MonPort* port = portOf(handle);
    if (!port) return FALSE;
    port->jobRunning = false;
    port->portMonitor.pfnClosePort(port->portMonitorHandle);
    std::lock_guard lock(state().lock);
    MonDeletePort(port);
    return TRUE;
}

BOOL MonGetPrinterDataFromPort(HANDLE handle, DWORD controlId, const char* valueName,
                               const void* in, DWORD inSize, void* out, DWORD outSize,
                               DWORD* returned) {
    MonPort* port = portOf(handle);
    if (!port) return FALSE;
    // The printers answer no memory query: only the device-control requests are passed on.
    if (controlId == 0 || !port->portMonitor.pfnGetPrinterDataFromPort) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return port->portMonitor.pfnGetPrinterDataFromPort(
        port->portMonitorHandle, controlId, valueName, in, inSize, out, outSize, returned);
}
