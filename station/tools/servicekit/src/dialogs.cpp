/*
 * Runs the tool's main window and its three small dialogs on the GUI thread. A refresh fills the
 * printer list and builds one CTestPrinter per row, and each button acts on the entry of the
 * selected row. Print asks for the paper size, locks the buttons and starts the controller's
 * thread. Other threads reach the window through posted messages, which WindowProc turns into
 * status texts, button states, error reports or queued work. m_printing is set by OnPrint, blocks
 * closing, and clears when the Print button is enabled again. Closing joins the print thread
 * before the entries and the library go.
 */
#include "servicekit/dialogs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "servicekit/gui_thread.h"
#include "servicekit/strings.h"

namespace servicekit {

using qel::ui::ControlKind;
namespace style = qel::ui::ctl;

// --- Tables. ---

namespace {

struct NameRow {
    int code;
    const char* name;
};
// These names are more than display text: OnRefresh passes them to CTestPrinter, and Lut3dFileFor
// looks up the 3D table by product name, so a changed spelling must change there too.
constexpr NameRow kProductNames[] = {{0, "KRV-Avla"},  {2, "QEL-Brio"},  {4, "QEL-Ebro"},
                                     {6, "QEL-Corvo"}, {9, "QEL-EbroA"}, {11, "QEL-Dune"}};
constexpr NameRow kMediaNames[] = {{-1, "Unknown"}, {0, "None"},    {1, "L-Size"},
                                   {2, "K-Size"},   {3, "2L-Size"}, {4, "2K-Size"},
                                   {6, "8x10"},     {7, "8x12"},    {5, "A4"}};

// Searches linearly by code, so the rows need no order and codes may have gaps: product 6 gives
// "QEL-Corvo", while 1 has no row and gives "Unknown".
const char* nameOf(std::span<const NameRow> table, int code) {
    for (const NameRow& row : table)
        if (row.code == code) return row.name;
    return "Unknown";
}

// The list's columns: text, width.
struct ListColumnDef {
    const char* text;
    int width;
};
constexpr ListColumnDef kColumns[] = {
    {"No.", 35}, {"USB No.", 60}, {"Product ID", 80}, {"Media Type", 80}, {"Serial No.", 70}};

// CListViewHelper's row rule: a row is inserted at index with "%d" of index + 1 when the list
// has no more rows than the index.
void EnsureRow(qel::ui::ListCtrl& list, int row) {
    if (list.GetItemCount() <= row) list.InsertItem(row, std::to_string(row + 1));
}

// The reports on screen, added by OnInitDialog and removed by the destructor. Without a lock, the
// list must stay on the GUI thread; other threads read only the atomic count, so every change here
// must update it as well.
std::vector<CSdkErrorDlg*>& openReports() {
    static std::vector<CSdkErrorDlg*> reports;  // GUI thread only
    return reports;
}
std::atomic<int> g_openReportCount{0};  // their number, for any thread

// Text without leading digits counts as 0, so an empty field reads as 0 and "3x" as 3. A caller
// cannot tell a typed 0 from no number.
int parseNumber(const std::string& text) {
    return std::atoi(text.c_str());
}

}  // namespace

const char* ProductName(int productId) {
    return nameOf(kProductNames, productId);
}

const char* MediaName(int mediaType) {
    return nameOf(kMediaNames, mediaType);
}

// The index of a row is also its index in the combo box and, after the choice, the value of
// m_paperCode, so reordering changes all three. Row 0 is the prompt, marked by media code -1. Rows
// 4 and 5 share media code 4, two cuts of the same media: 1832 x 2432 and 1832 x 2748.
const std::array<PaperSizeRow, 9> PaperSizeTable = {{
    {8, 0, 0, -1},
    {10, 1536, 1074, 1},
    {11, 1832, 1228, 2},
    {12, 1536, 2130, 3},
    {13, 1832, 2432, 4},
    {14, 1832, 2748, 4},
    {15, 2444, 3044, 6},
    {16, 2444, 3644, 7},
    {17, 2528, 3556, 5},
}};

// The position is the bit number, so a name can only be added at the end or where its bit belongs.
const std::array<const char*, 21> StatusBitNames = {
    "MediaMismatch",   "PaperJam",       "RibbonEnd",        "PaperEnd",      "RibbonDoorOpen",
    "RibbonMarkError", "PaperDoorOpen",  "MotorSencerError", "NoRibbon",      "NoPaper",
    "SystemError",     "HeadHeating",    "HeadCooling",      "BufferEmpty",   "BufferUsed",
    "BufferFull",      "ParameterError", "CommandError",     "TransferError", "UsbError",
    "RecoveringNow"};

// Walks the bits from the lowest up: status 0x5 has bits 0 and 2 set and gives "MediaMismatch,
// RibbonEnd, ", with the separator also after the last name. Bits above 20 have no name and are
// skipped; 0 gives an empty text.
std::string DetailStatusText(uint32_t status) {
    std::string text;
    for (size_t bit = 0; bit < StatusBitNames.size(); ++bit)
        if (status & (1u << bit)) text += std::string(StatusBitNames[bit]) + ", ";
    return text;
}

// --- Templates. ---

qel::ui::DialogTemplate TestToolTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 102;
    t.caption = "QEL Tool";
    t.cx = 390;
    t.cy = 200;
    t.controls = {
        {ControlKind::GroupBox, -1, "Infomation", 7, 4, 310, 42, 0},
        {ControlKind::Static, ids::kInformation, "", 13, 14, 298, 28, style::MultiLine},
        {ControlKind::ListView, ids::kPrinterList, "", 7, 52, 310, 140,
         style::SingleSelection | style::ShowSelectionAlways},
        {ControlKind::PushButton, ids::kRefresh, "Refresh", 325, 7, 58, 16, 0},
        {ControlKind::PushButton, ids::kSetUsbNo, "Set USB No.", 325, 29, 58, 16, 0},
        {ControlKind::PushButton, ids::kVersionInfo, "Vesion Info", 325, 51, 58, 16, 0},
        {ControlKind::PushButton, ids::kPrintedInfo, "Printed Info", 325, 73, 58, 16, 0},
        {ControlKind::PushButton, ids::kPrinterStatus, "Printer Status", 325, 95, 58, 16, 0},
        {ControlKind::PushButton, ids::kPrint, "Print", 325, 131, 58, 16, 0},
        {ControlKind::PushButton, IDCANCEL, "Exit", 325, 176, 58, 16, 0},
    };
    return t;
}

