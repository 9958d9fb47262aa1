// The printer-ID dialog headless over a scripted printer API: the detection's failures, the
// bounded passes, the IDs of printers beyond the table, Change, Exit and Esc, and the program's
// start rules.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fake_printer_api.h"
#include "idstamp/app.h"
#include "idstamp/strings.h"
#include "idstamp_fixture.h"
#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/base/process.h"
#include "qel/messages/messages.h"
#include "qel/sync/sync.h"

namespace idstamp::test {
namespace {

using qelsettings::test::FakeApi;
using qelsettings::test::FakePrinter;
namespace fs = std::filesystem;

class IdstampDialog : public IdstampTest {
  protected:
    void SetUp() override {
        IdstampTest::SetUp();
        FakeApi::get().reset();
        FakeApi::install();
        configure({{"QEL-Ebro", 4}, {"QEL-Dune", 11}});
    }
    void TearDown() override {
        qelsettings::FreePressgateChecked();
        IdstampTest::TearDown();
    }
    // Printers of one model with these IDs, serials "S1", "S2", ... in list order.
    static void connect(const std::vector<int>& ids) {
        auto& api = FakeApi::get();
        for (size_t i = 0; i < ids.size(); ++i)
            api.printers.push_back({ids[i], 4, "S" + std::to_string(i + 1)});
    }
    static int idOf(const std::string& serial) {
        for (const FakePrinter& p : FakeApi::get().printers)
            if (p.serial == serial) return p.id;
        return -1;
    }
    // Opens the dialog (modeless, shown) for the operator.
    void open(CPrinterIdDlg& d) {
        const size_t before = boxes.shown().size();
        ASSERT_TRUE(d.Create());
        ASSERT_EQ(boxes.shown().size(), before) << boxes.shown().back().text;
        d.ShowWindow(SW_SHOW);
    }
    qel::ui::Control* box(CPrinterIdDlg& d, int row) {
        return d.GetDlgItem(ids::kIdCombo[size_t(row)]);
    }
};

TEST_F(IdstampDialog, DetectionFailuresShowTheirMessagesAndRecordTheFailure) {
    struct Case {
        const char* name;
        void (*script)(FakeApi&);
        std::vector<std::string> texts;
        const char* installPrinterErr;
        int enumerations;  // -1: not checked
    };
    const Case cases[] = {
        {"the API refuses", [](FakeApi& a) { a.initFails = true; }, {"Fail to load SDK"}, "", 0},
        {"enumeration fails", [](FakeApi& a) { a.enumFails = true; }, {kNotReady}, "1", 1},
        {"no printer", [](FakeApi&) {}, {kNotReady}, "1", 1},
        {"information call fails",
         [](FakeApi& a) {
             a.printers = {{3, 4, "S1"}};
             a.infoFailsAt = 0;
         },
         {"fail to get the information of printer."},
         "1",
         1},
        {"reset fails",
         [](FakeApi& a) {
             a.printers = {{3, 4, "S1"}};
             a.setFailsAt = 0;
         },
         {kSetFailed},
         "1",
         1},
        {"numbering fails",
         [](FakeApi& a) {
             a.printers = {{0, 4, "S1"}};
             a.setFailsAt = 0;
         },
         {kSetFailed, kSetFailed},
         "1",
         2},
        {"no printer of a configured model",
         [](FakeApi& a) {
             a.printers = {{0, 99, "S1"}};
         },
         {kNotReady},
         "1",
         -1},
        // The printers keep their IDs whatever is set: the reset pass would go on for ever. Two
        // listed: ten enumerations, then the detection fails.
        {"passes that never end",
         [](FakeApi& a) {
             a.printers = {{3, 4, "S1"}, {5, 4, "S2"}};
             a.setIgnored = true;
         },
         {kSetFailed},
         "1",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::test::TempStationRoot caseRoot;
        configure({{"QEL-Ebro", 4}});
        FakeApi::get().reset();
        FakeApi::install();
        c.script(FakeApi::get());
        qel::ui::MessageBoxAnswers caseBoxes;
        CPrinterIdDlg d;
        ASSERT_TRUE(d.Create());
        std::vector<std::string> texts;
        for (const auto& b : caseBoxes.shown()) {
            texts.push_back(b.text);
            EXPECT_EQ(b.caption, "RA-ZI Ver.6.0 QEL Printer ID Setup");
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(installPrinterErr(), c.installPrinterErr);
        EXPECT_EQ(d.modalResult(), 0);
        EXPECT_FALSE(d.IsWindowVisible());
        if (c.enumerations >= 0) {
            EXPECT_EQ(FakeApi::get().enumCalls, c.enumerations);
        }
        EXPECT_TRUE(fs::exists(shortcut));  // it comes up again at the next log-on
        d.DestroyWindow();
    }
}

// The rows give IDs 1 to 6; the printers beyond them get the IDs left free, 7 and then 0. Eight
// listed printers (the enumeration's capacity) skip the passes and never see the progress window.
TEST_F(IdstampDialog, PrintersBeyondTheTableGetTheIdsTheRowsLeaveFree) {
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<int> expected;  // by serial S1, S2, ...
        int progressShown;
    };
    const Case cases[] = {
        {"seven", {7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7}, 1},
        {"eight", {3, 0, 1, 2, 7, 6, 5, 4}, {1, 2, 3, 4, 5, 6, 7, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApi::get().reset();
        FakeApi::install();
        connect(c.ids);
        CPrinterIdDlg d;
        open(d);
        std::vector<int> after;
        for (size_t i = 0; i < c.ids.size(); ++i)
            after.push_back(idOf("S" + std::to_string(i + 1)));
        EXPECT_EQ(after, c.expected);
        EXPECT_EQ(d.progress().timesShown(), c.progressShown);
        if (c.ids.size() == 8) {
            EXPECT_EQ(FakeApi::get().sets.size(), 8u);  // six rows and two free IDs, no pass
        }
        EXPECT_EQ(rowTexts(d)[5].second, "S6");
        EXPECT_EQ(installPrinterErr(), "0");
        d.DestroyWindow();
    }
}

TEST_F(IdstampDialog, ChangeRefusesBadOrDuplicateChoicesAndStoresTheRest) {
    connect({0, 0, 0});  // listed as one: numbered 1, 2, 3 by the passes
    CPrinterIdDlg d;
    open(d);
    ASSERT_EQ(d.printers().size(), 3u);
    const size_t setsAtOpen = FakeApi::get().sets.size();

    // "0" in rows 1 and 2: message 5, row 1 focused, nothing stored.
    ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[0], 0));
    ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[1], 0));
    ASSERT_TRUE(d.clickButton(ids::kChange));
    EXPECT_EQ(textsOf(boxes), std::vector<std::string>{kDuplicate});
    EXPECT_EQ(d.focusId(), ids::kIdCombo[0]);
    EXPECT_EQ(FakeApi::get().sets.size(), setsAtOpen);

