// The test print over the landed printer control API and link library with emulated printers,
// on a station root made by the station setup: a new station prints it as it is, the sample is
// turned, fitted and converted, the printer's sheet has the print's size, and a fault the printer
// recovers from is shown without OK and closed by the recovery.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/emulator/png.h"
#include "qel/printertest/emulated_printers.h"
#include "qelkit/setup.h"
#include "servicekit/app.h"
#include "servicekit_fixture.h"

namespace servicekit::test {
namespace {

class ServicekitE2e : public ServicekitFixture<qel::linkwarden::test::EmulatedPrinters> {
  protected:
    ServicekitE2e() : ServicekitFixture(10.0) {}

    void SetUp() override {
        ServicekitFixture::SetUp();
        // The link library stays loaded with its state once a program has loaded it.
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        // The tool's folder as the station setup makes it, with the test picture and the
        // models' tables, and the tool's own choice of it.
        const qelkit::SetupResult setup = qelkit::SetupStation(qelkit::SetupOptions{});
        ASSERT_TRUE(setup.ok) << setup.error;
        programFolder = qel::programDir("servicekit");
        controller.SetProgramFolder(CTestToolApp::ProgramFolder());
        // Pressgate reads the tables from the folder named like the running program, which for
        // the installed tool is that folder: the test program's name is a link to it.
        const std::filesystem::path named = root() / qel::programFile().filename();
        std::error_code ec;
        std::filesystem::remove(named, ec);  // only an empty folder
        std::filesystem::create_directory_symlink("servicekit", named, ec);
        ASSERT_FALSE(ec) << named << ": " << ec.message();
    }
    void closeLibrary() override { closeDialog(); }

    // The one sheet printer n made: its width and height.
    std::pair<int, int> sheet(size_t n) {
        printer(n).waitForOutput();
        const auto prints = printer(n).prints();
        EXPECT_EQ(prints.size(), 1u);
        if (prints.empty()) return {0, 0};
        int w = 0, h = 0;
        std::vector<uint8_t> rgb;
        EXPECT_TRUE(qel::emulator::readPng(prints[0].png, w, h, rgb)) << prints[0].png;
        return {w, h};
    }
};

// A new station prints the test print with nothing added by hand: the picture and the table are
// the ones setup left.
TEST_F(ServicekitE2e, ANewStationPrintsTheTestPrint) {
    add(6);
    openDialog();
    select(0);
    op.paperRow = 2;  // Size K, 1832 x 1228
    ASSERT_TRUE(print());
    EXPECT_EQ(status(), "Printer USB No.0 : Print Complete.");
    EXPECT_TRUE(op.reports.empty()) << op.reports[0].detail;
    EXPECT_TRUE(boxTexts().empty()) << boxTexts()[0];
    EXPECT_EQ(sheet(0), std::make_pair(1832, 1228));
}

TEST_F(ServicekitE2e, TheLandscapeSampleIsPrintedTurnedOnPortraitPaper) {
    writeSample(2048, 1365);
    add(6);
    openDialog();
    ASSERT_EQ(list().GetItemCount(), 1);
    EXPECT_EQ(list().GetItemText(0, 2), "QEL-Corvo");
    select(0);
    op.paperRow = 4;  // Size 2K, 1832 x 2432
    ASSERT_TRUE(print());
    EXPECT_EQ(status(), "Printer USB No.0 : Print Complete.");
    EXPECT_TRUE(op.reports.empty()) << op.reports[0].detail;
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_EQ(sheet(0), std::make_pair(1832, 2432));
    EXPECT_FALSE(dialog->entry(0)->isOpen()) << "the print closes the printer";
}

TEST_F(ServicekitE2e, AKindZeroPrinterPrintsWithoutATable) {
    std::filesystem::remove(programFolder / "KR3DCorvo.dat");
    writeSample(640, 480);
    add(0);
    openDialog();
    ASSERT_EQ(list().GetItemCount(), 1);
    EXPECT_EQ(list().GetItemText(0, 2), "KRV-Avla");
    select(0);
    op.paperRow = 2;  // Size K, 1832 x 1228
    ASSERT_TRUE(print());
    EXPECT_EQ(status(), "Printer USB No.0 : Print Complete.");
    EXPECT_TRUE(op.reports.empty());
    EXPECT_EQ(sheet(0), std::make_pair(1832, 1228));
}

TEST_F(ServicekitE2e, AMissingTableIsReportedAndNothingPrints) {
    std::filesystem::remove(programFolder / "KR3DCorvo.dat");
    writeSample(640, 480);
    add(6);
    openDialog();
    select(0);
    op.paperRow = 2;
    ASSERT_TRUE(print());
    EXPECT_EQ(status(), "Printer USB No.0 : Error occured.");
    ASSERT_EQ(op.reports.size(), 1u);
    EXPECT_EQ(op.reports[0].functionName, "VQP_LutConversionForPrinter()");
    EXPECT_EQ(op.reports[0].printerNumber, "0");
    EXPECT_TRUE(printer(0).prints().empty());
}

// A fault the printer recovers from while it prints (the ribbon door: the job waits it out):
// the report comes without OK, the print goes on, and the recovery closes the report.
TEST_F(ServicekitE2e, AFaultWhilePrintingIsShownUntilThePrinterRecovers) {
    writeSample(640, 480);
    qel::emulator::PrinterConfig config;
    config.printTimeMs = 20000;
    add(6, config);
    openDialog();
    select(0);
    op.paperRow = 2;
    op.closeReports = false;
    // The operator closes the door when the report comes (it stays open until the recovery).
    op.onReport = [this](CSdkErrorDlg&) { fault(0, "ribbon-door", false); };
    bool faulted = false;
    ASSERT_TRUE(print(1200000, [&] {
        if (!faulted && status() == "Printer USB No.0 : Printing now") {
            faulted = true;
            fault(0, "ribbon-door");
        }
    }));
    EXPECT_TRUE(faulted);
    ASSERT_GE(op.reports.size(), 1u);
    EXPECT_TRUE(op.reports[0].hideOk) << op.reports[0].detail;
    EXPECT_EQ(OpenSdkErrorDialogCount(), 0);
    EXPECT_EQ(status(), "Printer USB No.0 : Print Complete.");
    EXPECT_EQ(sheet(0), std::make_pair(1832, 1228));
}

}  // namespace
}  // namespace servicekit::test