// Cancel has an id of its own instead of IDCANCEL, so CPaperSizeDlg::OnCommand has to translate it
// into EndDialog(IDCANCEL).
qel::ui::DialogTemplate PaperSizeTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 137;
    t.caption = "Please select paper size.";
    t.cx = 170;
    t.cy = 62;
    t.controls = {
        {ControlKind::ComboBox, ids::kPaperCombo, "", 10, 10, 150, 120, 0},
        {ControlKind::PushButton, IDOK, "OK", 50, 38, 50, 16, style::DefaultButton},
        {ControlKind::PushButton, ids::kPaperCancel, "Cancel", 110, 38, 50, 16, 0},
    };
    return t;
}

// The edit asks for change notices, on which the range check in OnEditChange depends. OK has its
// own id so that OnCommand can read the number before the dialog ends.
qel::ui::DialogTemplate UsbNoTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 135;
    t.caption = "Set New USB No.";
    t.cx = 160;
    t.cy = 62;
    t.controls = {
        {ControlKind::Static, -1, "Please set new USB No.", 10, 10, 90, 10, 0},
        {ControlKind::Edit, ids::kUsbNoEdit, "", 105, 8, 45, 13, qel::ui::ctl::NotifyChange},
        {ControlKind::PushButton, ids::kUsbNoOk, "OK", 40, 38, 50, 16, style::DefaultButton},
        {ControlKind::PushButton, IDCANCEL, "Cancel", 100, 38, 50, 16, 0},
    };
    return t;
}