    // A text that is no ID: that row focused, message 10.
    box(d, 2)->SetCurSel(-1);
    box(d, 2)->userSetText("9");
    ASSERT_TRUE(d.clickButton(ids::kChange));
    EXPECT_EQ(boxes.shown().back().text, kSetFailed);
    EXPECT_EQ(d.focusId(), ids::kIdCombo[2]);
    EXPECT_EQ(FakeApi::get().sets.size(), setsAtOpen);

    // The second store fails: message 10, the dialog stays, the first ID stays stored.
    ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[1], 5));
    ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[2], 7));
    FakeApi::get().setFailsAt = int(setsAtOpen) + 1;
    ASSERT_TRUE(d.clickButton(ids::kChange));
    EXPECT_EQ(boxes.shown().back().text, kSetFailed);
    EXPECT_TRUE(d.IsWindowVisible());
    EXPECT_EQ(idOf("S1"), 0);
    EXPECT_TRUE(fs::exists(shortcut));

    FakeApi::get().setFailsAt = -1;
    ASSERT_TRUE(d.clickButton(ids::kChange));
    EXPECT_FALSE(d.IsWindowVisible());
    EXPECT_EQ(d.modalResult(), IDOK);
    EXPECT_EQ((std::vector<int>{idOf("S1"), idOf("S2"), idOf("S3")}), (std::vector<int>{0, 5, 7}));
    EXPECT_FALSE(fs::exists(shortcut));
}

