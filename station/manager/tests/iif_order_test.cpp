/*
 * Writes small order files under a temporary station root and checks how they are read, updated,
 * locked and resolved to an image. The reading and result tests pass the same file through
 * IifOrderFile, so what WriteIifResult stores must come back through ReadIifFile. The lock and
 * image tests depend on canonical paths: different spellings of one file must agree, and links
 * must not lead out of the print folder.
 */
#include "pressdeck/iif_order.h"

#include <gtest/gtest.h>

#include "pressdeck/file_lock.h"
#include "pressdeck/strings.h"
#include "qel/base/ini.h"
#include "test_registry.h"

namespace pressdeck {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

class IifOrderTest : public qel::test::StationRootTest {
  protected:
    void SetUp() override { SetUiLanguage(UiLanguage::English); }
    // Each call writes the same print/order.IIF, so a later call replaces the content behind a
    // path returned earlier.
    std::string order(const std::string& content) {
        const fs::path p = root() / "print" / "order.IIF";
        writeFile(p, content);
        return p.string();
    }
};

TEST_F(IifOrderTest, ReadTakesDefaultsAndLow16Bits) {
    IifOrderFile o;
    // The lower-case section and key names must still match; absent numbers read as 0xFFFF or -1,
    // absent texts as "" or "0".
    EXPECT_TRUE(o.ReadIifFile(order("[printinfo]\r\nimagefilepath=pic.jpg\r\n")));
    EXPECT_EQ(o.SCSI_ID, 0xFFFF);
    EXPECT_EQ(o.PrintNum, -1);
    EXPECT_EQ(o.ImageFilePath, "pic.jpg");
    EXPECT_EQ(o.PaperSize, "");
    EXPECT_EQ(o.ErrorString, "0");
    // Numbers keep their low 16 bits and stop at the first non-digit: 65537 becomes 1, "2x"
    // becomes 2 and 70000 becomes 4464.
    EXPECT_TRUE(
        o.ReadIifFile(order("[PrinterNo]\r\nSCSI-ID=65537\r\n[PrintInfo]\r\nPrintNum=2x\r\n"
                            "PaperSize=4x6\r\n[PrinterStatus]\r\nErrorCode=70000\r\n")));
    EXPECT_EQ(o.SCSI_ID, 1);
    EXPECT_EQ(o.PrintNum, 2);
    EXPECT_EQ(o.ErrorCode, uint16_t(70000));
    // The previous read left PaperSize at "4x6", so the empty value shows that a failed read also
    // clears old fields.
    EXPECT_FALSE(o.ReadIifFile((root() / "none.iif").string()));
    EXPECT_EQ(o.PaperSize, "");
}

TEST_F(IifOrderTest, ResultIsWrittenIntoItsOwnSection) {
    const std::string path =
        order("; order\r\n[PrintInfo]\r\nImageFilePath=pic.jpg\r\nPrintNum=2\r\n");
    struct Case {
        const char* state;
        const char* written;
    } cases[] = {
        {"Spooling", "Printing"},
        {"SPOOLING", "Printing"},
        {"スプール中", "Printing"},
        {"Print completion", "Print completion"},
    };
    // A spooling state is stored as "Printing" whatever its case, and in Japanese too although the
    // language is English; other states pass unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_TRUE(IifOrderFile::WriteIifResult(path, 1, c.state, 0));
        EXPECT_EQ(qel::readIniString(path, "PrinterStatus", "ErrorString"), c.written);
    }
    IifOrderFile::WriteIifResult(path, 2, "Print completion", 12);
    IifOrderFile o;
    o.ReadIifFile(path);
    EXPECT_EQ(o.PrintedNum, 2);
    EXPECT_EQ(o.ErrorCode, 12);
    EXPECT_EQ(o.ImageFilePath, "pic.jpg");
    // A match at position 0 means the original text, comment and CRLF included, still opens the
    // file unaltered.
    EXPECT_EQ(readFile(path).rfind(
                  "; order\r\n[PrintInfo]\r\nImageFilePath=pic.jpg\r\nPrintNum=2\r\n", 0),
              0u);
}

TEST_F(IifOrderTest, LockNamesFollowTheCanonicalPath) {
    const std::string path = order("");
    const std::string name = FileLockName(path);
    EXPECT_EQ(name.rfind("PM_FILE_", 0), 0u);
    EXPECT_EQ(name.size(), 8u + 16u);
    EXPECT_EQ(FileLockName((root() / "print" / "." / ".." / "print" / "order.IIF").string()), name);
    EXPECT_NE(FileLockName((root() / "print" / "order.iif").string()), name);
    fs::create_directory_symlink(root() / "print", root() / "link");
    EXPECT_EQ(FileLockName((root() / "link" / "order.IIF").string()), name);
    // The documented hash, recomputed by an outside program.
    uint64_t h = 0xcbf29ce484222325ull;
    // FNV-1a over the canonical path, wrapping at 64 bits; unsigned char keeps bytes above 0x7F
    // from being sign-extended.
    for (unsigned char c : fs::weakly_canonical(path).string()) h = (h ^ c) * 0x100000001b3ull;
    char expected[32];
    std::snprintf(expected, sizeof expected, "PM_FILE_%016llX", (unsigned long long)h);
    EXPECT_EQ(name, expected);

    IifOrderFile o;
    EXPECT_TRUE(o.LockIifFile(path));
    EXPECT_EQ(o.lockName(), name);
    o.UnlockIifFile();
}

TEST_F(IifOrderTest, ImagePathsStayInsideThePrintFolder) {
    const fs::path folder = root() / "print";
    writeFile(folder / "pic.jpg", "x");
    writeFile(folder / "sub" / "pic2.jpg", "x");
    writeFile(root() / "secret.jpg", "x");
    writeFile(root() / "extra" / "pic3.jpg", "x");
    // The link's name lies inside the folder but its target does not, so links must be resolved
    // before the containment check.
    fs::create_symlink(root() / "secret.jpg", folder / "out.jpg");
    struct Case {
        const char* image;
        bool accepted;
    } cases[] = {
        {"pic.jpg", true},        {"sub\\pic2.jpg", true},
        {"../secret.jpg", false}, {"sub/../../secret.jpg", false},
        {"out.jpg", false},       {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        std::string resolved;
        EXPECT_EQ(ResolveIifImagePath(folder.string(), c.image, {}, &resolved), c.accepted);
    }
    std::string resolved;
    EXPECT_TRUE(ResolveIifImagePath(folder.string(), (folder / "pic.jpg").string(), {}, &resolved));
    EXPECT_EQ(resolved, fs::weakly_canonical(folder / "pic.jpg").string());
    const std::string elsewhere = (root() / "extra" / "pic3.jpg").string();
    EXPECT_FALSE(ResolveIifImagePath(folder.string(), elsewhere, {}, &resolved));
    EXPECT_TRUE(
        ResolveIifImagePath(folder.string(), elsewhere, {(root() / "extra").string()}, &resolved));
    // "printX" begins with "print", so a bare string prefix comparison would count it as inside
    // the folder.
    EXPECT_FALSE(ResolveIifImagePath(folder.string(), (root() / "printX" / "a.jpg").string(), {},
                                     &resolved));
}

}  // namespace
}  // namespace pressdeck
