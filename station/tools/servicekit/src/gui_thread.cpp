/*
 * Runs work on the thread that owns the main dialog's window, so that a worker thread can show
 * message boxes and dialogs. RunOnGuiThread sends the window a pointer to the function, and
 * RunPostedWork turns the message parameter back into the call.
 */
#include "servicekit/gui_thread.h"

#include <atomic>

#include "qel/ui/dialog.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "servicekit/strings.h"

namespace servicekit {

namespace {

std::atomic<qel::ui::Dialog*> g_main{nullptr};
std::function<void(qel::ui::Dialog&)> g_hook;

}  // namespace

void SetMainDialog(qel::ui::Dialog* dialog) {
    g_main = dialog;
}

qel::ui::Dialog* MainDialog() {
    return g_main;
}

void RunOnGuiThread(const std::function<void()>& fn) {
    qel::ui::Dialog* main = g_main;
    const HWND hwnd = main ? main->GetSafeHwnd() : nullptr;
    // Without a window, or already on its thread, the function runs directly.
    if (!hwnd || GetWindowThreadProcessId(hwnd, nullptr) == qel::currentThreadId()) {
        fn();
        return;
    }
    // SendMessage returns after the message is handled, so fn and whatever its lambda holds by
    // reference, such as answer in ShowMessageText, outlive the call.
    SendMessage(hwnd, WM_SERVICEKIT_RUN, 0, reinterpret_cast<LPARAM>(&fn));
}

void RunPostedWork(LPARAM lParam) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
}

int ShowMessageText(const std::string& text, UINT icon) {
    int answer = IDOK;
    RunOnGuiThread([&] {
        answer = qel::ui::MessageBox(g_main, text, LoadResString(kStrTitle), MB_OK | icon);
    });
    return answer;
}

int ShowMessage(UINT stringId, UINT icon) {
    return ShowMessageText(LoadResString(stringId), icon);
}

void SetDialogHook(std::function<void(qel::ui::Dialog&)> hook) {
    g_hook = std::move(hook);
}

void RunDialogHook(qel::ui::Dialog& dialog) {
    if (g_hook) g_hook(dialog);
}

}  // namespace servicekit
