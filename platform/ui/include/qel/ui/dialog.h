// Dialogs: a toolkit-free model of a dialog window and its controls, with a thin view on top.
//
// A Dialog is built from a DialogTemplate. All its state (caption, visibility, minimised, enabled,
// top-most, place; each control's text, enabled, visible, check, font, items, rows) lives in the
// Dialog and its Control objects, and every call below reads and changes that state directly, on
// the dialog's thread. When the program runs with a toolkit (an Application in window mode
// exists, see application.h), each created dialog gets a view that shows this state and turns the
// user's clicks, keys, resizes and selections back into calls on the model; without one (headless
// mode, and the toolkit-free tests) the same code runs with no window at all.
//
// The platform window. A created dialog owns a top-level window of the messages layer
// (GetSafeHwnd), so that posted messages, window timers and broadcasts of other station
// processes reach it like any window; they run in WindowProc on the dialog's thread. A dialog
// is used only on the thread that created it.
//
// Lifetime. Create() makes a modeless dialog: the window, then OnInitDialog, then it is shown
// when the template says dlg::Visible (or the code shows it). DoModal() makes a modal dialog: the
// window, OnInitDialog, then a message loop until EndDialog; the dialog is shown when the loop
// first finds its queue empty unless it is visible by then, so a dialog that posts WM_CLOSE from
// OnInitDialog closes without ever being shown. DestroyWindow() runs OnDestroy and releases the
// window; the Dialog object itself stays and can be created again. The destructor destroys a
// window that is still there, but by then only Dialog's own handlers run: destroy the window
// first where an OnDestroy override must run.
//
// Enable rules are the caller's: a disabled control or a disabled dialog takes no user input (the
// view greys it and clickButton refuses), but every call of the code still works on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/ui/dialog_template.h"
#include "qel/ui/types.h"

namespace qel::ui {

class Dialog;
class DialogView;
class PaintContext;

// One control of a dialog, addressed by its template id.
class Control {
  public:
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    int GetDlgCtrlID() const { return m_id; }
    ControlKind kind() const { return m_kind; }
    uint32_t style() const { return m_style; }
    Dialog& dialog() const { return m_dialog; }

    void SetWindowText(std::string_view text);
    std::string GetWindowText() const { return m_text; }

    // Returns whether the control was disabled before, as on Windows.
    bool EnableWindow(bool enable);
    bool IsWindowEnabled() const { return m_enabled; }

    // SW_HIDE hides, every other command shows. Returns whether it was visible before.
    bool ShowWindow(int command);
    // The control's own visibility (a control of a hidden dialog still reads visible).
    bool IsWindowVisible() const { return m_visible; }

    // Check boxes: BST_UNCHECKED or BST_CHECKED.
    void SetCheck(int state);
    int GetCheck() const { return m_check; }

    // Gives the control the keyboard focus (the dialog's focus control).
    void SetFocus();

    // Place in pixels, in the dialog's client coordinates.
    Rect GetRect() const { return m_rect; }
    void MoveWindow(const Rect& rect);

    // A font of the control's own; without one it uses the dialog's template font.
    void SetFont(const Font& font);
    Font GetFont() const;

    // --- Edit fields: the selected characters [start, end); end -1 means to the end. ---
    void SetSel(int start, int end);
    int selStart() const { return m_selStart; }
    int selEnd() const { return m_selEnd; }

    // --- Combo boxes (drop-down lists) and tab controls (the items are the tabs). ---
    int AddString(std::string_view text);  // index of the new item
    void ResetContent();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    int SetCurSel(int index);  // -1 clears; returns the index, or -1 when out of range
    int GetCurSel() const { return m_curSel; }
    std::string GetLBText(int index) const;

    // --- Sliders: a position in [min, max] (SetPos clamps), a tick every tickFrequency values. ---
    void SetRange(int minimum, int maximum);
    void SetTicFreq(int frequency);
    void SetPos(int position);
    int GetPos() const { return m_pos; }
    int GetRangeMin() const { return m_rangeMin; }
    int GetRangeMax() const { return m_rangeMax; }
    int GetTicFreq() const { return m_tickFrequency; }

    // --- Buttons and radio buttons: a bitmap face (a 24-bit BMP file; empty: the text). ---
    void SetBitmap(const std::filesystem::path& bitmap);
    const std::filesystem::path& GetBitmap() const { return m_bitmap; }

    // --- For the view: changes made by the user, which do not notify the view back. ---
    void userSetText(std::string_view text) { m_text = std::string(text); }
    void userSetCheck(int state) { m_check = state; }
    void userSetCurSel(int index) { m_curSel = index; }
    const std::vector<std::string>& items() const { return m_items; }

