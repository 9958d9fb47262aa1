// portsentry: the CUPS backend of the station's QEL printers (see portsentry/backend.h).
#include <atomic>
#include <csignal>

#include "portsentry/backend.h"

namespace {
std::atomic<bool> g_stop{false};
void onTerm(int) {
    g_stop = true;
}
}  // namespace

int main(int argc, char** argv) {
    std::setbuf(stderr, nullptr);
    struct sigaction action {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    portsentry::BackendIo io;
    io.stop = &g_stop;
    return portsentry::runBackend(argc, argv, io);
}
