// 1D tone data: fixed curves, the four generators, the data file and the conversion.
#include <gtest/gtest.h>

#include <cmath>

#include "codes.h"
#include "library.h"
#include "lut.h"
#include "printers.h"
#include "qel/printertest/lut_helpers.h"
#include "qel/testsupport/temp_station_root.h"

using namespace pressgate;
using namespace lut_test;
namespace fs = std::filesystem;

namespace {

// Holds 256 entries of three interleaved bytes, red first, so entry 10 sits in bytes 30 to 32. The
// accessors widen to int, which makes failed checks print numbers instead of characters.
struct Table {
    uint8_t v[768] = {};
    int r(int i) const { return v[3 * i]; }
    int g(int i) const { return v[3 * i + 1]; }
    int b(int i) const { return v[3 * i + 2]; }
};

// The generators' parameters persist between calls, and zeros bring back the built-in values, such
// as the density step of 0.05. A test that changes them has to call this before it ends, or later
// tests would compute other tables.
void defaults() {
    OPERATEIMG_Set1DParameter(0, 0, 0, 0, 0);
    OPERATEIMG_Set1DParameterForGammaCurve(0, 0);
    OPERATEIMG_Set1DParameterForLinearAndGammaCurve(0, 0, 0, 0, 0);
}

std::string table1dFile(const char* header, const char* eol = "\n", int lines = 256) {
    std::string s = header;
    for (int i = 0; i < lines; ++i)
        s += std::to_string(i) + "," + std::to_string(255 - i) + "," + std::to_string(i / 2) + "," +
             std::to_string(i) + eol;
    return s;
}

}  // namespace

TEST(Lut1dFixedData, DensityTableAndBrightnessCurves) {
    EXPECT_DOUBLE_EQ(DensityAt(0), 3.5);
    EXPECT_DOUBLE_EQ(DensityAt(1), 3.059752694);
    EXPECT_DOUBLE_EQ(DensityAt(128), 0.576733431);
    EXPECT_DOUBLE_EQ(DensityAt(255), 0.0);
    // The table falls strictly from 3.5 at input 0 to 0 at 255, so no two inputs share a density.
    for (int i = 1; i < 256; ++i) EXPECT_LT(DensityAt(i), DensityAt(i - 1)) << i;
    const int inputs[10] = {0, 16, 32, 64, 96, 128, 160, 192, 224, 255};
    // One row for each level from -7 to 7 and one column for each input above. Row level + 7
    // belongs to a level, so row 7 is level 0 and repeats the inputs.
    const int points[15][10] = {
        {43, 72, 94, 129, 157, 182, 204, 224, 243, 255},
        {34, 63, 85, 120, 149, 175, 199, 221, 242, 255},
        {25, 54, 75, 111, 141, 169, 194, 217, 239, 255},
        {18, 45, 66, 102, 133, 161, 188, 213, 237, 255},
        {11, 36, 57, 92, 124, 154, 182, 208, 234, 255},
        {6, 29, 48, 83, 115, 146, 175, 203, 231, 255},
        {2, 22, 40, 73, 106, 137, 168, 198, 228, 255},
        {0, 16, 32, 64, 96, 128, 160, 192, 224, 255},
        {0, 13, 28, 58, 88, 119, 150, 183, 216, 253},
        {0, 11, 25, 52, 81, 110, 141, 173, 208, 249},
        {0, 9, 22, 47, 74, 102, 132, 164, 199, 244},
        {0, 7, 19, 43, 68, 94, 123, 154, 190, 237},
        {0, 6, 16, 38, 62, 87, 114, 145, 181, 230},
        {0, 4, 14, 35, 57, 80, 106, 136, 171, 221},
        {0, 3, 12, 31, 52, 74, 99, 127, 162, 212},
    };
    for (int level = -7; level <= 7; ++level) {
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(BrightnessCurve(level, inputs[k]), points[level + 7][k])
                << "level " << level << " input " << inputs[k];
        // The table samples ten inputs; this check covers those between them by requiring that a
        // curve never falls.
        for (int i = 1; i < 256; ++i)
            EXPECT_GE(BrightnessCurve(level, i), BrightnessCurve(level, i - 1))
                << level << " " << i;
    }
    for (int i = 0; i < 256; ++i) EXPECT_EQ(BrightnessCurve(0, i), i);
}

