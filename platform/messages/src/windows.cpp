// Windows, classes, thread queues, posting, sending, reading the queue and timers.
//
// Locks: the registry's mutex (windows, queues, classes) and each queue's mutex. A queue's mutex
// may be held while the registry's is taken, never the other way round. No lock is held while a
// window or timer procedure runs.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "internal.h"
#include "qel/base/handle.h"
#include "qel/clock/clock.h"

namespace qel::msg {
namespace {

// Keeps windows, classes, timers and message queues for the threads of one process, and passes
// work for other processes to the remote functions. A thread gets its queue on first need through
// currentQueue(), and a window belongs to the thread that created it. Posting appends to the
// owner's queue, raises its change counter and wakes it. A send to another thread goes to a
// separate list, which the owner serves when it reads its queue or waits for an answer. Readers
// note the counter before they look and sleep only while it stays the same. Timers are turned into
// WM_TIMER at the moment of reading.
std::string lowerAscii(const char* s) {
    std::string r = s ? s : "";
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// What a window copies from its class at creation. The name keeps the caller's spelling, while the
// registry's key is the lower-case form, so "Edit" and "EDIT" are one class.
struct ClassInfo {
    std::string name;
    WNDPROC proc = nullptr;
    int cbWndExtra = 0;
    ATOM atom = 0;
};

// The shared tables, all under the one mutex. They hold strong references: a window stays findable
// until its destruction erases it, and a queue until its thread ends.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::shared_ptr<Window>> windows;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
    std::unordered_map<std::string, ClassInfo> classes;
    // Low 32 bits of the next window handle.
    uint32_t nextSerial = 0;
    ATOM nextAtom = 0xC000;
};

// Built on first use; the initialisation of a function's static runs once even when several
// threads arrive together.
Registry& registry() {
    static Registry* r = [] {
        auto* reg = new Registry;  // never destroyed: threads may end after static destruction
        // A random start keeps handles of a restarted process (same pid) apart from old ones.
        std::random_device rd;
        // The start lies between 0x10000 and 0x4000FFFF, so the low half of a handle is never 0.
        reg->nextSerial = 0x10000u + (rd() % 0x40000000u);
        return reg;
    }();
    return *r;
}

// Declared early because the destructor of QueueHolder below calls it.
void endThread(const std::shared_ptr<ThreadQueue>& q);

// Ties the queue to the life of its thread: the thread_local's destructor runs on the ending
// thread, which is where its window procedures have to run. A thread that never needed a queue has
// an empty holder and skips the cleanup.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        if (queue) endThread(queue);
    }
};
thread_local QueueHolder t_holder;

// Common end of both register calls. Returns the atom, or 0 with the last error set; a duplicate
// name, compared without regard to ASCII case, leaves the first registration as it was.
ATOM registerClassInfo(const char* name, WNDPROC proc, int cbWndExtra) {
    if (!name || !*name || !proc || cbWndExtra < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto key = lowerAscii(name);
    if (r.classes.count(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    ClassInfo ci{name, proc, cbWndExtra, r.nextAtom++};
    // The atom counter has wrapped past its largest value, so it starts over at 0xC000 and 0 stays
    // free to mean failure.
    if (r.nextAtom == 0) r.nextAtom = 0xC000;
    r.classes.emplace(key, ci);
    return ci.atom;
}

// The procedure pointer is loaded once, because SetWindowLongPtr may exchange it from another
// thread between a test and a call. Call this on the owner's thread and without locks: the
// procedure may come back into any function here.
LRESULT callProc(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = w->proc.load();
    return proc ? proc(toHwnd(w->value), message, wParam, lParam) : 0;
}

// Climbs the parent links from h. The climb ends at a window without the child flag, so an owned
// top-level window does not count as a descendant of its owner. For a button B in a panel P in a
// window A, asking for A visits B, P, then A and returns true.
bool isSelfOrDescendant(uint64_t ancestor, uint64_t h) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // At most 64 windows are visited, so the walk ends whatever the links look like.
    for (int depth = 0; h != 0 && depth < 64; ++depth) {
        if (h == ancestor) return true;
        auto it = r.windows.find(h);
        if (it == r.windows.end() || !it->second->child) return false;
        h = it->second->parent;
    }
    return false;
}

// The window and number filter of the read calls. A null hwnd lets everything through, -1 only
// messages without a window, and any other handle that window and its child windows.
struct Filter {
    HWND hwnd = nullptr;
    UINT min = 0;
    UINT max = 0;
    // Both limits 0 means no limit. Otherwise the limits are inclusive, and min 5 with max 0 lets
    // nothing through.
    bool range(UINT m) const { return (min == 0 && max == 0) || (m >= min && m <= max); }
    bool passes(HWND h, UINT m) const {
        if (!range(m)) return false;
        if (hwnd == nullptr) return true;
        if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return h == nullptr;
        // Takes the registry's mutex while take() holds the queue's, which is the permitted order.
        return h != nullptr && isSelfOrDescendant(hwndValue(hwnd), hwndValue(h));
    }
};

// The real time to wait towards a station deadline (UINT64_MAX: none), in slices of at most max.
std::chrono::microseconds sliceTo(uint64_t deadline, std::chrono::microseconds max) {
    // A slice may end before the deadline, so callers loop and read the clock again instead of
    // taking the end of a wait for the deadline.
    return deadline == UINT64_MAX ? max : Clock::realSliceUntil(deadline, max);
}

// A timer repeats no faster than this (a period of 0 fires once at the next read of the queue).
constexpr uint64_t kMinimumRepeatMs = 10;

// The caller holds q.mutex. Without timers the result is UINT64_MAX, which the waits read as no
// deadline.
uint64_t earliestTimerDue(const ThreadQueue& q) {
    uint64_t due = UINT64_MAX;
    for (const auto& t : q.timers) due = std::min(due, t.due);
    return due;
}

// Takes (or, without remove, looks at) the next message that passes the filter.
bool take(const std::shared_ptr<ThreadQueue>& q, const Filter& f, bool remove, MSG* out) {
    // Sent messages come before anything posted, and are served even when the caller only looks.
    // This has to happen before the lock is taken, since window procedures run in it.
    serveSent(q);
    std::unique_lock lock(q->mutex);
    // The oldest message that passes is taken; those skipped keep their place for a later read
    // with another filter.
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (!f.passes(it->hwnd, it->message)) continue;
        *out = *it;
        if (remove) q->posted.erase(it);
        return true;
    }
    // Quit is a flag and comes after the posted messages, so what was posted before or after
    // PostQuitMessage is still read first. Only the number range is tested here, not the window
    // filter.
    if (q->quit && f.range(WM_QUIT)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount(), {0, 0}};
        // A mere look leaves the flag set, so the next read finds WM_QUIT again.
        if (remove) q->quit = false;
        return true;
    }
    // Timers come last, so a steady flow of posted messages holds them back. Of those due, the one
    // with the earliest time wins.
    const uint64_t now = Clock::now();
    Timer* best = nullptr;
    for (auto& t : q->timers) {
        if (t.due > now || !f.passes(toHwnd(t.hwnd), WM_TIMER)) continue;
        if (!best || t.due < best->due) best = &t;
    }
    if (!best) return false;
    *out = MSG{toHwnd(best->hwnd), WM_TIMER,
               best->id,           static_cast<LPARAM>(reinterpret_cast<uintptr_t>(best->proc)),
               GetTickCount(),     {0, 0}};
    // Counted from now, not from the missed time, so late ticks merge into one. A 100 ms timer due
    // at 1000 and read at 1350 is next due at 1450, not at 1100. A look without remove leaves it
    // due.
    if (remove) best->due = now + std::max(best->period, kMinimumRepeatMs);
    return true;
}

