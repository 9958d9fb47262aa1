// Long operations on a worker thread or on the caller's thread, and their events.
#include <thread>

#include "test_component.h"

namespace {

class OperationTest : public ZOPTest {
  protected:
    // Dispatches this thread's messages until the sink has seen an end or abort event.
    static bool pumpUntilFinished(const CZOPTestSink& sink) {
        return qel::pumpUntil(
            [&] {
                return !sink.seen.empty() &&
                       (sink.seen.back().kind == "end" || sink.seen.back().kind == "abort");
            },
            INFINITE, 1);
    }
};

TEST_F(OperationTest, ThreadedEventsArriveOnTheOwnerThreadOnlyWhileItPumps) {
    auto worker = makeWorker();
    auto sink = advise(worker.get());
    LONG processID = 0;
    ASSERT_EQ(worker->Run(4, 0, 1, &processID), S_OK);
    EXPECT_NE(processID, 0);  // the worker thread's id
    // Only the start event has arrived: the worker's events wait for this thread's dispatch.
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"start"}));
    MSG msg;
    const uint64_t giveUp = qel::Clock::now() + 30000;
    while (!PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE) && qel::Clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_EQ(sink->seen.size(), 1u);

    ASSERT_TRUE(pumpUntilFinished(*sink));
    EXPECT_EQ(sink->kinds(), (std::vector<std::string>{"start", "process", "process", "process",
                                                       "process", "end"}));
    std::vector<LONG> progress;
    for (const SeenEvent& e : sink->seen) {
        EXPECT_EQ(e.processID, processID);
        EXPECT_EQ(e.thread, qel::currentThreadId()) << e.kind;
        if (e.kind == "process") progress.push_back(e.value);
    }
    EXPECT_EQ(progress, (std::vector<LONG>{25, 50, 75, 100}));
}

TEST_F(OperationTest, ThreadedFailureAbortsWithTheFixedNumberAndTheRecordsTexts) {
    auto worker = makeWorker();
    auto sink = advise(worker.get());
    LONG processID = 4711;  // the caller's own id is kept
    ASSERT_EQ(worker->Run(0, 1, 1, &processID), S_OK);
    EXPECT_EQ(processID, 4711);
    ASSERT_TRUE(pumpUntilFinished(*sink));
    ASSERT_EQ(sink->kinds(), (std::vector<std::string>{"start", "abort"}));
    const SeenEvent& abort = sink->seen[1];
    EXPECT_EQ(abort.processID, 4711);
    EXPECT_EQ(abort.value, ZOP_ERR_NO_MEMORY);
    EXPECT_EQ(abort.level, 1);
    EXPECT_NE(abort.text.find("|entropy"), std::string::npos);
    // The real numbers are read through IZOPErrInfo.
    LONG code = 0, codeEx = 0;
    worker->get_ErrorCode(&code);
    worker->get_ErrorCodeEx(&codeEx);
    EXPECT_EQ(code, ZOP_ERR_READ);
    EXPECT_EQ(codeEx, 1302);
}

TEST_F(OperationTest, UnthreadedWorkReportsProgressAtOnceAndNoEnd) {
    struct Case {
        const char* name;
        LONG fail;
        HRESULT hr;
    } cases[] = {
        {"success", 0, S_OK},
        {"failure", 1, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto worker = makeWorker();
        auto sink = advise(worker.get());
        LONG processID = 0;
        EXPECT_EQ(worker->Run(2, c.fail, 0, &processID), c.hr);
        EXPECT_EQ(sink->kinds(), (std::vector<std::string>{"process", "process"}));
        for (const SeenEvent& e : sink->seen) {
            EXPECT_EQ(e.processID, processID);
            EXPECT_EQ(e.thread, qel::currentThreadId());
        }
        EXPECT_EQ(ZOPProgressCallback(1, 2), 0);  // outside any operation: nothing happens
    }
}

TEST_F(OperationTest, ProgressIsKeptPerOperation) {
    // Two components of one module report progress at once: each operation keeps its own last
    // percentage and its own event reference.
    auto a = makeWorker();
    auto b = makeWorker();
    auto sinkA = advise(a.get());
    auto sinkB = advise(b.get());
    LONG idA = 0, idB = 0;
    ASSERT_EQ(a->Run(2, 0, 1, &idA), S_OK);
    ASSERT_EQ(b->Run(4, 0, 1, &idB), S_OK);
    ASSERT_TRUE(pumpUntilFinished(*sinkA));
    ASSERT_TRUE(pumpUntilFinished(*sinkB));
    auto progressOf = [](const CZOPTestSink& s, LONG id) {
        std::vector<LONG> p;
        for (const SeenEvent& e : s.seen) {
            EXPECT_EQ(e.processID, id);
            if (e.kind == "process") p.push_back(e.value);
        }
        return p;
    };
    EXPECT_EQ(progressOf(*sinkA, idA), (std::vector<LONG>{50, 100}));
    EXPECT_EQ(progressOf(*sinkB, idB), (std::vector<LONG>{25, 50, 75, 100}));
}

TEST_F(OperationTest, WorkCannotBePreparedWithoutTheRuntime) {
    auto worker = makeWorker();
    auto sink = advise(worker.get());
    HRESULT hr = S_OK;
    LONG id = 0;
    // A thread that never initialised the runtime cannot marshal the event reference.
    std::thread([&] { hr = worker->Run(1, 0, 1, &id); }).join();
    EXPECT_EQ(hr, E_FAIL);
    LONG code = 0;
    SHORT level = 0;
    worker->get_ErrorCode(&code);
    worker->get_ErrorLevel(&level);
    EXPECT_EQ(code, ZOP_ERR_THREAD);
    EXPECT_EQ(level, 2);
    EXPECT_TRUE(sink->seen.empty());
}

}  // namespace
