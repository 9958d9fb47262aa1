// Curvewright's test fixture: a station root, the program's English strings, message boxes
// answered without a person, error-information dialogs recorded and closed, a window that stands
// for the program's user-interface window (it records the progress messages posted to it), and
// the stand-in printer control API.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "curveimage/image_file.h"
#include "curvewright/error_dialog.h"
#include "curvewright/gui.h"
#include "curvewright/printer.h"
#include "dib_fixture.h"
#include "fake_pressgate.h"
#include "qel/messages/messages.h"
#include "qel/testsupport/temp_station_root.h"
#include "qel/ui/message_box.h"
#include "qel/ui/string_table.h"

namespace curvewright::test {

inline void loadCurvewrightStrings() {
    qel::ui::StringTable table;
    ASSERT_TRUE(table.load(CURVEWRIGHT_STRINGS, "Curvewright", qel::ui::Language::English));
    qel::ui::setProgramStrings(std::move(table));
}

struct PostedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The program's window in the tests: answers the hand-over messages and records the rest.
class RecorderDlg : public qel::ui::Dialog {
  public:
    RecorderDlg() : Dialog(recorderTemplate()) {}
    std::vector<PostedMessage> posted;

  protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (HandleGuiMessage(message, lParam)) return 0;
        if (message >= 0x500 && message <= WM_CURVE_PAPER_REFRESH)
            posted.push_back({message, wParam, lParam});
        return Dialog::WindowProc(message, wParam, lParam);
    }

  private:
    static qel::ui::DialogTemplate recorderTemplate() {
        qel::ui::DialogTemplate t;
        t.caption = "recorder";
        t.cx = 100;
        t.cy = 50;
        return t;
    }
};

// Base: a fixture that gives the test its station root (root()).
template <class Base>
class CurvewrightFixture : public Base {
  protected:
    using Base::Base;
    void SetUp() override {
        Base::SetUp();
        loadCurvewrightStrings();
        curveimage::LoadExifReader();
        programFolder = this->root() / "curvewright";
        std::filesystem::create_directories(programFolder);
        SetProgramFolder((programFolder / "").string());
        SetDialogHook([this](qel::ui::Dialog& d) {
            if (auto* report = dynamic_cast<CErrorInfoDlg*>(&d)) {
                reports.push_back(report->texts());
                d.PostMessage(WM_COMMAND, MAKEWPARAM(unsigned(IDOK), 0), 0);
            }
            if (onDialog) onDialog(d);
        });
        ASSERT_TRUE(window.Create());
        SetGuiDialog(&window);
    }
    void TearDown() override {
        qel::pumpMessages();
        SetGuiDialog(nullptr);
        SetDialogHook(nullptr);
        window.DestroyWindow();
        SetProgramFolder("");
        curveimage::FreeExifReader();
        Base::TearDown();
    }
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const auto& b : boxes.shown()) texts.push_back(b.text);
        return texts;
    }
    std::filesystem::path writeImage(const std::string& name, int w, int h) {
        const auto file = this->root() / name;
        curveimage::test::writeBmp(file, curveimage::test::patternPicture(w, h, 5));
        return file;
    }

    qel::ui::MessageBoxAnswers boxes;
    std::vector<ErrorInfoTexts> reports;
    std::function<void(qel::ui::Dialog&)> onDialog;
    RecorderDlg window;
    std::filesystem::path programFolder;
};

// Over the stand-in printer control API.
class CurvewrightTest : public CurvewrightFixture<qel::test::StationRootTest> {
  protected:
    void SetUp() override {
        api().reset();
        pressgatebind::InstallPressgateEntries(FakeApi::entries());
        CurvewrightFixture::SetUp();
    }
    void TearDown() override {
        api().join();
        CurvewrightFixture::TearDown();
        api().reset();
        pressgatebind::FreePressgateEntries();
    }
    FakeApi& api() { return FakeApi::get(); }
    FakePrinter& addPrinter(int id, int productId = 6, const std::string& serial = "S0001") {
        api().printers.push_back({id, productId, 2, serial});
        return api().printers.back();
    }
};

}  // namespace curvewright::test
