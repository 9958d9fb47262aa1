// The notification-area (tray) icon of a dialog.
//
// An icon sends its window the callback message with wParam = the icon's id and lParam = the
// mouse message: WM_LBUTTONUP for a click, WM_LBUTTONDBLCLK for a double-click, WM_RBUTTONUP for
// a context click. The tip is cut to 127 characters (code points).
//
// A desktop without a notification area (the offscreen platform, a bare X server, headless mode)
// cannot take an icon: add() then fails and logs it. sendToTray() is the one way the dialogs go to
// the tray: it hides the dialog only when the icon is there, so a window is never hidden with no
// way to bring it back.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qel/ui/types.h"

namespace qel::ui {

class Dialog;
class TrayView;

class TrayIcon {
  public:
    TrayIcon();
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Adds (or, when shown, updates) the icon. False when there is no notification area.
    bool add(HWND window, UINT id, UINT callbackMessage, const std::filesystem::path& icon,
             std::string_view tip);
    void remove();
    bool shown() const { return m_shown; }
    const std::string& tip() const { return m_tip; }
    const std::filesystem::path& icon() const { return m_icon; }

    // The user acted on the icon: posts the callback message (nothing when not shown).
    void activated(UINT mouseMessage);

    // Tests: pretend a notification area exists (true) or not (false) regardless of the
    // toolkit; the icon then lives in the model only.
    static void setTestNotificationArea(bool present);
    static void clearTestNotificationArea();

  private:
    std::unique_ptr<TrayView> m_view;
    HWND m_window = nullptr;
    UINT m_id = 0;
    UINT m_message = 0;
    std::filesystem::path m_icon;
    std::string m_tip;
    bool m_shown = false;
};

// Puts the dialog's icon into the tray and hides the dialog; when the icon cannot be added the
// dialog stays shown (logged). Returns whether the dialog went to the tray.
bool sendToTray(Dialog& dialog, TrayIcon& icon, UINT id, UINT callbackMessage,
                std::string_view tip);

}  // namespace qel::ui