  protected:
    friend class Dialog;
    Control(Dialog& dialog, const ControlTemplate& tpl, const Rect& rect);
    void changed();

  private:
    Dialog& m_dialog;
    int m_id;
    ControlKind m_kind;
    uint32_t m_style;
    std::string m_text;
    Rect m_rect;
    bool m_enabled;
    bool m_visible;
    int m_check = BST_UNCHECKED;
    std::optional<Font> m_font;
    std::vector<std::string> m_items;
    int m_curSel = -1;
    int m_selStart = 0;
    int m_selEnd = 0;
    int m_rangeMin = 0;
    int m_rangeMax = 100;
    int m_tickFrequency = 1;
    int m_pos = 0;
    std::filesystem::path m_bitmap;
};

// List-view extended styles, item states and notifications.
constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
constexpr DWORD LVS_EX_HEADERDRAGDROP = 0x00000010;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;
constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;
constexpr int LVCFMT_LEFT = 0;
constexpr int LVCFMT_RIGHT = 1;
constexpr int LVCFMT_CENTER = 2;
constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT NM_SETFOCUS = static_cast<UINT>(-7);
constexpr UINT LVN_KEYDOWN = static_cast<UINT>(-155);
// A tab control's selection changed (OnNotify).
constexpr UINT TCN_SELCHANGE = static_cast<UINT>(-551);
// A combo box's selection changed (the notification code of WM_COMMAND).
constexpr UINT CBN_SELCHANGE = 1;

// A report-style list view: columns with headings and widths, rows of texts with item data and
// a state (selected, focused) each.
class ListCtrl : public Control {
  public:
    struct Column {
        std::string heading;
        int format = LVCFMT_LEFT;
        int width = 0;
    };

    // Inserts a column at index col (appended when col is past the end); returns its index.
    int InsertColumn(int col, std::string_view heading, int format = LVCFMT_LEFT, int width = 60);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    const Column& column(int col) const { return m_columns.at(static_cast<size_t>(col)); }
    int GetColumnWidth(int col) const;  // 0 for a missing column
    bool SetColumnWidth(int col, int width);
    // The display order of the columns (header drag-and-drop changes it): order[i] is the
    // column shown at position i.
    std::vector<int> GetColumnOrderArray() const { return m_order; }
    bool SetColumnOrderArray(const std::vector<int>& order);  // false unless a permutation

    DWORD SetExtendedStyle(DWORD styles);  // returns the previous styles
    DWORD GetExtendedStyle() const { return m_exStyle; }

    // Inserts a row at index row with the first column's text (appended when row is at or past
    // the end, -1 for a negative row); returns its index.
    int InsertItem(int row, std::string_view text);
    bool SetItemText(int row, int col, std::string_view text);  // false for a bad row or column
    std::string GetItemText(int row, int col) const;            // "" for a bad row or column
    bool SetItemData(int row, DWORD_PTR data);
    DWORD_PTR GetItemData(int row) const;  // 0 for a bad row
    bool DeleteItem(int row);
    bool DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(m_rows.size()); }

    // Sets the bits of mask in the state of row (-1: every row) to those of state. Selecting a
    // row of a single-selection list clears the selection of the others; the focus bit is held
    // by at most one row.
    bool SetItemState(int row, UINT state, UINT mask);
    UINT GetItemState(int row, UINT mask) const;
    int GetSelectedCount() const;
    std::vector<int> GetSelectedRows() const;  // in row order

    // For the view: the user selected these rows (the rules above apply), or resized or moved
    // columns. No notification goes back to the view.
    void userSelect(const std::vector<int>& rows);
    void userSetColumnWidth(int col, int width);
    void userSetColumnOrder(const std::vector<int>& order);

    // A counter bumped by every change of rows or columns, so that a view can skip syncs.
    uint64_t revision() const { return m_revision; }
    struct Row {
        std::vector<std::string> texts;
        DWORD_PTR data = 0;
        UINT state = 0;
    };
    const std::vector<Row>& rows() const { return m_rows; }

  private:
    friend class Dialog;
    using Control::Control;
    void touch();
    void selectOnly(int row);
    bool validRow(int row) const { return row >= 0 && row < GetItemCount(); }

    std::vector<Column> m_columns;
    std::vector<int> m_order;
    std::vector<Row> m_rows;
    DWORD m_exStyle = 0;
    uint64_t m_revision = 0;
};

