// The status command: printers from the print manager's status slots, the spool list and the
// history, as tables a person reads.
#include "qelkit/status.h"

#include <gtest/gtest.h>

#include "pressdeck/order_list.h"
#include "qel/base/station_root.h"
#include "qel/emulator/emulator.h"
#include "qel/registry/registry.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/usb/endpoint.h"
#include "qelkit/setup.h"

namespace {

// The tests fill a station root with registry values, list files or emulated printers, read it
// back through ReadStationStatus, and check both the returned struct and the text that
// FormatStationStatus makes of it. The helpers slot and list write what a print manager would
// leave behind, so they must run before the read. The last two tests need no root: they hand bit
// words straight to the functions that turn them into words.
const std::string kStatus = "SOFTWARE\\KESTOVAN\\Pressdeck\\Printer\\Status\\Printer";

// Fills registry slot n as an enabled printer. The serial number is derived from the ID, so
// slot(2, 1, ...) gives "S1". WarningCode is not written here, so a test that needs one sets it
// itself.
void slot(int n, DWORD id, DWORD bits, DWORD rest, const char* name, const char* error) {
    const std::string key = kStatus + std::to_string(n);
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key, "EnablePrinter", 1);
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key, "SCSI-ID", id);
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key, "PrinterStatus", bits);
    qel::regWriteDword(HKEY_LOCAL_MACHINE, key, "PaperRest", rest);
    qel::regWriteString(HKEY_LOCAL_MACHINE, key, "PrinterName", name);
    qel::regWriteString(HKEY_LOCAL_MACHINE, key, "ErrorString", error);
    qel::regWriteString(HKEY_LOCAL_MACHINE, key, "SerialNumber", "S" + std::to_string(id));
}

// Writes a list file of numbered jobs, two sheets ordered in each. Job 0 is half printed and the
// others are complete, so three records add up to 1 + 2 + 2 = 5 printed sheets.
void list(const std::string& path, const char* mutex, int records) {
    pressdeck::CPMOrderList l;
    l.Initialize(path, mutex, nullptr, nullptr);
    // A failed ASSERT returns from this helper only; the calling test still runs on and fails at
    // its own checks.
    ASSERT_TRUE(l.Lock());
    ASSERT_TRUE(l.Open());
    for (int i = 0; i < records; ++i) {
        pressdeck::PMOrderRecord r;
        pressdeck::InitOrderRecord(&r);
        r.Fname = "photo" + std::to_string(i) + ".jpg";
        r.FolderNo = 1;
        r.PrinterName = "QEL-Corvo";
        r.PrintSize = "4x6";
        r.OrderCount = 2;
        r.PrintedCount = i == 0 ? 1 : 2;
        // The index becomes the last digit of the seconds, so times are well formed and in
        // ascending order for up to ten records.
        r.ReceiveTime = "2026/12/15 21:00:0" + std::to_string(i);
        r.Status = i == 0 ? "Printing" : "Print completion";
        l.AddData(r);
    }
    // The lock is held from before Open until after Save, so loading, adding and writing count as
    // one step for other holders of the mutex.
    ASSERT_TRUE(l.Save());
    l.Unlock();
}

class StatusTest : public qel::test::StationRootTest {};

