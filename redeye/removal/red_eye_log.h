// The red-eye object's log file: one line at a time, each appended with the file opened and
// closed around it, so the file is complete at any moment. A line that cannot be written is
// lost without a word. Lines are formatted into one buffer of the process, used under the
// red-eye lock (RedEyeLock) only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace irisweep {

// The one lock around every operation of every red-eye object in the process (recursive: an
// operation may call another through the interface).
std::recursive_mutex& RedEyeLock();

constexpr std::size_t kRedEyeLogLineChars = 10239;
constexpr long kRedEyeLogSizeLimit = 10240000;
constexpr const char* kRedEyeDefaultLogPath = "./IrisweepLog.txt";

class RedEyeLogFile {
  public:
    // A null or empty path selects kRedEyeDefaultLogPath. The path is copied.
    explicit RedEyeLogFile(const char* path);
    // Appends the file's size line; a file above kRedEyeLogSizeLimit is deleted and started
    // again with the clear line.
    void CheckSize();
    // One line formatted as printf does, cut to kRedEyeLogLineChars characters.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One line of text as it is (never a format), cut alike.
    void WriteText(const char* text);
    const std::string& Path() const { return path_; }

  private:
    void Append(const char* text);
    std::string path_;
};

// The detection's text callback and the correction core's log function: context is the log
// file; the length is not used.
void LogTextCallback(const char* text, std::int32_t length, void* log);
// The detection's progress callback: "step %d/%d complete!\n".
void LogProgressCallback(std::int32_t step, std::int32_t total, void* log);

}  // namespace irisweep
