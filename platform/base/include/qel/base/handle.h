// Kernel objects and the handles that name them.
//
// A HANDLE is an opaque value of this process that names one kernel object: an event, mutex,
// semaphore, thread, process, file mapping, change notification or device. Handles are kept in
// one table for the whole process (the platform libraries are shared, so a handle that one library
// returns is valid in every other). A handle stays valid until CloseHandle; the object lives as
// long as any handle or any holder of a shared_ptr to it.
//
// Waitable objects implement the three wait hooks below; WaitForSingleObject and
// WaitForMultipleObjects (qel/sync/sync.h) are written only against these hooks, so that a layer
// can add a waitable object without touching the wait code.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "qel/base/types.h"

namespace qel {

enum class WaitState {
    NotSignalled,  // a wait must go on
    Signalled,     // taken (or, for non-consuming objects, simply signalled)
    Abandoned,     // a mutex whose owner died: taken, and reported as WAIT_ABANDONED
};

class KernelObject {
  public:
    virtual ~KernelObject() = default;
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // False for objects that cannot be waited on; a wait on them fails with ERROR_INVALID_HANDLE.
    virtual bool isWaitable() const { return false; }

    // Takes the object for the calling thread if it is signalled now, without blocking: an
    // auto-reset event is reset, a semaphore decremented, a mutex owned. Objects that a wait does
    // not consume (manual-reset events, threads, processes, notifications) only report.
    virtual WaitState tryTake() { return WaitState::NotSignalled; }

    // Gives back what a successful tryTake consumed; used by a wait for all objects that could not
    // take every object at once.
    virtual void untake() {}

    // True when the object's state can change only by another process (a named object shared
    // across processes, a device or a child process). Waits on such objects poll their state in
    // short real-time slices; waits on purely in-process objects sleep until notifyWaiters().
    virtual bool needsPolling() const { return false; }

    // Called by CloseHandle when the last handle of the object is closed.
    virtual void onLastHandleClosed() {}
};

// Enters an object into the handle table and returns its new handle (never NULL nor
// INVALID_HANDLE_VALUE).
HANDLE registerHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or nullptr when the handle is unknown or closed.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}

// Wakes every thread of this process that waits on kernel objects so that it checks its objects
// again. Every in-process state change that can satisfy a wait calls it.
void notifyWaiters();

// The process-wide change counter and condition that notifyWaiters() bumps; used by the wait
// functions of qel/sync.
struct WaiterSignal {
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t generation = 0;  // bumped under mutex by notifyWaiters()
};
WaiterSignal& waiterSignal();

}  // namespace qel

// Closes a handle. Returns FALSE with ERROR_INVALID_HANDLE for an unknown or closed handle.
BOOL CloseHandle(HANDLE handle);

// Duplicates a handle within this process (the new handle names the same object).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE* target,
                     DWORD access, BOOL inherit, DWORD options);

// The thread's last error (per thread, as on Windows).
DWORD GetLastError();
void SetLastError(DWORD error);
