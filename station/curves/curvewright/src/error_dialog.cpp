/*
 * Decodes a failed printer call into texts and shows them in a modal report on the GUI thread.
 * ShowErrorInformation hands the raw codes to a dialog, which decodes them while it initialises
 * and enters itself in a list of open reports until it is destroyed. That list lets another part
 * of the program cancel the reports that are still open, by way of a message to the GUI dialog.
 */
#include "curvewright/error_dialog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "curvewright/gui.h"
#include "curvewright/printer.h"
#include "curvewright/strings.h"
#include "qel/ui/string_table.h"
#include "sdkerrors/vqp_error_catalogue.h"

namespace curvewright {

namespace {

using qel::ui::ControlKind;
namespace style = qel::ui::ctl;

// Raw, non-owning pointers: OnInitDialog adds a dialog and its destructor takes it out, so an
// entry never outlives its object. A function-local static is built on first use.
std::vector<CErrorInfoDlg*>& openReports() {
    static std::vector<CErrorInfoDlg*> open;
    return open;
}
// Mirrors the size of the list after each change, so that another thread can read the count
// without touching the vector.
std::atomic<int> g_openCount{0};

// A table row must match both the class that FlagOf derives from the code and the code itself.
// Without a match the general system error text is used, where code 0x1234 appears as "00001234".
std::string detailText(uint32_t detailCode) {
    const auto details = sdkerrors::DetailTable(sdkerrors::VqpWording::Curvewright);
    const auto row = std::find_if(details.begin(), details.end(), [&](const auto& r) {
        return r.detailClass == sdkerrors::FlagOf(detailCode) && r.detail == detailCode;
    });
    if (row != details.end()) return LoadResString(row->textId);
    // The code fills the text's one "%08X"; the text itself is never used as a format.
    std::string text = LoadResString(kStrSystemError);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(detailCode));
    // The 4 in the replace is the length of the placeholder "%08X". A text without the placeholder
    // is returned unchanged.
    const size_t at = text.find("%08X");
    if (at != std::string::npos) text.replace(at, 4, hex);
    return text;
}

}  // namespace

qel::ui::DialogTemplate ErrorInfoTemplate() {
    qel::ui::DialogTemplate t;
    t.id = ids::kErrorDialog;
    t.caption = "Error Information";
    t.cx = 260;
    t.cy = 110;
    // The hidden controls overlap the visible ones: kErrInfo and kErrDetail both start at 65, 26.
    // Showing them would need a new arrangement. OnInitDialog fills them all the same, so their
    // ids must stay in the template.
    t.controls = {
        {ControlKind::Static, -1, "Printer ID:", 10, 10, 50, 10, 0},
        {ControlKind::Static, ids::kErrPrinterId, "", 65, 10, 185, 10, 0},
        {ControlKind::Static, -1, "Error Code:", 10, 26, 50, 10, 0},
        {ControlKind::Static, ids::kErrDetail, "", 65, 26, 185, 52, style::MultiLine},
        {ControlKind::GroupBox, -1, "SDK Return code", 7, 4, 246, 50, style::Hidden},
        {ControlKind::Static, -1, "Error flag :", 12, 14, 50, 10, style::Hidden},
        {ControlKind::Static, ids::kErrFlag, "", 65, 14, 180, 10, style::Hidden},
        {ControlKind::Static, -1, "Error info :", 12, 26, 50, 10, style::Hidden},
        {ControlKind::Static, ids::kErrInfo, "", 65, 26, 180, 10, style::Hidden},
        {ControlKind::Static, -1, "Recovery :", 12, 38, 50, 10, style::Hidden},
        {ControlKind::Static, ids::kErrRecovery, "", 65, 38, 180, 10, style::Hidden},
        {ControlKind::GroupBox, -1, "SDK detail error code", 7, 56, 246, 24, style::Hidden},
        {ControlKind::Static, -1, "Function name :", 12, 66, 60, 10, style::Hidden},
        {ControlKind::Static, ids::kErrFunction, "", 75, 66, 170, 10, style::Hidden},
        {ControlKind::PushButton, IDOK, "OK", 101, 88, 58, 16, style::DefaultButton},
    };
    return t;
}

