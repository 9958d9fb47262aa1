// The folder browser: a modal choice of one folder of the file system.
//
// BrowseForFolder shows the instruction text above a tree of folders. When the start folder
// exists it is selected; when it does not, the browser opens with its OK button disabled until
// the user picks a folder. Only folders of the file system can be chosen. It answers the chosen
// folder's native path, or nullopt when the user cancelled. Headless, the request is logged and
// answered with nullopt (nothing chosen).
//
// Tests answer the browser without a person: while a FolderBrowserAnswers object lives, every
// request takes the next answer of its queue and is recorded (instruction, start folder, whether
// OK was enabled at the start); an empty queue answers nullopt and the request counts as
// unanswered.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::ui {

class Dialog;

std::optional<std::string> BrowseForFolder(const Dialog* owner, std::string_view instruction,
                                           std::string_view startFolder);

class FolderBrowserAnswers {
  public:
    struct Shown {
        std::string instruction;
        std::string start;
        bool okEnabled = true;
        bool answered = true;
    };

    FolderBrowserAnswers();
    ~FolderBrowserAnswers();
    FolderBrowserAnswers(const FolderBrowserAnswers&) = delete;
    FolderBrowserAnswers& operator=(const FolderBrowserAnswers&) = delete;

    // Queues the answer of the next request (nullopt: cancelled).
    void push(std::optional<std::string> answer) { m_answers.push_back(std::move(answer)); }
    const std::vector<Shown>& shown() const { return m_shown; }

    static FolderBrowserAnswers* active();
    std::optional<std::string> answer(Shown request);

  private:
    std::deque<std::optional<std::string>> m_answers;
    std::vector<Shown> m_shown;
    FolderBrowserAnswers* m_outer;
};

}  // namespace qel::ui
