// Mutexes, events and semaphores. An unnamed object keeps its state in this process. A named
// object keeps its shared state in the mapped page of its NamedObjectFile and its "held by a
// process" facts in byte locks of that file, so that the kernel drops them with a dying process:
//
//   mutex      owned by a process = exclusive lock on kObjectByte; MutexState::held is 1 while an
//              owner has it, so a new owner that finds it 1 knows the last owner did not release
//              (abandoned). Which thread of the process owns it is in-process state.
//   event      EventState::signalled; an auto-reset event taken by a wait records the taker's
//              process key in EventState::holder and the taker keeps a lock on its key byte: a
//              holder whose key byte is no longer locked has died, and the event counts as
//              signalled again.
//   semaphore  SemaphoreState::count and ::maximum.
//
// Shared state is read and written only under the file's guard, except MutexState::held, which
// only the process holding the ownership lock touches.
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "qel/sync/named_object_file.h"
#include "qel/sync/sync.h"

namespace qel {
namespace {

constexpr size_t kStatePage = 4096;

DWORD currentThreadId() {
    static thread_local DWORD tid = static_cast<DWORD>(::syscall(SYS_gettid));
    return tid;
}

struct MutexState {
    uint32_t held;
};
struct EventState {
    uint32_t manualReset;
    uint32_t signalled;
    uint64_t holder;  // process key of the taker of an auto-reset event, or 0
};
struct SemaphoreState {
    int32_t count;
    int32_t maximum;
};

class SyncObject : public NamedKernelObject {
  public:
    bool isWaitable() const override { return usable(); }
    bool needsPolling() const override { return isNamed(); }

  protected:
    template <class State>
    State* shared() const {
        return static_cast<State*>(file()->data());
    }
};

// --- mutex ---

class MutexObject;

// The mutexes the current thread owns; a thread that ends while owning one abandons it.
struct OwnedMutexes {
    std::vector<std::shared_ptr<MutexObject>> list;
    ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

class MutexObject : public SyncObject, public std::enable_shared_from_this<MutexObject> {
  public:
    WaitState tryTake() override {
        if (!usable()) return WaitState::NotSignalled;
        const DWORD self = currentThreadId();
        std::lock_guard lock(m_lock);
        if (m_owner == self) {
            ++m_count;
            m_lastTakeAbandoned = false;
            return WaitState::Signalled;
        }
        if (m_owner != 0) return WaitState::NotSignalled;
        bool abandoned = false;
        if (isNamed()) {
            if (!file()->tryLockByte(NamedObjectFile::kObjectByte)) return WaitState::NotSignalled;
            auto* st = shared<MutexState>();
            abandoned = st->held != 0;
            st->held = 1;
        } else {
            abandoned = m_abandoned;
            m_abandoned = false;
        }
        becomeOwner();
        m_lastTakeAbandoned = abandoned;
        return abandoned ? WaitState::Abandoned : WaitState::Signalled;
    }

    void untake() override {
        if (!usable()) return;
        std::shared_ptr<MutexObject> drop;
        std::lock_guard lock(m_lock);
        if (m_owner == currentThreadId() && --m_count == 0) drop = giveUp(m_lastTakeAbandoned);
    }

    // A new named mutex created owned: take the ownership lock (under the guard).
    static void claimShared(NamedObjectFile& file) {
        file.tryLockByte(NamedObjectFile::kObjectByte);
        static_cast<MutexState*>(file.data())->held = 1;
    }

    // The calling thread owns the new mutex (after claimShared for a named one).
    void takeNew() {
        std::lock_guard lock(m_lock);
        becomeOwner();
    }

