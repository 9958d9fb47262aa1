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
#pragma once

#include <cstdint>

#include "qel/base/global_memory.h"

#define VQP_API extern "C" __attribute__((visibility("default")))

using VqpReturnCode = uint32_t;
using VqpDetailCode = uint32_t;

constexpr VqpReturnCode VQP_OK = 0;
constexpr VqpReturnCode VQP_UNKNOWN_ERROR = 0x243F3F00;
constexpr VqpDetailCode VQP_UNKNOWN_DETAIL = 0x04FFFFFF;
constexpr unsigned VQP_MAX_PATH = 260;  // a path buffer's documented size, NUL included

// A 1D tone table: 256 entries of (R, G, B) output bytes, entry i for input value i.
constexpr unsigned VQP_1D_TABLE_SIZE = 768;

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
