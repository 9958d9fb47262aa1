// The log database server's class and interfaces: ZOPLedgerhouseMng, served by the program
// "ledgerhouse" as a local server (one process, several objects, each with its own database
// connection, query settings and error record).
//
// Every member returns S_OK on success and E_FAIL on failure; the details of the last call are
// read through IZOPErrInfo (zop/ZOPInterfaces.h), whose error number is one of LH_ERR_* below
// in the low word (for an argument error, the argument's 1-based position in the high word) and
// whose extended code is one of LH_EX_*. Slots follow the declaration order (7, 8, ... after
// IUnknown and IDispatch), which is also each interface's DISPID order (1, 2, ...), a property's
// get before its put, both under one DISPID.
//
// Dates are OLE dates (DATE); 0.0 means "not set" for the query bounds and "now" for a write.
#pragma once

#include "qel/com/bstr.h"
#include "qel/com/guid.h"
#include "qel/com/unknown.h"
#include "qel/com/variant.h"
#include "zop/ZOPInterfaces.h"

struct IZOPLedgerhouseMng : IDispatch {
    static constexpr IID iid = qel::guid("{F13708A3-0CC8-11D3-8BF2-0004AC440549}");
    virtual HRESULT OpenDatabase(BSTR DatabaseName) = 0;
    virtual HRESULT CloseDatabase() = 0;
    virtual HRESULT get_DatabaseFileName(BSTR* pVal) = 0;

  protected:
    ~IZOPLedgerhouseMng() = default;
};

struct IZOPLedgerhouseWrite : IDispatch {
    static constexpr IID iid = qel::guid("{F13708A4-0CC8-11D3-8BF2-0004AC440549}");
    virtual HRESULT WriteLog(LONG logCategory, LONG logLevel, BSTR logStr) = 0;
    virtual HRESULT UpdateSendFlag(LONG logCategory, LONG bOnOff) = 0;
    virtual HRESULT get_LogLevel(SHORT* pVal) = 0;
    virtual HRESULT put_LogLevel(SHORT newVal) = 0;
    virtual HRESULT WriteBinary(LONG lLogCategory, LONG lLogLevel, VARIANT* pvArg) = 0;

  protected:
    ~IZOPLedgerhouseWrite() = default;
};

struct IZOPLedgerhouseRead : IDispatch {
    static constexpr IID iid = qel::guid("{F13708A5-0CC8-11D3-8BF2-0004AC440549}");
    virtual HRESULT ReadLog(LONG ID, BSTR* logStr) = 0;
    virtual HRESULT Query() = 0;
    virtual HRESULT get_StartDateTime(DATE* pDate) = 0;
    virtual HRESULT put_StartDateTime(DATE newDate) = 0;
    virtual HRESULT get_EndDateTime(DATE* pDate) = 0;
    virtual HRESULT put_EndDateTime(DATE newDate) = 0;
    virtual HRESULT get_SelectLogLevel(SHORT* pLevel) = 0;
    virtual HRESULT put_SelectLogLevel(SHORT newLevel) = 0;
    virtual HRESULT get_SortOrder(SHORT* pSort) = 0;
    virtual HRESULT put_SortOrder(SHORT newSort) = 0;
    virtual HRESULT get_SelectCategory(BSTR* pCategory) = 0;
    virtual HRESULT put_SelectCategory(BSTR newCategory) = 0;
    virtual HRESULT get_RecordNum(LONG* pNum) = 0;
    virtual HRESULT ReadBinary(LONG lLogID, VARIANT* pvArg) = 0;

  protected:
    ~IZOPLedgerhouseRead() = default;
};

struct IZOPLedgerhouseMaintenance : IDispatch {
    static constexpr IID iid = qel::guid("{825DF567-63F5-11D3-AD97-00C04F9A776E}");
    virtual HRESULT Expire(DATE tmStart, DATE tmEnd) = 0;
    virtual HRESULT get_MaxRecord(LONG* pVal) = 0;
    virtual HRESULT put_MaxRecord(LONG newVal) = 0;
    virtual HRESULT get_RecordCnt(LONG* pVal) = 0;

  protected:
    ~IZOPLedgerhouseMaintenance() = default;
};

struct IZOPLedgerhouseWriteEx : IDispatch {
    static constexpr IID iid = qel::guid("{16173F93-7C91-4FB6-B9A2-81FCE917965A}");
    virtual HRESULT WriteLogEx(LONG logCategory, LONG logLevel, BSTR logStr, DATE date) = 0;
    virtual HRESULT WriteBinaryEx(LONG lLogCategory, LONG lLogLevel, VARIANT* pvArg, DATE date) = 0;

  protected:
    ~IZOPLedgerhouseWriteEx() = default;
};

struct IZOPLedgerhouseReadEx : IDispatch {
    static constexpr IID iid = qel::guid("{D1EF6762-0239-46A2-96AF-B7B76DF1E96C}");
    // pDate and plLogLevel may be null.
    virtual HRESULT ReadBinaryEx(LONG lLogID, VARIANT* pvArg, DATE* pDate, LONG* plLogLevel) = 0;

  protected:
    ~IZOPLedgerhouseReadEx() = default;
};

inline constexpr CLSID CLSID_ZOPLedgerhouseMng =
    qel::guid("{1F020C2E-0BF9-11D3-8BEF-0004AC440549}");
inline constexpr GUID LIBID_LEDGERHOUSELib = qel::guid("{68C32BA1-0CBC-11D3-8BF2-0004AC440549}");
inline constexpr GUID APPID_Ledgerhouse = qel::guid("{7F467651-77A3-11D3-ADA7-00C04F9A776E}");

// Error numbers (low word of ErrorCode).
constexpr LONG LH_ERR_NONE = 0;
constexpr LONG LH_ERR_NO_FILE = 1;
constexpr LONG LH_ERR_OPEN = 2;
constexpr LONG LH_ERR_CATEGORY = 4;
constexpr LONG LH_ERR_LEVEL = 5;
constexpr LONG LH_ERR_WRITE = 6;
constexpr LONG LH_ERR_READ = 7;
constexpr LONG LH_ERR_QUERY = 8;
constexpr LONG LH_ERR_STATE = ZOP_ERR_NOT_READY;             // 32755
constexpr LONG LH_ERR_ARGUMENT = ZOP_ERR_INVALID_ARG;        // 32756
constexpr LONG LH_ERR_ALLOC = ZOP_ERR_NO_MEMORY;             // 32764
constexpr LONG LH_ERR_COMPONENT = ZOP_ERR_CREATE_COMPONENT;  // 32766
constexpr LONG LH_ERR_DATABASE = ZOP_ERR_THREAD;             // 32767

// Extended codes (ErrorCodeEx), the ids of the program's Japanese message texts.
constexpr LONG LH_EX_NONE = 0;
constexpr LONG LH_EX_MEMORY_EXCEPTION = 1000;
constexpr LONG LH_EX_NO_NAME = 1001;
constexpr LONG LH_EX_NOT_OPEN = 1002;
constexpr LONG LH_EX_NO_QUERY = 1003;
constexpr LONG LH_EX_NO_CONDITION = 1004;
constexpr LONG LH_EX_NO_MEMORY = 1005;
constexpr LONG LH_EX_NO_COUNT = 1006;
constexpr LONG LH_EX_EXPIRE = 1007;
constexpr LONG LH_EX_SEND_FLAG = 1008;
