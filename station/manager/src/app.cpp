/*
 * Takes the print manager process from start to exit code. CPMApp::Run calls InitInstance, gives
 * control to the front end only when every start step succeeded, and calls ExitInstance in either
 * case. The start goes through COM, settings, log, single-instance mutex, spool file and registry
 * checks, and stops at the first step that fails. Flags set on the way (m_quitAtOnce,
 * m_endedBySwitch, m_lockFailed, m_lastMessageId) later decide what the exit step may touch and
 * which exit code is returned. CPMHeadlessRunner is a front end without a window: it starts the
 * core, sleeps until a stop request or signal, then stops the core.
 */
#include "pressdeck/app.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "pressdeck/component_probe.h"
#include "pressdeck/names.h"
#include "pressdeck/order_list.h"
#include "pressdeck/settings.h"
#include "pressdeck/status_file.h"
#include "pressdeck/strings.h"
#include "pressdeck/utilities.h"
#include "qel/base/file_version.h"
#include "qel/base/files.h"
#include "qel/base/module.h"
#include "qel/base/strings.h"
#include "qel/com/com.h"
#include "qel/sync/named_object_file.h"
#include "qel/sync/sync.h"

namespace fs = std::filesystem;

namespace pressdeck {

namespace {

// The error_code overload keeps a path that cannot be examined from throwing; it reads as not
// existing.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool isFolder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// The text with its first "%d" replaced (the string table's texts carry at most one).
std::string withNumber(std::string text, int number) {
    // Plain replacement instead of printf formatting, so a text without "%d" or with some other
    // "%" passes through unharmed.
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(number));
    return text;
}

}  // namespace

CPMApp::CPMApp() = default;

CPMApp::~CPMApp() {
    if (m_instanceMutex) {
        ReleaseMutex(m_instanceMutex);
        CloseHandle(m_instanceMutex);
    }
}

// Fills the placeholders in the order folder number, printer list, error code. folderIndex counts
// from 0 and is shown from 1, so index 2 appears as 3; -1 means no folder and leaves a "%d" in the
// text as it is.
std::string CPMApp::FormatMessage(unsigned id, bool withCode, int folderIndex) {
    std::string text = LoadResString(id);
    if (folderIndex != -1) text = withNumber(text, folderIndex + 1);
    // Only this text names the printers that are missing. Without settings or without missing
    // printers its "%s" is replaced by nothing, so the operator never sees the raw placeholder.
    if (id == ids::kNoUsablePrinter) {
        const CPMSetting* s = GetSetting();
        const std::string printers =
            (s && !s->missingPrinters.empty()) ? "(" + s->missingPrinters + ")" : "";
        const size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, printers);
    }
    // The string id doubles as the error code: id 112 ends the text with the error code word
    // followed by "[112]".
    if (withCode) text += " " + LoadResString(ids::kErrorCode) + "[" + std::to_string(id) + "]";
    return text;
}

void CPMApp::ShowMessage(unsigned id, bool withCode, int folderIndex, bool /*modelessAllowed*/) {
    // Run reads this id after the exit step: a start that ended with a message must not pass for a
    // silent second start.
    m_lastMessageId = id;
    Deliver(FormatMessage(id, withCode, folderIndex));
}

// Goes to the sink when one is set, otherwise to stderr. It leaves m_lastMessageId alone, so a
// caller that bypasses ShowMessage needs its own mark of failure, as LockFailed does with
// m_lockFailed.
void CPMApp::Deliver(const std::string& text) {
    const std::string caption = LoadResString(ids::kCaption);
    if (m_sink) {
        m_sink(caption, text);
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
}

// Gives the check methods a one-line failure exit: log, show the message with its code, return
// false. logLine is used as the format and logArg as its only argument, so a line may hold at most
// one "%d"; lines without it pass 0.
bool CPMApp::fail(unsigned id, int folderIndex, const char* logLine, int logArg) {
    if (logLine) WriteLog(&m_appLog, logLine, logArg);
    ShowMessage(id, true, folderIndex, false);
    return false;
}

// Returns FALSE both when COM cannot start and when a registration switch was given;
// m_endedBySwitch tells Run that the second case is a success. m_comInitialised stays true only
// while a CoUninitialize is still owed, which ExitInstance then makes.
BOOL CPMApp::InitComServer(const std::vector<std::string>& args, bool* endNow) {
    *endNow = false;
    m_comInitialised = true;
    if (CoInitialize(nullptr) < 0) {
        m_comInitialised = false;
        return FALSE;
    }
    // The program serves no classes; the registration switches are accepted and end at once.
    for (const std::string& arg : args) {
        // A switch needs a "-" or "/" and at least one more character. "/regserver" gives the
        // token "regserver", which matches in any case; other arguments are ignored.
        if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
        const std::string token = arg.substr(1);
        if (qel::equalsNoCase(token, "UnregServer") || qel::equalsNoCase(token, "RegServer")) {
            CoUninitialize();
            m_comInitialised = false;
            *endNow = true;
            m_endedBySwitch = true;
            return FALSE;
        }
    }
    return TRUE;
}

// Must run before the settings are loaded, because OpenAppLog takes LifeTimeDate from them. An
// existing value is kept, whatever it is.
void CPMApp::CheckLogReg() {
    if (!RegValueExists("LogInfo", "LifeTimeDate"))
        WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey("LogInfo"), "LifeTimeDate", 31);
}

