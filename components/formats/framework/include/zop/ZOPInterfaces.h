// The common interfaces of the image component kit, the kit's class, interface and category ids,
// and the error numbers that every kit component shares.
//
// All these interfaces derive from IDispatch; "method n" of an interface is the n-th method that
// it declares after the seven of IUnknown and IDispatch, which is their declaration order here.
// Every method returns an HRESULT.
#pragma once

#include "qel/com/bstr.h"
#include "qel/com/guid.h"
#include "qel/com/unknown.h"

// --- Common interfaces of every kit component ---

struct IZOPErrInfo : IDispatch {
    static constexpr IID iid = qel::guid("{CDF9BE92-9E27-11D2-BC17-0004AC441EC1}");
    virtual HRESULT GetDay(LONG* yy, LONG* mm, LONG* dd) = 0;
    virtual HRESULT GetTime(LONG* hh, LONG* mm, LONG* ss) = 0;
    virtual HRESULT get_ComCategory(SHORT* pComCategory) = 0;
    virtual HRESULT get_ErrorLevel(SHORT* pErrorLevel) = 0;
    virtual HRESULT get_ErrorCode(LONG* pErrorCode) = 0;
    // A copy of the stored text that the caller frees (null when there is none).
    virtual HRESULT get_ErrorString(BSTR* pErrorString) = 0;
    virtual HRESULT get_ErrorCodeEx(LONG* pErrorCodeEx) = 0;
    virtual HRESULT get_ErrorStringEx(BSTR* pErrorStringEx) = 0;

  protected:
    ~IZOPErrInfo() = default;
};

// The writing side of the error record (the media component only).
struct IZOPErrInfo2 : IDispatch {
    static constexpr IID iid = qel::guid("{1A3D4298-CE1B-4533-8A6C-33A63052AE84}");
    virtual HRESULT SetDay(LONG yy, LONG mm, LONG dd) = 0;
    virtual HRESULT SetTime(LONG hh, LONG mm, LONG ss) = 0;
    virtual HRESULT put_ComCategory(SHORT ComCategory) = 0;
    virtual HRESULT put_ErrorLevel(SHORT ErrorLevel) = 0;
    virtual HRESULT put_ErrorCode(LONG ErrorCode) = 0;
    virtual HRESULT put_ErrorString(BSTR ErrorString) = 0;  // keeps a copy; null is ignored
    virtual HRESULT put_ErrorCodeEx(LONG ErrorCodeEx) = 0;
    virtual HRESULT put_ErrorStringEx(BSTR ErrorStringEx) = 0;

  protected:
    ~IZOPErrInfo2() = default;
};

struct IZOPLanguage : IDispatch {
    static constexpr IID iid = qel::guid("{CDF9BE93-9E27-11D2-BC17-0004AC441EC1}");
    virtual HRESULT get_LanguageCode(SHORT* pLanguageCode) = 0;
    virtual HRESULT put_LanguageCode(SHORT LanguageCode) = 0;

  protected:
    ~IZOPLanguage() = default;
};

struct IZOPComInfo : IDispatch {
    static constexpr IID iid = qel::guid("{CDF9BE95-9E27-11D2-BC17-0004AC441EC1}");
    virtual HRESULT get_ComCLSID(GUID* pCLSID) = 0;
    virtual HRESULT get_ControlName(BSTR* pControlName) = 0;
    virtual HRESULT get_ControlVenderName(BSTR* pControlVenderName) = 0;
    virtual HRESULT get_DeviceProductName(BSTR* pDeviceProductName) = 0;
    virtual HRESULT get_DeviceVenderName(BSTR* pDeviceVenderName) = 0;

  protected:
    ~IZOPComInfo() = default;
};

