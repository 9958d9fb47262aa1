/*
 * Wraps the Pressgate printer calls in two classes, one for the library as a whole and one for a
 * single printer, and turns failures into messages. Init loads the entry points and starts the
 * library, EnumPrinters lists the printers, and Finish undoes both steps of Init in reverse. A
 * printer object passes its own number to the calls and reports failures through the shared
 * ReportApiError. Lookup tables are built in a temporary memory block and written to a folder
 * after the old file there has been deleted.
 */
#include "curvewright/printer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "curvewright/gui.h"
#include "curvewright/strings.h"
#include "qel/base/global_memory.h"
#include "qel/base/station_root.h"
#include "qel/ui/dialog.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"

namespace curvewright {

// The size is written out, so a longer list will not compile, while a shorter one would end in
// null names. Change the number together with the names.
const char* const kPressgateEntryNames[33] = {
    "VQP_Init",
    "VQP_Finish",
    "VQP_EnumPrinter",
    "VQP_OpenPrinter",
    "VQP_ClosePrinter",
    "VQP_GetPrinterInfo",
    "VQP_InitPrintSetting",
    "VQP_SendPrintSetting",
    "VQP_InitPrinterMemory",
    "VQP_SendImageAndPrint",
    "VQP_ReceivePrintedInfo",
    "VQP_ReceiveVerInfo",
    "VQP_GetPrinterStatus",
    "VQP_GetPaperRemain",
    "VQP_GetLastError",
    "VQP_CancelPrint",
    "VQP_LutConversionForPrinter",
    "VQP_Generate1dData",
    "VQP_Create1dDataFile",
    "VQP_Delete1dDataFile",
    "VQP_Search1dDataFile",
    "VQP_Do1dLut",
    "VQP_Exec1dConversion",
    "VQP_SendImageAndMultiPrint",
    "VQP_SetUsbNo",
    "VQP_SetAutoRecoveryFlag",
    "VQP_StopPrint",
    "VQP_GetPrinterError",
    "VQP_Generate1dDataWithGammaCurve",
    "VQP_SendImageAndThreeDivPrint",
    "VQP_Make1dDataLinear",
    "VQP_Make1dDataGammaCurve",
    "VQP_ReceiveHeadPrintedInfo",
};

namespace {

// Empty means not set, in which case ProgramFolder falls back to the station's own directory.
std::string g_programFolder;

using pressgatebind::Call;
using pressgatebind::LastError;

// A folder buffer for the 1D exports: Pressgate appends the file name in place.
struct FolderBuffer {
    explicit FolderBuffer(const std::string& folder) {
        const std::string f = WithOneTrailingSeparator(folder);
        std::snprintf(text, sizeof text, "%s", f.c_str());
    }
    char text[VQP_MAX_PATH] = {};
};

// The message of a failed call with result 0.
std::string zeroResultText(const std::string& functionName, int displayNumber) {
    if (displayNumber < 0) return functionName;
    char tail[32];
    std::snprintf(tail, sizeof tail, "\n\tPrinter No. = %02d", displayNumber);
    return functionName + tail;
}

}  // namespace

std::string ProgramFolder() {
    if (!g_programFolder.empty()) return g_programFolder;
    // Appending an empty path element makes the result end with a separator, so a file name can be
    // joined to it directly.
    return (qel::programDir("curvewright") / "").string();
}

void SetProgramFolder(const std::string& folder) {
    g_programFolder = folder;
}

bool LoadPrinterApiAll() {
    return pressgatebind::LoadPressgateEntries(kPressgateEntryNames);
}

void FreePrinterApiAll() {
    pressgatebind::FreePressgateEntries();
}

// --- CCurvePrinterApi ---

bool CCurvePrinterApi::Init() {
    if (!LoadPrinterApiAll()) {
        ReportErrorById(kStrDllLoadError, -1, 0);
        return false;
    }
    // Set before VQP_Init is tried, so that Finish still frees the entry points when the start
    // itself fails.
    m_loaded = true;
    const VqpReturnCode code = Call(Entries().VQP_Init);
    if (code != VQP_OK) {
        ReportError("VQP_Init()", -1, code);
        return false;
    }
    m_initialised = true;
    return true;
}

// May be called after a failed Init or a second time: the two flags decide which steps are still
// to be undone. VQP_Finish has to run before the entry points are freed, because it is called
// through them.
void CCurvePrinterApi::Finish() {
    m_info.clear();
    m_count = 0;
    if (!m_loaded) return;
    if (m_initialised) {
        const VqpReturnCode code = Call(Entries().VQP_Finish);
        if (code != VQP_OK) ReportError("VQP_Finish()", -1, code);
        m_initialised = false;
    }
    FreePrinterApiAll();
    m_loaded = false;
}

// Gathers the information in a local vector and moves it into m_info once all printers have
// answered, so one failure leaves an empty list and not a partial one. The pointer handed out
// belongs to m_info and lasts until the next EnumPrinters or Finish.
bool CCurvePrinterApi::EnumPrinters(unsigned* count, const VqpPrinterInfo** printers) {
    qel::ui::CWaitCursor wait;
    m_info.clear();
    m_count = 0;
    // Goes in as the capacity of m_numbers and comes back as the number of printers found.
    int n = kMaxPrinters;
    const VqpReturnCode code = Call(Entries().VQP_EnumPrinter, &n, m_numbers);
    if (code != VQP_OK) {
        ReportError("VQP_EnumPrinter()", -1, code);
        return false;
    }
    // Finding no printer returns false without a message.
    if (n <= 0) return false;
    // Keeps the loop below inside m_numbers even if a larger count comes back.
    n = n > kMaxPrinters ? kMaxPrinters : n;
    std::vector<VqpPrinterInfo> info;
    try {
        info.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        ReportErrorById(kStrNoPrinterMemory, -1, 0);
        return false;
    }
    for (int i = 0; i < n; ++i) {
        const VqpReturnCode c = Call(Entries().VQP_GetPrinterInfo, m_numbers[i], &info[size_t(i)]);
        if (c != VQP_OK) {
            ReportError("VQP_GetPrinterInfo()", m_numbers[i], c);
            return false;
        }
    }
    m_info = std::move(info);
    m_count = unsigned(n);
    if (count) *count = m_count;
    if (printers) *printers = m_info.data();
    return true;
}

// Returns 0 for an index outside the array, such as the -1 of a list without a selection.
int CCurvePrinterApi::PrinterNumberAt(int index) const {
    return index >= 0 && index < kMaxPrinters ? m_numbers[index] : 0;
}

// Takes the library's number for a printer and looks up the id that the operator sees; -1 means no
// particular printer. The detail code is fetched only for a non-zero result, from number 0 if no
// printer is given.
void CCurvePrinterApi::ReportError(const std::string& functionName, int printerNumber,
                                   VqpReturnCode code) {
    int display = -1;
    if (printerNumber != -1)
        for (size_t i = 0; i < m_info.size(); ++i)
            if (m_numbers[i] == printerNumber) display = m_info[i].printerId;
    const VqpDetailCode detail = code != 0 ? LastError(printerNumber == -1 ? 0 : printerNumber) : 0;
    ReportApiError(functionName, display, code, detail);
}

void CCurvePrinterApi::ReportErrorById(UINT stringId, int printerNumber, VqpReturnCode code) {
    ReportError(LoadResString(stringId), printerNumber, code);
}

// A code of 0 marks a failure that has no library result, such as a load error, and is shown as
// plain text. Other codes go to the error window together with their detail.
void ReportApiError(const std::string& functionName, int displayNumber, VqpReturnCode code,
                    VqpDetailCode detail) {
    if (code != 0) {
        ShowErrorInformation(functionName, displayNumber, code, detail);
        return;
    }
    ShowMessageText(zeroResultText(functionName, displayNumber), MB_OK | MB_ICONERROR);
}

// --- CCurvePrinter ---

CCurvePrinter::CCurvePrinter(int displayNumber, int apiNumber, std::string typeName)
    : m_displayNumber(displayNumber), m_apiNumber(apiNumber), m_typeName(std::move(typeName)) {}

// Passes a good result through and reports a bad one. With global set, the detail code is asked
// for under number 0 and not under this printer's number.
bool CCurvePrinter::check(VqpReturnCode code, const char* functionName, bool global) {
    if (code == VQP_OK) return true;
    ReportError(functionName, code, global);
    return false;
}

void CCurvePrinter::ReportError(const std::string& functionName, VqpReturnCode code, bool global) {
    const VqpDetailCode detail = code != 0 ? LastError(global ? 0 : m_apiNumber) : 0;
    ReportApiError(functionName, m_displayNumber, code, detail);
}

void CCurvePrinter::ReportErrorById(UINT stringId, VqpReturnCode code) {
    ReportError(LoadResString(stringId), code);
}

bool CCurvePrinter::Open() {
    if (!check(Call(Entries().VQP_OpenPrinter, m_apiNumber, 0), "VQP_OpenPrinter()")) return false;
    m_open = true;
    return true;
}

// If closing fails, the object still counts as open, and the selection dialog then refuses to
// connect to it again.
bool CCurvePrinter::Close() {
    if (!check(Call(Entries().VQP_ClosePrinter, m_apiNumber), "VQP_ClosePrinter()")) return false;
    m_open = false;
    return true;
}

bool CCurvePrinter::GetPrinterInfo(VqpPrinterInfo* info) {
    return check(Call(Entries().VQP_GetPrinterInfo, m_apiNumber, info), "VQP_GetPrinterInfo()");
}

bool CCurvePrinter::InitPrinterMemory() {
    // The print settings are reset only if the memory was, so a failure gives one message and not
    // two.
    return check(Call(Entries().VQP_InitPrinterMemory, m_apiNumber), "VQP_InitPrinterMemory()") &&
           check(Call(Entries().VQP_InitPrintSetting, m_apiNumber), "VQP_InitPrintSetting()");
}

bool CCurvePrinter::SendPrintSetting(const PrintSettingBlock& s, bool* busy) {
    const VqpReturnCode code = pressgatebind::SendPrintSetting(m_apiNumber, s, busy);
    if (code == VQP_OK) return true;
    // A busy printer is not reported here: the caller sees false with *busy set and decides what
    // to do. The pointer must not be null, as it is read after any failure.
    if (!*busy) ReportError("VQP_SendPrintSetting()", code);
    return false;
}

bool CCurvePrinter::SendImageAndPrint(HGLOBAL image, VqpPrintCallback callback) {
    return check(Call(Entries().VQP_SendImageAndPrint, m_apiNumber, image, callback),
                 "VQP_SendImageAndPrint()");
}

bool CCurvePrinter::CancelPrint() {
    return check(Call(Entries().VQP_CancelPrint, m_apiNumber), "VQP_CancelPrint()");
}

bool CCurvePrinter::GetPaperRemain(int* remain) {
    return check(Call(Entries().VQP_GetPaperRemain, m_apiNumber, remain), "VQP_GetPaperRemain()");
}

bool CCurvePrinter::LutConversionForPrinter(HGLOBAL image, const std::string& file) {
    // The call gets a private copy of the name in an array of fixed size; a longer name is cut
    // off.
    char path[VQP_MAX_PATH] = {};
    std::snprintf(path, sizeof path, "%s", file.c_str());
    return check(Call(Entries().VQP_LutConversionForPrinter, image, path),
                 "VQP_LutConversionForPrinter()", true);
}

// A missing table file counts as success, so an image can go on without a conversion. That detail
// code is consulted only if the entry point is loaded; otherwise the failure is reported.
bool CCurvePrinter::ExecLutConversion(HGLOBAL image) {
    const VqpReturnCode code = Call(Entries().VQP_Exec1dConversion, m_apiNumber, image);
    if (code == VQP_OK || (Entries().VQP_Exec1dConversion && LastError(0) == kDetailNo1dFile))
        return true;
    ReportError("VQP_Exec1dLutConversion()", code, true);
    return false;
}

// Having nothing to delete is a success, which lets MakeTestLut and SaveLutFile work on a folder
// that has no table yet.
bool CCurvePrinter::deleteLutIn(const std::string& folder) {
    FolderBuffer buffer(folder);
    const VqpReturnCode code = Call(Entries().VQP_Delete1dDataFile, m_apiNumber, buffer.text);
    if (code == VQP_OK || (Entries().VQP_Delete1dDataFile && LastError(0) == kDetailNo1dFile))
        return true;
    // The name the operator has always seen for this failure.
    ReportError("VQP_Exec1dLutConversion()", code, true);
    return false;
}

bool CCurvePrinter::DeleteTempLut() {
    return deleteLutIn(ProgramFolder());
}

// Builds the table in memory and has the library write it to the folder. Mode 1 selects the gamma
// curve and any other mode the linear table. After the allocation there is no early return, so the
// block is unlocked and freed whether or not the calls succeed.
bool CCurvePrinter::writeLutTo(int mode, int y, int m, int c, const std::string& folder) {
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, VQP_1D_TABLE_SIZE);
    if (!block) {
        ShowMessage(kStrNoImageMemory, MB_OK | MB_ICONERROR);
        return false;
    }
    auto* table = static_cast<unsigned char*>(GlobalLock(block));
    // The keys turn the correction the operator sees into the printer's channels.
    const int r = -c, g = -m, b = -y;
    const VqpReturnCode made = mode == 1 ? Call(Entries().VQP_Make1dDataGammaCurve, table, r, g, b)
                                         : Call(Entries().VQP_Make1dDataLinear, table, r, g, b);
    bool ok = check(made, "VQP_Generate1dData()", true);
    // Without a finished table no file is written.
    if (ok) {
        FolderBuffer buffer(folder);
        ok = check(Call(Entries().VQP_Create1dDataFile, m_apiNumber, table, buffer.text),
                   "VQP_Create1dDataFile()", true);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return ok;
}

// D does not enter the table; it is kept only by StoreLutParams. The old file is deleted first,
// and if that fails nothing new is written. If the writing fails, the old file is already gone.
bool CCurvePrinter::MakeTestLut(int mode, int /*d*/, int y, int m, int c) {
    return DeleteTempLut() && writeLutTo(mode, y, m, c, ProgramFolder());
}

bool CCurvePrinter::SaveLutFile(int mode, int /*d*/, int y, int m, int c,
                                const std::string& folder) {
    return deleteLutIn(folder) && writeLutTo(mode, y, m, c, folder);
}

void CCurvePrinter::StoreLutParams(int mode, int d, int y, int m, int c) {
    // The final true marks the values as valid, which makes the adjustment panel prefer them to
    // the saved ones.
    m_lut = {mode, d, y, m, c, true};
}

}  // namespace curvewright
