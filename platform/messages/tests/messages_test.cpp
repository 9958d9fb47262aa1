/*
 * Checks the messaging calls inside one process: window lifetime, queues and filters, sends
 * between threads, timers, pumping waits and registered messages, and at the end the limiter of
 * the refusal log. Windows from the fixture write what they receive into the running test's log,
 * which the tests compare along with return values and the last error. Window and timer procedures
 * are plain functions, so they reach test data through globals that a test sets beforehand.
 * Durations are station time, which a test steps by hand or speeds up; the fixture resets the
 * clock afterwards.
 */
#include "qel/messages/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../src/refusals.h"
#include "qel/base/handle.h"
#include "qel/clock/clock.h"
#include "qel/testsupport/temp_station_root.h"

namespace {

// Records what a window receives (window procedures are plain functions: the log is global).
struct Received {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// One per thread: a procedure that runs on a thread other than the test's finds null and records
// nothing. The log thus needs no lock, and an entry in it proves that the call ran on the test's
// thread.
thread_local std::vector<Received>* t_log = nullptr;

LRESULT CALLBACK_recordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (t_log) t_log->push_back({hwnd, message, wParam, lParam});
    // Twice wParam, for example 5 gives 10, so a test can tell a real answer from the 0 of a
    // failed send.
    if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 2);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class Messages : public ::testing::Test {
  protected:
    void SetUp() override {
        t_log = &m_log;
        WNDCLASS wc{};
        wc.lpfnWndProc = CALLBACK_recordingProc;
        wc.lpszClassName = "QelTestWindow";
        // Room for two 8-byte values, at offsets 0 and 8.
        wc.cbWndExtra = 16;
        RegisterClass(&wc);  // once per process; a second registration fails harmlessly
    }
    void TearDown() override {
        // A test may have destroyed a window itself, or a child may have gone with its parent, so
        // each handle is checked first.
        for (HWND h : m_windows)
            if (IsWindow(h)) DestroyWindow(h);
        // Only after the windows are gone, because destroying them still calls the recording
        // procedure.
        t_log = nullptr;
        // Tests that switch to the manual clock, such as ThreadTimers, rely on this to undo it.
        qel::Clock::reset();
    }
    // The class is spelled in lower case, unlike its registration, so every window made here also
    // depends on class names matching without regard to case. The handle is kept for TearDown.
    HWND make(const char* title = "", HWND parent = nullptr, DWORD style = 0) {
        HWND h = CreateWindowEx(0, "qeltestwindow", title, style, 0, 0, 0, 0, parent, nullptr,
                                nullptr, nullptr);
        m_windows.push_back(h);
        return h;
    }
    std::vector<UINT> messagesOf(HWND h) const {
        std::vector<UINT> out;
        for (auto& r : m_log)
            if (r.hwnd == h) out.push_back(r.message);
        return out;
    }
    // Empties this thread's queue through the normal dispatch, so the messages still reach their
    // windows and the log.
    static void drain() {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }

    // Declared first: the station root exists before the other members and outlives them.
    qel::test::TempStationRoot m_root;
    std::vector<Received> m_log;
    std::vector<HWND> m_windows;
};

TEST_F(Messages, LifecycleMessagesAndDeadWindowCallsFail) {
    HWND h = make("first");
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsWindow(h));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(h, &pid), qel::currentThreadId());
    EXPECT_EQ(pid, static_cast<DWORD>(::getpid()));
    ASSERT_TRUE(PostMessage(h, WM_USER, 1, 2));  // still queued when the window dies
    EXPECT_TRUE(DestroyWindow(h));
    // The exact list also shows that the posted WM_USER was not delivered while the window was
    // being destroyed.
    EXPECT_EQ(messagesOf(h), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));

    EXPECT_FALSE(IsWindow(h));
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "queued messages die with it";
    // Each entry returns true when its call reports failure in its own way: FALSE, 0, or -1 for
    // GetMessage with a window filter.
    struct Call {
        const char* name;
        std::function<bool()> fails;
    } calls[] = {
        {"PostMessage", [&] { return !PostMessage(h, WM_USER, 0, 0); }},
        {"SendMessage", [&] { return SendMessage(h, WM_USER + 1, 4, 0) == 0; }},
        {"SendNotifyMessage", [&] { return !SendNotifyMessage(h, WM_USER, 0, 0); }},
        {"DestroyWindow", [&] { return !DestroyWindow(h); }},
        {"SetWindowLongPtr", [&] { return SetWindowLongPtr(h, GWLP_USERDATA, 5) == 0; }},
        {"SetTimer", [&] { return SetTimer(h, 1, 10, nullptr) == 0; }},
        {"SetWindowText", [&] { return !SetWindowText(h, "x"); }},
        {"GetWindowThreadProcessId", [&] { return GetWindowThreadProcessId(h, nullptr) == 0; }},
        {"GetMessage filter", [&] { return GetMessage(&m, h, 0, 0) == -1; }},
    };
    for (auto& c : calls) {
        // Without the reset, the code left by the previous entry would let a call pass that sets
        // none.
        SetLastError(0);
        EXPECT_TRUE(c.fails()) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE) << c.name;
    }
    // A message taken out before the window died may be dispatched later; it has to end quietly
    // with 0.
    MSG stale{h, WM_USER, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessage(&stale), 0);
    // Four are the creation and destruction messages counted above; neither the failed calls nor
    // the dispatch added one.
    EXPECT_EQ(messagesOf(h).size(), 4u) << "nothing reached the dead window";
}

