/*
 * Runs the station's main window: it passes commands and messages to m_control, which decides what
 * happens, and carries out what m_control asks of the view, such as the busy window, button states
 * and list refreshes. OnInitDialog sets up the lists and the control before it shows the window
 * and starts printing. The window may also be minimised or in the tray, so the busy window and the
 * disabled state are brought up to date again when it returns. Closing goes through the control as
 * well: WM_CLOSE ends the dialog only once the control is ending.
 */
#include "pressdeck/dialog/main_dialog.h"

#include <filesystem>

#include "pressdeck/control/core_control.h"
#include "pressdeck/control/headless.h"
#include "pressdeck/dialog/lists.h"
#include "pressdeck/dialog/templates.h"
#include "pressdeck/log.h"
#include "pressdeck/pressgate_binding.h"
#include "pressdeck/settings.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/base/process.h"
#include "qel/base/strings.h"
#include "qel/messages/messages.h"
#include "qel/sync/sync.h"
#include "qel/ui/message_box.h"
#include "qel/ui/paint.h"

namespace fs = std::filesystem;

namespace pressdeck {

namespace {

using qel::ui::ListCtrl;

constexpr UINT kTrayIconId = 128;
constexpr qel::ui::Color kLogoKey{0, 128, 128};

// False for an empty path, a folder and a path that cannot be examined; the error code keeps the
// check from throwing.
bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Replaces the first %s only and leaves a text without one as it is. The value is inserted, not
// used as a format, so percent signs in it stay as they are.
std::string withText(std::string text, const std::string& value) {
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace

// --- The busy window ----------------------------------------------------------------------------

CMessageDlg::CMessageDlg(qel::ui::Dialog* owner, std::string text)
    : Dialog(BusyWindowTemplate(), owner), m_text(std::move(text)) {}

BOOL CMessageDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetWindowText(LoadResString(ids::kCaption));
    SetDlgItemText(ctl::kBusyText, m_text);
    // With the mouse captured, clicks go to this window and not to the dialog behind it.
    SetCapture();
    return TRUE;
}

void CMessageDlg::OnDestroy() {
    // Another window may have taken the capture since; it is released only if it is still ours.
    if (GetCapture() == this) ReleaseCapture();
}

// TRUE drops the key, so Enter and Escape do not reach the dialog handling and cannot close the
// busy window.
BOOL CMessageDlg::PreTranslateMessage(MSG& msg) {
    return msg.message == WM_KEYDOWN ? TRUE : FALSE;
}

// --- The main dialog ----------------------------------------------------------------------------

std::string MachineToneToolPath() {
    // The lookup has two steps: one setting names the registry key, a second one names the value
    // in it that holds the tool's path. Anything but a key under HKEY_LOCAL_MACHINE or an absolute
    // path gives an empty string, which hides the tool's button.
    std::string subKey;
    const HKEY root = SplitRegistryPath(ReadRegString("QELCalib", "1DCreaterKey"), &subKey);
    if (root != HKEY_LOCAL_MACHINE) return {};
    const std::string path = std::string(qel::trimmed(
        ReadRegTextAt(root, subKey, ReadRegString("QELCalib", "1DCreaterExeValName"))));
    if (path.empty() || path[0] != '/') return {};
    return path;
}

CMainDlg::CMainDlg(CPMApp& app, IPrintCoreControl& core)
    : Dialog(MainDialogTemplate()), m_app(app), m_core(core) {
    // The control gets this dialog as its view, so it may call back into the methods at the end of
    // this class.
    m_control = std::make_unique<CPMControl>(app, core, *this);
}

CMainDlg::~CMainDlg() {
    // OnDestroy uses m_control, so the window has to go here, while the members still exist.
    if (exists()) DestroyWindow();
}

std::string CMainDlg::widthFile() const {
    return ProgramFolder() + "ClmWidth.ini";
}

BOOL CMainDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    SetIcon(GetModuleFolder() + "../share/qel-station/icons/pressdeck.png");
    SetWindowText(LoadResString(ids::kCaption));
    // The control needs the window handle before Initialize is called further down.
    m_control->Attach(GetSafeHwnd());
    m_messageFont = qel::ui::Font{LoadResString(ids::kMessageFont), 12, 400, false, false};
    if (qel::ui::Control* area = GetDlgItem(ctl::kMessageArea)) area->SetFont(m_messageFont);
    if (qel::ui::Control* place = GetDlgItem(ctl::kLogoPlace)) m_logoRect = place->GetRect();
    m_logo = qel::ui::Bitmap24::load(GetModuleFolder() + "logo.bmp");
    // The region is worked out once and moved to the logo's place, where OnPaint draws the bitmap
    // through it.
    if (m_logo)
        m_logoRegion =
            qel::ui::regionFromBitmap(*m_logo, kLogoKey).moved(m_logoRect.left, m_logoRect.top);
    SetupLists(LoadColumnWidths(widthFile()), *GetListCtrl(ctl::kPrinterList),
               *GetListCtrl(ctl::kSpoolList), *GetListCtrl(ctl::kHistoryList));
    // On failure the window has not been shown, the lists hold no jobs and printing has not
    // started.
    if (!m_control->Initialize()) return FALSE;
    const qel::ui::Rect r = GetWindowRect();
    MoveWindow(qel::ui::rectXYWH(r.left, r.top, 800, 600));
    CenterWindow();
    m_toolPath = MachineToneToolPath();
    // Without the tool its button is hidden, not just disabled, so a later EnableColorTool(true)
    // does not bring it back.
    if (!fileExists(m_toolPath)) GetDlgItem(ctl::kColorTool)->ShowWindow(SW_HIDE);
    ShowWindow(SW_SHOW);
    KeepTopLeftOnScreen();
    // All three lists are filled before printing starts, so the window shows the state found at
    // start.
    m_control->RefreshPrinterStatus();
    RefreshHistoryList();
    RefreshSpoolList();
    m_control->StartPrinting();
    return TRUE;
}

// The tray icon's message is taken first, then the control may claim a message and supply its
// result; only what neither wants goes to the base class.
LRESULT CMainDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == m_control->messages().notifyIcon) return OnNotifyIcon(wParam, lParam);
    LRESULT result = 0;
    if (m_control->HandleMessage(message, wParam, lParam, &result)) return result;
    return Dialog::WindowProc(message, wParam, lParam);
}

