// The rate limit of the refusal log: a sender of another user may post without pause, and the
// log must stay readable. Only the .cpp files and tests of this layer include it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace qel::msg {

class RefusalLimiter {
  public:
    static constexpr uint64_t kIntervalMs = 1000;  // station time between two lines of one uid
    static constexpr size_t kMaxSenders = 256;     // uids remembered; more start afresh

    // A refusal of a datagram of uid at station time nowMs: true when a line is to be written
    // now, *heldBack then being the refusals of that uid left unwritten since its last line.
    bool admit(uid_t uid, uint64_t nowMs, uint64_t* heldBack);

  private:
    struct Sender {
        uint64_t lastLineMs = 0;
        uint64_t heldBack = 0;
    };
    std::unordered_map<uid_t, Sender> m_senders;
};

inline bool RefusalLimiter::admit(uid_t uid, uint64_t nowMs, uint64_t* heldBack) {
    if (m_senders.size() >= kMaxSenders && !m_senders.count(uid)) m_senders.clear();
    const auto [it, first] = m_senders.try_emplace(uid);
    Sender& s = it->second;
    if (!first && nowMs - s.lastLineMs < kIntervalMs) {
        ++s.heldBack;
        return false;
    }
    *heldBack = s.heldBack;
    s = {nowMs, 0};
    return true;
}

}  // namespace qel::msg
