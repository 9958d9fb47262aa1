// Objects in a server program: activation, calls with marshalled arguments, lifetime, and the
// failures of each.
#include "qel/com/remote.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "qel/base/handle.h"
#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "qel/com/registration.h"
#include "qel/com/safearray.h"
#include "qel/registry/registry.h"
#include "qel/testsupport/temp_station_root.h"
#include "test_remote.h"

namespace {

const std::string kServer = QEL_TEST_SERVER;

// The integer a VARIANT of an integer kind holds (0 for the others).
LONGLONG valueOf(const VARIANT& v) {
    // VT_BOOL is read through iVal because boolVal occupies the same 16 bits of the union, so
    // VARIANT_TRUE gives -1. VT_UI4 goes through ulVal: 4000000000 read as lVal would come out
    // negative.
    switch (v.vt) {
        case VT_I2:
        case VT_BOOL:
            return v.iVal;
        case VT_I4:
        case VT_ERROR:
            return v.lVal;
        case VT_UI4:
            return v.ulVal;
        case VT_I8:
            return v.llVal;
        case VT_UI1:
            return v.bVal;
        default:
            return 0;
    }
}

bool processGone(LONG pid) {
    // Signal 0 delivers nothing and just tests whether the pid exists. ESRCH is required as well,
    // since a process that exists but may not be signalled fails with EPERM and must not count as
    // gone.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Waits (bounded by the station clock) until the process has ended.
bool waitGone(LONG pid) {
    // The deadline is fixed once, before the loop. The process is tested ahead of the clock on
    // each turn, so one that has already ended gives true without a sleep.
    const uint64_t giveUp = qel::Clock::now() + 30000;
    while (!processGone(pid))
        if (qel::Clock::now() >= giveUp)
            return false;
        else
            qel::Clock::sleep(5);
    return true;
}

// Fixture that initialises COM on the test's thread and registers CLSID_TestRemote with kServer as
// its program. Tests obtain objects through create(), which notes the server's pid so that
// TearDown can end a server that is still running.
class RemoteTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        qel::ClassRegistration reg;
        reg.clsid = CLSID_TestRemote;
        reg.description = "TestRemote Class";
        reg.progId = "QelTest.Remote.1";
        // Registers the class for CLSCTX_LOCAL_SERVER. A request with CLSCTX_INPROC_SERVER finds
        // nothing for it, which the activation test relies on in its last case.
        reg.localServer = true;
        ASSERT_EQ(qel::registerClass(reg, kServer), S_OK);
    }
    void TearDown() override {
        // Test bodies hold their proxies in local variables, so these have been released by the
        // time COM is shut down here.
        CoUninitialize();
        for (LONG pid : m_started)  // a test that failed half-way leaves no server behind
            if (!processGone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    qel::ComPtr<ITestRemote> create() {
        qel::ComPtr<ITestRemote> obj;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the pointer comes back null, so callers check it with
        // ASSERT_TRUE before using it.
        EXPECT_EQ(CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, ITestRemote::iid,
                                   obj.out()),
                  S_OK);
        // Two objects of one server enter the same pid twice. That does no harm, as TearDown looks
        // whether the process is gone before it kills.
        if (obj) m_started.push_back(pidOf(obj.get()));
        return obj;
    }
    static LONG pidOf(ITestRemote* obj) {
        LONG pid = 0;
        EXPECT_EQ(obj->ProcessId(&pid), S_OK);
        return pid;
    }

    // Pids of the servers the test has reached, read by TearDown. A test that gets its objects
    // without create() has to add them itself.
    std::vector<LONG> m_started;
};

TEST_F(RemoteTest, CallsCarryIntegersTextAndVariantsBothWays) {
    qel::ComPtr<ITestRemote> obj = create();
    ASSERT_TRUE(obj);
    // A pid other than our own shows that the object really lives in another process, so the calls
    // below do cross a process boundary.
    EXPECT_NE(pidOf(obj.get()), static_cast<LONG>(::getpid()));

    EXPECT_EQ(obj->Add(40), S_OK);
    EXPECT_EQ(obj->Add(2), S_OK);
    LONG total = 0;
    EXPECT_EQ(obj->Total(&total), S_OK);
    EXPECT_EQ(total, 42);
    EXPECT_EQ(obj->Total(nullptr), E_POINTER);  // a null out pointer reaches the object
    EXPECT_EQ(obj->Fail(E_ACCESSDENIED), E_ACCESSDENIED);
    // S_FALSE is a success code other than S_OK. Getting it back shows that the result crosses as
    // it is and is not reduced to success or failure.
    EXPECT_EQ(obj->Fail(S_FALSE), S_FALSE);

    qel::Bstr text("\xE3\x83\xAD\xE3\x82\xB0 log");  // Japanese text
    qel::Bstr reply;
    // The object puts angle brackets around the text, so the reply cannot be the sent string
    // simply handed back on this side.
    ASSERT_EQ(obj->Echo(text.get(), reply.out()), S_OK);
    EXPECT_EQ(reply.utf8(), "<" + text.utf8() + ">");
    ASSERT_EQ(obj->Echo(nullptr, reply.out()), S_OK);
    EXPECT_TRUE(reply.isNull());  // a null BSTR stays null

    double scaled = 0;
    SHORT sign = 0;
    // Two out values of different size return from one call. -3 * 1.25 is -3.75, which a double
    // holds exactly, so plain equality is enough.
    EXPECT_EQ(obj->Scale(-3, 1.25, &scaled, &sign), S_OK);
    EXPECT_EQ(scaled, -3.75);
    EXPECT_EQ(sign, -1);

    // Target of the VT_BYREF case. The server cannot follow a pointer into this process, so the
    // value behind it has to travel: the mirrored VARIANT is a plain VT_I4 holding 77.
    LONG byRef = 77;
    struct Case {
        const char* name;
        VARIANT in;
        VARTYPE vt;      // of the mirrored value
        LONGLONG value;  // the integer it holds
    };
    // Builds a VARIANT whose setter fills the union member that belongs to vt. None of the kinds
    // made here owns memory, so the cases need no VariantClear.
    auto make = [](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        return v;
    };
    // Values are picked so that a wrong width or sign shows: 4000000000 is above the signed 32-bit
    // limit of 2147483647, -(1LL << 40) needs more than 32 bits, and 250 would be negative as a
    // signed byte.
    Case cases[] = {
        {"empty", make(VT_EMPTY, [](VARIANT&) {}), VT_EMPTY, 0},
        {"null", make(VT_NULL, [](VARIANT&) {}), VT_NULL, 0},
        {"I2 negative", make(VT_I2, [](VARIANT& v) { v.iVal = -12345; }), VT_I2, -12345},
        {"I4", make(VT_I4, [](VARIANT& v) { v.lVal = -2000000000; }), VT_I4, -2000000000},
        {"UI4 high", make(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }), VT_UI4, 4000000000},
        {"I8", make(VT_I8, [](VARIANT& v) { v.llVal = -(1LL << 40); }), VT_I8, -(1LL << 40)},
        {"UI1", make(VT_UI1, [](VARIANT& v) { v.bVal = 250; }), VT_UI1, 250},
        {"BOOL", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), VT_BOOL, -1},
        {"ERROR", make(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; }), VT_ERROR, E_FAIL},
        {"by reference", make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &byRef; }), VT_I4, 77},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh result for each case, so that nothing left by the case before can satisfy the
        // checks.
        qel::Variant back;
        ASSERT_EQ(obj->Mirror(&c.in, &back), S_OK);
        EXPECT_EQ(back.vt, c.vt);
        // For VT_EMPTY and VT_NULL valueOf gives 0 whatever the VARIANT contains, so those two
        // cases rest on the comparison of vt.
        EXPECT_EQ(valueOf(back), c.value);
    }
    // Reals are compared for equality on purpose. 0.1 has no exact binary form, so narrowing it to
    // a float on the way would return about 0.1000000015 and fail. The same pair is reused for the
    // next kinds, which own no memory either.
    qel::Variant real, realBack;
    real.vt = VT_R8;
    real.dblVal = 0.1;
    ASSERT_EQ(obj->Mirror(&real, &realBack), S_OK);
    EXPECT_EQ(realBack.vt, VT_R8);
    EXPECT_EQ(realBack.dblVal, 0.1);  // exact
    real.vt = VT_R4;
    real.fltVal = 1.1f;
    ASSERT_EQ(obj->Mirror(&real, &realBack), S_OK);
    EXPECT_EQ(realBack.vt, VT_R4);
    EXPECT_EQ(realBack.fltVal, 1.1f);
    real.vt = VT_DATE;
    // A DATE counts days from 30 December 1899: 36892 is 1 January 2001, and 73 days more lead to
    // 15 March. The fraction is the time of day.
    real.date = 36965.5;  // noon, 15 March 2001
    ASSERT_EQ(obj->Mirror(&real, &realBack), S_OK);
    EXPECT_EQ(realBack.vt, VT_DATE);
    EXPECT_EQ(realBack.date, 36965.5);
    real.vt = VT_CY;
    // A CY is a 64-bit integer in units of 1/10000, so this is -12345678901.2345. It does not fit
    // in 32 bits.
    real.cyVal.int64 = -123456789012345LL;
    ASSERT_EQ(obj->Mirror(&real, &realBack), S_OK);
    EXPECT_EQ(realBack.vt, VT_CY);
    EXPECT_EQ(realBack.cyVal.int64, -123456789012345LL);

    // Byte arrays keep their bounds and bytes, an empty one included.
    for (ULONG count : {0u, 3u, 70000u}) {
        SCOPED_TRACE(count);
        qel::Variant bytes, bytesBack;
        bytes.vt = VT_ARRAY | VT_UI1;
        // The lower bound is 2 because 0 would also come out right if the bound were dropped. Of
        // the counts, 70000 is more than a 16-bit length can express (65535).
        bytes.parray = SafeArrayCreateVector(VT_UI1, 2, count);
        // The cast keeps the low eight bits, so the pattern wraps: i = 36 gives 252 and i = 37
        // gives 259 - 256 = 3.
        for (ULONG i = 0; i < count; ++i)
            static_cast<BYTE*>(bytes.parray->pvData)[i] = static_cast<BYTE>(i * 7);
        ASSERT_EQ(obj->Mirror(&bytes, &bytesBack), S_OK);
        ASSERT_EQ(bytesBack.vt, VT_ARRAY | VT_UI1);
        ASSERT_NE(bytesBack.parray, nullptr);
        EXPECT_EQ(bytesBack.parray->rgsabound[0].lLbound, 2);
        // Fatal, because memcmp below reads count bytes from the returned array and would run past
        // a shorter one. For count 0 it compares nothing, and the bounds are the whole check.
        ASSERT_EQ(bytesBack.parray->rgsabound[0].cElements, count);
        EXPECT_EQ(std::memcmp(bytesBack.parray->pvData, bytes.parray->pvData, count), 0);
    }
    // Five characters in nine UTF-8 bytes: the accented letters take two bytes each and the euro
    // sign three, so a mix-up of bytes and characters would cut or spoil the text.
    qel::Variant str = qel::Variant::fromUtf8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), strBack;
    ASSERT_EQ(obj->Mirror(&str, &strBack), S_OK);
    std::string utf8;
    ASSERT_TRUE(qel::variantToUtf8(strBack, &utf8));
    EXPECT_EQ(utf8, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");

    // Kinds that cannot cross fail before anything is sent; the out VARIANT is left empty.
    qel::Variant itf = qel::Variant::fromUnknown(obj.get()), itfBack;
    EXPECT_EQ(obj->Mirror(&itf, &itfBack), DISP_E_BADVARTYPE);
    EXPECT_EQ(itfBack.vt, VT_EMPTY);
    EXPECT_EQ(obj->Mirror(nullptr, &itfBack), E_POINTER);
}

