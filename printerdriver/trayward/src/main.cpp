// trayward: the message window of the printers' print-system jobs, in the user's session.
//
//   trayward [--socket PATH]
//
// Listens on "$XDG_RUNTIME_DIR/trayward" (or PATH) until SIGTERM or SIGINT. The windows' state
// goes to standard error, one line per change.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "qel/base/strings.h"
#include "trayward/trayward.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
    g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path socket = trayward::defaultSocketPath();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: trayward [--socket PATH]\n"
                "The message window of the station printers' print-system jobs: shows each job's\n"
                "printer conditions and lets the user cancel the job. Listens on\n"
                "$XDG_RUNTIME_DIR/trayward (or PATH) for the print system's backend.\n");
            return 0;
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
        trayward::CTraywardServer server(socket, [](int id, const trayward::CTraywardWindow& w) {
            std::fprintf(stderr, "trayward: window %d: %s | %s | %s%s\n", id,
                         qel::utf16ToUtf8(w.caption()).c_str(),
                         qel::utf16ToUtf8(w.heading()).c_str(),
                         qel::utf16ToUtf8(w.detail()).c_str(),
                         w.ended()     ? " (ended)"
                         : w.visible() ? " (shown)"
                                       : "");
        });
        std::fprintf(stderr, "trayward: listening on %s\n", socket.c_str());
        while (!g_stop) pause();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
