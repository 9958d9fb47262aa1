// Linkwarden, the printer link library: flat C exports that drive up to eight dye-sublimation
// printers on USB in their ESC command protocol.
//
// Every export that returns a KrvResult throws nothing and writes its call, success and failure
// lines to the link log (KRV_SetDebugMode). A printer is addressed by its printer ID (0..7) as
// listed by mKRV_GetPrinterID after mKRV_Init or mKRV_Init_Not_Semaphore; -1 addresses a printer
// that did not tell its ID. Records that cross this boundary have fixed layouts.
#pragma once

#include <cstdint>

#include "linkwarden/krv_port_params.h"
#include "qel/base/types.h"

#define KRV_API extern "C" __attribute__((visibility("default")))

// Results of the exports.
enum KrvResult : int32_t {
    GOOD = 0,
    TRANSFER_ERROR = 1,       // a write to the command pipe failed (or a thread did not start)
    RESPONSE_ERROR = 2,       // a read from the reply pipe failed
    MEMORY_E = 3,             // a working buffer could not be allocated
    NO_PRINTER = 4,           // no printer, or the ID names no initialised printer
    PRINTER_OPEN_E = 5,       // a pipe could not be opened (also: null count at initialisation)
    START_DOC_E = 6,          // the library is not initialised
    SIZE_ERROR = 7,           // the image size does not fit the printer kind
    PRINTER_BUSY = 8,         // the port's worker runs, or its lock was not obtained in time
    SET_PARAM_ERROR = 9,      // an argument is out of range, a pointer is null, an unknown ID
    RESET_ERROR = 10,         // the printer did not come back correctly from a reset
    PRINTER_BUFFER_FULL = 11  // the printer's image buffer is full
};

// Printer status codes (Set_KRV_Status, mKRV_Get_Status, KRV_GetAllStatus).
enum KrvPrinterStatus : int32_t {
    READY = 0,
    READY1 = 1,
    PRINTING = 2,
    INITIALIZING = 3,
    BUFFER_FULL = 4,
    TRANS_DATA = 5,
    RECOVERY = 6,
    PAPER_END = 10,
    RIBBON_END = 11,
    PAPER_DOOR_OPEN = 12,
    RIBBON_DOOR_OPEN = 13,
    MEDIA_MISS_MATCH = 14,
    PAPER_JAM = 20,
    RIBBON_ERROR = 21,
    HARDWARE_ERROR = 22,
    SYSTEM_ERROR = 23,
    COMMAND_ERROR = 24,
    PARAMETER_ERROR = 25,
    TRANS_ERROR = 26,
    INTERFACE_ERROR = 27,
    NO_PRNTR = 30,
    // 40: byte 6 bit 7 of the status record; the state has no name.
};

// The discovery record of GetSymbolicName. It starts with the device path, so it may be passed to
// OpenPort in place of the path.
struct KrvDeviceScan {
    char szDevicePath[256];
    int32_t iPortNo;  // USB printer port number; 0 when not found
    int32_t iKind;    // printer kind 0..11; -1 when none
    int32_t iIndex;   // index of the next device interface to look at
};
static_assert(sizeof(KrvDeviceScan) == 268);

// One maintenance item as listed by mKRV_ReadMCdata2.
struct MCdataItem {
    char key[12];    // five key characters and a zero byte
    int32_t value;   // decimal value, sign included
    int32_t length;  // the record's length field
};
static_assert(sizeof(MCdataItem) == 20);

// mKRV_ReadMCdata2 fills at most this many entries: the table size every caller reserves.
constexpr int KRV_MCDATA_TABLE_SIZE = 100;

// The inquiry values of mKRV_GetInquiry.
struct KrvInquiry {
    uint16_t Resolution;
    uint16_t ColorType;
    uint16_t DataType;
    uint16_t MaxImageSizeX;
    uint16_t MaxImageSizeY;
};
static_assert(sizeof(KrvInquiry) == 10);

// One of the ten firmware history records of mKRV_GetFirmHistory.
struct KrvFirmHistory {
    char text[35];   // model code and version, zero-terminated
    char date[11];   // short date, zero-terminated
    uint8_t pad[2];  // not written
    int32_t count;   // total print count at the update
};
static_assert(sizeof(KrvFirmHistory) == 52);

