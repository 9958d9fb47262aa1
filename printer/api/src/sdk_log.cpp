/*
 * Writes levelled text lines to a file named after the local date and moves an older day's file
 * away when a new one starts. SdkLogOpen sets up the single CLogFile behind the SdkLog functions;
 * CheckDay then picks the file and, for a new one, writes the header and legend. Write, WriteEmpty
 * and Dump compare their level with m_level, take m_lock and append through WriteRaw, which relies
 * on the caller holding the lock. g_log itself has no lock, so opening and closing must not
 * overlap with logging from other threads.
 */
#include "sdk_log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "qel/base/file_version.h"
#include "qel/base/find.h"
#include "qel/base/module.h"
#include "qel/base/process.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"

namespace fs = std::filesystem;

namespace pressgate {
namespace {

int g_moduleCount = 0;  // modules added across every log object of the process
CLogFile* g_log = nullptr;

// Formats twice: the first pass only measures, on a copy because a va_list can't be read again
// after use, and the second fills the string. The extra byte takes the terminating zero and is cut
// off afterwards. A format error or an empty result gives an empty string.
std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), format, args);
    s.resize(static_cast<size_t>(n));
    return s;
}

// Declared separately because GCC does not accept the attribute in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

// Text mode: every line feed is stored as carriage return and line feed.
std::string textMode(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // "a\nb" grows from 3 to 4 bytes. A carriage return already in the text is kept, so "\r\n"
        // would become "\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

const char kSlashes[] =
    "///////////////////////////////////////////////////////////////////////////////";

}  // namespace

fs::path ProgramFolder() {
    return qel::programDir(qel::programFile().filename().string());
}

CLogFile::CLogFile(const char* baseName, fs::path folder) : m_folder(std::move(folder)) {
    m_baseName = (baseName && std::strlen(baseName) <= 259) ? baseName : "LogFile";
    InitializeCriticalSection(&m_lock);
}

CLogFile::~CLogFile() {
    DeleteCriticalSection(&m_lock);
}

void CLogFile::ResetModuleCount() {
    g_moduleCount = 0;
}

bool CLogFile::SetTitle(const char* title) {
    if (!title || std::strlen(title) > 1023) return false;
    m_title = title;
    return true;
}

bool CLogFile::AddModule(const fs::path& module) {
    // Two limits apply: the slots of this object and the count shared by all log objects. A
    // refused module changes neither count.
    if (g_moduleCount >= 3 || m_moduleCount >= 3) return false;
    ++g_moduleCount;
    m_modules[m_moduleCount++] = module;
    return true;
}

bool CLogFile::SetPrefixMode(uint8_t mode) {
    // Bit 0 asks for elapsed time, bit 1 for the time of day and bit 2 for the thread. The two
    // times exclude each other, so 3 and 7 are refused. A value such as 8 is accepted and gives no
    // prefix.
    if ((mode & 3) == 3) return false;
    m_prefixMode = mode;
    return true;
}

fs::path CLogFile::FilePath() const {
    // Copied under the lock, as CheckDay may replace the path in another thread.
    EnterCriticalSection(&m_lock);
    fs::path p = m_filePath;
    LeaveCriticalSection(&m_lock);
    return p;
}

std::string CLogFile::Prefix() const {
    SYSTEMTIME now;
    // Unsigned subtraction stays right when the 32-bit tick count wraps once. A difference of
    // 12345 ms prints as [00012.345].
    const uint32_t since = GetTickCount() - m_startTick;
    const unsigned thread = GetCurrentThreadId() & 0xFFFF;
    switch (m_prefixMode) {
        case 1:
            return format("[%05u.%03u]  ", since / 1000, since % 1000);
        case 2:
            GetLocalTime(&now);
            return format("[%02d:%02d:%02d.%03d]  ", now.wHour, now.wMinute, now.wSecond,
                          now.wMilliseconds);
        case 4:
            return format("[%04Xh]  ", thread);
        case 5:
            return format("[%05u.%03u][%04Xh]  ", since / 1000, since % 1000, thread);
        case 6:
            GetLocalTime(&now);
            return format("[%02d:%02d:%02d.%03d][%04Xh]  ", now.wHour, now.wMinute, now.wSecond,
                          now.wMilliseconds, thread);
        default:
            return {};
    }
}