TEST_F(IdstampDialog, ExitAsksOnlyAfterAChangedChoiceAndEscKeepsTheShortcut) {
    connect({2});
    {
        // Unchanged: closes at once and removes the shortcut.
        CPrinterIdDlg d;
        open(d);
        ASSERT_TRUE(d.pressKey(VK_RETURN));
        EXPECT_FALSE(d.IsWindowVisible());
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_FALSE(fs::exists(shortcut));
    }
    ASSERT_TRUE(qelsettings::CreateShortcut("/opt/qel/bin/idstamp", shortcut, "x"));
    FakeApi::install();
    {
        // One changed choice: the question; No keeps the dialog and the shortcut, Yes ends.
        CPrinterIdDlg d;
        open(d);
        ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[0], 4));
        boxes.push(IDNO);
        ASSERT_TRUE(d.clickButton(IDOK));
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text,
                  "Printer ID has been changed, but has not  been saved.\nDo you really want to "
                  "exit?");
        EXPECT_EQ(boxes.shown()[0].type, MB_YESNO | MB_DEFBUTTON2);
        EXPECT_TRUE(d.IsWindowVisible());
        EXPECT_TRUE(fs::exists(shortcut));
        // Esc: no question, the shortcut stays.
        ASSERT_TRUE(d.pressKey(VK_ESCAPE));
        EXPECT_FALSE(d.IsWindowVisible());
        EXPECT_EQ(d.modalResult(), IDCANCEL);
        EXPECT_EQ(boxes.shown().size(), 1u);
        EXPECT_TRUE(fs::exists(shortcut));
    }
    FakeApi::install();
    {
        CPrinterIdDlg d;
        open(d);
        box(d, 3)->SetCurSel(0);  // a row without a printer counts too
        boxes.push(IDYES);
        ASSERT_TRUE(d.clickButton(IDOK));
        EXPECT_FALSE(d.IsWindowVisible());
        EXPECT_FALSE(fs::exists(shortcut));
    }
}

TEST_F(IdstampDialog, RowsWithAPrinterAreWhiteAndEnabled) {
    connect({4, 6});
    CPrinterIdDlg d;
    open(d);
    for (int r = 0; r < kRowCount; ++r) {
        SCOPED_TRACE(r);
        const bool filled = r < 2;
        for (int id : {ids::NumberCell(r), ids::NameCell(r), ids::SerialCell(r)})
            EXPECT_EQ(d.cell(id).color(), filled ? CIdGridCell::kWhite : CIdGridCell::kButtonFace);
        EXPECT_EQ(box(d, r)->IsWindowEnabled(), filled);
        EXPECT_EQ(d.RowChoice(r), std::to_string(r + 1));
        EXPECT_EQ(d.GetDlgItemText(ids::NumberCell(r)), std::to_string(r + 1));
    }
    EXPECT_EQ(d.cell(ids::kHeaderName).color(), CIdGridCell::kButtonFace);
    // The table: cells of row 1's box size plus two, sharing their border lines; each box inset
    // by one pixel in its frame.
    const qel::ui::Rect head = d.GetDlgItem(ids::kHeaderNumber)->GetRect();
    const qel::ui::Rect combo = box(d, 0)->GetRect();
    EXPECT_EQ(head.width(), combo.width() + 2);
    EXPECT_EQ(d.GetDlgItem(ids::kHeaderName)->GetRect().left, head.right - 1);
    EXPECT_EQ(d.GetDlgItem(ids::NumberCell(0))->GetRect().top, head.bottom - 1);
    EXPECT_EQ(combo.left, d.GetDlgItem(ids::kHeaderId)->GetRect().left + 1);
    EXPECT_EQ(combo.top, d.GetDlgItem(ids::NumberCell(0))->GetRect().top + 1);
    EXPECT_EQ(d.GetWindowRect().width(), 800);
    EXPECT_EQ(d.GetWindowRect().height(), 600);
}

