// The in-memory text log of one chain run: the converter appends its mode markers, each step's
// name and the seconds each step took; chain builders append lines of their own.
#pragma once

#include <string>

namespace qoro {

class CQoroLog {
  public:
    CQoroLog() = default;
    CQoroLog(const CQoroLog&) = delete;
    CQoroLog& operator=(const CQoroLog&) = delete;
    virtual ~CQoroLog();

    // Appends the text; a null text raises 41.
    void Write(const char* text);
    // Appends the printf-formatted text, whatever its length; a null format raises 41.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Everything appended so far.
    const std::string& GetText() const { return m_text; }

  private:
    std::string m_text;
};

}  // namespace qoro
