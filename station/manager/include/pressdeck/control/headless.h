// The headless front end of the print manager: no window on screen, the same control as the
// main dialog (start, registered messages, command files, settings update, history expiry) on a
// hidden top-level window of the messages layer, so that broadcasts of other station programs
// reach it. SIGTERM and SIGINT end it through the normal end sequence (the core's End, then
// print state 4); a second signal closes at once.
#pragma once

#include <functional>
#include <memory>

#include "pressdeck/app.h"
#include "pressdeck/control/control.h"
#include "pressdeck/control/print_core.h"

namespace pressdeck {

class CPMHeadlessControl : public CPMFrontEnd, public IControlView {
  public:
    using CoreFactory = std::function<std::unique_ptr<IPrintCoreControl>()>;
    explicit CPMHeadlessControl(CoreFactory factory) : m_factory(std::move(factory)) {}

    // factory: the core to run on (null: CreateProgramCore).
    // Runs until the end sequence has completed (or the window was closed).
    void Run(CPMApp& app) override;
    // Asks a running instance to end, from any thread (what a stop signal does).
    static void RequestStop();

    // While Run runs: its control (tests read its state through it).
    CPMControl* control() const { return m_control.get(); }
    HWND window() const { return m_window; }

  private:
    void CloseFrontEnd() override;
    static LRESULT wndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    CoreFactory m_factory;
    std::unique_ptr<IPrintCoreControl> m_core;
    std::unique_ptr<CPMControl> m_control;
    HWND m_window = nullptr;
};

// A print core with no printer: printing never starts (Start and Resume report no usable
// printer), pause and end complete at once, and the delete list is kept but deletes nothing. The
// program runs on it until the station's print core is built in.
class CPMStandbyCore : public IPrintCoreControl {
  public:
    int Initialize(DailyLogFile*) override { return 0; }
    int Start() override { return 1; }
    int Resume() override { return 1; }
    void Pause() override;
    void End() override;
    void Refresh() override {}
    int HwCheckEx() override { return 0; }
    void StartHwCheckThread() override;
    void StopHwCheckThread() override {}
    void WaitHwCheckThread() override {}
    void StopSpoolWatchThread() override {}
    void WaitSpoolWatchThread() override {}
    void StopJobMngThread() override {}
    bool HasActiveJobs() override { return false; }
    void ClearDeleteList() override { m_deleteList.clear(); }
    void SetDeleteJob(const std::string& path) override { m_deleteList.push_back(path); }
    int DeleteListJob() override { return 0; }
    void CheckDeleteHistory() override {}
    std::vector<int> DeletePrintedCounts() override {
        return std::vector<int>(m_deleteList.size(), 0);
    }
    int DeleteJob(const std::string&, int) override { return 0; }
    void OutPrtStatusFile(const std::string&) override {}

  protected:
    std::vector<std::string> m_deleteList;
};

}  // namespace pressdeck
