/*
 * Turns the calls made on a printer into link-library calls, maps the answers to PRINTER_RET
 * codes, and finds the attached printers. EnumPrinter asks the library for its printers and has
 * CreatePrinterObject build an object for each supported one; the classes differ only in the
 * values and few operations they override. An object is opened, takes a setting through
 * SendPrintSetting, and later checks and jobs work from the stored copy. The job list, the atomic
 * flags and the close and finish counts are what callers and job threads share. Raw library
 * results survive a failure in m_lastError, or in m_lastLinkResult during enumeration.
 */
#include "printer.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "link_call.h"
#include "linkwarden/linkwarden.h"
#include "pressgate/remain_tables.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"
#include "qel/registry/registry.h"
#include "sdk_log.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace pressgate {

// The entry points as the printer objects call them.
using FnInit = int32_t (*)(int*);
using FnGetPrinterId = int32_t (*)(int*);
using FnIdInt = int32_t (*)(int, int);
using FnIdIntPtr = int32_t (*)(int, int*);
using FnIdText = int32_t (*)(int, char*);
using FnIdBytes = int32_t (*)(int, BYTE*);
using FnId = int32_t (*)(int);
using FnPrintMode = int32_t (*)(int, int, int);
using FnInquiry = int32_t (*)(int, KrvInquiry*);
using FnDebugMode = int (*)(int, const char*);

namespace {
// Only ever compared with a value read earlier, so what matters is that it changed, not how high
// it is.
std::atomic<uint32_t> g_finishCount{0};

}  // namespace

std::atomic<uint32_t>& FinishCount() {
    return g_finishCount;
}

// The bounds must follow the table: it holds twelve names, so 8 gives "PRINTER_BUSY" while 12 or a
// negative result gives "". The result is never null and can go straight into a "%s" of a log
// line.
const char* KrvResultName(int32_t result) {
    static const char* const names[] = {
        "GOOD",         "TRANSFER_ERROR",  "RESPONSE_ERROR", "MEMORY_E",
        "NO_PRINTER",   "PRINTER_OPEN_E",  "START_DOC_E",    "SIZE_ERROR",
        "PRINTER_BUSY", "SET_PARAM_ERROR", "RESET_ERROR",    "PRINTER_BUFFER_FULL"};
    return result >= 0 && result <= 11 ? names[result] : "";
}

// An unlisted state gives an empty string instead of null, since GetPrinterStatus formats the
// result with "%s" before it has judged the state.
const char* KrvStatusName(int32_t status) {
    switch (status) {
        case READY:
            return "READY";
        case READY1:
            return "READY1";
        case PRINTING:
            return "PRINTING";
        case INITIALIZING:
            return "INITIALIZING";
        case BUFFER_FULL:
            return "BUFFER_FULL";
        case TRANS_DATA:
            return "TRANS_DATA";
        case RECOVERY:
            return "RECOVERY";
        case PAPER_END:
            return "PAPER_END";
        case RIBBON_END:
            return "RIBBON_END";
        case PAPER_DOOR_OPEN:
            return "PAPER_DOOR_OPEN";
        case RIBBON_DOOR_OPEN:
            return "RIBBON_DOOR_OPEN";
        case MEDIA_MISS_MATCH:
            return "MEDIA_MISS_MATCH";
        case PAPER_JAM:
            return "PAPER_JAM";
        case RIBBON_ERROR:
            return "RIBBON_ERROR";
        case HARDWARE_ERROR:
            return "HARDWARE_ERROR";
        case SYSTEM_ERROR:
            return "SYSTEM_ERROR";
        case COMMAND_ERROR:
            return "COMMAND_ERROR";
        case PARAMETER_ERROR:
            return "PARAMETER_ERROR";
        case TRANS_ERROR:
            return "TRANS_ERROR";
        case INTERFACE_ERROR:
            return "INTERFACE_ERROR";
        case NO_PRNTR:
            return "NO_PRNTR";
        default:
            return "";
    }
}

// --- CPrinter ---

CPrinter::CPrinter(CFuncTblLinkwarden& table, const PrinterDeviceInfo& info)
    : m_table(table), m_device(info) {
    m_printerId = info.ID;
    m_kind = info.kind;
    m_serial = info.serial;
    // SendPrintSetting reads -1 as "send no sharpness".
    m_setting.sharpness = -1;
    InitializeCriticalSection(&m_printerLock);
}

CPrinter::~CPrinter() {
    DeleteCriticalSection(&m_printerLock);
}

// Counts are compared rather than a flag tested, because NewJob clears the close request: a retry
// that began before a close still sees the changed count even when the printer has been opened
// again since.
bool CPrinter::Interrupted(uint32_t closeCount, uint32_t finishCount) const {
    return m_closeCount.load() != closeCount || FinishCount().load() != finishCount;
}