// Waits until something arrives after `seen` (or a timer is due, or the deadline passes).
void waitForArrival(const std::shared_ptr<ThreadQueue>& q, uint64_t seen, uint64_t deadline,
                    bool toolkit) {
    constexpr auto kToolkitSlice = std::chrono::milliseconds(20);
    std::unique_lock lock(q->mutex);
    for (;;) {
        // Something that arrived between the caller's look and this lock has already changed the
        // counter, so it is noticed here rather than slept through.
        if (q->changes != seen || !q->sent.empty()) return;
        const uint64_t now = Clock::now();
        const uint64_t due = std::min(deadline, earliestTimerDue(*q));
        // The caller finds out by looking again whether it was a timer or the deadline.
        if (now >= due) return;
        if (toolkit) {
            // Back to the caller, which runs the toolkit pass, at least every slice.
            q->cv.wait_for(lock, sliceTo(due, kToolkitSlice));
            return;
        }
        // Nothing is timed, so only a wake can end this wait. A spurious wake-up goes back to the
        // checks above.
        if (due == UINT64_MAX) {
            q->cv.wait(lock);
        } else {
            // Short slices make the loop read the station clock again instead of relying on a
            // single conversion to real time.
            q->cv.wait_for(lock, sliceTo(due, std::chrono::milliseconds(50)));
        }
    }
}

// Call this before looking at the queue and give the value to waitForArrival. Reading it after the
// look would hide a message that came in between.
uint64_t changesOf(const std::shared_ptr<ThreadQueue>& q) {
    std::lock_guard lock(q->mutex);
    return q->changes;
}

// Runs on the owner's thread. The window gets WM_DESTROY before its children are torn down and
// WM_NCDESTROY after, so a procedure can still reach its children in the first and finds those of
// its own thread gone in the second.
void destroyInternal(const std::shared_ptr<Window>& w) {
    // A procedure may call DestroyWindow on its own window while handling WM_DESTROY; this ends
    // the nested call, so neither message is sent twice.
    if (w->destroying) return;
    w->destroying = true;
    callProc(w, WM_DESTROY, 0, 0);
    // Collected after WM_DESTROY, so children that the handler made or removed are accounted for.
    // They are destroyed from this copy because their destruction runs procedures and erases from
    // the map being walked.
    std::vector<std::shared_ptr<Window>> children;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Owned top-level windows and children of other threads are left alone; a child's
        // procedure may run only on its own thread.
        for (auto& [v, c] : r.windows)
            if (c->child && c->parent == w->value && c->ownerTid == w->ownerTid)
                children.push_back(c);
    }
    for (auto& c : children) destroyInternal(c);
    callProc(w, WM_NCDESTROY, 0, 0);
    // Others may still hold a reference after the erase; postLocal, for one, checks this flag.
    w->alive = false;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.windows.erase(w->value);
    }
    // Drops what could still name the dead handle. Sent messages stay in their list: serveSent no
    // longer finds the window and answers their senders with a failure.
    if (auto q = w->owner.lock()) {
        std::lock_guard lock(q->mutex);
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == w->value; });
        std::erase_if(q->posted, [&](const MSG& m) { return hwndValue(m.hwnd) == w->value; });
    }
}

// Runs inside the destructor of the ending thread's holder. The holder still has the queue at that
// point, so procedures called from here get the same queue from currentQueue().
void endThread(const std::shared_ptr<ThreadQueue>& q) {
    std::vector<std::shared_ptr<Window>> mine;
    {
        // A copy of the list, because destroyInternal erases from the map and takes this mutex
        // itself.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& [v, w] : r.windows)
            if (w->ownerTid == q->tid) mine.push_back(w);
    }
    // Top-level windows go first, so that a tree falls from its root. The second pass meets many
    // of these windows again, and their destroying flag makes that harmless.
    for (auto& w : mine)
        if (!w->child) destroyInternal(w);
    for (auto& w : mine) destroyInternal(w);  // children whose parent lives on another thread
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard lock(q->mutex);
        // Set under the mutex under which postToQueue and handOver test it, so after this block
        // nothing more can be queued.
        q->alive = false;
        // Taken out and answered after the lock is released, since a reply locks the sender's
        // queue.
        pending.swap(q->sent);
        q->posted.clear();
        q->timers.clear();
        q->wakeHandler = nullptr;
    }
    // Without an answer a sender that waits with no timeout would never return.
    for (auto& sm : pending)
        if (sm->reply) sm->reply(0, false);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(q->tid);
    // The entry is removed only if it still holds this very queue.
    if (it != r.queues.end() && it->second == q) r.queues.erase(it);
}

