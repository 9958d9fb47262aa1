/*
 * Exercises the object model and the free wrapper functions that stand between a caller and the
 * reader, writer and engine sections of an object. Objects are made from the env of a PipelineEnv,
 * handed to the wrappers through Obj(), and deleted by hand before that env goes out of scope. A
 * wrapper answers null for success; after a failure the test reads the error's id from the same
 * PipelineEnv. The order of calls within a test matters, because ready flags, positions and infos
 * carry over from one step to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iFace_CMemRawReader.h"
#include "iFace_CMemRawWriter.h"
#include "iFace_IEngine.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::CallRecord;
using testing::Info;
using testing::Obj;
using testing::PipelineEnv;

TEST(ObjectModel, QueryInterfaceFindsSectionsByIdentity) {
    PipelineEnv p;
    iFace_CImage* image = new_iFace_CImage(&p.env);
    iFace_CMemRawReader* reader = new_iFace_CMemRawReader(&p.env);
    EXPECT_EQ(QueryInterface(Obj(image), kTypeId_iFace_IObject), image);
    EXPECT_EQ(QueryInterface(Obj(image), kTypeId_iFace_IReader), nullptr);
    // The lookup yields the address of the section embedded in the object, not of the object
    // itself, so the result can be used directly as a reader.
    EXPECT_EQ(QueryInterface(Obj(reader), kTypeId_iFace_IReader), &reader->reader);
    EXPECT_EQ(QueryInterface(Obj(reader), kTypeId_iFace_IWriter), nullptr);
    // The same text at another address is another identity.
    static const char lookalike[] = "iFace_IReader";
    EXPECT_EQ(QueryInterface(Obj(reader), lookalike), nullptr);
    EXPECT_EQ(QueryInterface(nullptr, kTypeId_iFace_IObject), nullptr);
    // A lookup that misses, or is given a null object, is an ordinary answer: it leaves no error
    // behind.
    EXPECT_EQ(p.errorId(), 0u);
    EXPECT_STREQ(reader->object.className, "iFace_CMemRawReader");
    EXPECT_EQ(reader->reader.GetKind(), 1101u);
    DeleteObject(Obj(image));
    DeleteObject(Obj(reader));
    DeleteObject(nullptr);
}

TEST(ReaderWrappers, RefusalsAndReadiness) {
    PipelineEnv p;
    iFace_CImage* notReader = new_iFace_CImage(&p.env);
    iFace_CMemRawReader* reader = new_iFace_CMemRawReader(&p.env);
    iFace_CImage* line = new_iFace_CImage(&p.env);
    ImageInfo info{};
    EXPECT_NE(iFace_IReader_GetImageInfo(Obj(reader), nullptr), nullptr);
    // Arguments are counted from 1 with the object first, so the null info is argument 2.
    EXPECT_EQ(p.errorId(), ArgumentErrorId(2));
    EXPECT_NE(iFace_IReader_GetImageInfo(Obj(notReader), &info), nullptr);
    EXPECT_EQ(p.errorId(), kErrInternal);
    EXPECT_NE(iFace_IReader_GetImageInfo(Obj(reader), &info), nullptr);
    EXPECT_EQ(p.errorId(), kErrCallOrder) << "never attached, and no FileOpen to try";
    // The same unready reader reports a different error here: ReadImage gives kErrFileOpen where
    // GetImageInfo gave kErrCallOrder.
    EXPECT_NE(iFace_IReader_ReadImage(Obj(reader), 0, 1, line), nullptr);
    EXPECT_EQ(p.errorId(), kErrFileOpen);
    EXPECT_NE(iFace_IReader_FileOpen(Obj(notReader)), nullptr);
    EXPECT_EQ(p.errorId(), kErrInternal);

    const std::uint8_t pixels[4] = {1, 2, 3, 4};
    const ImageInfo two = Info(8, 2, 2, 1);
    ASSERT_EQ(iFace_CMemRawReader_AttachMem(reader, pixels, 4, &two), nullptr);
    ASSERT_EQ(iFace_IReader_GetImageInfo(Obj(reader), &info), nullptr);
    EXPECT_EQ(info.height, 2u);
    ASSERT_EQ(iFace_IReader_FileClose(Obj(reader)), nullptr);
    EXPECT_EQ(reader->reader.ready, 1u) << "no FileClose slot: still ready";
    ASSERT_EQ(iFace_IReader_ReadImage(Obj(reader), 1, 1, line), nullptr);
    EXPECT_EQ(line->samples[0], 3);
    for (void* o :
         {static_cast<void*>(notReader), static_cast<void*>(reader), static_cast<void*>(line)})
        DeleteObject(Obj(o));
}

TEST(WriterWrappers, SetImageInfoChecksThenSeeksAndReadinessGuardsWrites) {
    PipelineEnv p;
    CallRecord record;
    testing::RecordingWriter* writer = testing::NewRecordingWriter(&p.env, &record);
    iFace_CMemRawWriter* mem = new_iFace_CMemRawWriter(&p.env);
    iFace_CImage* line = new_iFace_CImage(&p.env);
    const ImageInfo info = Info(8, 2, 1, 1);

    ASSERT_EQ(iFace_IWriter_SetImageInfo(Obj(writer), &info), nullptr);
    // SetImageInfo found the writer unready and opened it through its slot before checking and
    // seeking; the order keeps a refused info from moving the position.
    EXPECT_EQ(record.calls, (std::vector<std::string>{"open", "check", "seek"}));
    EXPECT_EQ(writer->writer.ready, 0u) << "only the FileOpen wrapper sets ready";
    ASSERT_EQ(iFace_IWriter_FileOpen(Obj(writer)), nullptr);
    EXPECT_EQ(writer->writer.ready, 1u);
    ASSERT_EQ(iFace_IWriter_FileClose(Obj(writer)), nullptr);
    EXPECT_EQ(writer->writer.ready, 0u);
    EXPECT_NE(iFace_IWriter_SetImageInfo(Obj(writer), nullptr), nullptr);
    EXPECT_EQ(p.errorId(), ArgumentErrorId(2));
    EXPECT_NE(iFace_IWriter_SeekHead(Obj(line)), nullptr);
    EXPECT_EQ(p.errorId(), kErrInternal);

    // A failing CheckImageInfo: no SeekHead.
    std::uint8_t buffer[4] = {};
    ASSERT_EQ(iFace_CMemRawWriter_AttachMem(mem, buffer, 4, 0), nullptr);
    // A nonzero position serves as a marker: still being 3 after the refusal shows that no seek
    // took place.
    mem->writePosition = 3;
    const ImageInfo deep = Info(17, 2, 1, 1);
    EXPECT_NE(iFace_IWriter_SetImageInfo(Obj(mem), &deep), nullptr);
    EXPECT_EQ(p.errorId(), kErrImageDepth);
    EXPECT_EQ(mem->writePosition, 3u);
    // Attaching a null buffer succeeds but leaves the writer unready, which the write then
    // reports.
    ASSERT_EQ(iFace_CMemRawWriter_AttachMem(mem, nullptr, 4, 0), nullptr);
    EXPECT_NE(iFace_IWriter_WriteImage(Obj(mem), line), nullptr);
    EXPECT_EQ(p.errorId(), kErrFileOpen);
    for (void* o : {static_cast<void*>(writer), static_cast<void*>(mem), static_cast<void*>(line)})
        DeleteObject(Obj(o));
}

TEST(EngineWrappers, SetSrcImgInfoDerivesTheOutputAndSizesTheCache) {
    PipelineEnv p;
    testing::CropEngine* crop = testing::NewCropEngine(&p.env, 1, 1, 2, 3);
    crop->cacheLines = 2;
    ImageInfo info = Info(8, 5, 6, 3);
    // The info goes in as the 5 by 6 source and comes back as the 2 by 3 output; the engine keeps
    // both.
    ASSERT_EQ(setSrcImgInfo_iFace_IEngine(Obj(crop), &info), nullptr);
    EXPECT_EQ(info.width, 2u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(crop->engine.srcInfo.width, 5u);
    EXPECT_EQ(crop->engine.outInfo.height, 3u);
    EXPECT_EQ(crop->engine.srcCache->slotCount, 2u);
    // The cache describes the whole source, 6 lines high, although it has slots for only 2 of
    // them.
    EXPECT_EQ(crop->engine.srcCache->info.height, 6u);
    EXPECT_EQ(crop->infoChanges, 1u);

    // Without CalcOutImgInfo the output is the source, and the caller's info stays.
    crop->engine.CalcOutImgInfo = nullptr;
    crop->engine.OnInfoChanged = nullptr;
    // The first call overwrote info with the output size, so the source has to be described again.
    info = Info(8, 5, 6, 3);
    ASSERT_EQ(setSrcImgInfo_iFace_IEngine(Obj(crop), &info), nullptr);
    EXPECT_EQ(info.width, 5u);
    EXPECT_EQ(crop->engine.outInfo.width, 5u);

    iFace_CImage* notEngine = new_iFace_CImage(&p.env);
    EXPECT_NE(setSrcImgInfo_iFace_IEngine(Obj(notEngine), &info), nullptr);
    EXPECT_EQ(p.errorId(), kErrInternal);
    // The missing engine section is what gets reported, although two pointer arguments are null as
    // well.
    EXPECT_NE(getLine_iFace_IEngine(Obj(notEngine), nullptr, nullptr, 0, notEngine), nullptr);
    EXPECT_EQ(p.errorId(), kErrInternal);
    DeleteObject(Obj(notEngine));
    DeleteObject(Obj(crop));
}

}  // namespace
}  // namespace irisweep
