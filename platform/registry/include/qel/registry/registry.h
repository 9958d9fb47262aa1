// The registry: a tree of keys holding named, typed values, shared by every process of the
// station.
//
// Storage. The five predefined keys (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT,
// HKEY_USERS, HKEY_CURRENT_CONFIG) are the roots of independent trees, all kept in one SQLite
// database, "registry.db" in the station root (QEL_STATION_ROOT, default /var/lib/qel-station).
// The root is looked up at every call through a predefined key, so a test that points
// QEL_STATION_ROOT elsewhere gets a registry of its own; a key handle stays bound to the database
// in which it was opened. The database is created (with the station root folder) when it does
// not exist, except by a process that reads it read-only (setRegistryReadOnly); an existing file
// is never replaced.
//
// Guarantees.
// - Every call is one transaction: a value is written whole or not at all, a reader sees either
//   the old or the new data, and a crash of any process loses no call that has returned. Writes
//   reach the disk lazily (as on Windows): after a power failure the database is intact, but the
//   last calls before it may be missing unless RegFlushKey was called after them. Several
//   processes and threads may read and write at once; a call that meets another process's write
//   waits for it (up to 30 s of real time) instead of failing.
// - Key and value names are matched without regard to ASCII letter case and keep the case in
//   which they were first written. Key paths use "\" as separator; empty pieces (a leading,
//   doubled or trailing "\") are skipped. A key name piece longer than 255 characters or a value
//   name longer than 16383 characters gives ERROR_INVALID_PARAMETER.
// - Enumeration is in Windows' order of subkeys: names compared with ASCII letters in upper case
//   (so "_x" comes after "Zeta"), other characters in UTF-16 order. Values are listed in the same
//   order (Windows lists them as created; callers rely on neither). An index names the same item
//   as long as the key is not changed.
// - Value data are stored exactly as given, whatever the type: a REG_SZ written without its
//   terminating zero is read back without one (as on Windows). Use the qel:: helpers below to read
//   texts and numbers whatever their form.
// - The default value of a key is the value with the NULL or "" name.
// - A handle opened with a right that does not cover a call fails that call with
//   ERROR_ACCESS_DENIED (KEY_QUERY_VALUE to read values and key information, KEY_SET_VALUE to write
//   or delete values, KEY_ENUMERATE_SUB_KEYS to list subkeys). As on Windows, the rights of a
//   parent handle do not limit creating or deleting keys below it. The predefined keys have every
//   right.
// - A handle whose key has been deleted (by any handle or process) fails with ERROR_KEY_DELETED.
// - An unreadable or corrupt database fails every call with ERROR_REGISTRY_CORRUPT (not a
//   registry database, damaged pages) or ERROR_REGISTRY_IO_FAILED (cannot open, read or write
//   the file); the reason, naming the file, goes to stderr and to qel::registryLastErrorText().
// - When registry.db is deleted or replaced by another file while a process has it open, every
//   later call of that process on it fails with ERROR_REGISTRY_IO_FAILED and a text saying so (a
//   write to the old file would report success and be lost); the process must be restarted.
//
// Names and sizes of the A ("ANSI") forms are UTF-8 text; every count is in bytes. The forms
// without suffix are the same functions. Results are Windows error codes (qel/base/types.h) as
// LONG. Volatile keys (REG_OPTION_VOLATILE) are kept like others; classes and security
// attributes are accepted and ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qel/base/types.h"

struct QelRegistryKey;  // opaque
using HKEY = QelRegistryKey*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u));
inline const HKEY HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000005u));

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;
constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// Options and dispositions of RegCreateKeyEx.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
constexpr DWORD REG_OPTION_VOLATILE = 0x1;
constexpr DWORD REG_OPTION_OPEN_LINK = 0x8;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits.
constexpr DWORD QEL_REG_MAX_KEY_NAME = 255;      // characters of one key name piece
constexpr DWORD QEL_REG_MAX_VALUE_NAME = 16383;  // characters of a value name

struct SECURITY_ATTRIBUTES;  // accepted and ignored

