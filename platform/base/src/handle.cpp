/*
 * Maps numeric handles to shared kernel objects and keeps the last error of each thread. Several
 * handles may refer to one object; closing the last of them triggers onLastHandleClosed, and every
 * successful close wakes the waiters.
 */
#include "qel/base/handle.h"

#include <unordered_map>

namespace qel {
namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> entries;
    // Counted apart from the shared_ptr references, since lookups hold temporary references that
    // are not open handles.
    std::unordered_map<KernelObject*, int> handleCounts;
    uintptr_t next = 0x100;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // never destroyed: handles may be closed at exit
    return *t;
}

thread_local DWORD t_lastError = 0;

}  // namespace

HANDLE registerHandle(std::shared_ptr<KernelObject> object) {
    if (!object) return nullptr;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    uintptr_t value = t.next;
    // Values only count up (0x100, 0x104, ...), so a closed handle does not soon come to mean
    // another object.
    t.next += 4;
    // Must precede the move below, which empties object.
    ++t.handleCounts[object.get()];
    t.entries.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
    return it == t.entries.end() ? nullptr : it->second;
}

void notifyWaiters() {
    auto& s = waiterSignal();
    {
        // Raising the generation under the mutex keeps a waiter that checks it under the same
        // mutex from missing the wake-up.
        std::lock_guard lock(s.mutex);
        ++s.generation;
    }
    s.cv.notify_all();
}

WaiterSignal& waiterSignal() {
    static WaiterSignal* s = new WaiterSignal;
    return *s;
}

}  // namespace qel

BOOL CloseHandle(HANDLE handle) {
    using namespace qel;
    std::shared_ptr<KernelObject> object;
    bool last = false;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        auto it = t.entries.find(reinterpret_cast<uintptr_t>(handle));
        if (it == t.entries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Taking the reference out lets the callback and any destructor run after the table lock
        // is released, so they can use handles without deadlock.
        object = std::move(it->second);
        t.entries.erase(it);
        auto count = t.handleCounts.find(object.get());
        if (--count->second == 0) {
            t.handleCounts.erase(count);
            last = true;
        }
    }
    if (last) object->onLastHandleClosed();
    notifyWaiters();  // a waiter on a closed handle must see it
    return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
    // The copy is a second table entry for the same object, which counts as open until both are
    // closed.
    auto object = qel::lookupHandle(source);
    if (!object || !target) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = qel::registerHandle(std::move(object));
    return TRUE;
}

DWORD GetLastError() {
    return qel::t_lastError;
}
void SetLastError(DWORD error) {
    qel::t_lastError = error;
}
