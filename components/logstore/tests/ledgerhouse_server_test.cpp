// The server program: registration, activation as a local server, calls across the process and
// the end of the process with its last object.
#include <gtest/gtest.h>

#include "ledgerhouse_fixture.h"
#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "qel/com/com.h"
#include "qel/com/safearray.h"
#include "qel/registry/registry.h"
#include "qel/sync/sync.h"

namespace {

// Runs the built server program as a separate process and checks what it leaves in the registry
// and how COM reaches it. runProgram covers the command-line runs, whose exit code and registry
// keys are then inspected. The activation test registers first, because COM finds the program
// through those keys. It then writes and reads entries through proxies and watches the endpoint
// file to learn when the process has ended.
const std::string kProgram = LEDGERHOUSE_PROGRAM;
const std::string kClassKey = "CLSID\\{1F020C2E-0BF9-11D3-8BEF-0004AC440549}";

// Runs the program to its end, waiting at most 60 seconds so that a hanging one does not stall the
// suite. A program that cannot be started gives -1, which differs from the 0 the callers expect.
int runProgram(const std::vector<std::string>& argv) {
    HANDLE p = qel::spawnProcess(argv);
    if (!p) return -1;
    WaitForSingleObject(p, 60000);
    DWORD code = 0;
    GetExitCodeProcess(p, &code);
    CloseHandle(p);
    return static_cast<int>(code);
}

class LedgerhouseServerTest : public lhtest::LedgerhouseTest {};

TEST_F(LedgerhouseServerTest, RegisterWritesTheKeysAndEnds) {
    // A stale subkey goes with the rewrite.
    qel::regWriteString(HKEY_CLASSES_ROOT, kClassKey + "\\Stale", "", "x");
    // The stale subkey is planted before this run, so its absence afterwards shows that
    // registration removes the old class key instead of merging into it.
    ASSERT_EQ(runProgram({kProgram, "/register"}), 0);
    // A key or value that is absent reads as "<missing>", so it cannot be mistaken for one that is
    // present but empty.
    auto value = [](const std::string& key, const char* name = "") {
        return qel::regReadString(HKEY_CLASSES_ROOT, key, name).value_or("<missing>");
    };
    EXPECT_EQ(value(kClassKey), "ZOPLedgerhouseMng Class");
    EXPECT_EQ(value(kClassKey + "\\LocalServer32"), kProgram);
    EXPECT_EQ(value(kClassKey + "\\ProgID"), "Ledgerhouse.ZOPLedgerhouseMng.1");
    EXPECT_EQ(value(kClassKey + "\\VersionIndependentProgID"), "Ledgerhouse.ZOPLedgerhouseMng");
    EXPECT_EQ(value(kClassKey + "\\TypeLib"), "{68C32BA1-0CBC-11D3-8BF2-0004AC440549}");
    EXPECT_EQ(value(kClassKey, "AppID"), "{7F467651-77A3-11D3-ADA7-00C04F9A776E}");
    // The names form a chain: CurVer leads from the version-independent name to the numbered one,
    // whose CLSID key leads to the class.
    EXPECT_EQ(value("Ledgerhouse.ZOPLedgerhouseMng\\CurVer"), "Ledgerhouse.ZOPLedgerhouseMng.1");
    EXPECT_EQ(value("Ledgerhouse.ZOPLedgerhouseMng.1\\CLSID"),
              "{1F020C2E-0BF9-11D3-8BEF-0004AC440549}");
    HKEY key = nullptr;
    for (const char* sub :
         {"\\Programmable", "\\Implemented Categories\\{17E9F660-95A6-11D2-BC0E-0004AC441EC1}",
          "\\Category Required\\{D4AD8DE0-962C-11D2-BC0F-0004AC441EC1}"}) {
        SCOPED_TRACE(sub);
        // These keys are checked for existence only. The check must stop the test on failure,
        // since the close below needs an opened key.
        ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, (kClassKey + sub).c_str(), &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    EXPECT_NE(RegOpenKeyA(HKEY_CLASSES_ROOT, (kClassKey + "\\Stale").c_str(), &key), ERROR_SUCCESS);
    EXPECT_NE(value("TypeLib\\{68C32BA1-0CBC-11D3-8BF2-0004AC440549}\\1.0"), "<missing>");
}

// Asking for help must leave the registry alone: the class key still has no default value after
// the run.
TEST_F(LedgerhouseServerTest, HelpPrintsUsageWithoutRegistering) {
    ASSERT_EQ(runProgram({kProgram, "--help"}), 0);
    EXPECT_FALSE(qel::regReadString(HKEY_CLASSES_ROOT, kClassKey, "").has_value());
}

TEST_F(LedgerhouseServerTest, EntriesCrossTheProcessAndTheLastReleaseEndsTheServer) {
    ASSERT_EQ(runProgram({kProgram, "/register"}), 0);
    lhtest::makeDatabase(m_file);
    qel::ComPtr<IZOPLedgerhouseMng> mng;
    // Only the local-server context is allowed, so the object cannot be made inside the test
    // process and the calls below have to cross.
    ASSERT_EQ(CoCreateInstance(CLSID_ZOPLedgerhouseMng, nullptr, CLSCTX_LOCAL_SERVER,
                               IZOPLedgerhouseMng::iid, mng.out()),
              S_OK);
    qel::ComPtr<IZOPLedgerhouseWrite> write;
    qel::ComPtr<IZOPLedgerhouseRead> read;
    qel::ComPtr<IZOPLedgerhouseReadEx> readEx;
    // The three interfaces belong to one object and share its state: the category set and queried
    // through read also decides what readEx returns.
    ASSERT_EQ(mng->QueryInterface(IZOPLedgerhouseWrite::iid, write.out()), S_OK);
    ASSERT_EQ(mng->QueryInterface(IZOPLedgerhouseRead::iid, read.out()), S_OK);
    ASSERT_EQ(mng->QueryInterface(IZOPLedgerhouseReadEx::iid, readEx.out()), S_OK);

    // Before a database is open: the error record crosses too (no error-message component yet).
    EXPECT_EQ(read->Query(), E_FAIL);
    EXPECT_EQ(lhtest::lastError(mng.get()), (lhtest::Triple{32755, 1002, 0}));

    qel::Bstr name(m_file.string());
    ASSERT_EQ(mng->OpenDatabase(name.get()), S_OK);
    qel::Bstr entry("over\tthe\twire");
    // WriteLog takes no date, so the entry's time is not known to the test. The comparison below
    // therefore starts at the first tab, after the time.
    ASSERT_EQ(write->WriteLog(3, 1, entry.get()), S_OK);
    qel::Variant bytes;
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    std::memcpy(bytes.parray->pvData, "abc", 3);
    ASSERT_EQ(write->WriteBinary(5, 1, &bytes), S_OK);

    qel::Bstr three("3"), five("5");
    ASSERT_EQ(read->put_SelectCategory(three.get()), S_OK);
    ASSERT_EQ(read->Query(), S_OK);
    BSTR line = nullptr;
    ASSERT_EQ(read->ReadLog(1, &line), S_OK);
    const std::string text = qel::utf8FromBstr(line);
    SysFreeString(line);
    EXPECT_EQ(text.substr(text.find('\t')), "\t1\tover\tthe\twire");
    // A new category needs a new Query before its entries can be read by position.
    ASSERT_EQ(read->put_SelectCategory(five.get()), S_OK);
    ASSERT_EQ(read->Query(), S_OK);
    qel::Variant back;
    DATE when = 0;
    // Positions count from 1. The level is not wanted, and a null pointer for it is accepted.
    ASSERT_EQ(readEx->ReadBinaryEx(1, &back, &when, nullptr), S_OK);
    ASSERT_EQ(back.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(back.parray->rgsabound[0].cElements, 3u);
    EXPECT_EQ(std::memcmp(back.parray->pvData, "abc", 3), 0);
    EXPECT_GT(when, 0.0);
    // With the error-message component (in the server) the level is its answer.
    EXPECT_EQ(read->ReadLog(9, &line), E_FAIL);
    // Only one entry was selected, so position 9 lies past the end.
    EXPECT_EQ(lhtest::lastError(mng.get()), (lhtest::Triple{32756, 0, 2}));

    const auto endpoint = root() / "run" / "com" / "{1F020C2E-0BF9-11D3-8BEF-0004AC440549}.sock";
    EXPECT_TRUE(std::filesystem::exists(endpoint));
    // Each of the four pointers keeps the object alive, so all must go before the server can end.
    readEx.reset();
    read.reset();
    write.reset();
    mng.reset();
    // The server ends with its last object and takes its endpoint with it.
    for (int i = 0; i < 3000 && std::filesystem::exists(endpoint); ++i) Sleep(10);
    // The process ends on its own time after the last release, so the loop polls up to 3000 times
    // at 10 ms, about 30 seconds.
    EXPECT_FALSE(std::filesystem::exists(endpoint));
    qel::ComPtr<IZOPLedgerhouseMng> again;
    ASSERT_EQ(CoCreateInstance(CLSID_ZOPLedgerhouseMng, nullptr, CLSCTX_LOCAL_SERVER,
                               IZOPLedgerhouseMng::iid, again.out()),
              S_OK);
    // Activation works again after the server has ended, and closing succeeds although this new
    // object has opened nothing.
    EXPECT_EQ(again->CloseDatabase(), S_OK);
}

}  // namespace