LRESULT CALLBACK_failCreate(HWND, UINT message, WPARAM, LPARAM) {
    // WM_NCCREATE has to return TRUE for creation to go on to WM_CREATE, where -1 then cancels it.
    return message == WM_CREATE ? -1 : (message == WM_NCCREATE ? TRUE : 0);
}

TEST_F(Messages, CreationFailures) {
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_failCreate;
    wc.lpszClassName = "QelFailCreate";
    RegisterClass(&wc);
    // The class exists from the line above, so the second registration returns 0 with its own
    // error code.
    EXPECT_EQ(RegisterClass(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(
        CreateWindowEx(0, "QelFailCreate", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(
        CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

TEST_F(Messages, WindowDataTitlesAndFind) {
    // A top-level and a message-only window share a title, so the searches below show which kind
    // FindWindow considers.
    HWND top = make("Main dialog");
    HWND hidden = make("Main dialog", HWND_MESSAGE);
    HWND child = make("Button", top, WS_CHILD);
    ASSERT_TRUE(top && hidden && child);

    // The call returns the previous value, which is 0 for a new window, so 0 is no sign of failure
    // here.
    EXPECT_EQ(SetWindowLongPtr(top, GWLP_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongPtr(top, GWLP_USERDATA), 1234);
    // Offset 8 is the last that fits: 8 + 8 = 16 is exactly cbWndExtra, while the 9 tried below
    // would end at 17.
    EXPECT_EQ(SetWindowLongPtr(top, 8, 77), 0);
    EXPECT_EQ(GetWindowLongPtr(top, 8), 77);
    EXPECT_EQ(GetWindowLongPtr(top, 9), 0) << "beyond cbWndExtra";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetParent(child), top);

    // Space for seven characters and the terminating null: "Main dialog" is cut to "Main di", and
    // the result counts the seven copied. The full length, 11, comes from GetWindowTextLength.
    char buf[8];
    EXPECT_EQ(GetWindowText(top, buf, sizeof buf), 7);
    EXPECT_STREQ(buf, "Main di");
    EXPECT_EQ(GetWindowTextLength(top), 11);
    EXPECT_EQ(SendMessage(top, WM_GETTEXTLENGTH, 0, 0), 11);

    EXPECT_EQ(FindWindow("QELTESTWINDOW", "Main dialog"), top) << "class without regard to case";
    EXPECT_EQ(FindWindow(nullptr, "Button"), nullptr) << "children are not top-level";
    ASSERT_TRUE(SetWindowText(top, "Renamed"));
    // After the renaming only the message-only window still has the old title.
    EXPECT_EQ(FindWindow(nullptr, "Main dialog"), nullptr) << "message-only windows are not found";
    EXPECT_EQ(FindWindow("QelTestWindow", "Renamed"), top);

    // Destroying the parent destroys the child.
    EXPECT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_TRUE(IsWindow(hidden));
}

// The procedure that CALLBACK_subclass hands messages on to; it has to be set before such a
// message arrives.
WNDPROC g_previous = nullptr;
LRESULT CALLBACK_subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Answered here and not passed on, so the old procedure neither doubles wParam nor logs the
    // message.
    if (message == WM_USER + 1) return 99;
    return CallWindowProc(g_previous, hwnd, message, wParam, lParam);
}

TEST_F(Messages, SubclassingReplacesTheProcedure) {
    HWND h = make();
    EXPECT_EQ(SendMessage(h, WM_USER + 1, 5, 0), 10);
    // SetWindowLongPtr returns the procedure it replaces. No message is dispatched between the
    // exchange and the assignment, so the subclass never runs with an empty g_previous.
    g_previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CALLBACK_subclass)));
    EXPECT_EQ(g_previous, CALLBACK_recordingProc);
    EXPECT_EQ(SendMessage(h, WM_USER + 1, 5, 0), 99);
    SendMessage(h, WM_USER + 2, 0, 0);
    EXPECT_EQ(messagesOf(h).back(), WM_USER + 2) << "passed on to the old procedure";
}

TEST_F(Messages, PeekMessageFiltersAndNoRemove) {
    HWND a = make();
    HWND b = make();
    // The handle value -1 as a filter selects only messages posted to the thread, those without a
    // window.
    HWND thread = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    struct Case {
        const char* name;
        HWND filter;
        // Both bounds belong to the range; 0 and 0 together mean no range at all.
        UINT min, max;
        std::vector<UINT> expected;  // taken in this order
    } cases[] = {
        {"all", nullptr, 0, 0, {WM_USER, WM_USER + 1, WM_APP, WM_USER + 2}},
        {"window a", a, 0, 0, {WM_USER, WM_USER + 2}},
        {"window b", b, 0, 0, {WM_USER + 1}},
        {"thread messages", thread, 0, 0, {WM_APP}},
        {"range", nullptr, WM_USER + 1, WM_APP, {WM_USER + 1, WM_APP, WM_USER + 2}},
        {"range and window", a, WM_USER + 1, WM_USER + 5, {WM_USER + 2}},
    };
    for (auto& c : cases) {
        // Every case starts from the same queue of four: WM_USER for a, WM_USER + 1 for b, WM_APP
        // for the thread, WM_USER + 2 for a.
        ASSERT_TRUE(PostMessage(a, WM_USER, 0, 0));
        ASSERT_TRUE(PostMessage(b, WM_USER + 1, 0, 0));
        ASSERT_TRUE(PostThreadMessage(qel::currentThreadId(), WM_APP, 0, 0));
        ASSERT_TRUE(PostMessage(a, WM_USER + 2, 0, 0));
        MSG m;
        // Only looks: the loop below has to find this same message again as the first it removes.
        ASSERT_TRUE(PeekMessage(&m, c.filter, c.min, c.max, PM_NOREMOVE)) << c.name;
        EXPECT_EQ(m.message, c.expected.front()) << c.name;
        std::vector<UINT> got;
        while (PeekMessage(&m, c.filter, c.min, c.max, PM_REMOVE)) got.push_back(m.message);
        EXPECT_EQ(got, c.expected) << c.name;
        // Takes out what the filter left behind, which would otherwise appear in the next case's
        // result.
        drain();
    }
}

TEST_F(Messages, GetMessageEndsOnQuitAfterPostedMessages) {
    HWND h = make();
    // Requested before the post and still delivered after it: the quit waits until the queue holds
    // no posted message.
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessage(h, WM_USER, 7, 8));
    MSG m;
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER);
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(m.lParam, 8);
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, WM_QUIT);
    // The exit code given to PostQuitMessage arrives as wParam.
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "one WM_QUIT";

    // A blocked GetMessage wakes for a message from another thread.
    std::thread poster([h] { PostMessage(h, WM_USER + 3, 0, 0); });
    // Passes in either order: the post may come before this call or while it blocks.
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 3);
    poster.join();
}

