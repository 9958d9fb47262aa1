// Discovery and initialisation against fake printers: kinds, IDs, lock indices, limits.
#include "krv_fixture.h"

namespace qel::krv::test {
namespace {

using Discovery = KrvTest;

TEST_F(Discovery, FindsKindsIdsAndSilentPrinterWithSlotLocks) {
    fake->attachOther("\\\\?\\usb#vid_046d&pid_c52b#mouse#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    auto fjel = fake->attach(6, "SER6", 3, 5);
    auto ebro = fake->attach(4, "SER4", 1, 9);
    auto quiet = fake->attach(2, "SER2", 2, 12);
    quiet->silent = true;
    int count = -1;
    ASSERT_EQ(mKRV_Init_Not_Semaphore(&count), GOOD);
    EXPECT_EQ(count, 3);
    const KrvPortInfo* p = lib().ports;
    EXPECT_EQ(p[0].iPrinterKind, 6);
    EXPECT_EQ(p[0].iPrinterID, 3);  // inquiry byte 15 is 0xFB
    EXPECT_EQ(p[0].PortNo, 1);
    EXPECT_EQ(p[1].iPrinterKind, 4);
    EXPECT_EQ(p[1].iPrinterID, 1);
    EXPECT_EQ(p[1].PortNo, 2);
    EXPECT_EQ(p[2].iPrinterKind, 2);
    EXPECT_EQ(p[2].iPrinterID, -1);
    EXPECT_EQ(p[2].PortNo, 3);
    EXPECT_EQ(p[3].iPrinterID, -1);
    // The part of the path after the first '#' is kept in lower case.
    EXPECT_NE(std::string(p[0].szDevicePath).find("#vid_5a3e&pid_c009#ser6#"), std::string::npos);
    // Kind defaults of the parameter records.
    EXPECT_EQ(lib().unsharp[0].bUnsharp, 1);
    EXPECT_EQ(lib().unsharp[0].bConvert, 0);
    EXPECT_EQ(lib().unsharp[0].iRange, 15);
    EXPECT_EQ(lib().unsharp[3].iRange, 1);  // a free slot
    // The silent printer was asked four times, three attempts each; nothing is left open.
    EXPECT_EQ(quiet->countHeaders(0x12), 4 * 3);
    EXPECT_EQ(quiet->softResets, 0);
    EXPECT_EQ(fake->openPipes(), 0);
    int ids[8];
    ASSERT_EQ(mKRV_GetPrinterID(ids), GOOD);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 1);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(ids[i], -1);
    // The silent printer is the one that ID -1 reaches.
    int slot = -1;
    EXPECT_EQ(GetPortIndex(-1, &slot), GOOD);
    EXPECT_EQ(slot, 2);
}

TEST_F(Discovery, InitUsesUsbPortNumbersForTheLocks) {
    fake->attach(6, "A", 0, 5);
    fake->attach(2, "B", 1, 42);
    int count = 0;
    ASSERT_EQ(mKRV_Init(&count), GOOD);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(lib().ports[0].PortNo, 5);
    EXPECT_EQ(lib().ports[1].PortNo, 42);
    EXPECT_EQ(lib().ports[1].iPrinterID, 1);
}

TEST_F(Discovery, PortNumberNeedsTheControlKey) {
    auto p = fake->attach(4, "MOVED", 0, 3);
    // The key of the port the printer was attached to before, without its "Control" subkey.
    char old[300];
    std::snprintf(old, sizeof old,
                  "system\\currentcontrolset\\enum\\usbprint\\braxo_krv-ebro\\%s&usb001",
                  p->prefix.c_str());
    fake->registryKeys.insert(old);
    KrvDeviceScan scan{};
    scan.iPortNo = scan.iKind = -1;
    ASSERT_EQ(GetSymbolicName(&scan), 1);
    EXPECT_EQ(scan.iPortNo, 3);
    EXPECT_EQ(scan.iKind, 4);
    EXPECT_EQ(scan.iIndex, 1);
    EXPECT_EQ(GetSymbolicName(&scan), 0);
}

TEST_F(Discovery, PrinterWithoutPortNumberIsBusyUnderUsbPortRule) {
    auto p = fake->attach(4, "NOREG", 2, 7);
    fake->registryValues.clear();
    int count = 0;
    ASSERT_EQ(mKRV_Init(&count), GOOD);
    EXPECT_EQ(lib().ports[0].PortNo, 0);
    EXPECT_EQ(lib().ports[0].iPrinterID, -1);
    EXPECT_EQ(p->writes.size(), 0u);
    int printed = 0;
    EXPECT_EQ(mKRV_GetPrintCount(-1, &printed), PRINTER_BUSY);
    // The slot rule is not affected.
    ASSERT_EQ(mKRV_Init_Not_Semaphore(&count), GOOD);
    EXPECT_EQ(lib().ports[0].iPrinterID, 2);
}

TEST_F(Discovery, NinePrintersGiveEight) {
    std::vector<std::shared_ptr<FakePrinter>> printers;
    for (int i = 0; i < 9; ++i)
        printers.push_back(fake->attach(i % 12, "P" + std::to_string(i), i % 8, i + 1));
    EXPECT_EQ(init(), 8);
    EXPECT_EQ(lib().printerCount, 8);
    EXPECT_EQ(printers[8]->opens, 0);
    EXPECT_EQ(lib().ports[0].iPrinterKind, 0);  // kind 0 is found like any other
}

TEST_F(Discovery, SameIdTwiceReachesTheFirst) {
    auto first = fake->attach(4, "ONE", 5, 1);
    auto second = fake->attach(4, "TWO", 5, 2);
    first->printCount = 111;
    second->printCount = 222;
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(lib().ports[1].iPrinterID, 5);
    int ids[8];
    ASSERT_EQ(mKRV_GetPrinterID(ids), GOOD);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], -1);
    int count = 0;
    ASSERT_EQ(mKRV_GetPrintCount(5, &count), GOOD);
    EXPECT_EQ(count, 111);
}

TEST_F(Discovery, NoPrinterAndNullCount) {
    int count = -1;
    EXPECT_EQ(mKRV_Init(&count), NO_PRINTER);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(lib().initialised);
    int ids[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(mKRV_GetPrinterID(ids), GOOD);
    for (int id : ids) EXPECT_EQ(id, -1);
    int printed = 0;
    EXPECT_EQ(mKRV_GetPrintCount(0, &printed), SET_PARAM_ERROR);
    EXPECT_EQ(mKRV_GetPrintCount(-1, &printed), NO_PRINTER);  // the free record
    EXPECT_EQ(mKRV_Init(nullptr), PRINTER_OPEN_E);
}

TEST_F(Discovery, UnopenablePrinterEndsTheEnumeration) {
    fake->attach(4, "GOOD", 0, 1);
    fake->attach(4, "BROKEN", 1, 2)->openFails = true;
    fake->attach(4, "LATER", 2, 3);
    EXPECT_EQ(init(), 1);
}

TEST_F(Discovery, DrainsWhatThePrinterStillHad) {
    auto p = fake->attach(4, "CHATTY", 1, 1);
    p->status[1] = 'A';
    // A status reply that nobody read before.
    const auto status = header(0xE0, 14);
    p->write(status.data(), 7);
    p->clearWrites();
    logToFolder(3);
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(lib().ports[0].iPrinterID, 1);  // the inquiry got its own reply
    EXPECT_NE(logText().find("USB remaining data!!"), std::string::npos);
}

}  // namespace
}  // namespace qel::krv::test
