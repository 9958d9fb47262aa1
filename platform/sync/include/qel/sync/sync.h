// Synchronisation: critical sections, mutexes, events and semaphores, unnamed or shared across the
// station's processes by name, and the waits on one or several kernel objects.
//
// Handles. Every Create/Open call returns a HANDLE of qel/base/handle.h (NULL on failure, with
// GetLastError()); CloseHandle closes it. Every handle of one process that names the same named
// object shares one object of this process.
//
// Names. A NULL or empty name makes an unnamed object, private to this process. A named object is
// shared by every process of the station (same QEL_STATION_ROOT) that opens the same name. The
// prefixes "Global\" and "Local\" are dropped: every station process sees one namespace. Names are
// compared exactly (case matters). Any character is allowed in a name; names that a file name
// cannot hold are encoded for the object's file. Mutexes, events and semaphores have separate
// namespaces here (the same name as a mutex and as an event names two objects).
//
// Create of a named object that already exists returns a handle to the existing object (its kind,
// initial state and counts are not changed by the call's arguments) and sets GetLastError() to
// ERROR_ALREADY_EXISTS; a Create that made a new object sets it to 0. Open of a name that does not
// exist returns NULL with ERROR_FILE_NOT_FOUND.
//
// Lifetime. A named object exists while some LIVING process has a handle to it open (or, for a
// mutex, while one of its threads owns it): "already exists" means exactly that. When the last
// handle anywhere is closed, or the last process that had one dies, the object is gone and the next
// Create makes a new one in its initial state. Creating a mutex, testing ERROR_ALREADY_EXISTS and
// closing it at once is therefore a presence probe that leaves nothing behind.
//
// Crashes. The kernel releases what a dead process held: nothing a crashed process took stays
// taken.
//   - A named mutex owned by a thread of a process that died (or by a thread that ended without
//     releasing it) is given to the next waiter, whose wait reports WAIT_ABANDONED(_0 + i); the
//     waiter then owns it.
//   - A named auto-reset event taken by a wait counts as held by the taking process until some
//     process sets or resets it; if the taking process dies (or closes its last handle to the
//     event) first, the event is signalled again.
//     This makes such an event a lock without owner that survives crashes: take it by a wait,
//     release it by SetEvent from any thread of any process.
//   - A manual-reset event keeps its state (set or reset) across the death of the process that
//     set or reset it: that state was set on purpose, nobody "holds" it.
//   - Semaphores have no owner: counts taken by a process that dies are not given back.
//
// Cross-process events in detail (named events):
//   - SetEvent (any thread, any process): the event becomes signalled, whoever took it before.
//   - ResetEvent: the event becomes non-signalled; no process holds it, so a crash changes nothing.
//   - A wait on an auto-reset event takes it (non-signalled, held by the taker's process); a wait
//   on
//     a manual-reset event only observes it.
//   - PulseEvent is not provided.
//
// Waits. WaitForSingleObject and WaitForMultipleObjects work on every waitable kernel object of
// every layer (events, mutexes, semaphores, processes, change notifications, USB I/O events),
// through the wait hooks of qel/base/handle.h. Time-outs are station time (qel::Clock): a test
// that raises the clock speed shortens them. Results: WAIT_OBJECT_0 + i (object i signalled and
// taken), WAIT_ABANDONED_0 + i (abandoned mutex i, now owned), WAIT_TIMEOUT, WAIT_FAILED with
// GetLastError() ERROR_INVALID_HANDLE (an unknown, closed or non-waitable handle; also when a
// handle is closed while the wait runs) or ERROR_INVALID_PARAMETER (count 0 or above 64, NULL
// array, the same object twice in a wait for all). A wait for any object takes the lowest
// signalled index. A wait for all takes every object at once or none: objects taken while another
// was not signalled are given back before the wait goes on. Objects changed by other processes are
// checked in short real slices (about 1 ms); objects of this process wake the wait at once.
//
// Threads: every call here may be made from any thread. Mutex ownership is per thread and
// recursive; ReleaseMutex by a thread that does not own the mutex fails with ERROR_NOT_OWNER.
// After fork() a child must open its own handles: handles inherited from the parent fail with
// ERROR_INVALID_HANDLE when they name named objects.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "qel/base/handle.h"
#include "qel/base/types.h"

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// --- Critical sections ---------------------------------------------------------------------------
//
// A recursive lock of one process: the thread that entered it may enter it again and must leave
// it as often. The struct holds the storage of a std::recursive_mutex, constructed by
// InitializeCriticalSection and destroyed by DeleteCriticalSection; between the two it must not
// move. Using it before Initialize or after Delete, or leaving it from a thread that did not enter
// it, is undefined (as is deleting it while entered).
struct CRITICAL_SECTION {
    alignas(std::max_align_t) unsigned char storage[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* cs);
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* cs);
// TRUE when entered (also recursively); FALSE at once when another thread is inside.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// --- Mutexes -------------------------------------------------------------------------------------
//
// initialOwner: the calling thread owns the new mutex; ignored when the named mutex already exists.
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutex(DWORD access, BOOL inherit, LPCSTR name);
// FALSE with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// --- Events --------------------------------------------------------------------------------------
//
// manualReset FALSE: auto-reset (a wait takes the event and resets it; one waiter per set).
HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                   LPCSTR name);
HANDLE OpenEvent(DWORD access, BOOL inherit, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// --- Semaphores ----------------------------------------------------------------------------------
//
// 0 <= initialCount <= maximumCount, maximumCount >= 1, else ERROR_INVALID_PARAMETER.
HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                       LPCSTR name);
HANDLE OpenSemaphore(DWORD access, BOOL inherit, LPCSTR name);
// Adds releaseCount (>= 1); FALSE with ERROR_TOO_MANY_POSTS when the count would pass the maximum
// (the count is then unchanged). previousCount (may be NULL) receives the count before the call.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// --- Waits ---------------------------------------------------------------------------------------
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Access rights (accepted and ignored: every station process may use every object).
constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001u;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003u;
constexpr DWORD EVENT_MODIFY_STATE = 0x0002u;
constexpr DWORD SEMAPHORE_ALL_ACCESS = 0x001F0003u;
constexpr DWORD SEMAPHORE_MODIFY_STATE = 0x0002u;

