// Fuzzed texts through the desktop-entry reader and the command-line splitter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rollout/RolloutCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rollout::desktopEntryProgram(text);
    rollout::splitCommandLine(text);
    return 0;
}
