/*
 * Shows each job's window with its tray icon and carries the user's clicks back to the server. The
 * server reports a changed window to the desk, which queues a copy under a mutex and posts a
 * message to a message-only window; the thread that made the desk then empties the queue and
 * creates, updates or destroys dialogs. In the other direction a dialog turns buttons, keys and
 * icon clicks into an action and passes it to the server without changing itself. Only the queue
 * is guarded by the mutex, so the dialogs must be touched on the desk's thread alone.
 */
#include "trayward/trayward_dialog.h"

#include "qel/base/strings.h"
#include "qel/messages/messages.h"
#include "qel/ui/paint.h"

namespace trayward {

namespace {

using qel::ui::ControlKind;
namespace ctl = qel::ui::ctl;
namespace dlg = qel::ui::dlg;

constexpr UINT kWakeMessage = WM_APP + 1;
constexpr char kWakeClass[] = "TraywardDesk";

// The message dialog: icon at the top left, the heading beside it, the detail below, Hide and
// the Cancel button that a condition shows.
qel::ui::DialogTemplate messageTemplate() {
    qel::ui::DialogTemplate t;
    t.id = kTraywardDialogId;
    t.fontFace = "MS Shell Dlg";
    t.pointSize = 9;
    t.cx = 265;
    t.cy = 110;
    t.style = dlg::ToolWindow;
    // In dialog units with a margin of 7 at the sides: the detail ends at 7 + 251 = 258 and Cancel
    // at 208 + 50 = 258, which is 265 - 7.
    t.controls = {
        {ControlKind::Static, kTraywardHeadingId, "", 35, 12, 219, 10, 0},
        {ControlKind::Static, kTraywardDetailId, "", 7, 32, 251, 55, ctl::MultiLine | ctl::Sunken},
        {ControlKind::PushButton, kTraywardHideId, "Hide", 150, 91, 50, 14, 0},
        {ControlKind::PushButton, IDCANCEL, "Cancel", 208, 91, 50, 14, ctl::Hidden},
    };
    return t;
}

std::string utf8(const std::u16string& s) {
    return qel::utf16ToUtf8(s);
}

}  // namespace

CTraywardDialog::CTraywardDialog(std::filesystem::path icon, ActionHandler onAction)
    : Dialog(messageTemplate()), m_iconFile(std::move(icon)), m_onAction(std::move(onAction)) {
    SetIcon(m_iconFile);
}

bool CTraywardDialog::Create(const CTraywardWindow& window) {
    if (!Dialog::Create()) return false;
    // Moved before apply(), which may show the window, so it first appears in its corner.
    placeAtWorkAreaCorner();
    m_tray.add(GetSafeHwnd(), kTraywardIconId, kTraywardIconMessage, m_iconFile,
               utf8(window.tooltip()));
    apply(window);
    return true;
}

void CTraywardDialog::apply(const CTraywardWindow& window) {
    SetWindowText(utf8(window.caption()));
    SetDlgItemText(kTraywardHeadingId, utf8(window.heading()));
    // The detail's lines are split by CR LF on the wire; the view breaks at LF.
    std::string detail = utf8(window.detail());
    std::erase(detail, '\r');
    SetDlgItemText(kTraywardDetailId, detail);
    GetDlgItem(IDCANCEL)->ShowWindow(window.cancelShown() ? SW_SHOW : SW_HIDE);
    // Read before ShowWindow changes it: only a window that turns from hidden to shown is
    // repainted as a whole.
    const bool wasVisible = IsWindowVisible();
    ShowWindow(window.visible() ? SW_SHOW : SW_HIDE);
    if (window.visible() && !wasVisible) Invalidate();
}

void CTraywardDialog::placeAtWorkAreaCorner() {
    const qel::ui::Rect screen = screenRect();
    const qel::ui::Rect r = GetWindowRect();
    // The size stays and the far edges meet: a 400 wide window on a screen ending at 1920 starts
    // at 1520.
    MoveWindow(qel::ui::rectXYWH(screen.right - r.width(), screen.bottom - r.height(), r.width(),
                                 r.height()));
}

void CTraywardDialog::OnOK() {
    if (m_onAction) m_onAction(Action::Hide);  // Enter hides the window
}

void CTraywardDialog::OnCancel() {
    // Nothing is closed here; the dialog goes when show() receives the window as ended.
    if (m_onAction) m_onAction(Action::Cancel);  // the button, Esc or the close box
}

void CTraywardDialog::OnCommand(int id, UINT code) {
    if (id == kTraywardHideId) {
        if (IsWindowVisible() && m_onAction) m_onAction(Action::Hide);
        return;
    }
    Dialog::OnCommand(id, code);
}

void CTraywardDialog::OnPaint(qel::ui::PaintContext& surface) {
    // One pixel count serves both directions, so the icon is as far from the top as from the left.
    const int edge = qel::ui::dialogUnitsToPixelsX(7, baseUnits());
    surface.drawIcon(m_iconFile, edge, edge);
}

LRESULT CTraywardDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTraywardIconMessage) {
        // wParam holds the icon's id and lParam the mouse message; releasing the left button acts,
        // other mouse messages end here without effect.
        if (wParam == kTraywardIconId && lParam == WM_LBUTTONUP && m_onAction)
            m_onAction(Action::TrayClick);
        return 0;
    }
    return Dialog::WindowProc(message, wParam, lParam);
}

