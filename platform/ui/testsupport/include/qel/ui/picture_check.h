// The dialog tests' picture check: a dialog's view as drawn now against the committed picture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "qel/ui/dialog.h"
#include "qel/ui/screenshot.h"

namespace qel::ui::test {

// At most 0.5 % of the pixels may differ by more than 8 levels from the committed picture.
// QEL_UI_UPDATE_SCREENSHOTS=1 writes the committed picture anew instead (after a deliberate
// change of the view).
inline void expectPicture(Dialog& d, const std::filesystem::path& committed) {
    if (std::getenv("QEL_UI_UPDATE_SCREENSHOTS")) {
        ASSERT_TRUE(saveScreenshot(d, committed));
        return;
    }
    // The process id keeps the picture apart from other programs' of the same name, their
    // tests running beside this one.
    const std::filesystem::path actual =
        std::filesystem::path(::testing::TempDir()) /
        ("actual_" + std::to_string(::getpid()) + "_" + committed.filename().string());
    ASSERT_TRUE(saveScreenshot(d, actual));
    const double off = pictureDifference(actual, committed, 8);
    EXPECT_LE(off, 0.005) << off * 100 << "% of the pixels differ from " << committed << "; see "
                          << actual;
    // Only a mismatch leaves its picture behind to look at; a match would litter the temporary
    // folder with one file per run.
    if (off <= 0.005) {
        std::error_code ignored;
        std::filesystem::remove(actual, ignored);
    }
}

}  // namespace qel::ui::test
