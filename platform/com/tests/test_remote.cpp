// Proxy and stub of ITestRemote, linked into the tests and into the test server program.
#include "test_remote.h"

#include "qel/com/remote.h"

namespace {

// Each method forwards its vtable slot number and its arguments, wrapped to show which way they
// travel. The numbers must follow the declaration order in ITestRemote.
class CTestRemoteProxy : public qel::RemoteProxy<ITestRemote> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT Add(LONG n) override { return call(7, qel::in(n)); }
    HRESULT Total(LONG* total) override { return call(8, qel::out(total)); }
    HRESULT Echo(BSTR text, BSTR* reply) override {
        return call(9, qel::in(text), qel::out(reply));
    }
    // The parameters hide the plain names in and out, so the wrappers need their qel:: prefix
    // here.
    HRESULT Mirror(VARIANT* in, VARIANT* out) override {
        return call(10, qel::in(in), qel::out(out));
    }
    HRESULT Scale(SHORT factor, double value, double* result, SHORT* sign) override {
        return call(11, qel::in(factor), qel::in(value), qel::out(result), qel::out(sign));
    }
    HRESULT ProcessId(LONG* pid) override { return call(12, qel::out(pid)); }
    HRESULT Fail(LONG hr) override { return call(13, qel::in(hr)); }
    HRESULT Die() override { return call(14); }
    HRESULT Hang() override { return call(15); }
    HRESULT CreateChild(LONG start, ITestRemote** child) override {
        return call(16, qel::in(start), qel::out(child));
    }
};
// Constructed during static initialisation, so linking this object file in is enough to register
// the proxy.
qel::RemoteProxyRegistration s_proxy(ITestRemote::iid, &qel::makeRemoteProxy<CTestRemoteProxy>);

// The position in the table selects the method: entry i serves slot 7 + i. Scale is entry 4 and so
// answers call(11). A new method needs its entry here and its number in the proxy to agree.
const qel::StubMethod kStub[] = {
    &qel::stubMethod<&ITestRemote::Add>,   &qel::stubMethod<&ITestRemote::Total>,
    &qel::stubMethod<&ITestRemote::Echo>,  &qel::stubMethod<&ITestRemote::Mirror>,
    &qel::stubMethod<&ITestRemote::Scale>, &qel::stubMethod<&ITestRemote::ProcessId>,
    &qel::stubMethod<&ITestRemote::Fail>,  &qel::stubMethod<&ITestRemote::Die>,
    &qel::stubMethod<&ITestRemote::Hang>,  &qel::stubMethod<&ITestRemote::CreateChild>,
};
// The 7 is the slot of the table's first entry, the first one after IDispatch.
qel::StubRegistration s_stub(ITestRemote::iid, 7, kStub);

}  // namespace