DWORD timeNow() {
    return GetTickCount();
}

// Keyboard and mouse numbers, limits included; pumpPending discards these.
bool isInputMessage(UINT m) {
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST);
}

}  // namespace

// Call without the queue's mutex, which is taken here. The handler is copied and then run
// unlocked, on the thread that caused the wake and not on the queue's owner, so it may itself use
// the queue.
void ThreadQueue::wake() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex);
        handler = wakeHandler;
    }
    cv.notify_all();
    // A thread in MsgWaitForMultipleObjectsEx sleeps on the shared waiter signal, not on cv, and
    // would miss the notification above.
    if (objectWait.load()) notifyWaiters();
    if (handler) handler();
}

// Null for an unknown handle or a finished window. A window being destroyed is still found, so its
// procedure can use its own handle up to the end of WM_NCDESTROY. The reference returned keeps the
// object, not the window, alive.
std::shared_ptr<Window> findWindow(HWND hwnd) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwndValue(hwnd));
    if (it == r.windows.end() || !it->second->alive) return nullptr;
    return it->second;
}

// Knows only threads of this process that already have a queue; others give null.
std::shared_ptr<ThreadQueue> findQueue(DWORD tid) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.queues.find(tid);
    return it == r.queues.end() ? nullptr : it->second;
}

// The thread's queue, made and entered in the registry on the first call. From then on posts from
// other threads can find it by thread id.
std::shared_ptr<ThreadQueue> currentQueue() {
    if (t_holder.queue) return t_holder.queue;
    auto q = std::make_shared<ThreadQueue>();
    q->tid = currentThreadId();
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.queues[q->tid] = q;
    }
    // Stored before endpointUp(), so a nested call would return this queue instead of making a
    // second one.
    t_holder.queue = q;
    endpointUp();
    return q;
}

// A snapshot, so callers can post or compare titles without holding the registry's mutex. Windows
// may die afterwards, which postLocal checks for.
std::vector<std::shared_ptr<Window>> topLevelWindows() {
    std::vector<std::shared_ptr<Window>> out;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [v, w] : r.windows)
        if (w->alive && w->topLevel()) out.push_back(w);
    // The map has no useful order. Sorted by handle, windows come in order of creation as long as
    // the serial has not wrapped, so findLocal returns the oldest match.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->value < b->value; });
    return out;
}

// Returns an error code and leaves the last error to the caller. The message and the counter
// change under one lock, so a reader that sees the old counter has not yet missed the message.
DWORD postToQueue(const std::shared_ptr<ThreadQueue>& q, HWND hwnd, UINT message, WPARAM wParam,
                  LPARAM lParam, DWORD time) {
    {
        std::lock_guard lock(q->mutex);
        if (!q->alive) return ERROR_INVALID_THREAD_ID;
        // A queue that is not being read fills up to this limit, after which posts fail instead of
        // using more memory.
        if (q->posted.size() >= kMaxPosted) return ERROR_TOO_MANY_POSTS;
        q->posted.push_back(MSG{hwnd, message, wParam, lParam, time, {0, 0}});
        ++q->changes;
    }
    // Only after the block above has released the mutex, because wake() locks it again.
    q->wake();
    return ERROR_SUCCESS;
}

DWORD postLocal(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam,
                DWORD time) {
    auto q = w->owner.lock();
    if (!q || !w->alive) return ERROR_INVALID_WINDOW_HANDLE;
    DWORD e = postToQueue(q, toHwnd(w->value), message, wParam, lParam, time);
    // The caller named a window, not a thread, so an ended thread is reported as an invalid
    // window.
    return e == ERROR_INVALID_THREAD_ID ? ERROR_INVALID_WINDOW_HANDLE : e;
}

// Each window is posted to separately and errors are dropped: one full queue does not keep the
// message from the others.
void broadcastLocal(UINT message, WPARAM wParam, LPARAM lParam, DWORD time) {
    for (auto& w : topLevelWindows()) postLocal(w, message, wParam, lParam, time);
}

// Puts a sent message in the list of the window's thread. After true, its reply, if set, is called
// by serveSent or by endThread; after false nobody calls it and the sender must not wait.
bool handOver(const std::shared_ptr<Window>& w, std::shared_ptr<SentMessage> sm) {
    auto q = w->owner.lock();
    if (!q) return false;
    {
        std::lock_guard lock(q->mutex);
        if (!q->alive) return false;
        q->sent.push_back(std::move(sm));
        ++q->changes;
    }
    q->wake();
    return true;
}

// Call on the thread that owns q. Each message is taken out before its procedure runs unlocked, so
// a procedure that reads the queue or sends in turn can serve the rest in a nested call.
void serveSent(const std::shared_ptr<ThreadQueue>& q) {
    for (;;) {
        std::shared_ptr<SentMessage> sm;
        {
            std::lock_guard lock(q->mutex);
            if (q->sent.empty()) return;
            sm = std::move(q->sent.front());
            q->sent.pop_front();
        }
        // Looked up now and not when sent, as the window may have been destroyed in the meantime.
        auto w = findWindow(sm->hwnd);
        if (!w) {
            if (sm->reply) sm->reply(0, false);
            continue;
        }
        // This pointer leads into the message object, which sm keeps alive for the call, so a
        // procedure must copy what it wants to keep.
        LPARAM lParam = sm->hasCopyData ? reinterpret_cast<LPARAM>(&sm->copyData) : sm->lParam;
        LRESULT result = callProc(w, sm->message, sm->wParam, lParam);
        if (sm->reply) sm->reply(result, true);
    }
}