CTraywardDesk::CTraywardDesk(std::filesystem::path socketPath, std::filesystem::path icon,
                             CTraywardServer::Observer log)
    : m_icon(std::move(icon)), m_log(std::move(log)) {
    WNDCLASS wc{};
    wc.lpfnWndProc = &CTraywardDesk::wndProc;
    wc.lpszClassName = kWakeClass;
    RegisterClass(&wc);  // already there for a second desk of the process
    m_wake =
        CreateWindowEx(0, kWakeClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtr(m_wake, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Made last, because its observer posts to m_wake, which has to exist by then.
    m_server = std::make_unique<CTraywardServer>(
        std::move(socketPath), [this](int id, const CTraywardWindow& w) { changed(id, w); });
}

CTraywardDesk::~CTraywardDesk() {
    // The server goes first: its observer uses the queue and m_wake, and the dialogs' actions call
    // it.
    m_server.reset();
    m_dialogs.clear();
    DestroyWindow(m_wake);
}

LRESULT CTraywardDesk::wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kWakeMessage) {
        if (auto* desk = reinterpret_cast<CTraywardDesk*>(GetWindowLongPtr(hwnd, GWLP_USERDATA)))
            desk->drain();
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void CTraywardDesk::changed(int id, const CTraywardWindow& window) {
    if (m_log) m_log(id, window);
    bool first;
    {
        std::lock_guard lock(m_mutex);
        first = m_pending.empty();
        m_pending.emplace_back(id, window);
    }
    // Only the change that finds the queue empty posts. Three changes before a drain give one
    // message, and drain() takes all three.
    if (first) PostMessage(m_wake, kWakeMessage, 0, 0);
}

void CTraywardDesk::drain() {
    std::vector<std::pair<int, CTraywardWindow>> changes;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out so that the lock is not held while windows are built, and new changes can
        // queue meanwhile.
        changes.swap(m_pending);
    }
    for (const auto& [id, window] : changes) show(id, window);
}

void CTraywardDesk::show(int id, const CTraywardWindow& window) {
    auto it = m_dialogs.find(id);
    // An ended window without a dialog is normal, for instance when its Create failed, and is
    // passed over.
    if (window.ended()) {
        if (it != m_dialogs.end()) {
            it->second->DestroyWindow();
            m_dialogs.erase(it);
        }
        return;
    }
    if (it != m_dialogs.end()) {
        it->second->apply(window);
        return;
    }
    auto d = std::make_unique<CTraywardDialog>(
        m_icon, [this, id](CTraywardDialog::Action a) { userAction(id, a); });
    // A dialog that could not be created is dropped, so the next change of this id tries again.
    if (d->Create(window)) m_dialogs.emplace(id, std::move(d));
}

void CTraywardDesk::userAction(int id, CTraywardDialog::Action action) {
    switch (action) {
        case CTraywardDialog::Action::Hide:
            m_server->hide(id);
            break;
        case CTraywardDialog::Action::TrayClick:
            m_server->trayClick(id);
            break;
        case CTraywardDialog::Action::Cancel:
            m_server->cancel(id);
            break;
    }
}

CTraywardDialog* CTraywardDesk::dialog(int id) {
    // The desk keeps ownership; the pointer is good until the dialog's window ends.
    auto it = m_dialogs.find(id);
    return it == m_dialogs.end() ? nullptr : it->second.get();
}

std::vector<int> CTraywardDesk::dialogs() const {
    std::vector<int> ids;
    for (const auto& [id, d] : m_dialogs) ids.push_back(id);
    return ids;
}

}  // namespace trayward