void CLogFile::WriteRaw(const std::string& text) {
    // Empty until the first CheckDay has chosen a file; text written before that is dropped.
    if (m_filePath.empty()) return;
    // Binary mode, because textMode already writes the line ends and a text-mode stream on Windows
    // would convert them again.
    FILE* f = std::fopen(m_filePath.c_str(), "ab");
    if (!f) return;  // this line is lost, the next may find the file again
    const std::string out = textMode(text);
    std::fwrite(out.data(), 1, out.size(), f);
    std::fclose(f);
}

void CLogFile::CheckDay() {
    if (m_level == 0) return;
    // Held over the whole change of file, so no line of another thread gets in before the header.
    // The early return below has to release it by hand.
    EnterCriticalSection(&m_lock);
    SYSTEMTIME now;
    GetLocalTime(&now);
    const fs::path file =
        m_folder / format("%s_%d%02d%02d.txt", m_baseName.c_str(), now.wYear, now.wMonth, now.wDay);
    std::error_code ec;
    // A file that is already there, as after a restart on the same day, is continued without a new
    // header or a move to the backup.
    if (fs::exists(file, ec)) {
        m_filePath = file;
        LeaveCriticalSection(&m_lock);
        return;
    }
    // Has to run before the new day's file is created, because the search pattern would match that
    // file too.
    MoveOlderFile();
    // Set before WriteHeader, which prints this path and writes to it through WriteRaw.
    m_filePath = file;
    const uint8_t mode = m_prefixMode;
    m_prefixMode = 0;
    WriteHeader();
    // The legend of the mode in force, then a blank line.
    std::string legend;
    switch (mode) {
        case 1:
            legend = "[Time by log start(sec)]\n";
            break;
        case 2:
            legend = "[Now time]\n";
            break;
        case 4:
            legend = "[Thread ID (Low WORD)]\n";
            break;
        case 5:
            legend = "[Time by log start(sec)]\n           [Thread ID (Low WORD)]\n";
            break;
        case 6:
            legend = "[Now time]\n           [Thread ID (Low WORD)]\n";
            break;
        default:
            break;
    }
    if (m_level >= 10) WriteRaw(legend + "\n");
    m_prefixMode = mode;
    m_startTick = GetTickCount();
    LeaveCriticalSection(&m_lock);
}

