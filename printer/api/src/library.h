// Library-wide state and the export frame.
#pragma once

#include <filesystem>
#include <new>

#include "codes.h"
#include "sdk_log.h"
#include "settings.h"

namespace pressgate {

struct LibraryState {
    bool initialised = false;
    std::filesystem::path pressgateFile;  // Pressgate's own file
    VqpDebugSettings debug;
    uint32_t printingTable[8] = {};  // job ID of each printer's last callback
};
LibraryState& Library();

// Process attach and detach: debug settings, the log, the first and last lines.
void ProcessAttach(const std::filesystem::path& pressgateFile);
void ProcessDetach();

// Seams of the notification window (its thread runs from VQP_Init to VQP_Finish).
void StartNotificationThread();
void StopNotificationThread();
// The link library was unloaded: the notification ids its late messages would free are free.
void ReleaseKeptNotificationIds();
// Asks every job thread to end and waits for each a bounded time: false when one is still running.
bool EndAllJobThreads();

// The frame every export but VQP_GetLastError follows: the entry line, one guarded block whose
// raised codes become the result, the exit line.
template <class Body>
VqpReturnCode ExportFrame(const char* name, Body body) {
    SdkLog50("%s()", name);
    VqpReturnCode code = VQP_OK;
    try {
        body();
    } catch (VqpReturnCode raised) {
        code = raised;
    } catch (const std::bad_alloc&) {
        code = MapDetailCode(0x04020001, nullptr);
    } catch (...) {
        // No exception may cross the flat interface, whatever a layer below raised.
        code = MapDetailCode(VQP_UNKNOWN_DETAIL, nullptr);
    }
    if (code != VQP_OK)
        SdkLog50("Error return!!  Return code = %08Xh", code);
    else
        SdkLog50("return VQP_OK");
    return code;
}

// Raises the link-library detail, with a log line naming the folder, when the station root's run
// folder cannot be written.
void RequireUsableStationRoot();

class CPrinterObject;
// The printer object of a number; raises 0x04010301 when there is none.
CPrinterObject* LookupPrinter(int printerNo);

}  // namespace pressgate