// --- Small C++ helpers ---------------------------------------------------------------------------
namespace qel {

// Why the calling thread's last Create/Open of a named object failed, when the reason was not
// "not found": the object's file cannot be made or is not a plain file of the station (a link, a
// FIFO, another user's file in a folder this user cannot write). The text names the file and
// what to do; it is also written to stderr once. "" after a success. Such a failure returns NULL
// (ERROR_ACCESS_DENIED and the like), never a handle with ERROR_ALREADY_EXISTS.
std::string namedObjectErrorText();

// A critical section with its own lifetime: initialised on construction, deleted on destruction.
class CriticalSection {
  public:
    CriticalSection() { InitializeCriticalSection(&m_cs); }
    ~CriticalSection() { DeleteCriticalSection(&m_cs); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { EnterCriticalSection(&m_cs); }
    bool tryEnter() { return TryEnterCriticalSection(&m_cs) != FALSE; }
    void leave() { LeaveCriticalSection(&m_cs); }
    CRITICAL_SECTION* get() { return &m_cs; }

  private:
    CRITICAL_SECTION m_cs;
};

// Holds a critical section for one scope.
class LockGuard {
  public:
    explicit LockGuard(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(m_cs); }
    explicit LockGuard(CriticalSection& cs) : LockGuard(cs.get()) {}
    ~LockGuard() { LeaveCriticalSection(m_cs); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

  private:
    CRITICAL_SECTION* m_cs;
};

// Owns one handle and closes it on destruction (NULL and INVALID_HANDLE_VALUE are "no handle").
class ScopedHandle {
  public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle) : m_handle(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(ScopedHandle&& other) noexcept : m_handle(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        HANDLE h = m_handle;
        m_handle = nullptr;
        return h;
    }
    void reset(HANDLE handle = nullptr) {
        if (*this) CloseHandle(m_handle);
        m_handle = handle;
    }

  private:
    HANDLE m_handle = nullptr;
};

}  // namespace qel
