/*
 * Implements the COM object that writes, queries and trims log entries, together with its
 * creation, aggregation and lifetime. The working calls check state and arguments, let CLogTable
 * and CMainTable work on the open connection, and leave through succeed() or fail(), which rewrite
 * the one error record that the IZOPErrInfo getters read. A database must be opened before entries
 * are written or read, and reading also needs a selected category and then Query(). Changing a
 * query setting drops the result, so Query() has to run again. Changes that touch several records
 * go through inTransaction().
 */
#include "ledgerhouse/LedgerhouseMng.h"

#include <cstdio>
#include <filesystem>
#include <new>

#include "qel/base/ini.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/ptr.h"
#include "qel/com/safearray.h"
#include "qel/messages/messages.h"

namespace ledgerhouse {

namespace {

// Raised in the constructor and lowered in destroy(), not in the destructor.
long g_liveObjects = 0;    // only the apartment's thread creates and releases objects
DWORD g_serverThread = 0;  // the serving program's main thread, told when the last object goes

constexpr SHORT kLevelNormal = 1;
constexpr SHORT kLevelCaller = 2;  // with the state and argument errors
// The argument's position sits above the low word: position 1 gives 65536 + 32756 = 98292, and
// position 3 gives 196608 + 32756 = 229364.
constexpr LONG kArg1 = ZOPErrorCode(LH_ERR_ARGUMENT, 1);
constexpr LONG kArg3 = ZOPErrorCode(LH_ERR_ARGUMENT, 3);

// The extended codes' texts (the program's string table; Japanese only).
struct MessageEx {
    LONG code;
    const char* text;
};
// Searched from the top by LedgerhouseMessageEx(), so a code should appear once; a code without an
// entry gets an empty text.
constexpr MessageEx kMessagesEx[] = {
    {LH_EX_MEMORY_EXCEPTION, "メモリ例外が発生しました"},
    {LH_EX_NO_NAME, "データベース名を取得できない"},
    {LH_EX_NOT_OPEN, "データベースが開いていない"},
    {LH_EX_NO_QUERY, "クエリー操作がまだ実行していない"},
    {LH_EX_NO_CONDITION, "条件未設定"},
    {LH_EX_NO_MEMORY, "メモリ確保できない"},
    {LH_EX_NO_COUNT, "レコード数が取得できない"},
    {LH_EX_EXPIRE, "古いレコード削除にエラーが発生しました"},
    {LH_EX_SEND_FLAG, "送信フラグ更新にエラーが発生しました"},
};

// The limit counts bytes, not characters: a line of 300 bytes keeps its first 255.
std::string cut255(std::string text) {
    if (text.size() > 255) text.resize(255);
    return text;
}

// Runs one change of the database in a transaction: committed when work succeeds, else rolled
// back (also when memory runs out, which then propagates).
template <class F>
bool inTransaction(CLogDatabase& db, F&& work) {
    // Nothing was started when begin() fails, so there is nothing to roll back.
    if (!db.begin()) return false;
    try {
        // The commit is tried only when work() returned true. A commit that fails also falls
        // through to the rollback, because SQLite can leave the transaction open after a failed
        // COMMIT and the next begin() would then be refused.
        if (work() && db.commit()) return true;
    } catch (...) {
        db.rollback();
        throw;
    }
    db.rollback();
    return false;
}

}  // namespace

std::string LedgerhouseMessageEx(LONG code) {
    for (const MessageEx& m : kMessagesEx)
        if (m.code == code) return m.text;
    return "";
}

long LedgerhouseLiveObjects() {
    return g_liveObjects;
}

// --- Identity ---

CZOPLedgerhouseMng::CZOPLedgerhouseMng(IUnknown* outer) : m_outer(outer) {
    // Tested before the count is raised, so that the first object sees 0 and sets up the log;
    // later objects keep theirs off.
    if (g_liveObjects == 0) m_textLog.SetUp();
    ++g_liveObjects;
}

// Frees neither the BSTR members nor the Faultdesk pointer, which are raw. destroy() releases them
// first and then deletes the object, so a finished object must end through destroy().
CZOPLedgerhouseMng::~CZOPLedgerhouseMng() = default;

// Ends the object for both kinds of owner, InnerRelease() and the aggregation wrapper. The
// Faultdesk pointer is set to null here, so the release inside CloseDatabase() is skipped. The
// pointers freed by clearError() are nulled as well, which lets it run more than once.
void CZOPLedgerhouseMng::destroy() {
    if (m_faultdesk) m_faultdesk->Release();
    m_faultdesk = nullptr;
    clearError();
    SysFreeString(m_selectCategory);
    m_selectCategory = nullptr;
    discardQuery();
    CloseDatabase();
    clearError();
    // The last object closes its log and ends the message loop of the serving thread. With no
    // thread set (0), as when the class is used outside the server program, nothing is posted. The
    // delete has to stay last, since the steps before it use members.
    if (--g_liveObjects == 0) {
        m_textLog.Close();
        if (g_serverThread) PostThreadMessage(g_serverThread, WM_QUIT, 0, 0);
    }
    delete this;
}

HRESULT CZOPLedgerhouseMng::InnerQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* p = nullptr;
    // IUnknown is always answered with the IZOPLedgerhouseMng part, because COM compares IUnknown
    // pointers to tell whether two interfaces belong to one object. The explicit casts are needed
    // since each base brings its own IUnknown and its own address within the object.
    if (riid == IUnknown::iid || riid == IZOPLedgerhouseMng::iid || riid == IDispatch::iid)
        p = static_cast<IZOPLedgerhouseMng*>(this);
    else if (riid == IZOPLedgerhouseWrite::iid)
        p = static_cast<IZOPLedgerhouseWrite*>(this);
    else if (riid == IZOPLedgerhouseWriteEx::iid)
        p = static_cast<IZOPLedgerhouseWriteEx*>(this);
    else if (riid == IZOPLedgerhouseRead::iid)
        p = static_cast<IZOPLedgerhouseRead*>(this);
    else if (riid == IZOPLedgerhouseReadEx::iid)
        p = static_cast<IZOPLedgerhouseReadEx*>(this);
    else if (riid == IZOPLedgerhouseMaintenance::iid)
        p = static_cast<IZOPLedgerhouseMaintenance*>(this);
    else if (riid == IZOPErrInfo::iid)
        p = static_cast<IZOPErrInfo*>(this);
    else if (riid == IZOPLanguage::iid)
        p = static_cast<IZOPLanguage*>(this);
    else if (riid == ISupportErrorInfo::iid)
        p = static_cast<ISupportErrorInfo*>(this);
    if (!p) return E_NOINTERFACE;
    *ppv = p;
    // Calls the forwarding AddRef() on purpose: in an aggregate the interface handed out later
    // forwards its Release() to the outer object, so the reference must be counted there too.
    AddRef();
    return S_OK;
}

