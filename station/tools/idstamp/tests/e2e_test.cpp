// The printer-ID dialog over the real Pressgate, the real link library and in-process emulated
// printers: the IDs the passes and the rows store, read back by a fresh enumeration, and the
// dialog's picture with three printers.
#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "idstamp_fixture.h"
#include "qel/printertest/emulated_printers.h"
#include "settings_picture.h"

namespace idstamp::test {
namespace {

namespace fs = std::filesystem;

class IdstampE2e : public qel::linkwarden::test::EmulatedPrinters {
  protected:
    void SetUp() override {
        EmulatedPrinters::SetUp();
        // The link library keeps a record it never frees; held loaded, it stays reachable.
        static void* const held = dlopen(LINKWARDEN_FILE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(held, nullptr) << dlerror();
        qelsettings::CPrinterApiClient::SetLibraryFile(PRESSGATE_FILE);
        loadStrings();
        configure({{"QEL-Corvo", 6}, {"QEL-Dune", 11}});
        shortcut = makeStartupShortcut(root());
    }
    void closeLibrary() override {
        qelsettings::FreePressgateChecked();
        qelsettings::CPrinterApiClient::SetLibraryFile("");
        unsetenv("QEL_AUTOSTART_DIR");
    }

    // A printer of this kind with this ID and serial number.
    void connect(int kind, int id, const std::string& serial) {
        qel::emulator::PrinterConfig config;
        config.printerId = id;
        config.serial = serial;
        add(kind, std::move(config));
    }

    // The IDs by serial number, as an enumeration of the loaded Pressgate lists them. While a
    // dialog is open (it holds Pressgate loaded and initialised) the enumeration numbers the
    // printers afresh, in the same port order while their IDs all differ, so the dialog's
    // collected numbers go on addressing the same printers.
    static std::map<std::string, int> enumerateIds() {
        std::map<std::string, int> ids;
        const auto& api = qelsettings::PressgateChecked();
        int numbers[8] = {};
        int count = 8;
        EXPECT_EQ(api.VQP_EnumPrinter(&count, numbers), VQP_OK);
        for (int i = 0; i < count; ++i) {
            VqpPrinterInfo info{};
            EXPECT_EQ(api.VQP_GetPrinterInfo(numbers[i], &info), VQP_OK);
            ids[std::string(info.serialNumber)] = info.printerId;
        }
        return ids;
    }
    // The same by a fresh load of Pressgate, once the dialog has let it go.
    static std::map<std::string, int> readBack() {
        EXPECT_EQ(qelsettings::LoadPressgateChecked(PRESSGATE_FILE), 1);
        EXPECT_EQ(qelsettings::PressgateChecked().VQP_Init(), VQP_OK);
        std::map<std::string, int> ids = enumerateIds();
        qelsettings::PressgateChecked().VQP_Finish();
        qelsettings::FreePressgateChecked();
        return ids;
    }

    void open(CPrinterIdDlg& d) {
        ASSERT_TRUE(d.Create());
        ASSERT_TRUE(boxes.shown().empty()) << boxes.shown()[0].text;
        d.ShowWindow(SW_SHOW);
    }

    // Printers of one model, serials S0000000n ... S00000001 in port order, with these IDs in
    // port order; the dialog opened and closed. The printers are collected in port order, and
    // only the first six collected are sorted (by serial here) and shown.
    void runBeyondTheTable(const std::vector<int>& idsByPort, int progressShown,
                           const std::function<void(CPrinterIdDlg&)>& operate = {}) {
        const int n = int(idsByPort.size());
        for (int i = 0; i < n; ++i)
            connect(6, idsByPort[size_t(i)], "S0000000" + std::to_string(n - i));
        CPrinterIdDlg d;
        open(d);
        EXPECT_EQ(d.progress().timesShown(), progressShown);
        EXPECT_EQ(d.printers().size(), size_t(n));
        EXPECT_EQ(rowTexts(d)[0].second, "S0000000" + std::to_string(n - 5));
        EXPECT_EQ(rowTexts(d)[5].second, "S0000000" + std::to_string(n));
        if (operate) operate(d);
        d.DestroyWindow();
    }

    fs::path shortcut;
    qel::ui::MessageBoxAnswers boxes;
};

// The passes give the printers 1 and 2 in enumeration order; sorting swaps them and the rows
// store their own numbers through the handles the printers were collected under. Two rows with
// "0" store nothing.
TEST_F(IdstampE2e, IdsThreeAndFiveEndAsTheRowsNumberThem) {
    connect(11, 3, "D00000001");  // first port: numbered 1 by the passes
    connect(6, 5, "C00000002");
    {
        CPrinterIdDlg d;
        open(d);
        EXPECT_EQ(d.progress().timesShown(), 1);
        EXPECT_EQ(rowTexts(d)[0],
                  std::make_pair(std::string("QEL-Corvo"), std::string("C00000002")));
        EXPECT_EQ(rowTexts(d)[1],
                  std::make_pair(std::string("QEL-Dune"), std::string("D00000001")));
        EXPECT_EQ(installPrinterErr(), "0");
        ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[0], 0));
        ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[1], 0));
        ASSERT_TRUE(d.clickButton(ids::kChange));
        EXPECT_EQ(textsOf(boxes), std::vector<std::string>{kDuplicate});
        EXPECT_EQ(d.focusId(), ids::kIdCombo[0]);
        ASSERT_TRUE(d.pressKey(VK_ESCAPE));
        EXPECT_FALSE(d.IsWindowVisible());
    }
    EXPECT_EQ(readBack(), (std::map<std::string, int>{{"C00000002", 1}, {"D00000001", 2}}));
    EXPECT_TRUE(fs::exists(shortcut));
}

