// Helpers of the dialog tests: the window-mode application of the test program, and a dialog's
// picture compared with the committed one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "qel/ui/application.h"
#include "qel/ui/dialog.h"
#include "qel/ui/screenshot.h"

namespace pressdeck::test {

// The window-mode application, made by the first dialog test of the program and ended with the
// program's tests (other tests of the program run without it).
class UiEnvironment : public ::testing::Environment {
  public:
    static void ensure() {
        if (s_ui) return;
        static int argc = 1;
        static char name[] = "pressdeck_tests";
        static char* argv[] = {name, nullptr};
        s_ui =
            std::make_unique<qel::ui::Application>(argc, argv, qel::ui::Application::Mode::Window);
    }
    void TearDown() override { s_ui.reset(); }

  private:
    static inline std::unique_ptr<qel::ui::Application> s_ui;
};
inline const auto* const g_uiEnvironment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// The picture of a dialog against the committed one in the tests' data folder: at most 0.5 % of
// the pixels may differ by more than 8 levels. QEL_UI_UPDATE_SCREENSHOTS=1 writes the committed
// picture anew instead (after a deliberate change of the view).
inline void expectPicture(qel::ui::Dialog& d, const std::string& name) {
    const std::filesystem::path committed = std::filesystem::path(PRESSDECK_TEST_DATA) / name;
    if (std::getenv("QEL_UI_UPDATE_SCREENSHOTS")) {
        ASSERT_TRUE(qel::ui::saveScreenshot(d, committed));
        return;
    }
    // The process id keeps the picture apart from other programs' of the same name, their
    // tests running beside this one.
    const std::filesystem::path actual = std::filesystem::path(::testing::TempDir()) /
                                         ("actual_" + std::to_string(::getpid()) + "_" + name);
    ASSERT_TRUE(qel::ui::saveScreenshot(d, actual));
    const double off = qel::ui::pictureDifference(actual, committed, 8);
    EXPECT_LE(off, 0.005) << off * 100 << "% of the pixels differ from " << committed << "; see "
                          << actual;
}

}  // namespace pressdeck::test
