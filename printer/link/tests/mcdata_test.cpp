// Maintenance items, counters and printer information against fake printers.
#include "krv_fixture.h"

namespace qel::krv::test {
namespace {

using Items = KrvTest;

// The fake gets 150 items, more than the table can hold, so the reported count and the number of
// entries read must differ: 150 against 100.
TEST_F(Items, ListingCountsAndCapsTheTable) {
    auto p = fake->attach(4, "L", 0, 1);
    ASSERT_EQ(init(), 1);
    // Starting at -1 means the 0 expected below must have been written by the call.
    int count = -1;
    EXPECT_EQ(mKRV_GetMaxMC(0, &count), GOOD);
    EXPECT_EQ(count, 0);
    char key[16];
    for (int i = 0; i < 150; ++i) {
        // Four padded digits make text order and numeric order the same, so K0000 comes first and
        // K0099 stands at index 99.
        std::snprintf(key, sizeof key, "K%04d", i);
        // The value is always eight characters: i = 0 gives +0001000 and i = 149 gives +0001149.
        p->items[key] = "+000" + std::to_string(1000 + i);
    }
    EXPECT_EQ(mKRV_GetMaxMC(0, &count), GOOD);
    EXPECT_EQ(count, 150);
    // One spare entry behind the table serves as a guard. The 0x5A fill lets the check on
    // table[100] notice a single byte written too far.
    std::vector<MCdataItem> table(KRV_MCDATA_TABLE_SIZE + 1);
    std::memset(table.data(), 0x5A, table.size() * sizeof(MCdataItem));
    ASSERT_EQ(mKRV_ReadMCdata2(0, table.data()), GOOD);
    EXPECT_STREQ(table[0].key, "K0000");
    EXPECT_EQ(table[0].value, 1000);
    EXPECT_EQ(table[99].value, 1099);
    EXPECT_EQ(table[100].key[0], 0x5A);  // nothing written past the 100 entries
    const auto file = root() / "items.txt";
    ASSERT_EQ(mKRV_ReadMCdata(0, file.c_str()), GOOD);
    std::ifstream in(file);
    std::string first;
    std::getline(in, first);
    // After M0013 come 13 characters: five of the key K0000 and eight of the value +0001000.
    EXPECT_EQ(first, "M0013K0000+0001000");
}

// Bytes left of a read that was cancelled too late come back as a short read: the records after
// them keep their place, and a short status reply is not taken for a whole one.
TEST_F(Items, RepliesThatComeInPiecesAreReadWhole) {
    auto p = fake->attach(4, "P", 0, 1);
    ASSERT_EQ(init(), 1);
    p->items["HDVLT"] = "0200";
    p->items["PASNS"] = "0050";
    // Set after init, so the printer is found with whole replies and the calls below meet the
    // pieces. Seven bytes are fewer than the nine characters of HDVLT0200, so no such record fits
    // in one piece.
    p->readPiece = 7;
    MCdataItem table[KRV_MCDATA_TABLE_SIZE] = {};
    ASSERT_EQ(mKRV_ReadMCdata2(0, table), GOOD);
    EXPECT_STREQ(table[0].key, "HDVLT");
    EXPECT_EQ(table[0].value, 200);
    EXPECT_STREQ(table[1].key, "PASNS");
    EXPECT_EQ(table[1].value, 50);
    // The table starts zeroed, so an empty third key shows that the pieces were not taken for an
    // extra record.
    EXPECT_EQ(table[2].key[0], 0);
    int count = -1;
    ASSERT_EQ(mKRV_GetMaxMC(0, &count), GOOD);
    EXPECT_EQ(count, 2);
    // The status byte is changed just before the read, so 0x3D in the record has to come from a
    // fresh reply.
    p->status[1] = 0x3D;
    BYTE record[14] = {};
    ASSERT_EQ(mKRV_Get_StatusEx(0, record), GOOD);
    EXPECT_EQ(record[1], 0x3D);
}

TEST_F(Items, ReadWriteAndSave) {
    auto p = fake->attach(6, "W", 0, 1);
    ASSERT_EQ(init(), 1);
    p->items["!CNT0"] = "+0000123";
    p->items["!CNT8"] = "+12345678";
    // The sevens show which elements a read touches: r[0] takes the value, r[1] becomes 1 and r[2]
    // keeps its 7.
    int r[3] = {7, 7, 7};
    // The last argument chooses the direction: 1 reads the item, while 0 further down writes the
    // text and saves it.
    ASSERT_EQ(GetMCdataV(0, "!CNT0", r, 1), GOOD);
    EXPECT_EQ(r[0], 123);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 7);
    ASSERT_EQ(GetMCdataV(0, "!CNT8", r, 1), GOOD);
    // +12345678 has eight digits after the sign where +0000123 has seven. The call still returns
    // GOOD and reports -2 in r[0], so a caller has to look at the value as well as the result.
    EXPECT_EQ(r[0], -2);
    int untouched[3] = {7, 7, 7};
    // An unknown key also returns GOOD but leaves the array as it was. A caller can tell this case
    // only by presetting the array.
    ASSERT_EQ(GetMCdataV(0, "!NONE", untouched, 1), GOOD);
    EXPECT_EQ(untouched[0], 7);
    int value = 0;
    ASSERT_EQ(mKRV_GetMCdata(0, "!CNT0", &value), GOOD);
    EXPECT_EQ(value, 123);
    p->clearWrites();
    ASSERT_EQ(mKRV_WriteMCdata(0, "HDVLT0042"), GOOD);
    ASSERT_EQ(p->writes.size(), 2u);
    // For the nine characters of HDVLT0042 the header carries 12 and the payload starts with 11.
    // Zeros after the text bring the payload to 14 bytes.
    EXPECT_EQ(p->writes[0], bytes({0x1B, 0x2B, 0, 0, 0, 0x0C, 0}));
    Bytes payload = bytes({0x0B, 'H', 'D', 'V', 'L', 'T', '0', '0', '4', '2', 0, 0, 0, 0});
    EXPECT_EQ(p->writes[1], payload);
    EXPECT_EQ(p->items["HDVLT"], "0042");
    // A text longer than 13 characters is refused and nothing is sent.
    p->clearWrites();
    EXPECT_EQ(mKRV_WriteMCdata(0, "ABCDEFGHIJKLMN"), SET_PARAM_ERROR);
    EXPECT_TRUE(p->writes.empty());
    // Write and save in one: the counters' way, and the adjustment tool's without a result.
    for (int* result : {r, static_cast<int*>(nullptr)}) {
        SCOPED_TRACE(result ? "with a result" : "without a result");
        p->clearWrites();
        ASSERT_EQ(GetMCdataV(0, "!CNT1+0000005", result, 0), GOOD);
        EXPECT_EQ(p->writes.size(), 3u);
        // The lines below index writes[1] and writes[2], so a short list has to be skipped.
        // Continuing instead of returning lets the other case still run.
        if (p->writes.size() < 3) continue;
        EXPECT_EQ(p->writes[1].size(), 15u);
        // The save is a bare 0x28 header without a payload, which makes three writes: item header,
        // item text, save.
        EXPECT_EQ(p->writes[2], bytes({0x1B, 0x28, 0, 0, 0, 0, 0}));
        EXPECT_EQ(p->items["!CNT1"], "+0000005");
    }
    // A read has somewhere to store its result or is refused.
    p->clearWrites();
    EXPECT_EQ(GetMCdataV(0, "!CNT0", nullptr, 1), SET_PARAM_ERROR);
    EXPECT_TRUE(p->writes.empty());
    // The text is needed for writing too, so null is refused even with a place for the result.
    EXPECT_EQ(GetMCdataV(0, nullptr, r, 0), SET_PARAM_ERROR);
}

TEST_F(Items, SaveReportsABusyPrinterFromTheRawStatus) {
    auto p = fake->attach(4, "S", 0, 1);
    ASSERT_EQ(init(), 1);
    // One busy status is queued. The first save uses it up and returns PRINTER_BUSY, and the next
    // save finds the printer ready and returns GOOD.
    p->busyStatusesAfterSave = 1;
    EXPECT_EQ(mKRV_SaveMCdata(0), PRINTER_BUSY);
    EXPECT_EQ(p->saves, 1);  // the save went out all the same
    EXPECT_EQ(mKRV_SaveAllMCdata(0), GOOD);
    // Two 0x28 headers for two calls: neither call repeats its save, not even the one that met the
    // busy status.
    EXPECT_EQ(p->writes.size() > 0 && p->countHeaders(0x28) == 2, true);
    // The printer ID change saves until the printer is no longer busy.
    p->busyStatusesAfterSave = 3;
    EXPECT_EQ(mKRV_SetPrinterID(0, 5), GOOD);
    // The ID is stored as a single digit under two keys, and both have to agree afterwards.
    EXPECT_EQ(p->items["KRVID"], "5");
    EXPECT_EQ(p->items["?RVID"], "5");
    EXPECT_EQ(mKRV_SetPrinterID(0, 8), SET_PARAM_ERROR);
}

TEST_F(Items, UnitTestCommands) {
    auto p = fake->attach(4, "U", 0, 1);
    ASSERT_EQ(init(), 1);
    p->clearWrites();
    ASSERT_EQ(mKRV_ActuatorAction(0, 7), GOOD);
    // writes[0] is the header, so the command text is in writes[1]: a leading 0x01, nine
    // characters and two zeros.
    EXPECT_EQ(p->writes[1], bytes({0x01, 'D', 'M', '1', 'C', 'U', 'T', 'O', 'N', 'N', 0, 0}));
    EXPECT_EQ(mKRV_ActuatorAction(0, 26), SET_PARAM_ERROR);
    // Both replies are 15 characters with the answer at the right end: OFF after 12 fillers is
    // read as 0, and 0042 after 11 fillers as 42.
    p->sensors["LS1PAP"] = "xxxxxxxxxxxxOFF";
    p->sensors["HDTEMP"] = "xxxxxxxxxxx0042";
    int state = -1;
    ASSERT_EQ(mKRV_SensorState(0, 8, &state), GOOD);
    EXPECT_EQ(state, 0);
    ASSERT_EQ(mKRV_SensorState(0, 9, &state), GOOD);
    EXPECT_EQ(state, 1);
    ASSERT_EQ(mKRV_SensorState(0, 14, &state), GOOD);
    EXPECT_EQ(state, 42);
    p->clearWrites();
    EXPECT_EQ(mKRV_SensorState(0, 16, &state), SET_PARAM_ERROR);
    // A sensor number out of range is refused before anything goes to the printer.
    EXPECT_TRUE(p->writes.empty());
    // Two sizes, high byte first: 0x0728 is 7 * 256 + 40 = 1832, and 0x04CC is 4 * 256 + 204 =
    // 1228.
    p->parameters[9] = 0x07;
    p->parameters[10] = 0x28;
    p->parameters[11] = 0x04;
    p->parameters[12] = 0xCC;
    int w = 0, h = 0;
    ASSERT_EQ(mKRV_GetParameter(0, &w, &h), GOOD);
    EXPECT_EQ(w, 1832);
    EXPECT_EQ(h, 1228);
}

using Counters = KrvTest;

// The printer keeps one running total, and the other counters are stored as offsets into it: count
// = total - offset. Here the head count is 5000 - 1000 = 4000.
TEST_F(Counters, OffsetCountersAgainstTheTotal) {
    auto p = fake->attach(4, "C", 0, 1);
    p->printCount = 5000;
    p->items["!CNT0"] = "+0001000";
    ASSERT_EQ(init(), 1);
    int count = 0;
    ASSERT_EQ(mKRV_GetHeadCount(0, &count), GOOD);
    EXPECT_EQ(count, 4000);
    p->clearWrites();
    // A count above the total of 5000 would need a negative offset, so 5001 is refused and no item
    // is written.
    EXPECT_EQ(mKRV_SetHeadCount(0, 5001), SET_PARAM_ERROR);
    EXPECT_EQ(p->countHeaders(0x2B), 0);
    ASSERT_EQ(mKRV_SetCutterCount(0, 1200), GOOD);
    // Setting a count stores the total less the count: 5000 - 1200 = 3800, as a sign and seven
    // digits.
    EXPECT_EQ(p->items["!CNT1"], "+0003800");
    EXPECT_EQ(mKRV_ResetPrintCounter(0), GOOD);
    // A reset stores the total itself as the offset, so the counter starts again from 5000 - 5000
    // = 0.
    EXPECT_EQ(p->items["!CNT6"], "+0005000");
    // A second printer, of kind 0, needs another init to be known. The head count is refused for
    // it although its ID is valid.
    auto avla = fake->attach(0, "A", 1, 2);
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(mKRV_GetHeadCount(1, &count), SET_PARAM_ERROR);
}

TEST_F(Counters, RibbonTakeupTemperaturesAndCommands) {
    auto p = fake->attach(4, "R", 0, 1);
    // Byte 3 is the humidity reading. Bytes 4 and 5 hold 0x012C = 300 and bytes 6 and 7 hold
    // 0x00FA = 250, high byte first.
    p->temperatures = {0, 0, 0, 55, 0x01, 0x2C, 0x00, 0xFA};
    ASSERT_EQ(init(), 1);
    // Raw values 1000, 1500 and 2000 come back less 1000, as 0, 500 and 1000, while 2400 comes
    // back unchanged. The offset must not be taken off every value.
    struct Case {
        uint32_t value;
        int count;
    } ribbons[] = {{2400, 2400}, {1000, 0}, {2000, 1000}, {1500, 500}};
    for (const auto& c : ribbons) {
        p->ribbonValue = c.value;
        int count = -5;
        ASSERT_EQ(mKRV_GetRibbonCount(0, &count), GOOD);
        EXPECT_EQ(count, c.count) << c.value;
    }
    EXPECT_EQ(mKRV_SetRibbonCount(0, -1000), SET_PARAM_ERROR);
    p->clearWrites();
    ASSERT_EQ(mKRV_SetRibbonCount(0, 999), GOOD);
    // Setting adds the 1000 that reading takes off: 999 + 1000 = 1999 = 0x07CF, sent low byte
    // first in four bytes.
    EXPECT_EQ(p->writes[1], bytes({0xCF, 0x07, 0, 0}));  // 1999
    p->items["!RBND"] = "-0000035";
    int l = 0;
    ASSERT_EQ(mKRV_GetTakeupDiameter(0, &l), GOOD);
    // The sign is dropped, so -0000035 gives 35.
    EXPECT_EQ(l, 35);
    p->items["!RBND"] = "+0000000";
    ASSERT_EQ(mKRV_GetTakeupDiameter(0, &l), GOOD);
    // A stored zero is reported as -1 while the call itself returns GOOD.
    EXPECT_EQ(l, -1);
    // Byte 3 carries the humidity offset by 10; both calls read it alike.
    struct Humidity {
        uint8_t byte3;
        WORD humidity;
    } humidities[] = {{55, 45}, {10, 0}, {9, 0}, {0, 0}, {255, 245}};
    for (const auto& c : humidities) {
        SCOPED_TRACE(int(c.byte3));
        p->temperatures[3] = c.byte3;
        WORD t[3] = {};
        ASSERT_EQ(mKRV_GetTemperature2(0, t), GOOD);
        EXPECT_EQ(t[0], 300);
        EXPECT_EQ(t[1], 250);
        EXPECT_EQ(t[2], c.humidity);
        // Preset to a value no case expects, so a humidity of 0 must have been stored by the call.
        WORD h = 0xFFFF;
        ASSERT_EQ(mKRV_GetHumidity(0, &h), GOOD);
        EXPECT_EQ(h, c.humidity);
    }
    EXPECT_EQ(mKRV_CutPaper(0, 1001), SET_PARAM_ERROR);
    EXPECT_EQ(mKRV_CutPaper(0, -1), SET_PARAM_ERROR);
    p->clearWrites();
    ASSERT_EQ(mKRV_SetOrderNo(0, 258), GOOD);
    EXPECT_EQ(p->writes[0], bytes({0x1B, 0x23, 0, 0, 0, 4, 0}));
    // 258 is 0x0102, whose two low bytes differ, so the check also fixes the order: low byte
    // first. The 4 in the header is the payload's length.
    EXPECT_EQ(p->writes[1], bytes({0x02, 0x01, 0, 0}));
    EXPECT_EQ(mKRV_SetOrderNo(0, 1001), SET_PARAM_ERROR);
    int kind = -1;
    ASSERT_EQ(mKRV_GetPrinterKind(0, &kind), GOOD);
    EXPECT_EQ(kind, 4);
}

TEST_F(Counters, SerialNumberAndFirmwareHistory) {
    auto p = fake->attach(4, "N", 0, 1);
    p->items["!CNT3"] = "+0001234";
    p->items["!CNT5"] = "+0005678";
    p->items["!CNT2"] = "+0012345";
    p->items["!CNT4"] = "+0067890";
    p->items["!VR0S"] = "+0421234";
    p->items["!VR0D"] = "+0000500";
    p->items["!VR0T"] = "+0250131";
    p->items["!VR1S"] = "+0420015";
    p->items["!VR1D"] = "+0000900";
    p->items["!VR1T"] = "+0991231";
    ASSERT_EQ(init(), 1);
    // Nine characters and a terminator: the zeroed tenth byte ends the string for the comparison.
    char serial[10] = {};
    ASSERT_EQ(mKRV_GetSerialNo(0, serial), GOOD);
    EXPECT_EQ(std::string(serial), "fqBMgrCNO");
    KrvFirmHistory history[10];
    // The fill makes unused entries visible. Entries 2 to 9 have no items behind them and must
    // come back with empty text and a count of 0, so the call has to clear them itself.
    std::memset(history, 0x33, sizeof history);
    ASSERT_EQ(mKRV_GetFirmHistory(0, history), GOOD);
    EXPECT_STREQ(history[0].text, "EbroF1   1.234");
    // A two-digit year is placed in its century: 25 in +0250131 becomes 2025, and 99 in +0991231
    // below becomes 1999.
    EXPECT_STREQ(history[0].date, "2025/01/31");
    EXPECT_EQ(history[0].count, 500);
    // +0421234 gave version 1.234, but the last digits 0015 of this item give Test0F, with 15
    // written as two hexadecimal digits.
    EXPECT_STREQ(history[1].text, "EbroF1   Test0F");
    EXPECT_STREQ(history[1].date, "1999/12/31");
    for (int n = 2; n < 10; ++n) {
        EXPECT_EQ(history[n].text[0], 0) << n;
        EXPECT_EQ(history[n].count, 0) << n;
    }
    // A printer of kind 1 has its serial number refused, although init has found it.
    auto mx = fake->attach(1, "M", 1, 2);
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(mKRV_GetSerialNo(1, serial), SET_PARAM_ERROR);
    // A silent printer gives nine zeros and the read's error.
    p->silent = true;
    std::memset(serial, 'x', 9);
    EXPECT_EQ(mKRV_GetSerialNo(0, serial), RESPONSE_ERROR);
    EXPECT_EQ(std::string(serial), "000000000");
}

TEST_F(Counters, InquiryValues) {
    auto gala = fake->attach(10, "G", 0, 1);
    auto fjel = fake->attach(6, "F", 1, 2);
    const char v2[] = "FjelC1     2.000 xxxxxxxxxxxxxxx";
    // The version text is 32 characters without a terminator and starts at byte 14 of the reply.
    std::memcpy(fjel->version.data() + 14, v2, 32);
    ASSERT_EQ(init(), 2);
    KrvInquiry q{};
    ASSERT_EQ(mKRV_GetInquiry(0, &q), GOOD);
    EXPECT_EQ(q.Resolution, 300);
    EXPECT_EQ(q.ColorType, 3);
    EXPECT_EQ(q.DataType, 5);  // 1 and the bit of taking the next image early
    EXPECT_EQ(q.MaxImageSizeX, 1832);
    EXPECT_EQ(q.MaxImageSizeY, 2748);
    ASSERT_EQ(mKRV_GetInquiry(1, &q), GOOD);
    EXPECT_EQ(q.DataType, 5);
    const char v1[] = "FjelC1     1.000 xxxxxxxxxxxxxxx";
    // The version is replaced without another init, and DataType falls from 5 to 1. The inquiry
    // must therefore go by the printer's present text, not by one kept from init.
    std::memcpy(fjel->version.data() + 14, v1, 32);
    ASSERT_EQ(mKRV_GetInquiry(1, &q), GOOD);
    EXPECT_EQ(q.DataType, 1);
    // Changed after init as well, so the Q can only come from a new identification read.
    gala->identification[0] = 'Q';
    char ident[20] = {};
    ASSERT_EQ(mKRV_Get_Inquiry(0, ident), GOOD);
    EXPECT_EQ(ident[0], 'Q');
}

}  // namespace
}  // namespace qel::krv::test