// Opens an existing key. A NULL or empty subKey opens the key itself again (for a predefined key,
// the predefined key itself is returned). ERROR_FILE_NOT_FOUND when a piece of the path is
// missing. options must be 0 or REG_OPTION_OPEN_LINK (ignored).
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// As RegOpenKeyExA with every right.
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);

// Opens a key, creating it and every missing key on the way. disposition (may be NULL) receives
// REG_CREATED_NEW_KEY when the last piece was created, else REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM desired, SECURITY_ATTRIBUTES* security, PHKEY result,
                     LPDWORD disposition);
// As RegCreateKeyExA with every right.
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);

// Closes a handle (closing a predefined key succeeds and does nothing).
LONG RegCloseKey(HKEY key);

// Reads a value. type (may be NULL) receives the type. With data NULL and size not NULL, *size
// receives the data size. With data not NULL, size must be given: *size is the buffer size in,
// the data size out; a buffer too small gives ERROR_MORE_DATA with the needed size in *size and
// the buffer unchanged. When the value cannot be read (missing, no such key, no right) *size
// becomes 0. reserved must be NULL.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);

// Writes a value (replacing its type and data); data may be NULL only when size is 0.
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);

// Deletes a value; ERROR_FILE_NOT_FOUND when there is none.
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some, or when it is a
// predefined key), with its values. An empty subKey deletes the key of the handle itself; a NULL
// subKey gives ERROR_INVALID_PARAMETER and deletes nothing.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes a key with every subkey and value below it. A NULL or empty subKey deletes the subkeys
// and values of the handle's key but keeps the key.
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);

// The index-th subkey (0 first). *nameSize: buffer size in (bytes with the terminator), name
// length out (without it); a buffer too small gives ERROR_MORE_DATA. ERROR_NO_MORE_ITEMS past the
// last. keyClass receives "" when given; lastWrite the key's last change.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, PFILETIME lastWrite);
// As RegEnumKeyExA with a buffer of nameSize bytes.
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);

// The index-th value (0 first): name as in RegEnumKeyExA, type and data as in RegQueryValueExA
// (ERROR_MORE_DATA with the needed data size when the data buffer is too small; the name is
// returned all the same). A name buffer too small gives ERROR_MORE_DATA with *nameSize unchanged,
// the data not copied, but *type and *dataSize (the needed size) filled in. ERROR_NO_MORE_ITEMS
// past the last.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Counts and longest lengths (bytes, without terminators) of the key's subkeys and values, the
// longest data size and the key's last change. Any pointer may be NULL. Class and security
// descriptor sizes read 0.
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptorSize,
                      PFILETIME lastWrite);

// Makes every change written so far durable on disk, also against a power failure (they are
// already visible to every process and safe from a crash of any process). ERROR_KEY_DELETED when
// the handle's key has been deleted.
LONG RegFlushKey(HKEY key);

