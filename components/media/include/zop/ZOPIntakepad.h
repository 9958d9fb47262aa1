// The input-manager control (Intakepad): owns the kit components an input user interface works
// with. Initialize creates the auto set-up component (an outside component; without it
// Initialize fails), then the deformation component and the media control; CreateComObject
// makes further components. Every owned component's IZOPEvent events come back as the
// control's own events (_DIntakepadEvents, dispatch ids 1 to 6) to its connected sinks, in the
// order they arrive. The control draws nothing and has no property page or About box here.
//
// _DIntakepad is served as a dual interface: method n (after IUnknown and IDispatch) has dispatch
// id n, and its late-bound result (the status or the object) is the method's last argument. A
// status is 0 for success, 1 for failure; objects come with a reference for the caller (null
// when none). Events are late-bound calls on the sinks' _DIntakepadEvents.
#pragma once

#include "qel/com/guid.h"
#include "qel/com/unknown.h"
#include "qel/com/variant.h"

struct _DIntakepad : IDispatch {
    static constexpr IID iid = qel::guid("{5787CB53-C477-11D2-888B-0060973257B1}");
    // 1.
    virtual HRESULT Initialize(LONG* pStatus) = 0;
    // 2. LanguageCode on every held object that answers IZOPLanguage.
    virtual HRESULT SetLanguage(SHORT LanguageCode, LONG* pStatus) = 0;
    // 3 to 7. The input objects (of a kind) added to a component list (IZOPKitroster).
    virtual HRESULT GetInputObjectList(IUnknown* pKitroster, LONG* pStatus) = 0;
    virtual HRESULT GetFlatBedScannerObjectList(IUnknown* pKitroster, LONG* pStatus) = 0;
    virtual HRESULT GetMediaControlObjectList(IUnknown* pKitroster, LONG* pStatus) = 0;
    virtual HRESULT GetFilmScannerObjectList(IUnknown* pKitroster, LONG* pStatus) = 0;     // 1
    virtual HRESULT GetDigitalCammeraObjectList(IUnknown* pKitroster, LONG* pStatus) = 0;  // 1
    // 8. The input objects that answer one of the interfaces of an id list (IZOPGUIDList).
    virtual HRESULT GetSupportsInterfaceObjectList(IUnknown* pGUIDList, IUnknown* pKitroster,
                                                   LONG* pStatus) = 0;
    // 9, 10. The first held object of the class that is the id list's first entry / the ProgID.
    virtual HRESULT GetObjectFromCLSID(IUnknown* pGUIDList, IUnknown** ppObject) = 0;
    virtual HRESULT GetObjectFromProgID(BSTR* pBSTR, IUnknown** ppObject) = 0;
    // 11. Releases an object made by CreateComObject (0 also when it is not one).
    virtual HRESULT DeleteComObject(IUnknown* pUnknown, LONG* pStatus) = 0;
    // 12, 13. The initial objects of those classes.
    virtual HRESULT GetAutoExtractionObject(IUnknown** ppObject) = 0;
    virtual HRESULT GetDavivarizerObject(IUnknown** ppObject) = 0;
    // 14. A new component: varIn a ProgID (BSTR) of an input object's class, an input object
    // (IUnknown) whose class to make again, or an id list (IUnknown) whose first class id to
    // make. Kept under objectID, its events relayed; *ppUnknown the object.
    virtual HRESULT CreateComObject(VARIANT varIn, IUnknown** ppUnknown, LONG objectID,
                                    LONG* pStatus) = 0;
    // 15. The first objIDSize created objects into the component list, their ids into
    // pObjIDList; *pUsedObjIDListSize their number.
    virtual HRESULT GetCreateObjectList(IUnknown* pKitroster, LONG* pObjIDList, LONG objIDSize,
                                        LONG* pUsedObjIDListSize, LONG* pStatus) = 0;
    // 16. FreezeEvent(bFreezeSw, bDeleteSw) on every object whose events are relayed.
    virtual HRESULT FreezeEvents(LONG bFreezeSw, LONG bDeleteSw, LONG* pStatus) = 0;
    // 17 to 19. The auto set-up component's calls on an image object (1 without it).
    virtual HRESULT AutoSetup(IUnknown* pImage, LONG* pStatus) = 0;
    virtual HRESULT GetAutoSetupParam(IUnknown* pImage, LONG* pStatus) = 0;
    virtual HRESULT AutoSetupEx(IUnknown* pImage, LONG* pStatus) = 0;

  protected:
    ~_DIntakepad() = default;
};

// The control's events (late-bound only):
//   1 OnInputStartThread(threadID i4)          2 OnInputProcess(processID i4, progress i2)
//   3 OnInputEndThread(threadID i4)            4 OnInputCancelThread(threadID i4)
//   5 OnInputAbortThread(threadID i4, ComCategory i2, ErrorLevel i2, ErrorCode i4,
//       ErrorString BSTR by reference, ErrorCodeEx i4, ErrorStringEx BSTR by reference,
//       yy, mm, dd, hh, mn, ss i4)
//   6 OnInputCommand(ComCategory i2, EventID i4, data0 i4, data1 i4)
struct _DIntakepadEvents : IDispatch {
    static constexpr IID iid = qel::guid("{5787CB54-C477-11D2-888B-0060973257B1}");

  protected:
    ~_DIntakepadEvents() = default;
};

enum : DISPID {
    DISPID_OnInputStartThread = 1,
    DISPID_OnInputProcess,
    DISPID_OnInputEndThread,
    DISPID_OnInputCancelThread,
    DISPID_OnInputAbortThread,
    DISPID_OnInputCommand,
};

inline constexpr IID IID__DIntakepad = _DIntakepad::iid;
inline constexpr IID IID__DIntakepadEvents = _DIntakepadEvents::iid;
inline constexpr CLSID CLSID_Intakepad = qel::guid("{5787CB55-C477-11D2-888B-0060973257B1}");
inline constexpr GUID LIBID_INTAKEPADLib = qel::guid("{5787CB52-C477-11D2-888B-0060973257B1}");
inline constexpr CLSID CLSID_IntakepadEvent = qel::guid("{0A4193D3-CA12-11D2-88AF-0060973257B1}");
inline constexpr const char* ZOP_INTAKEPAD_PROGID = "INTAKEPAD.IntakepadCtrl.1";
// The class of the outside auto extraction component that GetAutoExtractionObject looks for.
inline constexpr CLSID CLSID_ZOPAutoExtraction =
    qel::guid("{F72F7B70-4871-11D3-8479-00C04F9A777D}");
// The flat-bed scanner interface that GetFlatBedScannerObjectList looks for.
inline constexpr IID IID_IZOPFlatBedScanner = qel::guid("{AA2353A1-A6D3-11D2-9947-00C04F88C742}");