    BOOL release() {
        if (!usable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        std::shared_ptr<MutexObject> drop;  // released after m_lock
        {
            std::lock_guard lock(m_lock);
            if (m_owner != currentThreadId()) {
                SetLastError(ERROR_NOT_OWNER);
                return FALSE;
            }
            if (--m_count > 0) return TRUE;
            drop = giveUp(false);
        }
        notifyWaiters();
        return TRUE;
    }

    // The owning thread ends: the mutex is abandoned.
    void ownerThreadEnded(DWORD tid) {
        std::shared_ptr<MutexObject> drop;
        {
            std::lock_guard lock(m_lock);
            if (m_owner != tid) return;
            m_count = 0;
            drop = giveUp(true);
        }
        notifyWaiters();
    }

  private:
    // m_lock held.
    void becomeOwner() {
        m_owner = currentThreadId();
        m_count = 1;
        t_owned.list.push_back(shared_from_this());  // owned, it lives on without handles
    }

    // m_lock held; the owner's count reached 0. abandon: the next owner is told so (the thread
    // ended without releasing, or a wait gives back an abandoned mutex it could not keep).
    // Returns the owner list's reference, to be dropped once m_lock is released.
    std::shared_ptr<MutexObject> giveUp(bool abandon) {
        m_owner = 0;
        if (isNamed()) {
            shared<MutexState>()->held = abandon ? 1 : 0;
            file()->unlockByte(NamedObjectFile::kObjectByte);
        } else {
            m_abandoned = abandon;
        }
        std::shared_ptr<MutexObject> ref;
        auto& list = t_owned.list;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->get() == this) {
                ref = std::move(*it);
                list.erase(it);
                break;
            }
        }
        return ref;
    }

    std::mutex m_lock;
    DWORD m_owner = 0;
    uint32_t m_count = 0;
    bool m_abandoned = false;  // unnamed: the last owner thread ended without releasing
    bool m_lastTakeAbandoned = false;
};

OwnedMutexes::~OwnedMutexes() {
    const DWORD tid = currentThreadId();
    while (!list.empty()) {
        std::shared_ptr<MutexObject> m = list.back();
        if (m->usable()) m->ownerThreadEnded(tid);
        if (!list.empty() && list.back() == m) list.pop_back();  // a forked child's stale entry
    }
}

// --- event ---

class EventObject : public SyncObject {
  public:
    EventObject(bool manualReset, bool signalled) : m_manual(manualReset), m_signalled(signalled) {}

    void attachNamed() { m_manual = shared<EventState>()->manualReset != 0; }

    WaitState tryTake() override {
        if (!usable()) return WaitState::NotSignalled;
        if (!isNamed()) {
            std::lock_guard lock(m_lock);
            if (!m_signalled) return WaitState::NotSignalled;
            if (!m_manual) m_signalled = false;
            return WaitState::Signalled;
        }
        auto* st = shared<EventState>();
        if (m_manual) {
            return __atomic_load_n(&st->signalled, __ATOMIC_ACQUIRE) ? WaitState::Signalled
                                                                     : WaitState::NotSignalled;
        }
        const uint64_t key = NamedObjectFile::processKey();
        NamedObjectFile::Guard guard(*file());
        bool signalled = st->signalled != 0;
        if (!signalled && st->holder != 0 && st->holder != key)
            signalled = !file()->lockedByOther(NamedObjectFile::processKeyOffset(st->holder));
        if (!signalled) return WaitState::NotSignalled;
        lockKey(key);
        st->signalled = 0;
        st->holder = key;
        return WaitState::Signalled;
    }

    void untake() override {
        if (!usable() || m_manual) return;
        if (!isNamed()) {
            std::lock_guard lock(m_lock);
            m_signalled = true;
        } else {
            auto* st = shared<EventState>();
            NamedObjectFile::Guard guard(*file());
            if (st->holder == NamedObjectFile::processKey() && !st->signalled) {
                st->signalled = 1;
                st->holder = 0;
            }
        }
    }

    void set(bool signalled) {
        if (!isNamed()) {
            std::lock_guard lock(m_lock);
            m_signalled = signalled;
        } else {
            auto* st = shared<EventState>();
            NamedObjectFile::Guard guard(*file());
            st->signalled = signalled ? 1 : 0;
            st->holder = 0;
        }
        if (signalled) notifyWaiters();
    }

    void initShared(NamedObjectFile& file) {
        auto* st = static_cast<EventState*>(file.data());
        st->manualReset = m_manual ? 1 : 0;
        st->signalled = m_signalled ? 1 : 0;
        st->holder = 0;
    }

  private:
    // The lock on this process's key byte marks it alive as a holder; it is kept until the
    // object closes (a stale lock is harmless: only the key recorded as holder is checked).
    void lockKey(uint64_t key) {
        if (m_lockedKey == key) return;
        if (file()->tryLockByte(NamedObjectFile::processKeyOffset(key))) m_lockedKey = key;
    }

    bool m_manual;
    std::mutex m_lock;
    bool m_signalled;
    uint64_t m_lockedKey = 0;
};

// --- semaphore ---

class SemaphoreObject : public SyncObject {
  public:
    SemaphoreObject(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}

