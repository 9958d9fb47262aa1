/*
 * Runs the print control with no visible window, driven by window messages and process signals.
 * Run makes a core, builds the control on it, attaches the control to a hidden window and loops
 * until that window is destroyed. The window procedure offers messages to the control first and
 * falls back to default handling. Without a print manager a standby core stands in, answering
 * pause, end and hardware-check requests at once with their completion messages.
 */
#include "pressdeck/control/headless.h"

#include <signal.h>

#include <atomic>
#include <thread>

#include "pressdeck/control/core_control.h"
#include "pressdeck/log.h"

namespace pressdeck {

namespace {

constexpr const char* kWindowClass = "PressdeckHeadlessControl";
std::atomic<HWND> g_running{nullptr};

}  // namespace

std::unique_ptr<IPrintCoreControl> CreateProgramCore() {
    // The manager made here serves only as a probe: it is destroyed as soon as the condition has
    // been tested.
    if (CreatePrintManager()) return std::make_unique<CPMCoreControl>();
    return std::make_unique<CPMStandbyCore>();
}

void CPMStandbyCore::Pause() {
    PostMessage(HWND_BROADCAST, RegisterWindowMessage("WM_PRESSDECK_PAUSE_COMPLETE"), 0, 0);
}

void CPMStandbyCore::End() {
    PostMessage(HWND_BROADCAST, RegisterWindowMessage("WM_PRESSDECK_END_COMPLETE"), 0, 0);
}

void CPMStandbyCore::StartHwCheckThread() {
    // No printer to check: the check ends at once, printing left as it was.
    PostMessage(HWND_BROADCAST, RegisterWindowMessage("WM_PRESSDECK_HWCHECK_COMPLETE"), WPARAM(-1),
                0);
}

LRESULT CPMHeadlessControl::wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CPMHeadlessControl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // WM_NCCREATE comes while CreateWindowEx is still running, so the object pointer stored here
    // is what lets later messages find their control.
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return TRUE;
    }
    if (self && self->m_control) {
        if (message == WM_DESTROY) {
            self->m_control->OnDestroy();
            PostQuitMessage(0);
            return 0;
        }
        LRESULT result = 0;
        if (self->m_control->HandleMessage(message, wParam, lParam, &result)) return result;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void CPMHeadlessControl::CloseFrontEnd() {
    PostMessage(m_window, WM_CLOSE, 0, 0);
}

void CPMHeadlessControl::RequestStop() {
    HWND w = g_running.load();
    // Outside the span in which Run has published its window, a stop request is dropped.
    if (!w) return;
    static const UINT appEnd = RegisterWindowMessage("PRESSDECK_APP_END");
    PostMessage(w, appEnd, 0, 0);
}

void CPMHeadlessControl::Run(CPMApp& app) {
    static const ATOM atom = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = &CPMHeadlessControl::wndProc;
        wc.lpszClassName = kWindowClass;
        return RegisterClass(&wc);
    }();
    (void)atom;
    m_core = m_factory ? m_factory() : CreateProgramCore();
    m_control = std::make_unique<CPMControl>(app, *m_core, *this);
    // No parent makes this a top-level window, which the standby core's HWND_BROADCAST completions
    // need in order to reach it.
    m_window = CreateWindowEx(0, kWindowClass, "Pressdeck", 0, 0, 0, 0, 0, nullptr, nullptr,
                              nullptr, this);
    if (!m_window) {
        WriteLog(&app.appLog(), "[CPMHeadlessControl::Run] ウィンドウ作成失敗");
        m_control.reset();
        m_core.reset();
        return;
    }
    m_control->Attach(m_window);
    WriteLog(&app.appLog(), "[CPMHeadlessRunner::Run] ウィンドウなしで起動。");
    g_running = m_window;

    // SIGTERM and SIGINT are blocked in every thread by the program's main; this thread takes
    // them synchronously: the first asks for the end sequence, a second closes at once.
    std::atomic<bool> done{false};
    std::thread signals([this, &done] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        const timespec slice{0, 100 * 1000 * 1000};
        int seen = 0;
        while (!done.load()) {
            // The 100 ms timeout returns -1 and loops, so the thread sees done soon after Run sets
            // it.
            const int sig = sigtimedwait(&set, nullptr, &slice);
            if (sig != SIGTERM && sig != SIGINT) continue;
            if (seen++ == 0)
                RequestStop();
            else
                PostMessage(m_window, WM_CLOSE, 0, 0);
        }
    });

    if (m_control->Initialize()) m_control->StartPrinting();
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    if (IsWindow(m_window)) DestroyWindow(m_window);
    g_running = nullptr;
    WriteLog(&app.appLog(), "[CPMHeadlessRunner::Run] 終了要求。");
    done.store(true);
    // The thread uses m_window and this object, so it must end before they are torn down. The
    // control then goes before the core it refers to.
    signals.join();
    m_control.reset();
    m_core.reset();
    m_window = nullptr;
}

}  // namespace pressdeck
