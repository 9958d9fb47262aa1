// Interfaces marshalled to other threads: calls run on the owner's thread while it dispatches
// messages, and the references are given back on that thread.
#include "qel/com/marshal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/temp_station_root.h"

namespace {

// Checks that an interface pointer handed to another thread through a stream reaches its object
// only on the owner's thread. The owner marshals into a stream and the other thread unmarshals a
// proxy, whose calls wait as messages until the owner pumps; the owner must therefore dispatch
// while a worker is calling. CAdder records the thread that ran its last call and the one that
// destroyed it, and a shared count of live adders lets the fixture detect leaked references after
// each test.
struct IAdder : IUnknown {
    static constexpr IID iid = qel::guid("{4B9D2E60-0C1A-4E7B-8F3D-2A5C6B7D8E90}");
    virtual HRESULT Add(LONG n, BSTR note) = 0;
};
// CAdder implements this interface but no proxy is registered for it, so marshalling it fails for
// want of a proxy and not of the interface.
struct IUnproxied : IUnknown {
    static constexpr IID iid = qel::guid("{4B9D2E61-0C1A-4E7B-8F3D-2A5C6B7D8E90}");
};

class CAdderProxy : public qel::Proxy<IAdder> {
  public:
    using Proxy::Proxy;
    HRESULT Add(LONG n, BSTR note) override {
        // The capture copies the BSTR pointer, not its text, so the caller's string has to stay
        // alive until the call returns. The HRESULT of Add on the real object becomes the proxy's
        // own result.
        return forward([=](IAdder* t) { return t->Add(n, note); });
    }
};
// Registered during static initialization, before any test runs; IAdder could not be marshalled
// without it.
qel::ProxyRegistration g_adderProxy(IAdder::iid, &qel::makeProxy<CAdderProxy>);

// Atomic because adders are created and destroyed on more than one thread.
std::atomic<int> g_adders{0};

class CAdder : public qel::ComObject<IAdder, IUnproxied> {
  public:
    CAdder() { ++g_adders; }
    ~CAdder() override {
        --g_adders;
        releasedOn = qel::currentThreadId();
    }
    // Static so that it can still be read after the object is gone.
    static inline DWORD releasedOn = 0;
    HRESULT Add(LONG n, BSTR note) override {
        total += n;
        lastNote = qel::utf8FromBstr(note);
        ranOn = qel::currentThreadId();
        // A negative n is added to total before it is reported as invalid, so both calls of the
        // worker test leave a trace.
        return n < 0 ? E_INVALIDARG : S_OK;
    }
    LONG total = 0;
    std::string lastNote;
    DWORD ranOn = 0;
};

// Each test has its own station root: the owner's hidden window and the message endpoint live
// in its run folder.
class MarshalTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override {
        // Leaving the apartment comes before the count is checked, since that also gives back
        // references still held for marshalled interfaces.
        CoUninitialize();
        EXPECT_EQ(g_adders.load(), 0) << "a reference was leaked";
    }
    // Waits (without dispatching) until something is in this thread's queue.
    static bool messageWaiting() {
        MSG msg;
        const uint64_t giveUp = qel::Clock::now() + 30000;
        while (qel::Clock::now() < giveUp) {
            // PM_NOREMOVE leaves the message queued for the later pump.
            if (PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) return true;
            std::this_thread::yield();
        }
        return false;
    }
};

TEST_F(MarshalTest, WorkerCallsRunOnTheOwnerOnlyWhileItPumps) {
    CAdder* adder = nullptr;
    qel::ComPtr<IAdder> owned;
    ASSERT_EQ(qel::createInstance<CAdder>(IAdder::iid, owned.out()), S_OK);
    // A direct pointer for reading the recorded fields, valid while owned holds its reference.
    adder = static_cast<CAdder*>(owned.get());
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IAdder::iid, owned.get(), &stream), S_OK);

    std::atomic<bool> finished{false};
    // Plain variables are enough: the worker writes them and this thread reads them only after the
    // join.
    HRESULT first = E_FAIL, second = S_OK;
    DWORD workerId = 0;
    std::thread worker([&] {
        workerId = qel::currentThreadId();
        CoInitialize(nullptr);
        qel::ComPtr<IAdder> proxy;
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IAdder::iid, proxy.out()), S_OK);
        EXPECT_NE(static_cast<void*>(proxy.get()), static_cast<void*>(adder));
        qel::Bstr note("\xE9\x80\xB2\xE6\x8D\x97");  // non-ASCII text passes as it is
        first = proxy->Add(40, note.get());
        second = proxy->Add(-1, nullptr);
        // Released while the worker's apartment still exists, so before CoUninitialize.
        proxy.reset();
        CoUninitialize();
        finished = true;
    });
    // The worker's call waits in this thread's queue and has not run.
    ASSERT_TRUE(messageWaiting());
    EXPECT_EQ(adder->total, 0);
    // The worker is blocked in Add until this thread dispatches its call, so joining before
    // pumping would deadlock.
    ASSERT_TRUE(qel::pumpUntil([&] { return finished.load(); }, INFINITE, 1));
    worker.join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(second, E_INVALIDARG);  // the callee's result comes back
    // 40 from the first call and -1 from the second.
    EXPECT_EQ(adder->total, 39);
    // The second call passed a null note, which replaced the text of the first.
    EXPECT_EQ(adder->lastNote, "");
    EXPECT_EQ(adder->ranOn, qel::currentThreadId());
    EXPECT_NE(adder->ranOn, workerId);

    // The proxy's reference is given back here once the release message is dispatched.
    qel::pumpMessages();
    // owned holds one reference and this AddRef makes two; a proxy reference not yet given back
    // would make it three.
    EXPECT_EQ(owned->AddRef(), 2u);
    owned->Release();
}

