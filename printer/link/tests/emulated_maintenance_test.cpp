// The link library against emulated printers: counters, serial number, firmware updates and the
// printer reset with its reset thread.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "firmware_image.h"
#include "qel/clock/clock.h"
#include "qel/printertest/emulated_printers.h"

namespace qel::linkwarden::test {
namespace {

using qel::emulator::PrinterConfig;
using qel::krv::lib;
using qel::krv::test::writeFirmwareImage;
using EmulatedMaintenance = EmulatedPrinters;

PrinterConfig named(const std::string& serial, const std::string& instance, int printerId,
                    int port = 0) {
    PrinterConfig c;
    c.serial = serial;
    c.instance = instance;
    c.printerId = printerId;
    c.port = port;
    return c;
}

// The non-volatile store a printer starts from (its total print count and items).
void writeStore(const std::filesystem::path& stateDir, const std::string& instance,
                const std::string& lines) {
    std::filesystem::create_directories(stateDir);
    std::ofstream(stateDir / (instance + ".mc")) << lines;
}

// Waits (real time, as a guard only) until every reset thread of the library has ended.
bool resetThreadsEnded() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard lock(lib().resetThreadsMutex);
            bool all = true;
            for (const auto& t : lib().resetThreads) all = all && t->finished();
            if (all) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(EmulatedMaintenance, CountersAgainstTheTotalAndTheRibbon) {
    writeStore(options.stateDir, "Q04ABCDEF", "#total=1500\n!CNT0=+0000200\n!CNT6=+0001000\n");
    add(4, named("Q04ABCDEF", "Q04ABCDEF", 3));
    ASSERT_EQ(init(), 1);
    int v = -1;
    ASSERT_EQ(mKRV_GetPrintCount(3, &v), GOOD);
    EXPECT_EQ(v, 1500);
    ASSERT_EQ(mKRV_GetHeadCount(3, &v), GOOD);
    EXPECT_EQ(v, 1300);
    ASSERT_EQ(mKRV_GetPrintCounter(3, &v), GOOD);
    EXPECT_EQ(v, 500);
    // A count above the total is refused and changes nothing.
    EXPECT_EQ(mKRV_SetHeadCount(3, 1501), SET_PARAM_ERROR);
    ASSERT_EQ(mKRV_GetHeadCount(3, &v), GOOD);
    EXPECT_EQ(v, 1300);
    ASSERT_EQ(mKRV_SetCutterCount(3, 40), GOOD);
    ASSERT_EQ(mKRV_GetCutterCount(3, &v), GOOD);
    EXPECT_EQ(v, 40);
    EXPECT_EQ(mKRV_ResetHeadCount(3), GOOD);
    ASSERT_EQ(mKRV_GetHeadCount(3, &v), GOOD);
    EXPECT_EQ(v, 0);
    // The counters are saved in the printer: they survive a power cycle.
    emulator().powerCycle(0);
    Clock::sleep(printer(0).config().powerOnTimeMs);
    ASSERT_EQ(mKRV_GetCutterCount(3, &v), GOOD);
    EXPECT_EQ(v, 40);
    ASSERT_EQ(mKRV_SetRibbonCount(3, 123), GOOD);
    ASSERT_EQ(mKRV_GetRibbonCount(3, &v), GOOD);
    EXPECT_EQ(v, 123);
    // The take-up spool follows the ribbon: with 123 prints left on the 6-inch ribbon the
    // diameter is where the table's row of 119 prints starts.
    ASSERT_EQ(mKRV_GetTakeupDiameter(3, &v), GOOD);
    EXPECT_EQ(v, 425);
}

TEST_F(EmulatedMaintenance, SerialNumberIsThePrintersOwn) {
    const char* serials[] = {"Q11E00001", "aZ-_ ?09x", "Q06fjel42"};
    for (int n = 0; n < 3; ++n) add(11, named(serials[n], "P" + std::to_string(n), n));
    ASSERT_EQ(init(), 3);
    for (int n = 0; n < 3; ++n) {
        char serial[10] = {};
        ASSERT_EQ(mKRV_GetSerialNo(n, serial), GOOD) << serials[n];
        EXPECT_EQ(std::string(serial), serials[n]);
    }
}

TEST_F(EmulatedMaintenance, NewPrinterIdTakesEffectAtTheNextInitialisation) {
    add(6, 2);
    add(1, 3);  // keeps its ID under another item
    ASSERT_EQ(init(), 2);
    ASSERT_EQ(mKRV_SetPrinterID(2, 5), GOOD);
    ASSERT_EQ(mKRV_SetPrinterID(3, 6), GOOD);
    EXPECT_EQ(printerIds(), (std::vector<int>{2, 3}));
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(printerIds(), (std::vector<int>{5, 6}));
    EXPECT_EQ(mKRV_SetPrinterID(5, 8), SET_PARAM_ERROR);
}

// Whether a printer takes the next image before it prints: by kind, and for kind 6 by the
// firmware version the printer reports.
TEST_F(EmulatedMaintenance, InquiryValuesFollowKindAndFirmware) {
    const struct Case {
        int kind;
        const char* firmware;
        bool takesNext;
    } cases[] = {{6, "1.999", false}, {6, "2.000", true}, {4, "3.000", false}, {11, "1.000", true}};
    for (size_t n = 0; n < std::size(cases); ++n) {
        PrinterConfig c;
        c.printerId = int(n);
        c.firmwareVersion = cases[n].firmware;
        add(cases[n].kind, c);
    }
    ASSERT_EQ(init(), int(std::size(cases)));
    for (size_t n = 0; n < std::size(cases); ++n) {
        SCOPED_TRACE(n);
        KrvInquiry q{};
        ASSERT_EQ(mKRV_GetInquiry(int(n), &q), GOOD);
        EXPECT_EQ(q.Resolution, 300);
        EXPECT_EQ(q.ColorType, 3);
        EXPECT_EQ(q.DataType, 2 | (cases[n].takesNext ? 4 : 0));
        uint16_t maxW = 0, maxH = 0;
        for (auto size : printer(n).kind().sizes) {
            maxW = std::max(maxW, size.width);
            maxH = std::max(maxH, size.height);
        }
        EXPECT_EQ(q.MaxImageSizeX, maxW);
        EXPECT_EQ(q.MaxImageSizeY, maxH);
    }
}

TEST_F(EmulatedMaintenance, ItemsListReadWriteSaveAndUnitTests) {
    add(4, 1);
    ASSERT_EQ(init(), 1);
    int count = -1;
    ASSERT_EQ(mKRV_GetMaxMC(1, &count), GOOD);
    ASSERT_GT(count, 0);
    ASSERT_LE(count, KRV_MCDATA_TABLE_SIZE);
    MCdataItem table[KRV_MCDATA_TABLE_SIZE] = {};
    ASSERT_EQ(mKRV_ReadMCdata2(1, table), GOOD);
    const auto hdvlt = std::find_if(
        table, table + count, [](const MCdataItem& i) { return std::string(i.key) == "HDVLT"; });
    ASSERT_NE(hdvlt, table + count);
    EXPECT_EQ(hdvlt->value, 128);
    EXPECT_EQ(hdvlt->length, 9);
    const auto listFile = root() / "items.txt";
    ASSERT_EQ(mKRV_ReadMCdata(1, listFile.c_str()), GOOD);
    std::ifstream in(listFile);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, count);

