/*
 * Owns an engine list together with the readers and writers that can feed and drain it, and runs
 * the list over an image. A run attaches a source and a destination, hands both to the list and
 * then executes it; MemToMem does all of this in one call for buffers in memory and detaches both
 * at the end. Steps signal failure through the shared error manager, so each method asks its
 * EngineOp whether the previous call failed before it goes on.
 */
#include "iFace_CImageProcessor.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CImageProcessor.cpp");

// Relies on the iFace_IObject being the first member of the processor.
void DestroyProcessor(iFace_IObject* object) {
    delete_iFace_CImageProcessor(reinterpret_cast<iFace_CImageProcessor*>(object));
}

// Taking void* lets one helper serve every part, but the compiler no longer checks the type:
// whatever is passed must begin with its iFace_IObject.
iFace_IObject* AsObject(void* object) {
    return static_cast<iFace_IObject*>(object);
}

// The list, then the readers and writers in their order; stops at the first failure.
void CreateParts(iFace_CImageProcessor* p, EngineOp& op) {
    const EngineEnv env = EnvOf(p->object);
    // The returned pointers are not tested here; op.failed() reports a failure inside a
    // constructor. A part added to this sequence also needs its line in
    // delete_iFace_CImageProcessor.
    p->engineList = new_iFace_CEngineList(&env);
    if (!op.failed()) p->bmpReader = new_iFace_CBMPReader(&env);
    if (!op.failed()) p->exifJpegReader = new_iFace_CExifJpegReader(&env);
    if (!op.failed()) p->bmpWriter = new_iFace_CBMPWriter(&env);
    if (!op.failed()) p->exifJpegWriter = new_iFace_CExifJpegWriter(&env);
    if (!op.failed()) p->memReader = new_iFace_CMemRawReader(&env);
    if (!op.failed()) p->memWriter = new_iFace_CMemRawWriter(&env);
}

const ObjectClass kClass{"iFace_CImageProcessor", 0, DestroyProcessor};

}  // namespace

iFace_CImageProcessor* new_iFace_CImageProcessor(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CImageProcessor", kFile);
    auto* p = NewEngineObject<iFace_CImageProcessor>(env, op, kClass, __LINE__);
    if (p == nullptr) {
        op.finish(__LINE__);
        return nullptr;
    }
    CreateParts(p, op);
    op.cleanup();
    // A processor is handed out complete or not at all. If, say, the third part fails, the two
    // before it are released through the ordinary delete function, and the caller gets null.
    if (op.failed()) {
        delete_iFace_CImageProcessor(p);
        p = nullptr;
    }
    op.leave(__LINE__);
    return p;
}

void delete_iFace_CImageProcessor(iFace_CImageProcessor* processor) {
    if (processor == nullptr) return;
    EngineOp op(processor->object.errManager, "delete_iFace_CImageProcessor", kFile);
    MemManager* mm = processor->object.memManager;
    // The list goes first, while the reader and writer it may still refer to exist. The
    // processor's own memory goes last, since it holds the pointers to the parts.
    DeleteObject(AsObject(processor->engineList));
    DeleteObject(AsObject(processor->bmpReader));
    DeleteObject(AsObject(processor->exifJpegReader));
    DeleteObject(AsObject(processor->bmpWriter));
    DeleteObject(AsObject(processor->exifJpegWriter));
    DeleteObject(AsObject(processor->memReader));
    DeleteObject(AsObject(processor->memWriter));
    mm->Free(mm, processor);
    op.leave(__LINE__);
}

iFace_CEngineList* iFace_CImageProcessor_GetEngineList(iFace_CImageProcessor* processor) {
    EngineOp op(processor->object.errManager, "iFace_CImageProcessor_GetEngineList", kFile);
    op.finish(__LINE__);
    return processor->engineList;
}

// Answers the same list as GetEngineList. Selecting, clearing and executing all go through this
// method, so it is the one place that decides which list they work on.
iFace_CEngineList* iFace_CImageProcessor_GetCurrentEngineList(iFace_CImageProcessor* processor) {
    EngineOp op(processor->object.errManager, "iFace_CImageProcessor_GetCurrentEngineList", kFile);
    op.finish(__LINE__);
    return processor->engineList;
}

