// The input-manager control: Initialize with and without the auto set-up component, the look-ups
// by class id and ProgID, objects made from an id list, listed and deleted, and the events of the
// owned components relayed in order as the control's own.
#include <filesystem>

#include "format_test.h"
#include "qel/com/com.h"
#include "qel/com/dispatch.h"
#include "qel/com/testsupport.h"
#include "qel/messages/messages.h"
#include "zop/ZOPAutoSetup.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPIntakepad.h"
#include "zop/ZOPMediaControl.h"

namespace {

using namespace zoptest;

// The auto set-up component, standing in for the outside one.
class CAutoSetup : public qel::ComObject<IZOPAutoSetup> {
  public:
    // Every call goes through note(), so a test can compare the whole sequence of calls in one
    // check.
    HRESULT GetAutoSetupParam(IUnknown* image) override { return note("param", image); }
    HRESULT AutoSetup(IUnknown* image) override { return note("setup", image); }
    // Logged like the others but fails on purpose: the control has to turn this E_FAIL into status
    // 1.
    HRESULT AutoSetupEx(IUnknown* image) override {
        note("setupEx", image);
        return E_FAIL;
    }
    HRESULT Initialize() override { return note("initialize", nullptr); }
    // Static, because the control makes its own instance through the class factory and the tests
    // never hold that instance. The log outlives a test, so SetUp clears it.
    static inline std::vector<std::string> calls;

