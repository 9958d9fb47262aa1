// Firmware image files for the tests: a patterned image with a model text and its checksum.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "krv_protocol.h"
#include "linkwarden/linkwarden.h"

namespace qel::krv::test {

// Writes a firmware image whose model text is `model` and whose stored checksum is the right
// one plus `checksumError`, cut to `size` bytes.
inline std::filesystem::path writeFirmwareImage(const std::filesystem::path& file,
                                                const char* model, int checksumError = 0,
                                                size_t size = KRV_FIRMWARE_SIZE) {
    std::vector<BYTE> image(KRV_FIRMWARE_SIZE);
    for (size_t i = 0; i < image.size(); ++i) image[i] = BYTE(i * 7 + 3);
    std::memset(image.data() + kModelTextOffset, ' ', 32);
    std::memcpy(image.data() + kModelTextOffset, model, std::strlen(model));
    const uint32_t sum = computedChecksum(image.data()) + uint32_t(checksumError);
    image[KRV_FIRMWARE_SIZE - 4] = BYTE(sum >> 24);
    image[KRV_FIRMWARE_SIZE - 3] = BYTE(sum >> 16);
    image[KRV_FIRMWARE_SIZE - 2] = BYTE(sum >> 8);
    image[KRV_FIRMWARE_SIZE - 1] = BYTE(sum);
    image.resize(size);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    return file;
}

}  // namespace qel::krv::test
