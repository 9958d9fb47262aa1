// The print manager's application object: start-up checks, the run of its front end (the main
// dialog, or the headless runner of a station service) and the exit step.
//
// Start-up, in this order: COM; "LifeTimeDate" default; settings; the application log
// "pmapplog.txt"; the program's version lines; the instance mutex (a second print manager ends
// silently, a running printer-ID program ends us with message 119, a mutex whose file cannot be
// created ends us with a message naming that file and exit code 1); the spool list of the
// previous run removed; the printer and print-folder registry checks with their defaults; the
// settings reloaded; the component probe; then the front end runs. Every refusal shows its
// string-table message (with the error-code suffix) and ends the program.
//
// Exit: the instance mutex released; unless a second instance was refused, "QueueStatus" 4 is
// written and "PrinterStatus.txt" deleted.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pressdeck/log.h"
#include "qel/base/types.h"

namespace pressdeck {

class CPMApp;

// What runs between start-up and exit: the main dialog, or the headless runner. Run returns
// when the program is to end.
class CPMFrontEnd {
  public:
    virtual ~CPMFrontEnd() = default;
    virtual void Run(CPMApp& app) = 0;
};

// Where ShowMessage's texts go while no window shows them (caption, text). The default writes
// them to standard error.
using MessageSink = std::function<void(const std::string& caption, const std::string& text)>;

class CPMApp {
  public:
    CPMApp();
    ~CPMApp();
    CPMApp(const CPMApp&) = delete;
    CPMApp& operator=(const CPMApp&) = delete;

    // The start-up sequence, the front end's run and the exit step. args: the command line
    // without the program name. Returns the process exit code: 0 after a normal run or a
    // silent second start, 1 after a refusal (also a lock that could not be created).
    int Run(const std::vector<std::string>& args, CPMFrontEnd* frontEnd);

    // The steps, public for the front ends and the tests.
    BOOL InitInstance(const std::vector<std::string>& args);
    int ExitInstance();
    BOOL CheckMutex();
    BOOL InitSpoolFile();
    BOOL CheckPrinterReg();
    BOOL CheckSpoolReg();
    BOOL CheckPrinterModelReg(const std::string& model, const std::string& paperSize);
    void CheckLogReg();
    void OpenAppLog();

    // Formats and shows a string-table message: folderIndex -1 for none (else the text's %d
    // becomes folderIndex + 1); withCode appends " Error code[id]".
    void ShowMessage(unsigned id, bool withCode, int folderIndex, bool modelessAllowed);
    static std::string FormatMessage(unsigned id, bool withCode, int folderIndex);
    void SetMessageSink(MessageSink sink) { m_sink = std::move(sink); }
    // The id of the last message shown (0: none).
    unsigned lastMessageId() const { return m_lastMessageId; }

    DailyLogFile& appLog() { return m_appLog; }
    bool quitAtOnce() const { return m_quitAtOnce; }

    // Tests only: the component probe's registration commands go here instead of being run.
    void SetRegistrationRunner(std::function<void(const std::vector<std::string>&)> runner) {
        m_runner = std::move(runner);
    }

  private:
    bool fail(unsigned id, int folderIndex, const char* logLine, int logArg);
    // A named mutex that could not be created: logs and shows what to do, naming its file.
    bool LockFailed(const char* name, DWORD error);
    // Shows a text under the program's caption (the sink, else standard error).
    void Deliver(const std::string& text);
    BOOL InitComServer(const std::vector<std::string>& args, bool* endNow);

    DailyLogFile m_appLog;
    HANDLE m_instanceMutex = nullptr;
    HANDLE m_qelIdMutex = nullptr;
    bool m_quitAtOnce = false;
    bool m_lockFailed = false;
    std::string m_programFolder;
    bool m_comInitialised = false;
    bool m_endedBySwitch = false;
    MessageSink m_sink;
    unsigned m_lastMessageId = 0;
    std::function<void(const std::vector<std::string>&)> m_runner;
};

// The headless front end: no window; waits until SIGTERM or SIGINT (or RequestStop) and returns,
// so that the program ends through the same exit step. The print core, once there, is started
// and stopped through the two hooks.
class CPMHeadlessRunner : public CPMFrontEnd {
  public:
    std::function<bool(CPMApp&)> startCore;  // false: end at once
    std::function<void(CPMApp&)> stopCore;

    void Run(CPMApp& app) override;
    // Ends Run from any thread (also what the signal handler thread does).
    static void RequestStop();
};

}  // namespace pressdeck
