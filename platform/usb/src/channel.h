// One opened channel of a printer, as the back ends serve it. Calls block; interrupt() from
// another thread makes the call that runs (or the next one, until clearInterrupt()) return
// ERROR_OPERATION_ABORTED. A peer that goes away gives ERROR_DEVICE_NOT_CONNECTED.
//
// A channel whose peer runs on this process's station clock (an emulated printer served in this
// process) shares the clock: each transfer takes no station time. The handle holds the clock from
// the start of a transfer; read() passes that hold on to the peer (which releases it once it has
// the request) and returns the hold of the answer in its place, which the handle keeps until the
// transfer is complete. A reply due before the reader's time-out therefore always arrives before
// it, however long the machine takes to run the threads between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qel/base/types.h"
#include "qel/clock/clock.h"

namespace qel::usb::detail {

class Channel {
  public:
    virtual ~Channel() = default;
    virtual DWORD write(const uint8_t* data, size_t length) = 0;
    virtual DWORD read(uint8_t* buffer, size_t maxLength, size_t& got, ClockHold& hold) = 0;
    virtual DWORD softReset() = 0;
    // The IEEE 1284 device id text, without its length bytes.
    virtual DWORD deviceId(std::string& text) = 0;
    virtual void interrupt() = 0;
    virtual void clearInterrupt() = 0;
    virtual bool sharesClock() const { return false; }
};

// Emulated printer: connects to its endpoint socket. nullptr with *error set on failure.
std::unique_ptr<Channel> openEmulatedChannel(const std::string& socketPath, int pipe, DWORD* error);
// Linux printer class: opens (or shares within this process) the device node.
std::unique_ptr<Channel> openLinuxChannel(const std::string& node, DWORD* error);

// A waitable interrupt flag on an eventfd (shared helper of the back ends).
class Interrupter {
  public:
    Interrupter();
    ~Interrupter();
    int fd() const { return m_fd; }
    void raise();
    void clear();
    bool raised() const;

  private:
    int m_fd;
};

}  // namespace qel::usb::detail
