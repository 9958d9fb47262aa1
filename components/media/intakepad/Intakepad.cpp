// Intakepad: the input-manager control and its event sink. The control holds one reference on
// every object of its lists; the sink, advised on each owned component's IZOPEvent connection
// point, hands every event to the control that made it, which fires it to its own sinks.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "qel/base/strings.h"
#include "qel/com/bstr.h"
#include "qel/com/com.h"
#include "qel/com/connection.h"
#include "qel/com/dispatch.h"
#include "qel/com/object.h"
#include "qel/com/ptr.h"
#include "zop/DispatchArgs.h"
#include "zop/ZOPAutoSetup.h"
#include "zop/ZOPDavivarizer.h"
#include "zop/ZOPIntakepad.h"
#include "zop/ZOPInterfaces.h"
#include "zop/ZOPMediaControl.h"
#include "zop/ZOPRegister.h"

namespace {

// The outcome of an operation travels in the LONG status, apart from the HRESULT: kOK is 0 and
// kFailed is 1, so a script that tests the value as a boolean reads true for failure.
constexpr LONG kOK = 0;
constexpr LONG kFailed = 1;
// Lets a component live in a DLL or in a local server process; the creation code is the same for
// both.
constexpr DWORD kCreateContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER;

// Reports through the status and returns S_OK even for kFailed, so callers must read the status
// rather than the HRESULT. A null pointer is accepted, and the outcome is then lost.
HRESULT status(LONG* p, LONG value) {
    if (p) *p = value;
    return S_OK;
}

// Turns a borrowed pointer into one the caller owns by adding a reference. A null object is a
// normal answer: the caller gets null with S_OK and must test the pointer.
HRESULT give(IUnknown* object, IUnknown** pp) {
    if (!pp) return E_POINTER;
    *pp = object;
    if (object) object->AddRef();
    return S_OK;
}

// Asks the object itself for its class id. False covers a null object, one without IZOPComInfo and
// a failed getter; use *clsid only after true.
bool classOf(IUnknown* object, CLSID* clsid) {
    qel::ComPtr<IZOPComInfo> info;
    return object && SUCCEEDED(object->QueryInterface(IID_IZOPComInfo, info.out())) && info &&
           SUCCEEDED(info->get_ComCLSID(clsid));
}

// Tests for an interface by asking for it; the reference obtained goes away with p. The object
// must not be null, as nothing here checks it.
bool answers(IUnknown* object, REFIID iid) {
    qel::ComPtr<IUnknown> p;
    return SUCCEEDED(object->QueryInterface(iid, p.out())) && p;
}

class CIntakepadCtrl;

// The most recently made control that still lives: a sink made from outside (by its class id)
// relays to it.
CIntakepadCtrl* g_lastControl = nullptr;

// The event sink: IZOPEvent in, the control's events out.
class CEvent : public qel::ComObject<IZOPEvent> {
  public:
    CEvent();
    // Used by Initialize, so that a control's own sink is bound to that control whatever
    // g_lastControl says.
    explicit CEvent(CIntakepadCtrl* owner) : m_owner(owner) {}
    // Cuts the way back to the control. A component may still hold a reference to the sink after
    // the control is gone; events that arrive then return S_OK and fire nothing.
    void Disconnect() { m_owner = nullptr; }

    HRESULT OnStartThread(LONG id) override;
    HRESULT OnProcess(LONG id, SHORT progress) override;
    HRESULT OnEndThread(LONG id) override;
    HRESULT OnCancelThread(LONG id) override;
    HRESULT OnAbortThread(LONG id, SHORT category, SHORT level, LONG code, BSTR text, LONG codeEx,
                          BSTR textEx, LONG yy, LONG mm, LONG dd, LONG hh, LONG mn,
                          LONG ss) override;
    HRESULT OnCommand(SHORT category, LONG eventID, LONG data0, LONG data1) override;
    // The sink holds nothing back. FreezeEvents on the control talks to the components, not to
    // this method.
    HRESULT FreezeEvent(LONG, LONG) override { return S_OK; }

