// Helpers shared by the print core's sources.
#pragma once

#include <filesystem>
#include <string>

#include "pressdeck/core/main_core.h"
#include "pressdeck/iif_order.h"
#include "pressdeck/settings.h"
#include "pressdeck/strings.h"

namespace pressdeck::core {

inline bool fileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Deletes a file that exists (attributes made normal first). 0 deleted or missing, else errno.
int deleteSourceFile(const std::string& path, bool* existed);

// Whether path, an entry of the print folder, is a link whose target lies outside the folder
// (neither in it nor below it). A dangling link does not: it is no file to take yet.
bool leadsOutOfFolder(const std::string& folder, const std::string& path);

// The message code of a job whose image cannot be read.
constexpr int kImageReadError = 200;
// The state of a job refused with a message code: "<code>:<message text>".
inline std::string refusedState(int code) {
    return std::to_string(code) + ":" + LoadResString(unsigned(code));
}

// The state word of a string id in the running language.
inline std::string stateText(unsigned id) {
    return LoadResString(id);
}
inline bool hasState(const std::string& status, unsigned id) {
    return status == LoadResString(id);
}
// "Printing" or "Spooling".
inline bool isPrintingState(const std::string& status) {
    return hasState(status, ids::kPrinting) || hasState(status, ids::kSpooling);
}

// Sets the C heap up for the print road's blocks of megabytes (decoded pictures, print images
// and their copies on the printers' threads): each lives in a mapping of its own and goes back
// to the system when it is freed. Process-wide; the print core sets it at its initialisation.
void ReturnImageBlocksWhenFreed();

// A list of the settings' spool list or receive history, set up for one use.
void openSpoolList(CPMOrderList& list, LogFileBase* log);
void openHistoryList(CPMOrderList& list, LogFileBase* log);

}  // namespace pressdeck::core

namespace pressdeck {
using core::fileExists;
}
