/*
 * Gets the answer to a message box from the innermost live MessageBoxAnswers, else from the
 * current host, else logs the text and returns a fixed answer. Answer objects are stacked through
 * m_outer, so they must be destroyed in reverse order of creation.
 */
#include "qel/ui/message_box.h"

#include <algorithm>
#include <string>

#include "qel/ui/host.h"
#include "qel/ui/log.h"

namespace qel::ui {

namespace {

MessageBoxAnswers* g_active = nullptr;

// The low four bits of the type select the button set, so MB_YESNO combined with an icon flag
// still gives IDNO.
int closedAnswer(UINT type) {
    const UINT buttons = type & 0xF;
    return buttons == MB_OKCANCEL ? IDCANCEL : buttons == MB_YESNO ? IDNO : IDOK;
}

}  // namespace

MessageBoxAnswers::MessageBoxAnswers() : m_outer(g_active) {
    g_active = this;
}

MessageBoxAnswers::~MessageBoxAnswers() {
    g_active = m_outer;
}

MessageBoxAnswers* MessageBoxAnswers::active() {
    return g_active;
}

int MessageBoxAnswers::unanswered() const {
    return static_cast<int>(
        std::count_if(m_shown.begin(), m_shown.end(), [](const Shown& s) { return !s.answered; }));
}

int MessageBoxAnswers::answer(std::string_view text, std::string_view caption, UINT type) {
    // The answered flag is taken before the pop, so unanswered() counts the boxes that fell back
    // to closedAnswer.
    Shown s{std::string(text), std::string(caption), type, !m_answers.empty()};
    m_shown.push_back(s);
    if (m_answers.empty()) {
        logLine("message box \"" + s.caption + "\" found no answer queued: " + s.text);
        return closedAnswer(type);
    }
    const int a = m_answers.front();
    m_answers.pop_front();
    return a;
}

int MessageBox(const Dialog* owner, std::string_view text, std::string_view caption, UINT type) {
    if (auto* answers = MessageBoxAnswers::active()) return answers->answer(text, caption, type);
    if (auto* host = currentHost())
        return host->messageBox(owner, std::string(text), std::string(caption), type);
    logLine("message box " + std::string(caption) + ": " + std::string(text));
    return (type & 0xF) == MB_YESNO ? IDNO : IDOK;
}

}  // namespace qel::ui