  private:
    // Not counted: the control holds the sink through m_sink, so a counted pointer back would make
    // a cycle in which neither is ever freed. Null means that there is nobody to relay to.
    CIntakepadCtrl* m_owner;
};

// Late-bound names and their ids. Each id here has its case in the switch of invokeMember, so a
// new member needs both.
constexpr qel::DispatchMember kMembers[] = {
    {1, "Initialize"},
    {2, "SetLanguage"},
    {3, "GetInputObjectList"},
    {4, "GetFlatBedScannerObjectList"},
    {5, "GetMediaControlObjectList"},
    {6, "GetFilmScannerObjectList"},
    {7, "GetDigitalCammeraObjectList"},
    {8, "GetSupportsInterfaceObjectList"},
    {9, "GetObjectFromCLSID"},
    {10, "GetObjectFromProgID"},
    {11, "DeleteComObject"},
    {12, "GetAutoExtractionObject"},
    {13, "GetDavivarizerObject"},
    {14, "CreateComObject"},
    {15, "GetCreateObjectList"},
    {16, "FreezeEvents"},
    {17, "AutoSetup"},
    {18, "GetAutoSetupParam"},
    {19, "AutoSetupEx"},
};

class CIntakepadCtrl : public qel::ComObject<_DIntakepad, IConnectionPointContainer> {
  public:
    CIntakepadCtrl() { g_lastControl = this; }
    ~CIntakepadCtrl() override {
        // The test keeps an older control from wiping out a newer one: with A made before B, the
        // end of A leaves g_lastControl at B.
        if (g_lastControl == this) g_lastControl = nullptr;
    }

    // Takes the links apart in order: first the components stop sending, then the sink loses its
    // owner, and only then are the objects released. Releasing first could let an event from a
    // component reach a control that is half torn down.
    void FinalRelease() override {
        // Each entry carries its own reference, so the object is still there to be unadvised
        // whatever the other lists hold.
        for (const Advised& a : m_advised)
            qel::connectionUnadvise(a.object.get(), IID_IZOPEvent, a.cookie);
        m_advised.clear();
        // Must come before m_sink.reset(), which gives up the only typed pointer to the sink. The
        // sink is null when Initialize never got as far as making it.
        if (m_sink) m_sink->Disconnect();
        m_inputs.clear();
        m_created.clear();
        m_initial.clear();
        m_sink.reset();
        m_autoSetup.reset();
        m_eventPoint.unadviseAll();
    }

    // --- _DIntakepad ---

    HRESULT Initialize(LONG* pStatus) override {
        // Auto setup comes first, then the sink, then the initial components, since Advise needs
        // the sink. The first failure ends the method with kFailed; what was made before it stays
        // in place.
        if (FAILED(CoCreateInstance(CLSID_ZOPAutoSetup, nullptr, kCreateContext, IID_IZOPAutoSetup,
                                    m_autoSetup.out())) ||
            !m_autoSetup) {
            // Outside tests this member, so it must be empty after a failed creation for the three
            // auto setup calls to report kFailed.
            m_autoSetup.reset();
            return status(pStatus, kFailed);
        }
        m_autoSetup->Initialize();
        // One sink serves all components of the control. A repeated call keeps the sink it has,
        // because earlier components are already connected to it.
        if (!m_sink) {
            qel::ComPtr<IZOPEvent> sink;
            if (FAILED(qel::createInstance<CEvent>(IID_IZOPEvent, sink.out(), this)))
                return status(pStatus, kFailed);
            // The downcast is exact, as the line above has just made a CEvent. The concrete type
            // is kept because Disconnect is not part of IZOPEvent.
            m_sink = qel::ComPtr<CEvent>(static_cast<CEvent*>(sink.get()));
        }
        const std::pair<CLSID, IID> components[] = {
            {CLSID_ZOPDavivarizerImage, IID_IZOPDavivarizerImage},
            {CLSID_ZOPMediaControl, IID_IZOPMediaControl},
        };
        for (const auto& [clsid, iid] : components) {
            qel::ComPtr<IUnknown> object;
            if (FAILED(CoCreateInstance(clsid, nullptr, kCreateContext, iid, object.out())) ||
                !object)
                return status(pStatus, kFailed);
            m_initial.push_back(object);
            // The result is ignored on purpose of the list: a component that refuses the
            // connection stays available in m_initial and is just not heard. CreateComObject, by
            // contrast, reports such a refusal as kFailed.
            Advise(object.get());
        }
        return status(pStatus, kOK);
    }

