/*
 * Keeps a component's last error and hands it out through the error information getters.
 * SetErrInfo stores the codes and lets the message object, made by CreateFaultdesk, fill in text,
 * level and time; SetErrRecord takes finished values and stamps the local time itself. The record
 * owns its two strings, replaces them on each set and gives callers copies. Until CreateFaultdesk
 * has succeeded, SetErrInfo leaves the main text null and level and time at zero.
 */
#include "zop/ZOPComponent.h"

#include "qel/clock/clock.h"
#include "qel/com/com.h"

// m_ownCategory keeps the component's category, because m_ComCategory can be overwritten by an
// error reported under another one.
CZOPErrorRecord::CZOPErrorRecord(SHORT category)
    : m_ComCategory(category), m_ownCategory(category) {}

CZOPErrorRecord::~CZOPErrorRecord() {
    SysFreeString(m_ErrorString);
    SysFreeString(m_ErrorStringEx);
}

bool CZOPErrorRecord::CreateFaultdesk() {
    HRESULT hr = CoCreateInstance(CLSID_ZOPFaultdesk, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IZOPFaultdesk, m_faultdesk.out());
    if (SUCCEEDED(hr) && m_faultdesk) return true;
    // Recorded while there is normally no message object, so this error carries its code but no
    // message text.
    SetErrInfo(ZOP_ERR_CREATE_COMPONENT, 0, nullptr, 1);
    return false;
}

void CZOPErrorRecord::ReleaseFaultdesk() {
    m_faultdesk.reset();
}

void CZOPErrorRecord::SetErrInfo(LONG code, LONG codeEx, const char* text, SHORT levelHint) {
    SetErrInfo(m_ownCategory, code, codeEx, text, levelHint);
}

void CZOPErrorRecord::SetErrInfo(SHORT category, LONG code, LONG codeEx, const char* text,
                                 SHORT levelHint) {
    m_ErrorCode = code;
    m_ErrorCodeEx = codeEx;
    m_ComCategory = category;
    m_ErrorLevel = 0;
    SysFreeString(m_ErrorString);
    SysFreeString(m_ErrorStringEx);
    m_ErrorString = nullptr;
    // Must be ready before the call below, which takes it as input. It is an empty string rather
    // than null when no text is given.
    m_ErrorStringEx = qel::bstrFromUtf8(text ? text : "");
    m_yy = m_mm = m_dd = m_hh = m_mn = m_ss = 0;
    // Only the low 16 bits of each code reach the message object, while the full values stay in
    // the record. For example, 0x27FF4 is stored whole but looked up as 0x7FF4, which is 32756.
    if (m_faultdesk)
        m_faultdesk->GetErrorMessage(m_ComCategory, static_cast<SHORT>(code & 0xFFFF), &m_yy, &m_mm,
                                     &m_dd, &m_hh, &m_mn, &m_ss, &m_ErrorString, &m_ErrorLevel,
                                     static_cast<SHORT>(codeEx & 0xFFFF), m_ErrorStringEx,
                                     levelHint);
}

// Does not use the message object, so the level and both texts are stored just as given.
void CZOPErrorRecord::SetErrRecord(SHORT category, SHORT level, LONG code, const char* text,
                                   LONG codeEx, const char* textEx) {
    SysFreeString(m_ErrorString);
    SysFreeString(m_ErrorStringEx);
    m_ComCategory = category;
    m_ErrorLevel = level;
    m_ErrorCode = code;
    m_ErrorString = qel::bstrFromUtf8(text ? text : "");
    m_ErrorCodeEx = codeEx;
    m_ErrorStringEx = qel::bstrFromUtf8(textEx ? textEx : "");
    SYSTEMTIME now;
    GetLocalTime(&now);
    m_yy = now.wYear, m_mm = now.wMonth, m_dd = now.wDay;
    m_hh = now.wHour, m_mn = now.wMinute, m_ss = now.wSecond;
}

namespace {
template <class T>
HRESULT give(T value, T* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}
HRESULT giveCopy(BSTR value, BSTR* out) {
    // The caller owns the returned copy and frees it with SysFreeString. A text that was never set
    // comes back as null with S_OK.
    if (!out) return E_POINTER;
    *out = value ? SysAllocStringLen(value, SysStringLen(value)) : nullptr;
    return S_OK;
}
}  // namespace

HRESULT CZOPErrorRecord::GetDay(LONG* yy, LONG* mm, LONG* dd) const {
    // All pointers are checked before the first write, so a failing call changes none of the
    // outputs.
    if (!yy || !mm || !dd) return E_POINTER;
    *yy = m_yy, *mm = m_mm, *dd = m_dd;
    return S_OK;
}
HRESULT CZOPErrorRecord::GetTime(LONG* hh, LONG* mm, LONG* ss) const {
    if (!hh || !mm || !ss) return E_POINTER;
    *hh = m_hh, *mm = m_mn, *ss = m_ss;
    return S_OK;
}
HRESULT CZOPErrorRecord::get_ComCategory(SHORT* p) const {
    return give(m_ComCategory, p);
}
HRESULT CZOPErrorRecord::get_ErrorLevel(SHORT* p) const {
    return give(m_ErrorLevel, p);
}
HRESULT CZOPErrorRecord::get_ErrorCode(LONG* p) const {
    return give(m_ErrorCode, p);
}
HRESULT CZOPErrorRecord::get_ErrorString(BSTR* p) const {
    return giveCopy(m_ErrorString, p);
}
HRESULT CZOPErrorRecord::get_ErrorCodeEx(LONG* p) const {
    return give(m_ErrorCodeEx, p);
}
HRESULT CZOPErrorRecord::get_ErrorStringEx(BSTR* p) const {
    return giveCopy(m_ErrorStringEx, p);
}
HRESULT CZOPErrorRecord::get_LanguageCode(SHORT* p) const {
    return give(m_LanguageCode, p);
}

HRESULT CZOPErrorRecord::put_LanguageCode(SHORT code) {
    m_LanguageCode = code;
    // The code is kept even without a message object, and a message object that offers no
    // IZOPLanguage is not an error.
    if (m_faultdesk) {
        qel::ComPtr<IZOPLanguage> lang = m_faultdesk.as<IZOPLanguage>();
        if (lang) lang->put_LanguageCode(code);
    }
    return S_OK;
}

namespace zop::detail {
HRESULT comInfoCLSID(const ZOPComponentInfo& info, GUID* p) {
    if (!p) return E_POINTER;
    *p = *info.clsid;
    return S_OK;
}
HRESULT comInfoText(const char* text, BSTR* p) {
    if (!p) return E_POINTER;
    *p = qel::bstrFromUtf8(text ? text : "");
    // A null text gives an empty string, so a null result here can only mean that the allocation
    // failed.
    return *p ? S_OK : E_OUTOFMEMORY;
}
}  // namespace zop::detail