void CLogFile::WriteHeader() {
    if (m_level < 10) return;
    std::string h;
    h += std::string(kSlashes) + "\n//\n";
    h += "//    " + m_title + "\n//\n";
    for (int i = 0; i < m_moduleCount; ++i) {
        const fs::path& module = m_modules[i];
        // A module without version information gets just its path line below.
        if (auto version = qel::fileVersion(module)) {
            const std::string v = version->toString();
            h += format("//        Module [%02d] :  File Name        = %.127s\n", i + 1,
                        module.filename().c_str());
            h += format("//                       File Description = %.127s\n", "");
            h += format("//                       File Version     = %.127s\n", v.c_str());
            h += format("//                       Private Build    = %.127s\n", "");
        }
        if (!module.empty())
            h += format("//                       File path        = %s\n", module.c_str());
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    h += "//\n";
    h += format("//        Log start time (MM/DD/YY : time) = %02d/%02d/%02d : %02d:%02d:%02d\n",
                now.wMonth, now.wDay, now.wYear % 100, now.wHour, now.wMinute, now.wSecond);
    h += format("//        Log file path                    = %s\n", m_filePath.c_str());
    h += format("//        Log level                        = %d\n", m_level);
    h += "//\n" + std::string(kSlashes) + "\n\n";
    WriteRaw(h);
}

void CLogFile::MoveOlderFile() {
    const std::string pattern = m_baseName + "_*.txt";
    // The list must outlive the pointer taken into it. One file is moved per call, the first entry
    // that is not a folder, so several old files need several calls.
    const auto candidates = qel::listFiles(m_folder, pattern);
    const qel::FileEntry* older = nullptr;
    for (const auto& e : candidates)
        if (!e.isDirectory()) {
            older = &e;
            break;
        }
    if (!older) return;
    const fs::path backup = m_folder / m_baseName;
    std::error_code ec;
    if (!fs::is_directory(backup, ec)) {
        fs::create_directories(backup, ec);
        // Without a backup folder the older file stays where it is.
        if (!fs::is_directory(backup, ec)) return;
    }
    // Count the backup's files up to the keep count, noting the oldest one seen.
    const auto kept = qel::listFiles(backup, pattern);
    unsigned count = 0;
    const qel::FileEntry* oldest = nullptr;
    for (const auto& e : kept) {
        if (e.isDirectory()) continue;
        if (!oldest || e.lastWriteMs < oldest->lastWriteMs) oldest = &e;
        // With 30 files in the backup the loop stops at the 30th, the oldest of them is deleted,
        // and the file moved in brings the count back to 30. With 29 nothing is deleted.
        if (++count >= m_keepCount) break;
    }
    if (count >= m_keepCount && oldest) fs::remove(backup / oldest->name, ec);
    const fs::path target = backup / older->name;
    // A backup of the same name gives way to the moved file. Errors go to ec and are not reported,
    // so a failed move doesn't stop the logging.
    fs::remove(target, ec);
    fs::rename(m_folder / older->name, target, ec);
}

void CLogFile::Write(uint8_t level, const char* fmt, va_list args) {
    // A line is written when its level is from 1 to m_level: at level 30, lines of 30 pass and
    // lines of 50 are dropped. Level 0 lines are never written.
    if (level > m_level || level == 0) return;
    const std::string message = vformat(fmt, args);
    EnterCriticalSection(&m_lock);
    // The prefix is made under the lock, so that times and lines come in the same order in the
    // file.
    WriteRaw(Prefix() + message + "\n");
    LeaveCriticalSection(&m_lock);
}

void CLogFile::WriteEmpty(uint8_t level) {
    if (level > m_level || level == 0) return;
    EnterCriticalSection(&m_lock);
    WriteRaw("\n");
    LeaveCriticalSection(&m_lock);
}

void CLogFile::Dump(const void* data, uint16_t length) {
    if (50 > m_level) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out = "\t\t\t\t\t       +0 +1 +2 +3 +4 +5 +6 +7 +8 +9 +A +B +C +D +E +F\n";
    // For a length of 20, row 0000 holds 16 bytes and row 0010 the last 4. The row counter must be
    // wider than length: 16 bits would wrap from 0xFFF0 to 0 and never end for a length of 0xFFFF.
    for (unsigned row = 0; row < length; row += 16) {
        out += format("\t\t\t\t\t%04X :", row);
        for (unsigned i = row; i < length && i < row + 16u; ++i) out += format(" %02X", bytes[i]);
        out += "\n";
    }
    EnterCriticalSection(&m_lock);
    // Written as one block, so lines of other threads can't fall between the rows. The rows carry
    // no prefix.
    WriteRaw(out);
    LeaveCriticalSection(&m_lock);
}

bool SdkLogOpen(const fs::path& pressgateFile) {
    // An open log is kept as it is, and the path given now is ignored.
    if (g_log) return true;
    g_log = new CLogFile("KRVSDKLog", ProgramFolder());
    g_log->SetTitle("KESTOVAN KRV-Brio Series printer wrapper SDK Log file");
    g_log->AddModule(qel::programFile());
    g_log->AddModule(pressgateFile);
    g_log->SetLevel(50);
    g_log->SetPrefixMode(6);
    // Comes last, since the header and legend use the title, modules, level and prefix mode set
    // above.
    g_log->CheckDay();
    return true;
}

void SdkLogClose() {
    delete g_log;
    g_log = nullptr;
    // Each open adds two modules. Without the reset a second open would get its first module as
    // the third of the process and have the other refused.
    CLogFile::ResetModuleCount();
}

CLogFile* SdkLogObject() {
    return g_log;
}

bool SdkLogCheckDay() {
    if (!g_log) return false;
    g_log->CheckDay();
    return true;
}

bool SdkLog30(const char* fmt, ...) {
    if (!g_log) return false;
    va_list args;
    va_start(args, fmt);
    g_log->Write(30, fmt, args);
    va_end(args);
    // True means that a log is open, not that the line was written: the level may have dropped it
    // or the file may not have opened.
    return true;
}

bool SdkLog50(const char* fmt, ...) {
    if (!g_log) return false;
    va_list args;
    va_start(args, fmt);
    g_log->Write(50, fmt, args);
    va_end(args);
    return true;
}

bool SdkLogEmpty30() {
    if (!g_log) return false;
    g_log->WriteEmpty(30);
    return true;
}

bool SdkLogDump50(const void* data, uint16_t length) {
    if (!g_log) return false;
    g_log->Dump(data, length);
    return true;
}

std::string FormatText(const char* fmt, ...) {
    char buf[512];
    va_list args;
    va_start(args, fmt);
    // Cuts longer text to fit the buffer: of 600 characters the first 511 are returned, followed
    // in the buffer by the terminating zero.
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

}  // namespace pressgate
