// The printer-ID program's string ids (Idstamp.<lang>.strings).
#pragma once

namespace idstamp {

enum StringId : unsigned {
    kStrCaption = 2,
    kStrErrorCode = 3,
    kStrNotReady = 4,
    kStrDuplicateId = 5,
    kStrExitQuestion = 6,
    kStrManagerRuns = 7,
    kStrSettingsRuns = 8,
    kStrSdkLoadFailed = 9,
    kStrSetIdFailed = 10,
    kStrShortcutName = 11,
    kStrInfoFailed = 12,
    kStrDetecting = 13,
};

}  // namespace idstamp
