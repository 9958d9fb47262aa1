// The print core (CPMMainCore) behind the control's interface, and the choice of the core the
// program runs on.
#pragma once

#include <memory>

#include "pressdeck/control/print_core.h"
#include "pressdeck/core/main_core.h"

namespace pressdeck {

class CPMCoreControl : public IPrintCoreControl {
  public:
    int Initialize(DailyLogFile* log) override { return m_core.Initialize(log); }
    int Start() override { return m_core.Start(); }
    int Resume() override { return m_core.Resume(); }
    void Pause() override { m_core.Pause(); }
    void End() override { m_core.End(); }
    void Refresh() override { m_core.Refresh(); }
    int HwCheckEx() override { return m_core.HwCheckEx(); }
    void StartHwCheckThread() override { m_core.StartHwCheckThread(); }
    void StopHwCheckThread() override { m_core.StopHwCheckThread(); }
    void WaitHwCheckThread() override { m_core.WaitHwCheckThread(); }
    void StopSpoolWatchThread() override { m_core.StopSpoolWatchThread(); }
    void WaitSpoolWatchThread() override { m_core.WaitSpoolWatchThread(); }
    void StopJobMngThread() override { m_core.StopJobMngThread(); }
    bool HasActiveJobs() override { return m_core.HasActiveJobs() != 0; }
    void ClearDeleteList() override { m_core.ClearDeleteList(); }
    void SetDeleteJob(const std::string& path) override { m_core.SetDeleteJob(path); }
    int DeleteListJob() override { return m_core.DeleteListJob(); }
    void CheckDeleteHistory() override { m_core.CheckDeleteHistory(); }
    std::vector<int> DeletePrintedCounts() override {
        std::vector<int> counts;
        for (const DeleteRequest& r : m_core.deleteRequests()) counts.push_back(r.printedCount);
        return counts;
    }
    int DeleteJob(const std::string& fileName, int folderNo) override {
        return m_core.DeleteJob(fileName, folderNo);
    }
    void OutPrtStatusFile(const std::string& path) override { m_core.OutPrtStatusFile(path); }

    CPMMainCore& core() { return m_core; }

  private:
    CPMMainCore m_core;
};

// The print core when a multi-printer manager is built into the program (its factory is set),
// otherwise the standby core, on which the program answers its control but prints nothing.
std::unique_ptr<IPrintCoreControl> CreateProgramCore();

}  // namespace pressdeck