// Goes on serving sent messages while it waits. Otherwise two threads would block each other: A
// sends to B, and B's procedure sends back to A before answering. The condition done() is called
// with q's mutex held and must not lock it.
bool waitServing(const std::shared_ptr<ThreadQueue>& q, uint64_t deadline,
                 const std::function<bool()>& done) {
    for (;;) {
        serveSent(q);
        std::unique_lock lock(q->mutex);
        // Tested before the deadline, so an answer that is already there counts even when time is
        // up.
        if (done()) return true;
        // A message came in after serveSent returned; going round releases the lock and serves it
        // before any sleep.
        if (!q->sent.empty()) continue;
        if (Clock::now() >= deadline) return false;
        q->cv.wait_for(lock, sliceTo(deadline, std::chrono::milliseconds(20)));
    }
}

// A null argument matches everything. Class names are compared without regard to ASCII case,
// titles exactly.
HWND findLocal(const char* className, const char* title) {
    const std::string cls = className ? lowerAscii(className) : std::string();
    for (auto& w : topLevelWindows()) {
        if (className && lowerAscii(w->className.c_str()) != cls) continue;
        if (title) {
            std::lock_guard lock(w->dataMutex);
            if (w->title != title) continue;
        }
        return toHwnd(w->value);
    }
    return nullptr;
}

}  // namespace qel::msg

using namespace qel::msg;

namespace qel {

// The kernel's thread id, fetched once per thread. It is unique across processes, so
// PostThreadMessage can use it to address a thread elsewhere.
DWORD currentThreadId() {
    thread_local DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
    return tid;
}

}  // namespace qel

ATOM RegisterClass(const WNDCLASS* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClassInfo(wc->lpszClassName, wc->lpfnWndProc, wc->cbWndExtra);
}

ATOM RegisterClassEx(const WNDCLASSEX* wc) {
    // The size field must match exactly, so the structure is not read any further if the caller's
    // layout differs.
    if (!wc || wc->cbSize != sizeof(WNDCLASSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return registerClassInfo(wc->lpszClassName, wc->lpfnWndProc, wc->cbWndExtra);
}

// Existing windows hold their own copies of the class name, procedure and extra size, so they work
// on after this.
BOOL UnregisterClass(LPCSTR className, HINSTANCE) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!className || r.classes.erase(lowerAscii(className)) == 0) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    return TRUE;
}

// Enters the window in the registry first and then asks its procedure twice, with WM_NCCREATE and
// WM_CREATE. The procedure can therefore use the handle before this call has returned it.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param) {
    auto q = currentQueue();
    endpointUp();  // the window must be reachable from the other processes of the station root
    auto w = std::make_shared<Window>();
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto ci = className ? r.classes.find(lowerAscii(className)) : r.classes.end();
        if (ci == r.classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (parent == HWND_MESSAGE) {
            w->messageOnly = true;
        } else if (parent) {
            auto p = r.windows.find(hwndValue(parent));
            if (p == r.windows.end() || !p->second->alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            w->parent = hwndValue(parent);
            w->child = (style & WS_CHILD) != 0;  // without WS_CHILD: an owned top-level window
            // A child inherits message-only from its parent; an owned window does not.
            w->messageOnly = p->second->messageOnly && w->child;
        }
        w->className = ci->second.name;
        w->proc = ci->second.proc;
        w->extra.assign(static_cast<size_t>(ci->second.cbWndExtra), 0);
        // Process id in the high half, serial in the low half: pid 1234 (0x4D2) with serial
        // 0x10001 gives 0x4D200010001. The other calls read the pid back to choose between local
        // and remote handling.
        w->value = (static_cast<uint64_t>(::getpid()) << 32) | r.nextSerial;
        // After a wrap the serial skips the values below 0x10000.
        if (++r.nextSerial == 0) r.nextSerial = 0x10000;
        r.windows.emplace(w->value, w);
    }
    w->title = windowName ? windowName : "";
    w->style = style;
    w->exStyle = exStyle;
    w->id = reinterpret_cast<LONG_PTR>(menu);
    w->instance = instance;
    w->ownerTid = q->tid;
    w->owner = q;

    // Lives in this stack frame, so the pointer handed over in lParam is valid only while the two
    // creation messages are handled.
    CREATESTRUCT cs{param,
                    instance,
                    menu,
                    parent == HWND_MESSAGE ? nullptr : parent,
                    height,
                    width,
                    y,
                    x,
                    static_cast<LONG>(style),
                    windowName,
                    className,
                    exStyle};
    const LPARAM csp = reinterpret_cast<LPARAM>(&cs);
    // Returning 0 refuses the window. DefWindowProc returns TRUE here, so a procedure that passes
    // the message on lets creation continue.
    if (!callProc(w, WM_NCCREATE, 0, csp)) {
        w->destroying = true;  // no WM_DESTROY for a window that never came to be
        callProc(w, WM_NCDESTROY, 0, 0);
        w->alive = false;
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.windows.erase(w->value);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // By now the window counts as created, so a refusal takes the full way through WM_DESTROY and
    // WM_NCDESTROY.
    if (callProc(w, WM_CREATE, 0, csp) == -1) {
        destroyInternal(w);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return toHwnd(w->value);
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Destruction calls the procedure directly, and that may happen only on the owner's thread.
    if (w->ownerTid != qel::currentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    destroyInternal(w);
    return TRUE;
}

// Handles of this process are answered from the registry; for others the process in the handle is
// asked, and no answer counts as no window.
BOOL IsWindow(HWND hwnd) {
    if (!hwnd) return FALSE;
    if (hwndPid(hwnd) == ::getpid()) return findWindow(hwnd) != nullptr;
    if (hwndPid(hwnd) <= 0) return FALSE;
    auto answer = remoteQuery(hwnd);
    return answer && answer->first;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
    DWORD pid = 0, tid = 0;
    if (auto w = findWindow(hwnd)) {
        pid = static_cast<DWORD>(::getpid());
        tid = w->ownerTid;
    } else if (hwnd && hwndPid(hwnd) > 0 && hwndPid(hwnd) != ::getpid()) {
        auto answer = remoteQuery(hwnd);
        if (answer && answer->first) {
            pid = static_cast<DWORD>(hwndPid(hwnd));
            tid = answer->second;
        }
    }
    if (!tid) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    // Written on failure too, as 0, so the caller does not read an old value.
    if (processId) *processId = pid;
    return tid;
}

namespace {

// Reads (into *old) and, with value, writes the per-window bytes at offset index.
void extraSlot(Window& w, int index, const LONG_PTR* value, LONG_PTR* old) {
    std::lock_guard lock(w.dataMutex);
    // The whole value has to fit. With 16 extra bytes and an 8-byte LONG_PTR, offsets 0 to 8 are
    // accepted and 9 is refused. On refusal *old is untouched, so both callers start it at 0.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w.extra.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    // Copied bytewise because the offset need not be aligned.
    std::memcpy(old, w.extra.data() + index, sizeof *old);
    if (value) std::memcpy(w.extra.data() + index, value, sizeof *value);
}

}  // namespace

// The named indexes read fields of the window; any other index is taken as an offset into the
// extra bytes.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc.load());
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_ID:
            return w->id;
        case GWL_STYLE:
            return w->style;
        case GWL_EXSTYLE:
            return w->exStyle;
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return static_cast<LONG_PTR>(w->parent);
        default:
            break;
    }
    LONG_PTR v = 0;
    extraSlot(*w, index, nullptr, &v);
    return v;
}

// Returns the previous value. The named fields are exchanged atomically, so of two threads writing
// at once each gets the value it really replaced.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Cleared first so that a caller can tell an old value of 0 from a failure by the last error.
    SetLastError(ERROR_SUCCESS);
    switch (index) {
        case GWLP_WNDPROC:
            if (!value) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            return reinterpret_cast<LONG_PTR>(w->proc.exchange(reinterpret_cast<WNDPROC>(value)));
        case GWLP_USERDATA:
            return w->userData.exchange(value);
        case GWLP_ID:
            return w->id.exchange(value);
        case GWL_STYLE:
            return w->style.exchange(value);
        case GWL_EXSTYLE:
            return w->exStyle.exchange(value);
        default:
            break;
    }
    LONG_PTR old = 0;
    extraSlot(*w, index, &value, &old);
    return old;
}

