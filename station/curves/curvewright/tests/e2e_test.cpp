// The tone-curve creator over the landed printer control API and link library with emulated
// printers: the operator's road from Connect to "Save LUT", the files the print manager reads,
// cancelled and repeated test prints, and the dialogs' pictures (window mode, offscreen).
// QEL_UI_UPDATE_SCREENSHOTS=1 writes the pictures anew.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "curvewright/dialogs.h"
#include "curvewright/settings.h"
#include "curvewright/strings.h"
#include "curvewright_fixture.h"
#include "pressdeck/printer/wv52_ctrl.h"
#include "pressdeck/settings.h"
#include "qel/base/ini.h"
#include "qel/base/module.h"
#include "qel/base/station_root.h"
#include "qel/emulator/png.h"
#include "qel/printertest/emulated_printers.h"
#include "qel/ui/application.h"
#include "qel/ui/folder_browser.h"
#include "qel/ui/picture_check.h"
#include "qelkit/neutral_tables.h"

namespace curvewright::test {
namespace {

// The print manager's values that lead it to the tone-curve creator and its files.
constexpr const char* kCalib = "SOFTWARE\\KESTOVAN\\Pressdeck\\QELCalib";

class CurvewrightE2e : public CurvewrightFixture<qel::linkwarden::test::EmulatedPrinters> {
  protected:
    CurvewrightE2e() : CurvewrightFixture(10.0) {}

    void SetUp() override {
        CurvewrightFixture::SetUp();
        // The link library stays loaded with its state once a program has loaded it.
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        // Pressgate's calling-program folder is the one named like this program.
        programFolder = qel::programDir(qel::programFile().filename().string());
        std::filesystem::create_directories(programFolder);
        SetProgramFolder((programFolder / "").string());
        for (const char* table : {"KR3DDune.dat", "KR3DBrio.dat", "KR3DCorvo.dat"})
            std::ofstream(programFolder / table) << qelkit::Neutral3dTableText();
        EnsureSettingsDefaults((programFolder / "").string(), "/opt/bin/curvewright");
        // The print manager's calibration values, as the station's set-up writes them.
        qel::regWriteString(HKEY_LOCAL_MACHINE, kCalib, "1DCreaterKey", kSettingsKey);
        qel::regWriteString(HKEY_LOCAL_MACHINE, kCalib, "1DCreaterExeValName", "EXEFileName");
        qel::regWriteString(HKEY_LOCAL_MACHINE, kCalib, "1DPathValName", "1DPath");
        qel::regWriteString(HKEY_LOCAL_MACHINE, kCalib, "QELParamFileName", "QELParam_%s.dat");
    }
    void closeLibrary() override {
        if (select && select->exists()) select->DestroyWindow();
        select.reset();
        link.Finish();
    }

    CPrinterSelectDlg& openSelect() {
        EXPECT_TRUE(link.Init());
        select = std::make_unique<CPrinterSelectDlg>(link);
        EXPECT_TRUE(select->Create());
        select->ShowWindow(SW_SHOW);
        return *select;
    }
    // Connects the selected row; the scenario runs in the main dialog, which then closes.
    void connect(const std::function<void(CCurveMainDlg&)>& scenario) {
        bool ran = false;
        onDialog = [&](qel::ui::Dialog& d) {
            auto* main = dynamic_cast<CCurveMainDlg*>(&d);
            if (!main || ran) return;
            ran = true;
            main->ShowWindow(SW_SHOW);
            scenario(*main);
            main->PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDOK), 0), 0);
        };
        select->OnConnect();
        onDialog = nullptr;
        EXPECT_TRUE(ran);
    }
    void addImages(CCurveMainDlg& main, int count, int w = 600, int h = 400) {
        const std::string file = writeImage("picture.bmp", w, h).string();
        for (int i = 0; i < count; ++i) ASSERT_TRUE(main.AddImageFile(i, file, true));
        main.GetDlgItem(ids::kPrintSizeCombo)->SetCurSel(3);  // K 4 x 6, 1832 x 1228
    }
    // A test print to its end; poll runs while it prints.
    void print(CCurveMainDlg& main, bool withLut, const std::function<void()>& poll = {}) {
        main.RunTestPrint(withLut);
        ASSERT_TRUE(qel::pumpUntil(
            [&] {
                if (poll) poll();
                return !main.printing();
            },
            2400000, 5));
        main.JoinPrint();
        qel::pumpMessages();
    }
    std::vector<uint8_t> statuses(CCurveMainDlg& main) {
        std::vector<uint8_t> out;
        ImageEntry e;
        for (int i = 0; main.GetImageEntry(i, &e); ++i) out.push_back(e.status);
        return out;
    }
    std::string serial() { return printer(0).config().serial; }
    // The 1D tone data file Pressgate wrote into a folder.
    std::vector<std::string> oneDFile(const std::filesystem::path& folder) {
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            std::ifstream in(e.path());
            std::string line;
            std::vector<std::string> lines;
            while (std::getline(in, line)) lines.push_back(line);
            if (!lines.empty() && lines[0].rfind("1D,", 0) == 0) return lines;
        }
        return {};
    }

    CCurvePrinterApi link;
    std::unique_ptr<CPrinterSelectDlg> select;
};

