// The codes the set-up objects raise (CQoroException, sub-code 0 unless the raiser says
// otherwise). 640 to 642 belong to the device index and table.
#pragma once

namespace qoro {

enum SetupErrorCode : int {
    kSetupNoRecord = 604,      // a frame without record
    kSetupNullArgument = 605,  // a null argument of a builder or the sharpness service
    kSetupBufferSmall = 606,   // an export buffer below the state's size
    kSetupShortImport = 607,   // imported data below the state's size
    kSetupNoDataFolder = 610,
    kSetupUnknownClass = 611,  // a class name not in the table, or not built
    kSetupFilmMode3 = 613,
    kSetupBadArgument = 621,    // a refused argument of a controller
    kSetupRoutineFailed = 622,  // a numeric routine failed (sub-code: its code)
    kSetupNullObject = 631,     // a null profile, condition or structure of a controller
    kSetupBadImageSize = 632,
    kSetupFrameRange = 633,  // a frame number above 4,095
    kSetupNoModelProfile = 643,
    kSetupStateNoRecord = 644,
    kSetupStateWrongClass = 645,
    kSetupStateWrongVersion = 646,
    kSetupUnnamedSlot = 650,
    kSetupSharpnessTable = 651,
};

}  // namespace qoro