// The fallback for what a procedure does not handle. The text messages end in the functions that
// read and write the title directly; if those sent the messages in turn, the two would call each
// other without end.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            return SetWindowText(hwnd, reinterpret_cast<LPCSTR>(lParam));
        case WM_GETTEXT:
            return GetWindowText(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
        case WM_GETTEXTLENGTH:
            return GetWindowTextLength(hwnd);
        default:
            return 0;
    }
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// A window of this process wins over a match elsewhere, and the other processes are asked only
// when there is none.
HWND FindWindow(LPCSTR className, LPCSTR windowName) {
    if (HWND h = findLocal(className, windowName)) return h;
    return remoteFind(className, windowName);
}

HWND GetParent(HWND hwnd) {
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Also gives the owner of an owned top-level window, as both are kept in the same field.
    return toHwnd(w->parent);
}

BOOL SetWindowText(HWND hwnd, LPCSTR text) {
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(w->dataMutex);
    w->title = text ? text : "";
    return TRUE;
}

int GetWindowText(HWND hwnd, LPSTR text, int maxCount) {
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        if (text && maxCount > 0) text[0] = 0;
        return 0;
    }
    if (!text || maxCount <= 0) return 0;
    std::lock_guard lock(w->dataMutex);
    // maxCount includes the closing 0. The title "Hello" with maxCount 4 gives "Hel" and returns
    // 3. The count is in bytes, so a cut can fall inside a multi-byte character.
    size_t n = std::min(w->title.size(), static_cast<size_t>(maxCount - 1));
    std::memcpy(text, w->title.data(), n);
    text[n] = 0;
    return static_cast<int>(n);
}

int GetWindowTextLength(HWND hwnd) {
    auto w = findWindow(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard lock(w->dataMutex);
    return static_cast<int>(w->title.size());
}

// --- Posting and sending. ---

namespace {

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

// Chooses the way by the handle: null means the calling thread, a broadcast goes to this process
// and the others, and otherwise the pid in the handle decides. Success means queued, not handled.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (carriesPointer(message)) return fail(ERROR_INVALID_PARAMETER);
    if (!hwnd) return PostThreadMessage(qel::currentThreadId(), message, wParam, lParam);
    if (hwnd == HWND_BROADCAST) {
        const DWORD time = timeNow();
        broadcastLocal(message, wParam, lParam, time);
        remoteBroadcast(message, wParam, lParam);
        // A broadcast reports success whatever became of the single posts.
        return TRUE;
    }
    DWORD e;
    if (hwndPid(hwnd) == ::getpid()) {
        auto w = findWindow(hwnd);
        e = w ? postLocal(w, message, wParam, lParam, timeNow()) : ERROR_INVALID_WINDOW_HANDLE;
    } else if (hwndPid(hwnd) > 0) {
        e = remotePost(hwnd, message, wParam, lParam);
    } else {
        e = ERROR_INVALID_WINDOW_HANDLE;
    }
    return e == ERROR_SUCCESS ? TRUE : fail(e);
}

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    if (carriesPointer(message)) return fail(ERROR_INVALID_PARAMETER);
    // Makes sure a thread can post to itself before it has read any message. Another thread of
    // this process without a queue gets ERROR_INVALID_THREAD_ID below.
    if (threadId == qel::currentThreadId()) currentQueue();
    if (auto q = findQueue(threadId)) {
        // Such a message has no window, so DispatchMessage does nothing with it; the thread's own
        // loop has to handle it.
        DWORD e = postToQueue(q, nullptr, message, wParam, lParam, timeNow());
        return e == ERROR_SUCCESS ? TRUE : fail(e);
    }
    pid_t pid = processOfThread(threadId);
    if (pid <= 0 || pid == ::getpid()) return fail(ERROR_INVALID_THREAD_ID);
    DWORD e = remoteThreadPost(pid, threadId, message, wParam, lParam);
    return e == ERROR_SUCCESS ? TRUE : fail(e);
}

