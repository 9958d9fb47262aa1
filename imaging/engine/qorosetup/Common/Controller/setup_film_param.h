// The negative-film reference parameters ("NegaRefParam.dat") as the film face and tone
// routines read them: a little-endian byte image, read by byte offset. The routines take the
// whole file's bytes; nothing here checks more than the fixed size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "setuprecords/film_records.h"

namespace qoro {

inline constexpr std::size_t kNegaRefParamBytes = 58664;

inline std::int16_t ParamInt16(const std::uint8_t* param, std::size_t offset) {
    return static_cast<std::int16_t>(param[offset] | (param[offset + 1] << 8));
}
inline std::int8_t ParamInt8(const std::uint8_t* param, std::size_t offset) {
    return static_cast<std::int8_t>(param[offset]);
}

// A store into a stored byte block that leaves the bytes between the fields as they are (the
// statistics blocks of ExpCondData share their gaps with other writers); ByteLoad reads them.
class GapKeepingStore {
  public:
    explicit GapKeepingStore(std::uint8_t* out) : m_out(out) {}
    template <typename T>
    void Field(const T& value) {
        ByteStore store(m_out + m_at);
        store.Field(value);
        m_at += store.Offset();
    }
    void Pad(std::size_t bytes) { m_at += bytes; }

  private:
    std::uint8_t* m_out;
    std::size_t m_at = 0;
};

// The mean offset of the enabled DCMY channels (a disabled channel counts 0) in work-image
// levels: the sum of the c0 terms / 3 x 448 / 512.
inline double DcmyWorkOffset(const ChannelCoefSet& dcmy) {
    double sum = 0.0;
    for (const CompactCurve& c : dcmy) {
        if (c.type != kCurveNone) sum += c.p[0];
    }
    return sum / 3.0 * 448.0 / 512.0;
}

}  // namespace qoro