constexpr uint32_t KRV_FIRMWARE_SIZE = 1048576;

// --- Transport and frame ---
KRV_API int Get_DLL_Version();
KRV_API HANDLE OpenPort(int pipe, const char* devicePath);
KRV_API void ResetUSBPort(HANDLE port);
KRV_API void ResetUSBPortNow(HANDLE port);
KRV_API void KRV_USBResetRead(int ID);
KRV_API void KRV_USBResetWrite(int ID);
KRV_API KrvResult mKRV_SetCmdGetData(int ID, const BYTE* header6, int writeLength, BYTE* reply,
                                     int replyLength);
KRV_API KrvResult mKRV_Get_Thread_Status(int ID, DWORD* status);
KRV_API KrvResult mKRV_Abort(int ID);

// --- Discovery and initialisation ---
KRV_API int GetSymbolicName(KrvDeviceScan* scan);
KRV_API KrvResult mKRV_Init(int* count);
KRV_API KrvResult mKRV_Init_Not_Semaphore(int* count);
KRV_API KrvResult mKRV_GetPrinterID(int* id8);
KRV_API int cmp_printer_name(const char* name, const char* other);
KRV_API int gstrcmp(const char* a, const char* b);
KRV_API int ReadStatus();

// --- Status ---
KRV_API void Set_KRV_Status(const BYTE* record14, int* status);
KRV_API KrvResult mKRV_Get_Status(int ID, int* status);
KRV_API KrvResult mKRV_Get_StatusEx(int ID, BYTE* record14);
KRV_API KrvResult Get_KRV_Status(int* status);
KRV_API KrvResult KRV_GetAllStatus(int* status9);

// --- Image send and print ---
// The image: Size bytes of packed 24-bit pixels (R, G, B as the colour processing expects), top
// row first, rows without padding; Size selects the print size of the printer kind. The library
// copies it on the port's print thread: the caller keeps it unchanged until the image-prepared,
// transfer-done or print-done notification. Notifications are posted messages: wParam the
// printer ID, lParam a result in bits 16-30 (KrvResult) and, in the print-done word, the
// KrvPrinterStatus in bits 0-15 (a word 0 is sent as 1); bit 31 is set while the run is aborted
// (mKRV_Abort). The image-prepared notification goes to hWnd2/Msg2, the others to hWnd/Msg.
KRV_API KrvResult mKRV_nSendImageData(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg);
KRV_API KrvResult mKRV_nSendImageDataPlus(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg,
                                          HWND hWnd2, UINT Msg2);
KRV_API KrvResult mKRV_Send_Image_Data(int ID, int Size, const BYTE* image, HWND hWnd, UINT Msg);
KRV_API KrvResult mKRV_Send_Image_Data_And_Print(int ID, int Size, const BYTE* image, HWND hWnd,
                                                 UINT Msg);
KRV_API KrvResult mKRV_Send_Image_Data_Plus(int ID, int Size, const BYTE* image, HWND hWnd,
                                            UINT Msg, HWND hWnd2, UINT Msg2);
KRV_API KrvResult mKRV_Send_Image_Data_And_Print_Plus(int ID, int Size, const BYTE* image,
                                                      HWND hWnd, UINT Msg, HWND hWnd2, UINT Msg2);
KRV_API KrvResult mKRV_Start_Print(int ID, HWND hWnd, UINT Msg);
// Single-printer forms for the first printer found, only while the library is not initialised.
KRV_API KrvResult Send_Image_Data(int Size, const BYTE* image);
KRV_API KrvResult Start_Print();

// --- Multi-panel pages ---
// mode 0 off, 1 two panels a sheet, 2 three panels (kinds 4, 5 and 9 only).
KRV_API KrvResult mKRV_StartMultiPrint(int ID);
KRV_API KrvResult mKRV_StartMultiPrintNew(int ID, int mode);
// Prints the panels held (empty places white), or ends the mode when none is held.
KRV_API KrvResult mKRV_EndMultiPrint(int ID);