TEST(Lut1dGenerators, ValuesAtTheKnownPoints) {
    defaults();
    Table t;
    // With default parameters and all keys at 0 the result is the identity table.
    ASSERT_EQ(OPERATEIMG_Generate_1DLutData(t.v, 0, 0, 0, 0), LUT_OK);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(t.r(i) == i && t.g(i) == i && t.b(i) == i) << i;
    EXPECT_EQ(Current1dHeader(), "1D,V050428,D0_C0_M0_Y0_Dstep0.050000_CMYstep0.030000\n");

    // 20 is the highest density key accepted, as 21 is refused below. The other keys are 0, so the
    // three channels stay equal.
    ASSERT_EQ(OPERATEIMG_Generate_1DLutData(t.v, 20, 0, 0, 0), LUT_OK);
    for (auto [in, out] : {std::pair{0, 0}, {128, 29}, {255, 73}}) {
        EXPECT_EQ(t.r(in), out) << in;
        EXPECT_EQ(t.g(in), out) << in;
        EXPECT_EQ(t.b(in), out) << in;
    }
    // Out of range: refused, table and header untouched.
    const std::string header = Current1dHeader();
    // A copy by value, since a refused call has to leave the bytes in t as they were.
    Table before = t;
    EXPECT_EQ(OPERATEIMG_Generate_1DLutData(t.v, 21, 0, 0, 0), LUT_NO_IMAGE);
    EXPECT_EQ(OPERATEIMG_Generate_1DLutData(nullptr, 0, 0, 0, 0), LUT_NO_IMAGE);
    EXPECT_EQ(Current1dHeader(), header);
    EXPECT_EQ(std::memcmp(before.v, t.v, 768), 0);

    // The range is widened from its default of 7 so that the key -14 below is accepted.
    OPERATEIMG_Set1DParameterForGammaCurve(1, 14);
    // Keys are spread over the brightness levels -7 to 7. Key 3 of 14 falls on level 1.5, so input
    // 128 gives 115, midway between 119 and 110 and rounded up. Key -14 matches level -7, whose
    // curve starts at 43. The leading 99 is accepted and does not appear in the header.
    ASSERT_EQ(OPERATEIMG_Generate_1DLutDataWithGammaCurve(t.v, 99, 3, 0, -14), LUT_OK);
    EXPECT_EQ(t.r(128), 115);
    EXPECT_EQ(t.r(255), 251);
    EXPECT_EQ(t.g(77), 77);
    EXPECT_EQ(t.b(0), 43);
    EXPECT_EQ(Current1dHeader(), "1D,V060824,KEY_C3_M0_Y-14_BrightnessRange14\n");
    EXPECT_EQ(OPERATEIMG_Generate_1DLutDataWithGammaCurve(t.v, 0, 15, 0, 0), LUT_NO_IMAGE);
    defaults();

    // At the full key of 15 the offset is 30. Key -15 draws a line from (30, 0) to (255, 255), so
    // input 31 gives 1.13, stored as 1. Key 15 starts the line at 30 instead, and key 0 leaves the
    // channel unchanged.
    ASSERT_EQ(OPERATEIMG_Make_1DLutDataLinear(t.v, -15, 15, 0), LUT_OK);
    for (int i = 0; i <= 30; ++i) EXPECT_EQ(t.r(i), 0) << i;
    EXPECT_EQ(t.r(31), 1);
    EXPECT_EQ(t.r(255), 255);
    EXPECT_EQ(t.g(0), 30);
    EXPECT_EQ(t.g(255), 255);
    EXPECT_EQ(t.b(100), 100);
    EXPECT_EQ(Current1dHeader(), "1D,V070712,KEY_R-15_G15_B0_MaxKeyLinear15_MaxOffset_30.00\n");
    EXPECT_EQ(OPERATEIMG_Make_1DLutDataLinear(t.v, 16, 0, 0), LUT_NO_IMAGE);

    // At the full key the exponent is 1.3 for a negative key and 1 / 1.3 for a positive one. For
    // input 128 that gives 104 and 150, against 128 for key 0.
    ASSERT_EQ(OPERATEIMG_Make_1DLutDataGammaCurve(t.v, -15, 15, 0), LUT_OK);
    EXPECT_EQ(t.r(128), 104);
    EXPECT_EQ(t.g(128), static_cast<int>(255 * std::pow(128 / 255.0, 1 / 1.3) + 0.5));
    EXPECT_EQ(t.b(128), 128);
    EXPECT_EQ(Current1dHeader(), "1D,V070712,KEY_R-15_G15_B0_MaxKeyGamma15_MaxGamma_1.30\n");
    EXPECT_EQ(OPERATEIMG_Make_1DLutDataGammaCurve(t.v, 0, -16, 0), LUT_NO_IMAGE);
}