// The record is cleared first, so a failed call leaves zeros and no stale bytes. Callers here read
// byte 1 (error number), bytes 4 to 6 (detail code) and the low bits of byte 8 (media code).
PRINTER_RET CPrinter::GetStatusEx(uint8_t record[14]) {
    std::memset(record, 0, 14);
    const PRINTER_RET r = Link<FnIdBytes>(LinkEntry::mKRV_Get_StatusEx, true, m_device.ID,
                                          static_cast<BYTE*>(record));
    if (r != PRINTER_OK) return r;
    SdkLog50("\t\t\t< Printer detail status >");
    SdkLogDump50(record, 14);
    return PRINTER_OK;
}

// A close leaves the old job records in place; they are dropped here, and job IDs start again at
// 1. m_open is set last, so a call that passes the open test finds the list already reset.
PRINTER_RET CPrinter::OpenPrinter() {
    if (m_open) return PRINTER_RET_ALREADY_OPEN;
    m_jobs.SetNumber(m_device.ID);
    m_jobs.ClearAll();
    m_nextJobId = 1;
    m_readyForSetting = true;
    m_open = true;
    SdkLog50("[%d]\tOpenPrinter() return %d", m_device.ID, 0);
    return PRINTER_OK;
}

// Threads() returns its own vector, so clearing handles inside the loop does not disturb the
// iteration. The limit holds for each thread in turn: with two threads that do not end, the call
// can take two minutes.
bool CPrinter::EndJobThreads() {
    bool allEnded = true;
    for (auto& [jobId, thread] : m_jobs.Threads()) {
        // A callback that closes its own printer cannot wait for its own thread: the job ends at
        // its next test of the request, after the callback returned.
        if (thread->IsCurrent()) continue;
        if (!thread->Join(kJobJoinLimitMs)) {
            SdkLog50("[%d]\t\tJob thread did not end in time ( Job ID : %d )", m_device.ID, jobId);
            allEnded = false;
        }
        // The handle is dropped after a timeout as well, so a later call does not wait for the
        // same thread again. That thread ends on its own and keeps its printer object alive until
        // then.
        m_jobs.ClearJobThreadHandle(jobId);
    }
    return allEnded;
}

// The order matters: m_open goes first so that new calls are refused, then the request and the
// count, which make retries and waits give up, and only then the wait for the threads. Waiting
// before the count changed could use up the whole join limit on a busy printer. A thread that did
// not end in time shows only in the log; the result is still PRINTER_OK.
PRINTER_RET CPrinter::ClosePrinter() {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    m_open = false;
    m_closeRequested = true;
    ++m_closeCount;
    EndJobThreads();
    SdkLog50("[%d]\tClosePrinter() return %d", m_device.ID, 0);
    return PRINTER_OK;
}

PRINTER_RET CPrinter::InitPrintSetting() {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    // Only threads whose body has ended are joined, so a wait of 0 is enough and the call does not
    // block on a running job.
    for (auto& [jobId, thread] : m_jobs.Threads())
        if (thread->Ended()) {
            thread->Join(0);
            m_jobs.ClearJobThreadHandle(jobId);
        }
    m_jobs.ClearAll();
    m_nextJobId = 1;
    m_readyForSetting = true;
    return PRINTER_OK;
}

// Marks the jobs in the list only; unlike StopPrint, nothing is sent to the printer.
PRINTER_RET CPrinter::CancelPrint() {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    m_jobs.CancelAllJobs();
    return PRINTER_OK;
}

// The printer is told first, in a single call without the busy retry. If the library refuses or
// lacks the entry point, the jobs stay uncancelled and no stop is requested, so the list never
// claims a stop the printer did not accept.
PRINTER_RET CPrinter::StopPrint() {
    SdkLog50("[%d]\t\tmKRV_StopPrint()", m_device.ID);
    const int32_t r = LinkOnce<FnId>(LinkEntry::mKRV_StopPrint, {}, m_device.ID);
    if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
    if (r != KRV_GOOD) {
        m_lastError = r;
        return PRINTER_RET_LINK_FAILED;
    }
    m_jobs.CancelAllJobs();
    m_stopRequested = true;
    return PRINTER_OK;
}

