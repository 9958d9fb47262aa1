// The correction core's log: fixed tab-indented lines through the caller's optional callback.
// Without a callback nothing is formatted or written; the steps run the same either way.
#pragma once

#include <cstdint>

#include "irisweep/redeye_records.h"

namespace irisweep {

class EyeLog {
  public:
    // The size of a formatted line's buffer, passed as the length of every formatted line.
    static constexpr std::int32_t kLineSize = 256;

    EyeLog(RedEyeLogCallback callback, void* context) : callback_(callback), context_(context) {}

    bool On() const { return callback_ != nullptr; }
    RedEyeLogCallback Callback() const { return callback_; }
    void* Context() const { return context_; }

    // A fixed line; its length is the text's size with the terminating zero.
    template <std::int32_t N>
    void Line(const char (&text)[N]) const {
        Text(text, N);
    }
    // A line whose length (its terminating zero included) the caller gives.
    void Text(const char* text, std::int32_t length) const {
        if (callback_) callback_(text, length, context_);
    }
    // A line formatted in the C locale (numbers with a point whatever the process's locale),
    // cut to kLineSize - 1 characters.
    void Format(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  private:
    RedEyeLogCallback callback_;
    void* context_;
};

// One logged step of the correction core: "<level>Start <name>() \n" when it is made and
// "<level>End <name>() \n" when it leaves scope, on every path, each as a fixed line (its length
// with the terminating zero). The levels are "\t\tCore Function::" and "\tAutoCorrect Main
// Function::". A step that gives up before its work is done returns through Fail, which leaves
// the End line out: such a step has never logged one.
class LoggedStep {
  public:
    enum class Level { kCore, kMain };

    LoggedStep(const EyeLog& log, const char* name, Level level = Level::kCore)
        : log_(log), name_(name), level_(level) {
        Write("Start");
    }
    ~LoggedStep() {
        if (!failed_) Write("End");
    }
    LoggedStep(const LoggedStep&) = delete;
    LoggedStep& operator=(const LoggedStep&) = delete;

    // Returns code; the step then ends without its End line.
    std::int32_t Fail(std::int32_t code) {
        failed_ = true;
        return code;
    }

  private:
    void Write(const char* phase) const;

    const EyeLog& log_;
    const char* name_;
    Level level_;
    bool failed_ = false;
};

// Runs call as one core step named name and returns what it returns; the End line is written
// whatever that is.
template <typename Call>
decltype(auto) LogStep(const EyeLog& log, const char* name, Call&& call) {
    const LoggedStep step(log, name);
    return call();
}

}  // namespace irisweep
