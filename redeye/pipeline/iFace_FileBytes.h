// Little-endian fields of the file readers and writers, and the stored path they share: a
// std::string placed in the object's zero-filled block by its constructor.
#pragma once

#include <cstdint>
#include <new>
#include <string>

namespace irisweep {

inline std::uint16_t ReadLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ReadLE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline void WriteLE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteLE32(std::uint8_t* p, std::uint32_t v) {
    WriteLE16(p, v);
    WriteLE16(p + 2, v >> 16);
}

inline void ConstructPath(std::string* path) {
    new (path) std::string();
}
inline void DestroyPath(std::string* path) {
    path->~basic_string();
}

}  // namespace irisweep