// Everything is read into locals and stored only after the last call succeeded, so a failure
// leaves both m_device and the caller's structure as they were. Kind 0 is asked for neither serial
// number nor take-up diameter; its diameter stays 0, so the status record is still read for the
// media code.
PRINTER_RET CPrinter::GetPrinterInfo(PrinterDeviceInfo* out) {
    char serial[64] = {};
    int diameter = 0;
    if (m_device.kind != 0) {
        PRINTER_RET r = Link<FnIdText>(LinkEntry::mKRV_GetSerialNo, true, m_device.ID, serial);
        if (r != PRINTER_OK) return r;
        serial[63] = '\0';
        r = LinkWith<FnIdIntPtr>(
            LinkEntry::mKRV_GetTakeupDiameter, true,
            [&] { return FormatText(". ( Ribbon takeup diameter [1/10mm] : %d )", diameter); },
            m_device.ID, &diameter);
        if (r != PRINTER_OK) return r;
    }
    int code = 0;
    // A diameter of -1 skips the status record, which leaves the code at 0 and the media at -1.
    if (diameter != -1) {
        uint8_t record[14];
        const PRINTER_RET r = GetStatusEx(record);
        if (r != PRINTER_OK) return r;
        code = record[8] & 7;
    }
    std::memcpy(m_device.serial, serial, sizeof serial);
    m_serial = serial;
    // The mask above limits the code to 0 to 7, so only 0 becomes -1. A byte of 0x0B gives 3, a
    // byte of 0x08 gives 0 and thus media -1.
    m_device.media = code >= 1 && code <= 7 ? code : -1;
    *out = m_device;
    return PRINTER_OK;
}

PRINTER_RET CPrinter::GetInquiry(KrvInquiry* out) {
    std::memset(out, 0, sizeof *out);
    return Link<FnInquiry>(LinkEntry::mKRV_GetInquiry, true, m_device.ID, out);
}

// m_device.ID keeps the old number, and later calls on this object still use it; the new one is
// picked up when the next enumeration builds new objects.
PRINTER_RET CPrinter::SetUsbNo(int newId) {
    SdkLog50("[%d]\t\tmKRV_SetPrinterID()", m_device.ID);
    const int32_t r = LinkOnce<FnIdInt>(LinkEntry::mKRV_SetPrinterID, {}, m_device.ID, newId);
    if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
    if (r != KRV_GOOD) {
        m_lastError = r;
        return PRINTER_RET_LINK_FAILED;
    }
    return PRINTER_OK;
}

// Both outputs are cleared before the first test, so they are defined on every return. The text
// area must hold 4 bytes: a letter, two digits and the terminator.
PRINTER_RET CPrinter::GetPrinterError(char* text, uint32_t* detail) {
    *detail = 0;
    text[0] = '\0';
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    // Bits 24 to 28 of the last detail hold a class, and class 4 marks a failure that is not the
    // printer's. The text then stays empty, but the detail code is still read from the printer.
    const bool software = ((m_lastDetail.load() >> 24) & 0x1F) == 4;
    if (software) SdkLog50("\t\t\tNot Printer Error.");
    uint8_t record[14];
    const PRINTER_RET r = GetStatusEx(record);
    if (r != PRINTER_OK) return r;
    // Numbers below 50 are errors and the others warnings: 7 gives "E07", 49 gives "E49", 62 gives
    // "W62".
    if (record[1] != 0 && !software) {
        char formatted[16];
        const int n = std::snprintf(formatted, sizeof formatted, "%s%.2d",
                                    record[1] < 50 ? "E" : "W", record[1]);
        // A number of 100 or more formats to four characters, as in "W100", which would not fit
        // the caller's 4 bytes with its terminator.
        if (n != 3) {
            SdkLog50("\t\t\tsprintf() return %d.", n);
            return PRINTER_RET_BAD_IMAGE;
        }
        std::memcpy(text, formatted, 4);
    }
    *detail =
        static_cast<uint32_t>(record[6]) << 16 | static_cast<uint32_t>(record[5]) << 8 | record[4];
    // The detail is put together with its lowest byte first: bytes 4, 5 and 6 of 0x12, 0x34 and
    // 0x01 give 0x013412.
    SdkLog50("\t\t\t< Printer Error >");
    SdkLog50("\t\t\tPrinter Error : %s", text);
    SdkLog50("\t\t\tDetail Code   : 0x%.8x", *detail);
    return PRINTER_OK;
}