class Dialog {
  public:
    // owner: the dialog that owns this one (centred over it, kept above it), or null.
    explicit Dialog(DialogTemplate tpl, Dialog* owner = nullptr);
    virtual ~Dialog();
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // --- Lifetime (see the top of this file). ---
    // Runs the dialog modally; returns the EndDialog result, -1 when the window cannot be made
    // or when the thread's WM_QUIT ended the loop (WM_QUIT is then posted again).
    INT_PTR DoModal();
    // Creates the dialog modelessly; false when the window cannot be made.
    bool Create();
    // Ends the modal loop with result (the window goes when DoModal returns). For a modeless
    // dialog it hides the window.
    void EndDialog(INT_PTR result);
    bool DestroyWindow();
    bool exists() const { return m_hwnd != nullptr; }
    bool isModal() const { return m_modal; }
    HWND GetSafeHwnd() const { return m_hwnd; }
    Dialog* owner() const { return m_owner; }
    const DialogTemplate& dialogTemplate() const { return m_template; }

    // --- Controls by id. ---
    // The control with this id, or null when the template has none (callers test for it).
    Control* GetDlgItem(int id);
    const Control* GetDlgItem(int id) const;
    // The list view (or combo box) with this id, or null when there is none of that kind.
    ListCtrl* GetListCtrl(int id);
    void SetDlgItemText(int id, std::string_view text);  // nothing when the id is missing
    std::string GetDlgItemText(int id) const;            // "" when the id is missing
    void CheckDlgButton(int id, int state);
    UINT IsDlgButtonChecked(int id) const;
    void GotoDlgCtrl(int id);
    int focusId() const { return m_focusId; }  // -1 when no control has the focus
    const std::vector<std::unique_ptr<Control>>& controls() const { return m_controls; }

