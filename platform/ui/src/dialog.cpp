/*
 * Implements dialogs in the Windows manner, with the state of the controls held in Control and
 * ListCtrl objects instead of native child windows. createWindow builds them from the template,
 * creates one platform window that carries messages and timers, and asks the host, if there is
 * one, for a view. Setters change the state and then tell the view. The user input methods change
 * the same state and also send the notifications that dialog code handles. Without a host, the
 * modal loop, the font measures and the screen size come from headless substitutes.
 */
#include "qel/ui/dialog.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <numeric>

#include "qel/clock/clock.h"
#include "qel/ui/host.h"
#include "qel/ui/log.h"

namespace qel::ui {

namespace {

constexpr const char* kDialogClass = "QelUiDialog";

// Null selects the headless paths. The pointer is not owned here, so the host must outlive its
// use.
std::atomic<UiHost*> g_host{nullptr};
// Mouse capture belongs to a thread: dialogs on other threads neither see it nor are blocked by
// it.
thread_local Dialog* t_capture = nullptr;
std::array<std::atomic<bool>, 256> g_keys{};
std::atomic<int> g_waitDepth{0};

bool registerDialogClass(WNDPROC proc) {
    // Registration runs once per process and its outcome is kept, so a failure is not retried. A
    // class that already exists counts as success.
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [&] {
        WNDCLASS wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = kDialogClass;
        ok = RegisterClass(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    });
    return ok;
}

// Runs the thread's platform queue until the dialog's modal loop ends (headless).
bool runPlatformModal(Dialog& d) {
    MSG m;
    while (!d.modalEnded()) {
        // PM_NOREMOVE only looks. An empty queue is the idle moment at which modalIdle shows the
        // dialog, and this has to come before GetMessage blocks.
        if (!PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE)) d.modalIdle();
        // The idle step may have ended the dialog. Without this second test GetMessage could wait
        // for a message that never comes.
        if (d.modalEnded()) break;
        const BOOL r = GetMessage(&m, nullptr, 0, 0);
        if (r == 0) {
            // WM_QUIT is posted again because this loop has consumed it and the loops outside it
            // on this thread must end as well.
            PostQuitMessage(static_cast<int>(m.wParam));
            return false;
        }
        if (r < 0) return false;
        DispatchMessage(&m);
    }
    return true;
}

}  // namespace

UiHost* currentHost() {
    return g_host.load();
}

void setHost(UiHost* host) {
    g_host.store(host);
}

// Adding 6 before dividing by 12 rounds to the nearest pixel: height 16 gives 118 / 12 = 9 wide
// and 230 / 12 = 19 high.
DialogBaseUnits headlessBaseUnits(const Font& font) {
    // The window mode's measures of the station's dialog family at 12 pixels, scaled.
    return {(font.pixelHeight * 7 + 6) / 12, (font.pixelHeight * 14 + 6) / 12};
}

Rect headlessScreen() {
    return {0, 0, 1280, 1024};
}

SHORT GetKeyState(int vk) {
    // The high bit means down, which makes the SHORT negative, so callers may test either the bit
    // or the sign. The toggle bit of Windows is not reported, and codes outside 0..255 read as up.
    return (vk >= 0 && vk < 256 && g_keys[size_t(vk)].load()) ? SHORT(0x8000u) : SHORT(0);
}

SHORT GetAsyncKeyState(int vk) {
    return GetKeyState(vk);
}

void detail::setKeyDown(int vk, bool down) {
    if (vk >= 0 && vk < 256) g_keys[size_t(vk)].store(down);
}

CWaitCursor::CWaitCursor() {
    // Wait cursors nest. Only the step from 0 to 1 switches the host's cursor on, and only the
    // step from 1 back to 0 switches it off.
    if (g_waitDepth.fetch_add(1) == 0)
        if (auto* h = currentHost()) h->setWaitCursor(true);
}

CWaitCursor::~CWaitCursor() {
    if (g_waitDepth.fetch_sub(1) == 1)
        if (auto* h = currentHost()) h->setWaitCursor(false);
}

int CWaitCursor::depth() {
    return g_waitDepth.load();
}

// --- Control. ---

Control::Control(Dialog& dialog, const ControlTemplate& tpl, const Rect& rect)
    : m_dialog(dialog),
      m_id(tpl.id),
      m_kind(tpl.kind),
      m_style(tpl.style),
      m_text(tpl.text),
      m_rect(rect),
      m_enabled(!(tpl.style & ctl::Disabled)),
      m_visible(!(tpl.style & ctl::Hidden)) {}

