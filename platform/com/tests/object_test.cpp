// Objects: QueryInterface and reference counting rules, class factories, connection points and
// late binding.
#include "qel/com/object.h"

#include <gtest/gtest.h>

#include <vector>

#include "qel/com/connection.h"
#include "qel/com/dispatch.h"

namespace {

// Tests the object base classes through a counter that can be called directly, by dispatch id or
// through its connection point. CCounter keeps a running total and sends each new total to the
// connected CTickSink objects, which store what they receive so that a test can compare order and
// content. Constructor and destructor keep a count of live counters, and the fixture checks after
// each test that this count is zero and that the module could unload.
struct ICounter : IDispatch {
    static constexpr IID iid = qel::guid("{6A1C2E10-7A55-4C8B-9D0E-3F1B2C4D5E60}");
    virtual HRESULT Add(LONG n) = 0;
    virtual HRESULT Total(LONG* out) = 0;
};
// A second interface outside the IDispatch branch, so the identity test can start from a pointer
// other than the counter's first interface.
struct INamed : IUnknown {
    static constexpr IID iid = qel::guid("{6A1C2E11-7A55-4C8B-9D0E-3F1B2C4D5E60}");
    virtual HRESULT Name(BSTR* out) = 0;
};
// The outgoing interface: sinks implement it and CCounter only calls it, which is why asking the
// counter for it gives E_NOINTERFACE.
struct ITick : IUnknown {
    static constexpr IID iid = qel::guid("{6A1C2E12-7A55-4C8B-9D0E-3F1B2C4D5E60}");
    virtual HRESULT OnTick(LONG n) = 0;
};

int g_alive = 0;

class CCounter : public qel::ComObject<ICounter, INamed, IConnectionPointContainer> {
  public:
    CCounter() { ++g_alive; }
    ~CCounter() override { --g_alive; }

    HRESULT Add(LONG n) override {
        m_total += n;
        // The total is raised before firing, so sinks get the new sum and not the increment:
        // Add(5) and then Add(2) send 5 and 7.
        return qel::fireEach<ITick>(m_ticks, [&](ITick* s) { return s->OnTick(m_total); });
    }
    HRESULT Total(LONG* out) override {
        if (!out) return E_POINTER;
        *out = m_total;
        return S_OK;
    }
    HRESULT Name(BSTR* out) override {
        if (!out) return E_POINTER;
        *out = qel::bstrFromUtf8("counter");
        return S_OK;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        qel::ConnectionPoint* points[] = {&m_ticks};
        return qel::enumConnectionPoints(points, 1, out);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        // FindConnectionPoint and EnumConnectionPoints must offer the same points; a new one has
        // to be added to both arrays and to the unadvising in FinalRelease.
        qel::ConnectionPoint* points[] = {&m_ticks};
        return qel::findConnectionPoint(points, 1, riid, out);
    }
    // Lets go of sinks still connected when the counter's last reference is released, so a client
    // may end without unadvising each one.
    void FinalRelease() override { m_ticks.unadviseAll(); }

  protected:
    qel::DispatchMembers dispatchMembers() const override {
        // These ids are the ones invokeMember tests for, so the two have to change together.
        static const qel::DispatchMember members[] = {{1, "Add"}, {2, "Total"}};
        return members;
    }
    HRESULT invokeMember(DISPID id, WORD, DISPPARAMS* params, VARIANT* result) override {
        if (id == 1) {
            qel::Variant n;
            // Converts the argument to VT_I4, so the text "40" and a 16-bit 2 both arrive as a
            // LONG. A missing argument fails here, and Add is then not called.
            HRESULT hr = qel::dispatchArg(params, 0, VT_I4, &n);
            return FAILED(hr) ? hr : Add(n.lVal);
        }
        if (id == 2 && result) {
            // VariantInit overwrites without freeing, so result must not own a string or object on
            // entry.
            VariantInit(result);
            result->vt = VT_I4;
            return Total(&result->lVal);
        }
        return DISP_E_MEMBERNOTFOUND;
    }

