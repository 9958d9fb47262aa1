/*
 * Hands a window to the toolkit for printing when both a host and a view exist; otherwise logs and
 * returns false.
 */
#include "qel/ui/print_window.h"

#include <string>

#include "qel/ui/host.h"
#include "qel/ui/log.h"

namespace qel::ui {

bool PrintWindow(Dialog& window, std::string_view documentName) {
    if (currentHost() && window.view()) return detail::toolkitPrintWindow(window, documentName);
    logLine("print \"" + std::string(documentName) + "\": nothing printed (no display)");
    return false;
}

}  // namespace qel::ui
