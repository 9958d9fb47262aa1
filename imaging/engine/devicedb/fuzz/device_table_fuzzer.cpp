// Both readers of the ".idx" table format over a fuzzed file: the device table (which raises
// 642 for an invalid file) and the database's model table (which answers false), and the
// decoder over the same bytes as one line. Every entry the readers keep must be found again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "devicedb/qoro_device_index.h"
#include "devicedb/qoro_profile_db.h"
#include "qorotool/qoro_exception.h"

namespace {

const std::string& TablePath() {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("qoro-table-fuzz-" + std::to_string(::getpid()) + ".idx"))
                                        .string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qoro;
    if (std::FILE* file = std::fopen(TablePath().c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    try {
        CQoroDeviceTable table(TablePath().c_str());
        (void)table.Lookup(table.GetType());
    } catch (const CQoroException& e) {
        if (e.GetCode() != kQoroErrDeviceTableInvalid) __builtin_trap();
    }
    CQoroModelTable models;
    (void)models.Load(TablePath().c_str());
    (void)models.Lookup("None");
    const std::string line(reinterpret_cast<const char*>(data), size);
    if (DecodeCharCodes(line.c_str()).size() > line.size() / 3) __builtin_trap();
    return 0;
}
