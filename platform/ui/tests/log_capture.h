// Collects the dialog layer's log lines while it lives.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qel/ui/log.h"

namespace qel::ui::test {

struct LogCapture {
    std::vector<std::string> lines;
    LogSink old;
    LogCapture() {
        old = setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~LogCapture() { setLogSink(old); }
    bool has(std::string_view part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace qel::ui::test
