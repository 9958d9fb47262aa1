// The dialog templates of the adjustment tool (dialog units, the design's ids).
#pragma once

#include "qel/ui/dialog_template.h"

namespace tunebench {

qel::ui::DialogTemplate AboutTemplate();
qel::ui::DialogTemplate SizeSelectTemplate();
qel::ui::DialogTemplate DataTransferTemplate();
qel::ui::DialogTemplate HeadVoltageTemplate();
qel::ui::DialogTemplate PrintPositionTemplate();
qel::ui::DialogTemplate SlugLengthTemplate();
qel::ui::DialogTemplate ReadMcDataTemplate();
qel::ui::DialogTemplate SingleTestTemplate();
qel::ui::DialogTemplate ErrorMessageTemplate();

}  // namespace tunebench
