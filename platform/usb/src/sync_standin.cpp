// Minimal unnamed events and a single-object wait, used only while the synchronisation layer is
// not yet part of the build.
#include <mutex>

#include "qel/base/handle.h"
#include "qel/clock/clock.h"
#include "sync_api.h"

namespace {

// Implements events as kernel objects behind handles, each a flag under its own mutex. Setting one
// stores the flag and then wakes the shared waiters, whose wait retries tryTake until it succeeds
// or the station clock reaches the time-out. A successful tryTake clears an auto-reset event, so
// one set releases one waiter.
class StandinEvent : public qel::KernelObject {
  public:
    StandinEvent(bool manual, bool initial) : m_manual(manual), m_set(initial) {}
    bool isWaitable() const override { return true; }
    qel::WaitState tryTake() override {
        std::lock_guard lock(m_mutex);
        if (!m_set) return qel::WaitState::NotSignalled;
        if (!m_manual) m_set = false;
        return qel::WaitState::Signalled;
    }
    void set(bool on) {
        {
            std::lock_guard lock(m_mutex);
            m_set = on;
        }
        // Called after m_mutex is released: a waiter takes the shared waiter mutex first and
        // m_mutex inside tryTake, and the opposite order could deadlock.
        qel::notifyWaiters();
    }

  private:
    std::mutex m_mutex;
    bool m_manual;
    bool m_set;
};

}  // namespace

// Attributes and name are ignored, so two calls with one name give two separate events.
HANDLE CreateEvent(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, const char*) {
    return qel::registerHandle(std::make_shared<StandinEvent>(manualReset, initialState));
}
BOOL SetEvent(HANDLE event) {
    auto e = qel::lookupHandleAs<StandinEvent>(event);
    if (!e) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    e->set(true);
    return TRUE;
}
BOOL ResetEvent(HANDLE event) {
    auto e = qel::lookupHandleAs<StandinEvent>(event);
    if (!e) return SetLastError(ERROR_INVALID_HANDLE), FALSE;
    e->set(false);
    return TRUE;
}
DWORD WaitForSingleObject(HANDLE handle, DWORD ms) {
    auto object = qel::lookupHandle(handle);
    if (!object || !object->isWaitable()) return SetLastError(ERROR_INVALID_HANDLE), WAIT_FAILED;
    auto& s = qel::waiterSignal();
    std::unique_lock lock(s.mutex);
    // The predicate has a side effect: once true, an auto-reset event is already consumed, so the
    // result must be reported and not tested again.
    bool got = qel::Clock::waitFor(
        lock, s.cv, ms, [&] { return object->tryTake() != qel::WaitState::NotSignalled; });
    return got ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
