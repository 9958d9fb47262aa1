// A port monitor and a spooler for the monitor's tests: the port monitor records every write and
// answers reads from scripted status replies; the spooler keeps one queue of jobs.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "portsentry/portsentry.h"
#include "qel/base/handle.h"

namespace portsentry::test {

// Plays the two sides the monitor talks to, so that a test can script a device and read back what
// reached it. The table from fakeMonitor opens a port by handing out the address in g_fakePort as
// the handle; later calls such as write and read cast it back and record into the same FakePort.
// FakeSpooler covers the spooler and the message window through callbacks that read its fields at
// the moment of the call. A test sets g_fakePort and installs the services first, and may then
// change either struct between calls.
struct FakePort {
    std::vector<std::vector<BYTE>> writes;
    std::deque<std::vector<BYTE>> replies;        // one per read; empty: the read fails
    std::function<std::vector<BYTE>()> replyFor;  // when no scripted reply is left
    std::string deviceId = "MFG:KESTOVAN;MDL:QEL-Dune;CMD:KRV-Original;";
    bool deviceIdFails = false;
    bool openFails = false, startFails = false;
    DWORD writeLimit = 0xFFFFFFFF;  // bytes a write takes at most
    int writeFailsAfter = -1;       // writes that succeed before every one fails
    int timeoutCalls = 0, endDocCalls = 0, closeCalls = 0;
    std::vector<DWORD> passedControlIds;