// The passes number seven printers 1 to 7 in port order (S7 first), which is also the order
// they are collected in: the rows give the first six (S7 ... S2), sorted, 1 to 6, and the seventh
// (S1) keeps 7. When the operator stores 7 for row 1, the seventh printer takes the ID left free
// first, 0, instead of sharing 7.
TEST_F(IdstampE2e, ASeventhPrinterTakesTheIdTheRowsLeaveFree) {
    runBeyondTheTable({7, 6, 5, 4, 3, 2, 1}, 1, [this](CPrinterIdDlg& d) {
        EXPECT_EQ(enumerateIds(), (std::map<std::string, int>{{"S00000001", 7},
                                                              {"S00000002", 1},
                                                              {"S00000003", 2},
                                                              {"S00000004", 3},
                                                              {"S00000005", 4},
                                                              {"S00000006", 5},
                                                              {"S00000007", 6}}));
        ASSERT_TRUE(d.userSelectItem(ids::kIdCombo[0], 7));
        ASSERT_TRUE(d.clickButton(ids::kChange));
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_FALSE(d.IsWindowVisible());
    });
    EXPECT_EQ(readBack(), (std::map<std::string, int>{{"S00000001", 0},
                                                      {"S00000002", 7},
                                                      {"S00000003", 2},
                                                      {"S00000004", 3},
                                                      {"S00000005", 4},
                                                      {"S00000006", 5},
                                                      {"S00000007", 6}}));
}

// Eight printers fill the enumeration: the passes change nothing and show no progress window;
// the first six collected (S8 ... S3), sorted, get 1 to 6 by row, the other two the free IDs 7
// and 0. (The printer with ID 0 is on the first port: with eight emulated printers and ID 0 on
// a later port, Pressgate's enumeration fails.)
TEST_F(IdstampE2e, EightPrintersSkipThePassesAndTakeTheFreeIds) {
    runBeyondTheTable({0, 4, 5, 6, 7, 3, 1, 2}, 0);
    EXPECT_EQ(readBack(), (std::map<std::string, int>{{"S00000001", 0},
                                                      {"S00000002", 7},
                                                      {"S00000003", 1},
                                                      {"S00000004", 2},
                                                      {"S00000005", 3},
                                                      {"S00000006", 4},
                                                      {"S00000007", 5},
                                                      {"S00000008", 6}}));
}

// A name that sorts first takes row 1 whatever its serial; equal names go by serial. Exit with
// the choices unchanged ends at once and deletes the Startup shortcut.
TEST_F(IdstampE2e, RowsGoByNameThenSerialAndExitDeletesTheShortcut) {
    auto ui = qelsettings::test::windowModeApplication();
    connect(11, 1, "A00000001");
    connect(6, 2, "Z00000002");
    connect(6, 3, "M00000003");
    {
        CPrinterIdDlg d;
        open(d);
        const auto texts = rowTexts(d);
        EXPECT_EQ(texts[0], std::make_pair(std::string("QEL-Corvo"), std::string("M00000003")));
        EXPECT_EQ(texts[1], std::make_pair(std::string("QEL-Corvo"), std::string("Z00000002")));
        EXPECT_EQ(texts[2], std::make_pair(std::string("QEL-Dune"), std::string("A00000001")));
        EXPECT_EQ(texts[3], std::make_pair(std::string(), std::string()));
        qelsettings::test::expectPicture(d, IDSTAMP_TEST_DATA, "idstamp_three_printers.png");
        ASSERT_TRUE(d.pressKey(VK_RETURN));
        EXPECT_FALSE(d.IsWindowVisible());
        EXPECT_TRUE(boxes.shown().empty());
    }
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_EQ(readBack(),
              (std::map<std::string, int>{{"M00000003", 1}, {"Z00000002", 2}, {"A00000001", 3}}));
    ui.reset();
}

}  // namespace
}  // namespace idstamp::test
