/*
 * Implements the objects that the pipeline tests put in place of real ones, and their file
 * helpers. Each object is a struct that begins with its iFace_IObject, so the callbacks get that
 * pointer and cast it back to the whole struct. The factories allocate the block, set up the
 * interface section and then enter their own callbacks in it. The recording reader and writer
 * append to a CallRecord owned by the test; given the same record, they show the order of calls
 * across both. The cropping engine fetches source lines through its line cache.
 */
#include "pipeline_test_support.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "iFace_CEngineList.h"

namespace irisweep::testing {

namespace {

constexpr const char* kFile = "pipeline_test_support.cpp";

// Every object made here reports this helper's line as the place of its allocation, whichever
// factory asked. The factories test the result for null.
template <class T>
T* NewObject(const EngineEnv* env, EngineOp& op, const char* className,
             void (*destroy)(iFace_IObject*)) {
    return NewEngineObject<T>(env, op, ObjectClass{className, 1, destroy}, __LINE__);
}

// The manager is taken from the object's own header, so this has to be the last use of the object.
void FreeObject(iFace_IObject* object) {
    object->memManager->Free(object->memManager, object);
}

// Open and Close serve both kinds of object, and `record` lies at a different place in each
// struct, so the kind has to be found first. Whatever does not answer as a reader is taken for a
// writer.
CallRecord* RecordOf(iFace_IObject* object) {
    if (QueryInterface(object, kTypeId_iFace_IReader) != nullptr)
        return reinterpret_cast<RecordingReader*>(object)->record;
    return reinterpret_cast<RecordingWriter*>(object)->record;
}

EngineResult Open(iFace_IObject* object) {
    RecordOf(object)->calls.push_back("open");
    return nullptr;
}

EngineResult Close(iFace_IObject* object) {
    RecordOf(object)->calls.push_back("close");
    return nullptr;
}

EngineResult ReadLines(iFace_IObject* object, std::uint32_t first, std::uint32_t count,
                       iFace_CImage* image) {
    auto* self = reinterpret_cast<RecordingReader*>(object);
    EngineOp op(object->errManager, "RecordingReader_ReadImage", kFile);
    // Recorded before the failure test, so a read that fails is in the list of calls too.
    self->record->calls.push_back("read " + std::to_string(first));
    if (first == self->failAtLine) {
        op.fail(kErrFileRead, __LINE__);
        return op.finish(__LINE__);
    }
    ImageInfo lines = self->reader.info;
    lines.height = count;
    // The result is left aside; a failure is picked up from op.failed() below, before the samples
    // are touched.
    iFace_CImage_SetImageInfo(image, &lines);
    if (!op.failed()) {
        std::int32_t* s = iFace_CImage_GetFirst(image);
        for (std::uint32_t y = 0; y < count; ++y)
            for (std::uint32_t i = 0; i < image->samplesPerLine; ++i)
                *s++ = static_cast<std::int32_t>(((first + y) * 16 + i) & 0xFF);
    }
    return op.finish(__LINE__);
}

EngineResult Check(iFace_IObject* object, const ImageInfo*) {
    RecordOf(object)->calls.push_back("check");
    return nullptr;
}

EngineResult Seek(iFace_IObject* object) {
    RecordOf(object)->calls.push_back("seek");
    return nullptr;
}

EngineResult Write(iFace_IObject* object, iFace_CImage* image) {
    CallRecord* record = RecordOf(object);
    record->calls.push_back("write");
    const std::int32_t* s = image->samples;
    // The samples are copied, because the image may be filled again for the next line. The width
    // is made a size_t first so that the product is not cut to 32 bits.
    record->written.emplace_back(s, s + std::size_t{image->samplesPerLine} * image->info.height);
    return nullptr;
}

EngineResult CropOutInfo(iFace_IObject* object, const ImageInfo* src, ImageInfo* out) {
    // Everything but the size, such as depth and channels, is passed on from the source.
    auto* self = reinterpret_cast<CropEngine*>(object);
    *out = *src;
    out->width = self->width;
    out->height = self->height;
    return nullptr;
}

std::uint32_t CropCacheSize(iFace_IObject* object) {
    return reinterpret_cast<CropEngine*>(object)->cacheLines;
}

EngineResult CropInfoChanged(iFace_IObject* object) {
    ++reinterpret_cast<CropEngine*>(object)->infoChanges;
    return nullptr;
}

EngineResult CropLine(iFace_IObject* object, SourceLineFunc source, void* context,
                      std::uint32_t line, iFace_CImage* image) {
    auto* self = reinterpret_cast<CropEngine*>(object);
    EngineOp op(object->errManager, "CropEngine_MakeLine", kFile);
    if (line == self->failAtLine) {
        op.fail(kErrInternal, __LINE__);
        return op.finish(__LINE__);
    }
    iFace_CLineCache* cache = self->engine.srcCache;
    const std::uint32_t srcLine = self->y + line;
    iFace_CImage* src = iFace_CLineCache_GetLine(cache, srcLine);
    if (src == nullptr) {
        // The slot is reserved before the source is asked, so the callback writes straight into
        // the cached image and a later lookup finds it there.
        src = iFace_CLineCache_ReserveLine(cache, srcLine);
        ++self->sourceRequests;
        source(context, srcLine, src);
        // The callback's own result is not used; its failure shows through the operation, and no
        // samples are copied then.
        if (op.failed()) return op.finish(__LINE__);
    }
    // A copy, so that setting the height to 1 leaves the engine's own description as it is.
    ImageInfo out = self->engine.outInfo;
    out.height = 1;
    iFace_CImage_SetImageInfo(image, &out);
    if (op.failed()) return op.finish(__LINE__);
    const std::uint32_t channels = out.channels;
    // Samples of one pixel lie side by side, so a single run of width * channels from pixel x
    // covers the window's line: 4 pixels of 3 channels are 12 samples.
    const std::int32_t* from = iFace_CImage_GetPixel(src, self->x, 0);
    std::int32_t* to = iFace_CImage_GetFirst(image);
    for (std::uint32_t i = 0; i < self->width * channels; ++i) to[i] = from[i];
    return op.finish(__LINE__);
}

void DestroyReader(iFace_IObject* object) {
    FreeObject(object);
}
void DestroyWriter(iFace_IObject* object) {
    FreeObject(object);
}
void DestroyCrop(iFace_IObject* object) {
    // The engine section lies inside the block, so what it holds has to be released before the
    // block is freed.
    term_iFace_IEngine(&reinterpret_cast<CropEngine*>(object)->engine);
    FreeObject(object);
}

}  // namespace

RecordingReader* NewRecordingReader(const EngineEnv* env, const ImageInfo& info,
                                    CallRecord* record) {
    EngineOp op(env->errManager, "new_RecordingReader", kFile);
    auto* self = NewObject<RecordingReader>(env, op, "RecordingReader", DestroyReader);
    op.finish(__LINE__);
    if (self == nullptr) return nullptr;
    // Comes before the assignments below, which replace entries of the section it sets up.
    InitReaderSection(&self->reader);
    self->reader.info = info;
    self->reader.ReadImage = ReadLines;
    self->reader.FileOpen = Open;
    self->reader.FileClose = Close;
    self->record = record;
    self->failAtLine = UINT32_MAX;
    return self;
}

RecordingWriter* NewRecordingWriter(const EngineEnv* env, CallRecord* record) {
    EngineOp op(env->errManager, "new_RecordingWriter", kFile);
    auto* self = NewObject<RecordingWriter>(env, op, "RecordingWriter", DestroyWriter);
    op.finish(__LINE__);
    if (self == nullptr) return nullptr;
    InitWriterSection(&self->writer);
    self->writer.CheckImageInfo = Check;
    self->writer.SeekHead = Seek;
    self->writer.WriteImage = Write;
    self->writer.FileOpen = Open;
    self->writer.FileClose = Close;
    self->record = record;
    return self;
}

CropEngine* NewCropEngine(const EngineEnv* env, std::uint32_t x, std::uint32_t y,
                          std::uint32_t width, std::uint32_t height) {
    EngineOp op(env->errManager, "new_CropEngine", kFile);
    auto* self = NewObject<CropEngine>(env, op, "CropEngine", DestroyCrop);
    // init can fail after the object was allocated, so the branch below has two cases: no object
    // at all, or one whose engine section is only partly set up and goes through DestroyCrop like
    // a finished one.
    if (self != nullptr) init_iFace_IEngine(&self->engine, env);
    if (op.failed()) {
        op.cleanup();
        if (self != nullptr) DestroyCrop(&self->object);
        op.leave(__LINE__);
        return nullptr;
    }
    op.leave(__LINE__);
    self->engine.CalcOutImgInfo = CropOutInfo;
    self->engine.CalcSrcCacheSize = CropCacheSize;
    self->engine.OnInfoChanged = CropInfoChanged;
    self->engine.MakeLine = CropLine;
    self->x = x;
    self->y = y;
    self->width = width;
    self->height = height;
    // Each output line needs exactly one source line, so one cached line is enough. The two
    // counters get no value here; counting from 0 relies on the new block being zero-filled.
    self->cacheLines = 1;
    self->failAtLine = UINT32_MAX;
    return self;
}

ScratchFolder::ScratchFolder() {
    // The process id separates test programs that run at the same time, and the counter separates
    // the folders within one program.
    static std::atomic<int> counter{0};
    const std::filesystem::path base =
        std::getenv("QEL_BUILD_DIR") != nullptr
            ? std::filesystem::path(std::getenv("QEL_BUILD_DIR")) / "test-scratch"
            : std::filesystem::temp_directory_path();
    const std::filesystem::path path =
        base / ("irisweep-files-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Also creates missing parent folders, such as test-scratch on its first use.
    std::filesystem::create_directories(path);
    m_path = path.string();
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // The overload with an error code does not throw for file errors; an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(m_path, ignored);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::uint32_t RunList(const EngineEnv* env, iFace_IObject* reader, iFace_IObject* writer) {
    iFace_CEngineList* list = new_iFace_CEngineList(env);
    iFace_CEngineList_SetReader(list, reader);
    iFace_CEngineList_SetWriter(list, writer);
    const EngineResult result = iFace_CEngineList_Execute(list);
    // The id is taken before the list is deleted, so the answer does not depend on how long the
    // result record lives.
    const std::uint32_t id = result != nullptr ? result->id : 0;
    delete_iFace_CEngineList(list);
    return id;
}

}  // namespace irisweep::testing
