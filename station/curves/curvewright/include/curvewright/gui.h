// Curvewright's one user-interface thread and how the other threads reach it.
//
// Only the user-interface thread touches dialogs. A worker that must show something (an error
// report, a message box) hands the work over with RunOnGuiThread, which sends it to the
// program's window (the printer-select dialog, or in tests the dialog they name) and waits until
// it has run, as a modal box of the worker's own would. On the user-interface thread itself, and
// while no window is set, the work runs at once.
#pragma once

#include <functional>
#include <string>

#include "qel/messages/messages.h"

namespace qel::ui {
class Dialog;
}

namespace curvewright {

// The private messages of the program's window.
inline constexpr UINT WM_CURVE_RUN = WM_APP + 301;            // lParam: const std::function*
inline constexpr UINT WM_CURVE_CLOSE_REPORTS = WM_APP + 302;  // closes the open error reports

// The dialog whose window serves the messages above (null: none).
void SetGuiDialog(qel::ui::Dialog* dialog);
qel::ui::Dialog* GuiDialog();
// The window's handler of the two messages above; false for any other message.
bool HandleGuiMessage(UINT message, LPARAM lParam);

void RunOnGuiThread(const std::function<void()>& fn);

// A message box with the program's title (string 57344, read once at start), from any thread.
int ShowMessage(UINT stringId, UINT type);
int ShowMessageText(const std::string& text, UINT type);
// The message box for a picture file that could not be read (a ReadImageFile result).
void ShowImageReadError(DWORD code);
// A box with a caption of its own (the set-value message of the panel).
int ShowMessageCaption(const std::string& text, const std::string& caption, UINT type);
// The program's title, fixed at start (before any resource module is chosen).
void SetProgramTitle(const std::string& title);
const std::string& ProgramTitle();

// Tests act as the operator: the hook sees every dialog of the program at the end of its
// initialisation, on the user-interface thread. Null: no hook.
void SetDialogHook(std::function<void(qel::ui::Dialog&)> hook);
void RunDialogHook(qel::ui::Dialog& dialog);

}  // namespace curvewright