// kHiddenExit ends the program without a question, while kExit goes through OnButton1, which asks
// first.
void CMainDlg::OnCommand(int id, UINT) {
    switch (id) {
        case ctl::kStartStop:
            m_control->OnButtonStartStop();
            break;
        case ctl::kDelete:
            OnButtonDelete();
            break;
        case ctl::kRefresh:
            m_control->OnButtonRefresh();
            break;
        case ctl::kHiddenExit:
            m_control->OnButtonEnd();
            break;
        case ctl::kTray:
            OnButtonTray();
            break;
        case ctl::kColorTool:
            OnPxcalib();
            break;
        case ctl::kConditionSetup:
            OnConditionSetup();
            break;
        case ctl::kExit:
            OnButton1();
            break;
        default:
            break;  // Enter and Escape never close the dialog
    }
}

// Serves both the user's close button and the WM_CLOSE posted by CloseFrontEnd. If the control is
// already ending, the dialog closes. Otherwise the close is only a request: it starts the end
// through the control, or is ignored while the end button is disabled.
void CMainDlg::OnClose() {
    DailyLogFile* log = m_control->mainLog();
    WriteLog(log, "[CMainDlg::OnClose()]");
    if (m_control->ending()) {
        EndDialog(IDOK);
        return;
    }
    WriteLog(log, "[CMainDlg::OnClose()] ×ボタン押下");
    if (!GetDlgItem(ctl::kHiddenExit)->IsWindowEnabled()) {
        WriteLog(log, "[CMainDlg::OnClose()] 現在終了ボタンがDisableのため無視");
        return;
    }
    m_control->OnButtonEnd();
}

void CMainDlg::OnDestroy() {
    // The control goes first, while the dialog's other parts and the shared memory are still
    // there.
    m_control->OnDestroy();
    m_tray.remove();
    m_logo.reset();
    m_logoRegion = {};
    CloseSharedMemory();
}

void CMainDlg::OnSize(UINT type, int, int) {
    // Type 0 is SIZE_RESTORED. ShowMessageDialog leaves a minimised dialog enabled so that it can
    // be restored; here the busy window appears and the dialog is disabled after all.
    if (type == 0 && m_busy) {
        m_busy->ShowWindow(SW_SHOW);
        centreBusyWindow();
        EnableWindow(false);
    }
}

