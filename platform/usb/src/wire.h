// The messages between a client of an emulated printer and its endpoint, one per datagram of a
// Unix seqpacket socket (datagram boundaries are kept, so each message is read whole).
//
// client -> endpoint                       endpoint -> client
//   'H' pipe:u8                 (first)      'h' id:u32 error:u32          open answered (id 0;
//                                                                          error: refused)
//                                            'w' id:u32 error:u32          write done
//   'W' id:u32 last:u8 bytes    a write      'r' id:u32 error:u32 hold:u64 bytes
//   'R' id:u32 max:u32 hold:u64 a read                                     read done
//   'C' id:u32                  cancel a read 's' id:u32 error:u32         soft reset done
//                               (0: every read of this connection)
//   'S' id:u32                  soft reset    'i' id:u32 error:u32 text    device id
//   'I' id:u32                  device id
// A write larger than kChunk travels as several 'W' messages of one id, the last with last = 1;
// the endpoint hands the device the whole write at once. Numbers are little-endian. `hold` is the
// token of a station-clock hold that the receiver releases once it has taken the message over
// (qel::Clock::release); 0 between processes, whose clocks are their own.
#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qel::usb::wire {

inline constexpr size_t kChunk = 32 * 1024;
inline constexpr size_t kMaxRead = kChunk;  // one read-done message carries at most this

inline void putU32(std::vector<uint8_t>& m, uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t getU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void putU64(std::vector<uint8_t>& m, uint64_t v) {
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint64_t getU64(const uint8_t* p) {
    return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32;
}

// The bytes before the data of a read-done message.
inline constexpr size_t kReadDoneHeader = 17;

inline std::vector<uint8_t> message(char type, uint32_t id) {
    std::vector<uint8_t> m{static_cast<uint8_t>(type)};
    putU32(m, id);
    return m;
}

// Sends one message; false when the peer is gone.
inline bool send(int fd, const std::vector<uint8_t>& m) {
    for (;;) {
        ssize_t n = ::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(m.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Sends one message without waiting for room; false when the peer is gone or has left so many
// messages unread that no more fit (a peer that stopped reading).
inline bool sendNow(int fd, const std::vector<uint8_t>& m) {
    for (;;) {
        ssize_t n = ::send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(m.size())) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

// Receives one message into m; false on end of stream or error.
inline bool receive(int fd, std::vector<uint8_t>& m) {
    thread_local std::vector<uint8_t> buffer(kChunk + 64);
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n > 0) {
            m.assign(buffer.begin(), buffer.begin() + n);
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace qel::usb::wire
