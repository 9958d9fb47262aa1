// The registry backup store: values by the caller's kind, keys with their direct subkeys.
#include <gtest/gtest.h>

#include "qel/registry/registry.h"
#include "qel/testsupport/temp_station_root.h"
#include "rollout/Rollout.h"
#include "rollout/RolloutCore.h"

namespace {

using rollout::CRegistryBackup;

// text gives "<missing>" for an absent value, which tells it from an empty one; type gives 0 when
// the key or the value is absent.
class BackupTest : public qel::test::StationRootTest {
  protected:
    static std::string text(const std::string& key, const std::string& name) {
        return qel::regReadString(HKEY_LOCAL_MACHINE, key, name).value_or("<missing>");
    }
    static DWORD type(const std::string& key, const std::string& name) {
        HKEY k = nullptr;
        DWORD t = 0;
        if (RegOpenKeyA(HKEY_LOCAL_MACHINE, key.c_str(), &k) != ERROR_SUCCESS) return 0;
        if (RegQueryValueExA(k, name.c_str(), nullptr, &t, nullptr, nullptr) != ERROR_SUCCESS)
            t = 0;
        RegCloseKey(k);
        return t;
    }
};

// Each row copies one value from S\A to T\New, with the kind deciding how it is read and written.
TEST_F(BackupTest, ValuesAreReadAsTheCallerSaysAndWrittenWhereTheCallerSays) {
    qel::regWriteDword(HKEY_LOCAL_MACHINE, "S\\A", "Five", 5);
    qel::regWriteString(HKEY_LOCAL_MACHINE, "S\\A", "Twelve", "12abc");
    // 300 characters exceed the 260-byte buffer of the single-value reads, so this value counts as
    // not found.
    qel::regWriteString(HKEY_LOCAL_MACHINE, "S\\A", "Long", std::string(300, 'x'));
    struct Case {
        const char* name;
        const char* source;
        int32_t kind;
        const char* target;
        DWORD writtenType;
        const char* written;
    };
    // Kind 1 takes the value as text and kind 4 as a number, whatever it is stored as: the DWORD 5
    // arrives as "5", and "12abc" arrives as the DWORD 12. The last two rows expect no target
    // value at all.
    const Case cases[] = {
        {"DWORD read as text", "Five", 1, "FiveText", REG_SZ, "5"},
        {"text read as a number", "Twelve", 4, "TwelveNumber", REG_DWORD, "12"},
        {"missing value", "None", 1, "NoneCopy", 0, "<missing>"},
        {"too long for the read buffer", "Long", 1, "LongCopy", 0, "<missing>"},
    };
    CRegistryBackup store;
    for (const Case& c : cases) store.AddValue("S\\A", c.source, "T\\New", c.target, c.kind);
    store.WriteValues();  // before any Get: nothing is found, nothing written
    for (const Case& c : cases) EXPECT_EQ(type("T\\New", c.target), 0u) << c.name;
    store.GetValues();
    store.WriteValues();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(type("T\\New", c.target), c.writtenType);
        EXPECT_EQ(text("T\\New", c.target), c.written);
    }
}

TEST_F(BackupTest, KeysKeepTheirDirectSubkeysValuesWithTypeAndBytes) {
    // Far above the 260 bytes of the single-value reads; key backups size their buffers by the
    // longest value, so it must survive whole.
    const std::string big(5000, 'b');
    qel::regWriteString(HKEY_LOCAL_MACHINE, "Station\\Root", "Own", "mine");
    qel::regWriteDword(HKEY_LOCAL_MACHINE, "Station\\Root\\One", "N", 1);
    qel::regWriteString(HKEY_LOCAL_MACHINE, "Station\\Root\\Two", "Big", big);
    qel::regWriteString(HKEY_LOCAL_MACHINE, "Station\\Root\\Two\\Deep", "Skip", "deep");
    HKEY k = nullptr;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, "Station\\Root\\One", &k);
    const BYTE raw[] = {0, 1, 2, 250};
    RegSetValueExA(k, "Raw", 0, REG_BINARY, raw, sizeof raw);
    RegCloseKey(k);

    // The second pass lists the key with a trailing backslash, which must not show in the subkey
    // paths.
    for (const char* listed : {"Station\\Root", "Station\\Root\\"}) {
        SCOPED_TRACE(listed);
        CRegistryBackup store;
        store.AddKey(listed, "unused", 7);
        store.GetKeys();
        // One, Two and, last, the key itself.
        ASSERT_EQ(store.keys()[0]->subkeys.size(), 3u);
        EXPECT_EQ(store.keys()[0]->subkeys[0]->keyPath, "Station\\Root\\One");
        // With the tree gone, whatever is found below was put there by WriteKeys.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Station");
        store.WriteKeys();
        EXPECT_EQ(text("Station\\Root", "Own"), "mine");
        EXPECT_EQ(type("Station\\Root\\One", "N"), static_cast<DWORD>(REG_DWORD));
        EXPECT_EQ(type("Station\\Root\\One", "Raw"), static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(text("Station\\Root\\Two", "Big"), big);
        EXPECT_EQ(text("Station\\Root\\Two\\Deep", "Skip"), "<missing>");  // not a direct subkey
        // The deletion took this value too; without it the second pass could not show that deeper
        // keys are left out.
        qel::regWriteString(HKEY_LOCAL_MACHINE, "Station\\Root\\Two\\Deep", "Skip", "deep");
    }

    // A second Get appends anew: the items double, and writing them twice changes nothing.
    CRegistryBackup store;
    store.AddKey("Station\\Root", "", 0);
    store.GetKeys();
    store.GetKeys();
    EXPECT_EQ(store.keys()[0]->subkeys.size(), 6u);
    // Index 3 is the first record of the second call, One again, with N and Raw.
    EXPECT_EQ(store.keys()[0]->subkeys[3]->values.size(), 2u);
    store.WriteKeys();
    EXPECT_EQ(text("Station\\Root\\One", "N"), "1");
}

// The calls run in the order add, get, write. Null names must be accepted as well, and the DWORD
// 3, taken as kind 1, ends up as "3" under E2.
TEST_F(BackupTest, EveryExportReturnsZero) {
    qel::regWriteDword(HKEY_LOCAL_MACHINE, "E", "V", 3);
    EXPECT_EQ(ComDLL_AddBackUpRegKey("E", "V", "E2", "V", 1), 0);
    EXPECT_EQ(ComDLL_AddBackUpRegKey(nullptr, nullptr, nullptr, nullptr, 4), 0);
    EXPECT_EQ(ComDLL_AddBackUpEnumRegKey("E", nullptr, 0), 0);
    EXPECT_EQ(ComDLL_GetBackupRegKey(), 0);
    EXPECT_EQ(ComDLL_GetBackupEnumRegKey(), 0);
    EXPECT_EQ(ComDLL_WriteBackupRegKey(), 0);
    EXPECT_EQ(ComDLL_WriteBackupEnumRegKey(), 0);
    EXPECT_EQ(text("E2", "V"), "3");
}

}  // namespace