    // Passes the code to the objects held at this moment. It is not stored, so an object created
    // later does not receive it. Objects without IZOPLanguage are skipped, and the status is kOK
    // whatever put_LanguageCode returns.
    HRESULT SetLanguage(SHORT code, LONG* pStatus) override {
        auto apply = [&](IUnknown* object) {
            qel::ComPtr<IZOPLanguage> language;
            if (SUCCEEDED(object->QueryInterface(IID_IZOPLanguage, language.out())) && language)
                language->put_LanguageCode(code);
        };
        for (const auto& o : m_inputs) apply(o.get());
        for (const Created& c : m_created) apply(c.object.get());
        for (const auto& o : m_initial) apply(o.get());
        return status(pStatus, kOK);
    }

    HRESULT GetInputObjectList(IUnknown* pKitroster, LONG* pStatus) override {
        return ListInputs(pKitroster, pStatus, [](IUnknown*) { return true; });
    }
    HRESULT GetFlatBedScannerObjectList(IUnknown* pKitroster, LONG* pStatus) override {
        return ListInputs(pKitroster, pStatus,
                          [](IUnknown* o) { return answers(o, IID_IZOPFlatBedScanner); });
    }
    HRESULT GetMediaControlObjectList(IUnknown* pKitroster, LONG* pStatus) override {
        return ListInputs(pKitroster, pStatus,
                          [](IUnknown* o) { return answers(o, IID_IZOPMediaControl); });
    }
    // Reports kFailed at once and leaves the roster untouched, as does the method after it; this
    // is not the same as an empty list, which comes with kOK.
    HRESULT GetFilmScannerObjectList(IUnknown*, LONG* pStatus) override {
        return status(pStatus, kFailed);
    }
    HRESULT GetDigitalCammeraObjectList(IUnknown*, LONG* pStatus) override {
        return status(pStatus, kFailed);
    }

    // Adds each input object that answers at least one of the listed interface ids. Both arguments
    // must be usable, or the result is kFailed with nothing added.
    HRESULT GetSupportsInterfaceObjectList(IUnknown* pGUIDList, IUnknown* pKitroster,
                                           LONG* pStatus) override {
        qel::ComPtr<IZOPKitroster> roster;
        qel::ComPtr<IZOPGUIDList> ids;
        if (!pKitroster || FAILED(pKitroster->QueryInterface(IID_IZOPKitroster, roster.out())) ||
            !pGUIDList || FAILED(pGUIDList->QueryInterface(IID_IZOPGUIDList, ids.out())))
            return status(pStatus, kFailed);
        // Stays 0 when GetCount fails; the inner loop then never runs and the result is an empty
        // selection with kOK.
        LONG count = 0;
        ids->GetCount(&count);
        for (const auto& o : m_inputs)
            for (LONG i = 0; i < count; ++i) {
                GUID iid{};
                if (SUCCEEDED(ids->GetAt(i, &iid)) && answers(o.get(), iid)) {
                    roster->Add(o.get(), 0);
                    // One match is enough. Without the break, an object that answers two of the
                    // listed ids would be added twice.
                    break;
                }
            }
        return status(pStatus, kOK);
    }

    // Only entry 0 of the list is used. A missing, empty or unreadable list and an unknown class
    // all give null with S_OK; only a null ppObject is an error.
    HRESULT GetObjectFromCLSID(IUnknown* pGUIDList, IUnknown** ppObject) override {
        if (!ppObject) return E_POINTER;
        *ppObject = nullptr;
        qel::ComPtr<IZOPGUIDList> ids;
        LONG count = 0;
        CLSID clsid{};
        if (!pGUIDList || FAILED(pGUIDList->QueryInterface(IID_IZOPGUIDList, ids.out())) ||
            FAILED(ids->GetCount(&count)) || count <= 0 || FAILED(ids->GetAt(0, &clsid)))
            return S_OK;
        // FindByClass returns a borrowed pointer, and give adds the reference that the caller must
        // release.
        return give(FindByClass(clsid), ppObject);
    }

