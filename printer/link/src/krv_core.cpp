// The library's state, its load and unload, worker threads, port locks, the overlapped
// transport and the exchange pattern that every command export follows.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {

// ---------------------------------------------------------------------------------------------
// Library state, load and unload

namespace {
// Set once lib() has built the library. The unload hook tests it first because detach() calls
// lib(), which would otherwise create the whole library only to take it down again.
std::atomic<bool> g_attached{false};
}  // namespace

// The first call builds and attaches the library; the static initialiser runs once even when
// several threads arrive together. Whatever runs inside it must not call lib() again, because
// re-entering a static that is still being initialised is undefined. That is why attach and
// createLocks work on the record they are given.
KrvLibrary& lib() {
    // Never destroyed: a worker that did not stop in time may still touch its port record.
    static KrvLibrary* g = [] {
        auto* l = new KrvLibrary;
        attach(*l);
        g_attached = true;
        return l;
    }();
    return *g;
}

void attach(KrvLibrary& l) {
    l.logLevel = 0;
    l.printerCount = 0;
    l.initialised = false;
    l.ports[0].bResetError = 0;
    l.unsharp[0].iRange = 15;
    l.unsharp[0].dRef = 5;
    l.unsharp[0].iWeight = 0.15;
    createLocks(l);
}

void createLocks(KrvLibrary& l) {
    char name[64];
    for (int n = 1; n < kLockCount; ++n) {
        std::snprintf(name, sizeof name, "Global\\BRAXO_KRV_USB%03d", n);
        l.locks[n] = sys().createLockEvent(name);
    }
    l.logLock = sys().createLockEvent("DegugLog");
}

// Each lock is released before its handle goes, with the same setLock call that releaseLock uses.
// Clearing the entry makes a later takeLock on that port fail and a later releaseLock do nothing.
void closeLocks(KrvLibrary& l) {
    for (int n = 1; n < kLockCount; ++n) {
        if (!l.locks[n]) continue;
        sys().setLock(l.locks[n]);
        sys().closeLock(l.locks[n]);
        l.locks[n] = nullptr;
    }
    // A worker that has not stopped yet may be writing a log line while the library detaches at
    // exit: it reads the log lock as this takes it away, so both go through one atomic access.
    if (HANDLE log = std::atomic_ref<HANDLE>(l.logLock).exchange(nullptr)) {
        sys().setLock(log);
        sys().closeLock(log);
    }
}

// The port locks go before the workers: once the entries are null, takeLock fails for every port,
// so no new locked exchange can start while KRV_Close_All waits. The first log line is written
// while the log lock still exists.
void detach() {
    logLine(kLevelWarning, -1, "Linkwarden process detach!");
    closeLocks(lib());
    KRV_Close_All();
    lib().initialised = false;
}