TEST_F(CurvewrightE2e, TheOperatorsRoadFromConnectToSaveLut) {
    add(11);
    openSelect();
    ASSERT_EQ(select->GetDlgItem(ids::kPrinterList)->GetCount(), 1);
    EXPECT_EQ(select->GetDlgItem(ids::kPrinterList)->GetLBText(0), "QEL-Dune          0");
    const std::filesystem::path target = root() / "tone";
    std::filesystem::create_directories(target);
    connect([&](CCurveMainDlg& main) {
        addImages(main, 2);
        CLutAdjustPanel& panel = main.panel();
        panel.GetDlgItem(ids::kEditC)->userSetText("5");
        panel.GetDlgItem(ids::kEditM)->userSetText("-3");
        panel.GetDlgItem(ids::kEditY)->userSetText("0");
        boxes.push(IDOK);
        ASSERT_TRUE(panel.clickButton(IDOK));
        ASSERT_TRUE(main.lutMade()) << (reports.empty() ? "" : reports[0].detail);
        const auto temp = oneDFile(programFolder);
        ASSERT_FALSE(temp.empty());
        EXPECT_EQ(temp[0].rfind("1D,V070712,KEY_R-5_G3_B0_", 0), 0u) << temp[0];
        EXPECT_EQ(temp.size(), 257u) << "the header and 256 rows";

        print(main, true);
        EXPECT_EQ(statuses(main), (std::vector<uint8_t>{11, 11}));
        EXPECT_TRUE(reports.empty());

        qel::ui::FolderBrowserAnswers folders;
        folders.push(target.string() + "//");
        boxes.push(IDOK);
        boxes.push(IDOK);
        ASSERT_TRUE(main.clickButton(ids::kSaveLut));
        EXPECT_EQ(boxTexts().back(), "1D LUT data file saved.");
        main.userScroll(ids::kSharpnessSlider, 4);
        print(main, true);  // the parameter file goes into the new folder
    });
    EXPECT_FALSE(select->printerAt(0)->isOpen()) << "the main dialog's end closes the printer";
    EXPECT_EQ(printer(0).prints().size(), 4u);
    EXPECT_EQ(ReadSavedParams(serial()), (LutParams{0, 0, 0, -3, 5, false}));
    EXPECT_EQ(Read1DPath(), target.string() + "/");
    EXPECT_FALSE(oneDFile(target).empty());

    // The print manager finds the folder and the parameter file by its own functions.
    EXPECT_EQ(pressdeck::GetToneDataFolder(), target.string() + "/");
    std::string dataName, paramName;
    pressdeck::GetToneFileNames(serial(), &dataName, &paramName);
    EXPECT_EQ(paramName, "QELParam_" + serial() + ".dat");
    const std::string param = pressdeck::GetToneDataFolder() + paramName;
    ASSERT_TRUE(std::filesystem::exists(param));
    EXPECT_EQ(GetPrivateProfileIntA("PrintParam", "Sharpness", 99, param.c_str()), 4u);
    // The print manager's reader of a printer's print parameters finds both files by its serial,
    // the table once the site names its model's file pattern (the set-up writes none).
    qel::regWriteString(HKEY_LOCAL_MACHINE, kCalib, "1DDataFileName", "KR1DDune_%s.dat");
    pressdeck::CWV52Ctrl ctrl;
    std::snprintf(ctrl.m_szSerialNumber, sizeof ctrl.m_szSerialNumber, "%s", serial().c_str());
    std::string oneD;
    EXPECT_EQ(ctrl.GetPrintParameter(&oneD), 4);
    EXPECT_EQ(std::filesystem::path(oneD).parent_path(), target) << oneD;
}