// Sets a flag instead of posting, so a full queue cannot refuse it. A second call before the flag
// is read replaces the exit code.
void PostQuitMessage(int exitCode) {
    auto q = currentQueue();
    {
        std::lock_guard lock(q->mutex);
        q->quit = true;
        q->quitCode = exitCode;
        ++q->changes;
    }
    q->wake();
}

namespace {

// Shared by the sender and its reply function, and guarded by the mutex of the sender's queue. It
// lives on the heap because an answer may still arrive after the sender has given up and left its
// stack frame.
struct SendState {
    bool done = false;
    bool ok = false;
    LRESULT result = 0;
};

// Sends to a window of this process. Returns the error code (0: delivered and answered).
DWORD sendLocal(const std::shared_ptr<Window>& w, UINT message, WPARAM wParam, LPARAM lParam,
                uint64_t timeoutMs, LRESULT* result, bool wait) {
    auto me = currentQueue();
    // On the own thread the procedure is called directly; no queue is involved and the timeout has
    // no effect.
    if (w->ownerTid == me->tid) {
        LRESULT r = callProc(w, message, wParam, lParam);
        if (result) *result = r;
        return ERROR_SUCCESS;
    }
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = toHwnd(w->value);
    sm->message = message;
    sm->wParam = wParam;
    sm->lParam = lParam;
    // No reply is set in this case, so the result of the procedure is dropped.
    if (!wait) return handOver(w, sm) ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE;
    auto state = std::make_shared<SendState>();
    // Weak, so that an unanswered message does not keep the queue of an ended sender; its answer
    // is then discarded.
    std::weak_ptr<ThreadQueue> sender = me;
    sm->reply = [state, sender](LRESULT r, bool ok) {
        auto q = sender.lock();
        if (!q) return;
        {
            // waitServing tests the state under this same mutex, so the answer cannot slip in
            // between its test and its sleep.
            std::lock_guard lock(q->mutex);
            state->done = true;
            state->ok = ok;
            state->result = r;
        }
        q->cv.notify_all();
    };
    if (!handOver(w, sm)) return ERROR_INVALID_WINDOW_HANDLE;
    const uint64_t deadline = timeoutMs == INFINITE ? UINT64_MAX : qel::Clock::now() + timeoutMs;
    // A timeout does not take the message back: the receiver may still handle it later.
    if (!waitServing(me, deadline, [&] { return state->done; })) return ERROR_TIMEOUT;
    // The answer was a failure: the window or its thread went away before the message was handled.
    if (!state->ok) return ERROR_INVALID_WINDOW_HANDLE;
    if (result) *result = state->result;
    return ERROR_SUCCESS;
}

DWORD sendAny(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, uint64_t timeoutMs,
              LRESULT* result, bool wait) {
    // A broadcast is posted even when sent: it does not wait, and the result stays as the caller
    // set it.
    if (hwnd == HWND_BROADCAST) {
        PostMessage(HWND_BROADCAST, message, wParam, lParam);
        return ERROR_SUCCESS;
    }
    if (hwnd && hwndPid(hwnd) == ::getpid()) {
        auto w = findWindow(hwnd);
        return w ? sendLocal(w, message, wParam, lParam, timeoutMs, result, wait)
                 : ERROR_INVALID_WINDOW_HANDLE;
    }
    if (hwnd && hwndPid(hwnd) > 0) {
        currentQueue();
        return remoteSend(hwnd, message, wParam, lParam, timeoutMs, result, wait);
    }
    return ERROR_INVALID_WINDOW_HANDLE;
}

}  // namespace

// A result of 0 may be a real answer or a failure; the last error is set only on failure.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    DWORD e = sendAny(hwnd, message, wParam, lParam, INFINITE, &r, true);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return 0;
    }
    return r;
}

LRESULT SendMessageTimeout(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT,
                           UINT timeoutMs, DWORD_PTR* result) {
    LRESULT r = 0;
    DWORD e = sendAny(hwnd, message, wParam, lParam, timeoutMs, &r, true);
    if (e != ERROR_SUCCESS) return fail(e);
    // Written only on success; after a timeout the caller's variable is unchanged.
    if (result) *result = static_cast<DWORD_PTR>(r);
    return TRUE;
}

// For a window of the calling thread the procedure has run before this returns; for another thread
// in this process it returns once the message is handed over.
BOOL SendNotifyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD e = sendAny(hwnd, message, wParam, lParam, INFINITE, nullptr, false);
    return e == ERROR_SUCCESS ? TRUE : fail(e);
}

// --- Reading the queue. ---