void CPMApp::OpenAppLog() {
    const CPMSetting* s = GetSetting();
    m_appLog.OpenDailyLog(s->UseLog, s->LifeTimeDate, s->GetLogFilePath("pmapplog.txt"));
}

// Reports a mutex that could not be made. The error code comes in as a parameter because the
// caller's clean-up calls could replace the thread's last error before it is read here.
bool CPMApp::LockFailed(const char* name, DWORD error) {
    const std::filesystem::path file = qel::namedObjectPath("sync/mutex", name);
    const std::string why =
        error == ERROR_ACCESS_DENIED ? "permission denied" : "error " + std::to_string(error);
    const std::string text =
        "Cannot create the lock file " + file.string() + " (" + why +
        "). Give the station's user read and write access to " + file.parent_path().string() +
        " (or remove that folder; it is made again), then start the print manager again.";
    // The text contains a file path, so it is passed as an argument to "%s" and not as the format;
    // a "%" in the path would otherwise be taken for a placeholder.
    WriteLog(&m_appLog, "[CPMApp::CheckMutex()] %s", text.c_str());
    m_lockFailed = true;
    Deliver(text);
    return false;
}

// On success the instance mutex stays owned until ExitInstance. On each failing path it is closed
// and set to null here, so that neither ExitInstance nor the destructor releases it again.
BOOL CPMApp::CheckMutex() {
    // Only "already exists" means another living print manager; a lock that could not be made
    // at all (a folder of run/ we may not write, say) is a failure to start, not a second start.
    m_instanceMutex = CreateMutex(nullptr, TRUE, names::kInstanceMutex);
    if (!m_instanceMutex) return LockFailed(names::kInstanceMutex, GetLastError());
    // For an existing mutex CreateMutex still returns a handle but does not grant ownership, so
    // this path closes the handle without ReleaseMutex.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        WriteLog(&m_appLog, "[CPMApp::CheckMutex()] 二重起動のためアプリ終了。");
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
        return FALSE;
    }
    // The ID tool's mutex is only a probe: it is created to learn whether the tool already holds
    // the name, then closed at once, so the print manager does not keep the name for itself.
    m_qelIdMutex = CreateMutex(nullptr, TRUE, names::kPrinterIdToolMutex);
    if (!m_qelIdMutex) {
        const DWORD error = GetLastError();
        ReleaseMutex(m_instanceMutex);
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
        return LockFailed(names::kPrinterIdToolMutex, error);
    }
    // The last error has to be read before any further call, since ReleaseMutex or CloseHandle may
    // change it. Only a mutex made by this call is owned and needs releasing.
    const bool toolRuns = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!toolRuns) ReleaseMutex(m_qelIdMutex);
    CloseHandle(m_qelIdMutex);
    m_qelIdMutex = nullptr;
    if (toolRuns) {
        WriteLog(&m_appLog, "[CPMApp::CheckMutex()] QEL_ID設定ツールの起動を確認。アプリ終了。");
        ShowMessage(ids::kPrinterIdToolActive, true, -1, true);
        ReleaseMutex(m_instanceMutex);
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
        return FALSE;
    }
    WriteLog(&m_appLog, "[CPMApp::CheckMutex()] Mutex排他OK。");
    return TRUE;
}

