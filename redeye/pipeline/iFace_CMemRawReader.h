// The memory raw reader: reads the lines of caller pixels (raw lines, as ImageInfo describes
// them) into line images. The caller owns the pixels and keeps them alive while the reader is
// used. It has no FileOpen or FileClose: it is ready from a successful attach until the next
// attach, also after FileClose.
#pragma once

#include <cstdint>

#include "iFace_IReader.h"

namespace irisweep {

inline constexpr std::uint32_t kKindMemRawReader = 1101;

struct iFace_CMemRawReader {
    iFace_IObject object;
    iFace_IReader reader;
    const std::uint8_t* data;
    std::uint32_t size;  // bytes of the attached pixels
};

iFace_CMemRawReader* new_iFace_CMemRawReader(const EngineEnv* env);
void delete_iFace_CMemRawReader(iFace_CMemRawReader* reader);
// 28 for null data (the reader is then not ready).
EngineResult iFace_CMemRawReader_AttachMem(iFace_CMemRawReader* reader, const std::uint8_t* data,
                                           std::uint32_t size, const ImageInfo* info);
EngineResult iFace_CMemRawReader_IReader_Impl_SeekHead(iFace_IObject* reader);
// Lines firstLine .. firstLine + lineCount - 1 into the image: 28 first line past the image, 29
// too many lines, 8 nothing attached, 9 lines past the attached size.
EngineResult iFace_CMemRawReader_IReader_Impl_ReadImage(iFace_IObject* reader,
                                                        std::uint32_t firstLine,
                                                        std::uint32_t lineCount,
                                                        iFace_CImage* image);

}  // namespace irisweep
