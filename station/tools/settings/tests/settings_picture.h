// Pictures of the settings programs' dialogs in their tests: the window-mode application on the
// offscreen platform, and a dialog's picture compared with the committed one.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "qel/ui/application.h"
#include "qel/ui/dialog.h"
#include "qel/ui/picture_check.h"

namespace qelsettings::test {

// The window-mode application of a test (the program runs with QT_QPA_PLATFORM=offscreen).
inline std::unique_ptr<qel::ui::Application> windowModeApplication() {
    static int argc = 1;
    static char name[] = "settings_picture_test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<qel::ui::Application>(argc, argv, qel::ui::Application::Mode::Window);
}

// The dialog's picture against data/<name>.
inline void expectPicture(qel::ui::Dialog& d, const std::filesystem::path& data,
                          const std::string& name) {
    qel::ui::test::expectPicture(d, data / name);
}

}  // namespace qelsettings::test
