// The test tool's string ids (its table Servicekit.<lang>.strings) and control ids.
#pragma once

#include "qel/base/types.h"

namespace servicekit {

inline constexpr UINT kStrThreadFailed = 1;       // "Failed to create print thread."
inline constexpr UINT kStrNotFoundFile = 2;       // "Error : Not found file."
inline constexpr UINT kStrCannotAccessFile = 3;   // "Error : Cannot access file."
inline constexpr UINT kStrNoImageMemory = 4;      // "Failed to allocate memory for image data."
inline constexpr UINT kStrNotSupportFile = 5;     // "Error : Not support file."
inline constexpr UINT kStrTitle = 6;              // "Servicekit"
inline constexpr UINT kStrNoMemory = 7;           // "Failed to allocate enough memory."
inline constexpr UINT kStrHelp = 18;              // the information static's help text
inline constexpr UINT kStrCallbackError = 12001;  // the function text of a callback error

namespace ids {
// Main dialog 102.
inline constexpr int kPrinterList = 1000;
inline constexpr int kRefresh = 1001;
inline constexpr int kSetUsbNo = 1002;
inline constexpr int kVersionInfo = 1003;
inline constexpr int kPrint = 1009;
inline constexpr int kInformation = 1010;
inline constexpr int kPrintedInfo = 1019;
inline constexpr int kPrinterStatus = 1021;
// USB number dialog 135.
inline constexpr int kUsbNoEdit = 1007;
inline constexpr int kUsbNoOk = 1008;
// Error dialog 136.
inline constexpr int kErrFunctionName = 1011;
inline constexpr int kErrPrinterNo = 1012;
inline constexpr int kErrFlag = 1013;
inline constexpr int kErrInfo = 1014;
inline constexpr int kErrRecovery = 1015;
inline constexpr int kErrDetail = 1016;
// Paper-size dialog 137.
inline constexpr int kPaperCombo = 1017;
inline constexpr int kPaperCancel = 1018;
}  // namespace ids

}  // namespace servicekit
