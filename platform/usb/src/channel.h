// One opened channel of a printer, as the back ends serve it. Calls block; interrupt() from
// another thread makes the call that runs (or the next one, until clearInterrupt()) return
// ERROR_OPERATION_ABORTED. A peer that goes away gives ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "qel/base/types.h"

namespace qel::usb::detail {

class Channel {
  public:
    virtual ~Channel() = default;
    virtual DWORD write(const uint8_t* data, size_t length) = 0;
    virtual DWORD read(uint8_t* buffer, size_t maxLength, size_t& got) = 0;
    virtual DWORD softReset() = 0;
    virtual void interrupt() = 0;
    virtual void clearInterrupt() = 0;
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