void Control::SetRange(int minimum, int maximum) {
    m_rangeMin = minimum;
    // A maximum below the minimum is raised to it, because std::clamp needs an ordered range. The
    // position is then pulled into the new range.
    m_rangeMax = std::max(minimum, maximum);
    m_pos = std::clamp(m_pos, m_rangeMin, m_rangeMax);
    changed();
}

void Control::SetTicFreq(int frequency) {
    m_tickFrequency = std::max(1, frequency);
    changed();
}

void Control::SetPos(int position) {
    const int p = std::clamp(position, m_rangeMin, m_rangeMax);
    // Setting the value already held does not disturb the view.
    if (p == m_pos) return;
    m_pos = p;
    changed();
}

void Control::SetBitmap(const std::filesystem::path& bitmap) {
    if (m_bitmap == bitmap) return;
    m_bitmap = bitmap;
    changed();
}

void Control::changed() {
    m_dialog.controlChanged(*this);
}

void Control::SetWindowText(std::string_view text) {
    if (m_text == text) return;
    m_text = std::string(text);
    changed();
}

bool Control::EnableWindow(bool enable) {
    const bool wasDisabled = !m_enabled;
    if (m_enabled != enable) {
        m_enabled = enable;
        changed();
    }
    return wasDisabled;
}

bool Control::ShowWindow(int command) {
    const bool was = m_visible;
    const bool show = command != SW_HIDE;
    if (show != m_visible) {
        m_visible = show;
        // A hidden control cannot keep the focus. -1 means that no control has it.
        if (!show && m_dialog.m_focusId == m_id) m_dialog.m_focusId = -1;
        changed();
    }
    return was;
}

void Control::SetCheck(int state) {
    if (m_check == state) return;
    m_check = state;
    changed();
}

void Control::SetFocus() {
    m_dialog.GotoDlgCtrl(m_id);
}

void Control::MoveWindow(const Rect& rect) {
    m_rect = rect;
    changed();
}

void Control::SetFont(const Font& font) {
    m_font = font;
    changed();
}

Font Control::GetFont() const {
    // Until SetFont gives the control a font of its own, it follows the dialog's template font.
    return m_font ? *m_font : m_dialog.templateFont();
}

void Control::SetSel(int start, int end) {
    const int length = static_cast<int>(m_text.size());
    m_selStart = std::clamp(start, 0, length);
    // A negative end selects up to the end of the text: (1, -1) on "abcd" selects 1..4. An end
    // before the start gives an empty selection at the start. Positions count bytes.
    m_selEnd = end < 0 ? length : std::clamp(end, m_selStart, length);
    changed();
}

int Control::AddString(std::string_view text) {
    m_items.emplace_back(text);
    changed();
    return GetCount() - 1;
}

void Control::ResetContent() {
    m_items.clear();
    m_curSel = -1;
    changed();
}

int Control::SetCurSel(int index) {
    if (index < -1 || index >= GetCount()) return -1;
    m_curSel = index;
    changed();
    return index;
}

std::string Control::GetLBText(int index) const {
    return index >= 0 && index < GetCount() ? m_items[size_t(index)] : std::string();
}

// --- ListCtrl. ---

void ListCtrl::touch() {
    // The revision grows before the view is told, so the view already finds the new number.
    ++m_revision;
    changed();
}

int ListCtrl::InsertColumn(int col, std::string_view heading, int format, int width) {
    const int at = std::clamp(col, 0, GetColumnCount());
    m_columns.insert(m_columns.begin() + at, Column{std::string(heading), format, width});
    // A row may hold fewer texts than there are columns, and GetItemText reads the missing ones as
    // empty. Only rows that reach past the new column must shift to keep their texts under the
    // right headings.
    for (auto& r : m_rows)
        if (int(r.texts.size()) > at) r.texts.insert(r.texts.begin() + at, std::string());
    // m_order lists column indices by place on screen, so indices from the new column on move up
    // by one first. Inserting column 0 into {1, 0} gives {2, 1}, then {0, 2, 1}.
    for (auto& o : m_order)
        if (o >= at) ++o;
    m_order.insert(m_order.begin() + std::min<int>(at, int(m_order.size())), at);
    touch();
    return at;
}