  private:
    // Records only whether an image was passed, not which one: note("setup", img) logs "setup
    // image", note("initialize", nullptr) logs "initialize".
    HRESULT note(const char* what, IUnknown* image) {
        calls.push_back(std::string(what) + (image ? " image" : ""));
        return S_OK;
    }
};

// Registered under CLSID_ZOPAutoSetup by offerAutoSetup(). The instances it makes share one static
// call log.
class CAutoSetupFactory : public qel::ComObject<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        return qel::createInstance<CAutoSetup>(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// A container's sink: every control event with its arguments as text.
class CControlEvents : public qel::ComObject<_DIntakepadEvents> {
  public:
    // One line per event in order of arrival. Tests clear it between phases, so front() and back()
    // refer to the current phase only.
    std::vector<std::string> seen;
    // The line starts with the event's dispatch id, followed by its arguments: event 6 with 0,
    // 101, 4 and 8 becomes "6 0 101 4 8".
    HRESULT invokeMember(DISPID id, WORD, DISPPARAMS* params, VARIANT*) override {
        std::string line = std::to_string(id);
        for (UINT i = 0; params && i < params->cArgs; ++i) {
            // Automation passes arguments last first. With four arguments, i = 0 reads rgvarg[3],
            // which puts the text back into declared order.
            const VARIANT& v = params->rgvarg[params->cArgs - 1 - i];
            // A string passed by reference is put in single quotes, which the abort check looks
            // for. A value that can't be converted becomes "?", so the number of arguments still
            // shows.
            std::string text;
            if (v.vt == (VT_BYREF | VT_BSTR))
                text = "'" + qel::utf8FromBstr(*static_cast<BSTR*>(v.byref)) + "'";
            else if (!qel::variantToUtf8(v, &text))
                text = "?";
            line += " " + text;
        }
        seen.push_back(line);
        return S_OK;
    }
};

// The control is created in SetUp but not initialized, and the auto set-up class is not yet
// offered. A test that needs a working control calls initialize() first.
class IntakepadTest : public FormatTest {
  protected:
    void SetUp() override {
        FormatTest::SetUp();
        ASSERT_TRUE(qel::test::registerComponents({"Cardbay", "Intakepad"}));
        CAutoSetup::calls.clear();
        ASSERT_EQ(CoCreateInstance(CLSID_Intakepad, nullptr, CLSCTX_INPROC_SERVER, IID__DIntakepad,
                                   m_pad.out()),
                  S_OK);
    }
    // The control goes first, while the auto set-up class is still registered, then the class is
    // revoked, and the base fixture is torn down last.
    void TearDown() override {
        m_pad.reset();
        if (m_cookie) CoRevokeClassObject(m_cookie);
        FormatTest::TearDown();
    }
    void offerAutoSetup() {
        qel::ComPtr<IClassFactory> factory;
        ASSERT_EQ(qel::createInstance<CAutoSetupFactory>(IID_IClassFactory, factory.out()), S_OK);
        ASSERT_EQ(CoRegisterClassObject(CLSID_ZOPAutoSetup, factory.get(), CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &m_cookie),
                  S_OK);
    }
    // The class must be offered before Initialize, which otherwise reports status 1. The status
    // starts at -1, so one that was never written can't pass for success.
    void initialize() {
        offerAutoSetup();
        LONG st = -1;
        ASSERT_EQ(m_pad->Initialize(&st), S_OK);
        ASSERT_EQ(st, 0);
    }
    // A worker thread goes on briefly after its last event; its process id is its thread id.
    static void waitForExit(LONG threadId) {
        // Linux keeps this directory for as long as the thread lives. The wait is bounded, so a
        // thread that never ends fails the test instead of hanging it.
        const std::filesystem::path task = "/proc/self/task/" + std::to_string(threadId);
        EXPECT_TRUE(qel::pumpUntil([&] { return !std::filesystem::exists(task); }, 60000, 1));
    }
    // The control takes class ids as a list object, so even a single id is wrapped here.
    static qel::ComPtr<IZOPGUIDList> ids(std::initializer_list<GUID> list) {
        qel::ComPtr<IZOPGUIDList> l;
        EXPECT_EQ(CoCreateInstance(CLSID_ZOPGUIDList, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPGUIDList, l.out()),
                  S_OK);
        for (const GUID& g : list) l->Add(&g);
        return l;
    }
    static qel::ComPtr<IZOPKitroster> roster() {
        qel::ComPtr<IZOPKitroster> r;
        EXPECT_EQ(CoCreateInstance(CLSID_ZOPKitroster, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IZOPKitroster, r.out()),
                  S_OK);
        return r;
    }
    // Starts at -1, so a call that writes nothing is not mistaken for an empty list.
    static LONG count(IZOPKitroster* r) {
        LONG n = -1;
        r->GetCount(&n);
        return n;
    }
    // The HRESULT is S_OK even when nothing could be made; the outcome is in st. objectID is the
    // caller's own number, which GetCreateObjectList hands back later.
    qel::ComPtr<IUnknown> create(IUnknown* from, LONG objectID, LONG* st) {
        qel::ComPtr<IUnknown> object;
        qel::Variant in = qel::Variant::fromUnknown(from);
        EXPECT_EQ(m_pad->CreateComObject(in, object.put(), objectID, st), S_OK);
        return object;
    }
    qel::ComPtr<CControlEvents> connect() {
        qel::ComPtr<_DIntakepadEvents> sink;
        EXPECT_EQ(qel::createInstance<CControlEvents>(IID__DIntakepadEvents, sink.out()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(qel::connectionAdvise(m_pad.get(), sink.get(), IID__DIntakepadEvents, &cookie),
                  S_OK);
        // The cast holds because the sink was made as a CControlEvents just above, in this
        // process. The test needs the concrete type to read seen.
        return qel::ComPtr<CControlEvents>(static_cast<CControlEvents*>(sink.get()));
    }

    qel::ComPtr<_DIntakepad> m_pad;
    // Zero means that no class was registered, and TearDown then has nothing to revoke.
    DWORD m_cookie = 0;
};

// Failures show in the status while the calls themselves return S_OK, so each check looks at both.
TEST_F(IntakepadTest, InitializeFailsWithoutTheAutoSetupComponent) {
    LONG st = -1;
    auto img = image();
    EXPECT_EQ(m_pad->AutoSetup(img.get(), &st), S_OK);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(m_pad->Initialize(&st), S_OK);
    EXPECT_EQ(st, 1);
    // After a failed Initialize the getter still succeeds but gives a null object.
    qel::ComPtr<IUnknown> none;
    EXPECT_EQ(m_pad->GetDavivarizerObject(none.put()), S_OK);
    EXPECT_FALSE(none);
}

TEST_F(IntakepadTest, InitializeMakesTheDeformationComponentAndTheMediaControl) {
    initialize();
    // Initialize calls the auto set-up component once, and nothing else on it.
    EXPECT_EQ(CAutoSetup::calls, std::vector<std::string>{"initialize"});
    qel::ComPtr<IUnknown> deform, extraction, byId, byProgId, media;
    ASSERT_EQ(m_pad->GetDavivarizerObject(deform.put()), S_OK);
    ASSERT_TRUE(deform);
    EXPECT_TRUE(deform.as<IZOPDavivarizerImage>());
    // A component the control doesn't have is reported as S_OK with a null object, not as an
    // error.
    ASSERT_EQ(m_pad->GetAutoExtractionObject(extraction.put()), S_OK);
    EXPECT_FALSE(extraction);
    auto list = ids({CLSID_ZOPDavivarizerImage});
    ASSERT_EQ(m_pad->GetObjectFromCLSID(list.get(), byId.put()), S_OK);
    // Both are IUnknown pointers, which COM keeps equal for one object, so this shows that the
    // look-up returns the control's own component and not a new one.
    EXPECT_EQ(byId.get(), deform.get());
    qel::Bstr progId = bstr(ZOP_MEDIA_PROGID);
    // The call takes the address of a BSTR. text only borrows the string, so progId, and later
    // unknown, must outlive the call.
    BSTR text = progId.get();
    ASSERT_EQ(m_pad->GetObjectFromProgID(&text, media.put()), S_OK);
    EXPECT_TRUE(media.as<IZOPMediaControl>());
    qel::Bstr unknown = bstr("No.Such.Class");
    text = unknown.get();
    ASSERT_EQ(m_pad->GetObjectFromProgID(&text, byProgId.put()), S_OK);
    EXPECT_FALSE(byProgId);

    // No input objects: the lists stay empty; film scanner and camera lists are not served.
    auto r = roster();
    LONG st = -1;
    EXPECT_EQ(m_pad->GetInputObjectList(r.get(), &st), S_OK);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(m_pad->GetMediaControlObjectList(r.get(), &st), S_OK);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(m_pad->GetSupportsInterfaceObjectList(list.get(), r.get(), &st), S_OK);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(m_pad->GetFilmScannerObjectList(r.get(), &st), S_OK);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(m_pad->GetDigitalCammeraObjectList(r.get(), &st), S_OK);
    EXPECT_EQ(st, 1);
    // A null list is refused through the status, not through the HRESULT.
    EXPECT_EQ(m_pad->GetInputObjectList(nullptr, &st), S_OK);
    EXPECT_EQ(st, 1);
    // The same list went through all the calls above, so one count shows that none of them added
    // anything.
    EXPECT_EQ(count(r.get()), 0);

    auto img = image();
    EXPECT_EQ(m_pad->AutoSetup(img.get(), &st), S_OK);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(m_pad->AutoSetupEx(img.get(), &st), S_OK);
    EXPECT_EQ(st, 1);
    // The failed setupEx is in the log too: status 1 came from the component and not from a check
    // made before it was called.
    EXPECT_EQ(CAutoSetup::calls,
              (std::vector<std::string>{"initialize", "setup image", "setupEx image"}));
    // The language is set on the control but read back from the media control fetched earlier,
    // which shows that it is passed on to the owned component.
    EXPECT_EQ(m_pad->SetLanguage(1, &st), S_OK);
    SHORT language = 0;
    media.as<IZOPLanguage>()->get_LanguageCode(&language);
    EXPECT_EQ(language, 1);
}

TEST_F(IntakepadTest, CreatedObjectsAreListedAndDeleted) {
    initialize();
    LONG st = -1;
    auto deform = create(ids({CLSID_ZOPDavivarizerImage}).get(), 7, &st);
    EXPECT_EQ(st, 0);
    ASSERT_TRUE(deform.as<IZOPDavivarizerImage>());
    auto media = create(ids({CLSID_ZOPMediaControl}).get(), 9, &st);
    EXPECT_EQ(st, 0);
    // A ProgID names a class only among the input objects, of which there are none.
    qel::ComPtr<IUnknown> none;
    // Here the variant holds a string instead of an id list.
    EXPECT_EQ(m_pad->CreateComObject(qel::Variant::fromUtf8(ZOP_MEDIA_PROGID), none.put(), 3, &st),
              S_OK);
    EXPECT_EQ(st, 1);
    EXPECT_FALSE(none);

    auto r = roster();
    LONG idList[4] = {0, 0, 0, 0}, used = -1;
    // With room for no ids, nothing is reported and nothing is added to the list, so the same list
    // can be used for the next call.
    ASSERT_EQ(m_pad->GetCreateObjectList(r.get(), idList, 0, &used, &st), S_OK);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(count(r.get()), 0);
    ASSERT_EQ(m_pad->GetCreateObjectList(r.get(), idList, 4, &used, &st), S_OK);
    EXPECT_EQ(used, 2);
    // The ids and the list run in parallel in order of creation: index 0 holds id 7 and the
    // deformation object, index 1 holds id 9.
    EXPECT_EQ(idList[0], 7);
    EXPECT_EQ(idList[1], 9);
    qel::ComPtr<IUnknown> first;
    ASSERT_EQ(r->GetAt(0, first.put()), S_OK);
    EXPECT_EQ(first.get(), deform.get());

    // Not one of the created objects: nothing changes.
    EXPECT_EQ(m_pad->DeleteComObject(r.get(), &st), S_OK);
    EXPECT_EQ(st, 0);
    ASSERT_EQ(m_pad->DeleteComObject(deform.get(), &st), S_OK);
    // A new list is needed, as r still holds the two earlier entries. After the deletion, id 9
    // moves from index 1 to index 0.
    auto after = roster();
    ASSERT_EQ(m_pad->GetCreateObjectList(after.get(), idList, 4, &used, &st), S_OK);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(idList[0], 9);
}

TEST_F(IntakepadTest, ComponentEventsBecomeControlEventsInOrder) {
    initialize();
    auto events = connect();
    LONG st = -1;
    auto deform = create(ids({CLSID_ZOPDavivarizerImage}).get(), 1, &st).as<IZOPDavivarizerImage>();
    ASSERT_TRUE(deform);
    // A threaded scaling: start, progress, end. Then one that fails: abort.
    auto src = image(), dst = image();
    // The canvas is what lets this scaling succeed; the later run uses an image without one to
    // make it abort.
    ASSERT_EQ(src->CreateCanvas24(40, 20, 1, 2, 3), S_OK);
    LONG id = 0;
    ASSERT_EQ(deform->ScaleInterpolation(1, 2, 1, 2, src.get(), dst.get(), 1, &id), S_OK);
    // The space in "3 " keeps an id such as 30 from matching. Waiting on the last line means that
    // the start and any progress events are already in.
    ASSERT_TRUE(qel::pumpUntil(
        [&] { return !events->seen.empty() && events->seen.back().rfind("3 ", 0) == 0; }, INFINITE,
        1));
    const std::string pid = std::to_string(id);
    EXPECT_EQ(events->seen.front(), "1 " + pid);
    EXPECT_EQ(events->seen.back(), "3 " + pid);
    // Checks only the lines between first and last. Writing i + 1 < size() avoids subtracting from
    // an unsigned size; with just two events the loop doesn't run, so progress is not required.
    for (size_t i = 1; i + 1 < events->seen.size(); ++i)
        EXPECT_EQ(events->seen[i].rfind("2 " + pid + " ", 0), 0u) << events->seen[i];

    events->seen.clear();
    auto empty = image();
    LONG failing = 0;
    ASSERT_EQ(deform->ScaleInterpolation(1, 2, 1, 2, empty.get(), dst.get(), 1, &failing), S_OK);
    ASSERT_TRUE(qel::pumpUntil(
        [&] { return !events->seen.empty() && events->seen.back().rfind("5 ", 0) == 0; }, INFINITE,
        1));
    // Exactly two events, the second being the abort: a failed scaling sends no end event after
    // it.
    ASSERT_EQ(events->seen.size(), 2u);
    EXPECT_EQ(events->seen[1].rfind("5 " + std::to_string(failing) + " ", 0), 0u);
    EXPECT_NE(events->seen[1].find("'"), std::string::npos);  // the texts, by reference
    // Both workers must be gone before the log is cleared, so that only the events sent by hand
    // below are counted.
    waitForExit(id);
    waitForExit(failing);

    // Frozen events wait for the thaw, then come in order.
    events->seen.clear();
    qel::ComPtr<IUnknown> media;
    qel::Bstr progId = bstr(ZOP_MEDIA_PROGID);
    BSTR text = progId.get();
    ASSERT_EQ(m_pad->GetObjectFromProgID(&text, media.put()), S_OK);
    // Events are fed straight into the media control's event interface, so no drive and no running
    // watch are needed.
    auto incoming = media.as<IZOPEvent>();
    ASSERT_EQ(m_pad->FreezeEvents(1, 0, &st), S_OK);
    // The two calls differ only in the third argument, 4 and then 5, which makes their order
    // visible after the thaw.
    incoming->OnCommand(0, 101, 4, 8);
    incoming->OnCommand(0, 101, 5, 8);
    EXPECT_TRUE(events->seen.empty());
    ASSERT_EQ(m_pad->FreezeEvents(0, 0, &st), S_OK);
    EXPECT_EQ(events->seen, (std::vector<std::string>{"6 0 101 4 8", "6 0 101 5 8"}));
}

TEST_F(IntakepadTest, LateBoundCallsGiveStatusOrObject) {
    initialize();
    auto dispatch = m_pad.as<IDispatch>();
    qel::Variant result;
    // Called by id without arguments, the member gives its object as the return value instead of
    // through an out parameter.
    ASSERT_EQ(qel::invokeById(dispatch.get(), 13, DISPATCH_METHOD, {}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_UNKNOWN);
    EXPECT_TRUE(qel::ComPtr<IUnknown>(result.punkVal).as<IZOPDavivarizerImage>());
    qel::Variant st;
    auto r = roster();
    ASSERT_EQ(qel::invokeById(dispatch.get(), 6, DISPATCH_METHOD,
                              {qel::Variant::fromUnknown(r.get())}, &st),
              S_OK);
    // For a member that reports a status, the status becomes the return value, as a 32-bit
    // integer; 1 is again the failure value.
    EXPECT_EQ(st.vt, VT_I4);
    EXPECT_EQ(st.lVal, 1);
    // An id that the control doesn't serve must be refused with this error, not quietly accepted.
    EXPECT_EQ(qel::invokeById(dispatch.get(), -552, DISPATCH_METHOD, {}, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

}  // namespace