void CMainDlg::OnNotify(int id, UINT code, int vk) {
    ListCtrl* spool = GetListCtrl(ctl::kSpoolList);
    ListCtrl* history = GetListCtrl(ctl::kHistoryList);
    // Focus on one list clears the selection in the job lists beside it: the printer list clears
    // both, the spool list clears history and the other way round.
    if (code == qel::ui::NM_SETFOCUS) {
        if (id == ctl::kPrinterList || id == ctl::kHistoryList) ClearRowStates(*spool);
        if (id == ctl::kPrinterList || id == ctl::kSpoolList) ClearRowStates(*history);
    } else if (id == ctl::kSpoolList && code == qel::ui::NM_CLICK) {
        GotoDlgCtrl(ctl::kSpoolList);
    } else if (id == ctl::kSpoolList && code == qel::ui::LVN_KEYDOWN && vk == 'A' &&
               (qel::ui::GetKeyState(VK_CONTROL) & 0x8000)) {
        // Ctrl+A selects all rows; the high bit of GetKeyState tells that Ctrl is down at this
        // moment.
        spool->SetItemState(-1, qel::ui::LVIS_SELECTED, qel::ui::LVIS_SELECTED);
    }
}

// Returning TRUE drops a key. Only Tab, Ctrl and the arrows get through, plus whatever is pressed
// while A is down, which lets Ctrl+A reach OnNotify. Enter, Escape and Space are dropped, so the
// keyboard cannot press a button by accident.
BOOL CMainDlg::PreTranslateMessage(MSG& msg) {
    if (msg.message != WM_KEYDOWN) return FALSE;
    const int vk = int(msg.wParam);
    const bool passes = vk == VK_TAB || vk == VK_CONTROL || vk == VK_LEFT || vk == VK_UP ||
                        vk == VK_RIGHT || vk == VK_DOWN || (qel::ui::GetKeyState('A') & 0x8000);
    return passes ? FALSE : TRUE;
}

void CMainDlg::OnPaint(qel::ui::PaintContext& surface) {
    // A minimised window shows only its icon, centred as 32 by 32: a client area 100 wide puts it
    // at x = 34.
    if (IsIconic()) {
        const qel::ui::Rect c = GetClientRect();
        surface.drawIcon(GetIcon(), (c.width() - 32) / 2, (c.height() - 32) / 2);
        return;
    }
    if (m_logo) surface.drawBitmap(*m_logo, m_logoRect.left, m_logoRect.top, &m_logoRegion);
    // The message area's frame and text are drawn here by hand, so the control's visibility
    // decides whether the notice appears.
    const qel::ui::Control* area = GetDlgItem(ctl::kMessageArea);
    if (!area || !area->IsWindowVisible()) return;
    const qel::ui::Rect a = area->GetRect();
    surface.clipTo(&a);
    surface.drawRectangle(a, qel::ui::Color{0, 0, 0}, qel::ui::Color{255, 255, 255});
    const qel::ui::Color red{255, 0, 0};
    const unsigned lines[] = {ids::kPauseNotice1, ids::kPauseNotice2, ids::kPauseNotice3};
    // The three lines start 0, 15 and 30 below the top of the area; the clip set above cuts off
    // what does not fit.
    for (int i = 0; i < 3; ++i)
        surface.drawText(a.left, a.top + 15 * i, LoadResString(lines[i]), m_messageFont, red);
    surface.clipTo(nullptr);
}

// --- Buttons ------------------------------------------------------------------------------------

