// Message boxes: modal questions and notices with their answers.
//
// With a toolkit the box is modal to its owner (or the whole program), runs a nested event loop
// (so posted messages, timers and broadcasts keep reaching the dialogs while it is up) and answers
// with the id of the button pressed; closing it answers as its last button does (IDOK for MB_OK,
// IDCANCEL for MB_OKCANCEL, IDNO for MB_YESNO). Headless, the box is logged ("message box
// <caption>: <text>") and answered with its first button (IDOK; IDNO for MB_YESNO, whose safe
// answer is No).
//
// Tests answer boxes without a person: while a MessageBoxAnswers object lives, every box takes
// the next answer from its queue and is recorded (text, caption, type); no box is shown. A box
// that finds the queue empty is recorded as unanswered, logged, and answered as if closed, so a
// test never blocks on a box and can assert that none went unanswered.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "qel/ui/types.h"

namespace qel::ui {
class Dialog;
}

// Buttons.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
// The second button answers Enter.
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
// Icons.
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
// Modality and placement.
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

namespace qel::ui {

// Shows a box; owner may be null (no window of the program yet). Returns IDOK, IDCANCEL, IDYES
// or IDNO.
int MessageBox(const Dialog* owner, std::string_view text, std::string_view caption, UINT type);

class MessageBoxAnswers {
  public:
    struct Shown {
        std::string text;
        std::string caption;
        UINT type = 0;
        bool answered = true;
    };

    MessageBoxAnswers();
    ~MessageBoxAnswers();
    MessageBoxAnswers(const MessageBoxAnswers&) = delete;
    MessageBoxAnswers& operator=(const MessageBoxAnswers&) = delete;

    // Queues the answer of the next box (IDOK, IDCANCEL, IDYES, IDNO).
    void push(int answer) { m_answers.push_back(answer); }
    const std::vector<Shown>& shown() const { return m_shown; }
    int unanswered() const;

    // The live object, or null (used by MessageBox).
    static MessageBoxAnswers* active();
    int answer(std::string_view text, std::string_view caption, UINT type);

  private:
    std::deque<int> m_answers;
    std::vector<Shown> m_shown;
    MessageBoxAnswers* m_outer;
};

}  // namespace qel::ui
