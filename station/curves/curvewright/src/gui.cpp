/*
 * Brings message boxes and other GUI work onto the thread that owns the current GUI dialog. A
 * worker's function travels as a pointer in a sent message, and the dialog's window procedure must
 * pass that message to HandleGuiMessage for it to run. The message helpers funnel into
 * ShowMessageCaption, which uses this route and brings the answer back.
 */
#include "curvewright/gui.h"

#include <atomic>

#include "curveimage/image_file.h"
#include "curvewright/error_dialog.h"
#include "curvewright/strings.h"
#include "qel/ui/dialog.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"

namespace curvewright {

namespace {

std::atomic<qel::ui::Dialog*> g_gui{nullptr};
std::function<void(qel::ui::Dialog&)> g_hook;
std::string g_title = "QEL Printer 1d Data Creator";

}  // namespace

void SetGuiDialog(qel::ui::Dialog* dialog) {
    g_gui = dialog;
}

qel::ui::Dialog* GuiDialog() {
    return g_gui;
}

// Returns true when the message was one of the two handled here, so the window procedure knows to
// stop. For WM_CURVE_RUN, lParam is the address of the sender's function object.
bool HandleGuiMessage(UINT message, LPARAM lParam) {
    if (message == WM_CURVE_CLOSE_REPORTS) {
        CancelOpenErrorInformation();
        return true;
    }
    if (message != WM_CURVE_RUN) return false;
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return true;
}

void RunOnGuiThread(const std::function<void()>& fn) {
    qel::ui::Dialog* gui = g_gui;
    const HWND hwnd = gui ? gui->GetSafeHwnd() : nullptr;
    // On the GUI thread itself, or with no window to send to, the function runs directly on the
    // caller's thread.
    if (!hwnd || GetWindowThreadProcessId(hwnd, nullptr) == qel::currentThreadId()) {
        fn();
        return;
    }
    // SendMessage blocks until the message is handled, which keeps fn alive while the other thread
    // uses its address. A posted message would leave a dangling pointer.
    SendMessage(hwnd, WM_CURVE_RUN, 0, reinterpret_cast<LPARAM>(&fn));
}

void ShowImageReadError(DWORD code) {
    // Codes without a case of their own are reported as an unsupported file.
    UINT text = kStrNotSupportFile;
    switch (code) {
        case curveimage::ImageErrNotFound:
            text = kStrNotFoundFile;
            break;
        case curveimage::ImageErrAccess:
            text = kStrCannotAccessFile;
            break;
        case curveimage::ImageErrNoMemory:
            text = kStrNoImageMemory;
            break;
        default:
            break;
    }
    ShowMessage(text, MB_OK | MB_ICONERROR);
}

int ShowMessageCaption(const std::string& text, const std::string& caption, UINT type) {
    int answer = IDOK;
    RunOnGuiThread([&] { answer = qel::ui::MessageBox(g_gui, text, caption, type); });
    return answer;
}

int ShowMessageText(const std::string& text, UINT type) {
    return ShowMessageCaption(text, g_title, type);
}

int ShowMessage(UINT stringId, UINT type) {
    return ShowMessageText(LoadResString(stringId), type);
}

void SetProgramTitle(const std::string& title) {
    g_title = title;
}

const std::string& ProgramTitle() {
    return g_title;
}

void SetDialogHook(std::function<void(qel::ui::Dialog&)> hook) {
    g_hook = std::move(hook);
}

void RunDialogHook(qel::ui::Dialog& dialog) {
    if (g_hook) g_hook(dialog);
}

}  // namespace curvewright
