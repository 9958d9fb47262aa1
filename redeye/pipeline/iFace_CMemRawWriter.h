// The memory raw writer: exports every line it is given into the caller's buffer, back to back
// from the buffer's start (after an attach or SeekHead), at a chosen output depth. The caller
// owns the buffer. It has no FileOpen or FileClose: it is ready from an attach of a buffer until
// the next attach.
#pragma once

#include <cstdint>

#include "iFace_IWriter.h"

namespace irisweep {

inline constexpr std::uint32_t kKindMemRawWriter = 1201;

struct iFace_CMemRawWriter {
    iFace_IObject object;
    iFace_IWriter writer;
    std::uint8_t* data;
    std::uint32_t capacity;       // bytes of the buffer
    std::uint32_t writePosition;  // bytes written since the attach or SeekHead
    std::uint32_t outDepth;       // 0: each image's own depth; else 1 to 16
};

iFace_CMemRawWriter* new_iFace_CMemRawWriter(const EngineEnv* env);
void delete_iFace_CMemRawWriter(iFace_CMemRawWriter* writer);
// A null buffer leaves the writer not ready, without an error.
EngineResult iFace_CMemRawWriter_AttachMem(iFace_CMemRawWriter* writer, std::uint8_t* data,
                                           std::uint32_t capacity, std::uint32_t outDepth);
// 21 for a depth above 16; nothing else is examined.
EngineResult iFace_CMemRawWriter_IWriter_Impl_CheckImageInfo(iFace_IObject* writer,
                                                             const ImageInfo* info);
EngineResult iFace_CMemRawWriter_IWriter_Impl_SeekHead(iFace_IObject* writer);
// 8 nothing attached; the export's 19 or 21 (the position does not move).
EngineResult iFace_CMemRawWriter_IWriter_Impl_WriteImage(iFace_IObject* writer,
                                                         iFace_CImage* image);

}  // namespace irisweep
