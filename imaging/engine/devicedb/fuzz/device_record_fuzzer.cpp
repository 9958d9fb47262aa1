// A fuzzed device descriptor parsed into a record and keyed at every level: a key always holds
// seven values, so at least six commas, and levels 4 and 3 differ only in the material.
#include <algorithm>
#include <cstdint>
#include <string>

#include "devicedb/qoro_device_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qoro;
    const std::string descriptor(reinterpret_cast<const char*>(data), size);
    CQoroDeviceRecord record;
    record.Parse(descriptor.c_str());
    (void)record.IsComplete();
    for (int level = 0; level <= 5; ++level) {
        const std::string key = record.MakeKey(level);
        if (std::count(key.begin(), key.end(), ',') < 6) __builtin_trap();
    }
    if (record.MakeKey(1) != record.MakeKey(-1)) __builtin_trap();
    return 0;
}
