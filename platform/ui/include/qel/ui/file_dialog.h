// Open and save file dialogs: a modal choice of one file.
//
// The filter is given as the design wrote it: pairs of a description and its patterns, each
// ended by '|', the list ended by a second '|' ("txt file(*.txt)|*.txt|All Files (*.*)|*.*||").
// Patterns of one pair are separated by ';'. The first pair is selected at the start.
//
// GetSaveFileName asks for a file to write; with promptOverwrite, choosing an existing file
// asks first whether to replace it (No keeps the dialog open). GetOpenFileName asks for a file
// that exists. Both answer the chosen file's native path as typed (no extension is added), or
// nullopt when the user cancelled. Headless, the request is logged and answered with nullopt.
//
// Tests answer the dialogs without a person: while a FileDialogAnswers object lives, every
// request takes the next answer of its queue and is recorded; an empty queue answers nullopt
// and the request counts as unanswered.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::ui {

class Dialog;

struct FileDialogRequest {
    bool save = false;
    std::string title;
    std::string filter;
    bool promptOverwrite = false;
    bool answered = true;
};

std::optional<std::string> GetSaveFileName(const Dialog* owner, std::string_view title,
                                           std::string_view filter, bool promptOverwrite);
std::optional<std::string> GetOpenFileName(const Dialog* owner, std::string_view title,
                                           std::string_view filter);

// The filter's pairs (description, patterns); a malformed tail is dropped.
std::vector<std::pair<std::string, std::string>> parseFileFilter(std::string_view filter);

class FileDialogAnswers {
  public:
    FileDialogAnswers();
    ~FileDialogAnswers();
    FileDialogAnswers(const FileDialogAnswers&) = delete;
    FileDialogAnswers& operator=(const FileDialogAnswers&) = delete;

    void push(std::optional<std::string> answer) { m_answers.push_back(std::move(answer)); }
    const std::vector<FileDialogRequest>& shown() const { return m_shown; }

    static FileDialogAnswers* active();
    std::optional<std::string> answer(FileDialogRequest request);

  private:
    std::deque<std::optional<std::string>> m_answers;
    std::vector<FileDialogRequest> m_shown;
    FileDialogAnswers* m_outer;
};

namespace detail {
// The toolkit's dialog (window mode only); set by the Qt side when it is linked in.
std::optional<std::string> toolkitFileDialog(const Dialog* owner, const FileDialogRequest& request);
}  // namespace detail

}  // namespace qel::ui
