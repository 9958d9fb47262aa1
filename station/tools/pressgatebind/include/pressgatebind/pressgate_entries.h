// The station's one binding of the printer control API Pressgate: the library loaded from the
// station's library folder and the entries a caller names looked up, in the order of its list.
// Each caller states which of its names the load needs: without one of them the load is refused
// and the library freed again. An entry that is looked up but not needed stays null when missing,
// and the caller never calls a null entry (the tools' wrappers report such a call as failed).
//
// One table per process, whichever of the print manager, the settings programs or the tools
// loads it. It is written once at start (LoadPressgateEntries) and cleared at exit
// (FreePressgateEntries), while no other thread of the program calls the API; between the two,
// any thread may read it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pressgate/pressgate.h"

namespace pressgatebind {

struct PressgateEntries {
    void* module = nullptr;
    VqpReturnCode (*VQP_Init)() = nullptr;
    VqpReturnCode (*VQP_Finish)() = nullptr;
    VqpReturnCode (*VQP_EnumPrinter)(int*, int*) = nullptr;
    VqpReturnCode (*VQP_OpenPrinter)(int, int) = nullptr;
    VqpReturnCode (*VQP_ClosePrinter)(int) = nullptr;
    VqpReturnCode (*VQP_GetPrinterInfo)(int, VqpPrinterInfo*) = nullptr;
    VqpReturnCode (*VQP_InitPrintSetting)(int) = nullptr;
    VqpReturnCode (*VQP_SendPrintSetting)(int, int, int, int, int, int, int, int, short, int,
                                          short) = nullptr;
    VqpReturnCode (*VQP_InitPrinterMemory)(int) = nullptr;
    VqpReturnCode (*VQP_SendImageAndPrint)(int, HGLOBAL, VqpPrintCallback) = nullptr;
    VqpReturnCode (*VQP_ReceivePrintedInfo)(int, uint32_t*) = nullptr;
    VqpReturnCode (*VQP_ReceiveVerInfo)(int, char*) = nullptr;
    VqpReturnCode (*VQP_GetPrinterStatus)(int, VqpPrinterStatus*) = nullptr;
    VqpReturnCode (*VQP_GetPaperRemain)(int, int*) = nullptr;
    VqpDetailCode (*VQP_GetLastError)(int) = nullptr;
    VqpReturnCode (*VQP_CancelPrint)(int) = nullptr;
    VqpReturnCode (*VQP_LutConversionForPrinter)(HGLOBAL, char*) = nullptr;
    VqpReturnCode (*VQP_Generate1dData)(unsigned char*, int, int, int, int) = nullptr;
    VqpReturnCode (*VQP_Create1dDataFile)(int, unsigned char*, char*) = nullptr;
    VqpReturnCode (*VQP_Delete1dDataFile)(int, char*) = nullptr;
    VqpReturnCode (*VQP_Search1dDataFile)(int, char*) = nullptr;
    VqpReturnCode (*VQP_Do1dLut)(HGLOBAL, char*) = nullptr;
    VqpReturnCode (*VQP_Exec1dConversion)(int, HGLOBAL) = nullptr;
    VqpReturnCode (*VQP_SendImageAndMultiPrint)(int, HGLOBAL, HGLOBAL, VqpPrintCallback) = nullptr;
    VqpReturnCode (*VQP_SetUsbNo)(int, int) = nullptr;
    VqpReturnCode (*VQP_SetAutoRecoveryFlag)(int, int) = nullptr;
    VqpReturnCode (*VQP_GetPrinterError)(int, char*, uint32_t*) = nullptr;
    VqpReturnCode (*VQP_StopPrint)(int) = nullptr;
    VqpReturnCode (*VQP_Generate1dDataWithGammaCurve)(unsigned char*, int, int, int, int) = nullptr;
    VqpReturnCode (*VQP_SendImageAndThreeDivPrint)(int, HGLOBAL, HGLOBAL, HGLOBAL,
                                                   VqpPrintCallback) = nullptr;
    VqpReturnCode (*VQP_Make1dDataLinear)(unsigned char*, int, int, int) = nullptr;
    VqpReturnCode (*VQP_Make1dDataGammaCurve)(unsigned char*, int, int, int) = nullptr;
    VqpReturnCode (*VQP_ReceiveHeadPrintedInfo)(int, uint32_t*) = nullptr;
};

// The process-wide table.
PressgateEntries& Entries();

// A call through an entry the library may lack: the entry's result, or VQP_UNKNOWN_ERROR
// without a call when it is missing.
template <class F, class... Args>
VqpReturnCode Call(F entry, Args... args) {
    return entry ? entry(args...) : VQP_UNKNOWN_ERROR;
}
// VQP_GetLastError(printerNumber), or VQP_UNKNOWN_DETAIL when the entry is missing.
VqpDetailCode LastError(int printerNumber);

// The last error of a print setting refused because the printer is busy printing.
inline constexpr VqpDetailCode kDetailBusyPrinting = 0x01010003;

// The ten values of VQP_SendPrintSetting after the printer number.
struct PrintSettingBlock {
    int16_t copies = 1;
    int paperWidth = 0;
    int paperHeight = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    int offsetX = 0;
    int offsetY = 0;
    int16_t sharpness = 0;  // 0xFFFF (-1): sharpness off
    int reserved = 0;
    int16_t printMode = 0;
};
// VQP_SendPrintSetting with the block's values (through Call). *busy tells whether a refusal was
// for a printer busy printing (the printer's last error kDetailBusyPrinting).
VqpReturnCode SendPrintSetting(int printerNumber, const PrintSettingBlock& setting, bool* busy);

// One name of a caller's list and whether the load needs that entry.
struct EntryName {
    const char* name;
    bool required;
};

// True when loaded (or already loaded or installed; a second load looks nothing up until
// FreePressgateEntries): the library's file, or when libraryFile is empty the file
// SetPressgateLibrary named, else the station's Pressgate; each of names (names of the table's
// entries; a name the table has no slot for is skipped, and counts as missing) looked up into its
// slot. False when the library cannot be loaded or lacks a required entry; a refused library is
// freed and the table left empty. *error, when given: "" after a success, else the reason (the
// loader's text, or "missing entry " and the first required name not found).
bool LoadPressgateEntries(std::span<const EntryName> names, const std::string& libraryFile = "",
                          std::string* error = nullptr);
// The same with no entry required: false only when the library cannot be loaded.
bool LoadPressgateEntries(std::span<const char* const> names, const std::string& libraryFile = "");
// Frees the library and clears every entry (nothing when not loaded).
void FreePressgateEntries();
// Tests: use this table (a stand-in API in the test program) instead of a library; freeing it
// only clears the table.
void InstallPressgateEntries(const PressgateEntries& entries);
// The file LoadPressgateEntries loads next (tests; "" for the station's Pressgate).
void SetPressgateLibrary(const std::string& libraryFile);

}  // namespace pressgatebind
