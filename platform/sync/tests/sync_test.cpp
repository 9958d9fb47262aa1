/*
 * Exercises the Win32-style locks, events, semaphores and waits, first between threads and then
 * between processes, along with the files that stand behind named objects. Several in-process
 * tests run their steps once with a null name and once with a real one, so both forms must behave
 * alike. Waits with timeout 0 serve as probes, but a probe that succeeds also takes the object, so
 * the order of the checks matters. Cross-process tests run a lambda in a Child: bytes sent over
 * its channel order the two sides, and a distinct nonzero result tells which step failed.
 */
#include "qel/sync/sync.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qel/clock/clock.h"
#include "qel/sync/named_object_file.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// The recoverable check reports leaks and lets the process go on, so a child can turn the answer
// into its own exit code.
#define QEL_LEAKS_FOUND() (__lsan_do_recoverable_leak_check() != 0)
#else
// Without AddressSanitizer there is no leak check to ask, so the condition is constant and only
// the other failures of a child can show.
#define QEL_LEAKS_FOUND() false
#endif

namespace {

using qel::ScopedHandle;
using qel::test::Child;
using qel::test::SyncTest;

// --- critical sections ---

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    // The section is entered twice here, so it takes two calls of leave() before another thread
    // can get in.
    qel::CriticalSection cs;
    cs.enter();
    EXPECT_TRUE(cs.tryEnter());  // recursion
    std::atomic<int> otherGot{-1};
    // join() ends the thread before the check, so otherGot is settled when it is read; -1 would
    // mean that no answer was stored.
    std::thread([&] { otherGot = cs.tryEnter() ? 1 : 0; }).join();
    EXPECT_EQ(otherGot, 0);
    cs.leave();
    std::thread([&] { otherGot = cs.tryEnter() ? 1 : 0; }).join();
    EXPECT_EQ(otherGot, 0);  // still entered once
    cs.leave();
    std::thread([&] {
        otherGot = cs.tryEnter() ? 1 : 0;
        // The thread must leave before it ends, or the LockGuard below would wait for a section
        // that nobody gives back.
        if (otherGot) cs.leave();
    }).join();
    EXPECT_EQ(otherGot, 1);
    {
        // The guard holds one entry and tryEnter() adds a second. The explicit leave() undoes only
        // the second; the first belongs to the guard's destructor.
        qel::LockGuard guard(cs);
        EXPECT_TRUE(cs.tryEnter());
        cs.leave();
    }
}

// --- mutexes ---

TEST_F(SyncTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the list without a common type.
    for (const char* name : {static_cast<const char*>(nullptr), "RecursiveMutex"}) {
        SCOPED_TRACE(name ? name : "(unnamed)");
        // TRUE makes the creating thread the owner at once (count 1). The wait below raises that
        // to 2, so exactly two releases succeed and the third fails.
        ScopedHandle m(CreateMutex(nullptr, TRUE, name));
        ASSERT_TRUE(m);
        EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);  // count 2
        DWORD otherWait = 0, otherRelease = 0, otherError = 0;
        // Ownership belongs to a thread, so the refusals must be provoked from a second one. The
        // error is fetched there too, because Win32 keeps the last error per thread.
        std::thread([&] {
            otherWait = WaitForSingleObject(m.get(), 0);
            otherRelease = ReleaseMutex(m.get());
            otherError = GetLastError();
        }).join();
        EXPECT_EQ(otherWait, WAIT_TIMEOUT);
        EXPECT_EQ(otherRelease, static_cast<DWORD>(FALSE));
        EXPECT_EQ(otherError, ERROR_NOT_OWNER);
        EXPECT_TRUE(ReleaseMutex(m.get()));
        std::thread([&] { otherWait = WaitForSingleObject(m.get(), 0); }).join();
        EXPECT_EQ(otherWait, WAIT_TIMEOUT);  // still owned once
        EXPECT_TRUE(ReleaseMutex(m.get()));
        EXPECT_FALSE(ReleaseMutex(m.get()));
        EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
        std::thread([&] {
            otherWait = WaitForSingleObject(m.get(), 0);
            // Given back before the thread ends, since a thread that ends as owner leaves the
            // mutex abandoned.
            ReleaseMutex(m.get());
        }).join();
        EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    }
}

// A thread takes the mutex and ends without releasing it. The next wait reports that as
// WAIT_ABANDONED_0 but still makes the caller the owner, which is why ReleaseMutex then succeeds.
// The report comes once: after a proper release the following wait returns plain WAIT_OBJECT_0.
TEST_F(SyncTest, MutexOfAnEndedThreadIsAbandoned) {
    for (const char* name : {static_cast<const char*>(nullptr), "ThreadAbandoned"}) {
        SCOPED_TRACE(name ? name : "(unnamed)");
        ScopedHandle m(CreateMutex(nullptr, FALSE, name));
        std::thread([&] { EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0); }).join();
        EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_ABANDONED_0);
        EXPECT_TRUE(ReleaseMutex(m.get()));
        EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);  // released properly now
        EXPECT_TRUE(ReleaseMutex(m.get()));
    }
}