// The flag, info and recovery statics are hidden and lie over the area of the visible detail text.
// OnInitDialog still fills them, so their ids must stay in the template.
qel::ui::DialogTemplate SdkErrorTemplate() {
    qel::ui::DialogTemplate t;
    t.id = 136;
    t.caption = "Error at executing SDK function";
    t.cx = 250;
    t.cy = 150;
    t.controls = {
        {ControlKind::Static, -1, "Printer No :", 10, 10, 60, 10, 0},
        {ControlKind::Static, ids::kErrPrinterNo, "", 75, 10, 160, 10, 0},
        {ControlKind::Static, -1, "Function Name :", 10, 24, 60, 10, 0},
        {ControlKind::Static, ids::kErrFunctionName, "", 75, 24, 165, 10, 0},
        {ControlKind::GroupBox, -1, "Error Infomation", 7, 40, 236, 82, 0},
        {ControlKind::Static, ids::kErrDetail, "", 13, 52, 224, 64,
         style::MultiLine | style::Sunken},
        {ControlKind::Static, ids::kErrFlag, "", 13, 52, 224, 10, style::Hidden},
        {ControlKind::Static, ids::kErrInfo, "", 13, 64, 224, 10, style::Hidden},
        {ControlKind::Static, ids::kErrRecovery, "", 13, 76, 224, 10, style::Hidden},
        {ControlKind::PushButton, IDOK, "OK", 96, 128, 58, 16, style::DefaultButton},
    };
    return t;
}

// --- The error report. ---

CSdkErrorDlg::CSdkErrorDlg(const sdkerrors::SdkErrorReport& report, qel::ui::Dialog* owner)
    : Dialog(SdkErrorTemplate(), owner), m_report(report) {}

// A report that was never initialised is not in the list; the erase then removes nothing and the
// count stays right.
CSdkErrorDlg::~CSdkErrorDlg() {
    auto& open = openReports();
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
    g_openReportCount = int(open.size());
}

BOOL CSdkErrorDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // Decoding gets the string table as a function, so the decoder itself does not depend on the
    // dialog's resources.
    m_texts = sdkerrors::DecodeSdkError(m_report, [](uint32_t id) { return LoadResString(id); });
    if (m_texts.hideOk) GetDlgItem(IDOK)->ShowWindow(SW_HIDE);
    SetDlgItemText(ids::kErrPrinterNo, m_texts.printerNumber);
    SetDlgItemText(ids::kErrFunctionName, m_texts.functionName);
    SetDlgItemText(ids::kErrFlag, m_texts.flag);
    SetDlgItemText(ids::kErrInfo, m_texts.info);
    SetDlgItemText(ids::kErrRecovery, m_texts.recovery);
    SetDlgItemText(ids::kErrDetail, m_texts.detail);
    // Listed before the hook runs, so that the count and CancelOpenSdkErrorDialogs already include
    // this report while the hook works.
    openReports().push_back(this);
    g_openReportCount = int(openReports().size());
    RunDialogHook(*this);
    return TRUE;
}

// Can be called from a worker: it touches no list, but posts to the main dialog, whose WindowProc
// then runs CancelOpenSdkErrorDialogs on the GUI thread. Without a main dialog window it does
// nothing.
void CloseOpenSdkErrorDialogs() {
    qel::ui::Dialog* main = MainDialog();
    if (main && main->GetSafeHwnd())
        PostMessage(main->GetSafeHwnd(), WM_SERVICEKIT_CLOSE_REPORTS, 0, 0);
}

// Posts a Cancel command to each report instead of ending it here, so each modal loop leaves by
// its own path. The loop runs over a copy because a report's destructor erases it from the
// original list.
void CancelOpenSdkErrorDialogs() {
    for (CSdkErrorDlg* report : std::vector<CSdkErrorDlg*>(openReports()))
        report->PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDCANCEL), 0), 0);
}