// Asks for the status with flag 0, so a busy port comes back as PRINTER_RET_PORT_BUSY, which
// SendPrintSetting waits on. Results other than PRINTER_OK are handed on before the status is
// looked at.
PRINTER_RET CPrinter::CheckPrintable() {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    int status = 11;
    PRINTER_RET r = GetPrinterStatus(&status, 0);
    if (r == PRINTER_RET_LINK_FAILED && m_lastError == KRV_PRINTER_BUSY) {
        SdkLog50("\t\t\t!!!!!!!! Ignore printer error. !!!!!!!!");
        status = 0;
        r = PRINTER_OK;
    }
    if (r != PRINTER_OK) return r;
    // These are the codes GetPrinterStatus derives, not the library's states. A full buffer
    // arrives as 1 and is busy; a recovery with no active job arrives as 4 and counts as
    // printable.
    switch (status) {
        case 0:
        case 4:
            return PRINTER_OK;
        case 1:
            return PRINTER_RET_BUSY;
        case 2:
            return PRINTER_RET_PRINTING;
        case 3:
            return PRINTER_RET_INITIALIZING;
        case 5:
            return PRINTER_RET_STATUS_5;
        default:
            return PRINTER_RET_STATUS_ABOVE_5;
    }
}

// The size is compared with m_setting, so SendPrintSetting has to come first. A top-down image,
// whose height is negative, is refused. After a successful lock every path runs to the single
// unlock at the end.
PRINTER_RET CPrinter::CheckImage(HGLOBAL image) {
    const auto* block = static_cast<const uint8_t*>(GlobalLock(image));
    if (!block) return PRINTER_RET_BAD_IMAGE;
    PRINTER_RET r = PRINTER_OK;
    if (GlobalSize(image) < 40) {
        r = PRINTER_RET_BAD_IMAGE;
    } else {
        int32_t width, height;
        uint16_t bits;
        // Offsets 4, 8 and 14 are the width, height and bit count of a BITMAPINFOHEADER; memcpy
        // reads them without relying on the block's alignment.
        std::memcpy(&width, block + 4, 4);
        std::memcpy(&height, block + 8, 4);
        std::memcpy(&bits, block + 14, 2);
        if (bits != 24)
            r = PRINTER_RET_NOT_24_BIT;
        else if (width != m_setting.imageSizeX || height != m_setting.imageSizeY)
            r = PRINTER_RET_IMAGE_SIZE;
        else {
            // The job reads the rows from the block: a block too small for them is refused
            // here rather than read past its end.
            const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
            // The sign tests come first because the unsigned arithmetic has no meaning for
            // negative sizes. Rows are padded to 4 bytes: a width of 1537 needs 4611 bytes and
            // takes 4612.
            if (width <= 0 || height <= 0 ||
                GlobalSize(image) < 40 + stride * static_cast<uint64_t>(height))
                r = PRINTER_RET_BAD_IMAGE;
        }
    }
    GlobalUnlock(image);
    return r;
}

// --- CPrinterKRVBrio: the operations of every model ---

CPrinterKRVBrio::CPrinterKRVBrio(CFuncTblLinkwarden& table, const PrinterDeviceInfo& info)
    : CPrinter(table, info) {
    InitializeCriticalSection(&m_countersLock);
    InitializeCriticalSection(&m_totalLock);
}

CPrinterKRVBrio::~CPrinterKRVBrio() {
    DeleteCriticalSection(&m_totalLock);
    DeleteCriticalSection(&m_countersLock);
}

// The exchange fetches the old value and stores the new one in a single step, so the logged change
// is the one this call made.
void CPrinterKRVBrio::SetPrintingCount(int count) {
    const int old = m_printingCount.exchange(count);
    if (old != count)
        SdkLog50("[%d]\t\tUpdate printing job count in SDK ( %d --> %d )", m_device.ID, old, count);
}

// Resets only the library's own count; the printer is not contacted.
PRINTER_RET CPrinterKRVBrio::InitPrinterMemory() {
    SetPrintingCount(0);
    return PRINTER_OK;
}

// Reduces the library's states to a small code, with 11 left in place on failure. The call is made
// once, without the busy retry, so that the caller decides what busy means: flag 0 gets code 10
// with PRINTER_RET_PORT_BUSY, any other flag gets code 2 with PRINTER_OK.
PRINTER_RET CPrinterKRVBrio::GetPrinterStatus(int* status, int flag) {
    *status = 11;
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    int s = 0;
    SdkLog50("[%d]\t\tmKRV_Get_Status()", m_device.ID);
    // The log text is a lambda capturing s by reference because s gets its value only during the
    // call.
    const int32_t r = LinkOnce<FnIdIntPtr>(
        LinkEntry::mKRV_Get_Status,
        [&] { return FormatText(" ( Status : %d \"%s\" )", s, KrvStatusName(s)); }, m_device.ID,
        &s);
    if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
    if (r == KRV_PRINTER_BUSY) {
        if (flag == 0) {
            *status = 10;
            return PRINTER_RET_PORT_BUSY;
        }
        *status = 2;
        return PRINTER_OK;
    }
    if (r != KRV_GOOD) {
        m_lastError = r;
        return PRINTER_RET_LINK_FAILED;
    }
    // Initializing and recovery read differently with a job under way: both become 1 (busy) while
    // jobs are active, and 3 or 4 when there are none.
    const bool active = m_jobs.CountActiveJobs() > 0;
    switch (s) {
        case READY:
            *status = 0;
            break;
        case READY1:
        case PRINTING:
        case TRANS_DATA:
            *status = 2;
            break;
        case INITIALIZING:
            *status = active ? 1 : 3;
            break;
        case BUFFER_FULL:
            *status = 1;
            break;
        case RECOVERY:
            *status = active ? 1 : 4;
            break;
        default:
            // Here m_lastError takes a printer state rather than a link result;
            // PRINTER_RET_ERROR_STATUS tells the two apart.
            m_lastError = s;
            return PRINTER_RET_ERROR_STATUS;
    }
    return PRINTER_OK;
}

