// Pictures of the settings programs' dialogs in their tests: the window-mode application on the
// offscreen platform, and a dialog's picture compared with the committed one.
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

namespace qelsettings::test {

// The window-mode application of a test (the program runs with QT_QPA_PLATFORM=offscreen).
inline std::unique_ptr<qel::ui::Application> windowModeApplication() {
    static int argc = 1;
    static char name[] = "settings_picture_test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<qel::ui::Application>(argc, argv, qel::ui::Application::Mode::Window);
}

// The dialog's picture against data/<name>: at most 0.5 % of the pixels may differ by more than
// 8 levels. QEL_UI_UPDATE_SCREENSHOTS=1 writes the committed picture anew instead (after a
// deliberate change of the view).
inline void expectPicture(qel::ui::Dialog& d, const std::filesystem::path& data,
                          const std::string& name) {
    const std::filesystem::path committed = data / name;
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

}  // namespace qelsettings::test