// The forms without suffix.
inline LONG RegOpenKeyEx(HKEY k, LPCSTR s, DWORD o, REGSAM d, PHKEY r) {
    return RegOpenKeyExA(k, s, o, d, r);
}
inline LONG RegOpenKey(HKEY k, LPCSTR s, PHKEY r) {
    return RegOpenKeyA(k, s, r);
}
inline LONG RegCreateKeyEx(HKEY k, LPCSTR s, DWORD res, LPSTR c, DWORD o, REGSAM d,
                           SECURITY_ATTRIBUTES* sa, PHKEY r, LPDWORD disp) {
    return RegCreateKeyExA(k, s, res, c, o, d, sa, r, disp);
}
inline LONG RegCreateKey(HKEY k, LPCSTR s, PHKEY r) {
    return RegCreateKeyA(k, s, r);
}
inline LONG RegQueryValueEx(HKEY k, LPCSTR n, LPDWORD res, LPDWORD t, LPBYTE d, LPDWORD c) {
    return RegQueryValueExA(k, n, res, t, d, c);
}
inline LONG RegSetValueEx(HKEY k, LPCSTR n, DWORD res, DWORD t, const BYTE* d, DWORD c) {
    return RegSetValueExA(k, n, res, t, d, c);
}
inline LONG RegDeleteValue(HKEY k, LPCSTR n) {
    return RegDeleteValueA(k, n);
}
inline LONG RegDeleteKey(HKEY k, LPCSTR s) {
    return RegDeleteKeyA(k, s);
}
inline LONG RegDeleteTree(HKEY k, LPCSTR s) {
    return RegDeleteTreeA(k, s);
}
inline LONG RegEnumKeyEx(HKEY k, DWORD i, LPSTR n, LPDWORD nc, LPDWORD res, LPSTR c, LPDWORD cc,
                         PFILETIME ft) {
    return RegEnumKeyExA(k, i, n, nc, res, c, cc, ft);
}
inline LONG RegEnumKey(HKEY k, DWORD i, LPSTR n, DWORD nc) {
    return RegEnumKeyA(k, i, n, nc);
}
inline LONG RegEnumValue(HKEY k, DWORD i, LPSTR n, LPDWORD nc, LPDWORD res, LPDWORD t, LPBYTE d,
                         LPDWORD dc) {
    return RegEnumValueA(k, i, n, nc, res, t, d, dc);
}
inline LONG RegQueryInfoKey(HKEY k, LPSTR c, LPDWORD cc, LPDWORD res, LPDWORD sk, LPDWORD msk,
                            LPDWORD mc, LPDWORD v, LPDWORD mvn, LPDWORD mv, LPDWORD sd,
                            PFILETIME ft) {
    return RegQueryInfoKeyA(k, c, cc, res, sk, msk, mc, v, mvn, mv, sd, ft);
}

namespace qel {

// Read-only use of the registry for a process that only reads it (a program run as root over a
// registry that the station's group may write, for one). From this call on, every database is
// opened with SQLITE_OPEN_READONLY: writes fail with ERROR_ACCESS_DENIED, so nothing that another
// user planted in the file (a trigger runs only on a write) can run inside this process, and a
// missing registry is not created. false returns to read-write opens. Connections already open
// are closed first (handles stay valid). Every connection, read-only or not, runs in SQLite's
// defensive mode with trusted_schema off: what the file's schema holds cannot reach functions
// with side effects, nor alter the schema by writes to the shadow tables.
void setRegistryReadOnly(bool readOnly);
bool registryReadOnly();

// The text of the last registry failure of the calling thread that was not a plain "not found"
// (a database that cannot be opened or is corrupt, an I/O error), naming the file; empty when
// there has been none.
std::string registryLastErrorText();

// The path of the registry database of the current station root.
std::string registryDatabasePath();

// The predefined key of a root name ("HKEY_LOCAL_MACHINE", ... and the short forms "HKLM",
// "HKCU", "HKCR", "HKU", "HKCC"), compared without regard to case; NULL when unknown.
HKEY registryRootByName(const std::string& name);
// The full name of a predefined key ("HKEY_LOCAL_MACHINE", ...); empty for other handles.
std::string registryRootName(HKEY root);

// --- Convenience readers and writers. Each opens and closes the key itself. ---

// A text value: a REG_DWORD as its decimal text (signed, "%d"); any other type as the text its
// data hold, up to the first zero (a missing terminator is tolerated). Missing key or value:
// nullopt.
std::optional<std::string> regReadString(HKEY root, const std::string& subKey,
                                         const std::string& valueName);
// A number: a REG_DWORD as it is; any other type read as text and parsed as a decimal integer
// (leading blanks, an optional sign, the digits up to the first other character; text without
// digits reads 0, a negative number wraps as an unsigned one). Missing key or value: nullopt.
std::optional<DWORD> regReadDword(HKEY root, const std::string& subKey,
                                  const std::string& valueName);
// Create the key when needed and write a REG_SZ (with its terminator) or a REG_DWORD. Return
// ERROR_SUCCESS or the failing call's result.
LONG regWriteString(HKEY root, const std::string& subKey, const std::string& valueName,
                    const std::string& value);
LONG regWriteDword(HKEY root, const std::string& subKey, const std::string& valueName, DWORD value);

}  // namespace qel