TEST_F(RemoteTest, ProxiesKeepIdentityAndHandOutFurtherObjects) {
    qel::ComPtr<ITestRemote> obj = create();
    ASSERT_TRUE(obj);
    qel::ComPtr<IUnknown> id1 = obj.as<IUnknown>(), id2;
    // COM identity: asking one object for IUnknown must give the same pointer each time, also when
    // the object is a proxy. id1 and id2 are two separate queries, and the way back from IUnknown
    // must end at the same ITestRemote pointer.
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, id2.out()), S_OK);
    EXPECT_EQ(id1.get(), id2.get());
    qel::ComPtr<ITestRemote> again = id1.as<ITestRemote>();
    EXPECT_EQ(again.get(), obj.get());
    // Answered by the object, but without a proxy here.
    void* p = reinterpret_cast<void*>(1);
    // p starts out non-null, so the null check after the call shows that a refused query clears
    // the out pointer.
    EXPECT_EQ(obj->QueryInterface(ITestLocalOnly::iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(obj->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);  // not answered there

    qel::ComPtr<ITestRemote> child;
    // The child starts at 5 and Add(1) makes it 6. It has a proxy and an identity of its own, yet
    // lives in the same process as its parent.
    ASSERT_EQ(obj->CreateChild(5, child.put()), S_OK);
    ASSERT_TRUE(child);
    EXPECT_NE(child.get(), obj.get());
    EXPECT_NE(child.as<IUnknown>().get(), id1.get());
    LONG total = 0;
    child->Add(1);
    EXPECT_EQ(child->Total(&total), S_OK);
    EXPECT_EQ(total, 6);
    EXPECT_EQ(pidOf(child.get()), pidOf(obj.get()));

    // Aggregation cannot span processes.
    qel::ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestRemote, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                               factory.out()),
              S_OK);
    EXPECT_EQ(factory->CreateInstance(id1.get(), ITestRemote::iid, &p), CLASS_E_NOAGGREGATION);
    // The lock is taken and given back as a pair; a lock left over would be one more reason for
    // the server to stay.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
}

