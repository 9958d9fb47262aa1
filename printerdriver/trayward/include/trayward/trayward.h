// Trayward, the message window of the printers' print-system jobs (TraywardCore).
//
// Trayward runs in the user's session (started by its autostart entry) and listens on the Unix
// socket "$XDG_RUNTIME_DIR/trayward". The backend of each job opens one connection and sends
// TraywardMessage records, each exactly 1024 bytes (see portsentry/trayward_message.h); the
// first gives the window's title. Only peers of uid 0 (the print system's backend) or of
// Trayward's own user are taken (SO_PEERCRED); a message of any other length ends its
// connection. Each connection has its window, in the notification area:
//   - it starts hidden, with the title as caption, "Infomation from the Printer" and "Printing";
//   - show (kind 2): caption the title, the heading and the detail; the window and its Cancel
//     button are shown;
//   - reset (kind 3): only while shown: "Infomation from the Printer", "KESTOVAN QEL-Corvo",
//     "Printing"; the window and Cancel are hidden;
//   - close (kind 1): the window ends with result 2 (the job is over);
//   - Cancel by the user: the window ends with result 2 and the byte 2 goes back on the
//     connection, which the backend reads as the user's cancel of the job.
// The server holds each window's state; a view (trayward_dialog.h, or the log lines of the
// headless program) shows it and turns the user's Hide, icon click and Cancel back into calls.
//
// Threads: the server runs its own thread; windows change under the server's lock, and the
// observer is called on the server thread for messages and on the caller's thread for the
// user's actions (hide, trayClick, cancel).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "portsentry/trayward_message.h"

namespace trayward {

// The window of one job: state and rules, without a toolkit.
class CTraywardWindow {
  public:
    explicit CTraywardWindow(std::u16string title);

    void onMessage(const portsentry::TraywardMessage& m);
    void onHide();       // Hide (or Enter): hides a shown window
    void onTrayClick();  // the icon, left button: toggles the window
    void onCancel();     // Cancel (button, Esc or the close box): result 2

    const std::u16string& caption() const { return m_caption; }
    const std::u16string& heading() const { return m_heading; }  // item 1005
    const std::u16string& detail() const { return m_detail; }    // item 1004
    const std::u16string& tooltip() const { return m_tooltip; }  // the title, 63 characters
    bool visible() const { return m_visible; }
    bool cancelShown() const { return m_cancelShown; }
    bool ended() const { return m_result >= 0; }
    int result() const { return m_result; }
    bool cancelledByUser() const { return m_cancelledByUser; }

  private:
    std::u16string m_title, m_caption, m_heading, m_detail, m_tooltip;
    bool m_visible = false, m_cancelShown = false, m_cancelledByUser = false;
    int m_result = -1;
};

// Who may talk to the window: uid 0 or Trayward's own user.
bool peerAllowed(uid_t peer, uid_t self);

// The default socket: "$XDG_RUNTIME_DIR/trayward"; empty when the variable is not set.
std::filesystem::path defaultSocketPath();

class CTraywardServer {
  public:
    // What the view is told: a window appeared, changed or ended (by its connection id).
    using Observer = std::function<void(int id, const CTraywardWindow& window)>;

    // Listens on the socket (a stale socket file is replaced). Throws std::runtime_error with
    // the path when it cannot.
    CTraywardServer(std::filesystem::path socketPath, Observer observer = {});
    ~CTraywardServer();  // closes every connection and removes the socket

    // The user pressed Cancel in the window of connection id: the window ends and the byte 2 goes
    // back on the connection.
    void cancel(int id);
    // The user pressed Hide (or Enter), or clicked the window's icon.
    void hide(int id);
    void trayClick(int id);
    // A copy of the window of connection id (nullptr when it ended or never was).
    std::unique_ptr<CTraywardWindow> window(int id) const;
    // Connections refused (another user, a message of the wrong size).
    int refused() const;
    // The ids of the windows open now.
    std::vector<int> windows() const;

  private:
    void run();
    void readFrom(int fd);
    void drop(int fd);
    // Runs the user's action on the window of connection id and tells the observer.
    void act(int id, void (CTraywardWindow::*action)(), bool answerCancel);

    std::filesystem::path m_path;
    Observer m_observer;
    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::map<int, std::unique_ptr<CTraywardWindow>> m_windows;  // by connection fd
    int m_refused = 0;
    std::thread m_thread;
};

}  // namespace trayward