    HRESULT GetObjectFromProgID(BSTR* pBSTR, IUnknown** ppObject) override {
        if (!ppObject) return E_POINTER;
        *ppObject = nullptr;
        CLSID clsid{};
        // Both the pointer and the string behind it may be null. A ProgID that is not registered
        // ends here as well, with null and S_OK.
        if (!pBSTR || !*pBSTR || FAILED(CLSIDFromProgID(*pBSTR, &clsid))) return S_OK;
        return give(FindByClass(clsid), ppObject);
    }

    // Removes only objects made by CreateComObject. Initial objects and unknown pointers are left
    // alone, and the status is still kOK. The comparison is by pointer, so pass the IUnknown that
    // CreateComObject gave out; another interface pointer of the same object may not match.
    HRESULT DeleteComObject(IUnknown* pUnknown, LONG* pStatus) override {
        auto it = std::find_if(m_created.begin(), m_created.end(),
                               [&](const Created& c) { return c.object.get() == pUnknown; });
        if (it != m_created.end()) {
            auto advised = std::find_if(m_advised.begin(), m_advised.end(), [&](const Advised& a) {
                return a.object.get() == pUnknown;
            });
            if (advised != m_advised.end()) {
                // The connection must end before the entry goes, because the entry holds the only
                // copy of the cookie.
                qel::connectionUnadvise(advised->object.get(), IID_IZOPEvent, advised->cookie);
                m_advised.erase(advised);
            }
            // Drops the reference of the control; the object lives on while the caller or someone
            // else still holds one.
            m_created.erase(it);
        }
        return status(pStatus, kOK);
    }

    HRESULT GetAutoExtractionObject(IUnknown** ppObject) override {
        return give(FindInitial(CLSID_ZOPAutoExtraction), ppObject);
    }
    HRESULT GetDavivarizerObject(IUnknown** ppObject) override {
        return give(FindInitial(CLSID_ZOPDavivarizerImage), ppObject);
    }

    HRESULT CreateComObject(VARIANT varIn, IUnknown** ppUnknown, LONG objectID,
                            LONG* pStatus) override {
        // Cleared first, so that every failure below leaves the caller with null.
        if (ppUnknown) *ppUnknown = nullptr;
        CLSID clsid{};
        bool found = false;
        // The class comes from one of three sources: the ProgID of an input object, an input
        // object itself, or entry 0 of a GUID list. In each case a new object is created; the one
        // passed in only names the class.
        if (varIn.vt == VT_BSTR) {
            // A ProgID of one of the input objects' classes.
            const std::string wanted = qel::utf8FromBstr(varIn.bstrVal);
            for (const auto& o : m_inputs) {
                CLSID c{};
                LPOLESTR progId = nullptr;
                if (!classOf(o.get(), &c) || FAILED(ProgIDFromCLSID(c, &progId))) continue;
                // An exact, case-sensitive comparison with the registered ProgID, so a name that
                // differs in its version suffix does not match.
                const bool same = qel::utf16ToUtf8(progId) == wanted;
                // ProgIDFromCLSID allocates the string and the caller must free it. The comparison
                // is done before this, so both outcomes free it.
                CoTaskMemFree(progId);
                if (same) {
                    clsid = c, found = true;
                    break;
                }
            }
        } else if ((varIn.vt == VT_UNKNOWN || varIn.vt == VT_DISPATCH) && varIn.punkVal) {
            // Reading punkVal serves VT_DISPATCH too, since the two pointers share the union and
            // IDispatch derives from IUnknown.
            IUnknown* given = varIn.punkVal;
            // Input objects are recognised by pointer identity; any other pointer has to be a GUID
            // list.
            const bool input = std::any_of(m_inputs.begin(), m_inputs.end(),
                                           [&](const auto& o) { return o.get() == given; });
            if (input) {
                found = classOf(given, &clsid);
            } else {
                qel::ComPtr<IZOPGUIDList> ids;
                found = SUCCEEDED(given->QueryInterface(IID_IZOPGUIDList, ids.out())) && ids &&
                        SUCCEEDED(ids->GetAt(0, &clsid));
            }
        }
        qel::ComPtr<IUnknown> object;
        if (!found ||
            FAILED(CoCreateInstance(clsid, nullptr, kCreateContext, IID_IUnknown, object.out())) ||
            !object)
            return status(pStatus, kFailed);
        m_created.push_back({object, objectID});
        // Needs the sink that Initialize makes, so a call before Initialize reports kFailed.
        if (!Advise(object.get())) return status(pStatus, kFailed);
        // This reference belongs to the caller and comes on top of the one in m_created. A caller
        // that passes no ppUnknown can still get the object through GetCreateObjectList.
        if (ppUnknown) give(object.get(), ppUnknown);
        return status(pStatus, kOK);
    }