TEST_F(RemoteTest, ServerEndsWhenItsLastObjectIsReleased) {
    qel::ComPtr<ITestRemote> a = create(), b = create();
    ASSERT_TRUE(a && b);
    qel::ComPtr<ITestRemote> child;
    // The child is made through b but must outlive it, so it is the object that keeps the server
    // running once a and b are released.
    ASSERT_EQ(b->CreateChild(0, child.put()), S_OK);
    const LONG pid = pidOf(a.get());
    EXPECT_EQ(pidOf(b.get()), pid);  // one server serves every creation

    a.reset();
    b.reset();
    EXPECT_FALSE(processGone(pid));
    EXPECT_EQ(child->Add(1), S_OK);  // still served
    child.reset();
    // The server ends on its own some time after the last release, so this has to wait and cannot
    // test just once.
    EXPECT_TRUE(waitGone(pid));

    // The next creation starts the server again.
    qel::ComPtr<ITestRemote> c = create();
    ASSERT_TRUE(c);
    EXPECT_NE(pidOf(c.get()), pid);
}

TEST_F(RemoteTest, ClientsRacingToCreateStartOneServer) {
    constexpr int kClients = 4;
    // Each thread writes its own element and the main thread reads them after join, so no lock is
    // needed. An element still 0 marks a client that got no object.
    LONG pids[kClients] = {};
    std::atomic<int> created{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            // COM is initialised per thread, so the fixture's call in SetUp does not cover the
            // clients.
            CoInitialize(nullptr);
            qel::ComPtr<ITestRemote> obj;
            // A failed creation must not return early: the counter below still has to reach
            // kClients, or the other threads would spin forever.
            if (SUCCEEDED(CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER,
                                           ITestRemote::iid, obj.out())))
                obj->ProcessId(&pids[i]);
            // Every object lives until all are made, so the server cannot end in between.
            ++created;
            while (created < kClients) std::this_thread::yield();
            // Released by hand because obj would otherwise be destroyed at the end of the lambda,
            // after CoUninitialize.
            obj.reset();
            CoUninitialize();
        });
    for (auto& t : clients) t.join();
    for (LONG pid : pids) {
        // Stops before a 0 can get into m_started. TearDown passes those values to kill(), where 0
        // means the caller's whole process group.
        ASSERT_NE(pid, 0);
        m_started.push_back(pid);
    }
    for (LONG pid : pids) EXPECT_EQ(pid, pids[0]);
    EXPECT_TRUE(waitGone(pids[0]));
}

