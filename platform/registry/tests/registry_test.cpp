/*
 * Exercises the Windows registry calls and the qel helper functions against a store kept in
 * registry.db under the station root. The first tests cover single calls: types, names, sizes,
 * enumeration order, deletion and handle rights. Later ones put several processes and threads on
 * one database, kill a writer, and damage, replace or plant triggers in the file. Handles come
 * mostly from createKey and are closed by the test that opened them. The QEL_STATION_ROOT variable
 * selects the database, and the read-only switch is state outside the fixture, so the tests that
 * set it also clear it.
 */
#include "qel/registry/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "qel/testsupport/temp_station_root.h"

namespace {

class RegistryTest : public qel::test::StationRootTest {};

// Creates a key and returns its handle (fails the test when it cannot).
HKEY createKey(HKEY root, const char* path, DWORD* disposition = nullptr) {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. The caller
    // owns the handle and closes it.
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, disposition),
              ERROR_SUCCESS)
        << path;
    return key;
}

// Copies the whole string, zeros included, so the length given to the string decides whether a
// terminator is stored.
std::vector<BYTE> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST_F(RegistryTest, TypesRoundTripAndSizeQueriesTellTheNeededSize) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    DWORD ten = 10;
    uint64_t big = 0x0102030405060708ull;
    // The numbers are taken from memory byte by byte, so on a little-endian machine ten is 0a 00
    // 00 00. The last literal is split before its e because e is a hex digit and would otherwise
    // be read as part of the \x9F escape.
    const Case cases[] = {
        {"sz", REG_SZ, bytes(std::string("hello\0", 6))},
        {"sz without terminator", REG_SZ, bytes("abc")},
        {"empty sz", REG_SZ, bytes(std::string("\0", 1))},
        {"expand sz", REG_EXPAND_SZ, bytes(std::string("%ROOT%\\x\0", 9))},
        {"dword", REG_DWORD, std::vector<BYTE>((BYTE*)&ten, (BYTE*)&ten + 4)},
        {"qword", REG_QWORD, std::vector<BYTE>((BYTE*)&big, (BYTE*)&big + 8)},
        {"binary with zeros", REG_BINARY, {0, 1, 0, 255, 0}},
        {"empty binary", REG_BINARY, {}},
        {"multi sz", REG_MULTI_SZ, bytes(std::string("a\0bc\0\0", 6))},
        {"none", REG_NONE, {7}},
        {"utf-8 text", REG_SZ,
         bytes("Gr\xC3\xBC\xC3\x9F"
               "e \xE6\x97\xA5\xE6\x9C\xAC")},
    };
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Types");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, c.data.data(),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
        // The type starts at 99, which none of the cases uses, so a call that left it unset would
        // be noticed. A null data pointer asks for the size alone.
        DWORD type = 99, size = 0;
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        // The buffer has 4 bytes more than needed, which shows that the size coming back is that
        // of the data and not of the buffer.
        std::vector<BYTE> out(c.data.size() + 4, 0xEE);
        size = static_cast<DWORD>(out.size());
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, out.data(), &size), ERROR_SUCCESS);
        ASSERT_EQ(size, c.data.size());
        out.resize(size);
        EXPECT_EQ(out, c.data);
        // Empty data have no smaller buffer to try: the size less one would wrap round to a huge
        // number.
        if (!c.data.empty()) {
            // The memory has the full size though one byte less is declared. For the 6 bytes of
            // "hello" the call is told 5, must answer that 6 are needed, and must leave the filler
            // bytes alone; a partial copy would show.
            std::vector<BYTE> small(c.data.size(), 0xEE);
            size = static_cast<DWORD>(c.data.size() - 1);
            EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, small.data(), &size),
                      ERROR_MORE_DATA);
            EXPECT_EQ(size, c.data.size());
            EXPECT_EQ(small, std::vector<BYTE>(c.data.size(), 0xEE)) << "buffer unchanged";
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstCase) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "Software\\Kestrel\\Mixed");
    DWORD disposition = 0;
    // A path in another case must find the existing key. The disposition proves that no second key
    // was made beside it.
    HKEY again = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\KESTREL\\mixed", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueExA(key, "PopupOnError", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_SUCCESS);
    // Written through the other handle and in another case, this must replace the first value
    // rather than add one.
    ASSERT_EQ(RegSetValueExA(again, "POPUPONERROR", 0, REG_DWORD, (BYTE*)&two, 4), ERROR_SUCCESS);
    DWORD v = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "popuponerror", nullptr, nullptr, (BYTE*)&v, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    char name[64];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The name keeps the spelling of the first write, although the later write changed the data.
    EXPECT_STREQ(name, "PopupOnError");
    // Index 1 is already past the end, so the two writes left a single value.
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\kestrel", 0, KEY_READ, &parent),
              ERROR_SUCCESS);
    nameSize = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Mixed");
    // Only ASCII letters fold: these two names differ.
    ASSERT_EQ(RegSetValueExA(key, "\xC3\xA4", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_SUCCESS);
    // The value was stored under the small a with umlaut and is looked up under the capital one,
    // so it must not be found.
    EXPECT_EQ(RegQueryValueExA(key, "\xC3\x84", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    for (HKEY k : {key, again, parent}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(RegistryTest, MissingKeysValuesAndBadArgumentsGiveTheWindowsResults) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test");
    // Starts as a non-null value to show that a failed open sets the handle to null.
    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope\\Deeper", 0, KEY_READ, &out),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    DWORD missingSize = 123;
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &missingSize),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missingSize, 0u) << "a caller sizing a buffer from it must get 0";
    EXPECT_EQ(RegDeleteValueA(key, "Missing"), ERROR_FILE_NOT_FOUND);
    BYTE buf[4];
    // A buffer without a size is refused before the name is looked up: x does not exist, yet the
    // result is not "file not found".
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    // Null data are refused when the size claims 3 bytes.
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    // A number that was never given out as a handle is recognised as such, and so is the null
    // handle below.
    EXPECT_EQ(
        RegQueryValueExA(reinterpret_cast<HKEY>(0x4444), "x", nullptr, nullptr, nullptr, nullptr),
        ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(nullptr, "SOFTWARE", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    // A single key name may have 255 characters and no more; both sides of the limit are tried.
    std::string longKey(256, 'k'), okKey(255, 'k');
    EXPECT_EQ(RegCreateKeyExA(key, longKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    HKEY ok = createKey(key, okKey.c_str());
    // Value names have their own limit of 16383 characters, again tried on both sides.
    std::string longValue(16384, 'v'), okValue(16383, 'v');
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, longValue.c_str(), 0, REG_DWORD, (BYTE*)&one, 4),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, okValue.c_str(), 0, REG_DWORD, (BYTE*)&one, 4), ERROR_SUCCESS);
    // Read-only handles cannot write; write-only handles cannot read.
    HKEY ro = nullptr, wo = nullptr;
    // Both handles refer to the same key as the full-access one, so the refusals below come from
    // the rights asked for at opening and not from the key.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &ro), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_WRITE, &wo),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(ro, "y", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_ACCESS_DENIED);
    // The value exists, so a handle without the right to read is told of the missing right and not
    // of a missing value.
    EXPECT_EQ(RegQueryValueExA(wo, okValue.c_str(), nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    for (HKEY k : {key, ok, ro, wo}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // The loop above has closed this handle, and closing it again is reported as an error.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DefaultValueHasTheEmptyOrNullName) {
    HKEY key = createKey(HKEY_CLASSES_ROOT, "Kit.Image\\CLSID");
    const char text[] = "{1234}";
    // The value is written with a null name, read with an empty one, deleted with an empty one and
    // looked up again with null, so both spellings must reach the same value. sizeof counts the
    // terminator, which lets the text be compared as a C string after reading.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)text, sizeof text),
              ERROR_SUCCESS);
    char out[16];
    DWORD size = sizeof out;
    ASSERT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, (BYTE*)out, &size), ERROR_SUCCESS);
    EXPECT_STREQ(out, text);
    EXPECT_EQ(RegDeleteValueA(key, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(RegistryTest, HelpersAcceptNumbersAsDwordOrDecimalText) {
    const char* k = "SOFTWARE\\Test\\Helpers";
    ASSERT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, k, "Fifteen", 15), ERROR_SUCCESS);
    ASSERT_EQ(qel::regWriteString(HKEY_LOCAL_MACHINE, k, "FortyTwo", "42"), ERROR_SUCCESS);
    ASSERT_EQ(qel::regWriteString(HKEY_LOCAL_MACHINE, k, "Letters", "abc"), ERROR_SUCCESS);
    // All bits set is the largest dword, and the text form of the same value is expected as the
    // signed -1.
    ASSERT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, k, "Minus", 0xFFFFFFFFu), ERROR_SUCCESS);
    HKEY key = createKey(HKEY_LOCAL_MACHINE, k);
    // Stored as 2 bytes without a terminator, so the helpers have to take the length from the
    // value and not search for a zero.
    ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, (const BYTE*)"77", 2), ERROR_SUCCESS);
    RegCloseKey(key);
    struct Case {
        const char* value;
        std::optional<DWORD> number;
        std::optional<std::string> text;
    };
    // Both readers are tried on each value. A dword reads as decimal text and decimal text as a
    // number. Text that is no number gives 0, which differs from the empty result for a missing
    // value, so a caller can tell the two apart.
    const Case cases[] = {
        {"Fifteen", 15u, "15"},       {"FortyTwo", 42u, "42"}, {"Letters", 0u, "abc"},
        {"Minus", 0xFFFFFFFFu, "-1"}, {"Bare", 77u, "77"},     {"Missing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, k, c.value), c.number);
        EXPECT_EQ(qel::regReadString(HKEY_LOCAL_MACHINE, k, c.value), c.text);
    }
    // A missing key gives the same empty result as a missing value.
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoKey", "x"), std::nullopt);
}

}  // namespace

