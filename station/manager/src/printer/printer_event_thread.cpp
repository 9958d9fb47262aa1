/*
 * Runs functions on one dedicated thread that owns a message loop, so that windows created there
 * keep getting their messages. A caller's function travels as a pointer in a message to a hidden
 * window, and the caller blocks until it has run. DispatchOneMessage serves loops that wait on
 * other threads.
 */
#include "pressdeck/printer/printer_event_thread.h"

#include <future>
#include <mutex>
#include <thread>

#include "qel/messages/messages.h"

namespace pressdeck {

namespace {

constexpr UINT kRunMessage = WM_APP + 1;

LRESULT runnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class PrinterEventThread {
  public:
    PrinterEventThread() {
        std::promise<void> ready;
        m_thread = std::thread([this, &ready] {
            WNDCLASS wc{};
            wc.lpfnWndProc = runnerProc;
            wc.lpszClassName = "PressdeckPrinterEvents";
            RegisterClass(&wc);
            m_runner = CreateWindowEx(0, "PressdeckPrinterEvents", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, nullptr, nullptr);
            m_threadId = qel::currentThreadId();
            // Signalled after the window and thread id are stored, since run() needs both as soon
            // as the constructor returns.
            ready.set_value();
            MSG msg;
            while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
        });
        ready.get_future().wait();
    }
    ~PrinterEventThread() {
        PostThreadMessage(m_threadId, WM_QUIT, 0, 0);
        if (m_thread.joinable()) m_thread.join();
    }

    void run(const std::function<void()>& fn) {
        if (qel::currentThreadId() == m_threadId) {
            fn();
            return;
        }
        // SendMessage returns only after runnerProc has called fn, which keeps the caller's
        // reference valid.
        SendMessage(m_runner, kRunMessage, 0, reinterpret_cast<LPARAM>(&fn));
    }

  private:
    std::thread m_thread;
    HWND m_runner = nullptr;
    DWORD m_threadId = 0;
};

}  // namespace

void DispatchOneMessage() {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) return;
    const UINT m = msg.message;
    // Keyboard and mouse input is removed from the queue and dropped, not dispatched.
    if ((m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST)) return;
    DispatchMessage(&msg);
}

void RunOnPrinterEventThread(const std::function<void()>& fn) {
    // Started by the first call and shared by all later ones.
    static PrinterEventThread thread;
    thread.run(fn);
}

}  // namespace pressdeck
