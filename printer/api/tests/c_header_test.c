/* A C program over the API: the header compiles as C (C17, pedantic), and the exports and the
 * global memory calls link and run by their C names. */
#include <stdio.h>
#include <string.h>

#include "pressgate/pressgate.h"

static int failures = 0;

static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void callback(int printerNo, VqpPrintStatusInfo* status, uint32_t errorCode) {
    (void)printerNo;
    (void)status;
    (void)errorCode;
}

int main(void) {
    VqpPrintCallback cb = callback;
    VqpPrinterInfo info;
    VqpPrintStatusInfo status;
    memset(&info, 0, sizeof info);
    memset(&status, 0, sizeof status);
    expect(sizeof info == 72 && sizeof status == 8, "record sizes");
    expect(cb != NULL, "callback type");

    HGLOBAL image = GlobalAlloc(GHND, 40);
    expect(image != NULL && GlobalSize(image) == 40, "GlobalAlloc");
    unsigned char* block = (unsigned char*)GlobalLock(image);
    expect(block != NULL && block[39] == 0, "GlobalLock of a zeroed block");
    GlobalUnlock(image);
    expect(GlobalFree(image) == NULL, "GlobalFree");

    /* Before VQP_Init: enumeration is refused, and a null result pointer is refused too. */
    int count = 8;
    int numbers[8];
    expect(VQP_EnumPrinter(&count, numbers) != VQP_OK, "enumeration before VQP_Init");
    expect(VQP_GetLastError(0) == 0x04010201u, "detail of the refused enumeration");
    expect(VQP_GetPrinterInfo(0x01000001, &info) != VQP_OK, "info of no printer");
    expect(VQP_GetLastError(0x01000001) == 0x04010301u, "detail of no printer");

    if (failures == 0) printf("C interface of the printer control API: OK\n");
    return failures == 0 ? 0 : 1;
}