    // A write counts only when it is the whole query and nothing else: with a writeLimit shorter
    // than the query, the recorded piece differs and is not counted.
    size_t statusQueries() const {
        size_t n = 0;
        for (const auto& w : writes)
            if (w == std::vector<BYTE>(kMonStatusQuery.begin(), kMonStatusQuery.end())) ++n;
        return n;
    }
    // Joins the recorded bytes in order, so the borders between writes are lost. Only exact status
    // queries are dropped; a stop frame or a print count query stays in the result.
    std::vector<BYTE> jobData() const {  // every write but the monitor's own queries
        std::vector<BYTE> all;
        for (const auto& w : writes)
            if (w != std::vector<BYTE>(kMonStatusQuery.begin(), kMonStatusQuery.end()))
                all.insert(all.end(), w.begin(), w.end());
        return all;
    }
};

// Must be set before a port is opened and stay set while jobs are started: opening turns it into
// the handle, and fakeStartDoc reads it instead of its handle.
inline FakePort* g_fakePort = nullptr;

inline BOOL fakeOpenPort(const char*, HANDLE* h) {
    if (g_fakePort->openFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *h = g_fakePort;
    return TRUE;
}
inline BOOL fakeStartDoc(HANDLE, const char*, DWORD, DWORD, void*) {
    if (g_fakePort->startFails) SetLastError(ERROR_GEN_FAILURE);
    return !g_fakePort->startFails;
}
// Records what the port took, not what was offered: with a writeLimit of 4, a write of 10 bytes
// succeeds, reports 4 and stores 4, leaving the other 6 to the caller.
inline BOOL fakeWrite(HANDLE h, const BYTE* b, DWORD n, DWORD* w) {
    auto* p = static_cast<FakePort*>(h);
    // The count runs down to 0 and stays there: 2 lets two writes pass and fails the third and all
    // later ones, while -1 matches neither test and so never fails. A failed write is not
    // recorded.
    if (p->writeFailsAfter == 0) {
        *w = 0;
        return FALSE;
    }
    if (p->writeFailsAfter > 0) --p->writeFailsAfter;
    const DWORD take = std::min(n, p->writeLimit);
    p->writes.emplace_back(b, b + take);
    *w = take;
    return TRUE;
}
// One read uses up a whole scripted reply: what does not fit in n bytes is dropped, not kept for
// the next read. An empty vector in replies makes just that read fail, even when replyFor is set.
inline BOOL fakeRead(HANDLE h, BYTE* b, DWORD n, DWORD* r) {
    auto* p = static_cast<FakePort*>(h);
    std::vector<BYTE> reply;
    if (!p->replies.empty()) {
        reply = p->replies.front();
        p->replies.pop_front();
    } else if (p->replyFor) {
        reply = p->replyFor();
    }
    if (reply.empty()) {
        *r = 0;
        return FALSE;
    }
    *r = DWORD(std::min<size_t>(n, reply.size()));
    std::copy_n(reply.begin(), *r, b);
    return TRUE;
}
inline BOOL fakeEndDoc(HANDLE h) {
    ++static_cast<FakePort*>(h)->endDocCalls;
    return TRUE;
}
inline BOOL fakeClose(HANDLE h) {
    ++static_cast<FakePort*>(h)->closeCalls;
    return TRUE;
}
inline BOOL fakeGetData(HANDLE h, DWORD control, const char*, const void*, DWORD, void* out,
                        DWORD outSize, DWORD* returned) {
    auto* p = static_cast<FakePort*>(h);
    p->passedControlIds.push_back(control);
    // 0x1234 is the one other control code that succeeds. It leaves out and returned untouched, so
    // a test can only check that the request got through.
    if (control != IOCTL_PAR_QUERY_DEVICE_ID) return control == 0x1234;
    if (p->deviceIdFails) return FALSE;
    *returned = DWORD(std::min<size_t>(outSize, p->deviceId.size()));
    // The ID is copied without a terminating null; the caller learns its length, cut to outSize,
    // from returned alone.
    std::copy_n(p->deviceId.data(), *returned, static_cast<char*>(out));
    return TRUE;
}
inline BOOL fakeTimeouts(HANDLE h, const COMMTIMEOUTS* t, DWORD) {
    ++static_cast<FakePort*>(h)->timeoutCalls;
    // Any other values make the call fail, though it has been counted by then.
    return t->ReadIntervalTimeout == 200 && t->ReadTotalTimeoutConstant == 5000;
}

inline MONITOR fakeMonitor() {
    MONITOR m{};
    m.pfnOpenPort = fakeOpenPort;
    m.pfnStartDocPort = fakeStartDoc;
    m.pfnWritePort = fakeWrite;
    m.pfnReadPort = fakeRead;
    m.pfnEndDocPort = fakeEndDoc;
    m.pfnClosePort = fakeClose;
    m.pfnGetPrinterDataFromPort = fakeGetData;
    m.pfnSetPortTimeOuts = fakeTimeouts;
    return m;
}

// A 14-byte status reply.
inline std::vector<BYTE> statusReply(BYTE number = 0, BYTE b2 = 0, BYTE b4 = 0, BYTE b5 = 0x20,
                                     BYTE b6 = 0, BYTE ribbon = 2, BYTE paper = 2) {
    // With the defaults this is the reply the tests use for a printer that is ready and idle.
    // Bytes without a parameter stay 0.
    std::vector<BYTE> r(14, 0);
    r[0] = 0x0D;
    r[1] = number;
    r[2] = b2;
    r[4] = b4;
    r[5] = b5;
    r[6] = b6;
    r[8] = ribbon;
    r[9] = paper;
    return r;
}

// The spooler and the message window as the monitor sees them.
struct FakeSpooler {
    std::vector<std::pair<DWORD, MonJobControl>> controls;
    size_t queued = 1;
    bool jobExists = true;
    int opened = 0, closed = 0;
    std::vector<MonMessageRecord> sent;  // every message sent to the window
    int windowsStarted = 0, windowsClosed = 0;
    bool startWindowWorks = true;
    std::atomic<bool> cancelled{false};
    // Atomic because a test sets it from its own thread while a job waits in another.
    std::atomic<bool> stop{false};
    std::function<bool(const std::string&)> heldElsewhere;
    std::vector<std::u16string> shownHeadings;
    unsigned language = 9;

    // The callbacks capture this, so the spooler must outlive them: other services have to be
    // installed before it is destroyed.
    MonServices services() {
        MonServices s;
        s.openPrinter = [this](const std::string& n) -> uintptr_t {
            // A refused name is not counted in opened, so the two counters still match when each
            // printer that did open is closed again.
            if (n == "missing") return 0;
            ++opened;
            return 77;
        };
        s.closePrinter = [this](uintptr_t) { ++closed; };
        s.setJob = [this](uintptr_t, DWORD id, MonJobControl c) {
            controls.emplace_back(id, c);
            return true;
        };
        s.jobExists = [this](uintptr_t, DWORD) { return jobExists; };
        s.enumJobs = [this](uintptr_t, size_t* n, bool* deleting) {
            *n = queued;
            *deleting = false;
            return true;
        };
        s.startWindow = [this](MonMessageRecord& r) {
            ++windowsStarted;
            // When the start is made to fail, window keeps the value the caller gave it, and
            // sendWindow records a message only if that is not negative.
            if (startWindowWorks) r.window = 5;
        };
        s.sendWindow = [this](MonMessageRecord& r) {
            if (r.window >= 0) sent.push_back(r);
        };
        s.windowCancelled = [this](MonMessageRecord&) { return cancelled.load(); };
        s.closeWindow = [this](MonMessageRecord&) { ++windowsClosed; };
        s.stopRequested = [this] { return stop.load(); };
        s.printerHeldElsewhere = [this](const std::string& p) {
            // Calling an empty std::function throws, so an unset heldElsewhere is answered here as
            // a printer nobody else holds.
            return heldElsewhere && heldElsewhere(p);
        };
        s.conditionShown = [this](int, DWORD, const std::u16string& h, const std::u16string&) {
            shownHeadings.push_back(h);
        };
        s.userLanguage = [this] { return language; };
        return s;
    }
};

}  // namespace portsentry::test
