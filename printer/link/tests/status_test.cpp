// The status exports against fake printers: faults, per-kind corrections, the first-printer
// status before initialisation and the status of all printers.
#include "krv_fixture.h"

namespace qel::krv::test {
namespace {

using Status = KrvTest;

// Faults as a printer reports them, through the query and its corrections.
TEST_F(Status, EveryReportedFaultDecodesToItsCode) {
    struct Case {
        const char* name;
        int byte;
        BYTE value;
        int status;
    } cases[] = {
        {"system error", 5, 0x04, SYSTEM_ERROR},
        {"paper jam", 4, 0x02, PAPER_JAM},
        {"ribbon error", 4, 0x20, RIBBON_ERROR},
        {"hardware", 4, 0x80, HARDWARE_ERROR},
        {"interface", 6, 0x08, INTERFACE_ERROR},
        {"ribbon end", 5, 0x01, RIBBON_END},
        {"paper end", 5, 0x02, PAPER_END},
        {"media", 4, 0x01, MEDIA_MISS_MATCH},
        {"ribbon end 4", 4, 0x04, RIBBON_END},
        {"paper end 4", 4, 0x08, PAPER_END},
        {"ribbon door", 4, 0x10, RIBBON_DOOR_OPEN},
        {"paper door", 4, 0x40, PAPER_DOOR_OPEN},
        {"buffer full", 5, 0x80, BUFFER_FULL},
        {"unnamed", 6, 0x80, 40},
        {"recovery", 6, 0x10, RECOVERY},
        {"initialising", 2, 0xE0, INITIALIZING},
        {"printing", 2, 0x40, PRINTING},
        {"ready", 5, 0x20, READY},
        {"ready1", 0, 0x00, READY1},
        // The query clears bits 0-2 of byte 6: these reach the caller as the state behind them.
        {"parameter error cleared", 6, 0x01, READY1},
        {"command error cleared", 6, 0x02, READY1},
        {"transfer error cleared", 6, 0x04, READY1},
    };
    auto p = fake->attach(4, "F", 0, 1);
    ASSERT_EQ(init(), 1);
    for (const auto& c : cases) {
        p->status = {};
        p->status[c.byte] = c.value;
        int status = -1;
        ASSERT_EQ(mKRV_Get_Status(0, &status), GOOD) << c.name;
        EXPECT_EQ(status, c.status) << c.name;
    }
}

TEST_F(Status, StatusExAppliesTheKindCorrections) {
    auto ebro = fake->attach(4, "E", 0, 1);
    auto fjel = fake->attach(6, "F", 1, 2);
    ASSERT_EQ(init(), 2);
    ebro->status[8] = 1;
    BYTE r[14] = {};
    ASSERT_EQ(mKRV_Get_StatusEx(0, r), GOOD);
    EXPECT_EQ(r[8], 5);
    EXPECT_EQ(r[9], 0);
    fjel->status[1] = 'J';
    fjel->status[2] = 0x1C;
    fjel->status[5] = 0x40;
    fjel->status[6] = 0x07;
    ASSERT_EQ(mKRV_Get_StatusEx(1, r), GOOD);
    EXPECT_EQ(r[1], 'H');
    EXPECT_EQ(r[2], 0x04);
    EXPECT_EQ(r[6], 0x00);
    // The free record passes the lookup; it has no lock (index 0), so it is busy.
    EXPECT_EQ(mKRV_Get_StatusEx(-1, r), PRINTER_BUSY);
    EXPECT_EQ(KRV_Get_StatusEx(2, r), NO_PRINTER);
}

TEST_F(Status, FirstPrinterStatusOnlyBeforeInitialisation) {
    auto p = fake->attach(4, "G", 0, 3);
    p->status[5] = 0x02;
    int status = -1;
    EXPECT_EQ(Get_KRV_Status(&status), GOOD);
    EXPECT_EQ(status, PAPER_END);
    int all[9];
    EXPECT_EQ(KRV_GetAllStatus(all), GOOD);
    EXPECT_EQ(all[8], PAPER_END);
    EXPECT_EQ(all[0], NO_PRNTR);
    int count = 0;
    ASSERT_EQ(mKRV_Init(&count), GOOD);
    EXPECT_EQ(Get_KRV_Status(&status), START_DOC_E);
}

TEST_F(Status, FirstPrinterStatusWithoutPrinterAndSilent) {
    int status = -1;
    EXPECT_EQ(Get_KRV_Status(&status), NO_PRINTER);
    auto p = fake->attach(6, "Q", 0, 3);
    p->silent = true;
    EXPECT_EQ(Get_KRV_Status(&status), RESPONSE_ERROR);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(p->softResets, 1);
}

TEST_F(Status, AllStatusByPrinterId) {
    auto a = fake->attach(4, "A", 0, 1);
    auto b = fake->attach(2, "B", 3, 2);
    b->status[4] = 0x40;
    ASSERT_EQ(init(), 2);
    int all[9];
    ASSERT_EQ(KRV_GetAllStatus(all), GOOD);
    EXPECT_EQ(all[0], READY1);
    EXPECT_EQ(all[3], PAPER_DOOR_OPEN);
    for (int i : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(all[i], NO_PRNTR) << i;
    // A failing query ends the call, which still returns GOOD.
    a->silent = true;
    ASSERT_EQ(KRV_GetAllStatus(all), GOOD);
    EXPECT_EQ(all[3], NO_PRNTR);
    EXPECT_EQ(KRV_GetAllStatus(nullptr), SET_PARAM_ERROR);
}

}  // namespace
}  // namespace qel::krv::test
