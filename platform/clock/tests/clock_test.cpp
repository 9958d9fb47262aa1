#include "qel/clock/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using qel::Clock;

class ClockTest : public ::testing::Test {
  protected:
    void TearDown() override { Clock::reset(); }
};

TEST_F(ClockTest, FastClockRunsLongWaitsQuicklyAndTicksAgree) {
    // At 100x, 20 s of station time take 200 ms; the bound leaves room for a loaded machine's
    // scheduling delays (each real ms late is 100 station ms).
    Clock::setSpeed(100.0);
    auto realStart = std::chrono::steady_clock::now();
    DWORD t0 = GetTickCount();
    Sleep(20000);
    DWORD elapsed = GetTickCount() - t0;
    auto real = std::chrono::steady_clock::now() - realStart;
    EXPECT_GE(elapsed, 20000u);
    EXPECT_LT(elapsed, 20000u + 30000u);
    EXPECT_LT(real, std::chrono::seconds(3));
}

TEST_F(ClockTest, WaitForTimesOutOnStationTimeAndWakesOnPredicate) {
    Clock::setSpeed(1000.0);
    std::mutex m;
    std::condition_variable cv;
    bool flag = false;
    std::unique_lock lock(m);
    uint64_t t0 = Clock::now();
    EXPECT_FALSE(Clock::waitFor(lock, cv, 1500, [&] { return flag; }));
    EXPECT_GE(Clock::now() - t0, 1500u);

    std::thread setter([&] {
        std::lock_guard g(m);
        flag = true;
        cv.notify_all();
    });
    EXPECT_TRUE(Clock::waitFor(lock, cv, INFINITE, [&] { return flag; }));
    lock.unlock();
    setter.join();
}

TEST_F(ClockTest, ManualClockMovesOnlyWhenAdvanced) {
    Clock::setManual(true);
    std::atomic<uint64_t> started{0}, ended{0};
    std::thread sleeper([&] {
        started = Clock::now() + 1;  // +1 so that 0 means "not yet"
        Clock::sleep(10000);
        ended = Clock::now() + 1;
    });
    // Time stands still until advanced: the sleeper cannot finish on its own.
    while (started == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ended.load(), 0u);
    // Advance in steps until it wakes; it must have seen its whole 10 s pass.
    while (ended == 0) {
        Clock::advance(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sleeper.join();
    EXPECT_GE(ended - started, 10000u);
}

TEST_F(ClockTest, LocalTimeFollowsTheSetWallAndOffset) {
    Clock::setManual(true);
    Clock::setUtcOffsetSeconds(9 * 3600);
    // 2026-12-15 14:59:59.500 UTC is 23:59:59.500 at UTC+9.
    SYSTEMTIME want{2026, 12, 2, 15, 23, 59, 59, 500};
    Clock::setWall(qel::fromLocalSystemTime(want));
    SYSTEMTIME st{};
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 2026);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 23);
    EXPECT_EQ(st.wDayOfWeek, 2);
    GetSystemTime(&st);
    EXPECT_EQ(st.wHour, 14);
    Clock::advance(600);  // across midnight local time
    GetLocalTime(&st);
    EXPECT_EQ(st.wDay, 16);
    EXPECT_EQ(st.wHour, 0);
}

TEST_F(ClockTest, AHoldStopsAFastClockAtItsPointUntilReleased) {
    Clock::setSpeed(100000.0);  // a real ms is 100 s of station time
    const uint64_t t0 = Clock::now();
    qel::ClockHold hold = qel::ClockHold::at(t0 + 2000);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Clock::sleep(5000);  // ends only past the hold
        woke = true;
    });
    // Time reaches the hold within a few real ms and stays there.
    while (Clock::now() < t0 + 2000) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(Clock::now(), t0 + 2000);
    EXPECT_FALSE(woke.load());
    EXPECT_TRUE(Clock::held(hold.token()));

    // Released from another thread through its token: time goes on from the point it stopped.
    const uint64_t token = hold.token();
    std::thread([token] { Clock::release(token); }).join();
    EXPECT_FALSE(Clock::held(token));
    sleeper.join();
    EXPECT_TRUE(woke.load());
    hold.release();  // already released: nothing
}

TEST_F(ClockTest, HoldsOfTheSamePointAndOneThatReplacesAnother) {
    Clock::setManual(true);
    const uint64_t t0 = Clock::now();
    qel::ClockHold a = qel::ClockHold::atNow();
    qel::ClockHold b = qel::ClockHold::at(t0 + 100);
    // The replacement is in place before the old hold goes: advancing stops at the new point.
    a = qel::ClockHold::at(t0 + 50);
    std::thread mover([] { Clock::advance(1000); });
    while (Clock::now() < t0 + 50) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Clock::now(), t0 + 50);
    a.release();
    while (Clock::now() < t0 + 100) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Clock::now(), t0 + 100);
    b.release();
    mover.join();
    EXPECT_EQ(Clock::now(), t0 + 1000);
    Clock::release(0);  // no hold: nothing
}

}  // namespace