// Runs one script over the three kinds of named object. Creating reports through the last error
// whether the object is new (0) or was there already (ERROR_ALREADY_EXISTS), and returns a valid
// handle in both cases, so callers can tell the two apart only by that code. Opening never
// creates: an absent name gives a null handle.
TEST_F(SyncTest, CreateReportsAlreadyExistsForEveryKind) {
    struct Case {
        const char* what;
        std::function<HANDLE(const char*)> create;
        std::function<HANDLE(const char*)> open;
    };
    const Case cases[] = {
        {"mutex", [](const char* n) { return CreateMutex(nullptr, FALSE, n); },
         [](const char* n) { return OpenMutex(SYNCHRONIZE, FALSE, n); }},
        {"event", [](const char* n) { return CreateEvent(nullptr, FALSE, TRUE, n); },
         [](const char* n) { return OpenEvent(EVENT_ALL_ACCESS, FALSE, n); }},
        {"semaphore", [](const char* n) { return CreateSemaphore(nullptr, 1, 1, n); },
         [](const char* n) { return OpenSemaphore(SYNCHRONIZE, FALSE, n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char* name = "Global\\Exists";
        // Starts from a value that no check below expects, so the code read after the failed open
        // must come from that open.
        SetLastError(1);
        EXPECT_EQ(c.open(name), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
        ScopedHandle first(c.create(name));
        ASSERT_TRUE(first);
        // The failed open left ERROR_FILE_NOT_FOUND behind, so 0 here shows that a successful
        // create clears the last error itself.
        EXPECT_EQ(GetLastError(), 0u);
        ScopedHandle second(c.create("Local\\Exists"));  // prefixes name one namespace
        ASSERT_TRUE(second);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        ScopedHandle opened(c.open("Exists"));
        ASSERT_TRUE(opened);
        // The same holds for a successful open, which has to replace the ERROR_ALREADY_EXISTS left
        // by the create above.
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(0);
        EXPECT_EQ(c.open(nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        // All three handles refer to one object, which lives until the last of them is closed; one
        // left open would make the next create report an existing object.
        first.reset();
        second.reset();
        opened.reset();
        ScopedHandle again(c.create(name));  // every handle closed: a new object
        EXPECT_EQ(GetLastError(), 0u);
    }
}

// --- events ---

TEST_F(SyncTest, EventsAutoAndManualReset) {
    for (const char* name : {static_cast<const char*>(nullptr), "Ev"}) {
        for (BOOL manual : {FALSE, TRUE}) {
            SCOPED_TRACE(std::string(name ? name : "(unnamed)") + (manual ? " manual" : " auto"));
            // The event starts signalled. With auto-reset the first successful wait consumes the
            // signal and the second times out; with manual reset both succeed until ResetEvent.
            // Resetting an auto-reset event that is already unsignalled still returns TRUE.
            ScopedHandle e(CreateEvent(nullptr, manual, TRUE, name));
            ASSERT_TRUE(e);
            EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(e.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
            EXPECT_TRUE(ResetEvent(e.get()));
            EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);
            EXPECT_TRUE(SetEvent(e.get()));
            EXPECT_TRUE(SetEvent(e.get()));  // no count: one set is one signal
            EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(e.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        }
    }
}

// Uses an auto-reset event as a lock: signalled means free, a successful wait takes it and
// SetEvent gives it back. Unlike a mutex it has no owning thread, so a third thread may release
// what this one took. The outcome doesn't depend on whether the waiter starts before or after
// SetEvent, as the signal stays until a wait consumes it.
TEST_F(SyncTest, EventLockIsReleasedBySetEventFromAnotherThread) {
    ScopedHandle lock(CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB001"));
    // Takes the lock first, so the waiter cannot get through before SetEvent is called.
    ASSERT_EQ(WaitForSingleObject(lock.get(), 1500), WAIT_OBJECT_0);
    std::atomic<DWORD> waited{0};
    std::thread waiter([&] { waited = WaitForSingleObject(lock.get(), INFINITE); });
    std::thread([&] { SetEvent(lock.get()); }).join();
    waiter.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(lock.get(), 0), WAIT_TIMEOUT);  // the waiter holds it
}

// Timeouts are measured on qel::Clock, not in real time. At speed 1000 the wait of 1500 ms lasts
// about 1.5 ms of real time, yet the station clock must show the full 1500 ms as passed.
TEST_F(SyncTest, HeldEventLockTimesOutOnTheStationClock) {
    qel::ScopedClockSpeed fast(1000.0);
    ScopedHandle lock(CreateEvent(nullptr, FALSE, TRUE, "DegugLog"));
    ASSERT_EQ(WaitForSingleObject(lock.get(), 1000), WAIT_OBJECT_0);
    // Read before the wait computes its own deadline from the same clock, so that deadline is at
    // least start + 1500 and the lower bound below holds.
    const uint64_t start = qel::Clock::now();
    EXPECT_EQ(WaitForSingleObject(lock.get(), 1500), WAIT_TIMEOUT);
    EXPECT_GE(qel::Clock::now() - start, 1500u);
}

// --- semaphores ---

TEST_F(SyncTest, SemaphoreCounts) {
    for (const char* name : {static_cast<const char*>(nullptr), "Sem"}) {
        SCOPED_TRACE(name ? name : "(unnamed)");
        // Starts at 2 of at most 3: two waits bring the count to 0 and the third times out.
        ScopedHandle s(CreateSemaphore(nullptr, 2, 3, name));
        ASSERT_TRUE(s);
        EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
        LONG previous = -1;
        EXPECT_TRUE(ReleaseSemaphore(s.get(), 2, &previous));
        EXPECT_EQ(previous, 0);
        EXPECT_FALSE(ReleaseSemaphore(s.get(), 2, &previous));  // 2 + 2 > 3
        EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
        // A refused release still reports the current count but does not change it: the release of
        // 1 below finds 2 again and fills the semaphore to 3.
        EXPECT_EQ(previous, 2);
        EXPECT_TRUE(ReleaseSemaphore(s.get(), 1, &previous));
        EXPECT_EQ(previous, 2);
        EXPECT_FALSE(ReleaseSemaphore(s.get(), 0, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Cleared first, because the check above left the very code that is expected below. The create
    // is refused since the initial count 2 exceeds the maximum 1.
    SetLastError(0);
    EXPECT_EQ(CreateSemaphore(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// --- waits ---

TEST_F(SyncTest, WaitOnBadHandlesFails) {
    // The handle is closed but its value is kept, to serve as one that was valid once.
    HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        DWORD error;
    };
    HANDLE closed[] = {e};
    HANDLE bogus[] = {reinterpret_cast<HANDLE>(0x7777)};
    HANDLE nulls[] = {nullptr};
    // One array element is enough even for the count of 65: WaitForMultipleObjects checks the
    // count against its limit of 64 before it reads a handle. That order also explains why counts
    // 0 and 65 give ERROR_INVALID_PARAMETER although the handle in the array is closed.
    const Case cases[] = {
        {"closed", 1, closed, ERROR_INVALID_HANDLE},
        {"unknown", 1, bogus, ERROR_INVALID_HANDLE},
        {"null", 1, nulls, ERROR_INVALID_HANDLE},
        {"no array", 1, nullptr, ERROR_INVALID_PARAMETER},
        {"count 0", 0, closed, ERROR_INVALID_PARAMETER},
        {"count 65", 65, closed, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two groups of cases expect the same code in a row, so it is cleared each time to keep a
        // leftover from passing for a new error.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 10), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// The event is never set, so closing the handle is the only way out of the infinite wait. A waiter
// that is already inside looks its handles up again after each slice of at most 50 ms and finds
// that this one no longer leads to its object; a waiter that comes late fails in the first lookup.
// Both paths end in the same result and error.
TEST_F(SyncTest, HandleClosedDuringAWaitEndsIt) {
    HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> result{0};
    std::atomic<DWORD> error{0};
    std::thread waiter([&] {
        result = WaitForSingleObject(e, INFINITE);
        error = GetLastError();
    });
    // The waiter either has not started yet (and fails at once) or is waiting.
    CloseHandle(e);
    waiter.join();
    EXPECT_EQ(result, WAIT_FAILED);
    EXPECT_EQ(error, ERROR_INVALID_HANDLE);
}

TEST_F(SyncTest, WaitAnyAndAll) {
    // Three events; each case sets the listed ones and waits for any or all.
    struct Case {
        const char* what;
        bool set[3];
        BOOL all;
        DWORD expected;
        bool leftSignalled[3];  // auto-reset: only what the wait took is reset
    };
    // In "any lowest" events 1 and 2 are set: the scan stops at 1, returns WAIT_OBJECT_0 + 1 and
    // leaves 2 signalled. In "all partial" event 0 is taken, event 1 is not signalled, and so 0 is
    // given back: after the timeout 0 and 2 are still set.
    const Case cases[] = {
        {"any none", {false, false, false}, FALSE, WAIT_TIMEOUT, {false, false, false}},
        {"any lowest", {false, true, true}, FALSE, WAIT_OBJECT_0 + 1, {false, false, true}},
        {"any first", {true, true, true}, FALSE, WAIT_OBJECT_0, {false, true, true}},
        {"all partial", {true, false, true}, TRUE, WAIT_TIMEOUT, {true, false, true}},
        {"all", {true, true, true}, TRUE, WAIT_OBJECT_0, {false, false, false}},
    };
    for (const char* prefix : {static_cast<const char*>(nullptr), "Wait"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(prefix ? "named " : "unnamed ") + c.what);
            // Declared inside the loop so that the handles are closed after each case. Otherwise
            // the named events would survive, and CreateEvent would return them in their old state
            // instead of the one in c.set.
            ScopedHandle e[3];
            HANDLE h[3];
            for (int i = 0; i < 3; ++i) {
                std::string name = prefix ? std::string(prefix) + std::to_string(i) : "";
                e[i].reset(CreateEvent(nullptr, FALSE, c.set[i], prefix ? name.c_str() : nullptr));
                h[i] = e[i].get();
            }
            EXPECT_EQ(WaitForMultipleObjects(3, h, c.all, 5), c.expected);
            for (int i = 0; i < 3; ++i) {
                // The probe resets an auto-reset event that it finds signalled, so each event can
                // be asked only once.
                EXPECT_EQ(WaitForSingleObject(h[i], 0) == WAIT_OBJECT_0, c.leftSignalled[i])
                    << "event " << i;
            }
        }
    }
}

// Waiting for all must take every object or none. The mutex and the semaphore are free and come
// before the unsignalled event in the array, so the attempt really takes both and has to hand them
// back when it reaches the event.
TEST_F(SyncTest, WaitAllMixesKindsAndGivesBackOnFailure) {
    ScopedHandle m(CreateMutex(nullptr, FALSE, "AllMutex"));
    ScopedHandle s(CreateSemaphore(nullptr, 1, 1, nullptr));
    ScopedHandle e(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    HANDLE h[] = {m.get(), s.get(), e.get()};
    EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_TIMEOUT);
    // Nothing kept: another thread can take the mutex and the semaphore.
    DWORD other = 0;
    // This must be another thread: a mutex wrongly kept by this one would let its owner in again
    // and hide the mistake.
    std::thread([&] {
        HANDLE two[] = {m.get(), s.get()};
        other = WaitForMultipleObjects(2, two, TRUE, 0);
        ReleaseMutex(m.get());
        ReleaseSemaphore(s.get(), 1, nullptr);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    // A thread that waits for all wakes when the last one is set.
    std::atomic<DWORD> result{0};
    // The waiter returns the mutex, which would otherwise be abandoned when the thread ends, but
    // keeps the semaphore's single count, which is checked below.
    std::thread waiter([&] {
        result = WaitForMultipleObjects(3, h, TRUE, INFINITE);
        ReleaseMutex(m.get());
    });
    SetEvent(e.get());
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);  // the waiter took the count
    // One object listed twice is refused when waiting for all, since an auto-reset event, for
    // example, could not be taken twice. Waiting for any allows it and reports the lower index,
    // here 0.
    HANDLE twice[] = {e.get(), e.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

// Uses the largest count that a wait accepts. Only event 63 is set at first, so waiting for any
// has to scan to the last slot and waiting for all times out.
TEST_F(SyncTest, SixtyFourObjects) {
    std::vector<ScopedHandle> events;
    std::vector<HANDLE> h;
    for (int i = 0; i < 64; ++i) {
        // Manual reset keeps event 63 signalled after the first wait took it, so the later waits
        // start from a known state.
        events.emplace_back(CreateEvent(nullptr, TRUE, i == 63, nullptr));
        h.push_back(events.back().get());
    }
    EXPECT_EQ(WaitForMultipleObjects(64, h.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
    EXPECT_EQ(WaitForMultipleObjects(64, h.data(), TRUE, 0), WAIT_TIMEOUT);
    for (HANDLE e : h) SetEvent(e);
    EXPECT_EQ(WaitForMultipleObjects(64, h.data(), TRUE, 0), WAIT_OBJECT_0);
}

// --- names ---

TEST_F(SyncTest, NamesThatAFileNameCannotHold) {
    // The pairs are chosen to collide under a careless encoding: "%41" is the percent form of "A",
    // "a/b" and "a\b" differ only in the separator, and the two long names differ only in length,
    // which plain truncation would lose.
    const std::string names[] = {"a/b",
                                 "a\\b",
                                 "..",
                                 ".",
                                 "Global\\x/../y",
                                 "%41",
                                 "A",
                                 "x:y*?<>|\"",
                                 std::string(300, 'n'),
                                 std::string(301, 'n')};
    // Keeps the objects alive until the second loop, where each name must lead back to the object
    // made for it here.
    std::vector<ScopedHandle> handles;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        handles.emplace_back(CreateMutex(nullptr, FALSE, name.c_str()));
        ASSERT_TRUE(handles.back());
        EXPECT_EQ(GetLastError(), 0u) << "names must not collide";
    }
    for (const auto& name : names) {
        ScopedHandle again(CreateMutex(nullptr, FALSE, name.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << name;
    }
    // A separator or dot name that got through unencoded would show up here as a subfolder, or not
    // appear in this folder at all.
    for (const auto& entry : std::filesystem::directory_iterator(root() / "run" / "sync" / "mutex"))
        EXPECT_TRUE(entry.is_regular_file()) << entry.path();
}

// The file of the named object "Global\\BRAXO_KRV_USB001", its folder made.
std::filesystem::path plantedObjectFile(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "run/sync/mutex");
    return root / "run/sync/mutex/BRAXO_KRV_USB001";
}

// What a member of the station's group can plant where a named object's file or folder goes, and
// what a process (perhaps root) that then creates the object must not do: follow it, truncate or
// chmod what it leads to, or create a file where it points.
TEST(NamedObjectFiles, PlantedLinksAndSpecialFilesAreRefusedAndNothingIsTouched) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        // Plants in the root; returns the path that the failure text must name.
        std::function<fs::path(const fs::path& root, const fs::path& victim)> plant;
    } cases[] = {
        {"link to a file",
         [](const fs::path& r, const fs::path& victim) {
             const fs::path f = plantedObjectFile(r);
             fs::create_symlink(victim, f);
             return f;
         }},
        {"dangling link",
         [](const fs::path& r, const fs::path&) {
             const fs::path f = plantedObjectFile(r);
             // The target doesn't exist, so an open that creates files and follows links would
             // make it there.
             fs::create_symlink(r / "made-through-link", f);
             return f;
         }},
        {"hard link to a file",
         [](const fs::path& r, const fs::path& victim) {
             const fs::path f = plantedObjectFile(r);
             // A hard link looks like an ordinary regular file, unlike the other cases; what gives
             // it away is a link count of 2.
             fs::create_hard_link(victim, f);
             return f;
         }},
        {"FIFO",
         [](const fs::path& r, const fs::path&) {
             const fs::path f = plantedObjectFile(r);
             // Opening a FIFO for only reading or only writing can block until the other end is
             // opened, so this case could also show as a hang.
             EXPECT_EQ(::mkfifo(f.c_str(), 0660), 0);
             return f;
         }},
        {"folder in the way",
         [](const fs::path& r, const fs::path&) {
             const fs::path f = plantedObjectFile(r);
             fs::create_directory(f);
             return f;
         }},
        {"linked object folder",
         [](const fs::path& r, const fs::path&) {
             fs::create_directories(r / "run/sync");
             fs::create_directories(r / "elsewhere");
             // Here the folder is the link, so the failure text must name the folder and not the
             // object's file inside it.
             fs::create_directory_symlink(r / "elsewhere", r / "run/sync/mutex");
             return r / "run/sync/mutex";
         }},
        {"linked runtime folder",
         [](const fs::path& r, const fs::path&) {
             // A link cannot be made where a folder already stands, so whatever the station root
             // has there goes first.
             fs::remove_all(r / "run");
             fs::create_directories(r / "elsewhere");
             fs::create_directory_symlink(r / "elsewhere", r / "run");
             return r / "run";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a station root of its own, so nothing planted for one case is present in
        // the next.
        qel::test::TempStationRoot station;
        const fs::path r = station.path();
        const fs::path victim = r / "victim";
        std::ofstream(victim) << "precious";
        // A fixed mode that differs from the 0660 of object files, so a chmod that reached this
        // file would be noticed.
        fs::permissions(victim, fs::perms(0644));
        const fs::path named = c.plant(r, victim);

        ScopedHandle h(CreateMutex(nullptr, FALSE, "Global\\BRAXO_KRV_USB001"));
        EXPECT_FALSE(h);
        // ERROR_ALREADY_EXISTS would be misleading here, because callers read it as a sign that
        // another process holds the object.
        EXPECT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
        EXPECT_NE(GetLastError(), 0u);
        EXPECT_NE(qel::namedObjectErrorText().find(named.string()), std::string::npos)
            << qel::namedObjectErrorText();

        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
        // symlink_status looks at the path itself without following a link, so even a link left
        // there would count as something created.
        EXPECT_FALSE(fs::exists(fs::symlink_status(r / "made-through-link")));
        // Only the two cases with a linked folder make this one; a file in it would mean that the
        // object was created through the link.
        if (fs::exists(r / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(r / "elsewhere"));
        }
    }
}

TEST_F(SyncTest, AnObjectFileThatCannotBeMadeIsAFailureNamingTheFile) {
    namespace fs = std::filesystem;
    // The folder was left by another user and this user cannot write it. As root the test plays
    // that other user itself and runs the program as "nobody"; otherwise its own folder is made
    // read-only.
    const bool asRoot = ::geteuid() == 0;
    fs::create_directories(root() / "run/sync/mutex");
    // The folders above must let any user pass, so that in the root case "nobody" gets as far as
    // the mutex folder and is refused there, not earlier.
    fs::permissions(root(), fs::perms(0755));
    for (const char* f : {"run", "run/sync"}) fs::permissions(root() / f, fs::perms(0755));
    // As root, 0755 is enough, since only the owner may write and the child is someone else.
    // Otherwise the child is the owner itself, so the write bit has to go for it too: 0555.
    fs::permissions(root() / "run/sync/mutex", fs::perms(asRoot ? 0755 : 0555));
    const std::string file = (root() / "run/sync/mutex/Kickstart").string();
    Child program([&](Child::Channel&) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it.
        if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
        ScopedHandle h(CreateMutex(nullptr, TRUE, "Kickstart"));
        if (h) return 1;
        if (GetLastError() != ERROR_ACCESS_DENIED) return 2;
        return qel::namedObjectErrorText().find(file) != std::string::npos ? 0 : 3;
    });
    EXPECT_EQ(program.join(), 0);
    EXPECT_FALSE(fs::exists(file));
    // Once the folder is writable again the same name can be created, so the refused attempt left
    // nothing in the way.
    fs::permissions(root() / "run/sync/mutex", fs::perms(0755));
    ScopedHandle again(CreateMutex(nullptr, TRUE, "Kickstart"));
    EXPECT_TRUE(again);
    EXPECT_EQ(qel::namedObjectErrorText(), "");
}

TEST_F(SyncTest, ObjectFilesLiveInTheRuntimeFolderThatItsVariableNames) {
    const std::filesystem::path runtime = root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::setenv("QEL_STATION_RUN", runtime.c_str(), 1);
    {
        // The inner block closes the handle while the variable still names the folder in which the
        // object was created.
        ScopedHandle h(CreateEvent(nullptr, TRUE, FALSE, "BRAXO_KRV_USB001"));
        EXPECT_TRUE(h);
        EXPECT_TRUE(std::filesystem::exists(runtime / "sync/event/BRAXO_KRV_USB001"));
        EXPECT_FALSE(std::filesystem::exists(root() / "run/sync"));
    }
    ::unsetenv("QEL_STATION_RUN");
}

TEST_F(SyncTest, ObjectFoldersAreStickyAndGroupShared) {
    ScopedHandle h(CreateEvent(nullptr, TRUE, FALSE, "BRAXO_KRV_USB001"));
    ASSERT_TRUE(h);
    for (const char* folder : {"run/sync", "run/sync/event"}) {
        SCOPED_TRACE(folder);
        struct stat st {};
        ASSERT_EQ(::stat((root() / folder).c_str(), &st), 0);
        // The mask drops the file type bits. 01770 is the sticky bit plus full access for owner
        // and group: members can all create objects, but only a file's owner, the folder's owner
        // or root can remove one. The exact value must hold under any umask; 022 alone would turn
        // a requested 0770 into 0750.
        EXPECT_EQ(st.st_mode & 07777, 01770u);
    }
    struct stat st {};
    ASSERT_EQ(::stat((root() / "run/sync/event/BRAXO_KRV_USB001").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST(ObjectNames, Encoding) {
    struct Case {
        const char* name;
        const char* file;
    };
    // The prefix is cut off and characters that a file name cannot hold become percent codes. The
    // percent sign is encoded as well, or the names "a/b" and "a%2Fb" would share a file. For ".."
    // one encoded dot is enough to make it an ordinary name.
    const Case cases[] = {
        {"Global\\BRAXO_KRV_USB001", "BRAXO_KRV_USB001"},
        {"Local\\PM_MUTEX_CONFIG_KRV", "PM_MUTEX_CONFIG_KRV"},
        {"RA-ZI Share Memory", "RA-ZI Share Memory"},
        {"a/b\\c", "a%2Fb%5Cc"},
        {"..", "%2E."},
        {"100%", "100%25"},
    };
    for (const auto& c : cases) EXPECT_EQ(qel::encodeObjectName(c.name), c.file) << c.name;
    // Long names are shortened to fit a file name, yet 1000 and 1001 equal letters must still give
    // different results, so cutting the tail off would not do.
    EXPECT_LE(qel::encodeObjectName(std::string(1000, 'x')).size(), 200u);
    EXPECT_NE(qel::encodeObjectName(std::string(1000, 'x')),
              qel::encodeObjectName(std::string(1001, 'x')));
}

// --- across processes ---

TEST_F(SyncTest, PresenceProbeLeavesNothingBehind) {
    // Asks whether a program is running by trying to create its mutex: if the name existed,
    // someone holds it. The probe's own handle is closed again at once, so it must not make the
    // next probe answer yes.
    auto probe = [](const char* name) {
        HANDLE h = CreateMutex(nullptr, TRUE, name);
        // Has to be read before ReleaseMutex and CloseHandle, which may set the last error
        // themselves.
        const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        ReleaseMutex(h);
        CloseHandle(h);
        return existed;
    };
    EXPECT_FALSE(probe("PM_MUTEX_QELID_KRV"));
    EXPECT_FALSE(probe("PM_MUTEX_QELID_KRV"));  // the first probe left nothing
    // Started before the manager's mutex exists, so the child inherits nothing of it and must find
    // it by name. The 'g' tells the child that the mutex has been created.
    Child other([&](Child::Channel& ch) {
        if (probe("PM_MUTEX_QELID_KRV")) return 1;
        if (!ch.expect('g')) return 2;
        return probe("PM_MUTEX_PMMANAGER_KRV") ? 0 : 3;  // the parent runs
    });
    ScopedHandle manager(CreateMutex(nullptr, TRUE, "PM_MUTEX_PMMANAGER_KRV"));
    ASSERT_EQ(GetLastError(), 0u);
    other.send('g');
    EXPECT_EQ(other.join(), 0);
    EXPECT_FALSE(probe("PM_MUTEX_QELID_KRV"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root() / "run/sync/mutex"),
                            std::filesystem::directory_iterator()),
              1);  // the manager's mutex only
    ReleaseMutex(manager.get());
    manager.reset();
    EXPECT_TRUE(std::filesystem::is_empty(root() / "run" / "sync" / "mutex"));
}

TEST_F(SyncTest, KilledOwnerAbandonsTheMutexToTheNextWaiter) {
    // This handle stays open all the time, so the object outlives its killed owner and can report
    // the abandonment; with no handle left the name would start over as a new mutex.
    ScopedHandle m(CreateMutex(nullptr, FALSE, "PM_MUTEX_CONFIG_KRV"));
    Child owner([](Child::Channel& ch) {
        HANDLE h = CreateMutex(nullptr, TRUE, "PM_MUTEX_CONFIG_KRV");
        if (GetLastError() != ERROR_ALREADY_EXISTS) return 1;
        // The mutex existed already, so the TRUE passed to CreateMutex did not make the child its
        // owner; this wait does.
        if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return 2;
        ch.send('o');
        ch.hang();
        return 0;
    });
    owner.expect('o');
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_TIMEOUT);
    owner.kill();
    EXPECT_EQ(WaitForSingleObject(m.get(), INFINITE), WAIT_ABANDONED_0);
    // We own it now; another process cannot take it.
    Child probe([](Child::Channel&) {
        HANDLE h = OpenMutex(SYNCHRONIZE, FALSE, "PM_MUTEX_CONFIG_KRV");
        return h && WaitForSingleObject(h, 0) == WAIT_TIMEOUT ? 0 : 1;
    });
    EXPECT_EQ(probe.join(), 0);
    // Releasing it properly ends the abandoned state, so the next wait returns WAIT_OBJECT_0.
    EXPECT_TRUE(ReleaseMutex(m.get()));
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m.get()));
}

TEST_F(SyncTest, ForkedChildOfADeadOwnerDoesNotKeepItsLocks) {
    // The owner forks a helper that lives on after the owner is killed; the helper's copies of
    // the owner's descriptors must not keep the mutex owned or the event lock taken.
    ScopedHandle m(CreateMutex(nullptr, FALSE, "ForkOwner"));
    ScopedHandle e(CreateEvent(nullptr, FALSE, TRUE, "ForkLock"));
    // Made before the owner is started, so that the owner and the helper it forks both have the
    // writing end and this process can read the pid.
    int helperPid[2];
    ASSERT_EQ(::pipe(helperPid), 0);
    Child owner([&](Child::Channel& ch) {
        HANDLE hm = CreateMutex(nullptr, TRUE, "ForkOwner");
        HANDLE he = OpenEvent(EVENT_ALL_ACCESS, FALSE, "ForkLock");
        if (!hm || WaitForSingleObject(hm, 0) != WAIT_OBJECT_0) return 1;
        if (!he || WaitForSingleObject(he, 0) != WAIT_OBJECT_0) return 2;
        // The helper tells its pid itself, once fork has returned in it: by then its copies of
        // the descriptors have been dealt with, however late a loaded machine runs it.
        if (::fork() == 0) {
            const pid_t self = ::getpid();
            (void)!::write(helperPid[1], &self, sizeof self);
            for (;;) ::pause();  // until the test kills it
        }
        ch.send('o');
        ch.hang();
        return 0;
    });
    owner.expect('o');
    pid_t helper = 0;
    // Blocks until the helper has written its pid, so the owner is killed only when the helper is
    // known to be running.
    ASSERT_EQ(::read(helperPid[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    ::close(helperPid[0]);
    ::close(helperPid[1]);
    owner.kill();
    qel::ScopedClockSpeed fast(100.0);  // a failure shows in 50 ms
    EXPECT_EQ(WaitForSingleObject(m.get(), 5000), WAIT_ABANDONED_0);
    // An event has no abandoned result: the dead holder's lock simply becomes free, and the wait
    // returns WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(e.get(), 5000), WAIT_OBJECT_0);
    ReleaseMutex(m.get());
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
}

// The first named object of a process (and the first after fork) sets up the table of named
// objects; threads that meet it at once must share one table, or each guards names of its own
// and one table leaks. Each child is a new first use.
TEST_F(SyncTest, ThreadsMeetingTheFirstNamedObjectShareOneTable) {
    // The race is a matter of timing, so it gets twenty tries, each in a new process because a
    // process has only one first use.
    for (int round = 0; round < 20; ++round) {
        Child child([](Child::Channel&) {
            // Serves as a starting line: each thread counts down and spins until the count reaches
            // 0, so all eight reach CreateMutex at nearly the same moment.
            std::atomic<int> waiting{8};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&waiting, i] {
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0) {
                    }
                    // Eight threads share two names, four on each, so both the same name and
                    // different names meet in the table.
                    const std::string name = "FirstUse" + std::to_string(i % 2);
                    HANDLE h = CreateMutex(nullptr, FALSE, name.c_str());
                    if (h) CloseHandle(h);
                });
            for (auto& t : threads) t.join();
            // A second table that lost the race would be unreachable memory, which the leak check
            // turns into exit code 1.
            return QEL_LEAKS_FOUND() ? 1 : 0;
        });
        ASSERT_EQ(child.join(), 0) << "round " << round;
    }
}

TEST_F(SyncTest, DeadProcessLeavesNoObjectBehind) {
    Child holder([](Child::Channel& ch) {
        // The handles are dropped on purpose: only the death of the process can close them.
        CreateMutex(nullptr, TRUE, "PM_MUTEX_QELID_KRV");
        CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB005");
        ch.send('h');
        ch.hang();
        return 0;
    });
    holder.expect('h');
    {
        // Closed at the end of the block, before the kill. That must not remove the object while
        // the holder lives, and afterwards no handle here keeps it alive.
        ScopedHandle m(CreateMutex(nullptr, TRUE, "PM_MUTEX_QELID_KRV"));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    holder.kill();
    ScopedHandle m(CreateMutex(nullptr, TRUE, "PM_MUTEX_QELID_KRV"));
    EXPECT_EQ(GetLastError(), 0u);
    ScopedHandle e(OpenEvent(EVENT_ALL_ACCESS, FALSE, "Global\\BRAXO_KRV_USB005"));
    EXPECT_EQ(e.get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A lock made of an event has no owner to report as abandoned, so a holder that dies must have its
// take undone. The next taker then gets the lock at once instead of waiting for a SetEvent that
// will never come.
TEST_F(SyncTest, KilledHolderOfAnEventLockDoesNotBlockTheNextTaker) {
    ScopedHandle lock(CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB002"));
    Child holder([](Child::Channel& ch) {
        // The event exists already, so this returns the parent's object and its initial state TRUE
        // has no effect.
        HANDLE h = CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB002");
        if (WaitForSingleObject(h, 1500) != WAIT_OBJECT_0) return 1;
        ch.send('t');
        ch.hang();
        return 0;
    });
    holder.expect('t');
    EXPECT_EQ(WaitForSingleObject(lock.get(), 0), WAIT_TIMEOUT);
    holder.kill();
    EXPECT_EQ(WaitForSingleObject(lock.get(), 1500), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(lock.get(), 0), WAIT_TIMEOUT);  // ours now
}

TEST_F(SyncTest, EventLockAcrossProcesses) {
    // The child takes the lock; the parent's wait ends when the child sets it (release by the
    // holder) and the parent's own SetEvent releases it again for the child.
    ScopedHandle lock(CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB003"));
    Child child([](Child::Channel& ch) {
        HANDLE h = OpenEvent(EVENT_ALL_ACCESS, FALSE, "Global\\BRAXO_KRV_USB003");
        if (WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) return 1;
        ch.send('t');
        if (!ch.expect('r')) return 3;
        SetEvent(h);
        if (!ch.expect('s')) return 4;
        // The parent called SetEvent before it sent 's', so the lock must be free by now and a
        // wait of 0 is enough.
        return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 2;
    });
    child.expect('t');
    EXPECT_EQ(WaitForSingleObject(lock.get(), 0), WAIT_TIMEOUT);
    child.send('r');
    EXPECT_EQ(WaitForSingleObject(lock.get(), INFINITE), WAIT_OBJECT_0);
    SetEvent(lock.get());
    child.send('s');
    EXPECT_EQ(child.join(), 0);
}

TEST_F(SyncTest, LocksExcludeAcrossProcesses) {
    // Two processes add to one counter in shared memory, each step under the lock; a lost update
    // shows that both held the lock at once.
    struct Case {
        const char* what;
        HANDLE (*open)();
        void (*release)(HANDLE);
    };
    // Only the release differs: an event lock is given back with SetEvent, a mutex with
    // ReleaseMutex. The lambdas capture nothing, so they convert to plain function pointers.
    const Case cases[] = {
        {"event lock", [] { return CreateEvent(nullptr, FALSE, TRUE, "Global\\BRAXO_KRV_USB009"); },
         [](HANDLE h) { SetEvent(h); }},
        {"mutex", [] { return CreateMutex(nullptr, FALSE, "RA-ZI Access Setting Mutex"); },
         [](HANDLE h) { ReleaseMutex(h); }},
    };
    constexpr int kSteps = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Mapped shared before the child is started, so both processes see one counter; volatile
        // makes each read and write really happen.
        auto* counter = static_cast<volatile int*>(::mmap(
            nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(counter, MAP_FAILED);
        *counter = 0;
        auto work = [&c, counter] {
            // Each process opens a handle of its own, because handles taken over from the parent
            // are invalid in a forked child.
            ScopedHandle h(c.open());
            for (int i = 0; i < kSteps; ++i) {
                const DWORD r = WaitForSingleObject(h.get(), INFINITE);
                // WAIT_ABANDONED_0 also counts as a failure, since neither process may end while
                // it holds the lock.
                if (r != WAIT_OBJECT_0) return false;
                const int seen = *counter;
                std::this_thread::yield();  // widen the window a lost update needs
                *counter = seen + 1;
                c.release(h.get());
            }
            return true;
        };
        Child child([&](Child::Channel&) { return work() ? 0 : 1; });
        EXPECT_TRUE(work());
        EXPECT_EQ(child.join(), 0);
        // If both held the lock at once, both could read 5 and both write 6, losing a step; the
        // sum would then be below 600.
        EXPECT_EQ(*counter, 2 * kSteps);
        ::munmap(const_cast<int*>(counter), sizeof(int));
    }
}

TEST_F(SyncTest, CrossProcessSetAndResetOfEvents) {
    // Manual-reset events keep what a dead process set or reset; an auto-reset event set by one
    // process is taken by the other.
    ScopedHandle manual(CreateEvent(nullptr, TRUE, FALSE, "Manual"));
    ScopedHandle automatic(CreateEvent(nullptr, FALSE, FALSE, "Auto"));
    Child child([](Child::Channel&) {
        HANDLE m = CreateEvent(nullptr, FALSE, TRUE, "Manual");  // kind and state kept
        HANDLE a = OpenEvent(EVENT_ALL_ACCESS, FALSE, "Auto");
        SetEvent(m);
        SetEvent(a);
        // The child ends without closing its handles, so what it set must outlast its death.
        return 0;
    });
    EXPECT_EQ(child.join(), 0);
    // Two successful waits in a row show that the event is still manual-reset, although the child
    // asked for an auto-reset one under the same name.
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, NamedSemaphoreAcrossProcesses) {
    ScopedHandle s(CreateSemaphore(nullptr, 0, 5, "Counted"));
    Child child([](Child::Channel&) {
        HANDLE h = OpenSemaphore(SYNCHRONIZE, FALSE, "Counted");
        LONG previous = -1;
        // Succeeds only if the count was still 0 before the release, that is, if the child reached
        // the parent's semaphore in its initial state.
        return ReleaseSemaphore(h, 3, &previous) && previous == 0 ? 0 : 1;
    });
    EXPECT_EQ(child.join(), 0);
    // The 3 counts released by the dead child remain: three waits take them and the fourth finds
    // 0.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s.get(), 0), WAIT_TIMEOUT);
}

TEST_F(SyncTest, HandlesInheritedByAForkedChildAreInvalid) {
    ScopedHandle e(CreateEvent(nullptr, TRUE, TRUE, "Inherited"));
    HANDLE h = e.get();
    // The child gets the same handle value, but it must not lead to an object there, even though
    // the parent's event is signalled.
    Child child([h](Child::Channel&) {
        if (WaitForSingleObject(h, 0) != WAIT_FAILED) return 1;
        if (GetLastError() != ERROR_INVALID_HANDLE) return 2;
        CloseHandle(h);  // must not disturb the parent's object
        return 0;
    });
    EXPECT_EQ(child.join(), 0);
    // The name still leads to the parent's object, so the child's CloseHandle and its exit did not
    // remove it.
    ScopedHandle again(CreateEvent(nullptr, TRUE, TRUE, "Inherited"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

}  // namespace
