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
        if (callback_) callback_(text, N, context_);
    }
    // A line formatted in the C locale (numbers with a point whatever the process's locale),
    // cut to kLineSize - 1 characters.
    void Format(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  private:
    RedEyeLogCallback callback_;
    void* context_;
};

}  // namespace irisweep
