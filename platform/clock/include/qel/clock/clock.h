// The station clock: every sleep, wait time-out, tick count, timer period and local time of the
// station goes through it, so that tests can run a 20 s wait in 20 ms or drive time by hand.
//
// Station time ("ticks", milliseconds) is monotonic. In real mode it follows the monotonic system
// clock. With a speed factor S it advances S times faster than real time: a wait of T station ms
// takes T/S real ms, and the tick counts seen by the waiter agree with T. In manual mode it stands
// still until a test calls Clock::advance(); waits then poll in 1 ms real slices and end as soon
// as station time passes their deadline.
//
// Holds: a hold keeps station time from passing a point until it is released. now() stops there
// (a waiter's time-out does not come while the hold lasts) and advance() waits for the release
// before it moves past it. Work that takes no station time but real time, such as a message on its
// way between two threads of the process, holds the clock, so that what is due before a waiter's
// time-out reaches it before the time-out on a machine of any load. A hold is named by a token,
// unique in the process, so that the thread that takes over the work can release the hold that
// another thread took. A hold that is never released stops station time for good: holders release
// on every path (ClockHold).
//
// Wall time (for GetLocalTime / GetSystemTime and file names with dates) is the real wall time at
// process start plus elapsed station time, unless a test sets it with Clock::setWall().
//
// A program started by the station inherits the speed through the environment variable
// QEL_CLOCK_SPEED (read once, at first use); tests that spawn processes set it.
//
// No code of the station calls std::this_thread::sleep_for, std::chrono clocks for time-outs or the
// C time functions directly; it calls this layer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "qel/base/types.h"

namespace qel {

class Clock {
  public:
    // Station time in ms.
    static uint64_t now();
    // Wall time, UTC, in ms since 1970-01-01.
    static int64_t wallNow();

    // Sleeps for ms of station time (0 yields).
    static void sleep(uint64_t ms);

    // Waits on cv (with lock held) until pred() holds or ms of station time pass (INFINITE:
    // forever). Returns pred(). Spurious wake-ups are handled.
    template <class Pred>
    static bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        uint64_t ms, Pred pred);

    // The real time to wait for a slice of a longer station-time wait that ends at deadline:
    // never longer than maxSlice, so that changes of speed or a manual advance are seen.
    static std::chrono::microseconds realSliceUntil(uint64_t deadline,
                                                    std::chrono::microseconds maxSlice);

    // --- Control (tests, and programs started with QEL_CLOCK_SPEED). ---
    static void setSpeed(double factor);  // 1.0 = real time
    static double speed();
    static void setManual(bool manual);  // manual: time moves only by advance()
    static bool manual();
    // Moves time on by ms; waits (in real time) for the release of every hold before the target.
    static void advance(uint64_t ms);
    static void setWall(int64_t wallMsUtc);  // wall time now is this value
    static void reset();                     // real time, speed 1, wall from the system

    // The "local time" offset used for local time, in seconds east of UTC; defaults to the
    // system's zone. Tests may fix it to make dates deterministic.
    static void setUtcOffsetSeconds(int32_t seconds);
    static int32_t utcOffsetSecondsAt(int64_t wallMsUtc);

    // --- Holds (see above). ---
    // Station time does not pass `at` until release(token); the token is never 0.
    static uint64_t hold(uint64_t at);
    // A hold at the station time now.
    static uint64_t holdNow();
    // Releases the hold; a token already released (or 0) is ignored.
    static void release(uint64_t token);
    // Whether the hold of the token still lasts.
    static bool held(uint64_t token);
};

// Owns one hold; releases it when destroyed or assigned over. Move-only.
class ClockHold {
  public:
    ClockHold() = default;
    static ClockHold atNow() { return ClockHold(Clock::holdNow()); }
    static ClockHold at(uint64_t stationMs) { return ClockHold(Clock::hold(stationMs)); }
    // Takes over the hold of a token that another thread took (0: none).
    static ClockHold adopt(uint64_t token) { return ClockHold(token); }
    ~ClockHold() { release(); }
    ClockHold(ClockHold&& o) noexcept : m_token(o.m_token) { o.m_token = 0; }
    // The new hold is in place before the old one goes, so that time cannot slip between them.
    ClockHold& operator=(ClockHold&& o) noexcept {
        if (this != &o) {
            const uint64_t old = m_token;
            m_token = o.m_token;
            o.m_token = 0;
            Clock::release(old);
        }
        return *this;
    }
    ClockHold(const ClockHold&) = delete;
    ClockHold& operator=(const ClockHold&) = delete;

    uint64_t token() const { return m_token; }
    explicit operator bool() const { return m_token != 0; }
    void release() { Clock::release(std::exchange(m_token, 0)); }

  private:
    explicit ClockHold(uint64_t token) : m_token(token) {}
    uint64_t m_token = 0;
};

// Sets a clock speed for one scope (tests).
class ScopedClockSpeed {
  public:
    explicit ScopedClockSpeed(double factor) : m_old(Clock::speed()) { Clock::setSpeed(factor); }
    ~ScopedClockSpeed() { Clock::setSpeed(m_old); }
    ScopedClockSpeed(const ScopedClockSpeed&) = delete;
    ScopedClockSpeed& operator=(const ScopedClockSpeed&) = delete;

  private:
    double m_old;
};

template <class Pred>
bool Clock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t ms,
                    Pred pred) {
    if (ms == INFINITE) {
        while (!pred()) cv.wait(lock);
        return true;
    }
    const uint64_t deadline = now() + ms;
    while (!pred()) {
        if (now() >= deadline) return pred();
        cv.wait_for(lock, realSliceUntil(deadline, std::chrono::milliseconds(50)));
    }
    return true;
}

}  // namespace qel

// The Windows time calls, on the station clock.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

void Sleep(DWORD ms);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetLocalTime(SYSTEMTIME* st);
void GetSystemTime(SYSTEMTIME* st);

namespace qel {
// Splits a wall time (UTC ms) into a SYSTEMTIME, shifted by offsetSeconds.
SYSTEMTIME toSystemTime(int64_t wallMsUtc, int32_t offsetSeconds);
// The inverse for local times: the UTC ms of a local SYSTEMTIME (day of week ignored).
int64_t fromLocalSystemTime(const SYSTEMTIME& local);
// Seconds since 1970 (like time(nullptr)) on the station clock.
int64_t unixTime();
}  // namespace qel
