// The frame window of a single-document program: a top-level window with a menu bar, a client
// area that the program draws, and a status bar whose panes hold texts and, in one pane, a
// progress control.
//
// FrameWindow is a Dialog (its window, timers, messages and paint come from there) whose template
// gives the client size; the menu bar lies above the client area and the status bar below it, so
// the window is clientHeight + kMenuBarHeight + kStatusBarHeight high. OnPaint draws both bars and
// then OnPaintClient with client coordinates shifted down by kMenuBarHeight (clientTop()).
//
// Menus. Each command has an id and a text; a command runs (WM_COMMAND with its id, as a menu
// choice) only while enabled. Before a command runs or a menu opens, OnUpdateCommand may change
// each item's enabled and checked state (the framework's update handlers).
//
// Mouse. userMouseMove and userLButtonDown take client coordinates (as the program's view sees
// them); the toolkit and tests call them. Pointer shapes are a state the view shows (cursor()).
//
// Opacity. SetLayeredWindowAttributes sets the window's opacity 0..255 (a fade-in raises it on a
// timer); the toolkit applies it where the window system can.
//
// Fixed size. The window takes the size the program gives it (SetWindowPos or MoveWindow) and
// the user cannot drag it larger (maxTrackSize).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qel/ui/dialog.h"

namespace qel::ui {

struct MenuItem {
    int id = 0;  // 0: a separator
    std::string text;
    bool enabled = true;
    bool checked = false;
};

struct Menu {
    std::string title;
    std::vector<MenuItem> items;
};

// A progress bar: range, step and position, as the design's progress control.
class ProgressCtrl {
  public:
    void SetRange(int lower, int upper) {
        m_lower = lower;
        m_upper = upper;
    }
    void SetStep(int step) { m_step = step; }
    // Sets the position (clamped to the range); returns the previous one.
    int SetPos(int pos);
    // Advances by the step, wrapping to the lower end past the upper one; returns the previous.
    int StepIt();
    int GetPos() const { return m_pos; }
    int lower() const { return m_lower; }
    int upper() const { return m_upper; }
    int steps() const { return m_steps; }  // StepIt calls since construction (tests)

  private:
    int m_lower = 0, m_upper = 100, m_step = 10, m_pos = 0, m_steps = 0;
};

// Standard pointer shapes the view shows.
enum class Cursor { Arrow, Hand };

class FrameWindow : public Dialog {
  public:
    static constexpr int kMenuBarHeight = 20;
    static constexpr int kStatusBarHeight = 22;

    // statusPanes: the widths of the status bar panes from the second on (the first takes the
    // rest); progressPane: the pane that holds the progress control (-1: none).
    FrameWindow(DialogTemplate tpl, std::vector<Menu> menus, std::vector<int> statusPanes,
                int progressPane);

    // --- Menus. ---
    const std::vector<Menu>& menus() const { return m_menus; }
    MenuItem* menuItem(int id);
    void EnableMenuItem(int id, bool enable);
    void CheckMenuItem(int id, bool check);
    // Runs the update handlers over every item (as before a menu opens).
    void updateMenus();
    // The menu whose title lies at x of the menu bar, or -1; left: where its title begins.
    int menuAt(int x, int* left = nullptr) const;
    // The user chose a command: false when it is missing or disabled after the update.
    bool userMenuCommand(int id);

    // --- Status bar. ---
    void SetPaneText(int pane, std::string_view text);
    std::string GetPaneText(int pane) const;
    int paneCount() const { return static_cast<int>(m_panes.size()); }
    void ShowStatusBar(bool show);
    bool statusBarVisible() const { return m_statusBar; }
    ProgressCtrl& progress() { return m_progress; }
    int progressPane() const { return m_progressPane; }

    // --- Window. ---
    void SetLayeredWindowAttributes(int alpha);
    int opacity() const { return m_alpha; }
    int clientTop() const { return kMenuBarHeight; }
    // The largest size the user may drag the window to (0: no limit).
    void setMaxTrackSize(int cx, int cy) {
        m_maxCx = cx;
        m_maxCy = cy;
    }
    int maxTrackWidth() const { return m_maxCx; }
    int maxTrackHeight() const { return m_maxCy; }

    // --- Mouse, in client coordinates. ---
    void userMouseMove(int x, int y);
    void userLButtonDown(int x, int y);
    void SetCursor(Cursor c) { m_cursor = c; }
    Cursor cursor() const { return m_cursor; }

  protected:
    // Enter and Escape do not end a frame (a program closes it from OnClose).
    void OnOK() override {}
    void OnCancel() override {}
    virtual void OnUpdateCommand(MenuItem& /*item*/) {}
    virtual void OnMouseMove(int /*x*/, int /*y*/) {}
    virtual void OnLButtonDown(int /*x*/, int /*y*/) {}
    virtual void OnPaintClient(PaintContext& /*surface*/) {}
    void OnPaint(PaintContext& surface) override;

  private:
    std::vector<Menu> m_menus;
    struct Pane {
        std::string text;
        int width = 0;
    };
    std::vector<Pane> m_panes;
    int m_progressPane;
    ProgressCtrl m_progress;
    bool m_statusBar = true;
    int m_alpha = 255;
    int m_maxCx = 0, m_maxCy = 0;
    Cursor m_cursor = Cursor::Arrow;
};

}  // namespace qel::ui