    // --- The window. ---
    void SetWindowText(std::string_view caption);
    std::string GetWindowText() const { return m_caption; }
    // SW_HIDE, SW_SHOW, SW_SHOWNORMAL / SW_RESTORE (shown, not minimised), SW_MINIMIZE /
    // SW_SHOWMINIMIZED. Minimising and restoring run OnSize. Returns whether it was visible.
    bool ShowWindow(int command);
    bool IsWindowVisible() const { return m_visible; }
    bool IsIconic() const { return m_minimized; }
    bool EnableWindow(bool enable);  // returns whether it was disabled before
    bool IsWindowEnabled() const { return m_enabled; }
    // insertAfter HWND_TOPMOST / HWND_NOTOPMOST set or clear top-most, HWND_TOP brings the
    // window to the top; SWP_NOMOVE, SWP_NOSIZE, SWP_NOZORDER, SWP_SHOWWINDOW, SWP_HIDEWINDOW.
    bool SetWindowPos(HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
    bool IsTopMost() const { return m_topMost; }
    void BringWindowToTop();
    void SetForegroundWindow() { BringWindowToTop(); }
    // How often the window was brought to the top (tests see the Z-order requests by it).
    int raiseCount() const { return m_raises; }
    // Place in screen pixels; the client area has the same size (the frame is the desktop's).
    Rect GetWindowRect() const { return m_rect; }
    Rect GetClientRect() const { return {0, 0, m_rect.width(), m_rect.height()}; }
    void MoveWindow(const Rect& rect);
    // Centres over the given dialog, else the owner, else the screen.
    void CenterWindow(const Dialog* over = nullptr);
    // Moves the window right and down so that neither its left nor its top edge lies before
    // the screen's origin (size and Z order kept).
    void KeepTopLeftOnScreen();
    // The screen the dialog is on, in pixels.
    Rect screenRect() const;
    // The dialog base units of the template font.
    DialogBaseUnits baseUnits() const { return m_baseUnits; }
    Font templateFont() const;

    // The icon file (PNG) of the window, drawn when minimised and used by its tray icon.
    void SetIcon(const std::filesystem::path& icon) { m_icon = icon; }
    const std::filesystem::path& GetIcon() const { return m_icon; }

    // Repaint: Invalidate asks for OnPaint soon, UpdateWindow runs it now when a view exists.
    void Invalidate();
    void UpdateWindow();

    // Timers and messages to this dialog's window (see messages.h).
    UINT_PTR SetTimer(UINT_PTR id, UINT ms);
    BOOL KillTimer(UINT_PTR id);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Mouse capture: while a dialog holds it, mouse input to every other dialog is dropped.
    void SetCapture();
    static void ReleaseCapture();
    static Dialog* GetCapture();

    // --- The user, for the views and for tests that act as the operator. ---
    // A click on a button: runs WM_COMMAND (id, BN_CLICKED) when the dialog and the control are
    // enabled and visible and no other dialog holds the capture; check boxes toggle first, a
    // radio button is checked and the dialog's other radios cleared first.
    // Returns whether the click was taken.
    bool clickButton(int id);
    // A key press with the focus in this dialog: the key's state is down while PreTranslateMessage
    // and the key handling run. Returns true when the key was handled here (the toolkit must not
    // handle it again). Enter runs IDOK and Escape IDCANCEL unless PreTranslateMessage took them;
    // other keys go to the focused list view as LVN_KEYDOWN.
    bool pressKey(int vk, bool ctrl = false, bool shift = false);
    // The user moved the keyboard focus to a control (NM_SETFOCUS to list views; the edit that
    // had the focus gets EN_KILLFOCUS first).
    void userFocus(int id);
    // The user clicked into a list view (NM_CLICK, after the selection changed).
    void userClickList(int id);
    // The user chose item index of a combo box or a list box (WM_COMMAND with CBN_SELCHANGE,
    // which is LBN_SELCHANGE) or a tab of a tab control (OnNotify with TCN_SELCHANGE), when both
    // are enabled and visible. Returns whether the choice was taken.
    bool userSelectItem(int id, int index);
    // The user moved a slider (enabled and visible) to position (clamped into its range): the
    // position is set, then OnHScroll runs. Returns whether the move was taken.
    bool userScroll(int id, int position);
    // The user dropped files on the dialog: OnDropFiles runs when the dialog accepts drops
    // (DragAcceptFiles) and is enabled. Returns whether the drop was taken.
    bool userDropFiles(const std::vector<std::string>& files);
    // Whether dropped files are taken (default no).
    void DragAcceptFiles(bool accept);
    bool acceptsFiles() const { return m_acceptFiles; }
    // The user minimised or restored the window, or asked to close it (WM_CLOSE is sent).
    void userMinimize(bool minimized);
    void userClose();
    // The view paints: OnPaint with this surface.
    void paint(PaintContext& surface) { OnPaint(surface); }

    // The view attached by the toolkit (null headless).
    DialogView* view() const { return m_view.get(); }
    // Called by the modal loops when the queue is empty for the first time.
    void modalIdle();
    bool modalEnded() const { return m_ended; }
    INT_PTR modalResult() const { return m_result; }

  protected:
    // The handlers. Defaults: OnInitDialog returns TRUE; OnOK ends a modal dialog with IDOK and
    // destroys a modeless one, OnCancel the same with IDCANCEL; OnClose runs OnCancel; the rest do
    // nothing.
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnClose();
    virtual void OnDestroy() {}
    // A button (or a WM_COMMAND posted by anyone). The default runs OnOK for IDOK and OnCancel
    // for IDCANCEL.
    virtual void OnCommand(int id, UINT code);
    virtual void OnTimer(UINT_PTR /*id*/) {}
    virtual void OnSize(UINT /*type*/, int /*cx*/, int /*cy*/) {}
    // A notification of a list view (NM_CLICK, NM_SETFOCUS, LVN_KEYDOWN with the key in vk) or
    // of a tab control (TCN_SELCHANGE).
    virtual void OnNotify(int /*id*/, UINT /*code*/, int /*vk*/) {}
    virtual void OnPaint(PaintContext& /*surface*/) {}
    // A slider was moved by the user (its new position is already set).
    virtual void OnHScroll(int /*id*/, int /*position*/) {}
    // Files were dropped on the dialog, in the drop's order.
    virtual void OnDropFiles(const std::vector<std::string>& /*files*/) {}
    // Sees every key press of the dialog before it is handled; TRUE swallows it.
    virtual BOOL PreTranslateMessage(MSG& /*msg*/) { return FALSE; }
    // Every message to the dialog's window. The default routes WM_COMMAND, WM_TIMER, WM_CLOSE
    // and WM_SIZE to the handlers above and answers 0 to everything else; an override handles its
    // registered messages and passes the rest on to Dialog::WindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  private:
    static LRESULT wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool createWindow();
    void destroyed();
    void windowChanged();
    friend class Control;
    friend class ListCtrl;
    void controlChanged(Control& c);
    Control* interactive(int id);

    DialogTemplate m_template;
    Dialog* m_owner;
    HWND m_hwnd = nullptr;
    std::unique_ptr<DialogView> m_view;
    std::vector<std::unique_ptr<Control>> m_controls;
    DialogBaseUnits m_baseUnits;
    std::string m_caption;
    std::filesystem::path m_icon;
    Rect m_rect;
    bool m_visible = false;
    bool m_minimized = false;
    bool m_enabled = true;
    bool m_topMost = false;
    int m_raises = 0;
    int m_focusId = -1;
    bool m_modal = false;
    bool m_ended = false;
    bool m_idleSeen = false;
    bool m_acceptFiles = false;
    INT_PTR m_result = 0;
};

// The state of a key as the dialogs saw it: bit 0x8000 set while it is down (during the handling
// of its press, see Dialog::pressKey, and while the toolkit reports it held).
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);

namespace detail {
void setKeyDown(int vk, bool down);
}

// Shows the wait cursor while it lives (nesting counts).
class CWaitCursor {
  public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    static int depth();  // how many live now (tests)
};

}  // namespace qel::ui
