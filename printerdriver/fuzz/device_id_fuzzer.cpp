// The device-id parser over fuzzed ids: the value it finds lies inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "portsentry/portsentry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + std::min<size_t>(size, 1023));
    text.push_back('\0');
    const char* value = MonFindCommandSet(text.data());
    if (value && (value < text.data() || value >= text.data() + text.size())) std::abort();
    return 0;
}
