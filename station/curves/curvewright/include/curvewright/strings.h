// Curvewright's string ids (Curvewright.en.strings) and the ids of its dialogs' controls.
#pragma once

#include "qel/base/types.h"

namespace curvewright {

// --- Strings. ---
inline constexpr UINT kStrTitle = 57344;
inline constexpr UINT kStrColumnNo = 1000;  // 1000 to 1003: the image list's columns
inline constexpr UINT kStrCallbackError = 12001;
inline constexpr UINT kStrDllLoadError = 20000;
inline constexpr UINT kStrSelectPrinter = 20021;
inline constexpr UINT kStrNoPrinterMemory = 20022;
inline constexpr UINT kStrNotSupported = 20023;
inline constexpr UINT kStrNoImageMemory = 20030;
inline constexpr UINT kStrNotFoundFile = 20050;
inline constexpr UINT kStrNotSupportFile = 20051;
inline constexpr UINT kStrCannotAccessFile = 20052;
inline constexpr UINT kStrSelectImage = 20101;
inline constexpr UINT kStrCannotRegister = 20103;
inline constexpr UINT kStrSelectSize = 20104;
// CTestPrintThread::Start shows this text and returns false when the events or the worker cannot
// be created, so no run is going afterwards.
inline constexpr UINT kStrThreadFailed = 20110;
inline constexpr UINT kStrNoMemory = 20111;
inline constexpr UINT kStrAlreadyOpen = 31048;
inline constexpr UINT kStrSetValueError = 40000;
inline constexpr UINT kStrSetValueRange = 40001;
// A printf format that takes one 32-bit value: detail 0x04010152 reads "04010152h". A translated
// string file must keep exactly this one conversion, or the formatting reads a wrong argument.
inline constexpr UINT kStrSystemError = 40002;
inline constexpr UINT kStrTempLutMade = 40101;
inline constexpr UINT kStrSaveLutAsk = 40103;
inline constexpr UINT kStrLutSaved = 40105;

namespace ids {
// Printer-select dialog 153.
inline constexpr int kSelectDialog = 153;
// Equal to kStrColumnNo, which does no harm: string ids and control ids are looked up separately.
inline constexpr int kPrinterList = 1000;
inline constexpr int kConnect = 1293;
// Stays clear of 1 and 2, the standard Windows ids of OK and Cancel.
inline constexpr int kRefresh = 3;
// Main dialog 130.
inline constexpr int kMainDialog = 130;
// Off is stored in the print parameter file as -1 rather than 0, because 0 is itself a level of
// the range 0 to 7.
inline constexpr int kSharpnessCheck = 1185;
inline constexpr int kSharpnessSlider = 1186;
inline constexpr int kSharpnessEdit = 1006;
inline constexpr int kAutoSetupCheck = 1197;
inline constexpr int kImageCorrectionButton = 1187;
inline constexpr int kPrintSizeCombo = 1154;
inline constexpr int kCopiesEdit = 1005;
inline constexpr int kCopiesSpin = 1004;
inline constexpr int kSpeedLabel = 1184;
inline constexpr int kSpeedCombo = 1155;
inline constexpr int kImageList = 1166;
inline constexpr int kBrowse = 1137;
inline constexpr int kDelete = 1138;
inline constexpr int kStopPrinting = 1141;
inline constexpr int kLutGroup = 1211;
inline constexpr int kPrintWithoutLut = 1145;
inline constexpr int kPrintWithLut = 1144;
// The panel's kEditD has this number too, and kDeleteTempLut below shares 1199 with kSliderD. Ids
// are unique only within one dialog, so look each up in the dialog that owns it, never a panel
// control through the main dialog.
inline constexpr int kSaveLut = 1200;
inline constexpr int kPaperRemain = 1183;
inline constexpr int kRecreatePanel = 1198;
inline constexpr int kDeleteTempLut = 1199;
inline constexpr int kPrintSetupGroup = 1209;
inline constexpr int kImageCorrectionGroup = 1215;
inline constexpr int kPrintSizeGroup = 1216;
inline constexpr int kImageFileGroup = 1212;
inline constexpr int kCommandGroup = 1213;
inline constexpr int kStatusGroup = 1214;
// LUT panel 155.
inline constexpr int kPanelDialog = 155;
inline constexpr int kLoadLastValue = 1208;
inline constexpr int kLinear = 1226;
inline constexpr int kCurve = 1227;
inline constexpr int kPanelHidden = 1207;
// The four values follow a pattern in the order D, Y, M, C: with k from 0 to 3 the slider is 1199
// + 2k, the edit 1200 + 2k and the label 1219 + k. For M, k = 2 gives 1203, 1204 and 1221.
inline constexpr int kSliderD = 1199, kEditD = 1200, kLabelD = 1219;
inline constexpr int kSliderY = 1201, kEditY = 1202, kLabelY = 1220;
inline constexpr int kSliderM = 1203, kEditM = 1204, kLabelM = 1221;
inline constexpr int kSliderC = 1205, kEditC = 1206, kLabelC = 1222;
// Image-correction dialog 154.
inline constexpr int kCorrectionDialog = 154;
inline constexpr int kCorrectionMode = 1188;
// Error-information dialog 148.
inline constexpr int kErrorDialog = 148;
inline constexpr int kErrPrinterId = 1156;
inline constexpr int kErrDetail = 1153;
inline constexpr int kErrFlag = 1147;
inline constexpr int kErrInfo = 1148;
inline constexpr int kErrRecovery = 1149;
// Shares 1154 with the main dialog's kPrintSizeCombo; the report is a dialog of its own, so the
// two do not meet.
inline constexpr int kErrFunction = 1154;
}  // namespace ids

}  // namespace curvewright
