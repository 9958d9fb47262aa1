/*
 * Forwards each critical section call to a recursive mutex built in place in the caller's struct.
 */
#include <mutex>

#include "qel/sync/sync.h"

namespace {

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::storage));
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

std::recursive_mutex& mutexOf(CRITICAL_SECTION* cs) {
    // The array's address alone does not formally point to the mutex built there; std::launder
    // gives a usable pointer.
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->storage));
}

}  // namespace

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    new (cs->storage) std::recursive_mutex;
}

// The spin count is ignored.
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
    mutexOf(cs).lock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    return mutexOf(cs).try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
    mutexOf(cs).unlock();
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    using std::recursive_mutex;
    // Frees no memory: the bytes stay the caller's and may be initialised again.
    mutexOf(cs).~recursive_mutex();
}