TEST(Lut1dGenerators, ZeroKeyRangesCountAsNotGiven) {
    OPERATEIMG_Set1DParameterForGammaCurve(1, 0);
    // A zero linear key range makes the whole call count as not given: the offset of 10.0 and the
    // gamma key range of 5 are dropped as well, and the defaults 30.0 and 15 stay.
    OPERATEIMG_Set1DParameterForLinearAndGammaCurve(1, 0, 10.0, 5, 2.0);
    const Lut1dParameters p = Current1dParameters();
    EXPECT_EQ(p.brightnessRange, 7);
    EXPECT_EQ(p.maxLinearKey, 15);
    EXPECT_DOUBLE_EQ(p.maxOffset, 30.0);
    EXPECT_EQ(p.maxGammaKey, 15);
    defaults();
}

TEST(Lut1dFile, ReaderAcceptsLfAndCrlfAndRefusesMalformedFiles) {
    const std::string good = table1dFile("1D,test\n");
    std::string emptyField = good;
    emptyField.replace(emptyField.find("\n5,") + 1, 8, "5,,2,5\n6");
    // The refused texts cover header, line count, field count, empty fields and line length. The
    // over-long header still begins with "1D", so it is its 302 characters that get it refused.
    // Text after the 256th line is ignored.
    struct Case {
        const char* name;
        std::string text;
        int expected;
    } cases[] = {
        {"LF", good, LIB_OK},
        {"CRLF", table1dFile("1D,test\r\n", "\r\n"), LIB_OK},
        {"trailing text", good + "junk\n", LIB_OK},
        {"no header", table1dFile(""), LIB_1D_NOT_READ},
        {"other header", table1dFile("3D\n"), LIB_1D_NOT_READ},
        {"255 lines", table1dFile("1D\n", "\n", 255), LIB_1D_NOT_READ},
        {"empty line", "1D\n\n" + good.substr(good.find('\n') + 1), LIB_1D_NOT_READ},
        {"three fields", "1D\n0,1,2\n" + good.substr(good.find("\n1,") + 1), LIB_1D_NOT_READ},
        {"empty field", emptyField, LIB_1D_NOT_READ},
        {"over-long line", "1D" + std::string(300, 'x') + "\n" + good.substr(good.find('\n') + 1),
         LIB_1D_NOT_READ},
        {"empty file", "", LIB_1D_NOT_READ},
    };
    for (const auto& c : cases) {
        Table t;
        EXPECT_EQ(Read1dFile(c.text.data(), c.text.size(), t.v), c.expected) << c.name;
        if (c.expected == LIB_OK) {
            // The first field is only the index; red, green and blue come from the second to
            // fourth fields, so "10,245,5,10" gives 245, 5 and 10.
            EXPECT_EQ(t.r(10), 245) << c.name;
            EXPECT_EQ(t.g(10), 5) << c.name;
            EXPECT_EQ(t.b(255), 255) << c.name;
        }
    }
    // Numbers are read from their leading sign and digits and kept as bytes.
    const std::string odd = "1D\n0,x7,-1,300\n" + good.substr(good.find("\n1,") + 1);
    Table t;
    ASSERT_EQ(Read1dFile(odd.data(), odd.size(), t.v), LIB_OK);
    // "x7" has no leading digits and reads as 0, -1 keeps its low byte 255, and 300 becomes 44.
    EXPECT_EQ(t.r(0), 0);
    EXPECT_EQ(t.g(0), 255);
    EXPECT_EQ(t.b(0), 300 & 0xFF);
}

// Registers two printers of kinds 2 and 0 in the shared container. They have the same serial, so
// their data files differ only in the model part of the name. The tests reach them by handle and
// pass folders in through buffers that also carry the resulting path back.
class Lut1dFiles : public qel::test::StationRootTest {
  protected:
    void SetUp() override {
        defaults();
        // The container is emptied first because the handles below depend on the order in which
        // printers are added: kind 2 is the first, kind 0 the second.
        Container().Clear();
        for (int kind : {2, 0}) {
            auto p = std::make_unique<CPrinterObject>();
            p->m_kind = kind;
            p->m_serial = "123456";
            Container().Add(std::move(p));
        }
    }
    void TearDown() override { Container().Clear(); }
    static constexpr int kBrio = 0x01000001, kKindZero = 0x01000002;
    // The closing slash is needed because the calls append the file name directly to this text.
    std::string folder() const { return root().string() + "/"; }
};

