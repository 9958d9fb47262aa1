// The output 3D tables: path forms, the codes of the conversion and the conversion itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "fakes.h"
#include "qel/base/module.h"
#include "qel/printertest/lut_helpers.h"
#include "qel/testsupport/temp_station_root.h"

namespace setupflow::test {
namespace {

namespace fs = std::filesystem;

// A "3D" table whose grid maps (r, g, b) to (b, g, r): a channel swap.
std::string SwapTable() {
    // Writes 33 * 33 * 33 = 35937 rows, each with the three grid indexes followed by the output
    // values, blue's index running fastest.
    std::string text = "3D,swap\r\n";
    // The sample value at a grid index: 0 gives 0, 1 gives 7, 2 gives 15 and 32 gives 255.
    auto value = [](int q) { return q == 0 ? 0 : 8 * (q - 1) + 7; };
    char line[80];
    for (int r = 0; r <= 32; ++r)
        for (int g = 0; g <= 32; ++g)
            for (int b = 0; b <= 32; ++b) {
                // The outputs are written in reverse order, which makes the swap; an identity
                // table would have value(r) first.
                std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d,%d\r\n", r, g, b, value(b),
                              value(g), value(r));
                text += line;
            }
    return text;
}

// An initialised library over the fakes, a temporary root for table files and a 20x16 picture of
// the single colour (30, 200, 60), which a swap turns into (60, 200, 30).
class OutputLut : public SetupflowTest {
  protected:
    void SetUp() override {
        // The base comes first, because it installs the fakes that ISPL_Init then works with.
        SetupflowTest::SetUp();
        ASSERT_EQ(ISPL_Init(), 0);
    }
    fs::path root() const { return m_root.path(); }
    qel::test::TempStationRoot m_root;
    std::vector<uint8_t> image = Dib(20, 16, 30, 200, 60);
};

void setPixel(std::vector<uint8_t>& dib, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = DibPixel(dib, x, y);
    p[0] = b, p[1] = g, p[2] = r;
}

// Returns red, green, blue from the DIB's blue, green, red. The DIB is not const only because
// DibPixel takes it that way.
std::vector<int> rgbAt(std::vector<uint8_t>& dib, int x, int y) {
    const uint8_t* p = DibPixel(dib, x, y);
    return {p[2], p[1], p[0]};
}

TEST_F(OutputLut, DrivePathsAndAbsolutePathsAreUsedAsGiven) {
    fs::create_directories(root() / "tables");
    lut_test::writeFile(root() / "tables" / "print.dat", SwapTable());
    // The drive path has to reach the file written under the temporary root, with the backslashes
    // taken as separators.
    ASSERT_EQ(ISPL_OutputProfileProc(image.data(), "C:\\tables\\print.dat"), 0);
    EXPECT_EQ(rgbAt(image, 3, 3), (std::vector<int>{60, 200, 30}));
    const std::string absolute = (root() / "tables" / "print.dat").string();
    ASSERT_EQ(ISPL_OutputProfileProc(image.data(), absolute.c_str()), 0);
    // The second conversion works on the picture already swapped, so the original colour returns;
    // had the table not been applied, it would still be (60, 200, 30).
    EXPECT_EQ(rgbAt(image, 3, 3), (std::vector<int>{30, 200, 60}));
}

TEST_F(OutputLut, ARelativePathIsTakenBesideTheProgramNotTheCurrentDirectory) {
    // The process id keeps test runs at the same time from sharing a folder, as this one lies
    // beside the program and not under the temporary root.
    const std::string folder = "setupflow-lut-" + std::to_string(getpid());
    const fs::path beside = qel::programFolder() / folder;
    fs::create_directories(beside);
    lut_test::writeFile(beside / "print.dat", SwapTable());
    const std::string relative = folder + "\\print.dat";
    const fs::path cwd = fs::current_path();
    // The new current directory does not hold the folder, so the table can be found only beside
    // the program. From here on the checks are EXPECT, not ASSERT, so that a failure still reaches
    // the lines that restore the directory and remove the folder.
    fs::current_path(root());
    EXPECT_EQ(ISPL_OutputProfileProc(image.data(), relative.c_str()), 0);
    EXPECT_EQ(rgbAt(image, 0, 0), (std::vector<int>{60, 200, 30}));
    // The file check of the public export looks under the current directory.
    const std::wstring wide(relative.begin(), relative.end());
    EXPECT_EQ(ISPL_PrinterProfile(image.data(), 0, 0, 0, 0, wide.c_str()), ISPL_E_NO_FILE);
    fs::current_path(cwd);
    fs::remove_all(beside);
}

TEST_F(OutputLut, AFileThatIsNoTableGives1013AndLeavesTheImage) {
    const auto before = image;
    lut_test::writeFile(root() / "bad.dat", "1D,not a 3D table\r\n0,0,0,0\r\n");
    const std::string bad = (root() / "bad.dat").string();
    // An unreadable table and a missing one give the same code here; only ISPL_PrinterProfile,
    // with its own file check, reports the missing file as such.
    EXPECT_EQ(ISPL_OutputProfileProc(image.data(), bad.c_str()), ISPL_E_RENDERING);
    EXPECT_EQ(State().status, ISPL_E_RENDERING);
    const std::string missing = (root() / "missing.dat").string();
    EXPECT_EQ(ISPL_OutputProfileProc(image.data(), missing.c_str()), ISPL_E_RENDERING);
    EXPECT_EQ(image, before);
    const std::wstring wide = (root() / "missing.dat").wstring();
    EXPECT_EQ(ISPL_PrinterProfile(image.data(), 0, 0, 0, 0, wide.c_str()), ISPL_E_NO_FILE);
    EXPECT_EQ(ISPL_OutputProfileProc(nullptr, bad.c_str()), ISPL_E_RENDERING) << "file first";
    lut_test::writeFile(root() / "good.dat", SwapTable());
    const std::string good = (root() / "good.dat").string();
    // With a good table the missing picture is what is reported, which together with the check
    // above fixes the order: table first, then pixels.
    EXPECT_EQ(ISPL_OutputProfileProc(nullptr, good.c_str()), ISPL_E_NO_PIXELS);
}

TEST_F(OutputLut, AnEmptyPathDoesNothingEvenBeforeInitAndARealOneNeedsInit) {
    // Undoes the fixture's ISPL_Init. An empty or null path has to return 0 before the library
    // asks whether it is initialised, while a real file gets the error.
    ISPL_Finish();
    EXPECT_EQ(ISPL_OutputProfileProc(image.data(), ""), 0);
    EXPECT_EQ(ISPL_OutputProfileProc(image.data(), nullptr), 0);
    EXPECT_EQ(ISPL_PrinterProfile(image.data(), 0, 0, 0, 0, L""), 0);
    EXPECT_EQ(ISPL_PrinterProfile(image.data(), 0, 0, 0, 0, nullptr), 0);
    lut_test::writeFile(root() / "t.dat", SwapTable());
    const std::string file = (root() / "t.dat").string();
    EXPECT_EQ(ISPL_OutputProfileProc(image.data(), file.c_str()), ISPL_E_NOT_INITIALISED);
}

TEST_F(OutputLut, TheNeutralTableCapsAt254KeepsWhiteAndConvertsOnlyTheNonWhiteBox) {
    std::vector<uint8_t> white = Dib(12, 10, 255, 255, 255);
    // The two pixels that are not white span the box from (3, 2) to (7, 6). This one differs from
    // white only by a red of 254, yet it is converted, and its two samples of 255 drop to 254.
    setPixel(white, 3, 2, 254, 255, 255);
    setPixel(white, 7, 6, 100, 150, 200);
    lut_test::writeFile(root() / "n.dat", lut_test::identity3d("3D,neutral\r\n", 35937, -1));
    const std::string file = (root() / "n.dat").string();
    ASSERT_EQ(ISPL_OutputProfileProc(white.data(), file.c_str()), 0);
    EXPECT_EQ(rgbAt(white, 7, 6), (std::vector<int>{100, 150, 200}));
    EXPECT_EQ(rgbAt(white, 3, 2), (std::vector<int>{254, 254, 254})) << "capped at 254";
    // Pixel (5, 4) lies inside the box, so it is its whiteness that spares it from the cap; (10,
    // 8) lies outside.
    EXPECT_EQ(rgbAt(white, 5, 4), (std::vector<int>{255, 255, 255})) << "white stays white";
    EXPECT_EQ(rgbAt(white, 10, 8), (std::vector<int>{255, 255, 255})) << "outside the box";
}

}  // namespace
}  // namespace setupflow::test