// A thread that owns a window and runs a message loop until WM_QUIT.
class WindowThread {
  public:
    // Returns only when the window exists, so hwnd() is valid for the caller at once.
    explicit WindowThread(WNDPROC proc) {
        m_thread = std::thread([this, proc] {
            WNDCLASS wc{};
            wc.lpfnWndProc = proc;
            // The thread id makes the class name differ between workers, so each gets the
            // procedure it was built with.
            std::string cls = "QelWorker" + std::to_string(qel::currentThreadId());
            wc.lpszClassName = cls.c_str();
            RegisterClass(&wc);
            // Made inside the thread because a window belongs to the thread that creates it, and
            // that thread has to run its loop.
            m_hwnd = CreateWindowEx(0, cls.c_str(), "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                    nullptr);
            m_tid = qel::currentThreadId();
            // Set last: this atomic store is what lets the constructor's thread read the plain
            // fields m_hwnd and m_tid.
            m_ready = true;
            MSG m;
            while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        });
        while (!m_ready) std::this_thread::yield();
    }
    ~WindowThread() { stop(); }
    void stop() {
        // A second call, such as the destructor's after an explicit stop, finds the thread joined
        // and does nothing.
        if (!m_thread.joinable()) return;
        PostThreadMessage(m_tid, WM_QUIT, 0, 0);
        // The other way out of the loop: WM_CLOSE destroys the window by default, and
        // CALLBACK_worker answers WM_DESTROY with PostQuitMessage. If the window has already gone,
        // the post merely fails.
        PostMessage(m_hwnd, WM_CLOSE, 0, 0);
        m_thread.join();
    }
    HWND hwnd() const { return m_hwnd; }

  private:
    // Started in the constructor's body, when the members below are already initialised, so the
    // thread can write to them.
    std::thread m_thread;
    std::atomic<bool> m_ready{false};
    HWND m_hwnd = nullptr;
    DWORD m_tid = 0;
};

// The window that CALLBACK_worker calls back into; null makes it answer without a callback.
HWND g_callBack = nullptr;
LRESULT CALLBACK_worker(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 1) {
        // Calls back into the sender's thread while the sender waits for this answer.
        LRESULT inner = g_callBack ? SendMessage(g_callBack, WM_USER + 1, wParam, 0) : 0;
        // With wParam 21 the recording window on the test's thread answers 42, so the first sender
        // gets 43. If a waiting sender did not serve incoming sends, both threads would wait for
        // each other.
        return inner + 1;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(Messages, SendMessageAcrossThreadsServesTheSendersQueue) {
    HWND mine = make();
    // Set before the worker starts, so its thread sees the value.
    g_callBack = mine;
    WindowThread worker(CALLBACK_worker);
    EXPECT_EQ(SendMessage(worker.hwnd(), WM_USER + 1, 21, 0), 43);
    ASSERT_FALSE(messagesOf(mine).empty());
    EXPECT_EQ(messagesOf(mine).back(), WM_USER + 1) << "ran on this thread while it waited";
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(worker.hwnd(), &pid), qel::currentThreadId());

    // From another thread, DestroyWindow is refused; WM_CLOSE ends the window and its thread.
    EXPECT_FALSE(DestroyWindow(worker.hwnd()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    g_callBack = nullptr;
    // Kept because the checks below need the handle after the window has died.
    HWND dead = worker.hwnd();
    worker.stop();
    EXPECT_FALSE(IsWindow(dead)) << "a thread's windows die with it";
    EXPECT_EQ(SendMessage(dead, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

std::atomic<int> g_lateCalls{0};
LRESULT CALLBACK_late(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Counts the calls that really run, including those whose sender no longer waits.
    if (message == WM_USER + 1) return ++g_lateCalls;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

TEST_F(Messages, SendMessageTimeoutGivesUpOnABusyThread) {
    // At a hundred times the normal speed, the timeout of 1000 ms takes about 10 ms of real time.
    qel::ScopedClockSpeed fast(100.0);
    WNDCLASS wc{};
    wc.lpfnWndProc = CALLBACK_late;
    wc.lpszClassName = "QelLate";
    RegisterClass(&wc);
    // Atomic because both threads use them: busy tells the test that the window exists, release
    // tells the owner to start reading.
    std::atomic<HWND> busy{nullptr};
    std::atomic<bool> release{false};
    std::thread owner([&] {
        busy = CreateWindowEx(0, "QelLate", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        while (!release) std::this_thread::yield();  // not reading its queue
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        DestroyWindow(busy);
    });
    while (!busy) std::this_thread::yield();
    DWORD_PTR result = 0;
    const uint64_t start = qel::Clock::now();
    // The owner is spinning and reads nothing, so no answer can come and the send has to end by
    // its time limit.
    EXPECT_FALSE(SendMessageTimeout(busy, WM_USER + 1, 0, 0, SMTO_NORMAL, 1000, &result));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_GE(qel::Clock::now() - start, 1000u);
    // Does not wait for an answer, so it succeeds although the window's thread is still busy.
    EXPECT_TRUE(SendNotifyMessage(busy, WM_USER + 1, 0, 0));
    // Only now does the owner read its queue, with both messages waiting for it.
    release = true;
    owner.join();
    // The timeout ended only the sender's wait; the message itself stayed queued and ran, which
    // makes 1 + 1 = 2.
    EXPECT_EQ(g_lateCalls.load(), 2) << "the abandoned send and the notification still ran";
}

// Where CALLBACK_timer records its calls; null while no test listens. A test sets it back to null
// before its vector dies.
std::vector<std::pair<UINT_PTR, DWORD>>* g_timerCalls = nullptr;
void CALLBACK_timer(HWND, UINT message, UINT_PTR id, DWORD time) {
    EXPECT_EQ(message, WM_TIMER);
    if (g_timerCalls) g_timerCalls->push_back({id, time});
}

// Takes every WM_TIMER that is due now and dispatches it; returns their ids.
std::vector<UINT_PTR> timerPass() {
    std::vector<UINT_PTR> ids;
    MSG m;
    // The range holds only WM_TIMER, so other messages stay in the queue. A timer that has been
    // taken is not due again until its period has passed, which ends the loop.
    while (PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) {
        ids.push_back(m.wParam);
        DispatchMessage(&m);
    }
    return ids;
}

TEST_F(Messages, ThreadTimers) {
    // The clock now moves only through advance, so each due time below is exact.
    qel::Clock::setManual(true);
    std::vector<std::pair<UINT_PTR, DWORD>> calls;
    g_timerCalls = &calls;

    // Counting station time from here: id is due at 100, and the timer below with period 300 at
    // 300.
    UINT_PTR id = SetTimer(nullptr, 100, 100, CALLBACK_timer);
    ASSERT_NE(id, 0u);
    UINT_PTR other = SetTimer(nullptr, 100, 300, CALLBACK_timer);
    EXPECT_NE(other, id) << "the id argument names no timer of this thread yet: a new id";
    // The time left until the earliest timer, not a point in time.
    EXPECT_EQ(qel::nextTimerDue(), 100u);
    EXPECT_TRUE(timerPass().empty());
    // Time 99: one millisecond short, so nothing may fire.
    qel::Clock::advance(99);
    EXPECT_TRUE(timerPass().empty());
    qel::Clock::advance(1);
    EXPECT_EQ(timerPass(), std::vector<UINT_PTR>{id});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, id);

    // Time 1100: id has missed many periods and other several, but each yields a single message.
    qel::Clock::advance(1000);
    EXPECT_EQ(timerPass(), (std::vector<UINT_PTR>{id, other})) << "one pending each, no pile-up";
    EXPECT_TRUE(timerPass().empty());

    // Re-arming an id resets its period.
    qel::Clock::advance(50);
    // Time 1150: the new period of 500 counts from now, so id is due at 1650 and no longer at
    // 1200.
    EXPECT_EQ(SetTimer(nullptr, id, 500, CALLBACK_timer), id);
    // Time 1250: nothing is due. The timer other also counts its period from when it was last
    // taken, 1100 + 300 = 1400; a fixed grid of 300 would have made it due at 1200.
    qel::Clock::advance(100);
    EXPECT_TRUE(timerPass().empty());
    // Time 1650: other has been due since 1400 and id only since now, which gives the order below.
    qel::Clock::advance(400);
    EXPECT_EQ(timerPass(), (std::vector<UINT_PTR>{other, id})) << "the earlier due first";

    // Period 0 fires on the next pass.
    EXPECT_TRUE(KillTimer(nullptr, other));
    EXPECT_EQ(SetTimer(nullptr, id, 0, CALLBACK_timer), id);
    // One message per pass even with period 0 and a clock that stands still; otherwise the loop in
    // timerPass would not end.
    EXPECT_EQ(timerPass().size(), 1u);

    // A killed timer: no message, and a message taken before the kill runs nothing.
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_FALSE(KillTimer(nullptr, id));
    UINT_PTR late = SetTimer(nullptr, 0, 0, CALLBACK_timer);
    MSG m;
    // The message is in hand before the timer is killed, which is the case to test:
    // DispatchMessage has to notice that the timer no longer exists.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_TRUE(KillTimer(nullptr, late));
    // Cleared so that an entry afterwards could only come from the stale message.
    calls.clear();
    DispatchMessage(&m);
    EXPECT_TRUE(calls.empty());
    // With no timer left there is nothing to wait for, which is reported as INFINITE.
    EXPECT_EQ(qel::nextTimerDue(), INFINITE);

    // Another thread's thread timer can be killed by its id, and ids are unique in the process.
    std::atomic<UINT_PTR> foreign{0};
    std::atomic<bool> killed{false};
    std::thread owner([&] {
        // The owner then stays alive until the kill, so its timer is still there to be killed.
        foreign = SetTimer(nullptr, 0, 100, CALLBACK_timer);
        while (!killed) std::this_thread::yield();
        // Asked on the owner's own thread: the kill from outside has removed the timer from its
        // list as well.
        EXPECT_EQ(qel::nextTimerDue(), INFINITE);
    });
    while (!foreign) std::this_thread::yield();
    UINT_PTR own = SetTimer(nullptr, 0, 100, CALLBACK_timer);
    EXPECT_NE(foreign.load(), own);
    EXPECT_TRUE(KillTimer(nullptr, foreign));
    killed = true;
    owner.join();
    EXPECT_TRUE(KillTimer(nullptr, own));
    g_timerCalls = nullptr;
}

TEST_F(Messages, WindowTimersAndTimersYieldToPostedMessages) {
    qel::Clock::setManual(true);
    HWND h = make();
    // With a window, the id passed in is used as it stands and returned, unlike the thread timers
    // above.
    EXPECT_EQ(SetTimer(h, 1000, 1000, nullptr), 1000u);
    EXPECT_EQ(SetTimer(h, 1001, 1000, nullptr), 1001u);
    qel::Clock::advance(1000);
    // Posted after both timers fell due, and still delivered first.
    ASSERT_TRUE(PostMessage(h, WM_USER, 0, 0));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, WM_USER) << "posted messages come before timers";
    std::vector<WPARAM> timers;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(m.message, WM_TIMER);
        EXPECT_EQ(m.hwnd, h);
        timers.push_back(m.wParam);
        DispatchMessage(&m);
    }
    // Both were due at the same moment; they come in the order in which they were set.
    EXPECT_EQ(timers, (std::vector<WPARAM>{1000, 1001}));
    EXPECT_EQ(messagesOf(h).back(), WM_TIMER);
    // Timer 1001 is left running on purpose, so that destroying the window has something to end.
    EXPECT_TRUE(KillTimer(h, 1000));
    DestroyWindow(h);
    qel::Clock::advance(5000);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "timers die with the window";
}

TEST_F(Messages, PumpingWaitDropsInputAndRunsTimers) {
    qel::ScopedClockSpeed fast(1000.0);
    HWND h = make();
    std::vector<std::pair<UINT_PTR, DWORD>> calls;
    g_timerCalls = &calls;
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, CALLBACK_timer);
    ASSERT_NE(timer, 0u);
    // The first six are input and have to be dropped by the wait. WM_USER and the three plain
    // numbers after it have to reach the window, in this order.
    for (UINT m : {WM_KEYDOWN, WM_CHAR, WM_UNICHAR, WM_MOUSEMOVE, WM_LBUTTONDBLCLK, WM_MOUSELAST,
                   WM_USER, 0x0099u, 0x0109u, 0x020Au})
        ASSERT_TRUE(PostMessage(h, m, 0, 0));
    // The wait ends when the timer has run five times: it ran while the thread waited.
    const uint64_t start = qel::Clock::now();
    EXPECT_TRUE(qel::pumpUntil([&] { return calls.size() >= 5; }, INFINITE, 1000));
    // Five runs at a period of 100 cannot take less than 500 ms of station time.
    EXPECT_GE(qel::Clock::now() - start, 500u);
    auto got = messagesOf(h);
    // Creating the window logged two messages; without them the rest can be compared exactly.
    std::erase_if(got, [](UINT m) { return m == WM_NCCREATE || m == WM_CREATE; });
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER, 0x0099u, 0x0109u, 0x020Au}));

    EXPECT_FALSE(qel::pumpUntil([] { return false; }, 300, 100)) << "time limit";
    // A pending quit ends the pumping wait early with false, but the wait must not use it up: the
    // GetMessage below still has to receive it with its code, 4.
    PostQuitMessage(4);
    EXPECT_FALSE(qel::pumpMessagesFor(10000));
    MSG m;
    ASSERT_EQ(GetMessage(&m, nullptr, 0, 0), FALSE) << "the quit is left for the outer loop";
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_TRUE(KillTimer(nullptr, timer));
    g_timerCalls = nullptr;
}

// An event that resets itself: a wait that succeeds takes the signal away, so the next wait starts
// unsignalled.
struct TestEvent : qel::KernelObject {
    std::atomic<bool> set{false};
    bool isWaitable() const override { return true; }
    qel::WaitState tryTake() override {
        // exchange reads and clears in one step, so two waiters cannot both take the same signal.
        return set.exchange(false) ? qel::WaitState::Signalled : qel::WaitState::NotSignalled;
    }
    // Gives back a signal that was taken, so it is not lost.
    void untake() override { set = true; }
};

TEST_F(Messages, MsgWaitEndsOnInputHandlesOrTime) {
    qel::ScopedClockSpeed fast(1000.0);
    auto event = std::make_shared<TestEvent>();
    HANDLE h = qel::registerHandle(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, 500, QS_ALLINPUT), WAIT_TIMEOUT);

