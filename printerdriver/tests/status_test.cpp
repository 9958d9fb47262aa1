/*
 * Checks how a status reply becomes a result, a message to the user and a remembered condition,
 * and how the status check repeats its query. Most tests feed one reply to MonDecodeStatus through
 * decode() and then read the messages collected in spooler.sent. The later ones call
 * MonCheckStatus, which writes queries to the fake port and decodes what it reads back. rec
 * carries lastStatus from one reply to the next within a test, so the order of replies matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "monitor_fixture.h"
#include "qel/base/station_root.h"

namespace portsentry::test {
namespace {

// A port record with a message window, as a job's first write finds it.
class StatusTest : public MonitorTest {
  protected:
    // The base set-up runs first. Window 5 stands for an open message window; a negative number
    // means there is none.
    void SetUp() override {
        MonitorTest::SetUp();
        rec.portName = "USB001";
        rec.portMonitor = fakeMonitor();
        rec.portMonitorHandle = &fake;
        rec.messages.printerName = "P";
        rec.messages.window = 5;
    }
    MonStatusResult decode(const std::vector<BYTE>& reply) {
        // The decoder may change the length, so it gets a local copy; a test that needs the
        // changed value calls MonDecodeStatus directly.
        DWORD length = DWORD(reply.size());
        return MonDecodeStatus(rec, reply.data(), &length);
    }
    MonPort rec;
};

TEST_F(StatusTest, ReadyReplyIsReadyAndAnythingElseIsNoStatus) {
    EXPECT_EQ(decode(statusReply(0, 0, 0, 0)), kMonStatusReady);
    std::vector<BYTE> bad = statusReply();
    bad[0] = 0x0C;
    DWORD length = 14;
    // A reply that is no status also sets the length to 0, so the caller keeps none of its bytes.
    EXPECT_EQ(MonDecodeStatus(rec, bad.data(), &length), kMonStatusNotStatus);
    EXPECT_EQ(length, 0u);
    // One byte too many is enough to refuse an otherwise good reply.
    std::vector<BYTE> longer = statusReply();
    longer.push_back(0);
    EXPECT_EQ(decode(longer), kMonStatusNotStatus);
}

TEST_F(StatusTest, BitsOutsideTheWindowsMaskAreReadyButRequestErrorsAreNot) {
    struct Case {
        const char* name;
        BYTE b5, b6;
        MonStatusResult result;
    };
    const Case cases[] = {
        {"byte 5 bit 3", 0x08, 0, kMonStatusReady},
        {"byte 5 bit 4", 0x10, 0, kMonStatusReady},
        {"byte 6 bit 4 (recovering)", 0, 0x10, kMonStatusReady},
        {"byte 6 bit 0 (parameter error)", 0, 0x01, kMonStatusAgain},
        {"byte 6 bit 3 (interface error)", 0, 0x08, kMonStatusAgain},
    };
    for (const auto& c : cases) {
        // Cleared so that no case is judged against the condition left by the one before.
        rec.lastStatus = 0;
        EXPECT_EQ(decode(statusReply(0, 0, 0, c.b5, c.b6)), c.result) << c.name;
    }
}

TEST_F(StatusTest, BufferFullAloneWaitsWithoutAText) {
    // A marker value: finding it unchanged afterwards proves that buffer full alone is not stored
    // as a condition.
    rec.lastStatus = 0x1234;
    EXPECT_EQ(decode(statusReply(0, 0, 0, 0x80)), kMonStatusAgain);
    EXPECT_EQ(rec.lastStatus, 0x1234u);
    for (const auto& m : spooler.sent) EXPECT_NE(m.kind, MonMessageKind::Show);
}

// The title joins printer name and port name. The condition is remembered in lastStatus, and a
// message goes out only when the masked word changes.
TEST_F(StatusTest, AnErrorShowsItsHeadingAndDefaultTextOncePerCondition) {
    EXPECT_EQ(decode(statusReply(5, 0, 0x02, 0)), kMonStatusAgain);
    ASSERT_EQ(spooler.sent.size(), 1u);
    const MonMessageRecord& m = spooler.sent[0];
    EXPECT_EQ(m.kind, MonMessageKind::Show);
    EXPECT_EQ(m.message, u"Error : E05");
    EXPECT_EQ(m.title, u"P USB001");
    EXPECT_EQ(m.detail, u"Paper jam during feeding.\r\nPlease re-start the printer.\r\n");
    EXPECT_EQ(rec.lastStatus, 0x0002u);

    EXPECT_EQ(decode(statusReply(5, 0, 0x02, 0)), kMonStatusAgain);
    EXPECT_EQ(spooler.sent.size(), 1u);  // the same word again: nothing
    // The fourth argument is the high byte of the word, so 0x80 turns 0x0002 into 0x8002. Bit
    // 0x8000 is inside the mask 0x87ff, which makes this a new condition.
    EXPECT_EQ(decode(statusReply(5, 0, 0x02, 0x80)), kMonStatusAgain);
    EXPECT_EQ(spooler.sent.size(), 2u);  // buffer full joins it: a change within 0x87ff
}

TEST_F(StatusTest, WarningFiftyTwoNamesTheJobsPaperTheRibbonAndThePaperLoaded) {
    // 1228 by 1832 is reported as 6x4inch, the same as 1832 by 1228 would be.
    rec.imageWidth = 1228;  // either order of the two
    rec.imageHeight = 1832;
    EXPECT_EQ(decode(statusReply(52, 0, 0x01, 0, 0, 2, 2)), kMonStatusAgain);
    ASSERT_EQ(spooler.sent.size(), 1u);
    EXPECT_EQ(spooler.sent[0].message, u"Warning Code : W52");
    EXPECT_EQ(
        spooler.sent[0].detail,
        u"Please place a proper size of paper and ink ribbon.\r\n"
        u"Also, check paper size setting of the printer driver.\r\n"
        u"\r\nImage data size [6x4inch]\r\nPrinter status [Ink ribbon:6x4inch][Paper size:6inch]");
}

TEST_F(StatusTest, TextsComeFromTheUsersLanguageSectionOfTheIni) {
    std::ofstream(qel::systemDir() / "ERR_Dune.INI")
        << "[Japanese]\r\nError=Fehler\r\nE05-1=jam one\r\nE05-3=third\r\nW55-2=two\r\n";
    // 0x0411 has 0x11 = 17 in its low 8 bits. The services are installed again after each change
    // of language, before the section is asked for.
    spooler.language = 0x0411;  // Japanese in the low 8 bits
    MonInstallServices(spooler.services());
    EXPECT_STREQ(MonLanguageSection(), "Japanese");
    decode(statusReply(5, 0, 0x02, 0));
    ASSERT_EQ(spooler.sent.size(), 1u);
    EXPECT_EQ(spooler.sent[0].message, u"Fehler : E05");
    EXPECT_EQ(spooler.sent[0].detail, u"jam one\r\nPlease re-start the printer.\r\nthird");

    // The file has no English section, so both lines are the built-in ones and "two" does not
    // appear.
    spooler.language = 9;
    MonInstallServices(spooler.services());
    decode(statusReply(55, 0, 0x08, 0));
    ASSERT_EQ(spooler.sent.size(), 2u);
    EXPECT_EQ(spooler.sent[1].detail, u"Paper roll is empty.\r\nPlease replace a paper roll.\r\n");
}

TEST_F(StatusTest, LanguageSectionsByPrimaryLanguageId) {
    struct Case {
        unsigned id;
        const char* section;
    };
    // 23 and 200 fall back to English, while 0 has its own section. 0x0407 is cut to 7, German.
    for (auto c :
         {Case{0, "Neutral"}, Case{9, "English"}, Case{0x0407, "German"}, Case{17, "Japanese"},
          Case{23, "English"}, Case{87, "Konkani"}, Case{200, "English"}}) {
        spooler.language = c.id;
        MonInstallServices(spooler.services());
        EXPECT_STREQ(MonLanguageSection(), c.section) << c.id;
    }
}

TEST_F(StatusTest, ACancelInTheWindowEndsTheCheckButNoWindowIsNoCancel) {
    spooler.cancelled = true;
    EXPECT_EQ(decode(statusReply(55, 0, 0x08, 0)), kMonStatusCancelled);
    // The spooler still reports a cancel here, but without a window it is not taken as the user's.
    rec.messages.window = -1;
    EXPECT_EQ(decode(statusReply(55, 0, 0x08, 0)), kMonStatusAgain);
}

TEST_F(StatusTest, BackToReadyResetsTheWindowToItsIdleTexts) {
    decode(statusReply(55, 0, 0x08, 0));
    EXPECT_EQ(decode(statusReply()), kMonStatusReady);
    // The first message is the Show of the warning, the second the Reset sent on the change back
    // to ready.
    ASSERT_EQ(spooler.sent.size(), 2u);
    EXPECT_EQ(spooler.sent[1].kind, MonMessageKind::Reset);
    EXPECT_EQ(spooler.sent[1].message, u"KESTOVAN QEL-Dune");
    EXPECT_EQ(spooler.sent[1].detail, u"Printing");
}

TEST_F(StatusTest, TheCheckQueriesUntilReadyAndFailsOnSilenceOrGarbage) {
    // Buffer full and the warning each lead to another query, the third reply ends the check:
    // three queries, but the time-outs are set once.
    fake.replies = {statusReply(0, 0, 0, 0x80), statusReply(55, 0, 0x08, 0), statusReply()};
    EXPECT_TRUE(MonCheckStatus(rec));
    EXPECT_EQ(fake.statusQueries(), 3u);
    EXPECT_EQ(fake.timeoutCalls, 1);

    // statusQueries() counts the recorded writes, so they are cleared before the next count.
    fake.writes.clear();
    const auto ready = statusReply();
    // The first read gives 5 bytes, too few to decode; the check must read on without sending a
    // second query.
    fake.replies = {std::vector<BYTE>(ready.begin(), ready.begin() + 5),
                    std::vector<BYTE>(ready.begin() + 5, ready.end())};
    EXPECT_TRUE(MonCheckStatus(rec));  // a reply in two reads is joined
    EXPECT_EQ(fake.statusQueries(), 1u);

    fake.replies = {};
    EXPECT_FALSE(MonCheckStatus(rec));  // no reply
    fake.replies = {std::vector<BYTE>(20, 0x0D)};
    EXPECT_FALSE(MonCheckStatus(rec));  // not a status reply
    fake.writeFailsAfter = 0;
    EXPECT_FALSE(MonCheckStatus(rec));

    // Writes are still set to fail, so a true result shows that no query was tried.
    rec.portMonitor.pfnSetPortTimeOuts = nullptr;
    fake.writes.clear();
    EXPECT_TRUE(MonCheckStatus(rec));  // no time-outs to set: ready without a query
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(StatusTest, AStopRequestEndsTheWaitForAPrinterThatStaysInACondition) {
    int queries = 0;
    // The replies never run out, so only the stop request raised during the third query can end
    // the loop. No fourth query follows.
    fake.replyFor = [&] {
        if (++queries == 3) spooler.stop = true;
        return statusReply(55, 0, 0x08, 0);
    };
    EXPECT_FALSE(MonCheckStatus(rec));
    EXPECT_EQ(queries, 3);
}

}  // namespace
}  // namespace portsentry::test
