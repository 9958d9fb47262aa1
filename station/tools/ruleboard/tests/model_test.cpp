// The settings model on registry fixtures: reading, paper choices, the sibling test, the first
// run and the folder writes.
#include <filesystem>

#include "qel/base/station_root.h"
#include "ruleboard_fixture.h"

namespace ruleboard::test {
namespace {

// Each test builds its registry first and lets a fresh CConditionSettings work on it, so the
// helpers have to run before ReadAll. The fixture supplies the limits and catches message boxes.
// Registry keys count folders and printers from 1, while the model's vectors count from 0.
class ModelTest : public RuleboardTest {};

// Two printers share the 4x6, and the first also has two papers without a name. The merged choices
// therefore hold one entry naming both printers, while the printer's own list keeps its three
// places.
TEST_F(ModelTest, ReadingDropsEmptyPapersMergesSharedOnesAndNormalisesFolders) {
    addPrinter("QEL-Brio", 2, {{k4x6, 1800, 1200, 16, 14}, {"", 0, 0, 0, 0}, {"", 0, 0, 0, 0}});
    addPrinter("QEL-Dune", 11, {{k4x6, 1800, 1200, 16, 14}});
    // The value ends in two backslashes, and both have to go; folder 3 does the same for a forward
    // slash.
    setText(folderKey(1), "Folder", "C:\\Photo\\\\");
    setNumber(folderKey(1), "CheckEnable", 1);
    setNumber(folderKey(2), "CheckEnable", 2);  // read as 0
    setText(folderKey(3), "Folder", "/srv/photo/");
    // The 7 is the printer's zero-based number and goes straight into UsePrinterID[7]; only the
    // folder number shifts by one, from key 3 to folders[2].
    setNumber(folderKey(3), "UsePrinterID7", 1);
    CConditionSettings model;
    EXPECT_EQ(model.ReadAll(), 1);
    ASSERT_EQ(model.paperChoices.size(), 1u);
    EXPECT_EQ(model.paperChoices[0].paper, k4x6);
    EXPECT_EQ(model.paperChoices[0].printers, "QEL-Brio/QEL-Dune");
    EXPECT_EQ(model.printers[0].papers.size(), 3u);
    EXPECT_EQ(model.configured.productId[1], 11);
    EXPECT_EQ(model.folders[0].Folder, "C:\\Photo");
    EXPECT_EQ(model.folders[0].CheckEnable, 1);
    EXPECT_EQ(model.folders[1].CheckEnable, 0);
    EXPECT_EQ(model.folders[2].Folder, "/srv/photo");
    EXPECT_EQ(model.folders[2].UsePrinterID[7], 1);
    // These two limits come from prepareRuleboard, which SetUp runs, not from this test.
    EXPECT_EQ(model.maxPrintersPerFolder, 6);
    EXPECT_EQ(model.waitUpdateTimeout, 10000);
}

TEST_F(ModelTest, MergeIsAStableGroupByPaperName) {
    // The three "A" entries are not adjacent, so a merge of neighbours alone would fail here. P3
    // and P4 join the place of the first "A", and "B" stays second.
    const std::vector<PaperChoice> in = {
        {"A", "P1"}, {"B", "P2"}, {"A", "P3"}, {"A", "P4"}, {"a", "P5"}};
    const auto out = MergePaperChoices(in);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].printers, "P1/P3/P4");
    EXPECT_EQ(out[1].printers, "P2");
    EXPECT_EQ(out[2].paper, "a");  // names are told apart by case
    const auto five =
        MergePaperChoices({{"X", "1"}, {"X", "2"}, {"X", "3"}, {"X", "4"}, {"X", "5"}});
    ASSERT_EQ(five.size(), 1u);
    EXPECT_EQ(five[0].printers, "1/2/3/4/5");
}