    // Fills the roster and the id array in step, so entry i of the array is the id of the object
    // added in round i. The array is optional, but if given it must have room for objIDSize
    // values.
    HRESULT GetCreateObjectList(IUnknown* pKitroster, LONG* pObjIDList, LONG objIDSize,
                                LONG* pUsedObjIDListSize, LONG* pStatus) override {
        qel::ComPtr<IZOPKitroster> roster;
        if (!pKitroster || FAILED(pKitroster->QueryInterface(IID_IZOPKitroster, roster.out())))
            return status(pStatus, kFailed);
        // The size limits the roster too, even without an id array. With three created objects, a
        // size of 2 gives 2, a size of 10 gives 3 and a negative size gives 0.
        const LONG n = std::max<LONG>(0, std::min<LONG>(objIDSize, LONG(m_created.size())));
        for (LONG i = 0; i < n; ++i) {
            roster->Add(m_created[size_t(i)].object.get(), 0);
            if (pObjIDList) pObjIDList[i] = m_created[size_t(i)].id;
        }
        // The number of entries handed out, not the number that exist; a value equal to objIDSize
        // can mean that there are more.
        if (pUsedObjIDListSize) *pUsedObjIDListSize = n;
        return status(pStatus, kOK);
    }

    HRESULT FreezeEvents(LONG bFreezeSw, LONG bDeleteSw, LONG* pStatus) override {
        const std::vector<Advised> advised = m_advised;  // a delivered event may change the list
        for (const Advised& a : advised) {
            // The request goes to the component itself, so only advised components that also
            // implement IZOPEvent take part. The others are skipped and the status stays kOK.
            qel::ComPtr<IZOPEvent> events;
            if (SUCCEEDED(a.object->QueryInterface(IID_IZOPEvent, events.out())) && events)
                events->FreezeEvent(bFreezeSw, bDeleteSw);
        }
        return status(pStatus, kOK);
    }

    HRESULT AutoSetup(IUnknown* pImage, LONG* pStatus) override {
        return Outside(pStatus, [&] { return m_autoSetup->AutoSetup(pImage); });
    }
    HRESULT GetAutoSetupParam(IUnknown* pImage, LONG* pStatus) override {
        return Outside(pStatus, [&] { return m_autoSetup->GetAutoSetupParam(pImage); });
    }
    HRESULT AutoSetupEx(IUnknown* pImage, LONG* pStatus) override {
        return Outside(pStatus, [&] { return m_autoSetup->AutoSetupEx(pImage); });
    }

    // IConnectionPointContainer: the control's events.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        qel::ConnectionPoint* points[] = {&m_eventPoint};
        return qel::enumConnectionPoints(points, 1, out);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        qel::ConnectionPoint* points[] = {&m_eventPoint};
        return qel::findConnectionPoint(points, 1, riid, out);
    }

    // Fires one of the control's events to every connected sink.
    void Fire(DISPID id, std::initializer_list<VARIANT> args) {
        // Nothing comes back from here: a client that fails an event cannot make the call of the
        // component fail.
        qel::fireEach<IDispatch>(m_eventPoint, [&](IDispatch* sink) {
            return qel::invokeById(sink, id, DISPATCH_METHOD, args);
        });
    }

    // --- Late binding ---

    qel::DispatchMembers dispatchMembers() const override { return kMembers; }