// Every start begins without a spool file: one left from an earlier run is deleted, and a missing
// one is a success. Because of this deletion it must run after CheckMutex, or a second start would
// remove the file of the running print manager.
BOOL CPMApp::InitSpoolFile() {
    const CPMSetting* s = GetSetting();
    WriteLog(&m_appLog, "[CPMApp::InitSpoolFile()] Called");
    if (!isFolder(s->infoFolder)) {
        WriteLog(
            &m_appLog,
            "[CPMApp::InitSpoolFile()] スプール・受付履歴保存フォルダが存在しないので作成する。");
        CreateFolderPath(s->spoolFilePath);
    }
    const std::string logFolder = s->programFolder + "Log/";
    if (!isFolder(logFolder)) {
        WriteLog(&m_appLog,
                 "[CPMApp::InitSpoolFile()] ログファイル保存フォルダが存在しないので作成する。");
        CreateFolderPath(logFolder + "x");
    }
    // A read-only history file is made writable as far as possible. The result is ignored, unlike
    // for the spool file below, where a failure ends the start.
    if (exists(s->historyFilePath))
        SetFileAttributesA(s->historyFilePath.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!exists(s->spoolFilePath)) {
        WriteLog(&m_appLog,
                 "[CPMApp::InitSpoolFile()] ファイルが存在しないのでそのまま正常終了とする。");
        return TRUE;
    }
    // DeleteFileA refuses a read-only file, so the attributes are reset first.
    if (!SetFileAttributesA(s->spoolFilePath.c_str(), FILE_ATTRIBUTE_NORMAL))
        return fail(ids::kSpoolFileInit, -1, "[CPMApp::InitSpoolFile()] ファイルの属性変更失敗。",
                    0);
    if (!DeleteFileA(s->spoolFilePath.c_str()))
        return fail(ids::kSpoolFileInit, -1, "[CPMApp::InitSpoolFile()] ファイル削除失敗。", 0);
    return TRUE;
}

BOOL CPMApp::CheckPrinterReg() {
    WriteLog(&m_appLog, "[CPMApp::CheckPrinterReg()] Called");
    if (!RegValueExists("Printer", "PrinterNum"))
        return fail(ids::kRegistryDataMissing, -1,
                    "[CPMApp::CheckPrinterReg()] プリンタ台数の記述が無い。", 0);
    // The cast makes values from 0x80000000 up negative: a stored 0xFFFFFFFF reads as -1 and is
    // refused like 0.
    if (int32_t(ReadRegNumber("Printer", "PrinterNum")) < 1)
        return fail(ids::kRegistryDataMissing, -1, "[CPMApp::CheckPrinterReg()] プリンタ台数が0。",
                    0);
    if (!RegValueExists("", "PopupOnError"))
        WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey(), "PopupOnError", 1);
    WriteLog(&m_appLog, "[CPMApp::CheckPrinterReg()] Finish");
    return TRUE;
}