namespace {
// Unloading the library (or ending a program that carries it) detaches it.
struct DetachAtUnload {
    ~DetachAtUnload() {
        if (g_attached) detach();
    }
} g_detachAtUnload;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Worker threads

KrvThread::~KrvThread() {
    // Destroying a std::thread that is still joinable ends the process through std::terminate, so
    // it is detached. The running body keeps using this object, which is why KRV_Close_All parks
    // unfinished workers in a list that is never freed instead of deleting them.
    if (m_thread.joinable()) m_thread.detach();
}

// Returns false when the system cannot create a thread; the id is used up even then. The body gets
// this object so that it can call sleep() and see an abort request.
bool KrvThread::start(std::function<void(KrvThread&)> body) {
    static std::atomic<DWORD> nextId{1};
    m_id = nextId++;
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            body(*this);
            // Gives back a port lock the body still holds. m_finished must stay the last step:
            // whoever sees it set can rely on the lock being free and on join() returning almost
            // at once.
            releaseLock();
            m_finished = true;
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Waits for the end but does not ask for it; the abort request is a separate call. With 0 the loop
// is skipped, so a finished thread is joined and an unfinished one gives false. The sum is 64 bits
// wide, so INFINITE does not wrap and means about 49.7 days.
bool KrvThread::stop(DWORD ms) {
    const uint64_t deadline = Clock::now() + ms;
    while (!m_finished && Clock::now() < deadline) Clock::sleep(10);
    if (!m_finished) return false;
    if (m_thread.joinable()) m_thread.join();
    return true;
}

// Sleeps in slices of at most 100 ms so that an abort is noticed soon: 250 ms becomes 100, 100 and
// 50. True means the full time passed, false that an abort cut it short, and the worker is
// expected to test that.
bool KrvThread::sleep(DWORD ms) {
    const uint64_t deadline = Clock::now() + ms;
    while (!m_abort) {
        const uint64_t now = Clock::now();
        if (now >= deadline) return true;
        Clock::sleep(std::min<uint64_t>(100, deadline - now));
    }
    return false;
}

// The exchange hands the handle to one caller only. The worker's own end and KRV_Close_All may
// both come here, and a second setLock could free a lock that someone else has taken in the
// meantime.
void KrvThread::releaseLock() {
    HANDLE lock = m_lock.exchange(nullptr);
    if (lock) sys().setLock(lock);
}

// ---------------------------------------------------------------------------------------------
// Port locks

HANDLE lockHandle(int portNo) {
    // Valid port numbers run from 1 to kLockCount - 1. Others give null, which takeLock reports as
    // not taken and releaseLock ignores.
    if (portNo < 1 || portNo >= kLockCount) return nullptr;
    return lib().locks[portNo];
}

// False covers three cases alike: a port number out of range, an event that does not exist, and a
// wait that did not get the lock in time.
bool takeLock(int portNo, DWORD ms) {
    HANDLE h = lockHandle(portNo);
    return h && sys().waitLock(h, ms);
}

void releaseLock(int portNo) {
    if (HANDLE h = lockHandle(portNo)) sys().setLock(h);
}

// ---------------------------------------------------------------------------------------------
// Transport

bool isResetKind(int kind) {
    // Kinds for which attempts() resets the port after a failed transfer instead of trying again.
    return kind == 6 || kind == 7 || kind == 10 || kind == 11;
}

namespace {

// Together these limit one stuck transfer to about 30 x (100 + 50) = 4500 ms.
constexpr int kWaits = 30;
constexpr DWORD kWaitSliceMs = 100;
constexpr DWORD kRetrySleepMs = 50;

// TimedOut is kept apart from Failed because ReadUSBPortTolerant accepts a read that brought
// nothing in time, while the other callers accept only Done.
enum class Transfer { Done, TimedOut, Failed };

// The overlapped wait loop shared by reads and writes: up to 30 waits of 100 ms, each wait
// that finds the transfer still pending followed by a 50 ms pause. A transfer that has not
// completed after the loop is cancelled.
Transfer finishTransfer(HANDLE port, KrvIo& io, const char* waitErrorText) {
    for (int i = 0; i < kWaits; ++i) {
        switch (sys().waitIo(port, io, kWaitSliceMs)) {
            case IoWait::Completed:
                return Transfer::Done;
            case IoWait::TimedOut:
                Sleep(kRetrySleepMs);
                break;
            case IoWait::Failed:
                logLine(kLevelWarning, -1, waitErrorText, int(io.error));
                sys().cancelIo(port, &io);
                return Transfer::Failed;
        }
    }
    // The transfer must be cancelled before returning: io is a local of the caller and the buffer
    // belongs to code further up, and an overlapped transfer left pending could still write to
    // both.
    sys().cancelIo(port, &io);
    return Transfer::TimedOut;
}

// One read of at most `length` bytes; `moved` says how many came.
Transfer readOnce(HANDLE port, BYTE* buffer, DWORD length, DWORD& moved) {
    moved = 0;
    if (length == 0) return Transfer::Failed;
    KrvIo io;
    Transfer t = Transfer::Failed;
    switch (sys().startRead(port, buffer, length, io)) {
        case IoStart::Done:
            t = Transfer::Done;
            break;
        case IoStart::Pending:
            t = finishTransfer(port, io, "WaitForSingleObject read error. ErrorCode=%d");
            break;
        case IoStart::Failed:
            logLine(kLevelWarning, -1, "USB port Read error. ErrorCode=%d", int(io.error));
            sys().cancelIo(port, nullptr);
            t = Transfer::Failed;
            break;
    }
    // Bytes count only for a completed transfer; after a timeout or an error moved stays 0
    // whatever io holds. endIo then runs on every path that started a transfer.
    if (t == Transfer::Done) moved = io.moved;
    sys().endIo(io);
    return t;
}

// Reads a whole reply of `length` bytes. A read may bring less than was asked for (what is left
// of bytes the printer sent for a read that was cancelled too late, kept for the next read), so
// the rest is read on until the reply is whole: a reply made of pieces keeps its bytes in
// order instead of shifting every record after it. A read that completes empty ends the reply.
Transfer readTransfer(HANDLE port, BYTE* buffer, DWORD length, DWORD& got) {
    got = 0;
    if (length == 0) return Transfer::Failed;
    // With length 8 and a first piece of 3 bytes, the next read asks for 5 bytes at buffer + 3.
    // The time limit applies to each piece, not to the whole reply.
    while (got < length) {
        DWORD moved = 0;
        const Transfer t = readOnce(port, buffer + got, length - got, moved);
        if (t != Transfer::Done) return t;
        // An empty piece ends the loop with Done and got below length, so the count, not the
        // result, tells how much of the buffer is filled.
        if (moved == 0) break;
        // The cap keeps got from passing length; otherwise the unsigned length - got would wrap to
        // a huge size.
        got += std::min(moved, length - got);
    }
    return Transfer::Done;
}

}  // namespace

// All or nothing: the return value is length when the write completed and 0 otherwise. Null data
// or a zero length returns 0 without touching the port. `written` may be null.
DWORD WriteUSBPort(HANDLE port, const BYTE* data, DWORD length, DWORD* written) {
    if (written) *written = 0;
    if (length == 0 || !data) return 0;
    KrvIo io;
    Transfer t = Transfer::Failed;
    switch (sys().startWrite(port, data, length, io)) {
        case IoStart::Done:
            t = Transfer::Done;
            break;
        case IoStart::Pending:
            t = finishTransfer(port, io, "WaitForSingleObject write error. ErrorCode=%d");
            break;
        case IoStart::Failed:
            sys().cancelIo(port, nullptr);
            t = Transfer::Failed;
            break;
    }
    sys().endIo(io);
    // A write that did not complete in time was cancelled: it did not go out.
    if (t != Transfer::Done) return 0;
    if (written) *written = length;
    return length;
}

// On failure *read stays 0 even if some pieces already reached the buffer, so the buffer contents
// must not be used then.
KrvResult ReadUSBPort(HANDLE port, BYTE* buffer, DWORD length, DWORD* read) {
    if (read) *read = 0;
    // A read that did not complete in time was cancelled: the buffer holds no whole reply.
    DWORD got = 0;
    if (readTransfer(port, buffer, length, got) != Transfer::Done) return RESPONSE_ERROR;
    if (read) *read = got;
    return GOOD;
}

// Makes a single read and does not collect pieces. A timeout gives GOOD with *read at 0, so
// callers must look at the count; a read or wait error, or a zero length, gives RESPONSE_ERROR.
KrvResult ReadUSBPortTolerant(HANDLE port, BYTE* buffer, DWORD length, DWORD* read) {
    if (read) *read = 0;
    DWORD got = 0;
    Transfer t = readOnce(port, buffer, length, got);
    if (t == Transfer::Failed) return RESPONSE_ERROR;
    if (read) *read = got;
    return GOOD;
}

void ClosePort(HANDLE port) {
    // Both null and INVALID_HANDLE_VALUE are accepted, so attempts() can close its reply pipe
    // without asking whether the exchange opened one.
    if (port == INVALID_HANDLE_VALUE || port == nullptr) return;
    DWORD error = 0;
    if (!sys().closePipe(port, error)) {
        logLine(kLevelError, -1, "USB port Close error. ErrorCode=%d", int(error));
    }
}

// Runs right after the reply pipe is opened and before a command is sent, so whatever arrives here
// belongs to an earlier exchange. It stops at the first read that brings nothing, and the fixed
// count keeps a printer that goes on sending from holding the caller forever.
void drainStaleReplies(HANDLE reply) {
    for (int i = 0; i < kStaleRepliesDrained; ++i) {
        BYTE buffer[64];
        KrvIo io;
        bool got = false;
        switch (sys().startRead(reply, buffer, sizeof buffer, io)) {
            case IoStart::Done:
                got = true;
                break;
            case IoStart::Pending:
                got = sys().waitIo(reply, io, kStaleReplyWaitMs) == IoWait::Completed;
                // Left pending, this read would swallow the start of the next real reply.
                if (!got) sys().cancelIo(reply, &io);
                break;
            case IoStart::Failed:
                break;
        }
        sys().endIo(io);
        if (!got) return;
        logLine(kLevelWarning, -1, "USB port stale reply dropped");
    }
}

void cancelPending(HANDLE port) {
    sys().cancelIo(port, nullptr);
}

KrvResult sendFrame(HANDLE pipe, const BYTE* data, DWORD length) {
    DWORD written = 0;
    // A zero length compares 0 with 0 and counts as GOOD; null data with a length above 0 gives
    // TRANSFER_ERROR.
    return WriteUSBPort(pipe, data, length, &written) == length ? GOOD : TRANSFER_ERROR;
}

// Every read failure comes back as RESPONSE_ERROR, and attempts() uses that code to pick the reply
// pipe for a reset. `wait` adds 100 ms before the read to give the printer time to answer.
KrvResult readReply(HANDLE pipe, BYTE* buffer, DWORD length, bool wait) {
    if (wait) Sleep(100);
    DWORD read = 0;
    return ReadUSBPort(pipe, buffer, length, &read);
}

// ---------------------------------------------------------------------------------------------
// Exchange pattern

KrvResult GetPortIndex(int ID, int* slot) {
    KrvLibrary& l = lib();
    const int count = l.printerCount;
    for (int i = 0; i < count; ++i) {
        if (l.ports[i].iPrinterID == ID) {
            *slot = i;
            return GOOD;
        }
    }
    // The record just behind the registered ones is accepted too, so GOOD can come with a slot
    // equal to printerCount. With two printers the loop covers slots 0 and 1, and this test looks
    // at slot 2. Callers that need a registered printer must compare the slot with printerCount.
    // The kSlots test prevents a read past the array when it is full.
    if (count < kSlots && l.ports[count].iPrinterID == ID) {
        *slot = count;
        return GOOD;
    }
    return SET_PARAM_ERROR;
}

// The index comes from the record's address, so p must be an element of lib().ports itself; a copy
// would give a meaningless index.
std::mutex& portThreadMutex(KrvPortInfo& p) {
    KrvLibrary& l = lib();
    return l.portThreadMutexes[static_cast<size_t>(&p - &l.ports[0])];
}

// True means the port has no worker any more, false that one is still running. A finished worker
// is cleaned up here by the next caller, since a thread cannot join itself.
bool reapPortThread(KrvPortInfo& p, DWORD settleMs) {
    std::lock_guard lock(portThreadMutex(p));
    if (!p.hThread) return true;
    if (p.bRunning) return false;
    if (settleMs) Sleep(settleMs);
    // bRunning is already 0, but the thread may still be on its last steps, so this waits for its
    // real end. The mutex is held meanwhile: a worker that took it after clearing bRunning would
    // block both sides.
    p.hThread->stop(INFINITE);
    p.hThread.reset();
    return true;
}

// The assignment destroys a KrvThread still stored here, and its destructor only detaches. The
// previous worker must therefore have been reaped first.
void setPortThread(KrvPortInfo& p, std::unique_ptr<KrvThread> thread) {
    std::lock_guard lock(portThreadMutex(p));
    p.hThread = std::move(thread);
}

bool portHasThread(KrvPortInfo& p) {
    std::lock_guard lock(portThreadMutex(p));
    return p.hThread != nullptr;
}

// Runs the checks from cheapest to last and stops at the first that fails; slot may be used only
// after GOOD. It does not take the port lock. As a side effect it reaps a finished worker.
KrvResult checkPort(const char* name, int ID, int& slot, CheckOptions opt) {
    KrvLibrary& l = lib();
    if (opt.initialisedCheck && !l.initialised) {
        logLine(kLevelError, ID, "%s error(START_DOC_E)", name);
        return START_DOC_E;
    }
    KrvResult r = GetPortIndex(ID, &slot);
    if (r != GOOD) {
        logLine(kLevelError, ID, opt.hexLookup ? "%s error(%x)" : "%s error(%d)", name, int(r));
        return r;
    }
    // Turns away the free record that GetPortIndex accepts.
    if (opt.freeRecordCheck && slot >= l.printerCount) {
        logLine(kLevelError, ID, "%s error(NO_PRINTER_2)", name);
        return NO_PRINTER;
    }
    KrvPortInfo& p = l.ports[slot];
    if (opt.resetErrorCheck && p.bResetError) {
        logLine(kLevelError, ID, "%s error(RESET_ERROR)", name);
        return RESET_ERROR;
    }
    if (!reapPortThread(p)) {
        if (!opt.quietBusy) logLine(kLevelError, ID, "%s error(PRINTER_BUSY_1)", name);
        return PRINTER_BUSY;
    }
    return GOOD;
}

// After GOOD the caller owns the port lock and must call releaseLock with the same port number.
// quietBusy leaves out the log line, for callers that poll a busy port.
KrvResult lockPort(const char* name, int ID, int slot, const CheckOptions& opt) {
    const int portNo = lib().ports[slot].PortNo;
    if (takeLock(portNo)) return GOOD;
    if (opt.quietBusy) return PRINTER_BUSY;
    if (opt.lockShowsPort) {
        logLine(kLevelError, ID, "%s error(PRINTER_BUSY_2(%d))", name, portNo);
    } else {
        logLine(kLevelError, ID, "%s error(PRINTER_BUSY_2)", name);
    }
    return PRINTER_BUSY;
}

// Runs the body up to three times, each time on freshly opened pipes, and returns the last result.
// The body may therefore run again from its beginning and must send its whole command each time.
// An open error uses up an attempt.
KrvResult attempts(KrvPortInfo& port, AttemptRules rules,
                   const std::function<KrvResult(Pipes&, bool& noReset)>& body) {
    KrvResult r = GOOD;
    // Kind 10 is treated as a reset kind only when the caller's rules ask for it.
    const bool resetKind =
        isResetKind(port.iPrinterKind) && (rules.resetKind10 || port.iPrinterKind != 10);
    for (int attempt = 0; attempt < 3; ++attempt) {
        Pipes pipes;
        pipes.cmd = OpenPort(0, port.szDevicePath);
        if (pipes.cmd == INVALID_HANDLE_VALUE) {
            r = PRINTER_OPEN_E;
            continue;
        }
        if (rules.reply) {
            pipes.reply = OpenPort(1, port.szDevicePath);
            if (pipes.reply == INVALID_HANDLE_VALUE) {
                // The continue skips the common closing below, so the command pipe has to be
                // closed here.
                ClosePort(pipes.cmd);
                r = PRINTER_OPEN_E;
                continue;
            }
        }
        bool noReset = false;
        r = body(pipes, noReset);
        // For a reset kind a transfer or response error ends the exchange at once: the port is
        // reset and the remaining attempts are dropped. A body that sets noReset gets an ordinary
        // retry instead. With kind 6, a failed open followed by a RESPONSE_ERROR means a reset
        // after attempt two and no third attempt.
        if (!noReset && resetKind && (r == TRANSFER_ERROR || r == RESPONSE_ERROR)) {
            // A response error happened on the reply pipe, so the reset goes through that one if
            // it was opened; other cases use the command pipe.
            HANDLE failing = (r == RESPONSE_ERROR && pipes.reply != INVALID_HANDLE_VALUE)
                                 ? pipes.reply
                                 : pipes.cmd;
            ResetUSBPort(failing);
            ClosePort(pipes.cmd);
            ClosePort(pipes.reply);
            return r;
        }
        ClosePort(pipes.cmd);
        ClosePort(pipes.reply);
        if (r == GOOD) break;
    }
    return r;
}

KrvResult attempts(KrvPortInfo& port, AttemptRules rules,
                   const std::function<KrvResult(Pipes&)>& body) {
    return attempts(port, rules, [&](Pipes& p, bool&) { return body(p); });
}

// onGood runs while the lock is still held, so changes to the port record are finished before
// another caller gets the port. Its result replaces that of the exchange. No return may be added
// between taking the lock and releaseLock, or the port stays busy.
KrvResult lockedExchange(const char* name, int ID, int slot, const Exchange& exchange,
                         const std::function<KrvResult(KrvPortInfo&)>& onGood,
                         const CheckOptions& opt) {
    KrvResult r = lockPort(name, ID, slot, opt);
    if (r != GOOD) return r;
    KrvPortInfo& p = lib().ports[slot];
    r = exchange(p);
    if (r == GOOD) r = onGood(p);
    if (r != GOOD && opt.failureLine) logLine(kLevelError, ID, "NG %s sts=%d", name, int(r));
    releaseLock(p.PortNo);
    return r;
}

KrvResult lockedExchange(const char* name, int ID, int slot, AttemptRules rules,
                         const std::function<KrvResult(Pipes&)>& body,
                         const std::function<KrvResult(KrvPortInfo&)>& onGood,
                         const CheckOptions& opt) {
    // The retries happen inside one hold of the lock, so no other locked exchange gets between a
    // failed attempt and its repeat.
    return lockedExchange(
        name, ID, slot, [&](KrvPortInfo& p) { return attempts(p, rules, body); }, onGood, opt);
}

// The usual path of an export: checkPort, then the port lock, the exchange, onGood and the
// release. A failed check returns before the lock is touched.
KrvResult runExport(const char* name, int ID, const Exchange& exchange,
                    const std::function<void(KrvPortInfo&)>& onGood, CheckOptions opt) {
    int slot = 0;
    KrvResult r = checkPort(name, ID, slot, opt);
    if (r != GOOD) return r;
    return lockedExchange(
        name, ID, slot, exchange,
        [&](KrvPortInfo& p) {
            onGood(p);
            return GOOD;
        },
        opt);
}

KrvResult runExport(const char* name, int ID, AttemptRules rules,
                    const std::function<KrvResult(Pipes&)>& body,
                    const std::function<void(KrvPortInfo&)>& onGood, CheckOptions opt) {
    return runExport(
        name, ID, [&](KrvPortInfo& p) { return attempts(p, rules, body); }, onGood, opt);
}

// ---------------------------------------------------------------------------------------------
// Stopping the workers

void KRV_Close_All() {
    KrvLibrary& l = lib();
    trace(-1, "Call KRV_Close_All");
    int left = 0;
    const int count = l.printerCount;
    for (int i = 0; i < count; ++i) {
        KrvPortInfo& p = l.ports[i];
        std::lock_guard threadLock(portThreadMutex(p));
        if (!p.hThread) continue;
        // Asks the worker to stop; the loop below then allows it 100 steps of 100 ms, 10 s in all,
        // for each port.
        p.bAbort = 1;
        left = 100;
        while (p.bRunning && !p.hThread->finished()) {
            Sleep(100);
            if (--left == 0) break;
        }
        // stop(0) does not wait: it joins a worker that has finished and reports false for one
        // that has not, even if bRunning is already 0.
        if (!p.hThread->stop(0)) {
            // The worker did not end within 10 s: it is left to end by itself, and the port
            // lock it held is released here so that no caller stays blocked on it.
            p.hThread->requestAbort();
            p.hThread->releaseLock();
            p.hThread->abandon();
            // The list itself is never freed, because the thread still running uses its KrvThread
            // object.
            static auto* orphans = new std::vector<std::unique_ptr<KrvThread>>;
            orphans->push_back(std::move(p.hThread));
        }
        p.hThread.reset();
    }
    {
        std::lock_guard lock(l.resetThreadsMutex);
        for (auto& t : l.resetThreads) {
            t->requestAbort();
            if (!t->stop(10000)) {
                t->releaseLock();
                t->abandon();
                static auto* orphans = new std::vector<std::unique_ptr<KrvThread>>;
                orphans->push_back(std::move(t));
            }
        }
        l.resetThreads.clear();
    }
    // The flags are cleared only after all the waiting; clearing bAbort earlier would take the
    // request back from a worker that had not seen it yet.
    for (int i = 0; i < count; ++i) {
        l.ports[i].bRunning = 0;
        l.ports[i].bAbort = 0;
    }
    l.printerCount = 0;
    // left is the number of 100 ms steps not used for the last port that had a worker: 97 means
    // about 300 ms of waiting.
    trace(-1, "OK KRV_Close_All(time=%d)", left);
}

}  // namespace qel::krv

using namespace qel::krv;

// ---------------------------------------------------------------------------------------------
// Exports of the transport

int Get_DLL_Version() {
    return 3210;
}

// The pipe number becomes a two-digit suffix of the device path, so pipe 1 opens "\01" under it. A
// null path or a failed open gives INVALID_HANDLE_VALUE.
HANDLE qel::krv::openPortPipe(int pipe, const char* devicePath, bool drainStale) {
    if (!devicePath) return INVALID_HANDLE_VALUE;
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "\\%02d", pipe);
    DWORD error = 0;
    HANDLE h = sys().openPipe(std::string(devicePath) + suffix, error);
    if (h == INVALID_HANDLE_VALUE) {
        logLine(kLevelError, -1, "USB port Open error. ErrorCode=%d", int(error));
    } else if (pipe == 1 && drainStale) {
        drainStaleReplies(h);
    }
    return h;
}

