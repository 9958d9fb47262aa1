// The application state that every window of the adjustment tool reaches: folders, the printer
// connected flag, the error window switch and the connected printer's firmware version.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace tunebench {

class CErrorMsgDlg;

struct TunebenchState {
    std::filesystem::path programFolder;   // qel::programDir("tunebench"): PrintTest.ini, images
    std::filesystem::path settingsPath;    // programFolder / "PrintTest.ini"
    std::filesystem::path resourceFolder;  // pictures, icons and animation strips
    int connected = 0;
    int errorDisplay = 1;
    std::unique_ptr<CErrorMsgDlg> errorWindow;
    std::unique_ptr<CErrorMsgDlg> retiredErrorWindow;  // hidden by its own button, freed later
    int errorWindowId = 0;
    std::string firmware;  // at most 32 characters; empty while no printer is connected
};

// The one state of the process. Reset() puts it back as at start, with the folders of the
// station root (and the installed resources) given.
TunebenchState& TheApp();
void ResetAppState(const std::filesystem::path& programFolder,
                   const std::filesystem::path& resourceFolder);
// The installed resources: share/qel-station/tunebench beside the program's bin/.
std::filesystem::path DefaultResourceFolder();

}  // namespace tunebench
