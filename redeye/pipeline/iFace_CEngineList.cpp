/*
 * Runs a picture from a reader through a chain of engines to a writer, one line at a time. Execute
 * opens both ends, passes the image description down the chain and then has StreamLines request
 * the output lines in order. The work is driven from the end: the last engine is asked for a line
 * and fetches its source lines through CallBack_MakeSrcCache, which asks the engine before it, and
 * so on back to the reader. Reader, writer and at least the wanted engines must be set before
 * Execute.
 */
#include "iFace_CEngineList.h"

#include "iFace_IEngine.h"
#include "iFace_IReader.h"
#include "iFace_IWriter.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_CEngineList.cpp");

void DestroyEngineList(iFace_IObject* object) {
    delete_iFace_CEngineList(reinterpret_cast<iFace_CEngineList*>(object));
}

// Calls the progress callback every 101 lines (the first time after line 101), with the share of
// the lines written in percent.
class ProgressSteps {
  public:
    explicit ProgressSteps(std::uint32_t height) : m_height(height) {}
    // Whether the callback is due after `written` lines.
    bool due() {
        // The counter goes from 0 to 100 over a hundred calls, and the next call reports and
        // restarts it.
        if (m_counter == 100) {
            m_counter = 0;
            return true;
        }
        ++m_counter;
        return false;
    }
    std::uint32_t value(std::uint32_t written) const {
        // Multiplied in 64 bits, because a 32-bit product would overflow beyond about 42.9 million
        // lines. After 101 of 1000 lines the result is 10.
        return static_cast<std::uint32_t>(std::uint64_t{written} * 100 / m_height);
    }

  private:
    std::uint32_t m_height;
    std::uint32_t m_counter = 0;
};

// Passes the description through every engine; each replaces it by its output description.
void DescribeStages(iFace_CEngineList* list, EngineOp& op, ImageInfo* info) {
    // The order of the engines in the list is the order of processing, so what remains in info at
    // the end describes the picture the writer receives.
    const std::uint32_t count = iFace_CPointerList_GetSize(list->engines);
    for (std::uint32_t i = 0; i < count && !op.failed(); ++i)
        setSrcImgInfo_iFace_IEngine(
            static_cast<iFace_IObject*>(iFace_CPointerList_GetElement(list->engines, i)), info);
}

// Makes, writes and reports every output line.
void StreamLines(iFace_CEngineList* list, EngineOp& op, const ImageInfo& info,
                 iFace_CImage* lineImage) {
    const std::uint32_t count = iFace_CPointerList_GetSize(list->engines);
    // Without engines the lines go from the reader straight to the writer.
    iFace_IObject* last =
        count == 0
            ? nullptr
            : static_cast<iFace_IObject*>(iFace_CPointerList_GetElement(list->engines, count - 1));
    ProgressSteps steps(info.height);
    for (std::uint32_t y = 0; y < info.height; ++y) {
        if (last == nullptr) {
            iFace_IReader_ReadImage(list->reader, y, 1, lineImage);
        } else {
            // The index names the engine that is asking, not the one to be asked; the callback
            // steps back from it. The context lives on the stack and is valid only during this
            // call.
            SourceLineContext context{list, count - 1};
            getLine_iFace_IEngine(last, CallBack_MakeSrcCache, &context, y, lineImage);
        }
        if (op.failed()) return;
        iFace_IWriter_WriteImage(list->writer, lineImage);
        if (op.failed()) return;
        // A nonzero answer from the callback stops the run with kErrStopped. The line just
        // reported has already been written.
        if (list->progress != nullptr && steps.due() &&
            list->progress(steps.value(y + 1), list->progressContext) != 0) {
            op.fail(kErrStopped, __LINE__);
            return;
        }
    }
    // The closing report's answer is ignored, as nothing is left to stop. When the height is a
    // multiple of 101, 100 is reported twice.
    if (list->progress != nullptr) list->progress(100, list->progressContext);
}

const ObjectClass kClass{"iFace_CEngineList", 0, DestroyEngineList};

}  // namespace

iFace_CEngineList* new_iFace_CEngineList(const EngineEnv* env) {
    EngineOp op(env->errManager, "new_iFace_CEngineList", kFile);
    auto* list = NewEngineObject<iFace_CEngineList>(env, op, kClass, __LINE__);
    if (list == nullptr) {
        op.finish(__LINE__);
        return nullptr;
    }
    const EngineEnv own = EnvOf(list->object);
    list->engines = new_iFace_CPointerList(&own);
    op.cleanup();
    if (op.failed()) {
        delete_iFace_CEngineList(list);
        list = nullptr;
    }
    op.leave(__LINE__);
    return list;
}