int OpenSdkErrorDialogCount() {
    return g_openReportCount;
}

// --- Paper size. ---

CPaperSizeDlg::CPaperSizeDlg(int code, qel::ui::Dialog* owner)
    : Dialog(PaperSizeTemplate(), owner), m_code(code) {}

BOOL CPaperSizeDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    qel::ui::Control* combo = GetDlgItem(ids::kPaperCombo);
    combo->ResetContent();
    // Row 0 doubles as "no match yet", since its code -1 is excluded from the search. The first
    // match wins: media code 4 selects row 4, not row 5, and code 0 matches nothing and leaves the
    // prompt selected.
    int select = 0;
    for (size_t i = 0; i < PaperSizeTable.size(); ++i) {
        combo->AddString(LoadResString(PaperSizeTable[i].textId));
        if (select == 0 && PaperSizeTable[i].mediaCode == m_code && m_code != -1) select = int(i);
    }
    combo->SetCurSel(select);
    RunDialogHook(*this);
    return TRUE;
}

void CPaperSizeDlg::OnOK() {
    const int sel = GetDlgItem(ids::kPaperCombo)->GetCurSel();
    // The prompt row is refused like an empty selection, and the dialog stays open. So IDOK from
    // here means that row() is between 1 and 8.
    if (sel < 0 || PaperSizeTable[size_t(sel)].mediaCode == -1) {
        qel::ui::MessageBox(this, "Paper size is not selected.", LoadResString(kStrTitle), MB_OK);
        return;
    }
    m_row = sel;
    EndDialog(IDOK);
}

void CPaperSizeDlg::OnCommand(int id, UINT code) {
    if (id == ids::kPaperCancel) {
        EndDialog(IDCANCEL);
        return;
    }
    Dialog::OnCommand(id, code);
}

// --- USB number. ---

CUsbNoDlg::CUsbNoDlg(qel::ui::Dialog* owner) : Dialog(UsbNoTemplate(), owner) {}

BOOL CUsbNoDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetDlgItemText(ids::kUsbNoEdit, "");
    RunDialogHook(*this);
    return TRUE;
}

// Runs on every change of the field, so the number is checked while it is typed: "9" brings the
// message and is replaced by "0". Should writing "0" raise another change, 0 is in range and the
// chain ends there.
void CUsbNoDlg::OnEditChange() {
    m_number = parseNumber(GetDlgItemText(ids::kUsbNoEdit));
    if (m_number < 0 || m_number > 7) {
        qel::ui::MessageBox(this, "Acceptable Number is from 0 to 7.", LoadResString(kStrTitle),
                            MB_OK);
        SetDlgItemText(ids::kUsbNoEdit, "0");
        m_number = 0;
    }
}

void CUsbNoDlg::OnCommand(int id, UINT code) {
    if (id == ids::kUsbNoEdit && code == qel::ui::EN_CHANGE) {
        OnEditChange();
        return;
    }
    if (id == ids::kUsbNoOk) {
        m_number = parseNumber(GetDlgItemText(ids::kUsbNoEdit));
        EndDialog(IDOK);
        return;
    }
    Dialog::OnCommand(id, code);
}

// --- The main dialog. ---

namespace {
// Printer Status is left out, so it stays usable during a test print. Exit is in the list, and
// OnCancel also refuses by m_printing because Esc and the close box do not go through the button.
constexpr int kPrintLockedIds[] = {ids::kPrint,    ids::kRefresh, ids::kVersionInfo,
                                   ids::kSetUsbNo, IDCANCEL,      ids::kPrintedInfo};
}

CTestToolDlg::CTestToolDlg(CTestPrintController& controller)
    : Dialog(TestToolTemplate()), m_controller(controller) {}

CTestToolDlg::~CTestToolDlg() {
    if (MainDialog() == this) SetMainDialog(nullptr);
    if (m_controller.printer() && !m_printing) m_controller.SetPrinter(nullptr);
    destroyEntries();
}