// Treats two kinds of missing values differently. Intervals, history life, EnableResize and
// PrinterPrintMode get a default written to the registry; folder, color type, printer and paper
// size have no sensible default and end the start with a message.
BOOL CPMApp::CheckSpoolReg() {
    WriteLog(&m_appLog, "[CPMApp::CheckSpoolReg()] Called");
    static const struct {
        const char* name;
        DWORD value;
        const char* line;
    } defaults[] = {
        {"FolderCheckTime", 3000,
         "[CPMApp::CheckPrinterReg()] フォルダ監視間隔が無いので追記[%d]。"},
        {"SpoolCheckTime", 1000,
         "[CPMApp::CheckPrinterReg()] スプールファイル監視間隔が無いので追記[%d]。"},
        {"HistoryLife", 10, "[CPMApp::CheckPrinterReg()] 受付履歴保存期間が無いので追記[%d]。"},
        {"HistoryLifeCheck", 60,
         "[CPMApp::CheckPrinterReg()] 受付履歴ライフサイクルチェック間隔が無いので追記[%d]。"},
    };
    for (const auto& d : defaults) {
        // Only a missing value is replaced; a present one is kept without checking its range.
        if (RegValueExists("SpoolInfo", d.name)) continue;
        WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), d.name, d.value);
        WriteLog(&m_appLog, d.line, int(d.value));
    }

    bool anyEnabled = false;
    for (int n = 1; n <= kFolderCount; ++n) {
        const std::string sub = "SpoolInfo\\SpoolInfo" + std::to_string(n);
        // The message functions want the index from 0 and add 1 themselves, while the log lines
        // print n directly: for folder 3, index is 2 and both show 3.
        const int index = n - 1;
        // A disabled folder skips all checks below, so its entries may be incomplete. A missing
        // CheckEnable reads as 0 and counts as disabled.
        if (ReadRegNumber(sub, "CheckEnable") != 1) {
            WriteLog(&m_appLog, "[CPMApp::CheckPrinterReg()] 監視フォルダ%dは無効", n);
            continue;
        }
        WriteLog(&m_appLog, "[CPMApp::CheckPrinterReg()] 監視フォルダ%dは有効", n);
        anyEnabled = true;
        if (!RegValueExists(sub, "Folder"))
            return fail(ids::kFolderNotSet, index,
                        "[CPMApp::CheckPrinterReg()] 監視フォルダ%d記述が無い。", n);
        std::string folder = ReadRegString(sub, "Folder");
        if (folder.empty())
            return fail(ids::kFolderNotSet, index,
                        "[CPMApp::CheckPrinterReg()] 監視フォルダ%d記述が0文字。", n);
        // Only this local copy gets forward slashes for the disk check; the registry text stays as
        // it was entered.
        for (char& c : folder)
            if (c == '\\') c = '/';
        if (!isFolder(folder))
            return fail(ids::kFolderMissingOnDisk, index,
                        "[CPMApp::CheckPrinterReg()] 監視フォルダ%dが存在しない。", n);
        if (!RegValueExists(sub, "ColorType"))
            return fail(ids::kColorTypeNotSet, index,
                        "[CPMApp::CheckPrinterReg()] 監視フォルダ色空間番号記述%dが無い。", n);
        // The folder's color type is a number that must have a name in the shared SpoolInfo key:
        // type 2 needs the value ColorName2.
        const std::string colorName = "ColorName" + std::to_string(ReadRegNumber(sub, "ColorType"));
        if (!RegValueExists("SpoolInfo", colorName))
            return fail(ids::kColorTypeNotSet, index,
                        "[CPMApp::CheckPrinterReg()] 監視フォルダ色空間番号名称記述%dが無い。", n);
        if (!RegValueExists(sub, "EnableResize")) {
            WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey(sub), "EnableResize", 0);
            WriteLog(
                &m_appLog,
                "[CPMApp::CheckSpoolReg()] EnableResize値の記述が無い → デフォルト値[0]を記述");
        }
        if (!RegValueExists(sub, "CurrentPrinter"))
            return fail(ids::kPrinterNotSet, index,
                        "[CPMApp::CheckSpoolReg()] カレントプリンタの記述が無い。", n);
        if (!RegValueExists(sub, "PrinterPrintMode")) {
            WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey(sub), "PrinterPrintMode", 0);
            WriteLog(
                &m_appLog,
                "[CPMApp::CheckSpoolReg()] PrinterPrintMode値の記述が無い → デフォルト値[0]を記述");
        }
        const std::string printer = ReadRegString(sub, "CurrentPrinter");
        if (printer.empty())
            return fail(ids::kPrinterNotSet, index,
                        "[CPMApp::CheckSpoolReg()] カレントプリンタが0文字。", n);
        // The model is the part before the first "/": "ABC/1" gives "ABC". A text without a slash,
        // or with one in first place, is used whole.
        const size_t slash = printer.find('/');
        const std::string model =
            (slash == std::string::npos || slash == 0) ? printer : printer.substr(0, slash);
        if (!RegValueExists(sub, "CurrentPaperSize"))
            return fail(ids::kPrintSizeNotSet, index,
                        "[CPMApp::CheckSpoolReg()] カレント用紙サイズの記述が無い。", n);
        const std::string size = ReadRegString(sub, "CurrentPaperSize");
        if (size.empty())
            return fail(ids::kPrintSizeNotSet, index,
                        "[CPMApp::CheckSpoolReg()] カレント用紙サイズが0文字。", n);
        // The failing check has already logged and shown its message, so only FALSE is passed on
        // here.
        if (!CheckPrinterModelReg(model, size)) return FALSE;
    }
    if (!anyEnabled)
        return fail(
            ids::kNoFolderEnabled, -1,
            "[CPMApp::CheckPrinterReg()] 有効に設定されているスプールフォルダが存在しない。", 0);
    WriteLog(&m_appLog, "[CPMApp::CheckSpoolReg()] Finish");
    return TRUE;
}

