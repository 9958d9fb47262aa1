// The printer status file "PrinterStatus.txt" in the Info folder: an INI copy of the six printer
// slots' status values (registry keys <root>\Printer\Status\Printer1..6) for programs that read
// a file rather than the registry.
//
//   [PrinterInfo] PrinterNum=6
//   [Printer<n>]  EnablePrinter, SCSI-ID, PrinterStatus (%08X), PaperRest, WarningCode (%08X),
//                 ErrorCode (%08X), ErrorString, ErrorLevel, ErrorDate, PrinterName, PaperType,
//                 InBoxPaperType
//
// During the operator's hardware check a printer with an ID (0..7) whose status has the "other
// error" bit 0x04 is written as status "00000080", error code "0" and empty error texts.
// The file is written key by key and never emptied; its writes are made under the file's named
// mutex (file_lock.h), which readers of the file take too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pressdeck/file_lock.h"
#include "qel/base/types.h"

namespace pressdeck {

inline constexpr int kPrinterSlotCount = 6;

struct PrinterStatusEntry {
    DWORD EnablePrinter = 0;
    int32_t SCSI_ID = -1;
    std::string PrinterName;
    int32_t PaperRest = 0;
    DWORD PaperType = 0;
    DWORD InBoxPaperType = 0;
    DWORD PrinterStatus = 0;
    DWORD WarningCode = 0;
    std::string ErrorString;
    DWORD ErrorCode = 0;
    DWORD ErrorLevel = 0;
    std::string ErrorDate;
};

// "Printer\Status\Printer<n>" below the print manager's root.
std::string PrinterStatusKey(int slot);

// Creates the status key of every slot 1..6 that has none, with the values of an idle slot
// without printer (EnablePrinter 0, SCSI-ID and PaperRest -1, PrinterStatus 1 idle, no error),
// under "PrintStatus_Mutex". Keys that exist are left as they are.
void EnsurePrinterStatusKeys();

class CPrtStatusFile {
  public:
    // Reads the six slots' values (the caller holds "PrintStatus_Mutex"); a slot without key
    // gets the idle values (and its key, see EnsurePrinterStatusKeys).
    void ReadStatus();
    void WriteStatusFile(const std::string& path);

    BOOL Lock(const std::string& filePath);
    void Unlock();

    std::vector<PrinterStatusEntry> m_entries;
    DWORD m_hwCheck = 0;  // 1 while the operator's hardware check runs

  private:
    std::string m_mutexName;
    NamedMutexLock m_mutex;
};

}  // namespace pressdeck
