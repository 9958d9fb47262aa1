/*
 * Serves lines of a raw pixel block in the caller's memory through the reader section of an engine
 * object. AttachMem comes first and keeps only the pointer, the size and a copy of the
 * description, so the block must stay alive while it is read. ReadImage checks the requested lines
 * against the description and the attached size, shapes the target image to them and imports the
 * pixels from their offset.
 */
#include "iFace_CMemRawReader.h"

#include <cstddef>

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CMemRawReader.cpp");

std::uint32_t Kind() {
    return kKindMemRawReader;
}

void DestroyReader(iFace_IObject* object) {
    delete_iFace_CMemRawReader(reinterpret_cast<iFace_CMemRawReader*>(object));
}

iFace_CMemRawReader* Self(iFace_IObject* object) {
    return reinterpret_cast<iFace_CMemRawReader*>(object);
}

const ObjectClass kClass{"iFace_CMemRawReader", 1, DestroyReader};

}  // namespace

iFace_CMemRawReader* new_iFace_CMemRawReader(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CMemRawReader", kFile);
    auto* r = NewEngineObject<iFace_CMemRawReader>(env, op, kClass, __LINE__);
    if (r != nullptr) {
        // Goes before the assignments below, so that setting up the section cannot overwrite this
        // class's own entries.
        InitReaderSection(&r->reader);
        r->reader.GetKind = Kind;
        r->reader.SeekHead = iFace_CMemRawReader_IReader_Impl_SeekHead;
        r->reader.ReadImage = iFace_CMemRawReader_IReader_Impl_ReadImage;
    }
    op.finish(__LINE__);
    return r;
}

void delete_iFace_CMemRawReader(iFace_CMemRawReader* reader) {
    FreeObjectBlock(reinterpret_cast<iFace_IObject*>(reader), "delete_iFace_CMemRawReader", kFile);
}

EngineResult iFace_CMemRawReader_AttachMem(iFace_CMemRawReader* reader, const std::uint8_t* data,
                                           std::uint32_t size, const ImageInfo* info) {
    EngineOp op(reader->object.errManager, "iFace_CMemRawReader_AttachMem", kFile);
    if (data == nullptr) {
        reader->reader.ready = 0;
        op.fail(ArgumentErrorId(2), __LINE__);
    } else {
        reader->data = data;
        reader->size = size;
        reader->reader.info = *info;
        reader->reader.ready = 1;
    }
    return op.finish(__LINE__);
}

// Has no header to parse, since AttachMem has already supplied the description.
EngineResult iFace_CMemRawReader_IReader_Impl_SeekHead(iFace_IObject* reader) {
    EngineOp op(reader->errManager, "iFace_CMemRawReader_IReader_Impl_SeekHead", kFile);
    return op.finish(__LINE__);
}

// Reports under SeekHead's name: the two share their report name.
EngineResult iFace_CMemRawReader_IReader_Impl_ReadImage(iFace_IObject* reader,
                                                        std::uint32_t firstLine,
                                                        std::uint32_t lineCount,
                                                        iFace_CImage* image) {
    EngineOp op(reader->errManager, "iFace_CMemRawReader_IReader_Impl_SeekHead", kFile);
    iFace_CMemRawReader* r = Self(reader);
    const ImageInfo& info = r->reader.info;
    // Held in 64 bits so that the end offset below does not wrap at 32: 70000 lines of 70000 bytes
    // are 4.9 billion bytes.
    const std::uint64_t lineBytes = CalcInfoLineBytes(&info);
    if (firstLine > info.height - 1)
        op.fail(ArgumentErrorId(2), __LINE__);
    else if (std::uint64_t{firstLine} + lineCount > info.height)
        op.fail(ArgumentErrorId(3), __LINE__);
    else if (r->data == nullptr)
        op.fail(kErrNoMemoryAttached, __LINE__);
    else if (lineBytes * (std::uint64_t{firstLine} + lineCount) > r->size)
        op.fail(kErrReadOutsideMemory, __LINE__);
    // A refused request returns before the target image is touched.
    if (op.failed()) return op.finish(__LINE__);
    ImageInfo lines = info;
    // Changed in a copy, because the reader's own description must keep the full height for later
    // range checks.
    lines.height = lineCount;
    iFace_CImage_SetImageInfo(image, &lines);
    if (!op.failed())
        iFace_CImage_ImportRaw(image, r->data + static_cast<std::size_t>(lineBytes * firstLine));
    return op.finish(__LINE__);
}

}  // namespace irisweep
