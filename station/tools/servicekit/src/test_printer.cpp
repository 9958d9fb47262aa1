/*
 * Wraps the printer control library in two classes that turn its return codes into true or false.
 * CTestPrinterApi loads and starts the library, lists the printers and shuts it down again, and
 * writes its failures to the log. CTestPrinter carries one printer's numbers and product name; its
 * failures pass through ReportError, which shows a dialog on the GUI thread and holds the caller
 * until it closes. The entries must be loaded before either class calls the library.
 */
#include "servicekit/test_printer.h"

#include <cstdio>
#include <cstring>

#include "qel/ui/dialog.h"
#include "qel/ui/log.h"
#include "qel/ui/string_table.h"
#include "servicekit/dialogs.h"
#include "servicekit/gui_thread.h"
#include "servicekit/pressgate_entries.h"

namespace servicekit {

namespace {

struct Lut3dRow {
    const char* productName;
    const char* file;
};
// A null file marks a product without a 3D table; a name missing from the list gives the same
// answer.
constexpr Lut3dRow kLut3dFileTable[] = {
    {"Unknown", nullptr},         {"KRV-Avla", nullptr},          {"QEL-Brio", "KR3DBrio.dat"},
    {"QEL-Ebro", "KR3DEbro.dat"}, {"QEL-Corvo", "KR3DCorvo.dat"}, {"QEL-EbroA", "KR3DEbroA.dat"},
    {"QEL-Dune", "KR3DDune.dat"},
};

using pressgatebind::Call;
using pressgatebind::LastError;

}  // namespace

const char* Lut3dFileFor(const std::string& productName) {
    for (const Lut3dRow& row : kLut3dFileTable)
        if (productName == row.productName) return row.file;
    return nullptr;
}

// --- CTestPrinterApi ---

CTestPrinterApi::~CTestPrinterApi() {
    Finish();
}

// The two flags record how far the start got. If VQP_Init fails, the library stays loaded and
// Finish later frees it without calling VQP_Finish.
bool CTestPrinterApi::Initialize() {
    if (!LoadPressgateEntries()) return false;
    m_loaded = true;
    const VqpReturnCode code = Call(Entries().VQP_Init);
    if (code != VQP_OK) {
        ReportApiError("VQP_Init()", 0, code);
        return false;
    }
    m_initialised = true;
    return true;
}

bool CTestPrinterApi::Finish() {
    m_printers.clear();
    m_count = 0;
    if (m_loaded) {
        if (m_initialised) {
            // Must run before the entries are freed, since the call goes through one of them. A
            // second Finish finds both flags false and makes no library call.
            const VqpReturnCode code = Call(Entries().VQP_Finish);
            if (code != VQP_OK) ReportApiError("VQP_Finish()", 0, code);
            m_initialised = false;
        }
        FreePressgateEntries();
        m_loaded = false;
    }
    return true;
}

// The pointer given out refers to m_printers and holds until the next EnumPrinters or Finish. On
// false both outputs are left untouched and the stored list is empty.
bool CTestPrinterApi::EnumPrinters(int* count, const VqpPrinterInfo** printers) {
    qel::ui::CWaitCursor wait;
    m_printers.clear();
    m_count = 0;
    // Goes in as the room in numbers and comes back as the count of printers.
    int n = kMaxPrinters;
    int numbers[kMaxPrinters] = {};
    const VqpReturnCode code = Call(Entries().VQP_EnumPrinter, &n, numbers);
    if (code != VQP_OK) {
        ReportApiError("VQP_EnumPrinter()", 0, code);
        return false;
    }
    // No printers is a false result without a log line.
    if (n <= 0) return false;
    // The count indexes arrays of kMaxPrinters entries, so a larger one is cut.
    if (n > kMaxPrinters) n = kMaxPrinters;
    std::vector<VqpPrinterInfo> records(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const VqpReturnCode info =
            Call(Entries().VQP_GetPrinterInfo, numbers[i], &records[size_t(i)]);
        // One unreadable printer discards the whole list; the members are filled after the loop,
        // so no partial list is kept.
        if (info != VQP_OK) {
            ReportApiError("VQP_GetPrinterInfo()", numbers[i], info);
            return false;
        }
    }
    m_count = n;
    std::memcpy(m_numbers, numbers, sizeof numbers);
    m_printers = std::move(records);
    *count = m_count;
    *printers = m_printers.data();
    return true;
}

// An index outside the current list gives 0 instead of reading past it.
int CTestPrinterApi::GetPrinterNumber(int index) const {
    return index >= 0 && index < m_count ? m_numbers[index] : 0;
}

void CTestPrinterApi::ReportApiError(const char* callName, int printerNumber, VqpReturnCode code) {
    char line[160];
    std::snprintf(line, sizeof line, "servicekit: %s failed: return code 0x%08x, detail 0x%08x",
                  callName, unsigned(code), unsigned(LastError(printerNumber)));
    qel::ui::logLine(line);
}

// --- CTestPrinter ---

CTestPrinter::CTestPrinter(int usbNumber, int printerNumber, std::string productName)
    : m_usbNumber(usbNumber),
      m_printerNumber(printerNumber),
      m_productName(std::move(productName)) {}

bool CTestPrinter::check(VqpReturnCode code, const char* functionName, bool global) {
    if (code == VQP_OK) return true;
    ReportError(functionName, code, global);
    return false;
}

bool CTestPrinter::OpenPrinter() {
    if (!check(Call(Entries().VQP_OpenPrinter, m_printerNumber, 0), "VQP_OpenPrinter()"))
        return false;
    m_open = true;
    return true;
}

// When closing fails, m_open keeps its value, so isOpen still tells of the last call that worked.
bool CTestPrinter::ClosePrinter() {
    if (!check(Call(Entries().VQP_ClosePrinter, m_printerNumber), "VQP_ClosePrinter()"))
        return false;
    m_open = false;
    return true;
}

bool CTestPrinter::GetVersionInfo(char buffer[192]) {
    return check(Call(Entries().VQP_ReceiveVerInfo, m_printerNumber, buffer),
                 "VQP_GetVersionInfo()");
}

// The print settings are initialised just when the memory call succeeded, so one failure opens one
// dialog.
bool CTestPrinter::InitPrinterMemory() {
    return check(Call(Entries().VQP_InitPrinterMemory, m_printerNumber),
                 "VQP_InitPrinterMemory()") &&
           check(Call(Entries().VQP_InitPrintSetting, m_printerNumber), "VQP_InitPrintSetting()");
}

bool CTestPrinter::SendPrintSetting(const PrintSettingBlock& s, bool* busy) {
    const VqpReturnCode code = pressgatebind::SendPrintSetting(m_printerNumber, s, busy);
    if (code == VQP_OK) return true;
    // Busy is a passing state that sendSetting waits out, so it opens no dialog. The caller must
    // pass a valid busy pointer, as it is read on failure.
    if (!*busy) ReportError("VQP_SendPrintSetting()", code, false);
    return false;
}

bool CTestPrinter::SendImageAndPrint(HGLOBAL image, VqpPrintCallback callback) {
    return check(Call(Entries().VQP_SendImageAndPrint, m_printerNumber, image, callback),
                 "VQP_SendImageAndPrint()");
}

bool CTestPrinter::GetPrintedInfo(uint32_t* count) {
    return check(Call(Entries().VQP_ReceivePrintedInfo, m_printerNumber, count),
                 "VQP_GetPrintedInfo()");
}

bool CTestPrinter::LutConversionForPrinter(HGLOBAL image) {
    const char* file = Lut3dFileFor(m_productName);
    // A product without a table prints its image unconverted, which counts as success.
    if (!file) return true;
    char name[VQP_MAX_PATH];
    std::snprintf(name, sizeof name, "%s", file);
    // The call names no printer, so the error detail is read with number 0, not with this
    // printer's number.
    return check(Call(Entries().VQP_LutConversionForPrinter, image, name),
                 "VQP_LutConversionForPrinter()", true);
}

bool CTestPrinter::SetUsbNo(int number) {
    return check(Call(Entries().VQP_SetUsbNo, m_printerNumber, number), "VQP_SetUsbNo()");
}

bool CTestPrinter::GetMediaType(int* code) {
    VqpPrinterInfo info{};
    if (!check(Call(Entries().VQP_GetPrinterInfo, m_printerNumber, &info), "VQP_GetPrinterInfo()"))
        return false;
    *code = int16_t(info.mediaType);
    return true;
}

bool CTestPrinter::GetPrinterError(char text[8], uint32_t* status) {
    return check(Call(Entries().VQP_GetPrinterError, m_printerNumber, text, status),
                 "VQP_GetPrinterError()");
}

// Returns the failure without a dialog; giveUp reports the end of the print itself.
bool CTestPrinter::CancelPrint() {
    return Call(Entries().VQP_CancelPrint, m_printerNumber) == VQP_OK;
}

// Tests bits 24 to 28 of the last error and ignores the three above them: 0x1200000a gives 0x12
// and counts as a hardware error, while 0x04010203 gives 0x04 and does not.
bool CTestPrinter::IsPrintingHardwareError() {
    return ((LastError(m_printerNumber) >> 24) & 0x1F) == 0x12;
}

void CTestPrinter::ReportError(const std::string& functionName, VqpReturnCode code, bool global) {
    sdkerrors::SdkErrorReport report;
    report.functionName = functionName;
    report.printerNumber = m_usbNumber;
    report.returnCode = code;
    // Read before VQP_GetPrinterError is called, so that this further call cannot change the
    // detail of the failure being reported.
    report.detailCode = LastError(global ? 0 : m_printerNumber);
    if (!global && Entries().VQP_GetPrinterError) {
        char text[8] = {};
        uint32_t status = 0;
        // Called directly instead of through check, which would report a failure here by entering
        // ReportError again. If it fails, the report goes out without the text and status.
        if (Entries().VQP_GetPrinterError(m_printerNumber, text, &status) == VQP_OK) {
            // The text may fill all eight bytes, so the last one is forced to end the string.
            text[sizeof text - 1] = '\0';
            report.errorText = text;
            report.detailStatus = status;
        }
    }
    RunOnGuiThread([&] {
        CSdkErrorDlg dialog(report, MainDialog());
        dialog.DoModal();
    });
}

void CTestPrinter::ReportErrorById(UINT stringId, VqpReturnCode code) {
    ReportError(LoadResString(stringId), code, false);
}

}  // namespace servicekit
