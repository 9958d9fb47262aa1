// The port monitor of the Linux backend: a port is the station printer of a USB port number.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "portsentry/backend.h"
#include "qel/sync/sync.h"
#include "qel/usb/usb.h"

namespace portsentry {

namespace {

// One overlapped transfer waited for on the station clock; a time-out of 0 waits without limit.
// A read that times out is cancelled and reports 0 bytes, as the spooler's ports do.
BOOL transfer(HANDLE channel, bool read, void* data, DWORD count, DWORD* moved, DWORD timeoutMs) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    BOOL ok =
        read ? ReadFile(channel, data, count, &n, &ov) : WriteFile(channel, data, count, &n, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event, timeoutMs ? timeoutMs : INFINITE) != WAIT_OBJECT_0)
            CancelIo(channel);
        // Waits even after CancelIo, because ov and the caller's buffer must outlive the request.
        // A transfer that finished just before the cancel still reports its bytes here.
        ok = GetOverlappedResult(channel, &ov, &n, TRUE);
        if (!ok && read && GetLastError() == ERROR_OPERATION_ABORTED) {
            ok = TRUE;  // timed out: no bytes
            n = 0;
        }
    }
    // Saved before CloseHandle, which may change the last error that transferOn and the port's
    // callers go on to check.
    const DWORD error = GetLastError();
    CloseHandle(event);
    if (moved) *moved = ok ? n : 0;
    SetLastError(error);
    return ok;
}

// State behind the HANDLE that openPort gives out, alive until closePort deletes it. Between calls
// both channels are open or both are closed; they are opened on first use.
struct UsbPort {
    std::string name;
    int number = 0;
    HANDLE command = INVALID_HANDLE_VALUE;
    HANDLE reply = INVALID_HANDLE_VALUE;
    // Only the third value, ReadTotalTimeoutConstant, is used here: reads give up after 5000 ms
    // unless setTimeouts replaces it.
    COMMTIMEOUTS timeouts{0, 0, 5000, 0, 0};
    // Also set when ensureOpen finds no printer with this number; never cleared, so it holds until
    // the port is closed.
    bool lost = false;  // the printer went away while the port was open

    // Opens the printer's channels when they are not open; false with the last error.
    bool ensureOpen() {
        if (command != INVALID_HANDLE_VALUE) return true;
        // The path is looked up anew at each opening, so a printer plugged in again is found under
        // its present path.
        for (const auto& p : qel::usb::enumeratePrinters()) {
            if (p.port != number) continue;
            command = CreateFileA((p.path + "\\00").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (command == INVALID_HANDLE_VALUE) return false;
            reply = CreateFileA((p.path + "\\01").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            // A half-open pair is undone, since the check at the top looks at command alone. The
            // error is kept across the closing calls.
            if (reply == INVALID_HANDLE_VALUE) {
                const DWORD e = GetLastError();
                closeChannels();
                SetLastError(e);
                return false;
            }
            return true;
        }
        lost = true;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // One transfer on a channel; a printer found unplugged is noted.
    BOOL transferOn(HANDLE channel, bool read, void* data, DWORD count, DWORD* moved,
                    DWORD timeoutMs) {
        const BOOL ok = transfer(channel, read, data, count, moved, timeoutMs);
        if (!ok && GetLastError() == ERROR_DEVICE_NOT_CONNECTED) lost = true;
        return ok;
    }
    void closeChannels() {
        if (command != INVALID_HANDLE_VALUE) CloseHandle(command);
        if (reply != INVALID_HANDLE_VALUE) CloseHandle(reply);
        command = reply = INVALID_HANDLE_VALUE;
    }
};

// The cast is unchecked: h must come from openPort and must not have been closed yet.
UsbPort* usbPort(HANDLE h) {
    return static_cast<UsbPort*>(h);
}

// Needs no printer present: only the name is checked, and the channels wait for the first transfer
// or query.
BOOL openPort(const char* name, HANDLE* handle) {
    const int number = name ? usbPortNumber(name) : 0;
    if (number == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    auto* p = new UsbPort;
    p->name = name;
    p->number = number;
    *handle = p;
    return TRUE;
}

BOOL startDocPort(HANDLE, const char*, DWORD, DWORD, void*) {
    return TRUE;
}

BOOL writePort(HANDLE h, const BYTE* data, DWORD count, DWORD* written) {
    UsbPort* p = usbPort(h);
    if (!p->ensureOpen()) return FALSE;
    return p->transferOn(p->command, false, const_cast<BYTE*>(data), count, written, 0);
}

BOOL readPort(HANDLE h, BYTE* data, DWORD count, DWORD* read) {
    UsbPort* p = usbPort(h);
    if (!p->ensureOpen()) return FALSE;
    return p->transferOn(p->reply, true, data, count, read, p->timeouts.ReadTotalTimeoutConstant);
}

// Releases the channels but keeps the port, so a later write, read or query opens them again.
BOOL endDocPort(HANDLE h) {
    usbPort(h)->closeChannels();
    return TRUE;
}

BOOL closePort(HANDLE h) {
    UsbPort* p = usbPort(h);
    p->closeChannels();
    delete p;
    return TRUE;
}

BOOL getPrinterData(HANDLE h, DWORD control, const char*, const void*, DWORD, void* out,
                    DWORD outSize, DWORD* returned) {
    UsbPort* p = usbPort(h);
    if (returned) *returned = 0;
    if (control != IOCTL_PAR_QUERY_DEVICE_ID) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (!p->ensureOpen()) return FALSE;
    char id[1026];
    DWORD n = 0;
    if (!DeviceIoControl(p->reply, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, id, sizeof id, &n,
                         nullptr))
        return FALSE;
    // The answer is the text without the printer's length bytes.
    const DWORD text = n > 2 ? std::min<DWORD>(n - 2, outSize) : 0;
    // With n = 52 and outSize = 20, 20 bytes are copied and the rest is dropped without an error.
    // No terminator is added, so the caller needs the returned length.
    std::memcpy(out, id + 2, text);
    if (returned) *returned = text;
    return TRUE;
}

BOOL setTimeouts(HANDLE h, const COMMTIMEOUTS* t, DWORD) {
    usbPort(h)->timeouts = *t;
    return TRUE;
}

}  // namespace

bool usbPortLost(HANDLE h) {
    return usbPort(h)->lost;
}

int usbPortNumber(const std::string& portName) {
    int n = 0;
    char rest = 0;
    // The size check forces three characters after USB, and %c catches a leftover: USB12x converts
    // two items and is refused, USB001 converts one and gives 1.
    if (portName.size() != 6 || std::sscanf(portName.c_str(), "USB%3d%c", &n, &rest) != 1) return 0;
    // 0 stands for no valid port, which openPort relies on; USB128 parses but is out of range.
    return n >= 1 && n <= 127 ? n : 0;
}

const MONITOR& usbPortMonitor() {
    static const MONITOR m = [] {
        // Zeroed first, so entries not assigned below stay null.
        MONITOR t{};
        t.pfnOpenPort = openPort;
        t.pfnStartDocPort = startDocPort;
        t.pfnWritePort = writePort;
        t.pfnReadPort = readPort;
        t.pfnEndDocPort = endDocPort;
        t.pfnClosePort = closePort;
        t.pfnGetPrinterDataFromPort = getPrinterData;
        t.pfnSetPortTimeOuts = setTimeouts;
        return t;
    }();
    return m;
}

}  // namespace portsentry
