#include "qel/registry/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "registry_fixture.h"

namespace {

// Creates a key and returns its handle (fails the test when it cannot).
HKEY createKey(HKEY root, const char* path, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, disposition),
              ERROR_SUCCESS)
        << path;
    return key;
}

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
        DWORD type = 99, size = 0;
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.data.size());
        std::vector<BYTE> out(c.data.size() + 4, 0xEE);
        size = static_cast<DWORD>(out.size());
        ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, out.data(), &size), ERROR_SUCCESS);
        ASSERT_EQ(size, c.data.size());
        out.resize(size);
        EXPECT_EQ(out, c.data);
        if (!c.data.empty()) {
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
    HKEY again = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\KESTREL\\mixed", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    DWORD one = 1, two = 2;
    ASSERT_EQ(RegSetValueExA(key, "PopupOnError", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(again, "POPUPONERROR", 0, REG_DWORD, (BYTE*)&two, 4), ERROR_SUCCESS);
    DWORD v = 0, size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "popuponerror", nullptr, nullptr, (BYTE*)&v, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    char name[64];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "PopupOnError");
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
    EXPECT_EQ(RegQueryValueExA(key, "\xC3\x84", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    for (HKEY k : {key, again, parent}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(RegistryTest, MissingKeysValuesAndBadArgumentsGiveTheWindowsResults) {
    HKEY key = createKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test");
    HKEY out = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nope\\Deeper", 0, KEY_READ, &out),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "Missing"), ERROR_FILE_NOT_FOUND);
    BYTE buf[4];
    EXPECT_EQ(RegQueryValueExA(key, "x", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(
        RegQueryValueExA(reinterpret_cast<HKEY>(0x4444), "x", nullptr, nullptr, nullptr, nullptr),
        ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(nullptr, "SOFTWARE", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    std::string longKey(256, 'k'), okKey(255, 'k');
    EXPECT_EQ(RegCreateKeyExA(key, longKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out,
                              nullptr),
              ERROR_INVALID_PARAMETER);
    HKEY ok = createKey(key, okKey.c_str());
    std::string longValue(16384, 'v'), okValue(16383, 'v');
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExA(key, longValue.c_str(), 0, REG_DWORD, (BYTE*)&one, 4),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, okValue.c_str(), 0, REG_DWORD, (BYTE*)&one, 4), ERROR_SUCCESS);
    // Read-only handles cannot write; write-only handles cannot read.
    HKEY ro = nullptr, wo = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &ro), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_WRITE, &wo),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(ro, "y", 0, REG_DWORD, (BYTE*)&one, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegQueryValueExA(wo, okValue.c_str(), nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    for (HKEY k : {key, ok, ro, wo}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DefaultValueHasTheEmptyOrNullName) {
    HKEY key = createKey(HKEY_CLASSES_ROOT, "Kit.Image\\CLSID");
    const char text[] = "{1234}";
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
    ASSERT_EQ(qel::regWriteDword(HKEY_LOCAL_MACHINE, k, "Minus", 0xFFFFFFFFu), ERROR_SUCCESS);
    HKEY key = createKey(HKEY_LOCAL_MACHINE, k);
    ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, (const BYTE*)"77", 2), ERROR_SUCCESS);
    RegCloseKey(key);
    struct Case {
        const char* value;
        std::optional<DWORD> number;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"Fifteen", 15u, "15"},       {"FortyTwo", 42u, "42"}, {"Letters", 0u, "abc"},
        {"Minus", 0xFFFFFFFFu, "-1"}, {"Bare", 77u, "77"},     {"Missing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, k, c.value), c.number);
        EXPECT_EQ(qel::regReadString(HKEY_LOCAL_MACHINE, k, c.value), c.text);
    }
    EXPECT_EQ(qel::regReadDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\NoKey", "x"), std::nullopt);
}

}  // namespace
