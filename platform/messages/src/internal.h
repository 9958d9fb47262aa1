// Shared state of the messaging layer: windows, thread queues and the hand-over of sent messages.
// Only the .cpp files of this layer include it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qel/messages/messages.h"

namespace qel::msg {

struct ThreadQueue;

inline uint64_t hwndValue(HWND h) {
    return reinterpret_cast<uintptr_t>(h);
}
inline HWND toHwnd(uint64_t v) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}
// The process that a window handle belongs to (0 for values that are no window handle).
inline pid_t hwndPid(HWND h) {
    return static_cast<pid_t>(hwndValue(h) >> 32);
}

struct Window {
    uint64_t value = 0;
    std::string className;
    std::atomic<WNDPROC> proc{nullptr};
    std::atomic<LONG_PTR> userData{0};
    std::atomic<LONG_PTR> style{0};
    std::atomic<LONG_PTR> exStyle{0};
    std::atomic<LONG_PTR> id{0};
    HINSTANCE instance = nullptr;
    uint64_t parent = 0;  // parent or owner window; 0 for none
    bool child = false;
    bool messageOnly = false;
    DWORD ownerTid = 0;
    std::weak_ptr<ThreadQueue> owner;
    std::atomic<bool> alive{true};
    bool destroying = false;  // owner thread only

    std::mutex dataMutex;  // title and extra bytes
    std::string title;
    std::vector<unsigned char> extra;

    bool topLevel() const { return !child && !messageOnly; }
};

// A message handed to another thread by SendMessage (or arriving from another process). The
// receiving thread runs it and calls reply once with the result (ok false: not delivered).
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool hasCopyData = false;
    COPYDATASTRUCT copyData{};
    std::vector<unsigned char> copyBytes;  // owns copyData.lpData for remote senders
    std::function<void(LRESULT, bool)> reply;
};

struct Timer {
    uint64_t hwnd = 0;  // 0: thread timer
    UINT_PTR id = 0;
    TIMERPROC proc = nullptr;
    uint64_t period = 0;
    uint64_t due = 0;  // station ms
};

struct ThreadQueue {
    DWORD tid = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    bool alive = true;
    std::vector<Timer> timers;
    uint64_t changes = 0;                 // bumped by every arrival; WaitMessage waits for a change
    std::atomic<bool> objectWait{false};  // in MsgWaitForMultipleObjects: arrivals notify waiters
    std::function<void()> wakeHandler;
    std::function<void()> toolkitPass;  // used only by the owning thread

    // Wakes the thread after an arrival. Called without the queue's mutex held.
    void wake();
};

constexpr size_t kMaxPosted = 10000;

// Messages whose lParam points to memory of the sender: they may only be sent, never posted, and
// cross the process boundary only where this layer copies the data (WM_COPYDATA).
inline bool carriesPointer(UINT m) {
    return m == WM_CREATE || m == WM_NCCREATE || m == WM_SETTEXT || m == WM_GETTEXT ||
           m == WM_COPYDATA;
}

// Registry of this process's windows and queues.
std::shared_ptr<Window> findWindow(HWND hwnd);  // living window of this process, or null
std::shared_ptr<ThreadQueue> findQueue(DWORD tid);
std::shared_ptr<ThreadQueue> currentQueue();  // creates the calling thread's queue
std::vector<std::shared_ptr<Window>> topLevelWindows();

// Delivery into this process's queues (used by the endpoint's receiver thread too).
DWORD postLocal(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam,
                DWORD time);
DWORD postToQueue(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT message, WPARAM wParam,
                  LPARAM lParam, DWORD time);
void broadcastLocal(UINT message, WPARAM wParam, LPARAM lParam, DWORD time);
// Hands a sent message to the window's owner thread; false when that thread is gone.
bool handOver(const std::shared_ptr<Window>& w, std::shared_ptr<SentMessage> sm);
// Serves the sent messages waiting in q (the calling thread's own queue).
void serveSent(const std::shared_ptr<ThreadQueue>& q);
// Finds a living top-level window of this process by class and title (null: any).
HWND findLocal(const char* className, const char* title);

// The name registered for a message id in this station root's table, or "" (registered.cpp).
std::string registeredMessageName(UINT id);

// --- The endpoint (endpoint.cpp). ---
// Starts the endpoint once per process when possible.
bool endpointUp(bool retry = false);
DWORD remotePost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
DWORD remoteThreadPost(pid_t pid, DWORD tid, UINT message, WPARAM wParam, LPARAM lParam);
void remoteBroadcast(UINT message, WPARAM wParam, LPARAM lParam);
// Sends and waits (serving the caller's own queue) until the answer, the peer's death or the
// deadline (station ms, INFINITE: none). Returns the error code (0 on success).
DWORD remoteSend(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint64_t timeoutMs,
                 LRESULT* result, bool wait);
// Asks the owner process about a window: nullopt when it does not answer; else (alive, tid).
std::optional<std::pair<bool, DWORD>> remoteQuery(HWND hwnd);
HWND remoteFind(const char* className, const char* title);
// The process that owns a thread id (from the kernel), 0 when unknown.
pid_t processOfThread(DWORD tid);

// Waits on the calling thread's queue (lock held) until done() or the station deadline, serving
// sent messages that arrive meanwhile. Returns done().
bool waitServing(const std::shared_ptr<ThreadQueue>& q, uint64_t deadline,
                 const std::function<bool()>& done);

}  // namespace qel::msg
