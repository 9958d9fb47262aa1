// The SDK's daily text log: one file per local calendar day ("<base>_YYYYMMDD.txt") in the
// calling program's folder, each new day's file starting with a header block; when a new day's
// file starts, one older day file moves into the backup folder "<folder>/<base>", which keeps at
// most 30 files (the oldest by last-write time goes first). Lines go to the file chosen at the
// last day check; each line opens and closes the file, so nothing is buffered.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <string>

#include "qel/sync/sync.h"

namespace pressgate {

class CLogFile {
  public:
    // An absent base name, or one longer than 259 characters, becomes "LogFile". The folder is
    // where the day files and the backup folder live.
    CLogFile(const char* baseName, std::filesystem::path folder);
    virtual ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    bool SetTitle(const char* title);                     // refused unless 0 to 1023 characters
    bool AddModule(const std::filesystem::path& module);  // three at most in the process
    void SetLevel(uint8_t level) { m_level = level; }
    bool SetPrefixMode(uint8_t mode);  // modes with bits 0 and 1 both set are refused
    uint8_t PrefixMode() const { return m_prefixMode; }
    void CheckDay();
    void Write(uint8_t level, const char* format, va_list args);
    void WriteEmpty(uint8_t level);
    void Dump(const void* data, uint16_t length);
    std::filesystem::path FilePath() const;

    static void ResetModuleCount();  // for a fresh process state in tests

  private:
    void MoveOlderFile();
    void WriteHeader();
    void WriteRaw(const std::string& text);  // under the lock
    std::string Prefix() const;

    std::string m_baseName;
    uint16_t m_keepCount = 30;
    std::string m_title;
    std::filesystem::path m_modules[3];
    int m_moduleCount = 0;
    uint8_t m_level = 50;
    uint8_t m_prefixMode = 0;
    std::filesystem::path m_folder;
    std::filesystem::path m_filePath;
    uint32_t m_startTick = 0;
    mutable CRITICAL_SECTION m_lock;
};

// The library-wide log: every function does nothing (false) while no log is open.
bool SdkLogOpen(const std::filesystem::path& pressgateFile);
void SdkLogClose();
bool SdkLogCheckDay();
bool SdkLog30(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool SdkLog50(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool SdkLogEmpty30();
bool SdkLogDump50(const void* data, uint16_t length);
CLogFile* SdkLogObject();

// printf into a string (at most 511 characters).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The calling program's folder: its own folder under the station root, named like its file.
std::filesystem::path ProgramFolder();

}  // namespace pressgate
