/*
 * Checks the INI-style text that CPrtStatusFile writes from the registry values of the printer
 * slots. The fixture makes the Info folder, printer() fills a slot in the registry, ReadStatus
 * loads the slots into m_entries and WriteStatusFile turns them into text, which value() reads
 * back. The read must come before the write, because the file is made from the loaded entries.
 * Slots that a test leaves unprepared show the defaults.
 */
#include "pressdeck/status_file.h"

#include <gtest/gtest.h>

#include "qel/base/ini.h"
#include "test_registry.h"

namespace pressdeck {
namespace {

std::string value(const std::string& file, int slot, const char* key) {
    return qel::readIniString(file, "Printer" + std::to_string(slot), key).value_or("<none>");
}

class StatusFileTest : public qel::test::StationRootTest {
  protected:
    std::string file() const { return (root() / "Info" / "PrinterStatus.txt").string(); }
    void SetUp() override { std::filesystem::create_directories(root() / "Info"); }
    // Just the slot, the ID and the status differ between calls; the error values are the same for
    // each slot, so a changed one shows what the writer did. An ID of -1 is stored as 0xFFFFFFFF,
    // since the registry number is unsigned.
    void printer(int slot, int id, DWORD status) {
        const std::string k = PrinterStatusKey(slot);
        test::setNumber(k, "EnablePrinter", 1);
        test::setNumber(k, "SCSI-ID", DWORD(id));
        test::setNumber(k, "PrinterStatus", status);
        test::setNumber(k, "ErrorCode", 0x02000004);
        test::setText(k, "ErrorString", "Paper jam");
        test::setNumber(k, "ErrorLevel", 2);
        test::setText(k, "ErrorDate", "2009/08/13 10:00:05");
        test::setText(k, "PrinterName", "QEL-Ebro");
    }
};

TEST_F(StatusFileTest, TwelveValuesPerSlotWithIdleDefaultsForMissingKeys) {
    printer(2, 3, 0x15);
    CPrtStatusFile status;
    status.ReadStatus();
    ASSERT_EQ(status.m_entries.size(), 6u);
    status.WriteStatusFile(file());
    EXPECT_EQ(qel::readIniString(file(), "PrinterInfo", "PrinterNum"), "6");
    // Slot 1 was not prepared, so the twelve keys are counted on a slot made from defaults alone.
    EXPECT_EQ(qel::readIniKeys(file(), "Printer1").size(), 12u);
    EXPECT_EQ(value(file(), 2, "PrinterStatus"), "00000015");
    EXPECT_EQ(value(file(), 2, "ErrorCode"), "02000004");
    EXPECT_EQ(value(file(), 2, "SCSI-ID"), "3");
    // A slot without key is created idle, never with all bits set.
    EXPECT_EQ(value(file(), 5, "PrinterStatus"), "00000001");
    EXPECT_EQ(value(file(), 5, "SCSI-ID"), "-1");
    EXPECT_EQ(value(file(), 5, "EnablePrinter"), "0");
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, PmKey(PrinterStatusKey(5))));
}

TEST_F(StatusFileTest, HardwareCheckHidesOtherErrorsOfPrintersWithAnId) {
    printer(1, 3, 0x04);
    printer(2, -1, 0x04);
    printer(3, 4, 0x02);
    CPrtStatusFile status;
    status.ReadStatus();
    status.m_hwCheck = 1;
    status.WriteStatusFile(file());
    EXPECT_EQ(value(file(), 1, "PrinterStatus"), "00000080");
    EXPECT_EQ(value(file(), 1, "ErrorCode"), "0");
    EXPECT_EQ(value(file(), 1, "ErrorString"), "");
    EXPECT_EQ(value(file(), 1, "ErrorDate"), "");
    EXPECT_EQ(value(file(), 2, "PrinterStatus"), "00000004");  // no printer ID
    EXPECT_EQ(value(file(), 2, "ErrorString"), "Paper jam");
    EXPECT_EQ(value(file(), 3, "ErrorCode"), "02000004");  // supply error, not "other"
    // There is no second ReadStatus: the old status and text can come back only if the first write
    // left the loaded entries unchanged.
    status.m_hwCheck = 0;
    status.WriteStatusFile(file());
    EXPECT_EQ(value(file(), 1, "PrinterStatus"), "00000004");
    EXPECT_EQ(value(file(), 1, "ErrorString"), "Paper jam");
}

}  // namespace
}  // namespace pressdeck
