// The waits, written only against the wait hooks of qel/base/handle.h.
#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "qel/clock/clock.h"
#include "qel/sync/sync.h"

namespace {

using qel::KernelObject;
using qel::WaitState;

constexpr DWORD kNotYet = 0xFFFFFFFEu;

// One attempt: takes the lowest signalled object (any) or all objects or none (all).
DWORD attempt(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll) {
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            switch (objects[i]->tryTake()) {
                case WaitState::Signalled:
                    return WAIT_OBJECT_0 + i;
                case WaitState::Abandoned:
                    return WAIT_ABANDONED_0 + i;
                case WaitState::NotSignalled:
                    break;
            }
        }
        return kNotYet;
    }
    DWORD firstAbandoned = count;
    for (DWORD i = 0; i < count; ++i) {
        WaitState state = objects[i]->tryTake();
        if (state == WaitState::NotSignalled) {
            for (DWORD j = i; j-- > 0;) objects[j]->untake();
            return kNotYet;
        }
        if (state == WaitState::Abandoned && firstAbandoned == count) firstAbandoned = i;
    }
    return firstAbandoned < count ? WAIT_ABANDONED_0 + firstAbandoned : WAIT_OBJECT_0;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;
    bool polling = false;
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = qel::lookupHandle(handles[i]);
        if (!objects[i] || !objects[i]->isWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        polling = polling || objects[i]->needsPolling();
    }
    if (waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            for (DWORD j = 0; j < i; ++j) {
                if (objects[i] == objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
    }

    const bool forever = milliseconds == INFINITE;
    const uint64_t deadline = forever ? 0 : qel::Clock::now() + milliseconds;
    auto& signal = qel::waiterSignal();
    for (;;) {
        uint64_t generation;
        {
            std::lock_guard lock(signal.mutex);
            generation = signal.generation;
        }
        // The time is read before the objects are looked at: an object signalled before the
        // deadline is taken even when the clock passes the deadline while we look (a hold that
        // kept time still until the signal may be released just after it).
        const bool late = !forever && qel::Clock::now() >= deadline;
        const DWORD result = attempt(objects.data(), count, waitAll != FALSE);
        if (result != kNotYet) return result;
        if (milliseconds == 0 || late) return WAIT_TIMEOUT;

        // Objects of this process wake us by notifyWaiters(); others are polled.
        const std::chrono::microseconds maxSlice =
            polling ? std::chrono::milliseconds(1) : std::chrono::milliseconds(50);
        const auto slice = forever ? maxSlice : qel::Clock::realSliceUntil(deadline, maxSlice);
        {
            std::unique_lock lock(signal.mutex);
            signal.cv.wait_for(lock, slice, [&] { return signal.generation != generation; });
        }
        // A handle closed while we wait ends the wait.
        for (DWORD i = 0; i < count; ++i) {
            if (qel::lookupHandle(handles[i]) != objects[i]) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
        }
    }
}