    // Late-bound entry: each case reads its arguments by position, calls the typed method only if
    // they converted, and leaves the outcome in st or object. The code after the switch turns that
    // into the HRESULT and the return value.
    HRESULT invokeMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) override {
        // A test of the bit, not of equality: callers often send DISPATCH_METHOD together with
        // DISPATCH_PROPERTYGET, and that must pass. A plain property read does not.
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        CDispatchArgs a(params);
        LONG st = kFailed;
        IUnknown* object = nullptr;
        bool returnsObject = false;
        HRESULT hr = S_OK;
        switch (id) {
            case 1:
                hr = Initialize(&st);
                break;
            case 2: {
                const SHORT code = a.I2(0);
                if (SUCCEEDED(a.result())) hr = SetLanguage(code, &st);
                break;
            }
            case 3:
            case 4:
            case 5:
            case 6:
            case 7: {
                IUnknown* roster = a.Unknown(0);
                // Leaves the switch without a call; the check after it then returns the conversion
                // error.
                if (FAILED(a.result())) break;
                hr = id == 3   ? GetInputObjectList(roster, &st)
                     : id == 4 ? GetFlatBedScannerObjectList(roster, &st)
                     : id == 5 ? GetMediaControlObjectList(roster, &st)
                     : id == 6 ? GetFilmScannerObjectList(roster, &st)
                               : GetDigitalCammeraObjectList(roster, &st);
                break;
            }
            case 8: {
                IUnknown* ids = a.Unknown(0);
                IUnknown* roster = a.Unknown(1);
                if (SUCCEEDED(a.result())) hr = GetSupportsInterfaceObjectList(ids, roster, &st);
                break;
            }
            case 9: {
                IUnknown* ids = a.Unknown(0);
                returnsObject = true;
                if (SUCCEEDED(a.result())) hr = GetObjectFromCLSID(ids, &object);
                break;
            }
            case 10: {
                BSTR* progId = a.Ref<BSTR>(0, VT_BSTR);
                returnsObject = true;
                if (SUCCEEDED(a.result())) hr = GetObjectFromProgID(progId, &object);
                break;
            }
            case 11: {
                IUnknown* o = a.Unknown(0);
                if (SUCCEEDED(a.result())) hr = DeleteComObject(o, &st);
                break;
            }
            case 12:
            case 13:
                returnsObject = true;
                hr = id == 12 ? GetAutoExtractionObject(&object) : GetDavivarizerObject(&object);
                break;
            case 14: {
                // Checked by hand, because the first argument is read straight from rgvarg below
                // and not through CDispatchArgs.
                if (!params || params->cArgs < 3) return DISP_E_BADPARAMCOUNT;
                // DISPPARAMS holds the arguments in reverse, so the first is the last element:
                // index 2 of three. It is taken raw because CreateComObject accepts several types
                // and decides by vt.
                const VARIANT& in = params->rgvarg[params->cArgs - 1];
                // Scripting clients may pass a variable as a reference to a VARIANT. It is
                // unwrapped here, since CreateComObject looks only at direct types.
                const VARIANT* given =
                    in.vt == (VT_BYREF | VT_VARIANT) ? static_cast<const VARIANT*>(in.byref) : &in;
                IUnknown** out = a.Ref<IUnknown*>(1, VT_UNKNOWN);
                const LONG objectID = a.I4(2);
                if (SUCCEEDED(a.result())) hr = CreateComObject(*given, out, objectID, &st);
                break;
            }
            case 15: {
                IUnknown* roster = a.Unknown(0);
                LONG* ids = a.Ref<LONG>(1, VT_I4);
                const LONG size = a.I4(2);
                LONG* used = a.Ref<LONG>(3, VT_I4);
                if (SUCCEEDED(a.result())) hr = GetCreateObjectList(roster, ids, size, used, &st);
                break;
            }
            case 16: {
                const LONG freeze = a.I4(0), drop = a.I4(1);
                if (SUCCEEDED(a.result())) hr = FreezeEvents(freeze, drop, &st);
                break;
            }
            case 17:
            case 18:
            case 19: {
                IUnknown* image = a.Unknown(0);
                if (FAILED(a.result())) break;
                hr = id == 17   ? AutoSetup(image, &st)
                     : id == 18 ? GetAutoSetupParam(image, &st)
                                : AutoSetupEx(image, &st);
                break;
            }
            default:
                return DISP_E_MEMBERNOTFOUND;  // the About box is not provided
        }
        // Argument errors come before the result of the method, which was not called in that case
        // and left hr at S_OK.
        if (FAILED(a.result())) return a.result();
        if (FAILED(hr)) return hr;
        if (returnsObject) {
            // The reference added by give moves into the VARIANT, so there is no AddRef here. No
            // object found still gives VT_UNKNOWN, with a null pointer.
            if (result) {
                VariantInit(result);
                result->vt = VT_UNKNOWN;
                result->punkVal = object;  // the caller's reference
            } else if (object) {
                // A caller that wants no result cannot release the object, so the reference added
                // by give ends here.
                object->Release();
            }
        } else if (result) {
            // Late-bound callers receive the status as the return value; kFailed arrives this way
            // with S_OK.
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = st;
        }
        return S_OK;
    }

  private:
    // The id is the number the caller chose in CreateComObject. It is not checked for duplicates
    // and only handed back by GetCreateObjectList; lookups go by pointer or class.
    struct Created {
        qel::ComPtr<IUnknown> object;
        LONG id;
    };
    // The cookie is valid only with the object that issued it, so the two are kept together, and
    // the reference keeps the object alive until it is unadvised.
    struct Advised {
        qel::ComPtr<IUnknown> object;
        DWORD cookie;
    };

    // Connects the sink to the object's IZOPEvent connection point.
    bool Advise(IUnknown* object) {
        DWORD cookie = 0;
        // An entry is recorded only after a successful connection, so each cookie in m_advised can
        // be given back. False means no sink yet or a refusal by the object.
        if (!m_sink || FAILED(qel::connectionAdvise(object, static_cast<IZOPEvent*>(m_sink.get()),
                                                    IID_IZOPEvent, &cookie)))
            return false;
        m_advised.push_back({qel::ComPtr<IUnknown>(object), cookie});
        return true;
    }

    template <class Pick>
    HRESULT ListInputs(IUnknown* pKitroster, LONG* pStatus, Pick pick) {
        // Shared by the list methods, which differ only in their test. An unusable roster is
        // kFailed; no match is kOK with nothing added.
        qel::ComPtr<IZOPKitroster> roster;
        if (!pKitroster || FAILED(pKitroster->QueryInterface(IID_IZOPKitroster, roster.out())))
            return status(pStatus, kFailed);
        for (const auto& o : m_inputs)
            if (pick(o.get())) roster->Add(o.get(), 0);
        return status(pStatus, kOK);
    }

    // Returns the first match as a borrowed pointer, valid while m_initial holds the object; the
    // callers pass it through give.
    IUnknown* FindInitial(REFCLSID clsid) const {
        for (const auto& o : m_initial) {
            CLSID c{};
            if (classOf(o.get(), &c) && c == clsid) return o.get();
        }
        return nullptr;
    }

    // The input objects, the initial objects and the created objects, in this order.
    IUnknown* FindByClass(REFCLSID clsid) const {
        // An object that does not report its class never matches. If several objects share a
        // class, the first in the search order wins, so of two created ones it is the older.
        auto match = [&](IUnknown* o) {
            CLSID c{};
            return classOf(o, &c) && c == clsid;
        };
        for (const auto& o : m_inputs)
            if (match(o.get())) return o.get();
        for (const auto& o : m_initial)
            if (match(o.get())) return o.get();
        for (const Created& c : m_created)
            if (match(c.object.get())) return c.object.get();
        return nullptr;
    }

    template <class Call>
    HRESULT Outside(LONG* pStatus, Call call) {
        // The test comes before the call, because the lambdas of the callers use m_autoSetup
        // unchecked.
        if (!m_autoSetup) return status(pStatus, kFailed);
        // Only S_OK counts as success; another success code such as S_FALSE is reported as
        // kFailed.
        return status(pStatus, call() == S_OK ? kOK : kFailed);
    }

    // Nothing in this control adds input objects; the list methods and the ProgID branch of
    // CreateComObject search it all the same.
    std::vector<qel::ComPtr<IUnknown>> m_inputs;
    // Connected objects from both m_initial and m_created; those whose connection failed are
    // absent.
    std::vector<Advised> m_advised;
    // In order of creation, which is also the order GetCreateObjectList reports.
    std::vector<Created> m_created;
    std::vector<qel::ComPtr<IUnknown>> m_initial;
    // Null until Initialize has succeeded in creating it.
    qel::ComPtr<IZOPAutoSetup> m_autoSetup;
    qel::ComPtr<CEvent> m_sink;
    qel::ConnectionPoint m_eventPoint{this, IID__DIntakepadEvents};
};

