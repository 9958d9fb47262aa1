// The SQLite store behind the registry: one connection per database file for this process,
// cached statements, transactions and the mapping of SQLite failures to registry results.
//
// Layout of the database:
//   keys(id, parent, name, mtime): one row per key; the predefined roots have parent 0 and fixed
//     ids (see rootId); ids are never reused, so a handle of a deleted key cannot reach a new key.
//   vals(key, name, type, data): one row per value; data are the bytes as written.
// Names compare with SQLite's NOCASE collation, which folds ASCII letters only. Enumerations sort
// with QEL_UPPER (registered on every connection, used only in queries so that the file stays
// readable by any SQLite): ASCII letters folded to upper case, then UTF-16 unit order, which is
// the order in which Windows lists subkeys ("_x" after "Z", not before "a").
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "qel/base/types.h"

namespace qel::reg {

// Row id of the root key of a predefined key's low bits (HKEY_CLASSES_ROOT = 0 -> 1, ...).
constexpr int64_t rootIdOf(uintptr_t predefined) {
    return static_cast<int64_t>(predefined & 0xF) + 1;
}
constexpr int64_t kMaxRootId = 6;

// Sets the calling thread's last error text (also written to stderr when it changes).
void setLastErrorText(const std::string& text);

class Database {
  public:
    // Opens (creating when missing, unless readOnly) the database at path. On failure returns
    // nullptr and *result holds the registry result; the reason is in the last error text.
    static Database* open(const std::string& path, bool readOnly, LONG* result);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const { return m_path; }

    // ERROR_SUCCESS while the file at path() is still the file this connection opened; else
    // (deleted, or replaced by another file) ERROR_REGISTRY_IO_FAILED with a text that says so,
    // for this and every later call: what such a connection wrote would be lost, and what it
    // reads is no longer the station's registry.
    LONG checkFile();

    // A cached prepared statement for sql (a string literal: its address is the cache key),
    // reset and cleared of bindings; nullptr with *rc set when it cannot be prepared.
    sqlite3_stmt* statement(const char* sql, int* rc);

    // Maps an SQLite failure to a registry result and records its text.
    LONG fail(int rc, const char* what);

    // Runs a statement without result rows; SQLITE_DONE or the failure code.
    int run(const char* sql);

  private:
    Database(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}
    LONG initialise(bool readOnly);

    sqlite3* m_db;
    std::string m_path;
    dev_t m_device = 0;  // identity of the file opened
    ino_t m_inode = 0;
    bool m_lost = false;
    std::unordered_map<const char*, sqlite3_stmt*> m_statements;
};

// A statement in use: reset when the scope ends so that it holds no read lock.
class Statement {
  public:
    Statement(Database& db, const char* sql) : m_stmt(db.statement(sql, &m_prepareError)) {}
    ~Statement() {
        if (m_stmt) sqlite3_reset(m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_stmt; }
    void bind(int i, int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
    // The text must outlive the statement's use (it is not copied); NULL binds "".
    void bindText(int i, const std::string& s) { bindText(i, s.data(), s.size()); }
    void bindText(int i, const char* s) { bindText(i, s ? s : "", s ? std::strlen(s) : 0); }
    void bindText(int i, const char* s, size_t n) {
        sqlite3_bind_text(m_stmt, i, s, static_cast<int>(n), SQLITE_STATIC);
    }
    void bindBlob(int i, const void* data, size_t size) {
        if (size == 0)
            sqlite3_bind_zeroblob(m_stmt, i, 0);
        else
            sqlite3_bind_blob(m_stmt, i, data, static_cast<int>(size), SQLITE_STATIC);
    }
    // SQLITE_ROW, SQLITE_DONE or the failure (also of the preparation).
    int step() { return m_stmt ? sqlite3_step(m_stmt) : m_prepareError; }
    int64_t integer(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string text(int col) const {
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }
    const BYTE* blob(int col) const {
        return static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, col));
    }
    size_t bytes(int col) const { return static_cast<size_t>(sqlite3_column_bytes(m_stmt, col)); }

  private:
    int m_prepareError = SQLITE_OK;
    sqlite3_stmt* m_stmt;
};

// A transaction: a write transaction takes the write lock at once (so it never fails half-way
// for a lock), a read transaction gives its statements one consistent view. Rolled back unless
// committed.
class Transaction {
  public:
    Transaction(Database& db, bool write);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // ERROR_SUCCESS when the transaction began.
    LONG began() const { return m_began; }
    LONG commit();

  private:
    Database& m_db;
    LONG m_began;
    bool m_open = false;
};

}  // namespace qel::reg
