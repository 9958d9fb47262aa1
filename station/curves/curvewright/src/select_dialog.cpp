/*
 * Lists the connected printers, opens the chosen one and runs its main dialog while this window is
 * hidden. FillList creates one printer object per list row, and OnConnect uses the row number to
 * find both the printer and the main dialog prepared for that slot. The printers belong to this
 * dialog, and the main dialogs receive plain pointers to them. A registered window message lets a
 * second start of the program bring the running one to the front.
 */
#include "curvewright/dialogs.h"
#include "curvewright/gui.h"
#include "curvewright/settings.h"
#include "curvewright/strings.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"

namespace curvewright {

CPrinterSelectDlg::CPrinterSelectDlg(CCurvePrinterApi& api)
    : Dialog(PrinterSelectTemplate()), m_api(api) {
    // One main dialog per slot is made up front, so any valid row has its dialog before a printer
    // is known.
    for (auto& main : m_mains) main = std::make_unique<CCurveMainDlg>(this);
}

// The main dialogs go before the printers, because SetPrinter has given them pointers to the
// printer objects.
CPrinterSelectDlg::~CPrinterSelectDlg() {
    if (exists()) DestroyWindow();
    m_mains = {};
    destroyPrinters();
}

void CPrinterSelectDlg::destroyPrinters() {
    for (auto& p : m_printers) p.reset();
}

// Gives null for a row outside the array or a slot without a printer, which covers a list with no
// selection.
CCurvePrinter* CPrinterSelectDlg::printerAt(int row) const {
    return row >= 0 && row < kMaxPrinters ? m_printers[size_t(row)].get() : nullptr;
}

BOOL CPrinterSelectDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    // A second start finds this window by the broadcast of the program's name.
    m_activateMessage = RegisterWindowMessage(kMutexName);
    SetIcon(BitmapFolder() + "Curvewright.png");
    MoveWindow(qel::ui::rectXYWH(0, 0, 800, 600));
    layout();
    FillList();
    RunDialogHook(*this);
    return TRUE;
}

// Works from the client area's lower right corner. With a client width of 800 and an exit button
// 100 wide, that button starts at 690; a connect button 90 wide then starts at 690 - 120 - 90 =
// 480. The connect button is made twice its own height.
void CPrinterSelectDlg::layout() {
    const qel::ui::Rect c = GetClientRect();
    const qel::ui::Rect group = {10, 10, c.right - 10, c.bottom - 80};
    GetDlgItem(1201)->MoveWindow(group);
    GetDlgItem(1153)->MoveWindow(qel::ui::rectXYWH(group.left + 10, group.top + 18, 300, 16));
    GetDlgItem(ids::kPrinterList)
        ->MoveWindow({group.left + 10, group.top + 35, group.right - 10, c.bottom - 105});
    const qel::ui::Rect exit = GetDlgItem(IDCANCEL)->GetRect();
    const qel::ui::Rect exitAt = qel::ui::rectXYWH(
        c.right - 10 - exit.width(), c.bottom - 10 - exit.height(), exit.width(), exit.height());
    GetDlgItem(IDCANCEL)->MoveWindow(exitAt);
    GetDlgItem(ids::kRefresh)->MoveWindow(exitAt.moved(0, -30));
    const qel::ui::Rect connect = GetDlgItem(ids::kConnect)->GetRect();
    GetDlgItem(ids::kConnect)
        ->MoveWindow(qel::ui::rectXYWH(exitAt.left - 120 - connect.width(), exitAt.top - 30,
                                       connect.width(), 2 * connect.height()));
}