// The lock spans both the read and the store, so two threads cannot store their counts in the
// wrong order. A failed read returns false, just as no growth does. A lower count is stored too:
// 1200 to 1201 returns true, 1201 to 5 returns false and leaves 5.
bool CPrinterKRVBrio::UpdateTotalPrintedCount() {
    CsLock lock(&m_totalLock);
    uint32_t count = 0;
    if (ReceivePrintedInfo(&count) != PRINTER_OK) return false;
    const bool grew = count > m_totalPrinted;
    if (grew)
        SdkLog50("[%d]\t\tUpdate total printed count in SDK ( %d --> %d )", m_device.ID,
                 static_cast<int>(m_totalPrinted), static_cast<int>(count));
    m_totalPrinted = count;
    return grew;
}

PRINTER_RET CPrinterKRVBrio::SendPrintSetting(const VqpPrintSetting* setting) {
    SdkLog50("\t\t< Send print parameter ( Printer No. : %d ) >", m_device.ID);
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    if (setting->imageSizeX != setting->paperSizeX || setting->imageSizeY != setting->paperSizeY) {
        SdkLog50("\t\t\tImage and paper size unmatch !!");
        return PRINTER_RET_BAD_IMAGE;
    }
    PRINTER_RET r = CheckPrintable();
    // A close ends this wait, since CheckPrintable then returns PRINTER_RET_NOT_OPEN.
    while (r == PRINTER_RET_PORT_BUSY) {
        SdkLog50("\tPrinter is Busy (SENDING) ( Printer No. : %d )", m_device.ID);
        Sleep(100);
        r = CheckPrintable();
    }
    // While this printer has active jobs, an error state is reported as busy; the error itself is
    // returned only when there are none.
    if (r == PRINTER_RET_ERROR_STATUS)
        return m_jobs.CountActiveJobs() > 0 ? PRINTER_RET_BUSY : PRINTER_RET_ERROR_STATUS;
    // A printing printer is accepted so that a second job can be prepared behind the running one;
    // the test below limits the active jobs to two.
    if (r != PRINTER_OK && r != PRINTER_RET_PRINTING) return r;
    if (m_jobs.CountActiveJobs() >= 2) {
        SdkLog50("\t\t\tAlready max image sended printer !!");
        return PRINTER_RET_BUSY;
    }
    VqpPrintSetting s = *setting;
    // Sharpness and print mode go to the printer only when the last job is not printing. Otherwise
    // the setting is just stored for the next job, without changing the printer under the running
    // one.
    if (m_jobs.LastJobNotPrinting()) {
        m_lastJobError = 0;
        SetPrintingCount(0);
        // Without useAppValue the model's default replaces the caller's sharpness, and the
        // replaced value is also what m_setting keeps.
        if (!CurrentSharpness().useAppValue) {
            s.sharpness = static_cast<int16_t>(m_defaultSharpness);
            SdkLog50("[%d]\t\tUse IniFile value ( Sharpness : %d )", m_device.ID, s.sharpness);
        }
        // With -1 the printer's sharpness is left alone and the total count is not refreshed. The
        // refresh's result is ignored, so a failed count read does not block the setting.
        if (s.sharpness != -1) {
            UpdateTotalPrintedCount();
            r = LinkWith<FnIdInt>(
                LinkEntry::KRV_SetSharpness, true,
                [&] { return FormatText(" ( Sharpness : %d )", s.sharpness); }, m_device.ID,
                static_cast<int>(s.sharpness));
            if (r != PRINTER_OK) return r;
        }
        const int mode = s.continuousPrint ? 1 : 0;
        r = LinkWith<FnPrintMode>(
            LinkEntry::KRV_SetPrintMode, true,
            [&] { return FormatText(" ( Print mode : %d )", mode); }, m_device.ID, 0, mode);
        if (r != PRINTER_OK) return r;
    }
    // Stored last, so after a failed link call the previous setting stays in force for CheckImage
    // and the jobs.
    m_setting = s;
    return PRINTER_OK;
}

