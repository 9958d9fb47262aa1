// The object of the log database server, CZOPLedgerhouseMng, and the server program around it.
//
// One thread carries every call (the program's single-threaded apartment); reference counts and
// the count of live objects are plain integers. An object holds one database connection, its
// query settings and result, its error record and, while a database is open, the error-message
// component (Faultdesk), which fills the date, time, message and level of each error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ledgerhouse/LedgerhouseDispatch.h"
#include "ledgerhouse/LogTables.h"
#include "ledgerhouse/TextLog.h"
#include "ledgerhouse/ZOPLedgerhouse.h"

namespace ledgerhouse {

class CZOPLedgerhouseMng final : public ISupportErrorInfo,
                                 public CDualPart<IZOPLedgerhouseMng>,
                                 public CDualPart<IZOPLedgerhouseWrite>,
                                 public CDualPart<IZOPLedgerhouseWriteEx>,
                                 public CDualPart<IZOPLedgerhouseRead>,
                                 public CDualPart<IZOPLedgerhouseReadEx>,
                                 public CDualPart<IZOPLedgerhouseMaintenance>,
                                 public CDualPart<IZOPErrInfo>,
                                 public CDualPart<IZOPLanguage> {
  public:
    // outer: the controlling object when aggregated (its IUnknown gets the IUnknown calls).
    explicit CZOPLedgerhouseMng(IUnknown* outer);
    CZOPLedgerhouseMng(const CZOPLedgerhouseMng&) = delete;
    CZOPLedgerhouseMng& operator=(const CZOPLedgerhouseMng&) = delete;

    // The object's own IUnknown (not forwarded).
    HRESULT InnerQueryInterface(REFIID riid, void** ppv);
    ULONG InnerAddRef();
    ULONG InnerRelease();

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    // IZOPLedgerhouseMng
    HRESULT OpenDatabase(BSTR DatabaseName) override;
    HRESULT CloseDatabase() override;
    HRESULT get_DatabaseFileName(BSTR* pVal) override;
    // IZOPLedgerhouseWrite
    HRESULT WriteLog(LONG logCategory, LONG logLevel, BSTR logStr) override;
    HRESULT UpdateSendFlag(LONG logCategory, LONG bOnOff) override;
    HRESULT get_LogLevel(SHORT* pVal) override;
    HRESULT put_LogLevel(SHORT newVal) override;
    HRESULT WriteBinary(LONG lLogCategory, LONG lLogLevel, VARIANT* pvArg) override;
    // IZOPLedgerhouseWriteEx
    HRESULT WriteLogEx(LONG logCategory, LONG logLevel, BSTR logStr, DATE date) override;
    HRESULT WriteBinaryEx(LONG lLogCategory, LONG lLogLevel, VARIANT* pvArg, DATE date) override;
    // IZOPLedgerhouseRead
    HRESULT ReadLog(LONG ID, BSTR* logStr) override;
    HRESULT Query() override;
    HRESULT get_StartDateTime(DATE* pDate) override;
    HRESULT put_StartDateTime(DATE newDate) override;
    HRESULT get_EndDateTime(DATE* pDate) override;
    HRESULT put_EndDateTime(DATE newDate) override;
    HRESULT get_SelectLogLevel(SHORT* pLevel) override;
    HRESULT put_SelectLogLevel(SHORT newLevel) override;
    HRESULT get_SortOrder(SHORT* pSort) override;
    HRESULT put_SortOrder(SHORT newSort) override;
    HRESULT get_SelectCategory(BSTR* pCategory) override;
    HRESULT put_SelectCategory(BSTR newCategory) override;
    HRESULT get_RecordNum(LONG* pNum) override;
    HRESULT ReadBinary(LONG lLogID, VARIANT* pvArg) override;
    // IZOPLedgerhouseReadEx
    HRESULT ReadBinaryEx(LONG lLogID, VARIANT* pvArg, DATE* pDate, LONG* plLogLevel) override;
    // IZOPLedgerhouseMaintenance
    HRESULT Expire(DATE tmStart, DATE tmEnd) override;
    HRESULT get_MaxRecord(LONG* pVal) override;
    HRESULT put_MaxRecord(LONG newVal) override;
    HRESULT get_RecordCnt(LONG* pVal) override;
    // IZOPErrInfo
    HRESULT GetDay(LONG* yy, LONG* mm, LONG* dd) override;
    HRESULT GetTime(LONG* hh, LONG* mm, LONG* ss) override;
    HRESULT get_ComCategory(SHORT* pComCategory) override;
    HRESULT get_ErrorLevel(SHORT* pErrorLevel) override;
    HRESULT get_ErrorCode(LONG* pErrorCode) override;
    HRESULT get_ErrorString(BSTR* pErrorString) override;
    HRESULT get_ErrorCodeEx(LONG* pErrorCodeEx) override;
    HRESULT get_ErrorStringEx(BSTR* pErrorStringEx) override;
    // IZOPLanguage
    HRESULT get_LanguageCode(SHORT* pLanguageCode) override;
    HRESULT put_LanguageCode(SHORT LanguageCode) override;

    // Writes the limit into the settings file and trims the entries down to it.
    bool SetMaxRecordSize(LONG limit);

  private:
    ~CZOPLedgerhouseMng();

    struct ErrorRecord {
        LONG code = 0;
        LONG codeEx = 0;
        BSTR message = nullptr;
        BSTR messageEx = nullptr;
        LONG yy = 0, mm = 0, dd = 0, hh = 0, mn = 0, ss = 0;
        SHORT level = 0;
    };

    void SetErrInfo(LONG code, LONG codeEx, SHORT requestedLevel);
    void clearError();
    HRESULT fail(LONG code, LONG codeEx, SHORT requestedLevel);
    HRESULT succeed();
    // The common rule of the getters: a null pointer is argument error 1.
    template <class T>
    HRESULT getValue(T* out, T value);

    HRESULT WriteEntry(LONG category, LONG level, BSTR text, DATE date);
    HRESULT WriteBinaryEntry(LONG category, LONG level, VARIANT* value, DATE date);
    HRESULT ReadBinaryEntry(LONG id, VARIANT* value, DATE* date, LONG* level);
    void readSettings();
    void applyRecordLimit();
    std::string settingsFile() const;
    void discardQuery() { m_query.reset(); }

    friend class CLedgerhouseAggregate;
    void destroy();

    IUnknown* m_outer;  // the controlling object when aggregated, else null
    ULONG m_refs = 0;

    std::string m_databaseName;
    std::unique_ptr<CLogDatabase> m_database;
    CTextLog m_textLog;
    SHORT m_logLevel = 1;
    DATE m_start = 0;
    DATE m_end = 0;
    SHORT m_selectLevel = 1;
    SHORT m_sortOrder = 0;
    BSTR m_selectCategory = nullptr;
    std::unique_ptr<std::vector<MainRecord>> m_query;
    LONG m_maxRecordSize = 0;
    LONG m_type = 0;
    LONG m_lifeTime = 0;
    SHORT m_languageCode = 0;
    ErrorRecord m_error;
    IZOPFaultdesk* m_faultdesk = nullptr;
};

// The class factory's creation: a new object (inside an aggregation wrapper when outer is
// given), queried for riid. E_OUTOFMEMORY, or the query's failure.
HRESULT CreateLedgerhouse(IUnknown* outer, REFIID riid, void** ppv);
// The thread that gets WM_QUIT when the last object of the process is released (0: none).
void SetLedgerhouseServerThread(DWORD thread);
// The number of objects alive in this process.
long LedgerhouseLiveObjects();
// The text of an extended code ("" for none).
std::string LedgerhouseMessageEx(LONG code);

// Writes the class, ProgID and type-library registration for the program at programPath.
HRESULT RegisterLedgerhouse(const std::string& programPath);
// The program: registers the server, and serves with "Embedding" or "Automation" on the command
// line until the last object is released; "--help" prints the usage instead. Exit code 0.
int LedgerhouseMain(int argc, char** argv);

}  // namespace ledgerhouse