void CMainDlg::OnButtonDelete() {
    DailyLogFile* log = m_control->mainLog();
    WriteLog(log, "[CMainDlg::OnButtonDelete()] Called");
    // Brings the list up to date first. The selection survives by name and folder, so jobs that
    // have left the spool meanwhile are not asked for.
    RefreshSpoolList();
    ListCtrl* spool = GetListCtrl(ctl::kSpoolList);
    if (spool->GetSelectedCount() == 0) {
        WriteLog(log, "[CMainDlg::OnButtonDelete()] 選択されているものが無い");
        return;
    }
    qel::ui::CWaitCursor wait;
    // Names and folders are copied before the first DeleteJob, so the loop does not depend on row
    // numbers that a refresh would shift.
    std::vector<std::pair<std::string, int>> jobs;
    for (int row : spool->GetSelectedRows())
        jobs.emplace_back(spool->GetItemText(row, 0), int(spool->GetItemData(row)));
    for (const auto& [name, folder] : jobs) {
        WriteLog(log, "[CMainDlg::OnButtonDelete()] DeleteJob(%s , %d)", name.c_str(), folder);
        // 0 means deleted and -1 means the job is printing; both only go to the log.
        // kDeleteJobFailed shows an error and the next job is tried. Any other value is taken as
        // the id of an error text, ends the program and leaves the remaining jobs alone.
        const int r = m_core.DeleteJob(name, folder);
        if (r == 0) {
            WriteLog(log, "[CMainDlg::OnButtonDelete()] Job削除成功。");
        } else if (r == -1) {
            WriteLog(log, "[CMainDlg::OnButtonDelete()] Jobは印刷中なので削除できません。");
        } else if (r == int(ids::kDeleteJobFailed)) {
            WriteLog(log, "[CMainDlg::OnButtonDelete()] Job削除失敗。再度削除依頼。");
            m_control->ShowError(ids::kDeleteJobFailed, false, true);
        } else {
            WriteLog(log, "[CMainDlg::OnButtonDelete()] Job削除失敗[%d]", r);
            m_control->setEnding();
            m_control->ShowError(unsigned(r), true);
            m_control->OnButtonEnd();
            break;
        }
    }
}

void CMainDlg::OnButtonTray() {
    WriteLog(m_control->mainLog(), "[CMainDlg::OnButtonTray()] Called");
    // Without a notification area the window stays shown, so it can always be reached.
    qel::ui::sendToTray(*this, m_tray, kTrayIconId, m_control->messages().notifyIcon,
                        LoadResString(ids::kCaption));
}

// Reacts only to a double click on our own icon. RestoreFromTray calls it with the same two values
// to get the same effect from code.
LRESULT CMainDlg::OnNotifyIcon(WPARAM id, LPARAM mouseMessage) {
    if (id != kTrayIconId || mouseMessage != WM_LBUTTONDBLCLK) return 0;
    WriteLog(m_control->mainLog(), "[CMainDlg::OnNotifyIcon()] アイコンがダブルクリックされました");
    ShowWindow(SW_SHOWNORMAL);
    // A busy window created while the dialog was in the tray has stayed hidden until now.
    if (m_busy) m_busy->ShowWindow(SW_SHOW);
    m_tray.remove();
    BringToFront();
    return 0;
}

// Runs the tool and returns only when it has ended. Button, dialog input and operation state are
// changed before the start and set back afterwards, also when the tool could not be started.
void CMainDlg::OnPxcalib() {
    DailyLogFile* log = m_control->mainLog();
    WriteLog(log, "[CMainDlg::OnPxcalib()] Called [%s]", m_toolPath.c_str());
    // Checked again, since the file may have gone since the dialog was set up.
    if (!fileExists(m_toolPath)) {
        qel::ui::MessageBox(this, withText(LoadResString(ids::kToolMissing), m_toolPath),
                            LoadResString(ids::kCaption), MB_ICONINFORMATION);
        return;
    }
    m_control->setOperationState(9);
    GetDlgItem(ctl::kColorTool)->EnableWindow(false);
    EnableWindow(false);
    const int r = BootProgram(m_toolPath);
    EnableWindow(true);
    // 1 means the tool ran, and only then did BootProgram send the window to the tray.
    if (r == 1) RestoreFromTray();
    GetDlgItem(ctl::kColorTool)->EnableWindow(true);
    m_control->setOperationState(0);
    WriteLog(log, "[CMainDlg::OnPxcalib()] End ");
}

