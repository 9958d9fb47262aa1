/*
 * Derives station time from a pair of base points: the station ms so far plus the real ms since
 * then times the speed, cut off at the earliest hold. One process-wide State under one mutex
 * carries this. Helpers that are given a State expect the caller to have the mutex; Clock's
 * methods lock it themselves, so they must not be called with it held. A change of speed or mode,
 * or a release, first folds the elapsed time into the base. Wall time is an offset added to
 * station time, and the Windows calls build on both.
 */
#include "qel/clock/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <thread>

namespace qel {
namespace {

using Real = std::chrono::steady_clock;

struct State {
    std::mutex mutex;
    Real::time_point realBase = Real::now();
    uint64_t stationBase = 0;  // station ms at realBase
    double speed = 1.0;
    bool manual = false;
    int64_t wallAtZero = 0;  // wall ms when station time was 0
    bool fixedOffset = false;
    int32_t utcOffset = 0;
    std::map<uint64_t, uint64_t> holds;  // token -> station ms it holds time at
    uint64_t nextToken = 1;
    std::condition_variable released;  // a hold went (advance() waits for it)
};

int64_t systemWallMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

State& state() {
    // Never deleted, so that threads still running while the process ends can go on using the
    // clock.
    static State* s = [] {
        auto* st = new State;
        st->wallAtZero = systemWallMs();
        if (const char* env = std::getenv("QEL_CLOCK_SPEED")) {
            // atof gives 0 for text that is not a number, which leaves the speed at 1.
            double f = std::atof(env);
            if (f > 0) st->speed = f;
        }
        return st;
    }();
    return *s;
}

// The earliest point a hold keeps time at; UINT64_MAX when none. Caller holds s.mutex.
uint64_t holdLimit(const State& s) {
    uint64_t limit = UINT64_MAX;
    for (const auto& [token, at] : s.holds) limit = std::min(limit, at);
    return limit;
}

// Station ms now; caller holds s.mutex. Time that reaches a hold stops there (and goes on from
// there once the hold is released): the base moves to the stop.
uint64_t nowLocked(State& s) {
    if (s.manual) return s.stationBase;
    auto real = std::chrono::duration<double, std::milli>(Real::now() - s.realBase).count();
    // The fraction of a real ms counts before the result is cut to whole ms: 0.25 real ms at speed
    // 1000 is 250 station ms.
    const uint64_t t = s.stationBase + static_cast<uint64_t>(real * s.speed);
    if (s.holds.empty()) return t;
    const uint64_t limit = holdLimit(s);
    if (t <= limit) return t;
    // A hold may name a point already past; max keeps time from going back to it. With the base at
    // 5000 and a hold at 3000, time stands at 5000.
    s.stationBase = std::max(s.stationBase, limit);
    s.realBase = Real::now();
    return s.stationBase;
}

// Makes the present the new base; caller holds s.mutex. Without it a new speed would also apply to
// time already gone: 100 real ms at speed 10 are 1000 station ms, and would shrink to 100 on a
// change to speed 1.
void rebase(State& s) {
    s.stationBase = nowLocked(s);
    s.realBase = Real::now();
}

}  // namespace

uint64_t Clock::now() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return nowLocked(s);
}

int64_t Clock::wallNow() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.wallAtZero + static_cast<int64_t>(nowLocked(s));
}

std::chrono::microseconds Clock::realSliceUntil(uint64_t deadline,
                                                std::chrono::microseconds maxSlice) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.manual)
        return std::min<std::chrono::microseconds>(maxSlice, std::chrono::milliseconds(1));
    uint64_t n = nowLocked(s);
    if (n >= deadline) return std::chrono::microseconds(0);
    double realUs = static_cast<double>(deadline - n) * 1000.0 / s.speed;
    // 2000 station ms left at speed 100 are 20000 us, so the slice is 20001 us. The extra one
    // makes up for the cut fraction: a rest below 1 us would otherwise give a zero wait and a busy
    // loop.
    auto slice = std::chrono::microseconds(static_cast<int64_t>(realUs) + 1);
    return std::min(slice, maxSlice);
}

void Clock::sleep(uint64_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    const uint64_t deadline = now() + ms;
    while (now() < deadline) {
        std::this_thread::sleep_for(realSliceUntil(deadline, std::chrono::milliseconds(50)));
    }
}

void Clock::setSpeed(double factor) {
    // Written this way round, the test also refuses NaN. A zero would become a divisor in
    // realSliceUntil().
    if (!(factor > 0)) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    rebase(s);
    s.speed = factor;
}

double Clock::speed() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.speed;
}

void Clock::setManual(bool manual) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // On leaving manual mode this restarts the real base, so the real time spent in that mode does
    // not count.
    rebase(s);
    s.manual = manual;
}

bool Clock::manual() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.manual;
}

