// Pressgate: the station's printer control API, a shared library of flat VQP_* exports.
//
// Every export but VQP_GetLastError returns VQP_OK (0) or a VqpReturnCode:
//   bits 31-24  0x20 | (flag & 0x1F)   flag: 1 printer condition, 2 printer hardware error,
//                                      0x12 hardware error while printing, 3 interface, 4 software
//   bits 23-16  info                   (per flag: busy, no printer, error group, ...)
//   bits 15-8   recovery               (ignore, retry, wait, reset, check files, ...)
//   bits 7-0    0
// 0x243F3F00 is the unknown error. A failing export also leaves a VqpDetailCode (class in the top
// byte, for hardware errors the printer's status number in the low byte) library-wide and, when
// the failure concerns a printer, in that printer; VQP_GetLastError returns it.
//
// The library reads "Pressgate_Debug.ini" beside its own file when it is loaded, and keeps the
// daily log "KRVSDKLog_YYYYMMDD.txt" in the calling program's folder. VQP_Init loads the printer
// link library and reads "CCORRECT.INI" from the calling program's folder. The calling program's
// folder is the program's own folder under the station root, named like the program's file
// (qel::programDir of the executable's name).
//
// Images are global memory handles (qel/base/global_memory.h) of a packed device-independent
// bitmap: a 40-byte information header followed directly by 24-bit pixels (blue, green, red,
// rows bottom-up, each padded to a multiple of 4 bytes). An image whose header, bit count or size
// does not fit its block is refused before any pixel changes.
//
// Paths handed in are native ("/"); a "\" in them is read as "/". Buffers that receive a path
// hold at least VQP_MAX_PATH bytes; a path that would not fit them is refused.
// The header is C as well as C++: a C program includes it as it is.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#define VQP_API extern "C" __attribute__((visibility("default")))
#define VQP_STATIC_ASSERT(condition) static_assert(condition, #condition)
#else
#include <stdint.h>
#define VQP_API __attribute__((visibility("default")))
#define VQP_STATIC_ASSERT(condition) _Static_assert(condition, #condition)
#endif

#include "qel/base/global_memory.h"

typedef uint32_t VqpReturnCode;
typedef uint32_t VqpDetailCode;

static const VqpReturnCode VQP_OK = 0;
static const VqpReturnCode VQP_UNKNOWN_ERROR = 0x243F3F00;
static const VqpDetailCode VQP_UNKNOWN_DETAIL = 0x04FFFFFF;
static const unsigned VQP_MAX_PATH = 260;  // a path buffer's documented size, NUL included

// A 1D tone table: 256 entries of (R, G, B) output bytes, entry i for input value i.
static const unsigned VQP_1D_TABLE_SIZE = 768;

// Start and end of the API's use: loads and binds the printer link library, creates the
// lookup-table locks, reads the colour-correction settings.
VQP_API VqpReturnCode VQP_Init();
VQP_API VqpReturnCode VQP_Finish();
// 0: the library-wide last detail; a printer number: that printer's last detail, or 0x04010301.
VQP_API VqpDetailCode VQP_GetLastError(int printerNo);

// 1D tone data.
VQP_API VqpReturnCode VQP_Generate1dData(unsigned char* table, int d, int c, int m, int y);
VQP_API VqpReturnCode VQP_Generate1dDataWithGammaCurve(unsigned char* table, int d, int c, int m,
                                                       int y);
VQP_API VqpReturnCode VQP_Make1dDataLinear(unsigned char* table, int r, int g, int b);
VQP_API VqpReturnCode VQP_Make1dDataGammaCurve(unsigned char* table, int r, int g, int b);
// folder: a VQP_MAX_PATH buffer holding a folder ending in "/"; the printer's file name is
// appended in place.
VQP_API VqpReturnCode VQP_Create1dDataFile(int printerNo, unsigned char* table, char* folder);
VQP_API VqpReturnCode VQP_Delete1dDataFile(int printerNo, char* folder);
VQP_API VqpReturnCode VQP_Search1dDataFile(int printerNo, char* folder);
VQP_API VqpReturnCode VQP_Do1dLut(HGLOBAL image, char* path);
VQP_API VqpReturnCode VQP_Exec1dConversion(int printerNo, HGLOBAL image);

// 3D lookup table: a relative path is taken from the calling program's folder.
VQP_API VqpReturnCode VQP_LutConversionForPrinter(HGLOBAL image, char* path);

// --- Printers ---
//
// A printer number is the handle VQP_EnumPrinter lists: 0x01000000 + the printer's place in the
// last enumeration (0x01000001 for the first); every enumeration numbers afresh. It is not the
// printer's link-library ID (0 to 7), which VqpPrinterInfo reports.

// Filled by VQP_GetPrinterInfo; zeroed first.
typedef struct VqpPrinterInfo {
    uint16_t printerId;     // the link-library ID, 0 to 7
    uint16_t reserved;      // 0
    uint16_t productId;     // printer kind 0, 2, 4, 6, 9 or 11; 0xFFFF for any other
    uint16_t mediaType;     // media code 0 to 7 (1 to 7 when known); 0xFFFF when unknown
    char serialNumber[64];  // zero-padded text
} VqpPrinterInfo;
VQP_STATIC_ASSERT(sizeof(VqpPrinterInfo) == 72);