    // Read here because inside the lambda the call would give the poster's own id.
    DWORD me = qel::currentThreadId();
    std::thread poster([me] {
        qel::Clock::sleep(100);
        PostThreadMessage(me, WM_APP, 0, 0);
    });
    // The index after the last handle stands for input: with one handle that is WAIT_OBJECT_0 + 1,
    // while the handle itself would give WAIT_OBJECT_0.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    // With no handles the input index is 0. The wait above did not remove the message, so it still
    // counts.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0)
        << "a message still in the queue counts";
    // A message left in the queue would end the next wait before the event is set.
    drain();

    std::thread setter([event] {
        qel::Clock::sleep(100);
        event->set = true;
        // Setting the flag wakes nobody by itself; this call makes the sleeping wait look at its
        // handles again.
        qel::notifyWaiters();
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();

    const UINT_PTR timer = SetTimer(nullptr, 0, 200, CALLBACK_timer);
    ASSERT_NE(timer, 0u);
    // The wait before this one took the event's signal, so only the timer can end this one.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1)
        << "a due timer is input";
    EXPECT_TRUE(KillTimer(nullptr, timer));
    HANDLE bad = reinterpret_cast<HANDLE>(0x7777);
    // A value that names no registered object makes the whole call fail instead of being waited
    // on.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    CloseHandle(h);
}

TEST_F(Messages, WakeHandlerRunsForArrivals) {
    // Atomic because the handler may run on the thread that posts.
    std::atomic<int> wakes{0};
    qel::setQueueWakeHandler([&] { ++wakes; });
    HWND h = make();
    DWORD me = qel::currentThreadId();
    std::thread poster([h, me] {
        // One post to the window and one to its thread: each arrival has to wake once, hence 2.
        PostMessage(h, WM_USER, 0, 0);
        PostThreadMessage(me, WM_APP, 0, 0);
    });
    poster.join();
    EXPECT_EQ(wakes.load(), 2);
    // From here on arrivals no longer call the handler, so the count stays at 2 after the next
    // post.
    qel::setQueueWakeHandler(nullptr);
    PostMessage(h, WM_USER, 0, 0);
    EXPECT_EQ(wakes.load(), 2);
    drain();
}

TEST_F(Messages, ToolkitPassRunsDuringPumpingWaits) {
    // A wait with nothing arriving for an hour of station time still comes back to the toolkit
    // in short real slices; the pass ends it here by posting what the predicate waits for.
    int passes = 0;
    // Its creation messages are in the log already, so back() in the predicate below never meets
    // an empty list.
    HWND h = make();
    qel::setToolkitPass([&] {
        // The third pass supplies the message that ends the wait; no other thread takes part, so
        // without these passes the predicate would stay false.
        if (++passes == 3) PostMessage(h, WM_USER, 0, 0);
    });
    EXPECT_TRUE(qel::pumpUntil([&] { return messagesOf(h).back() == WM_USER; }, 3600000, 3600000));
    EXPECT_GE(passes, 3);
    // An empty function removes the pass. It has to go before the test ends, because the lambda
    // refers to local variables.
    qel::setToolkitPass({});
    const int before = passes;
    EXPECT_TRUE(qel::pumpMessages());
    EXPECT_EQ(passes, before) << "removed";
}

TEST_F(Messages, RegisteredMessagesAreStableAndCaseInsensitive) {
    UINT a = RegisterWindowMessage("RA-ZI UpdateSetting");
    UINT b = RegisterWindowMessage("WM_PRESSDECK_SPOOL_REFRESH");
    // Registered messages get numbers from 0xC000 to 0xFFFF, clear of WM_USER and WM_APP.
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(RegisterWindowMessage("ra-zi updatesetting"), a);
    // Names that have to be refused with 0, which is therefore never a valid id; the longest has
    // 256 characters.
    struct Bad {
        const char* name;
        std::string text;
    } bad[] = {{"empty", ""}, {"line break", "a\nb"}, {"too long", std::string(256, 'x')}};
    for (auto& c : bad) {
        EXPECT_EQ(RegisterWindowMessage(c.text.c_str()), 0u) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
    }
    // The ids are kept in a file under the station root, which is how other processes come to
    // share them.
    auto table = m_root.path() / "messages.tbl";
    ASSERT_TRUE(std::filesystem::exists(table));
}

}  // namespace

namespace {

// The refusal log's limit, one uid against another over station time.
TEST(RefusalLimiter, OneLineASecondPerUidCountingWhatItHeldBack) {
    // The steps build on one another: each finds the limiter as the earlier ones left it, so their
    // order matters. For uid 1001 a line is written at 5000, two refusals are held back, and 6000
    // is exactly 1000 ms later, so that line reports 2 and the count restarts.
    struct Step {
        const char* what;
        uid_t uid;
        uint64_t atMs;
        bool written;
        uint64_t heldBack;  // when written
    } steps[] = {
        {"first refusal of a uid", 1001, 5000, true, 0},
        {"same uid, same moment", 1001, 5000, false, 0},
        {"same uid, within the second", 1001, 5999, false, 0},
        {"another uid is not held back", 1002, 5999, true, 0},
        {"a second after the last line", 1001, 6000, true, 2},
        {"the count starts again", 1001, 6500, false, 0},
        {"long after", 1001, 60000, true, 1},
        {"the other uid again", 1002, 60000, true, 0},
    };
    // One limiter for the whole table; uid 1002 shows that both the time and the count are kept
    // per uid.
    qel::msg::RefusalLimiter limiter;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // A value that no step expects, so a written line that leaves the count unset fails the
        // comparison.
        uint64_t heldBack = 99;
        EXPECT_EQ(limiter.admit(s.uid, s.atMs, &heldBack), s.written);
        // The count is compared only when a line is written; otherwise the test asks nothing of
        // it.
        if (s.written) {
            EXPECT_EQ(heldBack, s.heldBack);
        }
    }
}

}  // namespace