TEST_F(ModelTest, AFolderEnabledInASiblingSlotIsNotFree) {
    // This slot belongs to another product's key, beside the one that pm() builds on.
    const std::string sibling = "SOFTWARE\\KESTOVAN\\WQ8PM\\SpoolInfo\\SpoolInfo2";
    setText(sibling, "Folder", "c:\\photo");
    struct Case {
        int checkEnable;
        bool free;
    };
    CConditionSettings model;
    // Only a CheckEnable of exactly 1 occupies the folder; 2 counts as not enabled, as it does in
    // ReadAll. The model is never reloaded between rounds, so IsFolderFree has to look at the
    // registry on each call.
    for (const Case c : {Case{1, false}, Case{0, true}, Case{2, true}}) {
        SCOPED_TRACE(c.checkEnable);
        setNumber(sibling, "CheckEnable", c.checkEnable);
        // The path differs from the stored one in case, leading blanks and a closing backslash,
        // and still has to match it.
        EXPECT_EQ(model.IsFolderFree("  C:\\Photo\\") == TRUE, c.free);
    }
    // The own product's slots are not asked.
    setText(folderKey(1), "Folder", "/srv/own");
    setNumber(folderKey(1), "CheckEnable", 1);
    EXPECT_TRUE(model.IsFolderFree("/srv/own"));
}

TEST_F(ModelTest, FirstRunMakesTheShortNameFoldersAndFillsFolderOneForTheEbro) {
    // InstallState 1 marks a first run; setting it to 0 at the end of the test makes IsFirstRun
    // false.
    setNumber(qelsettings::kPressdeckKey, "InstallState", 1);
    const std::string install = (root() / "App/Station/Pressdeck/").string();
    setText(pm("Version"), "InstallFolder", install);
    // Paper "B" is a near miss: 2400 + 2 x 20 = 2440 wide against 2400 + 2 x 22 = 2444 for the
    // 8x10. The heights agree at 3044, so the overlap alone tells the two apart.
    addPrinter(
        "QEL-Ebro", 4,
        {{k8x10, 2400, 3000, 22, 22}, {"B", 2400, 3000, 20, 22}, {k6x8, 2400, 1800, 22, 22}});
    addPrinter("QEL-Brio", 2, {{k4x6, 1800, 1200, 16, 14}});
    CConditionSettings model;
    model.ReadAll();
    // The stored path ends in Pressdeck/, and the result is its parent with the closing slash
    // kept.
    EXPECT_EQ(model.GetInstallFolder(), (root() / "App/Station").string() + "/");
    PrinterSlotTable connected;
    // Slots 2, 5 and 6 are filled with gaps between them, so a slot number cannot pass for a
    // position in the list of configured printers.
    connected.present[2] = connected.present[5] = connected.present[6] = 1;
    connected.name[2] = "QEL-Ebro";
    connected.name[5] = "QEL-Brio";
    connected.name[6] = "QEL-Brio";
    connected.mediaType[5] = connected.mediaType[6] = 8;  // 1832 x 1228: the 4x6
    model.ApplyFirstRunDefaults(connected);

    // All eight folders are made, including sizes such as 9x12 that neither configured printer
    // offers.
    for (const char* s : {"3.5x5", "4x6", "5x7", "6x8", "6x9", "9x12", "8x10", "8x12"})
        EXPECT_TRUE(
            std::filesystem::is_directory(root() / "App/Station" / (std::string("RA-ZI_QEL_") + s)))
            << s;
    const auto& f1 = model.folders[0];
    EXPECT_EQ(f1.CurrentPaperSize, k8x10);  // 2444 x 3044 with its overlaps
    EXPECT_EQ(f1.CheckEnable, 1);
    EXPECT_EQ(f1.UsePrinterID[2], 1);
    EXPECT_EQ(f1.Folder, (root() / "App/Station/RA-ZI_QEL_8x10").string());
    const auto& f2 = model.folders[1];  // both Brios share their default paper
    EXPECT_EQ(f2.CurrentPaperSize, k4x6);
    EXPECT_EQ(f2.UsePrinterID[5], 1);
    EXPECT_EQ(f2.UsePrinterID[6], 1);
    // Folders without a printer stay disabled and without a path, yet still get a paper, so their
    // choice is not blank.
    for (int n = 3; n <= 10; ++n) {
        EXPECT_EQ(model.folders[size_t(n - 1)].CheckEnable, 0);
        EXPECT_EQ(model.folders[size_t(n - 1)].CurrentPaperSize, k8x10);  // the first choice
        EXPECT_EQ(model.folders[size_t(n - 1)].Folder, "");
    }
    EXPECT_TRUE(boxes.shown().empty());  // no folder existed before

    // A second first run finds the folders there and lists them once.
    boxes.push(IDOK);
    CConditionSettings again;
    again.ReadAll();
    again.ApplyFirstRunDefaults(connected);
    // One box has to cover all eight existing folders, with each name on its own line.
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_NE(boxes.shown()[0].text.find("RA-ZI_QEL_4x6\n"), std::string::npos);

    // An empty InstallFolder stands for <root>/Pressdeck/.
    setText(pm("Version"), "InstallFolder", "");
    // The value changed after ReadAll, so GetInstallFolder has to read it afresh.
    EXPECT_EQ(again.GetInstallFolder(), qel::stationRoot().string() + "/");
    again.SetInstallState(1);  // unchanged: nothing written
    again.SetInstallState(0);
    EXPECT_FALSE(again.IsFirstRun());
}