TEST_F(Lut1dFiles, WriterAndReaderRoundTrip) {
    Table t;
    // This run also sets the current header, which the writer puts at the top of the file, so it
    // has to come before the write.
    ASSERT_EQ(OPERATEIMG_Generate_1DLutData(t.v, 5, -3, 2, 7), LUT_OK);
    char buffer[VQP_MAX_PATH] = {};
    // The buffer goes in holding the folder and comes back holding the full path, so it needs the
    // full VQP_MAX_PATH size.
    std::strcpy(buffer, folder().c_str());
    ASSERT_EQ(VQP_Create1dDataFile(kBrio, t.v, buffer), VQP_OK);
    EXPECT_EQ(std::string(buffer), folder() + "KR1DBrio_123456.dat");
    const std::string text = readFile(buffer);
    // The generator's header ends in "\n", but the file has "\r\n" after it.
    EXPECT_EQ(text.rfind("1D,V050428,D5_C-3_M2_Y7_Dstep0.050000_CMYstep0.030000\r\n0,", 0), 0u);
    Table back;
    ASSERT_EQ(Read1dFile(fs::path(buffer), back.v), LIB_OK);
    EXPECT_EQ(std::memcmp(t.v, back.v, 768), 0);

    // The conversion applies the file to the box of non-white pixels.
    Image img(6, 3, 255, 255, 255);
    img.set(2, 1, 10, 128, 200);
    img.set(3, 1, 255, 255, 255);
    EXPECT_EQ(VQP_Do1dLut(img.handle(), buffer), VQP_OK);
    // Each channel goes through its own column: 10 through red, 128 through green and 200 through
    // blue.
    EXPECT_EQ(img.at(2, 1), (std::vector<int>{t.r(10), t.g(128), t.b(200)}));
    // This white pixel lies outside the box, so it stays 255 whatever the table holds for that
    // input.
    EXPECT_EQ(img.at(0, 0), (std::vector<int>{255, 255, 255}));
    // VQP_Exec1dConversion finds the printer's file in the program folder.
    std::string programFolder = ProgramFolder().string() + "/";
    // A printer of kind 0 is looked up by the generic name with its serial, so the file is copied
    // under that name.
    fs::copy_file(buffer, programFolder + "KR1Ddata_123456.dat");
    Image second(2, 2, 10, 10, 10);
    EXPECT_EQ(VQP_Exec1dConversion(kKindZero, second.handle()), VQP_OK);
    EXPECT_EQ(second.at(1, 1), (std::vector<int>{t.r(10), t.g(10), t.b(10)}));
}

TEST_F(Lut1dFiles, FileWithoutHeaderIsRefusedAndTheImageLeftAlone) {
    // What the writer leaves before any generator run: the 256 lines alone.
    const std::string path = folder() + "noheader.dat";
    writeFile(path, table1dFile(""));
    Image img(2, 2, 10, 10, 10);
    const std::string before = img.bytes();
    EXPECT_EQ(OPERATEIMG_1DLutConversion(img.handle(), path.c_str()), LUT_1D_NOT_READ);
    EXPECT_EQ(img.bytes(), before);
    // The public call turns the reader's failure into its own code and leaves the detail for
    // LastDetail. A null path gets a different pair of codes.
    EXPECT_EQ(VQP_Do1dLut(img.handle(), const_cast<char*>(path.c_str())), 0x24012100u);
    EXPECT_EQ(LastDetail(), 0x04010152u);
    EXPECT_EQ(VQP_Do1dLut(img.handle(), nullptr), 0x24012900u);
    EXPECT_EQ(LastDetail(), 0x04010202u);
    Image bad(4, 4, 1, 1, 1, 32);
    // The path still names the unreadable file, yet the code is the one for a bad argument, so the
    // image check takes precedence over the file.
    EXPECT_EQ(VQP_Do1dLut(bad.handle(), const_cast<char*>(path.c_str())), 0x24012900u);
}