int ListCtrl::GetColumnWidth(int col) const {
    return col >= 0 && col < GetColumnCount() ? m_columns[size_t(col)].width : 0;
}

bool ListCtrl::SetColumnWidth(int col, int width) {
    if (col < 0 || col >= GetColumnCount()) return false;
    m_columns[size_t(col)].width = std::max(0, width);
    touch();
    return true;
}

bool ListCtrl::SetColumnOrderArray(const std::vector<int>& order) {
    // The order must name each column exactly once. With three columns {2, 0, 1} is taken, while
    // {0, 0, 1} is refused and the old order stays.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> expected(m_columns.size());
    std::iota(expected.begin(), expected.end(), 0);
    if (sorted != expected) return false;
    m_order = order;
    touch();
    return true;
}

DWORD ListCtrl::SetExtendedStyle(DWORD styles) {
    const DWORD old = m_exStyle;
    m_exStyle = styles;
    touch();
    return old;
}

int ListCtrl::InsertItem(int row, std::string_view text) {
    if (row < 0) return -1;
    // A row number past the end appends, and the return value tells where the row really went.
    const int at = std::min(row, GetItemCount());
    Row r;
    // A row has at least one text even before any column exists, so that the item's own text has a
    // place.
    r.texts.resize(std::max<size_t>(1, m_columns.size()));
    r.texts[0] = std::string(text);
    m_rows.insert(m_rows.begin() + at, std::move(r));
    touch();
    return at;
}

bool ListCtrl::SetItemText(int row, int col, std::string_view text) {
    if (!validRow(row) || col < 0 || col >= std::max(1, GetColumnCount())) return false;
    auto& texts = m_rows[size_t(row)].texts;
    // Rows inserted before a column was added can be too short, so they grow on demand.
    if (texts.size() <= size_t(col)) texts.resize(size_t(col) + 1);
    if (texts[size_t(col)] == text) return true;
    texts[size_t(col)] = std::string(text);
    touch();
    return true;
}

std::string ListCtrl::GetItemText(int row, int col) const {
    if (!validRow(row) || col < 0) return {};
    const auto& texts = m_rows[size_t(row)].texts;
    return size_t(col) < texts.size() ? texts[size_t(col)] : std::string();
}

bool ListCtrl::SetItemData(int row, DWORD_PTR data) {
    if (!validRow(row)) return false;
    m_rows[size_t(row)].data = data;
    return true;
}

DWORD_PTR ListCtrl::GetItemData(int row) const {
    return validRow(row) ? m_rows[size_t(row)].data : 0;
}

bool ListCtrl::DeleteItem(int row) {
    if (!validRow(row)) return false;
    m_rows.erase(m_rows.begin() + row);
    touch();
    return true;
}

bool ListCtrl::DeleteAllItems() {
    m_rows.clear();
    touch();
    return true;
}

void ListCtrl::selectOnly(int row) {
    for (int i = 0; i < GetItemCount(); ++i)
        if (i != row) m_rows[size_t(i)].state &= ~LVIS_SELECTED;
}

// Row -1 stands for all rows. The mask chooses which bits are replaced by those of state; the
// others keep their value.
bool ListCtrl::SetItemState(int row, UINT state, UINT mask) {
    if (row != -1 && !validRow(row)) return false;
    const bool single = style() & ctl::SingleSelection;
    const int first = row == -1 ? 0 : row;
    const int last = row == -1 ? GetItemCount() : row + 1;
    for (int i = first; i < last; ++i) {
        UINT& s = m_rows[size_t(i)].state;
        s = (s & ~mask) | (state & mask);
        // At most one row has the focus, so giving it to a row takes it from the others.
        if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
            for (int j = 0; j < GetItemCount(); ++j)
                if (j != i) m_rows[size_t(j)].state &= ~LVIS_FOCUSED;
        if (single && (mask & LVIS_SELECTED) && (state & LVIS_SELECTED)) {
            selectOnly(i);
            break;  // a single-selection list keeps the first row asked for
        }
    }
    touch();
    return true;
}

UINT ListCtrl::GetItemState(int row, UINT mask) const {
    return validRow(row) ? m_rows[size_t(row)].state & mask : 0;
}

int ListCtrl::GetSelectedCount() const {
    return static_cast<int>(GetSelectedRows().size());
}

