// trayward: the message window of the printers' print-system jobs, in the user's session.
//
//   trayward [--headless] [--socket PATH]
//
// Listens on "$XDG_RUNTIME_DIR/trayward" (or PATH) until SIGTERM or SIGINT. With a display each
// job has its message window and notification-area icon; headless (or without a display) there
// is no window. Either way the windows' state goes to standard error, one line per change.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "qel/base/module.h"
#include "qel/base/strings.h"
#include "qel/messages/messages.h"
#include "qel/ui/application.h"
#include "trayward/trayward.h"
#include "trayward/trayward_dialog.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}

void logWindow(int id, const trayward::CTraywardWindow& w) {
    std::fprintf(stderr, "trayward: window %d: %s | %s | %s%s\n", id,
                 qel::utf16ToUtf8(w.caption()).c_str(), qel::utf16ToUtf8(w.heading()).c_str(),
                 qel::utf16ToUtf8(w.detail()).c_str(),
                 w.ended()     ? " (ended)"
                 : w.visible() ? " (shown)"
                               : "");
}

// The window mode's stop: a signal only sets the flag; a timer of the GUI thread sees it.
void checkStop(HWND, UINT, UINT_PTR, DWORD) {
    if (g_stop) PostQuitMessage(0);
}

int runWindows(int& argc, char** argv, const std::filesystem::path& socket) {
    qel::ui::Application ui(argc, argv, qel::ui::Application::Mode::Window);
    trayward::CTraywardDesk desk(
        socket, qel::programFolder() / "../share/qel-station/trayward/trayward.png", logWindow);
    std::fprintf(stderr, "trayward: listening on %s\n", socket.c_str());
    SetTimer(nullptr, 1, 200, checkStop);
    return ui.exec();
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path socket = trayward::defaultSocketPath();
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: trayward [--headless] [--socket PATH]\n"
                "The message window of the station printers' print-system jobs: shows each job's\n"
                "printer conditions and lets the user cancel the job. Listens on\n"
                "$XDG_RUNTIME_DIR/trayward (or PATH) for the print system's backend.\n"
                "  --headless  no window (also when no display is set): the windows' state goes\n"
                "              to standard error; SIGTERM or SIGINT ends the program.\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
            continue;
        }
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            socket = argv[++i];
            continue;
        }
        std::fprintf(stderr, "trayward: unknown argument '%s'; run trayward --help\n", argv[i]);
        return 2;
    }
    if (socket.empty()) {
        std::fprintf(stderr, "trayward: XDG_RUNTIME_DIR is not set; give --socket PATH\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    try {
        if (qel::ui::Application::chooseMode(headless) == qel::ui::Application::Mode::Window)
            return runWindows(argc, argv, socket);
        trayward::CTraywardServer server(socket, logWindow);
        std::fprintf(stderr, "trayward: listening on %s\n", socket.c_str());
        while (!g_stop) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
