// The log database: one SQLite file per database, made by the clients (schema.sql beside this
// folder documents it), opened read-write and never created here.
//
// An entry is two records: one in [LogInformation] ([Time] an OLE date in a REAL column,
// [Log Category], [Log Level], [Reference ID]) and one in the table of its category, which
// [LogCategoryMaster] names ([ID] the category, [TableName] the table). A category table has
// the column [ID] INTEGER PRIMARY KEY first, then the entry's own columns; the kind and size of
// each comes from its declared type: TEXT(n) is text of at most n bytes, YESNO a yes/no value,
// LONGBINARY a byte array, and the plain SQLite kinds as they are.
//
// Every value reaches SQLite as a bound parameter; a table name from [LogCategoryMaster] is used
// only when it names a table of the file, and then quoted. The entries are walked oldest first
// by ORDER BY [Time], rowid. Each operation returns true on success and false when the engine
// failed; none throws, except std::bad_alloc when memory runs out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/com/variant.h"

struct sqlite3;

namespace ledgerhouse {

// One open database file.
class CLogDatabase {
  public:
    enum class OpenResult { Ok, NoFile, Failed };

    CLogDatabase() = default;
    ~CLogDatabase();
    CLogDatabase(const CLogDatabase&) = delete;
    CLogDatabase& operator=(const CLogDatabase&) = delete;

    // Opens an existing file shared, for reading and writing, with a busy time-out. On failure
    // code and message hold the engine's error number and text.
    OpenResult open(const std::string& path, int* code, std::string* message);
    sqlite3* handle() const { return m_db; }
    // The file's full name as the engine reports it (empty when not open).
    std::string fileName() const;

    // BEGIN IMMEDIATE / COMMIT / ROLLBACK.
    bool begin();
    bool commit();
    void rollback();

  private:
    sqlite3* m_db = nullptr;
};

// How a category table's column takes a text part.
struct ColumnKind {
    enum Kind { Text, YesNo, Binary, Other } kind = Other;
    int size = 0;  // the declared size of a text column, 0 for none
};
ColumnKind columnKindOf(std::string_view declaredType);

// The parts of an entry text, cut at every TAB.
std::vector<std::string> splitFields(std::string_view text);
// The value a part gives a column: nullopt for Null (an empty part), else the text to store
// (a text cut to the declared size in bytes, "True" / "False" for a yes/no column).
std::optional<std::string> fieldValue(const ColumnKind& column, std::string_view part);

// The text of a column value, as ReadLog shows it.
std::string VariantToText(const VARIANT& value);

// OLE dates: days since 30 December 1899, the time of day as the fraction.
DATE oleDateFromParts(int year, int month, int day, int hour, int minute, int second);
// The local time now, from the station clock.
DATE oleDateNow();
// The date in the C library's "%c" form.
std::string formatDateC(DATE date);

class CNameMapTable {
  public:
    explicit CNameMapTable(CLogDatabase& db) : m_db(db) {}
    // The quoted name of the category's table, or empty when [LogCategoryMaster] has none or it
    // names no table of the file.
    std::string LookupTableName(LONG category);

  private:
    CLogDatabase& m_db;
};

class CLogTable {
  public:
    CLogTable(CLogDatabase& db, LONG category) : m_db(db), m_category(category) {}
    bool AddFields(std::string_view text, LONG* id);
    bool AddBinary(const VARIANT& value, LONG* id);
    // "\t" and the text of each column after [ID] ("" for Null and for the word null).
    bool GetFields(LONG id, std::string* text);
    // No record: value unchanged, success.
    bool GetBinary(LONG id, VARIANT* value);
    bool DeleteById(LONG id);
    bool SetSendStatus(LONG id, bool on);

  private:
    struct Column {
        std::string name;
        ColumnKind kind;
        std::string declared;
    };
    bool columns(std::string* table, std::vector<Column>* out);
    bool readRecord(LONG id, std::vector<qel::Variant>* values, bool* found);

    CLogDatabase& m_db;
    LONG m_category;
};

// One [LogInformation] record.
struct MainRecord {
    int64_t rowid = 0;
    DATE time = 0;
    LONG category = 0;
    LONG level = 0;
    LONG reference = 0;
};

struct QueryCondition {
    DATE start = 0;  // 0.0: not set
    DATE end = 0;
    std::string category;   // a whole decimal number, else the query fails
    SHORT selectLevel = 1;  // 1: levels 1 and 3 only; 2: every level
    SHORT sortOrder = 0;    // 0 oldest first, 1 newest first
};

class CMainTable {
  public:
    explicit CMainTable(CLogDatabase& db) : m_db(db) {}
    // Deletes the oldest entries while at least maxRecords exist (unless -1), then adds one
    // (date 0.0: now).
    bool AddEntry(LONG category, LONG level, LONG reference, DATE date, LONG maxRecords);
    bool TrimToCount(LONG limit);
    bool ExpireByAge(LONG months);
    bool CountAll(LONG* count);
    bool ExpireRange(DATE start, DATE end);
    bool SetSendStatusRange(DATE start, DATE end, LONG category, LONG on);
    bool OpenQuery(const QueryCondition& condition, std::vector<MainRecord>* rows);
    // The entry text of a query row: "%c" time, TAB, level, the category record's fields.
    bool ReadAt(const MainRecord& row, std::string* text);
    bool ReadBinaryAt(const MainRecord& row, VARIANT* value);

  private:
    bool select(const char* where, std::initializer_list<double> args, bool descending,
                std::vector<MainRecord>* rows);
    // Deletes the category record, then the index record; false when the category record's
    // table cannot be used (the index record stays), *deleted tells whether it went.
    bool deleteEntry(const MainRecord& row, bool* deleted);
    bool deleteWhile(std::vector<MainRecord> rows, LONG count, LONG keepBelow);

    CLogDatabase& m_db;
};

}  // namespace ledgerhouse