std::vector<int> ListCtrl::GetSelectedRows() const {
    std::vector<int> out;
    for (int i = 0; i < GetItemCount(); ++i)
        if (m_rows[size_t(i)].state & LVIS_SELECTED) out.push_back(i);
    return out;
}

// Replaces the selection on the user's behalf. Rows that do not exist are skipped, and a
// single-selection list takes the first valid one. The revision grows, but unlike in touch the
// view is not called back.
void ListCtrl::userSelect(const std::vector<int>& rows) {
    if (style() & ctl::NoInput) return;
    for (auto& r : m_rows) r.state &= ~LVIS_SELECTED;
    for (int row : rows) {
        if (!validRow(row)) continue;
        m_rows[size_t(row)].state |= LVIS_SELECTED;
        if (style() & ctl::SingleSelection) break;
    }
    ++m_revision;
}

void ListCtrl::userSetColumnWidth(int col, int width) {
    if (col < 0 || col >= GetColumnCount()) return;
    m_columns[size_t(col)].width = std::max(0, width);
    ++m_revision;
}

void ListCtrl::userSetColumnOrder(const std::vector<int>& order) {
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // Once sorted, a valid order reads 0, 1, 2 and so on. Together with the length test below this
    // is the same rule as in SetColumnOrderArray, but a bad order is dropped silently.
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i] != int(i)) return;
    if (sorted.size() != m_columns.size()) return;
    m_order = order;
    ++m_revision;
}

// --- Dialog. ---

Dialog::Dialog(DialogTemplate tpl, Dialog* owner)
    : m_template(std::move(tpl)), m_owner(owner), m_caption(m_template.caption) {}

Dialog::~Dialog() {
    // The capture is a plain pointer, which would dangle if it outlived the dialog.
    if (t_capture == this) t_capture = nullptr;
    DestroyWindow();
}

Font Dialog::templateFont() const {
    return Font{m_template.fontFace, pointsToPixels(m_template.pointSize)};
}

LRESULT Dialog::wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // CreateWindowEx hands over the Dialog as its last argument. It is stored with the window
        // here so that later messages find their object; messages that arrive earlier fall through
        // to DefWindowProc.
        auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return TRUE;
    }
    auto* d = reinterpret_cast<Dialog*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (d == nullptr) return DefWindowProc(hwnd, message, wParam, lParam);
    if (message == WM_DESTROY) {
        d->OnDestroy();
        return 0;
    }
    if (message == WM_NCDESTROY) {
        // The link is cut before destroyed() runs, so that a later message for this handle cannot
        // reach the dialog.
        SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
        d->destroyed();
        return 0;
    }
    return d->WindowProc(message, wParam, lParam);
}

bool Dialog::createWindow() {
    if (m_hwnd) return true;
    if (!registerDialogClass(&Dialog::wndProc)) return false;
    UiHost* host = currentHost();
    const Font font = templateFont();
    m_baseUnits = host ? host->baseUnits(font) : headlessBaseUnits(font);
    // Controls survive the closing of the window, so their texts can still be read after DoModal.
    // They are discarded here, and pointers from an earlier run of the window become invalid.
    m_controls.clear();
    for (const auto& c : m_template.controls) {
        const Rect r = dialogUnitsToPixels(c.x, c.y, c.cx, c.cy, m_baseUnits);
        if (c.kind == ControlKind::ListView)
            m_controls.emplace_back(new ListCtrl(*this, c, r));
        else
            m_controls.emplace_back(new Control(*this, c, r));
    }
    // Text and state return to the template's values, so a dialog opened a second time starts
    // afresh. This happens before CreateWindowEx, which already delivers messages to this object.
    m_caption = m_template.caption;
    m_visible = false;
    m_minimized = false;
    m_enabled = !(m_template.style & dlg::Disabled);
    m_topMost = false;
    m_focusId = -1;
    const int w = dialogUnitsToPixelsX(m_template.cx, m_baseUnits);
    const int h = dialogUnitsToPixelsY(m_template.cy, m_baseUnits);
    m_rect = {0, 0, w, h};
    HWND parent = m_owner ? m_owner->GetSafeHwnd() : nullptr;
    m_hwnd = CreateWindowEx(0, kDialogClass, m_caption.c_str(), WS_POPUP, 0, 0, w, h, parent,
                            nullptr, nullptr, this);
    if (!m_hwnd) {
        logLine("dialog " + std::to_string(m_template.id) + " \"" + m_caption +
                "\": its window cannot be created");
        m_controls.clear();
        return false;
    }
    // Child dialogs stay at (0, 0) for their owner to place. The view is created last, once the
    // rectangle is final.
    if (!(m_template.style & dlg::Child)) CenterWindow();
    if (host) m_view = host->createView(*this);
    return true;
}

