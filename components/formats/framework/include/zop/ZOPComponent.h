// The shared part of every kit component: the error record with its error-message component,
// the common interfaces IZOPErrInfo, IZOPLanguage and IZOPComInfo, and (for components with long
// operations) IZOPEvent with its connection point and event queue.
//
//   class CZOPImageFormat
//       : public CZOPEventComponent<IZOPImageFormat> {        // primary interface first
//   public:
//       CZOPImageFormat() : CZOPEventComponent(kInfo) {}
//       HRESULT FinalConstruct() override {
//           if (!CreateFaultdesk()) return E_FAIL;              // records ZOP_ERR_CREATE_COMPONENT
//           ...
//       }
//   };
//
// The components are apartment-threaded: an object is used from the thread that created it,
// and nothing here takes locks. Worker threads reach the component only through a marshalled
// IZOPEvent reference (zop/ZOPOperation.h); the one exception the kit allows is a worker that
// records its failure in the error record before it fires its abort event, while the owner
// waits for that event.
#pragma once

#include "qel/com/bstr.h"
#include "qel/com/connection.h"
#include "qel/com/object.h"
#include "zop/EventQueue.h"
#include "zop/ZOPInterfaces.h"

// What a component says about itself through IZOPComInfo, and its error category.
struct ZOPComponentInfo {
    const CLSID* clsid;
    const char* controlName;  // the module file name, e.g. "Tagleaf.dll"
    SHORT category;           // the ComCategory of its errors (5 for the format components)
};

// The error record and the calls that fill and read it (one per component object).
class CZOPErrorRecord {
  public:
    explicit CZOPErrorRecord(SHORT category);
    ~CZOPErrorRecord();
    CZOPErrorRecord(const CZOPErrorRecord&) = delete;
    CZOPErrorRecord& operator=(const CZOPErrorRecord&) = delete;

    // Creates the error-message component (in-process). On failure records
    // ZOP_ERR_CREATE_COMPONENT (level hint 1) and returns false.
    bool CreateFaultdesk();
    // Releases it (FinalRelease).
    void ReleaseFaultdesk();
    IZOPFaultdesk* Faultdesk() const { return m_faultdesk.get(); }

    // Records an error: the numbers, ErrorLevel 0, a new ErrorStringEx of text (UTF-8; null
    // gives ""), the date and time 0, then the error-message component fills ErrorString,
    // ErrorLevel and the date and time. The category is the component's own, or the one given.
    void SetErrInfo(LONG code, LONG codeEx, const char* text, SHORT levelHint);
    void SetErrInfo(SHORT category, LONG code, LONG codeEx, const char* text, SHORT levelHint);
    // Records an error without the error-message component: every field as given (the texts are
    // copied), the date and time the local time now (year in full, month from 1).
    void SetErrRecord(SHORT category, SHORT level, LONG code, const char* text, LONG codeEx,
                      const char* textEx);

    // IZOPErrInfo.
    HRESULT GetDay(LONG* yy, LONG* mm, LONG* dd) const;
    HRESULT GetTime(LONG* hh, LONG* mm, LONG* ss) const;
    HRESULT get_ComCategory(SHORT* p) const;
    HRESULT get_ErrorLevel(SHORT* p) const;
    HRESULT get_ErrorCode(LONG* p) const;
    HRESULT get_ErrorString(BSTR* p) const;  // a copy
    HRESULT get_ErrorCodeEx(LONG* p) const;
    HRESULT get_ErrorStringEx(BSTR* p) const;  // a copy

    // IZOPLanguage: the put stores the code and forwards it to the error-message component.
    HRESULT get_LanguageCode(SHORT* p) const;
    HRESULT put_LanguageCode(SHORT code);

    // The record, in the design's field order.
    SHORT m_LanguageCode = 0;
    SHORT m_ComCategory;
    SHORT m_ErrorLevel = 0;
    LONG m_ErrorCode = 0;
    BSTR m_ErrorString = nullptr;
    LONG m_ErrorCodeEx = 0;
    BSTR m_ErrorStringEx = nullptr;
    LONG m_yy = 0, m_mm = 0, m_dd = 0, m_hh = 0, m_mn = 0, m_ss = 0;

  private:
    SHORT m_ownCategory;
    qel::ComPtr<IZOPFaultdesk> m_faultdesk;
};

namespace zop::detail {
// IZOPComInfo over a component description.
HRESULT comInfoCLSID(const ZOPComponentInfo& info, GUID* p);
HRESULT comInfoText(const char* text, BSTR* p);
}  // namespace zop::detail

