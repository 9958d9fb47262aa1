// Small helpers shared by the film numerics' fuzz targets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace qoro::film_fuzz {

// Ends the run (a finding) when a property does not hold.
inline void Require(bool condition) {
    if (!condition) std::abort();
}

// A caller's record cleared byte for byte.
template <typename T>
std::unique_ptr<T> Cleared() {
    auto record = std::make_unique<T>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(T));
    return record;
}

inline void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::int16_t v) {
    std::memcpy(&bytes[offset], &v, 2);
}

}  // namespace qoro::film_fuzz
