// The test tool's test fixture: a station root, the program's English strings, message boxes
// answered without a person, the operator's answers to the tool's own dialogs (paper size, USB
// number, error reports) and the main dialog over a printer control API of the test's choice.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dib_fixture.h"
#include "qel/clock/clock.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"
#include "servicekit/dialogs.h"
#include "servicekit/gui_thread.h"
#include "servicekit/strings.h"

namespace servicekit::test {

inline void loadServicekitStrings() {
    qel::ui::StringTable table;
    ASSERT_TRUE(table.load(SERVICEKIT_STRINGS, "Servicekit", qel::ui::Language::English));
    qel::ui::setProgramStrings(std::move(table));
}

// The operator at the tool's dialogs.
struct Operator {
    int paperRow = 1;             // the row chosen in the paper-size dialog (-1: cancel)
    std::string usbText = "3";    // typed into the USB-number box
    bool typeUsbAsChange = true;  // each typing notifies the box
    bool closeReports = true;     // answer error reports with OK (when shown)
    std::vector<sdkerrors::SdkErrorTexts> reports;
    std::atomic<int> reportsShown{0};             // for the job threads of the stand-in API
    std::function<void(CSdkErrorDlg&)> onReport;  // runs when a report opens
    int preselectedPaper = -1;

    void install() {
        SetDialogHook([this](qel::ui::Dialog& d) {
            if (auto* report = dynamic_cast<CSdkErrorDlg*>(&d)) {
                reports.push_back(report->texts());
                ++reportsShown;
                if (onReport) onReport(*report);
                if (closeReports && !report->texts().hideOk)
                    d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDOK), 0), 0);
            } else if (dynamic_cast<CPaperSizeDlg*>(&d)) {
                preselectedPaper = d.GetDlgItem(ids::kPaperCombo)->GetCurSel();
                if (paperRow < 0) {
                    d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(ids::kPaperCancel), 0), 0);
                    return;
                }
                d.GetDlgItem(ids::kPaperCombo)->SetCurSel(paperRow);
                d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDOK), 0), 0);
            } else if (auto* usb = dynamic_cast<CUsbNoDlg*>(&d)) {
                usb->GetDlgItem(ids::kUsbNoEdit)->userSetText(usbText);
                if (typeUsbAsChange) usb->OnEditChange();
                d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(ids::kUsbNoOk), 0), 0);
            }
        });
    }
    ~Operator() { SetDialogHook(nullptr); }
};

// Base: a fixture that gives the test its station root (root()).
template <class Base>
class ServicekitFixture : public Base {
  protected:
    using Base::Base;
    void SetUp() override {
        Base::SetUp();
        loadServicekitStrings();
        op.install();
        programFolder = this->root() / "servicekit";
        std::filesystem::create_directories(programFolder);
        controller.SetProgramFolder((programFolder / "").string());
    }
    void TearDown() override {
        closeDialog();
        Base::TearDown();
    }
    void closeDialog() {
        if (!dialog) return;
        controller.Join();
        qel::pumpMessages();
        dialog->DestroyWindow();
        dialog.reset();
    }

    // The main dialog, created modeless: OnInitDialog starts the API and refreshes the list.
    CTestToolDlg& openDialog() {
        dialog = std::make_unique<CTestToolDlg>(controller);
        EXPECT_TRUE(dialog->Create());
        if (dialog->exists()) dialog->ShowWindow(SW_SHOW);
        return *dialog;
    }
    qel::ui::ListCtrl& list() { return *dialog->GetListCtrl(ids::kPrinterList); }
    void select(int row) {
        list().SetItemState(row, qel::ui::LVIS_SELECTED, qel::ui::LVIS_SELECTED);
    }

    // A landscape sample picture in the program folder.
    void writeSample(int w, int h) {
        curveimage::test::writeBmp(programFolder / "SampleImage.bmp",
                                   curveimage::test::patternPicture(w, h, 11));
    }

    // Print on the selected row and wait (pumping this, the GUI thread) until the test print
    // ends.
    // poll runs on every check while the print runs.
    bool print(DWORD stationMs = 1200000, const std::function<void()>& poll = {}) {
        if (!dialog->clickButton(ids::kPrint)) return false;
        const bool ended = qel::pumpUntil(
            [&] {
                if (poll) poll();
                return !dialog->printing();
            },
            stationMs, 5);
        controller.Join();
        qel::pumpMessages();
        return ended;
    }

    std::string status() { return dialog->GetDlgItemText(ids::kInformation); }
    std::vector<std::string> boxTexts() {
        std::vector<std::string> texts;
        for (const auto& b : boxes.shown()) texts.push_back(b.text);
        return texts;
    }

    qel::ui::MessageBoxAnswers boxes;
    Operator op;
    CTestPrintController controller;
    std::unique_ptr<CTestToolDlg> dialog;
    std::filesystem::path programFolder;
};

using ServicekitTest = ServicekitFixture<qel::test::StationRootTest>;

}  // namespace servicekit::test
