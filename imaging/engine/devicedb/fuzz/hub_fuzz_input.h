// The fuzzed input of the device hubs' fuzz targets: user values handed to the setters one by
// one, and colour data patched by records of a 32-bit offset (taken modulo the data's size), a
// length byte and that many bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "qoroprofile/qoro_user_prm.h"
#include "qorotool/qoro_exception.h"

namespace qoro::hub_fuzz {

// The bytes SetUserValues reads.
inline constexpr size_t kUserValueBytes = 33;

inline int16_t Take16(const uint8_t*& at) {
    int16_t value;
    std::memcpy(&value, at, 2);
    at += 2;
    return value;
}

// Each setter on its own: a refused one leaves what it stored, as in a real run.
inline void SetUserValues(CQoroUserPrm& user, const uint8_t* at) {
    auto tryCall = [](auto call) {
        try {
            call();
        } catch (const CQoroException&) {
        }
    };
    const int16_t monotone = Take16(at), toningKind = Take16(at);
    const int16_t r = Take16(at), g = Take16(at), b = Take16(at);
    tryCall([&] { user.SetTone(monotone, toningKind, r, g, b); });
    const int16_t gainA = Take16(at), gainB = Take16(at), gainC = Take16(at);
    const int16_t balanceA[3] = {Take16(at), Take16(at), Take16(at)};
    const int16_t balanceC[3] = {Take16(at), Take16(at), Take16(at)};
    const int16_t blend = Take16(at), set = int16_t(*at++ & 0x1F);
    tryCall([&] { user.SetAdjust(gainA, gainB, gainC, balanceA, balanceC, blend, set); });
    user.SetLevel(int16_t(int8_t(*at++)));
    tryCall([&] { user.SetSwitch(int16_t(*at & 3) - 1); });
    tryCall([&] { user.SetKind(int16_t(*at >> 2 & 7)); });
}

// The block's bytes with the patches applied, `cut` bytes short.
template <class Block>
std::string Patched(const Block& neutral, const uint8_t* at, const uint8_t* end, size_t cut) {
    std::string bytes(reinterpret_cast<const char*>(&neutral), sizeof neutral);
    while (end - at >= 5) {
        uint32_t offset;
        std::memcpy(&offset, at, 4);
        const size_t length = std::min<size_t>(at[4], size_t(end - at - 5));
        at += 5;
        offset %= uint32_t(bytes.size());
        std::memcpy(&bytes[offset], at, std::min(length, bytes.size() - offset));
        at += length;
    }
    bytes.resize(bytes.size() - std::min(cut, bytes.size()));
    return bytes;
}

}  // namespace qoro::hub_fuzz
