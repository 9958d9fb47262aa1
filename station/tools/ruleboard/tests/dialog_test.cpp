// The condition set-up dialog headless: printers from the print manager's shared table, the
// pages' checks, OK and Cancel, the hand-over against a stand-in print manager window, and the
// program's start rules.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/base/process.h"
#include "qel/clock/clock.h"
#include "qel/messages/messages.h"
#include "qel/sync/sync.h"
#include "ruleboard/app.h"
#include "ruleboard/setup_dialog.h"
#include "ruleboard/strings.h"
#include "ruleboard_fixture.h"

namespace ruleboard::test {
namespace {

namespace names = pressdeck::names;

// A stand-in for the running print manager: it holds the manager's mutex, answers "RA-ZI
// UpdateSetting" with a state (or not at all) and counts what it receives.
class ManagerWindow {
  public:
    // The answer is the state to send back, and a negative one means silence. s_current is set
    // before the window is created, so that proc finds the object from the first message on.
    // Owning the instance mutex is what makes OnOK and OnCancel believe that the print manager
    // runs.
    explicit ManagerWindow(int answer) : m_answer(answer) {
        s_current = this;
        m_mutex = CreateMutex(nullptr, TRUE, names::kInstanceMutex);
        WNDCLASS wc{};
        wc.lpfnWndProc = &ManagerWindow::proc;
        wc.lpszClassName = "RuleboardTestManager";
        // The class is not unregistered afterwards, so a later instance finds it already there.
        // The result is not checked, and the window is created from the existing class.
        RegisterClass(&wc);
        // A null parent makes this a top-level window, which it must be to receive messages posted
        // to HWND_BROADCAST.
        m_hwnd = CreateWindowEx(0, "RuleboardTestManager", "manager", 0, 0, 0, 0, 0, nullptr,
                                nullptr, nullptr, nullptr);
    }
    ~ManagerWindow() {
        DestroyWindow(m_hwnd);
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
        s_current = nullptr;
    }
    int requests = 0;
    int finished = 0;
    LPARAM finishedParam = 0;

  private:
    // A window procedure has no object of its own, so it reaches the counters through s_current.
    // The messages are registered under the same names as in the dialog, which gives both sides
    // the same numbers.
    static LRESULT proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        static const UINT update = RegisterWindowMessage(names::kUpdateSetting);
        static const UINT success = RegisterWindowMessage(names::kUpdateSettingSuccess);
        static const UINT finishedMsg = RegisterWindowMessage(names::kOptFinished);
        ManagerWindow* self = s_current;
        if (self && message == update) {
            ++self->requests;
            // The answer is posted and not sent, so it reaches the dialog only through the message
            // pump of its wait. With -1 nothing is posted and that wait runs into its timeout.
            if (self->m_answer >= 0)
                PostMessage(HWND_BROADCAST, success, WPARAM(self->m_answer), 0);
            return 0;
        }
        if (self && message == finishedMsg) {
            ++self->finished;
            self->finishedParam = lParam;
            return 0;
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    // A single pointer, so only one ManagerWindow may exist at a time.
    static inline ManagerWindow* s_current = nullptr;
    int m_answer;
    HANDLE m_mutex;
    HWND m_hwnd;
};

// Runs the real dialog against three configured models and a shared table of four printers.
// Product 11 sits in slot 0, product 2 in slot 3 and product 4 in slot 5; slot 6 holds product 9,
// which matches no model. Of the models, only the Brio has fine mode. The folders a/b and c exist,
// so that pages can pass their folder check.
class SetupDialogTest : public RuleboardTest {
  protected:
    void SetUp() override {
        RuleboardTest::SetUp();
        addPrinter("QEL-Dune", 11, {{k4x6, 1800, 1200, 16, 14}});
        addPrinter("QEL-Brio", 2, {{k4x6, 1800, 1200, 16, 14}, {k6x8, 1800, 2400, 16, 16}}, 1);
        addPrinter("QEL-Ebro", 4, {{k8x10, 2400, 3000, 22, 22}});
        // The print manager's table: four printers, one of no configured model.
        writeSharedTable({printerInfo(0, 11, 8), printerInfo(3, 2, 8), printerInfo(5, 4, 6),
                          printerInfo(6, 9, 5)});
        std::filesystem::create_directories(root() / "a/b");
        std::filesystem::create_directories(root() / "c");
    }
    // The dialog goes first, while the settings and the shared memory are still there. Draining
    // the queue removes messages left behind, WM_QUIT among them, which would otherwise reach the
    // next test.
    void TearDown() override {
        if (dialog.exists()) dialog.DestroyWindow();
        drainQueue();
        pressdeck::CloseSharedMemory();
        RuleboardTest::TearDown();
    }
    qel::ui::Control* item(int folder, int control) {
        return dialog.GetDlgItem(CPrintFolderPage::ControlId(folder, control));
    }
    void click(int folder, int control) {
        // In a helper, ASSERT_TRUE leaves only the helper: the failure is recorded, but the
        // calling test runs on.
        ASSERT_TRUE(dialog.clickButton(CPrintFolderPage::ControlId(folder, control)));
    }
    // Enables a folder with a path, a print size and printer IDs.
    void fill(int folder, const std::string& path, int size, std::vector<int> printerIds) {
        // A click toggles, so the folder's box is clicked only when it is not ticked yet. The
        // printer boxes below are clicked without such a check, so they must be unticked when fill
        // is called. A size below 0 leaves the print size as it is.
        if (!dialog.page(folder).IsEnabledChecked()) click(folder, ids::kEnable);
        item(folder, ids::kFolder)->userSetText(path);
        if (size >= 0) {
            ASSERT_TRUE(
                dialog.userSelectItem(CPrintFolderPage::ControlId(folder, ids::kPrintSize), size));
        }
        for (int id : printerIds) click(folder, ids::kFirstPrinterId + id);
    }
    std::string path(const char* sub) { return (root() / sub).string(); }