namespace {

// A thread may filter only by its own windows, since messages for others never enter its queue.
bool validFilterWindow(const std::shared_ptr<ThreadQueue>& q, HWND hwnd) {
    if (!hwnd || hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return true;
    auto w = findWindow(hwnd);
    return w && w->ownerTid == q->tid;
}

}  // namespace

// Has three results: TRUE for a message, FALSE for WM_QUIT and -1 for bad arguments. A loop must
// test for more than 0, or an error keeps it running.
BOOL GetMessage(LPMSG msg, HWND hwnd, UINT min, UINT max) {
    auto q = currentQueue();
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!validFilterWindow(q, hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    const Filter f{hwnd, min, max};
    for (;;) {
        // Noted before take(), so a message that arrives after the look ends the wait below at
        // once.
        const uint64_t seen = changesOf(q);
        if (take(q, f, true, msg)) return msg->message == WM_QUIT ? FALSE : TRUE;
        waitForArrival(q, seen, UINT64_MAX, false);
    }
}

// Does not wait for messages, though it may run window procedures for sent ones. Unlike GetMessage
// it returns TRUE for WM_QUIT, so the caller has to check the message number.
BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT removeFlags) {
    auto q = currentQueue();
    if (!msg) return fail(ERROR_INVALID_PARAMETER);
    if (!validFilterWindow(q, hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE);
    return take(q, Filter{hwnd, min, max}, (removeFlags & PM_REMOVE) != 0, msg) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg) return 0;
    // The callback is looked up among the live timers and not called straight from lParam. If the
    // timer was killed after its message was read, nothing matches and nothing runs.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto q = currentQueue();
        TIMERPROC proc = nullptr;
        {
            std::lock_guard lock(q->mutex);
            for (auto& t : q->timers) {
                if (t.hwnd == hwndValue(msg->hwnd) && t.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
                    proc = t.proc;
            }
        }
        // Outside the lock, as the callback may set or kill timers.
        if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd) return 0;
    auto w = findWindow(msg->hwnd);
    if (!w || w->ownerTid != qel::currentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return callProc(w, msg->message, msg->wParam, msg->lParam);
}

// May return with nothing to read, for instance when a sent message arrived; the next read serves
// it.
BOOL WaitMessage() {
    auto q = currentQueue();
    const uint64_t seen = changesOf(q);
    MSG m;
    if (take(q, Filter{}, false, &m)) return TRUE;
    waitForArrival(q, seen, UINT64_MAX, false);
    return TRUE;
}

// Waits for handles and, if wakeMask is not 0, for the queue as well. A message ends the wait even
// with MWMO_WAITALL, and stays in the queue for the caller to read.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD wakeMask,
                                  DWORD flags) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // All handles are resolved before the wait begins, and the references keep the objects alive
    // during it.
    std::vector<std::shared_ptr<qel::KernelObject>> objects;
    bool polling = false;
    for (DWORD i = 0; i < count; ++i) {
        auto o = qel::lookupHandle(handles[i]);
        if (!o || !o->isWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        polling = polling || o->needsPolling();
        objects.push_back(std::move(o));
    }
    const bool waitAll = (flags & MWMO_WAITALL) != 0 && count > 0;
    auto q = currentQueue();
    auto& signal = qel::waiterSignal();
    const uint64_t deadline = ms == INFINITE ? UINT64_MAX : qel::Clock::now() + ms;
    // Set before the first look at the queue, so that a post arriving after that look also reaches
    // the shared signal. The guard below clears it on every return.
    q->objectWait = true;
    struct Reset {
        std::shared_ptr<ThreadQueue> q;
        ~Reset() { q->objectWait = false; }
    } reset{q};
    for (;;) {
        uint64_t generation;
        {
            // Sampled before the checks; if the generation moves while they run, the wait at the
            // end returns at once.
            std::lock_guard lock(signal.mutex);
            generation = signal.generation;
        }
        serveSent(q);
        // Read before looking, so that what came before the deadline is taken (see
        // WaitForMultipleObjects).
        const uint64_t now = qel::Clock::now();
        if (waitAll) {
            std::vector<size_t> taken;
            // All or nothing: with three objects and the third not signalled, the first two are
            // taken and then given back, so no other waiter is robbed by a failed attempt.
            for (size_t i = 0; i < objects.size(); ++i) {
                if (objects[i]->tryTake() == qel::WaitState::NotSignalled) break;
                taken.push_back(i);
            }
            if (taken.size() == objects.size()) return WAIT_OBJECT_0;
            for (size_t i : taken) objects[i]->untake();
        } else {
            for (size_t i = 0; i < objects.size(); ++i) {
                auto s = objects[i]->tryTake();
                // The lowest ready index wins, and the later objects are not touched.
                if (s == qel::WaitState::Signalled) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
                if (s == qel::WaitState::Abandoned) return WAIT_ABANDONED_0 + static_cast<DWORD>(i);
            }
        }
        MSG m;
        // The handles go before the queue. With two handles a waiting message gives WAIT_OBJECT_0
        // + 2.
        if (wakeMask && take(q, Filter{}, false, &m)) return WAIT_OBJECT_0 + count;
        if (now >= deadline) return WAIT_TIMEOUT;
        uint64_t until = deadline;
        // Timers limit the sleep only if the caller wants to hear of the queue.
        if (wakeMask) {
            std::lock_guard lock(q->mutex);
            until = std::min(until, earliestTimerDue(*q));
        }
        // With an object that needs polling the checks repeat at least every 5 ms, otherwise every
        // 50 ms.
        auto slice = sliceTo(until, std::chrono::milliseconds(polling ? 5 : 50));
        std::unique_lock lock(signal.mutex);
        signal.cv.wait_for(lock, slice, [&] { return signal.generation != generation; });
    }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms,
                                DWORD wakeMask) {
    return MsgWaitForMultipleObjectsEx(count, handles, ms, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

// --- Timers. ---

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC proc) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        auto w = findWindow(hwnd);
        // The timer goes into the queue of the window's thread, whichever thread calls.
        if (!w || !(q = w->owner.lock())) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    } else {
        q = currentQueue();
    }
    const uint64_t now = qel::Clock::now();
    UINT_PTR result = 0;
    {
        std::lock_guard lock(q->mutex);
        if (!q->alive) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // The same window and id restart an existing timer with the new period and callback.
        // Without a window an id of 0 matches nothing, and an unknown id is replaced by a fresh
        // one.
        auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
            return t.hwnd == hwndValue(hwnd) && t.id == id && (hwnd || id != 0);
        });
        if (it == q->timers.end()) {
            Timer t;
            t.hwnd = hwndValue(hwnd);
            if (hwnd) {
                t.id = id;
            } else {
                // A fresh id, unique in the process (so that another thread can kill the timer by
                // it), kept below 2^31 because callers keep timer ids in 32-bit fields.
                static std::atomic<UINT_PTR> next{1};
                do {
                    // The remainder runs from 0 to 0x7FFFFFFE. A counter of 0x7FFFFFFF gives 0 and
                    // is drawn again; 0x80000000 then gives 1.
                    t.id = next.fetch_add(1) % 0x7FFFFFFF;
                } while (t.id == 0 ||
                         std::any_of(q->timers.begin(), q->timers.end(),
                                     [&](const Timer& o) { return o.hwnd == 0 && o.id == t.id; }));
            }
            q->timers.push_back(t);
            // Fetched anew because push_back may have moved the vector's elements.
            it = q->timers.end() - 1;
        }
        it->proc = proc;
        it->period = ms;
        it->due = now + ms;
        // A return of 0 means failure, so a window timer with id 0 reports 1. It is still stored
        // under 0 and is killed with 0.
        result = hwnd && id == 0 ? 1 : it->id;
        // Counts as an arrival, so a sleeping owner wakes and works out its next due time with
        // this timer included.
        ++q->changes;
    }
    q->wake();
    return result;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<ThreadQueue> q;
    if (hwnd) {
        auto w = findWindow(hwnd);
        if (!w || !(q = w->owner.lock())) return fail(ERROR_INVALID_WINDOW_HANDLE);
    } else {
        q = currentQueue();
    }
    // Locks one queue at a time and tells whether anything was removed.
    auto killIn = [&](ThreadQueue& queue) {
        std::lock_guard lock(queue.mutex);
        return std::erase_if(queue.timers, [&](const Timer& t) {
                   return t.hwnd == hwndValue(hwnd) && t.id == id;
               }) != 0;
    };
    if (killIn(*q)) return TRUE;
    if (!hwnd) {
        // A thread timer of another thread: its id is unique in the process.
        std::vector<std::shared_ptr<ThreadQueue>> queues;
        {
            // Copied first because a queue's mutex must not be taken while the registry's is held.
            auto& r = registry();
            std::lock_guard lock(r.mutex);
            for (auto& [tid, other] : r.queues) queues.push_back(other);
        }
        for (auto& other : queues)
            if (other != q && killIn(*other)) return TRUE;
    }
    return fail(ERROR_INVALID_PARAMETER);
}