TEST_F(Lut1dFiles, SearchAndDeleteByModelAndGenericNames) {
    const std::string brio = folder() + "KR1DBrio_123456.dat";
    const std::string generic = folder() + "KR1Ddata_123456.dat";
    char buffer[VQP_MAX_PATH];
    // Each call overwrites the buffer, with a path on success or with an empty string after a
    // failed search, so the folder has to be put back before the next one.
    auto reset = [&] { std::strcpy(buffer, folder().c_str()); };

    reset();
    EXPECT_EQ(VQP_Search1dDataFile(kBrio, buffer), 0x24012100u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(VQP_GetLastError(kBrio), 0x04010152u);
    // One letter is no valid table; the search goes by file name and does not read the content.
    writeFile(generic, "g");
    writeFile(brio, "b");
    reset();
    // With both files present, the model's own name wins over the generic one.
    ASSERT_EQ(VQP_Search1dDataFile(kBrio, buffer), VQP_OK);
    EXPECT_EQ(std::string(buffer), brio);
    reset();
    ASSERT_EQ(VQP_Search1dDataFile(kKindZero, buffer), VQP_OK);  // kind 0: generic name only
    EXPECT_EQ(std::string(buffer), generic);

    reset();
    // One call deletes both the model file and the generic file, so the repeat below finds nothing
    // and reports the same code as a failed search.
    ASSERT_EQ(VQP_Delete1dDataFile(kBrio, buffer), VQP_OK);
    EXPECT_EQ(std::string(buffer), brio);  // ends holding the model file's path
    EXPECT_FALSE(fs::exists(brio));
    EXPECT_FALSE(fs::exists(generic));
    reset();
    EXPECT_EQ(VQP_Delete1dDataFile(kBrio, buffer), 0x24012100u);
    EXPECT_EQ(VQP_Delete1dDataFile(kBrio, nullptr), 0x24012900u);
    EXPECT_EQ(LastDetail(), 0x04010202u);
}

TEST_F(Lut1dFiles, BuffersAreNeverWrittenPastThePathLimit) {
    Table t;
    // A folder text that leaves no room for the file name: refused, buffer unchanged.
    char buffer[VQP_MAX_PATH + 16];
    std::memset(buffer, '#', sizeof buffer);
    // The text is VQP_MAX_PATH - 8 characters long, which leaves room for 7 more and the
    // terminator, while "KR1DBrio_123456.dat" needs 19.
    const std::string longFolder = "/" + std::string(VQP_MAX_PATH - 10, 'd') + "/";
    std::memcpy(buffer, longFolder.c_str(), longFolder.size() + 1);
    const std::string before(buffer, sizeof buffer);
    // The unary plus turns each lambda into a plain function pointer. Without it the three would
    // have different types and could not share one braced list.
    for (auto call : {+[](char*b, uint8_t*tb) { return VQP_Create1dDataFile(kBrio, tb, b); },
                      +[](char*b, uint8_t*) { return VQP_Delete1dDataFile(kBrio, b); },
                      +[](char*b, uint8_t*) { return VQP_Search1dDataFile(kBrio, b); }}) {
        const VqpReturnCode code = call(buffer, t.v);
        EXPECT_NE(code, VQP_OK);
        EXPECT_EQ(std::string(buffer, 1), "/");
        // The comparison starts after the folder text and its terminator and runs to the end of
        // the guard area.
        EXPECT_EQ(std::memcmp(buffer + longFolder.size() + 1, before.data() + longFolder.size() + 1,
                              sizeof buffer - longFolder.size() - 1),
                  0);
    }
    std::memcpy(buffer, longFolder.c_str(), longFolder.size() + 1);
    EXPECT_EQ(VQP_Create1dDataFile(kBrio, t.v, buffer), 0x24012900u);
    EXPECT_EQ(VQP_GetLastError(kBrio), 0x04010202u);
    // A folder text without its end inside the documented size.
    char unterminated[VQP_MAX_PATH + 8];
    // The only terminator sits in the last byte, 7 past the limit, so a reader that stays within
    // VQP_MAX_PATH bytes finds none and has to refuse the text.
    std::memset(unterminated, 'x', sizeof unterminated);
    unterminated[sizeof unterminated - 1] = '\0';
    EXPECT_EQ(VQP_Search1dDataFile(kBrio, unterminated), 0x24012900u);
    EXPECT_EQ(unterminated[VQP_MAX_PATH], 'x');
    // Unknown printers.
    char ok[VQP_MAX_PATH] = "/tmp/";
    // The folder text is short and terminated, so the handle, which matches neither printer, is
    // the cause. The return code equals that of a bad path; only the detail tells them apart.
    EXPECT_EQ(VQP_Create1dDataFile(0x01000009, t.v, ok), 0x24012900u);
    EXPECT_EQ(LastDetail(), 0x04010301u);
}
