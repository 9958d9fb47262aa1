// The writer interface: an object's IWriter section takes the finished lines. The engine list
// and the image processor drive writers through the wrappers below, which refuse an object
// without the section (5) and a writer that is not ready (11) and skip empty slots.
#pragma once

#include <cstdint>

#include "iFace_CImage.h"

namespace irisweep {

struct iFace_IWriter {
    TypeId typeId;
    std::uint32_t size;
    std::uint32_t ready;  // 1 while open or attached
    std::uint32_t (*GetKind)();
    // Accepts the output description and prepares writing.
    EngineResult (*CheckImageInfo)(iFace_IObject* writer, const ImageInfo* info);
    EngineResult (*SeekHead)(iFace_IObject* writer);
    EngineResult (*WriteImage)(iFace_IObject* writer, iFace_CImage* image);
    // File writers: whether the file can be written; an accepted path is kept for FileOpen.
    std::int32_t (*IsWriteable)(iFace_IObject* writer, const char* path, std::int32_t force);
    EngineResult (*FileOpen)(iFace_IObject* writer);
    EngineResult (*FileClose)(iFace_IObject* writer);
};

// Type id, size, not ready, every slot empty.
void InitWriterSection(iFace_IWriter* section);

EngineResult iFace_IWriter_FileOpen(iFace_IObject* writer);
// 28 null info; opens as FileOpen does, then CheckImageInfo and, when that succeeds, SeekHead.
EngineResult iFace_IWriter_SetImageInfo(iFace_IObject* writer, const ImageInfo* info);
EngineResult iFace_IWriter_SeekHead(iFace_IObject* writer);
EngineResult iFace_IWriter_WriteImage(iFace_IObject* writer, iFace_CImage* image);
// Calls FileClose and clears ready; a writer without the slot stays ready.
EngineResult iFace_IWriter_FileClose(iFace_IObject* writer);

}  // namespace irisweep
