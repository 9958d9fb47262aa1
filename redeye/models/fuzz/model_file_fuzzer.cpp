// Container bytes of any shape: a parse either refuses them or yields tables that lie wholly
// inside its own copy of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "models/model_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace irisweep;
    std::string error;
    auto file = QelModelFile::Parse(std::span(data, size), &error);
    if (!file) {
        // Give the directory checks a chance behind a right checksum too.
        if (size < 16) return 0;
        std::vector<std::uint8_t> bytes(data, data + size);
        std::memcpy(bytes.data(), "QELM\1\0\0\0", 8);
        const std::uint32_t crc = ModelCrc32(bytes.data(), bytes.size() - 4);
        std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
        file = QelModelFile::Parse(bytes, &error);
        if (!file) return 0;
    }
    volatile std::uint32_t sum = 0;
    for (const ModelTable& table : file->tables()) {
        const auto* bytes = static_cast<const std::uint8_t*>(table.data);
        const std::size_t n = table.count * ModelElementSize(table.type);
        for (std::size_t i = 0; i < n; ++i) sum = sum + bytes[i];
        if (file->Find(table.name) != &table) std::abort();
    }
    return 0;
}