TEST_F(RemoteTest, ReferencesOfAClientThatEndsAreGivenBack) {
    qel::ComPtr<ITestRemote> obj = create();
    ASSERT_TRUE(obj);
    const LONG pid = pidOf(obj.get());
    // Another client process creates an object in the same server and ends without releasing.
    HANDLE client = qel::spawnProcess({kServer, "--vanishing-client"});
    ASSERT_NE(client, nullptr);
    DWORD code = STILL_ACTIVE;
    const uint64_t giveUp = qel::Clock::now() + 30000;
    // Ends when the query fails, the client exits or the time is up. After a timeout code is still
    // STILL_ACTIVE, so the check for 0 below fails as it should.
    while (GetExitCodeProcess(client, &code) && code == STILL_ACTIVE && qel::Clock::now() < giveUp)
        qel::Clock::sleep(5);
    CloseHandle(client);
    ASSERT_EQ(code, 0u);
    EXPECT_FALSE(processGone(pid));
    // Its object went with its connection, so ours is the last one.
    obj.reset();
    EXPECT_TRUE(waitGone(pid));
}

TEST_F(RemoteTest, ServerThatDiesMidCallDisconnectsItsProxies) {
    qel::ComPtr<ITestRemote> obj = create();
    ASSERT_TRUE(obj);
    // Read before Die(), since a dead server can no longer be asked for its pid.
    const LONG pid = pidOf(obj.get());
    EXPECT_EQ(obj->Die(), RPC_E_DISCONNECTED);
    // Starts at a value other than 0, so that the 0 seen after the failed call must have been
    // written by the call.
    LONG total = 5;
    EXPECT_EQ(obj->Total(&total), RPC_E_DISCONNECTED);
    EXPECT_EQ(total, 0);  // out values start empty
    qel::Bstr reply("stale");
    EXPECT_EQ(obj->Echo(nullptr, reply.out()), RPC_E_DISCONNECTED);
    EXPECT_TRUE(reply.isNull());
    obj.reset();
    EXPECT_TRUE(waitGone(pid));

    // A new creation must start another server and not pick up anything left of the dead one.
    qel::ComPtr<ITestRemote> fresh = create();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Add(1), S_OK);
}

