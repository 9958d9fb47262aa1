// The monitor's process-wide state and the helpers its parts share.
#pragma once

#include <mutex>

#include "portsentry/portsentry.h"

namespace portsentry::detail {

struct MonitorState {
    std::mutex lock;  // the port list and every port's job list
    MonPort* ports = nullptr;
    MonServices services;
    DWORD endOfJobTimeout = 60000;
};

MonitorState& state();
bool stopRequested();
MonPort* portOf(HANDLE handle);
// A big-endian 32-bit number of the printer's frames and replies.
inline uint32_t be32(const BYTE* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// One write through the port monitor.
bool writeToPort(MonPort& port, const BYTE* data, DWORD count, DWORD* written);

}  // namespace portsentry::detail

// Completes a command frame cut by the end of an earlier write with the buffer's first bytes,
// and sends it once whole (a zero count sends what is carried as it stands).
BOOL MonWriteCarried(MonPort& port, MonJob& job, const BYTE* buffer, DWORD count, DWORD* written);
