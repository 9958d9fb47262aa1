// The datagram of the cross-process endpoints: one WireMessage, then payloadSize bytes (WM_COPYDATA
// data, or "class\0title\0" of a window search). Peers of one station share this build, so the
// layout has a version but no negotiation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::msg::wire {

constexpr uint32_t kMagic = 0x4D4C4551;  // "QELM"
constexpr uint16_t kVersion = 1;
constexpr size_t kMaxPayload = 64 * 1024;

enum Kind : uint16_t {
    kPost = 1,
    kBroadcast = 2,
    kThreadPost = 3,
    kSend = 4,
    kSendNotify = 5,
    kReply = 6,
    kQuery = 7,
    kFind = 8,
};

constexpr uint32_t kFlagCopyData = 1;
constexpr uint32_t kFlagClass = 2;
constexpr uint32_t kFlagTitle = 4;
// On a post: the sender waits for a kReply whose status is the result of queueing the message
// (ERROR_TOO_MANY_POSTS for a full queue, ERROR_INVALID_WINDOW_HANDLE for a dead window, ...).
constexpr uint32_t kFlagAnswer = 8;

struct WireMessage {
    uint32_t magic;
    uint16_t version;
    uint16_t kind;
    uint64_t hwnd;
    uint32_t message;
    uint32_t threadId;
    uint64_t wParam;
    int64_t lParam;
    uint64_t token;   // pairs a request with its answer
    int64_t result;   // answer: the procedure's result, or the found window
    uint64_t extra;   // WM_COPYDATA: dwData
    uint32_t status;  // answer: error code (0 success)
    uint32_t flags;
    uint32_t payloadSize;
    uint32_t reserved;
};
static_assert(sizeof(WireMessage) == 80);

}  // namespace qel::msg::wire
