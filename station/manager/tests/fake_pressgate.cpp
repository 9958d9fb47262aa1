// A stand-in for the printer control API with every entry the print manager binds (one build
// leaves out VQP_CancelPrint, another entry it calls), counting VQP_Init calls.
#include "pressgate/pressgate.h"

namespace {
int g_inits = 0;
}

VQP_API VqpReturnCode VQP_Init() {
    return ++g_inits, VQP_OK;
}
VQP_API VqpReturnCode VQP_Finish() {
    return VQP_OK;
}
VQP_API VqpDetailCode VQP_GetLastError(int) {
    return 0;
}
VQP_API VqpReturnCode VQP_EnumPrinter(int* count, int*) {
    return *count = 0, VQP_OK;
}
VQP_API VqpReturnCode VQP_OpenPrinter(int, int) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_ClosePrinter(int) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_GetPrinterInfo(int, VqpPrinterInfo*) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_InitPrintSetting(int) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_SendPrintSetting(int, int, int, int, int, int, int, int, short, int,
                                           short) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_SendImageAndPrint(int, HGLOBAL, VqpPrintCallback) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_GetPrinterStatus(int, VqpPrinterStatus* s) {
    return *s = 0, VQP_OK;
}
VQP_API VqpReturnCode VQP_GetPaperRemain(int, int* r) {
    return *r = -1, VQP_OK;
}
#ifndef FAKE_WITHOUT_CANCEL
VQP_API VqpReturnCode VQP_CancelPrint(int) {
    return VQP_OK;
}
#endif
VQP_API VqpReturnCode VQP_LutConversionForPrinter(HGLOBAL, char*) {
    return VQP_OK;
}
VQP_API VqpReturnCode VQP_Exec1dConversion(int, HGLOBAL) {
    return VQP_OK;
}
// VQP_InitPrinterMemory, VQP_ReceivePrintedInfo, VQP_ReceiveVerInfo, VQP_Search1dDataFile and
// VQP_Do1dLut are left out on purpose: the print manager never calls them.

extern "C" __attribute__((visibility("default"))) int FakePressgate_Inits() {
    return g_inits;
}