TEST_F(RemoteTest, CallWithoutAnswerEndsOnTheClock) {
    qel::ComPtr<ITestRemote> obj = create();
    ASSERT_TRUE(obj);
    const LONG pid = pidOf(obj.get());
    // Switched after create(), so the server starts under the normal clock. From here time moves
    // by advance(), which lets the call's time limit pass without a real wait.
    qel::Clock::setManual(true);
    std::atomic<bool> done{false};
    // Hang() blocks the test's thread, so a second thread has to move the clock. It steps on until
    // done is set and so needs no knowledge of how long the limit is.
    std::thread time([&] {
        while (!done) {
            qel::Clock::advance(1000);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(obj->Hang(), RPC_E_TIMEOUT);
    // The helper is stopped and joined before manual mode ends, so it cannot advance a clock that
    // runs by itself again.
    done = true;
    time.join();
    qel::Clock::setManual(false);
    EXPECT_EQ(obj->Add(1), RPC_E_DISCONNECTED);  // the connection was given up
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(RemoteTest, ActivationFailuresGiveTheStandardResults) {
    const CLSID unknown = qel::guid("{5A7C3E20-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    const CLSID missing = qel::guid("{5A7C3E21-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    const CLSID relative = qel::guid("{5A7C3E22-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    const CLSID quits = qel::guid("{5A7C3E23-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    const CLSID shell = qel::guid("{5A7C3E24-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    const CLSID inproc = qel::guid("{5A7C3E25-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    const CLSID outside = qel::guid("{5A7C3E26-2B4D-4C6E-8F10-3A5B7C9D1E21}");
    // Writes the command line for a class straight into the registry. registerClass is not used,
    // so a case can hold a command that would not suit a real server.
    auto server = [](const CLSID& c, const std::string& command) {
        ASSERT_EQ(
            qel::regWriteString(HKEY_CLASSES_ROOT,
                                "CLSID\\" + qel::guidToString(c) + "\\LocalServer32", "", command),
            ERROR_SUCCESS);
    };
    const std::filesystem::path marker = root() / "shell-ran";
    server(missing, (root() / "no-such-server").string());
    server(relative, "qel_com_testserver");
    server(quits, kServer + " --exit");
    server(shell, "/bin/sh -c 'touch " + marker.string() + "'");  // arguments, not a script
    // An operator's own program (here a copy of a real server) is never started.
    const std::filesystem::path copy = root() / "operator-server";
    // An exact copy of a program that works as a server, so a refusal can only come from where it
    // is stored.
    std::filesystem::copy_file(kServer, copy);
    server(outside, copy.string());
    qel::regWriteString(HKEY_CLASSES_ROOT,
                        "CLSID\\" + qel::guidToString(inproc) + "\\InprocServer32", "",
                        (root() / "none.so").string());
    struct Case {
        const char* name;
        CLSID clsid;
        DWORD context;
        HRESULT hr;
    } cases[] = {
        {"not registered", unknown, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {"program missing", missing, CLSCTX_LOCAL_SERVER, CO_E_SERVER_EXEC_FAILURE},
        {"relative path is not searched", relative, CLSCTX_LOCAL_SERVER, CO_E_SERVER_EXEC_FAILURE},
        {"program ends without offering", quits, CLSCTX_LOCAL_SERVER, CO_E_SERVER_EXEC_FAILURE},
        {"no shell is started", shell, CLSCTX_LOCAL_SERVER, E_ACCESSDENIED},
        {"program outside the installation", outside, CLSCTX_LOCAL_SERVER, E_ACCESSDENIED},
        {"in-process only", inproc, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {"local server not asked for", CLSID_TestRemote, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Non-null at the start, so each case also shows that a failed creation clears the out
        // pointer.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, ITestRemote::iid, &p), c.hr);
        EXPECT_EQ(p, nullptr);
    }
    // The result code alone would not show that nothing ran. Had the shell carried out the
    // command, this file would exist.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(RemoteTest, ServerThatNeverOffersTheClassIsGivenUpOnTheClock) {
    const CLSID idle = qel::guid("{5A7C3E26-2B4D-4C6E-8F10-3A5B7C9D1E20}");
    ASSERT_EQ(qel::regWriteString(HKEY_CLASSES_ROOT,
                                  "CLSID\\" + qel::guidToString(idle) + "\\LocalServer32", "",
                                  kServer + " --idle"),
              ERROR_SUCCESS);
    // The clock runs 1000 times faster, so the wait for a server that stays alive without offering
    // its class ends soon in real time.
    qel::ScopedClockSpeed fast(1000.0);
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(idle, nullptr, CLSCTX_LOCAL_SERVER, ITestRemote::iid, &p),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(RemoteTest, PeerOfAnotherUserIsNotServed) {
    // Changing to another user id, as the child does below, takes root rights.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    qel::ComPtr<ITestRemote> obj = create();
    ASSERT_TRUE(obj);
    // Open the way to the socket so that only the peer check stands between.
    const std::filesystem::path dir = root() / "run" / "com";
    const std::filesystem::path sock = dir / (qel::guidToString(CLSID_TestRemote) + ".sock");
    // Connecting to a Unix socket needs search permission on each directory of the path and write
    // permission on the socket itself. Without all of these the child would fail in connect() and
    // never get as far as the server.
    ASSERT_EQ(::chmod(root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root() / "run").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sock.c_str(), 0777), 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes the terminating null into sun_path.
    ASSERT_LT(sock.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());

    // The request of a class object, as a client sends it.
    std::vector<uint8_t> frame(4 + 1 + 32);
    // The length leaves out its own four bytes: 1 + 16 + 16 = 33. The class id then fills bytes 5
    // to 20 and the interface id bytes 21 to 36, 37 bytes in all.
    uint32_t length = 33;
    std::memcpy(frame.data(), &length, 4);
    frame[4] = 1;
    std::memcpy(frame.data() + 5, &CLSID_TestRemote, 16);
    std::memcpy(frame.data() + 21, &IID_IClassFactory, 16);

    // Address and frame are complete before the fork, so the child has no need to allocate. Its
    // exit code tells the outcome: 10 for no change of user, 11 for no connection, 12 for an
    // answer, 0 for a connection closed without one.
    pid_t child = ::fork();
    if (child == 0) {  // only system calls from here on
        // The group goes first: once the user id is changed, the process no longer has the right
        // to change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char answer[64];
        ::_exit(::recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 12);  // closed unanswered
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(obj->Add(1), S_OK);  // our own connection is unaffected
}

}  // namespace