// A component with the common interfaces. Interfaces: the component's own interfaces, its
// primary (dual) interface first.
template <class... Interfaces>
class CZOPComponent : public qel::ComObject<Interfaces..., IZOPErrInfo, IZOPLanguage, IZOPComInfo,
                                            ISupportErrorInfo>,
                      public CZOPErrorRecord {
  public:
    using Primary = typename qel::ComObject<Interfaces..., IZOPErrInfo, IZOPLanguage, IZOPComInfo,
                                            ISupportErrorInfo>::Primary;

    explicit CZOPComponent(const ZOPComponentInfo& info)
        : CZOPErrorRecord(info.category), m_info(info) {}

    void FinalRelease() override { ReleaseFaultdesk(); }

    // IZOPErrInfo
    HRESULT GetDay(LONG* yy, LONG* mm, LONG* dd) override {
        return CZOPErrorRecord::GetDay(yy, mm, dd);
    }
    HRESULT GetTime(LONG* hh, LONG* mm, LONG* ss) override {
        return CZOPErrorRecord::GetTime(hh, mm, ss);
    }
    HRESULT get_ComCategory(SHORT* p) override { return CZOPErrorRecord::get_ComCategory(p); }
    HRESULT get_ErrorLevel(SHORT* p) override { return CZOPErrorRecord::get_ErrorLevel(p); }
    HRESULT get_ErrorCode(LONG* p) override { return CZOPErrorRecord::get_ErrorCode(p); }
    HRESULT get_ErrorString(BSTR* p) override { return CZOPErrorRecord::get_ErrorString(p); }
    HRESULT get_ErrorCodeEx(LONG* p) override { return CZOPErrorRecord::get_ErrorCodeEx(p); }
    HRESULT get_ErrorStringEx(BSTR* p) override { return CZOPErrorRecord::get_ErrorStringEx(p); }

    // IZOPLanguage
    HRESULT get_LanguageCode(SHORT* p) override { return CZOPErrorRecord::get_LanguageCode(p); }
    HRESULT put_LanguageCode(SHORT code) override {
        return CZOPErrorRecord::put_LanguageCode(code);
    }

    // IZOPComInfo
    HRESULT get_ComCLSID(GUID* p) override { return zop::detail::comInfoCLSID(m_info, p); }
    HRESULT get_ControlName(BSTR* p) override {
        return zop::detail::comInfoText(m_info.controlName, p);
    }
    HRESULT get_ControlVenderName(BSTR* p) override {
        return zop::detail::comInfoText(ZOP_VENDER_NAME, p);
    }
    HRESULT get_DeviceProductName(BSTR* p) override { return zop::detail::comInfoText("", p); }
    HRESULT get_DeviceVenderName(BSTR* p) override { return zop::detail::comInfoText("", p); }

    // ISupportErrorInfo: only the primary interface reports rich errors; none are ever set.
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == Primary::iid ? S_OK : S_FALSE;
    }

  protected:
    const ZOPComponentInfo& m_info;
};

// A component with long operations: IZOPEvent (incoming, fed to the event queue) and its
// outgoing connection point.
template <class... Interfaces>
class CZOPEventComponent
    : public CZOPComponent<Interfaces..., IZOPEvent, IConnectionPointContainer> {
    using Base = CZOPComponent<Interfaces..., IZOPEvent, IConnectionPointContainer>;

  public:
    explicit CZOPEventComponent(const ZOPComponentInfo& info)
        : Base(info), m_queue(&m_eventPoint, this) {}

    void FinalRelease() override {
        m_queue.RemoveAll();
        m_eventPoint.unadviseAll();
        Base::FinalRelease();
    }

    // IZOPEvent: every event goes through the queue; all seven answer S_OK.
    HRESULT OnStartThread(LONG processID) override {
        m_queue.AddStartEvent(processID);
        return S_OK;
    }
    HRESULT OnProcess(LONG processID, SHORT progress) override {
        m_queue.AddProcessEvent(processID, progress);
        return S_OK;
    }
    HRESULT OnEndThread(LONG processID) override {
        m_queue.AddEndEvent(processID);
        return S_OK;
    }
    HRESULT OnCancelThread(LONG processID) override {
        m_queue.AddCancelEvent(processID);
        return S_OK;
    }
    // The level, date and time sent out are those of this component's record at firing time.
    HRESULT OnAbortThread(LONG processID, SHORT ComCategory, SHORT, LONG ErrorCode,
                          BSTR ErrorString, LONG ErrorCodeEx, BSTR ErrorStringEx, LONG, LONG, LONG,
                          LONG, LONG, LONG) override {
        m_queue.AddAbortEvent(processID, ComCategory, ErrorCode, ErrorString, ErrorCodeEx,
                              ErrorStringEx);
        return S_OK;
    }
    HRESULT OnCommand(SHORT ComCategory, LONG eventID, LONG data0, LONG data1) override {
        m_queue.AddCommandEvent(ComCategory, eventID, data0, data1);
        return S_OK;
    }
    HRESULT FreezeEvent(LONG bFreezeSw, LONG bDeleteSw) override {
        m_queue.FreezeEvent(bFreezeSw, bDeleteSw);
        if (m_queue.GetFreezeCnt() == 0) m_queue.FireEvents();
        return S_OK;
    }

    // IConnectionPointContainer: one point, for IZOPEvent.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        qel::ConnectionPoint* points[] = {&m_eventPoint};
        return qel::enumConnectionPoints(points, 1, out);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** out) override {
        qel::ConnectionPoint* points[] = {&m_eventPoint};
        return qel::findConnectionPoint(points, 1, riid, out);
    }

    CEventQueue& EventQueue() { return m_queue; }
    qel::ConnectionPoint& EventPoint() { return m_eventPoint; }

  protected:
    qel::ConnectionPoint m_eventPoint{this, IZOPEvent::iid};
    CEventQueue m_queue;
};
