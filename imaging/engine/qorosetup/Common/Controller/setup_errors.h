// The codes the set-up objects raise (CQoroException, sub-code 0 unless the raiser says
// otherwise), and the few that their slots return. 640 to 642 belong to the device index and
// table (devicedb/devicedb_errors.h); an allocation that fails raises kQoroErrExportAlloc (2001).
#pragma once

namespace qoro {

enum SetupErrorCode : int {
    kSetupNoRollSize = 603,    // a film tone profile asked for before the roll size is set
    kSetupNoRecord = 604,      // a frame without record
    kSetupNullArgument = 605,  // a null argument of a builder or the sharpness service
    kSetupBufferSmall = 606,   // an export buffer below the state's size
    kSetupShortImport = 607,   // imported data below the state's size
    kSetupNoDataFolder = 610,
    kSetupUnknownClass = 611,  // a class name not in the table, or not built
    kSetupNotProfiled = 612,   // a slot that needs a frame's profile or results before they exist
    kSetupFilmMode3 = 613,
    kSetupNoWorkMemory = 620,   // returned: a film frame's work pixels or face mask not allocated
    kSetupBadArgument = 621,    // a refused argument of a controller
    kSetupRoutineFailed = 622,  // a numeric routine failed (sub-code: its code)
    kSetupFrameNeverSet = 630,  // a film frame's tone profile asked for before the frame was set
    kSetupNullObject = 631,     // a null profile, condition or structure of a controller
    kSetupBadImageSize = 632,
    kSetupFrameRange = 633,  // a frame number above 4,095
    kSetupNoModelProfile = 643,
    kSetupStateNoRecord = 644,
    kSetupStateWrongClass = 645,
    kSetupStateWrongVersion = 646,
    kSetupUnnamedSlot = 650,
    kSetupSharpnessTable = 651,
    kSetupBadCurveBits = 705,  // a stored curve table deeper than 12 bits
};

// A film controller returns a failed tone driver's code (1..) plus this bias, and takes it off
// again where it raises the code as a sub-code.
inline constexpr int kFilmDriverBias = 690;

}  // namespace qoro