// The print setting as the printer object keeps it.
typedef struct VqpPrintSetting {
    uint16_t copies;
    int32_t paperSizeX, paperSizeY;
    int32_t imageSizeX, imageSizeY;
    int32_t offsetX, offsetY;
    int16_t sharpness;  // -1: none
    int32_t continuousPrint;
} VqpPrintSetting;

// VQP_GetPrinterStatus: 0 ready, 1 busy or printing, 2 initialising or recovering with no job of
// this library on the printer, 3 (never produced by the printers here).
typedef int32_t VqpPrinterStatus;

// The record a print callback receives; it lives only during the call.
typedef struct VqpPrintStatusInfo {
    uint8_t type;  // one of VQP_PRINTERSTATUS_*
    uint8_t unused;
    uint16_t jobId;
    uint16_t copiesPrinted;
    uint16_t totalCopies;
} VqpPrintStatusInfo;
VQP_STATIC_ASSERT(sizeof(VqpPrintStatusInfo) == 8);

static const uint8_t VQP_PRINTERSTATUS_READY = 0x00;  // the job ended, the printer takes the next
static const uint8_t VQP_PRINTERSTATUS_PRINTING = 0x01;    // progress; with an error: recoverable
                                                           // error or the job's failure
static const uint8_t VQP_PRINTERSTATUS_JOB_CANCEL = 0xF0;  // ended early: stopped or cancelled
static const uint8_t VQP_PRINTERSTATUS_SEND_COMPLETE = 0xF1;  // first copy sent, its print started
static const uint8_t VQP_PRINTERSTATUS_IMAGE_READY = 0xF2;    // first copy's image processed
static const uint8_t VQP_PRINTERSTATUS_RECOVERING = 0xF3;     // recovering from a recoverable error

// Called on the job's own thread, never on the caller's; it may call the exports again (also
// VQP_ClosePrinter and VQP_CancelPrint of its own printer). errorCode: 0 or a VqpReturnCode.
typedef void (*VqpPrintCallback)(int printerNo, VqpPrintStatusInfo* status, uint32_t errorCode);

// count: in the capacity of printerNos, out the numbers written. Fails while any printer is open.
VQP_API VqpReturnCode VQP_EnumPrinter(int* count, int* printerNos);
VQP_API VqpReturnCode VQP_OpenPrinter(int printerNo, int reserved);
// Ends the printer's jobs (each at its next test of the request) and returns once their threads
// ended, or after a bounded wait for a thread stuck in the link library or a callback.
VQP_API VqpReturnCode VQP_ClosePrinter(int printerNo);
VQP_API VqpReturnCode VQP_GetPrinterInfo(int printerNo, VqpPrinterInfo* info);
VQP_API VqpReturnCode VQP_InitPrintSetting(int printerNo);
VQP_API VqpReturnCode VQP_SendPrintSetting(int printerNo, int copies, int paperSizeX,
                                           int paperSizeY, int imageSizeX, int imageSizeY,
                                           int offsetX, int offsetY, short sharpness, int reserved,
                                           short printMode);
VQP_API VqpReturnCode VQP_InitPrinterMemory(int printerNo);
// The image handles stay the caller's; they must stay valid and unchanged until the job's first
// callback (the job reads them once, at its start).
VQP_API VqpReturnCode VQP_SendImageAndPrint(int printerNo, HGLOBAL image,
                                            VqpPrintCallback callback);
VQP_API VqpReturnCode VQP_SendImageAndMultiPrint(int printerNo, HGLOBAL image1, HGLOBAL image2,
                                                 VqpPrintCallback callback);
VQP_API VqpReturnCode VQP_SendImageAndThreeDivPrint(int printerNo, HGLOBAL image1, HGLOBAL image2,
                                                    HGLOBAL image3, VqpPrintCallback callback);
VQP_API VqpReturnCode VQP_ReceivePrintedInfo(int printerNo, uint32_t* count);
VQP_API VqpReturnCode VQP_ReceiveHeadPrintedInfo(int printerNo, uint32_t* count);
// buffer: 192 bytes, three 64-byte parts, all zeroed; the first receives the firmware version.
VQP_API VqpReturnCode VQP_ReceiveVerInfo(int printerNo, char* buffer);
VQP_API VqpReturnCode VQP_GetPrinterStatus(int printerNo, VqpPrinterStatus* status);
// -1 when the printer cannot estimate.
VQP_API VqpReturnCode VQP_GetPaperRemain(int printerNo, int* remain);
VQP_API VqpReturnCode VQP_CancelPrint(int printerNo);
VQP_API VqpReturnCode VQP_StopPrint(int printerNo);
VQP_API VqpReturnCode VQP_SetPrinterMemoryClearFlag(int printerNo);
VQP_API VqpReturnCode VQP_SetUsbNo(int printerNo, int newId);
// Whether a job waits out the printer's automatic recovery from paper and ribbon errors.
VQP_API VqpReturnCode VQP_SetAutoRecoveryFlag(int printerNo, int flag);
// text: at least 4 bytes ("E49", "W50" or empty); detail: the printer's detail status.
VQP_API VqpReturnCode VQP_GetPrinterError(int printerNo, char* text, uint32_t* detail);