// Events of long operations: incoming on each component (fed to its event queue) and outgoing
// through its connection point.
struct IZOPEvent : IDispatch {
    static constexpr IID iid = qel::guid("{CDF9BE94-9E27-11D2-BC17-0004AC441EC1}");
    virtual HRESULT OnStartThread(LONG processID) = 0;
    virtual HRESULT OnProcess(LONG processID, SHORT progress) = 0;
    virtual HRESULT OnEndThread(LONG processID) = 0;
    virtual HRESULT OnCancelThread(LONG processID) = 0;
    virtual HRESULT OnAbortThread(LONG processID, SHORT ComCategory, SHORT ErrorLevel,
                                  LONG ErrorCode, BSTR ErrorString, LONG ErrorCodeEx,
                                  BSTR ErrorStringEx, LONG yy, LONG mm, LONG dd, LONG hh, LONG mn,
                                  LONG ss) = 0;
    virtual HRESULT OnCommand(SHORT ComCategory, LONG eventID, LONG data0, LONG data1) = 0;
    virtual HRESULT FreezeEvent(LONG bFreezeSw, LONG bDeleteSw) = 0;

  protected:
    ~IZOPEvent() = default;
};

// --- Helper components outside the kit proper ---

// The error-message component: turns a component's error numbers into a text, a level and a
// time stamp.
struct IZOPFaultdesk : IDispatch {
    static constexpr IID iid = qel::guid("{F4A2051A-BCAC-11D2-8CD6-0004AC440E9A}");
    // category: 0 image object, 1 or 2 media, 2 deformation and layout, 5 format components.
    // The six date and time fields, *message (a new BSTR the caller owns) and *level are written
    // when the component has something to say; textEx stays the caller's.
    virtual HRESULT GetErrorMessage(SHORT category, SHORT number, LONG* yy, LONG* mm, LONG* dd,
                                    LONG* hh, LONG* mn, LONG* ss, BSTR* message, SHORT* level,
                                    SHORT numberEx, BSTR textEx, SHORT levelHint) = 0;

  protected:
    ~IZOPFaultdesk() = default;
};

// The error-string module's object; callers only create it.
struct IZOPFaultwords : IDispatch {
    static constexpr IID iid = qel::guid("{B5C5C2D0-BCB7-11D2-8CD6-0004AC440E9A}");

  protected:
    ~IZOPFaultwords() = default;
};

// An ordered list of components.
struct IZOPKitroster : IDispatch {
    static constexpr IID iid = qel::guid("{C9B39F20-A5E3-11D2-BC1C-0004AC441EC1}");
    // Appends a component (the list keeps a reference); flag is 0.
    virtual HRESULT Add(IUnknown* pUnknown, LONG flag) = 0;
    // Releases every entry.
    virtual HRESULT RemoveAll() = 0;
    // The entry at a 0-based position in the order of Add, with a reference for the caller;
    // E_INVALIDARG for a position outside the list.
    virtual HRESULT GetAt(LONG index, IUnknown** ppUnknown) = 0;
    virtual HRESULT GetCount(LONG* pCount) = 0;

  protected:
    ~IZOPKitroster() = default;
};

// An ordered list of ids (class or interface ids).
struct IZOPGUIDList : IDispatch {
    static constexpr IID iid = qel::guid("{F7168303-A5EA-11D2-BC1C-0004AC441EC1}");
    virtual HRESULT Add(const GUID* pGUID) = 0;
    virtual HRESULT RemoveAll() = 0;
    virtual HRESULT GetAt(LONG index, GUID* pGUID) = 0;
    virtual HRESULT GetCount(LONG* pCount) = 0;

  protected:
    ~IZOPGUIDList() = default;
};

inline constexpr IID IID_IZOPErrInfo = IZOPErrInfo::iid;
inline constexpr IID IID_IZOPErrInfo2 = IZOPErrInfo2::iid;
inline constexpr IID IID_IZOPLanguage = IZOPLanguage::iid;
inline constexpr IID IID_IZOPComInfo = IZOPComInfo::iid;
inline constexpr IID IID_IZOPEvent = IZOPEvent::iid;
inline constexpr IID IID_IZOPFaultdesk = IZOPFaultdesk::iid;
inline constexpr IID IID_IZOPFaultwords = IZOPFaultwords::iid;
inline constexpr IID IID_IZOPKitroster = IZOPKitroster::iid;
inline constexpr IID IID_IZOPGUIDList = IZOPGUIDList::iid;

