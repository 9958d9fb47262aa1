/*
 * Gives tests a temporary SQLite database and the COM interfaces that work on it. SetUp only
 * prepares COM and the folder; a test calls openFixture when it wants the database built and
 * opened. lastError reads the error details from whichever object a test passes in.
 */
#include "ledgerhouse_fixture.h"

#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "qel/com/com.h"
#include "qel/com/testsupport.h"

namespace lhtest {

namespace {
std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

void makeDatabase(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The schema must come first, as both texts run as one script.
    const std::string sql = fileText(LEDGERHOUSE_SCHEMA) + fileText(LEDGERHOUSE_FIXTURE);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

Triple lastError(IUnknown* object) {
    qel::ComPtr<IZOPErrInfo> err;
    object->QueryInterface(IZOPErrInfo::iid, reinterpret_cast<void**>(err.out()));
    // The -1 values remain when the object does not offer IZOPErrInfo.
    Triple t{-1, -1, -1};
    if (!err) return t;
    err->get_ErrorCode(&t.code);
    err->get_ErrorCodeEx(&t.ex);
    err->get_ErrorLevel(&t.level);
    return t;
}

void LedgerhouseTest::SetUp() {
    StationRootTest::SetUp();
    ASSERT_TRUE(qel::test::registerComponents({"Faultdesk"}));
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    m_file = root() / "logs.d" / "log.db";
    std::filesystem::create_directories(m_file.parent_path());
}

void LedgerhouseTest::TearDown() {
    // Every interface pointer has to be released before CoUninitialize.
    m_err.reset();
    m_maint.reset();
    m_readEx.reset();
    m_read.reset();
    m_writeEx.reset();
    m_write.reset();
    m_mng.reset();
    CoUninitialize();
    StationRootTest::TearDown();
}

void LedgerhouseTest::openFixture() {
    makeDatabase(m_file);
    ASSERT_EQ(ledgerhouse::CreateLedgerhouse(nullptr, IZOPLedgerhouseMng::iid,
                                             reinterpret_cast<void**>(m_mng.out())),
              S_OK);
    // ASSERT_EQ returns only from this lambda, so a failed query is recorded but openFixture
    // carries on.
    auto q = [&](auto& p) {
        using I = std::remove_pointer_t<decltype(p.get())>;
        ASSERT_EQ(m_mng->QueryInterface(I::iid, reinterpret_cast<void**>(p.out())), S_OK);
    };
    q(m_write), q(m_writeEx), q(m_read), q(m_readEx), q(m_maint), q(m_err);
    qel::Bstr name(m_file.string());
    ASSERT_EQ(m_mng->OpenDatabase(name.get()), S_OK);
}

}  // namespace lhtest
