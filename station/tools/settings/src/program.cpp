/*
 * Builds coded messages, installs a program's string table, and turns SIGTERM and SIGINT into
 * WM_QUIT through a waiting thread.
 */
#include "qelsettings/program.h"

#include <signal.h>

#include "qel/messages/messages.h"
#include "qel/ui/string_table.h"

namespace qelsettings {

std::string WithErrorCode(const std::string& message, const std::string& label, int code) {
    return message + "\n " + label + "[" + std::to_string(code) + "]";
}

bool LoadProgramStrings(const std::string& program) {
    qel::ui::StringTable table;
    const bool ok =
        table.load(qel::ui::defaultStringFolder(), program, qel::ui::chooseLanguage(""));
    qel::ui::setProgramStrings(std::move(table));
    return ok;
}

StopOnSignals::StopOnSignals() : m_thread(qel::currentThreadId()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocked before the thread starts, so that it inherits the mask and sigtimedwait receives the
    // signals instead of their default action ending the program.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_waiter = std::thread([this, set] {
        const timespec slice{0, 100 * 1000 * 1000};
        while (!m_done.load()) {
            // The wait ends after 100 ms at the latest, so the thread notices m_done and the
            // destructor's join returns.
            const int sig = sigtimedwait(&set, nullptr, &slice);
            if (sig == SIGTERM || sig == SIGINT) PostThreadMessage(m_thread, WM_QUIT, 0, 0);
        }
    });
}

StopOnSignals::~StopOnSignals() {
    m_done.store(true);
    m_waiter.join();
}

}  // namespace qelsettings
