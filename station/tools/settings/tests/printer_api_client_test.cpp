// The printer-list client in both forms: the settings program's table from the print manager's
// shared printer table, the printer-ID program's records over a scripted printer API.
#include "qelsettings/printer_api_client.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_printer_api.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/testsupport/temp_station_root.h"
#include "qelsettings/registry_values.h"

namespace qelsettings {
namespace {

using test::FakeApi;

// Configured models, in registry order.
void configure(const std::vector<std::pair<std::string, unsigned>>& models) {
    // A second call in one test replaces the list: the count and the names from PrinterName1 on
    // are overwritten, and names past the new count are not read.
    WriteRegistryNumber(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterNum", int(models.size()));
    for (size_t i = 0; i < models.size(); ++i) {
        WriteRegistryText(HKEY_LOCAL_MACHINE, kPrinterKey, "PrinterName" + std::to_string(i + 1),
                          models[i].first);
        WriteRegistryNumber(HKEY_LOCAL_MACHINE, std::string(kPrinterKey) + "\\" + models[i].first,
                            "ProductID", int(models[i].second));
    }
}

// IDs, products and media are cut to 16 bits as in the real record, so -1 and 0xFFFF give the same
// field.
VqpPrinterInfo infoOf(int id, int product, int media, const char* serial) {
    VqpPrinterInfo i{};
    i.printerId = uint16_t(id);
    i.productId = uint16_t(product);
    i.mediaType = uint16_t(media);
    std::snprintf(i.serialNumber, sizeof i.serialNumber, "%s", serial);
    return i;
}

// The print manager's shared printer table with a count and records.
void writeSharedTable(int32_t count, const std::vector<VqpPrinterInfo>& records) {
    // The layout that the client reads: the count in bytes 0 to 3, record 0 at 4, record 1 at 76.
    // A failing ASSERT here leaves only this helper, not the calling test.
    ASSERT_TRUE(pressdeck::WriteSharedMemory(&count, 4, 0));
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_TRUE(pressdeck::WriteSharedMemory(&records[i], 72, 4 + 72 * int(i)));
}

class PrinterApiClientTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        // The fake is one object for the whole process, so printers and failures scripted by an
        // earlier test have to be cleared.
        FakeApi::get().reset();
        FakeApi::install();
        configure({{"QEL-Ebro", 4}, {"QEL-EbroA", 9}, {"QEL-Dune", 11}});
    }
    void TearDown() override {
        // The entry table and the shared mapping outlive the fixture. A mapping left open would
        // make a later Ruleboard client read the old table instead of calling the API.
        FreePressgateChecked();
        pressdeck::CloseSharedMemory();
    }
};

TEST_F(PrinterApiClientTest, SharedTableGivesTheSlotsWithoutLoadingThePrinterApi) {
    // Four printers: two of one model, one of each prefix-named model, one of no configured
    // model (kind 2); its product ID -1 is the API's unknown kind.
    writeSharedTable(4, {infoOf(0, 4, 6, "A"), infoOf(3, 9, 5, "B"), infoOf(5, 4, 0xFFFF, "C"),
                         infoOf(6, 2, 1, "D")});
    ASSERT_TRUE(IsSharedMemoryPresent());
    // Initialize is left out on purpose: with the shared table present the collection needs no API
    // entry.
    CPrinterApiClient client(CPrinterApiClient::Form::Ruleboard);
    PrinterSlotTable table;
    int connected = 0;
    ASSERT_TRUE(client.CollectPrinters(&connected, &table));
    EXPECT_EQ(connected, 4);
    // IDs 0, 3 and 5 match a model. ID 6 has product 2, which is not configured, so it counts only
    // as connected.
    EXPECT_EQ(table.count, 3);
    EXPECT_EQ(pressdeck::Pressgate().module, nullptr);  // no Pressgate load
    const std::array<int, 8> present{1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(table.present, present);
    EXPECT_EQ(table.productId[3], 9);
    EXPECT_EQ(table.mediaType[0], 6);
    EXPECT_EQ(table.mediaType[5], -1);  // sign-extended
    EXPECT_EQ(table.mediaType[6], -1);  // untouched
}

TEST_F(PrinterApiClientTest, SharedTableCountIsClampedAndAnEmptyTableFails) {
    std::vector<VqpPrinterInfo> seven;
    // The IDs run from 0 to 6, so slot 6 would be set if the seventh record were read.
    for (int i = 0; i < 7; ++i) seven.push_back(infoOf(i, 4, 6, "S"));
    struct Case {
        const char* name;
        int32_t count;
        bool ok;
        int connected;
    };
    const Case cases[] = {
        {"past six", 99, true, 6}, {"negative", -3, false, 0}, {"none", 0, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSharedTable(c.count, seven);
        // A new client and table for each case, because CollectPrinters does not clear slots
        // filled before.
        CPrinterApiClient client(CPrinterApiClient::Form::Ruleboard);
        PrinterSlotTable table;
        // No successful collection stores -1, so finding it afterwards proves that the output was
        // not written.
        int connected = -1;
        EXPECT_EQ(client.CollectPrinters(&connected, &table), c.ok ? TRUE : FALSE);
        if (c.ok) {
            EXPECT_EQ(connected, c.connected);
            EXPECT_EQ(table.present[6], 0);  // the seventh record is never read
        } else {
            EXPECT_EQ(connected, -1);  // untouched
        }
    }
    char byte = 0;
    // Offset plus length may reach 4095: 4094 + 1 passes, while 4095 + 1 and 4094 + 2 both make
    // 4096.
    EXPECT_TRUE(ReadSharedMemory(&byte, 1, 4094));
    EXPECT_FALSE(ReadSharedMemory(&byte, 1, 4095));  // the last byte is refused
    EXPECT_FALSE(ReadSharedMemory(&byte, 2, 4094));
}

TEST_F(PrinterApiClientTest, IdstampRecordsOnePerMatchAndKeepThemWhenAnInformationCallFails) {
    // Replaces the three models of SetUp, so product 11 is no longer configured. Printer E1 then
    // gives two records, B1 one and D1 none.
    configure({{"QEL-Ebro", 4}, {"QEL-Ebro 2", 4}, {"QEL-Brio", 2}});
    auto& api = FakeApi::get();
    api.printers = {{1, 4, "E1"}, {2, 2, "B1"}, {3, 11, "D1"}};
    CPrinterApiClient client(CPrinterApiClient::Form::Idstamp);
    ASSERT_TRUE(client.Initialize());
    std::vector<DetectedPrinter> found;
    int connected = 0;
    ASSERT_TRUE(client.CollectPrinters(&connected, &found));
    EXPECT_EQ(connected, 3);
    ASSERT_EQ(found.size(), 3u);  // the Ebro twice (two models share its product), no Dune
    EXPECT_EQ(found[0].name, "QEL-Ebro");
    EXPECT_EQ(found[1].name, "QEL-Ebro 2");
    EXPECT_EQ(found[2].name, "QEL-Brio");
    // The number follows the place in the enumeration, not the ID: B1 is listed second, so it has
    // 0x01000001 + 1.
    EXPECT_EQ(found[2].printerNumber, 0x01000002);
    EXPECT_STREQ(found[2].info.serialNumber, "B1");

    // The fake logs the number it is given, which shows that the change is addressed by the
    // record's printer number and not by its old ID 2.
    EXPECT_TRUE(client.ChangePrinterId(found[2], 5));
    EXPECT_EQ(api.sets, (std::vector<std::pair<int, int>>{{0x01000002, 5}}));

    // Records are appended, so without this the three from the first collection would be counted
    // again.
    found.clear();
    // The first collection already made three information calls. Counting from 0 again makes call
    // 1 the second printer's.
    api.infoCalls = 0;
    api.infoFailsAt = 1;
    EXPECT_FALSE(client.CollectPrinters(&connected, &found));
    EXPECT_EQ(found.size(), 2u);  // the first printer's records stay
    EXPECT_TRUE(client.Finish());
}

TEST_F(PrinterApiClientTest, InitializeFailsWithoutTheLibraryOrWhenTheApiRefuses) {
    // SetUp's fake entries count as a loaded library, with which Initialize would succeed. They
    // are dropped so that the loader has to try the file.
    FreePressgateChecked();
    CPrinterApiClient::SetLibraryFile((root() / "libNoPressgate.so").string());
    CPrinterApiClient missing(CPrinterApiClient::Form::Idstamp);
    EXPECT_FALSE(missing.Initialize());
    EXPECT_EQ(missing.m_libraryLoaded, 0);
    CPrinterApiClient ruleboard(CPrinterApiClient::Form::Ruleboard);
    EXPECT_FALSE(ruleboard.Initialize());
    // The name is kept for the whole process, so it is put back for the tests that follow.
    CPrinterApiClient::SetLibraryFile("");

    // The fake entries were freed above and are needed again to get as far as VQP_Init.
    FakeApi::install();
    FakeApi::get().initFails = true;
    CPrinterApiClient refused(CPrinterApiClient::Form::Idstamp);
    EXPECT_FALSE(refused.Initialize());
    // The library stays marked as loaded after the refusal, so Finish still has to be called to
    // free it.
    EXPECT_EQ(refused.m_libraryLoaded, 1);
    EXPECT_EQ(refused.m_apiInitialised, 0);
    EXPECT_TRUE(refused.Finish());
}

}  // namespace
}  // namespace qelsettings
