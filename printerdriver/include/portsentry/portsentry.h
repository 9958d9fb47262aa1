// Portsentry, the port monitor of the QEL printers printed through the print system
// (PortsentryCore).
//
// The monitor sits between the spooler and the port monitor that owns the USB port, and forwards
// every job to it, but:
//  - it holds the printer's per-port lock "Global\BRAXO_KRV_<port>" (the printer link library's
//    lock of that USB port) from the start of a job to its end, so that the station's own
//    printing never talks to the printer in the middle of a job;
//  - it forwards the job's data in pieces that end on printer-command boundaries and counts the
//    image bytes still due;
//  - before the first data of a job and after each start-print command it asks the printer's
//    status and waits until the printer is ready, showing the printer's conditions in the job's
//    message window (Trayward), from which the user may cancel the job;
//  - at the end of the job it completes a cut-short image with zero bytes, waits until the printer
//    has finished, and tells the spooler that the job reached the printer.
//
// The monitor is written against the port monitor's function table (MONITOR, 17 entries: only
// those named below are called) and against MonServices, what it needs of the spooler and the
// user's session. On Linux the CUPS backend program (portsentry) supplies both: the port monitor
// over the USB printer channels, the spooler over the CUPS job list.
//
// Results: every Mon* function returns BOOL and gives the reason in the thread's last error
// (SetLastError). Waits and time-outs run on the station clock.
//
// Threads: calls for different ports may run at once; the monitor lock guards only the port list
// and each port's job list, and is never held while waiting on the per-port lock or calling the
// port monitor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qel/base/handle.h"
#include "qel/base/types.h"

// Results the monitor gives that the platform's error list does not have.
inline constexpr DWORD ERROR_INVALID_LEVEL = 124;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD ERROR_INVALID_PRINT_MONITOR = 3007;

// The device-id request of the printer class through GetPrinterDataFromPort.
inline constexpr DWORD IOCTL_PAR_QUERY_DEVICE_ID = 0x16000Cu;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

// The port monitor's function table. Names are UTF-8.
struct MONITOR {
    using Unused = BOOL (*)();
    Unused pfnEnumPorts;
    BOOL (*pfnOpenPort)(const char* portName, HANDLE* port);
    Unused pfnOpenPortEx;
    BOOL(*pfnStartDocPort)
    (HANDLE port, const char* printerName, DWORD jobId, DWORD level, void* docInfo);
    BOOL (*pfnWritePort)(HANDLE port, const BYTE* buffer, DWORD count, DWORD* written);
    BOOL (*pfnReadPort)(HANDLE port, BYTE* buffer, DWORD count, DWORD* read);
    BOOL (*pfnEndDocPort)(HANDLE port);
    BOOL (*pfnClosePort)(HANDLE port);
    Unused pfnAddPort;
    Unused pfnAddPortEx;
    Unused pfnConfigurePort;
    Unused pfnDeletePort;
    BOOL(*pfnGetPrinterDataFromPort)
    (HANDLE port, DWORD controlId, const char* valueName, const void* in, DWORD inSize, void* out,
     DWORD outSize, DWORD* returned);
    BOOL (*pfnSetPortTimeOuts)(HANDLE port, const COMMTIMEOUTS* timeouts, DWORD reserved);
    Unused pfnXcvOpenPort;
    Unused pfnXcvDataPort;
    Unused pfnXcvClosePort;
};
static_assert(sizeof(MONITOR) == 136);