// Reached through WM_NCDESTROY, whoever destroyed the window. Once m_hwnd is null, timers,
// messages and user input are refused.
void Dialog::destroyed() {
    m_view.reset();
    m_hwnd = nullptr;
    m_visible = false;
    if (t_capture == this) t_capture = nullptr;
}

INT_PTR Dialog::DoModal() {
    // A dialog that already has a window cannot be run modally; -1 also reports a window that
    // could not be created.
    if (m_hwnd) return -1;
    m_modal = true;
    m_ended = false;
    m_idleSeen = false;
    m_result = -1;
    if (!createWindow()) {
        m_modal = false;
        return -1;
    }
    // The first visible and enabled control that can take input gets the focus. This is done
    // before OnInitDialog so that the dialog's own code can still move it.
    for (auto& c : m_controls)
        if (m_focusId < 0 && c->IsWindowVisible() && c->IsWindowEnabled() &&
            c->kind() != ControlKind::Static && c->kind() != ControlKind::GroupBox &&
            c->kind() != ControlKind::Frame)
            m_focusId = c->GetDlgCtrlID();
    OnInitDialog();
    bool quit = false;
    // OnInitDialog may already have called EndDialog. The loop is then skipped and the result it
    // set is returned.
    if (!m_ended) {
        UiHost* host = currentHost();
        quit = host ? !host->runModal(*this) : !runPlatformModal(*this);
    }
    // A loop broken off by WM_QUIT yields -1, whatever result was set.
    const INT_PTR result = quit ? -1 : m_result;
    DestroyWindow();
    m_modal = false;
    return result;
}

bool Dialog::Create() {
    if (m_hwnd) return true;
    m_modal = false;
    m_ended = false;
    if (!createWindow()) return false;
    OnInitDialog();
    // OnInitDialog may have destroyed the window or shown it itself, so both are tested again.
    if (m_hwnd && (m_template.style & dlg::Visible) && !m_visible) ShowWindow(SW_SHOW);
    return m_hwnd != nullptr;
}

// Takes effect once per modal run. The window appears when the queue first runs empty, so messages
// posted by OnInitDialog are handled before it is seen, and a dialog that hides itself later is
// not brought back.
void Dialog::modalIdle() {
    if (m_idleSeen) return;
    m_idleSeen = true;
    if (!m_ended && m_hwnd && !m_visible) ShowWindow(SW_SHOWNORMAL);
}

void Dialog::EndDialog(INT_PTR result) {
    m_result = result;
    // A modeless dialog is only hidden: its window and controls stay until DestroyWindow.
    if (!m_modal) {
        ShowWindow(SW_HIDE);
        return;
    }
    // This only marks the end. The window is still there when EndDialog returns, and DoModal
    // destroys it after the loop has stopped.
    m_ended = true;
    if (auto* h = currentHost()) h->exitModal(*this);
}

bool Dialog::DestroyWindow() {
    if (!m_hwnd) return false;
    // WM_NCDESTROY sets m_hwnd to null while the call below is still running, so the handle is
    // copied first.
    HWND h = m_hwnd;
    return ::DestroyWindow(h) != FALSE;
}

BOOL Dialog::OnInitDialog() {
    return TRUE;
}

void Dialog::OnOK() {
    // A modal dialog returns its result through DoModal, whereas a modeless one has no loop to end
    // and is destroyed at once.
    if (m_modal)
        EndDialog(IDOK);
    else
        DestroyWindow();
}

void Dialog::OnCancel() {
    if (m_modal)
        EndDialog(IDCANCEL);
    else
        DestroyWindow();
}

void Dialog::OnClose() {
    OnCancel();
}

void Dialog::OnCommand(int id, UINT) {
    if (id == IDOK) OnOK();
    if (id == IDCANCEL) OnCancel();
}

