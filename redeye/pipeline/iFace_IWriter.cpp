/*
 * Forwards writer calls to the slots of the object's class. The usual course is to set the image
 * description, which opens the writer if needed, lets it check the description and rewinds it,
 * then to write images one after another, and finally to close. Writing depends on the ready flag.
 * Empty slots are skipped without an error, so a class fills just the operations it supports.
 */
#include "iFace_IWriter.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_IWriter.cpp");

iFace_IWriter* WriterOf(iFace_IObject* object) {
    return static_cast<iFace_IWriter*>(QueryInterface(object, kTypeId_iFace_IWriter));
}

}  // namespace

// Resets the entire section, so a class must assign its slots after this call.
void InitWriterSection(iFace_IWriter* section) {
    *section = iFace_IWriter{};
    section->typeId = kTypeId_iFace_IWriter;
    section->size = sizeof(iFace_IWriter);
}

EngineResult iFace_IWriter_FileOpen(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_IWriter_FileOpen", kFile);
    iFace_IWriter* w = WriterOf(writer);
    if (w == nullptr) {
        op.fail(kErrInternal, __LINE__);
    } else if (w->ready == 0 && w->FileOpen != nullptr) {
        // Ready is set only after the slot reports success, so a failed open can be repeated.
        if (w->FileOpen(writer) == nullptr) w->ready = 1;
    }
    return op.finish(__LINE__);
}

EngineResult iFace_IWriter_SetImageInfo(iFace_IObject* writer, const ImageInfo* info) {
    EngineOp op(writer->errManager, "iFace_IWriter_SetImageInfo", kFile);
    iFace_IWriter* w = WriterOf(writer);
    if (info == nullptr) {
        op.fail(ArgumentErrorId(2), __LINE__);
    } else if (w == nullptr) {
        op.fail(kErrInternal, __LINE__);
    } else {
        // Each step runs only if no error is current: a failed open prevents the check, and a
        // refused description prevents the rewind, leaving the write position as it was.
        if (w->ready == 0 && w->FileOpen != nullptr) w->FileOpen(writer);
        if (!op.failed() && w->CheckImageInfo != nullptr) w->CheckImageInfo(writer, info);
        // Goes through the wrapper, so a writer without a SeekHead slot still accepts the
        // description.
        if (!op.failed()) iFace_IWriter_SeekHead(writer);
    }
    return op.finish(__LINE__);
}

EngineResult iFace_IWriter_SeekHead(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_IWriter_SeekHead", kFile);
    iFace_IWriter* w = WriterOf(writer);
    // Readiness is not examined here, unlike in WriteImage.
    if (w == nullptr)
        op.fail(kErrInternal, __LINE__);
    else if (w->SeekHead != nullptr)
        w->SeekHead(writer);
    return op.finish(__LINE__);
}

EngineResult iFace_IWriter_WriteImage(iFace_IObject* writer, iFace_CImage* image) {
    EngineOp op(writer->errManager, "iFace_IWriter_WriteImage", kFile);
    iFace_IWriter* w = WriterOf(writer);
    // A writer that is not ready fails with 11 before its slot is looked at, so the slot runs only
    // on an opened or attached writer.
    if (w == nullptr)
        op.fail(kErrInternal, __LINE__);
    else if (w->ready == 0)
        op.fail(kErrFileOpen, __LINE__);
    else if (w->WriteImage != nullptr)
        w->WriteImage(writer, image);
    return op.finish(__LINE__);
}

EngineResult iFace_IWriter_FileClose(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_IWriter_FileClose", kFile);
    iFace_IWriter* w = WriterOf(writer);
    if (w == nullptr) {
        // A writer without a FileClose slot, such as the memory raw writer, keeps its ready flag
        // and can go on writing after this call.
        op.fail(kErrInternal, __LINE__);
    } else if (w->FileClose != nullptr) {
        w->FileClose(writer);
        // Cleared even when the slot fails, so further writes are refused until the writer is
        // opened again.
        w->ready = 0;
    }
    return op.finish(__LINE__);
}

}  // namespace irisweep