// --- Print parameters and job control ---
KRV_API KrvResult mKRV_SetPrintQuantity(int ID, int Quantity);
KRV_API KrvResult mKRV_SendParameter(int ID, int Width, int Height);
KRV_API int CheckSize(int Width, int Height, int kind);
KRV_API KrvResult mKRV_SetSeparationMode(int ID, int Mode);
KRV_API KrvResult mKRV_SetGammaModeMode(int ID, int Mode);
KRV_API KrvResult KRV_SetUnsharp(int ID, int Unsharp);
KRV_API KrvResult KRV_SetRange(int ID, int Range);
KRV_API KrvResult KRV_SetRef(int ID, int Ref);
KRV_API KrvResult KRV_SetWeight(int ID, double Weight);
KRV_API KrvResult KRV_SetBrightness(int ID, int value);
KRV_API KrvResult KRV_SetContrast(int ID, int value);
KRV_API KrvResult KRV_SetSaturation(int ID, int value);
KRV_API KrvResult KRV_SetRed(int ID, int value);
KRV_API KrvResult KRV_SetGreen(int ID, int value);
KRV_API KrvResult KRV_SetBlue(int ID, int value);
KRV_API KrvResult KRV_SetSharpness(int ID, int value);
KRV_API KrvResult KRV_SetColorCorrection(int ID, int Correction);
KRV_API KrvResult KRV_SetMultiChop(int ID, int MultiChop);
KRV_API KrvResult KRV_SetPrintMode(int ID, int DPI, int iPrintMode);
KRV_API KrvResult KRV_SetMXPrintMode(int ID, int MX);
KRV_API KrvResult mKRV_StopPrint(int ID);
KRV_API KrvResult mKRV_ResetPrinter(int ID);
KRV_API KrvResult mKRV_ResetPrinter2(int ID, HWND hWnd, UINT Msg);
KRV_API KrvResult mKRV_GetVersion(int ID, char* version33);
KRV_API KrvResult mKRV_GetPrintCount(int ID, int* count);

// --- Link log ---
KRV_API int KRV_SetDebugMode(int level, const char* folder);
KRV_API void DebugMessage(int level, int ID, const char* text);

// --- Maintenance data items ---
KRV_API KrvResult mKRV_ReadMCdata(int ID, const char* filePath);
KRV_API KrvResult mKRV_ReadMCdata2(int ID, MCdataItem* table);
KRV_API KrvResult mKRV_GetMaxMC(int ID, int* count);
KRV_API KrvResult mKRV_GetMCdata(int ID, const char* key, int* value);
KRV_API KrvResult mKRV_WriteMCdata(int ID, const char* item);
KRV_API KrvResult mKRV_SaveMCdata(int ID);
KRV_API KrvResult mKRV_SaveAllMCdata(int ID);
KRV_API KrvResult GetMCdataV(int ID, const char* code, int* result3, int mode);
KRV_API KrvResult mKRV_GetParameter(int ID, int* width, int* height);
KRV_API KrvResult mKRV_ActuatorAction(int ID, int action);
KRV_API KrvResult mKRV_SensorState(int ID, int sensor, int* state);

