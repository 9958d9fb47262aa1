/*
 * Asks for a folder through the innermost live FolderBrowserAnswers, else the current host, else
 * logs and chooses nothing. Whether the start folder exists is worked out first and passed along
 * both routes. Answer objects restore m_outer when destroyed, so they must end in reverse order of
 * creation.
 */
#include "qel/ui/folder_browser.h"

#include <filesystem>
#include <system_error>

#include "qel/ui/host.h"
#include "qel/ui/log.h"

namespace qel::ui {

namespace {

FolderBrowserAnswers* g_active = nullptr;

}  // namespace

FolderBrowserAnswers::FolderBrowserAnswers() : m_outer(g_active) {
    g_active = this;
}

FolderBrowserAnswers::~FolderBrowserAnswers() {
    g_active = m_outer;
}

FolderBrowserAnswers* FolderBrowserAnswers::active() {
    return g_active;
}

std::optional<std::string> FolderBrowserAnswers::answer(Shown request) {
    request.answered = !m_answers.empty();
    m_shown.push_back(request);
    // The request is already recorded by now, so an empty queue still leaves a trace in m_shown.
    if (m_answers.empty()) return std::nullopt;
    auto a = std::move(m_answers.front());
    m_answers.pop_front();
    return a;
}

std::optional<std::string> BrowseForFolder(const Dialog* owner, std::string_view instruction,
                                           std::string_view startFolder) {
    std::error_code ec;
    // The error_code overload reports failure as false instead of throwing, so an unreadable path
    // counts as not existing.
    const bool exists =
        !startFolder.empty() && std::filesystem::is_directory(std::string(startFolder), ec);
    if (auto* answers = FolderBrowserAnswers::active())
        return answers->answer({std::string(instruction), std::string(startFolder), exists});
    if (auto* host = currentHost())
        return host->browseForFolder(owner, std::string(instruction), std::string(startFolder),
                                     exists);
    logLine("folder browser \"" + std::string(instruction) + "\": nothing chosen (no display)");
    return std::nullopt;
}

}  // namespace qel::ui
