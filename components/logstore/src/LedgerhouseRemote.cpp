// Proxies and stubs of the server's eight interfaces: the client half turns each call into one
// request to the server program, the server half runs it on the object there. Linked into the
// server program and into every client (as a source: its registrations are static objects).
#include "ledgerhouse/ZOPLedgerhouse.h"
#include "qel/com/remote.h"

namespace ledgerhouse {

namespace {

using qel::in;
using qel::out;

// The number given to call() must be 7 plus the method's position in kMngStub, because kStubs
// registers that table with 7 as its first number: CloseDatabase is 8 and sits at index 1. A new
// method needs a line here and an entry there, at matching places.
class CMngProxy : public qel::RemoteProxy<IZOPLedgerhouseMng> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT OpenDatabase(BSTR name) override { return call(7, in(name)); }
    HRESULT CloseDatabase() override { return call(8); }
    HRESULT get_DatabaseFileName(BSTR* p) override { return call(9, out(p)); }
};

// in() marks what goes to the server and out() marks a pointer that the reply fills. Numbers 7 to
// 11 pair with the five entries of kWriteStub.
class CWriteProxy : public qel::RemoteProxy<IZOPLedgerhouseWrite> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT WriteLog(LONG c, LONG l, BSTR s) override { return call(7, in(c), in(l), in(s)); }
    HRESULT UpdateSendFlag(LONG c, LONG on) override { return call(8, in(c), in(on)); }
    HRESULT get_LogLevel(SHORT* p) override { return call(9, out(p)); }
    HRESULT put_LogLevel(SHORT v) override { return call(10, in(v)); }
    // The VARIANT is input although it comes as a pointer, hence in(); CReadProxy::ReadBinary
    // wraps the same type in out().
    HRESULT WriteBinary(LONG c, LONG l, VARIANT* v) override {
        return call(11, in(c), in(l), in(v));
    }
};

// Numbers start at 7 again, because each interface is registered under its own iid and counts its
// methods separately. So 7 means WriteLogEx here and WriteLog in CWriteProxy.
class CWriteExProxy : public qel::RemoteProxy<IZOPLedgerhouseWriteEx> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT WriteLogEx(LONG c, LONG l, BSTR s, DATE d) override {
        return call(7, in(c), in(l), in(s), in(d));
    }
    HRESULT WriteBinaryEx(LONG c, LONG l, VARIANT* v, DATE d) override {
        return call(8, in(c), in(l), in(v), in(d));
    }
};

// Each property takes two numbers, the getter first and the setter right after it, except
// RecordNum, which has no setter. The numbers run from 7 to 20 and match the fourteen entries of
// kReadStub; a number changed on one side alone would run a different method on the server.
class CReadProxy : public qel::RemoteProxy<IZOPLedgerhouseRead> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT ReadLog(LONG id, BSTR* s) override { return call(7, in(id), out(s)); }
    HRESULT Query() override { return call(8); }
    HRESULT get_StartDateTime(DATE* p) override { return call(9, out(p)); }
    HRESULT put_StartDateTime(DATE d) override { return call(10, in(d)); }
    HRESULT get_EndDateTime(DATE* p) override { return call(11, out(p)); }
    HRESULT put_EndDateTime(DATE d) override { return call(12, in(d)); }
    HRESULT get_SelectLogLevel(SHORT* p) override { return call(13, out(p)); }
    HRESULT put_SelectLogLevel(SHORT v) override { return call(14, in(v)); }
    HRESULT get_SortOrder(SHORT* p) override { return call(15, out(p)); }
    HRESULT put_SortOrder(SHORT v) override { return call(16, in(v)); }
    HRESULT get_SelectCategory(BSTR* p) override { return call(17, out(p)); }
    HRESULT put_SelectCategory(BSTR s) override { return call(18, in(s)); }
    HRESULT get_RecordNum(LONG* p) override { return call(19, out(p)); }
    HRESULT ReadBinary(LONG id, VARIANT* v) override { return call(20, in(id), out(v)); }
};

class CReadExProxy : public qel::RemoteProxy<IZOPLedgerhouseReadEx> {
  public:
    using RemoteProxy::RemoteProxy;
    // One request brings back all three results, so the out() arguments keep the order of the
    // method's parameters.
    HRESULT ReadBinaryEx(LONG id, VARIANT* v, DATE* d, LONG* l) override {
        return call(7, in(id), out(v), out(d), out(l));
    }
};

class CMaintenanceProxy : public qel::RemoteProxy<IZOPLedgerhouseMaintenance> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT Expire(DATE a, DATE b) override { return call(7, in(a), in(b)); }
    HRESULT get_MaxRecord(LONG* p) override { return call(8, out(p)); }
    HRESULT put_MaxRecord(LONG n) override { return call(9, in(n)); }
    HRESULT get_RecordCnt(LONG* p) override { return call(10, out(p)); }
};

// The eight methods only bring values back, so no argument here is wrapped in in(). Numbers 7 to
// 14 follow kErrInfoStub.
class CErrInfoProxy : public qel::RemoteProxy<IZOPErrInfo> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT GetDay(LONG* y, LONG* m, LONG* d) override { return call(7, out(y), out(m), out(d)); }
    HRESULT GetTime(LONG* h, LONG* m, LONG* s) override { return call(8, out(h), out(m), out(s)); }
    HRESULT get_ComCategory(SHORT* p) override { return call(9, out(p)); }
    HRESULT get_ErrorLevel(SHORT* p) override { return call(10, out(p)); }
    HRESULT get_ErrorCode(LONG* p) override { return call(11, out(p)); }
    HRESULT get_ErrorString(BSTR* p) override { return call(12, out(p)); }
    HRESULT get_ErrorCodeEx(LONG* p) override { return call(13, out(p)); }
    HRESULT get_ErrorStringEx(BSTR* p) override { return call(14, out(p)); }
};

