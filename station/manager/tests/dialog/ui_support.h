// Helpers of the dialog tests: the window-mode application of the test program, and a dialog's
// picture compared with the committed one.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "qel/ui/application.h"
#include "qel/ui/dialog.h"
#include "qel/ui/picture_check.h"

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

// The picture of a dialog against the committed one in the tests' data folder.
inline void expectPicture(qel::ui::Dialog& d, const std::string& name) {
    qel::ui::test::expectPicture(d, std::filesystem::path(PRESSDECK_TEST_DATA) / name);
}

}  // namespace pressdeck::test
