/*
 * Answers the open and save file dialogs by the first route available: the innermost live
 * FileDialogAnswers, then the toolkit when a host is set, then a log line with nothing chosen.
 * Both public calls build a FileDialogRequest and pass it to ask. Answer objects are stacked
 * through m_outer, so they must be destroyed in reverse order of creation.
 */
#include "qel/ui/file_dialog.h"

#include "qel/ui/host.h"
#include "qel/ui/log.h"

namespace qel::ui {

namespace {
FileDialogAnswers* g_activeFiles = nullptr;

std::optional<std::string> ask(const Dialog* owner, FileDialogRequest request) {
    if (auto* answers = FileDialogAnswers::active()) return answers->answer(std::move(request));
    if (currentHost()) return detail::toolkitFileDialog(owner, request);
    logLine(std::string(request.save ? "save" : "open") + " file dialog \"" + request.title +
            "\": nothing chosen (no display)");
    return std::nullopt;
}
}  // namespace

FileDialogAnswers::FileDialogAnswers() : m_outer(g_activeFiles) {
    g_activeFiles = this;
}

FileDialogAnswers::~FileDialogAnswers() {
    g_activeFiles = m_outer;
}

FileDialogAnswers* FileDialogAnswers::active() {
    return g_activeFiles;
}

std::optional<std::string> FileDialogAnswers::answer(FileDialogRequest request) {
    // Set before the pop, so the record tells a scripted reply from an empty queue, which the
    // caller sees as nothing chosen.
    request.answered = !m_answers.empty();
    m_shown.push_back(request);
    if (m_answers.empty()) return std::nullopt;
    auto a = std::move(m_answers.front());
    m_answers.pop_front();
    return a;
}

// Collects the '|'-terminated parts, then pairs them up: "Text|*.txt|All|*.*|" gives two pairs.
// Without the last '|' the "*.*" is dropped and "All", left without patterns, yields no pair.
std::vector<std::pair<std::string, std::string>> parseFileFilter(std::string_view filter) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < filter.size()) {
        const size_t bar = filter.find('|', at);
        if (bar == std::string_view::npos) break;  // a part without its '|' is dropped
        parts.emplace_back(filter.substr(at, bar - at));
        at = bar + 1;
    }
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // An empty description ends the list, even if more pairs follow.
        if (parts[i].empty()) break;
        pairs.emplace_back(parts[i], parts[i + 1]);
    }
    return pairs;
}

std::optional<std::string> GetSaveFileName(const Dialog* owner, std::string_view title,
                                           std::string_view filter, bool promptOverwrite) {
    return ask(owner, {true, std::string(title), std::string(filter), promptOverwrite, true});
}

std::optional<std::string> GetOpenFileName(const Dialog* owner, std::string_view title,
                                           std::string_view filter) {
    return ask(owner, {false, std::string(title), std::string(filter), false, true});
}

}  // namespace qel::ui
