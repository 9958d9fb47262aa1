#include "database.h"

#include <sys/stat.h>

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

// The enumeration order: ASCII letters compared as upper case, other characters in UTF-16 unit
// order. UTF-8 bytes already sort as code points, which is UTF-16 order except that the
// characters U+E000..U+FFFF (lead bytes EE and EF) come after those beyond U+FFFF (F0..F4),
// whose surrogate units are smaller; a lead byte of EE or EF is weighed above F4 to match.
int compareUpper(void*, int n1, const void* p1, int n2, const void* p2) {
    const auto* a = static_cast<const unsigned char*>(p1);
    const auto* b = static_cast<const unsigned char*>(p2);
    const int n = n1 < n2 ? n1 : n2;
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    auto weight = [](unsigned char c) { return c == 0xEE || c == 0xEF ? c + 0x10 : int(c); };
    for (int i = 0; i < n; ++i) {
        const int x = upper(a[i]), y = upper(b[i]);
        if (x == y) continue;
        // A difference at a continuation byte (10xxxxxx) lies inside one character whose lead
        // bytes were equal: plain byte order holds there.
        const bool leads = (a[i] & 0xC0) != 0x80 && (b[i] & 0xC0) != 0x80;
        return leads ? weight(x) - weight(y) : x - y;
    }
    return n1 - n2;
}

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

Database* Database::open(const std::string& path, bool readOnly, LONG* result) {
    std::error_code ec;
    if (!readOnly)
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    sqlite3* handle = nullptr;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    auto* db = new Database(handle, path);
    if (rc != SQLITE_OK) {
        *result = db->fail(rc, "cannot open the registry database");
        delete db;
        return nullptr;
    }
    // The file is writable by the station's group: its schema is not trusted. Defensive mode
    // keeps statements from corrupting the file through its shadow tables or page writes;
    // trusted_schema off keeps triggers and views from calling functions with side effects.
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    rc = sqlite3_create_collation_v2(handle, "QEL_UPPER", SQLITE_UTF8, nullptr, compareUpper,
                                     nullptr);
    if (rc == SQLITE_OK && db->run("PRAGMA trusted_schema = OFF") != SQLITE_DONE) rc = SQLITE_ERROR;
    *result =
        rc == SQLITE_OK ? db->initialise(readOnly) : db->fail(rc, "cannot set up the registry");
    struct stat st {};
    if (*result == ERROR_SUCCESS && ::stat(path.c_str(), &st) != 0)
        *result = db->fail(SQLITE_CANTOPEN, "cannot open the registry database");
    if (*result != ERROR_SUCCESS) {
        delete db;
        return nullptr;
    }
    db->m_device = st.st_dev;
    db->m_inode = st.st_ino;
    return db;
}

LONG Database::initialise(bool readOnly) {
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
    // A reader takes the file as it is (a file not laid out yet fails its reads).
    if (readOnly) return ERROR_SUCCESS;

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

LONG Database::checkFile() {
    if (!m_lost) {
        struct stat st {};
        m_lost = ::stat(m_path.c_str(), &st) != 0 || st.st_dev != m_device || st.st_ino != m_inode;
        if (!m_lost) return ERROR_SUCCESS;
    }
    setLastErrorText(m_path +
                     ": the registry database was deleted or replaced while this program had it "
                     "open; nothing more is read or written until the program is restarted");
    return ERROR_REGISTRY_IO_FAILED;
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
