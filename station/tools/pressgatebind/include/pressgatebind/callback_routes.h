// The table that leads Pressgate's print callbacks to a tool's object. Pressgate calls the
// callback on its job thread with nothing but the printer number, so a tool keeps its objects
// by slot (a printer's display or USB number) and looks them up by printer number.
//
// Promise: an object outlives every callback that found it. Dispatch finds the object and marks
// it as entered under the table's lock, runs the callback's work without the lock, and unmarks
// it; RemoveAndWait takes the object out of every slot and then waits until no callback is inside
// it. No lock is held while the work runs, so the work may send messages to other threads and
// take the tool's own locks.
//
// Threads: any thread may call every member. RemoveAndWait serves the calling thread's messages
// while it waits (ServeMessagesUntil), since a callback inside the object may be sending to that
// very thread; it must not run inside a callback for the same object.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace pressgatebind {

// Serves the calling thread's messages until done() holds; returns at once, dispatching nothing,
// when it holds already. A WM_QUIT on the way stays queued for the thread's own loop and does not
// end the wait.
void ServeMessagesUntil(const std::function<bool()>& done);

template <class T, size_t N>
class CallbackRoutes {
  public:
    // The callbacks of printerNumber go to target (slot out of range: nothing changes).
    void Set(int slot, int printerNumber, T* target) {
        if (slot < 0 || size_t(slot) >= N) return;
        std::lock_guard lock(m_lock);
        m_routes[size_t(slot)] = {printerNumber, target};
    }

    // Runs work(object) for the printer's object; false (nothing run) when there is none.
    template <class Work>
    bool Dispatch(int printerNumber, Work&& work) {
        T* target = nullptr;
        {
            std::lock_guard lock(m_lock);
            for (const Route& r : m_routes)
                if (r.target && r.printerNumber == printerNumber) {
                    target = r.target;
                    break;
                }
            if (!target) return false;
            m_inside.push_back(target);
        }
        const Leave leave{this, target};
        work(*target);
        return true;
    }

    void RemoveAndWait(T* target) {
        {
            std::lock_guard lock(m_lock);
            for (Route& r : m_routes)
                if (r.target == target) r = {};
        }
        ServeMessagesUntil([this, target] {
            std::lock_guard lock(m_lock);
            return std::find(m_inside.begin(), m_inside.end(), target) == m_inside.end();
        });
    }

  private:
    struct Route {
        int printerNumber = 0;
        T* target = nullptr;
    };
    struct Leave {
        CallbackRoutes* routes;
        T* target;
        ~Leave() {
            std::lock_guard lock(routes->m_lock);
            routes->m_inside.erase(
                std::find(routes->m_inside.begin(), routes->m_inside.end(), target));
        }
    };

    std::mutex m_lock;
    std::array<Route, N> m_routes{};
    std::vector<T*> m_inside;  // one entry per callback running in its object
};

}  // namespace pressgatebind