BOOL CTestToolDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    m_controller.SetDialog(this);
    // Registered before the library is loaded, so that work and reports raised from here on find a
    // dialog to run on.
    SetMainDialog(this);
    if (!m_api.Initialize()) {
        qel::ui::MessageBox(this, "Failed to load DLL.", LoadResString(kStrTitle), MB_OK);
        // The close is posted, not called, because the dialog is still being initialised; it is
        // handled once the message loop runs.
        PostMessage(WM_CLOSE);
        return TRUE;
    }
    qel::ui::ListCtrl* list = GetListCtrl(ids::kPrinterList);
    for (int c = 0; c < int(std::size(kColumns)); ++c)
        list->InsertColumn(c, kColumns[c].text, qel::ui::LVCFMT_LEFT, kColumns[c].width);
    list->SetExtendedStyle(qel::ui::LVS_EX_FULLROWSELECT | qel::ui::LVS_EX_GRIDLINES);
    SetDlgItemText(ids::kInformation, LoadResString(kStrHelp));
    OnRefresh();
    return TRUE;
}

// Hands the string over to the message: WM_SERVICEKIT_STATUS takes ownership and frees it after
// showing the text. The caller must not keep the pointer, and may be on any thread.
void CTestToolDlg::PostStatusText(const std::string& text) {
    if (!PostMessage(WM_SERVICEKIT_STATUS, 0, reinterpret_cast<LPARAM>(new std::string(text))))
        return;
}

// Posting keeps the windows and m_printing on the GUI thread, which is why m_printing needs no
// lock.
void CTestToolDlg::PostEnableControl(int id, bool enable) {
    PostMessage(WM_SERVICEKIT_ENABLE, WPARAM(id), enable ? 1 : 0);
}

void CTestToolDlg::SetStatusText(const std::string& text) {
    SetDlgItemText(ids::kInformation, text);
}

void CTestToolDlg::EnableControl(int id, bool enable) {
    if (qel::ui::Control* c = GetDlgItem(id)) c->EnableWindow(enable);
    // The test print is over once its thread gives the Print button back.
    if (id == ids::kPrint && enable) m_printing = false;
}

// Valid only after OnPrint has replaced the media code in m_paperCode with the chosen table row.
// The clamp keeps the index inside the nine rows; row 0 gives 0 x 0.
void CTestToolDlg::GetPaperPixelSize(int* width, int* height) const {
    const PaperSizeRow& row = PaperSizeTable[size_t(std::clamp(m_paperCode, 0, 8))];
    *width = row.width;
    *height = row.height;
}

// The receiving end of the posts from worker and callback threads. lParam differs by message: an
// error code, queued work, an owned string pointer or an enable flag, so sender and case must
// change together.
LRESULT CTestToolDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SDK_CALLBACK_ERROR:
            OnSdkCallbackError(VqpReturnCode(lParam));
            return 0;
        case WM_SERVICEKIT_RUN:
            RunPostedWork(lParam);
            return 0;
        case WM_SERVICEKIT_CLOSE_REPORTS:
            CancelOpenSdkErrorDialogs();
            return 0;
        case WM_SERVICEKIT_STATUS: {
            std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
            SetStatusText(*text);
            return 0;
        }
        case WM_SERVICEKIT_ENABLE:
            EnableControl(int(wParam), lParam != 0);
            return 0;
        default:
            return Dialog::WindowProc(message, wParam, lParam);
    }
}

void CTestToolDlg::OnCommand(int id, UINT code) {
    switch (id) {
        case ids::kRefresh:
            OnRefresh();
            return;
        case ids::kSetUsbNo:
            OnSetUsbNo();
            return;
        case ids::kVersionInfo:
            OnVersionInfo();
            return;
        case ids::kPrint:
            OnPrint();
            return;
        case ids::kPrintedInfo:
            OnPrintedInfo();
            return;
        case ids::kPrinterStatus:
            OnPrinterStatus();
            return;
        default:
            Dialog::OnCommand(id, code);
    }
}

