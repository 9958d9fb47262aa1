// The test hook of a module's memory service: it counts the requests made and the blocks not yet
// freed, and fails one chosen request, so that tests can fail each allocation of a call in turn
// and check that nothing was left behind. A module keeps one hook for all of its blocks.
#pragma once

#include <atomic>

namespace qel {

class AllocationHook {
  public:
    // Counts a request; true when the hook fails this one.
    bool FailsThisRequest() {
        m_requests.fetch_add(1, std::memory_order_relaxed);
        int left = m_failCountdown.load(std::memory_order_relaxed);
        while (left > 0) {
            if (m_failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
                return left == 1;
        }
        return false;
    }
    // The block a request got (nullptr when memory was short), counted as live.
    void* Counted(void* block) {
        if (block) m_live.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
    void Released() { m_live.fetch_sub(1, std::memory_order_relaxed); }

    // The n-th request from now fails (1: the next one); 0 switches the hook off. It fires once.
    void FailAfter(int n) { m_failCountdown.store(n < 0 ? 0 : n); }
    long Live() const { return m_live.load(); }
    long Requests() const { return m_requests.load(); }

  private:
    std::atomic<int> m_failCountdown{0};
    std::atomic<long> m_live{0};
    std::atomic<long> m_requests{0};
};

}  // namespace qel