  private:
    LONG m_total = 0;
    // Built with this counter as its container and ITick as the interface that a sink must supply.
    qel::ConnectionPoint m_ticks{this, ITick::iid};
};

// Sinks are not part of g_alive, which counts only counters.
class CTickSink : public qel::ComObject<ITick> {
  public:
    HRESULT OnTick(LONG n) override {
        seen.push_back(n);
        return S_OK;
    }
    // One entry per call in order of arrival, so a missed or doubled event shows up.
    std::vector<LONG> seen;
};

class ObjectTest : public ::testing::Test {
  protected:
    // Runs after the test body's smart pointers are gone, so anything still alive was leaked. The
    // unload check also notices a module lock that was not undone.
    void TearDown() override {
        EXPECT_EQ(g_alive, 0) << "an object was leaked";
        EXPECT_EQ(qel::moduleCanUnloadNow(), S_OK);
    }
};

TEST_F(ObjectTest, QueryInterfaceFollowsTheIdentityAndCountingRules) {
    qel::ComPtr<ICounter> counter;
    ASSERT_EQ(qel::createInstance<CCounter>(ICounter::iid, counter.out()), S_OK);
    // A live object alone is enough to keep the module loaded.
    EXPECT_EQ(qel::moduleCanUnloadNow(), S_FALSE);

    // Each answered interface adds one reference; IUnknown and IDispatch resolve to the first.
    qel::ComPtr<IUnknown> unk1, unk2;
    ASSERT_EQ(counter->QueryInterface(IID_IUnknown, unk1.out()), S_OK);
    qel::ComPtr<INamed> named = counter.as<INamed>();
    ASSERT_TRUE(named);
    ASSERT_EQ(named->QueryInterface(IID_IUnknown, unk2.out()), S_OK);
    // COM identity: asking for IUnknown through any interface of one object must give the same
    // pointer.
    EXPECT_EQ(unk1.get(), unk2.get());
    qel::ComPtr<IDispatch> disp = named.as<IDispatch>();
    // ICounter derives from IDispatch and is the first base, so even a query made through INamed
    // has to end at the counter's own pointer.
    EXPECT_EQ(static_cast<void*>(disp.get()), static_cast<void*>(counter.get()));
    EXPECT_TRUE(qel::isSameObject(named.get(), counter.get()));

    struct Case {
        const char* name;
        IID iid;
        HRESULT hr;
    } cases[] = {
        {"counter", ICounter::iid, S_OK},
        {"named", INamed::iid, S_OK},
        {"container", IID_IConnectionPointContainer, S_OK},
        {"not implemented", ITick::iid, E_NOINTERFACE},
        {"class factory", IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null starting value shows that a failed query sets the pointer to null.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(counter->QueryInterface(c.iid, &p), c.hr);
        if (c.hr == S_OK) {
            EXPECT_NE(p, nullptr);
            // Gives back the reference the query added; without it the count checked below would
            // be too high.
            static_cast<IUnknown*>(p)->Release();
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
    // This and the failed queries above must not add a reference, or the count of 6 below would
    // not hold.
    EXPECT_EQ(counter->QueryInterface(ICounter::iid, nullptr), E_POINTER);

    // The count: 1 (counter) + unk1 + unk2 + named + disp = 5; AddRef/Release report it.
    EXPECT_EQ(counter->AddRef(), 6u);
    // Undoes the AddRef above, leaving the five references that the smart pointers release
    // themselves.
    EXPECT_EQ(counter->Release(), 5u);
}

TEST_F(ObjectTest, ClassFactoryRefusesAggregationAndLockKeepsTheModule) {
    qel::ComPtr<IClassFactory> factory;
    ASSERT_EQ(qel::classFactoryOf<CCounter>(IID_IClassFactory, factory.out()), S_OK);
    // Not a real object: aggregation has to be refused before the pointer is used.
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x10);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, ICounter::iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, ITick::iid, &p), E_NOINTERFACE);
    // The query for ITick failed after a valid request to create, and no counter may remain from
    // it.
    EXPECT_EQ(g_alive, 0);
    EXPECT_EQ(factory->CreateInstance(nullptr, ICounter::iid, nullptr), E_POINTER);

    factory->LockServer(TRUE);
    factory.reset();
    // The factory is gone and no counter exists, so only the lock holds the module. Releasing the
    // factory does not undo LockServer.
    EXPECT_EQ(qel::moduleCanUnloadNow(), S_FALSE);
    qel::moduleUnlock();  // the LockServer(FALSE) of a released factory
}

TEST_F(ObjectTest, ConnectionPointCookiesAndFiringOrder) {
    qel::ComPtr<ICounter> counter;
    ASSERT_EQ(qel::createInstance<CCounter>(ICounter::iid, counter.out()), S_OK);
    qel::ComPtr<ITick> a, b, c;
    ASSERT_EQ(qel::createInstance<CTickSink>(ITick::iid, a.out()), S_OK);
    ASSERT_EQ(qel::createInstance<CTickSink>(ITick::iid, b.out()), S_OK);
    ASSERT_EQ(qel::createInstance<CTickSink>(ITick::iid, c.out()), S_OK);
    // The cast holds because a, b and c were all created as CTickSink. The vector is returned by
    // value.
    auto seen = [](const qel::ComPtr<ITick>& s) { return static_cast<CTickSink*>(s.get())->seen; };

    DWORD ca = 0, cb = 0, cc = 0;
    ASSERT_EQ(qel::connectionAdvise(counter.get(), a.get(), ITick::iid, &ca), S_OK);
    ASSERT_EQ(qel::connectionAdvise(counter.get(), b.get(), ITick::iid, &cb), S_OK);
    EXPECT_EQ(ca, 1u);
    EXPECT_EQ(cb, 2u);
    counter->Add(5);
    EXPECT_EQ(qel::connectionUnadvise(counter.get(), ITick::iid, ca), S_OK);
    // The first call emptied the place, so the same cookie is now unknown, just like 99, which was
    // not handed out.
    EXPECT_EQ(qel::connectionUnadvise(counter.get(), ITick::iid, ca), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(qel::connectionUnadvise(counter.get(), ITick::iid, 99), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(qel::connectionAdvise(counter.get(), c.get(), ITick::iid, &cc), S_OK);
    EXPECT_EQ(cc, 1u);  // the freed place is reused
    // The total goes from 5 to 7. Sink a has left and gets nothing more, b has both values, and c
    // joined late and sees only 7.
    counter->Add(2);
    EXPECT_EQ(seen(a), (std::vector<LONG>{5}));
    EXPECT_EQ(seen(b), (std::vector<LONG>{5, 7}));
    EXPECT_EQ(seen(c), (std::vector<LONG>{7}));

    // A sink without the outgoing interface cannot connect; an unknown point is reported.
    DWORD none = 7;
    // The counter is offered as its own sink but lacks ITick. The cookie starts at 7 to show that
    // failure resets it to 0.
    EXPECT_EQ(qel::connectionAdvise(counter.get(), counter.get(), ITick::iid, &none),
              CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(none, 0u);
    // The sink is valid this time, but the counter has no connection point for INamed.
    EXPECT_EQ(qel::connectionAdvise(counter.get(), a.get(), INamed::iid, &none),
              CONNECT_E_NOCONNECTION);

    qel::ComPtr<IConnectionPointContainer> cpc = counter.as<IConnectionPointContainer>();
    qel::ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(ITick::iid, cp.put()), S_OK);
    qel::ComPtr<IEnumConnections> conns;
    ASSERT_EQ(cp->EnumConnections(conns.put()), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two are connected, so Next fills two entries and returns S_FALSE.
    EXPECT_EQ(conns->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    // Cookie 1 now belongs to c, which took the place a had left; cookie 2 is still b.
    EXPECT_EQ(data[0].dwCookie, 1u);
    EXPECT_EQ(data[1].dwCookie, 2u);
    // Each entry carries a reference of its own that the receiver must release, or the sinks would
    // leak.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    // The sinks left connected are released with the source.
}

TEST_F(ObjectTest, DispatchReachesMembersByNameAndId) {
    qel::ComPtr<ICounter> counter;
    ASSERT_EQ(qel::createInstance<CCounter>(ICounter::iid, counter.out()), S_OK);
    qel::ComPtr<IDispatch> disp = counter.as<IDispatch>();
    ASSERT_TRUE(disp);
    UINT count = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    // Zero says that no type information is offered; the 9 set before shows that the call wrote
    // it.
    EXPECT_EQ(count, 0u);

    OLECHAR name[] = u"total";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    // The member is declared as "Total", so lower-case "total" finding id 2 shows that the lookup
    // ignores case.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 2);
    OLECHAR unknown[] = u"Subtract";
    names[0] = unknown;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);

    EXPECT_EQ(qel::invokeById(disp.get(), 1, DISPATCH_METHOD, {qel::Variant::fromUtf8("40")}),
              S_OK);
    EXPECT_EQ(qel::invokeById(disp.get(), 1, DISPATCH_METHOD, {qel::Variant::fromI2(2)}), S_OK);
    // With no argument the total stays as it was, which the 42 below confirms.
    EXPECT_EQ(qel::invokeById(disp.get(), 1, DISPATCH_METHOD, {}), DISP_E_PARAMNOTFOUND);
    qel::Variant total;
    EXPECT_EQ(qel::invokeById(disp.get(), 2, DISPATCH_PROPERTYGET, {}, &total), S_OK);
    EXPECT_EQ(total.vt, VT_I4);
    // 40 from the text argument plus 2 from the 16-bit one.
    EXPECT_EQ(total.lVal, 42);
    EXPECT_EQ(qel::invokeById(disp.get(), 77, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
}

}  // namespace
