// A kit component for the framework's tests, and a sink that records the events it receives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/testsupport.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/temp_station_root.h"
#include "zop/ZOPComponent.h"
#include "zop/ZOPOperation.h"

// Tests pass *pProcessID as 0 to receive the worker thread's id, or as a nonzero id of their own,
// which is kept.
struct IZOPTestWorker : IDispatch {
    static constexpr IID iid = qel::guid("{2D6F0A71-5B3C-4E8D-9A1F-7C2B3D4E5F61}");
    // Reports progress steps times, then succeeds, or fails with ZOP_ERR_READ when fail is set.
    virtual HRESULT Run(LONG steps, LONG fail, LONG enableProcess, LONG* pProcessID) = 0;
};

inline constexpr CLSID CLSID_ZOPTestWorker = qel::guid("{2D6F0A72-5B3C-4E8D-9A1F-7C2B3D4E5F61}");
inline const ZOPComponentInfo kTestWorkerInfo{&CLSID_ZOPTestWorker, "Testleaf.dll",
                                              ZOP_CATEGORY_FORMAT};

// The lambda given to Start is the whole job: it runs on a worker thread when enableProcess is 1
// and inside Run when it is 0.
class CZOPTestWorker : public CZOPEventComponent<IZOPTestWorker> {
  public:
    CZOPTestWorker() : CZOPEventComponent(kTestWorkerInfo) {}
    // Creation fails when Faultdesk cannot be created, so ZOPTest::SetUp has to register that
    // component before makeWorker is called.
    HRESULT FinalConstruct() override { return CreateFaultdesk() ? S_OK : E_FAIL; }

    HRESULT Run(LONG steps, LONG fail, LONG enableProcess, LONG* pProcessID) override {
        // steps and fail are captured by value because a threaded Run returns while the work may
        // still be going on.
        return CZOPOperation::Start(this, *this, enableProcess, pProcessID,
                                    [this, steps, fail](CZOPOperation&) -> BOOL {
                                        // Counting from 1 makes the last report (steps, steps),
                                        // which is 100 percent: 4 steps give 25, 50, 75, 100, and
                                        // 0 steps report nothing.
                                        for (LONG i = 1; i <= steps; ++i)
                                            ZOPProgressCallback(i, steps);
                                        // Checked after the loop, so a failing run still delivers
                                        // its progress events first.
                                        if (fail) {
                                            // The record must be filled before FALSE is returned.
                                            // In a threaded run the abort event carries
                                            // ZOP_ERR_NO_MEMORY, and only the record tells
                                            // ZOP_ERR_READ and 1302.
                                            SetErrInfo(ZOP_ERR_READ, 1302, "entropy", 1);
                                            return FALSE;
                                        }
                                        return TRUE;
                                    });
    }
};

// CZOPTestSink::add fills this by position, so the order of the fields matters. Fields that an
// event does not supply stay 0 or empty.
struct SeenEvent {
    std::string kind;
    LONG processID = 0;
    LONG value = 0;  // progress, error code or event id
    SHORT level = 0;
    std::string text;
    LONG ss = 0;  // seconds of the time stamp
    DWORD thread = 0;
};

class CZOPTestSink : public qel::ComObject<IZOPEvent> {
  public:
    HRESULT OnStartThread(LONG id) override { return add("start", id); }
    HRESULT OnProcess(LONG id, SHORT progress) override { return add("process", id, progress); }
    HRESULT OnEndThread(LONG id) override { return add("end", id); }
    HRESULT OnCancelThread(LONG id) override { return add("cancel", id); }
    // The two texts are joined with "|" so that a test can tell them apart: "entropy" as the
    // second text is found as "|entropy".
    HRESULT OnAbortThread(LONG id, SHORT, SHORT level, LONG code, BSTR text, LONG, BSTR textEx,
                          LONG, LONG, LONG, LONG, LONG, LONG ss) override {
        return add("abort", id, code, level,
                   qel::utf8FromBstr(text) + "|" + qel::utf8FromBstr(textEx), ss);
    }
    // A command event brings no process id, so 0 is recorded and the event id goes into value.
    HRESULT OnCommand(SHORT, LONG eventID, LONG, LONG) override {
        return add("command", 0, eventID);
    }
    // Not recorded, so a freeze call never shows up in kinds().
    HRESULT FreezeEvent(LONG, LONG) override { return S_OK; }

    std::vector<std::string> kinds() const {
        std::vector<std::string> k;
        for (const SeenEvent& e : seen) k.push_back(e.kind);
        return k;
    }
    // No lock guards this list: the events are expected on the thread that also reads it, which
    // the operation tests check through SeenEvent::thread.
    std::vector<SeenEvent> seen;

  private:
    HRESULT add(const char* kind, LONG id, LONG value = 0, SHORT level = 0, std::string text = {},
                LONG ss = 0) {
        // The thread id is taken inside the callback, so it names the thread that delivered the
        // event, not the one that did the work.
        seen.push_back({kind, id, value, level, std::move(text), ss, qel::currentThreadId()});
        return S_OK;
    }
};

// A fresh station root with the error-message component registered, COM initialised on the
// test's thread.
class ZOPTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        // Exactly S_OK is required: CoInitialize returns S_FALSE on a thread that is already
        // initialised. The apartment it creates receives calls from other threads through its
        // message queue, hence the pumping in the tests.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_TRUE(qel::test::registerComponents({"Faultdesk"}));
    }
    // Runs after the test body, whose local component and sink pointers are released by then.
    void TearDown() override { CoUninitialize(); }

    qel::ComPtr<CZOPTestWorker> makeWorker() {
        qel::ComPtr<IZOPTestWorker> itf;
        // EXPECT_EQ records a failure without stopping, so a test may go on with a null worker.
        EXPECT_EQ(qel::createInstance<CZOPTestWorker>(IZOPTestWorker::iid, itf.out()), S_OK);
        // The cast down holds because the object was created as a CZOPTestWorker just above.
        return qel::ComPtr<CZOPTestWorker>(static_cast<CZOPTestWorker*>(itf.get()));
    }
    qel::ComPtr<CZOPTestSink> advise(CZOPTestWorker* worker, DWORD* cookie = nullptr) {
        qel::ComPtr<IZOPEvent> sink;
        EXPECT_EQ(qel::createInstance<CZOPTestSink>(IZOPEvent::iid, sink.out()), S_OK);
        DWORD c = 0;
        EXPECT_EQ(qel::connectionAdvise(worker->identity(), sink.get(), IZOPEvent::iid, &c), S_OK);
        // The cookie identifies the connection, and a test needs it only to end that connection
        // itself.
        if (cookie) *cookie = c;
        return qel::ComPtr<CZOPTestSink>(static_cast<CZOPTestSink*>(sink.get()));
    }
};
