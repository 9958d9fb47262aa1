// The error record, the common interfaces and the event queue with its freeze rules.
#include "qel/clock/clock.h"
#include "test_component.h"

namespace {

// Tests may pin the clock, so it is reset after each one to keep a fixed time from reaching the
// next test.
class EventQueueTest : public ZOPTest {
  protected:
    void TearDown() override {
        qel::Clock::reset();
        ZOPTest::TearDown();
    }
};

// Runs each script against a fresh worker with one sink and compares the kinds of the events that
// arrived, in order. An event dropped or still held at the end is simply missing from the list.
TEST_F(EventQueueTest, FreezeCountsAndDeleteSwitch) {
    struct Case {
        const char* name;
        // Calls in order: 'F' freeze(1, 0), 'D' freeze(1, 1), 'T' thaw(0, 0), 'X' thaw(0, 1),
        // and events 's' start, 'p' process, 'e' end, 'c' cancel, 'm' command, 'a' abort.
        const char* script;
        std::vector<std::string> fired;
    } cases[] = {
        {"not frozen fires at once", "spe", {"start", "process", "end"}},
        {"two freezes need two thaws", "FFseT", {}},
        {"second thaw fires in order", "FFsepTT", {"start", "end", "process"}},
        {"thaw at zero stays at zero and fires", "TseT", {"start", "end"}},
        {"delete switch drops all but aborts", "Dspecmat", {}},
        {"held abort fires on thaw", "DspecmaT", {"abort"}},
        {"records held before the switch still fire", "FsDpaTT", {"start", "abort"}},
        {"thaw with delete switch still fires", "FsaX", {"start", "abort"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto worker = makeWorker();
        auto sink = advise(worker.get());
        for (const char* p = c.script; *p; ++p) {
            switch (*p) {
                case 'F':
                    worker->FreezeEvent(1, 0);
                    break;
                case 'D':
                    worker->FreezeEvent(1, 1);
                    break;
                case 'T':
                    worker->FreezeEvent(0, 0);
                    break;
                case 'X':
                    worker->FreezeEvent(0, 1);
                    break;
                case 's':
                    worker->OnStartThread(1);
                    break;
                case 'p':
                    worker->OnProcess(1, 50);
                    break;
                case 'e':
                    worker->OnEndThread(1);
                    break;
                case 'c':
                    worker->OnCancelThread(1);
                    break;
                case 'm':
                    worker->OnCommand(5, 7, 0, 0);
                    break;
                case 'a':
                    // The level and the six time values are zeros, as the queue does not use them;
                    // the null texts check that copying a missing string works.
                    worker->OnAbortThread(1, 5, 0, 32764, nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0);
                    break;
                case 't':
                    break;
            }
        }
        EXPECT_EQ(sink->kinds(), c.fired);
    }
}

// Freezes, queues an abort, then changes both the clock and the error record before thawing, so
// that values taken at queue time and at release can be told apart.
TEST_F(EventQueueTest, HeldAbortCarriesTheLevelAndTimeAtRelease) {
    // A zero offset makes local time equal UTC, so the expected seconds do not depend on the
    // machine's time zone.
    qel::Clock::setUtcOffsetSeconds(0);
    qel::Clock::setWall(1700000000000);  // 22:13:20 UTC
    auto worker = makeWorker();
    auto sink = advise(worker.get());
    worker->SetErrInfo(ZOP_ERR_READ, 0, nullptr, 1);
    worker->FreezeEvent(1, 0);
    qel::Bstr text("\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF"), textEx("ex");
    // The level and time it was given are not used, nor those of the record at this moment.
    worker->OnAbortThread(9, 5, 77, 32764, text.get(), 0, textEx.get(), 1, 1, 1, 1, 1, 59);

    qel::Clock::setWall(1700000007000);                      // 7 s later
    // Setting the error again replaces the record's time and level, which the abort will carry
    // once it is released.
    worker->SetErrInfo(ZOP_ERR_INVALID_ARG, 0, nullptr, 2);  // level hint 2 this time
    worker->FreezeEvent(0, 0);
    ASSERT_EQ(sink->seen.size(), 1u);
    const SeenEvent& e = sink->seen[0];
    EXPECT_EQ(e.kind, "abort");
    EXPECT_EQ(e.processID, 9);
    EXPECT_EQ(e.value, 32764);
    // The hint from the second SetErrInfo, neither the 1 of the first nor the 77 passed with the
    // event.
    EXPECT_EQ(e.level, 2);
    // The first time ends in second 20, and 7 seconds later gives 27.
    EXPECT_EQ(e.ss, 27);
    EXPECT_EQ(e.text, "\xE8\xAA\xAD\xE3\x81\xBF\xE8\xBE\xBC\xE3\x81\xBF|ex");  // its own copies
}

// With nobody connected, firing has no one to fail, so events report success and a held one still
// leaves the queue on thaw.
TEST_F(EventQueueTest, EventsWithoutSinksStillSucceed) {
    auto worker = makeWorker();
    EXPECT_EQ(worker->OnStartThread(1), S_OK);
    EXPECT_EQ(worker->OnAbortThread(1, 5, 0, 1, nullptr, 0, nullptr, 0, 0, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(worker->FreezeEvent(1, 0), S_OK);
    EXPECT_EQ(worker->OnEndThread(1), S_OK);
    // An event that is held counts as accepted, so OnEndThread above returned S_OK although
    // nothing has been sent.
    EXPECT_EQ(worker->EventQueue().GetHeldCount(), 1u);
    EXPECT_EQ(worker->FreezeEvent(0, 0), S_OK);
    EXPECT_EQ(worker->EventQueue().GetHeldCount(), 0u);
    // Held events die with the component (no leak under the sanitizer).
    worker->FreezeEvent(1, 0);
    qel::Bstr t("held");
    // The worker goes out of scope while still frozen, with a record that owns two string copies.
    worker->OnAbortThread(1, 5, 0, 1, t.get(), 0, t.get(), 0, 0, 0, 0, 0, 0);
}

TEST_F(EventQueueTest, ErrorRecordIsEmptyFirstAndHandsOutCopies) {
    auto worker = makeWorker();
    qel::ComPtr<IZOPErrInfo> info = qel::ComPtr<IUnknown>(worker->identity()).as<IZOPErrInfo>();
    ASSERT_TRUE(info);
    // The outputs start at values the getters should not return, so a getter that succeeds without
    // writing would be noticed.
    SHORT cat = -1, level = -1;
    LONG code = -1, codeEx = -1, yy = -1, mm = -1, dd = -1;
    // A non-null junk pointer, to prove that the getter really stores null for a text that was
    // never set.
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(info->get_ComCategory(&cat), S_OK);
    // The worker's own category is there before any error has been set.
    EXPECT_EQ(cat, 5);
    info->get_ErrorLevel(&level);
    info->get_ErrorCode(&code);
    info->get_ErrorCodeEx(&codeEx);
    info->GetDay(&yy, &mm, &dd);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(codeEx, 0);
    EXPECT_EQ(yy + mm + dd, 0);
    EXPECT_EQ(info->get_ErrorString(&text), S_OK);
    EXPECT_EQ(text, nullptr);

    // The second argument ends up above the low 16 bits: 2 * 0x10000 + 0x7FF4 = 0x27FF4.
    worker->SetErrInfo(ZOPErrorCode(ZOP_ERR_INVALID_ARG, 2), 0, "bad", 2);
    info->get_ErrorCode(&code);
    EXPECT_EQ(code, 0x27FF4);
    BSTR a = nullptr, b = nullptr;
    info->get_ErrorString(&a);
    info->get_ErrorString(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);                      // each caller gets its own copy
    EXPECT_NE(a, worker->m_ErrorString);  // never the stored text itself
    // 32756 is 0x7FF4, the low 16 bits of the stored code, which is all the message object
    // receives.
    EXPECT_NE(qel::utf8FromBstr(a).find("32756"), std::string::npos);
    SysFreeString(a);
    SysFreeString(b);
    BSTR ex = nullptr;
    info->get_ErrorStringEx(&ex);
    EXPECT_EQ(qel::utf8FromBstr(ex), "bad");
    SysFreeString(ex);
    info->get_ErrorLevel(&level);
    EXPECT_EQ(level, 2);

    struct NullCase {
        const char* name;
        // The calls run while the table is being built; the loop below only compares their
        // results. For the two getters with several outputs, one null among valid pointers must be
        // enough to fail.
        HRESULT hr;
    } nulls[] = {
        {"GetDay", info->GetDay(nullptr, &mm, &dd)},
        {"GetTime", info->GetTime(&yy, nullptr, &dd)},
        {"ComCategory", info->get_ComCategory(nullptr)},
        {"ErrorString", info->get_ErrorString(nullptr)},
        {"ErrorStringEx", info->get_ErrorStringEx(nullptr)},
    };
    for (const NullCase& n : nulls) EXPECT_EQ(n.hr, E_POINTER) << n.name;
}

TEST_F(EventQueueTest, LanguageIsForwardedAndComInfoDescribesTheModule) {
    auto worker = makeWorker();
    qel::ComPtr<IUnknown> unk(worker->identity());
    auto lang = unk.as<IZOPLanguage>();
    ASSERT_TRUE(lang);
    EXPECT_EQ(lang->put_LanguageCode(1), S_OK);
    SHORT forwarded = 0;
    // Asks the message object itself, since reading the code back from the worker would only show
    // that the worker had stored it.
    auto faultdeskLang = qel::ComPtr<IZOPFaultdesk>(worker->Faultdesk()).as<IZOPLanguage>();
    ASSERT_TRUE(faultdeskLang);
    faultdeskLang->get_LanguageCode(&forwarded);
    EXPECT_EQ(forwarded, 1);

    auto com = unk.as<IZOPComInfo>();
    ASSERT_TRUE(com);
    GUID clsid{};
    com->get_ComCLSID(&clsid);
    EXPECT_EQ(clsid, CLSID_ZOPTestWorker);
    qel::Bstr name, vendor, product;
    com->get_ControlName(name.out());
    com->get_ControlVenderName(vendor.out());
    com->get_DeviceProductName(product.out());
    EXPECT_EQ(name.utf8(), "Testleaf.dll");
    EXPECT_EQ(vendor.utf8(), "KESTOVAN");
    // A missing product name must come back as an empty string that the caller can use, not as
    // null.
    EXPECT_FALSE(product.isNull());
    EXPECT_EQ(product.length(), 0u);

    auto support = unk.as<ISupportErrorInfo>();
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IZOPTestWorker::iid), S_OK);
    // S_FALSE is the regular "no" of this interface and not a failure, so SUCCEEDED would not tell
    // the two answers apart.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IZOPErrInfo::iid), S_FALSE);
}

TEST_F(EventQueueTest, ComponentCannotBeCreatedWithoutTheErrorMessageComponent) {
    // Replaces the station set up by the fixture for the rest of this test, so creating the
    // message object finds no registered class.
    qel::test::TempStationRoot empty;  // a station where it is not registered
    qel::ComPtr<IZOPTestWorker> w;
    EXPECT_EQ(qel::createInstance<CZOPTestWorker>(IZOPTestWorker::iid, w.out()), E_FAIL);
    // A failed creation must not leave a half-built worker in the caller's pointer.
    EXPECT_FALSE(w);
}

}  // namespace