// --- Counters and printer information ---
KRV_API KrvResult mKRV_GetHeadCount(int ID, int* count);
KRV_API KrvResult mKRV_SetHeadCount(int ID, int count);
KRV_API KrvResult mKRV_ResetHeadCount(int ID);
KRV_API KrvResult mKRV_GetCutterCount(int ID, int* count);
KRV_API KrvResult mKRV_SetCutterCount(int ID, int count);
KRV_API KrvResult mKRV_ResetCutterCount(int ID);
KRV_API KrvResult mKRV_GetPrintCounter(int ID, int* count);
KRV_API KrvResult mKRV_SetPrintCounter(int ID, int count);
KRV_API KrvResult mKRV_ResetPrintCounter(int ID);
KRV_API KrvResult mKRV_GetRibbonCount(int ID, int* count);
KRV_API KrvResult mKRV_SetRibbonCount(int ID, int count);
KRV_API KrvResult mKRV_GetTakeupDiameter(int ID, int* l);
KRV_API KrvResult mKRV_GetSerialNo(int ID, char* serial9);
KRV_API KrvResult mKRV_GetFirmHistory(int ID, KrvFirmHistory* history10);
KRV_API KrvResult mKRV_GetTemperature(int ID, WORD* t2);
KRV_API KrvResult mKRV_GetTemperature2(int ID, WORD* t3);
KRV_API KrvResult mKRV_GetHumidity(int ID, WORD* h);
KRV_API KrvResult mKRV_GetProInfo(int ID, WORD* p3);
KRV_API KrvResult mKRV_GetInquiry(int ID, KrvInquiry* inquiry);
KRV_API KrvResult mKRV_Get_Inquiry(int ID, char* inquiry20);
KRV_API KrvResult mKRV_CutPaper(int ID, int length);
KRV_API KrvResult mKRV_SetOrderNo(int ID, int order);
KRV_API KrvResult mKRV_GetPrinterKind(int ID, int* kind);
KRV_API KrvResult mKRV_SetPrinterID(int ID, int newID);
KRV_API KrvResult mKRV_ResetUSB(int ID);

// --- Firmware update ---
KRV_API KrvResult FirmUpdate(int ID, const char* filePath);
KRV_API KrvResult UpdatePrinter(int ID, const BYTE* image);

// --- Print image preparation ---
// Images are packed 24-bit, top row first, rows without padding, three bytes a pixel in the
// order red, green, blue; the kernels throw nothing.
//
// Colour adjustment of the param->biWidth x biHeight image in place: mode 0 colour and standard
// 3x3 sharpening, 1 colour and the stronger 3x3 sharpening, 2 colour and the skin-aware 5x5
// unsharp mask, 3 colour only, any other value as 0. 0 done, 1 null argument, 2 no memory (the
// image as it came in).
KRV_API int GetColorAdjImage(const ImagePro_Param* param, BYTE* image, int mode);
// A 24-bit bitmap file as packed RGB, top row first; the buffer belongs to the library until the
// next call. Null with *error 3 (unreadable, no memory) or 9 (not a 24-bit bitmap).
KRV_API BYTE* readBMP(int* width, int* height, const char* fileName, int* error);
// Packed RGB written as a 24-bit bitmap file: 0 written, 3 not.
KRV_API int saveBMP(int width, int height, const char* fileName, const BYTE* rgb);
// The density map (size bytes, 2187 for the whole map) of the printer kind, print mode (1 fine)
// and gamma mode. 1 for kinds 2 to 11; kinds 0 and 1 read "DmapTbl.bin" of the Windows folder
// and give 0 when it cannot be read (the table is then left as it was).
KRV_API int InitDmapTbl(BYTE* table, int size, int printerKind, int printMode, int gammaMode);
// One colour (each 0..255) through the density map, in place; both give 1.
KRV_API int Change3D(const BYTE* table, int* red, int* green, int* blue);
KRV_API int ImprovementChange3D(const BYTE* table, int* red, int* green, int* blue);
// Tone and smear compensation with the 768-byte tone table (parts red, green, blue).
// SmearControl works in place; SmearControlNew and SmearControlFast write three planes blue,
// green, red of total / 3 bytes each. 0 done, 1 null or too small a buffer, 2 no memory.
KRV_API int SmearControl(BYTE* image, int width, int height, int printMode, int printerKind,
                         const BYTE* tone);
KRV_API int SmearControlNew(const BYTE* image, int width, int height, int printMode,
                            int printerKind, const BYTE* tone, BYTE* planes, int total);
KRV_API int SmearControlFast(const BYTE* image, int width, int height, int printMode,
                             int printerKind, const BYTE* tone, BYTE* planes, int total,
                             SHORT caSharpness);
// The unsharp mask of kinds 0 and 1 over the param->Width x Height image: 0 done, 1 null
// argument or settings out of range (image untouched), 2 no memory.
KRV_API int fnUnsharp(const Unsharp_Param* param, BYTE* image);

// The image-processing class of the preparation; it holds no data.
class __attribute__((visibility("default"))) CImagePro {
  public:
    CImagePro& operator=(const CImagePro& other);
};
