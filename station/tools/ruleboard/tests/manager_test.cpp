// The hand-over against the real print manager: `pressdeck --headless` runs in a station root
// that the station kit set up; the dialog writes a print folder and the manager takes it over
// (answer 0, no printing under way), so the program ends without a message and without "RA-ZI
// OPT Finished".
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "pressdeck/names.h"
#include "pressdeck/pressgate_binding.h"
#include "qel/base/process.h"
#include "qel/base/station_root.h"
#include "qel/messages/messages.h"
#include "qel/sync/sync.h"
#include "qelkit/setup.h"
#include "ruleboard/setup_dialog.h"
#include "ruleboard_fixture.h"

namespace ruleboard::test {
namespace {

namespace fs = std::filesystem;

std::string managerLog() {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(qel::stationRoot() / "Pressdeck" / "Log", ec)) {
        std::ifstream in(e.path());
        all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

class ManagerHandOver : public RuleboardTest {
  protected:
    void SetUp() override {
        qelkit::SetupOptions options;
        std::string error;
        ASSERT_TRUE(
            qelkit::ReadComponentList(RULEBOARD_COMPONENT_LIST, &options.components, &error))
            << error;
        const qelkit::SetupResult r = qelkit::SetupStation(options);
        ASSERT_TRUE(r.ok) << r.error;
        RuleboardTest::SetUp();
        setNumber(pm("LogInfo"), "UseLog", 1);
        fs::create_directories(root() / "in");
    }
    void TearDown() override {
        if (manager) {
            kill(qel::processIdOf(manager), SIGTERM);
            if (WaitForSingleObject(manager, 60000) == WAIT_TIMEOUT) {
                kill(qel::processIdOf(manager), SIGKILL);
                WaitForSingleObject(manager, INFINITE);
            }
            CloseHandle(manager);
        }
        pressdeck::CloseSharedMemory();
        RuleboardTest::TearDown();
    }

    HANDLE manager = nullptr;
};

TEST_F(ManagerHandOver, TheRunningManagerTakesTheNewFoldersOver) {
    manager = qel::spawnProcess({PRESSDECK_PROGRAM, "--headless"});
    ASSERT_NE(manager, nullptr);
    // Started: its mutex held and its printers counted (none here). Read from its log, not by
    // probing the mutex: the probe creates the mutex for a moment, and a manager that starts in
    // that moment takes itself for a second instance and ends.
    ASSERT_TRUE(qel::pumpUntil(
        [this] {
            return WaitForSingleObject(manager, 0) != WAIT_TIMEOUT ||
                   (managerLog().find("[CPMApp::CheckMutex()] Mutex排他OK。") !=
                        std::string::npos &&
                    number(pm("SpoolInfo"), "QueueStatus") == 1);
        },
        120000, 20));
    ASSERT_TRUE(pressdeck::IsNamedMutexPresent(pressdeck::names::kInstanceMutex));
    ASSERT_EQ(WaitForSingleObject(manager, 0), WAIT_TIMEOUT) << managerLog();
    // The manager's printer table, as it would list one connected printer of a configured model.
    writeSharedTable({printerInfo(0, 6, 1)});

    CConditionSetupDlg d;
    ASSERT_TRUE(d.Create());
    ASSERT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text;
    const int enable = CPrintFolderPage::ControlId(2, ids::kEnable);
    if (!d.page(2).IsEnabledChecked()) {
        ASSERT_TRUE(d.clickButton(enable));
    }
    d.GetDlgItem(CPrintFolderPage::ControlId(2, ids::kFolder))
        ->userSetText((root() / "in").string());
    ASSERT_TRUE(d.userSelectItem(CPrintFolderPage::ControlId(2, ids::kPrintSize), 0));
    if (d.GetDlgItem(CPrintFolderPage::ControlId(2, ids::kFirstPrinterId))->GetCheck() !=
        BST_CHECKED) {
        ASSERT_TRUE(d.clickButton(CPrintFolderPage::ControlId(2, ids::kFirstPrinterId)));
    }
    ASSERT_TRUE(d.clickButton(IDOK));
    EXPECT_EQ(d.handOvers(), 1);
    EXPECT_EQ(d.updateState, 0);
    EXPECT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text;
    EXPECT_TRUE(drainQueue());  // WM_QUIT ends the program
    EXPECT_EQ(text(folderKey(2), "Folder"), (root() / "in").string());
    EXPECT_EQ(number(folderKey(2), "CheckEnable"), 1u);
    // The manager received it and applies the new settings.
    EXPECT_TRUE(qel::pumpUntil(
        [] { return managerLog().find("設定更新メッセージを受信しました。") != std::string::npos; },
        60000, 20))
        << managerLog();
    d.DestroyWindow();
    EXPECT_EQ(WaitForSingleObject(manager, 0), WAIT_TIMEOUT) << managerLog();
}

}  // namespace
}  // namespace ruleboard::test