LRESULT Dialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            // The control id travels in the low 16 bits and the notification code in the high 16,
            // so only ids from 0 to 65535 arrive unchanged.
            OnCommand(static_cast<int>(LOWORD(wParam)), HIWORD(wParam));
            return 0;
        case WM_TIMER:
            OnTimer(static_cast<UINT_PTR>(wParam));
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_SIZE:
            OnSize(static_cast<UINT>(wParam), static_cast<int>(LOWORD(uintptr_t(lParam))),
                   static_cast<int>(HIWORD(uintptr_t(lParam))));
            return 0;
        default:
            return 0;
    }
}

Control* Dialog::GetDlgItem(int id) {
    // Id -1 is never found: on Windows it is shared by static controls, and m_focusId uses it for
    // no focus.
    for (auto& c : m_controls)
        if (c->GetDlgCtrlID() == id && id != -1) return c.get();
    return nullptr;
}

const Control* Dialog::GetDlgItem(int id) const {
    return const_cast<Dialog*>(this)->GetDlgItem(id);
}

ListCtrl* Dialog::GetListCtrl(int id) {
    // The result is null both for an unknown id and for a control that is not a list.
    return dynamic_cast<ListCtrl*>(GetDlgItem(id));
}

void Dialog::SetDlgItemText(int id, std::string_view text) {
    if (auto* c = GetDlgItem(id)) c->SetWindowText(text);
}

std::string Dialog::GetDlgItemText(int id) const {
    const Control* c = GetDlgItem(id);
    return c ? c->GetWindowText() : std::string();
}

void Dialog::CheckDlgButton(int id, int state) {
    if (auto* c = GetDlgItem(id)) c->SetCheck(state);
}

UINT Dialog::IsDlgButtonChecked(int id) const {
    const Control* c = GetDlgItem(id);
    return c ? static_cast<UINT>(c->GetCheck()) : 0;
}

void Dialog::GotoDlgCtrl(int id) {
    Control* c = GetDlgItem(id);
    if (!c || m_focusId == id) return;
    m_focusId = id;
    controlChanged(*c);
}

void Dialog::controlChanged(Control& c) {
    if (m_view) m_view->controlChanged(c);
}

void Dialog::windowChanged() {
    if (m_view) m_view->windowChanged();
}

void Dialog::SetWindowText(std::string_view caption) {
    m_caption = std::string(caption);
    if (m_hwnd) ::SetWindowText(m_hwnd, m_caption.c_str());
    windowChanged();
}

// Returns whether the dialog was visible before, not whether the call worked. Hiding, or a plain
// SW_SHOW, leaves the minimized state as it was.
bool Dialog::ShowWindow(int command) {
    const bool was = m_visible;
    if (!m_hwnd) return was;
    const bool wasMinimized = m_minimized;
    switch (command) {
        case SW_HIDE:
            m_visible = false;
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            m_visible = true;
            m_minimized = true;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            m_visible = true;
            m_minimized = false;
            break;
        default:
            m_visible = true;
            break;
    }
    windowChanged();
    // WM_SIZE is sent only when the minimized state changes, and it carries the full size of the
    // dialog in both directions.
    if (m_minimized != wasMinimized)
        WindowProc(WM_SIZE, m_minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
                   LPARAM(MAKEWPARAM(unsigned(m_rect.width()), unsigned(m_rect.height()))));
    return was;
}

bool Dialog::EnableWindow(bool enable) {
    const bool wasDisabled = !m_enabled;
    if (m_enabled != enable) {
        m_enabled = enable;
        windowChanged();
    }
    return wasDisabled;
}

bool Dialog::SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    if (!m_hwnd) return false;
    if (!(flags & SWP_NOZORDER)) {
        if (insertAfter == HWND_TOPMOST) m_topMost = true;
        if (insertAfter == HWND_NOTOPMOST) m_topMost = false;
        // Any call that does not exclude the z-order counts as a raise, with HWND_TOP and with the
        // two top-most values alike.
        ++m_raises;
    }
    Rect r = m_rect;
    // The move comes first, so the size is measured from the new corner: (10, 10, 110, 60) moved
    // to (50, 20) and sized 200 x 100 becomes (50, 20, 250, 120).
    if (!(flags & SWP_NOMOVE)) r = r.moved(x - r.left, y - r.top);
    if (!(flags & SWP_NOSIZE))
        r = {r.left, r.top, r.left + std::max(0, cx), r.top + std::max(0, cy)};
    m_rect = r;
    if (flags & SWP_SHOWWINDOW) m_visible = true;
    if (flags & SWP_HIDEWINDOW) m_visible = false;
    windowChanged();
    return true;
}

