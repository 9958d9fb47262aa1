// A print core for the front-end tests: its answers are set by the test; pause and end complete
// at once (as the standby core's) unless the test holds the end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "pressdeck/control/headless.h"
#include "qel/messages/messages.h"

namespace pressdeck {

// Pumps the test thread's queue until pred holds (at most 20 s of real time).
inline bool waitFor(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        qel::pumpUntil(pred, 20, 5);
    }
    return true;
}

class ScriptedCore : public CPMStandbyCore {
  public:
    std::atomic<int> startResult{0};
    std::atomic<int> resumeResult{0};
    std::atomic<bool> activeJobs{false};
    std::atomic<int> resumes{0};
    std::atomic<int> hwChecksStarted{0};
    std::atomic<int> hwChecksStopped{0};
    std::vector<int> printed;
    // DeleteJob: the answer for a file name (0 when not listed), and the calls made.
    std::vector<std::pair<std::string, int>> deleteAnswers;
    std::vector<std::string> deleted;
    int DeleteJob(const std::string& name, int folder) override {
        deleted.push_back(name + "/" + std::to_string(folder));
        for (const auto& [n, r] : deleteAnswers)
            if (n == name) return r;
        return 0;
    }

    // With holdStart the start returns only once the test clears it (and notifies).
    std::atomic<bool> holdStart{false};
    std::atomic<bool> startEntered{false};
    int Start() override {
        startEntered = true;
        holdStart.wait(true);
        return startResult;
    }
    void releaseStart() {
        holdStart = false;
        holdStart.notify_all();
    }
    int Resume() override {
        ++resumes;
        return resumeResult;
    }
    bool HasActiveJobs() override { return activeJobs; }
    void StartHwCheckThread() override { ++hwChecksStarted; }
    void StopHwCheckThread() override { ++hwChecksStopped; }
    std::atomic<int> watchStops{0};
    std::atomic<int> jobStops{0};
    void StopSpoolWatchThread() override { ++watchStops; }
    void StopJobMngThread() override { ++jobStops; }
    std::vector<int> DeletePrintedCounts() override { return printed; }
    // With holdEnd the end completes only when the test says so.
    bool holdEnd = false;
    std::atomic<int> ends{0};
    void End() override {
        ++ends;
        if (!holdEnd) CPMStandbyCore::End();
    }
    const std::vector<std::string>& deleteList() const { return m_deleteList; }
};

}  // namespace pressdeck
