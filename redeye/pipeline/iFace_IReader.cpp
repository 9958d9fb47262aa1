/*
 * Forwards reader calls to the slots of whatever class the object has. Each wrapper looks up the
 * section, checks the state the call needs, and calls the slot if it is filled. The ready flag
 * links them: opening sets it, reading requires it and closing clears it. Errors raised inside a
 * slot stay current in the error manager and pass through the wrapper's finish.
 */
#include "iFace_IReader.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_IReader.cpp");

iFace_IReader* ReaderOf(iFace_IObject* object) {
    return static_cast<iFace_IReader*>(QueryInterface(object, kTypeId_iFace_IReader));
}

}  // namespace

void InitReaderSection(iFace_IReader* section) {
    *section = iFace_IReader{};
    section->typeId = kTypeId_iFace_IReader;
    section->size = sizeof(iFace_IReader);
}

// The object itself must not be null, because its error manager is read before the section lookup.
// Opening a reader that is already ready succeeds without calling the slot.
EngineResult iFace_IReader_FileOpen(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_IReader_FileOpen", kFile);
    iFace_IReader* r = ReaderOf(reader);
    if (r == nullptr) {
        op.fail(kErrInternal, __LINE__);
    } else if (r->ready == 0 && r->FileOpen != nullptr) {
        // A null result means success, so a failed open leaves ready at 0 and a later call tries
        // again.
        if (r->FileOpen(reader) == nullptr) r->ready = 1;
    }
    return op.finish(__LINE__);
}

EngineResult iFace_IReader_GetImageInfo(iFace_IObject* reader, ImageInfo* info) {
    EngineOp op(reader->errManager, "iFace_IReader_GetImageInfo", kFile);
    iFace_IReader* r = ReaderOf(reader);
    if (info == nullptr) {
        // Argument 2 gives id 26 + 2 = 28.
        op.fail(ArgumentErrorId(2), __LINE__);
    } else if (r == nullptr) {
        op.fail(kErrInternal, __LINE__);
    } else {
        if (r->ready == 0 && r->FileOpen != nullptr) r->FileOpen(reader);
        // Tested before ready, so an error from opening is kept and not followed by the call-order
        // error.
        if (!op.failed()) {
            if (r->ready != 0)
                *info = r->info;
            else
                op.fail(kErrCallOrder, __LINE__);
        }
    }
    return op.finish(__LINE__);
}

EngineResult iFace_IReader_ReadImage(iFace_IObject* reader, std::uint32_t firstLine,
                                     std::uint32_t lineCount, iFace_CImage* image) {
    EngineOp op(reader->errManager, "iFace_IReader_ReadImage", kFile);
    iFace_IReader* r = ReaderOf(reader);
    // The order decides the error: a missing section gives 5 before readiness is considered, and a
    // reader that is not ready gives 11 even if its ReadImage slot is empty.
    if (r == nullptr)
        op.fail(kErrInternal, __LINE__);
    else if (r->ready == 0)
        op.fail(kErrFileOpen, __LINE__);
    else if (r->ReadImage != nullptr)
        r->ReadImage(reader, firstLine, lineCount, image);
    return op.finish(__LINE__);
}

EngineResult iFace_IReader_FileClose(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_IReader_FileClose", kFile);
    iFace_IReader* r = ReaderOf(reader);
    if (r == nullptr) {
        op.fail(kErrInternal, __LINE__);
    } else if (r->FileClose != nullptr) {
        r->FileClose(reader);
        // Cleared whatever the slot returned, so a reader whose close failed also has to be opened
        // again before reading.
        r->ready = 0;
    }
    return op.finish(__LINE__);
}

}  // namespace irisweep