void Dialog::BringWindowToTop() {
    ++m_raises;
    windowChanged();
}

void Dialog::MoveWindow(const Rect& rect) {
    m_rect = rect;
    windowChanged();
}

Rect Dialog::screenRect() const {
    UiHost* host = currentHost();
    return host ? host->screenRect() : headlessScreen();
}

void Dialog::CenterWindow(const Dialog* over) {
    if (!over) over = m_owner;
    // An owner without a window has no useful place, so the screen is used instead. A 400 x 300
    // dialog on the 1280 x 1024 headless screen lands at (440, 362).
    const Rect area = over && over->exists() ? over->GetWindowRect() : screenRect();
    const int x = area.left + (area.width() - m_rect.width()) / 2;
    const int y = area.top + (area.height() - m_rect.height()) / 2;
    MoveWindow(m_rect.moved(x - m_rect.left, y - m_rect.top));
}

// Moves the dialog only right or down, as far as needed: a corner at (-30, 10) goes to (0, 10).
// Parts beyond the right or bottom edge are left there.
void Dialog::KeepTopLeftOnScreen() {
    const Rect screen = screenRect();
    const int dx = std::max(0, screen.left - m_rect.left);
    const int dy = std::max(0, screen.top - m_rect.top);
    if (dx || dy) MoveWindow(m_rect.moved(dx, dy));
}

void Dialog::Invalidate() {
    if (m_view) m_view->invalidate();
}

void Dialog::UpdateWindow() {
    if (m_view) m_view->paintNow();
}

UINT_PTR Dialog::SetTimer(UINT_PTR id, UINT ms) {
    // Timers belong to the window, so without one the result is 0, which AnimateCtrl::Play takes
    // as failure.
    return m_hwnd ? ::SetTimer(m_hwnd, id, ms, nullptr) : 0;
}

BOOL Dialog::KillTimer(UINT_PTR id) {
    return m_hwnd ? ::KillTimer(m_hwnd, id) : FALSE;
}

BOOL Dialog::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hwnd ? ::PostMessage(m_hwnd, message, wParam, lParam) : FALSE;
}

LRESULT Dialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hwnd ? ::SendMessage(m_hwnd, message, wParam, lParam) : 0;
}

void Dialog::SetCapture() {
    t_capture = this;
}

void Dialog::ReleaseCapture() {
    t_capture = nullptr;
}

Dialog* Dialog::GetCapture() {
    return t_capture;
}

// Decides whether the user could reach the control at this moment. The dialog must be open,
// visible, enabled and not minimized, no other dialog of the thread may hold the capture, and the
// control itself must be enabled and visible.
Control* Dialog::interactive(int id) {
    if (!m_hwnd || !m_visible || !m_enabled || m_minimized) return nullptr;
    if (t_capture && t_capture != this) return nullptr;
    Control* c = GetDlgItem(id);
    if (!c || !c->IsWindowEnabled() || !c->IsWindowVisible()) return nullptr;
    return c;
}

bool Dialog::clickButton(int id) {
    Control* c = interactive(id);
    if (!c || (c->kind() != ControlKind::PushButton && c->kind() != ControlKind::CheckBox &&
               c->kind() != ControlKind::RadioButton))
        return false;
    // The check state changes before WM_COMMAND is sent, so the handler reads the new state.
    if (c->kind() == ControlKind::CheckBox)
        c->SetCheck(c->GetCheck() == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
    if (c->kind() == ControlKind::RadioButton) {
        // All radio buttons of a dialog form a single group here.
        for (auto& other : m_controls)
            if (other->kind() == ControlKind::RadioButton && other.get() != c)
                other->SetCheck(BST_UNCHECKED);
        c->SetCheck(BST_CHECKED);
    }
    m_focusId = id;
    // The handler may close the dialog or rebuild its controls, so c is not used after this call.
    SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0);
    return true;
}

