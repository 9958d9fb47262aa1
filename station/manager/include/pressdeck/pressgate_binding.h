// The print manager's binding of the printer control API Pressgate, the named-mutex helpers it
// shares with the settings programs, and the shared printer table "RA-ZI Share Memory".
//
// Binding. Pressgate is not linked: LoadPressgate loads it through the station's one binding
// (pressgatebind), from the station's library folder (never through a search path), and looks
// up twenty entry points in a fixed order. The load succeeds only when every entry that the print
// manager calls is there; the five entries it never calls (VQP_InitPrinterMemory,
// VQP_ReceivePrintedInfo, VQP_ReceiveVerInfo, VQP_Search1dDataFile, VQP_Do1dLut) may be missing
// and then stay null. A refused library is freed again. The library is loaded at most once until
// FreePressgate.
//
// Shared printer table: a 4096-byte named mapping; offset 0 a signed 32-bit count (0..6), then
// count records of VqpPrinterInfo (72 bytes each) at 4 + 72 * i. The last byte (4095) is never
// written. Readers clamp the count to 0..6.
#pragma once

#include <string>
#include <vector>

#include "pressgate/pressgate.h"
#include "pressgatebind/pressgate_entries.h"

namespace pressdeck {

// The process's table of Pressgate entries (the print manager uses twenty of them).
using PressgateApiTable = pressgatebind::PressgateEntries;

// The process-wide table. Read without a lock by every thread that calls into Pressgate; loaded
// and freed only by the thread that starts or stops the printers.
PressgateApiTable& Pressgate();

// 1 when loaded (or already loaded), 0 when the library is missing or lacks an entry the print
// manager calls. libraryFile: empty for the station's Pressgate; tests name another file.
int LoadPressgate(const std::string& libraryFile = "");
void FreePressgate();
// The reason of the last refused load ("" after a success).
std::string PressgateLoadError();

// True when a mutex of that name exists already (another living process or handle has it);
// the probe leaves nothing behind.
bool IsNamedMutexPresent(const char* name);
// Takes the named mutex (created or opened, waited for without limit), keeping the handle for
// this thread and name until UnlockNamedMutex. FALSE when it cannot be taken.
BOOL LockNamedMutex(const char* name);
void UnlockNamedMutex(const char* name);

inline constexpr int kSharedTableSize = 4096;
inline constexpr int kSharedTableMaxPrinters = 6;

// Copies bytes into the table at offset; 0 when the mapping cannot be made or offset + length
// reaches 4096.
int WriteSharedMemory(const void* bytes, int length, int offset);
// Waits while a write is in progress, then closes the mapping.
void CloseSharedMemory();
// The records of the table (the count clamped to 0..6); false when there is no table.
bool ReadSharedPrinterTable(std::vector<VqpPrinterInfo>* printers);

}  // namespace pressdeck