class CLanguageProxy : public qel::RemoteProxy<IZOPLanguage> {
  public:
    using RemoteProxy::RemoteProxy;
    HRESULT get_LanguageCode(SHORT* p) override { return call(7, out(p)); }
    HRESULT put_LanguageCode(SHORT v) override { return call(8, in(v)); }
};

// One registration object per proxy class, tying the interface's iid to the function that makes
// the proxy. The iid is taken from P::Interface, so the two cannot drift apart.
template <class P>
const qel::RemoteProxyRegistration proxyOf{P::Interface::iid, &qel::makeRemoteProxy<P>};

// A variable template makes an object only for the arguments it is used with, and taking the
// addresses here is that use. A proxy class left out of this list would compile but never be
// registered. Nothing reads the array, hence maybe_unused.
[[maybe_unused]] const qel::RemoteProxyRegistration* const kProxies[] = {
    &proxyOf<CMngProxy>,     &proxyOf<CWriteProxy>,    &proxyOf<CWriteExProxy>,
    &proxyOf<CReadProxy>,    &proxyOf<CReadExProxy>,   &proxyOf<CMaintenanceProxy>,
    &proxyOf<CErrInfoProxy>, &proxyOf<CLanguageProxy>,
};

// Since M is a template argument, each interface method gets a stub function of its own.
template <auto M>
constexpr qel::StubMethod S = &qel::stubMethod<M>;

using Mng = IZOPLedgerhouseMng;
using Write = IZOPLedgerhouseWrite;
using WriteEx = IZOPLedgerhouseWriteEx;
using Read = IZOPLedgerhouseRead;
using ReadEx = IZOPLedgerhouseReadEx;
using Maintenance = IZOPLedgerhouseMaintenance;

// The position is the call number less 7: get_DatabaseFileName has number 9 and index 2. Reorder
// entries only together with the numbers in CMngProxy.
const qel::StubMethod kMngStub[] = {S<&Mng::OpenDatabase>, S<&Mng::CloseDatabase>,
                                    S<&Mng::get_DatabaseFileName>};
const qel::StubMethod kWriteStub[] = {S<&Write::WriteLog>, S<&Write::UpdateSendFlag>,
                                      S<&Write::get_LogLevel>, S<&Write::put_LogLevel>,
                                      S<&Write::WriteBinary>};
const qel::StubMethod kWriteExStub[] = {S<&WriteEx::WriteLogEx>, S<&WriteEx::WriteBinaryEx>};
// The last entry, ReadBinary, is number 20 at index 13. Dropping an entry from the middle would
// shift the later ones, so that a getter's request would reach a setter.
const qel::StubMethod kReadStub[] = {S<&Read::ReadLog>,
                                     S<&Read::Query>,
                                     S<&Read::get_StartDateTime>,
                                     S<&Read::put_StartDateTime>,
                                     S<&Read::get_EndDateTime>,
                                     S<&Read::put_EndDateTime>,
                                     S<&Read::get_SelectLogLevel>,
                                     S<&Read::put_SelectLogLevel>,
                                     S<&Read::get_SortOrder>,
                                     S<&Read::put_SortOrder>,
                                     S<&Read::get_SelectCategory>,
                                     S<&Read::put_SelectCategory>,
                                     S<&Read::get_RecordNum>,
                                     S<&Read::ReadBinary>};
const qel::StubMethod kReadExStub[] = {S<&ReadEx::ReadBinaryEx>};
const qel::StubMethod kMaintenanceStub[] = {S<&Maintenance::Expire>, S<&Maintenance::get_MaxRecord>,
                                            S<&Maintenance::put_MaxRecord>,
                                            S<&Maintenance::get_RecordCnt>};
const qel::StubMethod kErrInfoStub[] = {
    S<&IZOPErrInfo::GetDay>,          S<&IZOPErrInfo::GetTime>,
    S<&IZOPErrInfo::get_ComCategory>, S<&IZOPErrInfo::get_ErrorLevel>,
    S<&IZOPErrInfo::get_ErrorCode>,   S<&IZOPErrInfo::get_ErrorString>,
    S<&IZOPErrInfo::get_ErrorCodeEx>, S<&IZOPErrInfo::get_ErrorStringEx>};
const qel::StubMethod kLanguageStub[] = {S<&IZOPLanguage::get_LanguageCode>,
                                         S<&IZOPLanguage::put_LanguageCode>};

// Ties each iid to its table and to the number of the table's first entry. An interface needs both
// a row here and an entry in kProxies, otherwise only one half of its calls is covered.
const qel::StubRegistration kStubs[] = {
    {Mng::iid, 7, kMngStub},
    {Write::iid, 7, kWriteStub},
    {WriteEx::iid, 7, kWriteExStub},
    {Read::iid, 7, kReadStub},
    {ReadEx::iid, 7, kReadExStub},
    {Maintenance::iid, 7, kMaintenanceStub},
    {IZOPErrInfo::iid, 7, kErrInfoStub},
    {IZOPLanguage::iid, 7, kLanguageStub},
};

}  // namespace

}  // namespace ledgerhouse