namespace {

std::vector<std::string> subKeyNames(HKEY key) {
    std::vector<std::string> names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        // Set again on each pass, because the call overwrites the capacity with the length of the
        // name it returned.
        DWORD size = sizeof name;
        LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) break;
        EXPECT_EQ(r, ERROR_SUCCESS);
        // Any other error would come back for good, so the loop stops after recording it instead
        // of running on.
        if (r != ERROR_SUCCESS) break;
        // The length returned does not count the terminator.
        EXPECT_EQ(size, std::strlen(name));
        names.push_back(name);
    }
    return names;
}

TEST_F(RegistryTest, EnumerationIsInCaseInsensitiveNameOrderAndInfoCountsMatch) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum");
    for (const char* sub : {"beta", "Alpha", "gamma\\deep", "DELTA"})
        RegCloseKey(createKey(key, sub));
    // "gamma\deep" created two keys, but a listing shows direct children only. The order is by
    // name without regard to case, not by creation.
    EXPECT_EQ(subKeyNames(key), (std::vector<std::string>{"Alpha", "beta", "DELTA", "gamma"}));

    // The data lengths are 2, 8 and 11, so the value named eta is the longest and is the one used
    // for the short buffers below.
    const std::pair<const char*, std::string> values[] = {
        {"Zeta", std::string("z\0", 2)}, {"", std::string("default\0", 8)}, {"eta", "12345678901"}};
    for (const auto& [name, data] : values)
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_BINARY, (const BYTE*)data.data(),
                                 static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    const char* order[] = {"", "eta", "Zeta"};
    // Passing null for the data still gives the name and type, and the size is filled in without a
    // buffer.
    for (DWORD i = 0; i < 3; ++i) {
        char name[16];
        DWORD nameSize = sizeof name, type = 0, size = 0;
        ASSERT_EQ(RegEnumValueA(key, i, name, &nameSize, nullptr, &type, nullptr, &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, order[i]);
        EXPECT_EQ(type, REG_BINARY);
    }
    // Too small a name buffer: the type and the needed data size still come back, the data do
    // not. Too small a data buffer: the name still comes back.
    char name[4];
    // The name eta needs 4 characters with its terminator and is offered 3. The data buffer is too
    // short as well, with 4 bytes for 11, and the marker bytes show whether anything was copied.
    DWORD nameSize = 3, nameType = 0;
    BYTE data[4] = {9, 9, 9, 9};
    DWORD dataSize = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, &nameType, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 3u);
    EXPECT_EQ(nameType, DWORD(REG_BINARY));
    EXPECT_EQ(dataSize, 11u);
    EXPECT_EQ(data[0], 9) << "nothing copied";
    // Now the name fits and the data still do not, so the same result code goes with a usable
    // name.
    nameSize = sizeof name;
    dataSize = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_STREQ(name, "eta");
    EXPECT_EQ(dataSize, 11u);
    // The three values have indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_EQ(RegEnumValueA(key, 3, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    char small[5];
    nameSize = sizeof small;  // "gamma" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExA(key, 3, small, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);

    DWORD subKeys = 0, maxSubKey = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                               &valueCount, &maxValueName, &maxValue, nullptr, &written),
              ERROR_SUCCESS);
    // The children number 4 without the nested "deep". The longest child name is 5 characters, as
    // in Alpha, and the longest value name is the 4 of Zeta; neither counts a terminator. The 11
    // is the data size of eta.
    EXPECT_EQ(subKeys, 4u);
    EXPECT_EQ(maxSubKey, 5u);
    EXPECT_EQ(valueCount, 3u);
    EXPECT_EQ(maxValueName, 4u);
    EXPECT_EQ(maxValue, 11u);
    // A FILETIME counts steps of 100 nanoseconds from 1601, so its upper half passes zero after
    // about seven minutes of that year. A real write time therefore never has 0 there.
    EXPECT_NE(written.dwHighDateTime, 0u);
    RegCloseKey(key);
}

