// Trayward's windows on the dialog layer (TraywardWindow): one message dialog and one
// notification-area icon per job, shown from the server's window state (trayward.h).
//
// CTraywardDesk lives on the GUI thread (the thread of the dialog layer's Application). It owns
// the server; the server's observer only queues the changed window and wakes the desk through a
// message-only window, so every dialog is made, changed and destroyed on the GUI thread:
//   - a job's first message makes its dialog (hidden) and its icon (tip: the title, 63
//     characters);
//   - the dialog follows the window state: caption, heading (1005), detail (1004), visible,
//     Cancel shown; it is placed at the bottom-right corner of the screen's work area;
//   - Hide and Enter hide it, a click on the icon toggles it, Cancel (the button, Esc or the close
//     box) cancels the job, which the server answers on the job's connection;
//   - a window that ended (close message, Cancel, the connection gone) loses dialog and icon.
// Without a notification area there is no icon: a condition still shows the dialog, and Hide
// hides it until the next one.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qel/ui/dialog.h"
#include "qel/ui/tray.h"
#include "trayward/trayward.h"

namespace trayward {

// Ids of the message dialog's items, and the icon's callback message.
inline constexpr int kTraywardDialogId = 129;
inline constexpr int kTraywardHeadingId = 1005;
inline constexpr int kTraywardDetailId = 1004;
inline constexpr int kTraywardHideId = 1000;
inline constexpr UINT kTraywardIconId = 1;
inline constexpr UINT kTraywardIconMessage = WM_USER + 2;

class CTraywardDialog : public qel::ui::Dialog {
  public:
    enum class Action { Hide, TrayClick, Cancel };
    using ActionHandler = std::function<void(Action)>;

    CTraywardDialog(std::filesystem::path icon, ActionHandler onAction);

    // Creates the (hidden) dialog and its icon.
    bool Create(const CTraywardWindow& window);
    // Shows the window state.
    void apply(const CTraywardWindow& window);
    qel::ui::TrayIcon& tray() { return m_tray; }

  protected:
    void OnOK() override;
    void OnCancel() override;
    void OnCommand(int id, UINT code) override;
    void OnPaint(qel::ui::PaintContext& surface) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void placeAtWorkAreaCorner();

    std::filesystem::path m_iconFile;
    ActionHandler m_onAction;
    qel::ui::TrayIcon m_tray;
};

class CTraywardDesk {
  public:
    // Listens on the socket (throws as CTraywardServer does). icon: the PNG of the windows and
    // their notification-area icons. log: called with each change (may be empty).
    CTraywardDesk(std::filesystem::path socketPath, std::filesystem::path icon,
                  CTraywardServer::Observer log = {});
    ~CTraywardDesk();
    CTraywardDesk(const CTraywardDesk&) = delete;
    CTraywardDesk& operator=(const CTraywardDesk&) = delete;

    CTraywardServer& server() { return *m_server; }
    // The dialog of connection id (null when it has none).
    CTraywardDialog* dialog(int id);
    std::vector<int> dialogs() const;

  private:
    static LRESULT wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void changed(int id, const CTraywardWindow& window);  // any thread
    void drain();                                         // GUI thread
    void show(int id, const CTraywardWindow& window);
    void userAction(int id, CTraywardDialog::Action action);

    std::filesystem::path m_icon;
    CTraywardServer::Observer m_log;
    HWND m_wake = nullptr;
    std::mutex m_mutex;
    std::vector<std::pair<int, CTraywardWindow>> m_pending;
    std::map<int, std::unique_ptr<CTraywardDialog>> m_dialogs;
    std::unique_ptr<CTraywardServer> m_server;  // last: its thread stops first
};

}  // namespace trayward