// The count is written only on success; on failure the caller's variable keeps its value.
PRINTER_RET CPrinterKRVBrio::ReceivePrintedInfo(uint32_t* count) {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    int c = 0;
    const PRINTER_RET r = LinkWith<FnIdIntPtr>(
        LinkEntry::mKRV_GetPrintCount, true,
        [&] { return FormatText(". ( Printed count : %d )", c); }, m_device.ID, &c);
    if (r == PRINTER_OK) *count = static_cast<uint32_t>(c);
    return r;
}

PRINTER_RET CPrinterKRVBrio::ReceiveHeadPrintedInfo(uint32_t* count) {
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    int c = 0;
    const PRINTER_RET r = LinkWith<FnIdIntPtr>(
        LinkEntry::mKRV_GetHeadCount, true, [&] { return FormatText(". ( Head count : %d )", c); },
        m_device.ID, &c);
    if (r == PRINTER_OK) *count = static_cast<uint32_t>(c);
    return r;
}

// All three areas must hold length bytes, and length must be at least 1. Only the first receives
// text; the other two stay empty. Copying length - 1 characters keeps the zero from the clearing
// as terminator: a length of 8 takes at most 7 characters.
PRINTER_RET CPrinterKRVBrio::ReceiveVerInfo(int length, char* text, char* second, char* third) {
    for (char* area : {text, second, third}) std::memset(area, 0, static_cast<size_t>(length));
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    char version[64] = {};
    const PRINTER_RET r = Link<FnIdText>(LinkEntry::mKRV_GetVersion, true, m_device.ID, version);
    if (r != PRINTER_OK) return r;
    version[63] = '\0';
    SdkLog50("\t\t\tFirmware version : %s", version);
    std::strncpy(text, version, static_cast<size_t>(length) - 1);
    return PRINTER_OK;
}

// PRINTER_OK comes with three kinds of answer: 0xFFFF when no diameter is available, 0 when the
// media code is 0, and otherwise the count from the model's table.
PRINTER_RET CPrinterKRVBrio::GetPaperRemain(uint16_t* remain) {
    *remain = 0;
    if (!m_open) return PRINTER_RET_NOT_OPEN;
    int diameter = -1;
    if (m_device.kind != 0) {
        const PRINTER_RET r = LinkWith<FnIdIntPtr>(
            LinkEntry::mKRV_GetTakeupDiameter, true,
            [&] { return FormatText(". ( Ribbon takeup diameter [1/10mm] : %d )", diameter); },
            m_device.ID, &diameter);
        if (r != PRINTER_OK) return r;
    }
    if (m_device.kind == 0 || diameter == -1) {
        *remain = 0xFFFF;
        return PRINTER_OK;
    }
    uint8_t record[14];
    const PRINTER_RET r = GetStatusEx(record);
    if (r != PRINTER_OK) return r;
    // Three bits give 0 to 7, which matches the eight media columns of a RemainTable.
    const int code = record[8] & 7;
    if (code == 0) return PRINTER_OK;
    *remain = RemainPrints(Remain(), diameter, code);
    SdkLog50("\t\t\t< Printer ribbon remain count : %d >", *remain);
    return PRINTER_OK;
}

// Looks only at the paper width of the stored setting, so its answer depends on the last
// successful SendPrintSetting. The widths come from the model: 2444 passes on CPrinterKRVEbro and
// fails on CPrinterKRVBrio.
bool CPrinterKRVBrio::IsMultiPrintSize() {
    for (int width : MultiPrintWidths())
        if (m_setting.paperSizeX == width) return true;
    return false;
}

// The refusal every model inherits unless it overrides this operation.
PRINTER_RET CPrinterKRVBrio::SendImageAndThreeDivPrint(HGLOBAL, HGLOBAL, HGLOBAL, PrintDispatcher,
                                                       VqpPrintCallback) {
    return PRINTER_RET_NO_LIBRARY;
}

// The one override of the refusal. CPrinterKRVEbroA derives from CPrinterKRVBrio and not from this
// class, so it still refuses.
PRINTER_RET CPrinterKRVEbro::SendImageAndThreeDivPrint(HGLOBAL image1, HGLOBAL image2,
                                                       HGLOBAL image3, PrintDispatcher dispatcher,
                                                       VqpPrintCallback callback) {
    return StartDividedJob(image1, image2, image3, dispatcher, callback, 2);
}