TEST_F(RegistryTest, SubkeysListInWindowsOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> created;
        std::vector<std::string> listed;
    };
    // Folding to upper case puts Z at 5A, before [ at 5B, ^ at 5E and _ at 5F; folding to lower
    // case would put these signs ahead of the letters. Digits compare as characters, so B10 comes
    // before b2. U+10000 is stored in UTF-16 as a surrogate pair starting with D800, which is
    // below E000, while a comparison of the UTF-8 bytes would put F0 after EE.
    const Case cases[] = {
        {"letters as upper case: punctuation between Z and a sorts after letters",
         {"_under", "zulu", "Alpha", "[x", "^hat", "beta"},
         {"Alpha", "beta", "zulu", "[x", "^hat", "_under"}},
        {"digits and a prefix before its extensions",
         {"b2", "B10", "b", "b-1"},
         {"b", "b-1", "B10", "b2"}},
        {"UTF-16 order: beyond U+FFFF before U+E000",
         {"\xEE\x80\x80", "\xF0\x90\x80\x80", "\xC3\xA9", "z"},
         {"z", "\xC3\xA9", "\xF0\x90\x80\x80", "\xEE\x80\x80"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Order");
        // The names are created out of order, so a listing in order of creation would fail.
        for (const auto& name : c.created) RegCloseKey(createKey(key, name.c_str()));
        EXPECT_EQ(subKeyNames(key), c.listed);
        // Empties the key for the next case, which uses the same path. With a null subkey the
        // handle's own key stays.
        ASSERT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

TEST_F(RegistryTest, DeleteRulesFollowWindows) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Parent\\Child");
    DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_SUCCESS);
    HKEY del = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del", 0, KEY_ALL_ACCESS, &del),
              ERROR_SUCCESS);
    // Holds a function pointer and its arguments, so each rule is one row of the table.
    struct Step {
        const char* what;
        LONG (*call)(HKEY, LPCSTR);
        HKEY key;
        const char* sub;
        LONG expected;
    };
    // The rows run in order and build on each other: Parent is refused while it has Child, Child
    // is then deleted under another spelling, and after that Parent can go. The handle named key
    // stays open on Child throughout and is used again below.
    const Step steps[] = {
        {"a key with subkeys stays", RegDeleteKeyA, del, "Parent", ERROR_ACCESS_DENIED},
        {"NULL names no key, not the handle's own", RegDeleteKeyA, key, nullptr,
         ERROR_INVALID_PARAMETER},
        {"a predefined key stays", RegDeleteKeyA, HKEY_LOCAL_MACHINE, "", ERROR_ACCESS_DENIED},
        {"a missing key", RegDeleteKeyA, del, "Nope", ERROR_FILE_NOT_FOUND},
        {"a leaf goes", RegDeleteKeyA, del, "parent\\CHILD", ERROR_SUCCESS},
        {"it is gone", RegDeleteKeyA, del, "Parent\\Child", ERROR_FILE_NOT_FOUND},
        {"then its parent goes", RegDeleteKeyA, del, "Parent", ERROR_SUCCESS},
    };
    for (const auto& s : steps) EXPECT_EQ(s.call(s.key, s.sub), s.expected) << s.what;
    // The handle of the deleted key now fails; a new key of the same name is another key.
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegFlushKey(key), ERROR_KEY_DELETED);
    // Recreates the same path. The old handle must still report its key as deleted, so it is tied
    // to the key it opened and not to the name. The closing check on the children of Del relies on
    // the Parent made here.
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Del\\Parent\\Child"));
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(key);

    // A tree goes whole; with no subkey only what lies below the handle's key goes.
    HKEY a = createKey(del, "Tree\\A\\B\\C");
    RegCloseKey(createKey(del, "Tree\\D"));
    // A handle to the root of the tree, with a value of its own, to tell emptying a key from
    // deleting it.
    HKEY tree = createKey(del, "Tree");
    ASSERT_EQ(RegSetValueExA(tree, "own", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_SUCCESS);
    // Without a subkey name the key itself survives, but its subkeys and its values go.
    ASSERT_EQ(RegDeleteTreeA(tree, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(subKeyNames(tree).empty());
    EXPECT_EQ(RegQueryValueExA(tree, "own", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    // This handle was opened on C, three levels down, and learns that its key was removed along
    // with the tree above it.
    EXPECT_EQ(RegQueryValueExA(a, "x", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // Writes below Tree again, so the next call meets a key with nested children.
    RegCloseKey(createKey(del, "Tree\\E\\F"));
    // Given by name, Tree itself goes too, so a second attempt finds nothing.
    ASSERT_EQ(RegDeleteTreeA(del, "Tree"), ERROR_SUCCESS);
    EXPECT_EQ(subKeyNames(del), std::vector<std::string>{"Parent"});
    EXPECT_EQ(RegDeleteTreeA(del, "Tree"), ERROR_FILE_NOT_FOUND);
    for (HKEY k : {a, tree, del}) RegCloseKey(k);
}

TEST_F(RegistryTest, OpenAndCreateResolvePathsAndDispositions) {
    DWORD disposition = 0;
    // One call creates all the missing levels of the path.
    HKEY deep = createKey(HKEY_CURRENT_USER, "A\\B\\C", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Leading, doubled and trailing backslashes are skipped, so this is the path A\B\C in another
    // case and opens the key made above.
    HKEY again = createKey(HKEY_CURRENT_USER, "\\a\\\\b\\c\\", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // The trees of the predefined keys are separate.
    HKEY out = nullptr;
    // A was created under HKEY_CURRENT_USER and must not appear here.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "A", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
    // An empty subkey opens the key itself; a predefined key is returned as it is.
    HKEY self = nullptr;
    ASSERT_EQ(RegOpenKeyExA(deep, "", 0, KEY_READ, &self), ERROR_SUCCESS);
    // A new handle is given even for the same key, so it has to be closed on its own.
    EXPECT_NE(self, deep);
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, nullptr, 0, KEY_READ, &out), ERROR_SUCCESS);
    EXPECT_EQ(out, HKEY_USERS);
    // The parent handle's rights do not limit creating below it.
    for (REGSAM access : {KEY_READ, KEY_NOTIFY, KEY_QUERY_VALUE, KEY_SET_VALUE}) {
        SCOPED_TRACE(access);
        HKEY limited = nullptr, created = nullptr;
        ASSERT_EQ(RegOpenKeyExA(deep, "", 0, access, &limited), ERROR_SUCCESS);
        // The access value is made part of the name so that each pass creates a key that does not
        // exist yet; otherwise the disposition could not be checked.
        const std::string name = "New" + std::to_string(access);
        EXPECT_EQ(RegCreateKeyExA(limited, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &created,
                                  &disposition),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
        for (HKEY k : {limited, created}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &parent), ERROR_SUCCESS);
    // Creating through a read-only handle also works when the key is already there, and then
    // simply opens it.
    ASSERT_EQ(RegCreateKeyExA(parent, "B", 0, nullptr, 0, KEY_READ, nullptr, &out, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    for (HKEY k : {deep, again, self, parent, out}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // Closing a predefined key is accepted as a success.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

}  // namespace

namespace {

// The data written for value i of writer w: its size and bytes depend on both, so a torn or
// mixed-up value shows.
std::string payload(int w, int i) {
    // For writer 0 and value 53 this is 16 + 3 = 19 times the letter a followed by 53, which makes
    // 21 bytes.
    std::string s(16 + (i % 50), static_cast<char>('a' + w));
    s += std::to_string(i);
    return s;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kWriters = 2, kValues = 2000;
    // Both the key and the parent's use of the database exist before the fork, so the children
    // start from a process that has already worked with it.
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Shared"));  // the parent is a user too
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            // The child counts its failures and passes them on through its exit status, because a
            // failed expectation recorded in the child would stay in the child's memory.
            int failures = 0;
            for (int i = 0; i < kValues; ++i) {
                // Every other value through a fresh handle, so creates race as well.
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i),
                            data = payload(w, i);
                HKEY key = nullptr;
                // Odd values go to the subkey Sub, which does not exist at the start, so the two
                // writers also compete to create it. The readers below use the same rule to find a
                // value.
                if (RegCreateKeyExA(
                        HKEY_LOCAL_MACHINE, i % 2 ? "SOFTWARE\\Shared\\Sub" : "SOFTWARE\\Shared", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS ||
                    RegSetValueExA(key, name.c_str(), 0, REG_BINARY, (const BYTE*)data.data(),
                                   static_cast<DWORD>(data.size())) != ERROR_SUCCESS)
                    ++failures;
                RegCloseKey(key);
            }
            // Leaves at once, without running the parent's exit handlers and without returning
            // into the test framework, which would carry on with the tests in the child.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    // Meanwhile the parent reads: whatever it finds is whole.
    int running = kWriters, torn = 0, reads = 0;
    while (running > 0) {
        for (int w = 0; w < kWriters; ++w) {
            // Steps through the indexes in strides of 7, so pass 300 looks at 2100 % 2000 = 100.
            // As 7 and 2000 have no common factor, 2000 passes touch each index once.
            int i = (reads * 7) % kValues;
            std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            auto got = qel::regReadString(
                HKEY_LOCAL_MACHINE, i % 2 ? "SOFTWARE\\Shared\\Sub" : "SOFTWARE\\Shared", name);
            // A value not written yet is no failure here. What counts is that one which is present
            // has exactly the expected bytes.
            if (got && *got != payload(w, i)) ++torn;
        }
        ++reads;
        int status = 0;
        for (auto& child : children) {
            // WNOHANG returns at once while the child still runs, so the reading goes on. A child
            // that has ended is set to 0 and skipped from then on, since waiting for 0 would mean
            // any child of the process group.
            if (child > 0 && waitpid(child, &status, WNOHANG) == child) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                child = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(torn, 0);
    // With both writers finished, all 2 * 2000 values must be there and complete.
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValues; ++i) {
            std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            ASSERT_EQ(
                qel::regReadString(HKEY_LOCAL_MACHINE,
                                   i % 2 ? "SOFTWARE\\Shared\\Sub" : "SOFTWARE\\Shared", name),
                payload(w, i))
                << name;
        }
}

TEST_F(RegistryTest, ThreadsOfOneProcessShareTheRegistry) {
    constexpr int kThreads = 4, kValues = 300;
    std::vector<std::thread> threads;
    // Atomic because all the threads add to it.
    std::atomic<int> failures{0};
    for (int w = 0; w < kThreads; ++w)
        threads.emplace_back([w, &failures] {
            // Each thread opens its own handle to the same key, and all of them try to create that
            // key at the same time.
            HKEY key = nullptr;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
                ++failures;
                return;
            }
            for (int i = 0; i < kValues; ++i) {
                std::string name = "t" + std::to_string(w) + "_" + std::to_string(i);
                std::string data = payload(w, i);
                // The write goes through the handle and the check goes by path, so a thread must
                // see its own value as soon as the write has returned.
                if (RegSetValueExA(key, name.c_str(), 0, REG_BINARY, (const BYTE*)data.data(),
                                   static_cast<DWORD>(data.size())) != ERROR_SUCCESS ||
                    qel::regReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", name) != data)
                    ++failures;
            }
            RegCloseKey(key);
        });
    // The joins come first, so the counter and the number of values are final when they are
    // checked.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    DWORD values = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The names differ by thread and index, so 4 * 300 = 1200 values must exist; a smaller count
    // means a lost write.
    EXPECT_EQ(values, static_cast<DWORD>(kThreads * kValues));
    EXPECT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AWriterKilledMidWayLosesNoValueItWasToldIsWritten) {
    RegCloseKey(createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Crash"));
    // Carries the index of each finished write from the child to the parent.
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(acks[0]);
        // Has no end of its own: the child writes until it is killed or something fails.
        for (int i = 0;; ++i) {
            std::string data = payload(0, i);
            if (qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Crash", "v" + std::to_string(i),
                                    data) != ERROR_SUCCESS)
                _exit(1);
            // Sent only after the write has reported success, so an index in the pipe is a promise
            // that the value is stored. An int is far below the size up to which pipe writes are
            // not split, so the parent reads whole numbers.
            if (write(acks[1], &i, sizeof i) != sizeof i) _exit(1);
        }
    }
    // The parent must give up its copy of the write end, or the reading after the kill would wait
    // for ever instead of meeting the end of the data.
    close(acks[1]);
    // Reading stops once index 300 has arrived, so the kill falls while the child is in full
    // activity.
    int last = -1, i = 0;
    while (last < 300 && read(acks[0], &i, sizeof i) == sizeof i) last = i;
    // SIGKILL cannot be caught, so the child gets no chance to finish a write or close the
    // database.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Tells death by the signal from the _exit(1) that a failed write would have caused.
    EXPECT_TRUE(WIFSIGNALED(status));
    while (read(acks[0], &i, sizeof i) == sizeof i) last = i;
    // By now the reports still waiting in the pipe have been read too, so last covers everything
    // the child was told is written.
    close(acks[0]);
    ASSERT_GE(last, 300);
    // A value beyond last may or may not be there, since its report never arrived, and is not
    // checked.
    for (int k = 0; k <= last; ++k)
        ASSERT_EQ(
            qel::regReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Crash", "v" + std::to_string(k)),
            payload(0, k))
            << k;
    // The store must also accept new writes, so the dead process may not leave a lock or a
    // half-finished change in the way.
    EXPECT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Crash", "after", 1), ERROR_SUCCESS);
}

// Reads in binary mode, so the comparison covers the file exactly.
std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(RegistryTest, AnUnusableDatabaseFailsClearlyAndIsLeftAsItIs) {
    const auto db = root() / "registry.db";
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path&);
        LONG expected;
    };
    // The second case is a sound SQLite file with a foreign table, so being readable by SQLite is
    // not enough to be accepted. A folder cannot be opened at all and gives the input/output error
    // instead of the corruption one.
    const Case cases[] = {
        {"junk bytes",
         [](const std::filesystem::path& p) {
             std::ofstream(p, std::ios::binary) << std::string(3000, '\x5A') << "not a database";
         },
         ERROR_REGISTRY_CORRUPT},
        {"another program's database",
         [](const std::filesystem::path& p) {
             sqlite3* other = nullptr;
             sqlite3_open(p.c_str(), &other);
             sqlite3_exec(other, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
             sqlite3_close(other);
         },
         ERROR_REGISTRY_CORRUPT},
        {"a folder in its place",
         [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
         ERROR_REGISTRY_IO_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all also takes away a folder.
        std::filesystem::remove_all(db);
        c.make(db);
        // Stays empty for the folder, which has no bytes to compare, and the check at the end is
        // then skipped.
        const std::string before = std::filesystem::is_regular_file(db) ? fileBytes(db) : "";
        HKEY key = nullptr;
        // Reading and writing must fail with the same code, and neither may repair or replace what
        // is there.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), c.expected);
        EXPECT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE", "x", 1), c.expected);
        // The error text has to name the path, so that an operator knows which file to look at.
        EXPECT_NE(qel::registryLastErrorText().find(db.string()), std::string::npos)
            << qel::registryLastErrorText();
        if (!before.empty()) {
            EXPECT_EQ(fileBytes(db), before);
        }
    }
}

// An operator of the station's group can write registry.db and plant a trigger in it; a process
// that only reads (as root, for one) opens it read-only, so no write of its own fires the trigger.
TEST_F(RegistryTest, AReaderOpensReadOnlyAndAPlantedTriggerNeverRuns) {
    // This ordinary write creates the database with its tables, which the triggers below need.
    ASSERT_EQ(qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Station", "Name", "kept"),
              ERROR_SUCCESS);
    {
        // Opens the file directly through SQLite, past the registry functions, as a separate
        // program would.
        sqlite3* operatorDb = nullptr;
        ASSERT_EQ(sqlite3_open((root() / "registry.db").c_str(), &operatorDb), SQLITE_OK);
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            // One trigger for each kind of change to the keys table, and another below for inserts
            // into vals. If any of them fires, it overwrites the data of every value, so the
            // single value "kept" is enough to reveal it.
            const std::string sql = std::string("CREATE TRIGGER planted_") + event + " AFTER " +
                                    event + " ON keys BEGIN UPDATE vals SET data = 'planted'; END;";
            ASSERT_EQ(sqlite3_exec(operatorDb, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        }
        ASSERT_EQ(sqlite3_exec(operatorDb,
                               "CREATE TRIGGER planted_vals AFTER INSERT ON vals BEGIN "
                               "UPDATE vals SET data = 'planted'; END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the reading starts, so the triggers come from the file and not from an
        // open connection.
        sqlite3_close(operatorDb);
    }
    qel::setRegistryReadOnly(true);
    EXPECT_TRUE(qel::registryReadOnly());
    EXPECT_EQ(qel::regReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Station", "Name"), "kept");
    struct Case {
        const char* name;
        // Functions without captures, so they fit a plain function pointer; each returns the
        // result of one kind of write.
        LONG (*write)();
    } writes[] = {
        {"set a value",
         [] { return qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Station", "X", "y"); }},
        {"create a key",
         [] {
             HKEY key = nullptr;
             const LONG r = RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", &key);
             if (key) RegCloseKey(key);
             return r;
         }},
        {"delete a key", [] { return RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Station"); }},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.name);
        // Each write is refused with the code for missing rights, not with a database error.
        EXPECT_EQ(c.write(), ERROR_ACCESS_DENIED);
    }
    // The switch is not part of the fixture, so it is turned back here for whatever runs next in
    // this process.
    qel::setRegistryReadOnly(false);
    // Read again in normal mode: had one of the refused writes set off a trigger, the text would
    // now be "planted".
    EXPECT_EQ(qel::regReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Station", "Name"), "kept");
    EXPECT_FALSE(qel::regReadString(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", "").has_value());
}

TEST_F(RegistryTest, AReaderCreatesNoMissingRegistry) {
    // Makes sure there is no database; it is no error if there was none.
    std::filesystem::remove(root() / "registry.db");
    qel::setRegistryReadOnly(true);
    HKEY key = nullptr;
    // Checks just that the open fails, whatever the code.
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Where a normal open would create the file, a reader must leave the folder without one.
    EXPECT_FALSE(std::filesystem::exists(root() / "registry.db"));
    qel::setRegistryReadOnly(false);
}

TEST_F(RegistryTest, ADatabaseDeletedOrReplacedUnderTheProcessFailsItsNextCalls) {
    struct Case {
        const char* what;
        void (*change)(const std::filesystem::path& db);
    };
    const Case cases[] = {
        {"deleted", [](const std::filesystem::path& db) { std::filesystem::remove(db); }},
        {"replaced by a copy",
         [](const std::filesystem::path& db) {
             // The copy has the same content and takes the old name by a rename. Only the identity
             // of the file changes, so comparing contents would not reveal the swap.
             const auto copy = db.parent_path() / "copy.db";
             std::filesystem::copy_file(db, copy);
             std::filesystem::rename(copy, db);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qel::test::TempStationRoot station;  // a connection of its own, left unusable after
        const auto db = station.path() / "registry.db";
        ASSERT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", "before", 1),
                  ERROR_SUCCESS);
        // Opened before the change, to show that existing handles are affected as well as calls
        // that go by path.
        HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone");
        // Succeeds while the file is still in place, so the failures below are due to the change
        // alone.
        ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
        c.change(db);
        // Empty when the file was deleted; otherwise the bytes of the copy.
        const std::string left = std::filesystem::exists(db) ? fileBytes(db) : "";
        EXPECT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Gone", "after", 2),
                  ERROR_REGISTRY_IO_FAILED);
        // The text must give the reason as well as the path.
        EXPECT_NE(qel::registryLastErrorText().find("deleted or replaced"), std::string::npos)
            << qel::registryLastErrorText();
        EXPECT_NE(qel::registryLastErrorText().find(db.string()), std::string::npos);
        DWORD two = 2;
        // Writing and reading through the old handle both fail. An answer from the file that is no
        // longer in the folder would hide the loss.
        EXPECT_EQ(RegSetValueExA(key, "after", 0, REG_DWORD, (BYTE*)&two, 4),
                  ERROR_REGISTRY_IO_FAILED);
        EXPECT_EQ(RegQueryValueExA(key, "before", nullptr, nullptr, nullptr, nullptr),
                  ERROR_REGISTRY_IO_FAILED);
        // The replacement keeps its bytes, and after a deletion no new database with content has
        // appeared.
        EXPECT_EQ(std::filesystem::exists(db) ? fileBytes(db) : "", left) << "nothing written";
        RegCloseKey(key);
    }
}

TEST_F(RegistryTest, EachStationRootHasItsOwnRegistry) {
    ASSERT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Root", "v", 1), ERROR_SUCCESS);
    HKEY first = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Root", 0, KEY_READ, &first),
              ERROR_SUCCESS);
    // Lies inside the first root but does not exist yet.
    const auto other = root() / "other";
    setenv("QEL_STATION_ROOT", other.c_str(), 1);
    // The changed variable takes effect on the next call, with no restart of the process, and the
    // value written under the first root is not visible here.
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\Root", "v"), std::nullopt);
    // In normal mode even a read creates the missing folder and database, unlike the read-only
    // case tested above.
    EXPECT_TRUE(std::filesystem::exists(other / "registry.db"));
    // A handle stays with the database where it was opened.
    DWORD v = 0, size = 4;
    EXPECT_EQ(RegQueryValueExA(first, "v", nullptr, nullptr, (BYTE*)&v, &size), ERROR_SUCCESS);
    // The 1 comes from the first root's database, although the variable now names the other one.
    EXPECT_EQ(v, 1u);
    RegCloseKey(first);
}

}  // namespace