// Returns 0 after a message if the process cannot be started, and 1 once it has ended. The tool's
// own exit code is not looked at.
int CMainDlg::BootProgram(const std::string& path) {
    DailyLogFile* log = m_control->mainLog();
    HANDLE process = qel::spawnProcess({path});
    if (!process) {
        WriteLog(log, "[CMainDlg::BootProgram()] Error [%d]", int(GetLastError()));
        qel::ui::MessageBox(this, LoadResString(ids::kToolStartFailed),
                            LoadResString(ids::kCaption), MB_ICONINFORMATION);
        return 0;
    }
    OnButtonTray();
    WriteLog(log, "[CMainDlg::BootProgram()] Wait Start");
    // The dialog's timers and the other programs' messages go on while the tool runs (commands
    // wait: the operation state says the tool runs); only input is dropped.
    qel::pumpUntil([process] { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }, INFINITE,
                   100);
    // Only now, because the wait above tests this handle on each round.
    CloseHandle(process);
    WriteLog(log, "[CMainDlg::BootProgram()] Success ");
    return 1;
}

void CMainDlg::OnConditionSetup() {
    // The button stays disabled after the program has started; EnableConditionSetup turns it on
    // again.
    if (qel::ui::Control* b = GetDlgItem(ctl::kConditionSetup)) b->EnableWindow(false);
    OnButtonTray();
    const std::string program = GetModuleFolder() + "ruleboard";
    if (!fileExists(program)) return;
    // A start function, if one is set, takes the place of the spawn. Otherwise the handle is
    // closed at once, since nothing waits for the program; closing it does not end the process.
    if (m_startSettings)
        m_startSettings(program);
    else if (HANDLE p = qel::spawnProcess({program}))
        CloseHandle(p);
}

// An OK is remembered, so the question comes no more after it. A cancel is not, and the next
// attempt asks again.
bool CMainDlg::ConfirmExit() {
    if (m_confirmedExit) return true;
    const int answer = qel::ui::MessageBox(this, LoadResString(ids::kConfirmExit),
                                           LoadResString(ids::kCaption), MB_OKCANCEL);
    if (answer != IDOK) return false;
    m_confirmedExit = true;
    return true;
}

void CMainDlg::OnButton1() {
    if (!ConfirmExit()) return;
    DailyLogFile* log = m_control->mainLog();
    WriteLog(log, "[CMainDlg::OnButton1()] Called");
    WriteLog(log, "[CMainDlg::OnButton1()] 終了中フラグON");
    WriteLog(log, "[CMainDlg::OnButton1()] コアモジュールのEnd()メソッド呼び出し");
    m_control->OnButtonEnd();
}

// --- The control's view -------------------------------------------------------------------------

void CMainDlg::centreBusyWindow() {
    if (!m_busy) return;
    const qel::ui::Rect me = GetWindowRect();
    const qel::ui::Rect b = m_busy->GetWindowRect();
    // Half of the size difference is the offset: a dialog of 800 by 600 at (100, 50) puts a busy
    // window of 300 by 100 at (350, 300).
    m_busy->MoveWindow(qel::ui::rectXYWH(me.left + (me.width() - b.width()) / 2,
                                         me.top + (me.height() - b.height()) / 2, b.width(),
                                         b.height()));
}

// Disables the dialog even when show is false or the busy window cannot be created, so
// DeleteMessageDialog has to follow in those cases too.
void CMainDlg::ShowMessageDialog(unsigned textId, bool show, bool) {
    EnableWindow(false);
    BringWindowToTop();
    if (!show) return;
    m_busy = std::make_unique<CMessageDlg>(this, LoadResString(textId));
    if (!m_busy->Create()) {
        m_busy.reset();
        return;
    }
    centreBusyWindow();
    // Shown at once only if the dialog itself is. Minimised, the dialog is enabled again so that
    // the user can restore it, and OnSize does the rest. In the tray the busy window waits for
    // OnNotifyIcon.
    if (IsShownNormally()) {
        m_busy->ShowWindow(SW_SHOW);
        m_busy->UpdateWindow();
    } else if (IsIconic()) {
        EnableWindow(true);
    }
}

void CMainDlg::DeleteMessageDialog(bool) {
    BringWindowToTop();
    if (m_busy) {
        m_busy->DestroyWindow();
        m_busy.reset();
    }
    // Clicks and keys made while the busy window was up have no effect.
    qel::pumpMessages();
    // Enabled only after the waiting messages have been handled. The other way round, clicks
    // queued during the wait would press buttons.
    EnableWindow(true);
}

void CMainDlg::ShowMessageArea(bool show) {
    GetDlgItem(ctl::kMessageArea)->ShowWindow(show ? SW_SHOW : SW_HIDE);
    // The repaint is needed because OnPaint draws the notice, or leaves it out, according to the
    // control's visibility.
    Invalidate();
}