ULONG CZOPLedgerhouseMng::InnerAddRef() {
    return ++m_refs;
}

// The count is kept in a local variable because destroy() deletes the object before the return.
// While destroy() runs, a nested AddRef() and Release() pair moves the count from 1 to 2 and back
// to 1, so it does not reach 0 a second time.
ULONG CZOPLedgerhouseMng::InnerRelease() {
    const ULONG left = --m_refs;
    if (left == 0) {
        m_refs = 1;  // guards against re-entry while the release steps run
        destroy();
    }
    return left;
}

// These three are what clients reach through any interface. With an outer object they go to it, so
// that the whole aggregate shows one identity and one count; the Inner functions serve the object
// itself.
HRESULT CZOPLedgerhouseMng::QueryInterface(REFIID riid, void** ppv) {
    return m_outer ? m_outer->QueryInterface(riid, ppv) : InnerQueryInterface(riid, ppv);
}
ULONG CZOPLedgerhouseMng::AddRef() {
    return m_outer ? m_outer->AddRef() : InnerAddRef();
}
ULONG CZOPLedgerhouseMng::Release() {
    return m_outer ? m_outer->Release() : InnerRelease();
}

// The wrapper of an aggregated object: its own count, IUnknown itself, the rest from the
// contained object (whose IUnknown calls go to the outer object).
class CLedgerhouseAggregate final : public IUnknown {
  public:
    // The contained object's own count stays at 0 and plays no part here. Its lifetime hangs on
    // the wrapper's count alone.
    explicit CLedgerhouseAggregate(IUnknown* outer) : m_contained(new CZOPLedgerhouseMng(outer)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown must be the wrapper itself. The contained object's IUnknown forwards to the
        // outer object, which would then have no means of controlling the inner one.
        if (riid == IUnknown::iid) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        // The reference added for these interfaces lands on the outer object, not on the wrapper's
        // count.
        return m_contained->InnerQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        if (left == 0) {
            // destroy() also deletes the contained object, so the pointer must not be used
            // afterwards.
            m_contained->destroy();
            delete this;
        }
        return left;
    }

  private:
    ~CLedgerhouseAggregate() = default;
    CZOPLedgerhouseMng* m_contained;
    ULONG m_refs = 0;
};

void SetLedgerhouseServerThread(DWORD thread) {
    g_serverThread = thread;
}

