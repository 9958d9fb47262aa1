/*
 * Reads, writes and trims a log kept in an SQLite database. [LogInformation] is the index: a row
 * holds a time, a level, a category and a reference to a record in that category's own table,
 * which [LogCategoryMaster] names. CMainTable walks the index and uses CLogTable for the records;
 * CLogTable looks up its table at each call and adapts to the columns it finds. They share the
 * connection of CLogDatabase, which must be opened first. Record and index entry are written by
 * separate calls, so a caller that needs both or neither puts them between begin() and commit().
 */
#include "ledgerhouse/LogTables.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "qel/base/strings.h"
#include "qel/clock/clock.h"
#include "qel/com/bstr.h"
#include "qel/com/safearray.h"

namespace ledgerhouse {

namespace {

// How long a statement waits for another connection's lock before it fails, in ms.
constexpr int kBusyTimeoutMs = 5000;

// A prepared statement that finalises itself.
class Statement {
  public:
    // A null database or a failed prepare leaves m_stmt null, which ok() reports; check it before
    // binding.
    Statement(sqlite3* db, const std::string& sql) {
        if (db) sqlite3_prepare_v2(db, sql.c_str(), -1, &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    bool bind(int i, double v) { return sqlite3_bind_double(m_stmt, i, v) == SQLITE_OK; }
    bool bind(int i, int64_t v) { return sqlite3_bind_int64(m_stmt, i, v) == SQLITE_OK; }
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before the statement runs.
    // Parameter numbers start at 1.
    bool bind(int i, std::string_view v) {
        return sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    // SQLite binds a null pointer as NULL whatever the length, so an empty array goes in through
    // "" to stay a blob of length 0.
    bool bindBlob(int i, const void* p, size_t n) {
        return sqlite3_bind_blob64(m_stmt, i, p ? p : "", n, SQLITE_TRANSIENT) == SQLITE_OK;
    }
    bool bindNull(int i) { return sqlite3_bind_null(m_stmt, i) == SQLITE_OK; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    bool run() { return step() == SQLITE_DONE; }

  private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Makes a name usable in SQL text, where a parameter cannot stand for an identifier. Inner quotes
// are doubled: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// The text is fetched before its length, so that the length is that of the UTF-8 form. A NULL
// column gives an empty string.
std::string columnText(sqlite3_stmt* s, int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// Finds the word anywhere, so DATETIME has both DATE and TIME, and VARCHAR(20) has CHAR. Both
// sides must be in upper case.
bool hasWord(const std::string& upper, const char* word) {
    return upper.find(word) != std::string::npos;
}

// A stored value as the VARIANT kind that its declared type stands for.
void readColumn(sqlite3_stmt* s, int i, const std::string& declared, VARIANT* v) {
    VariantInit(v);
    const std::string t = qel::asciiUpper(declared);
    // The stored kind decides first, as SQLite lets a column hold values of another type than it
    // declares; the declared type only refines numbers. A text in a DATE column thus stays a
    // VT_BSTR.
    switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL:
            v->vt = VT_NULL;
            return;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: {
            const bool integer = sqlite3_column_type(s, i) == SQLITE_INTEGER;
            const int64_t n = sqlite3_column_int64(s, i);
            const double d = sqlite3_column_double(s, i);
            // Bool, date and currency take integers and floats alike, so they are tested before
            // the two are split. A day stored as the integer 2 in a DATETIME column still becomes
            // a VT_DATE.
            if (hasWord(t, "YESNO") || hasWord(t, "BOOL") || t == "BIT") {
                v->vt = VT_BOOL;
                v->boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (hasWord(t, "DATE") || hasWord(t, "TIME")) {
                v->vt = VT_DATE;
                v->date = d;
            } else if (hasWord(t, "CURRENCY") || hasWord(t, "MONEY")) {
                v->vt = VT_CY;
                // VT_CY counts ten-thousandths: 12.5 is held as 125000. Rounding absorbs the
                // binary error of the product.
                v->cyVal.int64 = static_cast<LONGLONG>(std::nearbyint(d * 10000.0));
            } else if (!integer) {
                if (hasWord(t, "SINGLE")) {
                    v->vt = VT_R4;
                    v->fltVal = static_cast<float>(d);
                } else {
                    v->vt = VT_R8;
                    v->dblVal = d;
                }
            } else if (hasWord(t, "BYTE") || hasWord(t, "TINYINT")) {
                v->vt = VT_UI1;
                v->bVal = static_cast<BYTE>(n);
            } else if (hasWord(t, "SHORT") || hasWord(t, "SMALLINT")) {
                v->vt = VT_I2;
                v->iVal = static_cast<SHORT>(n);
            } else if (n >= INT32_MIN && n <= INT32_MAX) {
                v->vt = VT_I4;
                v->lVal = static_cast<LONG>(n);
            } else {
                // Reached only by integers beyond 32 bits, such as 3000000000.
                v->vt = VT_I8;
                v->llVal = n;
            }
            return;
        }
        case SQLITE_TEXT:
            v->bstrVal = qel::bstrFromUtf8(columnText(s, i));
            v->vt = VT_BSTR;
            return;
        default: {  // SQLITE_BLOB
            const auto n = static_cast<ULONG>(sqlite3_column_bytes(s, i));
            SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, n);
            if (!a) throw std::bad_alloc();
            // For an empty blob SQLite returns a null pointer, which memcpy must not be given even
            // for 0 bytes.
            if (n) std::memcpy(a->pvData, sqlite3_column_blob(s, i), n);
            v->vt = VT_ARRAY | VT_UI1;
            v->parray = a;
            return;
        }
    }
}

// VariantToText writes these names for the elements of arrays and for types it has no text form
// for.
const char* vartypeName(VARTYPE vt) {
    switch (vt) {
        // clang-format off
        case VT_EMPTY: return "VT_EMPTY";      case VT_NULL: return "VT_NULL";
        case VT_I2: return "VT_I2";            case VT_I4: return "VT_I4";
        case VT_R4: return "VT_R4";            case VT_R8: return "VT_R8";
        case VT_CY: return "VT_CY";            case VT_DATE: return "VT_DATE";
        case VT_BSTR: return "VT_BSTR";        case VT_DISPATCH: return "VT_DISPATCH";
        case VT_ERROR: return "VT_ERROR";      case VT_BOOL: return "VT_BOOL";
        case VT_VARIANT: return "VT_VARIANT";  case VT_UNKNOWN: return "VT_UNKNOWN";
        case VT_I1: return "VT_I1";            case VT_UI1: return "VT_UI1";
        case VT_UI2: return "VT_UI2";          case VT_UI4: return "VT_UI4";
        case VT_I8: return "VT_I8";            case VT_UI8: return "VT_UI8";
        case VT_INT: return "VT_INT";          case VT_UINT: return "VT_UINT";
        case VT_VOID: return "VT_VOID";        case VT_HRESULT: return "VT_HRESULT";
        case 26: return "VT_PTR";              case 27: return "VT_SAFEARRAY";
        case 28: return "VT_CARRAY";           case 29: return "VT_USERDEFINED";
        case 30: return "VT_LPSTR";            case 31: return "VT_LPWSTR";
        case 64: return "VT_FILETIME";         case 65: return "VT_BLOB";
        case 66: return "VT_STREAM";           case 67: return "VT_STORAGE";
        case 68: return "VT_STREAMED_OBJECT";  case 69: return "VT_STORED_OBJECT";
        case 70: return "VT_BLOB_OBJECT";      case 71: return "VT_CF";
        case 72: return "VT_CLSID";
        default: return "Fish";
            // clang-format on
    }
}

// As with printf, the format must fit the type passed. The buffer cuts the text at 63 characters.
std::string printf1(const char* format, auto value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// The currency value as a decimal number with at most four places.
std::string currencyText(LONGLONG tenThousandths) {
    // The magnitude is taken as unsigned, so that the smallest LONGLONG, which has no positive
    // counterpart, works too. -125000 splits into 12 and 5000, the trailing zeros go, and the text
    // is -12.5; 120000 gives 12 without a point.
    const bool negative = tenThousandths < 0;
    const unsigned long long a = negative ? 0ull - static_cast<unsigned long long>(tenThousandths)
                                          : static_cast<unsigned long long>(tenThousandths);
    std::string text = (negative ? "-" : "") + std::to_string(a / 10000);
    std::string fraction = printf1("%04llu", a % 10000);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

// Counts in years that start in March, so the leap day comes last and the month lengths follow one
// formula. An era is 400 years or 146097 days. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy
// 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
int64_t daysFromCivil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;  // days since 1970-01-01
}

// The inverse of daysFromCivil, with the same March years. mp counts months from March, so 10 and
// 11 are January and February, which belong to the next calendar year; hence the added 1 when the
// month is at most 2.
void civilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

constexpr int64_t kOleEpochDays = -25569;  // 1899-12-30 counted from 1970-01-01

}  // namespace

// --- Database ---

CLogDatabase::~CLogDatabase() {
    sqlite3_close_v2(m_db);
}

// Opens an existing database. The code and message are filled in on either kind of failure and
// stay 0 and empty on success; m_db changes only on success, and the destructor closes it.
CLogDatabase::OpenResult CLogDatabase::open(const std::string& path, int* code,
                                            std::string* message) {
    *code = 0;
    message->clear();
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        *code = SQLITE_CANTOPEN;
        *message = "file not found: " + path;
        return OpenResult::NoFile;
    }
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE no new database is made. FULLMUTEX lets several threads use the
    // connection in turn.
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // Reading the schema tells a database from any other file.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    }
    // Code and message are taken before the close, since they belong to the handle. SQLite usually
    // hands out a handle even when opening fails, and it has to be closed too.
    if (rc != SQLITE_OK) {
        *code = db ? sqlite3_extended_errcode(db) : rc;
        *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return OpenResult::Failed;
    }
    m_db = db;
    return OpenResult::Ok;
}

std::string CLogDatabase::fileName() const {
    const char* name = m_db ? sqlite3_db_filename(m_db, "main") : nullptr;
    return name ? name : "";
}

bool CLogDatabase::begin() {
    // IMMEDIATE takes the write lock at once, so the wait for another writer happens here and not
    // at a later statement.
    return sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool CLogDatabase::commit() {
    return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void CLogDatabase::rollback() {
    // Autocommit is on when no transaction is open, for instance after commit() or when SQLite has
    // rolled back by itself; a ROLLBACK would then be an error.
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// --- Texts and dates ---

ColumnKind columnKindOf(std::string_view declaredType) {
    // The first match wins. VARCHAR(20) gives Text with size 20; without a bracket the size keeps
    // its default, and a negative number becomes 0, which fieldValue takes as no limit. A type
    // with none of these words keeps the default kind.
    const std::string t = qel::asciiUpper(qel::trimmed(declaredType));
    ColumnKind k;
    if (hasWord(t, "YESNO") || hasWord(t, "BOOL") || t == "BIT") {
        k.kind = ColumnKind::YesNo;
    } else if (hasWord(t, "BINARY") || hasWord(t, "BLOB")) {
        k.kind = ColumnKind::Binary;
    } else if (hasWord(t, "TEXT") || hasWord(t, "CHAR") || hasWord(t, "CLOB")) {
        k.kind = ColumnKind::Text;
        const size_t open = t.find('(');
        if (open != std::string::npos) k.size = std::atoi(t.c_str() + open + 1);
        if (k.size < 0) k.size = 0;
    }
    return k;
}

// The result has at least one part, even for an empty text. Two tabs in a row give an empty part
// between them, and a tab at the end adds an empty last part.
std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t tab = text.find('\t', start);
        parts.emplace_back(text.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) return parts;
        start = tab + 1;
    }
}

// Turns one part of a line into what is stored. nullopt stands for NULL, so an empty part is not
// stored as an empty string. For YesNo, Yes and True in any case and 1 give True, and other texts
// give False. Text is cut to its declared size: abcd in TEXT(3) becomes abc.
std::optional<std::string> fieldValue(const ColumnKind& column, std::string_view part) {
    if (part.empty()) return std::nullopt;
    if (column.kind == ColumnKind::YesNo) {
        const bool yes =
            qel::equalsNoCase(part, "Yes") || qel::equalsNoCase(part, "True") || part == "1";
        return std::string(yes ? "True" : "False");
    }
    if (column.kind == ColumnKind::Text && column.size > 0 &&
        part.size() > static_cast<size_t>(column.size))
        part = part.substr(0, static_cast<size_t>(column.size));
    return std::string(part);
}

std::string VariantToText(const VARIANT& value) {
    const VARTYPE vt = value.vt;
    // Tested first, because an array's vt carries the element type too: VT_ARRAY | VT_UI1 gives
    // "Array of VT_UI1".
    if (vt & VT_ARRAY) return std::string("Array of ") + vartypeName(vt & VT_TYPEMASK);
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
            // GetFields looks for this word and leaves the field empty.
            return "NULL";
        case VT_I2:
            return printf1("%hd", value.iVal);
        case VT_I4:
            return printf1("%d", static_cast<int>(value.lVal));
        case VT_R4:
            return printf1("%e", static_cast<double>(value.fltVal));
        case VT_R8:
            return printf1("%e", value.dblVal);
        case VT_CY:
            return currencyText(value.cyVal.int64);
        case VT_DATE:
            return formatDateC(value.date);
        case VT_BSTR:
            return qel::utf8FromBstr(value.bstrVal);
        case VT_BOOL:
            return value.boolVal ? "1" : "0";
        case VT_UI1:
            return printf1("0x%02hX", static_cast<unsigned short>(value.bVal));
        default:
            return vartypeName(vt);
    }
}

DATE oleDateFromParts(int year, int month, int day, int hour, int minute, int second) {
    // Subtracting the epoch moves the count to OLE days: 1970-01-01 is 0 + 25569. Six in the
    // morning of 1899-12-29 has days -1 and fraction 0.25, which gives -1.25.
    const double days = static_cast<double>(daysFromCivil(year, month, day) - kOleEpochDays);
    const double fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch the fraction still counts forward from midnight, away from zero.
    return days < 0 ? days - fraction : days + fraction;
}

DATE oleDateNow() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    return oleDateFromParts(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

std::string formatDateC(DATE date) {
    // Keeps infinities, NaN and far-off values away from the integer casts below; they give an
    // empty text.
    if (!std::isfinite(date) || std::fabs(date) > 2958465.0 * 2) return "";
    // Undoes oleDateFromParts: -1.25 splits into day -1 and a quarter of a day, 06:00 on
    // 1899-12-29. The seconds are rounded because many fractions of a day have no exact binary
    // form.
    const double whole = std::trunc(date);
    auto seconds = static_cast<int64_t>(std::llround(std::fabs(date - whole) * 86400.0));
    int64_t days = static_cast<int64_t>(whole);
    if (seconds >= 86400) {
        seconds -= 86400;
        days += date < 0 ? -1 : 1;
    }
    std::tm tm{};
    int y = 0, m = 0, d = 0;
    civilFromDays(days + kOleEpochDays, &y, &m, &d);
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = static_cast<int>(seconds / 3600);
    tm.tm_min = static_cast<int>(seconds / 60 % 60);
    tm.tm_sec = static_cast<int>(seconds % 60);
    // %c prints the weekday, so it has to be worked out. The inner remainder lies between -6 and
    // 6; adding 11 makes it positive and turns day 0 into 4, Thursday.
    tm.tm_wday = static_cast<int>(((days + kOleEpochDays) % 7 + 11) % 7);  // 1970-01-01: Thu
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, "%c", &tm);
    return std::string(buf, n);
}

// --- [LogCategoryMaster] ---

std::string CNameMapTable::LookupTableName(LONG category) {
    // Gives the quoted name of the category's table, ready to be joined into SQL, or an empty text
    // when the category is unknown or the table does not exist. Callers treat the empty text as
    // failure.
    Statement s(m_db.handle(), "SELECT [TableName] FROM [LogCategoryMaster] WHERE [ID] = ?");
    if (!s.ok() || !s.bind(1, static_cast<int64_t>(category)) || s.step() != SQLITE_ROW) return "";
    std::string name(qel::trimmed(columnText(s.get(), 0)));
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    Statement exists(m_db.handle(),
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? "
                     "COLLATE NOCASE");
    if (name.empty() || !exists.ok() || !exists.bind(1, name) || exists.step() != SQLITE_ROW)
        return "";
    // Uses the spelling found in sqlite_master, as the comparison ignored case.
    return quoteIdentifier(columnText(exists.get(), 0));
}

// --- Category tables ---

bool CLogTable::columns(std::string* table, std::vector<Column>* out) {
    *table = CNameMapTable(m_db).LookupTableName(m_category);
    if (table->empty()) return false;
    Statement s(m_db.handle(), "PRAGMA table_info(" + *table + ")");
    if (!s.ok()) return false;
    out->clear();
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        Column c;
        c.name = columnText(s.get(), 1);
        c.declared = columnText(s.get(), 2);
        c.kind = columnKindOf(c.declared);
        out->push_back(std::move(c));
    }
    // The loop also ends on an error, and a half-read column list would leave fields out.
    return rc == SQLITE_DONE && !out->empty();
}

// Stores a tab-separated line as one record. Column 0 is left to the database, so column i takes
// part i - 1: with columns ID, A, B and C, a line of two parts fills A and B, and C gets NULL.
// Parts beyond the last column are ignored. The id handed back is the new row's rowid.
bool CLogTable::AddFields(std::string_view text, LONG* id) {
    std::string table;
    std::vector<Column> cols;
    if (!columns(&table, &cols)) return false;
    const std::vector<std::string> parts = splitFields(text);
    std::string names, marks;
    for (size_t i = 1; i < cols.size(); ++i) {
        names += (i > 1 ? ", " : "") + quoteIdentifier(cols[i].name);
        marks += i > 1 ? ", ?" : "?";
    }
    const std::string sql = cols.size() > 1
                                ? "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")"
                                : "INSERT INTO " + table + " DEFAULT VALUES";
    Statement s(m_db.handle(), sql);
    if (!s.ok()) return false;
    for (size_t i = 1; i < cols.size(); ++i) {
        const std::string_view part = i - 1 < parts.size() ? parts[i - 1] : std::string_view();
        const auto value = fieldValue(cols[i].kind, part);
        const int n = static_cast<int>(i);
        bool bound;
        // YesNo goes in as a number, since readColumn makes a VT_BOOL from numbers only.
        if (!value)
            bound = s.bindNull(n);
        else if (cols[i].kind.kind == ColumnKind::YesNo)
            bound = s.bind(n, static_cast<int64_t>(*value == "True" ? 1 : 0));
        else
            bound = s.bind(n, std::string_view(*value));
        if (!bound) return false;
    }
    if (!s.run()) return false;
    *id = static_cast<LONG>(sqlite3_last_insert_rowid(m_db.handle()));
    return true;
}

// Writes the array into the second column and leaves the others to their defaults. The value must
// hold a one-dimensional array, directly or through VT_BYREF.
bool CLogTable::AddBinary(const VARIANT& value, LONG* id) {
    std::string table;
    std::vector<Column> cols;
    if (!columns(&table, &cols) || cols.size() < 2) return false;
    const SAFEARRAY* a = (value.vt & VT_BYREF) ? *value.pparray : value.parray;
    Statement s(m_db.handle(),
                "INSERT INTO " + table + " (" + quoteIdentifier(cols[1].name) + ") VALUES (?)");
    if (!s.ok()) return false;
    // The length is elements times element size: 100 elements of 2 bytes make a blob of 200. A
    // null array is stored as NULL.
    const bool bound =
        a ? s.bindBlob(1, a->pvData, static_cast<size_t>(a->rgsabound[0].cElements) * a->cbElements)
          : s.bindNull(1);
    if (!bound || !s.run()) return false;
    *id = static_cast<LONG>(sqlite3_last_insert_rowid(m_db.handle()));
    return true;
}

// The result false means an error, while a missing record gives true with found set to false;
// GetFields and GetBinary rely on the difference.
bool CLogTable::readRecord(LONG id, std::vector<qel::Variant>* values, bool* found) {
    std::string table;
    std::vector<Column> cols;
    *found = false;
    if (!columns(&table, &cols)) return false;
    Statement s(m_db.handle(), "SELECT * FROM " + table + " WHERE [ID] = ?");
    if (!s.ok() || !s.bind(1, static_cast<int64_t>(id))) return false;
    const int rc = s.step();
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return false;
    *found = true;
    const int n = sqlite3_column_count(s.get());
    values->assign(static_cast<size_t>(n), qel::Variant());
    for (int i = 0; i < n; ++i) {
        const char* declared = sqlite3_column_decltype(s.get(), i);
        readColumn(s.get(), i, declared ? declared : "", &(*values)[static_cast<size_t>(i)]);
    }
    return true;
}

// Puts a tab before each field, so ReadAt can append the text straight to the level. The first
// column is skipped, and a NULL column leaves nothing after its tab. A missing record gives true
// and an empty text.
bool CLogTable::GetFields(LONG id, std::string* text) {
    text->clear();
    std::vector<qel::Variant> values;
    bool found = false;
    if (!readRecord(id, &values, &found)) return false;
    for (size_t i = 1; found && i < values.size(); ++i) {
        const std::string t = VariantToText(values[i]);
        *text += '\t';
        if (!qel::equalsNoCase(t, "NULL")) *text += t;
    }
    return true;
}

// Hands out the second column as a byte array. A missing record gives true and leaves the value as
// it was; a column that is neither text nor blob, NULL included, gives false.
bool CLogTable::GetBinary(LONG id, VARIANT* value) {
    std::vector<qel::Variant> values;
    bool found = false;
    if (!readRecord(id, &values, &found)) return false;
    if (!found) return true;
    if (values.size() < 2) return false;
    qel::Variant& column = values[1];
    if (column.vt == VT_BSTR) {  // text converts to its bytes
        const std::string bytes = qel::utf8FromBstr(column.bstrVal);
        SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!a) throw std::bad_alloc();
        std::memcpy(a->pvData, bytes.data(), bytes.size());
        VariantClear(&column);
        column.vt = VT_ARRAY | VT_UI1;
        column.parray = a;
    }
    if (column.vt != (VT_ARRAY | VT_UI1)) return false;
    // Frees the caller's old content, so it must be an initialised VARIANT. The plain copy then
    // passes the array on, and VariantInit makes the column forget it, so that it has one owner.
    VariantClear(value);
    *value = column;
    VariantInit(&column);
    return true;
}

// Also true when no row has this id, since a DELETE that finds nothing ends with SQLITE_DONE.
// deleteEntry can thus remove the index entry of a record that is already gone.
bool CLogTable::DeleteById(LONG id) {
    const std::string table = CNameMapTable(m_db).LookupTableName(m_category);
    if (table.empty()) return false;
    Statement s(m_db.handle(), "DELETE FROM " + table + " WHERE [ID] = ?");
    return s.ok() && s.bind(1, static_cast<int64_t>(id)) && s.run();
}

bool CLogTable::SetSendStatus(LONG id, bool on) {
    const std::string table = CNameMapTable(m_db).LookupTableName(m_category);
    if (table.empty()) return false;
    Statement s(m_db.handle(), "UPDATE " + table + " SET [SendStatus] = ? WHERE [ID] = ?");
    return s.ok() && s.bind(1, static_cast<int64_t>(on ? 1 : 0)) &&
           s.bind(2, static_cast<int64_t>(id)) && s.run();
}

// --- [LogInformation] ---

bool CMainTable::select(const char* where, std::initializer_list<double> args, bool descending,
                        std::vector<MainRecord>* rows) {
    // The condition is joined in as it stands, and args fill its question marks in order. The
    // rowid as second sort key fixes the order of entries with equal times.
    std::string sql =
        "SELECT rowid, [Time], [Log Category], [Log Level], [Reference ID] FROM "
        "[LogInformation]";
    if (where && *where) sql += std::string(" WHERE ") + where;
    sql += descending ? " ORDER BY [Time] DESC, rowid DESC" : " ORDER BY [Time] ASC, rowid ASC";
    Statement s(m_db.handle(), sql);
    if (!s.ok()) return false;
    int n = 1;
    for (double a : args)
        if (!s.bind(n++, a)) return false;
    rows->clear();
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        MainRecord r;
        r.rowid = sqlite3_column_int64(s.get(), 0);
        r.time = sqlite3_column_double(s.get(), 1);
        r.category = static_cast<LONG>(sqlite3_column_int64(s.get(), 2));
        r.level = static_cast<LONG>(sqlite3_column_int64(s.get(), 3));
        r.reference = static_cast<LONG>(sqlite3_column_int64(s.get(), 4));
        rows->push_back(r);
    }
    return rc == SQLITE_DONE;
}

// Deletes the record first and its index entry second. If the record cannot be deleted, for
// instance because the category has no table, the result is still true with deleted false, so
// deleteWhile goes on to the next row.
bool CMainTable::deleteEntry(const MainRecord& row, bool* deleted) {
    *deleted = false;
    if (!CLogTable(m_db, row.category).DeleteById(row.reference)) return true;  // index stays
    Statement s(m_db.handle(), "DELETE FROM [LogInformation] WHERE rowid = ?");
    if (!s.ok() || !s.bind(1, row.rowid) || !s.run()) return false;
    *deleted = true;
    return true;
}

// Walks the rows in their order, deleting entries while count >= keepBelow; count falls with
// each entry deleted.
bool CMainTable::deleteWhile(std::vector<MainRecord> rows, LONG count, LONG keepBelow) {
    for (const MainRecord& r : rows) {
        // With 103 rows and keepBelow 101, the counts 103, 102 and 101 each cost one entry, and at
        // 100 the walk stops. An entry that stays leaves count unchanged, so a later one goes in
        // its place.
        if (count < keepBelow) break;
        bool deleted = false;
        if (!deleteEntry(r, &deleted)) return false;
        if (deleted) --count;
    }
    return true;
}

bool CMainTable::CountAll(LONG* count) {
    Statement s(m_db.handle(), "SELECT count(*) FROM [LogInformation]");
    if (s.step() != SQLITE_ROW) return false;
    *count = static_cast<LONG>(sqlite3_column_int64(s.get(), 0));
    return true;
}

bool CMainTable::TrimToCount(LONG limit) {
    // -1 means no limit. Any other negative limit gives keepBelow 1, which lets the walk go on to
    // the last entry.
    if (limit == -1) return true;
    std::vector<MainRecord> rows;
    if (!select(nullptr, {}, false, &rows)) return false;
    // More than limit entries: delete while count >= limit + 1.
    const auto count = static_cast<LONG>(rows.size());
    return deleteWhile(std::move(rows), count, limit < 0 ? 1 : limit + 1);
}

bool CMainTable::AddEntry(LONG category, LONG level, LONG reference, DATE date, LONG maxRecords) {
    // Room is made before the insert, so keepBelow is maxRecords itself: with 100 entries and a
    // limit of 100, one goes, and the new one makes 100 again. A limit of 0 clears the older
    // entries and still adds the new one.
    if (maxRecords != -1) {
        std::vector<MainRecord> rows;
        if (!select(nullptr, {}, false, &rows)) return false;
        const auto count = static_cast<LONG>(rows.size());
        if (!deleteWhile(std::move(rows), count, maxRecords)) return false;
    }
    Statement s(m_db.handle(),
                "INSERT INTO [LogInformation] ([Time], [Log Category], [Log Level], "
                "[Reference ID]) VALUES (?, ?, ?, ?)");
    return s.ok() && s.bind(1, date == 0.0 ? oleDateNow() : date) &&
           s.bind(2, static_cast<int64_t>(category)) && s.bind(3, static_cast<int64_t>(level)) &&
           s.bind(4, static_cast<int64_t>(reference)) && s.run();
}

bool CMainTable::ExpireByAge(LONG months) {
    if (months < 1) return true;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Keeps the current month and the months - 1 before it. In January with months = 3, month is 1
    // - 2 = -1 and becomes 11 of the year before, so entries older than 1 November go.
    int month = now.wMonth - (months - 1) % 12;
    int year = now.wYear - (months - 1) / 12;
    if (month < 1) {
        month += 12;
        year -= 1;
    }
    std::vector<MainRecord> rows;
    if (!select("[Time] < ?", {oleDateFromParts(year, month, 1, 0, 0, 0)}, false, &rows))
        return false;
    // With these limits count cannot fall below keepBelow, so the walk covers the selected rows to
    // the end.
    return deleteWhile(std::move(rows), INT32_MAX, INT32_MIN);
}

bool CMainTable::ExpireRange(DATE start, DATE end) {
    std::vector<MainRecord> rows;
    if (!select("[Time] >= ? AND [Time] <= ?", {start, end}, false, &rows)) return false;
    return deleteWhile(std::move(rows), INT32_MAX, INT32_MIN);
}

bool CMainTable::SetSendStatusRange(DATE start, DATE end, LONG category, LONG on) {
    std::vector<MainRecord> rows;
    if (!select("[Time] >= ? AND [Time] <= ? AND [Log Category] = ?",
                {start, end, static_cast<double>(category)}, false, &rows))
        return false;
    // A record that cannot be updated does not stop the others and does not change the result.
    for (const MainRecord& r : rows) CLogTable(m_db, category).SetSendStatus(r.reference, on != 0);
    return true;
}

bool CMainTable::OpenQuery(const QueryCondition& c, std::vector<MainRecord>* rows) {
    const std::string& cat = c.category;
    // Accepts digits with an optional sign, at most ten characters in all, such as 12 or +5. That
    // always fits a long long, so stoll cannot throw, and the range test then turns away numbers
    // such as 9999999999. The empty test has to come before cat[0] is read.
    if (cat.empty() || cat.size() > 10 ||
        cat.find_first_not_of("0123456789", cat[0] == '-' || cat[0] == '+' ? 1 : 0) !=
            std::string::npos ||
        cat == "-" || cat == "+")
        return false;
    const long long category = std::stoll(cat);
    if (category < INT32_MIN || category > INT32_MAX) return false;
    std::string where;
    std::vector<double> args;
    // A bound of 0.0 means no bound. Each clause is added together with its argument, as select()
    // binds them in the order of the question marks.
    if (c.start != 0.0) {
        where += "[Time] >= ?";
        args.push_back(c.start);
    }
    if (c.end != 0.0) {
        where += where.empty() ? "[Time] <= ?" : " AND [Time] <= ?";
        args.push_back(c.end);
    }
    where += where.empty() ? "[Log Category] = ?" : " AND [Log Category] = ?";
    args.push_back(static_cast<double>(category));
    // AND binds tighter than OR, so without the brackets level 3 would pass for other categories
    // and times too.
    if (c.selectLevel != 2) where += " AND ([Log Level] = 1 OR [Log Level] = 3)";
    // select() takes a fixed list; bind through the widest form.
    switch (args.size()) {
        case 1:
            return select(where.c_str(), {args[0]}, c.sortOrder == 1, rows);
        case 2:
            return select(where.c_str(), {args[0], args[1]}, c.sortOrder == 1, rows);
        default:
            return select(where.c_str(), {args[0], args[1], args[2]}, c.sortOrder == 1, rows);
    }
}

// Joins date, level and fields with tabs; the tab after the level comes from GetFields. The text
// changes only on success.
bool CMainTable::ReadAt(const MainRecord& row, std::string* text) {
    std::string fields;
    if (!CLogTable(m_db, row.category).GetFields(row.reference, &fields)) return false;
    *text = formatDateC(row.time) + "\t" + printf1("%ld", static_cast<long>(row.level)) + fields;
    return true;
}

bool CMainTable::ReadBinaryAt(const MainRecord& row, VARIANT* value) {
    return CLogTable(m_db, row.category).GetBinary(row.reference, value);
}

}  // namespace ledgerhouse
