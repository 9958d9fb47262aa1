// The dialog templates of the print manager: the main dialog (142) and the busy window (129),
// as laid out for English.
#pragma once

#include "qel/ui/dialog_template.h"

namespace pressdeck {

// Control ids of the main dialog.
namespace ctl {
inline constexpr int kStartStop = 1000;
inline constexpr int kDelete = 1001;
inline constexpr int kRefresh = 1002;
inline constexpr int kHiddenExit = 1003;
inline constexpr int kTray = 1004;
inline constexpr int kMessageArea = 1005;
inline constexpr int kLogoPlace = 1006;
inline constexpr int kColorTool = 1009;
inline constexpr int kConditionSetup = 1011;
inline constexpr int kExit = 1012;
inline constexpr int kSpoolList = 1013;
inline constexpr int kHistoryList = 1014;
inline constexpr int kPrinterList = 1015;
inline constexpr int kBusyText = 1000;
}  // namespace ctl

qel::ui::DialogTemplate MainDialogTemplate();
qel::ui::DialogTemplate BusyWindowTemplate();

}  // namespace pressdeck
