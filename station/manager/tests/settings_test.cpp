/*
 * Checks how registry values become usable settings: defaults, ranges, unit conversion, name
 * matching and path building. The settings tests write values with the registry helpers, then call
 * load(), which reads them into the single object behind GetSetting(). Some free functions, such
 * as those for tone files and print mode, are called right after a write with no load() in
 * between, so they must pick the value up themselves. The last tests leave that object aside and
 * exercise the registry readers, the root key parser and the file readiness check directly.
 */
#include "pressdeck/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "pressdeck/utilities.h"
#include "test_registry.h"

namespace pressdeck {
namespace {

using test::removeValue;
using test::setNumber;
using test::setText;

class SettingsTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override { CreateSetting(); }
    void TearDown() override { DeleteSetting(); }
    // Returns the shared object and not a snapshot, so a reference kept from an earlier call
    // refers to the same object after the next load.
    CPMSetting& load() {
        GetSetting()->LoadSetting();
        return *GetSetting();
    }
    // i serves both as the model's index and as the new PrinterNum, so models must be added in
    // rising order from 1; adding 2 and then 1 would leave the count at 1. Repeating the same i
    // and name only replaces the ProductID.
    void addModel(int i, const std::string& name, DWORD productId) {
        setNumber("Printer", "PrinterNum", DWORD(i));
        setText("Printer", "PrinterName" + std::to_string(i), name);
        setNumber("Printer\\" + name, "ProductID", productId);
    }
};

// The fallback depends on the product: 4 for kinds 6 and 11, 2 for kind 4 and 0 for kind 2.
// DWORD(-1) stands for a negative number stored in an unsigned registry value.
TEST_F(SettingsTest, SharpnessFallsBackToTheModelDefault) {
    struct Case {
        const char* name;
        DWORD productId;
        bool present;
        DWORD stored;
        uint16_t expected;
    } cases[] = {
        {"out of range for kind 6", 6, true, 9, 4}, {"negative for kind 4", 4, true, DWORD(-1), 2},
        {"missing for kind 2", 2, false, 0, 0},     {"missing for kind 11", 11, false, 0, 4},
        {"valid value kept", 6, true, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addModel(1, "M", c.productId);
        // The cases share the key of model M, so the value of the case before must go. Otherwise
        // the two "missing" cases would meet the stored DWORD(-1) and test the range check
        // instead.
        removeValue("Printer\\M", "Sharpness");
        if (c.present) setNumber("Printer\\M", "Sharpness", c.stored);
        EXPECT_EQ(load().printers.at(0).Sharpness, c.expected);
    }
}

// Margins are stored in millimetres and loaded as dots: 3 * 300 / 25.4 = 35.43 gives 35, and 10
// gives 118.11, so 118. A missing margin acts like 3 mm, while a negative one becomes 0 and not
// the default. The number may also be stored as text.
TEST_F(SettingsTest, MarginsInDotsAt300Dpi) {
    addModel(1, "M", 6);
    setNumber("Printer\\M", "MarginMain", 3);
    EXPECT_EQ(load().printers[0].MarginMain, 35);  // 35.43 truncated
    EXPECT_EQ(load().printers[0].MarginSub, 35);   // missing
    setNumber("Printer\\M", "MarginMain", DWORD(-2));
    setText("Printer\\M", "MarginSub", "10");
    EXPECT_EQ(load().printers[0].MarginMain, 0);
    EXPECT_EQ(load().printers[0].MarginSub, 118);
}

TEST_F(SettingsTest, TimersTakeTheirDefaultsWhenMissingOrZero) {
    CPMSetting& s = load();
    EXPECT_EQ(s.FolderCheckTime, 3000);
    EXPECT_EQ(s.SpoolCheckTime, 1000);
    EXPECT_EQ(s.JobProcessTime, 100);
    EXPECT_EQ(s.AutoResetTimer, 20000);
    EXPECT_EQ(s.LifeTimeDate, 31);
    EXPECT_EQ(s.HistoryLife, 10);
    EXPECT_EQ(s.HistoryLifeCheck, 60);
    EXPECT_EQ(s.UseLog, 0);
    EXPECT_EQ(s.PopupOnError, 1);

    // AutoResetTimer is stored in seconds and held in milliseconds, so 30 becomes 30000. The other
    // two are taken unscaled; a stored 0 counts as missing and brings back the default of 100.
    setNumber("Printer\\Status\\Setting", "AutoResetTimer", 30);
    setNumber("SpoolInfo", "JobProcessTime", 0);
    setText("SpoolInfo", "FolderCheckTime", "2500");
    EXPECT_EQ(load().AutoResetTimer, 30000);
    EXPECT_EQ(load().JobProcessTime, 100);
    EXPECT_EQ(load().FolderCheckTime, 2500);
}

// Empty parts from the leading and trailing semicolons are dropped. The second load must give just
// jpg; if the list were appended to, it would hold jpg, bmp, jpg.
TEST_F(SettingsTest, FileExtensionsAreReplacedAtEachLoad) {
    setText("SpoolInfo", "FileExtension", ";jpg;bmp;");
    EXPECT_EQ(load().extensions, (std::vector<std::string>{"jpg", "bmp"}));
    EXPECT_TRUE(GetSetting()->IsAcceptedExtension("a.JPG"));
    EXPECT_FALSE(GetSetting()->IsAcceptedExtension("a.tif"));
    setText("SpoolInfo", "FileExtension", "jpg");
    EXPECT_EQ(load().extensions, (std::vector<std::string>{"jpg"}));
}

// Registry keys and GetFolderFilePath count folders from 1, the folders container from 0, so
// SpoolInfo3 is folders[2]. Values outside the accepted range are replaced: CheckEnable 2 loads as
// 0 and PrinterPrintMode 5 as 1. Trailing separators are cut from the folder, so the joined file
// path has exactly one.
TEST_F(SettingsTest, PrintFolderValues) {
    const std::string f = "SpoolInfo\\SpoolInfo3";
    setText(f, "Folder", "/data/print\\\\");
    setNumber(f, "CheckEnable", 2);
    setNumber(f, "PrinterPrintMode", 5);
    setNumber(f, "UsePrinterID4", 1);
    const PrintFolderSetting& folder = load().folders[2];
    EXPECT_EQ(folder.Folder, "/data/print");
    EXPECT_EQ(folder.CheckEnable, 0);
    EXPECT_EQ(folder.PrinterPrintMode, 1);
    EXPECT_EQ(folder.UsePrinterID[4], 1);
    EXPECT_EQ(GetSetting()->GetFolderFilePath(3, "a.jpg"), "/data/print/a.jpg");
    EXPECT_EQ(GetSetting()->GetFolderFilePath(11, "a.jpg"), "");
}

// "QEL-EbroA USB003" contains both model names, and the longer one must win, or its printers would
// be taken for the plain QEL-Ebro. Two names that contain no model compare as the same, so true
// does not prove that a model is known. A name with a slash matches itself but not the bare model
// name inside it.
TEST_F(SettingsTest, PrinterNamesMatchTheLongestModel) {
    addModel(1, "QEL-Ebro", 6);
    addModel(2, "QEL-EbroA", 11);
    const CPMSetting& s = load();
    EXPECT_TRUE(s.IsSamePrinterModel("QEL-EbroA USB003", "QEL-EbroA"));
    EXPECT_FALSE(s.IsSamePrinterModel("QEL-EbroA USB003", "QEL-Ebro"));
    EXPECT_TRUE(s.IsSamePrinterModel("QEL-Ebro #2", "QEL-Ebro"));
    EXPECT_FALSE(s.IsSamePrinterModel("QEL-Ebro #2", "qel-ebro"));  // substrings keep their case
    EXPECT_TRUE(s.IsSamePrinterModel("Unknown 1", "Unknown 2"));    // neither names a model
    EXPECT_TRUE(s.IsSamePrinterModel("QEL-Ebro/4x6", "QEL-Ebro/4x6"));
    EXPECT_FALSE(s.IsSamePrinterModel("QEL-Ebro", "QEL-Ebro/4x6"));
    EXPECT_EQ(s.FindModel("QEL-EbroA 12345")->ProductID, 11);
}

// The high quality table is used only if HighQuality is the text "1" and HQLutName is not empty;
// otherwise LutName applies. A printer that matches no model gets an empty name.
TEST_F(SettingsTest, LutNameFollowsHighQuality) {
    struct Case {
        const char* name;
        const char* highQuality;
        const char* hqLut;
        const char* expected;
    } cases[] = {
        {"HQ on with a name", "1", "HQ.DAT", "HQ.DAT"},
        {"HQ on without a name", "1", "", "STD.DAT"},
        {"HQ off", "0", "HQ.DAT", "STD.DAT"},
        {"HQ other text", "yes", "HQ.DAT", "STD.DAT"},
    };
    addModel(1, "QEL-Ebro", 6);
    setText("Printer\\QEL-Ebro", "LutName", "STD.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setText("Printer\\QEL-Ebro", "HighQuality", c.highQuality);
        setText("Printer\\QEL-Ebro", "HQLutName", c.hqLut);
        EXPECT_EQ(load().GetLutName("QEL-Ebro 1"), c.expected);
    }
    EXPECT_EQ(GetSetting()->GetLutName("Other"), "");
}

TEST_F(SettingsTest, PaperSizeLookups) {
    test::writeValidConfiguration(root() / "print");
    const CPMSetting& s = load();
    int32_t w = 0, h = 0, min = 0, mm = 0, ms = 0;
    // The printer name is reduced to its model, the size name is matched without regard to case,
    // and null may be passed for results the caller does not need.
    s.GetPaperSizeInfo("QEL-Ebro 7", "4X6", &w, &h, &min, nullptr, nullptr, &mm, &ms);
    EXPECT_EQ(w, 1844);
    EXPECT_EQ(h, 1240);
    EXPECT_EQ(min, 1240);
    EXPECT_EQ(mm, 35);
    EXPECT_TRUE(s.HasPaperSize(" QEL-Ebro ", "4x6"));
    EXPECT_FALSE(s.HasPaperSize("QEL-Ebro", " "));
    EXPECT_TRUE(s.IsPrinterIdUsed("QEL-Ebro", 0) == false);
    setNumber("SpoolInfo\\SpoolInfo1", "UsePrinterID2", 1);
    EXPECT_TRUE(load().IsPrinterIdUsed("QEL-Ebro", 2));
    EXPECT_FALSE(GetSetting()->IsPrinterIdUsed("QEL-Ebro", 8));
}

// The pattern is not a printf format: only %s is replaced, so "%d_%s.ini" keeps its %d. A serial
// with a path part, with a blank or with nothing in it gives empty names.
TEST_F(SettingsTest, ToneFileNamesReplaceOneLiteralPattern) {
    setText("QELCalib", "1DDataFileName", "1D_%s.dat");
    setText("QELCalib", "QELParamFileName", "%d_%s.ini");
    struct Case {
        const char* serial;
        const char* data;
        const char* param;
    } cases[] = {
        {"AB-123", "1D_AB-123.dat", "%d_AB-123.ini"},
        {"../etc", "", ""},
        {"a b", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        // Filled beforehand so that a refused serial must actively clear both results, not just
        // leave them alone.
        std::string data = "x", param = "x";
        GetToneFileNames(c.serial, &data, &param);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(param, c.param);
    }
    // The pattern itself is checked too: one that climbs to a parent folder gives an empty name
    // even for a good serial. The second result may be null.
    setText("QELCalib", "1DDataFileName", "../%s.dat");
    std::string data;
    GetToneFileNames("AB", &data, nullptr);
    EXPECT_EQ(data, "");
}

// The root name is accepted in lower case, with blanks around it and a forward slash after it. The
// data folder ends in exactly one slash, so "/srv/tone//" becomes "/srv/tone/". The short form
// HKLM is not recognised and leaves the tool path empty.
TEST_F(SettingsTest, ToneCreatorPathsFromItsOwnKey) {
    setText("QELCalib", "1DCreaterKey", "  hkey_local_machine / SOFTWARE\\Tone ");
    setText("QELCalib", "1DCreaterExeValName", "Exe");
    setText("QELCalib", "1DPathValName", "Data");
    qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tone", "Exe", " /opt/tone/bin/tone ");
    qel::regWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tone", "Data", "/srv/tone//");
    EXPECT_EQ(GetToneToolPath(), "/opt/tone/bin/tone");
    EXPECT_EQ(GetToneDataFolder(), "/srv/tone/");
    setText("QELCalib", "1DCreaterKey", "HKLM\\SOFTWARE\\Tone");
    EXPECT_EQ(GetToneToolPath(), "");
}

// Only the last extension decides whether a file is an order file, and a bare "iif" without a dot
// has none. PrintMode counts as on for 2 as well, and both switches are seen without a load().
TEST_F(SettingsTest, PathAndNameHelpers) {
    EXPECT_EQ(NormalizeFolderPath("a\\\\b/c/"), "a/b/c");
    EXPECT_EQ(NormalizeFolderPath("/data//in\\"), "/data/in");
    EXPECT_TRUE(IsOrderFile("order.IIF"));
    EXPECT_FALSE(IsOrderFile("order.iif.jpg"));
    EXPECT_FALSE(IsOrderFile("iif"));
    EXPECT_FALSE(IsPrintModeOn());
    setNumber("SpoolInfo", "PrintMode", 2);
    setText("SpoolInfo", "OutOfOrder", "1");
    EXPECT_TRUE(IsPrintModeOn());
    EXPECT_TRUE(IsOutOfOrderOn());
}

// --- Registry and file utilities ---

class UtilitiesTest : public qel::test::StationRootTest {};

// Numbers and texts convert into each other on reading. GetRegDword gives 0 for a missing value
// and for text that is no number, so 0 alone tells a caller nothing about presence.
// IsRegValuePresent in turn reports false for a stored text of 300 characters. Writing creates the
// missing keys on the path.
TEST_F(UtilitiesTest, ReadersAcceptBothForms) {
    CRegistryAccess reg;
    const std::string k = "SOFTWARE\\T";
    qel::regWriteDword(HKEY_LOCAL_MACHINE, k, "D", 15);
    qel::regWriteString(HKEY_LOCAL_MACHINE, k, "S", "42");
    qel::regWriteString(HKEY_LOCAL_MACHINE, k, "L", "abc");
    EXPECT_EQ(reg.GetRegString(HKEY_LOCAL_MACHINE, k, "D"), "15");
    EXPECT_EQ(reg.GetRegDword(HKEY_LOCAL_MACHINE, k, "S"), 42u);
    EXPECT_EQ(reg.GetRegDword(HKEY_LOCAL_MACHINE, k, "L"), 0u);
    EXPECT_EQ(reg.GetRegDword(HKEY_LOCAL_MACHINE, k, "none"), 0u);
    EXPECT_EQ(reg.GetRegString(HKEY_LOCAL_MACHINE, k, "none"), "");
    EXPECT_FALSE(reg.IsRegValuePresent(HKEY_LOCAL_MACHINE, k, "none"));
    qel::regWriteString(HKEY_LOCAL_MACHINE, k, "Long", std::string(300, 'x'));
    EXPECT_FALSE(reg.IsRegValuePresent(HKEY_LOCAL_MACHINE, k, "Long"));
    EXPECT_TRUE(reg.SetRegDword(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Key", "V", 7));
    EXPECT_TRUE(reg.IsRegKeyPresent(HKEY_LOCAL_MACHINE, "SOFTWARE\\New\\Key"));
}

// An unknown root such as HKLM yields a null root but still fills in the subkey, so callers must
// test the root and not the subkey.
TEST_F(UtilitiesTest, ParseRootKey) {
    struct Case {
        const char* path;
        HKEY root;
        const char* subKey;
    } cases[] = {
        {"  hkey_current_user\\Software\\X  ", HKEY_CURRENT_USER, "Software\\X"},
        {"HKEY_LOCAL_MACHINE/SOFTWARE\\A\\B", HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B"},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT, ""},
        {"HKLM\\SOFTWARE", nullptr, "SOFTWARE"},
        {"HKEY_USERS\\.DEFAULT", HKEY_USERS, ".DEFAULT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string sub;
        EXPECT_EQ(CRegistryAccess::ParseRootKey(c.path, &sub), c.root);
        EXPECT_EQ(sub, c.subKey);
    }
}

TEST_F(UtilitiesTest, FileIsReadyOnlyOnceItsWriterClosedIt) {
    const std::string file = (root() / "incoming.jpg").string();
    EXPECT_FALSE(IsFileReady(file));  // missing
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    // Stops the test here on failure, so that no invalid descriptor is closed below. While fd is
    // open the file exists but must not count as ready.
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(IsFileReady(file));
    ::close(fd);
    EXPECT_TRUE(IsFileReady(file));
}

}  // namespace
}  // namespace pressdeck