// Opening pipe 1 here throws away whatever reply is waiting, so the reply pipe must be open before
// the command goes out, as attempts() does.
HANDLE OpenPort(int pipe, const char* devicePath) {
    return openPortPipe(pipe, devicePath, true);
}

// The outcome goes to the log only, at error level for success and failure alike; callers cannot
// see it.
void ResetUSBPortNow(HANDLE port) {
    DWORD error = 0;
    const bool ok = sys().softReset(port, error);
    logLine(kLevelError, -1, "USB BUS Reset. result=%d ErrorCode=%d", ok ? 1 : 0,
            ok ? 0 : int(error));
}

void ResetUSBPort(HANDLE port) {
    Sleep(kResetWaitMs);
    ResetUSBPortNow(port);
}

namespace {
// Uses neither checkPort nor the port lock, so it also works on a port whose worker is running.
void usbResetById(int ID) {
    int slot = 0;
    if (GetPortIndex(ID, &slot) != GOOD) return;
    HANDLE h = OpenPort(0, lib().ports[slot].szDevicePath);
    if (h == INVALID_HANDLE_VALUE) return;
    ResetUSBPortNow(h);
    ClosePort(h);
}
}  // namespace

void KRV_USBResetRead(int ID) {
    usbResetById(ID);
}
void KRV_USBResetWrite(int ID) {
    usbResetById(ID);
}