TEST_F(ModelTest, AFailingWriteKeepsTheFoldersBeforeItAndFreesTheLock) {
    CConditionSettings model;
    model.ReadAll();
    for (int n = 1; n <= kFolderCount; ++n)
        model.folders[size_t(n - 1)].Folder = "/f" + std::to_string(n);
    // Folder 4 is made to fail: 1 to 3 stay written, and 4 keeps no text. There is no rollback.
    model.SetFailingFolderForTest(4);
    EXPECT_FALSE(model.WriteFolders());
    EXPECT_EQ(text(folderKey(3), "Folder"), "/f3");
    EXPECT_EQ(number(folderKey(3), "UsePrinterID7"), 0u);
    EXPECT_EQ(text(folderKey(4), "Folder"), "");
    model.SetFailingFolderForTest(0);
    // The second call on the same model succeeds only if the failed one released the lock. Passing
    // 0 switches the failure off, since folder numbers start at 1.
    EXPECT_TRUE(model.WriteFolders());
    EXPECT_EQ(text(folderKey(10), "Folder"), "/f10");
}

TEST_F(ModelTest, DefaultPaperFollowsTheNameOverTheMediaType) {
    // Both papers come to 2528 wide (2480 + 2 x 24), so the height decides: A5 gives 1748 + 52 =
    // 1800, A4 gives 3508 + 48 = 3556.
    addPrinter("QEL-EbroA", 9, {{"A5", 2480, 1748, 24, 26}, {"A4", 2480, 3508, 24, 24}});
    addPrinter("QEL-Corvo", 6, {{"x", 1, 1, 0, 0}, {k4x6, 1800, 1200, 16, 14}});
    addPrinter("Other", 3, {{"first", 1, 1, 0, 0}, {"m2", 1800, 2400, 16, 16}});
    CConditionSettings model;
    model.ReadAll();
    EXPECT_EQ(model.FindDefaultPaper("qel-ebroa", 1)->name, "A4");  // 2528 x 3556
    // The 4x6 is second in the list, so this result cannot come from falling back to the first
    // paper: 1800 + 32 by 1200 + 28 is 1832 x 1228.
    EXPECT_EQ(model.FindDefaultPaper("QEL-Corvo", 5)->name, k4x6);
    model.SetJapanese(true);
    EXPECT_EQ(model.FindDefaultPaper("QEL-Corvo", 5)->name, "x");  // 1536 x 1074: none, the first
    EXPECT_EQ(model.FindDefaultPaper("Other", 2)->name, "m2");     // by media type 1832 x 2432
    EXPECT_EQ(model.FindDefaultPaper("Missing", 2), std::nullopt);
    // The list is split at "/" and whole names are compared without regard to case; a plain
    // substring search would wrongly find QEL-Ebro inside QEL-EbroA.
    EXPECT_TRUE(model.PrinterOffersPaper("QEL-EbroA/QEL-Ebro", "qel-ebro"));
    EXPECT_FALSE(model.PrinterOffersPaper("QEL-EbroA", "QEL-Ebro"));
}

}  // namespace
}  // namespace ruleboard::test
