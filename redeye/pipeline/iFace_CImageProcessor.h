// The front object of the pipeline engine: owns an engine list and one reader and writer of each
// class, lets its user add engines (which it does not own) to the list, and converts memory to
// memory: the caller's pixels through the engines into the caller's buffer at a chosen depth.
// After MemToMem the list has neither reader nor writer, whatever happened; the engines stay.
#pragma once

#include <cstdint>

#include "iFace_CBMPReader.h"
#include "iFace_CBMPWriter.h"
#include "iFace_CEngineList.h"
#include "iFace_CExifJpegReader.h"
#include "iFace_CExifJpegWriter.h"
#include "iFace_CMemRawReader.h"
#include "iFace_CMemRawWriter.h"

namespace irisweep {

struct iFace_CImageProcessor {
    iFace_IObject object;
    iFace_CEngineList* engineList;
    iFace_CBMPReader* bmpReader;
    iFace_CExifJpegReader* exifJpegReader;
    iFace_CBMPWriter* bmpWriter;
    iFace_CExifJpegWriter* exifJpegWriter;
    iFace_CMemRawReader* memReader;  // the reader of MemToMem
    iFace_CMemRawWriter* memWriter;  // the writer of MemToMem
    ProgressFunc progress;
    void* progressContext;
};

// Null (7, or the failing part's error) when it or a part cannot be made.
iFace_CImageProcessor* new_iFace_CImageProcessor(const EngineEnv* env);
void delete_iFace_CImageProcessor(iFace_CImageProcessor* processor);
iFace_CEngineList* iFace_CImageProcessor_GetEngineList(iFace_CImageProcessor* processor);
iFace_CEngineList* iFace_CImageProcessor_GetCurrentEngineList(iFace_CImageProcessor* processor);
EngineResult iFace_CImageProcessor_SelectMemReader(iFace_CImageProcessor* processor,
                                                   const std::uint8_t* pixels,
                                                   const ImageInfo* info);
EngineResult iFace_CImageProcessor_SelectMemWriter(iFace_CImageProcessor* processor,
                                                   std::uint8_t* buffer, std::uint32_t capacity,
                                                   std::uint32_t outDepth);
void iFace_CImageProcessor_ClearReaderWriterSetting(iFace_CImageProcessor* processor);
EngineResult iFace_CImageProcessor_Execute(iFace_CImageProcessor* processor);
// 28 null pixels, 29 null info, 30 null buffer; outDepth 0: the final description's depth.
EngineResult iFace_CImageProcessor_MemToMem(iFace_CImageProcessor* processor,
                                            const std::uint8_t* pixels, const ImageInfo* info,
                                            std::uint8_t* buffer, std::uint32_t capacity,
                                            std::uint32_t outDepth);

}  // namespace irisweep