EngineResult iFace_CImageProcessor_SelectMemReader(iFace_CImageProcessor* processor,
                                                   const std::uint8_t* pixels,
                                                   const ImageInfo* info) {
    EngineOp op(processor->object.errManager, "iFace_CImageProcessor_SelectMemReader", kFile);
    // A size past 32 bits is attached as the most the reader can name: it reads no further.
    const std::uint64_t size = CalcDataSize(info);
    // info has to be non-null, since CalcDataSize has already read it. An 8-bit image of 640 x 480
    // with three channels is attached with 640 * 3 * 480 = 921600 bytes at alignment 1.
    iFace_CMemRawReader_AttachMem(processor->memReader, pixels,
                                  size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(size),
                                  info);
    // The list receives the reader only after the attach succeeded, so a failed attach leaves the
    // list's reader setting as it was.
    if (!op.failed())
        iFace_CEngineList_SetReader(iFace_CImageProcessor_GetCurrentEngineList(processor),
                                    AsObject(processor->memReader));
    return op.finish(__LINE__);
}

EngineResult iFace_CImageProcessor_SelectMemWriter(iFace_CImageProcessor* processor,
                                                   std::uint8_t* buffer, std::uint32_t capacity,
                                                   std::uint32_t outDepth) {
    EngineOp op(processor->object.errManager, "iFace_CImageProcessor_SelectMemWriter", kFile);
    // An outDepth of 0 is passed on unchanged. As with the reader, the list is touched only if the
    // attach succeeds.
    iFace_CMemRawWriter_AttachMem(processor->memWriter, buffer, capacity, outDepth);
    if (!op.failed())
        iFace_CEngineList_SetWriter(iFace_CImageProcessor_GetCurrentEngineList(processor),
                                    AsObject(processor->memWriter));
    return op.finish(__LINE__);
}

void iFace_CImageProcessor_ClearReaderWriterSetting(iFace_CImageProcessor* processor) {
    EngineOp op(processor->object.errManager, "iFace_CImageProcessor_ClearReaderWriterSetting",
                kFile);
    // Only the list's references are dropped. The memory reader and writer stay with the processor
    // and can be selected again for the next run.
    iFace_CEngineList* list = iFace_CImageProcessor_GetCurrentEngineList(processor);
    iFace_CEngineList_SetReader(list, nullptr);
    iFace_CEngineList_SetWriter(list, nullptr);
    op.finish(__LINE__);
}

EngineResult iFace_CImageProcessor_Execute(iFace_CImageProcessor* processor) {
    EngineOp op(processor->object.errManager, "iFace_CImageProcessor_Execute", kFile);
    iFace_CEngineList* list = iFace_CImageProcessor_GetCurrentEngineList(processor);
    // Progress settings are handed over at each run, so a callback changed on the processor takes
    // effect at the next Execute.
    iFace_CEngineList_SetProgress(list, processor->progress, processor->progressContext);
    if (!op.failed()) iFace_CEngineList_Execute(list);
    return op.finish(__LINE__);
}

EngineResult iFace_CImageProcessor_MemToMem(iFace_CImageProcessor* processor,
                                            const std::uint8_t* pixels, const ImageInfo* info,
                                            std::uint8_t* buffer, std::uint32_t capacity,
                                            std::uint32_t outDepth) {
    EngineOp op(processor->object.errManager, "iFace_CImageProcessor_MemToMem", kFile);
    // Argument numbers count the processor as 1, so pixels is 2, info 3 and buffer 4. Only the
    // first null one is reported, and nothing has been attached by then.
    if (pixels == nullptr)
        op.fail(ArgumentErrorId(2), __LINE__);
    else if (info == nullptr)
        op.fail(ArgumentErrorId(3), __LINE__);
    else if (buffer == nullptr)
        op.fail(ArgumentErrorId(4), __LINE__);
    // Each step depends on the one before: without a reader and writer in place, the list must not
    // run.
    if (!op.failed()) iFace_CImageProcessor_SelectMemReader(processor, pixels, info);
    if (!op.failed()) iFace_CImageProcessor_SelectMemWriter(processor, buffer, capacity, outDepth);
    if (!op.failed()) iFace_CImageProcessor_Execute(processor);
    // Cleared on every path: the list never keeps the caller's buffers.
    op.cleanup();
    // Runs even when an argument was refused, so reader or writer settings made before the call do
    // not survive it.
    iFace_CImageProcessor_ClearReaderWriterSetting(processor);
    return op.leave(__LINE__);
}

}  // namespace irisweep
