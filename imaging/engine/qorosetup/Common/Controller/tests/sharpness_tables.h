// Sharpness tables built from entries, as the "SHRP" and "V2bP" tags hold them.
#pragma once

#include <cstring>
#include <vector>

#include "Controller/setup_sharpness.h"

namespace qoro::test {

struct SharpnessEntry {
    double bound;
    YUsmCurveParam oneMask;
    YUsmDoubleCurveParam twoMask;
};

// Starts from the default parameters and changes only the two powers, so entries of one table can
// be told apart by the power a lookup returns.
inline SharpnessEntry EntryOf(double bound, float oneMaskPower = 1.0f, float highPower = 1.0f) {
    SharpnessEntry e{bound, DefaultYUsmParam(), DefaultYUsmDoubleParam()};
    e.oneMask.power = oneMaskPower;
    e.twoMask.hPower = highPower;
    return e;
}

// Lays out an 8-byte header, the entry count and then the ratio flag, followed by fixed-size
// entries. The buffer starts zeroed, so gaps between the fields of an entry read as 0. An empty
// list gives the header alone, with count 0.
inline std::vector<uint8_t> SharpnessTableBytes(const std::vector<SharpnessEntry>& entries,
                                                uint32_t ratioFlag = 0) {
    std::vector<uint8_t> bytes(8 + kSharpnessEntryBytes * entries.size(), 0);
    const uint32_t count = static_cast<uint32_t>(entries.size());
    std::memcpy(bytes.data(), &count, 4);
    std::memcpy(bytes.data() + 4, &ratioFlag, 4);
    uint8_t* at = bytes.data() + 8;
    for (const auto& e : entries) {
        std::memcpy(at, &e.bound, 8);
        std::memcpy(at + kSharpnessEntryOneMask, &e.oneMask, sizeof e.oneMask);
        std::memcpy(at + kSharpnessEntryTwoMask, &e.twoMask, sizeof e.twoMask);
        // Steps by the stored entry size, not by sizeof SharpnessEntry, whose layout may differ.
        at += kSharpnessEntryBytes;
    }
    return bytes;
}

}  // namespace qoro::test
