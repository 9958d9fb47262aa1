// A transient fault of an emulated printer at a moment of a transfer, for the end-to-end tests:
// the printer stops answering, every write fails, or it is unplugged, and after a hold the fault
// is cleared (plugged in again). The moment is the first frame-log line of the printer that
// starts with a text; the fault strikes a delay of station time after it.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "qel/clock/clock.h"
#include "qel/emulator/emulator.h"

namespace pressdeck::test {

struct TransientFault {
    const char* name;
    const char* fault;   // "no-reply", "write-fails" or "disconnect"
    const char* moment;  // the frame-log line after whose first it strikes
    uint32_t delayMs;    // station time from that line to the fault
};

inline void PrintTo(const TransientFault& fault, std::ostream* out) {
    *out << fault.name;
}

// The moments: before the picture's data (its first frame), during it (the first plane in), after
// its last byte (the print taken); while the printer prints is half a print after the last.
inline constexpr const char* kBeforeTheData = "rx image frame";
inline constexpr const char* kDuringTheData = "rx image data complete";
inline constexpr const char* kPrintTaken = "print 1:";

// Set when the printer first logs the moment. Shared with the printer, which logs until its
// fixture ends.
class FaultMoment {
  public:
    explicit FaultMoment(std::string moment)
        : m_state(std::make_shared<State>()), m_moment(std::move(moment)) {}

    // The printer's log watcher (PrinterConfig::onLogLine).
    std::function<void(const std::string&)> watcher() const {
        return [state = m_state, moment = m_moment](const std::string& line) {
            if (line.rfind(moment, 0) != 0) return;
            std::lock_guard lock(state->mutex);
            if (!state->fired) {
                state->fired = true;
                state->cv.notify_all();
            }
        };
    }
    bool fired() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->fired;
    }
    // Waits (station time) for the moment; false when it did not come.
    bool wait(uint64_t ms) const {
        std::unique_lock lock(m_state->mutex);
        return qel::Clock::waitFor(lock, m_state->cv, ms, [&] { return m_state->fired; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool fired = false;
    };
    std::shared_ptr<State> m_state;
    std::string m_moment;
};

// After the moment and the case's delay: the fault on printer n for holdMs, then cleared. False
// when the moment never came.
inline bool strikeTransientFault(qel::emulator::Emulator& emulator, size_t n,
                                 const FaultMoment& moment, const TransientFault& c,
                                 uint32_t holdMs, uint64_t waitMs) {
    if (!moment.wait(waitMs)) return false;
    qel::Clock::sleep(c.delayMs);
    const std::string fault = c.fault;
    if (fault == "disconnect") {
        emulator.disconnect(n);
        qel::Clock::sleep(holdMs);
        emulator.reconnect(n);
    } else {
        const std::string line =
            "fault " + std::to_string(n) + " " + fault + " on " + std::to_string(holdMs);
        EXPECT_EQ(emulator.command(line), "OK\n") << line;
        qel::Clock::sleep(holdMs);
    }
    return true;
}

}  // namespace pressdeck::test
