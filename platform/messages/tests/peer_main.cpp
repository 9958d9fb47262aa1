// A second station process for the messaging tests and the benchmark.
//
//   qel_messages_peer register NAME...   prints the registered id of each name, one a line
//   qel_messages_peer echo HWND          creates a top-level window (class "QelEcho", title
//                                        "echo") and a message-only window, announces itself to
//                                        HWND and echoes what arrives (see below) until told to
//                                        quit or until its parent process is gone
//   qel_messages_peer still HWND         creates the same windows, announces them and never
//                                        reads its queue again (it ends with its parent)
//
// Echo protocol, all posted back to HWND:
//   WM_APP+1 ready: wParam = the top-level window, lParam = the thread id of its message loop
//   WM_APP+2 a message reached the top-level window: wParam = its id, lParam = its lParam
//   WM_APP+3 a message reached the message-only window: wParam = its id
// Messages handled: WM_USER+1 (sent) answers wParam * 3; WM_COPYDATA answers the byte sum;
// WM_USER+99 ends the program. Thread messages come back as WM_APP+2 too.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/messages/messages.h"

namespace {

HWND g_parent = nullptr;
constexpr UINT kReady = WM_APP + 1;
constexpr UINT kEcho = WM_APP + 2;
constexpr UINT kHiddenEcho = WM_APP + 3;

LRESULT echoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 3);
    if (message == WM_USER + 99) {
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        LRESULT sum = static_cast<LRESULT>(cds->dwData);
        for (DWORD i = 0; i < cds->cbData; ++i) sum += static_cast<const BYTE*>(cds->lpData)[i];
        return sum;
    }
    if (message >= WM_USER) PostMessage(g_parent, kEcho, message, lParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT hiddenProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER) PostMessage(g_parent, kHiddenEcho, message, lParam);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

// With still, the windows are made and announced, and the queue is never read again: posts pile
// up until it is full.
int echo(const char* parentText, bool still) {
    if (still) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    g_parent =
        reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(parentText, nullptr, 16)));
    const pid_t parentPid = ::getppid();
    WNDCLASS wc{};
    wc.lpfnWndProc = echoProc;
    wc.lpszClassName = "QelEcho";
    RegisterClass(&wc);
    wc.lpfnWndProc = hiddenProc;
    wc.lpszClassName = "QelEchoHidden";
    RegisterClass(&wc);
    HWND top =
        CreateWindowEx(0, "QelEcho", "echo", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND hidden = CreateWindowEx(0, "QelEchoHidden", "echo", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
    if (!top || !hidden) return 2;
    if (!PostMessage(g_parent, kReady, reinterpret_cast<WPARAM>(top), qel::currentThreadId()))
        return 3;
    while (still) ::pause();
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        if (r == WAIT_TIMEOUT) {
            if (::getppid() != parentPid) return 4;  // the test is gone
            continue;
        }
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) return 0;
            if (!m.hwnd && m.message >= WM_USER) PostMessage(g_parent, kEcho, m.message, m.lParam);
            DispatchMessage(&m);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "register") == 0) {
        for (int i = 2; i < argc; ++i) std::printf("%u\n", RegisterWindowMessage(argv[i]));
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "echo") == 0) return echo(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "still") == 0) return echo(argv[2], true);
    std::fprintf(stderr, "usage: qel_messages_peer register NAME... | echo HWND | still HWND\n");
    return 1;
}
