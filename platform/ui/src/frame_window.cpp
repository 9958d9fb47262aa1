/*
 * Implements a dialog with a menu bar, a status bar and an optional progress pane, plus the
 * progress position logic. Menus and panes are plain data that OnPaint draws around the client
 * area, while user input enters through the user* methods, which do nothing while the window is
 * disabled. The drawing and menuAt both rely on titleWidth, so the painted titles and their hit
 * areas agree just as long as both keep the same start and widths.
 */
#include "qel/ui/frame_window.h"

#include <algorithm>

#include "qel/ui/paint.h"

namespace qel::ui {

// Clamps to the range even when it is reversed: with lower 100 and upper 0, a position of 150
// becomes 100. Returns the previous position.
int ProgressCtrl::SetPos(int pos) {
    const int old = m_pos;
    m_pos = std::clamp(pos, std::min(m_lower, m_upper), std::max(m_lower, m_upper));
    return old;
}

int ProgressCtrl::StepIt() {
    const int old = m_pos;
    ++m_steps;
    m_pos += m_step;
    // Going past the top carries the excess over: in 0 to 100 with step 30, 90 becomes 120 and
    // then 20. Landing exactly on m_upper does not wrap.
    if (m_pos > m_upper) m_pos = m_lower + (m_pos - m_upper);
    return old;
}

FrameWindow::FrameWindow(DialogTemplate tpl, std::vector<Menu> menus, std::vector<int> statusPanes,
                         int progressPane)
    : Dialog(std::move(tpl)), m_menus(std::move(menus)), m_progressPane(progressPane) {
    // Pane 0 is the one that takes the leftover width, so statusPanes[0] becomes pane 1, and
    // progressPane counts in the same way.
    m_panes.push_back({});
    for (int w : statusPanes) m_panes.push_back({"", w});
}

// Id 0 never matches, so items without a command cannot be changed or triggered. The pointer
// refers into m_menus.
MenuItem* FrameWindow::menuItem(int id) {
    for (auto& m : m_menus)
        for (auto& i : m.items)
            if (i.id == id && id != 0) return &i;
    return nullptr;
}

void FrameWindow::EnableMenuItem(int id, bool enable) {
    if (auto* i = menuItem(id)) i->enabled = enable;
}

void FrameWindow::CheckMenuItem(int id, bool check) {
    if (auto* i = menuItem(id)) i->checked = check;
}

void FrameWindow::updateMenus() {
    for (auto& m : m_menus)
        for (auto& i : m.items)
            if (i.id != 0) OnUpdateCommand(i);
}

namespace {
std::string withoutMnemonics(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '&') out += c;
    return out;
}
int titleWidth(const std::string& title) {
    return static_cast<int>(withoutMnemonics(title).size()) * 7 + 16;
}
}  // namespace

// Hit areas start 4 pixels left of the text and touch each other. "&File" is 4 * 7 + 16 = 44 wide,
// so as first title it covers x from 4 to 47 and the next starts at 48.
int FrameWindow::menuAt(int x, int* left) const {
    int at = 8;
    for (size_t m = 0; m < m_menus.size(); ++m) {
        const int w = titleWidth(m_menus[m].title);
        if (x >= at - 4 && x < at + w - 4) {
            if (left) *left = at - 4;
            return static_cast<int>(m);
        }
        at += w;
    }
    return -1;
}

bool FrameWindow::userMenuCommand(int id) {
    MenuItem* item = menuItem(id);
    if (!item || !IsWindowEnabled()) return false;
    // Refreshes the item first, so the enabled test uses the current state and not the one from
    // the last updateMenus.
    OnUpdateCommand(*item);
    if (!item->enabled) return false;
    SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), 0), 0);
    return true;
}

void FrameWindow::SetPaneText(int pane, std::string_view text) {
    if (pane < 0 || pane >= paneCount()) return;
    m_panes[static_cast<size_t>(pane)].text = std::string(text);
    Invalidate();
}

std::string FrameWindow::GetPaneText(int pane) const {
    if (pane < 0 || pane >= paneCount()) return {};
    return m_panes[static_cast<size_t>(pane)].text;
}

void FrameWindow::ShowStatusBar(bool show) {
    m_statusBar = show;
    Invalidate();
}

void FrameWindow::SetLayeredWindowAttributes(int alpha) {
    m_alpha = std::clamp(alpha, 0, 255);
    Invalidate();
}

void FrameWindow::userMouseMove(int x, int y) {
    if (IsWindowEnabled()) OnMouseMove(x, y);
}

void FrameWindow::userLButtonDown(int x, int y) {
    if (IsWindowEnabled()) OnLButtonDown(x, y);
}

void FrameWindow::OnPaint(PaintContext& s) {
    const Rect all = GetClientRect();
    const Color bar{240, 240, 240}, line{160, 160, 160}, ink{0, 0, 0};
    const Font font{"MS Shell Dlg", 12};
    s.clipTo(nullptr);
    s.drawRectangle({0, 0, all.right, kMenuBarHeight}, line, bar);
    int x = 8;
    for (const auto& m : m_menus) {
        s.drawText(x, 4, withoutMnemonics(m.title), font, ink);
        x += titleWidth(m.title);
    }
    OnPaintClient(s);
    // OnPaintClient may have set a clip of its own, which would cut off the status bar.
    s.clipTo(nullptr);
    if (!m_statusBar) return;
    const int top = all.bottom - kStatusBarHeight;
    s.drawRectangle({0, top, all.right, all.bottom}, line, bar);
    int right = all.right;
    std::vector<Rect> places(m_panes.size());
    // Fixed panes are laid out from the right edge inwards: at a width of 800 with panes of 100
    // and 60, pane 2 starts at 740, pane 1 at 640, and pane 0 gets 2 to 638.
    for (size_t p = m_panes.size(); p-- > 1;) {
        places[p] = {right - m_panes[p].width, top + 2, right - 2, all.bottom - 2};
        right -= m_panes[p].width;
    }
    places[0] = {2, top + 2, right - 2, all.bottom - 2};
    for (size_t p = 0; p < m_panes.size(); ++p) {
        s.drawRectangle(places[p], line, bar);
        // An empty range is skipped, which also prevents a division by zero below.
        if (static_cast<int>(p) == m_progressPane && m_progress.upper() > m_progress.lower()) {
            Rect done = places[p];
            // Multiplies before dividing to keep the integer fraction: a 200 pixel pane at 10 of
            // 50 fills 40.
            done.right = done.left + (done.width() * (m_progress.GetPos() - m_progress.lower())) /
                                         (m_progress.upper() - m_progress.lower());
            if (!done.empty()) s.drawRectangle(done, {0, 120, 215}, {0, 120, 215});
        }
        s.drawText(places[p].left + 4, places[p].top + 3, m_panes[p].text, font, ink);
    }
}

}  // namespace qel::ui
