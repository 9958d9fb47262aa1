// The station clock: every sleep, wait time-out, tick count, timer period and local time of the
// station goes through it, so that tests can run a 20 s wait in 20 ms or drive time by hand.
//
// Station time ("ticks", milliseconds) is monotonic. In real mode it follows the monotonic system
// clock. With a speed factor S it advances S times faster than real time: a wait of T station ms
// takes T/S real ms, and the tick counts seen by the waiter agree with T. In manual mode it stands
// still until a test calls Clock::advance(); waits then poll in 1 ms real slices and end as soon
// as station time passes their deadline.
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
    static void advance(uint64_t ms);
    static void setWall(int64_t wallMsUtc);  // wall time now is this value
    static void reset();                     // real time, speed 1, wall from the system

    // The "local time" offset used for local time, in seconds east of UTC; defaults to the
    // system's zone. Tests may fix it to make dates deterministic.
    static void setUtcOffsetSeconds(int32_t seconds);
    static int32_t utcOffsetSecondsAt(int64_t wallMsUtc);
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