// --- Pumping waits and the toolkit hook. ---

namespace qel {

namespace {

// Dispatches what is in the queue now, then runs the toolkit pass. False on WM_QUIT (posted
// again).
bool pumpPending(const std::shared_ptr<msg::ThreadQueue>& q) {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // Set again so that the loops around this one see the quit as well; the toolkit pass
            // is skipped.
            PostQuitMessage(static_cast<int>(m.wParam));
            return false;
        }
        // Keyboard and mouse messages are removed but do not reach a window procedure through this
        // loop.
        if (isInputMessage(m.message)) continue;
        DispatchMessage(&m);
    }
    if (q->toolkitPass) {
        auto pass = q->toolkitPass;  // the pass may replace it
        pass();
    }
    return true;
}

}  // namespace

// One round without waiting; false means WM_QUIT was met.
bool pumpMessages() {
    return pumpPending(currentQueue());
}

bool pumpMessagesFor(DWORD ms) {
    auto q = currentQueue();
    const uint64_t deadline = ms == INFINITE ? UINT64_MAX : Clock::now() + ms;
    for (;;) {
        // Noted before pumping: what handlers post meanwhile costs at most another round and is
        // not slept through.
        const uint64_t seen = changesOf(q);
        if (!pumpPending(q)) return false;
        // Tested after the pump, so 0 ms still pumps once.
        if (Clock::now() >= deadline) return true;
        waitForArrival(q, seen, deadline, bool(q->toolkitPass));
    }
}

// Returns false both on WM_QUIT and when time runs out. The condition runs on the calling thread
// after each round, and a quit found in that round wins over it.
bool pumpUntil(const std::function<bool()>& pred, DWORD ms, DWORD pollMs) {
    auto q = currentQueue();
    const uint64_t deadline = ms == INFINITE ? UINT64_MAX : Clock::now() + ms;
    // At least 1 ms; with 0 the wait below would return at once and the loop would spin.
    const uint64_t poll = std::max<DWORD>(pollMs, 1);
    for (;;) {
        const uint64_t seen = changesOf(q);
        if (!pumpPending(q)) return false;
        if (pred()) return true;
        const uint64_t now = Clock::now();
        // Asked once more at the deadline, as the condition may have come true since the last
        // test.
        if (now >= deadline) return pred();
        // The condition may depend on something that does not touch the queue, so the wait ends
        // after the poll interval even without an arrival.
        waitForArrival(q, seen, std::min(deadline, now + poll), bool(q->toolkitPass));
    }
}

// Applies to the calling thread's queue and replaces the earlier handler. wake() runs it on
// whichever thread posts, so it must cope with foreign threads.
void setQueueWakeHandler(std::function<void()> handler) {
    auto q = currentQueue();
    std::lock_guard lock(q->mutex);
    q->wakeHandler = std::move(handler);
}

void setToolkitPass(std::function<void()> pass) {
    // No lock is needed: the pass is set and used only through the calling thread's own queue.
    currentQueue()->toolkitPass = std::move(pass);
}

DWORD nextTimerDue() {
    auto q = currentQueue();
    std::lock_guard lock(q->mutex);
    const uint64_t due = earliestTimerDue(*q);
    if (due == UINT64_MAX) return INFINITE;
    const uint64_t now = Clock::now();
    // Overdue gives 0, and due 1500 at time 1200 gives 300. The cap of INFINITE - 1 keeps a very
    // distant timer from reading as no timer.
    return due <= now ? 0 : static_cast<DWORD>(std::min<uint64_t>(due - now, INFINITE - 1));
}

bool ensureMessageEndpoint() {
    return msg::endpointUp();
}

}  // namespace qel
