// The spool slots: the twelve places of jobs whose print image is being made or has been made,
// with the printers that print each job's copies.
//
// A slot is free until SetSlotJob, waiting while IsFullyDispatched is 0, dispatched once every
// entry with copies left has a printer, and free again after ReleaseSlot. Each slot has exactly
// 12 printer entries; an entry goes from empty (planned 0) to waiting (planned, no printer) to
// assigned (printer ID set) to completed (printed == planned), or back to waiting (printer
// error) or to deleted (cancel).
//
// The job's fixed printer (an order file's printer ID) is the job record's PrinterNo; 0xFFFF
// lets any printer print it.
//
// Threads: the area takes no lock itself; every caller holds SpoolAreaLock() around each use or
// sequence of uses. Time stamps are the station clock's UTC time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pressdeck/order_list.h"
#include "qel/clock/clock.h"
#include "qel/com/unknown.h"
#include "qel/sync/sync.h"

namespace pressdeck {

// The process-wide lock of the spool area.
CRITICAL_SECTION* SpoolAreaLock();

inline constexpr int kSlotEntryCount = 12;
inline constexpr uint16_t kNoPrinterId = 0xFFFF;

struct SlotPrinterEntry {
    int32_t printerNumber = -1;
    uint16_t printerId = kNoPrinterId;
    int32_t planned = 0;
    int32_t printed = 0;
    int32_t givenUp = 0;
    std::string status;
};

struct SpoolSlot {
    IUnknown* image = nullptr;  // owned reference; null: the slot is free
    uint16_t index = 0;
    SYSTEMTIME stamp{};
    PMOrderRecord job;
    std::array<SlotPrinterEntry, kSlotEntryCount> entries;
    bool splitDone = false;

    bool inUse() const { return image != nullptr; }
};

// The multi-printer manager's record of one offered printer.
struct WV52PrinterRecord {
    uint16_t printerId = kNoPrinterId;
    std::string printerName;
};

class SpoolArea {
  public:
    SpoolArea() = default;
    ~SpoolArea() { ReleaseAllSlots(); }
    SpoolArea(const SpoolArea&) = delete;
    SpoolArea& operator=(const SpoolArea&) = delete;

    void InitSlots(int count);
    int count() const { return int(m_slots.size()); }

    // Takes over the caller's reference; -1 (the reference not taken) for an index not below
    // the count.
    int SetSlotJob(IUnknown* image, const PMOrderRecord& job, uint16_t index);
    void ReleaseSlot(uint16_t index);
    void ReleaseAllSlots();
    SpoolSlot* GetSlot(int index);
    int CountFreeSlots() const;

    SpoolSlot* GetNextJob(int n, const int* numbers, const WV52PrinterRecord* records,
                          int splitCount, const int32_t* idSet, int folderNo);
    SpoolSlot* GetOldestUndispatched();
    void AssignPrinters(SpoolSlot* slot, int n, const int* numbers,
                        const WV52PrinterRecord* records, int splitCount);
    void SplitCopies(SpoolSlot* slot, int splitCount);
    void CountPrintedCopy(uint16_t printerId, uint16_t index);
    void CancelPrinterEntries(uint16_t printerId, uint16_t index);
    int HasNoCancelling(uint16_t index) const;

    static int HasNoPrinterAssigned(const SpoolSlot& slot);
    static int IsFullyDispatched(const SpoolSlot& slot);
    static int SharesPrinterId(const int32_t* a, const int32_t* b);
    static int IsNotLater(const SYSTEMTIME& a, const SYSTEMTIME& b);

  private:
    static void resetSlot(SpoolSlot& slot);
    static void resetEntries(SpoolSlot& slot);
    std::vector<SpoolSlot> m_slots;
};

}  // namespace pressdeck