TEST_F(IdstampDialog, StartRulesRefuseQuietlyOrWithTheCodeLine) {
    namespace names = pressdeck::names;
    {
        HANDLE first = CreateMutex(nullptr, TRUE, names::kPrinterIdToolMutex);
        CPrinterIdApp app;
        EXPECT_FALSE(app.InitInstance());
        EXPECT_FALSE(app.dialogRan());
        EXPECT_TRUE(boxes.shown().empty());
        ReleaseMutex(first);
        CloseHandle(first);
    }
    struct Case {
        const char* mutex;
        const char* text;
    };
    const Case cases[] = {
        {names::kInstanceMutex,
         "QEL PM is running.\nStart after terminating QEL PM.\n Error Code[7]"},
        {names::kSettingsToolMutex,
         "QEL Print Condition Setup are active.\nStart after terminating the QEL Print Condition "
         "Setup.\n Error Code[8]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mutex);
        HANDLE other = CreateMutex(nullptr, TRUE, c.mutex);
        qel::ui::MessageBoxAnswers caseBoxes;
        CPrinterIdApp app;
        EXPECT_FALSE(app.InitInstance());
        EXPECT_FALSE(app.dialogRan());
        ASSERT_EQ(caseBoxes.shown().size(), 1u);
        EXPECT_EQ(caseBoxes.shown()[0].text, c.text);
        app.ExitInstance();
        EXPECT_FALSE(pressdeck::IsNamedMutexPresent(names::kPrinterIdToolMutex));
        EXPECT_TRUE(pressdeck::IsNamedMutexPresent(c.mutex));  // the probe took nothing
        ReleaseMutex(other);
        CloseHandle(other);
    }
    // Nobody else runs: the dialog runs (and ends: no printer) while the own mutex is held.
    CPrinterIdApp app;
    EXPECT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.dialogRan());
    EXPECT_EQ(app.dialogResult(), 0);  // ended during its initialisation
    EXPECT_TRUE(app.holdsInstanceMutex());
    EXPECT_TRUE(pressdeck::IsNamedMutexPresent(names::kPrinterIdToolMutex));
    EXPECT_FALSE(pressdeck::IsNamedMutexPresent(names::kInstanceMutex));
    EXPECT_EQ(textsOf(boxes), std::vector<std::string>{kNotReady});
    app.ExitInstance();
    EXPECT_FALSE(pressdeck::IsNamedMutexPresent(names::kPrinterIdToolMutex));
}

// The print manager held by a separate process: refused with its code line.
TEST_F(IdstampDialog, StartRulesSeeTheMutexOfAnotherProcess) {
    namespace names = pressdeck::names;
    HANDLE holder = qel::spawnProcess({HOLDER_PROGRAM, "--hold", names::kInstanceMutex});
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(qel::pumpUntil([] { return pressdeck::IsNamedMutexPresent(names::kInstanceMutex); },
                               60000, 5));
    CPrinterIdApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(app.dialogRan());
    EXPECT_EQ(textsOf(boxes),
              std::vector<std::string>{
                  "QEL PM is running.\nStart after terminating QEL PM.\n Error Code[7]"});
    TerminateProcess(holder, 0);
    WaitForSingleObject(holder, INFINITE);
    CloseHandle(holder);
}

// The program: --help on standard output with exit 0, a bad argument refused with 2, and with no
// printer connected the headless run ends with its message and exit 1.
TEST_F(IdstampDialog, ProgramAnswersHelpAndReportsAFailedStart) {
    const std::string out = (root() / "out.txt").string();
    ASSERT_EQ(std::system((std::string(IDSTAMP_PROGRAM) + " --help > " + out).c_str()), 0);
    std::ifstream in(out);
    const std::string help(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(help.find("--headless"), std::string::npos);
    EXPECT_NE(help.find(root().string()), std::string::npos);
    EXPECT_EQ(
        WEXITSTATUS(std::system((std::string(IDSTAMP_PROGRAM) + " --bogus 2>/dev/null").c_str())),
        2);
    const std::string run = std::string(IDSTAMP_PROGRAM) + " --headless 2>" + out;
    EXPECT_EQ(WEXITSTATUS(std::system(run.c_str())), 1);
    std::ifstream messages(out);
    const std::string shown(std::istreambuf_iterator<char>(messages), {});
    EXPECT_NE(shown.find("Printer is not ready."), std::string::npos) << shown;
}

}  // namespace
}  // namespace idstamp::test