// The monitor's own table as InitializePrintMonitor returns it: the size 136, then the entries.
struct MONITOREX {
    DWORD dwMonitorSize;
    struct Entries {
        using Unused = BOOL (*)();
        Unused pfnEnumPorts;
        Unused pfnOpenPort;
        BOOL(*pfnOpenPortEx)
        (const char* portName, const char* printerName, HANDLE* port, const MONITOR* portMonitor);
        BOOL(*pfnStartDocPort)
        (HANDLE port, const char* printerName, DWORD jobId, DWORD level, void* docInfo);
        BOOL (*pfnWritePort)(HANDLE port, const BYTE* buffer, DWORD count, DWORD* written);
        BOOL (*pfnReadPort)(HANDLE port, BYTE* buffer, DWORD count, DWORD* read);
        BOOL (*pfnEndDocPort)(HANDLE port);
        BOOL (*pfnClosePort)(HANDLE port);
        Unused pfnAddPort, pfnAddPortEx, pfnConfigurePort, pfnDeletePort;
        BOOL(*pfnGetPrinterDataFromPort)
        (HANDLE port, DWORD controlId, const char* valueName, const void* in, DWORD inSize,
         void* out, DWORD outSize, DWORD* returned);
        Unused pfnSetPortTimeOuts, pfnXcvOpenPort, pfnXcvDataPort, pfnXcvClosePort;
    } Monitor;
};
static_assert(sizeof(MONITOREX::Entries) == 136);

// The document info of a job (level 1).
struct DOC_INFO_1 {
    const char* pDocName;
    const char* pOutputFile;
    const char* pDatatype;
};

// ---- What the monitor needs of the spooler and the user's session ----

enum class MonJobControl { Cancel, SentToPrinter };

// The job's message window (Trayward), one per job. The monitor sends it the record's texts.
enum class MonMessageKind : UINT { Show = 0x401, Close = 0x403, Reset = 0x404 };

struct MonMessageRecord {
    std::u16string title;    // printer name, a blank, port name; at most 127 characters
    std::u16string message;  // the heading; at most 127
    std::u16string detail;   // the text; at most 254
    std::string printerName;
    MonMessageKind kind = MonMessageKind::Show;
    int window = -1;  // the window's connection; -1: none
};

struct MonServices {
    // Spooler: a printer handle for job control (0 on failure).
    std::function<uintptr_t(const std::string& printerName)> openPrinter;
    std::function<void(uintptr_t printer)> closePrinter;
    std::function<bool(uintptr_t printer, DWORD jobId, MonJobControl control)> setJob;
    // Whether the spooler still has the job (the "buffer too small" answer of GetJob).
    std::function<bool(uintptr_t printer, DWORD jobId)> jobExists;
    // The printer's queue, first job first; false when it cannot be listed. `firstDeleting`:
    // the first job has the status "deleting".
    std::function<bool(uintptr_t printer, size_t* jobs, bool* firstDeleting)> enumJobs;

    // Message window: start it for the record (record.window set on success), send the record,
    // whether the user ended it with Cancel (exit code 2), and close the connection.
    std::function<void(MonMessageRecord& record)> startWindow;
    std::function<void(MonMessageRecord& record)> sendWindow;
    std::function<bool(MonMessageRecord& record)> windowCancelled;
    std::function<void(MonMessageRecord& record)> closeWindow;

    // The job is to stop (SIGTERM): ends the lock wait, the status polling and the end-of-job wait.
    std::function<bool()> stopRequested;
    // Another program of the station holds the printer of this port (the print manager prints on
    // it): the job waits as for the lock.
    std::function<bool(const std::string& portName)> printerHeldElsewhere;
    // Each condition the status check shows, also as a line for the print system (may be empty).
    std::function<void(int number, DWORD statusWord, const std::u16string& heading,
                       const std::u16string& text)>
        conditionShown;
    // Every status word that differs from the last in the window's bits (0x87ff), as read.
    std::function<void(DWORD statusWord)> statusChanged;
    // The user's language id (the primary id in the low 8 bits); default English.
    std::function<unsigned()> userLanguage;
};

// Installs the services the monitor calls (process-wide; install before the first job).
void MonInstallServices(MonServices services);

// ---- The records ----

using MonStatusFlags = uint32_t;

enum MonStatusResult : int {
    kMonStatusReady = 0,
    kMonStatusNotStatus = 2,
    kMonStatusAgain = 6,
    kMonStatusCancelled = 7,
    kMonStatusNoReply = 8,
};

struct MonJob {
    uint32_t remaining = 0;   // image bytes still due, frame included
    uint64_t imageTotal = 0;  // the last image frame's bytes, frame included
    MonJob* next = nullptr;
    std::string printerName;
    uintptr_t printer = 0;
    DWORD jobId = 0;
    bool started = false, dataBegun = false, statusCheckDue = false;
    std::vector<uint8_t> carry;  // a command frame cut by the end of a write
};

