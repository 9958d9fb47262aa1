// Mutexes, events and semaphores. An unnamed object keeps its state in this process. A named
// object keeps its shared state in words of the mapped page of its NamedObjectFile, changed only
// by atomic operations (so the hot paths make no system call), and proves that a process is alive
// by a lock on that process's key byte of the file, which the kernel drops when the process dies
// or closes the object:
//
//   mutex      MutexState::owner: kFree, kAbandoned (free; its last owner did not release it), or
//              the key of the owning process. An owner key whose byte is no longer locked is a
//              dead owner: the mutex is taken over and reported abandoned. Which thread of the
//              process owns it is in-process state.
//   event      EventState::state: kFree (reset), kSignalled, or the key of the process whose wait
//              took the auto-reset event; a dead taker's key counts as signalled.
//   semaphore  SemaphoreState::count (maximum fixed at creation).
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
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

// Values of the shared words besides process keys (keys are never 0 or 1).
constexpr uint64_t kFree = 0;
constexpr uint64_t kAbandoned = 1;  // mutex
constexpr uint64_t kSignalled = 1;  // event

struct MutexState {
    uint64_t owner;
};
struct EventState {
    uint64_t state;
    uint32_t manualReset;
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

    static uint64_t load(const uint64_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
    static void store(uint64_t* word, uint64_t value) {
        __atomic_store_n(word, value, __ATOMIC_RELEASE);
    }
    static bool replace(uint64_t* word, uint64_t& expected, uint64_t value) {
        return __atomic_compare_exchange_n(word, &expected, value, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
    }

    // This process's key, with its key byte of this object's file locked (before the key is
    // published in a shared word, so that nobody takes us for dead). The lock stays until the
    // object closes; a stale one is harmless, as only keys found in a shared word are checked.
    uint64_t myKey() {
        const uint64_t key = NamedObjectFile::processKey();
        if (m_lockedKey.load(std::memory_order_relaxed) != key &&
            file()->tryLockByte(NamedObjectFile::processKeyOffset(key)))
            m_lockedKey.store(key, std::memory_order_relaxed);
        return key;
    }

    // True when word is the key of another process that no longer has this object open.
    bool holderGone(uint64_t word, uint64_t me) const {
        return word > 1 && word != me &&
               !file()->lockedByOther(NamedObjectFile::processKeyOffset(word));
    }

  private:
    std::atomic<uint64_t> m_lockedKey{0};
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
            uint64_t* owner = &shared<MutexState>()->owner;
            const uint64_t me = myKey();
            for (uint64_t seen = load(owner);;) {
                if (seen == kFree)
                    abandoned = false;
                else if (seen == kAbandoned || holderGone(seen, me))
                    abandoned = true;
                else
                    return WaitState::NotSignalled;
                if (replace(owner, seen, me)) break;
            }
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

    // A new named mutex created owned: this process owns it (under the guard).
    static void claimShared(NamedObjectFile& file) {
        const uint64_t key = NamedObjectFile::processKey();
        file.tryLockByte(NamedObjectFile::processKeyOffset(key));
        store(&static_cast<MutexState*>(file.data())->owner, key);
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
            store(&shared<MutexState>()->owner, abandon ? kAbandoned : kFree);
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
        uint64_t* state = &shared<EventState>()->state;
        if (m_manual)
            return load(state) == kSignalled ? WaitState::Signalled : WaitState::NotSignalled;
        const uint64_t me = myKey();
        for (uint64_t seen = load(state);;) {
            if (seen != kSignalled && !holderGone(seen, me)) return WaitState::NotSignalled;
            if (replace(state, seen, me)) return WaitState::Signalled;
        }
    }

    void untake() override {
        if (!usable() || m_manual) return;
        if (!isNamed()) {
            std::lock_guard lock(m_lock);
            m_signalled = true;
        } else {
            uint64_t mine = NamedObjectFile::processKey();
            replace(&shared<EventState>()->state, mine, kSignalled);  // unless set or reset since
        }
    }

    void set(bool signalled) {
        if (!isNamed()) {
            std::lock_guard lock(m_lock);
            m_signalled = signalled;
        } else {
            store(&shared<EventState>()->state, signalled ? kSignalled : kFree);
        }
        if (signalled) notifyWaiters();
    }

    void initShared(NamedObjectFile& file) {
        auto* st = static_cast<EventState*>(file.data());
        st->manualReset = m_manual ? 1 : 0;
        store(&st->state, m_signalled ? kSignalled : kFree);
    }

  private:
    bool m_manual;
    std::mutex m_lock;
    bool m_signalled;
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