void CMainDlg::StartStopChanged(const std::string& caption, bool enabled) {
    qel::ui::Control* b = GetDlgItem(ctl::kStartStop);
    b->SetWindowText(caption);
    b->EnableWindow(enabled);
}

// This includes kHiddenExit, whose state OnClose checks, so disabling these buttons also makes the
// window's close button do nothing.
void CMainDlg::EnableEndButtons(bool enable) {
    for (int id : {ctl::kTray, ctl::kRefresh, ctl::kHiddenExit, ctl::kDelete})
        GetDlgItem(id)->EnableWindow(enable);
}

void CMainDlg::EnableColorTool(bool enable) {
    GetDlgItem(ctl::kColorTool)->EnableWindow(enable);
}

// False tells the control that the dialog has no such button.
bool CMainDlg::EnableConditionSetup(bool enable) {
    qel::ui::Control* b = GetDlgItem(ctl::kConditionSetup);
    if (!b) return false;
    b->EnableWindow(enable);
    return true;
}

// Minimised and in the tray are separate states that can both hold, so each is tested and undone
// in turn.
void CMainDlg::RestoreFromTray() {
    DailyLogFile* log = m_control->mainLog();
    if (IsIconic()) {
        ShowWindow(SW_RESTORE);
        WriteLog(log, "[CMainDlg::OnAppReStartComplete()] 最小化解除");
    }
    if (!IsWindowVisible() || m_tray.shown()) {
        WriteLog(log, "[CMainDlg::OnAppReStartComplete()] タスクトレイアイコン化解除");
        OnNotifyIcon(kTrayIconId, WM_LBUTTONDBLCLK);
    }
    BringToFront();
}

// Being topmost for a moment lifts the window above the others; taking it back at once keeps it
// from staying there.
void CMainDlg::BringToFront() {
    SetWindowPos(HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CMainDlg::RefreshPrinterRows() {
    RefreshPrinterStatusList(*GetListCtrl(ctl::kPrinterList));
}

bool CMainDlg::RefreshSpoolList() {
    // The prefix is needed: without it the name would mean this method and not the function that
    // fills the list.
    if (!pressdeck::RefreshSpoolList(*GetListCtrl(ctl::kSpoolList), m_control->mainLog()))
        return false;
    // A printer that starts a new print during a pause or the end brings the busy window back.
    const bool printing = !(m_control->CheckPrinterStatus() & kNoPrinterPrinting);
    if (!m_busy && printing) {
        // A pause takes precedence when both states are set. Without either, printing is normal
        // and no busy window appears.
        if (m_control->stopping())
            m_control->ShowMessageDialog(ids::kStopsAfterJob, true, false);
        else if (m_control->ending())
            m_control->ShowMessageDialog(ids::kQuitsAfterJob, true, false);
    }
    return true;
}

bool CMainDlg::RefreshHistoryList() {
    return pressdeck::RefreshHistoryList(*GetListCtrl(ctl::kHistoryList), m_control->mainLog());
}

void CMainDlg::SaveColumnWidths() {
    pressdeck::SaveColumnWidths(widthFile(), *GetListCtrl(ctl::kPrinterList),
                                *GetListCtrl(ctl::kSpoolList), *GetListCtrl(ctl::kHistoryList));
}

void CMainDlg::CloseFrontEnd() {
    // Posted, not sent, so the calling handler returns before OnClose runs and ends the dialog.
    PostMessage(WM_CLOSE);
}

void CPMDialogFrontEnd::Run(CPMApp& app) {
    // Created before the dialog, which keeps a reference to it, and therefore destroyed after it.
    std::unique_ptr<IPrintCoreControl> core = m_factory ? m_factory() : CreateProgramCore();
    CMainDlg dialog(app, *core);
    app.SetMessageSink([&dialog](const std::string& caption, const std::string& text) {
        // Before the window exists and after it is gone, the message box has no owner.
        qel::ui::MessageBox(dialog.exists() ? &dialog : nullptr, text, caption, MB_OK);
    });
    dialog.DoModal();
    // The sink refers to the local dialog, so it has to be removed before this function returns.
    app.SetMessageSink(nullptr);
}

}  // namespace pressdeck
