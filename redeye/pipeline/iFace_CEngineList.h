// The pipeline itself: one reader, engines in order, one writer. Execute opens reader and
// writer, passes the image description from the reader through every engine to the writer, and
// streams the image line by line from the writer's end: the last engine is asked for each output
// line and asks, through CallBack_MakeSrcCache, the engine before it (the first engine: the
// reader) for exactly the source lines it needs. Without engines the image is copied line by
// line. The list owns neither reader, writer nor engines.
#pragma once

#include <cstdint>

#include "iFace_CImage.h"
#include "iFace_CPointerList.h"

namespace irisweep {

// Called with a value up to 100 and its context; a non-zero answer asks to stop.
using ProgressFunc = std::int32_t (*)(std::uint32_t value, void* context);

struct iFace_CEngineList {
    iFace_IObject object;
    iFace_IObject* reader;        // with an IReader section; null until set
    iFace_IObject* writer;        // with an IWriter section; null until set
    iFace_CPointerList* engines;  // in execution order
    ProgressFunc progress;
    void* progressContext;
};

// Which engine asks for a source line: built on the stack for each request.
struct SourceLineContext {
    iFace_CEngineList* list;
    std::uint32_t engineIndex;
};

iFace_CEngineList* new_iFace_CEngineList(const EngineEnv* env);
void delete_iFace_CEngineList(iFace_CEngineList* list);
EngineResult iFace_CEngineList_AddEngine(iFace_CEngineList* list, iFace_IObject* engine);
void iFace_CEngineList_SetReader(iFace_CEngineList* list, iFace_IObject* reader);
void iFace_CEngineList_SetWriter(iFace_CEngineList* list, iFace_IObject* writer);
void iFace_CEngineList_SetProgress(iFace_CEngineList* list, ProgressFunc progress, void* context);
// 3 without reader or writer, 19 with a progress callback and an output height of 0, 39 when the
// callback asks to stop; the reader and writer are closed whatever happened.
EngineResult iFace_CEngineList_Execute(iFace_CEngineList* list);
// context is a SourceLineContext.
EngineResult CallBack_MakeSrcCache(void* context, std::uint32_t line, iFace_CImage* image);

}  // namespace irisweep