bool Dialog::pressKey(int vk, bool ctrl, bool shift) {
    if (!m_hwnd) return false;
    // While another dialog of this thread holds the capture, keys go to that dialog.
    if (t_capture && t_capture != this) return t_capture->pressKey(vk, ctrl, shift);
    // The keys count as down while the handlers run, so GetKeyState answers correctly inside them.
    // They are released again below, whatever the handlers did.
    detail::setKeyDown(vk, true);
    if (ctrl) detail::setKeyDown(VK_CONTROL, true);
    if (shift) detail::setKeyDown(VK_SHIFT, true);
    MSG m{m_hwnd, WM_KEYDOWN, WPARAM(vk), 0, GetTickCount(), {0, 0}};
    // The dialog's own key handling comes first. Only then do Enter and Escape turn into IDOK and
    // IDCANCEL, and other keys go to a focused list. A key passed to the list is still returned as
    // not handled.
    bool handled = PreTranslateMessage(m) != FALSE;
    if (!handled && m_enabled) {
        if (vk == VK_RETURN || vk == VK_ESCAPE) {
            const int id = vk == VK_RETURN ? IDOK : IDCANCEL;
            SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), BN_CLICKED), 0);
            handled = true;
        } else if (Control* c = GetDlgItem(m_focusId);
                   c && c->kind() == ControlKind::ListView && !(c->style() & ctl::NoInput)) {
            OnNotify(m_focusId, LVN_KEYDOWN, vk);
        }
    }
    detail::setKeyDown(vk, false);
    if (ctrl) detail::setKeyDown(VK_CONTROL, false);
    if (shift) detail::setKeyDown(VK_SHIFT, false);
    return handled;
}

// Moves the focus as a user would, with the notifications that GotoDlgCtrl does not send: an edit
// field being left reports EN_KILLFOCUS, and a list being entered reports NM_SETFOCUS.
void Dialog::userFocus(int id) {
    Control* c = GetDlgItem(id);
    if (!c || m_focusId == id) return;
    // m_focusId already names the new control when the handler for the old one runs.
    const int left = m_focusId;
    m_focusId = id;
    if (Control* was = GetDlgItem(left); was && was->kind() == ControlKind::Edit)
        SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(left), EN_KILLFOCUS), 0);
    if (c->kind() == ControlKind::ListView) OnNotify(id, NM_SETFOCUS, 0);
}

void Dialog::userClickList(int id) {
    Control* c = interactive(id);
    if (!c || c->kind() != ControlKind::ListView || (c->style() & ctl::NoInput)) return;
    // The focus moves first, so NM_SETFOCUS reaches the dialog before NM_CLICK, and a click on a
    // list that already has the focus sends only the latter.
    userFocus(id);
    OnNotify(id, NM_CLICK, 0);
}

bool Dialog::userSelectItem(int id, int index) {
    Control* c = interactive(id);
    if (!c || (c->kind() != ControlKind::ComboBox && c->kind() != ControlKind::TabControl &&
               c->kind() != ControlKind::ListBox))
        return false;
    if (index < 0 || index >= c->GetCount()) return false;
    c->userSetCurSel(index);
    // Tabs report through OnNotify and the other kinds through WM_COMMAND. SetCurSel, called by
    // the program, sends neither.
    if (c->kind() == ControlKind::TabControl)
        OnNotify(id, TCN_SELCHANGE, 0);
    else
        SendMessage(WM_COMMAND, MAKEWPARAM(unsigned(id), CBN_SELCHANGE), 0);
    return true;
}

bool Dialog::userScroll(int id, int position) {
    Control* c = interactive(id);
    if (!c || c->kind() != ControlKind::Slider) return false;
    c->SetPos(position);
    // The handler gets the position after SetPos has clamped it: with a range of 0 to 100, a
    // request for 130 arrives as 100.
    OnHScroll(id, c->GetPos());
    return true;
}

void Dialog::DragAcceptFiles(bool accept) {
    if (m_acceptFiles == accept) return;
    m_acceptFiles = accept;
    windowChanged();
}

bool Dialog::userDropFiles(const std::vector<std::string>& files) {
    // Files are taken only after DragAcceptFiles(true), and OnDropFiles can rely on at least one
    // name.
    if (!m_hwnd || !m_acceptFiles || !m_enabled || files.empty()) return false;
    OnDropFiles(files);
    return true;
}

void Dialog::userMinimize(bool minimized) {
    if (minimized == m_minimized) return;
    // Going through ShowWindow lets the dialog receive the same WM_SIZE as when its own code
    // minimizes it.
    ShowWindow(minimized ? SW_MINIMIZE : SW_RESTORE);
}

void Dialog::userClose() {
    // WM_CLOSE leads through OnClose to OnCancel, so closing the window counts as cancelling
    // unless a dialog handles it otherwise.
    if (m_hwnd) SendMessage(WM_CLOSE);
}

}  // namespace qel::ui