TEST_F(CurvewrightE2e, StoppingDuringTheThirdOfFiveImagesCancelsTheLastTwo) {
    qel::emulator::PrinterConfig config;
    config.printTimeMs = 20000;
    add(11, config);
    openSelect();
    connect([&](CCurveMainDlg& main) {
        addImages(main, 5);
        bool stopped = false;
        // One pump may apply several of an image's progress messages, so a short state such as
        // Sending can pass unseen: stop at any state of the third image's transfer or print.
        auto inTransferOrPrint = [](uint8_t status) {
            using enum PrintProgressCode;
            return status == uint8_t(Sending) || status == uint8_t(TransferComplete) ||
                   status == uint8_t(Printing);
        };
        print(main, false, [&] {
            ImageEntry e;
            if (!stopped && main.GetImageEntry(2, &e) && inTransferOrPrint(e.status)) {
                stopped = true;
                main.OnStopPrinting();
            }
        });
        EXPECT_TRUE(stopped);
        const auto s = statuses(main);
        EXPECT_EQ(s[0], 11);
        EXPECT_EQ(s[1], 11);
        EXPECT_EQ(s[3], 12);
        EXPECT_EQ(s[4], 12);
    });
}

TEST_F(CurvewrightE2e, ASecondRunAndAPrintWithoutTemporaryTableReportToTheirOwnRows) {
    add(11);
    openSelect();
    ASSERT_TRUE(oneDFile(programFolder).empty()) << "no temporary table in the program folder";
    connect([&](CCurveMainDlg& main) {
        addImages(main, 2, 1200, 1800);
        print(main, false);
        EXPECT_EQ(statuses(main), (std::vector<uint8_t>{11, 11}));
        // No "Make test LUT" in this folder: printed without 1D conversion, nothing shown.
        print(main, true);
        EXPECT_EQ(statuses(main), (std::vector<uint8_t>{11, 11}));
    });
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(boxes.shown().empty());
    printer(0).waitForOutput();
    const auto prints = printer(0).prints();
    ASSERT_EQ(prints.size(), 4u);
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(qel::emulator::readPng(prints[0].png, w, h, rgb));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1832, 1228)) << "turned, then fitted";
}

TEST_F(CurvewrightE2e, AKind0PrinterPrintsTwoImages) {
    add(0);
    openSelect();
    EXPECT_EQ(select->GetDlgItem(ids::kPrinterList)->GetLBText(0), "KRV-Avla          0");
    connect([&](CCurveMainDlg& main) {
        addImages(main, 2);
        print(main, false);
        EXPECT_EQ(statuses(main), (std::vector<uint8_t>{11, 11}));
    });
    EXPECT_TRUE(reports.empty());
    printer(0).waitForOutput();
    EXPECT_EQ(printer(0).prints().size(), 2u);
}

// --- Pictures. ---

class CurvewrightPictures : public CurvewrightE2e {
  protected:
    void SetUp() override {
        app =
            std::make_unique<qel::ui::Application>(argc, argv, qel::ui::Application::Mode::Window);
        CurvewrightE2e::SetUp();
        SetBitmapFolder(CURVEWRIGHT_ART "/");
    }
    void TearDown() override {
        CurvewrightE2e::TearDown();
        SetBitmapFolder("");
        app.reset();
    }
    void expectPicture(qel::ui::Dialog& d, const std::string& name) {
        qel::ui::test::expectPicture(d, std::filesystem::path(CURVEWRIGHT_TEST_DATA) / name);
    }

    int argc = 1;
    char name[32] = "CurvewrightCore_e2e_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<qel::ui::Application> app;
};

TEST_F(CurvewrightPictures, PrinterSelectWithTwoPrinters) {
    add(6);
    add(11);
    openSelect();
    expectPicture(*select, "printer_select.png");
}

TEST_F(CurvewrightPictures, MainDialogWithThreeImagesAndThePanel) {
    add(11);
    openSelect();
    connect([&](CCurveMainDlg& main) {
        addImages(main, 3);
        main.GetListCtrl(ids::kImageList)
            ->SetItemState(1, qel::ui::LVIS_SELECTED, qel::ui::LVIS_SELECTED);
        main.userClickList(ids::kImageList);
        main.panel().userScroll(ids::kSliderC, 5);
        main.panel().userScroll(ids::kSliderM, -3);
        expectPicture(main, "main_dialog.png");
    });
}

}  // namespace
}  // namespace curvewright::test
