// The settings program's string ids (Ruleboard.<lang>.strings).
#pragma once

namespace ruleboard {

// Gives names to the numbers under which the program's texts are stored. Some ids double as result
// codes: a page's Validate shows the text and returns the same id, so changing a value affects
// both uses.
enum StringId : unsigned {
    kStrSaveFailed = 2,
    kStrNoPrinter = 104,
    kStrNoPrintSize = 105,
    kStrNoFolder = 113,
    kStrIdToolActive = 114,
    kStrCaption = 201,
    kStrErrorCode = 202,
    kStrFolderUsed = 203,
    kStrManagerShortcut = 221,
    kStrSetupShortcut = 222,
    kStrLegacyShortcut = 223,
    kStrSdkLoadFailed = 400,
    kStrPrinterNotReady = 401,
    kStrTooManyPrinters = 402,
    kStrFolderNotSet = 404,
    kStrFolderMissing = 405,
    kStrTransmitting = 407,
    kStrNoAnswer = 408,
    kStrManagerPrinting = 409,
    kStrManagerUpdating = 410,
    kStrFoldersInUse = 411,
    kStrStarting = 412,
};

}  // namespace ruleboard
