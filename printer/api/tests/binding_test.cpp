// The link library's function table: binding by name, and calls of entry points the loaded
// library lacks.
#include <gtest/gtest.h>

#include "printers.h"
#include "qel/printertest/lut_helpers.h"
#include "qel/testsupport/temp_station_root.h"
#include "sdk_log.h"

using namespace pressgate;

namespace {
class LinkBinding : public qel::test::StationRootTest {
  protected:
    // The function table writes to the SDK log, so the log has to be open before a test loads a
    // library. log() asks the log object for its path and therefore belongs between SetUp and
    // TearDown.
    void SetUp() override { SdkLogOpen(FAKE_MIN_FILE); }
    void TearDown() override { SdkLogClose(); }
    std::string log() const { return lut_test::readFile(SdkLogObject()->FilePath()); }
};
}  // namespace

// An optional entry point that the library lacks does not stop Load(). Has() reports it, and
// Call() returns false, logs the name and leaves the result alone.
TEST_F(LinkBinding, MissingEntryPointGivesAnErrorAtTheCallNotACrash) {
    CFuncTblLinkwarden table;
    ASSERT_TRUE(table.Load(FAKE_MIN_FILE));
    EXPECT_TRUE(table.Loaded());
    EXPECT_TRUE(table.Has(LinkEntry::mKRV_Init_Not_Semaphore));
    EXPECT_TRUE(table.Has(LinkEntry::KRV_SetDebugMode));
    EXPECT_FALSE(table.Has(LinkEntry::mKRV_GetPrintCount));
    // Starting from -1 tells a function that ran and returned 0 from a result that was never
    // written.
    int result = -1;
    EXPECT_TRUE((table.Call<int (*)()>(LinkEntry::mKRV_Init_Not_Semaphore, &result)));
    EXPECT_EQ(result, 0);
    result = -1;
    EXPECT_FALSE((table.Call<int (*)(int, int*)>(LinkEntry::mKRV_GetPrintCount, &result, 0,
                                                 static_cast<int*>(nullptr))));
    EXPECT_EQ(result, -1);
    EXPECT_NE(log().find("]  \tImport function is not found !! ( mKRV_GetPrintCount )\r\n"),
              std::string::npos)
        << log();
    // Loading again keeps the library; unloading clears every entry point.
    EXPECT_TRUE(table.Load("libNoSuchLink.so"));
    table.Unload();
    EXPECT_FALSE(table.Loaded());
    EXPECT_FALSE(table.Has(LinkEntry::mKRV_Init_Not_Semaphore));
    EXPECT_NE(log().find("\tUnload DLL\r\n"), std::string::npos);
}

TEST_F(LinkBinding, AFailedBindReleasesTheLibrary) {
    CFuncTblLinkwarden table;
    EXPECT_FALSE(table.Load(FAKE_BROKEN_FILE));
    EXPECT_FALSE(table.Loaded());
    EXPECT_FALSE(table.Has(LinkEntry::mKRV_Init_Not_Semaphore));
    // The names are indexed by the LinkEntry value, so both lists must keep the same order. These
    // spot checks catch a name added or moved in only one of them.
    EXPECT_EQ(std::string(kLinkEntryNames[0]), "mKRV_Init");
    EXPECT_EQ(std::string(kLinkEntryNames[34]), "mKRV_GetHeadCount");
    EXPECT_EQ(std::string(kLinkEntryNames[static_cast<int>(LinkEntry::KRV_SetDebugMode)]),
              "KRV_SetDebugMode");
}