// The flag, info, recovery and printer texts come from the shared SDK decoder, which fetches
// strings through the callback. The detail text comes from detailText, and the function name
// passes through unchanged.
ErrorInfoTexts DecodeErrorInfo(const std::string& functionName, int printerNumber,
                               uint32_t returnCode, uint32_t detailCode) {
    sdkerrors::SdkErrorReport report;
    report.functionName = functionName;
    report.printerNumber = printerNumber;
    report.returnCode = returnCode;
    report.detailCode = detailCode;
    const sdkerrors::SdkErrorTexts decoded = sdkerrors::DecodeSdkError(
        report, [](uint32_t id) { return LoadResString(id); }, sdkerrors::VqpWording::Curvewright);
    ErrorInfoTexts t;
    t.flag = decoded.flag;
    t.info = decoded.info;
    t.recovery = decoded.recovery;
    t.functionName = functionName;
    t.printerId = decoded.printerNumber;
    t.detail = detailText(detailCode);
    return t;
}

CErrorInfoDlg::CErrorInfoDlg(qel::ui::Dialog* owner) : Dialog(ErrorInfoTemplate(), owner) {}

// A dialog that was never initialised is not in the list; the erase then removes nothing and the
// count stays right.
CErrorInfoDlg::~CErrorInfoDlg() {
    auto& open = openReports();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
    g_openCount = int(open.size());
}

// Only stores the values. It has to come before DoModal, because OnInitDialog decodes them.
void CErrorInfoDlg::SetReport(const std::string& functionName, int printerNumber,
                              uint32_t returnCode, uint32_t detailCode) {
    m_functionName = functionName;
    m_printerNumber = printerNumber;
    m_returnCode = returnCode;
    m_detailCode = detailCode;
}

BOOL CErrorInfoDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    m_texts = DecodeErrorInfo(m_functionName, m_printerNumber, m_returnCode, m_detailCode);
    SetDlgItemText(ids::kErrPrinterId, m_texts.printerId);
    SetDlgItemText(ids::kErrDetail, m_texts.detail);
    SetDlgItemText(ids::kErrFlag, m_texts.flag);
    SetDlgItemText(ids::kErrInfo, m_texts.info);
    SetDlgItemText(ids::kErrRecovery, m_texts.recovery);
    SetDlgItemText(ids::kErrFunction, m_texts.functionName);
    // Registration waits until the window exists, since CancelOpenErrorInformation posts to each
    // listed dialog.
    openReports().push_back(this);
    g_openCount = int(openReports().size());
    RunDialogHook(*this);
    return TRUE;
}

int OpenErrorInformationCount() {
    return g_openCount;
}

// Walks a copy of the list, so a report leaving the list cannot disturb the loop. IDCANCEL is
// posted, not sent, so each report closes later from its own message loop.
void CancelOpenErrorInformation() {
    for (CErrorInfoDlg* report : std::vector<CErrorInfoDlg*>(openReports()))
        report->PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDCANCEL), 0), 0);
}

// With a GUI window the request travels as a message, so the list is walked on the thread that
// owns that window. Without one the cancel runs directly on the caller's thread.
void CloseErrorInformationDialogs() {
    qel::ui::Dialog* gui = GuiDialog();
    if (gui && gui->GetSafeHwnd())
        PostMessage(gui->GetSafeHwnd(), WM_CURVE_CLOSE_REPORTS, 0, 0);
    else
        CancelOpenErrorInformation();
}

// Capturing by reference works because RunOnGuiThread returns only after the function has run. The
// caller is therefore held until the user closes the report.
void ShowErrorInformation(const std::string& functionName, int displayNumber, VqpReturnCode code,
                          VqpDetailCode detail) {
    RunOnGuiThread([&] {
        CErrorInfoDlg dialog(GuiDialog());
        dialog.SetReport(functionName, displayNumber, code, detail);
        dialog.DoModal();
    });
}

}  // namespace curvewright
