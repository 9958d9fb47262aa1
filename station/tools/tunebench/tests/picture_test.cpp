// The frame connected to a printer and the maintenance dialog as a person sees them (window
// mode on the offscreen platform), against the committed pictures. QEL_UI_UPDATE_SCREENSHOTS=1
// writes them anew.
#include <filesystem>

#include "qel/ui/application.h"
#include "qel/ui/picture_check.h"
#include "tunebench/dialogs.h"
#include "tunebench/frame.h"
#include "tunebench_fixture.h"

namespace tunebench::test {
namespace {

void expectPicture(qel::ui::Dialog& d, const std::string& name) {
    qel::ui::test::expectPicture(d, std::filesystem::path(TUNEBENCH_TEST_DATA) / name);
}

class SmallPaperFrame : public CTunebenchFrame {
  protected:
    int AskPaperSize(int) override { return 2; }
};

class TunebenchPictureTest : public TunebenchTest {
  protected:
    int argc = 1;
    char name[16] = "tunebench_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<qel::ui::Application> app;
    void SetUp() override {
        TunebenchTest::SetUp();
        app =
            std::make_unique<qel::ui::Application>(argc, argv, qel::ui::Application::Mode::Window);
    }
    void TearDown() override {
        ResetAppState(programFolder(), TUNEBENCH_ART);
        app.reset();
        TunebenchTest::TearDown();
    }
};

TEST_F(TunebenchPictureTest, FrameConnectedToADunePrinter) {
    add(11, 1);
    SmallPaperFrame frame;
    ASSERT_TRUE(frame.Create());
    frame.Poll();
    frame.SetLayeredWindowAttributes(255);
    frame.userMouseMove(200, 120);  // over the density region
    frame.ShowWindow(SW_SHOW);
    expectPicture(frame, "frame_dune.png");
    frame.DestroyWindow();
}

TEST_F(TunebenchPictureTest, MaintenanceDialog) {
    add(11, 1);
    const int id = connectFirst();
    CReadMCData d(11, id);
    ASSERT_TRUE(d.Create());
    d.ShowWindow(SW_SHOW);
    expectPicture(d, "maintenance_dialog.png");
    d.DestroyWindow();
}

}  // namespace
}  // namespace tunebench::test
