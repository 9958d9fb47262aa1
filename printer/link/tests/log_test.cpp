// The link log (file names, levels, line formats, two processes at once) and the bad-input
// answers of the exports.
#include "krv_fixture.h"
#include "qel/base/station_root.h"
#include "qel/printertest/krv_process.h"

namespace qel::krv::test {
namespace {

using Log = KrvTest;

// Builds the daily log name from the local month and day, without the year: 5 March gives
// KRV_LOG_0305.TXT. Call it on the same day as the lines were written.
std::string todayFile() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    char name[32];
    std::snprintf(name, sizeof name, "KRV_LOG_%02d%02d.TXT", t.wMonth, t.wDay);
    return name;
}

// "[Level  :ID=nn] yyyy/mm/dd hh:mm:ss.mmm:text" with one of the three level tags.
bool wellFormed(const std::string& l) {
    // The three tags are padded to the same 12 characters, which lets one compare length serve
    // them all.
    const char* tags[] = {"[Error  :ID=", "[Warning:ID=", "[Logging:ID="};
    bool tag = false;
    for (const char* t : tags) tag = tag || l.compare(0, 12, t) == 0;
    // A tag (12), a two-character ID, the bracket and the 25-character time stamp with its colons
    // make 40, so 41 asks for at least one character of text.
    if (!tag || l.size() < 41) return false;
    // Without a closing bracket, find returns npos and adding 1 wraps to 0; the rest is then the
    // whole line, which fails on its first character because a space is expected there.
    const std::string rest = l.substr(l.find(']') + 1);
    // In the shape a 'd' stands for any digit and every other character for itself. Only the form
    // is checked, so month 99 would pass.
    const char* shape = " dddd/dd/dd dd:dd:dd.ddd:";
    for (size_t i = 0; shape[i]; ++i) {
        if (i >= rest.size()) return false;
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // above 0x7F can be.
        const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(rest[i])) != 0
                                        : rest[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// Writes one line at each of the three known levels and one at level 9, then checks the file byte
// for byte. Level 9 must be filed under the Logging tag rather than dropped.
TEST_F(Log, FileNameAndLineFormats) {
    const auto folder = logToFolder(3);
    DebugMessage(1, 3, "an error");
    DebugMessage(2, -1, "a warning");
    DebugMessage(3, 7, "a trace");
    DebugMessage(9, 0, "any other level");
    // Binary mode keeps the carriage returns, which the split below depends on.
    std::ifstream in(folder / todayFile(), std::ios::binary);
    ASSERT_TRUE(in.good());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts at each CR LF and steps over both characters. A last piece without a line end is not
    // collected, so it would show up as a missing line in the count of four.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& l : lines) EXPECT_TRUE(wellFormed(l)) << l;
    // IDs are padded to two digits, so 3 reads 03, while -1 already fills both places. The
    // trailing 2 is the first digit of the year.
    EXPECT_EQ(lines[0].substr(0, 17), "[Error  :ID=03] 2");
    EXPECT_EQ(lines[1].substr(0, 16), "[Warning:ID=-1] ");
    EXPECT_EQ(lines[2].substr(0, 16), "[Logging:ID=07] ");
    EXPECT_NE(lines[0].find(":an error"), std::string::npos);
    EXPECT_EQ(lines[3].substr(0, 9), "[Logging:");
}

TEST_F(Log, LevelsFilterTheLines) {
    // The filter is not a plain threshold. Level 1 lets through warnings but not errors, level 2
    // adds the errors, and 3 adds the traces. Zero turns everything off, and values outside 0 to
    // 3, here -1 and 7, behave like 3.
    struct Case {
        int level;
        bool error, warning, traceLine;
    } cases[] = {{0, false, false, false}, {1, false, true, false}, {2, true, true, false},
                 {3, true, true, true},    {-1, true, true, true},  {7, true, true, true}};
    for (const auto& c : cases) {
        // SetUp puts the debug mode back to 0 before the case sets its own level.
        SetUp();
        const auto folder = logToFolder(c.level);
        DebugMessage(1, 0, "E");
        DebugMessage(2, 0, "W");
        DebugMessage(3, 0, "T");
        const std::string text = logText();
        EXPECT_EQ(text.find(":E\r\n") != std::string::npos, c.error) << c.level;
        EXPECT_EQ(text.find(":W\r\n") != std::string::npos, c.warning) << c.level;
        EXPECT_EQ(text.find(":T\r\n") != std::string::npos, c.traceLine) << c.level;
        // The station root belongs to the fixture object and outlives the repeated SetUp and
        // TearDown. Without this removal the next case would find the letters logged by the
        // previous one.
        std::filesystem::remove_all(folder);
        TearDown();
    }
}

TEST_F(Log, ExportLinesAtErrorLevel) {
    auto p = fake->attach(4, "L", 3, 1);
    ASSERT_EQ(init(), 1);
    // Logging starts after init, so that the lines of the initialisation cannot spoil the check
    // for an empty log.
    logToFolder(2);
    int count = 0;
    ASSERT_EQ(mKRV_GetPrintCount(3, &count), GOOD);
    // A successful call leaves nothing at level 2, since its Call and OK lines are traces.
    EXPECT_EQ(logText(), "");
    // An unanswered read makes the export fail with RESPONSE_ERROR, which the log gives as sts=2.
    // The failure is written at error level, yet the Call line that would precede it stays
    // filtered out.
    p->silent = true;
    EXPECT_EQ(mKRV_GetPrintCount(3, &count), RESPONSE_ERROR);
    EXPECT_NE(logText().find("[Error  :ID=03] "), std::string::npos);
    EXPECT_NE(logText().find(":NG mKRV_GetPrintCount sts=2\r\n"), std::string::npos);
    EXPECT_EQ(logText().find("Call "), std::string::npos);
    p->silent = false;
    // The same folder is used again, so the earlier lines are still there; the checks below search
    // for lines that only level 3 can have added. The count of 1000 is the fake printer's default.
    logToFolder(3);
    ASSERT_EQ(mKRV_GetPrintCount(3, &count), GOOD);
    EXPECT_NE(logText().find(":Call mKRV_GetPrintCount(ID=3)\r\n"), std::string::npos);
    EXPECT_NE(logText().find(":OK mKRV_GetPrintCount(ID=3 count=1000)\r\n"), std::string::npos);
}

TEST_F(Log, NullFolderIsTheSystemDrive) {
    // A null folder is valid input and does not switch logging off: the daily file is then created
    // directly under the station root, with its usual name.
    KRV_SetDebugMode(3, nullptr);
    DebugMessage(2, -1, "on the drive");
    EXPECT_TRUE(std::filesystem::exists(qel::stationRoot() / todayFile()));
    // A long text is cut like every caller's buffer.
    logToFolder(3);
    logLine(3, 0, "%s", std::string(300, 'x').c_str());
    EXPECT_NE(logText().find(std::string(127, 'x') + "\r\n"), std::string::npos);
}

TEST_F(Log, TwoProcessesWriteWholeLines) {
    const auto folder = logToFolder(3);
    // The helper sets its own level 3 on the same folder and writes 200 lines with ID 2, while
    // this process writes 200 with ID 1 into the same daily file.
    HelperProcess other({"log", folder.string(), "200", "2"});
    ASSERT_TRUE(other.started());
    char text[128];
    for (int i = 0; i < 200; ++i) {
        std::snprintf(text, sizeof text, "line %04d of process %d with some padding text", i, 1);
        DebugMessage(3, 1, text);
    }
    // Waiting for the helper's exit before reading makes sure that its last lines, including the
    // one written at unload, are in the file.
    EXPECT_EQ(other.wait(), 0);
    const std::string all = logText();
    size_t start = 0;
    int lines = 0;
    // If the two writers mixed their output within a line, a piece would start without a proper
    // tag and time stamp and fail wellFormed, or the number of lines would be off.
    for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string l = all.substr(start, end - start);
        EXPECT_TRUE(wellFormed(l)) << l;
        ++lines;
    }
    // After the last line end, start points just past it, so equality with the size means no
    // half-written line is left at the end.
    EXPECT_EQ(start, all.size());
    // Both processes' lines, and the helper's unload line.
    EXPECT_EQ(lines, 401);
    EXPECT_NE(all.find("Linkwarden process detach!"), std::string::npos);
}

// The status, inquiry and download exports run the common exchange with their own variations:
// which checks they make, how a lock failure reads, whether a failure gets its NG line.
TEST_F(Log, StatusInquiryAndDownloadExportsKeepTheirLines) {
    auto p = fake->attach(4, "V", 3, 1);
    ASSERT_EQ(init(), 1);
    logToFolder(3);
    // The fault of a case is set up just before its call: Silent leaves reads unanswered,
    // WritesFail refuses writes, and LockHeld keeps the port lock taken for the length of the
    // call.
    enum class Fault { None, Silent, LockHeld, WritesFail };
    // These are static so that the lambdas below can use them with an empty capture list.
    static int status;
    static BYTE record[14];
    static KrvInquiry inquiry;
    static std::vector<BYTE> image(KRV_FIRMWARE_SIZE);
    auto getStatus = [] { return mKRV_Get_Status(3, &status); };
    auto getRecord = [] { return mKRV_Get_StatusEx(3, record); };
    auto getInquiry = [] { return mKRV_GetInquiry(3, &inquiry); };
    auto download = [] { return UpdatePrinter(3, image.data()); };
    // The entries in logged must appear as complete texts, those in notLogged must not appear even
    // as part of a line. Together they pin down where a call stopped: a locked status call, for
    // example, must not show KRV_Get_StatusEx, because the inner exchange is never reached without
    // the lock.
    struct Case {
        const char* name;
        Fault fault;
        std::function<KrvResult()> call;
        KrvResult expected;
        std::vector<const char*> logged;
        std::vector<const char*> notLogged;
    } cases[] = {
        {"status",
         Fault::None,
         getStatus,
         GOOD,
         {"Call mKRV_Get_Status(ID=3)", "Call KRV_Get_StatusEx(ID=3)", "return=0",
          "OK mKRV_Get_Status(status=1)"},
         {}},
        {"status unanswered",
         Fault::Silent,
         getStatus,
         RESPONSE_ERROR,
         {"return=2", "NG mKRV_Get_Status sts=2"},
         {"OK mKRV_Get_Status"}},
        {"status locked",
         Fault::LockHeld,
         getStatus,
         PRINTER_BUSY,
         {"mKRV_Get_Status error(PRINTER_BUSY_2)"},
         {"NG mKRV_Get_Status", "KRV_Get_StatusEx"}},
        {"status unknown ID",
         Fault::None,
         [] { return mKRV_Get_Status(5, &status); },
         SET_PARAM_ERROR,
         {"mKRV_Get_Status error(9)"},
         {"NG mKRV_Get_Status"}},
        {"record",
         Fault::None,
         getRecord,
         GOOD,
         {"Call mKRV_Get_StatusEx(ID=3)", "Call KRV_Get_StatusEx(ID=3)",
          "OK mKRV_Get_StatusEx(00 00 00 00 00 00 00)"},
         {}},
        {"record unanswered",
         Fault::Silent,
         getRecord,
         RESPONSE_ERROR,
         {"NG mKRV_Get_StatusEx sts=2"},
         {"OK mKRV_Get_StatusEx"}},
        {"record locked",
         Fault::LockHeld,
         getRecord,
         PRINTER_BUSY,
         {"mKRV_Get_StatusEx error(PRINTER_BUSY_2(1))"},
         {"NG mKRV_Get_StatusEx"}},
        {"inquiry",
         Fault::None,
         getInquiry,
         GOOD,
         {"Call mKRV_GetInquiry(ID=3)", "Call KRV_Get_Inquiry(ID=0)", "OK KRV_Get_Inquiry(ID=0)",
          "OK mKRV_GetInquiry(ID=3)"},
         {}},
        {"inquiry unanswered",
         Fault::Silent,
         getInquiry,
         RESPONSE_ERROR,
         {"NG KRV_Get_Inquiry sts=2", "NG mKRV_GetInquiry sts=2"},
         {"OK mKRV_GetInquiry"}},
        // The inquiry is the export's own exchange: a lock not had reads as the export's.
        {"inquiry locked",
         Fault::LockHeld,
         getInquiry,
         PRINTER_BUSY,
         {"mKRV_GetInquiry error(PRINTER_BUSY_2)"},
         {"NG mKRV_GetInquiry", "KRV_Get_Inquiry"}},
        // The download logs no lines of its own beyond the checks: its caller reports it.
        {"download fails", Fault::WritesFail, download, TRANSFER_ERROR, {}, {"UpdatePrinter"}},
        {"download locked",
         Fault::LockHeld,
         download,
         PRINTER_BUSY,
         {"UpdatePrinter error(PRINTER_BUSY_2)"},
         {"NG UpdatePrinter"}},
        {"download unknown ID",
         Fault::None,
         [] { return UpdatePrinter(5, image.data()); },
         SET_PARAM_ERROR,
         {"UpdatePrinter error(9)"},
         {"NG UpdatePrinter"}},
    };
    for (const auto& c : cases) {
        // Both faults are set anew for every case, so a failure arranged for one case cannot leak
        // into the next.
        p->silent = c.fault == Fault::Silent;
        p->writeError = c.fault == Fault::WritesFail ? 31 : 0;
        if (c.fault == Fault::LockHeld) {
            // The printer's ID is 3, but the lock goes by number 1. It is a named event, which has
            // no owning thread, so holding it here also blocks the export called from this same
            // thread.
            ASSERT_TRUE(takeLock(1));
        }
        // All cases write to one log; remembering its length lets the checks look only at what
        // this call added.
        const size_t before = logText().size();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        // The lock has to be given back before the next case, which would otherwise read as busy
        // whatever its own fault.
        if (c.fault == Fault::LockHeld) releaseLock(1);
        const std::string lines = logText().substr(before);
        // The colon that ends the time stamp and the CR LF frame the text, so the whole message
        // must match: "return=2" would not accept a line saying "return=20".
        for (const char* l : c.logged)
            EXPECT_NE(lines.find(std::string(":") + l + "\r\n"), std::string::npos)
                << c.name << ": " << l;
        // A bare substring search is stricter here: "UpdatePrinter" rules out every line that
        // mentions the name, and "NG mKRV_Get_Status" also rules out the StatusEx variant.
        for (const char* l : c.notLogged)
            EXPECT_EQ(lines.find(l), std::string::npos) << c.name << ": " << l;
    }
}

// A reset marks the port as in reset before the reset frame goes out, whatever the frame's fate,
// and a port in reset error can be reset again.
TEST_F(Log, ResetPrinter2MarksThePortBeforeItSendsTheReset) {
    auto p = fake->attach(4, "R", 3, 1);
    ASSERT_EQ(init(), 1);
    logToFolder(3);
    const Bytes resetFrame(kResetFrame.begin(), kResetFrame.end());
    // The hook can run on the reset's own thread as well as on this one, hence the atomics. The
    // value -1 means that no reset frame has been seen yet.
    std::atomic<int> flagAtReset{-1};
    std::atomic<bool> refuse{true};
    // Called for each write, it lets other frames pass and samples the port's mark at the moment a
    // reset frame arrives. It holds references to local variables, so no thread may still write to
    // the printer when the test returns; the wait for the second message at the end takes care of
    // that.
    p->onWrite = [&](const Bytes& b) -> DWORD {
        if (b != resetFrame) return 0;
        flagAtReset = lib().ports[0].bResetError.load();
        return refuse ? 31 : 0;
    };
    // The window handle is just a number here, since the fake system records posted messages
    // instead of delivering them. The log shows it in decimal: 0x10 as 16, and message 0x8010 as
    // 32784.
    const HWND window = reinterpret_cast<HWND>(0x10);
    // Every attempt is refused, so the call ends in TRANSFER_ERROR, logged as sts=1. The mark was
    // already 1 when the frame arrived, and the refused writes still count as received headers.
    EXPECT_EQ(mKRV_ResetPrinter2(3, window, 0x8010), TRANSFER_ERROR);
    EXPECT_EQ(flagAtReset, 1);
    EXPECT_EQ(p->countHeaders(0x00), 3);  // three attempts for a kind that is not reset itself
    std::string lines = logText();
    EXPECT_NE(lines.find(":Call mKRV_ResetPrinter2(ID=3 hWnd=16 Msg=32784)\r\n"),
              std::string::npos);
    EXPECT_NE(lines.find(":NG mKRV_ResetPrinter2 sts=1\r\n"), std::string::npos);
    EXPECT_EQ(lines.find("OK mKRV_ResetPrinter2"), std::string::npos);

    // The first reset's thread has reported (the printer came back as itself); the port is in
    // reset error again.
    ASSERT_TRUE(fake->waitForMessages(1, 24 * 60 * 60 * 1000));
    lib().ports[0].bResetError = 1;
    refuse = false;
    // Back to -1, so that the 1 left by the first reset cannot satisfy the check after the second.
    flagAtReset = -1;
    // The offset comes from the text read before the first reset's thread reported, so the search
    // below also covers whatever that thread logged afterwards.
    const size_t before = lines.size();
    EXPECT_EQ(mKRV_ResetPrinter2(3, window, 0x8010), GOOD);
    EXPECT_EQ(flagAtReset, 1);
    lines = logText().substr(before);
    EXPECT_NE(lines.find(":OK mKRV_ResetPrinter2(ID=3)\r\n"), std::string::npos);
    // The port was marked as in reset error when the call came in; no RESET_ERROR line may show
    // that the call was turned down for it.
    EXPECT_EQ(lines.find("RESET_ERROR"), std::string::npos);
    // Its thread is done with the printer before the test's state goes.
    EXPECT_TRUE(fake->waitForMessages(2, 24 * 60 * 60 * 1000));
}

using BadInput = KrvTest;

TEST_F(BadInput, ResultCodesAndALogLine) {
    // ID 0 is a kind 4 printer that serves most cases. ID 1 is of kind 0, for exports that refuse
    // that kind, such as the head count and the order number.
    fake->attach(4, "B", 0, 1);
    fake->attach(0, "Z", 1, 2);
    ASSERT_EQ(init(), 2);
    logToFolder(2);
    // Each case breaks one argument and keeps the others usable, so that the intended check
    // decides. IDs 5 and 6 belong to no printer and read as error(9). A suffix such as _1 or _2
    // tells which check of an export refused, and a value after the equals sign is the refused
    // input or, for the multi-chop case, the printer's kind 4.
    struct Case {
        const char* name;
        std::function<KrvResult()> call;
        KrvResult expected;
        const char* logged;
    } cases[] = {
        {"print count null", [] { return mKRV_GetPrintCount(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetPrintCount error(SET_PARAM_ERROR)"},
        {"print count unknown ID",
         [] {
             // A real variable gets the call past the null check, leaving the unknown ID 6 as the
             // reason for the refusal.
             int c;
             return mKRV_GetPrintCount(6, &c);
         },
         SET_PARAM_ERROR, "mKRV_GetPrintCount error(9)"},
        {"status unknown ID in hex",
         [] {
             int s;
             return mKRV_Get_Status(6, &s);
         },
         SET_PARAM_ERROR, "mKRV_Get_Status error(9)"},
        {"status null", [] { return mKRV_Get_Status(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_Get_Status error(SET_PARAM_ERROR)"},
        {"free record",
         [] {
             // ID -1 is answered with NO_PRINTER, unlike the unattached ID 6, which gives
             // SET_PARAM_ERROR.
             int c;
             return mKRV_GetPrintCount(-1, &c);
         },
         NO_PRINTER, "mKRV_GetPrintCount error(NO_PRINTER_2)"},
        {"version null", [] { return mKRV_GetVersion(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetVersion error(SET_PARAM_ERROR)"},
        {"items null file", [] { return mKRV_ReadMCdata(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_ReadMCdata error(SET_PARAM_ERROR)"},
        {"items null table", [] { return mKRV_ReadMCdata2(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_ReadMCdata2 error(SET_PARAM_ERROR)"},
        {"item null", [] { return mKRV_WriteMCdata(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_WriteMCdata error(SET_PARAM_ERROR)"},
        {"item value null", [] { return mKRV_GetMCdata(0, "!CNT0", nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetMCdata error(SET_PARAM_ERROR)"},
        {"parameter width null",
         [] {
             // With a usable height, the null width must be what fails, logged as _1; the next
             // case swaps the two and expects _2.
             int h;
             return mKRV_GetParameter(0, nullptr, &h);
         },
         SET_PARAM_ERROR, "mKRV_GetParameter error(SET_PARAM_ERROR_1)"},
        {"parameter height null",
         [] {
             int w;
             return mKRV_GetParameter(0, &w, nullptr);
         },
         SET_PARAM_ERROR, "mKRV_GetParameter error(SET_PARAM_ERROR_2)"},
        {"sensor range",
         [] {
             // The pointer is valid, so the sensor number -1 is refused by the range check, which
             // logs _1; the null pointer in the next case logs _2.
             int s;
             return mKRV_SensorState(0, -1, &s);
         },
         SET_PARAM_ERROR, "mKRV_SensorState error(SET_PARAM_ERROR_1)"},
        {"sensor null", [] { return mKRV_SensorState(0, 1, nullptr); }, SET_PARAM_ERROR,
         "mKRV_SensorState error(SET_PARAM_ERROR_2)"},
        {"ribbon range", [] { return mKRV_SetRibbonCount(0, 1000); }, SET_PARAM_ERROR,
         "mKRV_SetRibbonCount error(SET_PARAM_ERROR=1000)"},
        {"head count on kind 0",
         [] {
             int c;
             return mKRV_GetHeadCount(1, &c);
         },
         SET_PARAM_ERROR, "mKRV_GetHeadCount error(SET_PARAM_ERROR)"},
        {"serial null", [] { return mKRV_GetSerialNo(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetSerialNo error(SET_PARAM_ERROR)"},
        {"history null", [] { return mKRV_GetFirmHistory(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetFirmHistory error(SET_PARAM_ERROR)"},
        {"temperature null", [] { return mKRV_GetTemperature(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetTemperature error(SET_PARAM_ERROR)"},
        {"inquiry null", [] { return mKRV_GetInquiry(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetInquiry error(SET_PARAM_ERROR)"},
        {"printer ID range", [] { return mKRV_SetPrinterID(0, 9); }, SET_PARAM_ERROR,
         "mKRV_SetPrinterID error(SET_PARAM_ERROR=0->9)"},
        {"order range", [] { return mKRV_SetOrderNo(0, 1001); }, SET_PARAM_ERROR,
         "mKRV_SetOrderNo error(SET_PARAM_ERROR=1001)"},
        {"order on kind 0", [] { return mKRV_SetOrderNo(1, 1); }, SET_PARAM_ERROR,
         "mKRV_SetOrderNo error(SET_PARAM_ERROR)"},
        {"multi-chop kind", [] { return KRV_SetMultiChop(0, 1); }, SET_PARAM_ERROR,
         "KRV_SetMultiChop error(SET_PARAM_ERROR_1=4)"},
        {"quantity range", [] { return mKRV_SetPrintQuantity(0, 0); }, SET_PARAM_ERROR,
         "mKRV_SetPrintQuantity error(SET_PARAM_ERROR)"},
        {"parameter size", [] { return mKRV_SendParameter(0, 1, 1); }, SET_PARAM_ERROR,
         "mKRV_SendParameter error(SET_PARAM_ERROR_1)"},
        {"thread status null", [] { return mKRV_Get_Thread_Status(0, nullptr); }, SET_PARAM_ERROR,
         "mKRV_Get_Thread_Status error(SET_PARAM_ERROR)"},
        {"firmware null", [] { return FirmUpdate(0, nullptr); }, SET_PARAM_ERROR,
         "FirmUpdate error(SET_PARAM_ERROR)"},
        {"abort unknown", [] { return mKRV_Abort(5); }, SET_PARAM_ERROR, "mKRV_Abort error(9)"},
        {"printer ids null", [] { return mKRV_GetPrinterID(nullptr); }, SET_PARAM_ERROR,
         "mKRV_GetPrinterID error(SET_PARAM_ERROR)"},
    };
    // The log is not cleared between cases and each search covers all of it. This works because no
    // two cases expect the same text; a new case that repeated one would be satisfied by the older
    // line.
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_NE(logText().find(std::string(":") + c.logged + "\r\n"), std::string::npos)
            << c.name;
    }
    // For these only the result is checked, not a log line. GetSymbolicName answers null with 0,
    // and Set_KRV_Status only has to return.
    EXPECT_EQ(mKRV_Get_StatusEx(0, nullptr), SET_PARAM_ERROR);
    EXPECT_EQ(GetSymbolicName(nullptr), 0);
    EXPECT_EQ(UpdatePrinter(0, nullptr), SET_PARAM_ERROR);
    Set_KRV_Status(nullptr, nullptr);
}

// SetUp leaves the library uninitialised and init is not called here. The output pointers are
// usable, so START_DOC_E comes from the missing initialisation and not from a null check.
TEST_F(BadInput, NotInitialised) {
    int i = 0;
    BYTE r[14];
    EXPECT_EQ(mKRV_GetPrintCount(0, &i), START_DOC_E);
    EXPECT_EQ(mKRV_Get_Status(0, &i), START_DOC_E);
    EXPECT_EQ(mKRV_Get_StatusEx(0, r), START_DOC_E);
    EXPECT_EQ(mKRV_GetMCdata(0, "!CNT0", &i), START_DOC_E);
    EXPECT_EQ(mKRV_GetPrinterKind(0, &i), START_DOC_E);
    EXPECT_EQ(mKRV_ResetPrinter2(0, nullptr, 0), START_DOC_E);
    EXPECT_EQ(mKRV_Abort(0), START_DOC_E);
    int ids[8];
    EXPECT_EQ(mKRV_GetPrinterID(ids), START_DOC_E);
    // Even when it fails, the export writes to the caller's table: the first entry reads -1
    // although the array was never set here.
    EXPECT_EQ(ids[0], -1);
}

}  // namespace
}  // namespace qel::krv::test