// Reader, writer and progress context are not released here; they remain the caller's.
void delete_iFace_CEngineList(iFace_CEngineList* list) {
    if (list == nullptr) return;
    EngineOp op(list->object.errManager, "delete_iFace_CEngineList", kFile);
    MemManager* mm = list->object.memManager;
    DeleteObject(reinterpret_cast<iFace_IObject*>(list->engines));
    mm->Free(mm, list);
    op.leave(__LINE__);
}

// Engines run in the order they are added.
EngineResult iFace_CEngineList_AddEngine(iFace_CEngineList* list, iFace_IObject* engine) {
    EngineOp op(list->object.errManager, "iFace_CEngineList_AddEngine", kFile);
    iFace_CPointerList_Add(list->engines, engine);
    return op.finish(__LINE__);
}

void iFace_CEngineList_SetReader(iFace_CEngineList* list, iFace_IObject* reader) {
    EngineOp op(list->object.errManager, "iFace_CEngineList_SetReader", kFile);
    list->reader = reader;
    op.finish(__LINE__);
}

void iFace_CEngineList_SetWriter(iFace_CEngineList* list, iFace_IObject* writer) {
    EngineOp op(list->object.errManager, "iFace_CEngineList_SetWriter", kFile);
    list->writer = writer;
    op.finish(__LINE__);
}

void iFace_CEngineList_SetProgress(iFace_CEngineList* list, ProgressFunc progress, void* context) {
    EngineOp op(list->object.errManager, "iFace_CEngineList_SetProgress", kFile);
    list->progress = progress;
    list->progressContext = context;
    op.finish(__LINE__);
}

EngineResult iFace_CEngineList_Execute(iFace_CEngineList* list) {
    EngineOp op(list->object.errManager, "iFace_CEngineList_Execute", kFile);
    const EngineEnv env = EnvOf(list->object);
    iFace_CImage* lineImage = nullptr;
    ImageInfo info{};
    if (list->reader == nullptr || list->writer == nullptr) {
        op.fail(kErrCallOrder, __LINE__);
    } else {
        // The reader is opened first, so an input that cannot be opened fails before the writer's
        // FileOpen, which for the BMP writer would truncate an existing file.
        iFace_IReader_FileOpen(list->reader);
        if (!op.failed()) iFace_IWriter_FileOpen(list->writer);
        if (!op.failed()) iFace_IReader_GetImageInfo(list->reader, &info);
        if (!op.failed()) DescribeStages(list, op, &info);
        if (!op.failed()) iFace_IWriter_SetImageInfo(list->writer, &info);
        if (!op.failed()) lineImage = new_iFace_CImage(&env);
        if (!op.failed()) {
            ImageInfo lineInfo = info;
            // One line of the output format is enough, since the same image is refilled for every
            // line.
            lineInfo.height = 1;
            iFace_CImage_SetImageInfo(lineImage, &lineInfo);
        }
        // An empty picture is an error only if a progress callback is set; otherwise the loop
        // simply writes no lines.
        if (!op.failed() && list->progress != nullptr && info.height == 0)
            op.fail(kErrImageSize, __LINE__);
        if (!op.failed()) StreamLines(list, op, info, lineImage);
    }
    // Success and failure both come through here, so the two FileClose calls can reach a reader or
    // writer whose open failed or was not tried, and must cope with that.
    op.cleanup();
    if (list->reader != nullptr) iFace_IReader_FileClose(list->reader);
    if (list->writer != nullptr) iFace_IWriter_FileClose(list->writer);
    DeleteObject(reinterpret_cast<iFace_IObject*>(lineImage));
    return op.leave(__LINE__);
}

// Supplies a source line to the engine named in the context. With three engines, a request from
// engine 2 goes to engine 1, whose own request goes to engine 0, whose request goes to the reader.
// The nesting is as deep as the chain is long.
EngineResult CallBack_MakeSrcCache(void* context, std::uint32_t line, iFace_CImage* image) {
    const auto* asking = static_cast<const SourceLineContext*>(context);
    iFace_CEngineList* list = asking->list;
    EngineOp op(list->object.errManager, "CallBack_MakeSrcCache", kFile);
    if (asking->engineIndex == 0) {
        iFace_IReader_ReadImage(list->reader, line, 1, image);
    } else {
        auto* engine = static_cast<iFace_IObject*>(
            iFace_CPointerList_GetElement(list->engines, asking->engineIndex - 1));
        if (engine == nullptr) {
            op.fail(kErrInternal, __LINE__);
        } else {
            // Each level gets its own context, so an engine may ask for several source lines
            // without disturbing the request above it.
            SourceLineContext before{list, asking->engineIndex - 1};
            getLine_iFace_IEngine(engine, CallBack_MakeSrcCache, &before, line, image);
        }
    }
    return op.finish(__LINE__);
}

}  // namespace irisweep