inline constexpr CLSID CLSID_ZOPFaultdesk = qel::guid("{F4A204FE-BCAC-11D2-8CD6-0004AC440E9A}");
inline constexpr CLSID CLSID_ZOPFaultwords = qel::guid("{B5C5C2D1-BCB7-11D2-8CD6-0004AC440E9A}");
inline constexpr CLSID CLSID_ZOPKitroster = qel::guid("{724A327E-AC47-11D2-BC23-0004AC441EC1}");
// The id list is served by the component-list module under an id of this station.
inline constexpr CLSID CLSID_ZOPGUIDList = qel::guid("{5B0E7C3A-2F64-4D1E-A8B9-6C2D41F08E57}");

// --- Component categories ---
inline constexpr CATID CATID_IZOPImageFormatComponent =
    qel::guid("{CA6040C0-95A5-11D2-BC0E-0004AC441EC1}");
inline constexpr CATID CATID_IZOPComponentRequired =
    qel::guid("{D4AD8DE0-962C-11D2-BC0F-0004AC441EC1}");
inline constexpr CATID CATID_IZOPMediaComponent =
    qel::guid("{E0E89C10-95A4-11D2-BC0E-0004AC441EC1}");
inline constexpr CATID CATID_IZOPInputComponent =
    qel::guid("{A9296200-95A0-11D2-BC0E-0004AC441EC1}");
inline constexpr CATID CATID_IZOPOtherComponent =
    qel::guid("{17E9F660-95A6-11D2-BC0E-0004AC441EC1}");

// --- Categories passed to the error-message component ---
constexpr SHORT ZOP_CATEGORY_IMAGE = 0;
constexpr SHORT ZOP_CATEGORY_MEDIA = 1;
constexpr SHORT ZOP_CATEGORY_PROCESS = 2;
constexpr SHORT ZOP_CATEGORY_FORMAT = 5;

// --- Error numbers (low word; a qualifier may stand in the high word) ---
constexpr LONG ZOP_ERR_OPEN = 2;
constexpr LONG ZOP_ERR_READ = 3;
constexpr LONG ZOP_ERR_WRITE = 4;
constexpr LONG ZOP_ERR_TAG = 5;
constexpr LONG ZOP_ERR_SUBFILE_WRITE = 6;
constexpr LONG ZOP_ERR_UNSUPPORTED = 9;
constexpr LONG ZOP_ERR_LIB_UNKNOWN = 2000;
constexpr LONG ZOP_ERR_NOT_READY = 32755;
constexpr LONG ZOP_ERR_INVALID_ARG = 32756;
constexpr LONG ZOP_ERR_FILE_OPEN = 32759;
constexpr LONG ZOP_ERR_BAD_FILE = 32761;
constexpr LONG ZOP_ERR_NO_MEMORY = 32764;
constexpr LONG ZOP_ERR_CREATE_COMPONENT = 32766;
constexpr LONG ZOP_ERR_THREAD = 32767;

// The error level that a component sets itself for a file it cannot open.
constexpr SHORT ZOP_ERR_LEVEL_FILE = 24;

// An error number with a qualifier (e.g. the 1-based position of a bad argument) in the high word.
constexpr LONG ZOPErrorCode(LONG number, LONG qualifier) {
    return static_cast<LONG>((static_cast<uint32_t>(qualifier) << 16) |
                             (static_cast<uint32_t>(number) & 0xFFFFu));
}

// The vendor name that every kit component reports.
inline constexpr const char* ZOP_VENDER_NAME = "KESTOVAN";
