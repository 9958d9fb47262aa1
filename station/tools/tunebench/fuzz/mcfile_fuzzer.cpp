// The maintenance-data file loader over any bytes: every item it hands on comes from an "MC" or
// "%MC" line, and reading stops at the first other line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "tunebench/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    int calls = 0;
    const auto r = tunebench::LoadMcData(
        in,
        [&](const std::string& item) {
            if (item.find('\n') != std::string::npos) std::abort();
            return ++calls % 3 == 0 ? 1 : 0;
        },
        [] {}, [] {});
    if (r.written + r.failed != calls) std::abort();
    return 0;
}