// Has to be called after construction: DefaultSharpness is virtual, and a call from the base
// constructor would reach the CPrinterKRVBrio version for every model. The value is a copy and
// stays until the next call.
void CPrinterKRVBrio::SetDefaultSharpness() {
    m_defaultSharpness = DefaultSharpness();
}

const RemainTable& CPrinterKRVBrio::Remain() const {
    return kBrioRemainTable;
}
int CPrinterKRVBrio::DefaultSharpness() const {
    return CurrentSharpness().brio;
}
const RemainTable& CPrinterKRVCorvo::Remain() const {
    return kCorvoDuneRemainTable;
}
int CPrinterKRVCorvo::DefaultSharpness() const {
    return CurrentSharpness().corvo;
}
// Shares its table with CPrinterKRVCorvo, so a change to that table affects both models; only the
// default sharpness is separate.
const RemainTable& CPrinterKRVDune::Remain() const {
    return kCorvoDuneRemainTable;
}
int CPrinterKRVDune::DefaultSharpness() const {
    return CurrentSharpness().dune;
}
const RemainTable& CPrinterKRVEbro::Remain() const {
    return kEbroRemainTable;
}
int CPrinterKRVEbro::DefaultSharpness() const {
    return CurrentSharpness().ebro;
}
const RemainTable& CPrinterKRVEbroA::Remain() const {
    return kEbroARemainTable;
}
int CPrinterKRVEbroA::DefaultSharpness() const {
    return CurrentSharpness().ebroA;
}

// EnumPrinter filters by the same list of kinds and uses the result without a null test, so a kind
// added there must be added here too.
std::shared_ptr<CPrinter> CreatePrinterObject(CFuncTblLinkwarden& table,
                                              const PrinterDeviceInfo& info) {
    switch (info.kind) {
        case 0:
        case 2:
            return std::make_shared<CPrinterKRVBrio>(table, info);
        case 4:
            return std::make_shared<CPrinterKRVEbro>(table, info);
        case 6:
            return std::make_shared<CPrinterKRVCorvo>(table, info);
        case 9:
            return std::make_shared<CPrinterKRVEbroA>(table, info);
        case 11:
            return std::make_shared<CPrinterKRVDune>(table, info);
        default:
            return nullptr;
    }
}

// --- The container's enumeration ---

std::shared_ptr<CPrinter> CPrinterContainer::FindPrinter(int number) {
    // The returned pointer shares ownership, so the object outlives a Clear of the container while
    // a caller still uses it. An unknown number gives null.
    CPrinterObject* p = Find(number);
    if (!p) return nullptr;
    return std::dynamic_pointer_cast<CPrinter>(p->shared_from_this());
}

namespace {

// The link library's log folder: the registry's data drive followed directly by "WLPDlog". The
// drive is a folder of the station root (qel::nativePath: "D:\" names <root>/D:).
fs::path linkLogFolder() {
    // Stays in force when the key or value is missing, too long for the buffer or not a string.
    std::string drive = "D:\\";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\QMR\\Globals", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // The query may fill 10 of the 11 zeroed bytes, so the text ends in a zero even if the
        // stored value has none.
        char value[11] = {};
        DWORD size = 10;
        DWORD type = 0;
        if (RegQueryValueExA(key, "DataDrive", nullptr, &type, reinterpret_cast<BYTE*>(value),
                             &size) == ERROR_SUCCESS &&
            type == REG_SZ)
            drive.assign(value, strnlen(value, 10));
        RegCloseKey(key);
    }
    // The parts are joined without a separator, so the value must bring its own: "E:\" gives
    // "E:\WLPDlog", but "E:" gives "E:WLPDlog".
    const fs::path p = qel::nativePath(drive + "WLPDlog");
    return p.is_absolute() ? p : qel::stationRoot() / p;
}

}  // namespace

