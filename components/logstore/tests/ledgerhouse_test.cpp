// The server's object in this process: opening, writing, querying, reading, maintenance and the
// error record.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "ledgerhouse_fixture.h"
#include "qel/base/ini.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/safearray.h"
#include "qel/registry/registry.h"

namespace {

using ledgerhouse::oleDateFromParts;
using lhtest::lastError;
using lhtest::Triple;

// Drives the server's object directly, without a second process, and compares its answers with the
// database file, the settings file, the registry and the text log. Most tests open the fixture,
// write entries with fixed dates, then select a category, query and read by position. Selection
// bounds and the current query are state of the object, so the order of calls within a test
// matters. rowsOf looks at the file through its own connection, which shows what was really
// stored. Tests that depend on the current time pin the clock, and the class resets it afterwards.
constexpr LONG kArg1 = 0x00017FF4;
// The high half names the refused argument, here the third, and the low half is 0x7FF4, which is
// 32756. A bad position in ReadLog gives the plain 32756, with a high half of 0.
constexpr LONG kArg3 = 0x00037FF4;

// Counts a table's rows through a separate connection, independent of the object under test. A
// missing table gives -1, because the statement is not prepared and the step returns no row.
long rowsOf(const std::filesystem::path& file, const char* table) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    // A table name cannot be a bound parameter in SQLite, so it is joined into the text.
    sqlite3_prepare_v2(db, (std::string("SELECT count(*) FROM ") + table).c_str(), -1, &s, nullptr);
    long n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    // The statement must be finalized first, since sqlite3_close refuses a connection that still
    // has one.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

// Takes over the string: it is freed here, so a caller must not use or free it again.
std::string text(BSTR b) {
    std::string t = qel::utf8FromBstr(b);
    SysFreeString(b);
    return t;
}

// Adds short forms of the common calls. They work on the interfaces that openFixture fills, so a
// test calls that first.
class LedgerhouseObjectTest : public lhtest::LedgerhouseTest {
  protected:
    void TearDown() override {
        lhtest::LedgerhouseTest::TearDown();
        // The clock settings are static and outlive the test object, so a pinned time would
        // otherwise leak into the next test.
        qel::Clock::reset();
    }
    // Uses the form with an explicit date, so that order, ranges and the printed times are
    // predictable. The result is returned unchecked because some tests expect a failure.
    HRESULT write(LONG category, LONG level, const char* entry, DATE date) {
        qel::Bstr s(entry);
        return m_writeEx->WriteLogEx(category, level, s.get(), date);
    }
    // Selects the category, runs the query and reads each selected entry as one line. The category
    // and the query stay set on the object, so a test can go on with ReadBinaryEx, for example.
    // Bounds, level and sort order set earlier still apply.
    std::vector<std::string> query(const char* category) {
        qel::Bstr c(category);
        // EXPECT is used because ASSERT returns without a value, which a function returning a
        // vector does not allow.
        EXPECT_EQ(m_read->put_SelectCategory(c.get()), S_OK);
        EXPECT_EQ(m_read->Query(), S_OK);
        LONG n = 0;
        EXPECT_EQ(m_read->get_RecordNum(&n), S_OK);
        std::vector<std::string> out;
        // Positions run from 1 to the count inclusive. If the count fails, n stays 0 and the list
        // is empty.
        for (LONG i = 1; i <= n; ++i) {
            BSTR line = nullptr;
            EXPECT_EQ(m_read->ReadLog(i, &line), S_OK);
            out.push_back(text(line));
        }
        return out;
    }
    // Opens the same file again on the same object, without closing it first, so that edits to the
    // settings file take effect.
    void reopen() {
        qel::Bstr name(m_file.string());
        ASSERT_EQ(m_mng->OpenDatabase(name.get()), S_OK);
    }
    // The settings file lies beside the database under the same name, with the extension in
    // capitals, which matters where file names are case-sensitive.
    std::filesystem::path settings() const {
        return std::filesystem::path(m_file).replace_extension(".INI");
    }
};

// A Thursday at midnight. OLE dates count in days, so kDay + 1 is the next midnight and 1.0 /
// 86400 is one second.
const DATE kDay = oleDateFromParts(2001, 3, 15, 0, 0, 0);

// Follows the limit through opening, writing and setting it. Each trim must remove the oldest
// entries from the index table and from the category's table alike.
TEST_F(LedgerhouseObjectTest, RecordLimitTrimsAtOpenAndBeforeEveryWrite) {
    openFixture();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(write(3, 1, ("e" + std::to_string(i)).c_str(), kDay + i), S_OK);
    // The file is changed behind the object's back, so the limit counts only once the database is
    // opened again.
    ASSERT_TRUE(WritePrivateProfileStringA("Database", "MaxRecordSize", "3", settings().c_str()));
    reopen();
    // Of the five entries e0 to e4 the two oldest go, from both tables.
    EXPECT_EQ(rowsOf(m_file, "LogInformation"), 3);
    EXPECT_EQ(rowsOf(m_file, "PlainLog"), 3);
    const auto kept = query("3");
    ASSERT_EQ(kept.size(), 3u);
    // The two tabs after e2 stand for the two remaining columns, which are Null.
    EXPECT_NE(kept[0].find("\te2\t\t"), std::string::npos) << kept[0];
    // With three entries already stored, room is made before each insert: e5 pushes out e2 and e6
    // pushes out e3, so e4 is now the oldest.
    ASSERT_EQ(write(3, 1, "e5", kDay + 5), S_OK);
    ASSERT_EQ(write(3, 1, "e6", kDay + 6), S_OK);
    const auto later = query("3");
    ASSERT_EQ(later.size(), 3u);
    EXPECT_NE(later[0].find("\te4\t"), std::string::npos) << later[0];
    EXPECT_EQ(rowsOf(m_file, "PlainLog"), 3);
    LONG max = 0;
    EXPECT_EQ(m_maint->get_MaxRecord(&max), S_OK);
    EXPECT_EQ(max, 3);

    // -1 lifts the limit and is written to the settings file, with Type 0.
    EXPECT_EQ(m_maint->put_MaxRecord(-1), S_OK);
    // The function returns an unsigned number, so -1 is compared in its unsigned form. The default
    // 0 would show a missing entry.
    EXPECT_EQ(GetPrivateProfileIntA("Database", "MaxRecordSize", 0, settings().c_str()),
              static_cast<UINT>(-1));
    // The default 9 proves that the 0 was really written to the file.
    EXPECT_EQ(GetPrivateProfileIntA("Database", "Type", 9, settings().c_str()), 0u);
    // Lowering the limit trims at once, with no reopening or write in between.
    EXPECT_EQ(m_maint->put_MaxRecord(1), S_OK);
    EXPECT_EQ(rowsOf(m_file, "LogInformation"), 1);
}

TEST_F(LedgerhouseObjectTest, SettingsFileReplacesOnlyTheFileNamesExtension) {
    // The folder's "." is no extension: logs.d/log.db gives logs.d/log.INI; a name without
    // extension gains one.
    m_file = root() / "logs.d" / "log";
    // The fixture is made at m_file, so the path has to be changed before this call.
    openFixture();
    BSTR name = nullptr;
    ASSERT_EQ(m_mng->get_DatabaseFileName(&name), S_OK);
    EXPECT_EQ(text(name), m_file.string());
    // Setting the limit writes the settings file, which makes its path visible.
    ASSERT_EQ(m_maint->put_MaxRecord(5), S_OK);
    // Cutting at the last dot of the whole path would have given logs.INI in the root instead.
    EXPECT_TRUE(std::filesystem::exists(root() / "logs.d" / "log.INI"));
}

// With the clock in March 2001, the kept span runs from 1 April 2000 to the current month, twelve
// calendar months in all.
TEST_F(LedgerhouseObjectTest, AgeModeKeepsTheMonthsUpToTheCurrentOne) {
    openFixture();
    const DATE cut = oleDateFromParts(2000, 4, 1, 0, 0, 0);
    // One second before the boundary, so this entry must go, while the next one lies exactly on it
    // and must stay.
    ASSERT_EQ(write(3, 1, "old", cut - 1.0 / 86400), S_OK);
    ASSERT_EQ(write(3, 1, "kept", cut), S_OK);
    // 200 days after the boundary is 18 October 2000, well inside the kept span.
    ASSERT_EQ(write(3, 1, "new", cut + 200), S_OK);
    // Type 1 selects trimming by age instead of by number. It takes effect at the reopening below,
    // after the clock has been set.
    ASSERT_TRUE(WritePrivateProfileStringA("Database", "Type", "1", settings().c_str()));
    // With an offset of 0 local time equals the pinned time, whatever the machine's time zone.
    qel::Clock::setUtcOffsetSeconds(0);
    qel::Clock::setWall(984657600000);  // 15 March 2001, 12:00
    reopen();
    const auto rows = query("3");
    ASSERT_EQ(rows.size(), 2u);
    // A one-digit day is padded with a space. The level and the first column follow, then two
    // empty columns.
    EXPECT_EQ(rows[0], "Sat Apr  1 00:00:00 2000\t1\tkept\t\t");
    LONG max = 0;
    EXPECT_EQ(m_maint->get_MaxRecord(&max), S_OK);
    // No number limit was written here, and the getter answers -1, the value that also lifts the
    // limit.
    EXPECT_EQ(max, -1);
}

// An entry's text is split at its tabs, one part per column, and each part is converted to the
// column's type. Reading puts the time and level in front and joins the columns with tabs again.
TEST_F(LedgerhouseObjectTest, EntriesReadBackAsTabLedColumnTexts) {
    openFixture();
    ASSERT_EQ(m_write->put_LogLevel(2), S_OK);
    // The 13 characters are cut to the column's 10, "yes" becomes 1, and the missing fourth part
    // reads as empty.
    ASSERT_EQ(write(2, 1, "0123456789abc\t7\tyes", kDay), S_OK);
    // The empty second part is stored as Null rather than 0, and "no" becomes 0.
    ASSERT_EQ(write(2, 3, "m\t\tno", kDay + 1), S_OK);
    ASSERT_EQ(write(3, 1, "a\tb\tc", kDay), S_OK);
    ASSERT_EQ(write(3, 1, "a\tb", kDay + 1), S_OK);
    // The word null, in small or capital letters, stands for a Null column and reads back as
    // empty.
    ASSERT_EQ(write(3, 1, "null\tNULL\tx", kDay + 2), S_OK);
    // Columns: Message TEXT(10), Count, Flag, SendStatus; a part that is missing stores Null,
    // whatever the column's default.
    EXPECT_EQ(query("2"),
              (std::vector<std::string>{"Thu Mar 15 00:00:00 2001\t1\t0123456789\t7\t1\t",
                                        "Fri Mar 16 00:00:00 2001\t3\tm\t\t0\t"}));
    EXPECT_EQ(query("3"), (std::vector<std::string>{"Thu Mar 15 00:00:00 2001\t1\ta\tb\tc",
                                                    "Fri Mar 16 00:00:00 2001\t1\ta\tb\t",
                                                    "Sat Mar 17 00:00:00 2001\t1\t\t\tx"}));
}

// Narrows one set of entries step by step. Each setting stays in force for the queries after it,
// so the expected strings build on each other.
TEST_F(LedgerhouseObjectTest, QuerySelectsByTimeLevelAndCategoryInEitherOrder) {
    openFixture();
    // At the default log level, level 2 entries are dropped with S_OK, so the level is raised
    // before they are written.
    ASSERT_EQ(m_write->put_LogLevel(2), S_OK);
    // Level and day go together: level 1 is at kDay + 1, level 2 at kDay + 2 and level 3 at kDay +
    // 3.
    for (LONG level : {1, 2, 3}) ASSERT_EQ(write(3, level, "x", kDay + level), S_OK);
    ASSERT_EQ(write(4, 1, "1\td", kDay), S_OK);
    // Reduces each line to the one digit after its first tab, the level, so that selection and
    // order can be read from a short string.
    auto levels = [&](const char* category) {
        std::string s;
        for (const std::string& line : query(category)) s += line.substr(line.find('\t') + 1, 1);
        return s;
    };
    EXPECT_EQ(levels("3"), "13");  // SelectLogLevel 1 leaves level 2 out
    ASSERT_EQ(m_read->put_SelectLogLevel(2), S_OK);
    EXPECT_EQ(levels("3"), "123");
    // Sort order 1 puts the newest first, and it still holds for the remaining queries.
    ASSERT_EQ(m_read->put_SortOrder(1), S_OK);
    EXPECT_EQ(levels("3"), "321");
    EXPECT_EQ(levels("03"), "321");  // a whole decimal number
    ASSERT_EQ(m_read->put_StartDateTime(kDay + 2), S_OK);
    // The start bound is inclusive: level 2 lies exactly on it and is kept.
    EXPECT_EQ(levels("3"), "32");
    ASSERT_EQ(m_read->put_EndDateTime(kDay + 2), S_OK);
    // With both bounds on the same moment, only the entry at that moment is left.
    EXPECT_EQ(levels("3"), "2");
    // A bound of 0.0 means no limit on that side, so level 1 comes back while the end bound still
    // keeps level 3 out.
    ASSERT_EQ(m_read->put_StartDateTime(0.0), S_OK);
    EXPECT_EQ(levels("3"), "21");
    EXPECT_EQ(levels("4"), "1");

    // Text that is not a whole number fails the query, also when it would inject SQL.
    for (const char* bad : {"3 OR 1=1", "x", "3;", "99999999999"}) {
        SCOPED_TRACE(bad);
        qel::Bstr c(bad);
        // Setting the category accepts text of this kind; the number is checked only when the
        // query runs. The last sample has digits only but exceeds the largest 32-bit value,
        // 2147483647.
        ASSERT_EQ(m_read->put_SelectCategory(c.get()), S_OK);
        EXPECT_EQ(m_read->Query(), E_FAIL);
        EXPECT_EQ(lastError(m_mng.get()), (Triple{8, 0, 1}));
    }
}

// Stores bytes, reads them back with date and level, then tries the combinations that must be
// refused.
TEST_F(LedgerhouseObjectTest, BinaryEntriesLiveInCategoryFive) {
    openFixture();
    qel::Variant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
    // The sample holds a zero byte and values above 0x7F, which would be lost or changed if the
    // bytes were handled as text.
    std::memcpy(bytes.parray->pvData, "\x00\x01\xFE\xFF", 4);
    ASSERT_EQ(m_writeEx->WriteBinaryEx(5, 3, &bytes, kDay), S_OK);
    // Beyond the count, this call selects category 5 and leaves its query current, which the
    // binary read below relies on.
    ASSERT_EQ(query("5").size(), 1u);
    qel::Variant back;
    DATE when = 0;
    LONG level = 0;
    ASSERT_EQ(m_readEx->ReadBinaryEx(1, &back, &when, &level), S_OK);
    ASSERT_EQ(back.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(back.parray->rgsabound[0].cElements, 4u);
    EXPECT_EQ(std::memcmp(back.parray->pvData, "\x00\x01\xFE\xFF", 4), 0);
    EXPECT_EQ(when, kDay);
    EXPECT_EQ(level, 3);
    // Read as a text line, a binary column gives a description of its type instead of its bytes.
    EXPECT_EQ(query("5")[0], "Thu Mar 15 00:00:00 2001\t3\tArray of VT_UI1");

    // Another category is refused with its own report; so is reading under "05".
    EXPECT_EQ(m_write->WriteBinary(4, 1, &bytes), E_FAIL);
    EXPECT_EQ(lastError(m_mng.get()), (Triple{4, 0, 1}));
    // The category is right this time, so the refusal names the third argument: a string is not a
    // byte array.
    qel::Variant str = qel::Variant::fromUtf8("abc");
    EXPECT_EQ(m_write->WriteBinary(5, 1, &str), E_FAIL);
    EXPECT_EQ(lastError(m_mng.get()).code, kArg3);
    // The query takes "05" as the number 5 and finds the entry, yet the binary read under that
    // same selection fails.
    ASSERT_EQ(query("05").size(), 1u);
    qel::Variant none;
    EXPECT_EQ(m_read->ReadBinary(1, &none), E_FAIL);
    EXPECT_EQ(lastError(m_mng.get()), (Triple{32755, 1004, 2}));
}

// UpdateSendFlag takes its range from the bounds set through the read interface, while Expire gets
// its range as arguments. Both include the two ends.
TEST_F(LedgerhouseObjectTest, SendFlagBoundsAreInclusiveAndExpiryDeletesBothRecords) {
    openFixture();
    // The fourth part is the send status, so all four entries start with it off.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(write(2, 1, "m\t1\tno\tno", kDay + i), S_OK);
    // Unlike in a query, two bounds of 0.0 do not mean everything here. The call succeeds and
    // changes nothing, as the outer zeros in the result below confirm.
    EXPECT_EQ(m_write->UpdateSendFlag(2, 1), S_OK);  // both bounds 0.0: nothing in range
    ASSERT_EQ(m_read->put_StartDateTime(kDay + 1), S_OK);
    ASSERT_EQ(m_read->put_EndDateTime(kDay + 2), S_OK);
    ASSERT_EQ(m_write->UpdateSendFlag(2, 1), S_OK);
    // The bounds are cleared so that the query sees all four entries, not just the two that were
    // updated.
    ASSERT_EQ(m_read->put_StartDateTime(0.0), S_OK);
    ASSERT_EQ(m_read->put_EndDateTime(0.0), S_OK);
    std::string flags;
    // The send status is the last column, so the last character of a line is its 0 or 1.
    for (const std::string& line : query("2")) flags += line.back();
    EXPECT_EQ(flags, "0110");

    EXPECT_EQ(m_maint->Expire(kDay + 3, kDay + 1), S_OK);  // start after end: nothing
    EXPECT_EQ(rowsOf(m_file, "LogInformation"), 4);
    // Removes the entries on both bounding days, leaving those of kDay and kDay + 3. The index
    // table and the category's table must agree afterwards.
    EXPECT_EQ(m_maint->Expire(kDay + 1, kDay + 2), S_OK);
    EXPECT_EQ(rowsOf(m_file, "LogInformation"), 2);
    EXPECT_EQ(rowsOf(m_file, "SendLog"), 2);
    LONG count = -1;
    // Counts the entries in the database and needs no query, unlike get_RecordNum.
    EXPECT_EQ(m_maint->get_RecordCnt(&count), S_OK);
    EXPECT_EQ(count, 2);
}

// A write adds a record to the category's table and one to the index table. When the second insert
// is refused, the first has to be undone as well.
TEST_F(LedgerhouseObjectTest, FailedWriteLeavesNeitherRecord) {
    openFixture();
    // One good write shows that the table accepts entries, and gives the count of 1 that must
    // still hold at the end.
    ASSERT_EQ(write(2, 1, "m", kDay), S_OK);
    // Another connection makes the index table refuse the insert after the category record
    // went in.
    sqlite3* db = nullptr;
    sqlite3_open(m_file.c_str(), &db);
    // ABORT undoes only the statement that failed and leaves the transaction open, so the category
    // record disappears only if the server rolls back.
    sqlite3_exec(db,
                 "CREATE TRIGGER refuse BEFORE INSERT ON LogInformation BEGIN SELECT "
                 "RAISE(ABORT, 'refused'); END",
                 nullptr, nullptr, nullptr);
    // Closed before the write, so that this second connection cannot hold a lock which would make
    // the write fail for another reason.
    sqlite3_close(db);
    EXPECT_EQ(write(2, 1, "n", kDay + 1), E_FAIL);
    EXPECT_EQ(lastError(m_mng.get()), (Triple{6, 0, 1}));
    // Both tables still hold just the first entry. A 2 in SendLog would mean a record without its
    // index.
    EXPECT_EQ(rowsOf(m_file, "LogInformation"), 1);
    EXPECT_EQ(rowsOf(m_file, "SendLog"), 1);
}

// Runs a table of calls against two objects, one with an open database and one without, and
// compares the result and the error record after each. The calls share the state of these objects,
// so their order is part of the test.
TEST_F(LedgerhouseObjectTest, EveryPathReportsItsTriple) {
    openFixture();
    qel::ComPtr<IZOPLedgerhouseMng> closed;
    // This object has no database opened on it, so it also holds no error-message component.
    ASSERT_EQ(ledgerhouse::CreateLedgerhouse(nullptr, IZOPLedgerhouseMng::iid, closed.out()), S_OK);
    qel::ComPtr<IZOPLedgerhouseRead> closedRead;
    qel::ComPtr<IZOPLedgerhouseWrite> closedWrite;
    qel::ComPtr<IZOPLedgerhouseMaintenance> closedMaint;
    closed->QueryInterface(IZOPLedgerhouseRead::iid, closedRead.out());
    closed->QueryInterface(IZOPLedgerhouseWrite::iid, closedWrite.out());
    closed->QueryInterface(IZOPLedgerhouseMaintenance::iid, closedMaint.out());

    // One call with its expected outcome. object is the one whose error record is read, so it must
    // be the object that the call goes to.
    struct Case {
        const char* name;
        // Wrapped in a function so that the call runs in the loop, in table order, and not while
        // the table is built.
        std::function<HRESULT()> call;
        IUnknown* object;
        HRESULT hr;
        Triple triple;
    };
    qel::Bstr entry("x"), empty(""), five("5");
    qel::Variant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
    LONG l = 0;
    BSTR b = nullptr;
    IUnknown* open = m_mng.get();
    IUnknown* none = closed.get();
    // Order matters when adding a row. The missing-category row must precede the one that sets the
    // category, and the missing-query rows must precede the query. That query finds nothing in
    // category 5, so position 1 is already past the count. Setting a start date then discards the
    // query, which the next row checks. Closing comes last because the open object is needed until
    // then. Successful rows expect zeros, since success clears what the failure before left in the
    // record.
    const Case cases[] = {
        {"write: no database",
         [&] { return closedWrite->WriteLog(3, 1, entry.get()); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"write: category -1",
         [&] { return m_write->WriteLog(-1, 1, entry.get()); },
         open,
         E_FAIL,
         {4, 0, 1}},
        {"write: level 0",
         [&] { return m_write->WriteLog(3, 0, entry.get()); },
         open,
         E_FAIL,
         {5, 0, 1}},
        {"write: level 4",
         [&] { return m_write->WriteLog(3, 4, entry.get()); },
         open,
         E_FAIL,
         {5, 0, 1}},
        {"write: empty text",
         [&] { return m_write->WriteLog(3, 1, empty.get()); },
         open,
         E_FAIL,
         {kArg3, 0, 2}},
        {"write: unlisted category",
         [&] { return m_write->WriteLog(9, 1, entry.get()); },
         open,
         E_FAIL,
         {6, 0, 1}},
        {"write: table missing",
         [&] { return m_write->WriteLog(6, 1, entry.get()); },
         open,
         E_FAIL,
         {6, 0, 1}},
        {"write: level 2 filtered",
         [&] { return m_write->WriteLog(3, 2, entry.get()); },
         open,
         S_OK,
         {0, 0, 0}},
        {"binary: no database",
         [&] { return closedWrite->WriteBinary(5, 1, &bytes); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"binary: level",
         [&] { return m_write->WriteBinary(5, 9, &bytes); },
         open,
         E_FAIL,
         {5, 0, 1}},
        {"binary: null",
         [&] { return m_write->WriteBinary(5, 1, nullptr); },
         open,
         E_FAIL,
         {kArg3, 0, 2}},
        {"send flag: no database",
         [&] { return closedWrite->UpdateSendFlag(2, 1); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"send flag: category 3",
         [&] { return m_write->UpdateSendFlag(3, 1); },
         open,
         E_FAIL,
         {4, 0, 1}},
        {"log level put 0", [&] { return m_write->put_LogLevel(0); }, open, E_FAIL, {5, 0, 1}},
        {"log level get null",
         [&] { return m_write->get_LogLevel(nullptr); },
         open,
         E_FAIL,
         {kArg1, 0, 2}},
        {"query: no database", [&] { return closedRead->Query(); }, none, E_FAIL, {32755, 1002, 2}},
        {"query: no category", [&] { return m_read->Query(); }, open, E_FAIL, {32755, 1004, 2}},
        {"read: no query", [&] { return m_read->ReadLog(1, &b); }, open, E_FAIL, {32755, 1003, 2}},
        {"record count: no query",
         [&] { return m_read->get_RecordNum(&l); },
         open,
         E_FAIL,
         {32755, 1003, 2}},
        {"record count: null",
         [&] { return m_read->get_RecordNum(nullptr); },
         open,
         E_FAIL,
         {kArg1, 0, 2}},
        {"select level 3", [&] { return m_read->put_SelectLogLevel(3); }, open, E_FAIL, {5, 0, 1}},
        {"sort order 2", [&] { return m_read->put_SortOrder(2); }, open, E_FAIL, {kArg1, 0, 2}},
        {"category empty",
         [&] { return m_read->put_SelectCategory(empty.get()); },
         open,
         E_FAIL,
         {kArg1, 0, 2}},
        {"category set",
         [&] { return m_read->put_SelectCategory(five.get()); },
         open,
         S_OK,
         {0, 0, 0}},
        {"query", [&] { return m_read->Query(); }, open, S_OK, {0, 0, 0}},
        {"read 0", [&] { return m_read->ReadLog(0, &b); }, open, E_FAIL, {32756, 0, 2}},
        {"read past the count",
         [&] { return m_read->ReadLog(1, &b); },
         open,
         E_FAIL,
         {32756, 0, 2}},
        {"read binary past the count",
         [&] { return m_read->ReadBinary(1, &bytes); },
         open,
         E_FAIL,
         {32756, 0, 2}},
        {"start put discards the query",
         [&] { return m_read->put_StartDateTime(1.0); },
         open,
         S_OK,
         {0, 0, 0}},
        {"record count after discard",
         [&] { return m_read->get_RecordNum(&l); },
         open,
         E_FAIL,
         {32755, 1003, 2}},
        {"expire: no database",
         [&] { return closedMaint->Expire(0, 1); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"max record put 0",
         [&] { return m_maint->put_MaxRecord(0); },
         open,
         E_FAIL,
         {kArg1, 0, 2}},
        {"max record: no database",
         [&] { return closedMaint->put_MaxRecord(3); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"max record get: no database",
         [&] { return closedMaint->get_MaxRecord(&l); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"record total: no database",
         [&] { return closedMaint->get_RecordCnt(&l); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"file name: no database",
         [&] { return closed->get_DatabaseFileName(&b); },
         none,
         E_FAIL,
         {32755, 1002, 2}},
        {"file name: null",
         [&] { return m_mng->get_DatabaseFileName(nullptr); },
         open,
         E_FAIL,
         {kArg1, 0, 2}},
        {"language get null",
         [&] {
             // The language interface is fetched just for this call and released when the function
             // returns.
             qel::ComPtr<IZOPLanguage> lang;
             m_mng->QueryInterface(IZOPLanguage::iid, lang.out());
             return lang->get_LanguageCode(nullptr);
         },
         open,
         E_FAIL,
         {kArg1, 0, 2}},
        {"close", [&] { return m_mng->CloseDatabase(); }, open, S_OK, {0, 0, 0}},
        {"close again", [&] { return m_mng->CloseDatabase(); }, open, S_OK, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.hr);
        // Read directly after the call, because the next call on the object overwrites the record.
        const Triple t = lastError(c.object);
        EXPECT_EQ(t.code, c.triple.code);
        EXPECT_EQ(t.ex, c.triple.ex);
        // The level is the error-message component's answer (the requested level) where one
        // is held, else 0.
        EXPECT_EQ(t.level, c.object == none ? 0 : c.triple.level);
        // Frees whatever the call returned. SysFreeString accepts null, and clearing b keeps the
        // next round from freeing the same string twice.
        SysFreeString(b);
        b = nullptr;
    }
    LONG total = 7;
    // A failing count still writes its output: the 7 set before must have become 0.
    EXPECT_EQ(closedMaint->get_RecordCnt(&total), E_FAIL);
    EXPECT_EQ(total, 0);
}

// Starts with an object that has opened nothing, so the record's contents come from the server
// alone. Later steps add failed openings and finally remove the component's registration.
TEST_F(LedgerhouseObjectTest, ErrorRecordWithoutTheComponentHoldsTheLocalTimeAndText) {
    qel::ComPtr<IZOPLedgerhouseMng> mng;
    ASSERT_EQ(ledgerhouse::CreateLedgerhouse(nullptr, IZOPLedgerhouseMng::iid, mng.out()), S_OK);
    qel::ComPtr<IZOPErrInfo> err;
    mng->QueryInterface(IZOPErrInfo::iid, err.out());
    // Nonzero start values show that an empty record actively writes zeros for the date.
    LONG y = 1, m = 1, d = 1;
    EXPECT_EQ(err->GetDay(&y, &m, &d), S_OK);
    EXPECT_EQ(y + m + d, 0);
    // A single null pointer among the three is enough to make the call fail.
    EXPECT_EQ(err->GetDay(nullptr, &m, &d), E_FAIL);
    SHORT cat = 5;
    EXPECT_EQ(err->get_ComCategory(&cat), S_OK);
    EXPECT_EQ(cat, 0);

    qel::Clock::setUtcOffsetSeconds(0);
    qel::Clock::setWall(984657600000);  // 15 March 2001, 12:00
    BSTR name = nullptr;
    // Fails because no database is open, and so stamps the record. The clock has to be pinned
    // before this call.
    EXPECT_EQ(mng->get_DatabaseFileName(&name), E_FAIL);
    SysFreeString(name);
    EXPECT_EQ(err->GetDay(&y, &m, &d), S_OK);
    // Packs the date into one number for a single comparison: 2001 * 10000 + 3 * 100 + 15.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20010315);
    LONG h = 0, mi = 0, s = 0;
    EXPECT_EQ(err->GetTime(&h, &mi, &s), S_OK);
    EXPECT_EQ(h, 12);
    BSTR message = nullptr, ex = nullptr;
    EXPECT_EQ(err->get_ErrorString(&message), S_OK);
    // The main text would come from the component and is empty without it. The additional text
    // comes from the server itself.
    EXPECT_EQ(text(message), "");
    EXPECT_EQ(err->get_ErrorStringEx(&ex), S_OK);
    EXPECT_EQ(text(ex), "データベースが開いていない");
    SHORT level = 9;
    EXPECT_EQ(err->get_ErrorLevel(&level), S_OK);
    // The 9 must be overwritten: without the component the level is 0.
    EXPECT_EQ(level, 0);

    // A missing file is error 1; with the component held, the level is its answer.
    qel::Bstr missing((root() / "none.db").string());
    EXPECT_EQ(mng->OpenDatabase(missing.get()), E_FAIL);
    EXPECT_EQ(lastError(mng.get()).code, 1);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // opening. The file exists but is no database, which gives code 2 rather than 1.
    std::ofstream(root() / "junk.db") << "not a database at all, not even close to one.....";
    qel::Bstr junk((root() / "junk.db").string());
    EXPECT_EQ(mng->OpenDatabase(junk.get()), E_FAIL);
    EXPECT_EQ(lastError(mng.get()).code, 2);

    // Without the error-message component no database opens.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID\\{F4A204FE-BCAC-11D2-8CD6-0004AC440E9A}");
    // A valid database file leaves the removed registration as the only reason for the opening to
    // fail.
    lhtest::makeDatabase(m_file);
    qel::Bstr file(m_file.string());
    EXPECT_EQ(mng->OpenDatabase(file.get()), E_FAIL);
    EXPECT_EQ(lastError(mng.get()), (Triple{32766, 0, 0}));
}

// Checks what the object offers a COM client beyond its own interfaces: error-info support, name
// lookup and calls by number.
TEST_F(LedgerhouseObjectTest, IdentityDispatchAndErrorInfoSupport) {
    openFixture();
    qel::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(m_mng->QueryInterface(ISupportErrorInfo::iid, support.out()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IZOPLedgerhouseMng::iid), S_OK);
    // S_FALSE is an answer, not a failure: the manager interface is listed as giving error info
    // and the read interface is not.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IZOPLedgerhouseRead::iid), S_FALSE);

    qel::ComPtr<IDispatch> disp;
    ASSERT_EQ(m_mng->QueryInterface(IDispatch::iid, disp.out()), S_OK);
    // Several interfaces derive from IDispatch, so a request for it could be met by more than one.
    // The manager's is the one handed out.
    EXPECT_EQ(static_cast<void*>(disp.get()), static_cast<void*>(m_mng.get()));
    // The lookup takes pointers to writable characters, so the name is held in a string of its own
    // and not passed as a literal.
    std::u16string writeLog = u"WriteLog";
    LPOLESTR names[] = {writeLog.data()};
    DISPID id = 0;
    // Names are looked up per interface: the manager's dispatch does not know WriteLog, while the
    // write interface gives it the number 1.
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(m_write->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, 1);
    ITypeInfo* info = nullptr;
    // No type information is offered, so a late-bound client has to work with names and numbers.
    EXPECT_EQ(m_write->GetTypeInfo(0, 0, &info), E_NOTIMPL);

    // Late-bound calls reach the members: a put, a get and a method with a result.
    qel::Variant two = qel::Variant::fromI2(2), level;
    EXPECT_EQ(qel::invokeById(m_write.get(), 3, DISPATCH_PROPERTYPUT, {two}), S_OK);
    // Number 3 serves both directions, and the flag chooses between put and get. The 2 put above
    // must come back as a 16-bit value.
    EXPECT_EQ(qel::invokeById(m_write.get(), 3, DISPATCH_PROPERTYGET, {}, &level), S_OK);
    EXPECT_EQ(level.vt, VT_I2);
    EXPECT_EQ(level.iVal, 2);
    qel::Variant cat = qel::Variant::fromI4(3), lvl = qel::Variant::fromI4(1),
                 str = qel::Variant::fromUtf8("late");
    // Number 1 is WriteLog, as looked up above. Level 1 keeps the entry from being dropped by a
    // log level setting.
    EXPECT_EQ(qel::invokeById(m_write.get(), 1, DISPATCH_METHOD, {cat, lvl, str}), S_OK);
    LONG count = 0;
    EXPECT_EQ(m_maint->get_RecordCnt(&count), S_OK);
    // S_OK alone would not prove the write, since a filtered entry gives S_OK too. The count shows
    // that it was stored.
    EXPECT_EQ(count, 1);
}

// In aggregation, clients must see one object with one identity. The inner object's interfaces
// therefore pass reference counts and identity requests to the outer one, while the inner IUnknown
// keeps a count of its own.
TEST_F(LedgerhouseObjectTest, AggregatedObjectForwardsItsIdentity) {
    // A minimal outer object: its IUnknown is the wrapper's, counted apart.
    qel::ComPtr<IUnknown> inner;
    // Lives on the stack, so Release only counts and deletes nothing. It answers for IUnknown
    // itself and passes other requests on to the inner object.
    struct Outer : IUnknown {
        IUnknown* inner = nullptr;
        ULONG refs = 1;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IUnknown::iid) {
                *ppv = this;
                ++refs;
                return S_OK;
            }
            return inner->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return ++refs; }
        ULONG Release() override { return --refs; }
    } outer;
    // An aggregated object may be created only through IUnknown, because the outer object needs
    // the pointer that has its own count. Another interface is refused.
    EXPECT_EQ(ledgerhouse::CreateLedgerhouse(&outer, IZOPLedgerhouseMng::iid, inner.out()),
              CLASS_E_NOAGGREGATION);
    ASSERT_EQ(ledgerhouse::CreateLedgerhouse(&outer, IUnknown::iid, inner.out()), S_OK);
    // A plain pointer without a reference; the ComPtr above keeps the inner object alive.
    outer.inner = inner.get();
    qel::ComPtr<IZOPLedgerhouseWrite> write;
    ASSERT_EQ(inner->QueryInterface(IZOPLedgerhouseWrite::iid, write.out()), S_OK);
    // The outer object starts at 1, and the write interface adds 1 to it rather than to the inner
    // object.
    EXPECT_EQ(outer.refs, 2u);  // the interface counts on the outer object
    qel::ComPtr<IUnknown> identity;
    ASSERT_EQ(write->QueryInterface(IUnknown::iid, identity.out()), S_OK);
    // Asking an inner interface for IUnknown must lead to the outer object, since COM compares
    // that pointer to tell objects apart.
    EXPECT_EQ(identity.get(), static_cast<IUnknown*>(&outer));
    identity.reset();
    write.reset();
    EXPECT_EQ(outer.refs, 1u);
    // Taken before the release, so the check depends on the difference alone.
    const long live = ledgerhouse::LedgerhouseLiveObjects();
    // Released by hand while outer still exists. Locals are destroyed in reverse order, so inner
    // would otherwise outlive the outer object it refers to.
    inner.reset();
    EXPECT_EQ(ledgerhouse::LedgerhouseLiveObjects(), live - 1);
}

// The log settings come from the registry and are in place before the objects are made. Of the two
// objects, the one made first does the logging.
TEST_F(LedgerhouseObjectTest, TextLogNotesFailedOpensAndKeepsOnlyTodayWithLifeTimeZero) {
    const auto log = root() / "log" / "ledger.txt";
    // Opening a file stream does not create folders, so the log's folder has to exist first.
    std::filesystem::create_directories(log.parent_path());
    qel::Clock::setUtcOffsetSeconds(0);
    qel::Clock::setWall(984657600000);  // 15 March 2001, 12:00
    // Each day has an entry with a continuation line that begins with a tab and carries no date.
    // It must be kept or dropped together with the line above it.
    std::ofstream(log) << "2001-03-14 10:00:00 yesterday\r\n\tcontinued\r\n"
                       << "2001-03-15 09:00:00 today\r\n\tcontinued today\r\n";
    qel::regWriteDword(HKEY_LOCAL_MACHINE, ledgerhouse::kLogKey, "UseLog", 1);
    qel::regWriteString(HKEY_LOCAL_MACHINE, ledgerhouse::kLogKey, "StartLogName", log.string());
    qel::regWriteDword(HKEY_LOCAL_MACHINE, ledgerhouse::kLogKey, "LifeTime", 0);
    // An object left over from elsewhere could already have taken the logging role, so the test
    // requires that none is alive.
    ASSERT_EQ(ledgerhouse::LedgerhouseLiveObjects(), 0);
    qel::ComPtr<IZOPLedgerhouseMng> first, second;
    ASSERT_EQ(ledgerhouse::CreateLedgerhouse(nullptr, IZOPLedgerhouseMng::iid, first.out()), S_OK);
    ASSERT_EQ(ledgerhouse::CreateLedgerhouse(nullptr, IZOPLedgerhouseMng::iid, second.out()), S_OK);
    qel::Bstr missing((root() / "none.db").string());
    EXPECT_EQ(second->OpenDatabase(missing.get()), E_FAIL);  // the second object writes nothing
    EXPECT_EQ(first->OpenDatabase(missing.get()), E_FAIL);
    // Binary mode keeps the \r\n line ends as stored, so the whole content can be compared
    // exactly.
    std::ifstream in(log, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    // With a lifetime of 0, both lines of yesterday are gone and both of today remain. One failed
    // opening adds two lines, and only those of the first object appear.
    EXPECT_EQ(content,
              "2001-03-15 09:00:00 today\r\n\tcontinued today\r\n"
              "2001-03-15 12:00:00 CZOPLedgerhouseMng::OpenDatabase failed(DaoException). "
              "databaseName : " +
                  missing.utf8() +
                  "\r\n"
                  "2001-03-15 12:00:00 CDaoException エラーコード : 14  説明 : file not found: " +
                  missing.utf8() + "\r\n");
}

// A language set before the component exists is stored, but not handed on when the component is
// created later. Setting it again afterwards changes the messages.
TEST_F(LedgerhouseObjectTest, LanguageReachesOnlyAComponentAlreadyHeld) {
    qel::ComPtr<IZOPLedgerhouseMng> mng;
    ASSERT_EQ(ledgerhouse::CreateLedgerhouse(nullptr, IZOPLedgerhouseMng::iid, mng.out()), S_OK);
    qel::ComPtr<IZOPLanguage> lang;
    mng->QueryInterface(IZOPLanguage::iid, lang.out());
    qel::ComPtr<IZOPErrInfo> err;
    mng->QueryInterface(IZOPErrInfo::iid, err.out());
    qel::ComPtr<IZOPLedgerhouseRead> read;
    mng->QueryInterface(IZOPLedgerhouseRead::iid, read.out());
    // Causes an error and returns its main text, which the component supplies in its current
    // language. Query fails here both times because no category is ever selected.
    auto message = [&] {
        EXPECT_EQ(read->Query(), E_FAIL);  // no category set
        BSTR m = nullptr;
        err->get_ErrorString(&m);
        return text(m);
    };
    EXPECT_EQ(lang->put_LanguageCode(1), S_OK);  // Japanese, before the component exists
    lhtest::makeDatabase(m_file);
    qel::Bstr name(m_file.string());
    // Opening the database is the step that brings in the error-message component.
    ASSERT_EQ(mng->OpenDatabase(name.get()), S_OK);
    SHORT code = 0;
    EXPECT_EQ(lang->get_LanguageCode(&code), S_OK);
    // The getter already reports 1, although the message below is still in English: the stored
    // value and the component's language can differ.
    EXPECT_EQ(code, 1);
    // Searching backwards from position 0 matches only at the start, so this tests the beginning
    // of the text and ignores the rest.
    EXPECT_EQ(message().rfind("Image error 32755", 0), 0u);
    // The value is the same as before, yet the call is needed: the component is held now, so this
    // time the language reaches it.
    EXPECT_EQ(lang->put_LanguageCode(1), S_OK);
    EXPECT_EQ(message().rfind("画像エラー 32755", 0), 0u);
}

}  // namespace