// The pointer is read once, here. It may be null, which is one reason why each relay below tests
// m_owner.
CEvent::CEvent() : m_owner(g_lastControl) {}

// This and the relays below return S_OK with or without an owner, so a component never sees an
// error from the sink.
HRESULT CEvent::OnStartThread(LONG id) {
    if (m_owner) m_owner->Fire(DISPID_OnInputStartThread, {qel::Variant::fromI4(id)});
    return S_OK;
}
HRESULT CEvent::OnProcess(LONG id, SHORT progress) {
    if (m_owner)
        m_owner->Fire(DISPID_OnInputProcess,
                      {qel::Variant::fromI4(id), qel::Variant::fromI2(progress)});
    return S_OK;
}
HRESULT CEvent::OnEndThread(LONG id) {
    if (m_owner) m_owner->Fire(DISPID_OnInputEndThread, {qel::Variant::fromI4(id)});
    return S_OK;
}
HRESULT CEvent::OnCancelThread(LONG id) {
    if (m_owner) m_owner->Fire(DISPID_OnInputCancelThread, {qel::Variant::fromI4(id)});
    return S_OK;
}
HRESULT CEvent::OnAbortThread(LONG id, SHORT category, SHORT level, LONG code, BSTR text,
                              LONG codeEx, BSTR textEx, LONG yy, LONG mm, LONG dd, LONG hh, LONG mn,
                              LONG ss) {
    // Leaves before the argument list is built, as there is nobody to receive it.
    if (!m_owner) return S_OK;
    // The texts go by reference, as the control's event declares them.
    VARIANT errorString, errorStringEx;
    VariantInit(&errorString);
    VariantInit(&errorStringEx);
    errorString.vt = errorStringEx.vt = VT_BYREF | VT_BSTR;
    // The addresses are those of the parameters of this call, so they are good only while Fire
    // runs; a client that wants to keep a text must copy it.
    errorString.byref = &text;
    errorStringEx.byref = &textEx;
    using V = qel::Variant;
    m_owner->Fire(DISPID_OnInputAbortThread,
                  {V::fromI4(id), V::fromI2(category), V::fromI2(level), V::fromI4(code),
                   errorString, V::fromI4(codeEx), errorStringEx, V::fromI4(yy), V::fromI4(mm),
                   V::fromI4(dd), V::fromI4(hh), V::fromI4(mn), V::fromI4(ss)});
    return S_OK;
}
HRESULT CEvent::OnCommand(SHORT category, LONG eventID, LONG data0, LONG data1) {
    using V = qel::Variant;
    if (m_owner)
        m_owner->Fire(DISPID_OnInputCommand, {V::fromI2(category), V::fromI4(eventID),
                                              V::fromI4(data0), V::fromI4(data1)});
    return S_OK;
}