    // A written item is the printer's until power is lost; a saved one stays.
    int v = -1;
    ASSERT_EQ(mKRV_WriteMCdata(1, "PASNS0077"), GOOD);
    ASSERT_EQ(mKRV_GetMCdata(1, "PASNS", &v), GOOD);
    EXPECT_EQ(v, 77);
    emulator().powerCycle(0);
    Clock::sleep(printer(0).config().powerOnTimeMs);
    ASSERT_EQ(mKRV_GetMCdata(1, "PASNS", &v), GOOD);
    EXPECT_EQ(v, 50);
    ASSERT_EQ(mKRV_WriteMCdata(1, "PASNS0077"), GOOD);
    ASSERT_EQ(mKRV_SaveMCdata(1), GOOD);
    emulator().powerCycle(0);
    Clock::sleep(printer(0).config().powerOnTimeMs);
    ASSERT_EQ(mKRV_GetMCdata(1, "PASNS", &v), GOOD);
    EXPECT_EQ(v, 77);

    // An item the printer rejects shows only at the save, as a busy printer; once.
    ASSERT_EQ(mKRV_WriteMCdata(1, "PASNSabc"), GOOD);
    EXPECT_EQ(mKRV_SaveMCdata(1), PRINTER_BUSY);
    EXPECT_EQ(mKRV_SaveAllMCdata(1), GOOD);
    EXPECT_EQ(mKRV_WriteMCdata(1, "PASNS+0000000077"), SET_PARAM_ERROR);