    WaitState tryTake() override {
        if (!usable()) return WaitState::NotSignalled;
        return add(-1, nullptr) ? WaitState::Signalled : WaitState::NotSignalled;
    }
    void untake() override {
        if (usable()) add(1, nullptr);
    }

    // Adds delta to the count when the result stays within 0..maximum.
    bool add(LONG delta, LONG* previous) {
        auto apply = [&](int32_t& count, int32_t maximum) {
            if (previous) *previous = count;
            const int64_t next = int64_t{count} + delta;
            if (next < 0 || next > maximum) return false;
            count = static_cast<int32_t>(next);
            return true;
        };
        if (!isNamed()) {
            std::lock_guard lock(m_lock);
            return apply(m_count, m_maximum);
        }
        auto* st = shared<SemaphoreState>();
        NamedObjectFile::Guard guard(*file());
        return apply(st->count, st->maximum);
    }

    void initShared(NamedObjectFile& file) {
        auto* st = static_cast<SemaphoreState*>(file.data());
        st->count = m_count;
        st->maximum = m_maximum;
    }

  private:
    std::mutex m_lock;
    int32_t m_count;
    int32_t m_maximum;
};

// --- creation ---

bool isUnnamed(LPCSTR name) {
    return !name || !*name;
}

template <class T>
std::shared_ptr<T> lookupUsable(HANDLE handle) {
    auto object = lookupHandleAs<T>(handle);
    if (!object || !object->usable()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

}  // namespace
}  // namespace qel

using qel::EventObject;
using qel::MutexObject;
using qel::NamedObjectFile;
using qel::SemaphoreObject;
using Mode = qel::NamedObjectFile::Mode;
using qel::kStatePage;

HANDLE CreateMutex(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    auto m = std::make_shared<MutexObject>();
    if (qel::isUnnamed(name)) {
        if (initialOwner) m->takeNew();
        SetLastError(0);
        return qel::registerHandle(std::move(m));
    }
    return qel::openNamedObject(
        "sync/mutex", name, Mode::CreateOrOpen, kStatePage, m,
        [&](NamedObjectFile& f) {
            if (initialOwner) MutexObject::claimShared(f);
        },
        [&](qel::NamedKernelObject&, bool created) {
            if (created && initialOwner) m->takeNew();
        });
}

HANDLE OpenMutex(DWORD, BOOL, LPCSTR name) {
    return qel::openNamedObject("sync/mutex", name, Mode::OpenExisting, kStatePage,
                                std::make_shared<MutexObject>(), {}, {});
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto m = qel::lookupUsable<MutexObject>(mutex);
    return m ? m->release() : FALSE;
}

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    auto e = std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE);
    if (qel::isUnnamed(name)) {
        SetLastError(0);
        return qel::registerHandle(std::move(e));
    }
    return qel::openNamedObject(
        "sync/event", name, Mode::CreateOrOpen, kStatePage, e,
        [&](NamedObjectFile& f) { e->initShared(f); },
        [&](qel::NamedKernelObject&, bool) { e->attachNamed(); });
}

HANDLE OpenEvent(DWORD, BOOL, LPCSTR name) {
    auto e = std::make_shared<EventObject>(false, false);
    return qel::openNamedObject("sync/event", name, Mode::OpenExisting, kStatePage, e, {},
                                [&](qel::NamedKernelObject&, bool) { e->attachNamed(); });
}

BOOL SetEvent(HANDLE event) {
    auto e = qel::lookupUsable<EventObject>(event);
    if (!e) return FALSE;
    e->set(true);
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto e = qel::lookupUsable<EventObject>(event);
    if (!e) return FALSE;
    e->set(false);
    return TRUE;
}

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto s = std::make_shared<SemaphoreObject>(initialCount, maximumCount);
    if (qel::isUnnamed(name)) {
        SetLastError(0);
        return qel::registerHandle(std::move(s));
    }
    return qel::openNamedObject("sync/semaphore", name, Mode::CreateOrOpen, kStatePage, s,
                                [&](NamedObjectFile& f) { s->initShared(f); }, {});
}

HANDLE OpenSemaphore(DWORD, BOOL, LPCSTR name) {
    return qel::openNamedObject("sync/semaphore", name, Mode::OpenExisting, kStatePage,
                                std::make_shared<SemaphoreObject>(0, 1), {}, {});
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    auto s = qel::lookupUsable<SemaphoreObject>(semaphore);
    if (!s) return FALSE;
    if (releaseCount < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!s->add(releaseCount, previousCount)) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    qel::notifyWaiters();
    return TRUE;
}
