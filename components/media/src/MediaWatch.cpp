// The media control's insertion watch and card unit.
//
// The watch is one polling thread per process: it tests the drive letters of the CheckDrive
// mask one after another, a poll interval apart, until one holds a readable medium, and posts
// what it finds to a hidden window on the thread that started it, where the error record is
// written and the events are fired. The thread itself touches only the drives, the boot-sector
// test and the card unit's status. Its sleeps run on the station clock and end at once when the
// watch is stopped; releasing the media control stops and joins it.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "EventWnd.h"
#include "FAT16Check.h"
#include "MediaControl.h"
#include "qel/messages/messages.h"

namespace cardbay {

namespace {

constexpr UINT WM_ZOP_COMMAND = 0x500;  // wParam: drive number (1 = A:)
constexpr UINT WM_ZOP_ABORT = 0x501;    // wParam: drive number, lParam: the system error
constexpr DWORD kErrorNotReady = 21;
constexpr DWORD kErrorUnrecognizedVolume = 1005;
constexpr const char* kEventWndClass = "Cardbay EventWnd Class";
constexpr const char* kEventWndName = "Cardbay EventWnd";
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

}  // namespace

// The running watch of the process: at most one, of any media control.
struct WatchState {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
};

namespace {

std::atomic<WatchState*> g_running{nullptr};

// The window class lives while any event window does, so that an unloaded module leaves no
// class behind whose procedure it took along.
std::mutex g_classLock;
int g_windows = 0;

}  // namespace

bool CEventWnd::CreateEventWnd() {
    if (m_hwnd) return true;
    {
        std::lock_guard<std::mutex> guard(g_classLock);
        if (g_windows == 0) {
            WNDCLASS wc{};
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = &CEventWnd::Proc;
            wc.lpszClassName = kEventWndClass;
            if (!RegisterClass(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
        }
        ++g_windows;
    }
    m_hwnd = CreateWindowEx(0, kEventWndClass, kEventWndName, 0, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, this);
    if (!m_hwnd) Unregister();
    return m_hwnd != nullptr;
}

void CEventWnd::DestroyEventWnd() {
    if (!m_hwnd) return;
    DestroyWindow(std::exchange(m_hwnd, nullptr));
    Unregister();
}

void CEventWnd::Unregister() {
    std::lock_guard<std::mutex> guard(g_classLock);
    if (--g_windows == 0) UnregisterClass(kEventWndClass, nullptr);
}

LRESULT CEventWnd::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCT*>(lParam);
        SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CEventWnd*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self && message == WM_ZOP_COMMAND) {
        self->m_owner->OnZOPCommand(wParam, lParam);
        return 0;
    }
    if (self && message == WM_ZOP_ABORT) {
        self->m_owner->OnZOPAbort(wParam, lParam);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

namespace {

struct WatchArgs {
    std::shared_ptr<WatchState> state;
    ULONG interval;
    ULONG mask;
    HWND window;
    const CMediaDrives* drives;
    ICuStatus* cuStatus;
};

bool running(const WatchArgs& a) {
    return g_running.load() == a.state.get();
}

// Sleeps one interval of station time; false when the watch was stopped meanwhile.
bool pause(const WatchArgs& a) {
    std::unique_lock<std::mutex> lock(a.state->lock);
    // A zero interval still yields, so that an idle watch never spins.
    const uint64_t ms = a.interval == 0 ? 1 : a.interval;
    qel::Clock::waitFor(lock, a.state->wake, ms, [&] { return a.state->stop; });
    return !a.state->stop && running(a);
}

void ThreadFuncCheckMediaInsert(WatchArgs a) {
    while (running(a)) {
        bool any = false;
        for (int n = 0; n < 32 && running(a); ++n) {
            if (!(a.mask & (1u << n))) continue;
            any = true;
            if (!pause(a)) return;
            const char letter = char('A' + n);
            const DWORD error = a.drives->DriveError(letter);
            if (error == kErrorNotReady) continue;  // no medium yet
            if (error != 0) {
                PostMessage(a.window, WM_ZOP_ABORT, WPARAM(n + 1), LPARAM(error));
                break;
            }
            if (a.cuStatus) {
                LONG block = 0;
                a.cuStatus->GetBlockFlag(&block);
                if (block == 1) continue;
            }
            if (CFAT16ErrCheck::CheckFAT16Error(*a.drives, letter)) {
                PostMessage(a.window, WM_ZOP_ABORT, WPARAM(n + 1),
                            LPARAM(kErrorUnrecognizedVolume));
                break;
            }
            PostMessage(a.window, WM_ZOP_COMMAND, WPARAM(n + 1), 0);
            WatchState* self = a.state.get();
            g_running.compare_exchange_strong(self, nullptr);  // the watch ends with its find
            return;
        }
        if (!any && !pause(a)) return;
    }
}

}  // namespace

HRESULT CZOPMediaControl::StartCheckInsertMedia(ULONG interval) {
    m_interval = interval;
    // A watch of this component that ended by itself is done with; a running one (of any media
    // control of the process) keeps the watch to itself.
    if (m_watch.joinable() && g_running.load() != m_watchState.get()) m_watch.join();
    auto state = std::make_shared<WatchState>();
    WatchState* none = nullptr;
    if (!g_running.compare_exchange_strong(none, state.get())) return S_FALSE;
    if (!m_eventWnd) m_eventWnd = std::make_unique<CEventWnd>(this);
    if (!m_eventWnd->CreateEventWnd()) {
        g_running.store(nullptr);
        Record(ZOP_ERR_THREAD, 2);
        return E_FAIL;
    }
    WatchArgs args{state, interval, m_checkDrive, m_eventWnd->Handle(), m_drives.get(), m_cuStatus};
    try {
        m_watch = std::thread(ThreadFuncCheckMediaInsert, std::move(args));
    } catch (const std::system_error&) {
        g_running.store(nullptr);
        Record(ZOP_ERR_THREAD, 2);
        return E_FAIL;
    }
    m_watchState = std::move(state);
    return S_OK;
}

HRESULT CZOPMediaControl::EndCheckInsertMedia() {
    if (!m_watch.joinable()) return S_FALSE;
    StopWatch();
    return S_OK;
}

void CZOPMediaControl::StopWatch() {
    if (m_watch.joinable()) {
        WatchState* self = m_watchState.get();
        g_running.compare_exchange_strong(self, nullptr);
        {
            std::lock_guard<std::mutex> guard(m_watchState->lock);
            m_watchState->stop = true;
        }
        m_watchState->wake.notify_all();
        m_watch.join();
    }
    m_watchState.reset();
    m_eventWnd.reset();
}

void CZOPMediaControl::OnZOPCommand(WPARAM wParam, LPARAM) {
    OnCommand(0, ZOP_EVENT_MEDIA_INSERTED, LONG(wParam), m_instance);
}

void CZOPMediaControl::OnZOPAbort(WPARAM wParam, LPARAM lParam) {
    Record(DriveCode(char('A' + LONG(wParam) - 1), DWORD(lParam)), 1);
    OnAbortThread(0, ZOP_CATEGORY_MEDIA, m_ErrorLevel, m_ErrorCode, m_ErrorString, m_ErrorCodeEx,
                  m_ErrorStringEx, m_yy, m_mm, m_dd, m_hh, m_mn, m_ss);
}

// --- The card unit ---

HRESULT CZOPMediaControl::get_CuCtrl(IUnknown** pVal) {
    if (!pVal) return E_FAIL;
    *pVal = m_cuControl;
    return m_cuControl ? S_OK : E_FAIL;
}

HRESULT CZOPMediaControl::put_CuCtrl(IUnknown* newVal) {
    if (!newVal) {
        m_cuControl = nullptr;
        m_cuStatus = nullptr;
        return S_OK;
    }
    // The media control keeps no reference: the host keeps the card unit alive while attached.
    qel::ComPtr<ICuControl> control;
    qel::ComPtr<ICuStatus> status;
    newVal->QueryInterface(IID_ICuControl, control.out());
    newVal->QueryInterface(IID_ICuStatus, status.out());
    if (!control || !status) {
        Record(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 1), 2);
        return E_FAIL;
    }
    m_cuControl = control.get();
    m_cuStatus = status.get();
    return S_OK;
}

}  // namespace cardbay