void CPrinterSelectDlg::FillList() {
    qel::ui::Control* list = GetDlgItem(ids::kPrinterList);
    list->ResetContent();
    // Disabled until a row is selected, so a failed search leaves an empty list and no way to
    // connect.
    GetDlgItem(ids::kConnect)->EnableWindow(false);
    unsigned count = 0;
    const VqpPrinterInfo* info = nullptr;
    if (!m_api.EnumPrinters(&count, &info)) return;
    // The previous objects are dropped only after a successful search, just before the new ones
    // take their slots.
    destroyPrinters();
    for (unsigned i = 0; i < count && i < unsigned(kMaxPrinters); ++i) {
        const std::string type = PrinterTypeName(info[i].productId);
        list->AddString(PrinterListLine(type, info[i].printerId));
        // List row, slot and library index must all be the same number, because OnConnect finds
        // the printer by row alone.
        m_printers[i] =
            std::make_unique<CCurvePrinter>(info[i].printerId, m_api.PrinterNumberAt(int(i)), type);
    }
    list->SetCurSel(0);
    GetDlgItem(ids::kConnect)->EnableWindow(list->GetCurSel() >= 0);
}

// Checks in order for a missing, an already open and an unsupported printer, so that an
// unsupported one is never opened. Every branch comes back to the end, where the window and the
// button are restored.
void CPrinterSelectDlg::OnConnect() {
    GetDlgItem(ids::kConnect)->EnableWindow(false);
    ShowWindow(SW_HIDE);
    const int row = GetDlgItem(ids::kPrinterList)->GetCurSel();
    CCurvePrinter* printer = printerAt(row);
    bool supported = false;
    if (printer)
        for (const PrinterTypeRow& t : PrinterTypeTable)
            supported |= t.supported && printer->typeName() == t.name;
    if (!printer) {
        ShowMessage(kStrSelectPrinter, MB_OK | MB_ICONERROR);
    } else if (printer->isOpen()) {
        ShowMessage(kStrAlreadyOpen, MB_OK | MB_ICONERROR);
    } else if (!supported) {
        ShowMessage(kStrNotSupported, MB_OK);
    } else if (printer->Open()) {
        // The row is known to be in range here, since printerAt returned a printer for it.
        CCurveMainDlg& main = *m_mains[size_t(row)];
        main.SetPrinter(printer);
        // A window left from an earlier run is removed before DoModal creates a new one.
        if (main.exists()) main.DestroyWindow();
        // Set just for the time of the modal run, so that an activation request goes to the
        // visible main dialog and not to this hidden window.
        m_running = &main;
        main.DoModal();
        m_running = nullptr;
    }
    ShowWindow(SW_SHOW);
    GetDlgItem(ids::kConnect)->EnableWindow(true);
}

qel::ui::Dialog* CPrinterSelectDlg::lastActivePopup() {
    if (m_running && m_running->exists()) return m_running;
    return this;
}

void CPrinterSelectDlg::OnCommand(int id, UINT code) {
    switch (id) {
        case ids::kPrinterList:
            if (code == qel::ui::LBN_SELCHANGE)
                GetDlgItem(ids::kConnect)
                    ->EnableWindow(GetDlgItem(ids::kPrinterList)->GetCurSel() >= 0);
            return;
        case ids::kRefresh:
            FillList();
            return;
        case ids::kConnect:
            OnConnect();
            return;
        default:
            Dialog::OnCommand(id, code);
    }
}

void CPrinterSelectDlg::OnCancel() {
    destroyPrinters();
    EndDialog(IDCANCEL);
}

void CPrinterSelectDlg::OnDestroy() {
    // Zero switches off the activation test in WindowProc.
    m_activateMessage = 0;
}

LRESULT CPrinterSelectDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The test for zero matters because 0 is itself a message number, WM_NULL, and would match
    // once OnDestroy has cleared the member.
    if (m_activateMessage && message == m_activateMessage) {
        // A minimised window has to be restored first, or bringing it to the front would not show
        // its contents.
        if (IsIconic()) ShowWindow(SW_RESTORE);
        lastActivePopup()->SetForegroundWindow();
        return 0;
    }
    if (HandleGuiMessage(message, lParam)) return 0;
    return Dialog::WindowProc(message, wParam, lParam);
}

}  // namespace curvewright
