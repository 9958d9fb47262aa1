#include "database.h"

#include <cstdio>
#include <filesystem>

#include "qel/registry/registry.h"

namespace qel::reg {
namespace {

constexpr int kLayoutVersion = 1;
// How long a call waits for another process's write before it gives up (real time: this is a
// lock of the database, not a wait of the station).
constexpr int kBusyTimeoutMs = 30000;

thread_local std::string t_lastErrorText;

constexpr const char* kSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  mtime INTEGER NOT NULL DEFAULT 0,"
    "  UNIQUE(parent, name));"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name) VALUES"
    "  (1, 0, 'HKEY_CLASSES_ROOT'), (2, 0, 'HKEY_CURRENT_USER'), (3, 0, 'HKEY_LOCAL_MACHINE'),"
    "  (4, 0, 'HKEY_USERS'), (6, 0, 'HKEY_CURRENT_CONFIG');"
    "PRAGMA user_version = 1;";

LONG resultOf(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_SCHEMA:
            return ERROR_REGISTRY_CORRUPT;
        case SQLITE_NOMEM:
            return ERROR_OUTOFMEMORY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

}  // namespace

void setLastErrorText(const std::string& text) {
    if (text != t_lastErrorText) std::fprintf(stderr, "qel registry: %s\n", text.c_str());
    t_lastErrorText = text;
}

}  // namespace qel::reg

std::string qel::registryLastErrorText() {
    return reg::t_lastErrorText;
}

namespace qel::reg {

Database* Database::open(const std::string& path, LONG* result) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    sqlite3* handle = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto* db = new Database(handle, path);
    if (rc != SQLITE_OK) {
        *result = db->fail(rc, "cannot open the registry database");
        delete db;
        return nullptr;
    }
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    *result = db->initialise();
    if (*result != ERROR_SUCCESS) {
        delete db;
        return nullptr;
    }
    return db;
}

LONG Database::initialise() {
    // Read first, write only once the file is known to be ours (or empty): a file that is not
    // a registry database is left exactly as it is.
    auto layout = [this](int64_t* version, int64_t* tables) {
        Statement v(*this, "PRAGMA user_version");
        int rc = v.step();
        if (rc != SQLITE_ROW) return rc;
        *version = v.integer(0);
        Statement t(*this, "SELECT count(*) FROM sqlite_master");
        if ((rc = t.step()) != SQLITE_ROW) return rc;
        *tables = t.integer(0);
        return SQLITE_OK;
    };
    auto notOurs = [this](int64_t version) {
        setLastErrorText(m_path + ": not a registry database (" +
                         (version ? "unknown layout " + std::to_string(version)
                                  : std::string("it holds other tables")) +
                         ")");
        return ERROR_REGISTRY_CORRUPT;
    };
    int64_t version = 0, tables = 0;
    int rc = layout(&version, &tables);
    if (rc != SQLITE_OK) return fail(rc, "cannot read the registry database");
    if (version != kLayoutVersion && (version != 0 || tables != 0)) return notOurs(version);

    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"}) {
        rc = run(pragma);
        if (rc != SQLITE_DONE) return fail(rc, "cannot set up the registry database");
    }
    if (version == kLayoutVersion) return ERROR_SUCCESS;

    // A new (empty) file: lay out the tables unless another process did so meanwhile.
    Transaction txn(*this, true);
    if (txn.began() != ERROR_SUCCESS) return txn.began();
    if ((rc = layout(&version, &tables)) != SQLITE_OK)
        return fail(rc, "cannot read the registry database");
    if (version == kLayoutVersion) return ERROR_SUCCESS;
    if (version != 0 || tables != 0) return notOurs(version);
    char* err = nullptr;
    rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) return fail(rc, "cannot lay out the registry database");
    return txn.commit();
}

Database::~Database() {
    for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
}

sqlite3_stmt* Database::statement(const char* sql, int* rc) {
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* stmt = nullptr;
    *rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (*rc != SQLITE_OK) return nullptr;
    m_statements.emplace(sql, stmt);
    return stmt;
}

LONG Database::fail(int rc, const char* what) {
    std::string text = m_path + ": " + what + ": " + sqlite3_errstr(rc);
    if (m_db) {
        const char* detail = sqlite3_errmsg(m_db);
        if (detail && std::string(detail) != sqlite3_errstr(rc))
            text += std::string(" (") + detail + ")";
    }
    setLastErrorText(text);
    return resultOf(rc);
}

int Database::run(const char* sql) {
    Statement s(*this, sql);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
    }
    return rc;
}

Transaction::Transaction(Database& db, bool write) : m_db(db) {
    int rc = db.run(write ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc == SQLITE_DONE) {
        m_open = true;
        m_began = ERROR_SUCCESS;
    } else {
        m_began = db.fail(rc, "cannot begin a transaction on the registry database");
    }
}

Transaction::~Transaction() {
    if (m_open) m_db.run("ROLLBACK");
}

LONG Transaction::commit() {
    int rc = m_db.run("COMMIT");
    if (rc != SQLITE_DONE) return m_db.fail(rc, "cannot write the registry database");
    m_open = false;
    return ERROR_SUCCESS;
}

}  // namespace qel::reg
