// The condition set-up dialog over the real Pressgate, the real link library and in-process
// emulated printers (no print manager, so no shared printer table): the printers it finds, the
// messages when none answers or the library is missing; and, in window mode on the offscreen
// platform, its picture with the first tab filled and a logo with key-colour runs.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "pressdeck/names.h"
#include "qel/base/station_root.h"
#include "qel/printertest/emulated_printers.h"
#include "qel/sync/sync.h"
#include "qelsettings/printer_api_client.h"
#include "ruleboard/setup_dialog.h"
#include "ruleboard_fixture.h"
#include "settings_picture.h"

namespace ruleboard::test {
namespace {

namespace fs = std::filesystem;

// A 24-bit bottom-up BMP of w x h pixels; pixel(x, y) gives its colour, y from the top.
template <class Pixel>
void writeBmp(const fs::path& file, int w, int h, Pixel pixel) {
    const int stride = (w * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + uint32_t(stride * h);
    std::string b(size, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const qel::ui::Color c = pixel(x, y);
            const size_t at = 54 + size_t(stride * (h - 1 - y) + 3 * x);
            b[at] = char(c.blue);
            b[at + 1] = char(c.green);
            b[at + 2] = char(c.red);
        }
    std::ofstream(file, std::ios::binary) << b;
}

class RuleboardE2e : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    void SetUp() override {
        EmulatedPrinters::SetUp();
        // The link library keeps a record it never frees; held loaded, it stays reachable.
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        qelsettings::CPrinterApiClient::SetLibraryFile(PRESSGATE_FILE);
        prepareRuleboard();
        addPrinterModel("QEL-Dune", 11, {{k4x6, 1800, 1200, 16, 14}});
        addPrinterModel("QEL-Corvo", 6, {{k4x6, 1800, 1200, 16, 14}, {k6x8, 1800, 2400, 16, 16}},
                        1);
    }
    void closeLibrary() override {
        pressdeck::FreePressgate();
        pressdeck::CloseSharedMemory();
        qelsettings::CPrinterApiClient::SetLibraryFile("");
        DeleteConditionSettings();
    }

    qel::ui::MessageBoxAnswers boxes;
};

TEST_F(RuleboardE2e, WithoutThePrintManagerThePrintersAreEnumeratedThroughPressgate) {
    add(11, 0);
    add(6, 3);
    add(9, 5);  // a model that is not configured
    CConditionSetupDlg d;
    ASSERT_TRUE(d.Create());
    EXPECT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text;
    const std::array<int, 8> present{1, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(d.connected.present, present);
    EXPECT_EQ(d.connected.name[0], "QEL-Dune");
    EXPECT_EQ(d.connected.name[3], "QEL-Corvo");
    EXPECT_EQ(d.connected.count, 2);
    EXPECT_EQ(number(pm("Printer"), "InstallPrinterErr"), 0u);
    // The client finished the API and let go of the library and of the printer lock.
    EXPECT_EQ(pressdeck::Pressgate().module, nullptr);
    EXPECT_FALSE(pressdeck::IsNamedMutexPresent(pressdeck::names::kPrinterSdkMutex));
    EXPECT_TRUE(d.IsWindowVisible());
    d.DestroyWindow();
}

TEST_F(RuleboardE2e, NoPrinterOrNoLibraryEndsWithItsMessage) {
    struct Case {
        const char* name;
        std::string library;
        std::string text;
        const char* installPrinterErr;
    };
    const Case cases[] = {
        {"no printer answers", PRESSGATE_FILE,
         "Printer is not ready.\n\nQEL printer is not connected correctly.\nPlease confirm the "
         "power supply and USB cable of QEL printer,\nand then restart QEL Print Condition Setup.",
         "1"},
        {"no library", (root() / "lib/libPressgate.so").string(), "Fail to load SDK", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qel::test::TempStationRoot caseRoot;
        prepareRuleboard();
        addPrinterModel("QEL-Dune", 11, {{k4x6, 1800, 1200, 16, 14}});
        qelsettings::CPrinterApiClient::SetLibraryFile(c.library);
        qel::ui::MessageBoxAnswers caseBoxes;
        CConditionSetupDlg d;
        ASSERT_TRUE(d.Create());
        ASSERT_EQ(caseBoxes.shown().size(), 1u);
        EXPECT_EQ(caseBoxes.shown()[0].text, c.text);
        EXPECT_FALSE(d.IsWindowVisible());
        EXPECT_EQ(d.modalResult(), 0);
        EXPECT_EQ(text(pm("Printer"), "InstallPrinterErr"), c.installPrinterErr);
        EXPECT_FALSE(pressdeck::IsNamedMutexPresent(pressdeck::names::kPrinterSdkMutex));
        d.DestroyWindow();
    }
}

// The print manager runs (its shared table lists the printers); five folders on the first tab,
// and a logo whose key-colour pixels (red 0, green 128, blue 128) are left out of its region.
TEST_F(RuleboardE2e, FirstTabFilledWithTheLogo) {
    auto ui = qelsettings::test::windowModeApplication();
    writeSharedTable({printerInfo(0, 11, 8), printerInfo(1, 6, 8), printerInfo(3, 6, 8)});
    const qel::ui::Color key{0, 128, 128};
    const int w = 120, h = 48;
    fs::create_directories(qel::programDir("Ruleboard"));
    // A frame of key colour, and in each row key-colour runs between bands of the logo's colours.
    writeBmp(qel::programDir("Ruleboard") / "logo.bmp", w, h, [&](int x, int y) {
        if (x < 4 || x >= w - 4 || y < 4 || y >= h - 4) return key;
        if ((x / 12) % 3 == 2) return key;
        return (y / 8) % 2 ? qel::ui::Color{200, 30, 40} : qel::ui::Color{20, 60, 160};
    });

    CConditionSetupDlg d;
    ASSERT_TRUE(d.Create());
    ASSERT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text;
    ASSERT_TRUE(d.hasLogo());
    const qel::ui::Rect place = d.GetDlgItem(ids::kLogo)->GetRect();
    const qel::ui::Region& region = d.logoRegion();
    EXPECT_FALSE(region.contains(place.left, place.top));           // frame
    EXPECT_TRUE(region.contains(place.left + 5, place.top + 5));    // a band
    EXPECT_FALSE(region.contains(place.left + 24, place.top + 5));  // a run of the key colour
    EXPECT_TRUE(region.contains(place.left + 36, place.top + 20));  // the next band
    EXPECT_FALSE(region.contains(place.left + w - 2, place.top + 20));

    for (int n = 1; n <= 5; ++n) {
        auto id = [n](int control) { return CPrintFolderPage::ControlId(n, control); };
        if (!d.page(n).IsEnabledChecked()) {
            ASSERT_TRUE(d.clickButton(id(ids::kEnable)));
        }
        // Texts of the picture's own: the root's name changes from run to run.
        d.GetDlgItem(id(ids::kFolder))->SetWindowText("/srv/photo/in" + std::to_string(n));
        // The code's own choice, which the view shows (a user's choice comes from the view).
        d.GetDlgItem(id(ids::kPrintSize))->SetCurSel(n == 5 ? 1 : 0);
        d.SendMessage(WM_COMMAND,
                      MAKEWPARAM(unsigned(id(ids::kPrintSize)), qel::ui::CBN_SELCHANGE));
        for (int printer : {0, 1, 3}) {
            const bool tick = (n + printer) % 2 == 1 || n == 1;
            if (tick && d.GetDlgItem(id(ids::kFirstPrinterId + printer))->IsWindowEnabled()) {
                ASSERT_TRUE(d.clickButton(id(ids::kFirstPrinterId + printer)));
            }
        }
    }
    ASSERT_TRUE(d.clickButton(CPrintFolderPage::ControlId(2, ids::kAutoResize)));
    qelsettings::test::expectPicture(d, RULEBOARD_TEST_DATA, "ruleboard_first_tab.png");
    d.DestroyWindow();
    ui.reset();
}

}  // namespace
}  // namespace ruleboard::test
