// The streams that the format objects open: a file, or a caller's memory block.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include "qorofile/qoro_stream.h"
#include "qorotool/qoro_exception.h"

namespace qoro {

// 307 for a null path; the stream's 41 and 1 (with the path).
inline std::unique_ptr<CQoroIOStream> OpenFileStream(const char* path, const char* mode) {
    if (!path) QORO_THROW(kQoroErrNullPointer);
    auto file = std::make_unique<CQoroFileStream>();
    file->Open(path, mode);
    return file;
}

// 307 for a null block; the stream's 3 for a size below 1. A block beyond the stream's int
// sizes counts as no size at all.
inline std::unique_ptr<CQoroIOStream> OpenMemoryStream(const void* block, uint32_t size,
                                                       const char* mode) {
    if (!block) QORO_THROW(kQoroErrNullPointer);
    const int length = size > uint32_t(INT_MAX) ? 0 : int(size);
    return std::make_unique<CQoroMemoryStream>(block, length, mode);
}

}  // namespace qoro
