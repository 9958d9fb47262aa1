// The test tool's threads and its one GUI thread.
//
// Only the GUI thread (the main dialog's) touches dialogs. A worker that must show something
// (an error report, a message box) hands the work to the GUI thread with RunOnGuiThread, which
// sends it to the main dialog's window and waits until it has run, as a modal dialog of the
// worker's own would; status lines and button states are posted. On the GUI thread itself, and
// while no main dialog exists, the work runs at once.
#pragma once

#include <functional>

#include "qel/messages/messages.h"

namespace qel::ui {
class Dialog;
}

namespace servicekit {

// The private messages of the main dialog's window.
inline constexpr UINT WM_SDK_CALLBACK_ERROR = WM_APP + 276;  // lParam: the callback's code
inline constexpr UINT WM_SERVICEKIT_RUN = WM_APP + 277;      // lParam: const std::function*
inline constexpr UINT WM_SERVICEKIT_CLOSE_REPORTS = WM_APP + 278;
inline constexpr UINT WM_SERVICEKIT_STATUS = WM_APP + 279;  // lParam: new std::string
inline constexpr UINT WM_SERVICEKIT_ENABLE = WM_APP + 280;  // wParam: control, lParam: enable

// The main dialog (null: none); its window serves the messages above.
void SetMainDialog(qel::ui::Dialog* dialog);
qel::ui::Dialog* MainDialog();

// Runs fn on the GUI thread and returns when it has run.
void RunOnGuiThread(const std::function<void()>& fn);
// The main dialog's handler of WM_SERVICEKIT_RUN.
void RunPostedWork(LPARAM lParam);

// A message box owned by the main dialog, titled with string 6, from any thread.
int ShowMessage(UINT stringId, UINT icon);
int ShowMessageText(const std::string& text, UINT icon);

// Tests act as the operator: the hook sees every dialog of the tool (error report, paper size,
// USB number) at the end of its initialisation, on the GUI thread, and may click in it or post
// to it. Null: no hook.
void SetDialogHook(std::function<void(qel::ui::Dialog&)> hook);
void RunDialogHook(qel::ui::Dialog& dialog);

}  // namespace servicekit