void Clock::advance(uint64_t ms) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    rebase(s);
    const uint64_t target = s.stationBase + ms;
    for (;;) {
        const uint64_t limit = holdLimit(s);
        // A hold exactly at the target does not block. From 0 with holds at 50 and 100 and a
        // target of 1000, time stops at 50, then at 100, and reaches 1000 once both are gone.
        if (limit >= target) break;
        if (limit > s.stationBase) s.stationBase = limit;
        s.realBase = Real::now();
        s.released.wait(lock);
        rebase(s);
    }
    // The wait gives up the mutex, so time may have gone past the target meanwhile; max keeps that
    // progress.
    s.stationBase = std::max(s.stationBase, target);
    s.realBase = Real::now();
}

uint64_t Clock::hold(uint64_t at) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    rebase(s);  // time up to now counts before the hold limits it
    const uint64_t token = s.nextToken++;
    s.holds.emplace(token, at);
    return token;
}

uint64_t Clock::holdNow() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const uint64_t token = s.nextToken++;
    // Reading the time and placing the hold under one lock leaves no gap in which time could run
    // past the point.
    s.holds.emplace(token, nowLocked(s));
    return token;
}

void Clock::release(uint64_t token) {
    if (token == 0) return;
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        // Time held still goes on from where it stopped: the real time of the hold does not count.
        rebase(s);
        if (s.holds.erase(token) == 0) return;
    }
    s.released.notify_all();
}

bool Clock::held(uint64_t token) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.holds.count(token) != 0;
}

void Clock::setWall(int64_t wallMsUtc) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // With station time at 4000, setting the wall to 1000000 stores 996000; 600 station ms later
    // wallNow() gives 1000600.
    s.wallAtZero = wallMsUtc - static_cast<int64_t>(nowLocked(s));
}

void Clock::reset() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    rebase(s);
    s.speed = 1.0;
    s.manual = false;
    // Station time is not set back, so its present value is subtracted to make the wall time agree
    // with the system now. Holds stay in place.
    s.wallAtZero = systemWallMs() - static_cast<int64_t>(s.stationBase);
    s.fixedOffset = false;
}

void Clock::setUtcOffsetSeconds(int32_t seconds) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.fixedOffset = true;
    s.utcOffset = seconds;
}

int32_t Clock::utcOffsetSecondsAt(int64_t wallMsUtc) {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.fixedOffset) return s.utcOffset;
    }
    time_t t = static_cast<time_t>(wallMsUtc / 1000);
    struct tm local {};
    localtime_r(&t, &local);
    return static_cast<int32_t>(local.tm_gmtoff);
}

SYSTEMTIME toSystemTime(int64_t wallMsUtc, int32_t offsetSeconds) {
    int64_t ms = wallMsUtc + static_cast<int64_t>(offsetSeconds) * 1000;
    // Rounds down for times before 1970 too, which keeps the ms part in 0 to 999: -1 gives second
    // -1 and 999 ms.
    int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    time_t t = static_cast<time_t>(secs);
    struct tm tm {};
    gmtime_r(&t, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = static_cast<WORD>(ms - secs * 1000);
    return st;
}

int64_t fromLocalSystemTime(const SYSTEMTIME& local) {
    struct tm tm {};
    tm.tm_year = local.wYear - 1900;
    tm.tm_mon = local.wMonth - 1;
    tm.tm_mday = local.wDay;
    tm.tm_hour = local.wHour;
    tm.tm_min = local.wMinute;
    tm.tm_sec = local.wSecond;
    // Reads the local fields as if they were UTC, then takes the offset off: 23:59:59.500 at UTC+9
    // becomes 14:59:59.500 UTC.
    int64_t asUtc = static_cast<int64_t>(timegm(&tm)) * 1000 + local.wMilliseconds;
    // One correction step is exact except within a zone change.
    int32_t off = Clock::utcOffsetSecondsAt(asUtc);
    return asUtc - static_cast<int64_t>(off) * 1000;
}

int64_t unixTime() {
    int64_t w = Clock::wallNow();
    return w >= 0 ? w / 1000 : (w - 999) / 1000;
}

}  // namespace qel

void Sleep(DWORD ms) {
    qel::Clock::sleep(ms == INFINITE ? UINT64_MAX / 2 : ms);
}
DWORD GetTickCount() {
    // Keeps the low 32 bits, so the count wraps after about 49.7 days of station time, or about 12
    // real hours at speed 100. Unsigned differences stay right across one wrap.
    return static_cast<DWORD>(qel::Clock::now());
}
ULONGLONG GetTickCount64() {
    return qel::Clock::now();
}

void GetLocalTime(SYSTEMTIME* st) {
    if (!st) return;
    // Read once, so that the offset is the one in force at the very moment being split.
    int64_t w = qel::Clock::wallNow();
    *st = qel::toSystemTime(w, qel::Clock::utcOffsetSecondsAt(w));
}

void GetSystemTime(SYSTEMTIME* st) {
    if (!st) return;
    *st = qel::toSystemTime(qel::Clock::wallNow(), 0);
}
