// Helpers of the export tests: handles freed at the end of a test, stand-in records of each handle
// kind for the wrong-kind checks, and pictures.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "qoro_export_frame.h"
#include "qoroexport/lumaforge.h"

namespace qoro::test {

// Frees a handle with its delete export when the test ends.
template <class H, int (*Delete)(H**)>
struct HandleDeleter {
    void operator()(H* h) const { Delete(&h); }
};
using ImageHandle =
    std::unique_ptr<ZyQORO_H_IMG, HandleDeleter<ZyQORO_H_IMG, ZyQORO_H_IMG_DeleteHandle>>;
using SetupHandlePtr =
    std::unique_ptr<ZyQORO_H_SUP, HandleDeleter<ZyQORO_H_SUP, ZyQORO_H_SUP_DeleteHandle>>;
using ProfileHandlePtr =
    std::unique_ptr<ZyQORO_H_PRF, HandleDeleter<ZyQORO_H_PRF, ZyQORO_H_PRF_DeleteHandle>>;
using TagHandlePtr =
    std::unique_ptr<ZyQORO_H_TAG, HandleDeleter<ZyQORO_H_TAG, ZyQORO_H_TAG_DeleteHandle>>;

// A record that carries only a handle kind's magic (and room behind it): the exports must refuse
// it before reading anything else.
struct ForeignHandle {
    uint32_t magic;
    uint8_t rest[124] = {};
    explicit ForeignHandle(uint32_t m) : magic(m) {}
    template <class H>
    H* As() {
        return reinterpret_cast<H*>(this);
    }
};

inline constexpr uint32_t kAllMagics[] = {
    kZyQoroMagicTag, kZyQoroMagicImg, kZyQoroMagicSup, kZyQoroMagicPrf, 0u, 0x01003252u};

// Raw RGB pixels of a size, each byte a function of its position.
inline std::vector<uint8_t> RawPicture(uint32_t width, uint32_t height, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size_t{width} * height * 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

}  // namespace qoro::test
