/*
 * Implements the writer slots that turn line images into raw bytes in an attached buffer. The
 * constructor installs the slots, an attach supplies the buffer and sets ready, and the generic
 * wrappers of the writer interface then reach the slots through the object's section. One position
 * is shared by all of them: attach and SeekHead reset it, and each successful write advances it.
 */
#include "iFace_CMemRawWriter.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CMemRawWriter.cpp");

std::uint32_t Kind() {
    return kKindMemRawWriter;
}

void DestroyWriter(iFace_IObject* object) {
    delete_iFace_CMemRawWriter(reinterpret_cast<iFace_CMemRawWriter*>(object));
}

// The cast is valid because the object header is the first member of the writer, so both have the
// same address.
iFace_CMemRawWriter* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CMemRawWriter*>(object);
}

// The 1 is the section count: QueryInterface walks that many sections after the header and so
// finds the writer section.
const ObjectClass kClass{"iFace_CMemRawWriter", 1, DestroyWriter};

}  // namespace

iFace_CMemRawWriter* new_iFace_CMemRawWriter(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CMemRawWriter", kFile);
    auto* w = NewEngineObject<iFace_CMemRawWriter>(env, op, kClass, __LINE__);
    if (w != nullptr) {
        // Must come before the slot assignments, since it resets the whole section. FileOpen and
        // FileClose stay empty, so the wrappers neither open this writer nor clear its ready flag.
        InitWriterSection(&w->writer);
        w->writer.GetKind = Kind;
        w->writer.CheckImageInfo = iFace_CMemRawWriter_IWriter_Impl_CheckImageInfo;
        w->writer.SeekHead = iFace_CMemRawWriter_IWriter_Impl_SeekHead;
        w->writer.WriteImage = iFace_CMemRawWriter_IWriter_Impl_WriteImage;
    }
    op.finish(__LINE__);
    return w;
}

void delete_iFace_CMemRawWriter(iFace_CMemRawWriter* writer) {
    FreeObjectBlock(reinterpret_cast<iFace_IObject*>(writer), "delete_iFace_CMemRawWriter", kFile);
}

EngineResult iFace_CMemRawWriter_AttachMem(iFace_CMemRawWriter* writer, std::uint8_t* data,
                                           std::uint32_t capacity, std::uint32_t outDepth) {
    EngineOp op(writer->object.errManager, "iFace_CMemRawWriter_AttachMem", kFile);
    if (data == nullptr) {
        // With ready at 0, iFace_IWriter_WriteImage refuses further images with 11.
        writer->writer.ready = 0;
    } else {
        writer->data = data;
        writer->capacity = capacity;
        writer->outDepth = outDepth;
        writer->writePosition = 0;
        writer->writer.ready = 1;
    }
    return op.finish(__LINE__);
}

EngineResult iFace_CMemRawWriter_IWriter_Impl_CheckImageInfo(iFace_IObject* writer,
                                                             const ImageInfo* info) {
    EngineOp op(writer->errManager, "iFace_CMemRawWriter_IWriter_Impl_CheckImageInfo", kFile);
    // Depth 16 passes and 17 fails with 21. The depth tested is that of the described image, not
    // outDepth.
    if (info->depth > 16) op.fail(kErrImageDepth, __LINE__);
    return op.finish(__LINE__);
}

EngineResult iFace_CMemRawWriter_IWriter_Impl_SeekHead(iFace_IObject* writer) {
    EngineOp op(writer->errManager, "iFace_CMemRawWriter_IWriter_Impl_SeekHead", kFile);
    // iFace_IWriter_SetImageInfo ends with this call, so each accepted description makes the next
    // image start at the buffer's first byte again.
    Self(writer)->writePosition = 0;
    return op.finish(__LINE__);
}

EngineResult iFace_CMemRawWriter_IWriter_Impl_WriteImage(iFace_IObject* writer,
                                                         iFace_CImage* image) {
    EngineOp op(writer->errManager, "iFace_CMemRawWriter_IWriter_Impl_WriteImage", kFile);
    iFace_CMemRawWriter* w = Self(writer);
    if (w->data == nullptr) {
        op.fail(kErrNoMemoryAttached, __LINE__);
        return op.finish(__LINE__);
    }
    std::uint32_t written = 0;
    // The export gets the first free byte and the space left. With a capacity of 1000 and 300
    // bytes written, it starts at offset 300 with 700 bytes available. The subtraction is unsigned
    // and relies on the position not exceeding the capacity.
    iFace_CImage_ExportRaw(image, w->data + w->writePosition, w->capacity - w->writePosition,
                           w->outDepth, &written);
    // After a failed export the position stays, so the next image goes to the same place.
    if (!op.failed()) w->writePosition += written;
    return op.finish(__LINE__);
}

}  // namespace irisweep
