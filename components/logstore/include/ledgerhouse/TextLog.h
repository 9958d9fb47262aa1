// The server's own text log, where it notes why a database could not be opened.
//
// Switched on by HKEY_LOCAL_MACHINE\SOFTWARE\VRQ\QZ\System\Log: UseLog (REG_DWORD 1),
// StartLogName (the file's full path) and LifeTime (days of lines kept when the log is set up).
// Only the first object of a process sets it up, so only that object writes to it. Lines are
// "YYYY-MM-DD hh:mm:ss text" in local time, each ended by CR LF. Failures only leave the log off.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ledgerhouse {

inline constexpr const char* kLogKey = "SOFTWARE\\VRQ\\QZ\\System\\Log";

class CTextLog {
  public:
    CTextLog() = default;
    ~CTextLog() { Close(); }
    CTextLog(const CTextLog&) = delete;
    CTextLog& operator=(const CTextLog&) = delete;

    // Reads the registry and opens the log named there (the first object's construction).
    void SetUp();
    // Keeps name as the log when UseLog is on: an existing file is trimmed to LifeTime days,
    // else its folders are made.
    bool Open(const std::string& name);
    void OpenAppend();
    void WriteLine(std::string_view text);
    void Close();

    // Opens, writes one line and closes.
    void Note(std::string_view text);
    const std::string& fileName() const { return m_name; }

  private:
    bool Trim(const std::string& name);

    std::string m_name;
    std::FILE* m_file = nullptr;
};

}  // namespace ledgerhouse