inline constexpr DWORD kMonPortSignature = 0x4F4A;

struct MonPort {
    DWORD signature = kMonPortSignature;
    MonPort* next = nullptr;
    std::string portName;
    bool jobRunning = false, commandSet = false;
    MonJob* jobs = nullptr;
    HANDLE portMonitorHandle = nullptr;
    HANDLE lockEvent = nullptr;
    bool lockTaken = false;
    MonMessageRecord messages;
    MonStatusFlags lastStatus = 0;
    uint32_t imageWidth = 0, imageHeight = 0;
    MONITOR portMonitor{};
};

// ---- Exports ----

// Reads "EOJTimeout" under HKEY_LOCAL_MACHINE\<registryPath> (writing 60000 when missing) and
// returns the monitor table; null on a bad path or a registry failure.
MONITOREX* InitializePrintMonitor(const char* registryPath);

BOOL MonOpenPortEx(const char* portName, const char* printerName, HANDLE* port,
                   const MONITOR* portMonitor);
BOOL MonStartDocPort(HANDLE port, const char* printerName, DWORD jobId, DWORD level, void* docInfo);
BOOL MonWritePort(HANDLE port, const BYTE* buffer, DWORD count, DWORD* written);
BOOL MonReadPort(HANDLE port, BYTE* buffer, DWORD count, DWORD* read);
BOOL MonEndDocPort(HANDLE port);
BOOL MonClosePort(HANDLE port);
BOOL MonGetPrinterDataFromPort(HANDLE port, DWORD controlId, const char* valueName, const void* in,
                               DWORD inSize, void* out, DWORD outSize, DWORD* returned);

// ---- The decisions on the data and on the printer's replies ----

// How many bytes of the buffer to forward now (1..count); the job's remaining count and the
// port's image size are set from the frames seen. `carried` is set when the bytes are a command
// frame cut by the end of the buffer, kept in the job to be completed by the next write.
DWORD MonScanWrite(MonPort& port, MonJob& job, const BYTE* buffer, DWORD count, bool* carried);

// The command-set value of a device id ("CMD:" or "COMMAND SET:", the last one wins); the text
// is cut at the ';' that ends the value. Null when there is none.
char* MonFindCommandSet(char* deviceId);
bool MonHasCommandSet(MonPort& port);
bool MonCheckStatus(MonPort& port);
MonStatusResult MonReadStatusReply(MonPort& port);
MonStatusResult MonDecodeStatus(MonPort& port, const BYTE* reply, DWORD* length);
void MonErrorText(MonPort& port, MonStatusFlags flags, int number);
void MonWarningText(MonPort& port, MonStatusFlags flags, int ribbon, int paper, int number);
void MonShowMessage(MonPort& port, const std::u16string& text, int show, int number,
                    MonStatusFlags flags);
const char* MonLanguageSection();

// Waits until the printer holds no print and is ready to take one (its conditions shown
// meanwhile, as by MonCheckStatus), at most limitMs of printing; false when it stays busy, does
// not answer, or the job is stopped.
bool MonAwaitIdle(MonPort& port, DWORD limitMs);
// The printer's total print count: every sheet it has made. False when it does not answer; the
// count is final only while the printer is idle.
bool MonReadPrintCount(MonPort& port, uint32_t* count);

// The status word of a 14-byte reply: byte 2 << 24 | byte 6 << 16 | byte 5 << 8 | byte 4.
MonStatusFlags MonStatusWord(const BYTE* reply);

// The frames the monitor sends itself.
inline constexpr std::array<BYTE, 7> kMonStatusQuery = {0x1B, 0xE0, 0, 0, 0, 0x0E, 0};
inline constexpr std::array<BYTE, 7> kMonStopFrame = {0x1B, 0x1F, 0, 0, 0, 0, 0};
inline constexpr std::array<BYTE, 7> kMonPrintCountQuery = {0x1B, 0x20, 0, 0, 0, 0x08, 0};

// The end-of-job wait's limit in ms (the registry's "EOJTimeout"), as InitializePrintMonitor read
// it.
DWORD MonEndOfJobTimeout();