void CTestToolDlg::OnCancel() {
    if (m_printing) return;  // a test print runs: Exit, Esc and the close box do nothing
    shutdown();
    Dialog::OnCancel();
}

// The order matters. The Print button comes back through a posted message, so the thread may still
// be finishing when m_printing is already false; joining it first keeps its printer entry and the
// library alive until it has ended.
void CTestToolDlg::shutdown() {
    m_controller.Join();
    destroyEntries();
    m_api.Finish();
}

// The controller holds a plain pointer to one of these entries, so it is cleared before they are
// freed.
void CTestToolDlg::destroyEntries() {
    if (m_controller.printer() && !m_printing) m_controller.SetPrinter(nullptr);
    for (auto& e : m_entries) e.reset();
}

// Row -1, the answer of selectedRow for no selection, and slots without a printer both give
// nullptr, so callers need one check only.
CTestPrinter* CTestToolDlg::entry(int row) const {
    return row >= 0 && row < kMaxPrinters ? m_entries[size_t(row)].get() : nullptr;
}

int CTestToolDlg::selectedRow() const {
    const auto rows =
        const_cast<CTestToolDlg*>(this)->GetListCtrl(ids::kPrinterList)->GetSelectedRows();
    return rows.empty() ? -1 : rows.front();
}

void CTestToolDlg::OnRefresh() {
    SetDlgItemText(ids::kInformation, LoadResString(kStrHelp));
    qel::ui::ListCtrl* list = GetListCtrl(ids::kPrinterList);
    list->DeleteAllItems();
    int count = 0;
    const VqpPrinterInfo* printers = nullptr;
    // When the enumeration fails, the list stays empty and the old entries remain, but with no row
    // to select they cannot be reached.
    if (!m_api.EnumPrinters(&count, &printers)) return;
    // Pointers obtained earlier from entry() are dead from here on. The new entries take the same
    // index as their list row, on which entry(selectedRow()) relies.
    destroyEntries();
    for (int i = 0; i < count && i < kMaxPrinters; ++i) {
        const VqpPrinterInfo& p = printers[i];
        const char* product = ProductName(p.productId);
        EnsureRow(*list, i);
        list->SetItemText(i, 1, std::to_string(p.printerId));
        list->SetItemText(i, 2, product);
        // The signed 16-bit cast turns 0xFFFF into -1, the code listed as "Unknown".
        list->SetItemText(i, 3, MediaName(int16_t(p.mediaType)));
        // One byte longer than the record's field, so a serial number that fills the field
        // completely still ends in a zero.
        char serial[sizeof p.serialNumber + 1] = {};
        std::copy(std::begin(p.serialNumber), std::end(p.serialNumber), serial);
        list->SetItemText(i, 4, serial);
        m_entries[size_t(i)] =
            std::make_unique<CTestPrinter>(p.printerId, m_api.GetPrinterNumber(i), product);
    }
}

void CTestToolDlg::OnSetUsbNo() {
    const int row = selectedRow();
    CTestPrinter* e = entry(row);
    if (!e) return;
    CUsbNoDlg dialog(this);
    if (dialog.DoModal() != IDOK) return;
    const std::string text = std::to_string(dialog.number());
    e->SetUsbNo(dialog.number());
    GetListCtrl(ids::kPrinterList)->SetItemText(row, 1, text);
    // Rebuilds the list from the library and replaces all entries, so e must not be used after
    // this call.
    OnRefresh();
}

// Opens the printer on first use and leaves it open for later commands. A failed open has already
// been reported by CTestPrinter, so callers just return on nullptr.
CTestPrinter* CTestToolDlg::openSelected() {
    CTestPrinter* e = entry(selectedRow());
    if (!e) return nullptr;
    if (!e->isOpen() && !e->OpenPrinter()) return nullptr;
    return e;
}