// On entry *count is the room in numbers, on PRINTER_OK the entries written; after an error it is
// not updated. Unlike the calls of a printer object, none here is repeated on a busy answer.
PRINTER_RET CPrinterContainer::EnumPrinter(int* count, int32_t* numbers) {
    const fs::path folder = linkLogFolder();
    std::error_code ec;
    // The folder is tested first because create_directories returns false for one that already
    // exists. With the error code overloads a failure does not throw, and the library is then
    // given a null path.
    const bool haveFolder = fs::is_directory(folder, ec) || fs::create_directories(folder, ec);
    int ignored = 0;
    if (haveFolder) {
        SdkLog50("\t\tKRV_SetDebugMode() ( Mode : %d, LogPath : %s )", 2, folder.c_str());
        m_table.Call<FnDebugMode>(LinkEntry::KRV_SetDebugMode, &ignored, 2, folder.c_str());
    } else {
        SdkLog50("\t\tKRV_SetDebugMode() ( Mode : %d, LogPath : NULL )", 2);
        m_table.Call<FnDebugMode>(LinkEntry::KRV_SetDebugMode, &ignored, 2,
                                  static_cast<const char*>(nullptr));
    }
    SdkLog50("\t\tKRV_SetDebugMode() return %d", ignored);

    // One open printer stops the enumeration before Clear, so its object and the existing list
    // remain usable.
    for (auto& p : Printers())
        if (auto printer = std::dynamic_pointer_cast<CPrinter>(p); printer && printer->IsOpen())
            return PRINTER_RET_ENUM_WHILE_OPEN;
    // From here the former printers are gone, even if a later call fails.
    Clear();

    const auto linkFailed = [this](int32_t r) {
        m_lastLinkResult = r;
        return PRINTER_RET_LINK_FAILED;
    };
    // Folds a missing entry point and the library's result into one value, so each caller tests
    // kMissingEntry before comparing with the library's codes.
    const auto call = [](const char* name, auto&& run) {
        SdkLog50("\t\t%s()", name);
        int32_t r = 0;
        const bool bound = run(&r);
        SdkLog50("\t\t%s() return %d \"%s\"", name, r, KrvResultName(r));
        return bound ? r : kMissingEntry;
    };
    int found = 0;
    int32_t r = call("mKRV_Init_Not_Semaphore", [&](int32_t* out) {
        return m_table.Call<FnInit>(LinkEntry::mKRV_Init_Not_Semaphore, out, &found);
    });
    if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
    // The library's own "no printer" answer is a success with a count of 0, whereas a good result
    // with nothing found is an error below.
    if (r == KRV_NO_PRINTER) {
        *count = 0;
        return PRINTER_OK;
    }
    if (r != KRV_GOOD) return linkFailed(r);
    SdkLog50("\t< Found printer count : %d >", found);
    if (found == 0) return PRINTER_RET_NO_PRINTER_FOUND;
    int ids[8];
    // Slots the library does not fill stay -1 and get no object.
    std::fill(std::begin(ids), std::end(ids), -1);
    r = call("mKRV_GetPrinterID", [&](int32_t* out) {
        return m_table.Call<FnGetPrinterId>(LinkEntry::mKRV_GetPrinterID, out, ids);
    });
    if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
    if (r != KRV_GOOD) return linkFailed(r);

    int written = 0;
    // Skipped printers do not use up the caller's room: with three found, room for two and the
    // first skipped, the other two are still written.
    for (int i = 0; i < found && i < 8 && written < *count; ++i) {
        const int id = ids[i];
        SdkLog50("\t\t< Printer ID : %d >", id);
        int status = 0;
        r = call("mKRV_Get_Status", [&](int32_t* out) {
            return m_table.Call<FnIdIntPtr>(LinkEntry::mKRV_Get_Status, out, id, &status);
        });
        // Only busy drops the printer at this point; other failures of the status call are
        // ignored, and the kind call that follows is the one whose failure ends the enumeration.
        if (r == KRV_PRINTER_BUSY) {
            SdkLog50("\t\t\tRemove printer by Windows Device manager ?");
            continue;
        }
        int kind = -1;
        r = call("mKRV_GetPrinterKind", [&](int32_t* out) {
            return m_table.Call<FnIdIntPtr>(LinkEntry::mKRV_GetPrinterKind, out, id, &kind);
        });
        if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
        if (r != KRV_GOOD) return linkFailed(r);
        // The media starts as -1 and is filled in by GetPrinterInfo.
        PrinterDeviceInfo info{id, kind, {}, -1};
        // An unsupported kind is passed over without failing the enumeration for the rest.
        if (kind != 0 && kind != 2 && kind != 4 && kind != 6 && kind != 9 && kind != 11) continue;
        if (kind != 0) {
            r = call("mKRV_GetSerialNo", [&](int32_t* out) {
                return m_table.Call<FnIdText>(LinkEntry::mKRV_GetSerialNo, out, id, info.serial);
            });
            if (r == kMissingEntry) return PRINTER_RET_NO_LIBRARY;
            if (r != KRV_GOOD) return linkFailed(r);
            info.serial[63] = '\0';
        }
        if (id == -1) continue;
        std::shared_ptr<CPrinter> printer = CreatePrinterObject(m_table, info);
        printer->SetDefaultSharpness();
        Add(printer);
        numbers[written++] = printer->m_number;
        SdkLog50("\t\t\tFound target printer of this SDK. ( Printer handle : %08Xh )",
                 printer->m_number);
    }
    *count = written;
    return PRINTER_OK;
}

}  // namespace pressgate