// Checks that the model's key describes every listed paper size as well as the size chosen for the
// folder. It writes nothing; the first gap ends the start with kRegistryDataMissing, and the log
// line tells which entry it was.
BOOL CPMApp::CheckPrinterModelReg(const std::string& model, const std::string& paperSize) {
    const std::string sub = "Printer\\" + model;
    const std::string over = sub + "\\OverLap";
    auto bad = [this](const char* rest, int arg) {
        const std::string line = std::string("[CPMApp::CheckPrinterReg()] ") + rest;
        return fail(ids::kRegistryDataMissing, -1, line.c_str(), arg);
    };
    if (!RegKeyExists(HKEY_LOCAL_MACHINE, PmKey(sub)))
        return bad("カレントプリンタキーの記述が無い。", 0);
    if (!RegValueExists(sub, "PaperNum")) return bad("用紙サイズ数がない。", 0);
    const int paperNum = int32_t(ReadRegNumber(sub, "PaperNum"));
    if (paperNum < 1) return bad("用紙サイズ数が0。", 0);
    // A size needs a width and a height, both present and at least 1. They are looked up by the
    // size's name: for a size "A" the values are A_Width and A_Height.
    auto checkSize = [&](const std::string& s) {
        if (!RegValueExists(sub, s + "_Width"))
            return bad("カレント用紙サイズ(主走査方向長)がない。", 0);
        if (int32_t(ReadRegNumber(sub, s + "_Width")) < 1) return bad("用紙サイズ数が0。", 0);
        if (!RegValueExists(sub, s + "_Height"))
            return bad("カレント用紙サイズ(副走査方向長)がない。", 0);
        if (int32_t(ReadRegNumber(sub, s + "_Height")) < 1) return bad("用紙サイズ数が0。", 0);
        return true;
    };
    // PaperNum sets how many entries must exist: 2 requires PaperSize1 and PaperSize2. The overlap
    // values only have to be present, so 0 is accepted.
    for (int i = 1; i <= paperNum; ++i) {
        const std::string name = "PaperSize" + std::to_string(i);
        if (!RegValueExists(sub, name)) return bad("用紙サイズ%dがない。", i);
        const std::string s = ReadRegString(sub, name);
        if (s.empty()) return bad("用紙サイズ%dが0文字。", i);
        if (!checkSize(s)) return FALSE;
        if (!RegValueExists(over, s + "_OverLapMain"))
            return bad("オーバーラップサイズ(主走査方向長)がない。", 0);
        if (!RegValueExists(over, s + "_OverLapSub"))
            return bad("オーバーラップサイズ(副走査方向長)がない。", 0);
    }
    // The folder's size is checked on its own, as nothing above requires it to be one of the
    // listed sizes.
    if (!checkSize(paperSize)) return FALSE;
    if (!RegValueExists(sub, "PaperSizeMin")) return bad("最短用紙サイズがない。", 0);
    if (!RegValueExists(sub, "LutName")) return bad("LUTファイル名がない。", 0);
    if (ReadRegString(sub, "LutName").empty()) return bad("LUTファイル名が0文字。", 0);
    return TRUE;
}

// The order matters: log defaults before the settings, settings before the log, and the mutex
// check before anything that touches the spool file.
BOOL CPMApp::InitInstance(const std::vector<std::string>& args) {
    bool endNow = false;
    if (!InitComServer(args, &endNow)) return FALSE;
    m_instanceMutex = nullptr;
    m_qelIdMutex = nullptr;
    CheckLogReg();
    CreateSetting()->LoadSetting();
    OpenAppLog();
    m_programFolder = GetSetting()->programFolder;
    const std::string program = qel::programFile().string();
    const auto version = qel::fileVersion(program);
    const std::string v = version ? version->toString() : std::string();
    WriteLog(&m_appLog, "***************[CPMApp::InitInstance()] *********************");
    WriteLog(&m_appLog, "実行ファイル: %s ", program.c_str());
    WriteLog(&m_appLog, "Module File Ver:%s Product Ver : %s", v.c_str(), v.c_str());
    if (!CheckMutex()) {
        // Set for every CheckMutex failure. It keeps ExitInstance from writing QueueStatus and
        // deleting the status file, which may belong to a print manager that is still running.
        m_quitAtOnce = true;
        return FALSE;
    }
    if (!InitSpoolFile() || !CheckPrinterReg() || !CheckSpoolReg()) return FALSE;
    // The checks may have written defaults to the registry after the first load, so the settings
    // are dropped and read again to pick them up.
    DeleteSetting();
    CreateSetting()->LoadSetting();
    EnsurePrinterStatusKeys();
    RegisterComponents(ComponentFolder(), m_runner);
    return TRUE;
}

