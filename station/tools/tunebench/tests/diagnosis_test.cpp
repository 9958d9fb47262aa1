// The diagnosis report: computer sections from given facts, the printer sections of an emulated
// printer against a committed report, and the lines without printer.
#include "tunebench/diagnosis.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qel/ui/frame_window.h"
#include "tunebench_fixture.h"

namespace tunebench::test {
namespace {

// Fixed values in place of the running machine's, so that the report text can be compared byte for
// byte.
SystemFacts fixedFacts() {
    SystemFacts f;
    f.osKnown = true;
    f.osName = "Debian GNU/Linux 12 (bookworm)";
    f.kernelRelease = "6.1.0-18-amd64";
    f.majorVersion = 6;
    f.minorVersion = 1;
    f.architecture = 9;
    f.pageSize = 4096;
    f.activeProcessorMask = 0xFF;
    f.processors = 8;
    f.processorLevel = 6;
    f.memoryKnown = true;
    f.memoryLoad = 37;
    f.totalPhys = 25769803776ull;  // past 32 bits
    f.availPhys = 16234567680ull;
    f.totalPageFile = 25769803776ull;
    f.availPageFile = 16234567680ull;
    // The first drive has sizes, the second is marked as having none and must appear in the report
    // with 0 KB.
    f.drives = {{"/", 3, true, 1ull << 40, 2ull << 40, 1ull << 40}, {"/media/usb", 2, false}};
    f.language = 23;
    return f;
}

// Binary mode keeps the \r\n line ends that the tests compare. A file that cannot be opened gives
// an empty string, which then fails the comparison.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TunebenchDiagnosisTest : public TunebenchTest {};

TEST_F(TunebenchDiagnosisTest, EmulatedPrinterReport) {
    add(11, 1);
    const int id = connectFirst();
    qel::ui::ProgressCtrl progress;
    progress.SetRange(0, 20);
    progress.SetStep(1);
    const auto file = root() / "report.txt";
    ASSERT_TRUE(WriteDiagnosisReport(file, id, fixedFacts(), &progress));
    // The 15 steps stay within the range of 20, so the position 0 checked next has to come from a
    // reset at the end and not from running past the range.
    EXPECT_EQ(progress.steps(), 13 + 2);
    EXPECT_EQ(progress.GetPos(), 0);
    std::string text = readAll(file);
    // The serial the printer reports, the one the frame and the maintenance dialog show.
    EXPECT_NE(text.find("Serial No              :" + printer(0).config().serial + "\r\n"),
              std::string::npos)
        << text;
    const std::string committed =
        readAll(std::filesystem::path(TUNEBENCH_TEST_DATA) / "report_kind11.txt");
    // With this variable set the run stores the new text as the committed report and leaves before
    // the comparison, so such a run does not check the report against the old one.
    if (std::getenv("QEL_UI_UPDATE_SCREENSHOTS")) {
        std::ofstream(std::filesystem::path(TUNEBENCH_TEST_DATA) / "report_kind11.txt",
                      std::ios::binary)
            << text;
        return;
    }
    EXPECT_EQ(text, committed);
}

TEST_F(TunebenchDiagnosisTest, WithoutPrinterTheCallsAreReportedInline) {
    const auto file = root() / "report.txt";
    // ID 0 and a null progress control are both allowed. The failing printer calls do not fail the
    // report: it returns true and carries their messages in the text.
    ASSERT_TRUE(WriteDiagnosisReport(file, 0, fixedFacts(), nullptr));
    const std::string text = readAll(file);
    // The drive sizes are bytes divided by 1024: 1ull << 40 becomes 1073741824 KB. The memory
    // total stays in bytes and would come out wrong if it were cut to 32 bits.
    for (const char* line :
         {"[OS Version]\r\nOS          :Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64\r\n",
          "Processor architecture:Unknown\r\n", "Total Phys        :25769803776\r\n",
          "/ [HD]\r\n    FreeBytesAvailableToCaller:1073741824 KB\r\n",
          "/media/usb [Removable]\r\n    FreeBytesAvailableToCaller:0 KB\r\n",
          "Country:default\r\n\r\n[Printer driver infomation]\r\n\r\n[KRV infomation]\r\n",
          "KRV is not connect!!(GetVersion:", "Serial No              :?????????\r\n",
          "KRV is not connect!!(GetInquiry:", "KRV is not connect!!(GetParameter:",
          "Head temp              :0.0\r\nRoom temp              :0.0\r\n",
          "KRV is not connect!!(Get_StatusEx:", "[MC data]\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The heading and its line end are 11 characters, so nothing may follow it when there is no
    // printer to read items from.
    EXPECT_EQ(text.substr(text.size() - 11), "[MC data]\r\n");
    // A report file that cannot be created, here for want of its folder, is the case that returns
    // false.
    EXPECT_FALSE(WriteDiagnosisReport(root() / "missing/dir/report.txt", 0, fixedFacts(), nullptr));
}

TEST_F(TunebenchDiagnosisTest, DriverFilesOfTheKindAreLookedUpInTheSystemFolder) {
    add(6);
    const int id = connectFirst();
    const auto drivers = root() / "windows/system32/spool/drivers/w32x86/3";
    std::filesystem::create_directories(drivers);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // report looks for it. Only this one driver file exists; the other two must show the zero
    // date.
    std::ofstream(drivers / "krvFjel.gpd") << "x";
    const auto file = root() / "report.txt";
    ASSERT_TRUE(WriteDiagnosisReport(file, id, fixedFacts(), nullptr));
    const std::string text = readAll(file);
    // Checks only that the zero date is gone, because the real one depends on when the test runs.
    EXPECT_EQ(text.find("GPD file    :   0/00/00 00:00"), std::string::npos) << text;
    EXPECT_NE(text.find("UI file     :   0/00/00 00:00\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("P Processor :   0/00/00 00:00\r\nMulti languages support\r\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace tunebench::test