KrvResult mKRV_SetCmdGetData(int ID, const BYTE* header6, int writeLength, BYTE* reply,
                             int replyLength) {
    const char* name = "mKRV_SetCmdGetData";
    trace(ID, "Call mKRV_SetCmdGetData(ID=%d)", ID);
    if ((writeLength > 0 && !header6) || (replyLength > 0 && !reply)) {
        logLine(kLevelError, ID, "mKRV_SetCmdGetData error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    BYTE frame[7] = {0x1B};
    // Copies six bytes whatever writeLength is, so header6 must always hold six. A writeLength of
    // 3 sends 0x1B and the first two of them.
    if (writeLength > 0) std::memcpy(frame + 1, header6, 6);
    // The frame has seven bytes; a longer write length sends the frame alone.
    const DWORD length = DWORD(std::min(writeLength, 7));
    return runExport(
        name, ID, {},
        [&](Pipes& pipes) {
            // Either half can be left out by a length of 0 or less. A negative writeLength turns
            // into a huge DWORD above, which this test keeps from being used.
            if (writeLength > 0 && sendFrame(pipes.cmd, frame, length) != GOOD)
                return TRANSFER_ERROR;
            if (replyLength > 0) return readReply(pipes.reply, reply, DWORD(replyLength));
            return GOOD;
        },
        [&](KrvPortInfo&) { trace(ID, "OK mKRV_SetCmdGetData(ID=%d)", ID); });
}

KrvResult mKRV_Get_Thread_Status(int ID, DWORD* status) {
    const char* name = "mKRV_Get_Thread_Status";
    trace(ID, "Call mKRV_Get_Thread_Status(ID=%d)", ID);
    if (!status) {
        logLine(kLevelError, ID, "mKRV_Get_Thread_Status error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    KrvLibrary& l = lib();
    if (!l.initialised) {
        logLine(kLevelError, ID, "%s error(START_DOC_E)", name);
        return START_DOC_E;
    }
    int slot = 0;
    KrvResult r = GetPortIndex(ID, &slot);
    if (r != GOOD) {
        logLine(kLevelError, ID, "%s error(%d)", name, int(r));
        return r;
    }
    if (slot >= l.printerCount) {
        logLine(kLevelError, ID, "%s error(NO_PRINTER_2)", name);
        return NO_PRINTER;
    }
    KrvPortInfo& p = l.ports[slot];
    if (p.bResetError) {
        logLine(kLevelError, ID, "%s error(RESET_ERROR)", name);
        return RESET_ERROR;
    }
    // Allows a worker that has just cleared bRunning 20 ms to settle before it is joined. The
    // status is read only once no worker is left, and without taking the port lock.
    if (!reapPortThread(p, 20)) {
        logLine(kLevelError, ID, "mKRV_Get_Thread_Status error(PRINTER_BUSY)");
        return PRINTER_BUSY;
    }
    *status = p.dwThreadStatus;
    trace(ID, "OK mKRV_Get_Thread_Status(dwStatus=%d)", int(*status));
    return GOOD;
}

KrvResult mKRV_Abort(int ID) {
    const char* name = "mKRV_Abort";
    trace(ID, "Call mKRV_Abort(ID=%d)", ID);
    KrvLibrary& l = lib();
    if (!l.initialised) {
        logLine(kLevelError, ID, "%s error(START_DOC_E)", name);
        return START_DOC_E;
    }
    int slot = 0;
    KrvResult r = GetPortIndex(ID, &slot);
    if (r != GOOD) {
        logLine(kLevelError, ID, "%s error(%d)", name, int(r));
        return r;
    }
    if (slot >= l.printerCount) {
        logLine(kLevelError, ID, "%s error(NO_PRINTER_2)", name);
        return NO_PRINTER;
    }
    // Only sets the request and returns without waiting. The checks above leave out the reaping
    // step of checkPort, which would answer PRINTER_BUSY in just the case where an abort is
    // wanted.
    l.ports[slot].bAbort = 1;
    trace(ID, "OK mKRV_Abort(ID=%d)", ID);
    return GOOD;
}