    CConditionSetupDlg dialog;
};

TEST_F(SetupDialogTest, SharedTableNamesTheSlotsWithoutLoadingPressgate) {
    ASSERT_TRUE(dialog.Create());
    // The library's module is still unset, which shows that the printers came from the shared
    // table alone.
    EXPECT_EQ(pressdeck::Pressgate().module, nullptr);
    // Slot 6 is in the shared table but does not count as present, because its product 9 has no
    // configured model.
    const std::array<int, 8> present{1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(dialog.connected.present, present);
    EXPECT_EQ(dialog.connected.name[0], "QEL-Dune");
    EXPECT_EQ(dialog.connected.name[3], "QEL-Brio");
    EXPECT_EQ(dialog.connected.name[5], "QEL-Ebro");
    EXPECT_EQ(number(pm("Printer"), "InstallPrinterErr"), 0u);
    EXPECT_TRUE(dialog.IsWindowVisible());
    EXPECT_EQ(dialog.GetWindowRect().width(), 800);
    EXPECT_EQ(CBusyNotice::current(), nullptr);  // the start notice is gone
    // 4x6 is chosen: Dune and Brio offer it, the Ebro does not.
    EXPECT_TRUE(item(1, ids::kFirstPrinterId + 0)->GetWindowText() == "0");
    click(1, ids::kEnable);
    EXPECT_TRUE(item(1, ids::kFirstPrinterId + 0)->IsWindowEnabled());
    EXPECT_TRUE(item(1, ids::kFirstPrinterId + 3)->IsWindowEnabled());
    EXPECT_FALSE(item(1, ids::kFirstPrinterId + 5)->IsWindowEnabled());
    EXPECT_FALSE(item(1, ids::kFirstPrinterId + 1)->IsWindowEnabled());
    EXPECT_EQ(item(1, ids::kEnable)->GetWindowText(), "Print folder settings1");
    // The tabs show five pages each; a page's labels move and show with it.
    EXPECT_EQ(item(2, ids::kFolderLabel)->GetRect(),
              item(1, ids::kFolderLabel)->GetRect().moved(0, 100));
    // Folder 6 has index 5, and 5 % 5 is 0, so it lies exactly where folder 1 does; folder 2 lies
    // 100 pixels lower. Only visibility separates the two groups.
    EXPECT_EQ(item(6, ids::kPrinterIdLabel)->GetRect(), item(1, ids::kPrinterIdLabel)->GetRect());
    EXPECT_FALSE(item(6, ids::kEnable)->IsWindowVisible());
    EXPECT_FALSE(item(6, ids::kPrintSizeLabel)->IsWindowVisible());
    ASSERT_TRUE(dialog.userSelectItem(ids::kTab, 1));
    EXPECT_TRUE(item(6, ids::kEnable)->IsWindowVisible());
    EXPECT_TRUE(item(6, ids::kPrintSizeLabel)->IsWindowVisible());
    EXPECT_FALSE(item(1, ids::kEnable)->IsWindowVisible());
    EXPECT_FALSE(item(1, ids::kFolderLabel)->IsWindowVisible());
}

TEST_F(SetupDialogTest, PageChecksShowTheirMessageOnce) {
    // A limit of two needs three printers to be exceeded, so a third model with 4x6 is added in
    // slot 4. Both must be in place before Create, because the dialog reads settings and printers
    // while it opens.
    setNumber(pm("SpoolInfo"), "PrintSize_PrinterNum_Max", 2);
    addPrinter("QEL-Corvo", 6, {{k4x6, 1800, 1200, 16, 14}});
    writeSharedTable({printerInfo(0, 11, 8), printerInfo(3, 2, 8), printerInfo(4, 6, 8)});
    ASSERT_TRUE(dialog.Create());
    struct Case {
        const char* name;
        std::string folder;
        int size;
        std::vector<int> ids;
        int code;
        std::string text;
    };
    // Each case breaks one rule of page 1 and names the string ID that ValidatePages should return
    // for it.
    const Case cases[] = {
        {"no folder", "", 0, {0}, 404, "Print Folder 1 is not set.\nSet a print folder. "},
        {"missing folder",
         path("gone"),
         0,
         {0},
         405,
         "The folder set to print folder 1 doesn't exist.\nPlease set the existing folder."},
        {"three of two",
         path("c"),
         0,
         {0, 3, 4},
         402,
         "The printer setting to be used exceeded 2.\nPlease set the printer ID for used with the "
         "print folder again."},
        {"no printer",
         path("c"),
         0,
         {},
         104,
         "Printer is to be used not set.\nSet a printer name to be used. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Unticks what the case before has left, since fill toggles the printer boxes.
        for (int j = 0; j < 8; ++j) item(1, ids::kFirstPrinterId + j)->SetCheck(BST_UNCHECKED);
        fill(1, c.folder, c.size, c.ids);
        const size_t before = boxes.shown().size();
        dialog.clickButton(IDOK);
        // Exactly one more box: the page shows the message in Validate, and IsPageReportedError
        // keeps OnOK from showing it again.
        ASSERT_EQ(boxes.shown().size(), before + 1);
        EXPECT_EQ(boxes.shown().back().text, c.text);
        EXPECT_EQ(boxes.shown().back().caption, "RA-ZI Ver.6.0 QEL Print Condition Setup");
        // Runs the checks once more and so shows the message again, which is why the number of
        // boxes is taken afresh in each case.
        EXPECT_EQ(dialog.ValidatePages(), c.code);
        EXPECT_FALSE(dialog.modalEnded());
    }
    // No print size at all (a record whose paper is gone, and no choices left to pick).
    item(1, ids::kPrintSize)->ResetContent();
    // The last case left no printer ticked, yet 105 comes back and not 104: the print size is
    // checked before the printers.
    EXPECT_EQ(dialog.page(1).Validate(), 105);
    EXPECT_EQ(boxes.shown().back().text, "Print size is not set.\nSet a print size. ");
}

// Slot 3 is the Brio with fine mode, slot 0 the Dune without it. One printer without fine mode
// among the ticked ones is enough to hide the box.
TEST_F(SetupDialogTest, FineModeFollowsTheTickedPrintersAndNamesJoinInOrder) {
    ASSERT_TRUE(dialog.Create());
    fill(1, path("c"), 0, {3});
    EXPECT_TRUE(item(1, ids::kFineMode)->IsWindowVisible());  // only the fine-mode Brio
    click(1, ids::kFineMode);
    click(1, ids::kFirstPrinterId + 0);
    EXPECT_FALSE(item(1, ids::kFineMode)->IsWindowVisible());  // the Dune joins
    ASSERT_TRUE(dialog.page(1).Commit());
    auto& record = GetConditionSettings()->folders[0];
    // The Brio comes first although the Dune has the lower slot. The OK test ticks the two the
    // other way round and gets the same text, so neither slot order nor tick order decides.
    EXPECT_EQ(record.CurrentPrinter, "QEL-Brio/QEL-Dune");
    // The box was ticked before it was hidden, but a hidden box is saved as 0.
    EXPECT_EQ(record.PrinterPrintMode, 0);
    EXPECT_EQ(record.CurrentPaperSize, k4x6);
    click(1, ids::kFirstPrinterId + 0);
    ASSERT_TRUE(dialog.page(1).Commit());
    // Nobody has clicked fine mode again: the tick outlived the time the box was hidden, and it
    // counts once more when the Dune is gone.
    EXPECT_EQ(record.PrinterPrintMode, 1);
    // A size the Dune does not offer disables and unticks its box.
    click(1, ids::kFirstPrinterId + 0);
    // Index 1 is 6x8, which only the Brio of these two offers. Losing the Dune's tick leaves the
    // Brio alone, so fine mode shows again.
    ASSERT_TRUE(dialog.userSelectItem(CPrintFolderPage::ControlId(1, ids::kPrintSize), 1));
    EXPECT_FALSE(item(1, ids::kFirstPrinterId + 0)->IsWindowEnabled());
    EXPECT_EQ(item(1, ids::kFirstPrinterId + 0)->GetCheck(), BST_UNCHECKED);
    EXPECT_TRUE(item(1, ids::kFineMode)->IsWindowVisible());
}

TEST_F(SetupDialogTest, DuplicateFoldersAndNoFolderAreRefused) {
    ASSERT_TRUE(dialog.Create());
    // No page is ticked, so no page check runs and 113 comes from ValidatePages itself; the
    // message therefore comes from OnOK.
    EXPECT_EQ(dialog.ValidatePages(), 113);
    dialog.clickButton(IDOK);
    EXPECT_EQ(boxes.shown().back().text, "Print folder is not set.\nSet a print folder. ");
    fill(1, path("a/b"), 0, {0});
    // The same folder as on page 1 with a blank in front and a slash and a blank behind. Trimming
    // drops the blanks first and then the slash, so the two become equal.
    fill(2, " " + path("a/b") + "/ ", 0, {3});
    EXPECT_EQ(dialog.ValidatePages(), 203);
    const int edit = CPrintFolderPage::ControlId(2, ids::kFolder);
    // After the refusal the folder field of the second page has the focus with its whole text
    // selected, ready to be typed over.
    EXPECT_EQ(dialog.focusId(), edit);
    EXPECT_EQ(item(2, ids::kFolder)->selStart(), 0);
    EXPECT_EQ(item(2, ids::kFolder)->selEnd(), int(item(2, ids::kFolder)->GetWindowText().size()));
    dialog.clickButton(IDOK);
    EXPECT_EQ(boxes.shown().back().text, "The folder is used.\nPlease select another folder.");
    // Differing only by case: two folders.
    std::filesystem::create_directories(root() / "A/b");
    // The folder has to exist, or the page would return 405 for it before the comparison is
    // reached.
    item(2, ids::kFolder)->userSetText(path("A/b"));
    EXPECT_EQ(dialog.ValidatePages(), 0);
}

TEST_F(SetupDialogTest, OkWritesAllTenRecordsWithImageProcessingAndEndsWithoutTheManager) {
    ASSERT_TRUE(dialog.Create());
    fill(1, path("c"), 0, {0, 3});
    ASSERT_TRUE(dialog.clickButton(ids::kImageProcessing));
    // Set to 1 after the dialog was created, so the 0 found later can only come from OK.
    setNumber(qelsettings::kPressdeckKey, "InstallState", 1);
    ASSERT_TRUE(dialog.clickButton(IDOK));
    EXPECT_FALSE(dialog.IsWindowVisible());  // ended
    // The switch is written to every record, including the nine folders that are not enabled.
    for (int n = 1; n <= kFolderCount; ++n) EXPECT_EQ(number(folderKey(n), "ColorType"), 1u) << n;
    EXPECT_EQ(number(folderKey(1), "CheckEnable"), 1u);
    EXPECT_EQ(text(folderKey(1), "CurrentPrinter"), "QEL-Brio/QEL-Dune");
    EXPECT_EQ(number(folderKey(1), "UsePrinterID3"), 1u);
    EXPECT_EQ(number(folderKey(2), "CheckEnable"), 0u);
    EXPECT_EQ(text(folderKey(2), "CurrentPrinter"), "");
    EXPECT_EQ(number(qelsettings::kPressdeckKey, "InstallState"), 0u);
    // No ManagerWindow exists here, so OK finds no instance mutex and ends the dialog without a
    // hand-over.
    EXPECT_EQ(dialog.handOvers(), 0);
}

// Plays the four outcomes of ThreadNotifyUpdate. States 1 and 2 bring a message and one finished
// notice to the manager, silence brings a message alone, and state 0 brings neither.
TEST_F(SetupDialogTest, HandOverReportsEachAnswerAndEndsTheProgram) {
    struct Case {
        const char* name;
        int answer;  // -1: no answer
        const char* box;
        int finished;
        bool restored;
    };
    const Case cases[] = {
        {"taken over", 0, nullptr, 0, false},
        {"printing", 1, "The QEL Print Manager is doing the print processing now.", 1, false},
        {"busy updating", 2, "Because the QEL print manager is being updated now", 1, true},
        {"no answer", -1, "There is a possibility of failing in the transmission", 0, false},
    };
    qel::ScopedClockSpeed fast(1000.0);  // the 10 s wait takes 10 ms
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the old record back for each case, since the case before may have saved a new one.
        // The folder is stored with a closing slash, while the restored value is expected without
        // it, so what is written back is the value as the model read it.
        setText(folderKey(1), "Folder", path("old") + "/");
        setNumber(folderKey(1), "CheckEnable", 0);
        // Created before the dialog, so that its mutex is there when OK looks for it. It is
        // destroyed at the end of each round, which lets the next round set up its own answer.
        ManagerWindow manager(c.answer);
        CConditionSetupDlg d;
        ASSERT_TRUE(d.Create());
        if (!d.page(1).IsEnabledChecked()) {
            ASSERT_TRUE(d.clickButton(CPrintFolderPage::ControlId(1, ids::kEnable)));
        }
        d.GetDlgItem(CPrintFolderPage::ControlId(1, ids::kFolder))->userSetText(path("c"));
        ASSERT_TRUE(d.clickButton(CPrintFolderPage::ControlId(1, ids::kFirstPrinterId)));
        const size_t before = boxes.shown().size();
        // The whole hand-over runs inside this click, wait and message box included. What it
        // posted last is still in the queue when the click returns.
        ASSERT_TRUE(d.clickButton(IDOK));
        // Delivers the finished notice to the manager as well, so the counters below may be read
        // only after this call.
        EXPECT_TRUE(drainQueue());  // WM_QUIT ends the program
        EXPECT_EQ(manager.requests, 1);
        EXPECT_EQ(manager.finished, c.finished);
        if (c.finished) {
            EXPECT_EQ(manager.finishedParam, 3);
        }
        if (c.box) {
            ASSERT_EQ(boxes.shown().size(), before + 1);
            EXPECT_NE(boxes.shown().back().text.find(c.box), std::string::npos);
        } else {
            EXPECT_EQ(boxes.shown().size(), before);
        }
        // Only state 2 brings the old folder back. A manager that is printing or does not answer
        // leaves the new settings in the registry.
        EXPECT_EQ(text(folderKey(1), "Folder"), c.restored ? path("old") : path("c"));
        EXPECT_EQ(number(folderKey(1), "CheckEnable"), c.restored ? 0u : 1u);
        EXPECT_FALSE(d.IsWindowEnabled());
        d.DestroyWindow();
    }
}

TEST_F(SetupDialogTest, CancelWhileTheManagerRunsTellsItOnceAndWritesNothing) {
    ManagerWindow manager(0);
    ASSERT_TRUE(dialog.Create());
    fill(1, path("c"), 0, {0});
    // Escape takes the same way as the Cancel button and ends in OnCancel.
    ASSERT_TRUE(dialog.pressKey(VK_ESCAPE));
    EXPECT_FALSE(dialog.IsWindowVisible());
    // OnCancel only posts its message, so the queue has to run before the manager can have counted
    // it.
    drainQueue();
    EXPECT_EQ(manager.finished, 1);
    EXPECT_EQ(manager.finishedParam, 3);
    EXPECT_EQ(manager.requests, 0);
    // The page was filled in but not saved, so the registry still has no folder.
    EXPECT_EQ(text(folderKey(1), "Folder"), "");
}

TEST_F(SetupDialogTest, StartRulesRefuseQuietlyOrWithTheCodeLine) {
    {
        // A second copy ends without a word.
        HANDLE first = CreateMutex(nullptr, TRUE, names::kSettingsToolMutex);
        // The test itself owns the mutex, and a wait by the owning thread would succeed. The
        // refusal must therefore rest on the mutex being there, not on failing to get it.
        CConditionApp app;
        EXPECT_FALSE(app.InitInstance({}));
        EXPECT_FALSE(app.dialogRan());
        EXPECT_TRUE(boxes.shown().empty());
        ReleaseMutex(first);
        CloseHandle(first);
    }
    {
        HANDLE idTool = CreateMutex(nullptr, TRUE, names::kPrinterIdToolMutex);
        CConditionApp app;
        EXPECT_FALSE(app.InitInstance({}));
        // Unlike a second copy, this refusal does speak: one box, whose last line carries the
        // string ID 114 as the error code.
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text,
                  "QEL Printer ID Setup are active.\nStart after terminating the QEL Printer ID "
                  "Setup.\n Error code[114]");
        EXPECT_FALSE(app.dialogRan());
        ReleaseMutex(idTool);
        CloseHandle(idTool);
    }
    // A registration switch ends the start without a dialog, written here with either switch
    // character. By then the program holds its own mutex, and it is ExitInstance that gives it up,
    // so it must be called after a refused start as well, as main does.
    for (const char* token : {"/RegServer", "-unregserver"}) {
        CConditionApp app;
        EXPECT_FALSE(app.InitInstance({token})) << token;
        EXPECT_FALSE(app.dialogRan());
        EXPECT_TRUE(pressdeck::IsNamedMutexPresent(names::kSettingsToolMutex));
        app.ExitInstance();
        EXPECT_FALSE(pressdeck::IsNamedMutexPresent(names::kSettingsToolMutex));
    }
}

// Held by a separate process, as the printer-ID program holds it: the same refusal.
TEST_F(SetupDialogTest, StartRulesSeeTheMutexOfAnotherProcess) {
    // The new process needs time to create its mutex. The loop looks every 5 ms for up to a
    // minute, and starting the app earlier could miss the mutex.
    HANDLE holder = qel::spawnProcess({HOLDER_PROGRAM, "--hold", names::kPrinterIdToolMutex});
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(qel::pumpUntil(
        [] { return pressdeck::IsNamedMutexPresent(names::kPrinterIdToolMutex); }, 60000, 5));
    CConditionApp app;
    EXPECT_FALSE(app.InitInstance({}));
    EXPECT_FALSE(app.dialogRan());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_NE(boxes.shown()[0].text.find("\n Error code[114]"), std::string::npos);
    app.ExitInstance();
    EXPECT_FALSE(pressdeck::IsNamedMutexPresent(names::kSettingsToolMutex));
    // The holder is ended by force, and the wait makes sure that it is gone, along with its hold
    // on the mutex, before the next test starts.
    TerminateProcess(holder, 0);
    WaitForSingleObject(holder, INFINITE);
    CloseHandle(holder);
}

// The print manager's shortcut is made only when neither it nor the old program's shortcut is
// there, and one that is there is left as it is; the settings program's own always goes.
TEST_F(SetupDialogTest, StartupShortcutsThatArePresentAreKept) {
    namespace fs = std::filesystem;
    const fs::path folder = root() / "autostart";
    fs::create_directories(folder);
    // The variable belongs to the whole process, so it is removed at the end to keep later tests
    // from using this folder.
    setenv("QEL_AUTOSTART_DIR", folder.c_str(), 1);
    const fs::path manager = folder / "QEL Print Manager.desktop";
    const fs::path legacy = folder / "Queue Warden.desktop";
    const fs::path setup = folder / "QEL Print Condition Setup.desktop";
    auto contents = [](const fs::path& f) {
        std::ifstream in(f);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The text is no real shortcut, so a rewritten file would show at once in the comparison.
    std::ofstream(manager) << "site's own\n";
    std::ofstream(setup) << "x\n";
    // Called without creating the dialog: the method uses neither the window nor the model.
    dialog.UpdateStartupShortcuts();
    EXPECT_EQ(contents(manager), "site's own\n");
    EXPECT_FALSE(fs::exists(setup));

    fs::remove(manager);
    std::ofstream(legacy) << "old\n";
    std::ofstream(setup) << "x\n";
    // Now only the old program's shortcut is there, and that alone must keep the manager's from
    // being made. The setup shortcut was written again to show that it is removed in this case
    // too.
    dialog.UpdateStartupShortcuts();
    EXPECT_FALSE(fs::exists(manager));
    EXPECT_EQ(contents(legacy), "old\n");
    EXPECT_FALSE(fs::exists(setup));
    unsetenv("QEL_AUTOSTART_DIR");
}

}  // namespace
}  // namespace ruleboard::test
