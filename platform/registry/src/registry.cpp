// The registry calls: handle table, path walking and the Windows results, over the database of
// database.h. All database work of the process is serialised by one mutex (each call is short;
// other processes run in parallel through SQLite's own locking).
#include "qel/registry/registry.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database.h"
#include "internal.h"
#include "qel/base/station_root.h"
#include "qel/clock/clock.h"

using qel::reg::Database;
using qel::reg::Statement;
using qel::reg::Transaction;

namespace {

constexpr uintptr_t kPredefinedBase = 0x80000000u;
constexpr size_t kMaxCachedDatabases = 4;

struct OpenKey {
    std::string dbPath;
    int64_t id;
    REGSAM access;
};

struct State {
    std::mutex mutex;
    std::list<std::unique_ptr<Database>> databases;    // most recently used first
    std::vector<std::unique_ptr<Database>> abandoned;  // inherited through fork(): never used
    std::unordered_map<uintptr_t, OpenKey> handles;
    uintptr_t nextHandle = 0x1000;
    bool readOnly = false;  // setRegistryReadOnly
    bool rootKnown = false;
    std::string rootEnv;       // QEL_STATION_ROOT when rootDatabase was worked out
    std::string rootDatabase;  // registry.db in that root
};

State& state() {
    static State* s = [] {
        auto* st = new State;
        // A connection must not be used across fork(): the child drops what it inherited (without
        // closing it, which would disturb the parent's locks) and opens its own.
        pthread_atfork([] { state().mutex.lock(); }, [] { state().mutex.unlock(); },
                       [] {
                           State& s = state();
                           for (auto& db : s.databases) s.abandoned.push_back(std::move(db));
                           s.databases.clear();
                           s.mutex.unlock();
                       });
        return st;
    }();
    return *s;
}

// The database of the current station root (caller holds the mutex). The path is worked out
// again only when QEL_STATION_ROOT changes, which keeps the calls through predefined keys cheap.
const std::string& currentDatabasePath(State& s) {
    const char* env = std::getenv("QEL_STATION_ROOT");
    std::string_view value = env ? env : "";
    if (!s.rootKnown || value != s.rootEnv) {
        s.rootEnv = value;
        s.rootDatabase = (qel::stationRoot() / "registry.db").string();
        s.rootKnown = true;
    }
    return s.rootDatabase;
}

// The connection for path (caller holds the mutex); nullptr with *result set on failure.
Database* database(State& s, const std::string& path, LONG* result) {
    for (auto it = s.databases.begin(); it != s.databases.end(); ++it) {
        if ((*it)->path() == path) {
            if (it != s.databases.begin()) s.databases.splice(s.databases.begin(), s.databases, it);
            return s.databases.front().get();
        }
    }
    Database* db = Database::open(path, s.readOnly, result);
    if (!db) return nullptr;
    s.databases.emplace_front(db);
    while (s.databases.size() > kMaxCachedDatabases) s.databases.pop_back();
    return db;
}

bool isPredefined(HKEY key) {
    auto v = reinterpret_cast<uintptr_t>(key);
    return v >= kPredefinedBase && v <= kPredefinedBase + 5 && v != kPredefinedBase + 4;
}

// The call's context: the locked state, the database and key of a handle.
struct Target {
    std::unique_lock<std::mutex> lock;  // declared first: released last
    Database* db = nullptr;
    int64_t id = 0;
    REGSAM access = 0;
    bool predefined = false;
    std::optional<Transaction> txn;
};

LONG resolve(HKEY key, Target* t) {
    State& s = state();
    t->lock = std::unique_lock(s.mutex);
    const std::string* path = nullptr;  // stays valid while the mutex is held
    if (isPredefined(key)) {
        path = &currentDatabasePath(s);
        t->id = qel::reg::rootIdOf(reinterpret_cast<uintptr_t>(key));
        t->access = KEY_ALL_ACCESS;
        t->predefined = true;
    } else {
        auto it = s.handles.find(reinterpret_cast<uintptr_t>(key));
        if (it == s.handles.end()) return ERROR_INVALID_HANDLE;
        path = &it->second.dbPath;
        t->id = it->second.id;
        t->access = it->second.access;
    }
    LONG result = ERROR_SUCCESS;
    t->db = database(s, *path, &result);
    return t->db ? t->db->checkFile() : result;
}

// resolve() for a call that needs the right `right` on the handle.
LONG resolveFor(HKEY key, REGSAM right, Target* t) {
    LONG r = resolve(key, t);
    if (r != ERROR_SUCCESS) return r;
    return (t->access & right) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

REGSAM effectiveAccess(REGSAM desired) {
    REGSAM access = desired & KEY_ALL_ACCESS;
    if (desired & (MAXIMUM_ALLOWED | 0x10000000u /* generic all */)) access |= KEY_ALL_ACCESS;
    if (desired & 0x80000000u /* generic read */) access |= KEY_READ;
    if (desired & 0x40000000u /* generic write */) access |= KEY_WRITE;
    if (desired & 0x20000000u /* generic execute */) access |= KEY_EXECUTE;
    return access;
}

HKEY newHandle(const Target& t, int64_t id, REGSAM access) {
    State& s = state();
    uintptr_t h = s.nextHandle;
    s.nextHandle += 4;
    if (s.nextHandle >= kPredefinedBase) s.nextHandle = 0x1000;
    s.handles[h] = OpenKey{t.db->path(), id, access};
    return reinterpret_cast<HKEY>(h);
}

// Characters of a UTF-8 name as the limits count them (UTF-16 units).
size_t nameLength(const char* p, size_t n) {
    size_t units = 0;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

// Splits a key path at "\" (skipping empty pieces); false when a piece is too long.
bool splitPath(LPCSTR subKey, std::vector<std::string>* pieces) {
    if (!subKey) return true;
    const char* p = subKey;
    while (*p) {
        const char* end = std::strchr(p, '\\');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0) {
            if (nameLength(p, n) > QEL_REG_MAX_KEY_NAME) return false;
            pieces->emplace_back(p, n);
        }
        p += n;
        if (*p) ++p;
    }
    return true;
}

bool validValueName(LPCSTR name) {
    return !name || nameLength(name, std::strlen(name)) <= QEL_REG_MAX_VALUE_NAME;
}

int64_t fileTimeNow() {
    constexpr int64_t kEpochDifferenceMs = 11644473600000LL;  // 1601-01-01 to 1970-01-01
    return (qel::Clock::wallNow() + kEpochDifferenceMs) * 10000;
}

void toFileTime(int64_t t, PFILETIME ft) {
    if (!ft) return;
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
}

// Whether key id exists: ERROR_SUCCESS, ERROR_KEY_DELETED or a database failure.
LONG keyExists(Database& db, int64_t id) {
    Statement s(db, "SELECT 1 FROM keys WHERE id = ?1");
    s.bind(1, id);
    int rc = s.step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    return db.fail(rc, "cannot read the registry database");
}

// The child of parent named name: ERROR_SUCCESS with *child, ERROR_FILE_NOT_FOUND, or a failure.
LONG findChild(Database& db, int64_t parent, const std::string& name, int64_t* child) {
    Statement s(db, "SELECT id FROM keys WHERE parent = ?1 AND name = ?2");
    s.bind(1, parent);
    s.bindText(2, name);
    int rc = s.step();
    if (rc == SQLITE_ROW) {
        *child = s.integer(0);
        return ERROR_SUCCESS;
    }
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    return db.fail(rc, "cannot read the registry database");
}

// Walks the pieces from start; *reached counts the pieces found, *id is the last key found.
LONG walk(Database& db, int64_t start, const std::vector<std::string>& pieces, int64_t* id,
          size_t* reached) {
    *id = start;
    *reached = 0;
    for (const auto& piece : pieces) {
        int64_t child = 0;
        LONG r = findChild(db, *id, piece, &child);
        if (r == ERROR_FILE_NOT_FOUND && *reached == 0) {
            LONG e = keyExists(db, start);
            if (e != ERROR_SUCCESS) return e;
        }
        if (r != ERROR_SUCCESS) return r;
        *id = child;
        ++*reached;
    }
    if (pieces.empty()) return keyExists(db, start);
    return ERROR_SUCCESS;
}

// Resolves a handle, begins a transaction and walks subKey from the handle's key: *id is the
// last key found and *reached the pieces found (ERROR_FILE_NOT_FOUND when not all). One
// transaction for the whole walk also makes it cheap: each read transaction takes and releases
// a lock of the shared log index.
LONG beginWalk(HKEY key, LPCSTR subKey, bool write, Target* t, std::vector<std::string>* pieces,
               int64_t* id, size_t* reached) {
    if (!splitPath(subKey, pieces)) return ERROR_INVALID_PARAMETER;
    LONG r = resolve(key, t);
    if (r != ERROR_SUCCESS) return r;
    t->txn.emplace(*t->db, write);
    if ((r = t->txn->began()) != ERROR_SUCCESS) return r;
    return walk(*t->db, t->id, *pieces, id, reached);
}

// The result of stepping a read of the handle's key: ERROR_SUCCESS for a row; `missing` for
// none (ERROR_KEY_DELETED when the key itself is gone); else a database failure.
LONG rowResult(Target& t, int rc, LONG missing) {
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    if (rc != SQLITE_DONE) return t.db->fail(rc, "cannot read the registry database");
    LONG e = keyExists(*t.db, t.id);
    return e == ERROR_SUCCESS ? missing : e;
}

LONG touch(Database& db, int64_t id) {
    Statement s(db, "UPDATE keys SET mtime = ?2 WHERE id = ?1");
    s.bind(1, id);
    s.bind(2, fileTimeNow());
    int rc = s.step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : db.fail(rc, "cannot write the registry database");
}

// Copies a name into a caller's buffer with the enumeration rules.
LONG copyName(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (name.size() + 1 > *size) return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies value data with the query rules.
LONG copyData(const BYTE* bytes, size_t n, LPBYTE data, LPDWORD size) {
    LONG r = ERROR_SUCCESS;
    if (data) {
        if (n > *size)
            r = ERROR_MORE_DATA;
        else if (n)
            std::memcpy(data, bytes, n);
    }
    if (size) *size = static_cast<DWORD>(n);
    return r;
}

LONG deleteSubtree(Database& db, int64_t id, bool includingSelf) {
    static const char* kValues =
        "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent = ?1"
        " UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
        " DELETE FROM vals WHERE key IN (SELECT id FROM t)";
    static const char* kKeys =
        "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent = ?1"
        " UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
        " DELETE FROM keys WHERE id IN (SELECT id FROM t)";
    static const char* kOwnValues = "DELETE FROM vals WHERE key = ?1";
    static const char* kSelf = "DELETE FROM keys WHERE id = ?1";
    for (const char* sql : {kValues, kKeys, kOwnValues, kSelf}) {
        if (sql == kSelf && !includingSelf) break;
        Statement s(db, sql);
        s.bind(1, id);
        int rc = s.step();
        if (rc != SQLITE_DONE) return db.fail(rc, "cannot write the registry database");
    }
    return ERROR_SUCCESS;
}

int64_t parentOf(Database& db, int64_t id) {
    Statement s(db, "SELECT parent FROM keys WHERE id = ?1");
    s.bind(1, id);
    return s.step() == SQLITE_ROW ? s.integer(0) : 0;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options & ~REG_OPTION_OPEN_LINK) return ERROR_INVALID_PARAMETER;
    if (isPredefined(key) && (!subKey || subKey[strspn(subKey, "\\")] == 0)) {
        *result = key;
        return ERROR_SUCCESS;
    }
    Target t;
    std::vector<std::string> pieces;
    int64_t id = 0;
    size_t reached = 0;
    LONG r = beginWalk(key, subKey, false, &t, &pieces, &id, &reached);
    if (r != ERROR_SUCCESS) return r;
    *result = newHandle(t, id, effectiveAccess(desired));
    return ERROR_SUCCESS;
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return RegOpenKeyExA(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired,
                     SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Target t;
    std::vector<std::string> pieces;
    int64_t id = 0;
    size_t reached = 0;
    LONG r = beginWalk(key, subKey, true, &t, &pieces, &id, &reached);
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
    bool created = reached < pieces.size();
    if (created) {
        // The parent handle's own rights do not matter: the key's security decides, and every
        // station process may create keys.
        int64_t now = fileTimeNow();
        if ((r = touch(*t.db, id)) != ERROR_SUCCESS) return r;
        for (size_t i = reached; i < pieces.size(); ++i) {
            Statement s(*t.db, "INSERT INTO keys(parent, name, mtime) VALUES(?1, ?2, ?3)");
            s.bind(1, id);
            s.bindText(2, pieces[i]);
            s.bind(3, now);
            int rc = s.step();
            if (rc != SQLITE_DONE) return t.db->fail(rc, "cannot write the registry database");
            id = sqlite3_last_insert_rowid(sqlite3_db_handle(s.get()));
        }
        if ((r = t.txn->commit()) != ERROR_SUCCESS) return r;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    if (pieces.empty() && t.predefined)
        *result = key;
    else
        *result = newHandle(t, id, effectiveAccess(desired));
    return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED,
                           nullptr, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
    if (isPredefined(key)) return ERROR_SUCCESS;
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

namespace {

// Selects a value of the target's key: ERROR_SUCCESS with the row in s, else the result.
LONG selectValue(Target& t, Statement& s, LPCSTR valueName) {
    s.bind(1, t.id);
    s.bindText(2, valueName);
    return rowResult(t, s.step(), ERROR_FILE_NOT_FOUND);
}

constexpr const char* kSelectValue = "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2";

}  // namespace

LONG qel::reg::readValueAt(HKEY root, LPCSTR subKey, LPCSTR valueName, DWORD* type,
                           std::vector<BYTE>* data) {
    if (!validValueName(valueName)) return ERROR_INVALID_PARAMETER;
    Target t;
    std::vector<std::string> pieces;
    int64_t id = 0;
    size_t reached = 0;
    LONG r = beginWalk(root, subKey, false, &t, &pieces, &id, &reached);
    if (r != ERROR_SUCCESS) return r;
    t.id = id;
    Statement s(*t.db, kSelectValue);
    if ((r = selectValue(t, s, valueName)) != ERROR_SUCCESS) return r;
    *type = static_cast<DWORD>(s.integer(0));
    data->assign(s.blob(1), s.blob(1) + s.bytes(1));
    return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size) {
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    if (!validValueName(valueName)) return ERROR_INVALID_PARAMETER;
    Target t;
    LONG r = resolveFor(key, KEY_QUERY_VALUE, &t);
    if (r == ERROR_SUCCESS) {
        Statement s(*t.db, kSelectValue);
        if ((r = selectValue(t, s, valueName)) == ERROR_SUCCESS) {
            if (type) *type = static_cast<DWORD>(s.integer(0));
            return copyData(s.blob(1), s.bytes(1), data, size);
        }
    }
    // No value: nothing to read, so a caller that sizes a buffer from *size gets 0.
    if (size) *size = 0;
    return r;
}

namespace {

// The shared part of writing and deleting a value: one write transaction on a key that exists;
// change(statement) binds ?3.. and says whether a value was there to change.
template <class Change>
LONG changeValue(HKEY key, LPCSTR valueName, const char* sql, Change change) {
    if (!validValueName(valueName)) return ERROR_INVALID_PARAMETER;
    Target t;
    LONG r = resolveFor(key, KEY_SET_VALUE, &t);
    if (r != ERROR_SUCCESS) return r;
    Transaction txn(*t.db, true);
    if ((r = txn.began()) != ERROR_SUCCESS) return r;
    if ((r = keyExists(*t.db, t.id)) != ERROR_SUCCESS) return r;
    {
        Statement s(*t.db, sql);
        s.bind(1, t.id);
        s.bindText(2, valueName);
        change(s);
        int rc = s.step();
        if (rc != SQLITE_DONE) return t.db->fail(rc, "cannot write the registry database");
        if (sqlite3_changes(sqlite3_db_handle(s.get())) == 0) return ERROR_FILE_NOT_FOUND;
    }
    if ((r = touch(*t.db, t.id)) != ERROR_SUCCESS) return r;
    return txn.commit();
}

}  // namespace

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    return changeValue(key, valueName,
                       "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                       " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type,"
                       " data = excluded.data",
                       [&](Statement& s) {
                           s.bind(3, type);
                           s.bindBlob(4, data, size);
                       });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return changeValue(key, valueName, "DELETE FROM vals WHERE key = ?1 AND name = ?2",
                       [](Statement&) {});
}

namespace {

// The shared part of RegDeleteKey and RegDeleteTree.
LONG deleteKey(HKEY key, LPCSTR subKey, bool tree) {
    Target t;
    std::vector<std::string> pieces;
    int64_t id = 0;
    size_t reached = 0;
    LONG r = beginWalk(key, subKey, true, &t, &pieces, &id, &reached);
    if (r != ERROR_SUCCESS) return r;
    bool self = pieces.empty();
    if (tree && self) {
        // The tree below the handle's key goes; the key itself stays.
        if (!(t.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
        if ((r = deleteSubtree(*t.db, id, false)) != ERROR_SUCCESS) return r;
        if ((r = touch(*t.db, id)) != ERROR_SUCCESS) return r;
        return t.txn->commit();
    }
    if (id <= qel::reg::kMaxRootId) return ERROR_ACCESS_DENIED;
    if (!tree) {
        Statement s(*t.db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
        s.bind(1, id);
        int rc = s.step();
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE) return t.db->fail(rc, "cannot read the registry database");
    }
    int64_t parent = parentOf(*t.db, id);
    if ((r = deleteSubtree(*t.db, id, true)) != ERROR_SUCCESS) return r;
    if ((r = touch(*t.db, parent)) != ERROR_SUCCESS) return r;
    return t.txn->commit();
}

}  // namespace

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    // NULL is no name at all; only "" names the handle's own key.
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return deleteKey(key, subKey, false);
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    return deleteKey(key, subKey, true);
}

namespace {

// The shared part of the enumerations: the index-th row of sql (bound to the key's id and the
// index) with its name, column 0, copied out; then `rest` takes the row and the result of the
// name's copy (ERROR_MORE_DATA when the name did not fit) and gives the call's result.
template <class Rest>
LONG enumerate(HKEY key, REGSAM right, const char* sql, DWORD index, LPSTR name, LPDWORD nameSize,
               Rest rest) {
    Target t;
    LONG r = resolveFor(key, right, &t);
    if (r != ERROR_SUCCESS) return r;
    Statement s(*t.db, sql);
    s.bind(1, t.id);
    s.bind(2, index);
    if ((r = rowResult(t, s.step(), ERROR_NO_MORE_ITEMS)) != ERROR_SUCCESS) return r;
    return rest(s, copyName(s.text(0), name, nameSize));
}

}  // namespace

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite) {
    if (!name || !nameSize || reserved || (keyClass && !classSize)) return ERROR_INVALID_PARAMETER;
    return enumerate(
        key, KEY_ENUMERATE_SUB_KEYS,
        "SELECT name, mtime FROM keys WHERE parent = ?1 ORDER BY name COLLATE QEL_UPPER"
        " LIMIT 1 OFFSET ?2",
        index, name, nameSize, [&](Statement& s, LONG named) -> LONG {
            if (named != ERROR_SUCCESS) return named;
            if (keyClass) {
                if (*classSize == 0) return ERROR_MORE_DATA;
                keyClass[0] = 0;
                *classSize = 0;
            }
            toFileTime(s.integer(1), lastWrite);
            return ERROR_SUCCESS;
        });
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    return RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (!name || !nameSize || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    return enumerate(
        key, KEY_QUERY_VALUE,
        "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY name COLLATE QEL_UPPER"
        " LIMIT 1 OFFSET ?2",
        index, name, nameSize, [&](Statement& s, LONG named) {
            if (type) *type = static_cast<DWORD>(s.integer(1));
            // A name that does not fit still tells the data's size (without copying the data),
            // so that one retry with both buffers grown succeeds.
            if (named != ERROR_SUCCESS) {
                if (dataSize) *dataSize = static_cast<DWORD>(s.bytes(2));
                return named;
            }
            return copyData(s.blob(2), s.bytes(2), data, dataSize);
        });
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptorSize,
                      PFILETIME lastWrite) {
    if (reserved || (keyClass && !classSize)) return ERROR_INVALID_PARAMETER;
    Target t;
    LONG r = resolveFor(key, KEY_QUERY_VALUE, &t);
    if (r != ERROR_SUCCESS) return r;
    Transaction txn(*t.db, false);
    if ((r = txn.began()) != ERROR_SUCCESS) return r;
    int64_t mtime = 0;
    {
        Statement s(*t.db, "SELECT mtime FROM keys WHERE id = ?1");
        s.bind(1, t.id);
        int rc = s.step();
        if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW) return t.db->fail(rc, "cannot read the registry database");
        mtime = s.integer(0);
    }
    Statement k(*t.db,
                "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0) FROM keys"
                " WHERE parent = ?1");
    Statement v(*t.db,
                "SELECT count(*), coalesce(max(length(CAST(name AS BLOB))), 0),"
                " coalesce(max(length(data)), 0) FROM vals WHERE key = ?1");
    k.bind(1, t.id);
    v.bind(1, t.id);
    int rc = k.step();
    if (rc != SQLITE_ROW) return t.db->fail(rc, "cannot read the registry database");
    if ((rc = v.step()) != SQLITE_ROW) return t.db->fail(rc, "cannot read the registry database");
    if (keyClass) {
        if (*classSize == 0) return ERROR_MORE_DATA;
        keyClass[0] = 0;
    }
    if (classSize) *classSize = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(k.integer(0));
    if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(k.integer(1));
    if (maxClassLen) *maxClassLen = 0;
    if (values) *values = static_cast<DWORD>(v.integer(0));
    if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(v.integer(1));
    if (maxValueLen) *maxValueLen = static_cast<DWORD>(v.integer(2));
    if (securityDescriptorSize) *securityDescriptorSize = 0;
    toFileTime(mtime, lastWrite);
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY key) {
    Target t;
    LONG r = resolve(key, &t);
    if (r != ERROR_SUCCESS) return r;
    if ((r = keyExists(*t.db, t.id)) != ERROR_SUCCESS) return r;
    // Every call already committed; a checkpoint carries the log into the database file.
    Statement s(*t.db, "PRAGMA wal_checkpoint(PASSIVE)");
    int rc = s.step();
    return (rc == SQLITE_ROW || rc == SQLITE_DONE)
               ? ERROR_SUCCESS
               : t.db->fail(rc, "cannot write the registry database");
}

void qel::setRegistryReadOnly(bool readOnly) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.readOnly == readOnly) return;
    s.readOnly = readOnly;
    s.databases.clear();  // reopened in the new mode at their next use
}

bool qel::registryReadOnly() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.readOnly;
}

std::string qel::registryDatabasePath() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return currentDatabasePath(s);
}

namespace {
struct RootName {
    const char* full;
    const char* shortName;
    HKEY key;
};
const RootName kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", "HKU", HKEY_USERS},
    {"HKEY_CURRENT_CONFIG", "HKCC", HKEY_CURRENT_CONFIG},
};
}  // namespace

HKEY qel::registryRootByName(const std::string& name) {
    for (const auto& r : kRoots)
        if (strcasecmp(name.c_str(), r.full) == 0 || strcasecmp(name.c_str(), r.shortName) == 0)
            return r.key;
    return nullptr;
}

std::string qel::registryRootName(HKEY root) {
    for (const auto& r : kRoots)
        if (r.key == root) return r.full;
    return {};
}
