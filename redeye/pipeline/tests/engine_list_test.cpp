/*
 * Runs an engine list from a recording reader to a recording writer and compares the logged calls,
 * the written lines and the error id with what is expected. A test picks its picture with use(),
 * may append crop engines, a failing line or a progress callback, and then executes the list.
 * Lines are pulled through the engines, so the read log shows which source lines the output
 * needed. Failures come back as a non-null result, with the id held by the environment. The last
 * test covers the pointer list by itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "iFace_CEngineList.h"
#include "pipeline_test_support.h"

namespace irisweep {
namespace {

using testing::CallRecord;
using testing::Info;
using testing::Obj;
using testing::PipelineEnv;

// A list over a recording reader of the given picture and a recording writer.
class EngineListTest : public ::testing::Test {
  protected:
    void SetUp() override { use(Info(8, 4, 3, 1)); }
    // The fixture owns the engines, reader and writer it hands to the list, so it deletes them
    // itself, and the list last.
    void TearDown() override {
        for (void* o : owned) DeleteObject(Obj(o));
        DeleteObject(Obj(reader));
        DeleteObject(Obj(writer));
        DeleteObject(Obj(list));
    }
    // Replaces the default pair from SetUp. The logs are emptied after the old objects are deleted
    // and before the new ones are given their addresses, so a run starts with empty logs. A
    // failure line set on the old reader is lost here, while a progress callback set on the list
    // stays in force.
    void use(const ImageInfo& info) {
        DeleteObject(Obj(reader));
        DeleteObject(Obj(writer));
        reads = {};
        writes = {};
        reader = testing::NewRecordingReader(&p.env, info, &reads);
        writer = testing::NewRecordingWriter(&p.env, &writes);
        reader->reader.ready = 0;
        iFace_CEngineList_SetReader(list, Obj(reader));
        iFace_CEngineList_SetWriter(list, Obj(writer));
    }
    // Engines run in the order of these calls. The check is an EXPECT because an ASSERT returns
    // without a value and cannot stand in a function that returns a pointer.
    testing::CropEngine* crop(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        testing::CropEngine* engine = testing::NewCropEngine(&p.env, x, y, w, h);
        owned.push_back(engine);
        EXPECT_EQ(iFace_CEngineList_AddEngine(list, Obj(engine)), nullptr);
        return engine;
    }
    std::vector<std::string> readCalls() const {
        std::vector<std::string> out;
        // rfind with position 0 matches only at the start of the text, so this is a prefix test
        // that drops "open" and "close".
        for (const auto& c : reads.calls)
            if (c.rfind("read", 0) == 0) out.push_back(c);
        return out;
    }

    PipelineEnv p;
    iFace_CEngineList* list = new_iFace_CEngineList(&p.env);
    CallRecord reads, writes;
    testing::RecordingReader* reader = nullptr;
    testing::RecordingWriter* writer = nullptr;
    std::vector<void*> owned;
};

TEST_F(EngineListTest, WithoutEnginesEveryLineIsReadThenWrittenInOrder) {
    ASSERT_EQ(iFace_CEngineList_Execute(list), nullptr);
    EXPECT_EQ(reads.calls,
              (std::vector<std::string>{"open", "read 0", "read 1", "read 2", "close"}));
    // The writer is checked and positioned once, after it is opened and before the first line, not
    // once per line.
    EXPECT_EQ(writes.calls, (std::vector<std::string>{"open", "check", "seek", "write", "write",
                                                      "write", "close"}));
    ASSERT_EQ(writes.written.size(), 3u);
    EXPECT_EQ(writes.written[2], (std::vector<std::int32_t>{32, 33, 34, 35}));
}

TEST_F(EngineListTest, WithoutReaderOrWriterExecuteIsACallOrderError) {
    iFace_CEngineList_SetWriter(list, nullptr);
    EXPECT_NE(iFace_CEngineList_Execute(list), nullptr);
    EXPECT_EQ(p.errorId(), kErrCallOrder);
    // There is no "open" in the log: the missing writer is noticed before the reader is opened,
    // yet the reader is still closed.
    EXPECT_EQ(reads.calls, (std::vector<std::string>{"close"})) << "the reader set is closed";
}

TEST_F(EngineListTest, AnEngineWithOneCachedLineReadsEverySourceLineOnce) {
    use(Info(8, 4, 6, 1));
    testing::CropEngine* engine = crop(1, 0, 2, 6);
    ASSERT_EQ(iFace_CEngineList_Execute(list), nullptr);
    EXPECT_EQ(readCalls(), (std::vector<std::string>{"read 0", "read 1", "read 2", "read 3",
                                                     "read 4", "read 5"}));
    EXPECT_EQ(engine->sourceRequests, 6u);
    ASSERT_EQ(writes.written.size(), 6u);
    EXPECT_EQ(writes.written[5], (std::vector<std::int32_t>{81, 82}));
}

TEST_F(EngineListTest, TwoEnginesRunInOrderEachOnTheOutputOfTheOneBefore) {
    use(Info(8, 8, 8, 1));
    crop(2, 2, 5, 5);
    testing::CropEngine* second = crop(1, 1, 2, 2);
    ASSERT_EQ(iFace_CEngineList_Execute(list), nullptr);
    // The second engine is told the size the first one puts out, 5, and not the picture's width of
    // 8.
    EXPECT_EQ(second->engine.srcInfo.width, 5u);
    EXPECT_EQ(readCalls(), (std::vector<std::string>{"read 3", "read 4"}));
    ASSERT_EQ(writes.written.size(), 2u);
    EXPECT_EQ(writes.written[0], (std::vector<std::int32_t>{3 * 16 + 3, 3 * 16 + 4}));
    EXPECT_EQ(writes.written[1], (std::vector<std::int32_t>{4 * 16 + 3, 4 * 16 + 4}));
}

TEST_F(EngineListTest, AFailingEngineEndsTheRunAfterTheLinesBeforeAndClosesBoth) {
    use(Info(8, 4, 8, 1));
    crop(0, 0, 4, 8)->failAtLine = 5;
    EXPECT_NE(iFace_CEngineList_Execute(list), nullptr);
    EXPECT_EQ(p.errorId(), kErrInternal);
    EXPECT_EQ(writes.written.size(), 5u);
    EXPECT_EQ(reads.calls.back(), "close");
    EXPECT_EQ(writes.calls.back(), "close");
}

TEST_F(EngineListTest, AFailingReaderEndsTheRun) {
    reader->failAtLine = 1;
    EXPECT_NE(iFace_CEngineList_Execute(list), nullptr);
    EXPECT_EQ(p.errorId(), kErrFileRead);
    EXPECT_EQ(writes.written.size(), 1u);
    EXPECT_EQ(writes.calls.back(), "close");
}

// The context handed to the callback. An answer of 0 lets the run go on, and 1 asks it to stop.
struct ProgressLog {
    std::vector<std::uint32_t> values;
    std::int32_t answer = 0;
};

std::int32_t RecordProgress(std::uint32_t value, void* context) {
    auto* log = static_cast<ProgressLog*>(context);
    log->values.push_back(value);
    return log->answer;
}

TEST_F(EngineListTest, ProgressComesEvery101LinesAndOnceWith100AtTheEnd) {
    ProgressLog log;
    iFace_CEngineList_SetProgress(list, RecordProgress, &log);
    use(Info(8, 1, 50, 1));
    ASSERT_EQ(iFace_CEngineList_Execute(list), nullptr);
    // 50 lines never reach the first report at 101, so only the closing 100 arrives.
    EXPECT_EQ(log.values, (std::vector<std::uint32_t>{100}));

    // Cleared in place: the list keeps the address of log as its context, so the callback need not
    // be set again.
    log = {};
    use(Info(8, 1, 300, 1));
    ASSERT_EQ(iFace_CEngineList_Execute(list), nullptr);
    // Percentages are cut, not rounded: 101 * 100 / 300 gives 33 and 202 * 100 / 300 gives 67.
    EXPECT_EQ(log.values, (std::vector<std::uint32_t>{33, 67, 100}));
}

TEST_F(EngineListTest, ACallbackThatAsksToStopEndsTheRunWith39) {
    ProgressLog log;
    log.answer = 1;
    iFace_CEngineList_SetProgress(list, RecordProgress, &log);
    use(Info(8, 1, 260, 1));
    EXPECT_NE(iFace_CEngineList_Execute(list), nullptr);
    EXPECT_EQ(p.errorId(), kErrStopped);
    EXPECT_EQ(writes.written.size(), 101u);
    EXPECT_EQ(log.values, (std::vector<std::uint32_t>{38}));

    use(Info(8, 1, 0, 1));
    EXPECT_NE(iFace_CEngineList_Execute(list), nullptr);
    EXPECT_EQ(p.errorId(), kErrImageSize) << "a callback and no lines";
}

TEST(PointerList, IndexZeroIsTheFirstAdded) {
    PipelineEnv p;
    iFace_CPointerList* list = new_iFace_CPointerList(&p.env);
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(iFace_CPointerList_GetElement(list, 0), nullptr);
    // The elements are addresses of local variables, so the list must hand them back unchanged and
    // never free them.
    for (int* x : {&a, &b, &c}) ASSERT_EQ(iFace_CPointerList_Add(list, x), nullptr);
    EXPECT_EQ(iFace_CPointerList_GetSize(list), 3u);
    EXPECT_EQ(iFace_CPointerList_GetElement(list, 0), &a);
    EXPECT_EQ(iFace_CPointerList_GetElement(list, 1), &b);
    EXPECT_EQ(iFace_CPointerList_GetElement(list, 2), &c);
    EXPECT_EQ(iFace_CPointerList_GetElement(list, 3), nullptr);
    // Makes the next allocation fail. The refused element must not be counted, so the size stays
    // 3.
    p.mm->SetFailSerial(p.mm, p.mm->nextSerial);
    EXPECT_NE(iFace_CPointerList_Add(list, &a), nullptr);
    EXPECT_EQ(p.errorId(), kErrNoMemory);
    EXPECT_EQ(iFace_CPointerList_GetSize(list), 3u);
    DeleteObject(Obj(list));
}

}  // namespace
}  // namespace irisweep
