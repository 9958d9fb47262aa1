/*
 * Gives the shared loader this program's list of library entry names, so that the other code can
 * call the library through the loaded entries.
 */
#include "servicekit/pressgate_entries.h"

namespace servicekit {

// The bound equals the number of names: a longer list would not compile, and a shorter one would
// leave null pointers at the end.
const char* const kPressgateEntryNames[27] = {
    "VQP_Init",
    "VQP_Finish",
    "VQP_EnumPrinter",
    "VQP_OpenPrinter",
    "VQP_ClosePrinter",
    "VQP_GetPrinterInfo",
    "VQP_InitPrintSetting",
    "VQP_SendPrintSetting",
    "VQP_InitPrinterMemory",
    "VQP_SendImageAndPrint",
    "VQP_ReceivePrintedInfo",
    "VQP_ReceiveVerInfo",
    "VQP_GetPrinterStatus",
    "VQP_GetPaperRemain",
    "VQP_GetLastError",
    "VQP_CancelPrint",
    "VQP_LutConversionForPrinter",
    "VQP_Generate1dData",
    "VQP_Create1dDataFile",
    "VQP_Delete1dDataFile",
    "VQP_Search1dDataFile",
    "VQP_Do1dLut",
    "VQP_Exec1dConversion",
    "VQP_SendImageAndMultiPrint",
    "VQP_SetUsbNo",
    "VQP_SetAutoRecoveryFlag",
    "VQP_GetPrinterError",
};

bool LoadPressgateEntries(const std::string& libraryFile) {
    return pressgatebind::LoadPressgateEntries(kPressgateEntryNames, libraryFile);
}

}  // namespace servicekit