void CTestToolDlg::OnVersionInfo() {
    CTestPrinter* e = openSelected();
    if (!e) return;
    char buffer[192] = {};
    if (!e->GetVersionInfo(buffer)) return;
    std::string parts[3];
    // The buffer holds three fields of 64 bytes, at offsets 0, 64 and 128. strnlen stops at 64, so
    // a field without a terminating zero does not run into the next one.
    for (int k = 0; k < 3; ++k)
        parts[k] = std::string(buffer + 64 * k, strnlen(buffer + 64 * k, 64));
    qel::ui::MessageBox(this, parts[0] + "\n" + parts[1] + "\n" + parts[2],
                        LoadResString(kStrTitle), MB_OK);
}

void CTestToolDlg::OnPrintedInfo() {
    CTestPrinter* e = openSelected();
    if (!e) return;
    uint32_t count = 0;
    if (!e->GetPrintedInfo(&count)) return;
    qel::ui::MessageBox(this, "Total printed times: " + std::to_string(int(count)),
                        LoadResString(kStrTitle), MB_OK);
}

void CTestToolDlg::OnPrinterStatus() {
    CTestPrinter* e = openSelected();
    if (!e) return;
    char text[8] = {};
    uint32_t status = 0;
    if (!e->GetPrinterError(text, &status)) return;
    // Forces an end to the text, so at most seven characters are shown even if the call filled all
    // eight bytes.
    text[sizeof text - 1] = '\0';
    qel::ui::MessageBox(
        this, std::string("Error Code: ") + text + " \nDetail Status: " + DetailStatusText(status),
        LoadResString(kStrTitle), MB_OK);
}

// Sets the windows directly and leaves m_printing alone, unlike EnableControl, so OnPrint has to
// reset the flag itself where it unlocks.
void CTestToolDlg::enablePrintButtons(bool enable) {
    for (int id : kPrintLockedIds) GetDlgItem(id)->EnableWindow(enable);
}

// Runs up to the start of the thread; the printing itself happens there. Failing to read the media
// type or to open the printer leads to the common end below, which closes the printer, unlocks the
// buttons and shows "Error".
void CTestToolDlg::OnPrint() {
    const int row = selectedRow();
    if (row < 0) {
        qel::ui::MessageBox(this, "Please select the target printer.", LoadResString(kStrTitle),
                            MB_OK);
        return;
    }
    CTestPrinter* e = entry(row);
    if (!e) return;
    bool failed = !e->GetMediaType(&m_paperCode);
    if (!failed) {
        CPaperSizeDlg paper(m_paperCode, this);
        if (paper.DoModal() != IDOK) return;
        // m_paperCode changes its meaning here, from the printer's media code to a row of
        // PaperSizeTable. Media code 4 opens the dialog on row 4; choosing row 5 instead makes
        // GetPaperPixelSize return 1832 x 2748.
        m_paperCode = paper.row();
        // Locked only after the choice, so cancelling the paper dialog has nothing to undo. The
        // flag is set before the open call because its error report is modal and handles messages,
        // during which the dialog must not close.
        enablePrintButtons(false);
        m_printing = true;
        failed = !e->isOpen() && !e->OpenPrinter();
        if (!failed) {
            m_controller.SetPrinter(e);
            // On success the thread gives the buttons back later. If it does not start, nobody
            // else would, so they are unlocked here; StartPrintThread has shown its own message.
            if (!m_controller.StartPrintThread()) {
                enablePrintButtons(true);
                m_printing = false;
            }
            return;
        }
    }
    e->ClosePrinter();
    enablePrintButtons(true);
    m_printing = false;
    qel::ui::MessageBox(this, "Error", LoadResString(kStrTitle), MB_OK);
}

// Reached through a posted message, so the controller may have no printer any more by then; the
// error is then dropped.
void CTestToolDlg::OnSdkCallbackError(VqpReturnCode code) {
    if (CTestPrinter* printer = m_controller.printer())
        printer->ReportErrorById(kStrCallbackError, code);
}

}  // namespace servicekit