TEST_F(StatusTest, PrintersSpoolAndHistoryAsTables) {
    ASSERT_TRUE(qelkit::SetupStation(qelkit::SetupOptions{}).ok);
    qel::regWriteDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\KESTOVAN\\Pressdeck\\SpoolInfo",
                       "QueueStatus", 0);
    slot(1, 0, 0x10, 180, "QEL-Corvo", "");
    slot(2, 1, 0x04, 0, "QEL-Ebro", "Paper jam");
    const std::string idle = kStatus + "3";  // a slot without printer is not listed
    // The slot carries both marks of an empty place, an all-ones ID and a cleared enable flag. The
    // test does not tell which one keeps it off the list.
    qel::regWriteDword(HKEY_LOCAL_MACHINE, idle, "SCSI-ID", 0xFFFFFFFFu);
    qel::regWriteDword(HKEY_LOCAL_MACHINE, idle, "EnablePrinter", 0);
    const std::string info = (qel::stationRoot() / "Pressdeck/Info/").string();
    list(info + pressdeck::kSpoolListFile, pressdeck::kSpoolListMutex, 1);
    list(info + pressdeck::kHistoryListFile, pressdeck::kHistoryListMutex, 3);

    const qelkit::StationStatus s = qelkit::ReadStationStatus();
    // ASSERT rather than EXPECT, because the next lines index into the vector.
    ASSERT_EQ(s.printers.size(), 2u);
    EXPECT_EQ(s.printers[0].state, "printing");
    EXPECT_EQ(s.printers[1].error, "Paper jam");
    // A limit of 2 against three history records makes the cut visible: photo1 and photo2 stay,
    // photo0 drops out.
    const std::string text = qelkit::FormatStationStatus(s, 2);
    EXPECT_NE(text.find("Print manager: running"), std::string::npos) << text;
    // The spaces are part of the check and pin the column widths. The two dashes stand for the
    // sheet count, which has no source here, and for the empty error text.
    EXPECT_NE(text.find("  1     QEL-Corvo  0   S0      printing  180         -       -"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Paper jam"), std::string::npos) << text;
    EXPECT_NE(text.find("Spool list: 1 job(s)"), std::string::npos) << text;
    // "1/2" is printed over ordered. This match also proves that photo0.jpg occurs at all, which
    // the find and rfind comparison below cannot, since both give npos for a missing name.
    EXPECT_NE(text.find("photo0.jpg  1       QEL-Corvo  4x6    1/2"), std::string::npos) << text;
    // The job and sheet totals cover all three records, although only two are shown.
    EXPECT_NE(text.find("History: 3 job(s), 5 sheet(s), the latest 2 shown"), std::string::npos)
        << text;
    // The oldest history record is beyond the limit: photo0 shows once, in the spool list.
    EXPECT_EQ(text.find("photo0.jpg"), text.rfind("photo0.jpg")) << text;
    EXPECT_NE(text.find("photo2.jpg"), std::string::npos) << text;
}

// Setup is not run here, so the reader has to cope with missing registry values and list files.
TEST_F(StatusTest, RootNeverStarted) {
    const std::string text = qelkit::FormatStationStatus(qelkit::ReadStationStatus(), 20);
    EXPECT_NE(text.find("not started on this root yet"), std::string::npos) << text;
    EXPECT_NE(text.find("none in the print manager's status slots"), std::string::npos) << text;
    EXPECT_NE(text.find("History: 0 job(s), 0 sheet(s)"), std::string::npos) << text;
    // Reading changes nothing: no list file appears.
    EXPECT_FALSE(std::filesystem::exists(qel::stationRoot() / "Pressdeck/Info/SpoolInfo.txt"));
}

TEST_F(StatusTest, EmulatedPrintersWithTheirMediaAndFaults) {
    qel::emulator::Emulator emulator({root() / "prints", root() / "state", {}});
    // ReadStationStatus is given no reference to the emulator, so the control endpoint is served
    // under the endpoint folder before the status is read.
    emulator.serveControl(qel::usb::endpointDir() / "emulator.ctl");
    qel::emulator::PrinterConfig corvo, ebro;
    corvo.kind = 6;
    ebro.kind = 4;
    ebro.printerId = 5;
    emulator.add(corvo);
    emulator.add(ebro);
    // Printers are addressed by the order in which they were added, from 0, so 1 is the QEL-Ebro.
    // Its printer ID is 5, which shows that index and ID are separate numbers.
    EXPECT_EQ(emulator.command("media 1 40 38"), "OK\n");
    EXPECT_EQ(emulator.command("fault 1 paper-end on"), "OK\n");
    // The print manager's slot of the first printer names no model: the emulator's is shown.
    qel::regWriteDword(HKEY_LOCAL_MACHINE, kStatus + "1", "SCSI-ID", 0);
    // No EnablePrinter value is written for this slot, yet it is expected in the list: a missing
    // flag does not hide a printer.
    qel::regWriteDword(HKEY_LOCAL_MACHINE, kStatus + "1", "PrinterStatus", 1);

    const qelkit::StationStatus s = qelkit::ReadStationStatus();
    ASSERT_EQ(s.emulated.size(), 2u);
    EXPECT_EQ(s.emulated[0].model, "QEL-Corvo");
    EXPECT_EQ(s.emulated[0].id, "0");
    EXPECT_EQ(s.emulated[0].media, "paper 600, ribbon 600");
    EXPECT_EQ(s.emulated[0].error, "");
    EXPECT_EQ(s.emulated[1].model, "QEL-Ebro");
    EXPECT_EQ(s.emulated[1].id, "5");
    EXPECT_FALSE(s.emulated[1].serial.empty());
    EXPECT_EQ(s.emulated[1].media, "paper 40, ribbon 38");
    EXPECT_NE(s.emulated[1].error.find("paper end"), std::string::npos) << s.emulated[1].error;
    EXPECT_EQ(s.emulated[1].sheets, "0");
    // One slot was written, so the second emulated printer appears only among the emulated ones.
    // The slot's ID 0 equals the first one's ID, and model and sheet count are expected from
    // there.
    ASSERT_EQ(s.printers.size(), 1u);
    EXPECT_EQ(s.printers[0].model, "QEL-Corvo");
    EXPECT_EQ(s.printers[0].sheets, "0");
    const std::string text = qelkit::FormatStationStatus(s, 20);
    EXPECT_NE(text.find("Emulated printers"), std::string::npos) << text;
}

// Three slots hold the same warning word, 0x20, and differ in the warning bit 0x08 and the error
// text. The word is put into text only when the bit is set and the error text is empty.
TEST_F(StatusTest, AWarningWithoutErrorTextIsNamedByItsWarningWord) {
    // An ink ribbon door opened while printing: the print manager keeps the print going and
    // writes a warning, with no error code or text.
    slot(1, 0, 0x10 | 0x08, 300, "QEL-Corvo", "");
    qel::regWriteDword(HKEY_LOCAL_MACHINE, kStatus + "1", "WarningCode", 0x20);
    // An error keeps its own text whatever the warning word holds.
    slot(2, 1, 0x04 | 0x08, 200, "QEL-Corvo", "Paper door opens.");
    qel::regWriteDword(HKEY_LOCAL_MACHINE, kStatus + "2", "WarningCode", 0x20);
    // No warning bit: a stale warning word is not shown.
    slot(3, 2, 0x01, 100, "QEL-Corvo", "");
    qel::regWriteDword(HKEY_LOCAL_MACHINE, kStatus + "3", "WarningCode", 0x20);

    const qelkit::StationStatus s = qelkit::ReadStationStatus();
    ASSERT_EQ(s.printers.size(), 3u);
    EXPECT_EQ(s.printers[0].state, "printing, warning");
    EXPECT_EQ(s.printers[0].error, "Ink ribbon door opened.");
    EXPECT_EQ(s.printers[1].error, "Paper door opens.");
    EXPECT_EQ(s.printers[2].error, "");
    const std::string text = qelkit::FormatStationStatus(s, 0);
    EXPECT_NE(text.find("printing, warning  300         -       Ink ribbon door opened."),
              std::string::npos)
        << text;
}

// The bits from 0x20 to 0x80 are read together as one number: 0x60 has its own text and is not the
// two door warnings 0x20 and 0x40 joined. Lower bits are named separately and joined with a space,
// as 0x04 | 0x20 shows. Values without a name come out in hex, and 0 gives an empty text.
TEST(PrinterWarning, EveryWarningOfTheWordIsNamed) {
    struct Case {
        unsigned long code;
        const char* words;
    } cases[] = {
        {0x20, "Ink ribbon door opened."},
        {0x40, "Paper door opened."},
        {0x60, "Ink ribbon ended."},
        {0x80, "Paper ended."},
        {0xA0, "Illegal size of paper/ink ribbon is set."},
        {0x01, "Time to replace Y-lamp."},
        {0x04 | 0x20, "Head power supply overheated Ink ribbon door opened."},
        {0x10, "Cleaning warning"},
        {0xC0, "warning 0xC0"},
        {0x100, "warning 0x100"},
        {0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qelkit::PrinterWarningText(c.code), c.words) << c.code;
}

// Several bits can be set at once, so the rows also fix precedence: error wins over printing in
// 0x04 | 0x10, while the warning bit 0x08 is appended to the state. No bits at all reads as idle.
TEST(PrinterState, BitWordInWords) {
    struct Case {
        unsigned long bits;
        const char* words;
    } cases[] = {
        {0x01, "idle"},
        {0x00, "idle"},
        {0x10, "printing"},
        {0x40, "printing"},
        {0x02, "out of paper or ribbon"},
        {0x04 | 0x10, "error"},
        {0x08 | 0x01, "idle, warning"},
        {0x20, "paused between prints"},
    };
    for (const Case& c : cases) EXPECT_EQ(qelkit::PrinterStateText(c.bits), c.words) << c.bits;
}

}  // namespace
