// Parameter setters, the copy and print-parameter frames, stop, resets and the reset thread.
#include <cstring>

#include "krv_fixture.h"

namespace qel::krv::test {
namespace {

using Params = KrvTest;

// Both ends of each range are accepted and the values one step outside are refused, with the
// refusal written to the log under the setter's own name.
TEST_F(Params, SetterRanges) {
    struct Case {
        const char* name;
        KrvResult (*set)(int, int);
        int low, high;
    } cases[] = {
        {"KRV_SetRange", KRV_SetRange, 1, 20},
        {"KRV_SetRef", KRV_SetRef, 0, 255},
        {"KRV_SetBrightness", KRV_SetBrightness, -10, 10},
        {"KRV_SetContrast", KRV_SetContrast, -10, 10},
        {"KRV_SetSaturation", KRV_SetSaturation, -10, 10},
        {"KRV_SetRed", KRV_SetRed, -10, 10},
        {"KRV_SetGreen", KRV_SetGreen, -10, 10},
        {"KRV_SetBlue", KRV_SetBlue, -10, 10},
        {"KRV_SetSharpness", KRV_SetSharpness, -1, 8},
    };
    // The printer has ID 2 but is the first one found, so its records sit at index 0. The setters
    // take the ID and have to translate it.
    fake->attach(6, "P", 2, 1);
    ASSERT_EQ(init(), 1);
    // Logging is switched on before the loop because the refusals are looked up in the log text.
    logToFolder(2);
    for (const auto& c : cases) {
        EXPECT_EQ(c.set(2, c.low), GOOD) << c.name;
        EXPECT_EQ(c.set(2, c.high), GOOD) << c.name;
        EXPECT_EQ(c.set(2, c.low - 1), SET_PARAM_ERROR) << c.name;
        EXPECT_EQ(c.set(2, c.high + 1), SET_PARAM_ERROR) << c.name;
        // The value is within range here, so the refusal can only be due to the ID.
        EXPECT_EQ(c.set(5, c.low), SET_PARAM_ERROR) << c.name << " unknown ID";
        EXPECT_NE(logText().find(std::string(c.name) + " error(SET_PARAM_ERROR="),
                  std::string::npos)
            << c.name;
    }
    // The refused values left the records at the last accepted ones.
    EXPECT_EQ(lib().unsharp[0].iRange, 20);
    EXPECT_EQ(lib().unsharp[0].dRef, 255);
    EXPECT_EQ(lib().imagePro[0].caBrightness, 10);
    EXPECT_EQ(lib().imagePro[0].caSharpness, 8);
    EXPECT_EQ(KRV_SetWeight(2, 0.0), GOOD);
    EXPECT_EQ(KRV_SetWeight(2, 1.0), GOOD);
    EXPECT_EQ(KRV_SetWeight(2, 1.01), SET_PARAM_ERROR);
    EXPECT_EQ(KRV_SetWeight(2, -0.01), SET_PARAM_ERROR);
    // 0.0 / 0.0 is NaN, for which both "below 0" and "above 1" are false. A range check has to be
    // written so that NaN fails it.
    EXPECT_EQ(KRV_SetWeight(2, 0.0 / 0.0), SET_PARAM_ERROR);
    EXPECT_DOUBLE_EQ(lib().unsharp[0].iWeight, 1.0);
    EXPECT_EQ(KRV_SetUnsharp(2, 7), GOOD);
    // A nonzero switch is stored as 1, not as the 7 passed in.
    EXPECT_EQ(lib().unsharp[0].bUnsharp, 1);
    EXPECT_EQ(KRV_SetColorCorrection(2, 0), GOOD);
    EXPECT_EQ(lib().unsharp[0].bConvert, 0);
}

TEST_F(Params, MultiChopAndPrintModeFollowTheKind) {
    fake->attach(6, "F", 0, 1);
    auto hs9 = fake->attach(8, "H", 1, 2);
    auto gala = fake->attach(10, "G", 2, 3);
    ASSERT_EQ(init(), 3);
    // Kind 6 takes only the 0 of the two values tried, which leaves the feature off. Kind 8 takes
    // 1 and refuses 5, and the refused 5 leaves the stored 1 in place.
    EXPECT_EQ(KRV_SetMultiChop(0, 1), SET_PARAM_ERROR);
    EXPECT_EQ(KRV_SetMultiChop(0, 0), GOOD);
    EXPECT_EQ(KRV_SetMultiChop(1, 1), GOOD);
    EXPECT_EQ(KRV_SetMultiChop(1, 5), SET_PARAM_ERROR);
    EXPECT_EQ(lib().unsharp[1].iMultiChop, 1);
    EXPECT_EQ(KRV_SetPrintMode(1, 300, 1), GOOD);
    // The call returns GOOD although the mode is stored as 0, so its result does not tell a caller
    // that fine mode was dropped. The resolution from the same call is kept.
    EXPECT_EQ(lib().unsharp[1].iPrintMode, 0);  // no fine mode on kind 8
    EXPECT_EQ(lib().unsharp[1].iDPI, 300);
    gala->items["!CNT9"] = "+0000001";
    EXPECT_EQ(KRV_SetPrintMode(2, 600, 1), GOOD);
    // Kind 10 keeps the mode 1 that kind 8 dropped, and the port's own flag follows it.
    EXPECT_EQ(lib().unsharp[2].iPrintMode, 1);
    EXPECT_EQ(lib().ports[2].bHQMode, 1);
    EXPECT_EQ(KRV_SetMXPrintMode(1, 2), GOOD);
    EXPECT_EQ(lib().unsharp[1].iMXPrintMode, 2);
    EXPECT_EQ(mKRV_SetGammaModeMode(1, 3), GOOD);
    EXPECT_EQ(lib().ports[1].iGammaMode, 3);
    EXPECT_EQ(mKRV_SetSeparationMode(1, 1), GOOD);
    EXPECT_EQ(lib().ports[1].iSeparationMode, 1);
    // No printer with ID 6 is attached, so the same value that worked for ID 1 is refused.
    EXPECT_EQ(mKRV_SetGammaModeMode(6, 3), SET_PARAM_ERROR);
    (void)hs9;
}

TEST_F(Params, BeforeInitialisationSettersUseTheFirstSlot) {
    // Without init there are no IDs to compare with, so even 5 is accepted and its value lands in
    // slot 0.
    EXPECT_EQ(KRV_SetBrightness(5, -3), GOOD);
    EXPECT_EQ(lib().imagePro[0].caBrightness, -3);
    // A command that has to reach a printer fails before init, unlike the setter above, which only
    // fills a record.
    EXPECT_EQ(mKRV_SetPrintQuantity(0, 1), START_DOC_E);
}

TEST_F(Params, PrintQuantityFrames) {
    auto p = fake->attach(6, "Q", 0, 1);
    ASSERT_EQ(init(), 1);
    p->clearWrites();
    EXPECT_EQ(mKRV_SetPrintQuantity(0, 0), SET_PARAM_ERROR);
    EXPECT_EQ(mKRV_SetPrintQuantity(0, 100), SET_PARAM_ERROR);
    // Cleared once more so that writes[0] below belongs to the accepted call and not to a refused
    // one.
    p->clearWrites();
    ASSERT_EQ(mKRV_SetPrintQuantity(0, 99), GOOD);
    ASSERT_EQ(p->writes.size(), 3u);
    EXPECT_EQ(p->writes[0], bytes({0x1B, 0xE0, 0, 0, 0, 0x0E, 0}));  // the status check
    EXPECT_EQ(p->writes[1], bytes({0x1B, 0xEE, 0, 0, 0, 0x02, 0}));
    // 99 is 0x0063, sent as two bytes with the high byte first. The header's 0x02 is that length.
    EXPECT_EQ(p->writes[2], bytes({0x00, 0x63}));
    // The quantity 1 is valid, so the refusal comes from the status check that goes ahead of the
    // frames.
    p->status[5] = 0x80;
    EXPECT_EQ(mKRV_SetPrintQuantity(0, 1), PRINTER_BUFFER_FULL);
}

TEST_F(Params, SendParameterFrames) {
    auto fjel = fake->attach(6, "F", 0, 1);
    auto ebro = fake->attach(4, "E", 1, 2);
    auto dune = fake->attach(11, "D", 2, 3);
    ASSERT_EQ(init(), 3);
    // e1 ends with width and height, high byte first: 1832 is 0x0728 and 2492 is 0x09BC. The bytes
    // before them depend on kind and size.
    struct Case {
        const char* name;
        std::shared_ptr<FakePrinter> printer;
        int id, w, h;
        Bytes e1;
    } cases[] = {
        {"kind 6 split size", fjel, 0, 1832, 2492,
         bytes({0, 0xA4, 0x0C, 0, 0, 0, 0, 0x07, 0x28, 0x09, 0xBC})},
        {"kind 4 postcard", ebro, 1, 2444, 1844,
         bytes({0, 0x04, 0x00, 0, 0, 0, 0, 0x09, 0x8C, 0x07, 0x34})},
        {"kind 11 tall size forces fine", dune, 2, 1832, 2748,
         bytes({0, 0x04, 0x00, 0, 0, 0, 0, 0x07, 0x28, 0x0A, 0xBC})},
    };
    for (const auto& c : cases) {
        c.printer->clearWrites();
        ASSERT_EQ(mKRV_SendParameter(c.id, c.w, c.h), GOOD) << c.name;
        const auto& w = c.printer->writes;
        ASSERT_GE(w.size(), 5u) << c.name;
        // The four frames are taken from the end of the list, so the number of writes ahead of
        // them does not matter.
        const size_t n = w.size();
        // Byte 5 of each header is the length of the payload behind it: 0x0B for the 11 bytes of
        // e1 and 0x0D for the 13 bytes of the second payload.
        EXPECT_EQ(w[n - 4], bytes({0x1B, 0xE1, 0, 0, 0, 0x0B, 0})) << c.name;
        EXPECT_EQ(w[n - 3], c.e1) << c.name;
        EXPECT_EQ(w[n - 2], bytes({0x1B, 0x15, 0, 0, 0, 0x0D, 0})) << c.name;
        EXPECT_EQ(w[n - 1],
                  bytes({0, 0, 0, 0, 0x67, 0, 0, 0, 0, c.w >> 8, c.w & 0xFF, c.h >> 8, c.h & 0xFF}))
            << c.name;
    }
    EXPECT_EQ(mKRV_SendParameter(1, 1536, 1074), SET_PARAM_ERROR);
    // Written straight into the record, since the setter would not take a nonzero value for this
    // kind. The size accepted in the first case is now refused.
    lib().unsharp[0].iMultiChop = 2;
    EXPECT_EQ(mKRV_SendParameter(0, 1832, 2492), SET_PARAM_ERROR);
    fjel->clearWrites();
    ASSERT_EQ(mKRV_StopPrint(0), GOOD);
    EXPECT_EQ(fjel->writes.back(), bytes({0x1B, 0x1F, 0, 0, 0, 0, 0}));
}

TEST_F(Params, ResetPrinterComparesTheIdentity) {
    auto p = fake->attach(4, "R", 0, 1);
    ASSERT_EQ(init(), 1);
    p->clearWrites();
    const uint64_t start = Clock::now();
    EXPECT_EQ(mKRV_ResetPrinter(0), GOOD);
    // The call does not return as soon as the reset is sent: it waits at least 30000 units of the
    // fixture's clock.
    EXPECT_GE(elapsedSince(start), 30000u);
    EXPECT_EQ(p->resets, 1);
    EXPECT_EQ(p->countHeaders(0x00), 1);
    // A printer that comes back as another one: the port is refused from now on.
    auto other = fake->attach(4, "S", 1, 2);
    // One changed byte in the inquiry after the reset is enough to make the printer count as
    // another one.
    other->inquiryAfterReset[3] = 0x55;
    ASSERT_EQ(init(), 2);
    EXPECT_EQ(mKRV_ResetPrinter(1), RESET_ERROR);
    int count = 0;
    // The failed reset marks the port, so later calls on it return RESET_ERROR too.
    EXPECT_EQ(mKRV_GetPrintCount(1, &count), RESET_ERROR);
}

TEST_F(Params, ResetThreadReportsTheIdentity) {
    // The first case leaves two inquiries unanswered and still expects 0, so the thread has to ask
    // again. A changed identity and a printer that stays away both give 1.
    struct Case {
        const char* name;
        bool differ;
        bool neverBack;
        int silent;
        LPARAM result;
    } cases[] = {
        {"same identity", false, false, 2, 0},
        {"different identity", true, false, 0, 1},
        {"never back", false, true, 0, 1},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh library and fake. GoogleTest also runs SetUp before the body and
        // TearDown after it, so both must stand being called twice in a row.
        SetUp();
        auto p = fake->attach(4, "T", 3, 1);
        ASSERT_EQ(init(), 1);
        p->silentInquiriesAfterReset = c.silent;
        p->neverBackAfterReset = c.neverBack;
        if (c.differ) p->inquiryAfterReset[20] = 0x99;
        // The handle is made up and names no real window. It is only compared with the one in the
        // posted message.
        HWND window = reinterpret_cast<HWND>(0x1234);
        ASSERT_EQ(mKRV_ResetPrinter2(3, window, 0x8010), GOOD) << c.name;
        int count = 0;
        // GOOD from the call above means only that the reset has started. Until the thread is
        // done, the port refuses other calls.
        EXPECT_EQ(mKRV_GetPrintCount(3, &count), RESET_ERROR) << c.name;
        // The port's flag is set by the thread, so the checks below have to wait for its message.
        ASSERT_TRUE(fake->waitForMessages(1, 60000000)) << c.name;
        const auto m = fake->messages().front();
        EXPECT_EQ(m.hWnd, window);
        EXPECT_EQ(m.msg, 0x8010u);
        // The message carries the printer's ID, 3, and not its slot, which is 0 in the check on
        // the ports below.
        EXPECT_EQ(m.wParam, 3u);
        EXPECT_EQ(m.lParam, c.result) << c.name;
        EXPECT_EQ(lib().ports[0].bResetError, int(c.result)) << c.name;
        // After a matching identity the port works again. After a failure it goes on refusing.
        EXPECT_EQ(mKRV_GetPrintCount(3, &count), c.result ? RESET_ERROR : GOOD) << c.name;
        TearDown();
    }
}

TEST_F(Params, VersionAndPrintCount) {
    auto p = fake->attach(4, "V", 0, 1);
    const char text[] = "EbroF1    V2.010 0123456789abcdef";
    // The reply holds 32 characters of version text from byte 14, so the comparison below uses the
    // first 32 as well.
    std::memcpy(p->version.data() + 14, text, 32);
    p->printCount = 0x00012345;
    ASSERT_EQ(init(), 1);
    p->clearWrites();
    char version[40];
    // The fill of x makes the string comparison fail unless the call puts a terminator right after
    // the 32 characters.
    std::memset(version, 'x', sizeof version);
    ASSERT_EQ(mKRV_GetVersion(0, version), GOOD);
    EXPECT_EQ(std::string(version), std::string(text, 32));
    EXPECT_EQ(p->writes[0], bytes({7, 0, 0, 0, 0, 0, 0, 0, 0, 7}));
    int count = 0;
    ASSERT_EQ(mKRV_GetPrintCount(0, &count), GOOD);
    EXPECT_EQ(count, 0x12345);
    // The count request is the second write in the list, so reading the version took exactly one.
    EXPECT_EQ(p->writes[1], bytes({0x1B, 0x20, 0, 0, 0, 8, 0}));
}

}  // namespace
}  // namespace qel::krv::test
