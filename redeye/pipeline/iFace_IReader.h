// The reader interface: an object's IReader section delivers source lines. The engine list and
// the image processor drive readers through the wrappers below, which refuse an object without
// the section (5) and a reader that is not ready (11) and skip empty slots.
#pragma once

#include <cstdint>

#include "iFace_CImage.h"

namespace irisweep {

struct iFace_IReader {
    TypeId typeId;
    std::uint32_t size;
    ImageInfo info;       // the source image, filled when the reader is opened or attached
    std::uint32_t ready;  // 1 while open or attached
    std::uint32_t (*GetKind)();
    EngineResult (*SeekHead)(iFace_IObject* reader);
    EngineResult (*ReadImage)(iFace_IObject* reader, std::uint32_t firstLine,
                              std::uint32_t lineCount, iFace_CImage* image);
    // File readers: whether the file can be read; an accepted path is kept for FileOpen.
    std::int32_t (*IsReadable)(iFace_IObject* reader, const char* path);
    EngineResult (*FileOpen)(iFace_IObject* reader);
    EngineResult (*FileClose)(iFace_IObject* reader);
};

// Type id, size, description zeroed, not ready, every slot empty.
void InitReaderSection(iFace_IReader* section);

// Opens a reader that is not ready and has a FileOpen slot.
EngineResult iFace_IReader_FileOpen(iFace_IObject* reader);
// 28 null info; opens as FileOpen does, then copies the description; 3 when still not ready.
EngineResult iFace_IReader_GetImageInfo(iFace_IObject* reader, ImageInfo* info);
EngineResult iFace_IReader_ReadImage(iFace_IObject* reader, std::uint32_t firstLine,
                                     std::uint32_t lineCount, iFace_CImage* image);
// Calls FileClose and clears ready; a reader without the slot stays ready.
EngineResult iFace_IReader_FileClose(iFace_IObject* reader);

}  // namespace irisweep
