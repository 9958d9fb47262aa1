// Library-wide state and the seams every export shares.
#include "library.h"

#include <unistd.h>

#include "printer.h"
#include "printers.h"
#include "qel/base/station_root.h"
#include "receiver.h"

namespace fs = std::filesystem;

namespace pressgate {

LibraryState& Library() {
    static LibraryState s;
    return s;
}

void ProcessAttach(const fs::path& pressgateFile) {
    Library().pressgateFile = pressgateFile;
    Library().debug = ReadDebugSettings(pressgateFile.parent_path());
    SdkLogOpen(pressgateFile);
    SdkLog50("SDK DLL loaded");
}

void ProcessDetach() {
    SdkLog50("SDK DLL unloaded");
    SdkLogClose();
}

void StartNotificationThread() {
    if (!Receiver().StartReceiveThread()) SdkLog50("\tFailed to create thread!!");
}
void StopNotificationThread() {
    Receiver().StopReceiveThread();
}
void ReleaseKeptNotificationIds() {
    Receiver().ReleaseKeptIds();
}

// Printers are reached through the station root's run folder (their endpoints, the link
// library's locks); without it every enumeration would find nothing and say nothing.
void RequireUsableStationRoot() {
    const fs::path run = qel::runDir();
    std::error_code ec;
    if (fs::is_directory(run, ec) && ::access(run.c_str(), W_OK | X_OK) == 0) return;
    SdkLog50("\tStation root not usable: cannot write to %s ( QEL_STATION_ROOT = %s )", run.c_str(),
             qel::stationRoot().c_str());
    Raise(MapDetailCode(DETAIL_NO_LIBRARY, nullptr));
}

CPrinterObject* LookupPrinter(int printerNo) {
    CPrinterObject* p = Container().Find(printerNo);
    if (!p) Raise(MapDetailCode(DETAIL_NO_SUCH_PRINTER, nullptr));
    return p;
}

// Ends every printer's job threads before the link library goes: false when a thread did not
// end in time, so that the library must stay loaded under it.
bool EndAllJobThreads() {
    ++FinishCount();
    bool allEnded = true;
    for (auto& object : Container().Printers())
        if (auto p = std::dynamic_pointer_cast<CPrinter>(object))
            if (!p->EndJobThreads()) allEnded = false;
    return allEnded;
}

}  // namespace pressgate