    const struct { int sensor, state; } sensors[] = {{0, 1}, {7, 0}, {14, 30}, {15, 25}, {10, 128}};
    for (const auto& c : sensors) {
        int state = -1;
        ASSERT_EQ(mKRV_SensorState(1, c.sensor, &state), GOOD) << c.sensor;
        EXPECT_EQ(state, c.state) << c.sensor;
    }
    EXPECT_EQ(mKRV_ActuatorAction(1, 7), GOOD);
    EXPECT_EQ(frameLogCount(0, "DM1CUTONN"), 1);
    int status = -1;
    ASSERT_EQ(mKRV_Get_Status(1, &status), GOOD);
    EXPECT_EQ(status, READY);  // nothing the library sent was refused
}

// A printer that moved from USB port 1 to port 3 keeps both registry keys; only the key of the
// port it is on now counts.
TEST_F(EmulatedMaintenance, APrinterMovedToAnotherPortTakesTheNewPortNumber) {
    add(6, named("Q06MOVED1", "Q06MOVED1", 2, 1));
    emulator().disconnect(0);
    add(6, named("Q06MOVED1", "Q06MOVED1", 2, 3));
    int count = 0;
    ASSERT_EQ(mKRV_Init(&count), GOOD);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(lib().ports[0].PortNo, 3);
    EXPECT_EQ(printerIds(), (std::vector<int>{2}));
}

class EmulatedFirmware : public EmulatedPrinters {
  protected:
    // The firmware history as the library decodes it.
    std::vector<std::string> history(int id) {
        KrvFirmHistory h[10] = {};
        EXPECT_EQ(mKRV_GetFirmHistory(id, h), GOOD);
        std::vector<std::string> out;
        for (const auto& r : h) {
            if (r.text[0]) out.push_back(r.text);
        }
        return out;
    }
};

TEST_F(EmulatedFirmware, UpdateSucceedsOnThePrinterAndIsRecorded) {
    auto& p = add(11, 2);
    ASSERT_EQ(init(), 1);
    ASSERT_EQ(mKRV_WriteMCdata(2, "HDVLT0200"), GOOD);
    ASSERT_EQ(mKRV_SaveMCdata(2), GOOD);
    const auto file = writeFirmwareImage(root() / "fw.bin", "DuneF1     2.345");
    ASSERT_EQ(FirmUpdate(2, file.c_str()), GOOD);
    EXPECT_EQ(p.firmwareVersion(), "2.345");
    EXPECT_EQ(frameLogCount(0, "written; restarting"), 1);
    char version[33] = {};
    ASSERT_EQ(mKRV_GetVersion(2, version), GOOD);
    EXPECT_NE(std::string(version).find("2.345"), std::string::npos) << version;
    // The model code is not in the model table: recorded under the first entry.
    EXPECT_EQ(history(2), (std::vector<std::string>{"AvlaC1   2.345"}));
    // What the printer's adjustment keeps across the update is written back.
    EXPECT_EQ(p.itemValue("HDVLT"), "0200");
}

TEST_F(EmulatedFirmware, ChecksumOffByOneIsRefusedBeforeAnyDownload) {
    auto& p = add(11);
    ASSERT_EQ(init(), 1);
    const auto file = writeFirmwareImage(root() / "fw.bin", "DuneF1     2.345", 1);
    EXPECT_EQ(FirmUpdate(0, file.c_str()), START_DOC_E);
    EXPECT_EQ(p.firmwareVersion(), "1.000");
    EXPECT_EQ(frameLogCount(0, "firmware entry"), 0);
    EXPECT_EQ(frameLogCount(0, "firmware download"), 0);
    EXPECT_TRUE(history(0).empty());
}

TEST_F(EmulatedFirmware, TenUsedHistorySlotsShiftByOne) {
    add(9, 1);
    ASSERT_EQ(init(), 1);
    // Ten earlier updates, 1.001 to 1.010 of model 40, on dates 2024-01-01 to 2024-01-10.
    for (int n = 0; n < 10; ++n) {
        char item[40];
        std::snprintf(item, sizeof item, "!VR%dS+040%04d", n, 1001 + n);
        ASSERT_EQ(mKRV_WriteMCdata(1, item), GOOD);
        std::snprintf(item, sizeof item, "!VR%dD+%07d", n, 100 * n);
        ASSERT_EQ(mKRV_WriteMCdata(1, item), GOOD);
        std::snprintf(item, sizeof item, "!VR%dT+0240%03d", n, 101 + n);
        ASSERT_EQ(mKRV_WriteMCdata(1, item), GOOD);
    }
    ASSERT_EQ(mKRV_SaveMCdata(1), GOOD);
    const auto file = writeFirmwareImage(root() / "fw.bin", "EbroA4     3.000");
    ASSERT_EQ(FirmUpdate(1, file.c_str()), GOOD);
    KrvFirmHistory h[10] = {};
    ASSERT_EQ(mKRV_GetFirmHistory(1, h), GOOD);
    for (int n = 0; n < 9; ++n) {
        SCOPED_TRACE(n);
        char text[35];
        std::snprintf(text, sizeof text, "EbroAG1  1.%03d", n + 2);
        EXPECT_STREQ(h[n].text, text);
        EXPECT_EQ(h[n].count, 100 * (n + 1));
    }
    EXPECT_STREQ(h[9].text, "EbroA4   3.000");  // model 52
    EXPECT_EQ(h[9].count, 0);
    EXPECT_NE(std::string(h[9].date), std::string(h[8].date));
}

TEST_F(EmulatedFirmware, APrinterThatNeverComesBackEndsTheUpdateWithATimeOut) {
    PrinterConfig c;
    c.firmwareRestartMs = 1000000000;
    add(11, c);
    ASSERT_EQ(init(), 1);
    const auto file = writeFirmwareImage(root() / "fw.bin", "DuneF1     2.345");
    const uint64_t start = Clock::now();
    EXPECT_EQ(FirmUpdate(0, file.c_str()), NO_PRINTER);
    EXPECT_LT(Clock::now() - start, uint64_t(1000000000));
    // Nothing of the update is recorded for a printer that did not come back.
    EXPECT_EQ(printer(0).itemValue("!VR0S"), "+0000000");
}

// The reset thread waits for the printer and compares what it answers with what it answered
// before the reset.
TEST_F(EmulatedMaintenance, ResetThreadComparesTheIdentity) {
    const struct Case {
        const char* name;
        const char* serial;
        uint32_t resetTimeMs;
        bool otherPrinterComesBack;
        int resetError;
    } cases[] = {
        {"same printer back", "Q06RESET1", 5000, false, 0},
        {"another printer on the port", "Q06RESET2", 1000000000, true, 1},
        {"printer never back", "Q06RESET3", 1000000000, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        PrinterConfig config = named(c.serial, c.serial, 4, 1);
        config.resetTimeMs = c.resetTimeMs;
        add(6, config);
        ASSERT_EQ(init(), 1);
        ASSERT_EQ(mKRV_ResetPrinter2(4, nullptr, 0x8010), GOOD);
        EXPECT_EQ(frameLogCount(0, "rx printer reset"), 1);
        if (c.otherPrinterComesBack) {
            emulator().disconnect(0);
            add(6, named("Q06OTHER0", c.serial, 4, 1));
        }
        // While the thread waits, the port's exports refuse.
        int count = -1;
        EXPECT_EQ(mKRV_GetPrintCount(4, &count), RESET_ERROR);
        ASSERT_TRUE(resetThreadsEnded());
        EXPECT_EQ(lib().ports[0].bResetError, c.resetError);
        EXPECT_EQ(mKRV_GetPrintCount(4, &count), c.resetError ? RESET_ERROR : GOOD);
    }
}

}  // namespace
}  // namespace qel::linkwarden::test