TEST_F(MarshalTest, SameThreadGetsTheObjectAndUnusedStreamsGiveBackTheirReference) {
    qel::ComPtr<IAdder> owned;
    ASSERT_EQ(qel::createInstance<CAdder>(IAdder::iid, owned.out()), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IAdder::iid, owned.get(), &stream), S_OK);
    qel::ComPtr<IAdder> back;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IAdder::iid, back.out()), S_OK);
    // On the owner's own thread no proxy is needed, and unmarshalling yields the very same
    // pointer.
    EXPECT_EQ(back.get(), owned.get());
    back.reset();

    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IAdder::iid, owned.get(), &stream), S_OK);
    // The stream holds a reference to the object until it is read or released; if this did not
    // drop it, the adder would survive owned.reset().
    stream->Release();  // never unmarshalled
    owned.reset();
    EXPECT_EQ(g_adders.load(), 0);
}

TEST_F(MarshalTest, FailuresGiveTheStandardResults) {
    qel::ComPtr<IAdder> owned;
    ASSERT_EQ(qel::createInstance<CAdder>(IAdder::iid, owned.out()), S_OK);
    // A non-null starting value shows that the failing call itself clears the pointer.
    IStream* stream = reinterpret_cast<IStream*>(1);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IUnproxied::iid, owned.get(), &stream),
              E_NOINTERFACE);
    EXPECT_EQ(stream, nullptr);
    // Here the object itself lacks the interface, unlike the IUnproxied case, yet the result is
    // the same.
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IClassFactory, owned.get(), &stream),
              E_NOINTERFACE);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IAdder::iid, owned.get(), nullptr), E_POINTER);
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IAdder::iid, nullptr, &stream), E_INVALIDARG);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, IAdder::iid, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    IStream* plain = nullptr;
    // A valid stream that holds no marshalled interface is refused too.
    ASSERT_EQ(qel::createMemoryStream(&plain), S_OK);
    EXPECT_EQ(CoGetInterfaceAndReleaseStream(plain, IAdder::iid, &p), E_INVALIDARG);

    // A new thread that has not called CoInitialize has no apartment to marshal from.
    std::thread([&] {
        EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IAdder::iid, owned.get(), &stream),
                  CO_E_NOTINITIALIZED);
    }).join();
}

TEST_F(MarshalTest, EndOfTheOwnersApartmentDisconnectsProxies) {
    IStream* stream = nullptr;
    // Hands control back and forth: 1 the stream is ready, 2 the proxy exists, 3 the owner's
    // apartment has ended. As an atomic it also makes the owner's write to stream visible here.
    std::atomic<int> step{0};
    std::thread owner([&] {
        CoInitialize(nullptr);
        qel::ComPtr<IAdder> owned;
        qel::createInstance<CAdder>(IAdder::iid, owned.out());
        CoMarshalInterThreadInterfaceInStream(IAdder::iid, owned.get(), &stream);
        owned.reset();  // only the marshalled reference keeps it
        step = 1;
        while (step != 2) std::this_thread::yield();
        // Cleared so that the check below can pass only if the destructor runs during
        // CoUninitialize.
        CAdder::releasedOn = 0;
        CoUninitialize();  // releases the object here, on its own thread
        EXPECT_EQ(CAdder::releasedOn, qel::currentThreadId());
        step = 3;
    });
    while (step != 1) std::this_thread::yield();
    qel::ComPtr<IAdder> proxy;
    // The owner is spinning and not pumping here, so unmarshalling must succeed without its help.
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IAdder::iid, proxy.out()), S_OK);
    step = 2;
    while (step != 3) std::this_thread::yield();
    owner.join();
    EXPECT_EQ(g_adders.load(), 0);
    // The proxy outlives its object, and a call through it must fail at once instead of waiting
    // for a thread that has ended.
    EXPECT_EQ(proxy->Add(1, nullptr), RPC_E_DISCONNECTED);
}

}  // namespace
