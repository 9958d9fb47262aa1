// Feeds arbitrary bytes to a profile's import as a container; what it accepts is written back,
// read again and must give the same stored form. Every failure is an engine error code, never a
// fault, a read beyond the data or an allocation the data cannot pay for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qoroprofile/qoro_profile.h"
#include "qorotool/qoro_exception.h"

namespace {

std::vector<uint8_t> Stored(qoro::CQoroProfile& profile) {
    std::vector<uint8_t> bytes(profile.GetDataSize());
    uint32_t written = 0;
    profile.ExportData(bytes.data(), uint32_t(bytes.size()), &written);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    qoro::CQoroProfile profile;
    try {
        profile.ImportData(data, uint32_t(size));
    } catch (const qoro::CQoroException&) {
        return 0;
    }
    const std::vector<uint8_t> once = Stored(profile);
    qoro::CQoroProfile again;
    again.ImportData(once.data(), uint32_t(once.size()));
    if (Stored(again) != once) std::abort();
    return 0;
}
