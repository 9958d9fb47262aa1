// Printing a window as it is drawn: the toolkit's print dialog, then one page with the window's
// picture scaled to fit the page (aspect kept). Headless there is no picture to print: the
// request is logged and answered false, as is a cancelled print dialog.
#pragma once

#include <string_view>

namespace qel::ui {

class Dialog;

bool PrintWindow(Dialog& window, std::string_view documentName);

namespace detail {
bool toolkitPrintWindow(Dialog& window, std::string_view documentName);
}

}  // namespace qel::ui