// Runs after failed starts too, so each step tests what was really set up. Settings are deleted
// last because the status file's path comes from them.
int CPMApp::ExitInstance() {
    WriteLog(&m_appLog, "***************[CPMApp::ExitInstance()] *********************");
    if (m_instanceMutex) {
        ReleaseMutex(m_instanceMutex);
        CloseHandle(m_instanceMutex);
        m_instanceMutex = nullptr;
    }
    if (m_comInitialised) {
        CoUninitialize();
        m_comInitialised = false;
    }
    if (!m_quitAtOnce) {
        WriteRegNumber(HKEY_LOCAL_MACHINE, PmKey("SpoolInfo"), "QueueStatus", 4);
        const CPMSetting* s = GetSetting();
        // Settings can be absent when the start ended before loading them; the path is then built
        // from the program folder.
        const std::string status =
            s ? s->statusFilePath : ProgramFolder() + "Info/PrinterStatus.txt";
        if (exists(status)) {
            SetFileAttributesA(status.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(status.c_str());
        }
    }
    DeleteSetting();
    return 0;
}

// Returns 0 after a completed run, a registration switch or a silent second start, and 1 for any
// other failed start. With a null frontEnd a successful start goes straight to the exit step.
int CPMApp::Run(const std::vector<std::string>& args, CPMFrontEnd* frontEnd) {
    const bool started = InitInstance(args);
    if (started && frontEnd) frontEnd->Run(*this);
    ExitInstance();
    if (started || m_endedBySwitch) return 0;
    // A second start ends silently, and successfully: the station runs.
    if (m_quitAtOnce && m_lastMessageId == 0 && !m_lockFailed) return 0;
    return 1;
}

// --- Headless runner ---------------------------------------------------------------------------

namespace {
std::mutex g_stopMutex;
std::condition_variable g_stopCv;
bool g_stopRequested = false;
}  // namespace

// The flag changes under the mutex that the waiting thread holds while testing it, so the wake-up
// cannot fall between test and sleep. Repeated requests have no further effect.
void CPMHeadlessRunner::RequestStop() {
    std::lock_guard<std::mutex> lock(g_stopMutex);
    g_stopRequested = true;
    g_stopCv.notify_all();
}

// Blocks until a stop is requested. The flag is cleared first, so a stop left from an earlier run
// does not end this one at once.
void CPMHeadlessRunner::Run(CPMApp& app) {
    {
        std::lock_guard<std::mutex> lock(g_stopMutex);
        g_stopRequested = false;
    }
    // SIGTERM and SIGINT are blocked in every thread by the program's main; this thread takes
    // them synchronously, so the stop goes through the normal exit step.
    std::atomic<bool> done{false};
    std::thread signals([&done] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        // Waiting in slices of 100 ms lets the thread notice done. With an endless wait, join
        // below would hang whenever the run ends without a signal.
        const timespec slice{0, 100 * 1000 * 1000};
        while (!done.load()) {
            const int sig = sigtimedwait(&set, nullptr, &slice);
            if (sig == SIGTERM || sig == SIGINT) {
                RequestStop();
                return;
            }
        }
    });
    WriteLog(&app.appLog(), "[CPMHeadlessRunner::Run] ウィンドウなしで起動。");
    // An empty startCore counts as started. If startCore returns false, both the wait and stopCore
    // are skipped, and only the signal thread is wound up.
    const bool running = !startCore || startCore(app);
    if (running) {
        std::unique_lock<std::mutex> lock(g_stopMutex);
        // The predicate covers spurious wake-ups as well as a stop requested while startCore was
        // still running; in that case the wait returns at once.
        g_stopCv.wait(lock, [] { return g_stopRequested; });
    }
    WriteLog(&app.appLog(), "[CPMHeadlessRunner::Run] 終了要求。");
    if (running && stopCore) stopCore(app);
    // The signal thread refers to the local done, so it must be joined before this function
    // returns; it leaves within about one slice.
    done.store(true);
    signals.join();
}

}  // namespace pressdeck