HRESULT CreateLedgerhouse(IUnknown* outer, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // COM's aggregation rule: the outer object has to ask for IUnknown at creation, as only that
    // pointer reaches the wrapper's own count.
    if (outer && riid != IUnknown::iid) return CLASS_E_NOAGGREGATION;
    IUnknown* identity = nullptr;
    try {
        if (outer)
            identity = new CLedgerhouseAggregate(outer);
        else
            identity = static_cast<IZOPLedgerhouseMng*>(new CZOPLedgerhouseMng(nullptr));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A new object starts with count 0, so a temporary reference holds it during the query. On
    // success the count goes 1, 2 and back to 1, the caller's reference. When the interface is
    // unknown it goes from 1 to 0, and the object destroys itself.
    identity->AddRef();
    const HRESULT hr = identity->QueryInterface(riid, ppv);
    identity->Release();
    return hr;
}

HRESULT CZOPLedgerhouseMng::InterfaceSupportsErrorInfo(REFIID riid) {
    // Only the main interface is confirmed; the object's other interfaces also get S_FALSE.
    return riid == IZOPLedgerhouseMng::iid ? S_OK : S_FALSE;
}

// --- Error record ---

void CZOPLedgerhouseMng::clearError() {
    // Only the two texts are dropped. The codes, the date and the level stay until SetErrInfo()
    // resets them.
    SysFreeString(m_error.message);
    SysFreeString(m_error.messageEx);
    m_error.message = m_error.messageEx = nullptr;
}

// Replaces the whole record, so after any call only that call's outcome can be read. The full code
// is stored, including an argument position in the high word.
void CZOPLedgerhouseMng::SetErrInfo(LONG code, LONG codeEx, SHORT requestedLevel) {
    clearError();
    m_error.code = code;
    m_error.codeEx = codeEx;
    m_error.yy = m_error.mm = m_error.dd = m_error.hh = m_error.mn = m_error.ss = 0;
    m_error.level = 0;
    // Success ends here with every number 0 and both texts null, which the getters turn into empty
    // strings.
    if (code == 0 && codeEx == 0) return;
    // Made before the Faultdesk call because that call takes the extended text as an input.
    m_error.messageEx = qel::bstrFromUtf8(codeEx ? LedgerhouseMessageEx(codeEx) : "");
    if (m_faultdesk) {
        // Only the low words are passed on, as the parameters are SHORT. For argument error 1 the
        // code 98292 becomes 32756, which fits below the SHORT maximum of 32767.
        m_faultdesk->GetErrorMessage(
            0, static_cast<SHORT>(code & 0xFFFF), &m_error.yy, &m_error.mm, &m_error.dd,
            &m_error.hh, &m_error.mn, &m_error.ss, &m_error.message, &m_error.level,
            static_cast<SHORT>(codeEx & 0xFFFF), m_error.messageEx, requestedLevel);
        return;
    }
    // Without a Faultdesk, for instance before the first OpenDatabase(), the record still gets the
    // local time, but the message stays null and the level 0.
    SYSTEMTIME t{};
    GetLocalTime(&t);
    m_error.yy = t.wYear, m_error.mm = t.wMonth, m_error.dd = t.wDay;
    m_error.hh = t.wHour, m_error.mn = t.wMinute, m_error.ss = t.wSecond;
}

// Returns E_FAIL so that a caller can record the error and leave in one statement.
HRESULT CZOPLedgerhouseMng::fail(LONG code, LONG codeEx, SHORT requestedLevel) {
    SetErrInfo(code, codeEx, requestedLevel);
    return E_FAIL;
}

// Wipes the previous error, so a client must read the details of a failure before its next working
// call.
HRESULT CZOPLedgerhouseMng::succeed() {
    SetErrInfo(0, 0, kLevelNormal);
    return S_OK;
}

// A successful read of a property counts as a call of its own and clears the error record.
template <class T>
HRESULT CZOPLedgerhouseMng::getValue(T* out, T value) {
    if (!out) return fail(kArg1, 0, kLevelCaller);
    *out = value;
    return succeed();
}

HRESULT CZOPLedgerhouseMng::GetDay(LONG* yy, LONG* mm, LONG* dd) {
    // The error getters bypass fail() and succeed(), since either would overwrite the record being
    // read. When one pointer is null, none of the three values is written.
    if (!yy || !mm || !dd) return E_FAIL;
    const bool set = m_error.code != 0;
    *yy = set ? m_error.yy : 0, *mm = set ? m_error.mm : 0, *dd = set ? m_error.dd : 0;
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::GetTime(LONG* hh, LONG* mm, LONG* ss) {
    if (!hh || !mm || !ss) return E_FAIL;
    // The minutes come from mn, because mm in the record is the month.
    const bool set = m_error.code != 0;
    *hh = set ? m_error.hh : 0, *mm = set ? m_error.mn : 0, *ss = set ? m_error.ss : 0;
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::get_ComCategory(SHORT* p) {
    if (!p) return E_FAIL;
    *p = 0;
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::get_ErrorLevel(SHORT* p) {
    if (!p) return E_FAIL;
    *p = m_error.level;
    return S_OK;
}

// Gives the unmasked code, so a null first argument reads as 98292 and the client can separate the
// position from the error number.
HRESULT CZOPLedgerhouseMng::get_ErrorCode(LONG* p) {
    if (!p) return E_FAIL;
    *p = m_error.code;
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::get_ErrorString(BSTR* p) {
    // The caller gets a new string and must free it; the record keeps its own. Copying by length
    // preserves a text with embedded null characters.
    if (!p) return E_FAIL;
    *p = m_error.code != 0 && m_error.message
             ? SysAllocStringLen(m_error.message, SysStringLen(m_error.message))
             : SysAllocString(u"");
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::get_ErrorCodeEx(LONG* p) {
    if (!p) return E_FAIL;
    *p = m_error.codeEx;
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::get_ErrorStringEx(BSTR* p) {
    // Depends on the extended code alone, whereas get_ErrorString() depends on the main code.
    if (!p) return E_FAIL;
    *p = m_error.codeEx != 0 && m_error.messageEx
             ? SysAllocStringLen(m_error.messageEx, SysStringLen(m_error.messageEx))
             : SysAllocString(u"");
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::get_LanguageCode(SHORT* p) {
    return getValue(p, m_languageCode);
}

HRESULT CZOPLedgerhouseMng::put_LanguageCode(SHORT code) {
    // The code is kept with or without an open database, and handed on while a Faultdesk exists. A
    // Faultdesk that does not offer IZOPLanguage is left as it is, and the call still succeeds.
    m_languageCode = code;
    if (m_faultdesk) {
        qel::ComPtr<IZOPLanguage> language;
        if (SUCCEEDED(m_faultdesk->QueryInterface(IZOPLanguage::iid,
                                                  reinterpret_cast<void**>(language.out()))))
            language->put_LanguageCode(code);
    }
    return succeed();
}

// --- Database ---

std::string CZOPLedgerhouseMng::settingsFile() const {
    // The settings lie beside the database under the same name: C:\data\log.db gives
    // C:\data\log.INI. The result is empty when no database is open or the engine reports no name.
    const std::string name = m_database ? m_database->fileName() : "";
    if (name.empty()) return "";
    return std::filesystem::path(name).replace_extension(".INI").string();
}

void CZOPLedgerhouseMng::readSettings() {
    const std::string file = settingsFile();
    if (file.empty()) {
        m_type = 0, m_maxRecordSize = -1, m_lifeTime = -1;
        return;
    }
    // Type selects one of two limits and the other is set to -1. Type 0 limits the number of
    // entries, with no limit by default; any other value limits their age, 12 months by default.
    // Without a settings file the defaults apply, that is Type 0 and -1.
    m_type = static_cast<LONG>(GetPrivateProfileIntA("Database", "Type", 0, file.c_str()));
    if (m_type == 0) {
        // The function returns an unsigned number, so the default -1 arrives as 4294967295 and the
        // cast turns it back into -1.
        m_maxRecordSize =
            static_cast<LONG>(GetPrivateProfileIntA("Database", "MaxRecordSize", -1, file.c_str()));
        m_lifeTime = -1;
    } else {
        m_lifeTime =
            static_cast<LONG>(GetPrivateProfileIntA("Database", "LifeTime", 12, file.c_str()));
        // With -1 here, AddEntry() deletes nothing on a write. An age limit is therefore applied
        // only when the database is opened.
        m_maxRecordSize = -1;
    }
}

void CZOPLedgerhouseMng::applyRecordLimit() {
    // The outcome is ignored: a database that cannot be trimmed stays open, and OpenDatabase()
    // still succeeds.
    try {
        CMainTable main(*m_database);
        inTransaction(*m_database, [&] {
            return m_type == 0 ? main.TrimToCount(m_maxRecordSize) : main.ExpireByAge(m_lifeTime);
        });
    } catch (const std::bad_alloc&) {
    }
}

HRESULT CZOPLedgerhouseMng::OpenDatabase(BSTR DatabaseName) {
    // Must come first, because the previous Faultdesk has to be released before the pointer is
    // overwritten below.
    CloseDatabase();
    // Created before the file is opened so that an open error already gets its message and level.
    // After a failed open it stays until the next CloseDatabase() or OpenDatabase().
    if (FAILED(CoCreateInstance(CLSID_ZOPFaultdesk, nullptr, CLSCTX_INPROC_SERVER,
                                IZOPFaultdesk::iid, reinterpret_cast<void**>(&m_faultdesk))) ||
        !m_faultdesk) {
        m_faultdesk = nullptr;
        return fail(LH_ERR_COMPONENT, 0, kLevelNormal);
    }
    // The nothrow form turns a lack of memory into LH_ERR_ALLOC instead of an exception.
    auto database = std::unique_ptr<CLogDatabase>(new (std::nothrow) CLogDatabase);
    if (!database) return fail(LH_ERR_ALLOC, 0, kLevelNormal);
    const std::string name = qel::utf8FromBstr(DatabaseName);
    try {
        int code = 0;
        std::string message;
        const auto result = database->open(name, &code, &message);
        if (result != CLogDatabase::OpenResult::Ok) {
            m_textLog.Note(cut255(
                "CZOPLedgerhouseMng::OpenDatabase failed(DaoException). databaseName : " + name));
            char line[256];
            // snprintf cuts the line to 255 bytes and ends it, however long the engine's message
            // is.
            std::snprintf(line, sizeof line, "CDaoException エラーコード : %d  説明 : %s", code,
                          message.c_str());
            m_textLog.Note(line);
            return fail(result == CLogDatabase::OpenResult::NoFile ? LH_ERR_NO_FILE : LH_ERR_OPEN,
                        0, kLevelNormal);
        }
    } catch (const std::bad_alloc& e) {
        m_textLog.Note(cut255(
            "CZOPLedgerhouseMng::OpenDatabase failed(MemoryException). databaseName : " + name));
        m_textLog.Note(cut255(e.what()));
        return fail(LH_ERR_OPEN, LH_EX_MEMORY_EXCEPTION, kLevelNormal);
    }
    // The member is set only after the open succeeded. Until then it is null, and the other calls
    // answer LH_EX_NOT_OPEN.
    m_database = std::move(database);
    m_databaseName = name;
    // The order matters: readSettings() finds its file through m_database, and applyRecordLimit()
    // uses the limits just read.
    readSettings();
    applyRecordLimit();
    return succeed();
}

HRESULT CZOPLedgerhouseMng::CloseDatabase() {
    // Works the same with nothing open, as each step accepts an empty state. The bounds, category,
    // levels and sort order are kept, so they also apply to the next database.
    discardQuery();
    m_database.reset();
    m_databaseName.clear();
    succeed();
    if (m_faultdesk) m_faultdesk->Release();
    m_faultdesk = nullptr;
    return S_OK;
}

HRESULT CZOPLedgerhouseMng::get_DatabaseFileName(BSTR* pVal) {
    if (!pVal) return fail(kArg1, 0, kLevelCaller);
    *pVal = SysAllocString(u"");
    // The caller already holds an empty string at this point, so a failure still leaves a valid
    // BSTR to free.
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    const std::string name = m_database->fileName();
    if (name.empty()) return fail(LH_ERR_DATABASE, LH_EX_NO_NAME, kLevelNormal);
    // The empty string is freed before its pointer is replaced, else it would leak.
    SysFreeString(*pVal);
    *pVal = qel::bstrFromUtf8(name);
    return succeed();
}

bool CZOPLedgerhouseMng::SetMaxRecordSize(LONG limit) {
    const std::string file = settingsFile();
    if (file.empty()) return false;
    const std::string value = std::to_string(limit);
    // Written first: when the file cannot take the limit, the limits in memory stay as they were.
    if (!WritePrivateProfileStringA("Database", "MaxRecordSize", value.c_str(), file.c_str()))
        return false;
    // Switches from an age limit to a count limit. Type is written as 0 as well, so that the next
    // open reads this limit again.
    m_type = 0, m_lifeTime = -1, m_maxRecordSize = limit;
    WritePrivateProfileStringA("Database", "Type", "0", file.c_str());
    CMainTable(*m_database).TrimToCount(limit);
    return true;
}

// --- Writing ---

HRESULT CZOPLedgerhouseMng::WriteEntry(LONG category, LONG level, BSTR text, DATE date) {
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    if (category < 0) return fail(LH_ERR_CATEGORY, 0, kLevelNormal);
    if (level < 1 || level > 3) return fail(LH_ERR_LEVEL, 0, kLevelNormal);
    if (!text || SysStringLen(text) == 0) return fail(kArg3, 0, kLevelCaller);
    // At log level 1 an entry of level 2 is dropped, yet reported as success; levels 1 and 3 are
    // written. At log level 2 all three are written.
    if (m_logLevel == 1 && level == 2) return succeed();
    try {
        CLogTable table(*m_database, category);
        CMainTable main(*m_database);
        const std::string fields = qel::utf8FromBstr(text);
        // The category record comes first because its new ID becomes the reference in the index
        // record. One transaction covers both, so a failed index record does not leave an orphaned
        // category record. With a limit of 3 and 3 entries present, AddEntry() deletes the oldest
        // and then adds, which leaves 3.
        const bool ok = inTransaction(*m_database, [&] {
            LONG reference = 0;
            return table.AddFields(fields, &reference) &&
                   main.AddEntry(category, level, reference, date, m_maxRecordSize);
        });
        return ok ? succeed() : fail(LH_ERR_WRITE, 0, kLevelNormal);
    } catch (const std::bad_alloc&) {
        return fail(LH_ERR_WRITE, LH_EX_MEMORY_EXCEPTION, kLevelNormal);
    }
}

HRESULT CZOPLedgerhouseMng::WriteBinaryEntry(LONG category, LONG level, VARIANT* value, DATE date) {
    // A category that holds no binary entries is refused before anything else.
    if (category != 5) return fail(LH_ERR_CATEGORY, 0, kLevelNormal);
    // Since the category is tested earlier, category 4 gives LH_ERR_CATEGORY even with no database
    // open.
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    if (level < 1 || level > 3) return fail(LH_ERR_LEVEL, 0, kLevelNormal);
    // Tests the array bit alone, so an array passed by reference is accepted too; the element type
    // is not looked at here.
    if (!value || !(value->vt & VT_ARRAY)) return fail(kArg3, 0, kLevelCaller);
    if (m_logLevel == 1 && level == 2) return succeed();
    try {
        qel::Variant copy;
        // Resolves a by-reference argument into a direct array, the form AddBinary() is given.
        if (FAILED(VariantCopyInd(&copy, value))) return fail(LH_ERR_WRITE, 0, kLevelNormal);
        CLogTable table(*m_database, category);
        CMainTable main(*m_database);
        const bool ok = inTransaction(*m_database, [&] {
            LONG reference = 0;
            return table.AddBinary(copy, &reference) &&
                   main.AddEntry(category, level, reference, date, m_maxRecordSize);
        });
        return ok ? succeed() : fail(LH_ERR_WRITE, 0, kLevelNormal);
    } catch (const std::bad_alloc&) {
        return fail(LH_ERR_WRITE, LH_EX_MEMORY_EXCEPTION, kLevelNormal);
    }
}

HRESULT CZOPLedgerhouseMng::WriteLog(LONG logCategory, LONG logLevel, BSTR logStr) {
    return WriteEntry(logCategory, logLevel, logStr, 0.0);
}
HRESULT CZOPLedgerhouseMng::WriteLogEx(LONG logCategory, LONG logLevel, BSTR logStr, DATE date) {
    return WriteEntry(logCategory, logLevel, logStr, date);
}
HRESULT CZOPLedgerhouseMng::WriteBinary(LONG lLogCategory, LONG lLogLevel, VARIANT* pvArg) {
    return WriteBinaryEntry(lLogCategory, lLogLevel, pvArg, 0.0);
}
HRESULT CZOPLedgerhouseMng::WriteBinaryEx(LONG lLogCategory, LONG lLogLevel, VARIANT* pvArg,
                                          DATE date) {
    return WriteBinaryEntry(lLogCategory, lLogLevel, pvArg, date);
}

HRESULT CZOPLedgerhouseMng::UpdateSendFlag(LONG logCategory, LONG bOnOff) {
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    // Only categories 2 and 4 are accepted here.
    if (logCategory != 2 && logCategory != 4) return fail(LH_ERR_CATEGORY, 0, kLevelNormal);
    try {
        CMainTable main(*m_database);
        const bool ok = inTransaction(*m_database, [&] {
            // The range is the one set through StartDateTime and EndDateTime, shared with Query(),
            // not an argument of this call.
            return main.SetSendStatusRange(m_start, m_end, logCategory, bOnOff);
        });
        return ok ? succeed() : fail(LH_ERR_DATABASE, LH_EX_SEND_FLAG, kLevelNormal);
    } catch (const std::bad_alloc&) {
        return fail(LH_ERR_DATABASE, LH_EX_SEND_FLAG, kLevelNormal);
    }
}

HRESULT CZOPLedgerhouseMng::get_LogLevel(SHORT* pVal) {
    return getValue(pVal, m_logLevel);
}

HRESULT CZOPLedgerhouseMng::put_LogLevel(SHORT newVal) {
    // This is a filter setting, not an entry's level, so 3 is refused although entries may have
    // it.
    if (newVal != 1 && newVal != 2) return fail(LH_ERR_LEVEL, 0, kLevelNormal);
    m_logLevel = newVal;
    return succeed();
}

// --- Reading ---

HRESULT CZOPLedgerhouseMng::Query() {
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    // The category is the only setting that must be given; the date bounds may stay at 0.0.
    if (!m_selectCategory) return fail(LH_ERR_STATE, LH_EX_NO_CONDITION, kLevelCaller);
    // Dropped before the new search, so a failed Query() leaves no result behind and ReadLog()
    // answers LH_EX_NO_QUERY.
    discardQuery();
    try {
        auto rows = std::make_unique<std::vector<MainRecord>>();
        QueryCondition c;
        c.start = m_start, c.end = m_end;
        c.category = qel::utf8FromBstr(m_selectCategory);
        c.selectLevel = m_selectLevel, c.sortOrder = m_sortOrder;
        if (!CMainTable(*m_database).OpenQuery(c, rows.get()))
            return fail(LH_ERR_QUERY, 0, kLevelNormal);
        // Only the index records are held; each entry's own text or array is fetched when it is
        // read. A search that finds nothing still stores an empty list, so RecordNum gives 0 and
        // not an error.
        m_query = std::move(rows);
        return succeed();
    } catch (const std::bad_alloc&) {
        return fail(LH_ERR_QUERY, LH_EX_NO_MEMORY, kLevelNormal);
    }
}

HRESULT CZOPLedgerhouseMng::ReadLog(LONG ID, BSTR* logStr) {
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    if (!m_query) return fail(LH_ERR_STATE, LH_EX_NO_QUERY, kLevelCaller);
    // ID is the 1-based position in the query result, not a database key: with 10 rows, 1 to 10
    // are valid and map to indexes 0 to 9. The sign is tested before the cast, which would turn a
    // negative ID into a huge number.
    if (ID <= 0 || static_cast<size_t>(ID) > m_query->size() || !logStr)
        return fail(LH_ERR_ARGUMENT, 0, kLevelCaller);
    try {
        std::string text;
        if (CMainTable(*m_database).ReadAt((*m_query)[static_cast<size_t>(ID - 1)], &text)) {
            *logStr = qel::bstrFromUtf8(text);
            return succeed();
        }
    } catch (const std::bad_alloc&) {
    }
    *logStr = SysAllocString(u"");
    // Reached when the read fails and when memory runs out; the caller gets an empty string in
    // both cases.
    return fail(LH_ERR_READ, 0, kLevelNormal);
}

// The category is compared as text, so "05" is refused even though it is the same number. This
// test precedes the one for an open database and decides which error is reported first.
HRESULT CZOPLedgerhouseMng::ReadBinaryEntry(LONG id, VARIANT* value, DATE* date, LONG* level) {
    // Only the binary category can be read this way.
    if (!m_selectCategory || qel::utf8FromBstr(m_selectCategory) != "5")
        return fail(LH_ERR_STATE, LH_EX_NO_CONDITION, kLevelCaller);
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    if (!m_query) return fail(LH_ERR_STATE, LH_EX_NO_QUERY, kLevelCaller);
    if (id <= 0 || static_cast<size_t>(id) > m_query->size() || !value)
        return fail(LH_ERR_ARGUMENT, 0, kLevelCaller);
    const MainRecord& row = (*m_query)[static_cast<size_t>(id - 1)];
    // Date and level come from the index row already in memory, so they are filled in even when
    // reading the array then fails.
    if (date) *date = row.time;
    if (level) *level = row.level;
    try {
        if (CMainTable(*m_database).ReadBinaryAt(row, value)) return succeed();
    } catch (const std::bad_alloc&) {
    }
    return fail(LH_ERR_READ, 0, kLevelNormal);
}

HRESULT CZOPLedgerhouseMng::ReadBinary(LONG lLogID, VARIANT* pvArg) {
    return ReadBinaryEntry(lLogID, pvArg, nullptr, nullptr);
}
HRESULT CZOPLedgerhouseMng::ReadBinaryEx(LONG lLogID, VARIANT* pvArg, DATE* pDate,
                                         LONG* plLogLevel) {
    return ReadBinaryEntry(lLogID, pvArg, pDate, plLogLevel);
}

HRESULT CZOPLedgerhouseMng::get_StartDateTime(DATE* p) {
    return getValue(p, m_start);
}
HRESULT CZOPLedgerhouseMng::put_StartDateTime(DATE d) {
    m_start = d;
    // The rows found with the old bound no longer match the setting. As with the other query
    // settings, reading is refused until Query() has run again.
    discardQuery();
    return succeed();
}
HRESULT CZOPLedgerhouseMng::get_EndDateTime(DATE* p) {
    return getValue(p, m_end);
}
HRESULT CZOPLedgerhouseMng::put_EndDateTime(DATE d) {
    m_end = d;
    discardQuery();
    return succeed();
}
HRESULT CZOPLedgerhouseMng::get_SelectLogLevel(SHORT* p) {
    return getValue(p, m_selectLevel);
}
HRESULT CZOPLedgerhouseMng::put_SelectLogLevel(SHORT v) {
    if (v != 1 && v != 2) return fail(LH_ERR_LEVEL, 0, kLevelNormal);
    m_selectLevel = v;
    discardQuery();
    return succeed();
}
HRESULT CZOPLedgerhouseMng::get_SortOrder(SHORT* p) {
    return getValue(p, m_sortOrder);
}
HRESULT CZOPLedgerhouseMng::put_SortOrder(SHORT v) {
    // A wrong order counts as argument error 1, while a wrong level has its own error number.
    if (v != 0 && v != 1) return fail(kArg1, 0, kLevelCaller);
    m_sortOrder = v;
    discardQuery();
    return succeed();
}
HRESULT CZOPLedgerhouseMng::get_SelectCategory(BSTR* p) {
    // With no category chosen yet the caller gets an empty string and success.
    if (!p) return fail(kArg1, 0, kLevelCaller);
    *p = m_selectCategory ? SysAllocStringLen(m_selectCategory, SysStringLen(m_selectCategory))
                          : SysAllocString(u"");
    return succeed();
}
HRESULT CZOPLedgerhouseMng::put_SelectCategory(BSTR t) {
    // Refusing an empty text leaves the previous category and result in place, and lets Query()
    // test the pointer alone.
    if (!t || SysStringLen(t) == 0) return fail(kArg1, 0, kLevelCaller);
    SysFreeString(m_selectCategory);
    m_selectCategory = SysAllocStringLen(t, SysStringLen(t));
    discardQuery();
    return succeed();
}
HRESULT CZOPLedgerhouseMng::get_RecordNum(LONG* p) {
    if (!p) return fail(kArg1, 0, kLevelCaller);
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    if (!m_query) return fail(LH_ERR_STATE, LH_EX_NO_QUERY, kLevelCaller);
    *p = static_cast<LONG>(m_query->size());
    return succeed();
}

// --- Maintenance ---

HRESULT CZOPLedgerhouseMng::Expire(DATE tmStart, DATE tmEnd) {
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    try {
        CMainTable main(*m_database);
        // The bounds are the arguments of this call; StartDateTime and EndDateTime are not used.
        const bool ok =
            inTransaction(*m_database, [&] { return main.ExpireRange(tmStart, tmEnd); });
        return ok ? succeed() : fail(LH_ERR_DATABASE, LH_EX_EXPIRE, kLevelNormal);
    } catch (const std::bad_alloc&) {
        return fail(LH_ERR_DATABASE, LH_EX_EXPIRE, kLevelNormal);
    }
}

HRESULT CZOPLedgerhouseMng::get_MaxRecord(LONG* p) {
    if (!p) return fail(kArg1, 0, kLevelCaller);
    // Under an age limit the value read is -1, the same as for no limit.
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    *p = m_maxRecordSize;
    return succeed();
}

HRESULT CZOPLedgerhouseMng::put_MaxRecord(LONG n) {
    // Accepts a positive count or -1 for no limit: 500 passes, 0 and -2 do not. The value is
    // tested before the database state, so a bad limit is an argument error even when nothing is
    // open.
    if (n <= 0 && n != -1) return fail(kArg1, 0, kLevelCaller);
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    bool ok = false;
    try {
        ok = SetMaxRecordSize(n);
    } catch (const std::bad_alloc&) {
    }
    return ok ? succeed() : fail(LH_ERR_DATABASE, LH_EX_EXPIRE, kLevelNormal);
}

HRESULT CZOPLedgerhouseMng::get_RecordCnt(LONG* p) {
    if (!p) return fail(kArg1, 0, kLevelCaller);
    *p = 0;
    // The count is set to 0 beforehand, so the caller reads 0 and not a stale number when no
    // database is open.
    if (!m_database) return fail(LH_ERR_STATE, LH_EX_NOT_OPEN, kLevelCaller);
    try {
        if (CMainTable(*m_database).CountAll(p)) return succeed();
    } catch (const std::bad_alloc&) {
    }
    return fail(LH_ERR_DATABASE, LH_EX_NO_COUNT, kLevelNormal);
}

}  // namespace ledgerhouse
