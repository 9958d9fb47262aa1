// Discovery of the printers on USB, their kinds and port numbers, and the initialisation of the
// eight printer slots.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "krv_internal.h"
#include "krv_protocol.h"
#include "qel/clock/clock.h"

namespace qel::krv {

// Finds the printers on USB and fills the records of lib() with them from slot 0 up, without gaps.
// InitPorts steps a KrvDeviceScan through GetSymbolicName, opens and drains each printer once,
// sets its defaults and asks for its ID with KRV_Get_Inquiry. Slots beyond the last printer found
// get the free-slot values. mKRV_GetPrinterID only reads what the last initialisation stored, so
// one of the two init calls must come first.
void setKindDefaults(int slot) {
    KrvLibrary& l = lib();
    const int kind = l.ports[slot].iPrinterKind;
    // Kinds 0 and 1 start with conversion on and unsharp off; other kinds get the reverse, so kind
    // 4 has bUnsharp 1 and bConvert 0.
    const bool early = kind == 0 || kind == 1;
    Unsharp_Param& u = l.unsharp[slot];
    u.bUnsharp = early ? 0 : 1;
    u.Color = 0;
    u.Type = 0;
    u.iRange = 15;
    u.dRef = 5;
    u.iWeight = 0.15;
    u.bConvert = early ? 1 : 0;
    u.iMultiChop = 0;
    ImagePro_Param& ip = l.imagePro[slot];
    ip.caBrightness = ip.caContrast = ip.caSaturation = 0;
    ip.caRed = ip.caGreen = ip.caBlue = ip.caSharpness = 0;
}

void setFreeSlotDefaults(int slot) {
    KrvLibrary& l = lib();
    KrvPortInfo& p = l.ports[slot];
    p.iIndex = slot;
    p.szDevicePath[0] = 0;
    p.hThread.reset();
    p.dwThreadId = 0;
    p.dwThreadStatus = 0;
    p.bRunning = 0;
    p.bAbort = 0;
    p.bParameter = 0;
    p.hWnd = nullptr;
    p.Msg = 0;
    p.OutFile[0] = 0;
    // A negative ID marks a slot without a known printer; mKRV_GetPrinterID skips it.
    p.iPrinterID = -1;
    p.bResetError = 0;
    p.iOrderNo = -1;
    p.iMultiPrint = 0;
    p.pFrontBuffer = nullptr;
    p.iPageFlag = 0;
    p.iSeparationMode = 0;
    p.iGammaMode = 0;
    p.bHQMode = 0;
    Unsharp_Param& u = l.unsharp[slot];
    u.bUnsharp = 0;
    u.Color = 0;
    u.Type = 0;
    u.iRange = 1;
    u.dRef = 0;
    u.iWeight = 0.0;
    u.bConvert = 0;
    u.iMultiChop = 0;
    u.iPrintMode = 0;
    ImagePro_Param& ip = l.imagePro[slot];
    ip.caBrightness = ip.caContrast = ip.caSaturation = 0;
    ip.caRed = ip.caGreen = ip.caBlue = ip.caSharpness = 0;
}

// Needs room for 25 bytes in reply. With lockHeld the caller owns the port's lock, and this
// function neither takes nor releases it.
KrvResult KRV_Get_Inquiry(int slot, BYTE* reply, bool lockHeld) {
    if (slot < 0 || slot >= kSlots) return NO_PRINTER;
    KrvPortInfo& p = lib().ports[slot];
    trace(-1, "Call KRV_Get_Inquiry(ID=%d)", slot);
    if (!lockHeld && !takeLock(p.PortNo)) {
        logLine(kLevelError, -1, "KRV_Get_Inquiry error(PRINTER_BUSY)");
        return PRINTER_BUSY;
    }
    KrvResult r = attempts(p, {}, [&](Pipes& pipes) {
        if (sendFrame(pipes.cmd, kInquiryHeader.data(), 7) != GOOD) return TRANSFER_ERROR;
        return readReply(pipes.reply, reply, 25);
    });
    if (r == GOOD) {
        trace(-1, "OK KRV_Get_Inquiry(ID=%d)", slot);
    } else {
        logLine(kLevelError, p.iPrinterID, "NG KRV_Get_Inquiry sts=%d", int(r));
    }
    if (!lockHeld) releaseLock(p.PortNo);
    return r;
}

namespace {

// For "a#b#c", n = 1 gives "b" and n = 2 gives "c", which runs to the end of the path. With fewer
// than n '#' the result is empty.
std::string field(const std::string& path, int n) {
    // The text between the n-th and (n+1)-th '#'.
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = path.find('#', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    const size_t end = path.find('#', start);
    return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Chooses the number stored as PortNo, which selects the port's lock: the USB port from the
// registry, or slot + 1, which gives 1 to 8 and so avoids index 0, which has no lock.
enum class LockRule { UsbPortNumber, SlotNumber };

KrvResult InitPorts(int* count, LockRule rule) {
    KrvLibrary& l = lib();
    const char* name = rule == LockRule::SlotNumber ? "mKRV_Init_Not_Semaphore" : "mKRV_Init";
    initWarning(-1, "%s(start)", name);
    KrvDeviceScan scan{};
    scan.iPortNo = -1;
    scan.iKind = -1;
    if (l.printerCount > 0) KRV_Close_All();
    l.printerCount = 0;
    if (!count) return PRINTER_OPEN_E;
    // Set even when no printer is found later; mKRV_GetPrinterID then succeeds with a list of -1.
    l.initialised = true;
    scan.iIndex = 0;
    int filled = 0;
    for (int n = 0; n < kSlots; ++n) {
        KrvPortInfo& p = l.ports[n];
        p.PortNo = 0;
        if (!GetSymbolicName(&scan)) break;
        p.PortNo = rule == LockRule::SlotNumber ? n + 1 : scan.iPortNo;
        // A busy lock only skips the drain; the slot is still filled below. A pipe that cannot be
        // opened ends the discovery at this slot instead.
        if (takeLock(p.PortNo)) {
            HANDLE cmd = OpenPort(0, scan.szDevicePath);
            HANDLE reply =
                cmd == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE
                                           : openPortPipe(1, scan.szDevicePath, false);
            if (reply == INVALID_HANDLE_VALUE) {
                ClosePort(cmd);
                releaseLock(p.PortNo);
                break;
            }
            BYTE drain[100] = {};
            DWORD read = 0;
            ReadUSBPortTolerant(reply, drain, sizeof drain, &read);
            // The tolerant read reports GOOD even after a timeout, so leftover data is recognised
            // by a nonzero byte among the first five of the zeroed buffer.
            if (drain[0] || drain[1] || drain[2] || drain[3] || drain[4]) {
                initWarning(-1, "USB remaining data!! count=%d(%x %x %x %x %x ...)", int(read),
                            drain[0], drain[1], drain[2], drain[3], drain[4]);
            }
            cancelPending(reply);
            ClosePort(cmd);
            ClosePort(reply);
            // Must be released before the inquiry below, which takes the same lock itself.
            releaseLock(p.PortNo);
        } else {
            initWarning(-1, "[mKRV_Init] USB Port is busy");
        }
        p.iPrinterKind = scan.iKind;
        p.iIndex = n;
        std::snprintf(p.szDevicePath, sizeof p.szDevicePath, "%s", scan.szDevicePath);
        p.hThread.reset();
        p.dwThreadStatus = 0;
        p.bRunning = 0;
        p.bParameter = 0;
        p.bAbort = 0;
        p.hWnd = nullptr;
        p.Msg = 0;
        p.hWnd2 = nullptr;
        p.Msg2 = 0;
        p.OutFile[0] = 0;
        p.iPrinterID = -1;
        // Reads iPrinterKind, so the kind must be stored in the record first.
        setKindDefaults(n);
        int failures = 0;
        // Up to four inquiries, with 500 ms after each failure. A printer that answers none of
        // them keeps ID -1 but still occupies its slot and is counted.
        for (; failures < 4; ++failures) {
            BYTE reply[25] = {};
            if (KRV_Get_Inquiry(n, reply) == GOOD) {
                // The low three bits give an ID from 0 to 7; 0x2B, for example, gives 3.
                p.iPrinterID = reply[15] & 7;
                break;
            }
            Sleep(500);
        }
        initWarning(p.iPrinterID, "Get Printer ID(init)=%d Retrycount=%d", p.iPrinterID, failures);
        p.bResetError = 0;
        p.iOrderNo = -1;
        p.iMultiPrint = 0;
        p.pFrontBuffer = nullptr;
        p.iPageFlag = 0;
        p.iSeparationMode = 0;
        p.iGammaMode = 0;
        p.bHQMode = 0;
        filled = n + 1;
    }
    l.printerCount = filled;
    *count = filled;
    initWarning(-1, "Connect Printer =%d", filled);
    for (int n = filled; n < kSlots; ++n) setFreeSlotDefaults(n);
    return filled > 0 ? GOOD : NO_PRINTER;
}

}  // namespace
}  // namespace qel::krv

using namespace qel::krv;

// Returns 1 for the next device of a known kind and 0 when the devices run out. iIndex carries the
// position between calls, so the caller sets it to 0 once and then leaves it alone.
int GetSymbolicName(KrvDeviceScan* scan) {
    if (!scan) return 0;
    scan->iPortNo = 0;
    scan->iKind = -1;
    std::string vidPid;
    std::string instance;
    for (;;) {
        std::string path;
        if (scan->iIndex < 0 || !sys().deviceInterface(DWORD(scan->iIndex), path)) return 0;
        std::snprintf(scan->szDevicePath, sizeof scan->szDevicePath, "%s", path.c_str());
        // Both fields are taken before the lower-casing below, so the registry key is built with
        // the path's own spelling.
        vidPid = field(scan->szDevicePath, 1);
        instance = field(scan->szDevicePath, 2);
        if (char* hash = std::strchr(scan->szDevicePath, '#')) {
            for (char* c = hash + 1; *c; ++c) {
                *c = char(std::tolower(static_cast<unsigned char>(*c)));
            }
        }
        scan->iKind = kindOfPath(scan->szDevicePath);
        // Advanced before the kind is tested, so that an unknown device is passed over and the
        // next call starts behind the one returned.
        ++scan->iIndex;
        if (scan->iKind >= 0) break;
    }
    std::string prefix;
    const std::string usbKey = "SYSTEM\\CurrentControlSet\\Enum\\USB\\" + vidPid + "\\" + instance;
    // Without a prefix the device is still reported, with port number 0.
    if (!sys().regReadString(usbKey, "ParentIdPrefix", prefix)) return 1;
    if (prefix.size() > 255) prefix.resize(255);
    char key[600];
    for (int n = 0; n < 128; ++n) {
        std::snprintf(key, sizeof key, "SYSTEM\\CurrentControlSet\\Enum\\USBPRINT\\%s\\%s&USB%03d",
                      kPrinterKinds[scan->iKind].deviceName, prefix.c_str(), n);
        if (!sys().regKeyExists(key)) continue;
        scan->iPortNo = n;
        // A key with a Control subkey settles the port number. Otherwise the last existing key
        // wins: with USB001 and USB003 present, the result is 1 if USB001 has Control, and 3 if
        // neither has.
        if (sys().regKeyExists(std::string(key) + "\\Control")) return 1;
    }
    return 1;
}

KrvResult mKRV_Init(int* count) {
    return InitPorts(count, LockRule::UsbPortNumber);
}

KrvResult mKRV_Init_Not_Semaphore(int* count) {
    return InitPorts(count, LockRule::SlotNumber);
}

// The caller's array must hold eight entries. Known IDs are packed to the front and listed once:
// slots with 3, -1, 3, 5 give 3, 5 and then -1 in the rest.
KrvResult mKRV_GetPrinterID(int* id) {
    KrvLibrary& l = lib();
    trace(-1, "Call mKRV_GetPrinterID");
    if (!id) {
        logLine(kLevelError, -1, "mKRV_GetPrinterID error(SET_PARAM_ERROR)");
        return SET_PARAM_ERROR;
    }
    for (int i = 0; i < kSlots; ++i) id[i] = -1;
    if (!l.initialised) {
        logLine(kLevelError, -1, "mKRV_GetPrinterID error(START_DOC_E)");
        return START_DOC_E;
    }
    int listed = 0;
    for (int s = 0; s < l.printerCount; ++s) {
        const int pid = l.ports[s].iPrinterID;
        if (pid < 0) continue;
        bool seen = false;
        for (int i = 0; i < listed; ++i) seen = seen || id[i] == pid;
        if (!seen) id[listed++] = pid;
    }
    trace(-1, "OK mKRV_GetPrinterID(%d %d %d %d %d %d %d %d)", id[0], id[1], id[2], id[3], id[4],
          id[5], id[6], id[7]);
    return GOOD;
}

// Tests whether other begins with name: "AB" against "ABC" gives 0, "ABC" against "AB" gives 1. A
// null or empty name matches anything.
int cmp_printer_name(const char* name, const char* other) {
    if (!name || !*name) return 0;
    if (!other) return 1;
    for (size_t i = 0; name[i]; ++i) {
        if (name[i] != other[i]) return 1;
    }
    return 0;
}

// Compares only up to the end of the shorter text, so 0 also results for "AB" and "ABC" or for a
// null argument. Bytes from 0x80 up count as negative and sort before ASCII.
int gstrcmp(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (size_t i = 0; a[i] && b[i]; ++i) {
        if (a[i] != b[i])
            return int(static_cast<signed char>(a[i])) - static_cast<signed char>(b[i]);
    }
    return 0;
}

int ReadStatus() {
    return 0;
}