// The second entry is what lets the sink be made by its class id, without a control passed in.
const qel::ClassEntry kClasses[] = {
    {&CLSID_Intakepad, &qel::classFactoryOf<CIntakepadCtrl>},
    {&CLSID_IntakepadEvent, &qel::classFactoryOf<CEvent>},
};

ZOPModuleRegistration registration() {
    // Static because the registrations carry its address out of this function; a local variable
    // would be gone by the time it is read.
    static const GUID typeLib = LIBID_INTAKEPADLib;
    qel::ClassRegistration control;
    control.clsid = CLSID_Intakepad;
    control.description = "Intakepad Control";
    control.progId = "INTAKEPAD.IntakepadCtrl.1";
    control.versionIndependentProgId = "INTAKEPAD.IntakepadCtrl";
    control.typeLib = &typeLib;
    qel::ClassRegistration sink;
    sink.clsid = CLSID_IntakepadEvent;
    sink.description = "Event Class";
    sink.progId = "Intakepad.Event.1";
    sink.versionIndependentProgId = "Intakepad.Event";
    sink.typeLib = &typeLib;
    qel::TypeLibRegistration lib;
    lib.libid = LIBID_INTAKEPADLib;
    lib.description = "Intakepad ActiveX Control module";
    lib.interfaces = {{IID__DIntakepad, "_DIntakepad"},
                      {IID__DIntakepadEvents, "_DIntakepadEvents"}};
    // The first member, the component categories, is empty: neither class registers any.
    return {{}, {control, sink}, lib};
}

}  // namespace

ZOP_MODULE_ENTRY_POINTS(kClasses, registration)
