/*
 * Checks that registry keys survive the trip to registry file text and back, first through
 * qel::regExport and qel::regImport and then through the qel-reg command run in process. The tests
 * seed keys with setValues, export or import text, and read the result back with valuesOf as raw
 * name, type and byte triples, so a lost terminator or a changed type shows up. Bad and truncated
 * files must leave the store as it was. The tests share state through the store itself, so steps
 * within a test depend on the order in which they run.
 */
#include "qel/registry/regfile.h"

#include <gtest/gtest.h>

#include <sstream>

#include "qel/testsupport/temp_station_root.h"
#include "regtool.h"

namespace {

class RegFileTest : public qel::test::StationRootTest {};

// The data are the stored bytes, with terminators if there are any, so a string with and without
// its final zero compare as different values.
struct Value {
    std::string name;
    DWORD type;
    std::string data;
};

// Every value of the key at path, in enumeration order.
std::vector<Value> valuesOf(const std::string& path) {
    // The key stays null when the open fails. EXPECT does not leave the function, so the loop
    // condition tests the key and an empty list comes back.
    HKEY key = nullptr;
    EXPECT_EQ(qel::regOpenPath(path, KEY_READ, false, &key), ERROR_SUCCESS) << path;
    std::vector<Value> out;
    for (DWORD i = 0; key; ++i) {
        char name[256];
        BYTE data[4096];
        // The sizes are both input and output of RegEnumValueA: it replaces the capacity with the
        // length found. They are set again for each value, or a short name would shrink the room
        // for the next one.
        DWORD nameSize = sizeof name, type = 0, size = sizeof data;
        // Any result but success ends the list, not just the end of the values. Test values
        // therefore have to fit these buffers: a name below 256 bytes and data of at most 4096.
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        // The data are copied by the returned size, which keeps zeros in the middle, as in a
        // REG_MULTI_SZ.
        out.push_back({name, type, std::string(reinterpret_cast<char*>(data), size)});
    }
    RegCloseKey(key);
    return out;
}

// Creates the key if it is missing, then writes the values. A failed ASSERT returns from this
// helper alone, so the calling test carries on after recording the failure.
void setValues(const std::string& path, const std::vector<Value>& values) {
    HKEY key = nullptr;
    ASSERT_EQ(qel::regOpenPath(path, KEY_ALL_ACCESS, true, &key), ERROR_SUCCESS);
    for (const auto& v : values)
        ASSERT_EQ(RegSetValueExA(key, v.name.c_str(), 0, v.type, (const BYTE*)v.data.data(),
                                 static_cast<DWORD>(v.data.size())),
                  ERROR_SUCCESS)
            << v.name;
    RegCloseKey(key);
}

// EXPECT_EQ on vectors of Value needs this operator and uses the one below to print a mismatch.
bool operator==(const Value& a, const Value& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}
// Prints the data's length in place of the bytes, which may hold zeros or other unprintable
// characters.
std::ostream& operator<<(std::ostream& os, const Value& v) {
    return os << v.name << " type " << v.type << " (" << v.data.size() << " bytes)";
}

using S = std::string;

TEST_F(RegFileTest, ExportThenImportRestoresEveryValueExactly) {
    // S(text, count) is used where the data hold zeros, since a string built from the bare literal
    // would stop at the first one. "default" is 7 letters, so a count of 8 takes in the
    // terminator. "NoTerminator" and "ShortDword" have data that the plain quoted and dword forms
    // cannot express.
    const std::vector<Value> top = {
        {"", REG_SZ, S("default\0", 8)},
        {"Quote \"and\" back\\slash", REG_SZ, S("C:\\Pressdeck\\ \"x\"\0", 18)},
        {"Japanese \xE6\x97\xA5\xE6\x9C\xAC", REG_SZ, S("\xE5\x86\x99\xE7\x9C\x9F \xC3\xA9\0", 11)},
        {"NoTerminator", REG_SZ, "abc"},
        {"TwoLines", REG_SZ, S("a\r\nb\0", 5)},
        {"Number", REG_DWORD, S("\x0a\0\0\0", 4)},
        {"ShortDword", REG_DWORD, "\x01\x02"},
        {"Big", REG_QWORD, "\x08\x07\x06\x05\x04\x03\x02\x01"},
        {"Bytes", REG_BINARY, S("\0\x01\xff\x7f\0", 5) + S(100, '\x42')},
        {"Empty", REG_BINARY, ""},
        {"Expand", REG_EXPAND_SZ, S("%ROOT%\\\xE2\x82\xAC\0", 11)},
        {"List", REG_MULTI_SZ, S("one\0tw\xC3\xB6\0\xF0\x9F\x98\x80\0\0", 15)},
        {"Nothing", REG_NONE, ""},
    };
    setValues("HKLM\\SOFTWARE\\Seed", top);
    setValues("HKLM\\SOFTWARE\\Seed\\Sub Key\\Deeper", {{"x", REG_SZ, S("y\0", 2)}});
    // An empty list still creates the key, which gives the export a key without values to carry.
    setValues("HKLM\\SOFTWARE\\Seed\\Empty Key", {});

    std::string text;
    ASSERT_EQ(qel::regExport("HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed", &text), ERROR_SUCCESS);
    // rfind with position 0 can match only at the start, so a result of 0 means the text begins
    // with this header. The default value is written as @ and comes first because its empty name
    // sorts before the others.
    EXPECT_EQ(
        text.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed]\n"
                   "@=\"default\"\n",
                   0),
        0u)
        << text;
    // Quotes and backslashes are escaped in names and data alike. The number bytes 0a 00 00 00 are
    // little-endian and print as 0000000a. "abc" has no terminator, which a quoted string would
    // imply, so it goes out as type 1 in hex, with each letter as two UTF-16 bytes: 61,00 for a.
    for (const char* line :
         {"\"Quote \\\"and\\\" back\\\\slash\"=\"C:\\\\Pressdeck\\\\ \\\"x\\\"\"\n",
          "\"Number\"=dword:0000000a\n", "\"NoTerminator\"=hex(1):61,00,62,00,63,00\n",
          "\"Big\"=hex(b):08,07,06,05,04,03,02,01\n", "\"Empty\"=hex:\n",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed\\Empty Key]\n",
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed\\Sub Key\\Deeper]\n\"x\"=\"y\"\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;

    // With the tree gone, what is found below can have come from the import alone.
    ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Seed"), ERROR_SUCCESS);
    std::string error;
    ASSERT_EQ(qel::regImport(text, &error), ERROR_SUCCESS) << error;
    auto expected = top;
    // Enumeration follows names without regard to case, so the expected values are put in that
    // order before comparing. The empty name of the default value sorts first.
    std::sort(expected.begin(), expected.end(), [](const Value& a, const Value& b) {
        return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    EXPECT_EQ(valuesOf("HKLM\\SOFTWARE\\Seed"), expected);
    EXPECT_EQ(valuesOf("HKLM\\SOFTWARE\\Seed\\Sub Key\\Deeper"),
              (std::vector<Value>{{"x", REG_SZ, S("y\0", 2)}}));
    HKEY empty = nullptr;
    EXPECT_EQ(qel::regOpenPath("HKLM\\SOFTWARE\\Seed\\Empty Key", KEY_READ, false, &empty),
              ERROR_SUCCESS);
    RegCloseKey(empty);
    std::string again;
    ASSERT_EQ(qel::regExport("HKEY_LOCAL_MACHINE\\SOFTWARE\\Seed", &again), ERROR_SUCCESS);
    // A second export must give the same text byte for byte, which also covers the subkeys and any
    // form not looked for above.
    EXPECT_EQ(again, text);
}

// Files as other tools write them.
TEST_F(RegFileTest, ImportReadsTheFormsOfFilesFromElsewhere) {
    // Puts the little-endian byte-order mark first and a zero byte after each character, so T
    // becomes 54 00. This is correct UTF-16 for ASCII input only.
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    struct Case {
        const char* what;
        std::string file;
        std::vector<Value> expected;  // of HKLM\SOFTWARE\In
    };
    // In the first case the hex bytes 25,00,41,00,25,00,00,00 are UTF-16 for %A% and a terminator,
    // and arrive as 4 bytes of UTF-8. Under the REGEDIT4 header the same kind of list is already
    // in single bytes, so 61,00,62,00,00 is stored unchanged. In the last case a later line undoes
    // an earlier one, and deleting a value that was never there is no error.
    const Case cases[] = {
        {"windows line ends, comments, continued hex, text in utf-16",
         "Windows Registry Editor Version 5.00\r\n\r\n; a "
         "comment\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\In]\r\n"
         "\"E\"=hex(2):25,00,41,00,\\\r\n  25,00,00,00\r\n\"N\"=dword:FFFFFFFF\r\n",
         {{"E", REG_EXPAND_SZ, S("%A%\0", 4)}, {"N", REG_DWORD, "\xff\xff\xff\xff"}}},
        {"a utf-16 file with its byte-order mark",
         utf16("Windows Registry Editor Version "
               "5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\In]\r\n\"T\"=\"v\"\r\n"),
         {{"T", REG_SZ, S("v\0", 2)}}},
        {"the older format keeps hex(7) bytes",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\In]\n\"L\"=hex(7):61,00,62,00,00\n",
         {{"L", REG_MULTI_SZ, S("a\0b\0\0", 5)}}},
        {"deleting a value and a tree, and an existing key kept",
         "Windows Registry Editor Version "
         "5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\In\\Old]\n\"x\"=dword:1\n"
         "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\In\\Old]\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\In]\n\"Keep\"="
         "\"1\"\n"
         "\"Gone\"=\"2\"\n\"Gone\"=-\n\"NeverThere\"=-\n",
         {{"Keep", REG_SZ, S("1\0", 2)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. The result is ignored because the key does not exist
        // on the first pass.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\In");
        std::string error;
        ASSERT_EQ(qel::regImport(c.file, &error), ERROR_SUCCESS) << error;
        EXPECT_EQ(valuesOf("HKLM\\SOFTWARE\\In"), c.expected);
    }
    // The last case created Old and then removed it. valuesOf lists no subkeys, so its absence is
    // checked here, while that case's result is still in the store.
    HKEY old = nullptr;
    EXPECT_EQ(qel::regOpenPath("HKLM\\SOFTWARE\\In\\Old", KEY_READ, false, &old),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegFileTest, ABadFileChangesNothingAndNamesTheLine) {
    struct Case {
        const char* what;
        std::string body;  // after the header line
        const char* line;
    };
    const Case cases[] = {
        {"value before any key", "\"x\"=dword:1\n", "line 2"},
        {"unknown root", "[HKEY_NOWHERE\\X]\n", "line 2"},
        {"unclosed quote", "[HKLM\\SOFTWARE\\Bad]\n\"x\"=\"abc\n", "line 3"},
        {"bad dword", "[HKLM\\SOFTWARE\\Bad]\n\n\"x\"=dword:123456789\n", "line 4"},
        {"bad hex", "[HKLM\\SOFTWARE\\Bad]\n\"x\"=hex:0g\n", "line 3"},
        {"type number too long", "[HKLM\\SOFTWARE\\Bad]\n\"x\"=hex(123456789):00\n", "line 3"},
        {"no equals", "[HKLM\\SOFTWARE\\Bad]\n\"x\" dword:1\n", "line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // A good key is added after the bad line. Neither it nor the Bad key named before the
        // error may exist afterwards: the import applies the whole file or nothing.
        EXPECT_EQ(qel::regImport(
                      "Windows Registry Editor Version 5.00\n" + c.body + "[HKLM\\SOFTWARE\\Ok]\n",
                      &error),
                  ERROR_INVALID_DATA);
        EXPECT_EQ(error.rfind(c.line, 0), 0u) << error;
        HKEY key = nullptr;
        EXPECT_EQ(qel::regOpenPath("HKLM\\SOFTWARE\\Ok", KEY_READ, false, &key),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(qel::regOpenPath("HKLM\\SOFTWARE\\Bad", KEY_READ, false, &key),
                  ERROR_FILE_NOT_FOUND);
    }
    std::string error;
    // Without the header line even a well-formed key is refused.
    EXPECT_EQ(qel::regImport("[HKLM\\SOFTWARE\\Ok]\n", &error), ERROR_INVALID_DATA);
}

TEST_F(RegFileTest, AFileCutOffInsideAContinuedValueChangesNothing) {
    const std::string start =
        "Windows Registry Editor Version 5.00\n[HKLM\\SOFTWARE\\Ok]\n\"a\"=dword:1\n"
        "\"x\"=hex:01,02,\\\n  03,\\";
    const char* ends[] = {"", "\n", "\r\n\r\n  \n"};
    for (const char* end : ends) {
        SCOPED_TRACE(testing::PrintToString(end));
        std::string error;
        EXPECT_EQ(qel::regImport(start + end, &error), ERROR_INVALID_DATA);
        EXPECT_EQ(error.rfind("line 5: the file ends inside a value", 0), 0u) << error;
        HKEY key = nullptr;
        EXPECT_EQ(qel::regOpenPath("HKLM\\SOFTWARE\\Ok", KEY_READ, false, &key),
                  ERROR_FILE_NOT_FOUND);
    }
    // The same value completed on its next line, and a comment ending in "\\", are whole.
    std::string error;
    EXPECT_EQ(qel::regImport(start + "\n  04\n; a note \\\n", &error), ERROR_SUCCESS) << error;
    EXPECT_EQ(
        valuesOf("HKLM\\SOFTWARE\\Ok"),
        (std::vector<Value>{{"a", REG_DWORD, S("\1\0\0\0", 4)}, {"x", REG_BINARY, "\1\2\3\4"}}));
}

struct ToolRun {
    int status;
    std::string out, err;
};

// Runs the command inside the test process with string streams for its input and output, so the
// test reads the exit status and both texts directly.
ToolRun tool(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = qel::runRegTool(args, in, out, err);
    return {status, out.str(), err.str()};
}

TEST_F(RegFileTest, ToolSetsGetsListsDeletesExportsAndImports) {
    const std::string key = "HKLM\\SOFTWARE\\Tool";
    struct Case {
        std::vector<std::string> set;  // type and data
        const char* name;
        const char* printed;
    };
    // Each value is printed as plain data, not in the file's form: 0x1f comes back as the decimal
    // 31, separate binary arguments join into one list, and each string of a multi_sz gets its own
    // line. 5000000000 does not fit in 32 bits, so it shows that a qword keeps its upper half. The
    // name @ stands for the default value.
    const Case cases[] = {
        {{"sz", "D:\\Print"}, "Folder", "D:\\Print\n"},
        {{"expand_sz", "%ROOT%"}, "Path", "%ROOT%\n"},
        {{"dword", "0x1f"}, "Thirty One", "31\n"},
        {{"qword", "5000000000"}, "Big", "5000000000\n"},
        {{"binary", "01,ff", "00"}, "Bytes", "01,ff,00\n"},
        {{"multi_sz", "a", "b c"}, "List", "a\nb c\n"},
        {{"sz", "default"}, "@", "default\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The set names the root with --root and the get leaves it out, so both ways of finding
        // the root must lead to the same store.
        std::vector<std::string> args = {"--root", root().string(), "set", key, c.name};
        args.insert(args.end(), c.set.begin(), c.set.end());
        ASSERT_EQ(tool(args).status, 0);
        auto got = tool({"get", key, c.name});
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.out, c.printed);
    }
    // 4294967296 is one more than the largest dword. Wrong arguments give status 2, while a
    // request that is well formed but fails gives 1.
    EXPECT_EQ(tool({"set", key, "x", "dword", "4294967296"}).status, 2);
    EXPECT_EQ(tool({"set", key, "x", "colour", "red"}).status, 2);
    ASSERT_EQ(tool({"set", key + "\\Child", "y", "dword", "1"}).status, 0);

    auto listed = tool({"list", key});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("\"Thirty One\"=dword:0000001f\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("@=\"default\"\n"), std::string::npos);
    // "[Child]" and its line end are 8 characters, so this checks that the subkeys are listed
    // after the values.
    EXPECT_EQ(listed.out.substr(listed.out.size() - 8), "[Child]\n");

    // Taken before the deletions below, so the later import has to bring back Folder as well.
    auto exported = tool({"export", key});
    ASSERT_EQ(exported.status, 0);
    EXPECT_EQ(tool({"delete", key, "Folder"}).status, 0);
    auto missing = tool({"get", key, "Folder"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("not found"), std::string::npos);
    EXPECT_EQ(tool({"delete", "HKLM"}).status, 1);
    // Child still exists here, so deleting a key with the tool takes its subkeys along.
    EXPECT_EQ(tool({"delete", "HKLM\\SOFTWARE\\Tool"}).status, 0);
    EXPECT_EQ(tool({"list", key}).status, 1);
    // The file name - makes the tool read the import from its input stream.
    EXPECT_EQ(tool({"import", "-"}, exported.out).status, 0);
    EXPECT_EQ(tool({"export", key}).out, exported.out);
    EXPECT_EQ(tool({"get", key + "\\child", "Y"}).out, "1\n");
    EXPECT_EQ(tool({"frobnicate"}).status, 2);
    // Help that was asked for is a success and goes to the normal output, unlike the unknown
    // command above.
    for (const char* help : {"--help", "-h"}) {
        auto usage = tool({help});
        EXPECT_EQ(usage.status, 0) << help;
        EXPECT_EQ(usage.out.rfind("usage: qel-reg", 0), 0u) << help;
        EXPECT_EQ(usage.err, "") << help;
    }
}

}  // namespace
