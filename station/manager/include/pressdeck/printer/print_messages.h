// The registered messages of the print road: posted by the printer controllers, relayed and
// answered by the multi-printer manager, handled by the print core. Every station process gets
// the same number for a name; each call registers the names again (a lookup once a name is
// known), so an object made for another station root gets that root's numbers.
#pragma once

#include "qel/messages/messages.h"

namespace pressdeck {

struct PrintMessages {
    UINT printStart, printComplete, printCompleteOne, printError, printJobErr, printJobCancel;
    UINT overheatCancel, stopComplete, stopAllComplete, pauseStart, printerStatusRefresh;
};
PrintMessages GetPrintMessages();

}  // namespace pressdeck
