// Emulated printers: the serving side of an endpoint in "<station root>/run/usb/".
//
// An emulated printer is an object that implements EmulatedDevice; an Endpoint makes it present:
// from its construction until disconnect() or its destruction, enumeration lists it (with the
// vendor and product id, instance and port number of its EndpointInfo) and CreateFile opens its
// channels. The endpoint is a Unix socket beside a description file; the description file is
// locked while the endpoint lives, so that an endpoint left behind by a process that died is
// never listed (and is removed by the next endpoint of the same instance).
//
// The device is called on the endpoint's own thread only, one call at a time:
//  - write() once per WriteFile on the command channel, with exactly the bytes written;
//  - read() while a ReadFile on the reply channel is pending, at least every few milliseconds of
//    real time, until it returns true (so a device can make a reply wait on the station clock);
//  - nextReplyAt() after the calls of each round while a read is pending;
//  - softReset() for the printer-class soft reset of either channel;
//  - connected() when a host opens the printer: its first channel while no other is open;
//  - deviceId() for the printer class's device-id request on either channel.
// A client that goes away while it waits for a read makes the endpoint stop asking for it.
//
// One host at a time: a printer serves the process that has a channel open, and an open from
// another process is refused (ERROR_SHARING_VIOLATION at CreateFile) until every channel of the
// first one is closed, as the Linux printer class does. A client that stops taking the answers
// to its requests is dropped (its channels fail with ERROR_DEVICE_NOT_CONNECTED) instead of
// stopping the printer for everyone.
//
// A client in the same process shares the station clock with the device: a transfer takes no
// station time. The clock stands still while a request is on its way to the device, while the
// device handles it, and while its answer is on its way back; and it does not pass the time of the
// device's next reply (nextReplyAt) until the device has been asked for it. A reader's time-out
// on the clock therefore ends a read only when the device really had nothing to send in time,
// however busy the machine. Between processes each side has its own clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel/base/types.h"

namespace qel::usb {

class EmulatedDevice {
  public:
    virtual ~EmulatedDevice() = default;
    // One transfer on the command channel. Returns ERROR_SUCCESS, or the system error code that
    // the client's write ends with (for instance ERROR_GEN_FAILURE for a stalled pipe).
    virtual DWORD write(const uint8_t* data, size_t length) = 0;
    // A pending read of at most maxLength bytes: true with the bytes in out (1..maxLength) when
    // the printer sends now; false to leave the read pending.
    virtual bool read(size_t maxLength, std::vector<uint8_t>& out) = 0;
    // The printer-class soft reset.
    virtual void softReset() = 0;
    // The station time at which read() will answer a pending read if nothing more is written;
    // nullopt when no reply waits for time alone (the default: then the device is asked every
    // few milliseconds of real time only, and a reply that depends on the clock may come late).
    virtual std::optional<uint64_t> nextReplyAt() { return std::nullopt; }
    // A host opened the printer after every channel of the one before was closed (or the
    // endpoint was plugged in): a new connection starts clean, so a printer drops what the host
    // before left (replies it did not read, a frame cut off).
    virtual void connected() {}
    // The printer's IEEE 1284 device id text (without its length bytes), asked by the printer
    // class's device-id request; empty: the printer gives none.
    virtual std::string deviceId() { return {}; }
};

struct EndpointInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string instance;  // letters, digits, '&', '_', '-', '.'; unique among the endpoints
    int port = 0;          // printer-class port number 1..127
    std::string serial;    // USB serial number
};

class Endpoint {
  public:
    // Creates the endpoint and starts serving. Throws std::runtime_error when the endpoint cannot
    // be made (bad instance text, a live endpoint with the same instance, no run folder).
    Endpoint(EndpointInfo info, EmulatedDevice& device);
    ~Endpoint();  // disconnects
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // As unplugging the printer: the endpoint disappears from enumeration and every open channel
    // fails from now on (pending transfers end with ERROR_DEVICE_NOT_CONNECTED).
    void disconnect();
    // As plugging it in again (same instance and port). Throws as the constructor.
    void reconnect();
    bool connected() const;

    const EndpointInfo& info() const;
    std::string devicePath() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// "<station root>/run/usb", the folder of the endpoints.
std::filesystem::path endpointDir();

}  // namespace qel::usb
