// What the parameter kinds share: the factories' argument checks, the header set-up and the
// bounds of counts read from a record.
#pragma once

#include <cstdint>

#include "qoroprofile/qoro_profile_param.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

// 725 for a null or empty name or a null record.
inline void CheckFactoryArgs(const char* name, const void* record) {
    if (!name || !*name || !record) QORO_THROW(kQoroErrProfNullArgument);
}

inline void SetHeader(CQoroParamHeader& header, const char* name, QoroImageType in,
                      QoroImageType out) {
    header.m_id = name ? name : "";
    header.m_inType = in;
    header.m_outType = out;
    header.m_nopFlag = 0;
}

// The byte count of count items of itemBytes each, refused with 707 unless the input still holds
// them; computed so that no product wraps, and checked before anything is allocated for them.
inline uint32_t CountedBytes(const ProfReader& in, uint64_t count, uint64_t itemBytes) {
    if (itemBytes && count > in.Left() / itemBytes) QORO_THROW(kQoroErrProfReadPastEnd);
    return uint32_t(count * itemBytes);
}

// A count stored as a signed 32-bit word: a negative one cannot be honoured (707).
inline uint32_t ReadCount(ProfReader& in) {
    const int32_t count = in.Get<int32_t>();
    if (count < 0) QORO_THROW(kQoroErrProfReadPastEnd);
    return uint32_t(count);
}

// Bytes used by an import: from the start of the area to the reader's position.
inline uint32_t UsedBytes(uint32_t size, const ProfReader& in) {
    return size - in.Left();
}

}  // namespace qoro
