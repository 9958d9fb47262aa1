// Result codes of the device database: the device index and its tables (64x), the profile
// database (90x, 910) and the input conversion (908, 91x). The index and the database raise
// them (CQoroException, sub-code 0); the input-conversion builders return them.
#pragma once

namespace qoro {

enum DeviceDbErrorCode : int {
    kQoroErrDeviceIndexLoad = 640,       // a profile of the index cannot be loaded
    kQoroErrDeviceIndexDuplicate = 641,  // two profiles carry the same seven texts
    kQoroErrDeviceTableInvalid = 642,    // a device table without "[Type]", or a bad line
    kQoroErrDbTableInvalid = 901,        // an invalid model-group table
    kQoroErrDbTableDuplicate = 902,      // two model-group tables of the same type
    kQoroErrDbProfileLoad = 903,         // a profile that cannot be loaded
    kQoroErrDbProfileDuplicate = 904,    // two profiles of the same descriptor
    kQoroErrDbNullDescriptor = 905,      // a null descriptor or profile
    kQoroErrDbIncomplete = 906,          // an incomplete descriptor
    kQoroErrDbNoProfile = 907,           // no profile for the device
    kQoroErrDbNullArgument = 908,        // a null argument
    kQoroErrDbImageType = 909,           // an image neither 8-bit RGB (0x120) nor YCbCr (0x320)
    kQoroErrDbHubClass = 910,            // a hub class the database does not accept
    kQoroErrYccNoInverse = 911,          // YCbCr coefficients that give no inverse
    kQoroErrPrimariesSingular = 912,     // primaries that give no white balance
    kQoroErrColorDescription = 913,      // a colour description that cannot be used
};

}  // namespace qoro
