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
        requests_.fetch_add(1, std::memory_order_relaxed);
        int left = failCountdown_.load(std::memory_order_relaxed);
        while (left > 0) {
            if (failCountdown_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
                return left == 1;
        }
        return false;
    }
    // The block a request got (nullptr when memory was short), counted as live.
    void* Counted(void* block) {
        if (block) live_.fetch_add(1, std::memory_order_relaxed);
        return block;
    }
    void Released() { live_.fetch_sub(1, std::memory_order_relaxed); }

    // The n-th request from now fails (1: the next one); 0 switches the hook off. It fires once.
    void FailAfter(int n) { failCountdown_.store(n < 0 ? 0 : n); }
    long Live() const { return live_.load(); }
    long Requests() const { return requests_.load(); }

private:
    std::atomic<int> failCountdown_{0};
    std::atomic<long> live_{0};
    std::atomic<long> requests_{0};
};

}  // namespace qel
